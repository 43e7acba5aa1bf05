"""Modular functions of the int64 builds against floors measured in the same run.

gp_mod: dim 10, dense and sparse operands, coefficients up to 2^40 or already
        reduced; floor: plain gp (64-bit wrap, no reduction) of the same
        operands, which does the same pairs and accumulation.
reduce: all 1024 coefficients of dim 10; floor: neg of the same multivector
        (one copy with one cheap operation per entry).
inv, solve_mod: dim 10 operands with a 16-blade closure; floor: gp of the
        operand with itself.
inv dense: all 1024 blades modulo 1000003, a 1024 x 1024 elimination; floor:
        gp of the 1024 x 1024 operands.

Run: .venv/bin/python bench/bench_modular.py   (VORN_BUILD_DIR=build-... for a dev build)

Side by side: .venv/bin/python bench/bench_modular.py --builds DIR [DIR ...] [--rounds N]
runs one process per build tree (scripts/dev-build.sh, e.g. GCC and Clang,
each with and without -DVORN_PORTABLE=ON), the builds taking turns for N
rounds (2 unless given), and prints each case's minimum over the rounds, in
us, one column per build; then each case against its floor and against the
first build (a compiler's own forms first, its standard forms second: the
cost of the standard forms).
"""
import argparse
import json
import os
import random
import subprocess
import sys

from common import best, mv, row_printer

M = 4294967291
DENSE_M = 1000003


# (case, its floor) in print order; a floor is a case too, with floor None.
CASES = [
    ("gp 1024 x 1024", None),
    ("gp_mod 1024 x 1024", "gp 1024 x 1024"),
    ("gp 64 x 64", None),
    ("gp_mod 64 x 64, up to 2^40", "gp 64 x 64"),
    ("gp_mod 64 x 64, reduced", "gp 64 x 64"),
    ("gp 8 x 8", None),
    ("gp_mod 8 x 8", "gp 8 x 8"),
    ("neg 1024", None),
    ("reduce 1024", "neg 1024"),
    ("gp a a, closure 16", None),
    ("inv, closure 16", "gp a a, closure 16"),
    ("solve_mod 8 x 8", "gp a a, closure 16"),
    ("inv dense, 1024 blades, mod 1000003", "gp 1024 x 1024"),
]


def calls(d10):
    """{case: (function, calls per timing)}."""
    rng = random.Random(0)
    out = {}

    def operands(blades, bound):
        return [mv(d10, {i: rng.randint(-bound, bound) for i in rng.sample(range(1024), blades)}) for _ in range(2)]

    for blades, number, bound, label in ((1024, 3, 1 << 40, ""), (64, 300, 1 << 40, ", up to 2^40"),
                                         (64, 300, M // 2, ", reduced"), (8, 20000, 1 << 40, "")):
        a, b = operands(blades, bound)
        out.setdefault(f"gp {blades} x {blades}", (lambda a=a, b=b: d10.gp(a, b), number))
        out[f"gp_mod {blades} x {blades}{label}"] = (lambda a=a, b=b: d10.gp_mod(a, b, M), number)
    big = mv(d10, {i: rng.randint(-(1 << 62), 1 << 62) for i in range(1024)})
    out["neg 1024"] = (lambda: d10.neg(big), 3000)
    out["reduce 1024"] = (lambda: d10.reduce(big, M), 3000)
    a = mv(d10, {i: rng.randint(-50, 50) for i in (0, 3, 96, 640)})  # closure of 16 ids
    out["gp a a, closure 16"] = (lambda: d10.gp(a, a), 3000)
    out["inv, closure 16"] = (lambda: d10.inv(a, M), 3000)
    ids = sorted({x ^ y ^ z for x in (0, 3) for y in (0, 96) for z in (0, 640)})
    y = mv(d10, {0: 1})
    out["solve_mod 8 x 8"] = (lambda: d10.solve_mod(a, y, ids, ids, M), 3000)
    dense = mv(d10, {i: rng.randint(-(DENSE_M // 2), DENSE_M // 2) for i in range(1024)})
    out["inv dense, 1024 blades, mod 1000003"] = (lambda: d10.inv(dense, DENSE_M), 1)
    return out


def measure():
    """{case: seconds per call} for the module on the path."""
    import vorn_dim10_sig0_int64 as d10

    # Five repeats, not the usual seven: the dense dim-10 cases take long.
    return {name: best(fn, number, repeat=5) for name, (fn, number) in calls(d10).items()}


def side_by_side(builds, rounds):
    times = [{} for _ in builds]
    for _ in range(rounds):
        for t, build in zip(times, builds):
            env = dict(os.environ, VORN_BUILD_DIR=build)
            out = subprocess.run([sys.executable, __file__, "--json"], env=env, check=True, capture_output=True,
                                 text=True).stdout
            for name, s in json.loads(out).items():
                t[name] = min(t.get(name, s), s)
    labels = column_labels(builds)
    width = max(12, *(len(label) + 2 for label in labels))
    print(f"{'case (us)':<38}" + "".join(f"{label:>{width}}" for label in labels))
    for name, _ in CASES:
        print(f"{name:<38}" + "".join(f"{t[name] * 1e6:>{width}.2f}" for t in times))
    print(f"{'ratio to floor':<38}")
    for name, floor in CASES:
        if floor:
            print(f"  {name:<36}" + "".join(f"{t[name] / t[floor]:>{width}.2f}" for t in times))
    print(f"{'ratio to the first build':<38}")
    for name, _ in CASES:
        print(f"  {name:<36}" + "".join(f"{t[name] / times[0][name]:>{width}.2f}" for t in times))


def column_labels(builds):
    """Each build tree's last path component, with its parent's where those repeat."""
    parts = [os.path.normpath(os.path.abspath(b)).split(os.sep) for b in builds]
    short = [p[-1] for p in parts]
    return ["/".join(p[-2:]) if short.count(p[-1]) > 1 else p[-1] for p in parts]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--builds", nargs="+", help="build trees to run side by side, one process each")
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--json", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.builds:
        side_by_side(args.builds, args.rounds)
        return
    if os.environ.get("VORN_BUILD_DIR"):
        sys.path.insert(0, os.path.abspath(os.environ["VORN_BUILD_DIR"]))
    t = measure()
    if args.json:
        print(json.dumps(t))
        return
    row = row_printer(38, 11, 20, 10)
    print(f"{'case':<38}{'ours':>13}  {'floor':<20}{'':>12}{'ratio':>8}")
    for name, floor in CASES:
        if floor:
            row(name, t[name], floor, t[floor])


if __name__ == "__main__":
    main()
