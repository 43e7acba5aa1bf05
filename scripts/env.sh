# Sourced by the other scripts: finds CPython 3.13 and prepares .venv with the
# build and test dependencies. Sets VENV_PY.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VENV="${VORN_VENV:-$ROOT/.venv}"

find_python313() {
  local cand
  # A pyenv shim answers `command -v` even when 3.13 is not selected: run it.
  if cand="$(command -v python3.13 2>/dev/null)" && "$cand" -c 'import sys; assert sys.version_info[:2] == (3, 13)' >/dev/null 2>&1; then
    echo "$cand"; return 0
  fi
  if command -v pyenv >/dev/null 2>&1; then
    for cand in "$(pyenv root)"/versions/3.13*/bin/python3.13; do
      if [ -x "$cand" ] && "$cand" -c 'import sys; assert sys.version_info[:2] == (3, 13)' >/dev/null 2>&1; then
        echo "$cand"; return 0
      fi
    done
  fi
  return 1
}

if [ ! -x "$VENV/bin/python" ]; then
  if ! PY313="$(find_python313)"; then
    echo "error: CPython 3.13 not found (neither python3.13 on PATH nor under \$(pyenv root)/versions/3.13*)" >&2
    exit 1
  fi
  "$PY313" -m venv "$VENV"
fi
VENV_PY="$VENV/bin/python"
if [ ! -f "$VENV/.deps-ok" ] || [ "$ROOT/pyproject.toml" -nt "$VENV/.deps-ok" ]; then
  "$VENV_PY" -m pip install -q --disable-pip-version-check \
    "scikit-build-core>=0.10" "pybind11>=3.0" "cmake>=3.24" "ninja>=1.10" \
    "numpy>=1.7" "pytest>=8.0" "openexr>=3.2" "hypothesis>=6.100"
  touch "$VENV/.deps-ok"
fi

build_and_install() {
  # Incremental: scikit-build-core keeps its CMake tree under build/.
  CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
    "$VENV_PY" -m pip install -q --disable-pip-version-check --no-build-isolation "$ROOT"
}
