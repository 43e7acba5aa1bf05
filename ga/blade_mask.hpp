// Fixed-size bit set over all 2^N blade ids.
#pragma once

#include <bit>
#include <cstdint>

#include "common/expects.hpp"

namespace Qel::GA {

template <class Blade>
struct CBladeMask {
    static constexpr std::uint32_t words = Blade::count / 32 > 0 ? Blade::count / 32 : 1;
    std::uint32_t w[words];  // id i is bit (i % 32) of word (i / 32)

    void Clear() {
        for (auto& x : w) x = 0;
    }
    // Member ids are below 2^N: with N < 5 a larger id would still fit the word.
    void Insert(std::uint32_t id) {
        VORN_EXPECTS(id < Blade::count);
        w[id >> 5] |= 1u << (id & 31);
    }
    bool Contains(std::uint32_t id) const {
        VORN_EXPECTS(id < Blade::count);
        return (w[id >> 5] >> (id & 31)) & 1u;
    }
    std::uint32_t Count() const {
        std::uint32_t n = 0;
        for (auto x : w) n += std::popcount(x);
        return n;
    }
    // index = number of members below id (the insertion rank for non-members).
    bool GetIndex(std::uint32_t& index, std::uint32_t id) const {
        VORN_EXPECTS(id < Blade::count);
        const std::uint32_t word = id >> 5, bit = id & 31;
        std::uint32_t n = 0;
        for (std::uint32_t i = 0; i < word; ++i) n += std::popcount(w[i]);
        n += std::popcount(w[word] & ((1u << bit) - 1u));
        index = n;
        return (w[word] >> bit) & 1u;
    }
    // Calls f(id) for every member in ascending order.
    template <class F>
    void ForEach(F&& f) const {
        for (std::uint32_t i = 0; i < words; ++i)
            for (std::uint32_t bits = w[i]; bits; bits &= bits - 1)
                f(i * 32 + static_cast<std::uint32_t>(std::countr_zero(bits)));
    }
};

}  // namespace Qel::GA
