"""Blade-set prediction: forward (one pass and closure), inverse, blade_mask."""
import math
import random

import pytest

from conftest import BUILDS

RULES = ["gp", "ip", "op"]


# Pure-Python blade rules: does the pair (a, b) contribute to the product?
def contributes(rule, a, b):
    if rule == "gp":
        return True
    if rule == "op":
        return a & b == 0
    common = a & b
    return a != 0 and b != 0 and (common == a or common == b)


def one_pass(rule, a_ids, x_ids, left_to_right=True):
    pairs = ((b, y) if left_to_right else (y, b) for b in set(a_ids) for y in set(x_ids))
    return {p ^ q for p, q in pairs if contributes(rule, p, q)}


def closure(rule, a_ids, x_ids, left_to_right=True):
    """Repeat the one-pass step on everything found until nothing changes."""
    found = one_pass(rule, a_ids, x_ids, left_to_right)
    while True:
        grown = found | one_pass(rule, a_ids, found, left_to_right)
        if grown == found:
            return sorted(found)
        found = grown


def inverse(rule, n, a_ids, c_ids):
    c = set(c_ids)
    return [x for x in range(1 << n) if any(contributes(rule, b, x) and (b ^ x) in c for b in set(a_ids))]


def forward(mod, rule):
    return getattr(mod, f"product_blade_mask_{rule}_a")


# (function, args, kwargs, expected) in the N = 5 build
WORKED = [
    ("product_blade_mask_gp_a", ([3, 1, 3], [0]), {}, [1, 3]),
    ("product_blade_mask_gp_a", ([1, 3], [0]), {}, [1, 3]),
    ("product_blade_mask_gp_a", ([0], [5, 3]), {}, [3, 5]),
    ("product_blade_mask_op_a", ([0], [5, 3]), {}, [3, 5]),
    ("product_blade_mask_ip_a", ([0], [5, 3]), {}, []),
    ("product_blade_mask_ip_a", ([0], [5, 3]), {"complete": True}, []),
    ("product_blade_mask_gp_a", ([0], [5, 3]), {"complete": True}, [3, 5]),
    ("product_blade_mask_op_a", ([0], [5, 3]), {"complete": True}, [3, 5]),
    ("product_blade_mask_gp_a", ([1], [0]), {}, [1]),
    ("product_blade_mask_gp_a", ([1], [0]), {"complete": True}, [0, 1]),
    ("product_blade_mask_ip_a", ([1], [3]), {}, [2]),
    ("product_blade_mask_ip_a", ([1], [3]), {"complete": True}, [2]),
    ("product_blade_mask_op_a", ([1], [1, 2]), {}, [3]),
    ("product_blade_mask_op_a", ([1], [1, 2]), {"complete": True}, [3]),
    ("product_blade_mask_inv_gp", ([1], [0, 3]), {}, [1, 2]),
    ("product_blade_mask_inv_ip", ([1], [0]), {}, [1]),
    ("product_blade_mask_inv_ip", ([1], [1]), {}, []),
    ("product_blade_mask_inv_op", ([1], [3]), {}, [2]),
    ("product_blade_mask_inv_op", ([1], [0]), {}, []),
]


@pytest.mark.parametrize("name,args,kwargs,expected", WORKED)
def test_worked_examples(dim5, name, args, kwargs, expected):
    fn = getattr(dim5.mod, name)
    assert fn(*args, **kwargs) == expected
    assert fn(*args, left_to_right=False, **kwargs) == expected


@pytest.mark.parametrize("rule", RULES)
@pytest.mark.parametrize("complete", [False, True])
def test_empty_sets_predict_nothing(build, rule, complete):
    m = build.mod
    assert forward(m, rule)([], [1, 2], complete=complete) == []
    assert forward(m, rule)([1, 2], [], complete=complete) == []
    assert getattr(m, f"product_blade_mask_{rule}")(m.DynMV(), [0, 1], complete=complete) == []
    assert getattr(m, f"product_blade_mask_{rule}")(build.mv({1: 1}), [], complete=complete) == []
    assert getattr(m, f"product_blade_mask_inv_{rule}")([], [1]) == []
    assert getattr(m, f"product_blade_mask_inv_{rule}")([1], []) == []


@pytest.mark.parametrize("complete", [False, True])
def test_scalar_operand(build, complete):
    m, x = build.mod, [1, build.count - 1]
    assert m.product_blade_mask_gp(build.mv({0: 3}), x, complete=complete) == sorted(x)
    assert m.product_blade_mask_op(build.mv({0: 3}), x, complete=complete) == sorted(x)
    assert m.product_blade_mask_ip(build.mv({0: 3}), x, complete=complete) == []


def test_e1_closure_walks_back_to_the_scalar(build):
    m = build.mod
    a = build.mv({1: 1})
    assert m.product_blade_mask_gp(a, [0]) == [1]
    assert m.product_blade_mask_gp(a, [0], complete=True) == [0, 1]


