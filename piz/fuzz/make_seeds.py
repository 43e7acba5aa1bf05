"""Writes the fuzz seed corpus: every chunk of a few small PIZ files written by
the OpenEXR package (mode 0), and the Huffman block of each PIZ chunk (mode 1)."""

import os
import struct
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests"))
import piz_exr as pe  # noqa: E402


def main(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    rng = np.random.default_rng(3)
    tmp = tempfile.mkdtemp()
    y, x = np.mgrid[0:40, 0:60]
    images = [
        {"Y": (np.sin(x / 7) * np.cos(y / 5)).astype(np.float16)},
        {"R": rng.standard_normal((40, 60)).astype(np.float16),
         "Z": (x * 0.5 + y).astype(np.float32), "id": (x // 8 + y // 8).astype(np.uint32)},
        {"U": (np.arange(40 * 60, dtype=np.uint32) * 7).reshape(40, 60)},
        {"S": np.where(rng.random((40, 60)) > 0.95, 1.0, 0.0).astype(np.float16)},
    ]
    n = 0
    for channels in images:
        path = os.path.join(tmp, "s.exr")
        pe.write_exr(path, channels)
        im = pe.read_exr(path)
        sizes = im.sizes
        code = (len(sizes) - 1) | sum(s << (2 + 2 * i) for i, s in enumerate(sizes))
        for c in im.chunks:
            with open(os.path.join(out_dir, f"chunk{n}"), "wb") as f:
                f.write(bytes([0, im.width, c.n_lines, code]) + c.data)
            n += 1
            if pe.is_stored_raw(im, c):
                continue
            first, last = struct.unpack_from("<HH", c.data)
            u = 4 + (last - first + 1 if first <= last else 0)
            (hl,) = struct.unpack_from("<i", c.data, u)
            g = im.width * c.n_lines * sum(sizes)
            if g < 0x8000:
                with open(os.path.join(out_dir, f"block{n}"), "wb") as f:
                    f.write(bytes([1, g & 0xFF, g >> 8]) + c.data[u + 4:u + 4 + hl])
    print(f"{len(os.listdir(out_dir))} seeds in {out_dir}")


if __name__ == "__main__":
    main(sys.argv[1])
