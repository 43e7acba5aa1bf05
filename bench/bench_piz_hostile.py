"""Cost of crafted but valid PIZ chunks beside an ordinary one, in one run.

    VORN_BUILD_DIR=build-x .venv/bin/python bench/bench_piz_hostile.py [--repeat N]

Each hostile chunk is one column of 16-bit words (no wavelet level runs, the
value table is the identity), about 64 KiB long, whose Huffman block uses
code-length tables the format admits but an encoder would rarely write. The
ordinary chunk is a 32-line chunk of a 1920-pixel RGBA HALF image (gradient
plus noise) written by the OpenEXR package. For each: the best time of a
piz_decode call, its cost per byte moved (chunk bytes in plus result bytes
out) and that cost over the ordinary chunk's.
"""

import argparse
import os
import struct
import sys
import tempfile
import time

# Idle BLAS threads of NumPy would spin beside the timed calls.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
import numpy as np  # noqa: E402

from common import use_dev_build

use_dev_build()
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests"))
import piz_exr as pe  # noqa: E402
import vorn_piz  # noqa: E402

STREAM_BITS = 64 * 1024 * 8


def bit_string(fields):
    """(value, n) fields, most significant bit first, as a '0'/'1' string."""
    return "".join(format(v, f"0{n}b") if n else "" for v, n in fields)


