"""Every public function of every algebra build, called with generated arguments.

Arguments are built per parameter name: multivectors with random ids and the
special values (0.0, -0.0, 1e-12, NaN, infinities, int64 extremes), id lists
with ids at and above 2^N, empty lists, moduli 0 and 2^32 - 1, arrays of the
wrong shape or dimension, and now and then a value of the wrong type in any
place. Only what holds for every input is checked:

- the call returns, or raises one of the exception types listed for the
  function in RAISES below (TypeError only for a value of the wrong type);
- no argument changes (compared bit for bit through to_dict and array copies);
- every multivector in a result stores only ids below 2^N, in ascending order,
  coefficients of the build's type, and nothing within the tolerance when the
  function prunes; id lists are ascending and in range; arrays are fresh,
  row-major, of the build's element type and of the function's dimension (2 for
  matrices, 3 for tensors).

The algebraic identities (associativity of gp, the split of a product of
vectors, the reverse of a product, the dual applied twice) are checked on
integer-valued inputs, where the double builds compute exactly and the int64
builds wrap consistently.

VORN_RANDOM_SCALE scales the number of examples (the sanitizer run lowers it).
"""
import math
import os
import re
import struct

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from conftest import BUILDS, BUILD_NAMES
from reference import blade_rule, wrap64

SCALE = float(os.environ.get("VORN_RANDOM_SCALE", "1"))
# CI runs a fixed example sequence; a developer's run explores new ones.
SETTINGS = dict(deadline=None, derandomize=bool(os.environ.get("CI")), database=None,
                suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large,
                                       HealthCheck.filter_too_much])


def examples(n):
    return max(1, int(n * SCALE))


INT64_MIN, INT64_MAX = -(1 << 63), (1 << 63) - 1
U32_MAX = (1 << 32) - 1
METHODS = ["set", "get", "to_dict", "from_dict", "blade_count", "reset", "prune"]
MUTATING_METHODS = {"set", "from_dict", "reset", "prune"}

# Exceptions a call with arguments of the right kinds may raise; TypeError is
# added when a value of the wrong type was passed. Functions not listed never
# raise on such arguments.
IDS_REFUSED = (ValueError,)  # an id at or above 2^N
RAISES = {
    "set": IDS_REFUSED, "from_dict": IDS_REFUSED,
    "inv": (RuntimeError, ValueError),
    "gp_mod": (ValueError,), "reduce": (ValueError,),
    "solve_mod": (RuntimeError, ValueError),
    "project_onto_mask": IDS_REFUSED,
    "blade_inverse": (RuntimeError,), "blade_pseudo_inverse": (RuntimeError,), "blade_factorize": (RuntimeError,),
    "join": (RuntimeError,), "meet": (RuntimeError,), "blade_factorize_versor": (RuntimeError, ValueError),
    "blade_project": (RuntimeError,), "blade_project_vec": (RuntimeError,),
    "blade_reject": (RuntimeError,), "blade_reject_vec": (RuntimeError,),
    "to_matrix": IDS_REFUSED, "to_matrix_batch": IDS_REFUSED,
    # An array NumPy cannot cast to the coefficient type (NaN to int64) fails
    # its conversion: TypeError.
    "from_matrix": (RuntimeError, ValueError, TypeError), "from_matrix_batch": (RuntimeError, ValueError, TypeError),
    "product_matrix_rev": IDS_REFUSED, "product_matrix_conj": IDS_REFUSED,
}
for _p in ("gp", "ip", "op"):
    RAISES[f"product_blade_mask_{_p}_a"] = IDS_REFUSED
    RAISES[f"product_blade_mask_inv_{_p}"] = IDS_REFUSED
    RAISES[f"product_blade_mask_{_p}"] = IDS_REFUSED
    RAISES[f"product_matrix_{_p}"] = IDS_REFUSED
    RAISES[f"product_matrix_{_p}_masked"] = IDS_REFUSED
    RAISES[f"product_matrix_array_{_p}"] = (RuntimeError, ValueError)
    RAISES[f"product_tensor_{_p}"] = (RuntimeError, ValueError)

