// What the chunk and Huffman block readers share: little-endian header
// fields read byte by byte (no alignment is assumed), and failing with a
// message.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>

// The Huffman readers' variable shifts take one instruction each where the
// processor has BMI2: each reader is compiled twice, for such processors and
// for any, and the copy that fits is picked when the module loads.
// Everything a reader calls is compiled into it.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__ELF__)
#define VORN_READER_COPIES gnu::target_clones("arch=x86-64-v3", "default"), gnu::flatten
#else
#define VORN_READER_COPIES gnu::flatten
#endif

namespace vorn::piz {

[[noreturn]] inline void fail(const char* message) { throw std::runtime_error(message); }

inline std::uint16_t read_u16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }

inline std::uint32_t read_u32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

inline std::int32_t read_i32(const std::uint8_t* p) { return std::int32_t(read_u32(p)); }

// Eight bytes as one big-endian word: the Huffman stream is most significant
// bit first.
inline std::uint64_t load_be64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
}

}  // namespace vorn::piz
