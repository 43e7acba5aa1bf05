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
    const std::uint32_t* entries;  // the words follow them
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
    std::uint32_t place;  // in the table's words; kNoCode where the bits fall past the range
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
    return {length, window.base[slot] + std::uint32_t(index)};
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
// writes. The buffer holds, at its top, as many bits of the stream as the
// low 6 bits of `bitsleft` say (the bits above them are left as they fall),
// and `in` is the first byte not in them. A refill tops the count up to 56
// or more, whole bytes, and fills all 64 bits of the buffer with the
// stream's. `entry` is the entry of the next code (widened), looked up
// before the refill, so the refill is off the chain of lookups. Plain codes
// are read two to a refill: two of at most 26 bits leave the 12 of the next
// lookup among the 64 the refill put there. Every code it reads lies in the
// bits the buffer holds, so well before the stream's end.
struct Lane {
    std::uint64_t buf;
    std::uint64_t bitsleft;
    const std::uint8_t* in;
    std::uint64_t entry;
    std::uint16_t* out_at;
    std::uint16_t* out;  // where its words start: a run needs a word before it
    std::uint16_t* out_end;

    // `n`: its low 6 bits (a plain entry as it is).
    void consume(std::uint64_t n) {
        buf <<= n & kLengthMask;
        bitsleft -= n;
    }
    void refill() {
        buf |= load_be64(in) >> (bitsleft & 63);
        in += (~bitsleft & 63) >> 3;
        bitsleft |= 56;
    }
    void look_up(const std::uint32_t* entries) { entry = widen(entries[buf >> (64 - kIndexBits)]); }
};

// A lane at bit `pos`, which must lie 16 bytes or more before the stream's
// end.
Lane open_lane(const Context& ctx, std::uint64_t pos, std::uint16_t* out_at, std::uint16_t* out,
               std::uint16_t* out_end) {
    const std::uint8_t* const at = ctx.stream + (pos >> 3);
    Lane lane{load_be64(at) << (pos & 7), 56 - (pos & 7), at + 7, 0, out_at, out, out_end};
    lane.refill();
    lane.look_up(ctx.entries);
    return lane;
}

// Rounds the lane can take before it looks at the stream's end or its room
// again. A round is one or two plain codes and one refill; a code that is
// not plain is taken alone, with its refill, as a round of its own. Each
// refill loads from at most 7 bytes further on, and each round writes two
// word slots at most, runs aside, which count their own room. A slot past
// the room is there to be written: a word counted into it is a word too
// many (overflowed()).
std::ptrdiff_t safe_rounds(const Lane& lane, const std::uint8_t* in_last) {
    if (lane.in > in_last || lane.out_at >= lane.out_end) return 0;
    // A count of 8 bytes a refill, not 7: a shift, and fewer rounds.
    return std::min(((in_last - lane.in) >> 3) + 1, (lane.out_end - lane.out_at + 1) >> 1);
}

bool overflowed(const Lane& lane) { return lane.out_at > lane.out_end; }

std::uint64_t lane_pos(const Context& ctx, const Lane& lane) {
    return 8 * std::uint64_t(lane.in - ctx.stream) - (lane.bitsleft & 63);
}

// A plain entry's code: its word, and the next entry looked up from the
// bits after it. `entries` is the context's, in a register of the caller's
// loop; the words follow them.
VORN_ALWAYS_INLINE inline void plain_step(const std::uint32_t* entries, Lane& lane) {
    const std::uint64_t entry = lane.entry;
    // The code: the top n bits (a shift by 64 - n, that is by -n modulo 64).
    const std::uint64_t code = lane.buf >> ((0 - entry) & kLengthMask);
    lane.consume(entry);
    lane.look_up(entries);
    *lane.out_at++ = FastTable::words_after(entries)[word_place(entry, code)];
}

// `ran`: a run was written, so the room must be counted again.
enum class LaneStep { next, ran, leave, fault };

// A code the window does not cover (kSearch), read in the lane when it
// lies in the 56 bits the buffer is known to hold: its length and symbol
// as find_code() gives them, else length 0.
FoundCode searched_code(const Context& ctx, const Lane& lane) {
    const FoundCode code = find_code(ctx.table, lane.buf);
    return code.length + (code.run ? 8 : 0) <= 56 ? code : FoundCode{0, 0, false};
}

