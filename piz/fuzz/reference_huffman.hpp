// Byte-at-a-time Huffman block decoder, kept as the fuzz target's reference:
// the production decoder must agree with it on every input, errors included.
#pragma once

#include <cstdint>

namespace vorn::piz::reference {

// Decodes into `out`, which holds `room` words: at least n_raw, or at least
// as many as the block can give (a word past them would be past n_raw too).
void decode_huffman_block(const std::uint8_t* block, std::int32_t length, std::uint16_t* out, std::int32_t room,
                          std::int32_t n_raw);

}  // namespace vorn::piz::reference
