// The table-driven Huffman reader for sound codes: a 64-bit bit buffer, one
// lookup per code and one refill per two codes, in two lanes on long
// streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "huffman_block.hpp"
#include "huffman_table.hpp"

namespace vorn::piz {

// Memory for the words of a long stream's later stretches, read ahead of the
// words before them (see run_split()), claimed only when a stream is split,
// and kept from block to block.
class LaneScratch {
public:
    std::uint16_t* words(std::size_t slots) {
        if (room_ < slots) {
            room_ = slots;
            words_ = std::make_unique_for_overwrite<std::uint16_t[]>(room_);
        }
        return words_.get();
    }

    // Words as many as an unusually large block's are not kept: the thread
    // would hold them long after.
    void trim() {
        constexpr std::size_t kKept = std::size_t(1) << 22;  // 8 MiB
        if (room_ > kKept) {
            words_.reset();
            room_ = 0;
        }
    }

private:
    std::unique_ptr<std::uint16_t[]> words_;
    std::size_t room_ = 0;
};

// Decodes `stream` into `words` and returns true, or returns false at the
// first thing it cannot settle with certainty (a fault of any kind, a run
// count past the stream), leaving what it wrote to be overwritten. It
// returns true only with the words the exact reader gives. `words` has one
// slot past its room.
bool read_fast(const FastTable& table, const huffman_block::Stream& stream, const huffman_block::Words& words,
               LaneScratch& scratch);

}  // namespace vorn::piz
