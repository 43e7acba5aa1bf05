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
from cpp_checks import run_cpp_check


def test_modular_checks(tmp_path):
    run_cpp_check("modular_check", tmp_path)
