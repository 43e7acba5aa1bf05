"""vorn_piz: module surface, argument handling and chunk-level decoding on
small hand-built chunks."""

import struct

import pytest

import piz_exr as pe
from conftest import skip_unless_address_space_can_be_capped
import vorn_piz
from vorn_piz import piz_decode


def words(b):
    return list(struct.unpack(f"<{len(b) // 2}H", b))


def raw(ws):
    return struct.pack(f"<{len(ws)}H", *ws)


# The inverse Haar pair steps, from the format's definition.
def d14(l, h):
    l = l - 65536 if l >= 32768 else l
    h = h - 65536 if h >= 32768 else h
    a = l + (h & 1) + (h >> 1)
    return a & 0xFFFF, (a - h) & 0xFFFF


def d16(l, h):
    b = (l - (h >> 1)) & 0xFFFF
    return (h + b - 32768) & 0xFFFF, b


def block_2x2(w, d):
    i00, i10 = d(w[0], w[2])
    i01, i11 = d(w[1], w[3])
    a, b = d(i00, i01)
    c, e = d(i10, i11)
    return [a, b, c, e]


# --- module surface ------------------------------------------------------------

def test_module_and_function_docs():
    assert vorn_piz.__doc__ == "Dependency-free OpenEXR PIZ (Huffman + wavelet + range) decoder"
    doc = piz_decode.__doc__
    assert "Decode a PIZ chunk into interleaved little-endian uint16 pixel bytes." in doc
    assert "piz_decode(chunk: bytes, width:" in doc and "-> bytes" in doc
    assert [n for n in dir(vorn_piz) if not n.startswith("_")] == ["piz_decode"]


def test_reimport_returns_cached_module():
    import importlib
    assert importlib.import_module("vorn_piz") is vorn_piz


def test_keyword_arguments():
    assert piz_decode(sizes=[1], n_lines=1, width=2, chunk=raw([7, 8])) == raw([7, 8])


class Index:
    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


class BytesSub(bytes):
    pass


@pytest.mark.parametrize("args", [
    (BytesSub(raw([1, 2])), 2, 1, [1]),
    (raw([1, 2]), Index(2), Index(1), [Index(1)]),
    (raw([1, 2]), 2, 1, (1,)),
    (raw([1, 2]), 2, 1, range(1, 2)),
    (raw([1, 2]), 2, 1, (x for x in [1])),
    (raw([1, 2]), 2, 1, {1}),
])
def test_accepted_argument_forms(args):
    assert piz_decode(*args) == raw([1, 2])


@pytest.mark.parametrize("args", [
    (bytearray(raw([1, 2])), 2, 1, [1]),
    (memoryview(raw([1, 2])), 2, 1, [1]),
    ("ab", 1, 1, [1]),
    (None, 1, 1, [1]),
    (raw([1, 2]), 2.0, 1, [1]),
    (raw([1, 2]), 2, 1, [1.0]),
    (raw([1, 2]), 2**31, 1, [1]),
    (raw([1, 2]), 2, -2**31 - 1, [1]),
    (raw([1, 2]), 2, 1, "1"),
    (raw([1, 2]), 2, 1, b"\x01"),
    (raw([1, 2]), 2, 1, None),
])
def test_unconvertible_arguments_raise_type_error(args):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        piz_decode(*args)


@pytest.mark.parametrize("width,n_lines,sizes,name", [
    (-1, 1, [1], "width"),
    (-1, -1, [1], "width"),         # both negative would give g > 0
    (1, -1, [1], "n_lines"),
    (1, 1, [1, -1], "sizes"),
    (0, 0, [-1], "sizes"),
    (1, 0, [2**31 - 1, 1], "sizes"),             # the sum leaves 32 bits
    (2, 0, [2**30], "width"),                    # width x S, even with no line
    (2**16, 2**16, [1], "n_lines"),              # g leaves 32 bits
    (46341, 46341, [1], "n_lines"),
])
def test_out_of_range_arguments_raise_value_error(width, n_lines, sizes, name):
    # Refused before the chunk is looked at: b"" would otherwise be truncated.
    with pytest.raises(ValueError, match=name):
        piz_decode(b"", width, n_lines, sizes)


