"""Blade algorithms against floors of products measured in the same run.

blade_factorize of a random grade-k blade: floor is k - 1 inner products
    v . a of a vector with the blade (one per peeled factor, from Python).
join of two grade-2 blades in dim 6: floor is one outer product a ^ b.
blade_factorize_versor of a product of 4 unit vectors in dim 5 sig 16:
    floor is rebuilding the versor (3 geometric products from Python).
Run: .venv/bin/python bench/bench_blades.py   (VORN_BUILD_DIR=build-... for a dev build)
"""
import math
import random

from common import best, mv, row_printer, use_dev_build

use_dev_build()

import vorn_dim5_sig16_float64 as d5  # noqa: E402
import vorn_dim6_sig0_float64 as d6  # noqa: E402
import vorn_dim10_sig0_int64 as d10  # noqa: E402

row = row_printer(52, 10, 16, 9)


def random_vectors(rng, mod, n, k, integer=False):
    if integer:
        return [mv(mod, {1 << i: rng.randint(-9, 9) for i in range(n)}) for _ in range(k)]
    return [mv(mod, {1 << i: rng.uniform(-1, 1) for i in range(n)}) for _ in range(k)]


def chain(fn, items):
    out = items[0]
    for x in items[1:]:
        out = fn(out, x)
    return out


def main():
    rng = random.Random(0)
    print(f"{'case':<52}{'ours':>12}  {'floor':<16}{'':>11}{'ratio':>8}")

    for mod, n, k, integer, number in ((d6, 6, 3, False, 20000), (d10, 10, 5, True, 2000)):
        a = chain(mod.op, random_vectors(rng, mod, n, k, integer))
        v = random_vectors(rng, mod, n, 1, integer)[0]
        row(f"blade_factorize grade {k}, dim {n}{' int64' if integer else ''} ({a.blade_count()} blades)",
            best(lambda: mod.blade_factorize(a), number),
            f"{k - 1} x ip v a", best(lambda: [mod.ip(v, a) for _ in range(k - 1)], number))

    a = chain(d6.op, random_vectors(rng, d6, 6, 2))
    b = chain(d6.op, random_vectors(rng, d6, 6, 2))
    row("join grade 2 v grade 2, dim 6", best(lambda: d6.join(a, b), 20000), "op a b", best(lambda: d6.op(a, b), 20000))

    units = []
    for v in random_vectors(rng, d5, 5, 4):
        r = math.sqrt(sum(x * x for x in v.to_dict().values()))
        units.append(mv(d5, {i: x / r for i, x in v.to_dict().items()}))
    versor = chain(d5.gp, units)
    row("blade_factorize_versor 4 vectors, dim 5 sig 16", best(lambda: d5.blade_factorize_versor(versor), 5000),
        "3 x gp", best(lambda: chain(d5.gp, units), 5000))


if __name__ == "__main__":
    main()
