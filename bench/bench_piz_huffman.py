"""Speed of the PIZ Huffman block decoder alone, over the Huffman blocks of
the images of bench_piz.py, against a copy of the same output.

    .venv/bin/python bench/bench_piz_huffman.py [--repeat N]

Builds bench/piz_huffman_module.cpp (with the worktree's piz/huffman.cpp)
into build-bench. For each image: MB/s of decoded 16-bit words over all its
PIZ-coded chunks (one thread; stored chunks have no block and are left out),
MB/s of copying each chunk's output with memcpy, and the decoder's speed as
a fraction of that copy.
"""

import os
import struct
import sys
import tempfile

# Idle BLAS threads of NumPy would spin beside the timed calls.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
import numpy as np  # noqa: E402

import floor
from bench_piz import image_arguments

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests"))
import piz_exr as pe  # noqa: E402

B = floor.load("vorn_bench_piz")


def huffman_block(data):
    first, last = struct.unpack_from("<HH", data)
    u = 4 + (last - first + 1 if first <= last else 0)
    (length,) = struct.unpack_from("<i", data, u)
    return data[u + 4:u + 4 + length]


def main():
    repeat, image_set = image_arguments()
    tmp = tempfile.mkdtemp()
    print(f"{'image':26} {'MB':>6} {'huffman MB/s':>13} {'copy MB/s':>10} {'of copy':>8}  blocks")
    for name, channels in image_set:
        path = os.path.join(tmp, "h.exr")
        pe.write_exr(path, channels)
        image = pe.read_exr(path)
        blocks = [(huffman_block(c.data), image.width * c.n_lines * sum(image.sizes))
                  for c in image.chunks if not pe.is_stored_raw(image, c)]
        if not blocks:
            print(f"{name:26} every chunk stored: no Huffman block")
            continue
        total = 2 * sum(g for _, g in blocks)
        t_huff = B.huffman_seconds(blocks, repeat)
        t_copy = sum(B.copy_seconds(2 * g, repeat) for _, g in blocks)
        mb = total / 1e6
        print(f"{name:26} {mb:6.1f} {mb / t_huff:13.0f} {mb / t_copy:10.0f} {t_copy / t_huff:8.1%}"
              f"  {len(blocks)}")


if __name__ == "__main__":
    main()
