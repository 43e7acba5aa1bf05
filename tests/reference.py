"""A slow, independent reference of the algebra's blade rules and products.

Signs are found by counting transpositions pair by pair and metric factors
basis vector by basis vector (not by the bit tricks the library uses); the
products accumulate term by term into a dict in the loop order the library
fixes for each product (one operand's entries in the outer loop, the other's
in the inner, each in ascending id order), so results must agree exactly,
bit for bit.
"""
import math

INT64_MASK = (1 << 64) - 1


def wrap64(x):
    x &= INT64_MASK
    return x - (1 << 64) if x >> 63 else x


def bits(x):
    return [i for i in range(32) if (x >> i) & 1]


def reorder_sign(a, b):
    # e_a e_b: count pairs (i in a, j in b) with i > j.
    return sum(1 for i in bits(a) for j in bits(b) if i > j) % 2


def metric_sign(a, b, s):
    return sum(1 for i in bits(a & b) if (s >> i) & 1) % 2


def blade_rule(kind, a, b, s):
    """(sign, result id) of e_a P e_b, or None when the pair contributes nothing."""
    if kind == "op":
        if a & b:
            return None
        return reorder_sign(a, b), a ^ b
    if kind == "ip":
        if a == 0 or b == 0 or (a & b) not in (a, b):
            return None
    return (reorder_sign(a, b) + metric_sign(a, b, s)) % 2, a ^ b


def grade(x):
    return len(bits(x))


def reverse_sign(x):
    return (grade(x) // 2) % 2


def conjugate_sign(x, s):
    return (grade(x) // 2 + sum(1 for i in bits(x) if (s >> i) & 1)) % 2


class Ref:
    """Reference arithmetic for one build."""

    def __init__(self, n, s, is_int):
        self.n, self.s, self.is_int = n, s, is_int
        self.eps = 0 if is_int else 1e-12

    def mul(self, x, y):
        return wrap64(x * y) if self.is_int else x * y

    def add(self, x, y):
        return wrap64(x + y) if self.is_int else x + y

    def neg(self, x):
        return wrap64(-x) if self.is_int else -x

    def within(self, c):
        return -self.eps <= c <= self.eps

    def _term(self, acc, kind, ca, a, cb, b):
        rule = blade_rule(kind, a, b, self.s)
        if rule is None:
            return
        sign, key = rule
        t = self.mul(self.neg(ca), cb) if sign else self.mul(ca, cb)
        if self.within(t):
            return
        acc[key] = self.add(t, acc[key]) if key in acc else t

    def sign_of(self, inv, x):
        return reverse_sign(x) if inv == "rev" else conjugate_sign(x, self.s)

    def involute(self, inv, a):
        return {k: (self.neg(v) if self.sign_of(inv, k) else v) for k, v in a.items()}

    def product(self, kind, a, b, flag_a=False, flag_b=False, inv="rev"):
        """a, b: dicts id -> coefficient. Unpruned result as a dict."""
        acc = {}
        if not a or not b:
            return acc
        A, B = sorted(a.items()), sorted(b.items())
        if flag_a and flag_b:
            for kb, y in B:
                for ka, x in A:
                    self._term(acc, kind, y, kb, x, ka)
            return self.involute(inv, acc)
        if flag_b:
            for kb, y in B:
                y2 = self.neg(y) if self.sign_of(inv, kb) else y
                for ka, x in A:
                    self._term(acc, kind, x, ka, y2, kb)
            return acc
        for ka, x in A:
            x2 = self.neg(x) if flag_a and self.sign_of(inv, ka) else x
            for kb, y in B:
                self._term(acc, kind, x2, ka, y, kb)
        return acc

    def prune(self, d):
        return {k: v for k, v in sorted(d.items()) if not self.within(v)}

    def scalar_product(self, a, b):
        out = 0 if self.is_int else 0.0
        for k, x in sorted(a.items()):
            if k in b:
                p = self.mul(x, b[k])
                out = self.add(out, self.neg(p)) if conjugate_sign(k, self.s) else self.add(p, out)
        return out

    def versor_product(self, v, b):
        tmp = self.product("gp", v, b)
        acc = {}
        if not tmp or not v:
            return acc
        for kv, c in sorted(v.items()):
            c2 = self.neg(c) if reverse_sign(kv) else c
            for km, y in sorted(tmp.items()):
                self._term(acc, "gp", y, km, c2, kv)
        return acc

    def dual(self, a):
        """a I^-1, computed as a product with an explicitly inverted pseudoscalar."""
        n_full = (1 << self.n) - 1
        ii = (reorder_sign(n_full, n_full) + metric_sign(n_full, n_full, self.s)) % 2  # sign of I I
        out = {}
        for k, x in a.items():
            sign, key = blade_rule("gp", k, n_full, self.s)
            out[key] = self.neg(x) if (sign + ii) % 2 else x
        return out

    def left_dual(self, a):
        n_full = (1 << self.n) - 1
        out = {}
        for k, x in a.items():
            sign, key = blade_rule("gp", n_full, k, self.s)
            out[key] = self.neg(x) if sign else x
        return out


def same(x, y):
    """Exact equality that also matches NaN with NaN and tells -0.0 from 0.0."""
    if isinstance(x, float) or isinstance(y, float):
        if math.isnan(x) and math.isnan(y):
            return True
        return x == y and math.copysign(1, x) == math.copysign(1, y)
    return x == y


def same_dict(d1, d2):
    return list(d1) == list(d2) and all(same(d1[k], d2[k]) for k in d1)
