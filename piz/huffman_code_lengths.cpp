#include "huffman_code_lengths.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "bytes.hpp"

namespace vorn::piz {

namespace {

// Bit cursor over the packed code-length fields. The table is read by bit
// position: a byte-wise reader takes a byte only when it holds too few bits,
// so it ends on the byte holding the last bit read, and needs a byte past the
// block exactly when a field does; such a table is refused rather than read
// on.
class FieldReader {
public:
    FieldReader(const std::uint8_t* table, std::int32_t available)
        : table_(table),
          n_bits_(8 * std::uint64_t(available)),
          fast_end_(available >= 8 ? 8 * std::uint64_t(available - 8) : 0),
          has_window_(available >= 8) {}

    std::uint32_t take(int n) {
        if (bit_ + std::uint64_t(n) > n_bits_) fail("unexpected end of Huffman table");
        const std::uint8_t* const p = table_ + (bit_ >> 3);
        // At most 15 bits from this byte on: two bytes, the second only if needed.
        std::uint32_t v = std::uint32_t(p[0]) << 8;
        const auto offset = std::uint32_t(bit_ & 7);
        if (offset + std::uint32_t(n) > 8) v |= p[1];
        v = (v >> (16 - offset - std::uint32_t(n))) & ((1u << n) - 1);
        bit_ += std::uint64_t(n);
        return v;
    }

    // While eight bytes lie ahead, the next 57 or more bits in one word, top
    // aligned; `used` of them are then consumed.
    bool has_window() const { return has_window_ && bit_ <= fast_end_; }
    std::uint64_t window() const { return load_be64(table_ + (bit_ >> 3)) << (bit_ & 7); }
    void advance(int used) { bit_ += std::uint64_t(used); }