// Any other entry: a long code or a run is read from the buffer (refilled
// since its last code); anything else is left to step(). A fault or a leave
// changes nothing.
LaneStep special_step(const Context& ctx, Lane& lane) {
    const std::uint64_t entry = lane.entry;
    FoundCode code{0, 0, false};
    if (kind(entry) == kRun) {
        code = {run_length(entry), 0, true};
    } else if (kind(entry) == kLong) {
        const LongCode c = long_code(ctx.table, lane.buf);
        if (c.place == kNoCode) return LaneStep::fault;
        code = {c.length, FastTable::words_after(ctx.entries)[c.place], c.place == ctx.table.run_place};
    } else if (kind(entry) == kSearch) {
        code = searched_code(ctx, lane);
    }
    if (code.length == 0) return LaneStep::leave;
    LaneStep s = LaneStep::next;
    if (code.run) {
        const auto repeats = std::uint32_t((lane.buf << code.length) >> 56);
        if (!emit_run(lane.out, lane.out_end, lane.out_at, repeats)) return LaneStep::fault;
        lane.consume(std::uint64_t(code.length + 8));
        s = LaneStep::ran;
    } else {
        *lane.out_at++ = std::uint16_t(code.symbol);
        lane.consume(std::uint64_t(code.length));
    }
    lane.refill();
    lane.look_up(ctx.entries);
    return s;
}

// One code and a refill, its bounds checked first: where codes are taken
// one at a time.
LaneStep single_step(const Context& ctx, Lane& lane, const std::uint8_t* in_last) {
    if (safe_rounds(lane, in_last) == 0) return LaneStep::leave;
    LaneStep step = LaneStep::next;
    if (lane.entry & kSpecial) {
        step = special_step(ctx, lane);
    } else {
        plain_step(ctx.entries, lane);
        lane.refill();
    }
    return overflowed(lane) ? LaneStep::fault : step;
}

// Rounds of plain codes, at most `rounds`, until one lane's next entry is
// not plain: then every lane is refilled, so that it can take that entry.
template <std::size_t N>
VORN_ALWAYS_INLINE inline void plain_rounds(const std::uint32_t* entries, std::array<Lane*, N> lanes,
                                            std::ptrdiff_t rounds) {
    auto any_special = [&] {
        std::uint64_t e = 0;
        for (Lane* lane : lanes) e |= lane->entry;
        return (e & kSpecial) != 0;
    };
    // A whole round writes two words in each lane: the first lane's count them.
    const std::uint16_t* const stop = lanes[0]->out_at + 2 * rounds;
    while (lanes[0]->out_at != stop && !any_special()) {
        for (Lane* lane : lanes) plain_step(entries, *lane);
        if (!any_special())
            for (Lane* lane : lanes) plain_step(entries, *lane);
        for (Lane* lane : lanes) lane->refill();
    }
}

// After a lane's rounds: a fault where it wrote past its room, else its
// next entry taken where it is not plain and the lane's bounds allow.
LaneStep after_rounds(const Context& ctx, Lane& lane, const std::uint8_t* in_last) {
    if (overflowed(lane)) return LaneStep::fault;
    if (!(lane.entry & kSpecial) || safe_rounds(lane, in_last) == 0) return LaneStep::next;
    const LaneStep step = single_step(ctx, lane, in_last);
    return step == LaneStep::ran ? LaneStep::next : step;
}

// after_rounds(), on a copy of the lane where the reader is not compiled
// into one function: a lane whose address is passed to a call is kept in
// memory, through its rounds too.
LaneStep after_rounds_kept(const Context& ctx, Lane& lane, const std::uint8_t* in_last) {
    if constexpr (VORN_READER_FLATTENED) {
        return after_rounds(ctx, lane, in_last);
    } else {
        Lane copy = lane;
        const LaneStep step = after_rounds(ctx, copy, in_last);
        lane = copy;
        return step;
    }
}

