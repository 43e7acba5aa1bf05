#include "chunk.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "bytes.hpp"
#include "huffman.hpp"

namespace vorn::piz {
namespace {

constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::size_t kBitmapSize = 8192;  // one bit per 16-bit value
constexpr std::uint16_t kNoBitmapFirst = 8191;
constexpr std::size_t kLutSize = 65536;

void store_le16(std::uint8_t* p, std::uint16_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, 2);  // one store
    } else {
        p[0] = std::uint8_t(v);
        p[1] = std::uint8_t(v >> 8);
    }
}

// Checked sizes of one call. Every position the decoder forms is below g, so
// once g fits 32 bits no index computation can overflow.
struct Layout {
    std::int64_t s = 0;  // words per pixel over all channels
    std::int64_t g = 0;  // words in the chunk
};

Layout check_arguments(std::int32_t width, std::int32_t n_lines, std::span<const std::int32_t> sizes) {
    if (width < 0) throw std::invalid_argument("width must not be negative");
    if (n_lines < 0) throw std::invalid_argument("n_lines must not be negative");
    Layout layout;
    for (std::int32_t size : sizes) {
        if (size < 0) throw std::invalid_argument("sizes entries must not be negative");
        layout.s += size;
        if (layout.s > kInt32Max) throw std::invalid_argument("sizes: sum of entries exceeds the signed 32-bit range");
    }
    const std::int64_t line_words = std::int64_t(width) * layout.s;
    if (line_words > kInt32Max) throw std::invalid_argument("width * sum(sizes) exceeds the signed 32-bit range");
    layout.g = line_words * n_lines;
    if (layout.g > kInt32Max)
        throw std::invalid_argument("width * n_lines * sum(sizes) exceeds the signed 32-bit range");
    return layout;
}

// Value table: entry k is the k-th smallest value present; value 0 always is.
// Returns max_index, the largest index the decoded words may use.
std::uint16_t bitmap_to_lut(const std::uint8_t* bitmap, std::uint16_t* lut) {
    std::size_t k = 0;
    for (std::size_t word = 0; word < kBitmapSize / 8; ++word) {
        std::uint64_t bits = 0;  // values 64 word to 64 word + 63, lowest first
        for (std::size_t i = 0; i < 8; ++i) bits |= std::uint64_t(bitmap[8 * word + i]) << (8 * i);
        if (word == 0) bits |= 1;  // value 0 is always present
        for (; bits != 0; bits &= bits - 1) lut[k++] = std::uint16_t(64 * word + std::size_t(std::countr_zero(bits)));
    }
    std::fill(lut + k, lut + kLutSize, 0);
    return std::uint16_t(k - 1);
}

// Inverse of one Haar pair step: the pair (a, b) is written to the two
// positions named, in that order. Both rules are plain 16-bit arithmetic, so
// loops over them vectorise.
struct HaarPair14 {
    static void decode(std::uint16_t l, std::uint16_t h, std::uint16_t& a, std::uint16_t& b) {
        const std::uint16_t half = std::uint16_t(std::int16_t(h) >> 1);  // arithmetic shift
        a = std::uint16_t(l + (h & 1u) + half);
        b = std::uint16_t(a - h);
    }
};

struct HaarPair16 {
    static void decode(std::uint16_t l, std::uint16_t h, std::uint16_t& a, std::uint16_t& b) {
        b = std::uint16_t(l - (h >> 1));
        a = std::uint16_t((h + b) ^ 0x8000u);
    }
};

// The pairs (x[i], y[i]) for i < N, in place (N = 0: i < count). A fixed N
// serves the short groups of coarse levels, where a vector loop only costs.
template <class Pair, std::int64_t N = 0>
void pairs_in_place(std::uint16_t* x, std::uint16_t* y, std::int64_t count) {
    const std::int64_t n = N != 0 ? N : count;
    for (std::int64_t i = 0; i < n; ++i) {
        std::uint16_t a, b;
        Pair::decode(x[i], y[i], a, b);
        x[i] = a;
        y[i] = b;
    }
}

// One row's horizontal steps: block b pairs the group at 2 b col with the
// one at (2 b + 1) col.
template <class Pair, std::int64_t K>
void row_pairs(std::uint16_t* row, std::int64_t n_blocks, std::int64_t col, std::int64_t k) {
    if (K != 0 && col == K) {  // finest level: the groups are adjacent, a loop that vectorises
        for (std::int64_t b = 0; b < n_blocks; ++b, row += 2 * K)
            for (std::int64_t m = 0; m < K; ++m) {
                std::uint16_t a, c;
                Pair::decode(row[m], row[K + m], a, c);
                row[m] = a;
                row[K + m] = c;
            }
        return;
    }
    for (std::int64_t b = 0; b < n_blocks; ++b, row += 2 * col) pairs_in_place<Pair, K>(row, row + col, k);
}