    const std::uint8_t* end_of_table() const { return table_ + (bit_ + 7) / 8; }

private:
    const std::uint8_t* table_;
    std::uint64_t n_bits_;
    std::uint64_t fast_end_;
    bool has_window_;
    std::uint64_t bit_ = 0;
};

// Where reading the table stands: the symbols with a code so far and the
// next symbol. The lengths are counted afterwards, from the symbols with a
// code only.
struct TableReading {
    std::uint32_t* coded;
    std::size_t n_coded = 0;
    std::int64_t symbol;
    std::int64_t last;
};

// The symbols a field stands for: one for a length or 0, 59..62 for 2..5
// symbols without a code, 63 for 6 plus the count that follows.
constexpr std::array<std::int64_t, 64> kFieldSymbols = [] {
    std::array<std::int64_t, 64> n{};
    for (std::size_t v = 0; v < 64; ++v) n[v] = v < 59 ? 1 : v < 63 ? std::int64_t(v) - 57 : 6;
    return n;
}();

// A symbol's field (and a long run's count) at the top of `at`, read
// without a branch on its kind: the symbol's slot is written whatever the
// field, and kept only for a length. Returns the bits it took.
inline int window_field(std::uint64_t at, TableReading& r) {
    const auto value = std::uint32_t(at >> 58);
    const bool long_run = value == 63;
    const std::int64_t covers = kFieldSymbols[value] + (long_run ? std::int64_t((at >> 50) & 255) : 0);
    if (r.symbol + covers > r.last + 1) fail("Huffman table too long");
    r.coded[r.n_coded] = std::uint32_t(r.symbol) << 6 | value;
    r.n_coded += value - 1 < 58;
    r.symbol += covers;
    return long_run ? 14 : 6;
}

// Eight 6-bit fields at the top of `window`: whether one of them is 63,
// which takes 8 bits more. Adding 1 to each field carries into the next
// field's lowest bit only out of a 63 (or out of a field that such a carry
// reached).
inline bool any_long_run(std::uint64_t window) {
    const std::uint64_t fields = window >> 16;
    constexpr std::uint64_t kOnes = 0x041041041041;  // each field's lowest bit
    return (((fields + kOnes) ^ fields ^ kOnes) & kOnes << 6) != 0;
}

// What a field of each value adds to a running sum that holds the next
// symbol from bit 38 on and the symbols with a code below it: the symbols
// the field stands for, and one symbol with a code for a length.
constexpr int kSymbolAt = 38;
constexpr std::array<std::uint64_t, 64> kFieldSteps = [] {
    std::array<std::uint64_t, 64> steps{};
    for (std::size_t v = 0; v < 64; ++v)
        steps[v] = std::uint64_t(kFieldSymbols[v]) << kSymbolAt | std::uint64_t(v - 1 < 58);
    return steps;
}();

// The eight fields at the top of `window`, none of them 63 and none
// reaching past the table's last symbol: at fixed places, so that no field
// waits on the one before to be found, and counted in one sum.
template <std::size_t... Fields>
inline void eight_fields(std::uint64_t window, TableReading& r, std::index_sequence<Fields...>) {
    std::uint64_t sum = std::uint64_t(r.symbol) << kSymbolAt | r.n_coded;
    auto field = [&](std::size_t k) {
        const auto value = std::uint32_t(window >> (58 - 6 * k)) & 63;
        // Bits 32 and up: the symbol shifted by 6 (n_coded is below 2^32).
        r.coded[std::uint32_t(sum)] = std::uint32_t(sum >> 32) | value;
        sum += kFieldSteps[value];
    };
    (field(Fields), ...);
    r.symbol = std::int64_t(sum >> kSymbolAt);
    r.n_coded = std::size_t(sum & ((std::uint64_t(1) << kSymbolAt) - 1));
}

// Each part's symbols of each length, in zeroed tallies: part p's in
// tallies p, p + kParts, ..., one for each of `kSides` consecutive symbols
// of the part, so that one length's counter is raised once in kSides
// symbols of the part, not waited on at each.
constexpr std::size_t kParts = CodeLengths::kParts;
using Tallies = std::array<std::uint32_t, 64>;

template <std::size_t kSides>
void tally_parts(const CodeLengths& codes, std::array<Tallies, kParts * kSides>& tally) {
    const std::size_t size = codes.part_size;
    const std::uint32_t* const coded = codes.coded.get();
    std::size_t i = 0;
    for (; i + kSides <= size; i += kSides)
        for (std::size_t side = 0; side < kSides; ++side)
            for (std::size_t p = 0; p < kParts; ++p) ++tally[side * kParts + p][coded[p * size + i + side] & 63];
    codes.for_each_in_parts(i, [&tally](std::size_t p, std::uint32_t c) { ++tally[p][c & 63]; });
}

// Each part's symbols of each length, and the totals. Small tables are
// counted in one tally a part: more would cost more to clear and add up
// than they save.
void count_lengths(CodeLengths& codes) {
    constexpr std::size_t kSides = 4, kFewSymbols = 1024;
    codes.part_size = codes.n_coded / kParts;
    if (codes.n_coded < kFewSymbols) {
        for (Tallies& part : codes.part_count) part.fill(0);
        tally_parts<1>(codes, codes.part_count);
    } else {
        std::array<Tallies, kParts * kSides> tally{};
        tally_parts<kSides>(codes, tally);
        for (std::size_t p = 0; p < kParts; ++p)
            for (std::size_t l = 0; l < 64; ++l) {
                codes.part_count[p][l] = 0;
                for (std::size_t side = 0; side < kSides; ++side) codes.part_count[p][l] += tally[side * kParts + p][l];
            }
    }
    codes.count.fill(0);
    for (std::size_t l = 1; l <= kMaxCodeLength; ++l)
        for (const Tallies& part : codes.part_count) codes.count[l] += part[l];
}

}  // namespace

void read_code_lengths(const std::uint8_t*& pos, std::int32_t available, std::uint32_t min_symbol,
                       std::uint32_t max_symbol, CodeLengths& codes) {
    if (min_symbol <= max_symbol && codes.room < max_symbol - min_symbol + 1) {
        codes.room = max_symbol - min_symbol + 1;
        codes.coded = std::make_unique_for_overwrite<std::uint32_t[]>(codes.room);
    }
    TableReading r{codes.coded.get(), 0, min_symbol, max_symbol};
    FieldReader reader(pos, available);
    // While a whole word lies ahead: eight fields at once where none takes
    // a count and none can reach the table's end (each stands for 5
    // symbols at most), else one after the other.
    while (r.symbol <= r.last && reader.has_window()) {
        const std::uint64_t window = reader.window();
        if (r.last - r.symbol >= 40 && !any_long_run(window)) {
            eight_fields(window, r, std::make_index_sequence<8>());
            reader.advance(48);
        } else {
            // Four fields, as many as the window always holds with their
            // counts: a fixed number, so that the loop's end is foreseen.
            int used = 0;
            for (int k = 0; k < 4 && r.symbol <= r.last; ++k) used += window_field(window << used, r);
            reader.advance(used);
        }
    }
    // The rest a field at a time, each (with a long run's count) put at the
    // top of a word as the window would hold it.
    while (r.symbol <= r.last) {
        const std::uint64_t value = reader.take(6);
        const std::uint64_t count = value == 63 ? reader.take(8) : 0;
        window_field(value << 58 | count << 50, r);
    }
    codes.n_coded = r.n_coded;
    count_lengths(codes);
    pos = reader.end_of_table();
}

FirstCodes first_codes(const CodeLengths& codes) {
    FirstCodes first{};
    std::uint64_t code = 0;
    for (int length = kMaxCodeLength; length > 0; --length) {
        const std::uint64_t next = (code + codes.count[std::size_t(length)]) >> 1;
        first[std::size_t(length)] = code;
        code = next;
    }
    return first;
}

}  // namespace vorn::piz
