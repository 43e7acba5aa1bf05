#include "huffman.hpp"

#include "huffman_block.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace vorn::piz {
namespace {

constexpr int kDecodeBits = 14;
constexpr std::uint32_t kDecodeSize = 1u << kDecodeBits;
constexpr std::uint32_t kDecodeMask = kDecodeSize - 1;
using huffman_block::BitBuffer;
using huffman_block::kHeaderSize;
using huffman_block::kMaxCodeLength;

// The symbols that have a code, in ascending order, as (symbol << 6) | length,
// and how many symbols have each length. Symbols without a code are not
// stored: most slots of a wide table are empty.
struct CodeLengths {
    std::unique_ptr<std::uint32_t[]> coded;  // room for every symbol, first n_coded written
    std::size_t room = 0;
    std::size_t n_coded = 0;
    std::array<std::uint64_t, kMaxCodeLength + 1> count{};

    // Back to no symbols read, keeping the room for them.
    void reset() {
        n_coded = 0;
        count = {};
    }

    std::span<const std::uint32_t> symbols() const { return {coded.get(), n_coded}; }
};

// One packed entry per 14-bit prefix:
//   a short code (length 1..14) other than the run symbol: (symbol << 6) | length
//   the run symbol as a short code:                       (length << 6) | kRunEntry
//   a prefix shared by longer codes:                       (group + 1) << 6
//   no code:                                               0
// A short code owns every entry its code prefixes, so any non-zero entry
// under a new code is a conflict; only a short code's entry has low bits set.
constexpr std::uint32_t kShortMask = 31;
constexpr std::uint32_t kRunEntry = 32;
constexpr std::uint32_t kShortOrRun = kShortMask | kRunEntry;

// Long codes are grouped by their 14-bit prefix (numbered in order of first
// appearance). A byte-wise reader tries a group's codes in ascending symbol
// order, taking the bytes each needs, and stops at the first that matches.
// Each long code is described by one packed word:
//   symbol | length << 17 | reach << 23 | run << 29
// where reach is the longest length among its group's codes up to and
// including it in symbol order (what that reader holds when it gets there).
constexpr std::uint32_t kLongSymbol = 0x1FFFF;
constexpr std::uint32_t kLongRun = 1u << 29;

constexpr std::uint32_t long_entry(std::uint32_t symbol, int length, int reach, std::uint32_t run_symbol) {
    return symbol | std::uint32_t(length) << 17 | std::uint32_t(reach) << 23 | (symbol == run_symbol ? kLongRun : 0);
}
constexpr int long_length(std::uint32_t d) { return int(d >> 17) & 63; }
constexpr int long_reach(std::uint32_t d) { return int(d >> 23) & 63; }

// Canonical codes of one length are consecutive and follow symbol order, so
// the codes of one length under one prefix are a range: a bucket. A group's
// buckets (one per length present) find the code matching any bit string
// with one comparison per length, however many codes share the prefix.
struct LongBucket {
    std::uint64_t lo;    // first code of the range
    std::uint64_t span;  // last code - lo
    std::uint32_t base;  // index in long_codes of the entry of code lo
    std::uint32_t length;
};

// The first `sub_groups` groups also get a direct table at
// sub[g << sub_bits ...], indexed by the sub_bits bits after the prefix (the
// same for all groups: the longest length less 14): for every such bit
// string, the entry of the first code in symbol order that it starts with;
// 0 when none does.
constexpr int kSubBits = 10;

struct DecodeTable {
    std::vector<std::uint32_t> entries = std::vector<std::uint32_t>(kDecodeSize);
    // The plain short words of `entries` again, split so that the length
    // (0 where the entry is anything else), which the next lookup waits for,
    // comes from a table small enough for the first-level cache.
    std::vector<std::uint8_t> word_length = std::vector<std::uint8_t>(kDecodeSize);
    std::unique_ptr<std::uint16_t[]> word = std::make_unique_for_overwrite<std::uint16_t[]>(kDecodeSize);
    std::vector<std::uint32_t> long_codes;    // by length, then code
    std::vector<std::uint32_t> bucket_begin;  // per group, and one past the last
    std::vector<LongBucket> buckets;
    std::vector<std::uint32_t> sub;
    int sub_bits = 0;
    std::uint32_t sub_groups = 0;
    bool prefix_free = false;  // no code starts another: a group has at most one match