@pytest.mark.parametrize("name", ["gp_a", "ip_a", "op_a", "inv_gp", "inv_ip", "inv_op"])
def test_id_lists_are_sets(build, name):
    fn = getattr(build.mod, f"product_blade_mask_{name}")
    top = build.count - 1
    assert fn([top, 1, top, 1], [3, 0, 3]) == fn([1, top], [0, 3])


# ---------------------------------------------------------------------------
# Against the brute-force reference on random sets

def random_ids(rng, n, k):
    return [rng.randrange(1 << n) for _ in range(k)]


@pytest.mark.parametrize("n, s, kind", [(3, 0, "float64"), (5, 16, "float64"), (10, 0, "int64")])
@pytest.mark.parametrize("rule", RULES)
def test_forward_against_brute_force(get_build, n, s, kind, rule):
    b = get_build(n, s, kind)
    m = b.mod
    rng = random.Random(f"{b.name}-{rule}")
    for trial in range(40):
        a_ids = random_ids(rng, b.n, rng.randint(1, 6))
        x_ids = random_ids(rng, b.n, rng.randint(1, 12))
        if trial % 5 == 0:
            a_ids.append(0)  # the scalar pairs with everything under GP and OP, nothing under IP
        expected_once = sorted(one_pass(rule, a_ids, x_ids))
        expected_closed = closure(rule, a_ids, x_ids)
        a = b.mv({i: 1 for i in a_ids})
        for ltr in (True, False):
            assert forward(m, rule)(a_ids, x_ids, ltr) == expected_once
            assert forward(m, rule)(a_ids, x_ids, ltr, True) == expected_closed
            assert getattr(m, f"product_blade_mask_{rule}")(a, x_ids, ltr) == expected_once
            assert getattr(m, f"product_blade_mask_{rule}")(a, x_ids, ltr, True) == expected_closed


@pytest.mark.parametrize("n, s, kind", [(3, 0, "float64"), (5, 16, "float64"), (10, 0, "int64")])
@pytest.mark.parametrize("rule", RULES)
def test_inverse_against_brute_force(get_build, n, s, kind, rule):
    b = get_build(n, s, kind)
    fn = getattr(b.mod, f"product_blade_mask_inv_{rule}")
    rng = random.Random(f"inv-{b.name}-{rule}")
    for _ in range(15):
        a_ids = random_ids(rng, b.n, rng.randint(1, 5))
        c_ids = random_ids(rng, b.n, rng.randint(1, 10))
        expected = inverse(rule, b.n, a_ids, c_ids)
        assert fn(a_ids, c_ids) == expected
        assert fn(a_ids, c_ids, False) == expected


def test_gp_closure_is_every_product_of_a_blades(get_build):
    """Under GP the closure is {x ^ b1 ^ ... ^ bk : x in X, k >= 1, bi in A}."""
    b = get_build(10, 0, "int64")
    a_ids, x_ids = [3, 96], [0, 512]
    # span of xor-combinations of {3, 96} with at least one factor: {3, 96, 99, 0}
    expected = sorted({x ^ s for x in x_ids for s in (3, 96, 99, 0)})
    assert b.mod.product_blade_mask_gp_a(a_ids, x_ids, complete=True) == expected


@pytest.mark.parametrize("rule", RULES)
def test_prediction_covers_the_actual_product(float_build, rule):
    """Every blade that the module's own product yields is predicted."""
    b, m = float_build, float_build.mod
    rng = random.Random(f"cover-{b.name}-{rule}")
    for _ in range(20):
        a = b.mv({i: rng.uniform(-2, 2) for i in random_ids(rng, b.n, 4)})
        x = b.mv({i: rng.uniform(-2, 2) for i in random_ids(rng, b.n, 4)})
        ids = sorted(x.to_dict())
        predicted = set(getattr(m, f"product_blade_mask_{rule}")(a, ids))
        assert set(getattr(m, rule)(a, x).to_dict()) <= predicted
        assert set(getattr(m, rule)(x, a).to_dict()) <= set(getattr(m, f"product_blade_mask_{rule}")(a, ids, False))


# ---------------------------------------------------------------------------
# Stored coefficients do not matter; blade_mask reads the tolerance

def test_zero_and_nan_entries_predict_like_any_other(float_build):
    b, m = float_build, float_build.mod
    a = b.mv({1: 2.0})
    a.set(b.count - 1, 0.0)
    a.set(2, math.nan)
    a.set(0, 1e-15)
    one = b.mv({1: 1.0, 2: 1.0, b.count - 1: 1.0, 0: 1.0})
    for rule in RULES:
        fn = getattr(m, f"product_blade_mask_{rule}")
        for complete in (False, True):
            assert fn(a, [0, 3], complete=complete) == fn(one, [0, 3], complete=complete)
    assert a.blade_count() == 4  # nothing was pruned


def test_blade_mask_worked_example(dim5):
    m = dim5.mod
    a = dim5.mv({1: 2.0})
    a.set(4, 0.0)
    assert m.blade_mask(a) == [1]
    assert m.blade_mask(a, only_nonzero=False) == [1, 4]
    assert m.blade_mask(a, False) == [1, 4]
    assert m.product_blade_mask_gp(a, [0]) == [1, 4]