// In place on one channel's plane of ny rows of nx samples, K words each
// (0: k, known only at run time); every word of the sample has its own
// transform. At each level the 2 x 2 blocks are disjoint, so a row pair takes
// all its vertical steps first and then all its horizontal ones, which gives
// the same words as going block by block.
template <class Pair, std::int64_t K>
void inverse_wavelet_2d(std::uint16_t* in, std::int32_t nx, std::int32_t k, std::int32_t ny) {
    const std::int64_t n = std::min(nx, ny);
    const std::int64_t oy = std::int64_t(nx) * k;
    std::int64_t p = 1;
    while (p <= n) p <<= 1;
    std::int64_t p2 = p >> 1;
    p >>= 2;

    for (; p >= 1; p2 = p, p >>= 1) {
        const std::int64_t col = k * p;                              // words from a block's left column to its right
        const std::int64_t n_blocks = nx / p2;                       // per row pair
        const std::int64_t n_cols = 2 * n_blocks + ((nx & p) != 0);  // with the odd column
        const std::int64_t n_pairs = ny / p2;
        std::uint16_t* row = in;
        for (std::int64_t r = 0; r < n_pairs; ++r, row += p2 * oy) {
            std::uint16_t* below = row + p * oy;
            if (p == 1) {
                pairs_in_place<Pair>(row, below, n_cols * k);
            } else {
                for (std::int64_t c = 0; c < n_cols; ++c) pairs_in_place<Pair, K>(row + c * col, below + c * col, k);
            }
            row_pairs<Pair, K>(row, n_blocks, col, k);
            row_pairs<Pair, K>(below, n_blocks, col, k);
        }
        if (ny & p) row_pairs<Pair, K>(row, n_blocks, col, k);  // odd row
    }
}

template <class Pair>
void inverse_wavelet_2d(std::uint16_t* in, std::int32_t nx, std::int32_t k, std::int32_t ny) {
    if (k == 1)
        inverse_wavelet_2d<Pair, 1>(in, nx, k, ny);
    else if (k == 2)
        inverse_wavelet_2d<Pair, 2>(in, nx, k, ny);
    else
        inverse_wavelet_2d<Pair, 0>(in, nx, k, ny);
}

// Writes one channel's samples of one line, Size words each (0: `size`,
// known only at run time), to successive output pixels pixel_bytes apart;
// word(i, p) stores the line's word i at p.
template <std::int32_t Size, class Word>
void scatter_row(std::int32_t width, std::int32_t size, std::size_t pixel_bytes, std::uint8_t* dst, Word word) {
    const std::size_t k = Size != 0 ? std::size_t(Size) : std::size_t(size);
    for (std::size_t x = 0; x < std::size_t(width); ++x, dst += pixel_bytes)
        for (std::size_t m = 0; m < k; ++m) word(x * k + m, dst + 2 * m);
}

// One line of pixels of S one-word samples: word(c, x, p) stores channel c's
// word of pixel x at p. With S fixed, the compiler unrolls the channels and
// can turn the pixel loop into vector shuffles.
template <std::size_t S, class Word>
void interleave_words(std::int32_t width, std::uint8_t* dst, Word word) {
    for (std::size_t x = 0; x < std::size_t(width); ++x, dst += 2 * S)
        for (std::size_t c = 0; c < S; ++c) word(c, x, dst + 2 * c);
}

constexpr std::int64_t kMaxOneWordChannels = 4;

// The common HALF layouts (up to four channels of one-word samples) go pixel
// by pixel; anything else channel by channel, one row at a time.
bool one_word_samples(std::span<const std::int32_t> sizes, std::int64_t s) {
    return s <= kMaxOneWordChannels && std::all_of(sizes.begin(), sizes.end(), [](std::int32_t z) { return z <= 1; });
}

// One output line of pixels of s one-word samples, channel c's words from rows[c].
template <class Word>
void interleave_line(std::int64_t s, std::int32_t width, std::uint8_t* dst, Word word) {
    if (s == 1)
        interleave_words<1>(width, dst, word);
    else if (s == 2)
        interleave_words<2>(width, dst, word);
    else if (s == 3)
        interleave_words<3>(width, dst, word);
    else
        interleave_words<4>(width, dst, word);
}

template <class Word>
void scatter_row(std::int32_t width, std::int32_t size, std::size_t pixel_bytes, std::uint8_t* dst, Word word) {
    if (size == 1)
        scatter_row<1>(width, size, pixel_bytes, dst, word);
    else if (size == 2)
        scatter_row<2>(width, size, pixel_bytes, dst, word);
    else
        scatter_row<0>(width, size, pixel_bytes, dst, word);
}

// Uncompressed chunk: line y holds, channel by channel, each channel's
// samples for the whole line; the output puts the channels side by side.
void interleave_raw(const std::uint8_t* chunk, std::int32_t width, std::int32_t n_lines,
                    std::span<const std::int32_t> sizes, std::int64_t s, std::uint8_t* out) {
    const std::int64_t line_words = std::int64_t(width) * s;
    const bool one_word = one_word_samples(sizes, s);
    for (std::int64_t y = 0; y < n_lines; ++y) {
        const std::uint8_t* src = chunk + 2 * y * line_words;
        std::uint8_t* dst = out + 2 * y * line_words;
        if (one_word) {
            std::array<const std::uint8_t*, kMaxOneWordChannels> rows{};
            for (std::int64_t c = 0; c < s; ++c) rows[std::size_t(c)] = src + 2 * c * width;
            interleave_line(s, width, dst, [rows](std::size_t c, std::size_t x, std::uint8_t* p) {
                std::memcpy(p, rows[c] + 2 * x, 2);
            });
            continue;
        }
        for (std::int32_t size : sizes) {
            if (size <= 0) continue;
            if (size == s) {
                std::memcpy(dst, src, 2 * std::size_t(line_words));
            } else {
                scatter_row(width, size, 2 * std::size_t(s), dst,
                            [src](std::size_t i, std::uint8_t* p) { std::memcpy(p, src + 2 * i, 2); });
            }
            src += 2 * std::int64_t(width) * size;
            dst += 2 * size;
        }
    }
}