    // Back to a table without codes, keeping the memory of every part.
    void reset() {
        std::fill(entries.begin(), entries.end(), 0);
        std::fill(word_length.begin(), word_length.end(), 0);
        long_codes.clear();
        bucket_begin.clear();
        buckets.clear();
        sub.clear();
        sub_bits = 0;
        sub_groups = 0;
        prefix_free = false;
    }
};

// Length of a short code's entry (0 for a long-code prefix or no code).
int short_length(std::uint32_t e) { return (e & kRunEntry) ? int(e >> 6) : int(e & kShortMask); }

std::uint64_t load_be64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
}

// The table is read by bit position: a byte-wise reader takes a byte only
// when it holds too few bits, so it ends on the byte holding the last bit
// read, and needs a byte past the block exactly when a field does.
void read_code_lengths(const std::uint8_t*& pos, std::int32_t available, std::uint32_t min_symbol,
                       std::uint32_t max_symbol, CodeLengths& codes) {
    const std::uint8_t* const table = pos;
    const std::uint64_t n_bits = 8 * std::uint64_t(available);
    std::uint64_t bit = 0;
    // A table that needs a bit past the block is refused rather than read on.
    auto take = [&](int n) -> std::uint32_t {
        if (bit + std::uint64_t(n) > n_bits) fail("unexpected end of Huffman table");
        const std::uint8_t* const p = table + (bit >> 3);
        // At most 15 bits from this byte on: two bytes, the second only if needed.
        std::uint32_t v = std::uint32_t(p[0]) << 8;
        if ((bit & 7) + std::uint64_t(n) > 8) v |= p[1];
        v = (v >> (16 - (bit & 7) - std::uint64_t(n))) & ((1u << n) - 1);
        bit += std::uint64_t(n);
        return v;
    };

    if (min_symbol <= max_symbol && codes.room < max_symbol - min_symbol + 1) {
        codes.room = max_symbol - min_symbol + 1;
        codes.coded = std::make_unique_for_overwrite<std::uint32_t[]>(codes.room);
    }
    std::uint32_t* const coded = codes.coded.get();
    std::size_t n_coded = 0;
    const std::int64_t last = max_symbol;
    std::int64_t i = min_symbol;
    // One field v for symbol i; a long run's 8-bit count comes from take_count.
    auto field = [&](std::uint32_t v, auto&& take_count) {
        if (v < 59) {
            if (v != 0) {
                coded[n_coded++] = std::uint32_t(i) << 6 | v;
                ++codes.count[v];
            }
            ++i;
            return;
        }
        // A run of symbols without code.
        const std::int64_t run = v == 63 ? std::int64_t(take_count()) + 6 : std::int64_t(v) - 57;
        if (i + run > last + 1) fail("Huffman table too long");
        i += run;
    };
    // While eight bytes lie ahead, fields (at most 14 bits with a count) are cut
    // from one load, several to a load.
    const std::uint64_t fast_end = available >= 8 ? 8 * std::uint64_t(available - 8) : 0;
    while (i <= last && available >= 8 && bit <= fast_end) {
        const std::uint64_t w = load_be64(table + (bit >> 3)) << (bit & 7);
        int used = 0;  // of the 57 or more bits loaded
        do {
            const std::uint64_t x = w << used;
            used += 6;
            field(std::uint32_t(x >> 58), [&] {
                used += 8;
                return std::uint32_t(x >> 50) & 255;
            });
        } while (used <= 57 - 14 && i <= last);
        bit += std::uint64_t(used);
    }
    while (i <= last) field(take(6), [&] { return take(8); });
    codes.n_coded = n_coded;
    pos = table + (bit + 7) / 8;
}

// First code of each length: canonical codes are numbered from the longest
// length down, and within one length the symbols take consecutive codes in
// ascending order.
using FirstCodes = std::array<std::uint64_t, kMaxCodeLength + 1>;

FirstCodes first_codes(const CodeLengths& codes) {
    FirstCodes first{};
    std::uint64_t c = 0;
    for (int l = kMaxCodeLength; l > 0; --l) {
        const std::uint64_t next = (c + codes.count[l]) >> 1;
        first[l] = c;
        c = next;
    }
    return first;
}

