// Times the PIZ Huffman block decoder alone against two floors measured in
// the same run, for bench/bench_piz_huffman.py: a copy of its output, and a
// chain of dependent loads through a table the size of the decoder's word
// table (the latency of one lookup). Built only by that script.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "piz/huffman.hpp"

namespace py = pybind11;

namespace {

// The decoder's main lookup table: 4096 entries of 8 bytes (32 KiB).
constexpr std::size_t kWordTableEntries = 4096;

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
// How many of the blocks the exact reader decoded (the fast reader left them).
int exact_reader_blocks(const py::list& blocks) {
    int n = 0;
    for (const auto& item : blocks) {
        const auto pair = item.cast<py::tuple>();
        const auto data = pair[0].cast<std::string>();
        vorn::piz::HuffmanReader reader;
        vorn::piz::decode_huffman_block(reinterpret_cast<const std::uint8_t*>(data.data()), std::int32_t(data.size()),
                                        pair[1].cast<std::int32_t>(), &reader);
        n += reader == vorn::piz::HuffmanReader::exact;
    }
    return n;
}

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

// Seconds per step of a chain of loads through kWordTableEntries 8-byte
// entries, each holding the index of the next: the best of `repeats` walks of
// `steps` steps. The entries form one cycle in random order (Sattolo's
// shuffle, fixed seed), so every load waits for the one before and the
// prefetcher cannot guess the next line.
double chain_step_seconds(std::int64_t steps, int repeats) {
    std::vector<std::size_t> order(kWordTableEntries);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::mt19937_64 rng(20240611);
    for (std::size_t i = kWordTableEntries - 1; i > 0; --i)
        std::swap(order[i], order[std::uniform_int_distribution<std::size_t>(0, i - 1)(rng)]);
    std::vector<std::uint64_t> table(kWordTableEntries);
    for (std::size_t i = 0; i < kWordTableEntries; ++i) table[order[i]] = order[(i + 1) % kWordTableEntries];
    std::uint64_t at = 0;
    const auto walk = [&] {
        for (std::int64_t s = 0; s < steps; ++s) at = table[at];
        asm volatile("" : "+r"(at));  // the walk's end is used: no step can be dropped
    };
    walk();  // the table into the cache, as the decoder's is after its first words
    return best_seconds(repeats, walk) / double(steps);
}

}  // namespace

PYBIND11_MODULE(vorn_bench_piz, m) {
    m.def("huffman_seconds", &huffman_seconds);
    m.def("exact_reader_blocks", &exact_reader_blocks);
    m.def("copy_seconds", &copy_seconds);
    m.def("chain_step_seconds", &chain_step_seconds);
    m.attr("WORD_TABLE_BYTES") = kWordTableEntries * sizeof(std::uint64_t);
}