def test_largest_g_is_accepted():
    # g = 2**31 - 1 words fits; the 3-byte chunk then fails on its own merits.
    with pytest.raises(RuntimeError, match="^truncated PIZ data$"):
        piz_decode(b"abc", 2**31 - 1, 1, [1])


# --- uncompressed chunks ---------------------------------------------------------

def test_uncompressed_interleaving():
    a0, a1, b0, b1, b2, b3 = 0xA0A0, 0xA1A1, 0xB0B0, 0xB1B1, 0xB2B2, 0xB3B3
    got = piz_decode(raw([a0, a1, b0, b1, b2, b3]), 2, 1, [1, 2])
    assert words(got) == [a0, b0, b1, a1, b2, b3]


def test_uncompressed_two_lines_three_channels():
    # line y: channel by channel, every pixel's sample; out: pixel by pixel.
    chunk = raw([1, 2, 10, 11, 20, 21, 22, 23,
                 3, 4, 12, 13, 24, 25, 26, 27])
    got = piz_decode(chunk, 2, 2, [1, 1, 2])
    assert words(got) == [1, 10, 20, 21, 2, 11, 22, 23, 3, 12, 24, 25, 4, 13, 26, 27]


@pytest.mark.parametrize("sizes", [[0, 1, 0, 2], [1, 0, 2, 0]])
def test_zero_size_channels_take_no_place(sizes):
    chunk = raw([1, 2, 10, 11, 12, 13])
    want = piz_decode(chunk, 2, 1, [s for s in sizes if s])
    assert piz_decode(chunk, 2, 1, sizes) == want


@pytest.mark.parametrize("width,n_lines,sizes", [(0, 5, [1]), (5, 0, [2]), (3, 3, []), (0, 0, [0])])
def test_empty_chunk_with_no_words(width, n_lines, sizes):
    assert piz_decode(b"", width, n_lines, sizes) == b""


def test_chunk_of_exactly_2g_bytes_is_never_parsed():
    # A sound PIZ chunk that happens to be 2g bytes long is taken as raw words.
    chunk = pe.piz_chunk(pe.encode_words([1]), 8191, 0, trailing=b"\0")
    assert len(chunk) % 2 == 0
    g = len(chunk) // 2
    assert piz_decode(chunk, g, 1, [1]) == chunk
    # One word fewer or more in the chunk and it is parsed as PIZ (a chunk of
    # one decoded word 1 that maps to 0 through the empty value table).
    assert piz_decode(chunk, 1, 1, [1]) == raw([0])


def test_length_off_by_one_is_parsed_as_piz():
    chunk = raw([1, 2])
    assert piz_decode(chunk, 2, 1, [1]) == chunk
    with pytest.raises(RuntimeError, match="^truncated PIZ bitmap$"):
        piz_decode(chunk + b"\0", 2, 1, [1])    # bitmap bytes 1..2 need 6 bytes
    with pytest.raises(RuntimeError, match="^truncated PIZ data$"):
        piz_decode(chunk[:3], 2, 1, [1])


# --- chunk header --------------------------------------------------------------

@pytest.mark.parametrize("chunk", [b"\0", b"\0\0", b"\xff\x1f\0"])
def test_short_non_empty_chunk_is_truncated(chunk):
    with pytest.raises(RuntimeError, match="^truncated PIZ data$"):
        piz_decode(chunk, 0, 0, [])


@pytest.mark.parametrize("first,last", [(8191, 1), (5, 3), (1, 0), (0, 8192), (8192, 8192), (100, 65535)])
def test_invalid_bitmap_bounds(first, last):
    chunk = struct.pack("<HH", first, last) + b"\0" * 9000
    with pytest.raises(RuntimeError, match="^invalid PIZ bitmap$"):
        piz_decode(chunk, 1, 1, [1])


