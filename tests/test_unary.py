"""Arithmetic, involutions, duals, norms, queries and restriction."""
import math
import random

import pytest

from reference import Ref, conjugate_sign, reverse_sign, same_dict, wrap64

# Sign of the dual of the scalar 1 (onto the pseudoscalar) per (N, S): -1 except (4, 0).
DUAL_OF_ONE = {(10, 0): -1, (3, 0): -1, (6, 0): -1, (5, 16): -1, (4, 8): -1, (4, 0): 1, (2, 0): -1}


def rand_mv(build, rng, k=6):
    ids = rng.sample(range(build.count), min(k, build.count))
    if build.is_int:
        return {i: rng.randint(-50, 50) or 1 for i in ids}
    return {i: float(rng.randint(-50, 50) or 1) for i in ids}


def test_dual_constant_per_build(build):
    one = 1 if build.is_int else 1.0
    assert build.mod.dual(build.mv({0: one})).to_dict() == {build.count - 1: DUAL_OF_ONE[build.n, build.s] * one}


def test_duals_match_reference(build):
    ref = Ref(build.n, build.s, build.is_int)
    rng = random.Random(2)
    for _ in range(10):
        a = rand_mv(build, rng)
        x = build.mv(a)
        assert same_dict(build.mod.dual(x).to_dict(), ref.prune(dict(sorted(ref.dual(a).items()))))
        assert same_dict(build.mod.ldual(x).to_dict(), ref.prune(dict(sorted(ref.left_dual(a).items()))))
        comp = build.mod.complement(x).to_dict()
        assert comp == {k ^ (build.count - 1): v for k, v in sorted(a.items(), reverse=True)}
        assert build.mod.complement(build.mod.complement(x)).to_dict() == dict(sorted(a.items()))


def test_dual_examples(get_build):
    g = get_build(5, 16, "float64")
    m = g.mod
    assert [m.dual(g.mv({i: 1.0})).to_dict() for i in (1, 2, 16, 31)] == [{30: -1.0}, {29: 1.0}, {15: 1.0}, {0: 1.0}]
    assert [m.ldual(g.mv({i: 1.0})).to_dict() for i in (0, 1, 2, 16)] == [{31: 1.0}, {30: 1.0}, {29: -1.0}, {15: -1.0}]
    g3 = get_build(3, 0, "float64")
    e12 = g3.mv({3: 1.0})
    assert g3.mod.dual(e12).to_dict() == {4: 1.0} and g3.mod.ldual(e12).to_dict() == {4: -1.0}
    assert g3.mod.dual(g3.mod.dual(e12)).to_dict() == {3: -1.0}
    # the dual is a I^-1: multiplying back by I recovers a
    a = g.mv({0: 2.0, 3: -1.0, 17: 4.0})
    i = g.mv({31: 1.0})
    assert m.gp(m.dual(a), i).to_dict() == a.to_dict()


def test_involutions(build):
    rng = random.Random(4)
    for _ in range(5):
        a = rand_mv(build, rng, 12)
        x = build.mv(a)
        exp_rev = {k: (-v if reverse_sign(k) else v) for k, v in sorted(a.items())}
        exp_conj = {k: (-v if conjugate_sign(k, build.s) else v) for k, v in sorted(a.items())}
        assert build.mod.rev(x).to_dict() == exp_rev
        assert build.mod.conj(x).to_dict() == exp_conj
    if (build.n, build.s, build.kind) == (5, 16, "float64"):
        assert build.mod.conj(build.mv({16: 1.0, 1: 1.0})).to_dict() == {1: 1.0, 16: -1.0}
        assert build.mod.rev(build.mv({16: 1.0})).to_dict() == {16: 1.0}


def test_neg_keeps_zeros_and_flips_signs(build):
    if build.is_int:
        got = build.mod.neg(build.mv({1: 0, 2: -(2**63), 3: 5})).to_dict()
        assert got == {1: 0, 2: -(2**63), 3: -5}
    else:
        got = build.mod.neg(build.mv({1: 0.0, 2: 1e-13})).to_dict()
        assert got == {1: 0.0, 2: -1e-13} and math.copysign(1, got[1]) == -1


def test_add_sub_scale(build):
    one = 1 if build.is_int else 1.0
    m = build.mod
    a = build.mv({1: 2 * one, 2: 3 * one})
    b = build.mv({2: -3 * one, 3: one})
    assert m.add(a, b).to_dict() == {1: 2 * one, 3: one}
    assert m.sub(a, b).to_dict() == {1: 2 * one, 2: 6 * one, 3: -one}
    assert m.sub(a, a).to_dict() == {} and m.add(a, m.neg(a)).to_dict() == {}
    assert m.scale(a, 3 if build.is_int else 3.0).to_dict() == {1: 6 * one, 2: 9 * one}
    assert m.scale(a, 0).to_dict() == {}
    if build.is_int:
        with pytest.raises(TypeError):
            m.scale(a, 2.0)
        big = build.mv({1: 2**63 - 1})
        assert m.add(big, big).to_dict() == {1: wrap64(2 * (2**63 - 1))}
        assert m.scale(big, 2).to_dict() == {1: -2}
    else:
        assert m.add(a, build.mv({3: 1e-13})).to_dict() == {1: 2.0, 2: 3.0}
        s = m.scale(build.mv({1: math.inf}), 0.0).to_dict()
        assert math.isnan(s[1])
        s = m.sub(build.mv({1: math.nan, 2: math.inf}), build.mv({1: math.nan, 2: math.inf})).to_dict()
        assert math.isnan(s[1]) and math.isnan(s[2])


