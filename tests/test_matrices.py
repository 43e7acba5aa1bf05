"""Coefficient columns, involution matrices and the NumPy conventions."""
import math
import os
import subprocess
import sys

import numpy as np
import pytest


def dtype_of(b):
    return np.int64 if b.is_int else np.float64


def assert_fresh(arr, b, shape):
    assert isinstance(arr, np.ndarray)
    assert arr.dtype == dtype_of(b)
    assert arr.shape == shape
    assert arr.flags.c_contiguous and arr.flags.writeable and arr.flags.owndata


def getvalue_text(b):
    t = "__int64" if b.is_int else "double"
    return (f"Qel::GA::CDynamicMultivector<{t},class Qel::GA::CBlade<{b.n},{b.s}> >::GetValue, "
            "line 266: Invalid blade index")


MISMATCH_CHAIN = ("Qel::GA::ToMultivector, line 199: Incompatible blade mask\n"
                  "Qel::GA::ToMultivector, line 216: Error converting multivector to matrix")


# --- to_matrix / to_matrix_batch -------------------------------------------

def test_to_matrix_column_follows_ascending_ids(build):
    a = build.mv({0: 2, 3: 5})
    col = build.mod.to_matrix(a, [0, 1, 3])
    assert_fresh(col, build, (3, 1))
    assert col.tolist() == [[2], [0], [5]]
    assert build.mod.to_matrix(a, [3, 0, 3]).tolist() == [[2], [5]]
    assert build.mod.to_matrix(a, [1, 2]).tolist() == [[0], [0]]


def test_to_matrix_copies_stored_values_as_stored(float_build):
    m = float_build.mod
    a = m.DynMV()
    a.set(1, 0.0)
    a.set(2, math.nan)
    a.set(3, -0.0)
    col = m.to_matrix(a, [1, 2, 3])
    assert col[0, 0] == 0.0 and math.isnan(col[1, 0])
    assert np.signbit(col[2, 0])


@pytest.mark.parametrize("call", [
    lambda m, a: m.to_matrix(a, []),
    lambda m, a: m.to_matrix_batch([], [1, 2]),
    lambda m, a: m.to_matrix_batch([a], []),
    lambda m, a: m.product_matrix_rev([]),
    lambda m, a: m.product_matrix_conj([]),
])
def test_matrix_without_elements_has_shape_0_0(build, call):
    arr = call(build.mod, build.mv({0: 1}))
    assert_fresh(arr, build, (0, 0))


def test_to_matrix_batch_rows_per_listed_id(build):
    a = build.mv({0: 2, 3: 5})
    b = build.mv({3: 7, 1: 9})
    arr = build.mod.to_matrix_batch([a, b], [3, 0, 3])
    assert_fresh(arr, build, (3, 2))
    assert arr.tolist() == [[2, 0], [5, 7], [0, 0]]


def test_results_are_independent_copies(build):
    a = build.mv({1: 4})
    first = build.mod.to_matrix(a, [1])
    first[0, 0] = 99
    assert build.mod.to_matrix(a, [1])[0, 0] == 4
    assert a.to_dict() == {1: 4}


# --- from_matrix / from_matrix_batch ---------------------------------------

def test_from_matrix_reads_column_zero_in_ascending_id_order(float_build):
    hi = float_build.count - 1
    x = float_build.mod.from_matrix(np.array([[1.0, 9.0], [0.0, 9.0]]), [hi, 2])
    assert x.to_dict() == {2: 1.0}


def test_from_matrix_prunes_but_batch_keeps_small_values(float_build):
    m = float_build.mod
    assert m.from_matrix([[1e-13]], [0]).to_dict() == {}
    [x] = m.from_matrix_batch([[1e-13]], [0])
    assert x.to_dict() == {0: 1e-13}


def test_from_matrix_round_trip(build):
    ids = list(range(build.count))
    a = build.mv({i: (i * 7) % 5 - 2 for i in ids})
    x = build.mod.from_matrix(build.mod.to_matrix(a, ids), ids)
    assert x.to_dict() == {i: v for i, v in a.to_dict().items() if v != 0}


def test_from_matrix_batch_skips_exact_zeros_keeps_nan(float_build):
    xs = float_build.mod.from_matrix_batch([[0.0, -0.0], [math.nan, 1.0]], [0, 1])
    assert len(xs) == 2
    d0 = xs[0].to_dict()
    assert list(d0) == [1] and math.isnan(d0[1])
    assert xs[1].to_dict() == {1: 1.0}


def test_from_matrix_batch_columns_and_repeated_ids(build):
    m = build.mod
    xs = m.from_matrix_batch(np.array([[1, 0, 3], [5, 6, 7]]), [2, 2])
    assert [x.to_dict() for x in xs] == [{2: 1}, {}, {2: 3}]
    assert m.from_matrix_batch(np.zeros((2, 0)), [1, 2]) == []


def test_from_matrix_repeated_ids_fail_with_the_conversion_chain(build):
    with pytest.raises(RuntimeError) as e:
        build.mod.from_matrix(np.array([[1], [2]]), [2, 2])
    assert str(e.value) == MISMATCH_CHAIN


