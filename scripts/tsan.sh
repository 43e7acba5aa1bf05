#!/usr/bin/env bash
# Builds the modules that the threaded tests (tests/test_threads_*.py) import
# with Clang's ThreadSanitizer, in their own tree (build-tsan), and runs those
# tests against them: threads decoding and computing side by side, with and
# without the interpreter lock. Any report ends the run with a non-zero
# status.
#   bash scripts/tsan.sh [test paths] [pytest args]   (paths default to tests/test_threads_*.py)
# The interpreter is not instrumented. Clang 14's shared TSan runtime cannot
# be preloaded into it (its libstdc++ starts, and calls an interceptor,
# before the runtime is set up), so the interpreter runs from a main linked
# with the static runtime instead (scripts/tsan_python.c), which starts the
# runtime first and gives the instrumented modules its symbols.
source "$(dirname "$0")/env.sh"
source "$ROOT/scripts/clang.sh"
ensure_clang
BUILD_DIR="${VORN_TSAN_BUILD_DIR:-$ROOT/build-tsan}"
cd "$ROOT"

targets=("$@")
if [ $# -eq 0 ] || [ ! -e "$1" ]; then targets=(tests/test_threads_*.py "$@"); fi
# Only the modules the test files name; all nine when one names none (it
# takes them from the fixtures).
modules=()
for path in "${targets[@]}"; do
  [ -f "$path" ] || continue
  named="$({ grep -ohE '\bvorn_(piz|dim[0-9]+_sig[0-9]+_(int64|float64))\b' "$path" || true; } | sort -u)"
  if [ -z "$named" ]; then modules=(); break; fi
  modules+=($named)
done
build_args=()
for m in $(printf '%s\n' "${modules[@]}" | sort -u); do build_args+=(--target "$m"); done

stage "building ${modules[*]:-all nine modules} with ThreadSanitizer in $BUILD_DIR"
# The flags reach CMake through the environment, at the tree's first configure.
if [ -f "$BUILD_DIR/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_FLAGS:STRING=.*-fsanitize=thread' "$BUILD_DIR/CMakeCache.txt"; then
  rm -rf "$BUILD_DIR"
fi
CXX="$(command -v clang++)" CXXFLAGS="-fsanitize=thread -g -fno-omit-frame-pointer" LDFLAGS="-fsanitize=thread" \
  VORN_CMAKE_ARGS="-DVORN_PORTABLE=ON" bash "$ROOT/scripts/dev-build.sh" "$BUILD_DIR" "${build_args[@]}"

read -r INCLUDEPY LIBDIR LDVERSION PURELIB < <("$VENV_PY" -c '
import sysconfig as s
print(s.get_config_var("INCLUDEPY"), s.get_config_var("LIBDIR"), s.get_config_var("LDVERSION"), s.get_paths()["purelib"])')
PYTHON_TSAN="$BUILD_DIR/python-tsan"
if [ ! -x "$PYTHON_TSAN" ] || [ "$ROOT/scripts/tsan_python.c" -nt "$PYTHON_TSAN" ]; then
  clang -fsanitize=thread -g -rdynamic -I"$INCLUDEPY" "$ROOT/scripts/tsan_python.c" -L"$LIBDIR" \
    -lpython"$LDVERSION" -Wl,-rpath,"$LIBDIR" -ldl -lm -o "$PYTHON_TSAN"
fi

# The venv's packages come in through PYTHONPATH (the launcher is not the
# venv's interpreter); one BLAS thread keeps OpenBLAS's pool out of the run.
stage "running ${targets[*]} against the ThreadSanitizer build"
SYMBOLIZER=""
if command -v llvm-symbolizer >/dev/null; then SYMBOLIZER=":external_symbolizer_path=$(command -v llvm-symbolizer)"; fi
env PYTHONPATH="$PURELIB${PYTHONPATH:+:$PYTHONPATH}" OPENBLAS_NUM_THREADS=1 \
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1$SYMBOLIZER" VORN_BUILD_DIR="$BUILD_DIR" \
  "$PYTHON_TSAN" -m pytest -q -p no:cacheprovider --capture=sys "${targets[@]}"
