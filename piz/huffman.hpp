// Huffman block of a PIZ chunk: 20-byte header, packed code-length table and
// the MSB-first bit stream with its run-length symbol.
#pragma once

#include <cstdint>

namespace vorn::piz {

// Decodes the `length`-byte block at `block` into exactly `n_raw` words at
// `out`. Every fault is a std::runtime_error carrying its bare message.
// Nothing outside [block, block + length) or [out, out + n_raw) is touched.
void decode_huffman_block(const std::uint8_t* block, std::int32_t length,
                          std::uint16_t* out, std::int32_t n_raw);

}  // namespace vorn::piz