// Direct tables cost 2^sub_bits entries per prefix: only while that stays
// within a few entries per long code. Returns the group budget.
std::uint32_t plan_sub_tables(const CodeLengths& codes, DecodeTable& table, std::uint64_t& n_long, int& longest) {
    n_long = 0;
    longest = 0;
    for (int l = kDecodeBits + 1; l <= kMaxCodeLength; ++l) {
        n_long += codes.count[l];
        if (codes.count[l] != 0) longest = l;
    }
    const int sub_bits = longest > kDecodeBits && longest - kDecodeBits <= kSubBits ? longest - kDecodeBits : 0;
    const std::uint32_t sub_size = 1u << sub_bits;
    const std::uint64_t sub_budget = sub_bits != 0 ? (4 * n_long + sub_size) / sub_size : 0;
    table.sub_bits = sub_bits;
    return std::uint32_t(std::min<std::uint64_t>(sub_budget, kDecodeSize));
}

// Enters the long code `code` of length `l` (its entry `value`) into group
// g's direct table, at every bit string it starts with that no earlier
// (overlapping) code has taken.
inline void fill_sub_entries(std::uint32_t* sub, std::uint32_t g, int sub_bits, int longest, std::uint64_t code, int l,
                             std::uint32_t value) {
    const std::uint64_t tail = code & ((std::uint64_t(1) << (l - kDecodeBits)) - 1);
    std::uint32_t* const slots = sub + (g << sub_bits) + std::uint32_t(tail << (longest - l));
    const std::uint32_t n = 1u << (longest - l);
    for (std::uint32_t j = 0; j < n; ++j)
        if (slots[j] == 0) slots[j] = value;
}

// Where each length's long codes start in long_codes (by length, then code).
using LongStarts = std::array<std::uint32_t, kMaxCodeLength + 1>;

LongStarts long_starts(const CodeLengths& codes) {
    LongStarts next{};
    std::uint32_t n = 0;
    for (int l = kDecodeBits + 1; l <= kMaxCodeLength; ++l) {
        next[l] = n;
        n += std::uint32_t(codes.count[l]);
    }
    return next;
}

// Cuts each length's codes (from its first code, `start`) into one bucket per
// prefix and lists the buckets group by group, by length within a group.
void build_buckets(const CodeLengths& codes, const FirstCodes& start, std::uint32_t n_groups, DecodeTable& table) {
    const std::uint32_t* const entries = table.entries.data();
    auto for_each_bucket = [&](auto&& visit) {
        std::uint32_t base = 0;
        for (int l = kDecodeBits + 1; l <= kMaxCodeLength; ++l) {
            if (codes.count[l] == 0) continue;
            const int shift = l - kDecodeBits;
            const std::uint64_t first = start[l];
            const std::uint64_t last = first + codes.count[l] - 1;
            for (std::uint64_t p = first >> shift; p <= last >> shift; ++p) {
                const std::uint64_t lo = std::max(first, p << shift);
                const std::uint64_t hi = std::min(last, ((p + 1) << shift) - 1);
                visit((entries[p] >> 6) - 1,
                      LongBucket{lo, hi - lo, base + std::uint32_t(lo - first), std::uint32_t(l)});
            }
            base += std::uint32_t(codes.count[l]);
        }
    };
    std::vector<std::uint32_t>& begin = table.bucket_begin;
    begin.assign(std::size_t(n_groups) + 1, 0);
    for_each_bucket([&](std::uint32_t g, const LongBucket&) { ++begin[g + 1]; });
    for (std::uint32_t g = 0; g < n_groups; ++g) begin[g + 1] += begin[g];
    table.buckets.resize(begin[n_groups]);
    std::vector<std::uint32_t> fill(begin.begin(), begin.end() - 1);
    for_each_bucket([&](std::uint32_t g, const LongBucket& b) { table.buckets[fill[g]++] = b; });
}

// Fills the 2^(14 - l) entries of a short code.
inline void enter_short_code(DecodeTable& table, std::uint64_t code, int l, std::uint32_t symbol,
                             std::uint32_t run_symbol) {
    const std::uint32_t start = std::uint32_t(code << (kDecodeBits - l));
    const std::uint32_t n = 1u << (kDecodeBits - l);
    if (symbol == run_symbol) {
        std::fill_n(table.entries.data() + start, n, std::uint32_t(l) << 6 | kRunEntry);
    } else {
        std::fill_n(table.entries.data() + start, n, symbol << 6 | std::uint32_t(l));
        std::fill_n(table.word_length.data() + start, n, std::uint8_t(l));
        std::fill_n(table.word.get() + start, n, std::uint16_t(symbol));
    }
}