def test_blade_mask_tolerance_and_nan(float_build):
    b, m = float_build, float_build.mod
    a = b.mv({0: 1e-12, 1: -1e-12, 2: 1.1e-12, 3: math.nan})
    assert m.blade_mask(a) == [2, 3]
    assert m.blade_mask(a, False) == [0, 1, 2, 3]
    assert m.blade_mask(m.DynMV()) == []


def test_blade_mask_integer_zero(int_build):
    b, m = int_build, int_build.mod
    a = b.mv({0: 0, 1: 1, 2: -1, b.count - 1: 0})
    assert m.blade_mask(a) == [1, 2]
    assert m.blade_mask(a, False) == [0, 1, 2, b.count - 1]


# ---------------------------------------------------------------------------
# Arguments

@pytest.mark.parametrize("name", ["gp_a", "ip_a", "op_a", "inv_gp", "inv_ip", "inv_op"])
@pytest.mark.parametrize("position", [0, 1])
def test_id_at_or_above_the_limit_is_refused(build, name, position):
    fn = getattr(build.mod, f"product_blade_mask_{name}")
    args = [[1], [1]]
    args[position] = [0, build.count]
    with pytest.raises(ValueError, match=rf"{build.count}\b.*{build.count}"):
        fn(*args)
    args[position] = [4294967295]
    with pytest.raises(ValueError, match="4294967295"):
        fn(*args)


@pytest.mark.parametrize("rule", RULES)
def test_col_id_at_the_limit_is_refused_with_a_multivector(build, rule):
    with pytest.raises(ValueError, match=str(build.count)):
        getattr(build.mod, f"product_blade_mask_{rule}")(build.mv({1: 1}), [build.count])


@pytest.mark.parametrize("bad", [[1.0], [-1], [2**32], "12", None])
def test_unconvertible_id_lists(build, bad):
    m = build.mod
    with pytest.raises(TypeError):
        m.product_blade_mask_gp_a(bad, [0])
    with pytest.raises(TypeError):
        m.product_blade_mask_inv_op([0], bad)
    with pytest.raises(TypeError):
        m.product_blade_mask_ip(build.mv({1: 1}), bad)


def test_multivector_argument_must_be_this_modules(build):
    other = next(b for b in BUILDS if b.name != build.name)
    with pytest.raises(TypeError):
        build.mod.blade_mask(other.mv({1: 1}))
    with pytest.raises(TypeError):
        build.mod.product_blade_mask_gp(None, [0])


def test_id_lists_accept_any_sequence(dim5):
    m = dim5.mod
    assert m.product_blade_mask_gp_a((1,), range(2)) == [0, 1]
    assert m.product_blade_mask_gp_a({1}, (i for i in [0])) == [1]
    assert m.product_blade_mask_gp_a(a_ids=[1], col_ids=[0], left_to_right=None, complete=1) == [0, 1]


SIGNATURES = [
    ("product_blade_mask_gp_a", ["a_ids", "col_ids", "left_to_right", "complete"], "Predict output blade ids of GP from A-mask and B-mask."),
    ("product_blade_mask_ip_a", ["a_ids", "col_ids", "left_to_right", "complete"], "Predict output blade ids of IP from A-mask and B-mask."),
    ("product_blade_mask_op_a", ["a_ids", "col_ids", "left_to_right", "complete"], "Predict output blade ids of OP from A-mask and B-mask."),
    ("product_blade_mask_inv_gp", ["a_ids", "c_ids", "left_to_right"], "Predict maximal B-mask blade ids for A*X=C from A-mask and C-mask."),
    ("product_blade_mask_inv_ip", ["a_ids", "c_ids", "left_to_right"], "Predict maximal B-mask blade ids for A|X=C from A-mask and C-mask."),
    ("product_blade_mask_inv_op", ["a_ids", "c_ids", "left_to_right"], "Predict maximal B-mask blade ids for A^X=C from A-mask and C-mask."),
    ("blade_mask", ["a", "only_nonzero"], "Return sorted list of blade ids present in a."),
    ("product_blade_mask_gp", ["a", "col_ids", "left_to_right", "complete"], "Predict output blade ids of geometric product A*X (or X*A)."),
    ("product_blade_mask_ip", ["a", "col_ids", "left_to_right", "complete"], "Predict output blade ids of inner product A|X (or X|A)."),
    ("product_blade_mask_op", ["a", "col_ids", "left_to_right", "complete"], "Predict output blade ids of outer product A^X (or X^A)."),
]


def test_registration_order_names_and_docstrings(build):
    names = [n for n in vars(build.mod) if n.startswith(("product_blade_mask", "blade_mask"))]
    assert names == [s[0] for s in SIGNATURES]
    for name, args, doc in SIGNATURES:
        text = getattr(build.mod, name).__doc__
        assert text.endswith("\n\n" + doc + "\n")
        head = text.split("\n", 1)[0]
        assert [p.split(":")[0].strip() for p in head[head.index("(") + 1:head.rindex(")")].split(", ")] == args
        for default in ("left_to_right: bool = True", "complete: bool = False", "only_nonzero: bool = True"):
            if default.split(":")[0] in args:
                assert default in head
