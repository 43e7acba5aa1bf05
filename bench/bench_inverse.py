"""inv against numpy.linalg.solve (LAPACK) on the same product matrix, same run.

dim 6 (module vorn_dim6_sig0_float64): inv of random multivectors whose
      closure has 16, 32 and 64 blades; floor: numpy.linalg.solve of that
      closure's geometric-product matrix (from product_matrix_gp) for the
      column of 1. Ours includes what the floor is handed for free: the
      closure, the product matrix, the solution as a multivector.
dim 10 (no double module has it): Qel::GA::Inverse timed in C++ by
      bench/inverse_large.cpp (built here with the project's release flags),
      closures of 256, 512 and 1024 blades; floor: numpy.linalg.solve of the
      matrix the program writes, whose solution must match ours.
LAPACK runs single-threaded here (ours is single-threaded too, and a threaded
BLAS on a busy machine measures the machine, not the solve).
Run: .venv/bin/python bench/bench_inverse.py   (VORN_BUILD_DIR=build-... for a dev build)
"""
import os
import random
import subprocess
import sys
import tempfile
import timeit

for _var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import numpy as np  # noqa: E402

if os.environ.get("VORN_BUILD_DIR"):
    sys.path.insert(0, os.path.abspath(os.environ["VORN_BUILD_DIR"]))

import vorn_dim6_sig0_float64 as d6  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def best(fn, number):
    return min(timeit.repeat(fn, number=number, repeat=7)) / number


def row(label, ours, floor):
    print(f"{label:<32}{ours * 1e6:>12.1f}us {floor * 1e6:>12.1f}us {ours / floor:>8.2f}")


def dim6():
    rng = random.Random(0)
    for bits in (4, 5, 6):
        ids = list(range(1 << bits))
        a = d6.DynMV()
        a.from_dict({i: rng.gauss(0.0, 1.0) for i in ids})
        m = d6.product_matrix_gp(a, ids, ids)
        y = np.zeros(len(ids))
        y[0] = 1.0
        x = d6.inv(a).to_dict()
        assert np.allclose(np.linalg.solve(m, y), [x.get(i, 0.0) for i in ids], atol=1e-9)
        number = 2000 if bits < 6 else 1000
        row(f"dim 6, {len(ids)} x {len(ids)}", best(lambda: d6.inv(a), number), best(lambda: np.linalg.solve(m, y), number))


def dim10():
    with tempfile.TemporaryDirectory() as tmp:
        exe = os.path.join(tmp, "inverse_large")
        subprocess.run(["g++", "-std=c++20", "-O3", "-DNDEBUG", "-ffp-contract=off", "-I", ROOT,
                        os.path.join(ROOT, "bench", "inverse_large.cpp"), "-o", exe], check=True)
        out = subprocess.run([exe, tmp, "8", "9", "10"], check=True, capture_output=True, text=True).stdout
        for line in out.split("\n"):
            if not line:
                continue
            bits, n, status, seconds = line.split()
            n = int(n)
            assert status == "0"
            m = np.fromfile(os.path.join(tmp, f"M{bits}.bin")).reshape(n, n)
            x = np.fromfile(os.path.join(tmp, f"X{bits}.bin"))
            y = np.zeros(n)
            y[0] = 1.0
            assert np.allclose(np.linalg.solve(m, y), x, atol=1e-8)
            row(f"dim 10, {n} x {n} (C++)", float(seconds), best(lambda: np.linalg.solve(m, y), 3))


def main():
    print(f"{'case':<32}{'inv':>14} {'numpy solve':>14} {'ratio':>8}")
    dim6()
    dim10()


if __name__ == "__main__":
    main()
