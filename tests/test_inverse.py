"""The general multivector inverse `inv` of the double builds.

A slow reference below redoes the whole computation in plain Python floats:
closure of the operand's blades by XOR, the geometric-product matrix from the
blade rules of tests/reference.py, elimination with the reciprocal-then-product
factor and separately rounded updates, back substitution, row order, pruning.
Python floats are IEEE doubles rounded per operation, so the library must agree
with it bit for bit. The defining property A A^-1 = A^-1 A = 1 is checked
separately, with a tolerance scaled to the condition of the system.
"""
import random

import numpy as np
import pytest

from reference import blade_rule

NOT_INVERTIBLE = "Multivector is not invertible"
EPS = 1e-12


# --- slow reference -------------------------------------------------------

def closure(a):
    """Blade ids reachable from the non-zero ids of a by multiplying with stored ids."""
    stored = sorted(a)
    cur = {k for k, v in a.items() if not (-EPS <= v <= EPS)}
    found = set()
    while True:
        before = set(found)
        found |= {i ^ r for i in cur for r in stored}
        cur = set(found)
        if found == before:
            return sorted(found)


def product_matrix(a, s, blades):
    """M with M[row k][col j] = sign * a[k ^ j]: M vec(X) = vec(a X) over blades."""
    index = {b: i for i, b in enumerate(blades)}
    m = [[0.0] * len(blades) for _ in blades]
    for j in blades:
        for ab in blades:  # the masked builder visits the closure's members
            sign, k = blade_rule("gp", ab, j, s)
            if k in index:
                c = a.get(ab, 0.0)
                m[index[k]][index[j]] = -c if sign else c
    return m


def solve_reference(m, y):
    """Elimination with pivoting through a row list; None when singular."""
    rows = len(m)
    idx = list(range(rows))
    for j in range(rows):
        best, piv = 0.0, j
        for k in range(j, rows):
            cand = abs(m[idx[k]][j])
            if cand > best:
                best, piv = cand, k
        if best == 0.0:
            return None
        idx[j], idx[piv] = idx[piv], idx[j]
        p = idx[j]
        inv = 1.0 / m[p][j]
        for k in range(j + 1, rows):
            r = idx[k]
            f = inv * m[r][j]
            for c in range(j + 1, rows):
                m[r][c] = m[r][c] - f * m[p][c]
            y[r] = y[r] - f * y[p]
            m[r][j] = 0.0
    for v in range(rows - 1, -1, -1):
        p = idx[v]
        y[p] = (1.0 / m[p][v]) * y[p]
        for u in range(v - 1, -1, -1):
            q = idx[u]
            y[q] = y[q] - m[q][v] * y[p]
    return [y[idx[i]] for i in range(rows)]


def inverse_reference(a, s):
    """The pruned inverse as a dict, or None when not invertible."""
    if all(-EPS <= v <= EPS for v in a.values()):
        return None
    blades = closure(a)
    x = solve_reference(product_matrix(a, s, blades), [1.0] + [0.0] * (len(blades) - 1))
    if x is None:
        return None
    return {b: v for b, v in zip(blades, x) if not (-EPS <= v <= EPS)}


def random_mv(rng, count, density):
    return {i: rng.gauss(0.0, 1.0) for i in range(count) if i == 0 or rng.random() < density}


def exact(d):
    return {k: float(v).hex() for k, v in sorted(d.items())}


# --- worked examples --------------------------------------------------------

@pytest.mark.parametrize("coeffs, expected", [
    ({0: 2.0}, {0: 0.5}),
    ({0: 2.0, 3: 0.0}, {0: 0.5}),          # the stored zero widens the system, not the result
    ({0: -4.0, 1: 0.0}, {0: -0.25}),
    ({1: 1.0}, {1: 1.0}),                   # e1 squares to +1 in every build; the zero at id 0 is pruned
    ({1: 2.0, 2: 0.0}, {1: 0.5}),
])
def test_worked_examples(float_build, coeffs, expected):
    a = float_build.mv(coeffs)
    assert float_build.mod.inv(a).to_dict() == expected
    assert a.to_dict() == coeffs  # the operand is left alone


@pytest.mark.parametrize("n, s, kind, coeffs, expected", [
    (5, 16, "float64", {16: 1.0}, {16: -1.0}),        # e5 squares to -1
    (4, 8, "float64", {8: 2.0}, {8: -0.5}),           # e4 squares to -1
    (3, 0, "float64", {0: 1.0, 3: 1.0}, {0: 0.5, 3: -0.5}),  # e12 squares to -1
    (6, 0, "float64", {0: 1.0, 3: 1.0}, {0: 0.5, 3: -0.5}),
    (2, 0, "float64", {3: 1.0}, {3: -1.0}),
    (3, 0, "float64", {7: 1.0}, {7: -1.0}),           # the pseudoscalar of G(3,0)
    (4, 0, "float64", {15: 1.0}, {15: 1.0}),          # the pseudoscalar of G(4,0) squares to +1
])
def test_metric_examples(get_build, n, s, kind, coeffs, expected):
    b = get_build(n, s, kind)
    assert b.mod.inv(b.mv(coeffs)).to_dict() == expected


