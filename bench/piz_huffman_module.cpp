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

// Sum over the blocks of the best time of decoding each (the decoder
// allocates its output words): the best of each block keeps out most of
// what other processes cost.
double huffman_seconds(const py::list& blocks, int repeats) {
    double total = 0;
    for (const auto& item : blocks) {
        const auto pair = item.cast<py::tuple>();
        const auto data = pair[0].cast<std::string>();
        const auto words = pair[1].cast<std::int32_t>();
        total += best_seconds(repeats, [&] {
            vorn::piz::decode_huffman_block(reinterpret_cast<const std::uint8_t*>(data.data()),
                                            std::int32_t(data.size()), words);
        });
    }
    return total;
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
