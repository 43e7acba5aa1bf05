#include "huffman_fast_reader.hpp"

#include <algorithm>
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
bool emit_run(const Context& c, std::uint16_t*& o, std::uint32_t r) {
    if (o == c.out || std::ptrdiff_t(r) > c.out_end - o) return false;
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
    return {length, table.symbols[w.first_symbol[slot] + index]};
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
    return emit_run(c, at.o, r) ? Step::next : Step::restart;
}

// The main loop, from `at` while a whole word of the stream lies past the
// next refill and two words of room remain; it leaves codes longer than the
// subtables reach to step(). Every code it reads lies in the bits the buffer
// holds, so well before the stream's end. False at a fault.
//
// The buffer holds `bitsleft` bits of the stream from `at.pos` at its top
// (56 or more after each refill; a lookup takes 12, an entry consumes at
// most 28), and `in` is the first byte not in them. The next entry is
// looked up before the refill, so the refill is off the chain of lookups.
bool run_fast(const Context& c, Cursor& at) {
    const std::uint64_t* const entries = c.table.entries.get();
    const std::uint8_t* in = c.stream + (at.pos >> 3);
    const std::uint8_t* const in_last = c.stream + c.n_bytes - 8;  // last refill load
    std::uint64_t buf = load_be64(in) << (at.pos & 7);
    int bitsleft = 56 - int(at.pos & 7);
    in += 7;
    auto refill = [&] {
        buf |= load_be64(in) >> bitsleft;
        in += (63 - bitsleft) >> 3;
        bitsleft |= 56;
    };
    auto consume = [&](int n) {
        buf <<= n;
        bitsleft -= n;
    };
    refill();
    std::uint16_t* o = at.o;
    std::uint64_t e = entries[buf >> (64 - kIndexBits)];
    while (in <= in_last && c.out_end - o >= 2) {
        if (e & kSpecial) [[unlikely]] {
            if (kind(e) == kLong) {
                const LongCode code = long_code(c.table, buf);
                if (code.symbol == kNoCode) return false;
                if (code.symbol != c.table.run_symbol) {
                    *o++ = std::uint16_t(code.symbol);
                    consume(code.length);
                } else {
                    if (!emit_run(c, o, std::uint32_t((buf << code.length) >> 56))) return false;
                    consume(code.length + 8);
                }
            } else if (kind(e) == kRun) {
                if (!emit_run(c, o, std::uint32_t((buf << first_length(e)) >> 56))) return false;
                consume(consumed(e));
            } else {
                break;
            }
            refill();
            e = entries[buf >> (64 - kIndexBits)];
            continue;
        }
        consume(consumed(e));
        const std::uint64_t next = entries[buf >> (64 - kIndexBits)];
        // Both words' slots are written; the second counts only in a pair.
        const auto pair = std::uint32_t(e >> 32);
        std::memcpy(o, &pair, sizeof pair);
        o += words(e);
        refill();
        e = next;
    }
    at.pos = 8 * std::uint64_t(in - c.stream) - std::uint64_t(bitsleft);
    at.o = o;
    return true;
}

}  // namespace

bool read_fast(const FastTable& table, const huffman_block::Stream& stream, const huffman_block::Words& words) {
    const Context c{table,       stream.begin, stream.n_bytes(), stream.bit_count,
                    words.begin, words.begin + words.room};
    Cursor at{0, words.begin};
    for (;;) {
        // The main loop's first loads need 16 bytes from the code on.
        if ((at.pos >> 3) + 16 <= c.n_bytes && c.out_end - at.o >= 2 && !run_fast(c, at)) return false;
        switch (step(c, at)) {
            case Step::next: break;
            case Step::end: return at.o - words.begin == words.n_raw;
            case Step::restart: return false;
        }
    }
}

}  // namespace vorn::piz
