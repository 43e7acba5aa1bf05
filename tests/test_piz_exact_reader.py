"""Huffman blocks that the byte-at-a-time reader decodes in its own way, and
long blocks whose fault, odd table or stream end comes late, after a reader
working a word at a time would have decoded most of the block.

Every expected value is worked out by hand or follows from how the block was
built. A slow bit-level model of the byte-wise reader, written here, must
agree with each of them, and must show the reader state that each row is
meant to reach (65 bits held, a long code passed over, padding bits decoded,
a run count taken after the stream), so a row cannot quietly stop testing
what it names.

Blocks are wrapped in a chunk whose value table is the identity and decoded
as one column, so no wavelet level runs and the output is the block's words."""

import random
import struct
from dataclasses import dataclass
from functools import cached_property

import pytest

import piz_exr as pe
from piz_exr import BitWriter, canonical_codes, huffman_block, length_table

# --- slow model of the byte-wise reader ------------------------------------------

MASK64 = (1 << 64) - 1


class Fault(Exception):
    pass


class _Bits:
    """The reader's 64-bit buffer c and bit count lc, filled a byte at a time."""

    def __init__(self, data, pos):
        self.data, self.pos = data, pos
        self.c = self.lc = 0

    def take_byte(self, fault):
        if self.pos >= len(self.data):
            raise Fault(fault)  # never read past the block
        self.c = ((self.c << 8) | self.data[self.pos]) & MASK64
        self.pos += 1
        self.lc += 8

    def field(self, n, fault):
        while self.lc < n:
            self.take_byte(fault)
        self.lc -= n
        return (self.c >> self.lc) & ((1 << n) - 1)


def model_decode(block, n_raw, events):
    """Words of the block, or Fault; adds the states it passes through to `events`."""
    if len(block) < 20:
        if n_raw == 0:
            return []
        raise Fault("truncated Huffman data")
    lo, hi, _, bit_count, _ = struct.unpack_from("<IIIiI", block)
    if lo > 65536 or hi > 65536:
        raise Fault("invalid Huffman table")
    if bit_count <= -8 or 20 + (bit_count + 7) // 8 > len(block):
        raise Fault("truncated Huffman data")

    table = _Bits(block, 20)
    lengths, i = {}, lo
    while i <= hi:
        v = table.field(6, "unexpected end of Huffman table")
        if v <= 58:
            if v:
                lengths[i] = v
            i += 1
            continue
        run = table.field(8, "unexpected end of Huffman table") + 6 if v == 63 else v - 57
        if i + run > hi + 1:
            raise Fault("Huffman table too long")
        i += run
    start = table.pos
    if bit_count > 8 * (len(block) - start):
        raise Fault("invalid Huffman bit count")

    codes = canonical_codes(lengths)
    short, longs = {}, {}
    for s in sorted(codes):
        code, n = codes[s]
        if code >> n:
            raise Fault("invalid Huffman code")
        if n > 14:
            prefix = code >> (n - 14)
            if prefix in short:
                raise Fault("invalid Huffman table")
            longs.setdefault(prefix, []).append(s)
        else:
            first = code << (14 - n)
            for k in range(first, first + (1 << (14 - n))):
                if k in short or k in longs:
                    raise Fault("invalid Huffman table")
                short[k] = (n, s)

    r = _Bits(block, start)
    end = start + max(bit_count + 7, 0) // 8
    out = []

    def emit(s):
        if s == hi:
            if r.lc < 8:
                if r.pos >= end:
                    events.add("count after stream")
                r.take_byte("truncated Huffman data")
            r.lc -= 8
            count = (r.c >> r.lc) & 255
            if len(out) + count > n_raw:
                raise Fault("Huffman data too long")
            if not out:
                raise Fault("Huffman data too short")
            out.extend([out[-1]] * count)
        else:
            if len(out) == n_raw:
                raise Fault("Huffman data too long")
            out.append(s)

    while r.pos < end:
        r.take_byte("")
        while r.lc >= 14:
            prefix = (r.c >> (r.lc - 14)) & 16383
            if prefix in short:
                n, s = short[prefix]
                r.lc -= n
                emit(s)
                continue
            for s in longs.get(prefix, ()):
                code, n = codes[s]
                while r.lc < n and r.pos < end:
                    r.take_byte("")
                if r.lc > 64:
                    events.add("65 bits held")
                if r.lc < n:
                    events.add("long code passed over")
                    continue
                if (r.c >> (r.lc - n)) & ((1 << n) - 1) == code:
                    r.lc -= n
                    emit(s)
                    break
            else:
                raise Fault("invalid Huffman code")

    padding = (8 - bit_count) & 7
    r.c >>= padding
    r.lc -= padding
    if r.lc < 0:
        events.add("padding decoded")
    while r.lc > 0:
        prefix = (r.c << (14 - r.lc)) & 16383
        if prefix not in short:
            raise Fault("invalid Huffman code")
        n, s = short[prefix]
        r.lc -= n
        if r.lc < 0:
            raise Fault("invalid Huffman code")
        emit(s)
    if len(out) < n_raw:
        raise Fault("Huffman data too short")
    return out


