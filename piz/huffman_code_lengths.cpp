#include "huffman_code_lengths.hpp"

#include <cstddef>
#include <cstdint>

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

}  // namespace

void read_code_lengths(const std::uint8_t*& pos, std::int32_t available, std::uint32_t min_symbol,
                       std::uint32_t max_symbol, CodeLengths& codes) {
    codes.n_coded = 0;
    // Counted in four tallies in turn: runs of one length then do not wait
    // on one counter.
    std::array<std::array<std::uint64_t, kMaxCodeLength + 1>, 4> tally{};
    if (min_symbol <= max_symbol && codes.room < max_symbol - min_symbol + 1) {
        codes.room = max_symbol - min_symbol + 1;
        codes.coded = std::make_unique_for_overwrite<std::uint32_t[]>(codes.room);
    }
    std::uint32_t* const coded = codes.coded.get();
    std::size_t n_coded = 0;
    const std::int64_t last = max_symbol;
    std::int64_t symbol = min_symbol;
    // One field for `symbol`; a long run's 8-bit count comes from take_count.
    auto field = [&](std::uint32_t value, auto&& take_count) {
        if (value < 59) {
            if (value != 0) {
                ++tally[n_coded & 3][value];
                coded[n_coded++] = std::uint32_t(symbol) << 6 | value;
            }
            ++symbol;
            return;
        }
        // A run of symbols without code.
        const std::int64_t run = value == 63 ? std::int64_t(take_count()) + 6 : std::int64_t(value) - 57;
        if (symbol + run > last + 1) fail("Huffman table too long");
        symbol += run;
    };
    FieldReader reader(pos, available);
    // Fields (at most 14 bits with a count) are cut several to a load while
    // a whole word lies ahead.
    while (symbol <= last && reader.has_window()) {
        const std::uint64_t window = reader.window();
        int used = 0;
        do {
            const std::uint64_t at = window << used;
            used += 6;
            field(std::uint32_t(at >> 58), [&] {
                used += 8;
                return std::uint32_t(at >> 50) & 255;
            });
        } while (used <= 57 - 14 && symbol <= last);
        reader.advance(used);
    }
    while (symbol <= last) field(reader.take(6), [&] { return reader.take(8); });
    codes.n_coded = n_coded;
    for (std::size_t l = 0; l <= kMaxCodeLength; ++l)
        codes.count[l] = tally[0][l] + tally[1][l] + tally[2][l] + tally[3][l];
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
