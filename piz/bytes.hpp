// What the chunk and Huffman block readers share: little-endian header
// fields read byte by byte (no alignment is assumed), and failing with a
// message.
#pragma once

#include <cstdint>
#include <stdexcept>

namespace vorn::piz {

[[noreturn]] inline void fail(const char* message) { throw std::runtime_error(message); }

inline std::uint16_t read_u16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }

inline std::uint32_t read_u32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

inline std::int32_t read_i32(const std::uint8_t* p) { return std::int32_t(read_u32(p)); }

}  // namespace vorn::piz
