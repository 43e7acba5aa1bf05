"""Modular inverse inv(a, mod) and solve_mod of the int64 builds."""
import itertools
import random

import pytest

from test_modular import I64_MAX, I64_MIN, U32_MAX, gp_mod_reference, half

PRIMES = [2, 3, 5, 7, 101, 65537, 4294967291]


def closure(ids):
    """All XOR combinations of the ids, 0 included."""
    out = {0}
    for i in ids:
        out |= {x ^ i for x in out}
    return sorted(out)


def restricted(d, ids):
    return {k: v for k, v in d.items() if k in ids and v != 0}


def random_operand(rng, count, blades, big=False):
    ids = rng.sample(range(count), blades)
    hi = I64_MAX if big else 40
    return {i: rng.randint(-hi, hi) for i in ids}


# ---------------------------------------------------------------- registration


@pytest.mark.parametrize(
    "fn, after, args, doc",
    [
        ("inv", "ip_mod", ["a", "mod"], "Multiplicative inverse modulo mod"),
        ("solve_mod", "product_matrix_conj", ["wA", "wY", "col_ids", "row_ids", "modulus"],
         "Solve A*X = Y modulo modulus using Gaussian elimination."),
    ],
)
def test_registration(int_build, fn, after, args, doc):
    names = list(vars(int_build.mod))
    assert names.index(fn) == names.index(after) + 1
    text = getattr(int_build.mod, fn).__doc__
    head = text.split("\n")[0]
    assert [p.split(":")[0].strip() for p in head[len(fn) + 1 : head.index(")")].split(",")] == args
    assert text.endswith("\n\n" + doc + "\n")


@pytest.mark.parametrize("bad", [-1, 1 << 32, 7.0, None])
def test_modulus_must_be_unsigned_32_bit(int_build, bad):
    x = int_build.mv({0: 3})
    with pytest.raises(TypeError):
        int_build.mod.inv(x, bad)
    with pytest.raises(TypeError):
        int_build.mod.solve_mod(x, x, [0], [0], bad)


# ---------------------------------------------------------------- inv


@pytest.mark.parametrize(
    "a, m, expected",
    [
        ({0: 3}, 7, {0: -2}),
        ({1: 1}, 7, {1: 1}),
        ({0: 4}, 9, {0: -2}),
        ({0: 10}, 17, {0: -5}),
        ({0: 3 + 7 * 1000}, 7, {0: -2}),  # reduced before solving
        ({0: I64_MAX}, 10, {0: 3}),  # 2^63 - 1 = 7 = -3 (mod 10), and -3 * 3 = -9 = 1
        ({0: I64_MIN}, 3, {0: 1}),  # -2^63 = 1 (mod 3)
        ({0: 2, 3: 0}, 5, {0: -2}),  # the stored zero widens the system; its entry is pruned
        ({0: 1, 3: 1}, 5, {0: -2, 3: 2}),  # (1 + e12)(1 - e12)/2, and 1/2 = 3 = -2
        ({5: 7}, 1, {}),  # modulo 1 every element is 0 = 1
    ],
)
def test_inv_worked_examples(int_build, a, m, expected):
    assert int_build.mod.inv(int_build.mv(a), m).to_dict() == expected


@pytest.mark.parametrize(
    "a, m",
    [
        ({0: 2}, 4),
        ({}, 7),
        ({}, 1),
        ({}, 0),
        ({0: 0, 3: 0}, 7),  # only stored zeros
        ({0: 14, 1: -21}, 7),  # non-zero, but 0 modulo 7: 0 has no inverse
        ({0: 1, 1: 1}, 7),  # 1 + e1 is a zero divisor
        ({0: 6}, 6),
    ],
)
def test_inv_not_invertible(int_build, a, m):
    with pytest.raises(RuntimeError) as err:
        int_build.mod.inv(int_build.mv(a), m)
    assert str(err.value) == "Multivector is not invertible modulo " + str(m)


def test_inv_stored_pivot_without_inverse(int_build):
    # 3 + 2 e1 is its own inverse modulo 6 ((3 + 2 e1)^2 = 13 + 12 e1), but the
    # pivot search takes the larger stored 3 over the unit 2, and 3 has no
    # inverse modulo 6: the elimination gives up.
    a = {0: 3, 1: 2}
    assert gp_mod_reference(a, a, 6) == {0: 1}
    with pytest.raises(RuntimeError, match="^Multivector is not invertible modulo 6$"):
        int_build.mod.inv(int_build.mv(a), 6)


def test_inv_zero_modulus(int_build):
    with pytest.raises(ValueError, match="^modulus must be at least 1$"):
        int_build.mod.inv(int_build.mv({0: 3}), 0)


def test_inv_leaves_argument_alone(int_build):
    a = int_build.mv({0: 10, 3: 0})
    int_build.mod.inv(a, 7)
    assert a.to_dict() == {0: 10, 3: 0}


def test_inv_random_prime_moduli(int_build):
    rng = random.Random(int_build.n)
    blades = 3 if int_build.n == 3 else 4
    solved = 0
    for trial in range(120):
        m = PRIMES[trial % len(PRIMES)]
        a = random_operand(rng, int_build.count, rng.randint(1, blades), big=trial % 4 == 0)
        try:
            x = int_build.mod.inv(int_build.mv(a), m).to_dict()
        except RuntimeError:
            continue
        solved += 1
        assert all(half(v, m) == v for v in x.values())
        assert gp_mod_reference(a, x, m) == ({0: 1} if m > 1 else {})
        assert gp_mod_reference(x, a, m) == ({0: 1} if m > 1 else {})
        assert set(x) <= set(closure(a))
    assert solved > 60


