"""Product matrices: M @ vec_ColSet(X) == vec_RowSet(A o X) (or X o A)."""
import itertools
import json
import os
import subprocess
import sys

import numpy as np
import pytest

PRODUCTS = ["gp", "ip", "op"]
INVOLUTIONS = ["id", "rev", "conj"]
BUILDER_TAIL = {
    "gp": "Qel::GA::EvalProductMatrixArray_GP, line 661: Error evaluating product matrix from geometric product",
    "ip": "Qel::GA::EvalProductMatrixArray_IP, line 781: Error evaluating product matrix from inner product",
    "op": "Qel::GA::EvalProductMatrixArray_OP, line 900: Error evaluating product matrix from outer product",
}
CORE_WRAP = "Qel::GA::_EvalProductMatrix, line 342: Error evaluating product matrix"


def random_ids(rng, b, size):
    return sorted(rng.choice(b.count, size=min(size, b.count), replace=False).tolist())


def random_mv(rng, b, ids):
    return b.mv({i: int(rng.integers(-9, 10)) for i in ids})


def vec(b, x, ids):
    d = x.to_dict()
    return np.array([d.get(i, 0) for i in ids], dtype=np.int64 if b.is_int else np.float64)


def involute(m, x, name):
    return {"id": x, "rev": m.rev(x), "conj": m.conj(x)}[name]


def expected_product(m, product, a, x, left_to_right, left_inv, right_inv):
    a2, x2 = involute(m, a, left_inv), involute(m, x, right_inv)
    f = getattr(m, product)
    return f(a2, x2) if left_to_right else f(x2, a2)


# --- the defining property ---------------------------------------------------

@pytest.mark.parametrize("product", PRODUCTS)
def test_matrix_times_column_is_the_product(build, product):
    m, rng = build.mod, np.random.default_rng(7 + build.n)
    size = 24
    for left_to_right, left_inv, right_inv in itertools.product([True, False], INVOLUTIONS, INVOLUTIONS):
        a_ids, col_ids = random_ids(rng, build, size), random_ids(rng, build, size)
        row_ids = random_ids(rng, build, 2 * size)
        a = random_mv(rng, build, a_ids)
        M = getattr(m, "product_matrix_" + product)(a, col_ids, row_ids, left_to_right, left_inv, right_inv)
        assert M.shape == (len(row_ids), len(col_ids))
        assert M.dtype == (np.int64 if build.is_int else np.float64)
        for _ in range(3):
            x = random_mv(rng, build, col_ids)
            want = vec(build, expected_product(m, product, a, x, left_to_right, left_inv, right_inv), row_ids)
            assert (M @ vec(build, x, col_ids) == want).all(), (left_to_right, left_inv, right_inv)


@pytest.mark.parametrize("product", PRODUCTS)
def test_masked_matrix_uses_only_the_a_set(build, product):
    m, rng = build.mod, np.random.default_rng(11 + build.n)
    for left_to_right, left_inv, right_inv in itertools.product([True, False], INVOLUTIONS, INVOLUTIONS):
        a = random_mv(rng, build, random_ids(rng, build, 20))
        a_set = random_ids(rng, build, 20)
        col_ids, row_ids = random_ids(rng, build, 16), random_ids(rng, build, 32)
        restricted = build.mv({i: a.get(i) for i in a_set if i in a.to_dict()})
        M = getattr(m, f"product_matrix_{product}_masked")(a, a_set, col_ids, row_ids, left_to_right,
                                                           left_inv, right_inv)
        plain = getattr(m, "product_matrix_" + product)(restricted, col_ids, row_ids, left_to_right,
                                                         left_inv, right_inv)
        assert (M == plain).all()
        x = random_mv(rng, build, col_ids)
        want = vec(build, expected_product(m, product, restricted, x, left_to_right, left_inv, right_inv), row_ids)
        assert (M @ vec(build, x, col_ids) == want).all()


@pytest.mark.parametrize("product", PRODUCTS)
@pytest.mark.parametrize("left_to_right", [True, False])
def test_stacked_blocks_are_the_plain_matrices(build, product, left_to_right):
    m, rng = build.mod, np.random.default_rng(3 + build.n)
    ids = random_ids(rng, build, 12)
    mvs = [random_mv(rng, build, ids) for _ in range(3)]
    col_ids, row_ids = random_ids(rng, build, 10), random_ids(rng, build, 20)
    S = getattr(m, "product_matrix_array_" + product)(mvs, col_ids, row_ids, left_to_right)
    assert S.shape == (3 * len(row_ids), len(col_ids))
    plain = getattr(m, "product_matrix_" + product)
    for i, q in enumerate(mvs):
        block = S[i * len(row_ids):(i + 1) * len(row_ids)]
        assert (block == plain(q, col_ids, row_ids, left_to_right)).all()


