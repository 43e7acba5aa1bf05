"""Half-range residues, modular inverse, modular elimination and the modular
product's scratch, checked in C++.

Python reaches the modular elimination only through `inv` and `solve_mod`,
whose matrices are product matrices; tests/cpp/modular_check.cpp poses chosen
matrices (stored multiples of the modulus as pivots, surplus rows, wide
systems), every small modulus against a brute-force inverse, negative and
64-bit moduli, and entries whose products exceed 64 bits. It is built with the
project's warning flags and the address and undefined-behaviour sanitizers,
and must print "ok".
"""
import os
import shutil
import subprocess

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE = os.path.join(ROOT, "tests", "cpp", "modular_check.cpp")
CXX = os.environ.get("CXX") or shutil.which("g++") or shutil.which("c++")


@pytest.mark.skipif(CXX is None, reason="no C++ compiler")
def test_modular_checks(tmp_path):
    exe = tmp_path / "modular_check"
    flags = ["-std=c++20", "-O1", "-Wall", "-Wextra", "-Werror", "-ffp-contract=off",
             "-fsanitize=address,undefined", "-fno-sanitize-recover=all"]
    build = subprocess.run([CXX, *flags, "-I", ROOT, SOURCE, "-o", str(exe)], capture_output=True, text=True)
    assert build.returncode == 0, build.stderr
    run = subprocess.run([str(exe)], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0 and run.stdout.strip() == "ok", run.stdout + run.stderr
