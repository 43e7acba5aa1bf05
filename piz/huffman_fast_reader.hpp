// The table-driven Huffman reader for sound codes: a 64-bit bit buffer and
// one lookup per code, or per two short codes.
#pragma once

#include "huffman_block.hpp"
#include "huffman_table.hpp"

namespace vorn::piz {

// Decodes `stream` into `words` and returns true, or returns false at the
// first thing it cannot settle with certainty (a fault of any kind, a run
// count past the stream), leaving what it wrote to be overwritten. It
// returns true only with the words the exact reader gives. `words` has one
// slot past its room, and `scratch` as many slots as `words`.
bool read_fast(const FastTable& table, const huffman_block::Stream& stream, const huffman_block::Words& words,
               std::uint16_t* scratch);

}  // namespace vorn::piz
