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

// Eight bytes as one big-endian word: the Huffman stream is most significant
// bit first. GCC and Clang compile this to one load and a byte swap.
inline std::uint64_t load_be64(const std::uint8_t* p) {
    return std::uint64_t(p[0]) << 56 | std::uint64_t(p[1]) << 48 | std::uint64_t(p[2]) << 40 |
           std::uint64_t(p[3]) << 32 | std::uint64_t(p[4]) << 24 | std::uint64_t(p[5]) << 16 |
           std::uint64_t(p[6]) << 8 | std::uint64_t(p[7]);
}

}  // namespace vorn::piz