def test_bitmap_running_past_chunk():
    chunk = struct.pack("<HH", 10, 19) + b"\0" * 9
    with pytest.raises(RuntimeError, match="^truncated PIZ bitmap$"):
        piz_decode(chunk, 1, 1, [1])


@pytest.mark.parametrize("first,last", [(8191, 0), (10, 19)])
def test_missing_huffman_length(first, last):
    nbytes = 0 if first > last else last - first + 1
    chunk = struct.pack("<HH", first, last) + b"\0" * nbytes + b"\0\0\0"
    with pytest.raises(RuntimeError, match="^truncated PIZ data$"):
        piz_decode(chunk, 5, 7, [1])


@pytest.mark.parametrize("hl", [21, -9, -2**31, 2**31 - 1])
def test_huffman_length_outside_chunk(hl):
    chunk = struct.pack("<HHi", 8191, 0, hl) + b"\0" * 20
    with pytest.raises(RuntimeError, match="^truncated PIZ Huffman data$"):
        piz_decode(chunk, 5, 7, [1])


@pytest.mark.parametrize("hl", [-8, -1, 0, 19])
def test_short_huffman_block(hl):
    # u + 4 + hl stays in the chunk: a block under 20 bytes is fine with no words.
    chunk = struct.pack("<HHi", 8191, 0, hl) + b"\x77" * 19
    assert piz_decode(chunk, 0, 3, [1]) == b""
    with pytest.raises(RuntimeError, match="^truncated Huffman data$"):
        piz_decode(chunk, 1, 1, [1])


def test_sound_header_with_no_words_and_a_real_block():
    assert piz_decode(pe.piz_chunk(pe.huffman_block(1, 0, b"", b"")), 3, 0, [1]) == b""


def test_last_bitmap_byte_is_accepted():
    chunk = pe.piz_chunk(pe.encode_words([0, 1, 1]), 8191, 8191, b"\x80")
    assert words(piz_decode(chunk, 1, 3, [1])) == [0, 65535, 65535]


def test_no_bitmap_gives_zeros():
    # Only value 0 is present: whatever the block holds maps to 0.
    chunk = pe.piz_chunk(pe.encode_words([3, 1, 2, 0]), 8191, 0)
    assert piz_decode(chunk, 2, 2, [1]) == bytes(8)


def test_value_zero_is_present_whatever_its_bit():
    first, last, bm = pe.bitmap_of({5, 9})
    assert bm[0] & 1 == 0
    chunk = pe.piz_chunk(pe.encode_words([0, 1, 2, 3]), first, last, bm)
    assert words(piz_decode(chunk, 1, 4, [1])) == [0, 5, 9, 0]


def test_bytes_after_the_block_are_ignored():
    block = pe.encode_words([4, 5, 6])
    plain = piz_decode(pe.piz_chunk(block), 1, 3, [1])
    assert piz_decode(pe.piz_chunk(block, trailing=b"\xff" * 7), 1, 3, [1]) == plain
    assert words(plain) == [4, 5, 6]


# --- wavelet -----------------------------------------------------------------------

@pytest.mark.parametrize("width,n_lines", [(1, 5), (6, 1), (1, 1)])
def test_single_row_or_column_runs_no_level(width, n_lines):
    ws = [(17 * i + 3) & 0xFFFF for i in range(width * n_lines)]
    chunk = pe.piz_chunk(pe.encode_words(ws))
    assert words(piz_decode(chunk, width, n_lines, [1])) == ws


W4 = [0x1234, 0xF00D, 0x0005, 0x8001]


def test_2x2_block_16_bit_rule():
    chunk = pe.piz_chunk(pe.encode_words(W4))
    assert words(piz_decode(chunk, 2, 2, [1])) == block_2x2(W4, d16)


