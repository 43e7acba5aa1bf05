// The decode tables built from a Huffman block's code lengths: one for the
// fast reader (sound codes only) and one for the exact reader (any table the
// format admits).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "huffman_block.hpp"
#include "huffman_code_lengths.hpp"

namespace vorn::piz {

// ---------------------------------------------------------------------------
// Fast table: for codes in which no code starts another and every code fits
// its length (what an encoder writes), none of them 58 bits long.
//
// One 64-bit entry per 12-bit prefix of the stream:
//   bits 0..5    bits the entry consumes (both words' codes, or a run's code
//                and count)
//   bits 6..7    words a plain entry writes (1 or 2; 0 for the other kinds)
//   bit 8        kSpecial: not a plain entry; bits 9..10 then say which
//   bit 9        kLongWord (plain entries only): the prefix's codes all have one length
//                above 12; the word is symbols[bits 32..63 + the code's
//                bits after the prefix]
//   bits 11..16  length of the first code (plain, run)
//   bits 17..22  kLongWord: the shift that brings the code's bits after the
//                prefix, from the top of the word, down
//   bits 32..47  first word (plain)
//   bits 48..63  second word (plain, two words)
// Other codes longer than 12 bits are found from their length's range: those
// of the eight lengths from the shortest long one on by comparing the stream
// with each range's start (kLong), longer ones by a search (kSearch).
namespace fast_entry {
constexpr int kIndexBits = 12;
constexpr std::uint64_t kSpecial = 1u << 8;
constexpr std::uint64_t kNone = kSpecial;  // no code starts with these bits
constexpr std::uint64_t kRun = kSpecial | 1u << 9;
constexpr std::uint64_t kLong = kSpecial | 2u << 9;
constexpr std::uint64_t kSearch = kSpecial | 3u << 9;
constexpr std::uint64_t kKindMask = kSpecial | 3u << 9;
constexpr std::uint64_t kLongWord = 1u << 9;

constexpr std::uint64_t kind(std::uint64_t e) { return e & kKindMask; }
constexpr int consumed(std::uint64_t e) { return int(e & 63); }
constexpr int words(std::uint64_t e) { return int(e >> 6) & 3; }
constexpr int first_length(std::uint64_t e) { return int(e >> 11) & 63; }
constexpr std::uint16_t first_word(std::uint64_t e) { return std::uint16_t(e >> 32); }

constexpr std::uint64_t word(int length, std::uint32_t symbol) {
    return std::uint64_t(length) | 1u << 6 | std::uint64_t(length) << 11 | std::uint64_t(symbol) << 32;
}
constexpr std::uint64_t long_word(int length, std::uint32_t first_symbol) {
    return std::uint64_t(length) | 1u << 6 | kLongWord | std::uint64_t(length) << 11 |
           std::uint64_t(64 - (length - kIndexBits)) << 17 | std::uint64_t(first_symbol) << 32;
}
constexpr int long_word_shift(std::uint64_t e) { return int(e >> 17) & 63; }
constexpr std::uint32_t long_word_base(std::uint64_t e) { return std::uint32_t(e >> 32); }
constexpr std::uint64_t run(int length) { return kRun | std::uint64_t(length + 8) | std::uint64_t(length) << 11; }
}  // namespace fast_entry

// The codes of one length longer than 12 bits, left-aligned in 64 bits. The
// ranges lie end to end, the longest codes' first from 0: a stream whose
// next 64 bits are at least `start` and below the start of the next shorter
// length's range holds one of them.
struct LengthRange {
    std::uint64_t start;
    std::uint64_t count;
    std::uint32_t first_symbol;  // index in FastTable::symbols of the first code
    int length;
};

// The ranges of the eight lengths from the shortest long code's on (empty
// lengths and lengths past the longest code included), for the main loop:
// a long code's length is the first length plus the number of these
// ranges that start above the stream's next 64 bits.
struct LengthWindow {
    static constexpr int kLengths = 8;
    int first_length = 0;
    // One slot more, empty: a stream below every start finds no code there.
    std::array<std::uint64_t, kLengths + 1> start{};
    std::array<std::uint64_t, kLengths + 1> count{};
    std::array<std::uint32_t, kLengths + 1> first_symbol{};
};

struct FastTable {
    static constexpr std::size_t kSize = std::size_t(1) << fast_entry::kIndexBits;
    LengthWindow window;
    std::vector<LengthRange> ranges;  // by length, ascending: starts descending
    std::uint32_t run_symbol = 0;

    // The entries, then the long codes' symbols (by length, then code; one
    // slot at least), in one block: the main loop reaches both from one
    // register.
    std::uint64_t* entries() { return reinterpret_cast<std::uint64_t*>(memory_.get()); }
    const std::uint64_t* entries() const { return reinterpret_cast<const std::uint64_t*>(memory_.get()); }
    static const std::uint32_t* symbols_after(const std::uint64_t* entries) {
        return reinterpret_cast<const std::uint32_t*>(entries + kSize);
    }
    std::uint32_t* symbols() { return reinterpret_cast<std::uint32_t*>(memory_.get() + kSymbolsAt); }
    const std::uint32_t* symbols() const { return symbols_after(entries()); }

