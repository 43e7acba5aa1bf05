#!/usr/bin/env bash
# Builds and installs all nine modules into .venv (GCC, or CXX), then runs
# every test; then builds them with Clang, the standard forms and the
# sanitizers and runs every test again (scripts/sanitize.sh); then runs the
# threaded tests against a ThreadSanitizer build (scripts/tsan.sh).
# Each run ends with a labelled line (normal build, sanitizer build, tsan
# build), also recorded in build/test-results/ for .ci/run; each run goes
# ahead even when an earlier one failed, and the script fails if any did.
source "$(dirname "$0")/env.sh"
RESULTS="$ROOT/build/test-results"
rm -rf "$RESULTS" && mkdir -p "$RESULTS"
build_and_install
cd "$ROOT"

# The product digests were recorded from a GCC build with its own forms on
# x86-64: such a build must give the very NaN bits, whatever its NaN probe
# shows (a change in the products changes the probe too).
BUILD_TREE="$ROOT/build/cp313-cp313-linux_x86_64"
nan_reference=0
if [ "$(uname -m)" = x86_64 ] && grep -qs '^VORN_PORTABLE:BOOL=OFF' "$BUILD_TREE/CMakeCache.txt" &&
   grep -qs 'CMAKE_CXX_COMPILER_ID "GNU"' "$BUILD_TREE"/CMakeFiles/*/CMakeCXXCompiler.cmake; then
  nan_reference=1
fi

status=0
stage "running the tests against the normal build"
VORN_NAN_REFERENCE="$nan_reference" PYTEST_ADDOPTS="${PYTEST_ADDOPTS:-} --junitxml='$RESULTS/normal.xml'" \
  "$VENV_PY" -m pytest -q tests "$@" || status=$?
"$VENV_PY" scripts/summary.py pytest "normal build" "$RESULTS/normal.xml" "$status" "$RESULTS/runs.jsonl"

sanitizer_status=0
PYTEST_ADDOPTS="${PYTEST_ADDOPTS:-} --junitxml='$RESULTS/sanitizer.xml'" \
  bash "$ROOT/scripts/sanitize.sh" "$@" || sanitizer_status=$?
"$VENV_PY" scripts/summary.py pytest "sanitizer build" "$RESULTS/sanitizer.xml" "$sanitizer_status" "$RESULTS/runs.jsonl"

tsan_status=0
PYTEST_ADDOPTS="${PYTEST_ADDOPTS:-} --junitxml='$RESULTS/tsan.xml'" \
  bash "$ROOT/scripts/tsan.sh" || tsan_status=$?
"$VENV_PY" scripts/summary.py pytest "tsan build" "$RESULTS/tsan.xml" "$tsan_status" "$RESULTS/runs.jsonl"
[ "$status" -eq 0 ] && [ "$sanitizer_status" -eq 0 ] && [ "$tsan_status" -eq 0 ]
