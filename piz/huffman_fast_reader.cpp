#include "huffman_fast_reader.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bytes.hpp"
#include "common/compiler.hpp"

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
    std::uint16_t* out_at;
};

// The 64 bits of the stream from bit `pos` on, top aligned (57 or more of
// them read); bits past the stream's last byte read as 0.
std::uint64_t peek(const Context& ctx, std::uint64_t pos) {
    const std::uint64_t byte = pos >> 3;
    if (byte + 8 <= ctx.n_bytes) return load_be64(ctx.stream + byte) << (pos & 7);
    std::uint8_t last[8] = {};
    if (byte < ctx.n_bytes) std::memcpy(last, ctx.stream + byte, std::size_t(ctx.n_bytes - byte));
    return load_be64(last) << (pos & 7);
}

// Writes the last word `repeats` more times; false where the exact reader fails: a run
// before any word or past the room.
bool emit_run(const std::uint16_t* out, const std::uint16_t* out_end, std::uint16_t*& out_at, std::uint32_t repeats) {
    if (out_at == out || std::ptrdiff_t(repeats) > out_end - out_at) return false;
    std::fill_n(out_at, repeats, out_at[-1]);
    out_at += repeats;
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
    const LengthWindow& window = table.window;
    int above = 0;
    for (std::size_t i = 0; i < LengthWindow::kLengths; ++i) above += bits < window.start[i];
    const auto slot = std::size_t(above);
    const int length = window.first_length + above;
    const std::uint64_t index = (bits - window.start[slot]) >> (64 - length);
    if (index >= window.count[slot]) return {length, kNoCode};
    return {length, table.symbols()[window.first_symbol[slot] + index]};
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
Step step(const Context& ctx, Cursor& at) {
    const std::uint64_t n_bits = 8 * ctx.n_bytes;
    const bool in_tail = at.pos + 14 > n_bits;
    const std::int64_t left = in_tail ? ctx.bit_count - std::int64_t(at.pos) : std::int64_t(n_bits - at.pos);
    if (left <= 0) return Step::end;
    std::uint64_t bits = peek(ctx, at.pos);
    if (in_tail) bits &= ~(~std::uint64_t(0) >> left);
    const FoundCode code = find_code(ctx.table, bits);
    if (code.length == 0 || code.length > left || (in_tail && code.length > 14)) return Step::restart;
    at.pos += std::uint64_t(code.length);
    if (!code.run) {
        if (at.out_at == ctx.out_end) return Step::restart;
        *at.out_at++ = std::uint16_t(code.symbol);
        return Step::next;
    }
    if (left - code.length < 8) return Step::restart;
    const auto repeats = std::uint32_t(peek(ctx, at.pos) >> 56);
    at.pos += 8;
    return emit_run(ctx.out, ctx.out_end, at.out_at, repeats) ? Step::next : Step::restart;
}

// A reader of the main loop: a bit buffer over the stream and the words it
// writes. The buffer holds `bitsleft` bits of the stream at its top (56 or
// more after each refill; a lookup takes 12, an entry consumes at most 48),
// and `in` is the first byte not in them; `entry` is the entry of the next code,
// looked up before the refill, so the refill is off the chain of lookups.
// Every code it reads lies in the bits the buffer holds, so well before the
// stream's end.
struct Lane {
    std::uint64_t buf;
    std::uint64_t bitsleft;
    const std::uint8_t* in;
    std::uint64_t entry;
    std::uint16_t* out_at;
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
Lane open_lane(const Context& ctx, std::uint64_t pos, std::uint16_t* out_at, std::uint16_t* out,
               std::uint16_t* out_end) {
    const std::uint8_t* const at = ctx.stream + (pos >> 3);
    Lane lane{load_be64(at) << (pos & 7), 56 - (pos & 7), at + 7, 0, out_at, out, out_end};
    lane.refill();
    lane.entry = ctx.entries[lane.buf >> (64 - kIndexBits)];
    return lane;
}

// Entries the lane can take before it looks at the stream's end or its room
// again: each loads from at most 7 bytes further on and writes two word
// slots, runs aside, which count their own room and end the batch. A slot
// past the room is there to be written: a word counted into it is a word too
// many (overflowed()).
std::ptrdiff_t safe_steps(const Lane& lane, const std::uint8_t* in_last) {
    if (lane.in > in_last || lane.out_at >= lane.out_end) return 0;
    return std::min((in_last - lane.in) / 7 + 1, (lane.out_end - lane.out_at + 1) / 2);
}

bool overflowed(const Lane& lane) { return lane.out_at > lane.out_end; }

std::uint64_t lane_pos(const Context& ctx, const Lane& lane) {
    return 8 * std::uint64_t(lane.in - ctx.stream) - lane.bitsleft;
}

// A plain entry: its words, and the next entry looked up before the refill.
// A long word is loaded whatever the entry and kept only for a long-word
// entry, so that the two kinds mix without a branch.
VORN_ALWAYS_INLINE inline void plain_step(const std::uint64_t* entries, Lane& lane) {
    const std::uint64_t entry = lane.entry;
    const std::uint64_t bits = lane.buf;
    lane.consume(consumed(entry));
    const std::uint64_t next = entries[lane.buf >> (64 - kIndexBits)];
    const std::uint64_t long_mask = 0 - ((entry & kLongWord) >> 9);
    const std::uint64_t index = (long_word_base(entry) + ((bits << kIndexBits) >> long_word_shift(entry))) & long_mask;
    // Both words' slots are written; the second counts only in a pair.
    const auto pair = std::uint32_t((entry >> 32) & ~long_mask) |
                      (FastTable::symbols_after(entries)[index] & std::uint32_t(long_mask));
    std::memcpy(lane.out_at, &pair, sizeof pair);
    lane.out_at += words(entry);
    lane.refill();
    lane.entry = next;
}

// `ran`: a run was written, so the room must be counted again.
enum class LaneStep { next, ran, leave, fault };

// Any other entry: a long code or a run is read from the buffer; anything
// else is left to step(). A fault or a leave changes nothing.
VORN_ALWAYS_INLINE inline LaneStep special_step(const Context& ctx, Lane& lane) {
    const std::uint64_t entry = lane.entry;
    LaneStep s = LaneStep::next;
    if (kind(entry) == kLong) {
        const LongCode code = long_code(ctx.table, lane.buf);
        if (code.symbol == kNoCode) return LaneStep::fault;
        if (code.symbol != ctx.table.run_symbol) {
            *lane.out_at++ = std::uint16_t(code.symbol);
            lane.consume(code.length);
        } else {
            const auto repeats = std::uint32_t((lane.buf << code.length) >> 56);
            if (!emit_run(lane.out, lane.out_end, lane.out_at, repeats)) return LaneStep::fault;
            lane.consume(code.length + 8);
            s = LaneStep::ran;
        }
    } else if (kind(entry) == kRun) {
        const auto repeats = std::uint32_t((lane.buf << first_length(entry)) >> 56);
        if (!emit_run(lane.out, lane.out_end, lane.out_at, repeats)) return LaneStep::fault;
        lane.consume(consumed(entry));
        s = LaneStep::ran;
    } else {
        return LaneStep::leave;
    }
    lane.refill();
    lane.entry = ctx.entries[lane.buf >> (64 - kIndexBits)];
    return s;
}

// `entries` is the context's, in a register of the caller's loop.
VORN_ALWAYS_INLINE inline LaneStep lane_step(const Context& ctx, const std::uint64_t* entries, Lane& lane) {
    if (lane.entry & kSpecial) [[unlikely]]
        return special_step(ctx, lane);
    plain_step(entries, lane);
    return LaneStep::next;
}

// The lane's entries while it can go, up to `in_last`: next when it can go
// no further, else what stopped it (leave or fault).
LaneStep run_lane(const Context& ctx, Lane& lane_ref, const std::uint8_t* in_last) {
    Lane lane = lane_ref;  // a copy, kept in registers
    const std::uint64_t* const entries = ctx.entries;
    LaneStep step = LaneStep::next;
    for (std::ptrdiff_t batch;
         step != LaneStep::leave && step != LaneStep::fault && (batch = safe_steps(lane, in_last)) > 0;) {
        while (batch-- > 0 && (step = lane_step(ctx, entries, lane)) == LaneStep::next) {
        }
        if (overflowed(lane)) step = LaneStep::fault;
    }
    lane_ref = lane;
    return step == LaneStep::ran ? LaneStep::next : step;
}

// The main loop, from `at` while it can go; it leaves codes it does not
// read to step(). False at a fault.
bool run_fast(const Context& ctx, Cursor& at) {
    Lane lane = open_lane(ctx, at.pos, at.out_at, ctx.out, ctx.out_end);
    if (run_lane(ctx, lane, ctx.in_last) == LaneStep::fault) return false;
    at = {lane_pos(ctx, lane), lane.out_at};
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
    std::uint16_t* out_at;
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
LaneStep single_step(const Context& ctx, Lane& lane, const std::uint8_t* in_last) {
    if (safe_steps(lane, in_last) == 0) return LaneStep::leave;
    const LaneStep step = lane_step(ctx, ctx.entries, lane);
    return overflowed(lane) ? LaneStep::fault : step;
}

// The first lane, from the records on, until it reaches one (true, with the
// second lane's words moved behind its own and `at` past them), passes them
// all or stops (true, `at` where it stands), or faults (false).
bool join_lanes(const Context& ctx, Lane& first, const SecondLane& second, Cursor& at) {
    std::size_t j = 0;
    for (;;) {
        const std::uint64_t pos = lane_pos(ctx, first);
        while (j < second.n_records && second.records[j].pos < pos) ++j;
        if (j == second.n_records) break;
        if (second.records[j].pos == pos) {
            const std::uint16_t* const from = second.records[j].out_at;
            const auto n = std::size_t(second.lane.out_at - from);
            // More words than room: the block fails, as the exact reader says.
            if (std::ptrdiff_t(n) > first.out_end - first.out_at) return false;
            std::memcpy(first.out_at, from, 2 * n);
            at = {lane_pos(ctx, second.lane), first.out_at + n};
            return true;
        }
        const LaneStep step = single_step(ctx, first, ctx.in_last);
        if (step == LaneStep::fault) return false;
        if (step == LaneStep::leave) break;
    }
    at = {lane_pos(ctx, first), first.out_at};
    return true;
}

// Both lanes, an entry each in turn, while both can go and the first stays
// before `first_last`. Copies of the lanes, so that both stay in registers.
// Returns what stopped the first lane (next where it merely reached its
// bounds); the second stops going when it leaves or faults.
LaneStep run_together(const Context& ctx, Lane& first_lane, SecondLane& second_lane, const std::uint8_t* first_last) {
    Lane first = first_lane, second = second_lane.lane;
    const std::uint64_t* const entries = ctx.entries;
    LaneStep first_step = LaneStep::next, second_step = LaneStep::next;
    for (std::ptrdiff_t batch;
         (batch = std::min(safe_steps(first, first_last), safe_steps(second, ctx.in_last))) > 0;) {
        while (batch-- > 0 && (first_step = lane_step(ctx, entries, first)) == LaneStep::next &&
               (second_step = lane_step(ctx, entries, second)) == LaneStep::next) {
        }
        if (first_step == LaneStep::ran) first_step = LaneStep::next;
        if (second_step == LaneStep::ran) second_step = LaneStep::next;
        if (overflowed(first)) first_step = LaneStep::fault;
        if (overflowed(second)) second_step = LaneStep::fault;
        if (first_step != LaneStep::next || second_step != LaneStep::next) break;
    }
    if (second_step != LaneStep::next) second_lane.going = false;
    first_lane = first;
    second_lane.lane = second;
    return first_step;
}

bool run_split(const Context& ctx, Cursor& at, LaneScratch& scratch_memory) {
    const std::uint64_t middle = 8 * (ctx.n_bytes / 2);
    Lane first = open_lane(ctx, at.pos, at.out_at, ctx.out, ctx.out_end);
    // As many slots as the output, the one past its room included.
    const auto room = std::size_t(ctx.out_end - ctx.out);
    std::uint16_t* const scratch = scratch_memory.words(room + 1);
    SecondLane second{open_lane(ctx, middle, scratch, scratch, scratch + room), {}};
    while (second.n_records < kRecords && second.going) {
        if (!(second.lane.entry & kSpecial))
            second.records[second.n_records++] = {lane_pos(ctx, second.lane), second.lane.out_at};
        const LaneStep second_step = single_step(ctx, second.lane, ctx.in_last);
        second.going = second_step == LaneStep::next || second_step == LaneStep::ran;
    }
    // The first lane stays clear of the records until it looks for them.
    const std::uint8_t* const first_last = ctx.stream + middle / 8 - 16;
    LaneStep first_step = second.going ? run_together(ctx, first, second, first_last) : LaneStep::next;
    if (first_step == LaneStep::next) first_step = run_lane(ctx, first, first_last);
    if (second.going) run_lane(ctx, second.lane, ctx.in_last);
    if (first_step == LaneStep::fault) return false;
    if (first_step == LaneStep::leave) {
        at = {lane_pos(ctx, first), first.out_at};
        return true;
    }
    return join_lanes(ctx, first, second, at);
}

}  // namespace

// Compiled twice (VORN_READER_COPIES).
VORN_READER_COPIES bool read_fast(const FastTable& table, const huffman_block::Stream& stream,
                                  const huffman_block::Words& words, LaneScratch& scratch) {
    const std::uint64_t n_bytes = stream.n_bytes();
    const Context ctx{table,
                      stream.begin,
                      n_bytes,
                      table.entries(),
                      stream.begin + n_bytes - 8,
                      stream.bit_count,
                      words.begin,
                      words.begin + words.room};
    Cursor at{0, words.begin};
    if (n_bytes >= kSplitBytes && !run_split(ctx, at, scratch)) return false;
    for (;;) {
        // The main loop's first loads need 16 bytes from the code on.
        if ((at.pos >> 3) + 16 <= ctx.n_bytes && at.out_at < ctx.out_end && !run_fast(ctx, at)) return false;
        switch (step(ctx, at)) {
            case Step::next:
                break;
            case Step::end:
                return at.out_at - words.begin == words.n_raw;
            case Step::restart:
                return false;
        }
    }
}

}  // namespace vorn::piz
