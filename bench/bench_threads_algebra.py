"""Long algebra calls on 8 threads against the same calls on one, beside how far
the machine itself scales, measured in the same run.

machine: a plain CPU loop (no memory traffic, nothing shared) in 8 processes
         against 1 process: the speed-up this machine gives right now.
case:    N independent calls in a ThreadPoolExecutor(8) against the same N
         calls one after another; share = case speed-up / machine speed-up.
memory:  the same for a NumPy fill of a fresh array as large as the product
         tensor's result: how far writing that much memory scales here.
Run: .venv/bin/python bench/bench_threads_algebra.py [case ...]
     (VORN_BUILD_DIR=build-... for a dev build; case names as printed)
"""
import concurrent.futures
import multiprocessing
import os
import random
import sys
import time

# NumPy's BLAS would start threads of its own that spin beside ours.
for _var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

from common import mv, use_dev_build

use_dev_build()

import numpy as np  # noqa: E402
import vorn_dim6_sig0_float64 as d6  # noqa: E402
import vorn_dim10_sig0_int64 as d10  # noqa: E402

THREADS = 8


def spin(n):
    x = 0
    for i in range(n):
        x += i * i
    return x


def machine_speedup(seconds=0.3):
    """8 processes each running the loop one process runs, timed both ways."""
    n = 1 << 16
    t = time.perf_counter()
    spin(n)
    n = int(n * seconds / (time.perf_counter() - t))
    with multiprocessing.get_context("fork").Pool(THREADS) as pool:
        pool.map(spin, [1000] * THREADS)  # workers started
        one = min(_timed(lambda: pool.map(spin, [n])) for _ in range(3))
        eight = min(_timed(lambda: pool.map(spin, [n] * THREADS)) for _ in range(3))
    return THREADS * one / eight


def _timed(fn):
    t = time.perf_counter()
    fn()
    return time.perf_counter() - t


def cases():
    rng = random.Random(0)

    def ints(n, bound):
        return mv(d10, {i: rng.randint(-bound, bound) or 1 for i in rng.sample(range(1024), n)})

    a, b = ints(1024, 100), ints(1024, 100)
    am, bm = ints(1024, 500000), ints(1024, 500000)
    inv_arg = ints(256, 500000)
    all64 = list(range(64))
    return {
        "gp 1024 x 1024, dim 10 int64": lambda: d10.gp(a, b),
        "gp_mod 1024 x 1024, dim 10": lambda: d10.gp_mod(am, bm, 1000003),
        "inv mod 1000003, 256 blades, dim 10": lambda: d10.inv(inv_arg, 1000003),
        "product_tensor_gp all 64 blades, dim 6": lambda: d6.product_tensor_gp(all64, all64, all64),
        # What the tensor's 2 MiB of mostly zeros costs by itself: a fresh
        # array of that size, filled by NumPy without the lock.
        "memory: np.empty(2 MiB).fill(0)": lambda: np.empty(64 * 64 * 64).fill(0.0),
    }


def scaling(fn, pool, target=1.0, task=2e-3):
    """(seconds per call, speed-up of THREADS threads over one, calls) for a
    batch of calls lasting about `target` seconds on one thread. A pool task
    makes enough calls to last about `task` seconds, so that handing tasks to
    the pool does not count."""
    fn()  # NumPy loaded, scratch memory touched
    one = min(_timed(fn) for _ in range(3))
    per_task = max(1, round(task / one))
    tasks = max(THREADS, round(target / one / per_task / THREADS) * THREADS)

    def run(_):
        for _ in range(per_task):
            fn()  # results dropped as they come, as a program would use them

    serial = min(_timed(lambda: [run(i) for i in range(tasks)]) for _ in range(2))
    threaded = min(_timed(lambda: list(pool.map(run, range(tasks)))) for _ in range(2))
    return serial / (tasks * per_task), serial / threaded, tasks * per_task


def main():
    chosen = cases()
    if sys.argv[1:]:
        chosen = {k: v for k, v in chosen.items() if k in sys.argv[1:]}
    print(f"{'case':<40}{'call':>10}{'calls':>7}{'8 threads':>11}{'machine':>9}{'share':>8}")
    with concurrent.futures.ThreadPoolExecutor(THREADS) as pool:
        list(pool.map(lambda _: None, range(THREADS)))  # threads started
        for label, fn in chosen.items():
            machine = machine_speedup()
            per_call, speedup, calls = scaling(fn, pool)
            print(f"{label:<40}{per_call * 1e3:>8.2f}ms{calls:>7}{speedup:>10.2f}x{machine:>8.2f}x"
                  f"{speedup / machine:>7.0%}")


if __name__ == "__main__":
    main()