def test_grade_projection_scalar_and_queries(build):
    one = 1 if build.is_int else 1.0
    m = build.mod
    x = build.mv({0: 5 * one, 1: one, 2: one, 3: one})
    assert m.grade_proj(x, 1).to_dict() == {1: one, 2: one}
    assert m.grade_proj(x, 33).to_dict() == {}
    assert m.scalar(x) == 5 and m.scalar(build.mv({1: one})) == 0
    assert type(m.scalar(x)) is (int if build.is_int else float)
    assert m.grades(x) == [0, 1, 2] and m.grades(m.DynMV()) == []
    assert m.is_grade(m.DynMV(), 2) and not m.is_grade(build.mv({3: one, 1: one}), 2)
    assert m.is_scalar(build.mv({0: 7 * one})) and not m.is_scalar(x) and m.is_scalar(m.DynMV())
    assert m.is_zero(m.DynMV()) and m.is_zero(build.mv({3: 0})) and not m.is_zero(x)


def test_tolerance_in_queries(float_build):
    m, b = float_build.mod, float_build
    assert m.grade_proj(b.mv({0: 1e-13}), 0).to_dict() == {}
    assert m.scalar(b.mv({0: 1e-13})) == 1e-13
    assert m.is_zero(b.mv({1: 1e-12})) and not m.is_zero(b.mv({1: 2e-12})) and not m.is_zero(b.mv({1: math.nan}))
    assert m.is_scalar(b.mv({0: 5.0, 1: 1e-13})) and m.is_scalar(b.mv({0: math.nan}))
    assert m.grades(b.mv({1: 1.0, 2: 1.0, 3: 1.0, (b.count - 1) & 7: 1e-13} if b.count > 4 else {1: 1.0, 3: 1.0})) in ([1, 2],)


def test_norms(build):
    m = build.mod
    x = build.mv({1: 3, 2: 4})
    assert m.magnitude_sq(x) == 25 and type(m.magnitude_sq(x)) is (int if build.is_int else float)
    assert m.magnitude(x) == 5.0 and type(m.magnitude(x)) is float
    assert m.magnitude(build.mv({1: 1, 2: 1})) == (1.0 if build.is_int else math.sqrt(2))
    assert m.magnitude_sq(m.DynMV()) == 0


def test_int64_magnitude_truncation(get_build):
    b = get_build(10, 0, "int64")
    m = b.mod
    assert m.magnitude(b.mv({1: 2, 2: 2})) == 2.0
    assert m.magnitude(b.mv({1: 1, 2: 1, 4: 1})) == 1.0
    # (2^26 + 1)^2 - 1 = 2^52 + 2^27 as a sum of squares: its square root via
    # double rounds up to 2^26 + 1, one more than the integer square root.
    k = 2**26 + 1
    x = b.mv({1: 2**26, 2: 2**13, 4: 2**13})
    assert m.magnitude_sq(x) == k * k - 1 and math.isqrt(k * k - 1) == k - 1
    assert m.magnitude(x) == float(k)
    # A wrapped, negative sum of squares has no root: 0.
    w = b.mv({1: 2**32})  # 2^64 wraps to 0
    assert m.magnitude_sq(b.mv({1: 3037000500})) < 0
    assert m.magnitude(b.mv({1: 3037000500})) == 0.0 and m.magnitude(w) == 0.0


def test_project_onto(build):
    one = 1 if build.is_int else 1.0
    m = build.mod
    a = build.mv({0: one, 1: 2 * one, 3: 3 * one})
    assert m.project_onto(a, build.mv({1: 0, 3: 9 * one, 2: one})).to_dict() == {1: 2 * one, 3: 3 * one}
    assert m.project_onto_mask(a, [1, 1, 0]).to_dict() == m.project_onto_mask(a, (0, 1)).to_dict() == {0: one, 1: 2 * one}
    assert m.project_onto_mask(a, set()).to_dict() == {}
    assert m.project_onto_mask(a, range(build.count)).to_dict() == a.to_dict()
    assert m.project_onto_mask(a, (i for i in [3])).to_dict() == {3: 3 * one}
    with pytest.raises(ValueError):
        m.project_onto_mask(a, [build.count])
    with pytest.raises(TypeError):
        m.project_onto_mask(a, "13")
