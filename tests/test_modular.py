"""Modular products and reduction of the int64 builds: gp_mod, op_mod, ip_mod, reduce."""
import random

import pytest

I64_MIN, I64_MAX = -(1 << 63), (1 << 63) - 1
U32_MAX = (1 << 32) - 1
MODULI = [1, 2, 3, 4, 5, 7, 10, 64, 97, 1 << 31, U32_MAX - 1, U32_MAX, 4294967291]
EDGE_VALUES = [0, 1, -1, 2, -2, I64_MIN, I64_MIN + 1, I64_MAX, I64_MAX - 1, 1 << 62, -(1 << 62), 1 << 32, -(1 << 32)]


def half(x, m):
    """Half-range residue from Python's floor modulo: -(m-1-m//2) .. m//2."""
    r = x % m
    return r - m if r > m // 2 else r


def reorder_sign(a, b):
    """1 when e_a e_b needs an odd number of swaps (S = 0: no metric sign)."""
    swaps = sum(1 for i in range(32) if a >> i & 1 for j in range(i) if b >> j & 1)
    return swaps & 1


def gp_mod_reference(a, b, m):
    """Term by term over sorted entries, exact integers, reduced after every step."""
    r = {}
    if not a or not b:
        return r
    for i, c in sorted(a.items()):
        for j, d in sorted(b.items()):
            t = half(-c, m) if reorder_sign(i, j) else half(c, m)
            u = half(t * d, m)
            if u == 0:
                continue
            key = i ^ j
            r[key] = half(r[key] + u, m) if key in r else u
    return {k: v for k, v in r.items() if v != 0}


def random_coefficient(rng):
    kind = rng.random()
    if kind < 0.15:
        return rng.choice(EDGE_VALUES)
    if kind < 0.5:
        return rng.randint(I64_MIN, I64_MAX)
    return rng.randint(-50, 50)


def random_dict(rng, count, size):
    return {rng.randrange(count): random_coefficient(rng) for _ in range(size)}


# ---------------------------------------------------------------- registration


def test_double_builds_lack_modular_functions(float_build):
    mod = float_build.mod
    for fn in ("gp_mod", "op_mod", "ip_mod", "reduce", "solve_mod"):
        assert not hasattr(mod, fn)


@pytest.mark.parametrize(
    "fn, after",
    [("gp_mod", "gp"), ("op_mod", "op"), ("ip_mod", "ip"), ("reduce", "product_blade_mask_inv_op")],
)
def test_registered_right_after(int_build, fn, after):
    names = list(vars(int_build.mod))
    assert after in names, f"{after} is not registered, so {fn} has no place to follow"
    assert names.index(fn) == names.index(after) + 1, f"{fn} does not follow {after}"


@pytest.mark.parametrize(
    "fn, args, doc",
    [
        ("gp_mod", "a, b, mod", "Geometric product modulo mod"),
        ("op_mod", "a, b, mod", "Outer product (mod applied post-hoc via Python)"),
        ("ip_mod", "a, b, mod", "Inner product (mod applied post-hoc via Python)"),
        ("reduce", "a, mod", "Apply half-space modular reduction: map all coefficients into [-mod/2, mod/2]."),
    ],
)
def test_signature_and_docstring(int_build, fn, args, doc):
    text = getattr(int_build.mod, fn).__doc__
    head = text.split("\n")[0]
    assert head.startswith(fn + "(")
    assert [p.split(":")[0].strip() for p in head[len(fn) + 1 : head.index(")")].split(",")] == args.split(", ")
    assert text.endswith("\n\n" + doc + "\n")


@pytest.mark.parametrize("bad", [-1, 1 << 32, 2.0, None, "5"])
def test_modulus_must_be_unsigned_32_bit(int_build, bad):
    x = int_build.mv({1: 1})
    for call in (
        lambda: int_build.mod.gp_mod(x, x, bad),
        lambda: int_build.mod.op_mod(x, x, bad),
        lambda: int_build.mod.ip_mod(x, x, bad),
        lambda: int_build.mod.reduce(x, bad),
    ):
        with pytest.raises(TypeError):
            call()


def test_multivector_of_another_build_refused(get_build):
    a, b = get_build(3, 0, "int64"), get_build(10, 0, "int64")
    with pytest.raises(TypeError):
        a.mod.gp_mod(a.mv({1: 1}), b.mv({1: 1}), 5)
    with pytest.raises(TypeError):
        a.mod.reduce(None, 5)


