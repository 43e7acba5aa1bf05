// Byte-at-a-time Huffman block decoder, kept as the fuzz target's reference:
// the production decoder must agree with it on every input, errors included.
#pragma once

#include <cstdint>

namespace vorn::piz::reference {

void decode_huffman_block(const std::uint8_t* block, std::int32_t length,
                          std::uint16_t* out, std::int32_t n_raw);

}  // namespace vorn::piz::reference
