"""Library internals checked by small C++ programs.

Reshaping a filled matrix, 3-D arrays, stride iterators and their located
errors are not reachable from Python, nor are the product-matrix builders on
the library's own matrix type; the checks live in tests/cpp/ and these tests
compile and run them.
"""
import pytest

from cpp_checks import run_cpp_check


@pytest.mark.parametrize("name", ["linalg_check", "product_matrix_check"])
def test_library_internals(tmp_path, name):
    run_cpp_check(name, tmp_path, sanitize=False)
