"""Decoding speed of vorn_piz over real PIZ chunks, beside the OpenEXR
package reading the same files in the same run (1920 x 1080 images).

    VORN_BUILD_DIR=build-x .venv/bin/python bench/bench_piz.py [--repeat N] [--size WxH]

For each image, speeds in MB/s of decoded 16-bit words: for piz_decode over
every chunk (chunks taken from the file's offset table beforehand, one
thread); for the OpenEXR package reading the whole file with its thread pool
off (its time includes opening and parsing the file and filling NumPy
arrays) and on; and a floor: one fresh copy of each chunk's output bytes,
called per chunk as piz_decode is. "vs exr" = vorn / OpenEXR single-threaded
and "vs copy" = vorn / floor, both as speed ratios (above 1: vorn faster).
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


def images(rng, w, h):
    y, x = np.mgrid[0:h, 0:w].astype(np.float32)
    smooth = np.sin(x / 97.0) * np.cos(y / 53.0)
    grain = rng.standard_normal((h, w)).astype(np.float32) * 0.02
    yield "rgba-half gradient+noise", {
        c: (smooth * (i + 1) + x / w + grain).astype(np.float16) for i, c in enumerate("RGBA")
    }
    # Noise this strong leaves PIZ nothing to gain: the writer stores almost
    # every chunk uncompressed.
    yield "rgb-half noisy (stored)", {
        c: (smooth + rng.standard_normal((h, w)) * 4.0).astype(np.float16) for c in "RGB"
    }
    yield "depth-float", {"Z": (100 + 50 * smooth + y / 8 + grain).astype(np.float32)}
    yield "mixed half/float/uint", {
        "R": (smooth + grain).astype(np.float16),
        "G": (0.5 * smooth + grain).astype(np.float16),
        "Z": (10 * smooth + y / 100).astype(np.float32),
        "id": ((x // 64) + (y // 64) * 64).astype(np.uint32),
    }
    spot = (np.hypot(x - w * 0.7, y - h * 0.4) < h / 12)
    yield "mostly-constant half", {
        c: np.where(spot, smooth * (i + 1), 0.25).astype(np.float16) for i, c in enumerate("RGB")
    }


def best_of(fns, repeat):
    """Best time of each function, the functions taking turns so that a load
    change on a shared machine hits them alike."""
    best = [float("inf")] * len(fns)
    for _ in range(repeat):
        for i, fn in enumerate(fns):
            t = time.perf_counter()
            fn()
            best[i] = min(best[i], time.perf_counter() - t)
    return best


def image_arguments():
    """The image benchmarks' command line (--repeat, --size WxH): the repeat
    count and the images at that size."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=9)
    ap.add_argument("--size", default="1920x1080")
    args = ap.parse_args()
    w, h = map(int, args.size.split("x"))
    return args.repeat, images(np.random.default_rng(7), w, h)


def written_images(image_set):
    """(name, channels, path, image) for each image: written by the OpenEXR
    package to a file of its own and taken apart again."""
    tmp = tempfile.mkdtemp()
    for i, (name, channels) in enumerate(image_set):
        path = os.path.join(tmp, f"{i}.exr")
        pe.write_exr(path, channels)
        yield name, channels, path, pe.read_exr(path)


def main():
    repeat, image_set = image_arguments()
    print(f"{'image':26} {'MB':>5} {'vorn MB/s':>10} {'exr-1t':>7} {'exr-mt':>7} {'copy':>6}"
          f" {'vs exr':>7} {'vs copy':>8}  chunks stored/piz")
    for name, channels, path, image in written_images(image_set):
        work = [(c.data, image.width, c.n_lines, image.sizes) for c in image.chunks]
        out_bytes = [2 * w_ * n * sum(s) for _, w_, n, s in work]
        total = sum(out_bytes)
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

        sources = [bytes(n) for n in out_bytes]

        def run_copy():
            for s in sources:
                bytearray(s)

        OpenEXR.set_global_thread_count(0)
        t_vorn, t_exr1, t_copy = best_of([run_vorn, run_exr, run_copy], repeat)
        OpenEXR.set_global_thread_count(os.cpu_count() or 1)
        (t_exrm,) = best_of([run_exr], repeat)
        OpenEXR.set_global_thread_count(0)
        mb = total / 1e6
        print(f"{name:26} {mb:5.1f} {mb / t_vorn:10.0f} {mb / t_exr1:7.0f} {mb / t_exrm:7.0f}"
              f" {mb / t_copy:6.0f} {t_exr1 / t_vorn:7.2f} {t_copy / t_vorn:8.3f}"
              f"  {n_raw}/{len(work) - n_raw}")


if __name__ == "__main__":
    main()
