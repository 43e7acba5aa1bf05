#include "huffman_table.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "bytes.hpp"

namespace vorn::piz {

// Where each length's long codes start in a list ordered by length, then
// code, for the lengths above `short_bits`.
using LengthStarts = std::array<std::uint32_t, kMaxCodeLength + 1>;

static LengthStarts length_starts(const CodeLengths& codes, int short_bits) {
    LengthStarts next{};
    std::uint32_t n = 0;
    for (int length = short_bits + 1; length <= kMaxCodeLength; ++length) {
        next[std::size_t(length)] = n;
        n += std::uint32_t(codes.count[std::size_t(length)]);
    }
    return next;
}

static std::uint64_t count_above(const CodeLengths& codes, int short_bits) {
    std::uint64_t n = 0;
    for (int length = short_bits + 1; length <= kMaxCodeLength; ++length) n += codes.count[std::size_t(length)];
    return n;
}

// ---------------------------------------------------------------------------
// Fast table

namespace {

using namespace fast_entry;

constexpr std::uint64_t low_bits(int n) { return (std::uint64_t(1) << n) - 1; }  // n < 64

// True when every code fits its length and no code starts another.
bool is_prefix_free(const CodeLengths& codes, const FirstCodes& start) {
    int shortest = 0;
    for (int l = 1; l <= kMaxCodeLength && shortest == 0; ++l)
        if (codes.count[std::size_t(l)] != 0) shortest = l;
    if (shortest == 0) return false;
    for (int l = shortest; l <= kMaxCodeLength; ++l) {
        const std::uint64_t end = start[std::size_t(l)] + codes.count[std::size_t(l)];
        if (codes.count[std::size_t(l)] != 0 && ((end - 1) >> l) != 0) return false;
        // Numbering the next shorter length drops a bit here: its first code
        // would overlap this length's last.
        if (l > shortest && (end & 1) != 0) return false;
    }
    return true;
}

// None is 58 bits long either: the byte-wise reader can then hold 65 bits,
// and a fast reader would have to lose a bit as it does.
bool takes_fast_table(const CodeLengths& codes, const FirstCodes& start) {
    return codes.count[kMaxCodeLength] == 0 && is_prefix_free(codes, start);
}

// Where each length's words start in the word list, and the list's size.
struct WordPlaces {
    std::array<std::uint32_t, kMaxCodeLength + 1> base{};
    std::uint32_t size = 0;
};

// Each length's codes end to end, by length, each length's base moved on
// until its offset ends in the length (see fast_entry).
WordPlaces place_words(const CodeLengths& codes, const FirstCodes& start) {
    WordPlaces places;
    std::uint32_t next = 0;
    for (int l = 1; l < kMaxCodeLength; ++l) {
        const auto i = std::size_t(l);
        if (codes.count[i] == 0) continue;
        next += (std::uint32_t(start[i]) + std::uint32_t(l) - next) & (kOffsetAlign - 1);
        places.base[i] = next;
        next += std::uint32_t(codes.count[i]);
    }
    places.size = next;
    return places;
}

// The plain entry of length `l`: its offset.
std::uint32_t plain_entry(const WordPlaces& places, const FirstCodes& start, int l) {
    return places.base[std::size_t(l)] - std::uint32_t(start[std::size_t(l)]);
}

// The longest code length under each 12-bit prefix, 0 where every code is
// shorter. Lengths' codes are consecutive, so each length spans a range of
// prefixes, and the longest lengths' codes come first: only the prefixes
// below the returned end hold codes longer than 12 bits (none of them in a
// small table, which then does not pay for a look at every prefix).
using PrefixLengths = std::array<std::uint8_t, FastTable::kSize>;

std::size_t longest_under_prefixes(const CodeLengths& codes, const FirstCodes& start, PrefixLengths& longest) {
    auto last_prefix = [&](int l) {
        return std::size_t((start[std::size_t(l)] + codes.count[std::size_t(l)] - 1) >> (l - kIndexBits));
    };
    std::size_t end = 0;
    for (int l = kIndexBits + 1; l < kMaxCodeLength; ++l)
        if (codes.count[std::size_t(l)] != 0) end = std::max(end, last_prefix(l) + 1);
    std::fill_n(longest.begin(), end, std::uint8_t(0));
    for (int l = kIndexBits + 1; l < kMaxCodeLength; ++l) {
        if (codes.count[std::size_t(l)] == 0) continue;
        for (std::size_t p = std::size_t(start[std::size_t(l)] >> (l - kIndexBits)); p <= last_prefix(l); ++p)
            longest[p] = std::max(longest[p], std::uint8_t(l));
    }
    return end;
}

// Each long length's range, and the window of the main loop.
void list_long_codes(const CodeLengths& codes, const FirstCodes& start, const WordPlaces& places, FastTable& table) {
    table.ranges.clear();
    for (int l = kIndexBits + 1; l < kMaxCodeLength; ++l) {
        const auto i = std::size_t(l);
        if (codes.count[i] != 0) table.ranges.push_back({start[i] << (64 - l), codes.count[i], places.base[i], l});
    }
    LengthWindow& window = table.window;
    window = {};
    if (table.ranges.empty()) return;
    window.first_length = table.ranges.front().length;
    for (int k = 0; k < LengthWindow::kLengths && window.first_length + k < kMaxCodeLength; ++k) {
        const int l = window.first_length + k;
        const auto i = std::size_t(l), slot = std::size_t(k);
        window.start[slot] = start[i] << (64 - l);
        window.count[slot] = codes.count[i];
        window.base[slot] = places.base[i];
    }
}

// The main loop reads a long code and its run count from the 56 bits it
// holds; longer codes, and those past the window, are searched for.
constexpr int kLongestInLoop = 40;

// The run symbol's code, when it has one.
struct RunCode {
    std::uint64_t code = 0;
    int length = 0;
};

void mark_long_prefixes(const CodeLengths& codes, const FirstCodes& start, const WordPlaces& places, RunCode run,
                        FastTable& table) {
    PrefixLengths longest;
    const std::size_t long_end = longest_under_prefixes(codes, start, longest);
    const int last_in_window = std::min(table.window.first_length + LengthWindow::kLengths - 1, kLongestInLoop);
    auto long_entry = [&](std::size_t p) { return longest[p] <= last_in_window ? kLong : kSearch; };
    for (std::size_t p = 0; p < long_end; ++p)
        if (longest[p] != 0) table.entries()[p] = long_entry(p);
    // A prefix that one length's codes fill whole reads like a short code.
    for (const LengthRange& r : table.ranges) {
        if (r.length > kLongestPlain) continue;
        const int below = r.length - kIndexBits;
        const std::uint64_t first = r.start >> (64 - r.length);
        const std::uint64_t end = (first + r.count) >> below;
        for (std::uint64_t p = (first + low_bits(below)) >> below; p < end; ++p)
            table.entries()[p] = plain_entry(places, start, r.length);
    }
    // The run's count follows its code: that prefix stays with the longer way.
    if (run.length > kIndexBits) {
        const auto p = std::size_t(run.code >> (run.length - kIndexBits));
        table.entries()[p] = long_entry(p);
    }
}

// Each code's word to its place: within one length, codes follow symbol
// order. The symbols are taken in the parts they were counted in, side by
// side, each with its own counters (see CodeLengths); a part's words of a
// length follow the earlier parts'.
void place_words_of(const CodeLengths& codes, const WordPlaces& places, std::uint16_t* words) {
    constexpr std::size_t kParts = CodeLengths::kParts;
    std::array<std::array<std::uint32_t, 64>, kParts> next;
    for (std::size_t l = 0; l < 64; ++l) {
        next[0][l] = l <= kMaxCodeLength ? places.base[l] : 0;
        for (std::size_t p = 1; p < kParts; ++p) next[p][l] = next[p - 1][l] + codes.part_count[p - 1][l];
    }
    codes.for_each_in_parts(0, [&](std::size_t p, std::uint32_t c) { words[next[p][c & 63]++] = std::uint16_t(c >> 6); });
}

// The entries of the codes of 12 bits or fewer, as plain entries (the run
// symbol's are put right by the caller): each length's codes fill
// consecutive entries from its first code's.
void enter_short_codes(const CodeLengths& codes, const FirstCodes& start, const WordPlaces& places,
                       FastTable& table) {
    for (int l = 1; l <= kIndexBits; ++l) {
        const auto i = std::size_t(l);
        if (codes.count[i] == 0) continue;
        const std::size_t from = std::size_t(start[i]) << (kIndexBits - l);
        const std::size_t n = std::size_t(codes.count[i]) << (kIndexBits - l);
        std::fill_n(table.entries() + from, n, plain_entry(places, start, l));
    }
}

// The run symbol, the largest there can be, is the last with a code when
// it has one, so the last code of its length: its place, its code, and its
// entries where it is short.
RunCode enter_run(const CodeLengths& codes, const FirstCodes& start, const WordPlaces& places, FastTable& table) {
    table.run_place = places.size;
    const std::span<const std::uint32_t> coded = codes.symbols();
    if (coded.empty() || coded.back() >> 6 != table.run_symbol) return {};
    const int l = int(coded.back() & 63);
    const auto i = std::size_t(l);
    const std::uint64_t code = start[i] + codes.count[i] - 1;
    table.run_place = places.base[i] + std::uint32_t(codes.count[i] - 1);
    if (l <= kIndexBits)
        std::fill_n(table.entries() + (code << (kIndexBits - l)), std::size_t(1) << (kIndexBits - l),
                    fast_entry::run(l));
    return {code, l};
}

}  // namespace

bool build_fast_table(const CodeLengths& codes, const FirstCodes& start, std::uint32_t run_symbol, FastTable& table) {
    if (!takes_fast_table(codes, start)) return false;
    table.run_symbol = run_symbol;
    const WordPlaces places = place_words(codes, start);
    table.size_words(places.size);
    std::fill_n(table.entries(), FastTable::kSize, kNone);
    place_words_of(codes, places, table.words());
    enter_short_codes(codes, start, places, table);
    const RunCode run = enter_run(codes, start, places, table);
    list_long_codes(codes, start, places, table);
    mark_long_prefixes(codes, start, places, run, table);
    return true;
}

FoundCode find_code(const FastTable& table, std::uint64_t bits) {
    const std::uint32_t e = table.entries()[bits >> (64 - kIndexBits)];
    if (!(e & kSpecial)) {
        const int length = consumed(e);
        return {length, table.words()[word_place(widen(e), bits >> (64 - length))], false};
    }
    if (kind(e) == kRun) return {run_length(e), table.run_symbol, true};
    if (kind(e) == kNone) return {0, 0, false};
    // The code's length is that of the last range starting at or below the
    // bits.
    const auto range = std::partition_point(table.ranges.begin(), table.ranges.end(),
                                            [&](const LengthRange& r) { return r.start > bits; });
    if (range == table.ranges.end()) return {0, 0, false};
    const std::uint64_t index = (bits - range->start) >> (64 - range->length);
    if (index >= range->count) return {0, 0, false};
    const std::uint32_t place = range->base + std::uint32_t(index);
    if (place == table.run_place) return {range->length, table.run_symbol, true};
    return {range->length, table.words()[place], false};
}

// ---------------------------------------------------------------------------
// Exact table

namespace {

using exact_entry::kRunEntry;
using exact_entry::kShortOrRun;
constexpr int kPrefixBits = exact_entry::kIndexBits;

// A bucket's codes left-aligned in 64 bits: the first one, and the last one
// with every bit below it set.
std::uint64_t left_first(const LongBucket& b) { return b.lo << b.shift; }
std::uint64_t left_last(const LongBucket& b) { return (b.lo + b.span) << b.shift | low_bits(b.shift); }

// Orders a group's buckets: first those whose codes no other bucket's codes
// start or extend (all of them in a prefix-free code), by where they start,
// so that the one holding a bit string is found by a binary search; then the
// others, by their lowest symbol. Returns the index of the first of those.
std::uint32_t order_buckets(LongBucket* first, LongBucket* last) {
    std::sort(first, last, [](const LongBucket& a, const LongBucket& b) { return left_first(a) < left_first(b); });
    std::vector<bool> overlaps(std::size_t(last - first));
    for (std::ptrdiff_t i = 1; i < last - first; ++i)
        for (std::ptrdiff_t j = i - 1; j >= 0; --j)
            if (left_last(first[j]) >= left_first(first[i])) overlaps[std::size_t(i)] = overlaps[std::size_t(j)] = true;
    LongBucket* const split =
        std::stable_partition(first, last, [&](const LongBucket& b) { return !overlaps[std::size_t(&b - first)]; });
    std::sort(split, last, [](const LongBucket& a, const LongBucket& b) { return a.min_symbol < b.min_symbol; });
    return std::uint32_t(split - first);
}

// Cuts each length's codes (from its first code, `start`) into one bucket per
// prefix and lists the buckets group by group, by length within a group.
void build_buckets(const CodeLengths& codes, const FirstCodes& start, std::uint32_t n_groups, ExactTable& table) {
    const std::uint32_t* const entries = table.entries.data();
    auto for_each_bucket = [&](auto&& visit) {
        std::uint32_t base = 0;
        for (int l = kPrefixBits + 1; l <= kMaxCodeLength; ++l) {
            const std::uint64_t n = codes.count[std::size_t(l)];
            if (n == 0) continue;
            const int shift = l - kPrefixBits;
            const std::uint64_t first = start[std::size_t(l)];
            const std::uint64_t last = first + n - 1;
            for (std::uint64_t p = first >> shift; p <= last >> shift; ++p) {
                const std::uint64_t lo = std::max(first, p << shift);
                const std::uint64_t hi = std::min(last, ((p + 1) << shift) - 1);
                const std::uint32_t at = base + std::uint32_t(lo - first);
                visit((entries[p] >> 6) - 1, LongBucket{lo, hi - lo, at, long_code::symbol(table.long_codes[at]),
                                                        std::uint8_t(l), std::uint8_t(64 - l)});
            }
            base += std::uint32_t(n);
        }
    };
    std::vector<std::uint32_t>& begin = table.bucket_begin;
    begin.assign(std::size_t(n_groups) + 1, 0);
    for_each_bucket([&](std::uint32_t g, const LongBucket&) { ++begin[g + 1]; });
    for (std::uint32_t g = 0; g < n_groups; ++g) begin[g + 1] += begin[g];
    table.buckets.resize(begin[n_groups]);
    std::vector<std::uint32_t> fill(begin.begin(), begin.end() - 1);
    table.group_longest.assign(n_groups, 0);
    table.bucket_split.resize(n_groups);
    for_each_bucket([&](std::uint32_t g, const LongBucket& b) {
        table.buckets[fill[g]++] = b;
        table.group_longest[g] = std::max(table.group_longest[g], b.length);
    });
    for (std::uint32_t g = 0; g < n_groups; ++g)
        table.bucket_split[g] = order_buckets(table.buckets.data() + begin[g], table.buckets.data() + begin[g + 1]);
}

// Fills the 2^(14 - l) entries of a short code, each of which must be free.
void enter_short_code(ExactTable& table, std::uint64_t code, int l, std::uint32_t symbol, std::uint32_t run_symbol) {
    std::uint32_t* const begin = table.entries.data() + (code << (kPrefixBits - l));
    std::uint32_t* const end = begin + (std::size_t(1) << (kPrefixBits - l));
    if (std::any_of(begin, end, [](std::uint32_t e) { return e != 0; })) fail("invalid Huffman table");
    std::fill(begin, end, symbol == run_symbol ? std::uint32_t(l) << 6 | kRunEntry : symbol << 6 | std::uint32_t(l));
}

}  // namespace

void build_exact_table(const CodeLengths& codes, const FirstCodes& start, std::uint32_t run_symbol, ExactTable& table) {
    std::fill(table.entries.begin(), table.entries.end(), 0);
    std::uint32_t* const entries = table.entries.data();
    const std::uint64_t n_long = count_above(codes, kPrefixBits);
    table.long_codes.resize(std::size_t(n_long));
    // Per group: the longest length among its codes so far.
    std::vector<std::uint8_t> reach;
    FirstCodes next = start;
    LengthStarts long_at = length_starts(codes, kPrefixBits);
    for (const std::uint32_t coded : codes.symbols()) {
        const int l = int(coded & 63);
        const std::uint32_t symbol = coded >> 6;
        const std::uint64_t code = next[std::size_t(l)]++;
        if ((code >> l) != 0) fail("invalid Huffman code");
        if (l <= kPrefixBits) {
            enter_short_code(table, code, l, symbol, run_symbol);
            continue;
        }
        std::uint32_t& e = entries[code >> (l - kPrefixBits)];
        if (e & kShortOrRun) fail("invalid Huffman table");
        if (e == 0) {
            e = std::uint32_t(reach.size() + 1) << 6;
            reach.push_back(kPrefixBits);
        }
        std::uint8_t& group_reach = reach[(e >> 6) - 1];
        group_reach = std::max(group_reach, std::uint8_t(l));
        table.long_codes[long_at[std::size_t(l)]++] = long_code::make(symbol, l, group_reach);
    }
    if (n_long != 0) build_buckets(codes, start, std::uint32_t(reach.size()), table);
}

}  // namespace vorn::piz