# Multivector results that are not pruned.
UNPRUNED = {"neg", "from_matrix_batch", "blade_factorize", "blade_factorize_versor",
            "blade_project_vec", "blade_reject_vec"}

MV_PARAMS = {"self", "a", "b", "n", "versor", "wA", "wY"}
MV_LIST_PARAMS = {"vec_a", "mvs"}
ID_LIST_PARAMS = {"ids", "a_ids", "b_ids", "c_ids", "col_ids", "row_ids", "blade_ids", "mask_ids"}
BOOL_PARAMS = {"rev_a", "rev_b", "conj_a", "conj_b", "left_to_right", "complete", "only_nonzero"}
INVOLUTION_PARAMS = {"left_inv", "right_inv", "c_inv"}
KNOWN_PARAMS = (MV_PARAMS | MV_LIST_PARAMS | ID_LIST_PARAMS | BOOL_PARAMS | INVOLUTION_PARAMS
                | {"blade_id", "value", "coeffs", "grade", "mod", "modulus", "s", "eps", "max_iterations",
                   "_product", "arr"})


def _parameters(func):
    """Parameter names from the typed signature line of a pybind11 docstring."""
    line = func.__doc__.splitlines()[0]
    inner = line[line.index("(") + 1: line.rindex(") ->")]
    names, depth, start = [], 0, 0
    for i, ch in enumerate(inner + ","):
        if ch in "[(":
            depth += 1
        elif ch in "])":
            depth -= 1
        elif ch == "," and depth == 0:
            names.append(re.match(r"\s*(\w+)", inner[start:i]).group(1))
            start = i + 1
    return names


def public_functions(mod):
    names = [k for k, v in vars(mod).items() if callable(v) and not k.startswith("_") and k != "DynMV"]
    return names + METHODS


def _callable(mod, name):
    return getattr(mod.DynMV, name) if name in METHODS else getattr(mod, name)


# --- values -----------------------------------------------------------------

FLOAT_SPECIALS = [0.0, -0.0, 1e-12, -1e-12, 1e-13, 2e-12, math.nan, math.inf, -math.inf, 1.0, -1.0, 0.5,
                  1e308, -1e308, 5e-324, 3.0, -2.0]
INT_SPECIALS = [0, 1, -1, 2, -2, 3, INT64_MIN, INT64_MAX, INT64_MIN + 1, 1 << 32, -(1 << 31), 1 << 62]


def coefficients(is_int):
    if is_int:
        return st.one_of(st.sampled_from(INT_SPECIALS), st.integers(-9, 9), st.integers(INT64_MIN, INT64_MAX))
    return st.one_of(st.sampled_from(FLOAT_SPECIALS), st.integers(-9, 9).map(float), st.floats())


