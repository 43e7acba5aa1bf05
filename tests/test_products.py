"""Products against the slow reference, plus the tolerance and value edge cases."""
import math
import random
import zlib

import pytest

from reference import Ref, same, same_dict, wrap64


def random_mv(rng, count, k, is_int, big=False):
    # The pure-Python reference is quadratic: dim 10 operands stay sparse.
    ids = rng.sample(range(count), min(k, count, 48))
    if is_int:
        lim = (1 << 62) if big else 9
        return {i: rng.randint(-lim, lim) for i in ids}
    return {i: float(rng.randint(-9, 9)) for i in ids}


def cases(build, n_cases, seed):
    rng = random.Random(seed)
    for _ in range(n_cases):
        ka = rng.choice([0, 1, 2, 5, build.count])
        kb = rng.choice([1, 3, 7, build.count])
        yield random_mv(rng, build.count, ka, build.is_int), random_mv(rng, build.count, kb, build.is_int)


@pytest.mark.parametrize("kind", ["gp", "op", "ip"])
def test_basis_blade_tables(build, kind):
    """Every pair of basis blades (sampled in dim 10) against the reference rules."""
    ref = Ref(build.n, build.s, build.is_int)
    one = 1 if build.is_int else 1.0
    ids = range(build.count) if build.count <= 64 else random.Random(1).sample(range(build.count), 40)
    fn = getattr(build.mod, kind)
    for a in ids:
        ea = build.mv({a: one})
        for b in ids:
            got = fn(ea, build.mv({b: one})).to_dict()
            assert same_dict(got, ref.prune(ref.product(kind, {a: one}, {b: one}))), (a, b)


@pytest.mark.parametrize("kind", ["gp", "op", "ip"])
def test_products_match_reference(build, kind):
    ref = Ref(build.n, build.s, build.is_int)
    fn = getattr(build.mod, kind)
    seed = zlib.crc32(f"{build.name}-{kind}".encode())  # the same cases in every run
    for a, b in cases(build, 25, seed):
        assert same_dict(fn(build.mv(a), build.mv(b)).to_dict(), ref.prune(ref.product(kind, a, b))), \
            f"seed {seed}: a = {a}, b = {b}"


@pytest.mark.parametrize("kind", ["gp", "op", "ip"])
@pytest.mark.parametrize("inv", ["rev", "conj"])
@pytest.mark.parametrize("flags", [(False, False), (True, False), (False, True), (True, True)])
def test_involuted_products_match_reference(build, kind, inv, flags):
    ref = Ref(build.n, build.s, build.is_int)
    fn = getattr(build.mod, f"{kind}_{inv}")
    for a, b in cases(build, 6, 7):
        got = fn(build.mv(a), flags[0], build.mv(b), flags[1]).to_dict()
        assert same_dict(got, ref.prune(ref.product(kind, a, b, *flags, inv=inv)))


def test_involuted_products_identities(float_build):
    """Both flags: J(b P a); no flags: plain product; conj == rev when S = 0."""
    m = float_build.mod
    rng = random.Random(3)
    for _ in range(10):
        k = min(5, float_build.count)
        a = float_build.mv({i: rng.uniform(-2, 2) for i in rng.sample(range(float_build.count), k)})
        b = float_build.mv({i: rng.uniform(-2, 2) for i in rng.sample(range(float_build.count), k)})
        for kind in ("gp", "op", "ip"):
            plain = getattr(m, kind)
            for inv, involution in (("rev", m.rev), ("conj", m.conj)):
                fn = getattr(m, f"{kind}_{inv}")
                assert same_dict(fn(a, False, b, False).to_dict(), plain(a, b).to_dict())
                assert same_dict(fn(a, True, b, True).to_dict(), involution(plain(b, a)).to_dict())
            if float_build.s == 0:
                for flags in ((True, False), (False, True)):
                    assert same_dict(getattr(m, f"{kind}_rev")(a, flags[0], b, flags[1]).to_dict(),
                                     getattr(m, f"{kind}_conj")(a, flags[0], b, flags[1]).to_dict())


def test_vp_and_sp_match_reference(build):
    ref = Ref(build.n, build.s, build.is_int)
    for a, b in cases(build, 15, 11):
        assert same_dict(build.mod.vp(build.mv(a), build.mv(b)).to_dict(), ref.prune(ref.versor_product(a, b)))
        got = build.mod.sp(build.mv(a), build.mv(b))
        assert type(got) is (int if build.is_int else float)
        assert same(got, ref.scalar_product(a, b))