def test_inv_exactly_the_units_modulo_a_prime(get_build):
    # Modulo 3 in the span of {1, e1, e2, e12}: brute force over all 81
    # candidates decides invertibility; inv must agree, and a prime modulus
    # leaves no stored pivot without inverse.
    b = get_build(3, 0, "int64")
    m, ids = 3, [0, 1, 2, 3]
    units = {}
    for coeffs in itertools.product([-1, 0, 1], repeat=4):
        a = dict(zip(ids, coeffs))
        for cand in itertools.product([-1, 0, 1], repeat=4):
            x = dict(zip(ids, cand))
            if gp_mod_reference(a, x, m) == {0: 1}:
                units[coeffs] = {k: v for k, v in x.items() if v}
                break
    for coeffs in itertools.product([-1, 0, 1], repeat=4):
        a = {i: c for i, c in zip(ids, coeffs) if c}
        if coeffs in units:
            assert b.mod.inv(b.mv(a), m).to_dict() == units[coeffs], a
        else:
            with pytest.raises(RuntimeError):
                b.mod.inv(b.mv(a), m)
    assert 0 < len(units) < 81


# ---------------------------------------------------------------- solve_mod


def test_solve_mod_worked_examples(int_build):
    s, mv = int_build.mod.solve_mod, int_build.mv
    assert s(mv({0: 3}), mv({0: 1}), [0], [0], 7).to_dict() == {0: -2}
    with pytest.raises(RuntimeError) as err:
        s(mv({0: 3}), mv({0: 1}), [0], [0], 6)
    assert str(err.value) == "solve_mod: back-substitution failed"
    with pytest.raises(RuntimeError) as err:
        s(int_build.mod.DynMV(), mv({0: 1}), [0], [0], 7)
    assert str(err.value) == "solve_mod: system has no unique solution"


def test_solve_mod_more_columns_than_rows(int_build):
    with pytest.raises(RuntimeError) as err:
        int_build.mod.solve_mod(int_build.mv({0: 1}), int_build.mv({0: 1}), [0, 1], [0], 7)
    assert str(err.value) == (
        "Qel::CMatrixAlgoGE<__int64>::TriangularBackSub, line 258: Column dimension higher than row dimension."
    )


def test_solve_mod_more_rows_than_columns(int_build):
    with pytest.raises(RuntimeError) as err:
        int_build.mod.solve_mod(int_build.mv({0: 1}), int_build.mv({0: 1}), [0], [0, 1], 7)
    lines = str(err.value).split("\n")
    assert lines[0] == "Qel::GA::ToMultivector, line 199: Incompatible blade mask"
    assert lines[1].startswith("Qel::GA::ToMultivector, line 216: ")
    # An inconsistent surplus equation is caught by the elimination instead.
    with pytest.raises(RuntimeError, match="^solve_mod: system has no unique solution$"):
        int_build.mod.solve_mod(int_build.mv({0: 1}), int_build.mv({0: 1, 1: 1}), [0], [0, 1], 7)


def test_solve_mod_ids_are_sets(int_build):
    s, mv = int_build.mod.solve_mod, int_build.mv
    a, y = mv({0: 2, 3: 1}), mv({0: 1})
    # (2 + e12)(2 - e12) = 5, and 1/5 = 3 (mod 7): X = 3 (2 - e12) = -1 - 3 e12
    assert s(a, y, [3, 0, 3], (0, 3), 7).to_dict() == {0: -1, 3: -3}
    assert s(a, y, [0, 3], [0, 3], 7).to_dict() == {0: -1, 3: -3}


def test_solve_mod_id_out_of_range(int_build):
    x = int_build.mv({0: 1})
    with pytest.raises(ValueError):
        int_build.mod.solve_mod(x, x, [int_build.count], [0], 7)
    with pytest.raises(ValueError):
        int_build.mod.solve_mod(x, x, [0], [U32_MAX], 7)


def test_solve_mod_zero_modulus(int_build):
    s, mv = int_build.mod.solve_mod, int_build.mv
    with pytest.raises(ValueError, match="^modulus must be at least 1$"):
        s(mv({0: 3}), mv({0: 1}), [0], [0], 0)
    # Nothing is reduced before the missing pivot is found.
    with pytest.raises(RuntimeError, match="^solve_mod: system has no unique solution$"):
        s(int_build.mod.DynMV(), mv({0: 1}), [0], [0], 0)


@pytest.mark.parametrize("big", [False, True])
def test_solve_mod_multiplies_back(int_build, big):
    rng = random.Random(5 + int_build.n + big)
    blades = 3 if int_build.n == 3 else 4
    solved = 0
    for trial in range(80):
        m = PRIMES[trial % len(PRIMES)]
        wa = random_operand(rng, int_build.count, rng.randint(1, blades), big)
        k = closure(wa)
        x = {i: rng.randint(I64_MIN, I64_MAX) if big else rng.randint(-9, 9) for i in k}
        wy = restricted(gp_mod_reference(wa, x, m), k)
        if big:  # right-hand side given unreduced: any representative will do
            wy = {i: v + m * rng.randint(-(1 << 30), 1 << 30) for i, v in wy.items()}
        try:
            got = int_build.mod.solve_mod(int_build.mv(wa), int_build.mv(wy), k, k, m).to_dict()
        except RuntimeError as err:
            assert str(err) in ("solve_mod: system has no unique solution", "solve_mod: back-substitution failed")
            continue
        solved += 1
        assert set(got) <= set(k)
        assert all(half(v, m) == v for v in got.values())
        assert restricted(gp_mod_reference(wa, got, m), k) == {i: half(v, m) for i, v in wy.items() if half(v, m)}
        assert got == {i: half(v, m) for i, v in x.items() if half(v, m)}  # unique solution
    assert solved > 40