@pytest.mark.parametrize("fn", ["from_matrix", "from_matrix_batch"])
def test_from_matrix_shape_errors(build, fn):
    f = getattr(build.mod, fn)
    with pytest.raises(ValueError) as e:
        f(np.array([1.0, 2.0]), [0, 1])
    assert str(e.value) == "array has incorrect number of dimensions: 1; expected 2"
    with pytest.raises(ValueError) as e:
        f(np.zeros((1, 1, 1)), [0])
    assert str(e.value) == "array has incorrect number of dimensions: 3; expected 2"
    with pytest.raises(RuntimeError) as e:
        f(np.zeros((3, 1)), [0, 1])
    assert str(e.value) == f"{fn}: array rows != len(blade_ids)"


def test_from_matrix_rows_without_columns_is_refused(build):
    with pytest.raises(ValueError):
        build.mod.from_matrix(np.zeros((2, 0)), [0, 1])
    assert build.mod.from_matrix(np.zeros((0, 0)), []).to_dict() == {}


@pytest.mark.parametrize("arr", [
    [[1], [2]],                                   # nested list
    np.array([[1], [2]], dtype=np.int32),         # other element type
    np.array([[9, 1, 9], [9, 2, 9]])[:, 1:2],     # non-contiguous view
    np.asfortranarray(np.array([[1, 7], [2, 8]])),
])
def test_from_matrix_accepts_any_array_like(build, arr):
    assert build.mod.from_matrix(arr, [0, 1]).to_dict() == {0: 1, 1: 2}


def test_from_matrix_casts_unsafely_in_int_builds(int_build):
    assert int_build.mod.from_matrix([[2.7], [-1.9]], [0, 1]).to_dict() == {0: 2, 1: -1}


def test_from_matrix_refuses_non_numeric(build):
    with pytest.raises(TypeError):
        build.mod.from_matrix("abc", [0])
    with pytest.raises(TypeError):
        build.mod.from_matrix_batch([["x"]], [0])


def test_from_matrix_leaves_argument_unchanged(build):
    arr = np.array([[3], [0]], dtype=dtype_of(build))
    build.mod.from_matrix(arr, [0, 1])
    assert arr.tolist() == [[3], [0]]


# --- id ranges -------------------------------------------------------------

@pytest.mark.parametrize("call", [
    lambda m, a, bad: m.to_matrix(a, [0, bad]),
    lambda m, a, bad: m.to_matrix_batch([a], [bad]),
    lambda m, a, bad: m.from_matrix([[1]], [bad]),
    lambda m, a, bad: m.from_matrix_batch([[1]], [bad]),
    lambda m, a, bad: m.product_matrix_rev([bad]),
    lambda m, a, bad: m.product_matrix_conj([1, bad]),
])
def test_ids_beyond_the_algebra_are_refused(build, call):
    with pytest.raises(ValueError) as e:
        call(build.mod, build.mv({0: 1}), build.count)
    assert str(build.count) in str(e.value)


# --- involution matrices ---------------------------------------------------

def rev_sign(i):
    return -1 if (bin(i).count("1") >> 1) & 1 else 1


def conj_sign(i, s):
    return -1 if ((bin(i).count("1") >> 1) + bin(i & s).count("1")) & 1 else 1


def test_involution_matrices_are_the_sign_diagonals(build):
    m = build.mod
    ids = list(range(build.count))
    rev = m.product_matrix_rev(ids[::-1])
    conj = m.product_matrix_conj(ids)
    assert_fresh(rev, build, (build.count, build.count))
    assert_fresh(conj, build, (build.count, build.count))
    assert (rev == np.diag([rev_sign(i) for i in ids])).all()
    assert (conj == np.diag([conj_sign(i, build.s) for i in ids])).all()
    # Applied to a coefficient column they give the modules' own rev / conj.
    a = build.mv({i: i + 1 for i in ids})
    col = m.to_matrix(a, ids)
    assert (rev @ col == m.to_matrix(m.rev(a), ids)).all()
    assert (conj @ col == m.to_matrix(m.conj(a), ids)).all()


def test_involution_matrices_in_the_signature_16_build(get_build):
    m = get_build(5, 16, "float64").mod
    ids = [31, 16, 7, 3, 1, 0]
    assert np.diag(m.product_matrix_rev(ids)).tolist() == [1, 1, -1, -1, 1, 1]
    assert np.diag(m.product_matrix_conj(ids)).tolist() == [1, 1, -1, -1, -1, -1]
    assert m.product_matrix_conj([16, 1]).tolist() == [[1, 0], [0, -1]]


def test_involution_matrices_agree_without_signature(get_build):
    m = get_build(4, 0, "float64").mod
    assert np.diag(m.product_matrix_rev([3, 5, 15])).tolist() == [-1, -1, 1]
    assert (m.product_matrix_rev([3, 5, 15]) == m.product_matrix_conj([15, 5, 3])).all()


# --- NumPy is loaded lazily ------------------------------------------------

def test_importing_a_module_does_not_import_numpy(build):
    directory = os.path.dirname(build.mod.__file__)
    code = (f"import sys; sys.path.insert(0, {directory!r}); import {build.name} as m; "
            "a = m.DynMV(); a.set(1, 2); m.gp(a, a); "
            "assert 'numpy' not in sys.modules, 'numpy imported early'; "
            "m.to_matrix(a, [1]); assert 'numpy' in sys.modules; print('ok')")
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == "ok"