// The lane's codes while it can go, up to `in_last`: next when it can go
// no further, else what stopped it (leave or fault).
LaneStep run_lane(const Context& ctx, Lane& lane_ref, const std::uint8_t* in_last) {
    Lane lane = lane_ref;  // a copy, kept in registers
    LaneStep step = LaneStep::next;
    for (std::ptrdiff_t rounds; step == LaneStep::next && (rounds = safe_rounds(lane, in_last)) > 0;) {
        plain_rounds<1>(ctx.entries, {&lane}, rounds);
        step = after_rounds_kept(ctx, lane, in_last);
    }
    lane_ref = lane;
    return step;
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
// overlapping. The head writes the block's words; a tail starts at the
// middle of the head's stretch, most likely inside a code, and writes to
// scratch memory. Huffman codes fall back into step within a few codes, so
// once the head reaches a code start that the tail recorded, every word the
// tail wrote from there on is the block's own: they are moved behind the
// head's, and the tail goes on as the head, writing the block's words
// itself. A record is taken only where the next word does not repeat the
// one before it (no run). Where the lanes never meet, the tail's words are
// dropped.
//
// The halves of a stretch seldom hold as many codes, so whichever lane is
// left with a long stretch when the other is done has it split again: a
// head that finishes early meets its tail, which goes on as the head with
// a new tail; a tail that finishes early waits, its words kept, while the
// head's remaining stretch gets a tail of its own. Waiting tails are
// stacked, the nearest last, their words one after another in the scratch
// memory.
struct Record {
    std::uint64_t pos;
    std::uint16_t* out_at;
};
constexpr std::size_t kRecords = 64;
constexpr std::uint64_t kSplitBytes = 4096;  // shorter streams take one lane
// Once split, stretches are split down to this: a lane alone reads at about
// half the speed of two, and a tail costs about 64 codes read one by one.
constexpr std::uint64_t kResplitBytes = 1024;

struct TailLane {
    Lane lane;
    std::array<Record, kRecords> records;
    std::size_t n_records;
    bool going;                // false once it left or faulted before its bound
    std::uint64_t start;       // the byte it started at
    const std::uint8_t* last;  // its bound: the last byte a refill may load from
};

// Each split halves a stretch of 1 KiB or more: 2^16 of them would take
// 64 MiB of stream.
constexpr std::size_t kWaitingTails = 16;

struct Tails {
    std::array<TailLane, kWaitingTails> stack;
    std::size_t n = 0;
    std::uint16_t* scratch;  // as many slots as the block's, the one past its room included
    std::uint16_t* scratch_end;

    TailLane* nearest() { return n == 0 ? nullptr : &stack[n - 1]; }
    std::uint16_t* free_words() const { return n == 0 ? scratch : stack[n - 1].lane.out_at; }
    bool full() const { return n == kWaitingTails || free_words() >= scratch_end; }
};

// A tail at byte `start`, bounded by `last`, its words in the tails'
// scratch memory after the others', with its records taken.
TailLane& open_tail(const Context& ctx, Tails& tails, std::uint64_t start, const std::uint8_t* last) {
    std::uint16_t* const words = tails.free_words();
    TailLane& tail = tails.stack[tails.n++];
    tail.lane = open_lane(ctx, 8 * start, words, words, tails.scratch_end);
    tail.n_records = 0;
    tail.going = true;
    tail.start = start;
    tail.last = last;
    while (tail.n_records < kRecords && tail.going) {
        if (!(tail.lane.entry & kSpecial))
            tail.records[tail.n_records++] = {lane_pos(ctx, tail.lane), tail.lane.out_at};
        const LaneStep step = single_step(ctx, tail.lane, last);
        tail.going = step == LaneStep::next || step == LaneStep::ran;
    }
    return tail;
}

enum class Join { met, apart, left, fault };

// The head, from the records on, until it reaches one (met: the tail's
// words moved behind the head's, and the head is the tail, writing the
// block's words), passes them all (apart: the lanes never fell into step,
// and the head goes on past the records), leaves or faults.
Join join_lanes(const Context& ctx, Lane& head, const TailLane& tail) {
    std::size_t j = 0;
    for (;;) {
        const std::uint64_t pos = lane_pos(ctx, head);
        while (j < tail.n_records && tail.records[j].pos < pos) ++j;
        if (j == tail.n_records) return Join::apart;
        if (tail.records[j].pos == pos) {
            const std::uint16_t* const from = tail.records[j].out_at;
            const auto n = std::size_t(tail.lane.out_at - from);
            // More words than room: the block fails, as the exact reader says.
            if (std::ptrdiff_t(n) > head.out_end - head.out_at) return Join::fault;
            std::memcpy(head.out_at, from, 2 * n);
            Lane moved = tail.lane;
            moved.out = head.out;
            moved.out_end = head.out_end;
            moved.out_at = head.out_at + n;
            head = moved;
            return Join::met;
        }
        const LaneStep step = single_step(ctx, head, ctx.in_last);
        if (step == LaneStep::fault) return Join::fault;
        if (step == LaneStep::leave) return Join::left;
    }
}

// Both lanes, in rounds side by side, while both can go and each stays
// within its bound. Copies of the lanes, so that both stay in registers.
// Returns what stopped the head (next where it merely reached its bounds);
// the tail stops going when it leaves or faults.
LaneStep run_together(const Context& ctx, Lane& head_lane, TailLane& tail_lane, const std::uint8_t* head_last) {
    Lane head = head_lane, tail = tail_lane.lane;
    LaneStep head_step = LaneStep::next, tail_step = LaneStep::next;
    for (std::ptrdiff_t rounds;
         (rounds = std::min(safe_rounds(head, head_last), safe_rounds(tail, tail_lane.last))) > 0;) {
        plain_rounds<2>(ctx.entries, {&head, &tail}, rounds);
        head_step = after_rounds_kept(ctx, head, head_last);
        tail_step = after_rounds_kept(ctx, tail, tail_lane.last);
        if (head_step != LaneStep::next || tail_step != LaneStep::next) break;
    }
    if (tail_step != LaneStep::next) tail_lane.going = false;
    head_lane = head;
    tail_lane.lane = tail;
    return head_step;
}

// The head up to its bound, the nearest waiting tail's start or the
// stream's end, its stretch split while it is long: next once it stands
// there, else what stopped it.
LaneStep advance_head(const Context& ctx, Lane& head, Tails& tails) {
    for (;;) {
        const TailLane* const nearest = tails.nearest();
        const std::uint64_t end = nearest ? nearest->start : ctx.n_bytes;
        const std::uint8_t* const last = nearest ? ctx.stream + end - 16 : ctx.in_last;
        const std::uint64_t from = lane_pos(ctx, head) / 8;
        if (end < from + kResplitBytes || tails.full()) return run_lane(ctx, head, last);
        const std::uint64_t middle = (from + end) / 2;
        TailLane& tail = open_tail(ctx, tails, middle, last);
        // The head stays clear of the records until it looks for them.
        const std::uint8_t* const head_last = ctx.stream + middle - 16;
        const LaneStep step = tail.going ? run_together(ctx, head, tail, head_last) : LaneStep::next;
        if (step != LaneStep::next || safe_rounds(head, head_last) == 0) return step;
        // The tail is done first: the head's stretch, up to it, is looked at again.
    }
}

// The head from `at` over a long stream, split while it is long; false at
// a fault. `at` is left where the head stands, or the tail it met last.
bool run_split(const Context& ctx, Cursor& at, LaneScratch& scratch_memory) {
    Lane head = open_lane(ctx, at.pos, at.out_at, ctx.out, ctx.out_end);
    const auto room = std::size_t(ctx.out_end - ctx.out);
    Tails tails;
    tails.scratch = scratch_memory.words(room + 1);
    tails.scratch_end = tails.scratch + room;
    for (;;) {
        const LaneStep step = advance_head(ctx, head, tails);
        if (step == LaneStep::fault) return false;
        if (step == LaneStep::leave || tails.n == 0) break;
        const TailLane& tail = tails.stack[--tails.n];
        const Join join = join_lanes(ctx, head, tail);
        if (join == Join::fault) return false;
        if (join == Join::met && tail.going) continue;  // the tail goes on as the head
        // Apart, past the tail's start, the tail's words are dropped and the
        // head's stretch reaches the next waiting tail.
        if (join != Join::apart || lane_pos(ctx, head) < 8 * tail.start) break;
    }
    at = {lane_pos(ctx, head), head.out_at};
    return true;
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
