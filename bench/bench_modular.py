"""Modular functions of the int64 builds against floors measured in the same run.

gp_mod: dim 10, dense and sparse operands; floor: plain gp (64-bit wrap, no
        reduction) of the same operands, which does the same pairs and
        accumulation without the two reductions per term.
reduce: all 1024 coefficients of dim 10; floor: neg of the same multivector
        (one copy with one cheap operation per entry).
inv, solve_mod: dim 10 operands with a 16-blade closure; floor: gp of the
        operand with itself.
Run: .venv/bin/python bench/bench_modular.py   (VORN_BUILD_DIR=build-... for a dev build)
"""
import random

from common import best, mv, row_printer, use_dev_build

use_dev_build()

import vorn_dim10_sig0_int64 as d10  # noqa: E402

M = 4294967291
row = row_printer(34, 11, 12, 10)


def best5(fn, number):
    # Five repeats, not the usual seven: the dense dim-10 cases take long.
    return best(fn, number, repeat=5)


def main():
    rng = random.Random(0)
    print(f"{'case':<34}{'ours':>13}  {'floor':<12}{'':>12}{'ratio':>8}")
    for blades, number in ((1024, 3), (64, 300), (8, 20000)):
        a = mv(d10, {i: rng.randint(-(1 << 40), 1 << 40) for i in rng.sample(range(1024), blades)})
        b = mv(d10, {i: rng.randint(-(1 << 40), 1 << 40) for i in rng.sample(range(1024), blades)})
        row(f"gp_mod dim10, {blades} x {blades} blades", best5(lambda: d10.gp_mod(a, b, M), number),
            "gp", best5(lambda: d10.gp(a, b), number))
    big = mv(d10, {i: rng.randint(-(1 << 62), 1 << 62) for i in range(1024)})
    row("reduce dim10, 1024 blades", best5(lambda: d10.reduce(big, M), 3000),
        "neg", best5(lambda: d10.neg(big), 3000))
    a = mv(d10, {i: rng.randint(-50, 50) for i in (0, 3, 96, 640)})  # closure of 16 ids
    row("inv dim10, closure 16", best5(lambda: d10.inv(a, M), 3000), "gp a a", best5(lambda: d10.gp(a, a), 3000))
    ids = sorted({x ^ y ^ z ^ w for x in (0, 3) for y in (0, 96) for z in (0, 640) for w in (0,)} | {0})
    y = mv(d10, {0: 1})
    row("solve_mod dim10, 8 x 8", best5(lambda: d10.solve_mod(a, y, ids, ids, M), 3000),
        "gp a a", best5(lambda: d10.gp(a, a), 3000))


if __name__ == "__main__":
    main()