def model(block, n_raw):
    events = set()
    try:
        return model_decode(block, n_raw, events), events
    except Fault as e:
        return str(e), events


# --- code tables and streams ----------------------------------------------------

@dataclass(frozen=True)
class Table:
    lo: int
    hi: int  # also the run symbol
    lengths: dict

    @cached_property
    def codes(self):
        return canonical_codes(self.lengths)

    def code(self, s):
        return self.codes[s]

    def bits(self, s):
        value, n = self.code(s)
        return format(value, f"0{n}b")


def lengths_of(symbols, lengths):
    return dict(zip(symbols, lengths))


# STAIR58, STAIR18, RUN14: one code of each length and two of the longest, a
# complete prefix-free code; a code of length l is l-1 zeros and a one, the
# two longest are all zeros and all zeros but a final one.
STAIR58 = Table(10, 69, lengths_of(range(10, 69), [58, 58] + list(range(57, 0, -1))))
STAIR18 = Table(100, 118, {**lengths_of(range(100, 118), [18, 18] + list(range(17, 5, -1)) + [4, 3, 2, 1]),
                           118: 5})
RUN14 = Table(1, 15, lengths_of(range(1, 16), list(range(1, 14)) + [14, 14]))
SMALL = Table(5, 8, {5: 1, 6: 2, 7: 2})              # 1, 00, 01
# Without the one-bit code: every bit string starting with 1 has no code.
HOLE18 = Table(100, 118, {s: n for s, n in STAIR18.lengths.items() if n != 1})
# Five 16-bit codes 0..4: the prefix of code 4 also holds the codeless 5..7.
FIVE16 = Table(10, 15, lengths_of(range(10, 15), [16] * 5))
# A single 16-bit code leaves an odd count, so the 15-bit numbering starts
# again at 0 and overlaps it; 14..1 below, one code each.
LONG_FIRST = Table(10, 27, lengths_of(range(10, 27), [16, 15, 15] + list(range(14, 0, -1))))
SHORT_FIRST = Table(10, 27, lengths_of(range(10, 27), [15, 16, 15] + list(range(14, 0, -1))))


def stream(table, items):
    """items: symbols, ("run", count) and raw bit strings."""
    w = BitWriter()
    for it in items:
        if isinstance(it, str):
            for ch in it:
                w.put(int(ch), 1)
        elif isinstance(it, tuple):
            w.put(*table.code(table.hi)).put(it[1], 8)
        else:
            w.put(*table.code(it))
    return w


def block_of(table, items, bit_count=None, tail=b""):
    return huffman_block(table.lo, table.hi, length_table(table.lo, table.hi, table.lengths),
                         stream(table, items), bit_count, tail)


def words_of(items):
    out = []
    for it in items:
        if isinstance(it, tuple):
            out += out[-1:] * it[1]
        else:
            out.append(it)
    return out


def mix(words, n, runs_every=0):
    """n words taken in a fixed stride through `words`, with a run now and then."""
    items = []
    for i in range(n):
        items.append(words[(i * 5) % len(words)])  # 5: prime to every length used
        if runs_every and i % runs_every == runs_every - 1:
            items.append(("run", (i * 29) % 256))
    return items


def fill_to(table, items, filler, residue):
    """Appends `filler` until the stream's length is `residue` modulo 8."""
    items = list(items)
    while len(stream(table, items)) % 8 != residue:
        items.append(filler)
    return items


