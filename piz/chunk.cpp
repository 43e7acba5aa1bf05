#include "chunk.hpp"

#include <algorithm>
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
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
}

// Checked sizes of one call. Every position the decoder forms is below g, so
// once g fits 32 bits no index computation can overflow.
struct Layout {
  std::int64_t s = 0;  // words per pixel over all channels
  std::int64_t g = 0;  // words in the chunk
};

Layout check_arguments(std::int32_t width, std::int32_t n_lines,
                       std::span<const std::int32_t> sizes) {
  if (width < 0) throw std::invalid_argument("width must not be negative");
  if (n_lines < 0) throw std::invalid_argument("n_lines must not be negative");
  Layout layout;
  for (std::int32_t size : sizes) {
    if (size < 0) throw std::invalid_argument("sizes entries must not be negative");
    layout.s += size;
    if (layout.s > kInt32Max)
      throw std::invalid_argument("sizes: sum of entries exceeds the signed 32-bit range");
  }
  const std::int64_t line_words = std::int64_t(width) * layout.s;
  if (line_words > kInt32Max)
    throw std::invalid_argument("width * sum(sizes) exceeds the signed 32-bit range");
  layout.g = line_words * n_lines;
  if (layout.g > kInt32Max)
    throw std::invalid_argument("width * n_lines * sum(sizes) exceeds the signed 32-bit range");
  return layout;
}

// Value table: entry k is the k-th smallest value present; value 0 always is.
// Returns max_index, the largest index the decoded words may use.
std::uint16_t bitmap_to_lut(const std::uint8_t* bitmap, std::uint16_t* lut) {
  std::fill(lut, lut + kLutSize, 0);
  std::size_t k = 1;  // lut[0] = 0
  for (std::size_t byte = 0; byte < kBitmapSize; ++byte) {
    unsigned bits = bitmap[byte];
    if (byte == 0) bits &= ~1u;
    while (bits != 0) {
      const int bit = __builtin_ctz(bits);
      lut[k++] = std::uint16_t(byte * 8 + std::size_t(bit));
      bits &= bits - 1;
    }
  }
  return std::uint16_t(k - 1);
}

// Inverse of one Haar pair step: the pair (a, b) is written to the two
// positions named, in that order.
struct HaarPair14 {
  static void decode(std::uint16_t l, std::uint16_t h, std::uint16_t& a, std::uint16_t& b) {
    const int ls = std::int16_t(l);
    const int hs = std::int16_t(h);
    const int ai = ls + (hs & 1) + (hs >> 1);
    a = std::uint16_t(ai);
    b = std::uint16_t(ai - hs);
  }
};

struct HaarPair16 {
  static void decode(std::uint16_t l, std::uint16_t h, std::uint16_t& a, std::uint16_t& b) {
    const std::uint32_t bi = (std::uint32_t(l) - (std::uint32_t(h) >> 1)) & 0xFFFFu;
    a = std::uint16_t((std::uint32_t(h) + bi - 32768u) & 0xFFFFu);
    b = std::uint16_t(bi);
  }
};

template <class Pair>
void pair_in_place(std::uint16_t* w, std::int64_t i, std::int64_t j) {
  Pair::decode(w[i], w[j], w[i], w[j]);
}

// In place on one word plane: nx columns ox words apart, ny rows oy words apart.
template <class Pair>
void inverse_wavelet_2d(std::uint16_t* in, std::int32_t nx, std::int32_t ox, std::int32_t ny,
                        std::int32_t oy) {
  const std::int64_t n = std::min(nx, ny);
  std::int64_t p = 1;
  while (p <= n) p <<= 1;
  std::int64_t p2 = p >> 1;
  p >>= 2;

  while (p >= 1) {
    const std::int64_t oy1 = oy * p, oy2 = oy * p2, ox1 = ox * p, ox2 = ox * p2;
    const std::int64_t ey = oy * (ny - p2);
    const std::int64_t row_span = ox * (nx - p2);
    std::int64_t py = 0;
    for (; py <= ey; py += oy2) {
      const std::int64_t ex = py + row_span;
      std::int64_t px = py;
      for (; px <= ex; px += ox2) {
        const std::int64_t p01 = px + ox1, p10 = px + oy1, p11 = p10 + ox1;
        std::uint16_t i00, i01, i10, i11;
        Pair::decode(in[px], in[p10], i00, i10);
        Pair::decode(in[p01], in[p11], i01, i11);
        Pair::decode(i00, i01, in[px], in[p01]);
        Pair::decode(i10, i11, in[p10], in[p11]);
      }
      if (nx & p) pair_in_place<Pair>(in, px, px + oy1);
    }
    if (ny & p) {
      const std::int64_t ex = py + row_span;
      for (std::int64_t px = py; px <= ex; px += ox2) pair_in_place<Pair>(in, px, px + ox1);
    }
    p2 = p;
    p >>= 1;
  }
}