# --- worked examples ---------------------------------------------------------

def test_dim2_geometric_product_by_e1(get_build):
    b = get_build(2, 0, "float64")
    a = b.mv({1: 2.0})
    all_ids = [0, 1, 2, 3]
    want = [[0, 2, 0, 0], [2, 0, 0, 0], [0, 0, 0, 2], [0, 0, 2, 0]]
    assert b.mod.product_matrix_gp(a, all_ids, all_ids).tolist() == want
    want[2][3] = want[3][2] = -2  # e2 e1 = -e12, e12 e1 = -e2
    assert b.mod.product_matrix_gp(a, all_ids, all_ids, False).tolist() == want
    assert b.mod.product_matrix_gp(a, all_ids, all_ids, None).tolist() == want


def test_signature_and_involution_codes(get_build):
    m = get_build(5, 16, "float64").mod
    e5 = get_build(5, 16, "float64").mv({16: 1.0})
    assert m.product_matrix_gp(e5, [16], [0]).tolist() == [[-1.0]]
    assert m.product_matrix_gp(e5, [16], [0], right_inv="conj").tolist() == [[1.0]]
    assert m.product_matrix_gp(e5, [16], [0], right_inv="rev").tolist() == [[-1.0]]
    assert m.product_matrix_gp(e5, [16], [0], left_inv="conj").tolist() == [[1.0]]


@pytest.mark.parametrize("name", ["reverse", "Rev", "", "rev ", "id", "anything"])
def test_unknown_involution_names_mean_none(build, name):
    m = build.mod
    a = build.mv({3 % build.count: 5, 1: 2})
    ids = list(range(min(build.count, 8)))
    plain = m.product_matrix_gp(a, ids, ids)
    assert (m.product_matrix_gp(a, ids, ids, True, name, name) == plain).all()
    assert (m.product_matrix_ip_masked(a, ids, ids, ids, left_inv=name) == m.product_matrix_ip(a, ids, ids)).all()


def test_bytes_name_is_read_as_the_name(get_build):
    b = get_build(3, 0, "float64")
    a = b.mv({3: 1.0})
    assert (b.mod.product_matrix_gp(a, [0], [3], left_inv=b"rev") == [[-1.0]]).all()


def test_rows_and_columns_follow_ascending_ids(build):
    m = build.mod
    a = build.mv({0: 1, 2: 3})
    M = m.product_matrix_gp(a, [2, 1, 2], [3, 1])
    assert M.shape == (2, 2)
    # columns e1, e2; rows e1, e12: A e1 = e1 + 3 e2 e1 = e1 - 3 e12; A e2 lands on ids 2 and 0 only
    assert M.tolist() == [[1, 0], [-3, 0]]


@pytest.mark.parametrize("col_ids,row_ids", [([], [0, 1]), ([0, 1], []), ([], [])])
def test_empty_sets_give_shape_0_0(build, col_ids, row_ids):
    m = build.mod
    a = build.mv({0: 1})
    assert m.product_matrix_gp(a, col_ids, row_ids).shape == (0, 0)
    assert m.product_matrix_op_masked(a, [0], col_ids, row_ids).shape == (0, 0)
    assert m.product_matrix_array_ip([a], col_ids, row_ids).shape == (0, 0)


def test_empty_a_gives_zero_matrix(build):
    M = build.mod.product_matrix_ip(build.mod.DynMV(), [0, 1], [0, 1, 2 % build.count])
    assert M.shape == (len({0, 1, 2 % build.count}), 2) and not M.any()


def test_inner_product_skips_the_scalar(build):
    m = build.mod
    a = build.mv({0: 5, 1: 2})
    M = m.product_matrix_ip(a, [0, 1], [0, 1])
    # the scalar column stays zero, A's scalar adds nothing, e1 | e1 lands on the scalar row
    assert M.tolist() == [[0, 2], [0, 0]]


def test_outer_product_drops_shared_basis_vectors(build):
    a = build.mv({1: 2})
    M = build.mod.product_matrix_op(a, [0, 1, 3 % build.count], [1, 0])
    assert M[:, 1].tolist() == [0, 0] and M[1, 0] == 2


def test_a_blade_outside_the_row_set_leaves_a_zero_column(build):
    a = build.mv({1: 2})
    assert build.mod.product_matrix_gp(a, [0, 1], [0]).tolist() == [[0, 2]]


