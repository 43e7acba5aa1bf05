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
// Every code's word is in one list, `words`, by length and, within a
// length, by code (so by symbol): a length's codes from its first, f, take
// consecutive places from the length's base, b. Bases are placed so that the
// offset b - f ends in the length itself in its low 7 bits (so bit 6 is
// clear): the offset then serves as the length's entry.
//
// One 32-bit entry per 12-bit prefix of the stream.
// A plain entry: every code starting with the prefix has one length n
// (1..26), none is the run symbol, and all of them exist:
//   bits 0..5    n: the bits the entry consumes
//   bit 6        0 (kSpecial clear)
//   bits 0..31   the offset b - f of length n as a signed 32-bit number:
//                the word of code c, the stream's next n bits, is
//                words[c + offset]
// Any other entry (kSpecial set):
//   bits 0..5    kRun: the bits it consumes, the code's length + 8; else 0
//   bit 6        1 (kSpecial)
//   bits 7..8    which kind: kNone (no code starts with these bits), kRun
//                (the run symbol's code, 12 bits or shorter), kLong or
//                kSearch (longer codes, see below)
//   bits 9..14   kRun: the code's length
//   bits 15..31  0
// Longer codes under a prefix not made plain are found from their length's
// range: those of the eight lengths from the shortest long one on by
// comparing the stream with each range's start (kLong), longer ones by a
// search (kSearch). The run symbol's place in `words` tells it apart.
namespace fast_entry {
constexpr int kIndexBits = 12;
constexpr int kLongestPlain = 26;  // two codes and the next lookup fit in 64 bits
constexpr std::uint32_t kLengthMask = 63;
constexpr std::uint32_t kSpecial = 1u << 6;
constexpr std::uint32_t kOffsetAlign = 1u << 7;  // an offset's low bits: the length and a clear kSpecial
constexpr std::uint32_t kNone = kSpecial;
constexpr std::uint32_t kRun = kSpecial | 1u << 7;
constexpr std::uint32_t kLong = kSpecial | 2u << 7;
constexpr std::uint32_t kSearch = kSpecial | 3u << 7;
constexpr std::uint32_t kKindMask = kSpecial | 3u << 7;

constexpr std::uint32_t kind(std::uint64_t e) { return std::uint32_t(e) & kKindMask; }
constexpr int consumed(std::uint64_t e) { return int(e & kLengthMask); }
constexpr int run_length(std::uint64_t e) { return int(e >> 9) & 63; }
constexpr std::uint32_t run(int length) { return kRun | std::uint32_t(length + 8) | std::uint32_t(length) << 9; }
// An entry as the main loop holds it: sign-extended, so that a plain
// entry's offset adds to a code in 64 bits.
constexpr std::uint64_t widen(std::uint32_t e) { return std::uint64_t(std::int64_t(std::int32_t(e))); }
// The place in `words` of code `code` under a plain entry, widened.
constexpr std::uint64_t word_place(std::uint64_t e, std::uint64_t code) { return code + e; }
}  // namespace fast_entry

// The codes of one length longer than 12 bits, left-aligned in 64 bits. The
// ranges lie end to end, the longest codes' first from 0: a stream whose
// next 64 bits are at least `start` and below the start of the next shorter
// length's range holds one of them.
struct LengthRange {
    std::uint64_t start;
    std::uint64_t count;
    std::uint32_t base;  // place in FastTable::words of the first code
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
    std::array<std::uint32_t, kLengths + 1> base{};
};

struct FastTable {
    static constexpr std::size_t kSize = std::size_t(1) << fast_entry::kIndexBits;
    LengthWindow window;
    std::vector<LengthRange> ranges;  // by length, ascending: starts descending
    std::uint32_t run_symbol = 0;
    std::uint32_t run_place = 0;  // the run symbol's place in `words`, past them all when it has no code

    // The entries, then the words (one slot at least), in one block: the
    // main loop reaches both from one register.
    std::uint32_t* entries() { return reinterpret_cast<std::uint32_t*>(memory_.get()); }
    const std::uint32_t* entries() const { return reinterpret_cast<const std::uint32_t*>(memory_.get()); }
    static const std::uint16_t* words_after(const std::uint32_t* entries) {
        return reinterpret_cast<const std::uint16_t*>(entries + kSize);
    }
    std::uint16_t* words() { return reinterpret_cast<std::uint16_t*>(memory_.get() + kWordsAt); }
    const std::uint16_t* words() const { return words_after(entries()); }

    // Room for `n` words (at least one), the entries' contents lost.
    void size_words(std::size_t n) {
        n = n == 0 ? 1 : n;
        if (n > room_) {
            memory_ = std::make_unique_for_overwrite<std::byte[]>(kWordsAt + n * sizeof(std::uint16_t));
            room_ = n;
        }
    }

private:
    static constexpr std::size_t kWordsAt = kSize * sizeof(std::uint32_t);
    std::unique_ptr<std::byte[]> memory_ = std::make_unique_for_overwrite<std::byte[]>(kWordsAt + 2);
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
