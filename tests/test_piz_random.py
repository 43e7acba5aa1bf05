"""piz_decode on generated chunks: random bytes, and sound chunks truncated,
cut, extended or with bytes and header fields overwritten.

Whatever the chunk, the call returns bytes of exactly 2 * width * n_lines *
sum(sizes) bytes, or raises RuntimeError, TypeError, ValueError or
MemoryError; it never crashes (the sanitizer run checks its memory accesses).
VORN_RANDOM_SCALE scales the number of examples.
"""
import os
import struct

from hypothesis import HealthCheck, event, given, settings
from hypothesis import strategies as st

import piz_exr as pe
from vorn_piz import piz_decode

SCALE = float(os.environ.get("VORN_RANDOM_SCALE", "1"))
SETTINGS = dict(deadline=None, derandomize=bool(os.environ.get("CI")), database=None,
                suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])
DECODER_ERRORS = (RuntimeError, TypeError, ValueError, MemoryError)
FIELD_VALUES = [0, 1, 2, 7, 8, 58, 59, 0x1FFF, 0x2000, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF,
                0xFFFFFFFE]

# Small shapes: a sound header makes the decoder allocate all 2 g bytes first.
shapes = st.tuples(st.integers(0, 9), st.integers(0, 9),
                   st.lists(st.sampled_from([1, 2, 1, 2, 0, 3]), min_size=0, max_size=3))


def word_count(width, n_lines, sizes):
    return width * n_lines * sum(sizes)


@st.composite
def sound_chunk(draw, g):
    """A PIZ chunk whose block decodes g words, with a full or a fitted bitmap."""
    # Values from one window: the length table spans the smallest to the largest.
    low = draw(st.sampled_from([0, 0, 1, 16383, 16384, 0xFFFF - 200]) | st.integers(0, 0xFFFF - 200))
    spread = draw(st.sampled_from([0, 1, 3, 200]))
    words = draw(st.lists(st.integers(low, low + spread), min_size=g, max_size=g))
    if words and draw(st.booleans()):
        # runs of the previous word, as the format's run-length code writes them
        i = draw(st.integers(0, len(words) - 1))
        words = words[:i + 1] + [("run", min(len(words) - i - 1, 255))] if i + 1 < len(words) else words
    block = pe.encode_words(words or [0])
    if draw(st.booleans()):
        return pe.piz_chunk(block)
    first, last, bitmap = pe.bitmap_of(w for w in words if not isinstance(w, tuple))
    return pe.piz_chunk(block, first, last, bitmap)


@st.composite
def mutated(draw, chunk):
    data = bytearray(chunk)
    for _ in range(draw(st.integers(1, 3))):
        kind = draw(st.sampled_from(["truncate", "flip", "field", "insert", "delete", "extend"]))
        at = draw(st.integers(0, max(len(data) - 1, 0)))
        if kind == "truncate":
            del data[at:]
        elif kind == "flip" and data:
            data[at] ^= draw(st.integers(1, 255))
        elif kind == "field":
            value = draw(st.sampled_from(FIELD_VALUES))
            data[at:at + 4] = struct.pack("<I", value)
        elif kind == "insert":
            data[at:at] = draw(st.binary(min_size=1, max_size=8))
        elif kind == "delete":
            del data[at:at + draw(st.integers(1, 8))]
        else:
            data += draw(st.binary(min_size=1, max_size=16))
    return bytes(data)


@st.composite
def cases(draw):
    width, n_lines, sizes = draw(shapes)
    g = word_count(width, n_lines, sizes)
    kind = draw(st.sampled_from(["sound", "mutated", "mutated", "mutated", "random", "raw"]))
    if kind == "random":
        chunk = draw(st.binary(max_size=64))
    elif kind == "raw":
        chunk = draw(st.binary(min_size=2 * g, max_size=2 * g))
    else:
        chunk = draw(sound_chunk(g))
        if kind == "mutated":
            chunk = draw(mutated(chunk))
    return chunk, width, n_lines, sizes


@settings(max_examples=max(1, int(1000 * SCALE)), **SETTINGS)
@given(cases())
def test_any_chunk_decodes_to_the_right_length_or_raises(case):
    chunk, width, n_lines, sizes = case
    try:
        out = piz_decode(chunk, width, n_lines, sizes)
    except DECODER_ERRORS as e:
        event(f"{type(e).__name__}: {e}")
        return
    event("decoded")
    assert type(out) is bytes
    assert len(out) == 2 * word_count(width, n_lines, sizes)


@settings(max_examples=max(1, int(100 * SCALE)), **SETTINGS)
@given(st.binary(max_size=32), st.integers(-2**31, 2**31 - 1), st.integers(-2**31, 2**31 - 1),
       st.lists(st.integers(-2**31, 2**31 - 1), max_size=3))
def test_any_arguments_are_refused_or_decoded(chunk, width, n_lines, sizes):
    """Extreme shapes: refused before anything is allocated, or a short chunk fails on its own merits."""
    g = width * n_lines * sum(sizes)
    try:
        out = piz_decode(chunk, width, n_lines, sizes)
    except DECODER_ERRORS:
        return
    assert len(out) == 2 * g
