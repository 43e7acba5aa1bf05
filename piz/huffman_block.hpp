// Framing of a Huffman block, shared by the decoder and its fuzz reference:
// the 20-byte header, the checks on it and the big-endian bit buffer. How the
// codes are read and decoded stays with each decoder.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "bytes.hpp"

namespace vorn::piz::huffman_block {

constexpr std::int32_t kHeaderSize = 20;
constexpr std::uint32_t kSymbolLimit = 65536;  // largest symbol: one past the 16-bit words
constexpr int kMaxCodeLength = 58;

struct Header {
    std::uint32_t min_symbol;
    std::uint32_t max_symbol;  // also the run-length symbol
    std::int32_t bit_count;
};

// The bit stream of a block, and the room its words go to. The stream may
// be followed by more of the block: a run's count may lie there.
struct Stream {
    const std::uint8_t* begin;
    std::int32_t bit_count;
    const std::uint8_t* block_end;
    std::uint32_t run_symbol;

    // Whole bytes of the stream; a bit count of -7 to -1 makes none.
    std::uint64_t n_bytes() const { return std::uint64_t((std::int64_t(bit_count) + 7) / 8); }
};

struct Words {
    std::uint16_t* begin;
    std::int32_t room;   // words the block can fill: a word past them is past n_raw too
    std::int32_t n_raw;  // words it must fill
};

// Reads and checks the header of the `length`-byte block. Returns false when
// the block is too short for a header but no words are wanted: nothing to do.
inline bool read_header(const std::uint8_t* block, std::int32_t length, std::int32_t n_raw, Header& header) {
    if (length < kHeaderSize) {
        if (n_raw == 0) return false;
        fail("truncated Huffman data");
    }
    header.min_symbol = read_u32(block);
    if (header.min_symbol > kSymbolLimit) fail("invalid Huffman table");
    header.max_symbol = read_u32(block + 4);
    if (header.max_symbol > kSymbolLimit) fail("invalid Huffman table");
    header.bit_count = std::int32_t(read_u32(block + 12));
    // Negative counts of -8 or less turn into huge unsigned byte counts and fail.
    const std::uint64_t stream_bytes = std::uint64_t(std::int64_t(header.bit_count) + 7) / 8;
    if (kHeaderSize + stream_bytes > std::uint64_t(length)) fail("truncated Huffman data");
    return true;
}

// The stream must fit in what the code-length table (`table_bytes` long)
// leaves of the block.
inline void check_bit_count(const Header& header, std::int32_t length, std::int64_t table_bytes) {
    // 64-bit: eight times a quarter-gigabyte remainder must not wrap negative.
    if (header.bit_count > 8 * (std::int64_t(length) - kHeaderSize - table_bytes)) fail("invalid Huffman bit count");
}

// Big-endian bit buffer filled a byte at a time; bits above the 64 of the
// buffer fall off the top.
struct BitBuffer {
    std::uint64_t contents = 0;
    int count = 0;  // bits held: the low `count` bits of `contents`, while at most 64

    void take_byte(const std::uint8_t*& p) {
        contents = (contents << 8) | *p++;
        count += 8;
    }

    // The stream's last byte is padded with zero bits after bit `bit_count`.
    void drop_padding(std::int32_t bit_count) {
        const int pad = int((8u - std::uint32_t(bit_count)) & 7u);
        contents >>= pad;
        count -= pad;
    }
};

// Writes one decoded symbol at `out_at`. The run-length symbol repeats the last
// word by the count in the next 8 bits, which may lie past the stream but
// must lie inside the block.
inline void emit_symbol(std::uint32_t symbol, std::uint32_t run_symbol, BitBuffer& bits, const std::uint8_t*& in,
                        const std::uint8_t* block_end, std::uint16_t* out_begin, std::uint16_t*& out_at,
                        std::uint16_t* out_end) {
    if (symbol == run_symbol) {
        if (bits.count < 8) {
            if (in >= block_end) fail("truncated Huffman data");
            bits.take_byte(in);
        }
        bits.count -= 8;
        const std::ptrdiff_t repeats = std::ptrdiff_t((bits.contents >> bits.count) & 255);
        if (repeats > out_end - out_at) fail("Huffman data too long");
        if (out_at == out_begin) fail("Huffman data too short");
        std::fill(out_at, out_at + repeats, out_at[-1]);
        out_at += repeats;
    } else {
        if (out_at == out_end) fail("Huffman data too long");
        *out_at++ = std::uint16_t(symbol);
    }
}

}  // namespace vorn::piz::huffman_block