def test_staircase_codes():
    # The shapes every row below relies on.
    assert STAIR58.code(10) == (0, 58) and STAIR58.code(11) == (1, 58)
    assert STAIR58.code(12) == (1, 57) and STAIR58.code(54) == (1, 15) and STAIR58.code(68) == (1, 1)
    assert [STAIR18.bits(s) for s in (117, 116, 118, 100, 101)] == ["1", "01", "00001", "0" * 18, "0" * 17 + "1"]
    assert RUN14.bits(14) == "0" * 14 and RUN14.bits(15) == "0" * 13 + "1" and RUN14.bits(7) == "0000001"
    assert [LONG_FIRST.bits(s) for s in (10, 11, 12, 25, 26)] == ["0" * 16, "0" * 15, "0" * 14 + "1", "01", "1"]
    assert [SHORT_FIRST.bits(s) for s in (10, 11, 12)] == ["0" * 15, "0" * 16, "0" * 14 + "1"]


# --- quirks of the byte-wise reader, on short blocks ------------------------------

@dataclass
class Case:
    block: bytes
    n_raw: int
    expected: object  # the words, or the error message
    events: frozenset = frozenset()
    trailing: bytes = b""


def case(block, expected, events=(), n_raw=None, trailing=b""):
    if n_raw is None:
        n_raw = len(expected)
    return Case(block, n_raw, expected, frozenset(events), trailing)


ONES7 = [68] * 7  # seven one-bit codes: the next code starts at bit 7

QUIRKS = {
    # The 58-bit codes lie under prefix 0; looked up with 17 bits held, their
    # search takes bytes up to 65 bits, and the dropped 65th bit is the
    # prefix's leading 0, so 11 still matches.
    "58-bit code read with 65 bits held": case(
        block_of(STAIR58, ONES7 + [11] + ONES7), ONES7 + [11] + ONES7, {"65 bits held"}),
    # There every candidate longer than 15 bits fails; the 15-bit code matches
    # and 50 bits stay buffered for the codes after it.
    "15-bit code matched with 65 bits held": case(
        block_of(STAIR58, ONES7 + [54, 44, 12, 68, 10]), ONES7 + [54, 44, 12, 68, 10], {"65 bits held"}),
    # Last 15 bits: every longer candidate of prefix 0 is passed over.
    "58..16-bit candidates passed over at stream end": case(
        block_of(STAIR58, [68, 54]), [68, 54], {"long code passed over"}),
    # 10 = 16 zeros is tried before 11 = 15 zeros: in the middle 11 is found
    # only when a one follows; at the end 10 lacks a bit and is passed over.
    "overlap: longer code passed over at stream end": case(
        block_of(LONG_FIRST, [26, 10, 11, 26, 11]), [26, 10, 11, 26, 11], {"long code passed over"}),
    # The same 15 zeros ending one bit early: the zero padding bit completes 10.
    "overlap: padding bit 0 completes the longer code": case(
        block_of(LONG_FIRST, [10, 11, 26, 11, "0"], bit_count=47), [10, 11, 26, 10], {"padding decoded"}),
    "overlap: padding bit 1 leaves the shorter code": case(
        block_of(LONG_FIRST, [10, 11, 26, 11, "1"], bit_count=47), [10, 11, 26, 11]),
    # 10 = 15 zeros is tried before 11 = 16 zeros, so 11 never decodes:
    # 16 zeros and a one are 10 and then "01", which is 25.
    "overlap: first symbol shadows the longer code": case(
        block_of(SHORT_FIRST, "1111111" + "0" * 16 + "1"), [26] * 7 + [10, 25]),
    "overlap: shadowed code at the end leaves one bit": case(
        block_of(SHORT_FIRST, "11111111" + "0" * 16), "invalid Huffman code", n_raw=9),
    # The run code ends the stream in the main loop; its count is the next byte.
    "run count from the byte after the stream": case(
        block_of(RUN14, [2, RUN14.bits(15)], tail=b"\x05"), [2] * 6, {"count after stream"}),
    # Three stream bits 101 and the next byte's top five 01100 make the count
    # 172; its low three bits 111 are then decoded in the tail as three 1s.
    "run count across the stream end, rest of its byte decoded": case(
        block_of(RUN14, [7, RUN14.bits(15), "101"], tail=b"\x67"), [7] * 173 + [1, 1, 1],
        {"count after stream"}),
    # The same with the three bits as padding: the count is the same and the
    # rest of the byte is dropped as padding.
    "run count from padding bits and the next byte": case(
        block_of(RUN14, [7, RUN14.bits(15), "101"], bit_count=21, tail=b"\x67"), [7] * 173,
        {"count after stream"}),
    "run count with no byte left in the block": case(
        block_of(RUN14, [2, RUN14.bits(15)]), "truncated Huffman data", n_raw=6, trailing=b"\x05" * 4),
    # A 14-bit code of zeros whose last three bits are padding: the main loop
    # holds 14 bits and decodes it.
    "14-bit code completed by padding bits": case(
        block_of(RUN14, [2, 14], bit_count=13), [2, 14], {"padding decoded"}),
    # The 9-bit 000000001 cut before its one, left to the tail: zero-filled,
    # its eight zeros look up the 14-bit code 14, longer than the bits left.
    "tail code longer than the bits left": case(
        block_of(RUN14, [1] * 7 + [9], bit_count=15), "invalid Huffman code", n_raw=8),
    # Three bits 1 00 and five padding ones: the padding is dropped and the
    # two codes are looked up zero-filled.
    "tail codes looked up zero-filled": case(
        block_of(SMALL, [5, 6, "11111"], bit_count=3), [5, 6]),
    "tail bits under long codes only": case(
        block_of(STAIR18, [117] * 7 + ["000"]), "invalid Huffman code", n_raw=8),
}


