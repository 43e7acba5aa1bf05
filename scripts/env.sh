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
  # Everything pyproject.toml names: the build requirements, CMake and Ninja
  # (installed here, as the build runs without isolation), the dependencies
  # and the test extra.
  mapfile -t DEPS < <("$VENV_PY" - "$ROOT/pyproject.toml" <<'PY'
import sys, tomllib
with open(sys.argv[1], "rb") as f:
    p = tomllib.load(f)
tools = p["tool"]["scikit-build"]
deps = [*p["build-system"]["requires"], "cmake" + tools["cmake"]["version"], "ninja" + tools["ninja"]["version"],
        *p["project"]["dependencies"], *p["project"]["optional-dependencies"]["test"]]
print("\n".join(dict.fromkeys(deps)))
PY
  )
  echo "installing the build and test dependencies into $VENV"
  "$VENV_PY" -m pip install -q --disable-pip-version-check "${DEPS[@]}"
  touch "$VENV/.deps-ok"
fi

# A line per stage of the scripts.
stage() { echo "== $*"; }

build_and_install() {
  # Incremental: scikit-build-core keeps its CMake tree under build/. Shows
  # scikit-build-core's steps and everything Ninja prints (a line per finished
  # file, and any compiler message); the end of the log too if the build fails.
  stage "building the nine modules (about a minute)"
  local log="$ROOT/build/install.log" status=0
  mkdir -p "$ROOT/build"
  CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" PYTHONUNBUFFERED=1 \
    "$VENV_PY" -m pip install -v --disable-pip-version-check --no-build-isolation "$ROOT" 2>&1 |
    tee "$log" | sed -u -n -e '/\*\*\* Building project/,/\*\*\* Installing project/{s/^  //;p;b' -e '}' \
      -e '/\*\*\* \(Configuring\|Created\)/{s/^  //;p}' || status=$?
  if [ "$status" -ne 0 ]; then
    echo "error: the build failed (status $status); the end of its log, $log:" >&2
    tail -n 40 "$log" >&2
    return "$status"
  fi
}
