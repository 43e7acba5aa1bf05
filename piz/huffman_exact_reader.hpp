// The byte-wise Huffman reader: the stream's rules exactly as they read, for
// any table the format admits and any stream, errors included.
#pragma once

#include "huffman_block.hpp"
#include "huffman_table.hpp"

namespace vorn::piz {

// Decodes `stream` into `words`, or fails with the block's first fault.
void read_exact(const ExactTable& table, const huffman_block::Stream& stream, const huffman_block::Words& words);

}  // namespace vorn::piz
