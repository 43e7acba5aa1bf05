"""gp from Python against two floors measured in the same run.

call floor:    a no-op binding taking two DynMV and returning a new empty one.
compute floor: a plain dense C++ loop over the same blade pairs.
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


def main():
    rng = random.Random(0)
    cases = [
        ("gp 3-D vectors", d3, "dim3",
         {1: 1.5, 2: -2.0, 4: 0.25}, {1: 0.5, 2: 3.0, 4: -1.0}, 200000),
        ("gp 8-entry, dim 5 sig 16", d5, "dim5_sig16",
         {i: rng.uniform(-1, 1) for i in rng.sample(range(32), 8)},
         {i: rng.uniform(-1, 1) for i in rng.sample(range(32), 8)}, 200000),
        ("gp full dim 6", d6, "dim6",
         {i: rng.uniform(-1, 1) for i in range(64)}, {i: rng.uniform(-1, 1) for i in range(64)}, 20000),
        ("gp full dim 10 int64", d10, "dim10_int64",
         {i: rng.randint(-100, 100) or 1 for i in range(1024)},
         {i: rng.randint(-100, 100) or 1 for i in range(1024)}, 20),
    ]
    print(f"{'case':<28}{'ours':>12}{'call floor':>12}{'ratio':>8}{'compute':>12}{'ratio':>8}")
    for label, mod, suffix, a, b, number in cases:
        x, y = mv(mod, a), mv(mod, b)
        ours = best(lambda: mod.gp(x, y), number)
        noop = getattr(F, "noop_" + suffix)
        call = best(lambda: noop(x, y), number)
        dense = getattr(F, "dense_gp_seconds_" + suffix)
        compute = min(dense(x, y, max(number, 10)) for _ in range(7))
        print(f"{label:<28}{ours * 1e6:>10.3f}us{call * 1e6:>10.3f}us{ours / call:>8.2f}"
              f"{compute * 1e6:>10.3f}us{ours / compute:>8.2f}")


if __name__ == "__main__":
    main()