def to_bytes(bits):
    bits += "0" * (-len(bits) % 8)
    return int(bits, 2).to_bytes(len(bits) // 8, "big") if bits else b""


def length_fields(min_symbol, max_symbol, lengths):
    """Code-length table: 6-bit lengths, gaps of 6 or more as run fields."""
    out = []
    s = min_symbol
    while s <= max_symbol:
        if s in lengths:
            out.append((lengths[s], 6))
            s += 1
            continue
        gap = 0
        while s + gap <= max_symbol and s + gap not in lengths and gap < 261:
            gap += 1
        if gap >= 6:
            out += [(63, 6), (gap - 6, 8)]
        else:
            out += [(0, 6)] * gap
        s += gap
    return bit_string(out)


def chunk_of(lengths, max_symbol, stream_fields, words):
    """A one-column PIZ chunk; returns (chunk, n_lines, expected bytes)."""
    table = to_bytes(length_fields(0, max_symbol, lengths))
    bits = bit_string(stream_fields)
    block = struct.pack("<IIIiI", 0, max_symbol, len(table), len(bits), 0) + table + to_bytes(bits)
    return pe.piz_chunk(block), len(words), np.asarray(words, "<u2").tobytes()


def chain(first_symbol, lengths_from, lengths_to):
    """One symbol for each length from lengths_from down to lengths_to."""
    return {first_symbol + i: n for i, n in enumerate(range(lengths_from, lengths_to - 1, -1))}


def long_prefix(n_long, long_length, run_is_last=False, filler=None):
    """n_long codes of long_length bits under the 14-bit prefix 0, completed
    by one code of each shorter length down to 1; the stream repeats the last
    long code (each time as a run of one word when run_is_last), or with
    `filler` (a short length) alternates it with a short code."""
    assert n_long & (n_long - 1) == 0
    equiv = long_length - n_long.bit_length() + 1  # the long codes fill one code of this length
    lengths = {i: long_length for i in range(n_long)}
    lengths.update(chain(n_long, equiv, 1))
    max_symbol = n_long + equiv if not run_is_last else n_long - 1
    if run_is_last:
        # Move the short chain below the long codes: the largest long symbol is the run symbol.
        lengths = {s + equiv: n for s, n in lengths.items() if n == long_length}
        lengths.update(chain(0, equiv, 1))
        max_symbol = equiv + n_long - 1
    codes = pe.canonical_codes(lengths)
    last = max(s for s, n in lengths.items() if n == long_length)
    short = min(s for s, n in lengths.items() if n == (filler or 1))
    fields, words = [], []
    if run_is_last:
        per = long_length + 8
        fields.append(codes[short])
        words.append(short)
        n = (STREAM_BITS - codes[short][1]) // per
        fields += [codes[last], (1, 8)] * n
        words += [short] * n
    elif filler:
        # A 7-bit lead puts every long code at bit 7 of a byte.
        lead = min(s for s, m in lengths.items() if m == 7)
        fields.append(codes[lead])
        words.append(lead)
        n = STREAM_BITS // (long_length + filler)
        fields += [codes[last], codes[short]] * n
        words += [last, short] * n
    else:
        n = STREAM_BITS // long_length
        fields += [codes[last]] * n
        words += [last] * n
    return chunk_of(lengths, max_symbol, fields, words)


def every_length_one_prefix(overlap=False):
    """Prefix 0 holds one code of every length 58..15 (two of 58); the
    stream repeats the one tried last, the 15-bit code of the largest symbol.
    With `overlap`, a third 58-bit code is overlapped by the 57-bit one: the
    table is accepted, but a prefix may then match several codes."""
    lengths = {0: 58, 300: 58} if overlap else {0: 58}
    lengths.update(chain(1, 58, 15))
    short = chain(100, 14, 1)
    lengths.update(short)
    lengths[200] = 15
    del lengths[1 + 58 - 15]
    codes = pe.canonical_codes(lengths)
    n = STREAM_BITS // 15
    return chunk_of(lengths, 301 if overlap else 201, [codes[200]] * n, [200] * n)


def zero_runs():
    """A 1-bit run code with a count of 0, over and over: input, no output."""
    lengths = {0: 1, 1: 1}
    n = STREAM_BITS // 9
    fields = [(0, 1)] + [(1, 1), (0, 8)] * n + [(0, 1)]
    return chunk_of(lengths, 1, fields, [0, 0])


def ordinary(tmp):
    rng = np.random.default_rng(7)
    h, w = 128, 1920
    y, x = np.mgrid[0:h, 0:w].astype(np.float32)
    smooth = np.sin(x / 97.0) * np.cos(y / 53.0)
    grain = rng.standard_normal((h, w)).astype(np.float32) * 0.02
    channels = {c: (smooth * (i + 1) + grain).astype(np.float16) for i, c in enumerate("RGBA")}
    path = os.path.join(tmp, "o.exr")
    pe.write_exr(path, channels)
    image = pe.read_exr(path)
    c = image.chunks[1]
    return c.data, image.width, c.n_lines, image.sizes, pe.expected_words(channels, image, c)


def best_time(fn, repeat):
    best, spent, runs = float("inf"), 0.0, 0
    while runs < repeat or (spent < 0.3 and runs < 50 * repeat):
        t = time.perf_counter()
        fn()
        dt = time.perf_counter() - t
        best, spent, runs = min(best, dt), spent + dt, runs + 1
    return best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    tmp = tempfile.mkdtemp()
    data, width, n_lines, sizes, expected = ordinary(tmp)
    cases = [("ordinary: RGBA HALF 1920x32", data, width, n_lines, sizes, expected)]
    for name, make in [
        ("32768 x 30-bit, one prefix", lambda: long_prefix(1 << 15, 30)),
        ("same, run symbol last 30-bit", lambda: long_prefix(1 << 15, 30, run_is_last=True)),
        ("32768 x 58-bit, one prefix", lambda: long_prefix(1 << 15, 58)),
        ("same, run symbol last 58-bit", lambda: long_prefix(1 << 15, 58, run_is_last=True)),
        ("58-bit at bit 7, 6-bit filler", lambda: long_prefix(1 << 15, 58, filler=6)),
        ("lengths 58..15 under one prefix", every_length_one_prefix),
        ("same, one overlap (checked table)", lambda: every_length_one_prefix(overlap=True)),
        ("1-bit run code, count 0", zero_runs),
    ]:
        chunk, lines, words = make()
        cases.append((name, chunk, 1, lines, [1], words))

    print(f"{'chunk':34} {'in KiB':>7} {'out KiB':>8} {'ms':>9} {'ns/byte':>8} {'x ordinary':>11}")
    base = None
    for name, chunk, w, lines, sz, expected in cases:
        assert vorn_piz.piz_decode(chunk, w, lines, sz) == expected, name
        t = best_time(lambda: vorn_piz.piz_decode(chunk, w, lines, sz), args.repeat)
        moved = len(chunk) + len(expected)
        per = t / moved * 1e9
        base = base or per
        print(f"{name:34} {len(chunk) / 1024:7.1f} {len(expected) / 1024:8.1f} {t * 1e3:9.3f}"
              f" {per:8.2f} {per / base:11.1f}")


if __name__ == "__main__":
    main()
