#!/usr/bin/env bash
# Builds and installs all nine modules into .venv, then runs the quickstart example.
source "$(dirname "$0")/env.sh"
build_and_install
stage "running examples/quickstart.py"
"$VENV_PY" "$ROOT/examples/quickstart.py"
