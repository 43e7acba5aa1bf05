"""Products from Python against two floors measured in the same run.

call floor:    a no-op binding with the function's signature (two DynMV, and
               the flags or the modulus where the function takes them),
               returning a new empty DynMV (a number for sp).
compute floor: a plain dense C++ loop over the same blade pairs, the rule's
               pairs kept and the sign computed on the spot (bench/floor_module.cpp).
limit:         call + compute + max(25 ns, 10 % of compute): what a product
               may cost at most (the 25 ns leave room for the result's one
               allocation, which the no-op does not make).
Dense operands must also beat the plain loop: full dim 6 gp at most 0.8x,
full dim 10 int64 gp at most 0.9x; gp_mod at most 1.5x gp.

Run: .venv/bin/python bench/bench_products.py   (VORN_BUILD_DIR=build-... for a dev build)
"""
import random

import floor
from common import best, mv, use_dev_build

use_dev_build()

import vorn_dim3_sig0_float64 as d3  # noqa: E402
import vorn_dim5_sig16_float64 as d5  # noqa: E402
import vorn_dim6_sig0_float64 as d6  # noqa: E402
import vorn_dim10_sig0_int64 as d10  # noqa: E402

F = floor.load()
MOD = 1000003


def operands():
    """(label, module, floor suffix, a, b, calls per timing) of each operand pair."""
    rng = random.Random(0)
    return [
        ("3-D vectors", d3, "dim3", {1: 1.5, 2: -2.0, 4: 0.25}, {1: 0.5, 2: 3.0, 4: -1.0}, 200000),
        ("8-entry, dim 5 sig 16", d5, "dim5_sig16",
         {i: rng.uniform(-1, 1) for i in rng.sample(range(32), 8)},
         {i: rng.uniform(-1, 1) for i in rng.sample(range(32), 8)}, 200000),
        ("full dim 6", d6, "dim6",
         {i: rng.uniform(-1, 1) for i in range(64)}, {i: rng.uniform(-1, 1) for i in range(64)}, 20000),
        ("full dim 10 int64", d10, "dim10_int64",
         {i: rng.randint(-100, 100) or 1 for i in range(1024)},
         {i: rng.randint(-100, 100) or 1 for i in range(1024)}, 20),
    ]


def cases():
    """(label, our call, call floor, compute floor name, module suffix, a, b, number)."""
    ops = {label: rest for label, *rest in operands()}
    rotor = {0: 0.8, 3: 0.36, 5: -0.48, 6: 0.0625}
    out = []
    for label, (mod, sfx, a, b, number) in ops.items():
        out.append((f"gp {label}", mod.gp, "noop", "gp", mod, sfx, a, b, number))
    for label in ["8-entry, dim 5 sig 16", "full dim 6"]:
        mod, sfx, a, b, number = ops[label]
        for name in ["op", "ip"]:
            out.append((f"{name} {label}", getattr(mod, name), "noop", name, mod, sfx, a, b, number))
        out.append((f"sp {label}", mod.sp, "noop_scalar", "sp", mod, sfx, a, b, number))
        out.append((f"gp_rev(a) {label}", lambda x, y, f=mod.gp_rev: f(x, True, y, False), "noop_flags", "gp_rev",
                    mod, sfx, a, b, number))
    mod, sfx, a, b, number = ops["full dim 6"]
    out.append(("gp rotor x full dim 6", mod.gp, "noop", "gp", mod, sfx, rotor, b, number))
    mod, sfx, a, b, number = ops["full dim 10 int64"]
    out.append(("gp_mod full dim 10 int64", lambda x, y, f=mod.gp_mod: f(x, y, MOD), "noop_mod", "gp", mod, sfx, a, b,
                number))
    return out


def call_floor(kind, sfx):
    noop = getattr(F, f"{kind}_{sfx}")
    if kind == "noop_flags":
        return lambda x, y: noop(x, True, y, False)
    if kind == "noop_mod":
        return lambda x, y: noop(x, y, MOD)
    return noop


def main():
    print(f"{'case':<30}{'ours':>12}{'call':>11}{'compute':>12}{'limit':>12}  {'ok':<4}{'/compute':>9}")
    times = {}
    for label, fn, call_kind, compute_kind, mod, sfx, a, b, number in cases():
        x, y = mv(mod, a), mv(mod, b)
        ours = best(lambda: fn(x, y), number)
        noop = call_floor(call_kind, sfx)
        call = best(lambda: noop(x, y), number)
        dense = getattr(F, f"dense_{compute_kind}_seconds_{sfx}")
        compute = min(dense(x, y, max(number, 10)) for _ in range(7))
        limit = call + compute + max(25e-9, 0.1 * compute)
        times[label] = (ours, compute)
        print(f"{label:<30}{ours * 1e6:>10.3f}us{call * 1e6:>9.3f}us{compute * 1e6:>10.3f}us{limit * 1e6:>10.3f}us"
              f"  {'yes' if ours <= limit else 'NO':<4}{ours / compute:>9.2f}")
    for label, most in [("gp full dim 6", 0.8), ("gp full dim 10 int64", 0.9)]:
        ours, compute = times[label]
        print(f"{label}: {ours / compute:.2f}x the plain loop (at most {most})")
    ratio = times["gp_mod full dim 10 int64"][0] / times["gp full dim 10 int64"][0]
    print(f"gp_mod / gp, full dim 10 int64: {ratio:.2f} (at most 1.5)")


if __name__ == "__main__":
    main()
