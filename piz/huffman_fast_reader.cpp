#include "huffman_fast_reader.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bytes.hpp"

namespace vorn::piz {
namespace {

using namespace fast_entry;

struct Context {
    const FastTable& table;
    const std::uint8_t* stream;
    std::uint64_t n_bytes;
    const std::uint64_t* entries;  // the long codes' symbols follow them
    const std::uint8_t* in_last;   // the last byte a refill may load from
    std::int64_t bit_count;
    std::uint16_t* out;
    std::uint16_t* out_end;
};

// Where decoding stands: the next bit of the stream and the next word.
struct Cursor {
    std::uint64_t pos;
    std::uint16_t* o;
};

// The 64 bits of the stream from bit `pos` on, top aligned (57 or more of
// them read); bits past the stream's last byte read as 0.
std::uint64_t peek(const Context& c, std::uint64_t pos) {
    const std::uint64_t byte = pos >> 3;
    if (byte + 8 <= c.n_bytes) return load_be64(c.stream + byte) << (pos & 7);
    std::uint8_t last[8] = {};
    if (byte < c.n_bytes) std::memcpy(last, c.stream + byte, std::size_t(c.n_bytes - byte));
    return load_be64(last) << (pos & 7);
}

// Repeats the last word r times; false where the exact reader fails: a run
// before any word or past the room.
bool emit_run(const std::uint16_t* out, const std::uint16_t* out_end, std::uint16_t*& o, std::uint32_t r) {
    if (o == out || std::ptrdiff_t(r) > out_end - o) return false;
    std::fill_n(o, r, o[-1]);
    o += r;
    return true;
}

// A long code of the length window at the top of `bits`: its length is the
// window's first plus the number of its ranges that start above the bits.
struct LongCode {
    int length;
    std::uint32_t symbol;  // kNoCode where the bits fall past the range
};
constexpr std::uint32_t kNoCode = ~std::uint32_t(0);

inline LongCode long_code(const FastTable& table, std::uint64_t bits) {
    const LengthWindow& w = table.window;
    int k = 0;
    for (std::size_t i = 0; i < LengthWindow::kLengths; ++i) k += bits < w.start[i];
    const auto slot = std::size_t(k);
    const int length = w.first_length + k;
    const std::uint64_t index = (bits - w.start[slot]) >> (64 - length);
    if (index >= w.count[slot]) return {length, kNoCode};
    return {length, table.symbols()[w.first_symbol[slot] + index]};
}

enum class Step { next, end, restart };

// One code at `at`, by the byte-wise reader's rules for where it stands.
// That reader looks a code up while it holds 14 bits, taking the stream a
// byte at a time: a code starting 14 or more bits before the end of the
// stream's last byte is read from the stream, padding bits included, and
// must end within it, its run count too. Later codes are read once the
// padding is dropped, each lookup filled with zero bits, and must be short
// codes (14 bits at most) within the bits left; a run count must lie within
// them as well, else that reader takes it from past the stream.
Step step(const Context& c, Cursor& at) {
    const std::uint64_t n_bits = 8 * c.n_bytes;
    const bool in_tail = at.pos + 14 > n_bits;
    const std::int64_t left = in_tail ? c.bit_count - std::int64_t(at.pos) : std::int64_t(n_bits - at.pos);
    if (left <= 0) return Step::end;
    std::uint64_t bits = peek(c, at.pos);
    if (in_tail) bits &= ~(~std::uint64_t(0) >> left);
    const FoundCode code = find_code(c.table, bits);
    if (code.length == 0 || code.length > left || (in_tail && code.length > 14)) return Step::restart;
    at.pos += std::uint64_t(code.length);
    if (!code.run) {
        if (at.o == c.out_end) return Step::restart;
        *at.o++ = std::uint16_t(code.symbol);
        return Step::next;
    }
    if (left - code.length < 8) return Step::restart;
    const auto r = std::uint32_t(peek(c, at.pos) >> 56);
    at.pos += 8;
    return emit_run(c.out, c.out_end, at.o, r) ? Step::next : Step::restart;
}

// A reader of the main loop: a bit buffer over the stream and the words it
// writes. The buffer holds `bitsleft` bits of the stream at its top (56 or
// more after each refill; a lookup takes 12, an entry consumes at most 48),
// and `in` is the first byte not in them; `e` is the entry of the next code,
// looked up before the refill, so the refill is off the chain of lookups.
// Every code it reads lies in the bits the buffer holds, so well before the
// stream's end.
struct Lane {
    std::uint64_t buf;
    std::uint64_t bitsleft;
    const std::uint8_t* in;
    std::uint64_t e;
    std::uint16_t* o;
    std::uint16_t* out;  // where its words start: a run needs a word before it
    std::uint16_t* out_end;

