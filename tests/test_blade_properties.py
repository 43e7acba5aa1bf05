"""Properties on random blades (outer products of random vectors) in the
float builds of dimension 3 to 6, the S = 8 and S = 16 signatures included:
factorization, join, meet, versor factorization, projection and rejection."""
import math
import random

import numpy as np
import pytest

from conftest import BUILDS as ALL_BUILDS

BUILDS = [b for b in ALL_BUILDS if not b.is_int and b.n != 2]
TOL = 1e-8


@pytest.fixture(params=BUILDS, ids=str)
def fb(request):
    return request.param


def random_vectors(rng, b, k):
    return [{1 << i: rng.uniform(-1, 1) for i in range(b.n)} for _ in range(k)]


def wedge(b, vectors):
    out = b.mv({0: 1.0})
    for v in vectors:
        out = b.mod.op(out, b.mv(v))
    return out


def product(b, items):
    out = b.mv({0: 1.0})
    for x in items:
        out = b.mod.gp(out, x)
    return out


def norm(d):
    return math.sqrt(sum(v * v for v in d.values()))


def distance(x, y):
    return norm({k: x.get(k, 0.0) - y.get(k, 0.0) for k in set(x) | set(y)})


def positive_multiple(a, w):
    """a = lam * w with lam > 0, up to rounding."""
    lam = sum(a.get(k, 0.0) * v for k, v in w.items()) / sum(v * v for v in w.values())
    assert lam > 0
    assert distance(a, {k: lam * v for k, v in w.items()}) <= TOL * norm(a)


def as_columns(b, vectors):
    return np.array([[v.get(1 << i, 0.0) for i in range(b.n)] for v in vectors]).T


def test_factors_rebuild_the_blade(fb):
    # (tiny blades, where the tolerance drops terms, are compared with the slow reference instead)
    rng = random.Random(fb.n * 31 + fb.s)
    for k in range(1, fb.n + 1):
        for _ in range(6):
            a = wedge(fb, random_vectors(rng, fb, k))
            fs = fb.mod.blade_factorize(a)
            assert len(fs) == k
            for f in fs:
                assert fb.mod.is_grade(f, 1)
                assert fb.mod.magnitude(f) == pytest.approx(1.0, abs=1e-12)
            positive_multiple(a.to_dict(), wedge(fb, [f.to_dict() for f in fs]).to_dict())


def test_join_spans_both(fb):
    rng = random.Random(fb.n * 37 + fb.s)
    for _ in range(24):
        ga, gb = rng.randint(1, fb.n), rng.randint(1, fb.n)
        va = random_vectors(rng, fb, ga)
        # some of B's vectors are combinations of A's, so spans overlap
        vb = []
        for v in random_vectors(rng, fb, gb):
            if rng.random() < 0.4:
                w = [rng.uniform(-1, 1) for _ in va]
                v = {1 << i: sum(c * x.get(1 << i, 0.0) for c, x in zip(w, va)) for i in range(fb.n)}
            vb.append(v)
        a, b = wedge(fb, va), wedge(fb, vb)
        if b.to_dict() == {} or norm(b.to_dict()) < 1e-3 or norm(a.to_dict()) < 1e-3:
            continue
        j = fb.mod.join(a, b)
        rank = np.linalg.matrix_rank(as_columns(fb, va + vb), tol=1e-9)
        assert fb.mod.grades(j) == [rank]
        assert fb.mod.magnitude(j) == pytest.approx(1.0, abs=1e-12)
        for v in va + vb:
            assert norm(fb.mod.op(j, fb.mv(v)).to_dict()) <= TOL


def test_meet_lies_in_both(fb):
    rng = random.Random(fb.n * 41 + fb.s)
    for _ in range(24):
        shared = rng.randint(0, fb.n - 1)
        ga = rng.randint(max(1, shared), fb.n)
        gb = rng.randint(max(1, shared), fb.n)
        common = random_vectors(rng, fb, shared)
        va = common + random_vectors(rng, fb, ga - shared)
        vb = common + random_vectors(rng, fb, gb - shared)
        a, b = wedge(fb, va), wedge(fb, vb)
        m = fb.mod.meet(a, b)
        span = np.linalg.matrix_rank(as_columns(fb, va + vb), tol=1e-9)
        expected_grade = ga + gb - span
        assert fb.mod.grades(m) == [expected_grade]
        assert fb.mod.magnitude(m) == pytest.approx(1.0, abs=1e-12)
        if expected_grade == 0:
            continue
        for f in fb.mod.blade_factorize(m):
            for x in (a, b):
                assert norm(fb.mod.op(f, x).to_dict()) <= TOL * fb.mod.magnitude(x)


def test_versor_factors_reproduce_the_versor(fb):
    rng = random.Random(fb.n * 43 + fb.s)
    for k in range(1, fb.n + 1):
        for _ in range(4):
            vs = []
            for v in random_vectors(rng, fb, k):
                r = norm(v)
                vs.append(fb.mv({i: c / r for i, c in v.items()}))
            versor = product(fb, vs)
            scale, fs = fb.mod.blade_factorize_versor(versor)
            assert len(fs) == k
            assert list(scale.to_dict()) == [0]
            for f in fs:
                assert fb.mod.is_grade(f, 1)
                assert fb.mod.magnitude(f) == pytest.approx(1.0, abs=1e-12)
            rest = product(fb, [versor] + list(fs)).to_dict()
            assert distance(rest, scale.to_dict()) <= TOL * max(1.0, abs(scale.to_dict()[0]))


def test_projection_is_idempotent_and_complemented(fb):
    rng = random.Random(fb.n * 47 + fb.s)
    for _ in range(30):
        g = rng.randint(1, fb.n)
        n = wedge(fb, random_vectors(rng, fb, g))
        # a vector, or a sum of blades of grades 1..g
        parts = [wedge(fb, random_vectors(rng, fb, rng.randint(1, g))) for _ in range(rng.randint(1, 3))]
        a = parts[0]
        for p in parts[1:]:
            a = fb.mod.add(a, p)
        p = fb.mod.blade_project(a, n)
        again = fb.mod.blade_project(p, n).to_dict()
        assert distance(again, p.to_dict()) <= TOL * max(1.0, norm(p.to_dict()))
        total = fb.mod.add(p, fb.mod.blade_reject(a, n)).to_dict()
        assert distance(total, a.to_dict()) <= TOL * norm(a.to_dict())
        if len(parts) == 1 and g > 1 and fb.mod.is_grade(a, 1):
            assert norm(fb.mod.op(p, n).to_dict()) <= TOL * norm(a.to_dict())
        vec_p = fb.mod.blade_project_vec([a, p], n)
        # the list form skips only the pruning
        assert {k: v for k, v in vec_p[0].to_dict().items() if abs(v) > 1e-12} == p.to_dict()
