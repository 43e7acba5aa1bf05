"""Cost of crafted PIZ chunks beside an ordinary one, in one run.

    VORN_BUILD_DIR=build-x .venv/bin/python bench/bench_piz_hostile.py [--repeat N]

Each hostile chunk is one column of 16-bit words (no wavelet level runs, the
value table is the identity) whose Huffman block carries a stream of about
64 KiB. The ordinary chunk is a 32-line chunk of a 1920-pixel RGBA HALF image
(gradient plus noise) written by the OpenEXR package.

The first group uses valid blocks with code-length tables the format admits
but an encoder would rarely write (many long codes under one prefix, runs of
count 0).

The second group forces the decoder's restart as late as possible: the fast
reader must give up on each block and the exact reader decode it again from
its start, and each figure must stay within 20x the ordinary chunk's.
  - A sound table (prefix-free and complete, of the shape an encoder writes
    for wavelet words) whose stream faults only at its very last code: a run
    past the word count ("Huffman data too long"), or a long code cut short
    by the stream's end ("invalid Huffman code").
  - Tables that are not prefix-free but are accepted (codes over 14 bits
    that overlap under one 14-bit prefix), with a stream of mostly ordinary
    short codes whose one code under the overlapping prefix comes last.

Each case's result (its words, or its exact error message) is checked before
it is timed. For each: the best time of a piz_decode call (for a fault, of
the raising call), its cost per byte moved (chunk bytes in plus the bytes
the call produces, or would have produced had the last code been sound) and
that cost over the ordinary chunk's.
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
WITHIN = 20  # the bound on a restart case's cost over the ordinary chunk's


class Fault(str):
    """The message a case's piz_decode call must raise."""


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
    """A one-column PIZ chunk; returns (chunk, n_lines, expected bytes). A
    case that must fail returns a Fault as its expected result instead."""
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


def every_length_one_prefix(overlap=False, short_stream=False):
    """Prefix 0 holds one code of every length 58..15 (two of 58); the
    stream repeats the one tried last, the 15-bit code of the largest symbol.
    With `overlap`, a third 58-bit code is overlapped by the 57-bit one: the
    table is accepted, but a prefix may then match several codes. With
    `short_stream`, the stream is instead short codes (1 to 14 bits, drawn
    as often as their length says) with that 15-bit code only last."""
    lengths = {0: 58, 300: 58} if overlap else {0: 58}
    lengths.update(chain(1, 58, 15))
    short = chain(100, 14, 1)
    lengths.update(short)
    lengths[200] = 15
    del lengths[1 + 58 - 15]
    codes = pe.canonical_codes(lengths)
    max_symbol = 301 if overlap else 201
    if short_stream:
        words = random_words({s: 2.0**-n for s, n in short.items()}, codes, room=STREAM_BITS - 15) + [200]
        return chunk_of(lengths, max_symbol, [codes[w] for w in words], words)
    n = STREAM_BITS // 15
    return chunk_of(lengths, max_symbol, [codes[200]] * n, [200] * n)


def zero_runs():
    """A 1-bit run code with a count of 0, over and over: input, no output."""
    lengths = {0: 1, 1: 1}
    n = STREAM_BITS // 9
    fields = [(0, 1)] + [(1, 1), (0, 8)] * n + [(0, 1)]
    return chunk_of(lengths, 1, fields, [0, 0])


N_WORDS = 256  # words 0..255; symbol 256 is free for an extra code, 257 is the run symbol
RUN = N_WORDS + 1


def wavelet_like():
    """symbol -> weight: words whose frequency falls off geometrically, as
    wavelet words do, and a rare run symbol. Their Huffman code has codes of
    4 to 30 bits."""
    weights = {s: 0.93**s for s in range(N_WORDS)}
    weights[RUN] = 0.001
    return weights


