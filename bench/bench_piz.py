"""Decoding speed of vorn_piz over real PIZ chunks, beside the OpenEXR
package reading the same files in the same run.

    VORN_BUILD_DIR=build-x .venv/bin/python bench/bench_piz.py [--repeat N]

For each image: MB/s of decoded 16-bit words for piz_decode over every chunk
(chunks taken from the file's offset table beforehand, one thread), for the
OpenEXR package reading the whole file (its time includes opening and parsing
the file and filling NumPy arrays; shown with its thread pool off and on),
and a floor: copying the same number of bytes. Ratio = vorn / OpenEXR
single-threaded; above 1 means vorn is faster.
"""

import argparse
import os
import sys
import tempfile
import time

import numpy as np

from common import use_dev_build

use_dev_build()
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests"))
import piz_exr as pe  # noqa: E402
import OpenEXR  # noqa: E402
import vorn_piz  # noqa: E402


def images(rng):
    h, w = 512, 1024
    y, x = np.mgrid[0:h, 0:w].astype(np.float32)
    smooth = np.sin(x / 97.0) * np.cos(y / 53.0)
    grain = rng.standard_normal((h, w)).astype(np.float32) * 0.02
    yield "rgba-half 1024x512", {
        c: (smooth * (i + 1) + grain).astype(np.float16) for i, c in enumerate("RGBA")
    }
    yield "rgb-half-noisy 1024x512", {
        c: (smooth + rng.standard_normal((h, w)) * 0.3).astype(np.float16) for c in "RGB"
    }
    yield "depth-float 1024x512", {"Z": (100 + 50 * smooth + grain).astype(np.float32)}
    yield "mixed h/f/u 1024x512", {
        "R": (smooth + grain).astype(np.float16),
        "Z": (10 * smooth).astype(np.float32),
        "id": ((x // 64) + (y // 64) * 16).astype(np.uint32),
    }
    yield "sparse-half 1024x512", {"Y": np.where(smooth > 0.9, smooth, 0).astype(np.float16)}


def best_of(fn, repeat):
    best = float("inf")
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t)
    return best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=7)
    args = ap.parse_args()
    rng = np.random.default_rng(7)
    tmp = tempfile.mkdtemp()
    print(f"{'image':26} {'MB':>6} {'vorn MB/s':>10} {'exr-1t MB/s':>12} {'exr-mt MB/s':>12}"
          f" {'copy MB/s':>10} {'ratio':>6}  chunks raw/piz")
    for name, channels in images(rng):
        path = os.path.join(tmp, "b.exr")
        pe.write_exr(path, channels)
        image = pe.read_exr(path)
        work = [(c.data, image.width, c.n_lines, image.sizes) for c in image.chunks]
        total = sum(2 * w * n * sum(s) for _, w, n, s in work)
        for c in image.chunks:  # correctness before speed
            assert vorn_piz.piz_decode(c.data, image.width, c.n_lines, image.sizes) == \
                pe.expected_words(channels, image, c)
        n_raw = sum(pe.is_stored_raw(image, c) for c in image.chunks)

        def run_vorn():
            for a in work:
                vorn_piz.piz_decode(*a)

        def run_exr():
            with OpenEXR.File(path) as f:
                for ch in f.channels().values():
                    ch.pixels

        src = bytes(total)

        def run_copy():
            bytearray(src)

        t_vorn = best_of(run_vorn, args.repeat)
        OpenEXR.set_global_thread_count(0)
        t_exr1 = best_of(run_exr, args.repeat)
        OpenEXR.set_global_thread_count(os.cpu_count() or 1)
        t_exrm = best_of(run_exr, args.repeat)
        t_copy = best_of(run_copy, args.repeat)
        mb = total / 1e6
        print(f"{name:26} {mb:6.1f} {mb / t_vorn:10.0f} {mb / t_exr1:12.0f} {mb / t_exrm:12.0f}"
              f" {mb / t_copy:10.0f} {t_exr1 / t_vorn:6.2f}  {n_raw}/{len(work) - n_raw}")


if __name__ == "__main__":
    main()
