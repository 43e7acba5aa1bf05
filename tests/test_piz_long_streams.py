"""Huffman streams long enough (tens of KiB) that the fast reader splits them
and reads both halves at once, the second half from a bit position that is
most likely inside a code. The words come from how each stream was written,
whether the halves fall into step or never do, with a run or a fault where
the halves meet or late in the second half.

Blocks are wrapped in a chunk whose value table is the identity and decoded
as one column, so the output is the block's words."""

import random
import struct

import pytest

import piz_exr as pe
from piz_exr import BitWriter, canonical_codes, huffman_block, length_table


block = pe.encoded_block  # (lengths, run_symbol, items, bit_count=...)


def words_of(items):
    out = []
    for item in items:
        out += [out[-1]] * item[1] if isinstance(item, tuple) else [item]
    return out


# Eight 3-bit codes, the last (17) the run symbol, never written: a reader
# starting at a bit position that is not a multiple of 3 reads valid codes
# forever and never falls into step.
THREES = {s: 3 for s in range(10, 18)}
# Lengths 1 to 20, one symbol each, and a second 20-bit code for the run
# symbol 120: codes shorter than the table's lookup, longer ones, and ones
# long enough for the range search; runs are 20-bit codes.
STAIRS = {100 + i: i + 1 for i in range(20)} | {120: 20}
RUN = 120


def stair_items(n, seed, runs=False, without=()):
    """n symbols drawn as their code lengths say, a run now and then."""
    rng = random.Random(seed)
    symbols = [s for s in STAIRS if s != RUN and s not in without]
    items = rng.choices(symbols, [2.0 ** -STAIRS[s] for s in symbols], k=n)
    if runs:
        for i in range(50, n, 97):
            items[i] = ("run", rng.randrange(256))
    return items


def test_the_tables_are_complete():
    for lengths in (THREES, STAIRS, VARIED):
        assert sum(2.0 ** -n for n in lengths.values()) == 1.0


@pytest.mark.parametrize("n", [30000, 30001, 30002])
def test_halves_never_in_step(n):
    # Whatever n, the middle byte boundary is a multiple of 3 bits for one of
    # the three counts only.
    items = [10 + (i * 5) % 7 for i in range(n)]
    assert pe.decode_column(block(THREES, 17, items), n) == items


@pytest.mark.parametrize("seed", range(6))
def test_words_and_runs_across_the_middle(seed):
    items = stair_items(60000, seed, runs=True)
    blk = block(STAIRS, RUN, items)
    assert len(blk) > 16384
    words = words_of(items)
    assert pe.decode_column(blk, len(words)) == words


@pytest.mark.parametrize("seed", range(3))
def test_ones_in_the_padding_bits(seed):
    items = stair_items(60001 + seed, seed)
    blk = bytearray(block(STAIRS, RUN, items))
    (bit_count,) = struct.unpack_from("<i", blk, 12)
    blk[-1] |= (1 << (-bit_count % 8)) - 1  # the one-bit code of 100, were they read
    assert pe.decode_column(bytes(blk), len(items)) == items


@pytest.mark.parametrize("shift", range(8))
def test_run_near_the_middle(shift):
    # About two bits a code: the run falls near the middle of the stream.
    items = stair_items(30000 + shift, 3) + [("run", 200), 105] + stair_items(30000, 4)
    words = words_of(items)
    assert pe.decode_column(block(STAIRS, RUN, items), len(words)) == words


# Without 100, the one-bit code "1" is no code; the other codes keep theirs,
# which are numbered from the longest length down.
WITHOUT_100 = {s: n for s, n in STAIRS.items() if s != 100}


def with_a_missing_code(items, where):
    """The block of `items` (100 not among them) under WITHOUT_100, with "1"
    written before the item at fraction `where`."""
    cut = int(len(items) * where)
    codes = canonical_codes(WITHOUT_100)
    w = BitWriter()
    for s in items[:cut]:
        w.put(*codes[s])
    w.put(1, 1)
    for s in items[cut:]:
        w.put(*codes[s])
    return huffman_block(101, RUN, length_table(101, RUN, WITHOUT_100), w)


@pytest.mark.parametrize("where", [0.3, 0.55, 0.8, 0.999])
def test_missing_code_in_either_half(where):
    assert all(canonical_codes(WITHOUT_100)[s] == canonical_codes(STAIRS)[s] for s in WITHOUT_100)
    items = stair_items(60000, 5, without=[100])
    assert pe.decode_column(with_a_missing_code(items, where), len(items) + 1) == "invalid Huffman code"


@pytest.mark.parametrize("n_raw_change, message", [(-1, "Huffman data too long"), (1, "Huffman data too short")])
def test_word_count_off_by_one(n_raw_change, message):
    items = stair_items(60000, 6, runs=True)
    words = words_of(items)
    assert pe.decode_column(block(STAIRS, RUN, items), len(words) + n_raw_change) == message


