#!/usr/bin/env bash
# Decoder checks beyond the plain test run: the vorn_piz tests against a
# build with AddressSanitizer and UndefinedBehaviorSanitizer, then a short
# fuzz run (seconds as the first argument, default 60). Expects .venv from
# scripts/test.sh.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
PY="$ROOT/.venv/bin/python"
BUILD="$ROOT/build/piz-sanitize"
export PATH="$ROOT/.venv/bin:$PATH"

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_SANITIZE=ON \
  -DPython_EXECUTABLE="$PY" -Dpybind11_DIR="$("$PY" -m pybind11 --cmakedir)" >/dev/null
cmake --build "$BUILD" --target vorn_piz >/dev/null
MODDIR="$(dirname "$(find "$BUILD" -maxdepth 1 -name 'vorn_piz*.so' | head -1)")"
# The interpreter is not instrumented: preload the runtimes, and leave leak
# checking off (CPython keeps its own allocations until exit).
env LD_PRELOAD="$(g++ -print-file-name=libasan.so):$(g++ -print-file-name=libubsan.so)" \
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  PYTHONPATH="$MODDIR" "$PY" -c 'import vorn_piz, sys; assert "piz-sanitize" in vorn_piz.__file__, vorn_piz.__file__'
env LD_PRELOAD="$(g++ -print-file-name=libasan.so):$(g++ -print-file-name=libubsan.so)" \
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  PYTHONPATH="$MODDIR" "$PY" -m pytest -q -p no:cacheprovider "$ROOT"/tests/test_piz*.py

bash "$ROOT/piz/fuzz/run_fuzz.sh" "${1:-60}"