# ---------------------------------------------------------------- gp_mod


@pytest.mark.parametrize(
    "a, b, m, expected",
    [
        ({1: 1}, {1: 1}, 5, {0: 1}),
        ({1: 3}, {2: 4}, 5, {3: 2}),  # 12 = 2 (mod 5)
        ({2: 3}, {1: 4}, 5, {3: -2}),  # reorder sign: -12 = 3 = -2
        ({0: 2}, {0: 1}, 4, {0: 2}),
        ({0: -2}, {0: 1}, 4, {0: 2}),  # h(-2) = 2 modulo 4
        ({1: 1, 2: 1}, {1: 1, 2: -1}, 7, {3: -2}),  # the scalar terms cancel and are pruned
        ({0: 9}, {0: 9}, 1, {}),
    ],
)
def test_gp_mod_worked_examples(int_build, a, b, m, expected):
    got = int_build.mod.gp_mod(int_build.mv(a), int_build.mv(b), m).to_dict()
    assert got == {k: v for k, v in expected.items() if v != 0}


def test_gp_mod_stored_zero_after_cancellation_is_pruned(int_build):
    # (e1 + 2 e2)^2 = 5 + 2 e12 - 2 e12: both blades end at 0 modulo 5
    a = int_build.mv({1: 1, 2: 2})
    b = int_build.mv({1: 1, 2: 2})
    assert int_build.mod.gp_mod(a, b, 5).to_dict() == {}


@pytest.mark.parametrize("m", [0, 1, 5])
@pytest.mark.parametrize("empty_side", ["a", "b", "both"])
def test_gp_mod_empty_operand_is_empty_for_any_modulus(int_build, m, empty_side):
    x, e = int_build.mv({1: 3, 2: 4}), int_build.mod.DynMV()
    a, b = {"a": (e, x), "b": (x, e), "both": (e, e)}[empty_side]
    assert int_build.mod.gp_mod(a, b, m).to_dict() == {}


def test_gp_mod_zero_modulus_refused(int_build):
    x = int_build.mv({1: 3})
    with pytest.raises(ValueError, match="^modulus must be at least 1$"):
        int_build.mod.gp_mod(x, x, 0)


def test_gp_mod_against_reference(int_build):
    rng = random.Random(7 + int_build.n)
    size = 6 if int_build.n == 3 else 25
    for _ in range(60):
        m = rng.choice(MODULI + [rng.randint(1, U32_MAX)])
        a = random_dict(rng, int_build.count, rng.randint(1, size))
        b = random_dict(rng, int_build.count, rng.randint(1, size))
        got = int_build.mod.gp_mod(int_build.mv(a), int_build.mv(b), m).to_dict()
        assert got == gp_mod_reference(a, b, m), (a, b, m)


@pytest.mark.parametrize("c", [I64_MIN, I64_MIN + 1, I64_MAX])
@pytest.mark.parametrize("d", [I64_MIN, I64_MAX, 3, -3])
@pytest.mark.parametrize("m", [3, 10, U32_MAX])
def test_gp_mod_exact_at_64_bit_edges(int_build, c, d, m):
    # e2 e1 = -e12: the sign is applied to c before the reduction, and c * d is
    # far beyond 64 bits; the residue must still be that of -c*d.
    got = int_build.mod.gp_mod(int_build.mv({2: c}), int_build.mv({1: d}), m).to_dict()
    expected = half(-c * d, m)
    assert got == ({3: expected} if expected else {})


def test_gp_mod_result_is_congruent_to_gp(int_build):
    # Without wrap-around the plain product and the modular one agree modulo m.
    rng = random.Random(11)
    for _ in range(20):
        a = {rng.randrange(int_build.count): rng.randint(-1000, 1000) for _ in range(5)}
        b = {rng.randrange(int_build.count): rng.randint(-1000, 1000) for _ in range(5)}
        m = rng.choice([2, 3, 4, 9, 1000003])
        plain = int_build.mod.gp(int_build.mv(a), int_build.mv(b)).to_dict()
        expected = {k: half(v, m) for k, v in plain.items() if half(v, m)}
        assert int_build.mod.gp_mod(int_build.mv(a), int_build.mv(b), m).to_dict() == expected


