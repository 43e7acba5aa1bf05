"""Writes small scan-line EXR files with the OpenEXR package and takes them
apart again by hand: header, offset table and each chunk's bytes, plus the
words a chunk must decode to, built from the pixels that were written."""

import hashlib
import heapq
import itertools
import os
import shutil
import struct
from dataclasses import dataclass

import numpy as np
import pytest

# Pixel type codes of the channel list, and the 16-bit words in one sample.
UINT, HALF, FLOAT = 0, 1, 2
WORDS = {UINT: 2, HALF: 1, FLOAT: 2}
DTYPES = {UINT: np.uint32, HALF: np.float16, FLOAT: np.float32}
LINES_PER_CHUNK = {0: 1, 1: 1, 2: 16, 3: 32, 4: 32, 5: 16, 6: 32, 7: 16, 8: 32, 9: 256}
PIZ = 4


@dataclass
class Chunk:
    y: int          # first line, relative to the data window
    n_lines: int
    data: bytes


@dataclass
class ExrImage:
    width: int
    height: int
    compression: int
    channels: list  # (name, pixel type) in file order
    chunks: list

    @property
    def sizes(self):
        return [WORDS[t] for _, t in self.channels]


# Where the OpenEXR package is missing (the other platforms' Python), the files
# come from VORN_EXR_STORE: a folder the same tests filled natively beforehand,
# one file per written image, named by a hash of the image.
STORE = os.environ.get("VORN_EXR_STORE")
try:
    import OpenEXR
except ImportError:
    OpenEXR = None


def require_writer():
    """Skips the calling test module where EXR files can neither be written nor taken from a store."""
    if OpenEXR is None and not STORE:
        pytest.skip("needs the OpenEXR package, or VORN_EXR_STORE", allow_module_level=True)


def _image_key(channels, compression):
    h = hashlib.sha256(compression.encode())
    for name, a in channels.items():
        a = np.ascontiguousarray(a)
        h.update(f"|{name}|{a.dtype.str}|{a.shape}|".encode())
        h.update(a.tobytes())
    return h.hexdigest()[:32] + ".exr"


def write_exr(path, channels, compression="piz"):
    """channels: name -> 2-D array of float16, float32 or uint32."""
    stored = os.path.join(STORE, _image_key(channels, compression)) if STORE else None
    if OpenEXR is None:
        assert stored and os.path.exists(stored), (
            f"no OpenEXR package and no file for this image in VORN_EXR_STORE ({STORE}): "
            "run the test natively with VORN_EXR_STORE set first")
        shutil.copyfile(stored, path)
        return
    comp = {"piz": OpenEXR.PIZ_COMPRESSION, "none": OpenEXR.NO_COMPRESSION}[compression]
    header = {"compression": comp, "type": OpenEXR.scanlineimage}
    with OpenEXR.File(header, {k: np.ascontiguousarray(v) for k, v in channels.items()}) as f:
        f.write(str(path))
    if stored:
        shutil.copyfile(path, stored)


def _cstr(buf, pos):
    end = buf.index(b"\0", pos)
    return buf[pos:end].decode(), end + 1


def read_exr(path):
    buf = open(path, "rb").read()
    magic, version = struct.unpack_from("<ii", buf, 0)
    assert magic == 20000630, "not an EXR file"
    assert version & 0xFF == 2 and not version & 0x1A00, "only single-part scan-line files"
    pos = 8
    attrs = {}
    while buf[pos] != 0:
        name, pos = _cstr(buf, pos)
        _type, pos = _cstr(buf, pos)
        (size,) = struct.unpack_from("<i", buf, pos)
        pos += 4
        attrs[name] = buf[pos:pos + size]
        pos += size
    pos += 1

    channels = []
    cl = attrs["channels"]
    p = 0
    while cl[p] != 0:
        name, p = _cstr(cl, p)
        ptype, _lin, xs, ys = struct.unpack_from("<iB3xii", cl, p)
        assert xs == ys == 1, "subsampled channels are not used here"
        channels.append((name, ptype))
        p += 16
    xmin, ymin, xmax, ymax = struct.unpack("<iiii", attrs["dataWindow"])
    compression = attrs["compression"][0]
    width, height = xmax - xmin + 1, ymax - ymin + 1
    per_chunk = LINES_PER_CHUNK[compression]
    n_chunks = -(-height // per_chunk)
    offsets = struct.unpack_from(f"<{n_chunks}Q", buf, pos)
    chunks = []
    for off in offsets:
        y, size = struct.unpack_from("<ii", buf, off)
        y -= ymin
        chunks.append(Chunk(y, min(per_chunk, height - y), buf[off + 8:off + 8 + size]))
    chunks.sort(key=lambda c: c.y)
    return ExrImage(width, height, compression, channels, chunks)


def expected_words(channels, image, chunk):
    """The chunk's words ordered by line, pixel, channel and word, taken from
    the arrays that were written (channels: name -> array)."""
    planes = []
    for name, _ in image.channels:
        a = np.ascontiguousarray(channels[name])
        words = a.view(np.uint16).reshape(a.shape[0], a.shape[1], -1)
        planes.append(words[chunk.y:chunk.y + chunk.n_lines])
    return np.concatenate(planes, axis=2).astype("<u2").tobytes()


def is_stored_raw(image, chunk):
    return len(chunk.data) == 2 * image.width * chunk.n_lines * sum(image.sizes)


def present_values(chunk_data):
    """Number of values marked present in a PIZ chunk's bitmap (value 0 always is)."""
    first, last = struct.unpack_from("<HH", chunk_data, 0)
    bitmap = bytearray(8192)
    if first <= last:
        bitmap[first:last + 1] = chunk_data[4:4 + last - first + 1]
    bitmap[0] |= 1
    return int(np.unpackbits(np.frombuffer(bytes(bitmap), np.uint8)).sum())


# --- hand-built chunks -------------------------------------------------------

class BitWriter:
    """Packs fields most significant bit first; the last byte is zero-padded."""

    def __init__(self):
        self.bits = []

    def put(self, value, n):
        self.bits += [(value >> (n - 1 - i)) & 1 for i in range(n)]
        return self

    def __len__(self):
        return len(self.bits)

    def tobytes(self):
        bits = self.bits + [0] * (-len(self.bits) % 8)
        return bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))


