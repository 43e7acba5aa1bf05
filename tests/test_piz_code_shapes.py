"""Huffman code-length tables of unusual shape, decoded over streams long
enough for the word-at-a-time reader: codes that overlap (accepted; the
first symbol in order wins where they do) and codes that leave part of a
14-bit prefix unused. The largest symbol of each table is the run symbol and
has no code here."""

import struct

import pytest

import piz_exr as pe
from piz_exr import BitWriter, huffman_block, length_table
from vorn_piz import piz_decode


def decode(block, n_raw):
    out = piz_decode(pe.piz_chunk(block), 1, n_raw, [1])
    return list(struct.unpack(f"<{n_raw}H", out))


def stream_of(codes, seq, extra=()):
    w = BitWriter()
    for s in seq:
        w.put(*codes[s])
    for value, n in extra:
        w.put(value, n)
    return w


@pytest.mark.parametrize("repeats", [1, 10, 40])
def test_overlapping_long_codes_first_symbol_wins(repeats):
    # One 16-bit code (10) leaves an odd count, so the 15-bit numbering
    # starts again at 0: 10 = 0000000000000000, 11 = 000000000000000,
    # 12 = 000000000000001, and the 14-bit 13 = 00000000000001. Sixteen
    # zero bits are 10 (tried first), never 11 followed by a zero.
    lengths = {10: 16, 11: 15, 12: 15, 13: 14}
    pattern = "0" * 16 + "00000000000001"
    w = BitWriter()
    for ch in pattern * repeats:
        w.put(int(ch), 1)
    block = huffman_block(10, 15, length_table(10, 15, lengths), w)
    assert decode(block, 2 * repeats) == [10, 13] * repeats


@pytest.mark.parametrize("repeats", [1, 12])
def test_code_ending_inside_a_prefix(repeats):
    # Five 16-bit codes 0..4: prefix 1 holds only code 4; its other bit
    # strings have no code.
    lengths = {10 + i: 16 for i in range(5)}
    codes = pe.canonical_codes(lengths)
    assert codes[14] == (4, 16)
    seq = [10, 14, 12, 13, 11] * repeats
    block = huffman_block(10, 15, length_table(10, 15, lengths), stream_of(codes, seq))
    assert decode(block, len(seq)) == seq
    bad = stream_of(codes, seq, extra=[(5, 16)])
    with pytest.raises(RuntimeError, match="^invalid Huffman code$"):
        decode(huffman_block(10, 15, length_table(10, 15, lengths), bad), len(seq) + 1)


def test_long_codes_of_many_lengths_share_one_prefix():
    # Lengths 17..20, then 16..15 and a complete short tail: prefix 0 holds
    # codes of several lengths, numbered from the longest down.
    lengths = {20: 20, 21: 20, 22: 19, 23: 18, 24: 17, 25: 16, 26: 15}
    lengths.update({27 + i: 14 - i for i in range(14)})
    codes = pe.canonical_codes(lengths)
    seq = [(i * 5) % 21 + 20 for i in range(300)]
    block = huffman_block(20, 41, length_table(20, 41, lengths), stream_of(codes, seq))
    assert decode(block, len(seq)) == seq