def test_stored_zero_negates_to_negative_zero(get_build):
    b = get_build(2, 0, "float64")
    m, ids = b.mod, [0, 1, 2, 3]
    a = m.DynMV()
    a.set(1, 0.0)
    odd = np.zeros((4, 4), dtype=bool)
    odd[2, 3] = odd[3, 2] = True
    for M in (m.product_matrix_gp(a, ids, ids, False),
              m.product_matrix_gp_masked(m.DynMV(), [1], ids, ids, False),
              m.product_matrix_array_gp([a], ids, ids, False)):
        assert not M.any()
        assert (np.signbit(M) == odd).all()


def test_int64_negation_wraps(int_build):
    lowest = -(2 ** 63)
    a = int_build.mv({1: lowest})
    M = int_build.mod.product_matrix_gp(a, [2], [3], False)
    assert M.dtype == np.int64 and M.tolist() == [[lowest]]


def test_masked_ignores_blades_outside_the_a_set(build):
    m = build.mod
    a = build.mv({1: 2})
    ids = list(range(min(build.count, 8)))
    assert (m.product_matrix_gp_masked(a, [0, 1], ids, ids) == m.product_matrix_gp(a, ids, ids)).all()
    assert not m.product_matrix_gp_masked(a, [0], ids, ids).any()


def test_keywords_and_defaults(build):
    m = build.mod
    a = build.mv({1: 3})
    M = m.product_matrix_gp(row_ids=[0, 1], col_ids=[0, 1], a=a)
    assert (M == m.product_matrix_gp(a, [0, 1], [0, 1], True, "id", "id")).all()
    M = m.product_matrix_array_op(mvs=[a], col_ids=[0], row_ids=[1], left_to_right=False)
    assert M.tolist() == [[3]]
    for name in ["gp", "ip", "op"]:
        assert "(or X" in getattr(m, "product_matrix_" + name).__doc__
    assert "restricting which blades of A participate." in m.product_matrix_op_masked.__doc__
    assert "Build stacked inner product matrix from list of MVs." in m.product_matrix_array_ip.__doc__


# --- stacked errors ----------------------------------------------------------

@pytest.mark.parametrize("product", PRODUCTS)
def test_stacked_empty_list_chain(build, product):
    with pytest.raises(RuntimeError) as e:
        getattr(build.mod, "product_matrix_array_" + product)([], [0], [0])
    assert str(e.value) == ("Qel::GA::_EvalProductMatrix, line 331: List of multivectors is empty\n"
                            + CORE_WRAP + "\n" + BUILDER_TAIL[product])


@pytest.mark.parametrize("product", PRODUCTS)
def test_stacked_missing_blade_chain(build, product):
    m = build.mod
    first = build.mv({1: 1, 3: 2})
    later = build.mv({1: 5})
    with pytest.raises(RuntimeError) as e:
        getattr(m, "product_matrix_array_" + product)([first, later], [0, 1, 2], [0, 1, 2, 3])
    t = "__int64" if build.is_int else "double"
    assert str(e.value) == (
        f"Qel::GA::CDynamicMultivector<{t},class Qel::GA::CBlade<{build.n},{build.s}> >::GetValue, line 266: "
        "Invalid blade index\n" + CORE_WRAP + "\n" + BUILDER_TAIL[product])


def test_stacked_missing_blade_without_a_cell_is_not_looked_up(build):
    m = build.mod
    first, later = build.mv({0: 1, 3: 1}), build.mv({0: 2, 5 % build.count: 9})
    # e3-less rows: blade 3 never lands in the row set, and later's extra blade is ignored
    assert m.product_matrix_array_gp([first, later], [0], [0]).tolist() == [[1], [2]]


# first = e1 + 2 e12, later lacks e12 (id 3); whether e12 reaches a cell decides.
@pytest.mark.parametrize("product,col_ids,row_ids,left_to_right,reaches", [
    ("gp", [0, 1, 2, 3], [0], True, True),     # e12 e12 -> scalar row
    ("gp", [0, 1, 2], [0], False, False),      # no e12 column
    ("op", [0, 1, 2, 3], [3], True, True),     # e12 ^ 1
    ("op", [1, 2, 3], [3], False, False),      # e12 meets only columns that share a vector
    ("ip", [0, 1, 2, 3], [1], True, True),     # e12 | e2 -> e1
    ("ip", [0, 1, 2, 3], [3], False, False),   # only e12 | 1, which the rule refuses
])
def test_stacked_missing_blade_only_fails_where_it_reaches_a_cell(build, product, col_ids, row_ids, left_to_right,
                                                                   reaches):
    stacked = getattr(build.mod, "product_matrix_array_" + product)
    first, later = build.mv({1: 1, 3: 2}), build.mv({1: 5, 2: 7})
    if reaches:
        with pytest.raises(RuntimeError, match="GetValue, line 266: Invalid blade index"):
            stacked([first, first, later], col_ids, row_ids, left_to_right)
    else:
        # e12's value is never read: any value gives the same matrix
        filled = build.mv({1: 5, 2: 7, 3: 99})
        got = stacked([first, later], col_ids, row_ids, left_to_right)
        assert (got == stacked([first, filled], col_ids, row_ids, left_to_right)).all()


