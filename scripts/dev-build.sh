#!/usr/bin/env bash
# Developer build without installing: bash scripts/dev-build.sh BUILD_DIR [cmake --build args...]
# Then: VORN_BUILD_DIR=BUILD_DIR .venv/bin/python -m pytest tests/...
source "$(dirname "$0")/env.sh"
BUILD_DIR="${1:?build directory}"; shift
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  "$VENV_PY" -m cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DPython_EXECUTABLE="$VENV_PY" -Dpybind11_DIR="$("$VENV_PY" -m pybind11 --cmakedir)" \
    -DCMAKE_MAKE_PROGRAM="$(dirname "$VENV_PY")/ninja" ${VORN_CMAKE_ARGS:-} >/dev/null
fi
"$VENV_PY" -m cmake --build "$BUILD_DIR" "$@"