// Entered into the decode table in ascending symbol order, checking every
// code against those before it: the first fault met in that order is the one
// reported.
void build_decode_table_checked(const CodeLengths& codes, std::uint32_t run_symbol, DecodeTable& table) {
    const FirstCodes start = first_codes(codes);
    FirstCodes first = start;

    std::uint32_t* const entries = table.entries.data();
    std::uint64_t n_long;
    int longest;
    const std::uint32_t max_sub_groups = plan_sub_tables(codes, table, n_long, longest);
    const int sub_bits = table.sub_bits;
    const std::uint32_t sub_size = 1u << sub_bits;
    // Reserved whole, so that `sub` stays valid while each new group's table
    // is zeroed as it appears.
    const std::uint32_t sub_groups =
        std::min<std::uint32_t>(max_sub_groups, std::uint32_t(std::min<std::uint64_t>(n_long, kDecodeSize)));
    table.sub.reserve(std::size_t(sub_groups) << sub_bits);
    std::uint32_t* const sub = table.sub.data();

    // Per group: the longest length among its codes so far.
    std::vector<std::uint8_t> reach;
    reach.reserve(std::min<std::size_t>(std::size_t(n_long), kDecodeSize));
    table.long_codes.resize(std::size_t(n_long));
    LongStarts next = long_starts(codes);
    for (const std::uint32_t coded : codes.symbols()) {
        const int l = int(coded & 63);
        const std::uint32_t symbol = coded >> 6;
        const std::uint64_t code = first[l]++;
        if ((code >> l) != 0) fail("invalid Huffman code");
        if (l > kDecodeBits) {
            const std::uint32_t prefix = std::uint32_t(code >> (l - kDecodeBits));
            std::uint32_t& e = entries[prefix];
            if (e & kShortOrRun) fail("invalid Huffman table");
            if (e == 0) {
                e = std::uint32_t(reach.size() + 1) << 6;
                if (reach.size() < sub_groups) table.sub.resize(table.sub.size() + sub_size);
                reach.push_back(kDecodeBits);
            }
            const std::uint32_t g = (e >> 6) - 1;
            if (l > reach[g]) reach[g] = std::uint8_t(l);
            const std::uint32_t value = long_entry(symbol, l, reach[g], run_symbol);
            table.long_codes[next[l]++] = value;
            // Codes arrive in symbol order: earlier ones keep the bit strings
            // where codes overlap, as in the search.
            if (g < sub_groups) fill_sub_entries(sub, g, sub_bits, longest, code, l, value);
        } else {
            const std::uint32_t begin = std::uint32_t(code << (kDecodeBits - l));
            for (std::uint32_t j = begin; j < begin + (1u << (kDecodeBits - l)); ++j)
                if (entries[j] != 0) fail("invalid Huffman table");
            enter_short_code(table, code, l, symbol, run_symbol);
        }
    }
    const auto n_groups = std::uint32_t(reach.size());
    table.sub_groups = std::min(sub_groups, n_groups);
    if (n_long != 0) build_buckets(codes, start, n_groups, table);
}