def random_words(weights, codes, exclude=(), room=STREAM_BITS - 64, seed=11):
    """Words drawn by weight (never a run, never one in `exclude`) until
    their codes fill `room` bits."""
    rng = np.random.default_rng(seed)
    symbols = [s for s in weights if s != RUN and s not in exclude]
    p = np.array([weights[s] for s in symbols])
    drawn = rng.choice(symbols, size=room // 2, p=p / p.sum())
    bits = np.cumsum([codes[s][1] for s in drawn])
    return [int(s) for s in drawn[:int(np.searchsorted(bits, room, "right"))]]


def sound_table_last_fault(kind):
    """The wavelet-like sound table with a ~64 KiB stream that is sound up to
    its last code. kind "run": a run of count 1 after the last of the
    expected words. kind "cut": the first 6 to 13 bits of the longest code,
    ending the stream on a byte boundary (so no padding is read as code
    bits), where one more word is expected."""
    weights = wavelet_like()
    lengths = pe.huffman_lengths(weights)
    codes = pe.canonical_codes(lengths)
    words = random_words(weights, codes)
    fields = [codes[w] for w in words]
    # The same stream without its last code must decode: the table is accepted and sound.
    control, lines, expected = chunk_of(lengths, RUN, fields, words)
    assert vorn_piz.piz_decode(control, 1, lines, [1]) == expected
    if kind == "run":
        fields += [codes[RUN], (1, 8)]
        chunk, lines, _ = chunk_of(lengths, RUN, fields, words)
        return chunk, lines, Fault("Huffman data too long")
    code, n = codes[max(lengths, key=lambda s: (lengths[s], s))]
    used = sum(m for _, m in fields)
    k = 13 - (used + 13) % 8
    fields.append((code >> (n - k), k))
    chunk, _, _ = chunk_of(lengths, RUN, fields, words)
    return chunk, len(words) + 1, Fault("invalid Huffman code")


def sound_table_plus_overlap():
    """The wavelet-like sound table plus one code a bit longer than its
    longest: canonical numbering gives it the code 0, under the longest
    code 0 (both past 14 bits, so the table is accepted). The stream draws
    no code under their 14-bit prefix until the last, that longest code 0,
    which the byte-wise rules decode as its own symbol (tried before the
    added, larger one)."""
    weights = wavelet_like()
    lengths = pe.huffman_lengths(weights)
    longest = max(lengths.values())
    lengths[N_WORDS] = longest + 1
    codes = pe.canonical_codes(lengths)
    under = {s for s, (c, n) in codes.items() if n > 14 and c >> (n - 14) == 0}
    last = min(s for s in under if lengths[s] == longest)
    assert codes[last][0] == 0 and codes[N_WORDS][0] == 0
    words = random_words(weights, codes, exclude=under) + [last]
    return chunk_of(lengths, RUN, [codes[w] for w in words], words)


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


def column(case):
    """A one-column case (chunk, n_lines, expected) as piz_decode's arguments
    and the expected result."""
    chunk, n_lines, expected = case
    return chunk, 1, n_lines, [1], expected


def outcome(chunk, width, n_lines, sizes):
    """piz_decode's result, or the Fault it raised."""
    try:
        return vorn_piz.piz_decode(chunk, width, n_lines, sizes)
    except RuntimeError as e:
        return Fault(e)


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
    groups = [(None, [("ordinary: RGBA HALF 1920x32", data, width, n_lines, sizes, expected)])]
    for title, makers in [
        (None, [
            ("32768 x 30-bit, one prefix", lambda: long_prefix(1 << 15, 30)),
            ("same, run symbol last 30-bit", lambda: long_prefix(1 << 15, 30, run_is_last=True)),
            ("32768 x 58-bit, one prefix", lambda: long_prefix(1 << 15, 58)),
            ("same, run symbol last 58-bit", lambda: long_prefix(1 << 15, 58, run_is_last=True)),
            ("58-bit at bit 7, 6-bit filler", lambda: long_prefix(1 << 15, 58, filler=6)),
            ("lengths 58..15 under one prefix", every_length_one_prefix),
            ("same, one overlap (checked table)", lambda: every_length_one_prefix(overlap=True)),
            ("1-bit run code, count 0", zero_runs),
        ]),
        (f"restart as late as possible (within {WITHIN}x the ordinary chunk):", [
            ("sound, last code a run too long", lambda: sound_table_last_fault("run")),
            ("sound, last code cut short", lambda: sound_table_last_fault("cut")),
            ("sound + overlap, overlapped last", sound_table_plus_overlap),
            ("58..15 overlap, short codes", lambda: every_length_one_prefix(overlap=True, short_stream=True)),
        ]),
    ]:
        groups.append((title, [(name, *column(make())) for name, make in makers]))

    print(f"{'chunk':34} {'in KiB':>7} {'out KiB':>8} {'ms':>9} {'ns/byte':>8} {'x ordinary':>11}")
    base = None
    for title, cases in groups:
        if title:
            print(title)
        for name, chunk, w, lines, sz, expected in cases:
            got = outcome(chunk, w, lines, sz)
            assert got == expected, (name, got if isinstance(got, Fault) else "words that differ")
            t = best_time(lambda: outcome(chunk, w, lines, sz), args.repeat)
            out_bytes = 2 * w * lines * sum(sz)
            per = t / (len(chunk) + out_bytes) * 1e9
            base = base or per
            over = "  over the bound" if title and per / base > WITHIN else ""
            print(f"{name:34} {len(chunk) / 1024:7.1f} {out_bytes / 1024:8.1f} {t * 1e3:9.3f}"
                  f" {per:8.2f} {per / base:11.1f}{over}")

if __name__ == "__main__":
    main()
