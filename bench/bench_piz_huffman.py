"""Speed of the PIZ Huffman block decoder alone, over the Huffman blocks of
the images of bench_piz.py, against two floors measured in the same run: a
copy of the same output, and the latency of one lookup in a table the size
of the decoder's word table.

    .venv/bin/python bench/bench_piz_huffman.py [--repeat N]

Builds bench/piz_huffman_module.cpp (with the worktree's piz/ decoder core)
into build-bench. For each image: MB/s of decoded 16-bit words over all its
PIZ-coded chunks (one thread; stored chunks have no block and are left out),
MB/s of copying each chunk's output with memcpy, and the decoder's speed as
a fraction of that copy. Then ns per decoded word (total decode time over
the words of the image's blocks) beside ns per step of a dependent-load
chain through a table of the word table's size (each entry gives the next
index, in one random cycle, so nothing can be prefetched; best of --repeat
walks), and their ratio, words per step: the words decoded in the time of
one lookup's latency. 1.0 means a word costs one dependent lookup; above it
the decoder overlaps its lookups or settles several words with one.
"""

import os
import struct
import sys

# Idle BLAS threads of NumPy would spin beside the timed calls.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
import numpy as np  # noqa: E402

import floor
from bench_piz import image_arguments, written_images

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests"))
import piz_exr as pe  # noqa: E402

B = floor.load("vorn_bench_piz")
CHAIN_STEPS = 1 << 22


def huffman_block(data):
    first, last = struct.unpack_from("<HH", data)
    u = 4 + (last - first + 1 if first <= last else 0)
    (length,) = struct.unpack_from("<i", data, u)
    return data[u + 4:u + 4 + length]


def main():
    repeat, image_set = image_arguments()
    print(f"lookup chain: {B.WORD_TABLE_BYTES // 1024} KiB table, {CHAIN_STEPS} steps a walk")
    print(f"{'image':26} {'MB':>6} {'huffman MB/s':>13} {'copy MB/s':>10} {'of copy':>8}"
          f" {'ns/word':>8} {'ns/step':>8} {'words/step':>11}  blocks")
    for name, _, _, image in written_images(image_set):
        blocks = [(huffman_block(c.data), image.width * c.n_lines * sum(image.sizes))
                  for c in image.chunks if not pe.is_stored_raw(image, c)]
        if not blocks:
            print(f"{name:26} every chunk stored: no Huffman block")
            continue
        words = sum(g for _, g in blocks)
        t_huff = B.huffman_seconds(blocks, repeat)
        t_copy = sum(B.copy_seconds(2 * g, repeat) for _, g in blocks)
        t_step = B.chain_step_seconds(CHAIN_STEPS, repeat)
        mb = 2 * words / 1e6
        ns_word = t_huff / words * 1e9
        print(f"{name:26} {mb:6.1f} {mb / t_huff:13.0f} {mb / t_copy:10.0f} {t_copy / t_huff:8.1%}"
              f" {ns_word:8.2f} {t_step * 1e9:8.2f} {t_step * 1e9 / ns_word:11.2f}  {len(blocks)}"
              f" ({B.exact_reader_blocks(blocks)} by the exact reader)")


if __name__ == "__main__":
    main()
