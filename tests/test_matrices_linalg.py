"""Dense array and matrix internals, checked by a small C++ program.

Reshaping a filled matrix, 3-D arrays, stride iterators and their located
errors are not reachable from Python, so the checks live in
tests/cpp/linalg_check.cpp; this test compiles and runs it.
"""
import os
import shutil
import subprocess

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE = os.path.join(ROOT, "tests", "cpp", "linalg_check.cpp")


def test_linalg_internals(tmp_path):
    compiler = shutil.which(os.environ.get("CXX", "c++")) or shutil.which("g++")
    if compiler is None:
        pytest.skip("no C++ compiler")
    exe = tmp_path / "linalg_check"
    build = subprocess.run(
        [compiler, "-std=c++20", "-Wall", "-Wextra", "-Werror", "-O1", "-I", ROOT, SOURCE, "-o", str(exe)],
        capture_output=True, text=True)
    assert build.returncode == 0, build.stderr
    run = subprocess.run([str(exe)], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stdout + run.stderr
    assert run.stdout.strip() == "ok"
