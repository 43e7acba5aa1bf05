"""Qel::GA::Inverse below the Python layer, checked in C++ (tests/cpp/inverse_check.cpp):
unpruned results, status codes, the untouched result on failure and the
located wrap of errors raised inside."""
from cpp_checks import run_cpp_check


def test_inverse_library_checks(tmp_path):
    run_cpp_check("inverse_check", tmp_path)
