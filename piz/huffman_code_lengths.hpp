// The code-length table of a Huffman block: which symbols have a code, of
// which length, and the canonical codes those lengths give.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "huffman_block.hpp"

namespace vorn::piz {

using huffman_block::kMaxCodeLength;

// The symbols that have a code, in ascending order, as (symbol << 6) | length,
// and how many symbols have each length. Symbols without a code are not
// stored: most slots of a wide table are empty. The lengths are counted in
// four parts of that list side by side (each but the last `part_size`
// long, the last the rest), each with its own counters, so that a run of
// symbols of one length does not wait on one counter; the fast table places
// its words a part at a time from these counts.
struct CodeLengths {
    static constexpr std::size_t kParts = 4;
    std::unique_ptr<std::uint32_t[]> coded;  // room for every symbol, first n_coded written
    std::size_t room = 0;
    std::size_t n_coded = 0;
    std::size_t part_size = 0;
    std::array<std::array<std::uint32_t, 64>, kParts> part_count{};
    std::array<std::uint64_t, kMaxCodeLength + 1> count{};

    std::span<const std::uint32_t> symbols() const { return {coded.get(), n_coded}; }
    // f(part, entry) for each part's entries from place `from` of the part
    // on, the parts side by side.
    template <class F>
    void for_each_in_parts(std::size_t from, F&& f) const {
        for (std::size_t i = from; i < part_size; ++i)
            for (std::size_t p = 0; p < kParts; ++p) f(p, coded[p * part_size + i]);
        for (std::size_t i = kParts * part_size; i < n_coded; ++i) f(kParts - 1, coded[i]);
    }
};

// Reads the packed fields of `min_symbol` to `max_symbol` from `pos` (with
// `available` bytes before the block's end) and leaves `pos` on the first
// byte after the table.
void read_code_lengths(const std::uint8_t*& pos, std::int32_t available, std::uint32_t min_symbol,
                       std::uint32_t max_symbol, CodeLengths& codes);

// First canonical code of each length: codes are numbered from the longest
// length down, and within one length the symbols take consecutive codes in
// ascending order.
using FirstCodes = std::array<std::uint64_t, kMaxCodeLength + 1>;
FirstCodes first_codes(const CodeLengths& codes);

}  // namespace vorn::piz