def test_float_products_are_bit_identical_to_reference(float_build):
    """Random real coefficients: each blade sums its terms in the product's fixed loop order."""
    ref = Ref(float_build.n, float_build.s, False)
    rng = random.Random(5)
    for _ in range(10):
        a = {i: rng.uniform(-1, 1) for i in rng.sample(range(float_build.count), min(12, float_build.count))}
        b = {i: rng.uniform(-1, 1) for i in rng.sample(range(float_build.count), min(12, float_build.count))}
        for kind in ("gp", "op", "ip"):
            got = getattr(float_build.mod, kind)(float_build.mv(a), float_build.mv(b)).to_dict()
            assert same_dict(got, ref.prune(ref.product(kind, a, b)))
        got = float_build.mod.gp_conj(float_build.mv(a), False, float_build.mv(b), True).to_dict()
        assert same_dict(got, ref.prune(ref.product("gp", a, b, False, True, inv="conj")))
        assert same_dict(float_build.mod.vp(float_build.mv(a), float_build.mv(b)).to_dict(),
                         ref.prune(ref.versor_product(a, b)))


def test_int64_products_wrap(int_build):
    ref = Ref(int_build.n, int_build.s, True)
    big = (1 << 63) - 1
    a, b = {1: big, 2: -(1 << 63)}, {1: 3, 3: big}
    for kind in ("gp", "op", "ip"):
        got = getattr(int_build.mod, kind)(int_build.mv(a), int_build.mv(b)).to_dict()
        assert got == ref.prune(ref.product(kind, a, b))
    assert int_build.mod.gp(int_build.mv({0: big}), int_build.mv({0: 2})).to_dict() == {0: wrap64(2 * big)}
    rng = random.Random(17)
    for _ in range(10):
        a = {i: rng.randint(-(1 << 63), (1 << 63) - 1) for i in rng.sample(range(int_build.count), 4)}
        b = {i: rng.randint(-(1 << 63), (1 << 63) - 1) for i in rng.sample(range(int_build.count), 4)}
        assert int_build.mod.gp(int_build.mv(a), int_build.mv(b)).to_dict() == ref.prune(ref.product("gp", a, b))
        assert int_build.mod.sp(int_build.mv(a), int_build.mv(b)) == ref.scalar_product(a, b)


def test_tolerance_applies_per_term(get_build):
    b = get_build(3, 0, "float64")
    m = b.mod
    # e1 (x) e1 and e2 (x) e2 both land on the scalar: two terms of 6e-13 are each dropped.
    a = b.mv({1: 6e-7, 2: 6e-7})
    assert m.gp(a, b.mv({1: 1e-6, 2: 1e-6})).to_dict() == {}
    assert m.gp(b.mv({1: 2e-6}), b.mv({1: 1e-6})).to_dict() == {0: pytest.approx(2e-12)}
    # Cancelling terms leave nothing after pruning; a 5e-13 product is dropped.
    assert m.op(b.mv({1: 1.0, 2: 1.0}), b.mv({1: 1.0, 2: 1.0})).to_dict() == {}
    assert m.gp(b.mv({1: 5e-7}), b.mv({2: 1e-6})).to_dict() == {}


def test_nan_and_infinity_terms_are_stored(get_build):
    b = get_build(3, 0, "float64")
    m = b.mod
    got = m.gp(b.mv({1: float("nan")}), b.mv({1: 1.0})).to_dict()
    assert list(got) == [0] and math.isnan(got[0])
    got = m.gp(b.mv({1: float("inf"), 2: float("inf")}), b.mv({1: 1.0, 2: -1.0})).to_dict()
    assert math.isnan(got[0]) and got[3] == -math.inf


def test_signature_examples(get_build):
    b = get_build(5, 16, "float64")
    e5 = b.mv({16: 1.0})
    assert b.mod.gp(e5, e5).to_dict() == {0: -1.0}
    assert b.mod.sp(e5, e5) == -1.0
    z = get_build(6, 0, "float64")
    assert z.mod.gp(z.mv({16: 1.0}), z.mv({16: 1.0})).to_dict() == {0: 1.0}
    # e1 e2 = e12, e2 e1 = -e12
    assert z.mod.gp(z.mv({1: 1.0}), z.mv({2: 1.0})).to_dict() == {3: 1.0}
    assert z.mod.gp(z.mv({2: 1.0}), z.mv({1: 1.0})).to_dict() == {3: -1.0}


def test_empty_and_scalar_operands(build):
    m, one = build.mod, (1 if build.is_int else 1.0)
    x = build.mv({1: one, 3: one})
    empty = m.DynMV()
    for fn in (m.gp, m.op, m.ip, m.vp):
        assert fn(empty, x).to_dict() == {} and fn(x, empty).to_dict() == {}
    assert m.ip(build.mv({0: one}), x).to_dict() == {}
    assert m.sp(x, build.mv({2: one})) == 0 and m.gp(x, x).to_dict() == m.gp(x, build.mv(x.to_dict())).to_dict()


def test_versor_product_reflection(build):
    one = 1 if build.is_int else 1.0
    e1, e2 = build.mv({1: one}), build.mv({2: one})
    assert build.mod.vp(e1, e2).to_dict() == {2: -one}
    assert build.mod.vp(e1, e1).to_dict() == {1: one}
