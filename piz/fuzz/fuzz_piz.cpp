// libFuzzer target for the decoder's native core.
//
// Byte 0 chooses the mode. Mode 0 (even): bytes 1..3 give width, n_lines and
// up to four channel sizes, the rest is the chunk for piz_decode. Mode 1
// (odd): bytes 1..2 give n_raw, the rest is a Huffman block, decoded by the
// production decoder and by the byte-wise reference; both must produce the
// same words or fail with the same message.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  if ((data[0] & 1) == 0) {
    if (size < 4) return 0;
    const std::int32_t width = data[1] % 70;
    const std::int32_t n_lines = data[2] % 40;
    std::vector<std::int32_t> sizes;
    for (int c = 0; c < (data[3] & 3) + 1; ++c) sizes.push_back((data[3] >> (2 + 2 * c)) & 3);
    VectorOutput out;
    try {
      vorn::piz::piz_decode(data + 4, size - 4, width, n_lines, sizes, out);
    } catch (const std::runtime_error&) {
    }
    return 0;
  }
  const std::int32_t n_raw = data[1] | (data[2] & 0x7F) << 8;
  const std::uint8_t* block = data + 3;
  const auto length = std::int32_t(size - 3);
  // Exact-size heap copies so that the sanitizer sees any read past the block.
  std::vector<std::uint8_t> copy(block, block + length);
  const auto words = static_cast<std::size_t>(n_raw);
  std::vector<std::uint16_t> a(words), b(words);
  const std::string ra = outcome([&] { vorn::piz::decode_huffman_block(copy.data(), length, a.data(), n_raw); });
  const std::string rb = outcome([&] {
    vorn::piz::reference::decode_huffman_block(copy.data(), length, b.data(), n_raw);
  });
  if (ra != rb || (ra.empty() && a != b)) {
    std::fprintf(stderr, "mismatch: '%s' vs reference '%s'\n", ra.c_str(), rb.c_str());
    std::abort();
  }
  return 0;
}