// Uncompressed chunk: line y holds, channel by channel, each channel's
// samples for the whole line; the output puts the channels side by side.
void interleave_raw(const std::uint8_t* chunk, std::int32_t width, std::int32_t n_lines,
                    std::span<const std::int32_t> sizes, std::int64_t s, std::uint8_t* out) {
  const std::int64_t line_words = std::int64_t(width) * s;
  for (std::int64_t y = 0; y < n_lines; ++y) {
    const std::uint8_t* src = chunk + 2 * y * line_words;
    std::uint8_t* dst_line = out + 2 * y * line_words;
    std::int64_t q = 0;  // the channel's first word within one output pixel
    for (std::int32_t size : sizes) {
      if (size <= 0) continue;
      const std::size_t sample_bytes = 2 * std::size_t(size);
      if (size == s) {
        std::memcpy(dst_line, src, sample_bytes * std::size_t(width));
      } else {
        std::uint8_t* dst = dst_line + 2 * q;
        for (std::int32_t x = 0; x < width; ++x, dst += 2 * s)
          std::memcpy(dst, src + sample_bytes * std::size_t(x), sample_bytes);
      }
      src += sample_bytes * std::size_t(width);
      q += size;
    }
  }
}

// PIZ chunk: each channel's plane is expanded through the value table and
// written to its place in every output pixel.
void interleave_planes(const std::uint16_t* decoded, const std::uint16_t* lut, std::int32_t width,
                       std::int32_t n_lines, std::span<const std::int32_t> sizes, std::int64_t s,
                       std::uint8_t* out) {
  std::int64_t plane = 0;  // P_c
  std::int64_t q = 0;
  for (std::int32_t size : sizes) {
    if (size <= 0) continue;
    const std::int64_t row_words = std::int64_t(width) * size;
    for (std::int64_t y = 0; y < n_lines; ++y) {
      const std::uint16_t* src = decoded + plane + y * row_words;
      std::uint8_t* dst = out + 2 * (y * width * s + q);
      if (size == 1) {
        for (std::int32_t x = 0; x < width; ++x, dst += 2 * s) store_le16(dst, lut[src[x]]);
      } else if (size == 2) {
        for (std::int32_t x = 0; x < width; ++x, dst += 2 * s, src += 2) {
          store_le16(dst, lut[src[0]]);
          store_le16(dst + 2, lut[src[1]]);
        }
      } else {
        for (std::int32_t x = 0; x < width; ++x, dst += 2 * s)
          for (std::int32_t m = 0; m < size; ++m) store_le16(dst + 2 * m, lut[*src++]);
      }
    }
    plane += row_words * n_lines;
    q += size;
  }
}

}  // namespace

void piz_decode(const std::uint8_t* chunk, std::size_t len, std::int32_t width,
                std::int32_t n_lines, std::span<const std::int32_t> sizes, OutputAllocator& output) {
  const Layout layout = check_arguments(width, n_lines, sizes);
  const std::int64_t g = layout.g;

  if (std::uint64_t(len) == std::uint64_t(2 * g)) {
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
    const std::int32_t oy = width * size;
    for (std::int32_t j = 0; j < size; ++j) {
      std::uint16_t* in = decoded.get() + plane + j;
      if (max_index < 0x4000)
        inverse_wavelet_2d<HaarPair14>(in, width, size, n_lines, oy);
      else
        inverse_wavelet_2d<HaarPair16>(in, width, size, n_lines, oy);
    }
    plane += std::int64_t(oy) * n_lines;
  }

  std::uint8_t* out = output.allocate(std::size_t(2 * g));
  if (g == 0) return;
  interleave_planes(decoded.get(), lut.get(), width, n_lines, sizes, layout.s, out);
}

}  // namespace vorn::piz