    // Room for `n` symbols (at least one), the entries' contents lost.
    void size_symbols(std::size_t n) {
        n = n == 0 ? 1 : n;
        if (n > room_) {
            memory_ = std::make_unique_for_overwrite<std::byte[]>(kSymbolsAt + n * sizeof(std::uint32_t));
            room_ = n;
        }
    }

private:
    static constexpr std::size_t kSymbolsAt = kSize * sizeof(std::uint64_t);
    std::unique_ptr<std::byte[]> memory_ = std::make_unique_for_overwrite<std::byte[]>(kSymbolsAt + 4);
    std::size_t room_ = 1;
};

// Builds the fast table when the code is one it takes (see above); returns
// false otherwise, leaving the exact reader to decode the block.
bool build_fast_table(const CodeLengths& codes, const FirstCodes& first, std::uint32_t run_symbol, FastTable& table);

// The code at the start of `bits` (left-aligned, any bits past the stream
// zero) under the fast table: its length (0 when no code starts `bits`),
// its symbol, and whether it is the run symbol.
struct FoundCode {
    int length;
    std::uint32_t symbol;
    bool run;
};
FoundCode find_code(const FastTable& table, std::uint64_t bits);

// ---------------------------------------------------------------------------
// Exact table: one packed entry per 14-bit prefix, as the byte-wise reader
// looks codes up:
//   a short code (length 1..14) other than the run symbol: (symbol << 6) | length
//   the run symbol as a short code:                       (length << 6) | kRunEntry
//   a prefix shared by longer codes:                       (group + 1) << 6
//   no code:                                               0
namespace exact_entry {
constexpr int kIndexBits = 14;
constexpr std::uint32_t kShortMask = 31;
constexpr std::uint32_t kRunEntry = 32;
constexpr std::uint32_t kShortOrRun = kShortMask | kRunEntry;

// Length of a short code's entry (0 for a long-code prefix or no code).
constexpr int short_length(std::uint32_t e) { return (e & kRunEntry) ? int(e >> 6) : int(e & kShortMask); }
}  // namespace exact_entry

// Long codes are grouped by their 14-bit prefix (numbered in order of first
// appearance). The byte-wise reader tries a group's codes in ascending symbol
// order, taking the bytes each needs, and stops at the first that matches.
// Each long code is described by one packed word:
//   symbol | length << 17 | reach << 23
// where reach is the longest length among its group's codes up to and
// including it in symbol order (what that reader holds when it gets there).
namespace long_code {
constexpr std::uint32_t kSymbolMask = 0x1FFFF;
constexpr std::uint32_t make(std::uint32_t symbol, int length, int reach) {
    return symbol | std::uint32_t(length) << 17 | std::uint32_t(reach) << 23;
}
constexpr std::uint32_t symbol(std::uint32_t d) { return d & kSymbolMask; }
constexpr int length(std::uint32_t d) { return int(d >> 17) & 63; }
constexpr int reach(std::uint32_t d) { return int(d >> 23) & 63; }
}  // namespace long_code

// Canonical codes of one length are consecutive and follow symbol order, so
// the codes of one length under one prefix are a range: a bucket. A group's
// buckets find the code matching any bit string with one comparison per
// length, however many codes share the prefix. Buckets that no other
// overlaps (all of them in a prefix-free code) are listed by where their
// codes start, for a binary search; the others by their lowest symbol, so
// that a search for the lowest matching symbol stops at the first bucket
// whose symbols all lie above the best found.
struct LongBucket {
    std::uint64_t lo;          // first code of the range
    std::uint64_t span;        // last code - lo
    std::uint32_t base;        // index in long_codes of the entry of code lo
    std::uint32_t min_symbol;  // the symbol of code lo, the range's lowest
    std::uint8_t length;
    std::uint8_t shift;  // 64 - length: takes a code from the top of a word
};

struct ExactTable {
    static constexpr std::size_t kSize = std::size_t(1) << exact_entry::kIndexBits;
    std::vector<std::uint32_t> entries = std::vector<std::uint32_t>(kSize);
    std::vector<std::uint32_t> long_codes;    // by length, then code
    std::vector<std::uint32_t> bucket_begin;  // per group, and one past the last
    std::vector<std::uint8_t> group_longest;  // per group: its longest code's length
    std::vector<std::uint32_t> bucket_split;  // per group: where its overlapping buckets begin
    std::vector<LongBucket> buckets;
};

// Builds the exact table, checking every code against those before it in
// ascending symbol order: the first fault met in that order is the one
// reported ("invalid Huffman code", "invalid Huffman table").
void build_exact_table(const CodeLengths& codes, const FirstCodes& first, std::uint32_t run_symbol, ExactTable& table);

}  // namespace vorn::piz