def check(c):
    outcome, events = model(c.block, c.n_raw)
    assert outcome == c.expected
    assert c.events <= events
    assert pe.decode_column(c.block, c.n_raw, c.trailing) == c.expected


@pytest.mark.parametrize("c", QUIRKS.values(), ids=QUIRKS.keys())
def test_byte_wise_quirks(c):
    check(c)


# --- long blocks: the fault, odd table or stream end comes late --------------------

def sound(table, items, **kw):
    return case(block_of(table, items, **kw), words_of(items))


def bit_length(table, items):
    return len(stream(table, items))


def long_first_items(n):
    # 11 (15 zeros) is always followed by 26 (a one), so 10 (16 zeros) cannot match there.
    items = []
    for s in mix(list(range(10, 27)), n):
        items += [s, 26] if s == 11 else [s]
    return items


BODY = mix(list(range(100, 118)), 2400, runs_every=40) + [105]  # STAIR18 words and runs, a word last
BODY_WORDS = words_of(BODY)
ODD_BODY = fill_to(STAIR18, BODY, 117, 5)
HOLE_BODY = mix(list(range(100, 117)), 2400, runs_every=40)
FIVE16_BODY = [10 + (i * 3) % 5 for i in range(2400)]
SF_WORDS = [10] + list(range(12, 27))  # every SHORT_FIRST word but the shadowed 11
LF_END = fill_to(LONG_FIRST, long_first_items(2400), 26, 1) + [11]  # 11 ends on a byte
LF_PAD = fill_to(LONG_FIRST, long_first_items(2400), 26, 0) + [11]  # ... one bit before
LATE58 = fill_to(STAIR58, mix(list(range(40, 69)), 2000), 68, 7) + [10, 11, 12, 30, 54, 11, 68]
RUN14_BODY = fill_to(RUN14, mix(list(range(1, 15)), 4000), 1, 2)  # the run code then ends on a byte
BODY_105 = fill_to(STAIR18, BODY, 117, 2) + [105]                  # 105 ends on a byte