// When the lengths give a prefix-free code in which every code fits its
// length (what an encoder writes), no code can conflict with another and the
// checks can go. Returns false, having changed nothing, when some code could
// fault; the checked builder then finds the first fault in symbol order.
bool build_decode_table_fast(const CodeLengths& codes, std::uint32_t run_symbol, DecodeTable& table) {
    const FirstCodes start = first_codes(codes);
    int shortest = 0;
    for (int l = 1; l <= kMaxCodeLength && shortest == 0; ++l)
        if (codes.count[l] != 0) shortest = l;
    if (shortest == 0) return false;
    for (int l = shortest; l <= kMaxCodeLength; ++l) {
        const std::uint64_t end = start[l] + codes.count[l];
        if (codes.count[l] != 0 && ((end - 1) >> l) != 0) return false;
        // Numbering the next shorter length drops a bit here: its first code
        // would overlap this length's last.
        if (l > shortest && (end & 1) != 0) return false;
    }

    std::uint64_t n_long;
    int longest;
    const std::uint32_t max_sub_groups = plan_sub_tables(codes, table, n_long, longest);
    const int sub_bits = table.sub_bits;

    // The long codes then fill the code space from zero without a gap, so
    // their 14-bit prefixes are 0 .. n_groups - 1 and a group is its prefix;
    // the last of them is the last code of the shortest long length.
    std::uint32_t n_groups = 0;
    if (n_long != 0) {
        int last_length = kDecodeBits + 1;
        while (codes.count[last_length] == 0) ++last_length;
        n_groups =
            std::uint32_t((start[last_length] + codes.count[last_length] - 1) >> (last_length - kDecodeBits)) + 1;
    }
    const std::uint32_t sub_groups = std::min(max_sub_groups, n_groups);
    table.sub_groups = sub_groups;
    table.sub.assign(std::size_t(sub_groups) << sub_bits, 0);
    table.long_codes.resize(std::size_t(n_long));
    LongStarts next = long_starts(codes);
    std::vector<std::uint8_t> reach(n_groups, kDecodeBits);

    std::uint32_t* const entries = table.entries.data();
    std::uint32_t* const sub = table.sub.data();
    for (std::uint32_t p = 0; p < n_groups; ++p) entries[p] = (p + 1) << 6;
    // In symbol order, as the checked builder goes: each code's entry records
    // the longest length of its group up to it.
    FirstCodes first = start;
    for (const std::uint32_t coded : codes.symbols()) {
        const int l = int(coded & 63);
        const std::uint32_t symbol = coded >> 6;
        const std::uint64_t code = first[l]++;
        if (l > kDecodeBits) {
            const std::uint32_t g = std::uint32_t(code >> (l - kDecodeBits));
            if (l > reach[g]) reach[g] = std::uint8_t(l);
            const std::uint32_t value = long_entry(symbol, l, reach[g], run_symbol);
            table.long_codes[next[l]++] = value;
        } else {
            enter_short_code(table, code, l, symbol, run_symbol);
        }
    }
    // No two codes overlap here and a prefix is its group, so the direct
    // table of the first sub_groups prefixes is indexed by the code's first
    // `longest` bits: each length's codes, consecutive, fill consecutive
    // entries, 2^(longest - l) each, a length at a time (in symbol order the
    // number would change at random).
    if (sub_groups != 0) {
        const LongStarts base = long_starts(codes);
        for (int l = kDecodeBits + 1; l <= longest; ++l) {
            const int spread = longest - l;
            const std::uint64_t end =
                std::min(start[l] + codes.count[l], std::uint64_t(sub_groups) << (l - kDecodeBits));
            const std::uint32_t* value = table.long_codes.data() + base[l];
            for (std::uint64_t code = start[l]; code < end; ++code, ++value)
                std::fill_n(sub + (code << spread), std::size_t(1) << spread, *value);
        }
    }
    if (n_long != 0) build_buckets(codes, start, n_groups, table);
    table.prefix_free = true;
    return true;
}

void build_decode_table(const CodeLengths& codes, std::uint32_t run_symbol, DecodeTable& table) {
    if (!build_decode_table_fast(codes, run_symbol, table)) build_decode_table_checked(codes, run_symbol, table);
}

constexpr std::uint64_t low_bits(int n) { return (std::uint64_t(1) << n) - 1; }  // n < 64

// The first long code of a group, in symbol order, that the window `w` (its
// top `avail` bits from the stream) starts with, among the group's codes
// that fit in those bits; 0 when none does.
inline std::uint32_t find_long_in_window(const LongBucket* b, const LongBucket* const end,
                                         const std::uint32_t* long_codes, bool prefix_free, std::uint64_t w,
                                         int avail) {
    std::uint32_t best = 0;
    for (; b != end; ++b) {
        const int l = int(b->length);
        if (l > avail) continue;
        const std::uint64_t k = (w >> (64 - l)) - b->lo;
        if (k > b->span) continue;
        const std::uint32_t d = long_codes[b->base + k];
        if (prefix_free) return d;
        if (best == 0 || (d & kLongSymbol) < (best & kLongSymbol)) best = d;
    }
    return best;
}

