"""Blade factorization against a slow reference that follows the algorithm
step by step on dicts (candidate search, reduced row echelon fallback,
partner, remainder), using the independent product reference: the factors
must agree bit for bit, int64 truncation included."""
import math
import random

import pytest

from reference import Ref, same_dict, wrap64


class FactorRef(Ref):
    def within_eps(self, c):
        return self.within(c)  # NaN is never within

    def div(self, a, b):
        if not self.is_int:
            return a / b
        q = abs(a) // abs(b)
        return wrap64(q if (a < 0) == (b < 0) else -q)

    def square_sum(self, d):
        s = 0 if self.is_int else 0.0
        for _, v in sorted(d.items()):
            s = self.add(s, self.mul(v, v))
        return s

    def magnitude(self, d):
        s = self.square_sum(d)
        if not self.is_int:
            return math.sqrt(s)
        return 0 if s < 0 else int(math.sqrt(float(s)))

    def scaled(self, d, s):
        return {k: self.div(v, s) for k, v in sorted(d.items())}

    def abs_key(self, x):
        return abs(x)

    def nullspace_vector(self, d, i):
        n = self.n
        rows = [r for r in range(1, 1 << n) if bin(r).count("1") == i + 1]
        m = [[0 if self.is_int else 0.0] * n for _ in rows]
        for j in range(n):
            w = self.product("op", {1 << j: 1 if self.is_int else 1.0}, d)
            for r, rid in enumerate(rows):
                if rid in w:
                    m[r][j] = w[rid]
        pivot_row = {}
        lead = 0
        for j in range(n):
            if lead >= len(rows):
                break
            p = lead
            for r in range(lead + 1, len(rows)):
                if self.abs_key(m[r][j]) > self.abs_key(m[p][j]):
                    p = r
            if self.within_eps(m[p][j]):
                continue
            m[p], m[lead] = m[lead], m[p]
            pv = m[lead][j]
            for c in range(j, n):
                m[lead][c] = self.div(m[lead][c], pv)
            for r in range(len(rows)):
                if r == lead or self.within_eps(m[r][j]):
                    continue
                f = m[r][j]
                for c in range(j, n):
                    m[r][c] = self.add(m[r][c], self.neg(self.mul(f, m[lead][c])))
            pivot_row[j] = lead
            lead += 1
        free = [j for j in range(n) if j not in pivot_row]
        if not free:
            raise ValueError(413)
        f = free[0]
        x = [0 if self.is_int else 0.0] * n
        x[f] = 1 if self.is_int else 1.0
        for p in sorted(pivot_row):
            x[p] = self.neg(m[pivot_row[p]][f])
        c = {1 << p: x[p] for p in range(n) if not self.within_eps(x[p])}
        if self.within_eps(self.square_sum(c)):
            raise ValueError(413)
        return c

    def factorize(self, a):
        sig = [(k, v) for k, v in sorted(a.items()) if not self.within_eps(v)]
        grades = {bin(k).count("1") for k, _ in sig}
        if len(grades) > 1:
            raise ValueError(200)
        if not sig or bin(sig[0][0]).count("1") == 0:
            raise ValueError(208)
        one = 1 if self.is_int else 1.0
        k = bin(sig[0][0]).count("1")
        d = dict(a)
        out = []
        for i in range(k, 1, -1):
            c = None
            for J in range(1, 1 << self.n):
                if bin(J).count("1") != i - 1:
                    continue
                cand = self.product("ip", {J: one}, d)
                if not self.within_eps(self.square_sum(cand)):
                    c = cand
                    break
            if c is None:
                c = self.nullspace_vector(d, i)
            q = c
            if self.within_eps(self.scalar_product(c, c)):
                q = None
                for j in range(self.n):
                    if not self.within_eps(self.scalar_product(c, {1 << j: one})):
                        q = {1 << j: one}
                        break
                if q is None:
                    raise ValueError(446)
            rho = self.scalar_product(c, q)
            d = self.scaled(self.product("ip", q, d), rho)
            out.append(self.scaled(c, self.magnitude(c)))
        mag = self.magnitude(d)
        if mag == 0:
            raise ValueError(471)
        out.append(self.scaled(d, mag))
        return out


def random_blade(rng, ref, k, scale):
    if ref.is_int:
        vs = [{1 << i: rng.randint(-3, 3) for i in range(ref.n)} for _ in range(k)]
    else:
        vs = [{1 << i: rng.uniform(-1, 1) for i in range(ref.n)} for _ in range(k)]
    out = {0: 1 if ref.is_int else 1.0}
    for v in vs:
        out = ref.prune(ref.product("op", out, v))
    if ref.is_int:
        return out
    return {key: scale * x for key, x in out.items()}


def test_factors_match_the_reference(build):
    ref = FactorRef(build.n, build.s, build.is_int)
    rng = random.Random(build.n * 53 + build.s + build.is_int)
    top = min(build.n, 5)
    cases = 0
    for k in range(1, top + 1):
        for scale in (1.0, 1e-7, 1e-5):
            for _ in range(3 if build.n < 10 else 1):
                a = random_blade(rng, ref, k, scale)
                try:
                    expected = ref.factorize(a)
                except ValueError as err:
                    with pytest.raises(RuntimeError, match=f"line {err.args[0]}:"):
                        build.mod.blade_factorize(build.mv(a))
                    continue
                got = [f.to_dict() for f in build.mod.blade_factorize(build.mv(a))]
                assert len(got) == len(expected)
                for g, e in zip(got, expected):
                    assert same_dict(g, dict(sorted(e.items()))), (k, scale, a)
                cases += 1
    assert cases > 0


@pytest.mark.parametrize("n, s", [(5, 16), (4, 8)])
def test_null_factor_takes_the_partner_like_the_reference(get_build, n, s):
    """e1 ^ n with n null and free of e1: the first candidate is n itself."""
    b = get_build(n, s, "float64")
    ref = FactorRef(b.n, b.s, b.is_int)
    rng = random.Random(5)
    neg = b.s  # the one negative-square basis vector
    for _ in range(6):
        u = {1 << i: rng.uniform(-1, 1) for i in range(1, b.n) if (1 << i) != neg}
        n = dict(u)
        n[neg] = math.sqrt(sum(x * x for x in u.values()))
        a = ref.prune(ref.product("op", {1: 1.0}, n))
        c = ref.product("ip", {1: 1.0}, a)
        assert ref.within(ref.scalar_product(c, c))  # the case under test
        got = [f.to_dict() for f in b.mod.blade_factorize(b.mv(a))]
        expected = ref.factorize(a)
        assert len(got) == 2
        assert all(same_dict(g, dict(sorted(e.items()))) for g, e in zip(got, expected))
