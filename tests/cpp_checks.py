"""Compiles and runs the C++ check programs under tests/cpp/.

Each program is built against the library headers with the project's warning
and floating-point flags (warnings are errors), by default with the address
and undefined-behaviour sanitizers, and must exit 0 printing exactly "ok".
Without a C++ compiler the calling test is skipped.
"""
import os
import shutil
import subprocess

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CXX = os.environ.get("CXX") or shutil.which("g++") or shutil.which("c++")

FLAGS = ["-std=c++20", "-O1", "-Wall", "-Wextra", "-Werror", "-ffp-contract=off"]
SANITIZER_FLAGS = ["-fsanitize=address,undefined", "-fno-sanitize-recover=all"]


def run_cpp_check(name, tmp_path, sanitize=True):
    """Builds tests/cpp/<name>.cpp into tmp_path, runs it and asserts it printed "ok"."""
    if CXX is None:
        pytest.skip("no C++ compiler")
    exe = tmp_path / name
    flags = FLAGS + (SANITIZER_FLAGS if sanitize else [])
    source = os.path.join(ROOT, "tests", "cpp", name + ".cpp")
    build = subprocess.run([CXX, *flags, "-I", ROOT, source, "-o", str(exe)], capture_output=True, text=True)
    assert build.returncode == 0, build.stderr
    run = subprocess.run([str(exe)], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0 and run.stdout.strip() == "ok", run.stdout + run.stderr
