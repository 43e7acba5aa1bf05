"""The modular functions against Python's exact integers, over edge and random
operands and every kind of modulus the modules accept (0, 1, 2, even, odd, the
neighbours of powers of two, up to 2^32 - 1).

The references here are written from the definitions, not from the library's
steps: gp_mod sums exact products and reduces once per blade; reduce is
Python's floor modulo moved into the half range; op_mod and ip_mod are the
plain products with 64-bit wrap-around; inv and solve_mod run the elimination
with its pivot rule on exact integers (inverses from pow(x, -1, m)). Every
result and every error must agree: its type, its text, and which comes first
(a modulus of 0 fails only where something is reduced).
"""
import math
import os
import random

import pytest

from reference import blade_rule, reorder_sign, wrap64
from test_modular import EDGE_VALUES, I64_MAX, I64_MIN, U32_MAX, half
from test_modular_solve import closure

SCALE = float(os.environ.get("VORN_RANDOM_SCALE", "1"))
ZERO_MODULUS = "modulus must be at least 1"
MODULI = [0, 1, 2, 3, 4, 5, 6, 7, 10, 64, 97, 1000003, (1 << 16) - 1, 1 << 16, (1 << 16) + 1, (1 << 24) - 1,
          1 << 24, (1 << 24) + 1, (1 << 31) - 1, 1 << 31, (1 << 31) + 1, 4294967291, U32_MAX - 1, U32_MAX]


class ZeroModulus(Exception):
    """The reference reached a reduction with modulus 0."""


def h(x, m):
    if m == 0:
        raise ZeroModulus
    return half(x, m)


def modular_inverse(x, m):
    """The half-range inverse of x modulo m, or None."""
    p = h(x, m)
    if m == 1 or math.gcd(p, m) != 1:
        return None
    return half(pow(p, -1, m), m)


def outcome(fn):
    """("ok", value) or (exception type, text)."""
    try:
        return "ok", fn()
    except ZeroModulus:
        return ValueError, ZERO_MODULUS
    except (ValueError, RuntimeError) as err:
        return type(err), str(err)