class Kinds:
    """Strategies for one build's parameter kinds."""

    def __init__(self, b):
        self.b, self.mod, self.count = b, b.mod, b.count
        self.valid_id = st.integers(0, self.count - 1)
        self.any_id = st.one_of(self.valid_id, self.valid_id, self.valid_id,
                                st.sampled_from([self.count, self.count + 1, U32_MAX]),
                                st.integers(self.count, U32_MAX))
        self.coef = coefficients(b.is_int)
        vector_id = st.sampled_from([1 << i for i in range(b.n)])
        entries = st.one_of(
            st.dictionaries(self.valid_id, self.coef, max_size=6),
            st.dictionaries(vector_id, self.coef, max_size=b.n),  # vectors: blades and versor factors
            st.dictionaries(vector_id, st.integers(-3, 3), max_size=3),
            st.dictionaries(self.valid_id, st.integers(-3, 3), max_size=4),
            st.builds(lambda i, c: {i: c}, self.valid_id, self.coef),  # a basis blade
        )
        self.mv = entries.map(self.make)
        self.id_list = st.lists(self.any_id, max_size=6)

    def make(self, entries):
        x = self.mod.DynMV()
        x.from_dict(entries)
        return x

    def for_param(self, name):
        b = self.b
        if name in MV_PARAMS:
            return self.mv
        if name in MV_LIST_PARAMS:
            return st.lists(self.mv, max_size=4)
        if name in ID_LIST_PARAMS:
            return self.id_list
        if name in BOOL_PARAMS:
            return st.one_of(st.booleans(), st.booleans(), st.sampled_from([None, 2, 0.5, np.bool_(True)]))
        if name in INVOLUTION_PARAMS:
            return st.sampled_from(["id", "rev", "conj", "id", "rev", "conj", "Rev", "", "reverse", b"rev"])
        if name == "_product":
            return st.sampled_from(["gp", "ip", "op", "gp", "ip", "op", "GP", "", b"op"])
        if name == "blade_id":
            return self.any_id
        if name in ("value", "s"):
            return self.coef
        if name == "coeffs":
            return st.dictionaries(self.any_id, self.coef, max_size=6)
        if name == "grade":
            return st.one_of(st.integers(0, b.n + 1), st.sampled_from([32, 33, U32_MAX]))
        if name in ("mod", "modulus"):
            return st.one_of(st.integers(0, 20), st.sampled_from([2, 3, 7, 1 << 31, 4294967291, U32_MAX]))
        if name == "eps":
            return st.one_of(st.sampled_from([1e-6, 0.0, -1.0, 0.9, 2.5, math.nan, math.inf, -math.inf,
                                              1e30, 9.3e18, -9.3e18]), st.floats())
        if name == "max_iterations":
            # The pass count bounds the work and the memory (one factor per
            # pass): -1, the lifted limit, stays out of the random calls.
            return st.one_of(st.sampled_from([64, 0, 1, 2, 3]), st.integers(0, 100))
        raise KeyError(name)

    def array(self, rows):
        is_float_dtype = st.sampled_from([np.float64, np.int64, np.float32, np.bool_, np.int8])

        def build(shape, dtype, values, layout):
            total = int(np.prod(shape)) if shape else 1
            data = np.array((values * (total // max(len(values), 1) + 1))[:total] if values else [0.0] * total,
                            dtype=np.float64)
            with np.errstate(all="ignore"):
                arr = data.reshape(shape).astype(dtype)
            if layout == "fortran":
                arr = np.asfortranarray(arr)
            elif layout == "strided" and arr.ndim == 2:
                arr = np.repeat(arr, 2, axis=1)[:, ::2]
            elif layout == "list":
                return arr.tolist()
            return arr

        shape = st.one_of(
            st.tuples(rows, st.integers(0, 3)),
            st.tuples(rows, st.integers(0, 3)),
            st.tuples(st.integers(0, 4)),
            st.tuples(st.integers(0, 3), st.integers(0, 3), st.integers(0, 2)),
            st.just(()),
        )
        values = st.lists(coefficients(False), max_size=12)
        layout = st.sampled_from(["c", "c", "fortran", "strided", "list"])
        return st.builds(build, shape, is_float_dtype, values, layout)


def other_build_mv(b):
    """A DynMV of another algebra module: the wrong type here."""
    other = next(x for x in BUILD_NAMES if x != b.name)
    x = __import__(other).DynMV()
    x.set(1, 1)
    return x


def junk_values(b):
    return st.sampled_from([None, "x", b"x", 1.5, -1, 1 << 32, 1 << 64, [], {}, object(), [None], [-1], [1.5],
                            other_build_mv(b), [other_build_mv(b)], math.nan, np.float64(2.0), np.int64(3),
                            "rev", {1: 1.5}, np.zeros((2, 2))])


# --- what must hold -----------------------------------------------------------

def bits(x):
    """A value compared bit for bit (NaN equals itself, -0.0 differs from 0.0)."""
    return struct.pack("<d", x) if isinstance(x, float) else x


def snapshot(value):
    """Everything an argument holds, for the unchanged-arguments check."""
    if hasattr(value, "to_dict") and hasattr(value, "blade_count"):
        return ("mv", tuple((k, bits(v)) for k, v in value.to_dict().items()))
    if isinstance(value, np.ndarray):
        return ("array", value.dtype.str, value.shape, value.tobytes())
    if isinstance(value, (list, tuple)):
        return ("list", tuple(snapshot(v) for v in value))
    if isinstance(value, dict):
        return ("dict", tuple((k, snapshot(v)) for k, v in value.items()))
    if isinstance(value, float):
        return ("float", bits(value))
    return ("other", repr(value))


def check_multivector(b, name, x, pruned=None):
    if pruned is None:
        pruned = name not in UNPRUNED
    d = x.to_dict()
    ids = list(d)
    assert ids == sorted(set(ids)), f"{name}: ids not ascending: {ids}"
    assert all(0 <= k < b.count for k in ids), f"{name}: id out of range: {ids}"
    for v in d.values():
        assert type(v) is (int if b.is_int else float), f"{name}: coefficient {v!r}"
        if pruned:
            assert not (v == 0 if b.is_int else abs(v) <= 1e-12), f"{name}: unpruned entry in {d}"
    assert x.blade_count() == len(d)


def check_result(b, name, result):
    is_mv = lambda v: isinstance(v, b.mod.DynMV)  # noqa: E731
    if is_mv(result):
        check_multivector(b, name, result)
    elif isinstance(result, tuple):  # blade_factorize_versor
        scale, factors = result
        check_multivector(b, name, scale)
        for f in factors:
            check_multivector(b, name, f)
    elif isinstance(result, list) and all(is_mv(v) for v in result) and (result or name in LIST_OF_MV):
        for v in result:
            check_multivector(b, name, v)
    elif isinstance(result, list):
        assert all(type(v) is int for v in result), f"{name}: {result}"
        assert result == sorted(set(result)), f"{name}: not ascending: {result}"
        limit = b.n + 1 if name == "grades" else b.count
        assert all(0 <= v < limit for v in result), f"{name}: out of range: {result}"
    elif isinstance(result, np.ndarray):
        assert result.dtype == (np.int64 if b.is_int else np.float64)
        assert result.ndim == (3 if name.startswith("product_tensor") else 2)
        assert result.flags.c_contiguous and result.flags.owndata and result.flags.writeable
        if result.size == 0 and result.ndim == 2:
            assert result.shape == (0, 0)
    elif name in ("scalar", "sp", "magnitude_sq", "get"):
        assert type(result) is (int if b.is_int else float), f"{name}: {result!r}"
    elif name == "magnitude":
        assert type(result) is float and (not b.is_int or result == int(result) or math.isnan(result))
    elif name in ("is_zero", "is_scalar", "is_grade"):
        assert type(result) is bool
    elif name == "blade_count":
        assert type(result) is int and result >= 0
    elif name == "to_dict":
        assert type(result) is dict
    else:
        assert result is None, f"{name}: {result!r}"


LIST_OF_MV = {"blade_factorize", "blade_project_vec", "blade_reject_vec", "from_matrix_batch"}


def call_case(b, kinds, name):
    """A strategy of (positional arguments, wrong-type position or None) for one function."""
    params = _parameters(_callable(b.mod, name))

    @st.composite
    def case(draw):
        values = {}
        for p in params:
            if p != "arr":
                values[p] = draw(kinds.for_param(p))
        if "arr" in params:
            listed = len(values.get("blade_ids", []))
            rows = st.one_of(st.just(listed), st.just(listed), st.integers(0, 4))
            values["arr"] = draw(kinds.array(rows))
        args = [values[p] for p in params]
        wrong = None
        if draw(st.integers(0, 6)) == 0:
            wrong = draw(st.integers(0, len(args) - 1))
            junk = junk_values(b)
            if params[wrong] == "max_iterations":
                # -1 lifts the pass limit to 2^32 - 1: a degenerate versor then
                # keeps every factor of 4 billion passes (memory runs out).
                junk = junk.filter(lambda v: not (isinstance(v, int) and v == -1))
            args[wrong] = draw(junk)
        return args, wrong

    return case()


def run_call(b, name, args, wrong):
    func = _callable(b.mod, name)
    allowed = RAISES.get(name, ()) + ((TypeError,) if wrong is not None else ())
    # self of a mutating method is the one argument a successful call may change.
    first_mutable = name in MUTATING_METHODS and wrong != 0
    before = [snapshot(a) for a in args]
    try:
        with np.errstate(all="ignore"):
            result = func(*args)
    except allowed:
        result = None
        failed = True
    else:
        failed = False
    after = [snapshot(a) for a in args]
    if first_mutable and not failed:
        before[0] = after[0] = None
    assert before == after, f"{name} changed an argument" + (" and failed" if failed else "")
    if not failed:
        check_result(b, name, result)
    if first_mutable and not failed:
        check_multivector(b, name, args[0], pruned=name == "prune")


# --- the tests ----------------------------------------------------------------

ALL_NAMES = sorted({n for b in BUILDS for n in public_functions(b.mod)})


def test_every_parameter_has_a_strategy(build):
    """A new function or parameter must come with a strategy here."""
    for name in public_functions(build.mod):
        unknown = set(_parameters(_callable(build.mod, name))) - KNOWN_PARAMS
        assert not unknown, f"{name}: {unknown}"


@pytest.mark.parametrize("name", ALL_NAMES)
def test_random_calls(build, name):
    if name not in public_functions(build.mod):
        pytest.skip(f"{build.name} has no {name}")
    kinds = Kinds(build)

    @settings(max_examples=examples(25), **SETTINGS)
    @given(call_case(build, kinds, name))
    def check(case):
        run_call(build, name, *case)

    check()


# --- identities on integer-valued inputs --------------------------------------

def integer_mv(b, max_size=6, ids=None):
    values = st.integers(INT64_MIN, INT64_MAX) if b.is_int else st.integers(-60, 60).map(float)
    keys = st.integers(0, b.count - 1) if ids is None else st.sampled_from(ids)
    return st.dictionaries(keys, values, max_size=max_size).map(lambda d: b.mv(d))


def as_dict(x):
    return x.to_dict()


def test_gp_is_associative(build):
    b = build

    @settings(max_examples=examples(40), **SETTINGS)
    @given(integer_mv(b, 5), integer_mv(b, 5), integer_mv(b, 5))
    def check(x, y, z):
        m = b.mod
        assert as_dict(m.gp(m.gp(x, y), z)) == as_dict(m.gp(x, m.gp(y, z)))

    check()


def test_product_of_vectors_splits_into_inner_and_outer(build):
    b = build
    vector_ids = [1 << i for i in range(b.n)]

    @settings(max_examples=examples(40), **SETTINGS)
    @given(integer_mv(b, b.n, vector_ids), integer_mv(b, b.n, vector_ids))
    def check(x, y):
        m = b.mod
        assert as_dict(m.gp(x, y)) == as_dict(m.add(m.ip(x, y), m.op(x, y)))

    check()


def test_reverse_of_product_is_product_of_reverses_swapped(build):
    b = build

    @settings(max_examples=examples(40), **SETTINGS)
    @given(integer_mv(b), integer_mv(b))
    def check(x, y):
        m = b.mod
        assert as_dict(m.rev(m.gp(x, y))) == as_dict(m.gp(m.rev(y), m.rev(x)))

    check()


def test_dual_twice_is_the_input_times_the_sign_of_inverse_pseudoscalar_squared(build):
    b = build
    pseudo = b.count - 1
    sign, _ = blade_rule("gp", pseudo, pseudo, b.s)  # I I = (-1)^sign, and so is I^-2

    def times_sign(v):
        if not sign:
            return v
        return wrap64(-v) if b.is_int else -v

    @settings(max_examples=examples(40), **SETTINGS)
    @given(integer_mv(b, 8))
    def check(x):
        m = b.mod
        expected = {k: times_sign(v) for k, v in x.to_dict().items() if v != 0}
        assert as_dict(m.dual(m.dual(x))) == expected

    check()