    void consume(int n) {
        buf <<= n;
        bitsleft -= std::uint64_t(n);
    }
    void refill() {
        buf |= load_be64(in) >> bitsleft;
        in += (63 - bitsleft) >> 3;
        bitsleft |= 56;
    }
};

// A lane at bit `pos`, which must lie 16 bytes or more before the stream's
// end.
Lane open_lane(const Context& c, std::uint64_t pos, std::uint16_t* o, std::uint16_t* out, std::uint16_t* out_end) {
    const std::uint8_t* const at = c.stream + (pos >> 3);
    Lane lane{load_be64(at) << (pos & 7), 56 - (pos & 7), at + 7, 0, o, out, out_end};
    lane.refill();
    lane.e = c.entries[lane.buf >> (64 - kIndexBits)];
    return lane;
}

// Entries the lane can take before it looks at the stream's end or its room
// again: each loads from at most 7 bytes further on and writes two word
// slots, runs aside, which count their own room and end the batch. A slot
// past the room is there to be written: a word counted into it is a word too
// many (overflowed()).
std::ptrdiff_t safe_steps(const Lane& lane, const std::uint8_t* in_last) {
    if (lane.in > in_last || lane.o >= lane.out_end) return 0;
    return std::min((in_last - lane.in) / 7 + 1, (lane.out_end - lane.o + 1) / 2);
}

bool overflowed(const Lane& lane) { return lane.o > lane.out_end; }

std::uint64_t lane_pos(const Context& c, const Lane& lane) {
    return 8 * std::uint64_t(lane.in - c.stream) - lane.bitsleft;
}

// A plain entry: its words, and the next entry looked up before the refill.
// A long word is loaded whatever the entry and kept only for a long-word
// entry, so that the two kinds mix without a branch.
[[gnu::always_inline]] inline void plain_step(const std::uint64_t* entries, Lane& lane) {
    const std::uint64_t e = lane.e;
    const std::uint64_t bits = lane.buf;
    lane.consume(consumed(e));
    const std::uint64_t next = entries[lane.buf >> (64 - kIndexBits)];
    const std::uint64_t long_mask = 0 - ((e & kLongWord) >> 9);
    const std::uint64_t index = (long_word_base(e) + ((bits << kIndexBits) >> long_word_shift(e))) & long_mask;
    // Both words' slots are written; the second counts only in a pair.
    const auto pair =
        std::uint32_t((e >> 32) & ~long_mask) | (FastTable::symbols_after(entries)[index] & std::uint32_t(long_mask));
    std::memcpy(lane.o, &pair, sizeof pair);
    lane.o += words(e);
    lane.refill();
    lane.e = next;
}

// `ran`: a run was written, so the room must be counted again.
enum class LaneStep { next, ran, leave, fault };

// Any other entry: a long code or a run is read from the buffer; anything
// else is left to step(). A fault or a leave changes nothing.
[[gnu::always_inline]] inline LaneStep special_step(const Context& c, Lane& lane) {
    const std::uint64_t e = lane.e;
    LaneStep s = LaneStep::next;
    if (kind(e) == kLong) {
        const LongCode code = long_code(c.table, lane.buf);
        if (code.symbol == kNoCode) return LaneStep::fault;
        if (code.symbol != c.table.run_symbol) {
            *lane.o++ = std::uint16_t(code.symbol);
            lane.consume(code.length);
        } else {
            const auto r = std::uint32_t((lane.buf << code.length) >> 56);
            if (!emit_run(lane.out, lane.out_end, lane.o, r)) return LaneStep::fault;
            lane.consume(code.length + 8);
            s = LaneStep::ran;
        }
    } else if (kind(e) == kRun) {
        const auto r = std::uint32_t((lane.buf << first_length(e)) >> 56);
        if (!emit_run(lane.out, lane.out_end, lane.o, r)) return LaneStep::fault;
        lane.consume(consumed(e));
        s = LaneStep::ran;
    } else {
        return LaneStep::leave;
    }
    lane.refill();
    lane.e = c.entries[lane.buf >> (64 - kIndexBits)];
    return s;
}

// `entries` is the context's, in a register of the caller's loop.
[[gnu::always_inline]] inline LaneStep lane_step(const Context& c, const std::uint64_t* entries, Lane& lane) {
    if (lane.e & kSpecial) [[unlikely]]
        return special_step(c, lane);
    plain_step(entries, lane);
    return LaneStep::next;
}

// The lane's entries while it can go, up to `in_last`: next when it can go
// no further, else what stopped it (leave or fault).
LaneStep run_lane(const Context& c, Lane& lane_ref, const std::uint8_t* in_last) {
    Lane lane = lane_ref;  // a copy, kept in registers
    const std::uint64_t* const entries = c.entries;
    LaneStep s = LaneStep::next;
    for (std::ptrdiff_t n; s != LaneStep::leave && s != LaneStep::fault && (n = safe_steps(lane, in_last)) > 0;) {
        while (n-- > 0 && (s = lane_step(c, entries, lane)) == LaneStep::next) {
        }
        if (overflowed(lane)) s = LaneStep::fault;
    }
    lane_ref = lane;
    return s == LaneStep::ran ? LaneStep::next : s;
}

// The main loop, from `at` while it can go; it leaves codes it does not
// read to step(). False at a fault.
bool run_fast(const Context& c, Cursor& at) {
    Lane lane = open_lane(c, at.pos, at.o, c.out, c.out_end);
    if (run_lane(c, lane, c.in_last) == LaneStep::fault) return false;
    at = {lane_pos(c, lane), lane.o};
    return true;
}

// A long stream is read by two lanes at once, their chains of lookups
// overlapping: the second starts at the middle, most likely inside a code,
// and writes to scratch memory. Huffman codes fall back into step within a
// few codes, so once the first lane reaches a code start that the second
// recorded, every word the second wrote from there on is the block's own:
// they are moved behind the first lane's, and decoding goes on from where
// the second stopped. A record is taken only where the next word does not
// repeat the one before it (no run). Where the lanes never meet, the second
// lane's words are dropped.
struct Record {
    std::uint64_t pos;
    std::uint16_t* o;
};
constexpr std::size_t kRecords = 64;
constexpr std::uint64_t kSplitBytes = 4096;  // shorter streams take one lane

struct SecondLane {
    Lane lane;
    std::array<Record, kRecords> records;
    std::size_t n_records = 0;
    bool going = true;
};

// One entry, its bounds checked first: where entries are taken one at a time.
LaneStep single_step(const Context& c, Lane& lane, const std::uint8_t* in_last) {
    if (safe_steps(lane, in_last) == 0) return LaneStep::leave;
    const LaneStep s = lane_step(c, c.entries, lane);
    return overflowed(lane) ? LaneStep::fault : s;
}

// The first lane, from the records on, until it reaches one (true, with the
// second lane's words moved behind its own and `at` past them), passes them
// all or stops (true, `at` where it stands), or faults (false).
bool join_lanes(const Context& c, Lane& first, const SecondLane& second, Cursor& at) {
    std::size_t j = 0;
    for (;;) {
        const std::uint64_t pos = lane_pos(c, first);
        while (j < second.n_records && second.records[j].pos < pos) ++j;
        if (j == second.n_records) break;
        if (second.records[j].pos == pos) {
            const std::uint16_t* const from = second.records[j].o;
            const auto n = std::size_t(second.lane.o - from);
            // More words than room: the block fails, as the exact reader says.
            if (std::ptrdiff_t(n) > first.out_end - first.o) return false;
            std::memcpy(first.o, from, 2 * n);
            at = {lane_pos(c, second.lane), first.o + n};
            return true;
        }
        const LaneStep s = single_step(c, first, c.in_last);
        if (s == LaneStep::fault) return false;
        if (s == LaneStep::leave) break;
    }
    at = {lane_pos(c, first), first.o};
    return true;
}

// Both lanes, an entry each in turn, while both can go and the first stays
// before `first_last`. Copies of the lanes, so that both stay in registers.
// Returns what stopped the first lane (next where it merely reached its
// bounds); the second stops going when it leaves or faults.
LaneStep run_together(const Context& c, Lane& first_lane, SecondLane& second_lane, const std::uint8_t* first_last) {
    Lane first = first_lane, second = second_lane.lane;
    const std::uint64_t* const entries = c.entries;
    LaneStep s = LaneStep::next, t = LaneStep::next;
    for (std::ptrdiff_t n; (n = std::min(safe_steps(first, first_last), safe_steps(second, c.in_last))) > 0;) {
        while (n-- > 0 && (s = lane_step(c, entries, first)) == LaneStep::next &&
               (t = lane_step(c, entries, second)) == LaneStep::next) {
        }
        if (s == LaneStep::ran) s = LaneStep::next;
        if (t == LaneStep::ran) t = LaneStep::next;
        if (overflowed(first)) s = LaneStep::fault;
        if (overflowed(second)) t = LaneStep::fault;
        if (s != LaneStep::next || t != LaneStep::next) break;
    }
    if (t != LaneStep::next) second_lane.going = false;
    first_lane = first;
    second_lane.lane = second;
    return s;
}

bool run_split(const Context& c, Cursor& at, std::uint16_t* scratch) {
    const std::uint64_t middle = 8 * (c.n_bytes / 2);
    Lane first = open_lane(c, at.pos, at.o, c.out, c.out_end);
    SecondLane second{open_lane(c, middle, scratch, scratch, scratch + (c.out_end - c.out)), {}};
    while (second.n_records < kRecords && second.going) {
        if (!(second.lane.e & kSpecial)) second.records[second.n_records++] = {lane_pos(c, second.lane), second.lane.o};
        const LaneStep t = single_step(c, second.lane, c.in_last);
        second.going = t == LaneStep::next || t == LaneStep::ran;
    }
    // The first lane stays clear of the records until it looks for them.
    const std::uint8_t* const first_last = c.stream + middle / 8 - 16;
    LaneStep s = second.going ? run_together(c, first, second, first_last) : LaneStep::next;
    if (s == LaneStep::next) s = run_lane(c, first, first_last);
    if (second.going) run_lane(c, second.lane, c.in_last);
    if (s == LaneStep::fault) return false;
    if (s == LaneStep::leave) {
        at = {lane_pos(c, first), first.o};
        return true;
    }
    return join_lanes(c, first, second, at);
}

}  // namespace

// Compiled twice (VORN_READER_COPIES).
[[VORN_READER_COPIES]] bool read_fast(const FastTable& table, const huffman_block::Stream& stream,
                                      const huffman_block::Words& words, std::uint16_t* scratch) {
    const std::uint64_t n_bytes = stream.n_bytes();
    const Context c{table,
                    stream.begin,
                    n_bytes,
                    table.entries(),
                    stream.begin + n_bytes - 8,
                    stream.bit_count,
                    words.begin,
                    words.begin + words.room};
    Cursor at{0, words.begin};
    if (n_bytes >= kSplitBytes && !run_split(c, at, scratch)) return false;
    for (;;) {
        // The main loop's first loads need 16 bytes from the code on.
        if ((at.pos >> 3) + 16 <= c.n_bytes && at.o < c.out_end && !run_fast(c, at)) return false;
        switch (step(c, at)) {
            case Step::next:
                break;
            case Step::end:
                return at.o - words.begin == words.n_raw;
            case Step::restart:
                return false;
        }
    }
}

}  // namespace vorn::piz