def huffman_block(min_symbol, max_symbol, table, stream, bit_count=None, tail=b""):
    """table, stream: BitWriter or bytes. bit_count defaults to the stream's bits."""
    if bit_count is None:
        bit_count = len(stream) if isinstance(stream, BitWriter) else 8 * len(stream)
    tb = table.tobytes() if isinstance(table, BitWriter) else table
    sb = stream.tobytes() if isinstance(stream, BitWriter) else stream
    header = struct.pack("<IIIiI", min_symbol, max_symbol, len(tb), bit_count, 0)
    return header + tb + sb + tail


def canonical_codes(lengths):
    """symbol -> (code, length) under the format's canonical rule: codes of the
    longest length start at 0, consecutive in ascending symbol order."""
    count = [0] * 59
    for n in lengths.values():
        count[n] += 1
    first, c = [0] * 59, 0
    for n in range(58, 0, -1):
        first[n], c = c, (c + count[n]) >> 1
    codes = {}
    for s in sorted(lengths):
        n = lengths[s]
        if n:
            codes[s] = (first[n], n)
            first[n] += 1
    return codes


def huffman_lengths(weights):
    """symbol -> code length of a Huffman code for symbol -> weight: a sound
    (prefix-free, complete) table."""
    tick = itertools.count()
    heap = [(w, next(tick), [s]) for s, w in weights.items()]
    heapq.heapify(heap)
    depth = dict.fromkeys(weights, 0)
    while len(heap) > 1:
        w1, _, a = heapq.heappop(heap)
        w2, _, b = heapq.heappop(heap)
        for s in a + b:
            depth[s] += 1
        heapq.heappush(heap, (w1 + w2, next(tick), a + b))
    return depth


def length_table(min_symbol, max_symbol, lengths):
    """Plain 6-bit fields for every symbol of the range (no run fields)."""
    w = BitWriter()
    for s in range(min_symbol, max_symbol + 1):
        w.put(lengths.get(s, 0), 6)
    return w


def encode_words(words, extra=()):
    """A sound block for `words` (ints below 65536, or ('run', r) items): each
    distinct word gets a code of one fixed length; the run symbol is one above
    the largest word and gets a code when runs are used."""
    plain = sorted({w for w in words if not isinstance(w, tuple)} | set(extra))
    lo = plain[0] if plain else 0
    run = (plain[-1] + 1) if plain else 1
    syms = plain + ([run] if any(isinstance(w, tuple) for w in words) else [])
    n = max(1, (len(syms) - 1).bit_length())
    return encoded_block({s: n for s in syms}, run, words, min_symbol=lo)


def encoded_block(lengths, run_symbol, items, min_symbol=None, bit_count=None):
    """The block coding `items` (symbols, or ('run', count) for the run
    symbol) with the table `lengths` over min_symbol (default the least
    symbol of `lengths`) .. run_symbol."""
    codes = canonical_codes(lengths)
    stream = BitWriter()
    for item in items:
        if isinstance(item, tuple):
            stream.put(*codes[run_symbol]).put(item[1], 8)
        else:
            stream.put(*codes[item])
    lo = min(lengths) if min_symbol is None else min_symbol
    return huffman_block(lo, run_symbol, length_table(lo, run_symbol, lengths), stream, bit_count=bit_count)


def piz_chunk(block, bitmap_first=0, bitmap_last=8191, bitmap=None, trailing=b""):
    """Header, bitmap bytes, Huffman length and block. The default bitmap marks
    every value present, so the value table is the identity."""
    if bitmap is None:
        bitmap = b"\xff" * (bitmap_last - bitmap_first + 1) if bitmap_first <= bitmap_last else b""
    return (struct.pack("<HH", bitmap_first, bitmap_last) + bitmap
            + struct.pack("<i", len(block)) + block + trailing)


def decode_column(block, n_raw, trailing=b""):
    """A Huffman block decoded as one column of n_raw words (identity value
    table, no wavelet level): its words, or the message it fails with."""
    from vorn_piz import piz_decode

    chunk = piz_chunk(block, trailing=trailing)
    if len(chunk) == 2 * n_raw:
        chunk += b"\0"  # a chunk of exactly 2 * n_raw bytes would be read as stored raw
    try:
        out = piz_decode(chunk, 1 if n_raw else 0, n_raw, [1])
    except RuntimeError as e:
        return str(e)
    return list(struct.unpack(f"<{n_raw}H", out))


def bitmap_of(values):
    """(first, last, bytes) of a bitmap marking `values` present."""
    bm = bytearray(8192)
    for v in values:
        bm[v >> 3] |= 1 << (v & 7)
    nz = [i for i, b in enumerate(bm) if b]
    if not nz:
        return 8191, 0, b""
    return nz[0], nz[-1], bytes(bm[nz[0]:nz[-1] + 1])
