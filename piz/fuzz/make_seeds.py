"""Writes the fuzz seed corpus (input layout in fuzz_piz.cpp): every chunk of
a few small PIZ files written by the OpenEXR package, and some stored as
they are (mode 0); the Huffman block of each PIZ chunk, with its own word
count and with a claim far beyond it (mode 1); and code-length tables of
unusual shape with short streams (mode 2); and the parameters, weights and
symbol bytes from which the target builds sound codes and encodes long
streams, some of them damaged at the end (mode 3).

So that the decoder's exact reader is reached as well as its fast one, some
blocks make the fast reader give up: sound tables whose stream faults only at
its last code (mode 1), and accepted tables that are not prefix-free (long
codes overlapping under one 14-bit prefix) under streams of ordinary short
codes (modes 1 and 2)."""

import os
import struct
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests"))
import piz_exr as pe  # noqa: E402


def chunk_seed(width, n_lines, sizes, data, stored=False):
    bits = sum(s << (2 * i) for i, s in enumerate(sizes))
    return struct.pack("<BHHBH", 0x80 if stored else 0, width, n_lines, len(sizes) - 1, bits) + data


def block_seed(n_raw, block):
    return struct.pack("<BI", 0x81 if n_raw > 0xFFFF else 1, n_raw) + block


