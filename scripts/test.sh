#!/usr/bin/env bash
# Builds and installs all nine modules into .venv, then runs every test.
source "$(dirname "$0")/env.sh"
build_and_install
cd "$ROOT"
"$VENV_PY" -m pytest -q tests "$@"
