"""piz_decode over channel layouts real files rarely have: one-word samples
beside empty channels, more than four channels, samples of three or more
words, width 1 and odd shapes, stored and PIZ-coded. Expected bytes come from
a NumPy reference that reshapes whole arrays and runs the wavelet a level at
a time on index grids."""

import random
import zlib

import numpy as np
import pytest

import piz_exr as pe
from vorn_piz import piz_decode

LAYOUTS = [  # width, n_lines, sizes
    (1, 7, [1, 1, 1]),
    (5, 11, [1, 0, 1]),
    (9, 6, [1, 1, 1, 1]),
    (4, 3, [0, 1, 0, 0, 1, 1, 1]),
    (3, 5, [1] * 5),
    (7, 9, [2, 1, 3]),
    (6, 17, [4]),
    (33, 5, [2, 0, 2]),
    (17, 33, [1, 2]),
    (2, 2, [5, 1]),
]
IDS = [f"{w}x{n}-{'.'.join(map(str, s))}" for w, n, s in LAYOUTS]


def rng_for(*key):
    return random.Random(zlib.crc32(repr(key).encode()))


def interleave_reference(planes):
    """planes: per channel with words, an (n_lines, width, size) array."""
    return np.concatenate(planes, axis=2).astype("<u2").tobytes()


def stored_reference(chunk, width, n_lines, sizes):
    lines = np.frombuffer(chunk, "<u2").reshape(n_lines, -1)
    planes, at = [], 0
    for z in (z for z in sizes if z > 0):
        planes.append(lines[:, at:at + width * z].reshape(n_lines, width, z))
        at += width * z
    return interleave_reference(planes)


# The inverse Haar pair steps on arrays of words.
def d14(l, h):
    l, h = (v.astype(np.uint16).view(np.int16).astype(np.int64) for v in (l, h))
    a = l + (h & 1) + (h >> 1)
    return a & 0xFFFF, (a - h) & 0xFFFF


def d16(l, h):
    b = (l - (h >> 1)) & 0xFFFF
    return (h + b - 0x8000) & 0xFFFF, b


def inverse_wavelet(a, d):
    """In place on a (ny, nx, words) int64 array, one whole level at a time."""
    ny, nx = a.shape[:2]
    p = 1
    while p <= min(nx, ny):
        p *= 2
    p2, p = p // 2, p // 4
    while p >= 1:
        top = np.arange(ny // p2) * p2
        bottom = top + p
        cols = np.arange(2 * (nx // p2) + bool(nx & p)) * p
        left = np.arange(nx // p2) * p2
        right = left + p
        a[np.ix_(top, cols)], a[np.ix_(bottom, cols)] = d(a[np.ix_(top, cols)], a[np.ix_(bottom, cols)])
        rows = list(top) + list(bottom) + ([(ny // p2) * p2] if ny & p else [])
        a[np.ix_(rows, left)], a[np.ix_(rows, right)] = d(a[np.ix_(rows, left)], a[np.ix_(rows, right)])
        p2, p = p, p // 2


def piz_reference(words, values, width, n_lines, sizes):
    lut = np.zeros(65536, np.int64)
    lut[:len(values)] = sorted(values)
    d = d14 if len(values) <= 16384 else d16
    w = np.array(words, np.int64)
    planes, at = [], 0
    for z in (z for z in sizes if z > 0):
        plane = w[at:at + width * n_lines * z].reshape(n_lines, width, z).copy()
        at += plane.size
        inverse_wavelet(plane, d)
        planes.append(lut[plane])
    return interleave_reference(planes)


@pytest.mark.parametrize("width,n_lines,sizes", LAYOUTS, ids=IDS)
def test_stored_layouts(width, n_lines, sizes):
    rng = rng_for("stored", width, n_lines, sizes)
    chunk = rng.randbytes(2 * width * n_lines * sum(sizes))
    assert piz_decode(chunk, width, n_lines, sizes) == stored_reference(chunk, width, n_lines, sizes)


# Value tables: a few values (14-bit rule, most indices past the table's end)
# and every third value (16-bit rule), with the words drawn around its end.
TABLES = {
    "sparse-14": ({0, 7, 300, 4096, 65535}, (0, 9)),
    "dense-16": (set(range(0, 65536, 3)), (21700, 21900)),
}


@pytest.mark.parametrize("table", TABLES)
@pytest.mark.parametrize("width,n_lines,sizes", LAYOUTS, ids=IDS)
def test_piz_layouts(width, n_lines, sizes, table):
    values, (lo, hi) = TABLES[table]
    rng = rng_for("piz", width, n_lines, sizes, table)
    words = [rng.randint(lo, hi) for _ in range(width * n_lines * sum(sizes))]
    first, last, bitmap = pe.bitmap_of(values)
    chunk = pe.piz_chunk(pe.encode_words(words), first, last, bitmap)
    want = piz_reference(words, values, width, n_lines, sizes)
    assert piz_decode(chunk, width, n_lines, sizes) == want
