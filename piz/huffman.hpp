// Huffman block of a PIZ chunk: 20-byte header, packed code-length table and
// the MSB-first bit stream with its run-length symbol.
#pragma once

#include <cstdint>
#include <memory>

namespace vorn::piz {

// Decodes the `length`-byte block at `block` into exactly `n_raw` words
// (n_raw >= 0), returned in a buffer of their own. Until the block is seen to
// be able to fill them, no more words are claimed than its bits can give, so
// a small block claiming many words fails with its own fault, not for lack of
// memory. Every fault is a std::runtime_error carrying its bare message.
// Nothing outside [block, block + length) is read.
//
// `reader`, when given, is told which reader settled the block: none when the
// header or the code-length table ended it, else the fast one or the exact
// one (which starts again from the block's first bit whenever the fast one
// cannot settle it).
enum class HuffmanReader : std::uint8_t { none, fast, exact };

std::unique_ptr<std::uint16_t[]> decode_huffman_block(const std::uint8_t* block, std::int32_t length,
                                                      std::int32_t n_raw, HuffmanReader* reader = nullptr);

}  // namespace vorn::piz
