"""Library internals checked by small C++ programs.

Reshaping a filled matrix, 3-D arrays, stride iterators and their located
errors are not reachable from Python, nor are the product-matrix builders on
the library's own matrix type; the checks live in tests/cpp/ and these tests
compile and run them.
"""
import os
import shutil
import subprocess

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


@pytest.mark.parametrize("name", ["linalg_check", "product_matrix_check"])
def test_library_internals(tmp_path, name):
    source = os.path.join(ROOT, "tests", "cpp", name + ".cpp")
    compiler = shutil.which(os.environ.get("CXX", "c++")) or shutil.which("g++")
    if compiler is None:
        pytest.skip("no C++ compiler")
    exe = tmp_path / name
    build = subprocess.run(
        [compiler, "-std=c++20", "-Wall", "-Wextra", "-Werror", "-O1", "-I", ROOT, source, "-o", str(exe)],
        capture_output=True, text=True)
    assert build.returncode == 0, build.stderr
    run = subprocess.run([str(exe)], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stdout + run.stderr
    assert run.stdout.strip() == "ok"