# ---------------------------------------------------------------- op_mod, ip_mod


@pytest.mark.parametrize("fn, plain", [("op_mod", "op"), ("ip_mod", "ip")])
@pytest.mark.parametrize("m", [0, 1, 5, U32_MAX])
def test_op_ip_mod_do_not_reduce(int_build, fn, plain, m):
    rng = random.Random(3)
    for _ in range(10):
        a = int_build.mv(random_dict(rng, int_build.count, 6))
        b = int_build.mv(random_dict(rng, int_build.count, 6))
        assert getattr(int_build.mod, fn)(a, b, m).to_dict() == getattr(int_build.mod, plain)(a, b).to_dict()


def test_op_mod_keeps_coefficient(int_build):
    assert int_build.mod.op_mod(int_build.mv({1: 1}), int_build.mv({2: 7}), 5).to_dict() == {3: 7}
    assert int_build.mod.ip_mod(int_build.mv({1: 1}), int_build.mv({3: 7}), 5).to_dict() == {2: 7}


# ---------------------------------------------------------------- reduce


@pytest.mark.parametrize(
    "m, expected",
    [
        (4, [2, -1, 0, 1, 2, -1, 0, 1, 2, -1, 0, 1, 2]),
        (5, [-1, 0, 1, 2, -2, -1, 0, 1, 2, -2, -1, 0, 1]),
        (1, [0] * 13),
        (2, [0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0]),
    ],
)
def test_reduce_maps_minus_six_to_six(get_build, m, expected):
    b = get_build(10, 0, "int64")
    values = range(-6, 7)
    got = b.mod.reduce(b.mv({i: v for i, v in enumerate(values)}), m).to_dict()
    assert got == {i: e for i, e in enumerate(expected) if e != 0}


def test_reduce_worked_example(int_build):
    assert int_build.mod.reduce(int_build.mv({1: 7, 2: -3, 4: 10}), 5).to_dict() == {1: 2, 2: 2}
    assert int_build.mod.reduce(int_build.mv({1: 2, 2: -2}), 4).to_dict() == {1: 2, 2: 2}


@pytest.mark.parametrize("m", MODULI + [6, 8, 9, 1 << 31 | 1, (1 << 32) - 2])
def test_reduce_against_python_modulo(get_build, m):
    b = get_build(10, 0, "int64")
    rng = random.Random(m)
    values = EDGE_VALUES + [m, -m, m // 2, -(m // 2), m // 2 + 1, -(m // 2) - 1, 3 * m + 1]
    values += [rng.randint(I64_MIN, I64_MAX) for _ in range(600)]
    values += [rng.randint(-4 * m, 4 * m) for _ in range(1024 - len(values))]
    got = b.mod.reduce(b.mv(dict(enumerate(values))), m).to_dict()
    assert got == {i: half(v, m) for i, v in enumerate(values) if half(v, m)}
    lo, hi = -(m - 1 - m // 2), m // 2
    assert all(lo <= v <= hi for v in got.values())


@pytest.mark.parametrize("m", [97, 4294967291])
def test_reduce_prunes_one_zero_anywhere(get_build, m):
    # Coefficients are reduced in blocks; a single multiple of m at every
    # position of operands around the block size, values before and after it
    # large enough to need reducing.
    b = get_build(10, 0, "int64")
    rng = random.Random(m)
    for n in (1, 7, 8, 9, 16, 17):
        for zero_at in range(n):
            values = [rng.randint(-(1 << 62), 1 << 62) | 1 for _ in range(n)]
            values = [v if half(v, m) else v + 2 for v in values]
            values[zero_at] = -5 * m
            got = b.mod.reduce(b.mv(dict(enumerate(values))), m).to_dict()
            assert got == {i: half(v, m) for i, v in enumerate(values) if i != zero_at}, (n, zero_at)


def test_reduce_leaves_argument_alone(int_build):
    x = int_build.mv({1: 7, 2: 0})
    int_build.mod.reduce(x, 5)
    assert x.to_dict() == {1: 7, 2: 0}


def test_reduce_zero_modulus(int_build):
    assert int_build.mod.reduce(int_build.mod.DynMV(), 0).to_dict() == {}
    with pytest.raises(ValueError, match="^modulus must be at least 1$"):
        int_build.mod.reduce(int_build.mv({1: 7}), 0)