@pytest.mark.parametrize("n, s, kind, coeffs", [
    (3, 0, "float64", {}),
    (3, 0, "float64", {0: 0.0}),
    (3, 0, "float64", {0: 1e-12, 5: -1e-12}),   # every entry within the tolerance
    (2, 0, "float64", {0: 1.0, 1: 1.0}),         # 1 + e1: (1 + e1)(1 - e1) = 0
    (6, 0, "float64", {0: 1.0, 1: 1.0}),
    (5, 16, "float64", {0: 1.0, 1: 1.0}),
    (4, 8, "float64", {0: 1.0, 2: 1.0}),
    (5, 16, "float64", {1: 1.0, 16: 1.0}),       # null vector e1 + e5
    (5, 16, "float64", {2: 3.0, 16: 3.0}),       # null vector 3 e2 + 3 e5
    (4, 8, "float64", {1: 1.0, 8: 1.0}),         # null vector e1 + e4
    (4, 8, "float64", {4: -2.0, 8: 2.0}),        # null vector -2 e3 + 2 e4
    (3, 0, "float64", {0: float("nan")}),        # NaN never becomes a pivot
    (4, 0, "float64", {1: float("nan"), 2: 1.0}),
])
def test_not_invertible(get_build, n, s, kind, coeffs):
    b = get_build(n, s, kind)
    with pytest.raises(RuntimeError) as info:
        b.mod.inv(b.mv(coeffs))
    assert str(info.value) == NOT_INVERTIBLE


def test_interface(float_build):
    mod = float_build.mod
    assert mod.inv.__doc__.endswith(") -> %s.DynMV\n\nMultiplicative inverse\n" % float_build.name)
    assert mod.inv(a=float_build.mv({0: 4.0})).to_dict() == {0: 0.25}
    for bad in (None, 2.0, {0: 1.0}):
        with pytest.raises(TypeError):
            mod.inv(bad)


def test_registered_after_ip(float_build):
    names = list(vars(float_build.mod))
    assert names.index("inv") == names.index("ip") + 1
    assert names.index("add") == names.index("inv") + 1


# --- against the slow reference, bit for bit ----------------------------------

@pytest.mark.parametrize("density", [0.25, 0.6, 1.0])
def test_matches_reference_exactly(float_build, density):
    rng = random.Random(1000 * float_build.n + float_build.s + int(density * 10))
    for _ in range(4 if float_build.n < 6 else 2):
        coeffs = random_mv(rng, float_build.count, density)
        expected = inverse_reference(coeffs, float_build.s)
        a = float_build.mv(coeffs)
        if expected is None:
            with pytest.raises(RuntimeError, match=NOT_INVERTIBLE):
                float_build.mod.inv(a)
        else:
            assert exact(float_build.mod.inv(a).to_dict()) == exact(expected)


def test_stored_zeros_enter_the_closure(get_build):
    # {e1: 1, e2: 0}: the zero entry widens the system to {0, 1, 2, 3}.
    b = get_build(3, 0, "float64")
    coeffs = {0: 3.0, 1: 1.0, 2: 0.0}
    assert closure(coeffs) == [0, 1, 2, 3]
    assert exact(b.mod.inv(b.mv(coeffs)).to_dict()) == exact(inverse_reference(coeffs, 0))


def test_rounding_residues_are_pruned(float_build):
    rng = random.Random(7 + float_build.n)
    for _ in range(5):
        out = float_build.mod.inv(float_build.mv(random_mv(rng, float_build.count, 0.7))).to_dict()
        assert all(abs(v) > EPS for v in out.values())


# --- the defining property -------------------------------------------------------

def condition(coeffs, s):
    blades = closure(coeffs)
    return np.linalg.cond(np.array(product_matrix(coeffs, s, blades))), len(blades)


@pytest.mark.parametrize("density", [0.3, 1.0])
def test_two_sided_inverse(float_build, density):
    mod = float_build.mod
    rng = random.Random(31 * float_build.n + float_build.s + int(density * 10))
    checked = 0
    while checked < 6:
        coeffs = random_mv(rng, float_build.count, density)
        cond, n = condition(coeffs, float_build.s)
        if not cond < 1e8:
            continue  # too close to singular for a meaningful tolerance
        a = mod.DynMV()
        a.from_dict(coeffs)
        x = mod.inv(a)
        # Backward error of the elimination, plus the pruned entries of
        # magnitude up to EPS that each meet a coefficient of a.
        tol = 16 * np.finfo(float).eps * n * cond + n * EPS * max(abs(v) for v in coeffs.values())
        for product in (mod.gp(a, x), mod.gp(x, a)):
            d = product.to_dict()
            assert abs(d.get(0, 0.0) - 1.0) <= tol
            assert all(abs(v) <= tol for k, v in d.items() if k != 0)
        checked += 1
