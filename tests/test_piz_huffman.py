"""The Huffman block of a PIZ chunk, on hand-built blocks. Blocks are wrapped
in a chunk whose value table is the identity and decoded as one column, so
no wavelet level runs and the output is the block's words themselves."""

import struct

import pytest

import piz_exr as pe
from piz_exr import BitWriter, huffman_block, length_table
from vorn_piz import piz_decode


def decode(block, n_raw, trailing=b""):
    chunk = pe.piz_chunk(block, trailing=trailing)
    out = piz_decode(chunk, 1 if n_raw else 0, n_raw, [1])
    return list(struct.unpack(f"<{n_raw}H", out))


def fails(message, block, n_raw, trailing=b""):
    with pytest.raises(RuntimeError, match=f"^{message}$"):
        decode(block, n_raw, trailing)


def bits(s):
    """A stream from a string of 0/1 (spaces ignored)."""
    w = BitWriter()
    for ch in s.replace(" ", ""):
        w.put(int(ch), 1)
    return w


# --- header ---------------------------------------------------------------------

@pytest.mark.parametrize("length", [0, 1, 19])
def test_short_block(length):
    block = b"\xff" * length
    assert decode(block, 0) == []
    fails("truncated Huffman data", block, 1)


def test_empty_symbol_range():
    block = huffman_block(1, 0, b"", b"", bit_count=0)
    assert len(block) == 20
    assert decode(block, 0) == []
    fails("Huffman data too short", block, 1)


@pytest.mark.parametrize("lo,hi", [(65537, 0), (0, 65537), (2**32 - 1, 5)])
def test_symbol_bound_above_65536(lo, hi):
    # Refused before the bit count, which would not fit either.
    fails("invalid Huffman table", huffman_block(lo, hi, b"", b"", bit_count=2**31 - 1), 0)


def test_symbol_65536_is_accepted():
    block = huffman_block(65536, 65536, length_table(65536, 65536, {}), b"", bit_count=0)
    assert decode(block, 0) == []


@pytest.mark.parametrize("bit_count", [9, -8, -2**31])
def test_stream_longer_than_block(bit_count):
    block = huffman_block(1, 0, b"", b"\0", bit_count=bit_count)
    fails("truncated Huffman data", block, 1)


@pytest.mark.parametrize("bit_count", [-1, -7, 0])
def test_tiny_negative_bit_count_means_no_stream(bit_count):
    assert decode(huffman_block(1, 0, b"", b"", bit_count=bit_count), 0) == []


def test_bit_count_beyond_what_follows_the_table():
    # 16 bits fit after the header (3 bytes) but not after the 2-byte table.
    table = length_table(0, 1, {0: 1, 1: 1})
    block = huffman_block(0, 1, table, b"\0", bit_count=16)
    assert len(block) == 23
    fails("invalid Huffman bit count", block, 1)


def test_bit_count_check_does_not_wrap_on_huge_blocks():
    # 2**28 bytes after the table: eight times that does not fit 32 bits.
    block = huffman_block(1, 0, b"", b"", bit_count=0, tail=bytes(2**28))
    chunk = struct.pack("<HHi", 8191, 0, len(block)) + block
    assert piz_decode(chunk, 0, 0, [1]) == b""


# --- code-length table -----------------------------------------------------------

def test_two_length_one_codes_in_symbol_order():
    block = huffman_block(3, 9, length_table(3, 9, {3: 1, 8: 1}), bits("0 1 1 0"))
    assert decode(block, 4) == [3, 8, 8, 3]


def test_third_length_one_code_does_not_fit():
    block = huffman_block(3, 9, length_table(3, 9, {3: 1, 5: 1, 8: 1}), bits("0"))
    fails("invalid Huffman code", block, 1)


def test_shorter_codes_numbered_after_longer():
    # Lengths 1, 2, 2 for 5, 6, 7 give the codes 1, 00 and 01.
    block = huffman_block(5, 8, length_table(5, 8, {5: 1, 6: 2, 7: 2}), bits("1 00 01 1 01"))
    assert decode(block, 5) == [5, 6, 7, 5, 7]


def test_run_field_of_261_symbols():
    # 63 then 255: symbols 0..260 have no code; 261 and 262 get "0" and "1".
    table = BitWriter().put(63, 6).put(255, 8).put(1, 6).put(1, 6).put(0, 6)
    block = huffman_block(0, 263, table, bits("1 0 0"))
    assert decode(block, 3) == [262, 261, 261]


@pytest.mark.parametrize("field,run", [(59, 2), (60, 3), (62, 5)])
def test_short_run_fields(field, run):
    table = BitWriter().put(field, 6).put(1, 6).put(1, 6).put(0, 6)
    block = huffman_block(10, 10 + run + 2, table, bits("1 0"))
    assert decode(block, 2) == [10 + run + 1, 10 + run]


@pytest.mark.parametrize("table,hi", [
    (BitWriter().put(63, 6).put(255, 8), 259),   # 261 symbols, 260 left
    (BitWriter().put(62, 6), 3),                 # 5 symbols, 4 left
    (BitWriter().put(1, 6).put(59, 6), 1),       # 2 symbols, 1 left
])
def test_run_field_past_max_symbol(table, hi):
    fails("Huffman table too long", huffman_block(0, hi, table, b"", bit_count=0), 0)


@pytest.mark.parametrize("table", [
    BitWriter().put(1, 6),                        # second 6-bit field needs a byte
    BitWriter().put(63, 6),                       # the 8-bit run count needs a byte
])
def test_table_running_past_block(table):
    # Trailing chunk bytes are not part of the block and must not be read.
    block = huffman_block(0, 300, table, b"", bit_count=0)
    fails("unexpected end of Huffman table", block, 0, trailing=b"\0" * 16)