def test_last_run_past_the_room():
    items = stair_items(60000, 7) + [("run", 10)]
    words = words_of(items)
    assert pe.decode_column(block(STAIRS, RUN, items), len(words) - 5) == "Huffman data too long"


# Codes of 7 to 9 bits, one to a lookup, the run symbol's (255) among them:
# where the halves meet, the next code is as likely a run as a word, and a
# run repeats the word before it, which the second half's reader read out of
# step.
VARIED = {s: 7 if s < 64 else 8 if s < 128 else 9 for s in range(256)}


@pytest.mark.parametrize("seed", range(6))
def test_runs_where_the_halves_meet(seed):
    rng = random.Random(seed)
    items = []
    for _ in range(20000):
        items += [rng.randrange(255), ("run", rng.randrange(1, 4))]
    words = words_of(items)
    assert pe.decode_column(block(VARIED, 255, items), len(words)) == words


# One code of each length 1 to 27 and two of 28: codes of 26 bits and less
# are read two to a refill, longer ones one at a time, the run symbol's as a
# long code of 28 bits or as a short one of 5.
EDGES_LONG_RUN = {200 + i: i + 1 for i in range(27)} | {227: 28, 228: 28}
EDGES_SHORT_RUN = {200 + i: n for i, n in enumerate([1, 2, 3, 4, 6, *range(7, 28), 28, 28])} | {228: 5}


@pytest.mark.parametrize("seed", range(4))
@pytest.mark.parametrize("lengths", [EDGES_LONG_RUN, EDGES_SHORT_RUN], ids=["long run code", "short run code"])
def test_codes_about_the_longest_read_two_to_a_refill(lengths, seed):
    assert sum(2.0 ** -n for n in lengths.values()) == 1.0
    rng = random.Random(seed)
    symbols = [s for s in lengths if s != 228]
    items = rng.choices(symbols, [max(2.0 ** -lengths[s], 0.03) for s in symbols], k=12000)
    for i in range(40, len(items), 53 + seed):
        items[i] = ("run", rng.randrange(256))
    words = words_of(items)
    assert pe.decode_column(block(lengths, 228, items), len(words)) == words


# Stretches of few bits a code and of many: halves that hold very different
# numbers of codes, so that one lane is done long before the other and the
# one left is split again, or waits while the other's stretch is split.
DENSE = [100, 101, 102]         # 1 to 3 bits
MEDIUM = [105, 106, 107, 108]   # 6 to 9 bits
SPARSE = list(range(113, 120))  # 14 to 20 bits
BANDS = {
    "sparse then dense": [(SPARSE, 32), (DENSE, 32)],
    "dense then sparse": [(DENSE, 32), (SPARSE, 32)],
    "alternating": [(DENSE, 8), (SPARSE, 8)] * 4,
    "denser towards the end": [(SPARSE, 8), (MEDIUM, 16), (DENSE, 40)],
    "sparser towards the end": [(DENSE, 40), (MEDIUM, 16), (SPARSE, 8)],
}


def banded_items(bands, seed, runs=True, without=()):
    """Each band's symbols, uniformly drawn, for about its KiB of stream."""
    rng = random.Random(seed)
    items = []
    for symbols, kib in bands:
        symbols = [s for s in symbols if s not in without]
        mean_bits = sum(STAIRS[s] for s in symbols) / len(symbols)
        items += rng.choices(symbols, k=int(kib * 8192 / mean_bits))
    if runs:
        for i in range(30, len(items), 89):
            items[i] = ("run", rng.randrange(256))
    return items


@pytest.mark.parametrize("seed", range(2))
@pytest.mark.parametrize("bands", BANDS.values(), ids=BANDS.keys())
def test_lanes_done_at_different_times(bands, seed):
    items = banded_items(bands, seed)
    words = words_of(items)
    assert pe.decode_column(block(STAIRS, RUN, items), len(words)) == words


@pytest.mark.parametrize("where", [0.1, 0.45, 0.6, 0.9, 0.99])
@pytest.mark.parametrize("bands", BANDS.values(), ids=BANDS.keys())
def test_missing_code_among_lanes_done_at_different_times(bands, where):
    items = banded_items(bands, 9, runs=False, without=[100])
    assert pe.decode_column(with_a_missing_code(items, where), len(items) + 1) == "invalid Huffman code"


@pytest.mark.parametrize("n_raw_change, message", [(-1, "Huffman data too long"), (1, "Huffman data too short")])
@pytest.mark.parametrize("bands", BANDS.values(), ids=BANDS.keys())
def test_word_count_off_by_one_among_lanes_done_at_different_times(bands, n_raw_change, message):
    items = banded_items(bands, 11)
    words = words_of(items)
    assert pe.decode_column(block(STAIRS, RUN, items), len(words) + n_raw_change) == message
