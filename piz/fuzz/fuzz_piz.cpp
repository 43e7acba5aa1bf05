// libFuzzer target for the decoder's native core. Byte 0 chooses the mode
// (byte 0 % 4) and, in bit 7, a variant:
//
//   0, chunk: bytes 1..7 give width and n_lines (16 bits each, so claims
//      reach far past the input), a channel count (1..8, byte 5) and their
//      sizes (0..3 each, bytes 6..7); the rest is the chunk for piz_decode.
//      Variant: n_lines is chosen so that the rest, cut to 2 g bytes, is a
//      stored chunk, and the result is checked against a sample-by-sample
//      interleave.
//   1, block: bytes 1..4 give n_raw (16 bits, or 31 in the variant), the rest
//      is a Huffman block.
//   2, built block: n_raw as in mode 1; bytes 5..7 give min_symbol, byte 8 a
//      number of 2-byte pairs that follow, each giving a count (1 + the
//      first byte, times 256 when bit 7 of the second is set) of symbols that
//      get the length in the second byte's low bits (mod 59), from
//      min_symbol on (the last is the run symbol); the rest is the stream,
//      its last 0..7 bits (byte 0 bits 3..5) padding. The table is written in
//      the format's packed form, so tables of tens of thousands of long codes
//      under one prefix are one mutation away.
//   3, encoded block: a sound code built from weights in the input and a
//      stream that encodes symbols taken from the input, damaged now and
//      then, so that the fast reader gets whole blocks (layout at
//      SoundParams below).
//
// Modes 1 to 3 decode the block with the production decoder and with the
// byte-wise reference: both must produce the same words or fail with the
// same message. At exit, one line gives the share of those blocks that the
// decoder's exact reader settled (the fast reader gave up, or did not take
// the table):
//
//   restart: N of M blocks decoded by the exact reader (P%), K more ended by the header or table
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <queue>
#include <stdexcept>
#include <string>
#include <vector>

#include "chunk.hpp"
#include "huffman.hpp"
#include "reference_huffman.hpp"

namespace {

class VectorOutput final : public vorn::piz::OutputAllocator {
public:
    std::uint8_t* allocate(std::size_t n) override {
        bytes.resize(n);
        return bytes.data();
    }
    std::vector<std::uint8_t> bytes;
};

template <class F>
std::string outcome(F&& f) {
    try {
        f();
        return "";
    } catch (const std::runtime_error& e) {
        return std::string("runtime: ") + e.what();
    } catch (const std::invalid_argument& e) {
        return std::string("argument: ") + e.what();
    }
}

std::uint32_t le(const std::uint8_t* p, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

[[noreturn]] void mismatch(const std::string& a, const std::string& b) {
    std::fprintf(stderr, "mismatch: '%s' vs reference '%s'\n", a.c_str(), b.c_str());
    std::abort();
}

// Stored chunk, sample by sample: line y holds each channel's samples for
// the whole line in turn; the result puts the channels side by side.
std::vector<std::uint8_t> interleave_stored(const std::uint8_t* chunk, std::int32_t width, std::int32_t n_lines,
                                            const std::vector<std::int32_t>& sizes) {
    std::int64_t s = 0;
    for (std::int32_t size : sizes) s += size;
    std::vector<std::uint8_t> out;
    for (std::int64_t y = 0; y < n_lines; ++y)
        for (std::int64_t x = 0; x < width; ++x) {
            std::int64_t r = 0;
            for (std::int32_t size : sizes) {
                const std::uint8_t* sample = chunk + 2 * (y * width * s + r + x * size);
                out.insert(out.end(), sample, sample + 2 * size);
                r += std::int64_t(width) * size;
            }
        }
    return out;
}

void chunk_mode(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return;
    std::int32_t width = std::int32_t(le(data + 1, 2));
    std::int32_t n_lines = std::int32_t(le(data + 3, 2));
    std::vector<std::int32_t> sizes;
    const std::uint32_t size_bits = le(data + 6, 2);
    for (int c = 0; c < (data[5] & 7) + 1; ++c) sizes.push_back(std::int32_t(size_bits >> (2 * c)) & 3);
    const std::uint8_t* chunk = data + 8;
    std::size_t len = size - 8;
    const bool stored = data[0] & 0x80;
    if (stored) {
        std::int64_t line_words = 0;
        for (std::int32_t s : sizes) line_words += s;
        line_words *= width;
        if (line_words == 0) return;
        n_lines = std::int32_t(std::int64_t(len) / (2 * line_words));
        len = std::size_t(2 * line_words * n_lines);
    }
    // An exact-size heap copy so that the sanitizer sees any read past the chunk.
    const std::vector<std::uint8_t> copy(chunk, chunk + len);
    VectorOutput out;
    const std::string r = outcome([&] { vorn::piz::piz_decode(copy.data(), len, width, n_lines, sizes, out); });
    if (stored && (!r.empty() || out.bytes != interleave_stored(copy.data(), width, n_lines, sizes)))
        mismatch(r, "stored chunk");
}

// Blocks of modes 1 to 3 by the reader that settled them, printed at exit
// (after libFuzzer's final statistics) by this object's destructor.
struct ReaderCounts {
    using Reader = vorn::piz::HuffmanReader;
    std::array<std::uint64_t, 3> blocks{};  // indexed by Reader

    std::uint64_t& operator[](Reader reader) { return blocks[static_cast<std::size_t>(reader)]; }

    ~ReaderCounts() {
        const std::uint64_t exact = (*this)[Reader::exact], read = (*this)[Reader::fast] + exact;
        std::fprintf(stderr,
                     "restart: %llu of %llu blocks decoded by the exact reader (%.1f%%), %llu more ended by the "
                     "header or table\n",
                     static_cast<unsigned long long>(exact), static_cast<unsigned long long>(read),
                     read ? 100.0 * double(exact) / double(read) : 0.0,
                     static_cast<unsigned long long>((*this)[Reader::none]));
    }
};

ReaderCounts reader_counts;

// Both decoders on one block: the same words or the same fault.
void compare_decoders(const std::uint8_t* block, std::size_t size, std::int32_t n_raw) {
    const auto length = std::int32_t(size);
    const std::vector<std::uint8_t> copy(block, block + size);
    // The reference gets room for what any block of this length can give.
    const std::uint64_t bits = 8 * std::uint64_t(length);
    const auto room = std::int32_t(std::min<std::uint64_t>(255 * (bits / 9) + bits % 9, std::uint64_t(n_raw)));
    std::unique_ptr<std::uint16_t[]> a;
    const auto b = std::make_unique_for_overwrite<std::uint16_t[]>(std::size_t(room));
    auto reader = vorn::piz::HuffmanReader::none;
    const std::string ra = outcome([&] { a = vorn::piz::decode_huffman_block(copy.data(), length, n_raw, &reader); });
    ++reader_counts[reader];
    const std::string rb =
        outcome([&] { vorn::piz::reference::decode_huffman_block(copy.data(), length, b.get(), room, n_raw); });
    if (ra != rb || (ra.empty() && !std::equal(a.get(), a.get() + n_raw, b.get()))) mismatch(ra, rb);
}