def count_pair(count, length):
    if count <= 256:
        return bytes([count - 1, length])
    assert count % 256 == 0
    return bytes([count // 256 - 1, length | 0x80])


def built_seed(n_raw, min_symbol, pairs, lengths, stream_symbols):
    """pairs: (count, length) from min_symbol on; lengths: symbol -> length
    for the same table, to encode the stream."""
    codes = pe.canonical_codes(lengths)
    w = pe.BitWriter()
    for s in stream_symbols:
        w.put(*codes[s])
    stream = w.tobytes()
    pad = (-len(w)) % 8
    mode = next(m for m in range(2, 128, 4) if (m >> 3) & 7 == pad)
    head = struct.pack("<BI", mode | (0x80 if n_raw > 0xFFFF else 0), n_raw)
    head += struct.pack("<I", min_symbol)[:3] + bytes([len(pairs)])
    return head + b"".join(count_pair(c, n) for c, n in pairs) + stream


def long_code_tables():
    """(pairs, lengths, stream) of tables with many long codes under one
    prefix, completed by one code of each shorter length."""
    for n_long, length in [(1 << 12, 30), (1 << 12, 58), (1 << 9, 24)]:
        equiv = length - n_long.bit_length() + 1
        pairs = [(n_long, length)] + [(1, n) for n in range(equiv, 0, -1)]
        lengths = {i: length for i in range(n_long)}
        lengths.update({n_long + i: n for i, n in enumerate(range(equiv, 0, -1))})
        last = n_long - 1
        # (the last symbol, of length 1, is the run symbol)
        yield pairs, lengths, [last] * (4000 // length) + [n_long + equiv - 2] * 3
    # One code of every length 58..15 under prefix 0 (two of 58), and three
    # of 58 so that the 57-bit code overlaps one.
    for n58 in (2, 3):
        pairs = [(n58, 58)] + [(1, n) for n in range(57, 0, -1)]
        lengths = {i: 58 for i in range(n58)}
        lengths.update({n58 + i: n for i, n in enumerate(range(57, 0, -1))})
        yield pairs, lengths, [n58 + 57 - 15] * 100 + [0, 1] * 10


def restart_blocks(rng):
    """(n_raw, block) of mode 1: a sound table for 64 geometrically falling
    words and a rare run symbol (codes of 2 to 16 bits) with a stream of
    about 2 KiB that is sound throughout, ends in a run too long, or ends in
    its longest code cut short on a byte boundary; then the same table plus
    one code a bit longer than its longest, which canonical numbering puts
    under the longest code 0, with that code last."""
    n_words, run = 64, 65  # symbol 64 is free for the overlapping code
    weights = {s: 0.8**s for s in range(n_words)}
    weights[run] = 0.001
    p = np.array([weights[s] for s in range(n_words)])
    words = [int(w) for w in rng.choice(n_words, 4000, p=p / p.sum())]
    for overlap in (False, True):
        lengths = pe.huffman_lengths(weights)
        longest = max(lengths.values())
        if overlap:
            lengths[n_words] = longest + 1
        codes = pe.canonical_codes(lengths)
        under = {s for s, (c, n) in codes.items() if c >> max(0, n - 14) == 0}
        kept = [w for w in words if w not in under]
        bits = np.cumsum([codes[w][1] for w in kept])
        kept = kept[:int(np.searchsorted(bits, 8 * 2048, "right"))]
        table = pe.length_table(0, run, lengths)
        endings = [("last", [min(s for s in under if lengths[s] == longest)])] if overlap else \
            [("sound", []), ("run", []), ("cut", [])]
        for ending, extra in endings:
            stream = pe.BitWriter()
            for w in kept + extra:
                stream.put(*codes[w])
            n_raw = len(kept) + len(extra)
            if ending == "run":
                stream.put(*codes[run]).put(1, 8)
            elif ending == "cut":
                code, n = codes[max(lengths, key=lambda s: (lengths[s], s))]
                k = 13 - (len(stream) + 13) % 8
                stream.put(code >> (n - k), k)
                n_raw += 1
            yield n_raw, pe.huffman_block(0, run, table, stream)


def medium_overlap():
    """(pairs, lengths, stream) of mode 2: one 16-bit and two 15-bit codes
    under the 14-bit prefix 0 (the first 15-bit code is a prefix of the
    16-bit one), the rest one code of each length 14..1; a stream of short
    codes with the three overlapping ones here and there and last (written
    as their codes; where codes overlap, the rules may read other words)."""
    lengths = {0: 16, 1: 15, 2: 15}
    lengths.update({3 + i: n for i, n in enumerate(range(14, 0, -1))})
    pairs = [(1, 16), (2, 15)] + [(1, n) for n in range(14, 0, -1)] + [(1, 0)]  # the run symbol, 17, has no code
    short = [16, 15, 16, 14, 16, 13, 15, 16, 12, 16, 14, 11]
    stream = short * 20 + [0, 1, 2] + short * 20 + [2, 1, 0]
    return pairs, lengths, stream


EDGE_CAPS = [11, 12, 13, 14, 25, 26, 27, 28]  # kEdgeCaps of the target's mode 3 variant


def cap_byte(cap, edges):
    if edges:
        return EDGE_CAPS.index(cap)
    return 0 if cap == 58 else 16 if cap == 57 else next(b for b in range(24, 256) if 14 + b % 27 == cap)


def sound_seed(rng, min_symbol=0, stride=1, n_slots=256, max_gap=0, cap=30, run_weight=8, uniform=False,
               flat=False, repeats=1, damage=0, trailing=0, param=0, weights=None, n_sequence=2000, edges=False):
    """Mode 3: the target builds the code and the stream from these (layout in
    fuzz_piz.cpp); max_gap None puts the run symbol at 65536; cap 14..40, 57
    or 58, or with `edges` (the variant) one of EDGE_CAPS."""
    at = min_symbol if min_symbol < 64 else 0x8000 | min_symbol // 2
    slots = n_slots - 1 if n_slots <= 1024 else 0xC000 | (n_slots - 1) // 4
    head = struct.pack("<BHBH", 0x83 if edges else 3, at, 0 if stride == 1 else 160 + (stride - 2) // 3, slots)
    head += bytes([224 if max_gap is None else 128 + max_gap // 3 if max_gap else 0, cap_byte(cap, edges),
                   run_weight, int(uniform) | int(flat) << 1 | (repeats - 1) << 2,
                   damage | (trailing + 11 if trailing else 0) << 4, param])
    if weights is None:
        weights = rng.integers(1, 256, 64, np.uint8).tobytes()
    return head + bytes([len(weights) - 1]) + weights + rng.integers(0, 256, n_sequence, np.uint8).tobytes()


def sound_seeds(rng):
    """Mode 3: plain and spread weights, tables near 0 and up to 65536, caps
    that cut Huffman lengths, one seed for each kind of damage, and seeds of
    the variant."""
    yield sound_seed(rng, flat=True)
    yield sound_seed(rng, n_slots=1000, cap=20, repeats=4)
    yield sound_seed(rng, n_slots=3000, cap=14, repeats=2)
    yield sound_seed(rng, min_symbol=60000, stride=5, n_slots=1000, max_gap=None, cap=58, repeats=3)
    # One Fibonacci weight of each size: a chain of codes down to the cap,
    # read by 16-bit indexes so that the longest codes occur.
    for cap in (57, 58):
        yield sound_seed(rng, n_slots=61, cap=cap, run_weight=61, uniform=True, weights=bytes(range(1, 62)))
    yield sound_seed(rng, n_slots=200, cap=40, uniform=True, run_weight=0x30)
    yield sound_seed(rng, n_slots=20000, max_gap=240, flat=True, n_sequence=600, repeats=8)
    for damage in range(9, 16):
        yield sound_seed(rng, n_slots=64, cap=24, run_weight=0x60, damage=damage, trailing=damage % 3,
                         param=int(rng.integers(0, 256)), n_sequence=500)
    # The variant: lengths about the lookup width and the longest plain
    # code, long streams (read in two lanes), now and then damaged.
    for i, cap in enumerate(EDGE_CAPS):
        yield sound_seed(rng, n_slots=400 + 300 * i, cap=cap, run_weight=i, repeats=3, damage=9 + i % 7,
                         param=int(rng.integers(0, 256)), n_sequence=4000, edges=True)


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
    seeds = []
    for channels in images:
        path = os.path.join(tmp, "s.exr")
        pe.write_exr(path, channels)
        im = pe.read_exr(path)
        for c in im.chunks:
            seeds.append(chunk_seed(im.width, c.n_lines, im.sizes, c.data))
            seeds.append(chunk_seed(im.width, c.n_lines, im.sizes, bytes(rng.integers(0, 256, 4000, np.uint8)),
                                    stored=True))
            if pe.is_stored_raw(im, c):
                continue
            first, last = struct.unpack_from("<HH", c.data)
            u = 4 + (last - first + 1 if first <= last else 0)
            (hl,) = struct.unpack_from("<i", c.data, u)
            g = im.width * c.n_lines * sum(im.sizes)
            seeds.append(block_seed(g, c.data[u + 4:u + 4 + hl]))
            seeds.append(block_seed(2**31 - 1, c.data[u + 4:u + 4 + hl]))
    for pairs, lengths, stream in [*long_code_tables(), medium_overlap()]:
        seeds.append(built_seed(len(stream), 0, pairs, lengths, stream))
    for n_raw, block in restart_blocks(rng):
        seeds.append(block_seed(n_raw, block))
    seeds.extend(sound_seeds(rng))
    for i, seed in enumerate(seeds):
        with open(os.path.join(out_dir, f"seed{i}"), "wb") as f:
            f.write(seed)
    print(f"{len(seeds)} seeds in {out_dir}")


if __name__ == "__main__":
    main(sys.argv[1])
