// Times the PIZ Huffman block decoder alone, and a copy of its output as the
// floor, for bench/bench_piz_huffman.py. Built only by that script.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "piz/huffman.hpp"

namespace py = pybind11;

namespace {

template <class F>
double best_seconds(int repeats, F&& f) {
  double best = 1e30;
  for (int r = 0; r < repeats; ++r) {
    const auto start = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// Best time of decoding each block of the list once, in order (the decoder
// allocates its output words).
double huffman_seconds(const py::list& blocks, int repeats) {
  std::vector<std::string> data;
  std::vector<std::int32_t> words;
  for (const auto& item : blocks) {
    const auto pair = item.cast<py::tuple>();
    data.push_back(pair[0].cast<std::string>());
    words.push_back(pair[1].cast<std::int32_t>());
  }
  return best_seconds(repeats, [&] {
    for (std::size_t i = 0; i < data.size(); ++i)
      vorn::piz::decode_huffman_block(reinterpret_cast<const std::uint8_t*>(data[i].data()),
                                      std::int32_t(data[i].size()), words[i]);
  });
}

// Best time of copying n bytes into a buffer of its own.
double copy_seconds(std::size_t n, int repeats) {
  std::vector<std::uint8_t> src(n, 1), dst(n);
  return best_seconds(repeats, [&] {
    std::memcpy(dst.data(), src.data(), n);
    asm volatile("" : : "r"(dst.data()) : "memory");
  });
}

}  // namespace

PYBIND11_MODULE(vorn_bench_piz, m) {
  m.def("huffman_seconds", &huffman_seconds);
  m.def("copy_seconds", &copy_seconds);
}