def test_3x2_block_and_odd_column():
    ws = [0x0100, 0xFF00, 0x1357, 0x0042, 0x8000, 0x7FFF]
    chunk = pe.piz_chunk(pe.encode_words(ws))
    a, b, c, e = block_2x2([ws[0], ws[1], ws[3], ws[4]], d16)
    top, bottom = d16(ws[2], ws[5])
    assert words(piz_decode(chunk, 3, 2, [1])) == [a, b, top, c, e, bottom]


def test_2x3_block_and_odd_row():
    ws = [0x0100, 0xFF00, 0x1357, 0x0042, 0x8000, 0x7FFF]
    chunk = pe.piz_chunk(pe.encode_words(ws))
    a, b, c, e = block_2x2(ws[:4], d16)
    left, right = d16(ws[4], ws[5])
    assert words(piz_decode(chunk, 2, 3, [1])) == [a, b, c, e, left, right]


def test_two_word_channel_runs_per_word_plane():
    # sizes [2]: word 0 and word 1 of each pixel are transformed separately.
    ws = [1, 100, 2, 200, 3, 300, 4, 400]
    chunk = pe.piz_chunk(pe.encode_words(ws))
    w0 = block_2x2(ws[0::2], d16)
    w1 = block_2x2(ws[1::2], d16)
    got = words(piz_decode(chunk, 2, 2, [2]))
    assert got[0::2] == w0 and got[1::2] == w1


@pytest.mark.parametrize("present,rule", [(16384, d14), (16385, d16)])
def test_rule_chosen_by_number_of_present_values(present, rule):
    # Values 0 .. present-1: the value table is the identity up to there.
    ws = [0x0005, 0x3FF0, 0x0002, 0x0031]
    assert block_2x2(ws, d14) != block_2x2(ws, d16)
    first, last, bm = pe.bitmap_of(range(present))
    chunk = pe.piz_chunk(pe.encode_words(ws), first, last, bm)
    want = [v if v < present else 0 for v in block_2x2(ws, rule)]
    assert words(piz_decode(chunk, 2, 2, [1])) == want


def test_14_bit_rule_with_a_sparse_value_table():
    values = [0, 7, 300, 4096, 65535]
    first, last, bm = pe.bitmap_of(values)
    ws = [2, 1, 0, 4]
    chunk = pe.piz_chunk(pe.encode_words(ws), first, last, bm)
    idx = block_2x2(ws, d14)
    assert words(piz_decode(chunk, 2, 2, [1])) == [values[i] if i < 5 else 0 for i in idx]


# A 28-byte chunk: no bitmap, a 20-byte block of empty symbol range and stream.
CLAIM_CHUNK = pe.piz_chunk(pe.huffman_block(1, 0, b"", b"", bit_count=0), 8191, 0)


@pytest.mark.parametrize("limit", [None, 2 << 30])
def test_small_chunk_claiming_most_words_fails_with_its_own_error(limit):
    """2**31 - 1 words claimed by 28 bytes: the block's own error, also where the
    address space could not hold the words (no memory is claimed for words the
    block cannot produce)."""
    import os
    import subprocess
    import sys

    if limit:
        skip_unless_address_space_can_be_capped()
    assert len(CLAIM_CHUNK) == 28
    code = (
        "import resource, sys, vorn_piz\n"
        f"if {limit!r}: resource.setrlimit(resource.RLIMIT_AS, ({limit!r}, {limit!r}))\n"
        "try:\n"
        f"    vorn_piz.piz_decode({CLAIM_CHUNK!r}, 2**31 - 1, 1, [1])\n"
        "except Exception as e:\n"
        "    print(type(e).__name__, e)\n"
    )
    env = dict(os.environ, PYTHONPATH=":".join(p for p in sys.path if p))
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=120)
    assert out.stdout.strip() == "RuntimeError Huffman data too short", out.stderr