// PIZ chunk: line by line, each channel's row is expanded through the value
// table and written to its place in every output pixel.
void interleave_planes(const std::uint16_t* decoded, const std::uint16_t* lut, std::int32_t width, std::int32_t n_lines,
                       std::span<const std::int32_t> sizes, std::int64_t s, std::uint8_t* out) {
    const bool one_word = one_word_samples(sizes, s);
    for (std::int64_t y = 0; y < n_lines; ++y) {
        std::uint8_t* dst = out + 2 * y * width * s;
        if (one_word) {
            std::array<const std::uint16_t*, kMaxOneWordChannels> rows{};
            for (std::int64_t c = 0; c < s; ++c) rows[std::size_t(c)] = decoded + (c * n_lines + y) * width;
            interleave_line(s, width, dst, [rows, lut](std::size_t c, std::size_t x, std::uint8_t* p) {
                store_le16(p, lut[rows[c][x]]);
            });
            continue;
        }
        const std::uint16_t* plane = decoded;  // P_c
        for (std::int32_t size : sizes) {
            if (size <= 0) continue;
            const std::int64_t row_words = std::int64_t(width) * size;
            const std::uint16_t* src = plane + y * row_words;
            scatter_row(width, size, 2 * std::size_t(s), dst,
                        [src, lut](std::size_t i, std::uint8_t* p) { store_le16(p, lut[src[i]]); });
            plane += row_words * n_lines;
            dst += 2 * size;
        }
    }
}

}  // namespace

void piz_decode(const std::uint8_t* chunk, std::size_t len, std::int32_t width, std::int32_t n_lines,
                std::span<const std::int32_t> sizes, OutputAllocator& output) {
    const Layout layout = check_arguments(width, n_lines, sizes);
    const std::int64_t g = layout.g;
    const bool stored = std::uint64_t(len) == std::uint64_t(2 * g);
    output.sized(g, stored);

    if (stored) {
        std::uint8_t* out = output.allocate(std::size_t(2 * g));
        if (g == 0) return;  // an empty result may have no storage at all
        interleave_raw(chunk, width, n_lines, sizes, layout.s, out);
        return;
    }

    if (len < 4) fail("truncated PIZ data");
    const std::uint16_t bitmap_first = read_u16(chunk);
    const std::uint16_t bitmap_last = read_u16(chunk + 2);
    std::vector<std::uint8_t> bitmap(kBitmapSize);
    std::size_t u = 4;
    if (bitmap_first > bitmap_last) {
        if (!(bitmap_first == kNoBitmapFirst && bitmap_last == 0)) fail("invalid PIZ bitmap");
    } else {
        if (bitmap_last >= kBitmapSize) fail("invalid PIZ bitmap");
        u = 4 + std::size_t(bitmap_last - bitmap_first + 1);
        if (u > len) fail("truncated PIZ bitmap");
        std::memcpy(bitmap.data() + bitmap_first, chunk + 4, u - 4);
    }

    const std::unique_ptr<std::uint16_t[]> lut = std::make_unique_for_overwrite<std::uint16_t[]>(kLutSize);
    const std::uint16_t max_index = bitmap_to_lut(bitmap.data(), lut.get());

    if (u + 4 > len) fail("truncated PIZ data");
    const std::int32_t huffman_length = read_i32(chunk + u);
    const std::int64_t block_end = std::int64_t(u) + 4 + huffman_length;
    if (block_end < 0 || std::uint64_t(block_end) > len) fail("truncated PIZ Huffman data");

    // Holds the g words once decoded; the decoder claims only what the block can fill.
    const std::unique_ptr<std::uint16_t[]> decoded =
        decode_huffman_block(chunk + u + 4, huffman_length, std::int32_t(g));

    std::int64_t plane = 0;
    for (std::int32_t size : sizes) {
        if (size <= 0) continue;
        std::uint16_t* in = decoded.get() + plane;
        if (max_index < 0x4000)
            inverse_wavelet_2d<HaarPair14>(in, width, size, n_lines);
        else
            inverse_wavelet_2d<HaarPair16>(in, width, size, n_lines);
        plane += std::int64_t(width) * size * n_lines;
    }

    std::uint8_t* out = output.allocate(std::size_t(2 * g));
    if (g == 0) return;
    interleave_planes(decoded.get(), lut.get(), width, n_lines, sizes, layout.s, out);
}

}  // namespace vorn::piz
