"""Gaussian elimination, back substitution and row sorting, checked in C++.

The double builds reach the elimination only through `inv`, whose systems are
square and never empty; tests/cpp/elimination_check.cpp poses the other
shapes (surplus rows, a wide system, empty systems), NaN pivot candidates,
the exact rounding of the factor, and a second arithmetic policy. It is built
with the project's warning and floating-point flags, with the address and
undefined-behaviour sanitizers, and must print "ok".
"""
from cpp_checks import run_cpp_check


def test_elimination_checks(tmp_path):
    run_cpp_check("elimination_check", tmp_path)