// The byte-wise reader at a prefix of long codes: it tries the group's codes
// in symbol order, first taking the bytes each needs while the stream lasts
// (a code that still lacks bits is passed over), and takes the first that
// its buffer starts with. The buffer keeps 64 bits, so with 65 held the top
// bit of a 58-bit code reads as 0. Returns the entry of the code taken,
// leaving the reader as that search would.
std::uint32_t read_long_code(const LongBucket* const begin, const LongBucket* const end,
                             const std::uint32_t* long_codes, BitBuffer& bits, const std::uint8_t*& p,
                             const std::uint8_t* stream_end) {
    const int held0 = bits.lc;  // at most 50: a long code leaves that much of 65 bits
    int longest = 0;
    for (const LongBucket* b = begin; b != end; ++b) longest = std::max(longest, int(b->length));
    // Every bit the reader can come to hold here, the most recent last.
    unsigned __int128 x = bits.c & low_bits(held0);
    int most = held0;
    for (const std::uint8_t* q = p; most < longest && q < stream_end; most += 8) x = x << 8 | *q++;

    std::uint32_t best = 0;
    int best_held = 0;
    for (const LongBucket* b = begin; b != end; ++b) {
        const int l = int(b->length);
        if (l > most) continue;
        const std::uint64_t v = std::uint64_t(x >> (most - l)) & low_bits(l);
        // The code read is v, or v less its top bit when 65 bits are held.
        for (int lost = 0; lost <= std::max(0, most - 64); ++lost) {
            const std::uint64_t k = v & low_bits(l - lost);
            if (lost != 0 && k == v) break;
            if (k - b->lo > b->span) continue;
            const std::uint32_t d = long_codes[b->base + (k - b->lo)];
            if (best != 0 && (d & kLongSymbol) >= (best & kLongSymbol)) continue;
            // Bits held once every code up to this one has been tried.
            const int reach = long_reach(d);
            const int held = held0 >= reach ? held0 : std::min(most, held0 + (reach - held0 + 7) / 8 * 8);
            if ((held > 64 ? v & low_bits(l - (held - 64)) : v) != k) continue;
            best = d;
            best_held = held;
        }
    }
    if (best == 0) fail("invalid Huffman code");
    while (bits.lc < best_held) bits.take_byte(p);
    bits.lc -= long_length(best);
    return best;
}

// Plain short words from 64-bit windows of the stream, up to the first
// entry that is anything else, the last window or too little room for
// four words; four at a time while the window holds four 14-bit lookups.
// Moves `pos` and `o`, and `last_code` to the start of the last word
// decoded, if any.
inline void decode_plain_words(const std::uint8_t* stream, std::uint64_t last_window, const std::uint8_t* word_length,
                               const std::uint16_t* word, std::uint64_t& pos, std::uint16_t*& o, std::uint16_t* out_end,
                               std::uint64_t& last_code) {
    std::uint64_t at = pos;
    std::uint16_t* q = o;
    std::uint64_t last = last_code;
    while ((at >> 3) <= last_window) {
        std::uint64_t w = load_be64(stream + (at >> 3)) << (at & 7);
        int avail = 64 - int(at & 7);
        do {
            if (out_end - q < 4) goto done;
            for (int k = 0; k < 4; ++k) {
                const std::size_t index = w >> (64 - kDecodeBits);
                const int len = word_length[index];
                if (len == 0) goto done;
                last = at;
                *q++ = word[index];
                at += std::uint64_t(len);
                w <<= len;
                avail -= len;
            }
        } while (avail >= 4 * kDecodeBits);
    }
done:
    pos = at;
    o = q;
    last_code = last;
}

