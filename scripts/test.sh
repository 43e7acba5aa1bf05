#!/usr/bin/env bash
# Builds and installs all nine modules into .venv, then runs every test; then
# builds them with the sanitizers and runs every test again (scripts/sanitize.sh).
source "$(dirname "$0")/env.sh"
build_and_install
cd "$ROOT"
"$VENV_PY" -m pytest -q tests "$@"
# The same suite against the AddressSanitizer / UBSan build.
bash "$ROOT/scripts/sanitize.sh" "$@"