LONG = {
    "sound, runs, whole bytes": sound(STAIR18, fill_to(STAIR18, BODY, 117, 0)),
    # The padding ones would read as the one-bit code 117.
    "sound, runs, padding ones": case(
        block_of(STAIR18, ODD_BODY + ["111"], bit_count=bit_length(STAIR18, ODD_BODY)), words_of(ODD_BODY)),
    "sound, 16-bit codes only": sound(FIVE16, FIVE16_BODY),
    "lookup in the unused half": case(
        block_of(HOLE18, HOLE_BODY + ["1"] + [100, 105, 110]), "invalid Huffman code",
        n_raw=len(words_of(HOLE_BODY)) + 4),
    "long prefix without a matching code": case(
        block_of(FIVE16, FIVE16_BODY + ["0000000000000101", 10, 10]), "invalid Huffman code",
        n_raw=len(FIVE16_BODY) + 3),
    "one word past n_raw": case(block_of(STAIR18, BODY), "Huffman data too long", n_raw=len(BODY_WORDS) - 1),
    "last run past n_raw": case(
        block_of(STAIR18, BODY + [("run", 5)]), "Huffman data too long", n_raw=len(BODY_WORDS) + 4),
    "last run ending at n_raw": sound(STAIR18, BODY + [("run", 5)]),
    "one word short of n_raw": case(block_of(STAIR18, BODY), "Huffman data too short", n_raw=len(BODY_WORDS) + 1),
    "run as the first code": case(
        block_of(STAIR18, [("run", 3)] + BODY), "Huffman data too short", n_raw=len(BODY_WORDS) + 3),
    # 16 zeros and a one written late decode as 10 (15 zeros) and 25 ("01").
    "overlap: shadowed code written late": case(
        block_of(SHORT_FIRST, mix(SF_WORDS, 2400) + ["0" * 16, 26] + mix(SF_WORDS, 30)),
        mix(SF_WORDS, 2400) + [10, 25] + mix(SF_WORDS, 30)),
    "overlap: longer code passed over at stream end": case(
        block_of(LONG_FIRST, LF_END), LF_END, {"long code passed over"}),
    "overlap: padding bit completes the longer code at stream end": case(
        block_of(LONG_FIRST, LF_PAD), LF_PAD[:-1] + [10], {"padding decoded"}),
    "58-bit codes late in the stream": case(block_of(STAIR58, LATE58), LATE58, {"65 bits held"}),
    "run count from the byte after the stream (tail)": case(
        block_of(STAIR18, BODY + [STAIR18.bits(118)], tail=bytes([77])), BODY_WORDS + BODY_WORDS[-1:] * 77,
        {"count after stream"}),
    "run count from the byte after the stream (main loop)": case(
        block_of(RUN14, RUN14_BODY + [RUN14.bits(15)], tail=bytes([200])), RUN14_BODY + RUN14_BODY[-1:] * 200,
        {"count after stream"}),
    "run count with no byte left in the block": case(
        block_of(STAIR18, BODY + [STAIR18.bits(118)]), "truncated Huffman data",
        n_raw=len(BODY_WORDS) + 5, trailing=b"\x05" * 8),
    # 105 is 13 zeros and a one; its last three bits are padding, yet the main
    # loop holds all 14 and decodes it.
    "last code partly in padding, main loop": case(
        block_of(STAIR18, BODY_105, bit_count=bit_length(STAIR18, BODY_105) - 3), words_of(BODY_105),
        {"padding decoded"}),
    # 113 is 000001; cut before its one, the zero-filled tail lookup lands
    # under the long codes.
    "last code partly in padding, tail": case(
        block_of(STAIR18, BODY + [113], bit_count=bit_length(STAIR18, BODY + [113]) - 2),
        "invalid Huffman code", n_raw=len(BODY_WORDS) + 1),
}


@pytest.mark.parametrize("c", LONG.values(), ids=LONG.keys())
def test_long_blocks(c):
    assert len(c.block) > 2000
    check(c)


# --- code-length tables of many fields, ending on a run ----------------------------

def covered(field):
    """Symbols a code-length field stands for; (63, n) is a long run and its count."""
    if isinstance(field, tuple):
        return field[1] + 6
    return field - 57 if field >= 59 else 1


FIELDS_FROM = 3  # min_symbol of the tables of fields


def fields_block(fields, short_by):
    """The two fields 1 give the codes 0 and 1; max_symbol lies `short_by`
    symbols before the last field's end. The stream, 1 0 0 and forty times
    1 0, is long enough that the table is read a word at a time to its end."""
    w = BitWriter()
    for f in fields:
        w.put(63, 6).put(f[1], 8) if isinstance(f, tuple) else w.put(f, 6)
    hi = FIELDS_FROM + sum(map(covered, fields)) - 1 - short_by
    return huffman_block(FIELDS_FROM, hi, w, BitWriter().put(0b100, 3).put(0xAAAAAAAAAAAAAAAAAAAA, 80))


def fields_case(seed, n_fives, last, short_by):
    """Mixed fields, then n_fives runs of five and a last run field: the end
    of the table falls at every place of a field among those read together."""
    rng = random.Random(seed)
    body = [rng.choice([0, 59, 60, 61, 62, (63, rng.randrange(256))]) for _ in range(40)]
    body[rng.randrange(20)] = body[20 + rng.randrange(20)] = 1
    fields = body + [62] * n_fives + [last]
    coded = [FIELDS_FROM + sum(map(covered, fields[:i])) for i, f in enumerate(fields) if f == 1]
    expected = "Huffman table too long" if short_by > 0 else [coded[1], coded[0], coded[0]] + coded[::-1] * 40
    return case(fields_block(fields, short_by), expected, n_raw=83)


TABLES = {
    f"{n_fives} runs of five, last {last}, {'one symbol past' if short else 'exact'}": fields_case(
        n_fives, n_fives, last, short)
    for n_fives in (5, 7, 8, 9, 12) for last in (59, 62) for short in (0, 1)
}


@pytest.mark.parametrize("c", TABLES.values(), ids=TABLES.keys())
def test_tables_ending_on_a_run(c):
    check(c)