# --- id ranges ---------------------------------------------------------------

@pytest.mark.parametrize("call", [
    lambda m, a, bad: m.product_matrix_gp(a, [bad], [0]),
    lambda m, a, bad: m.product_matrix_ip(a, [0], [bad]),
    lambda m, a, bad: m.product_matrix_op_masked(a, [bad], [0], [0]),
    lambda m, a, bad: m.product_matrix_gp_masked(a, [0], [0, bad], [0]),
    lambda m, a, bad: m.product_matrix_array_op([a], [0], [bad]),
])
def test_ids_beyond_the_algebra_are_refused(build, call):
    with pytest.raises(ValueError) as e:
        call(build.mod, build.mv({0: 1}), build.count + 3)
    assert str(build.count + 3) in str(e.value) and str(build.count) in str(e.value)


def test_non_multivector_arguments_are_refused(build):
    m = build.mod
    with pytest.raises(TypeError):
        m.product_matrix_gp(None, [0], [0])
    with pytest.raises(TypeError):
        m.product_matrix_array_gp([build.mv({0: 1}), 3], [0], [0])


# --- NumPy is loaded only for the result array --------------------------------

BLOCKED_NUMPY_CALLS = """
import json, sys
sys.path.insert(0, {directory!r})
sys.modules["numpy"] = None  # any import of numpy now fails
import {name} as m

def mv(d):
    x = m.DynMV()
    x.from_dict(d)
    return x

first, later = mv({{1: 1, 3: 2}}), mv({{1: 5}})
calls = {{
    "empty": lambda: m.product_matrix_array_{product}([], [0], [0]),
    "missing": lambda: m.product_matrix_array_{product}([first, later], [0, 1, 2], [0, 1, 2, 3]),
    "stacked": lambda: m.product_matrix_array_{product}([first, first], [0, 1], [0, 1]),
    "plain": lambda: m.product_matrix_{product}(first, [0, 1], [0, 1]),
    "masked": lambda: m.product_matrix_{product}_masked(first, [1], [0, 1], [0, 1]),
    "tensor_name": lambda: m.product_tensor_{product}([1], [1], [0], left_inv="Rev"),
    "tensor": lambda: m.product_tensor_{product}([1], [1], [0]),
}}
out = {{}}
for key, call in calls.items():
    try:
        call()
        out[key] = ["ok", ""]
    except Exception as e:
        out[key] = [type(e).__name__, str(e)]
del sys.modules["numpy"]  # a later call loads it after all
out["after"] = m.product_matrix_array_{product}([first], [0, 1], [0, 1, 2, 3]).tolist()
print(json.dumps(out))
"""


@pytest.mark.parametrize("product", PRODUCTS)
def test_library_errors_come_before_loading_numpy(build, product):
    """With NumPy unavailable, the library's own errors still arrive as they are;
    calls the library accepts fail with the import error itself, not inside a wrap chain."""
    code = BLOCKED_NUMPY_CALLS.format(directory=os.path.dirname(build.mod.__file__), name=build.name,
                                      product=product)
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    out = json.loads(run.stdout)
    t = "__int64" if build.is_int else "double"
    assert out["empty"] == ["RuntimeError", "Qel::GA::_EvalProductMatrix, line 331: List of multivectors is empty\n"
                            + CORE_WRAP + "\n" + BUILDER_TAIL[product]]
    assert out["missing"] == ["RuntimeError",
                              f"Qel::GA::CDynamicMultivector<{t},class Qel::GA::CBlade<{build.n},{build.s}> >::GetValue, "
                              "line 266: Invalid blade index\n" + CORE_WRAP + "\n" + BUILDER_TAIL[product]]
    assert out["tensor_name"] == ["RuntimeError", "Unknown involution: Rev"]
    for key in ("stacked", "plain", "masked", "tensor"):
        kind, text = out[key]
        assert kind in ("ImportError", "ModuleNotFoundError") and "numpy" in text and "Qel::" not in text, key
    stacked = getattr(build.mod, "product_matrix_array_" + product)
    assert out["after"] == stacked([build.mv({1: 1, 3: 2})], [0, 1], [0, 1, 2, 3]).tolist()