def test_table_ending_exactly_at_block_end():
    table = length_table(0, 3, {0: 1, 1: 1})  # 24 bits, 3 bytes, nothing after
    assert decode(huffman_block(0, 3, table, b"", bit_count=0), 0) == []


# --- decode table ---------------------------------------------------------------

def test_two_long_codes_with_one_prefix():
    # 15-bit codes 0 and 1 share the 14-bit prefix 0; the 14-bit code is 1.
    table = length_table(10, 13, {10: 15, 11: 15, 12: 14})
    stream = bits("000000000000001 00000000000001 000000000000000 000000000000001")
    block = huffman_block(10, 13, table, stream)
    assert decode(block, 4) == [11, 12, 10, 11]


def test_long_code_without_match():
    # 16-bit codes 0 and 1 under prefix 0: the pattern 2 has the prefix, no code.
    table = length_table(10, 12, {10: 16, 11: 16})
    fails("invalid Huffman code", huffman_block(10, 12, table, bits("0" * 14 + "10")), 1)


@pytest.mark.parametrize("k", range(8))
def test_long_candidates_of_mixed_lengths_at_stream_end(k):
    # Prefix 0 holds two 16-bit codes (10, 11) before a 15-bit one (12); when
    # the stream ends with 15 bits buffered, the 16-bit ones are passed over.
    lengths = {10: 16, 11: 16, 12: 15}
    lengths.update({13 + i: 14 - i for i in range(14)})   # lengths 14..1: complete
    codes = pe.canonical_codes(lengths)
    assert codes[26] == (1, 1) and codes[12] == (1, 15)
    seq = [26] * k + [12]
    stream = BitWriter()
    for s in seq:
        stream.put(*codes[s])
    block = huffman_block(10, 27, length_table(10, 27, lengths), stream)
    assert decode(block, len(seq)) == seq


@pytest.mark.parametrize("lengths", [
    {10: 15, 11: 15, 12: 1},   # the short code comes after the long ones
    {10: 1, 11: 15, 12: 15},   # ... and before them
])
def test_short_code_over_long_prefix(lengths):
    fails("invalid Huffman table",
          huffman_block(10, 13, length_table(10, 13, lengths), bits("0" * 16)), 1)


def test_prefix_without_any_code():
    block = huffman_block(5, 6, length_table(5, 6, {5: 1}), bits("1" * 16))
    fails("invalid Huffman code", block, 1)


# --- stream ---------------------------------------------------------------------

def test_padding_bits_are_ignored():
    # Three symbols in 3 bits; the 5 padding bits are ones.
    block = huffman_block(5, 7, length_table(5, 7, {5: 1, 6: 1}), b"\x7f", bit_count=3)
    assert decode(block, 3) == [5, 6, 6]


def test_tail_code_longer_than_bits_left():
    block = huffman_block(5, 8, length_table(5, 8, {5: 1, 6: 2, 7: 2}), bits("1 0"))
    fails("invalid Huffman code", block, 2)


def test_run_repeats_previous_word():
    assert decode(pe.encode_words([7, 9, ("run", 3), 4]), 6) == [7, 9, 9, 9, 9, 4]


def test_run_ending_exactly_at_n_raw():
    assert decode(pe.encode_words([7, ("run", 2)]), 3) == [7, 7, 7]


@pytest.mark.parametrize("count", [0, 1, 3])
def test_run_before_any_word(count):
    fails("Huffman data too short", pe.encode_words([("run", count), 7]), 4)


def test_run_past_n_raw():
    fails("Huffman data too long", pe.encode_words([7, ("run", 3)]), 3)


def test_run_past_n_raw_as_first_code():
    fails("Huffman data too long", pe.encode_words([("run", 3)]), 2)


def test_word_past_n_raw():
    fails("Huffman data too long", pe.encode_words([1, 2, 3]), 2)


def test_too_few_words():
    fails("Huffman data too short", pe.encode_words([1, 2]), 3)


def test_run_count_after_stream_inside_block():
    # The count byte of a final run is taken after the stream's last byte.
    table = length_table(5, 6, {5: 1, 6: 1})
    block = huffman_block(5, 6, table, bits("0 1"), tail=b"\x02")
    assert decode(block, 3) == [5, 5, 5]


def test_run_count_past_block():
    table = length_table(5, 6, {5: 1, 6: 1})
    block = huffman_block(5, 6, table, bits("0 1"))
    fails("truncated Huffman data", block, 3, trailing=b"\x02" * 4)


def test_long_stream_with_every_code_length():
    # Lengths 1..16 plus two of 16 make a complete code; symbols 0..17.
    lengths = {i: i + 1 for i in range(16)}
    lengths[16] = 16
    codes = pe.canonical_codes(lengths)
    seq = [(i * 7) % 17 for i in range(500)]
    stream = BitWriter()
    for s in seq:
        stream.put(*codes[s])
    block = huffman_block(0, 17, length_table(0, 17, lengths), stream)
    assert decode(block, len(seq)) == seq


def test_runs_filling_every_bit_of_the_block():
    # One word then seven runs of 255 in exactly 64 bits: 1786 words, the most
    # that 8 bytes can give; one word more is too short.
    table = length_table(0, 1, {0: 1, 1: 1})
    block = huffman_block(0, 1, table, bits("0" + "1 11111111" * 7))
    assert len(block) == 20 + 2 + 8
    assert decode(block, 1786) == [0] * 1786
    fails("Huffman data too short", block, 1787)