// The stream is defined by a reader that takes one byte whenever it holds
// fewer than 14 bits (or fewer than a long code or a run count needs); its
// buffer at any symbol boundary is therefore fixed by the next bit position
// and the number of bytes it has taken. The decoder below reads whole 64-bit
// windows while at least 8 stream bytes lie ahead, tracking only those two
// numbers, and switches to the byte-wise reader (rebuilt from them) for what
// a window cannot settle and for the last bytes. Both give the same words and
// the same faults.
void decode_huffman_bits(const DecodeTable& table, const std::uint8_t* stream, std::int32_t bit_count,
                         const std::uint8_t* block_end, std::uint32_t run_symbol, std::int32_t room, std::int32_t n_raw,
                         std::uint16_t* out) {
    const std::uint64_t n_bytes = std::uint64_t((std::int64_t(bit_count) + 7) / 8);
    const std::uint8_t* const stream_end = stream + n_bytes;
    const bool has_windows = n_bytes >= 8;
    const std::uint64_t last_window = has_windows ? n_bytes - 8 : 0;  // byte index
    const std::uint32_t* const entries = table.entries.data();
    const std::uint8_t* const word_length = table.word_length.data();
    const std::uint16_t* const word = table.word.get();
    const std::uint32_t* const long_codes = table.long_codes.data();
    const std::uint32_t* const bucket_begin = table.bucket_begin.data();
    const LongBucket* const buckets = table.buckets.data();
    const std::uint32_t sub_groups = table.sub_groups;
    const int sub_bits = table.sub_bits;
    const std::uint32_t* const sub = table.sub.data();
    const bool prefix_free = table.prefix_free;
    const int sub_reach = kDecodeBits + table.sub_bits;  // bits a direct table reads
    const int sub_shift = 64 - table.sub_bits;
    // Prefix-free tables number the long prefixes with direct tables from 0.
    const std::uint32_t direct_prefixes = prefix_free ? sub_groups : 0;
    std::uint16_t* o = out;
    // The block can fill no more than `room` of the n_raw words: a word past
    // it would be past n_raw too.
    std::uint16_t* const out_end = out + room;

    const std::uint8_t* p = stream;
    BitBuffer bits;

    auto emit = [&](std::uint32_t symbol) {
        huffman_block::emit_symbol(symbol, run_symbol, bits, p, block_end, out, o, out_end);
    };

    std::uint64_t pos = 0;        // next bit of the stream
    std::uint64_t taken = 0;      // bytes the byte-wise reader had taken at the last hand-over
    std::uint64_t last_code = 0;  // start of the last short code decoded from a window ...
    bool window_codes = false;    // ... if any since the hand-over

    for (;;) {
        if (has_windows) {
            while ((pos >> 3) <= last_window) {
                const std::uint16_t* const before = o;
                decode_plain_words(stream, last_window, word_length, word, pos, o, out_end, last_code);
                if (o != before) window_codes = true;
                if ((pos >> 3) > last_window) break;
                std::uint64_t w = load_be64(stream + (pos >> 3)) << (pos & 7);
                int avail = 64 - int(pos & 7);
                // A run: its code of `len` bits at `pos`, then the count, with the
                // byte-wise reader holding `held` bytes after the code. False when
                // the count lies beyond the window.
                auto run = [&](int len, std::uint64_t held) {
                    if (avail < len + 8) return false;
                    // The reader takes one more byte for the count if fewer than 8
                    // bits remain after the code.
                    if (8 * held - (pos + std::uint64_t(len)) < 8) ++held;
                    const std::ptrdiff_t r = std::ptrdiff_t((w << len) >> 56);
                    if (r > out_end - o) fail("Huffman data too long");
                    if (o == out) fail("Huffman data too short");
                    std::fill(o, o + r, o[-1]);
                    o += r;
                    pos += std::uint64_t(len) + 8;
                    w = len + 8 < 64 ? w << (len + 8) : 0;
                    avail -= len + 8;
                    taken = held;
                    window_codes = false;
                    return true;
                };
                // What the window cannot settle goes to the byte-wise reader only
                // when a fresh window at `pos` cannot either.
                bool leave = false;
                auto beyond_window = [&] { leave = avail == 64 - int(pos & 7); };
                while (avail >= kDecodeBits) {
                    const std::size_t index = w >> (64 - kDecodeBits);
                    int len = word_length[index];
                    // Plain short words first: the common case, checked least.
                    if (len != 0) {
                        last_code = pos;
                        window_codes = true;
                        if (o == out_end) fail("Huffman data too long");
                        *o++ = word[index];
                        pos += std::uint64_t(len);
                        w <<= len;
                        avail -= len;
                        continue;
                    }
                    std::uint32_t d;
                    if (index < direct_prefixes && sub_reach <= avail) {
                        // The prefix is its own group: its direct table is found from
                        // the bits alone, without the entry.
                        d = sub[w >> (64 - sub_reach)];
                    } else {
                        const std::uint32_t e = entries[index];
                        if (e & kRunEntry) {
                            // The byte-wise reader holds every byte up to the one that
                            // completes this code's 14-bit lookup.
                            if (!run(int(e >> 6), std::max(taken, (pos + kDecodeBits + 7) >> 3))) {
                                beyond_window();
                                break;
                            }
                            continue;
                        }
                        if (e == 0) {
                            leave = true;  // no code: the byte-wise reader reports it
                            break;
                        }
                        // Long codes: the byte-wise reader takes the bytes each code up to
                        // the one found needs, matching or not; all must lie in the window
                        // (then it never holds more than 64 bits).
                        const std::uint32_t g = (e >> 6) - 1;
                        if (g < sub_groups && sub_reach <= avail) {
                            d = sub[(g << sub_bits) + ((w << kDecodeBits) >> sub_shift)];
                        } else if (avail < 64 - int(pos & 7)) {
                            break;  // searched once, in a fresh window
                        } else {
                            d = find_long_in_window(buckets + bucket_begin[g], buckets + bucket_begin[g + 1],
                                                    long_codes, prefix_free, w, avail);
                        }
                    }
                    if (d == 0 || long_reach(d) > avail) {
                        beyond_window();
                        break;
                    }
                    len = long_length(d);
                    const std::uint64_t held = std::max(taken, (pos + std::uint64_t(long_reach(d)) + 7) >> 3);
                    if (d & kLongRun) {
                        if (!run(len, held)) {
                            beyond_window();
                            break;
                        }
                        continue;
                    }
                    taken = held;
                    window_codes = false;
                    if (o == out_end) fail("Huffman data too long");
                    *o++ = std::uint16_t(d & kLongSymbol);
                    pos += std::uint64_t(len);
                    w <<= len;
                    avail -= len;
                }
                if (leave) break;
            }
        }

        // Rebuild the byte-wise reader at bit `pos`.
        if (window_codes) taken = std::max(taken, (last_code + kDecodeBits + 7) >> 3);
        window_codes = false;
        p = stream + taken;
        bits.c = 0;
        for (const std::uint8_t* q = p - std::min<std::uint64_t>(taken, 8); q < p; ++q) bits.c = (bits.c << 8) | *q;
        bits.lc = int(8 * taken - pos);

        bool back_to_windows = false;
        for (;;) {
            while (bits.lc >= kDecodeBits) {
                const std::size_t index = (bits.c >> (bits.lc - kDecodeBits)) & kDecodeMask;
                const std::uint32_t e = entries[index];
                if (e & kShortOrRun) {
                    bits.lc -= short_length(e);
                    emit((e & kRunEntry) ? run_symbol : e >> 6);
                } else {
                    if (e == 0) fail("invalid Huffman code");
                    const std::uint32_t g = (e >> 6) - 1;
                    emit(read_long_code(buckets + bucket_begin[g], buckets + bucket_begin[g + 1], long_codes, bits, p,
                                        stream_end) &
                         kLongSymbol);
                }
                const std::uint64_t at = 8 * std::uint64_t(p - stream) - std::uint64_t(bits.lc);
                if (has_windows && (at >> 3) <= last_window) {
                    pos = at;
                    taken = std::uint64_t(p - stream);
                    back_to_windows = true;
                    break;
                }
            }
            if (back_to_windows || p >= stream_end) break;
            bits.take_byte(p);
        }
        if (!back_to_windows) break;
    }

    // Drop the padding bits of the last byte, then decode what is buffered.
    bits.drop_padding(bit_count);
    while (bits.lc > 0) {
        const std::uint32_t e = entries[(bits.c << (kDecodeBits - bits.lc)) & kDecodeMask];
        if ((e & kShortOrRun) == 0) fail("invalid Huffman code");
        bits.lc -= short_length(e);
        if (bits.lc < 0) fail("invalid Huffman code");
        emit((e & kRunEntry) ? run_symbol : e >> 6);
    }

    if (o - out < n_raw) fail("Huffman data too short");
}

