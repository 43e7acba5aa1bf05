"""Two builds side by side on one thread: the small calls, where letting the
interpreter lock go would cost more than it frees, and the heavy calls, where
it is let go; each case's time in both builds and their ratio.

    .venv/bin/python bench/bench_small_calls.py --base DIR --new DIR [--rounds N] [--cpu C]

DIR is a build tree (scripts/dev-build.sh), or "installed" for the modules
installed in the running interpreter; --new defaults to VORN_BUILD_DIR, else
the installed modules. Each round runs every case in one process per build,
the builds taking turns (their order swapped from round to round); a case's
time is its best over the rounds. --cpu pins the processes to one core.

Targets, new against base: small calls within 3 % taken together (geometric
mean) and none more than 8 % slower; heavy calls none more than 3 % slower.
"""

import argparse
import json
import math
import os
import random
import subprocess
import sys
import tempfile
import timeit

from common import mv, use_dev_build

HERE = os.path.dirname(os.path.abspath(__file__))
SMALL_GEOMEAN, SMALL_MAX, HEAVY_MAX = 1.03, 1.08, 1.03


def piz_cases():
    """(label, arguments) of piz_decode: 8-pixel chunks, coded and stored, and
    a 3840-pixel wide chunk of 32 lines of each image kind."""
    import numpy as np

    sys.path.insert(0, os.path.join(HERE, "..", "tests"))
    import piz_exr as pe
    from bench_piz import images

    words = [3, 5, 5, 7, 3, 3, 9, 5]
    first, last, bitmap = pe.bitmap_of(words)
    table = sorted(set(words) | {0})
    coded = pe.piz_chunk(pe.encode_words([table.index(w) for w in words]), first, last, bitmap)
    small = [("piz_decode 8 pixels, coded", (coded, 8, 1, [1])),
             ("piz_decode 8 pixels, stored", (bytes(range(64)), 8, 1, [1, 1, 2]))]
    heavy = []
    names = {"rgba-half gradient+noise": "RGBA HALF", "mixed half/float/uint": "mixed", "depth-float": "FLOAT depth"}
    with tempfile.TemporaryDirectory() as tmp:
        for name, channels in images(np.random.default_rng(7), 3840, 32):
            if name in names:
                path = os.path.join(tmp, "i.exr")
                pe.write_exr(path, channels)
                image = pe.read_exr(path)
                chunk = image.chunks[0]
                heavy.append((f"piz_decode 3840 x 32, {names[name]}", (chunk.data, image.width, chunk.n_lines, image.sizes)))
    return small, heavy


def cases():
    """(group, label, call, calls per timing, timings)."""
    import vorn_dim3_sig0_float64 as d3
    import vorn_dim5_sig16_float64 as d5
    import vorn_dim6_sig0_float64 as d6
    import vorn_dim10_sig0_int64 as d10
    import vorn_piz

    rng = random.Random(0)  # bench_products.py's small cases, drawn the same way
    v1, v2 = mv(d3, {1: 1.5, 2: -2.0, 4: 0.25}), mv(d3, {1: 0.5, 2: 3.0, 4: -1.0})
    e1 = mv(d5, {i: rng.uniform(-1, 1) for i in rng.sample(range(32), 8)})
    e2 = mv(d5, {i: rng.uniform(-1, 1) for i in rng.sample(range(32), 8)})
    f1 = mv(d6, {i: rng.uniform(-1, 1) for i in range(64)})
    f2 = mv(d6, {i: rng.uniform(-1, 1) for i in range(64)})
    rotor = mv(d3, {0: math.cos(0.3), 3: math.sin(0.3)})
    small_piz, heavy_piz = piz_cases()

    rng = random.Random(0)
    a = mv(d10, {i: rng.randint(-100, 100) or 1 for i in range(1024)})
    b = mv(d10, {i: rng.randint(-100, 100) or 1 for i in range(1024)})
    even = [i for i in range(1024) if bin(i).count("1") % 2 == 0]
    c = mv(d10, {i: rng.randint(-500001, 500001) or 1 for i in rng.sample(even, 256)})
    ids = list(range(64))
    out = [
        ("small", "gp 3-D vectors", lambda: d3.gp(v1, v2), 100000, 7),
        ("small", "gp 8-entry, dim 5 sig 16", lambda: d5.gp(e1, e2), 100000, 7),
        ("small", "gp full dim 6", lambda: d6.gp(f1, f2), 10000, 7),
        ("small", "inv 3-D rotor", lambda: d3.inv(rotor), 50000, 7),
        *[("small", label, lambda args=args: vorn_piz.piz_decode(*args), 5000, 7) for label, args in small_piz],
        ("heavy", "gp dim 10, 1024 x 1024 int64", lambda: d10.gp(a, b), 10, 7),
        ("heavy", "gp_mod dim 10, 1024 x 1024", lambda: d10.gp_mod(a, b, 4294967291), 10, 7),
        ("heavy", "inv mod 1000003, 256 blades", lambda: d10.inv(c, 1000003), 1, 3),
        ("heavy", "product_tensor_gp dim 6, 64^3", lambda: d6.product_tensor_gp(ids, ids, ids), 50, 7),
        *[("heavy", label, lambda args=args: vorn_piz.piz_decode(*args), 20, 7) for label, args in heavy_piz],
    ]
    return out


