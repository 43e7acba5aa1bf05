"""Gaussian elimination, back substitution and row sorting, checked in C++.

The double builds reach the elimination only through `inv`, whose systems are
square and never empty; tests/cpp/elimination_check.cpp poses the other
shapes (surplus rows, a wide system, empty systems), NaN pivot candidates,
the exact rounding of the factor, and a second arithmetic policy. It is built
with the project's warning and floating-point flags, with the address and
undefined-behaviour sanitizers, and must print "ok".
"""
import os
import shutil
import subprocess

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CXX = os.environ.get("CXX") or shutil.which("g++") or shutil.which("c++")


def run_cpp_check(name, tmp_path):
    """Builds tests/cpp/<name>.cpp against the library headers and runs it."""
    if CXX is None:
        pytest.skip("no C++ compiler")
    exe = tmp_path / name
    flags = ["-std=c++20", "-O1", "-Wall", "-Wextra", "-Werror", "-ffp-contract=off",
             "-fsanitize=address,undefined", "-fno-sanitize-recover=all"]
    source = os.path.join(ROOT, "tests", "cpp", name + ".cpp")
    build = subprocess.run([CXX, *flags, "-I", ROOT, source, "-o", str(exe)], capture_output=True, text=True)
    assert build.returncode == 0, build.stderr
    run = subprocess.run([str(exe)], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0 and run.stdout.strip() == "ok", run.stdout + run.stderr


def test_elimination_checks(tmp_path):
    run_cpp_check("elimination_check", tmp_path)