// Kept by each thread from block to block, contents reset for each: fresh
// memory of this size would be claimed from the system, and faulted in,
// again for every block.
struct Working {
    CodeLengths codes;
    DecodeTable table;
};

// Out of line, so that the thread's copy is looked up once per block, not at
// every use.
[[gnu::noinline]] Working& thread_working() {
    thread_local Working working;
    return working;
}

}  // namespace

std::unique_ptr<std::uint16_t[]> decode_huffman_block(const std::uint8_t* block, std::int32_t length,
                                                      std::int32_t n_raw) {
    huffman_block::Header header;
    if (!huffman_block::read_header(block, length, n_raw, header))
        return std::make_unique_for_overwrite<std::uint16_t[]>(0);
    const auto [min_symbol, max_symbol, bit_count] = header;

    Working& working = thread_working();
    CodeLengths& codes = working.codes;
    DecodeTable& table = working.table;
    codes.reset();
    table.reset();

    const std::uint8_t* pos = block + kHeaderSize;
    read_code_lengths(pos, length - kHeaderSize, min_symbol, max_symbol, codes);
    huffman_block::check_bit_count(header, length, pos - (block + kHeaderSize));
    build_decode_table(codes, max_symbol, table);
    // Every symbol takes at least one bit and a run at least nine (its code and
    // count) for at most 255 words, all from the bytes left in the block: no
    // more words are claimed than those bits can give.
    const std::uint64_t bits = 8 * std::uint64_t(block + length - pos);
    const std::uint64_t most = 255 * (bits / 9) + bits % 9;
    const auto room = std::int32_t(std::min<std::uint64_t>(most, std::uint64_t(n_raw)));
    // Fully written by a successful decode, so left uninitialised.
    auto out = std::make_unique_for_overwrite<std::uint16_t[]>(std::size_t(room));
    decode_huffman_bits(table, pos, bit_count, block + length, max_symbol, room, n_raw, out.get());
    return out;
}

}  // namespace vorn::piz
