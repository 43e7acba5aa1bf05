#!/usr/bin/env bash
# Builds every module with Clang, from the standard C++ forms of
# common/compiler.hpp (VORN_PORTABLE) and with AddressSanitizer and
# UndefinedBehaviorSanitizer, in its own tree (build-asan), and runs the whole
# test suite against that build: the second compiler and the standard forms
# are tested by the same tests, with the same expected values, as GCC's
# build. Any sanitizer report, leaks included, ends the run with a non-zero
# status.
#   bash scripts/sanitize.sh [test paths] [pytest args]   (paths default to tests)
# VORN_SANITIZE_CXX names another compiler (g++ for GCC's sanitizers).
source "$(dirname "$0")/env.sh"
source "$ROOT/scripts/clang.sh"
BUILD_DIR="${VORN_ASAN_BUILD_DIR:-$ROOT/build-asan}"
COMPILER="${VORN_SANITIZE_CXX:-clang++}"
if [ "$COMPILER" = clang++ ]; then ensure_clang; fi
COMPILER_PATH="$(command -v "$COMPILER")"

# A tree configured otherwise (no sanitizers, other forms, another compiler)
# would be reused silently: start over.
if [ -f "$BUILD_DIR/CMakeCache.txt" ] && ! { grep -q '^VORN_SANITIZE:BOOL=ON' "$BUILD_DIR/CMakeCache.txt" &&
     grep -q '^VORN_PORTABLE:BOOL=ON' "$BUILD_DIR/CMakeCache.txt" &&
     grep -qx "CMAKE_CXX_COMPILER:FILEPATH=$COMPILER_PATH" "$BUILD_DIR/CMakeCache.txt"; }; then
  rm -rf "$BUILD_DIR"
fi
stage "building the sanitizer modules with $COMPILER in $BUILD_DIR (a few minutes)"
CXX="$COMPILER_PATH" VORN_CMAKE_ARGS="-DVORN_SANITIZE=ON -DVORN_PORTABLE=ON" bash "$ROOT/scripts/dev-build.sh" "$BUILD_DIR"

# The interpreter is not built with ASan, so the runtime must be loaded first.
# libstdc++ goes with it: the interpreter does not link it, and ASan's
# exception interceptor needs it present when ASan starts.
if "$COMPILER" --version | grep -q clang; then
  ASAN_LIB="$("$COMPILER" -print-file-name=libclang_rt.asan-x86_64.so)"
else
  ASAN_LIB="$("$COMPILER" -print-file-name=libasan.so)"
fi
STDCXX_LIB="$("$COMPILER" -print-file-name=libstdc++.so)"
for lib in "$ASAN_LIB" "$STDCXX_LIB"; do
  [ -f "$lib" ] || { echo "error: $lib not found" >&2; exit 1; }
done
# Reports are symbolized by llvm-symbolizer where there is one, started
# without the preload (scripts/symbolizer/llvm-symbolizer).
SYMBOLIZER=()
if REAL_SYMBOLIZER="$(command -v llvm-symbolizer)"; then
  SYMBOLIZER=(ASAN_SYMBOLIZER_PATH="$ROOT/scripts/symbolizer/llvm-symbolizer" VORN_REAL_SYMBOLIZER="$REAL_SYMBOLIZER")
fi

cd "$ROOT"
targets=("$@")
if [ $# -eq 0 ] || [ ! -e "$1" ]; then targets=(tests "$@"); fi
# PYTHONMALLOC=malloc puts Python objects under ASan too, so a reference
# counting error in a binding shows up as a use after free.
# LeakSanitizer's exit-time scan of other threads now and then crashes in
# GCC 12's runtime on threads with dynamic TLS (NumPy's OpenBLAS pool): one
# BLAS thread and no __tls_get_addr interception avoid it.
# --capture=sys: a sanitizer report is written to file descriptor 2 and ends
# the process at once, so it must not go into pytest's captured output.
# The C++ checks compile with CXX, from the same forms (VORN_PORTABLE): the
# compiler runs without the preload (LeakSanitizer would report its
# deliberate leaks); the checks it builds run with it.
stage "running the tests against the sanitizer build"
env LD_PRELOAD="$ASAN_LIB $STDCXX_LIB" \
  PYTHONMALLOC=malloc OPENBLAS_NUM_THREADS=1 \
  ASAN_OPTIONS="detect_leaks=1:intercept_tls_get_addr=0:halt_on_error=1:abort_on_error=0:check_initialization_order=1:strict_string_checks=1" \
  LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" "${SYMBOLIZER[@]}" \
  CXX="$ROOT/scripts/cxx-without-preload.sh" VORN_REAL_CXX="$COMPILER_PATH" VORN_PORTABLE=1 \
  VORN_BUILD_DIR="$BUILD_DIR" VORN_SANITIZER=1 \
  VORN_RANDOM_SCALE="${VORN_RANDOM_SCALE:-0.5}" \
  "$VENV_PY" -m pytest -q -p no:cacheprovider --capture=sys "${targets[@]}"