def random_coefficient(rng, m):
    kind = rng.random()
    if kind < 0.2:
        return rng.choice(EDGE_VALUES)
    if kind < 0.3 and m:
        return rng.choice([m // 2, -(m // 2), m // 2 + 1, -(m // 2) - 1, m, -m, 3 * m]) + rng.randint(-1, 1)
    if kind < 0.6:
        return rng.randint(I64_MIN, I64_MAX)
    if kind < 0.8 and m:
        return rng.randint(-(m // 2), m // 2)
    return rng.randint(-9, 9)


def random_operand(rng, count, size, m):
    return {rng.randrange(count): random_coefficient(rng, m) for _ in range(size)}


def cases(build, seed, size, number):
    rng = random.Random(seed + build.n)
    for i in range(max(1, int(number * SCALE))):
        m = MODULI[i % len(MODULI)] if i < 2 * len(MODULI) else rng.choice(MODULI + [rng.randint(1, U32_MAX)])
        yield m, random_operand(rng, build.count, rng.randint(0, size), m), random_operand(
            rng, build.count, rng.randint(0, size), m)


# ---------------------------------------------------------------- products and reduce


def gp_mod_exact(a, b, m):
    if not a or not b:
        return {}
    sums = {}
    for i, c in a.items():
        for j, d in b.items():
            sums[i ^ j] = sums.get(i ^ j, 0) + (-c * d if reorder_sign(i, j) else c * d)
    return {k: r for k, r in ((k, h(v, m)) for k, v in sums.items()) if r}


def reduce_exact(a, m):
    return {k: r for k, r in ((k, h(v, m)) for k, v in a.items()) if r}


def test_gp_mod_and_reduce_against_exact_integers(int_build):
    mod, mv = int_build.mod, int_build.mv
    size = 5 if int_build.n == 3 else 40
    for m, a, b in cases(int_build, 1, size, 150):
        assert outcome(lambda: mod.gp_mod(mv(a), mv(b), m).to_dict()) == outcome(lambda: gp_mod_exact(a, b, m)), (
            a, b, m)
        assert outcome(lambda: mod.reduce(mv(a), m).to_dict()) == outcome(lambda: reduce_exact(a, m)), (a, m)


def test_gp_mod_long_sums_against_exact_integers(get_build):
    # Blades 0..63 times blades 0..63: every result blade gathers 64 terms of
    # up to (m/2)^2, near 2^62, so the sums cross every bound the arithmetic
    # keeps them in, both ways.
    b = get_build(10, 0, "int64")
    rng = random.Random(3)
    for m in (4294967291, U32_MAX, U32_MAX - 1, 1 << 31, 1000003, 6):
        big = [m // 2, -(m // 2), (m - 1) // 2, -((m - 1) // 2)]
        x = {i: rng.choice(big) if i % 5 else rng.randint(I64_MIN, I64_MAX) for i in range(64)}
        y = {i: rng.choice(big) for i in range(64)}
        assert b.mod.gp_mod(b.mv(x), b.mv(y), m).to_dict() == gp_mod_exact(x, y, m), m
        same_sign = {i: m // 2 for i in range(64)}
        assert b.mod.gp_mod(b.mv(same_sign), b.mv(same_sign), m).to_dict() == gp_mod_exact(same_sign, same_sign, m)


def product_wrapped(kind, a, b):
    """Exact sums of the terms, then wrapped to 64 bits: wrap-around is a ring map, so this is what 64-bit
    arithmetic gives term by term."""
    sums = {}
    for i, c in a.items():
        for j, d in b.items():
            rule = blade_rule(kind, i, j, 0)
            if rule is not None:
                sign, key = rule
                sums[key] = sums.get(key, 0) + (-c * d if sign else c * d)
    return {k: w for k, w in ((k, wrap64(v)) for k, v in sums.items()) if w}


@pytest.mark.parametrize("fn, kind", [("op_mod", "op"), ("ip_mod", "ip")])
def test_op_ip_mod_wrap_and_ignore_the_modulus(int_build, fn, kind):
    size = 5 if int_build.n == 3 else 30
    for m, a, b in cases(int_build, 2, size, 60):
        got = getattr(int_build.mod, fn)(int_build.mv(a), int_build.mv(b), m).to_dict()
        assert got == product_wrapped(kind, a, b), (a, b, m)


# ---------------------------------------------------------------- elimination: inv and solve_mod


def product_matrix(w, cols, rows):
    """M[r][c]: the coefficient of rows[r] in w e_cols[c] (S = 0), stored zeros of w included."""
    return [[(-w[r ^ c] if reorder_sign(r ^ c, c) else w[r ^ c]) if (r ^ c) in w else 0 for c in cols]
            for r in rows]


def eliminate(A, B, m):
    """Gaussian elimination and back substitution modulo m in place: the status of each and the row list."""
    rows, cols = len(A), len(A[0]) if A else 0
    idx = list(range(rows))
    for j in range(min(rows, cols)):
        best, pos = 0, j
        for k in range(j, rows):
            if abs(A[idx[k]][j]) > best:
                best, pos = abs(A[idx[k]][j]), k
        if best == 0:
            return 1, None, idx
        idx[j], idx[pos] = idx[pos], idx[j]
        if j + 1 == rows:
            break
        p = idx[j]
        for k in range(j + 1, rows):
            r = idx[k]
            inv = modular_inverse(A[p][j], m)
            if inv is None:
                return 4, None, idx
            f = h(inv * A[r][j], m)
            for c in range(j + 1, cols):
                A[r][c] = h(A[r][c] - f * A[p][c], m)
            B[r] = [h(x - f * y, m) for x, y in zip(B[r], B[p])]
            A[r][j] = 0
    if any(x != 0 for k in range(cols, rows) for x in B[idx[k]]):
        return 2, None, idx
    if cols > rows:
        raise RuntimeError(
            "Qel::CMatrixAlgoGE<__int64>::TriangularBackSub, line 258: Column dimension higher than row dimension.")
    for v in range(cols - 1, -1, -1):
        p = idx[v]
        inv = modular_inverse(A[p][v], m)
        if inv is None:
            return 0, 4, idx
        B[p] = [h(inv * x, m) for x in B[p]]
        for u in range(v - 1, -1, -1):
            q = idx[u]
            B[q] = [h(x - A[q][v] * y, m) for x, y in zip(B[q], B[p])]
    return 0, 0, idx


def inv_exact(a, m):
    fail = RuntimeError("Multivector is not invertible modulo " + str(m))
    if all(v == 0 for v in a.values()):
        raise fail
    if m == 0:
        raise ZeroModulus
    w = {k: h(v, m) for k, v in a.items()}
    k = closure(w) if any(w.values()) else []
    A, B = product_matrix(w, k, k), [[1 if i == 0 else 0] for i in k]
    status, back, idx = eliminate(A, B, m)
    if status or back:
        raise fail
    x = {k[v]: B[idx[v]][0] for v in range(len(k))}
    if not x and m > 1:
        raise fail
    return {i: v for i, v in x.items() if v}


def solve_exact(wa, wy, cols, rows, m):
    cols, rows = sorted(set(cols)), sorted(set(rows))
    A, B = product_matrix(wa, cols, rows), [[wy.get(r, 0)] for r in rows]
    status, back, idx = eliminate(A, B, m)
    if status:
        raise RuntimeError("solve_mod: system has no unique solution")
    if back:
        raise RuntimeError("solve_mod: back-substitution failed")
    assert len(rows) == len(cols), "only square systems are posed"
    return {c: B[idx[v]][0] for v, c in enumerate(cols) if B[idx[v]][0]}


def test_inv_against_exact_integers(int_build):
    blades = 3 if int_build.n == 3 else 4
    for m, a, _ in cases(int_build, 4, blades, 150):
        got = outcome(lambda: int_build.mod.inv(int_build.mv(a), m).to_dict())
        assert got == outcome(lambda: inv_exact(a, m)), (a, m)


def test_solve_mod_against_exact_integers(int_build):
    rng = random.Random(5 + int_build.n)
    blades = 3 if int_build.n == 3 else 4
    for m, wa, wy in cases(int_build, 5, blades, 150):
        ids = closure(wa) if rng.random() < 0.7 else rng.sample(range(int_build.count), rng.randint(1, 6))
        got = outcome(lambda: int_build.mod.solve_mod(int_build.mv(wa), int_build.mv(wy), ids, ids, m).to_dict())
        assert got == outcome(lambda: solve_exact(wa, wy, ids, ids, m)), (wa, wy, ids, m)


@pytest.mark.parametrize("m", [0, 1, 2, 7])
@pytest.mark.parametrize("a, b", [({}, {}), ({1: 0}, {}), ({1: 0}, {2: 0}), ({0: 0, 3: 0}, {0: 5}), ({0: 3}, {1: 0})])
def test_stored_zeros_and_empty_operands(int_build, m, a, b):
    # What a modulus of 0 does depends on whether anything is reduced, not on
    # the values: a stored zero is reduced, an empty operand is not.
    mod, mv = int_build.mod, int_build.mv
    assert outcome(lambda: mod.gp_mod(mv(a), mv(b), m).to_dict()) == outcome(lambda: gp_mod_exact(a, b, m))
    assert outcome(lambda: mod.reduce(mv(a), m).to_dict()) == outcome(lambda: reduce_exact(a, m))
    assert outcome(lambda: mod.inv(mv(a), m).to_dict()) == outcome(lambda: inv_exact(a, m))
    ids = [0, 3]
    assert outcome(lambda: mod.solve_mod(mv(a), mv(b), ids, ids, m).to_dict()) == outcome(
        lambda: solve_exact(a, b, ids, ids, m))