def child():
    use_dev_build()
    times = {}
    for group, label, call, number, repeat in cases():
        call()
        times[label] = [group, min(timeit.repeat(call, number=number, repeat=repeat)) / number]
    print(json.dumps(times))


def run_build(build, cpu):
    env = dict(os.environ)
    env.pop("VORN_BUILD_DIR", None)
    if build != "installed":
        env["VORN_BUILD_DIR"] = os.path.abspath(build)
    cmd = [sys.executable, os.path.abspath(__file__), "--child"]
    if cpu is not None:
        cmd = ["taskset", "-c", str(cpu), *cmd]
    done = subprocess.run(cmd, env=env, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"{build}: the timing process failed:\n{done.stderr}")
    return json.loads(done.stdout)


def mark(ok):
    return "pass" if ok else "short"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    if sys.argv[1:] == ["--child"]:
        return child()
    ap.add_argument("--base", required=True)
    ap.add_argument("--new", default=os.environ.get("VORN_BUILD_DIR") or "installed")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--cpu", type=int)
    args = ap.parse_args()

    best = {"base": {}, "new": {}}
    groups = {}
    for r in range(args.rounds):
        for side in (("base", "new") if r % 2 == 0 else ("new", "base")):
            for label, (group, t) in run_build(getattr(args, side), args.cpu).items():
                groups[label] = group
                best[side][label] = min(best[side].get(label, math.inf), t)

    print(f"base: {args.base}\nnew:  {args.new}\n{args.rounds} rounds, best of each, us per call")
    print(f"{'case':34}{'base':>11}{'new':>11}{'new/base':>10}")
    verdicts = []
    for group, title in (("small", "small calls"), ("heavy", "heavy calls, one thread")):
        print(f"-- {title}")
        ratios = []
        for label in [k for k, g in groups.items() if g == group]:
            tb, tn = best["base"][label], best["new"][label]
            ratios.append(tn / tb)
            print(f"{label:34}{tb * 1e6:11.3f}{tn * 1e6:11.3f}{tn / tb:10.3f}")
        geomean = math.exp(sum(map(math.log, ratios)) / len(ratios))
        print(f"{'geometric mean':34}{'':22}{geomean:10.3f}\n{'largest':34}{'':22}{max(ratios):10.3f}")
        if group == "small":
            verdicts.append(f"small calls: geomean {geomean:.3f} (target <= {SMALL_GEOMEAN}) {mark(geomean <= SMALL_GEOMEAN)}, "
                            f"largest {max(ratios):.3f} (target <= {SMALL_MAX}) {mark(max(ratios) <= SMALL_MAX)}")
        else:
            verdicts.append(f"heavy calls: largest {max(ratios):.3f} (target <= {HEAVY_MAX}) "
                            f"{mark(max(ratios) <= HEAVY_MAX)}")
    print("\n".join(verdicts))


if __name__ == "__main__":
    main()
