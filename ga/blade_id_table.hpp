// Per-call tables over blade ids, shared by the dense builders (product
// matrices, product tensors): a table indexed by id, and the rank of a member
// within a blade set.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "ga/blade_mask.hpp"

namespace Qel::GA {

// Zero-initialised, so absent ids read as 0. On the stack in every build
// (N <= 10), on the heap for larger algebras.
template <class V, std::uint32_t Count>
struct CIdTable {
    static constexpr bool onStack = Count <= 1024;
    std::conditional_t<onStack, std::array<V, Count>, std::vector<V>> v{};
    CIdTable() {
        if constexpr (!onStack) v.resize(Count);
    }
    V& operator[](std::uint32_t i) { return v[i]; }
    const V& operator[](std::uint32_t i) const { return v[i]; }
};

// Parity of every id below Count, as bytes: one load where a bit count would
// cost several instructions.
template <std::uint32_t Count>
struct CParityTable : CIdTable<std::uint8_t, Count> {
    CParityTable() {
        for (std::uint32_t i = 1; i < Count; ++i) (*this)[i] = static_cast<std::uint8_t>((*this)[i >> 1] ^ (i & 1u));
    }
};

// Rank of a member among the set's members: per-word prefix counts, so a
// lookup is one bit test and one popcount.
template <class Blade>
class CBladeRanks {
public:
    explicit CBladeRanks(const CBladeMask<Blade>& s) : set(s) {
        std::uint32_t n = 0;
        for (std::uint32_t i = 0; i < CBladeMask<Blade>::words; ++i) {
            prefix[i] = n;
            n += std::popcount(s.w[i]);
        }
    }
    bool Find(std::uint32_t id, std::uint32_t& rank) const {
        const std::uint32_t word = set.w[id >> 5], bit = id & 31;
        if (!((word >> bit) & 1u)) return false;
        rank = prefix[id >> 5] + static_cast<std::uint32_t>(std::popcount(word & ((1u << bit) - 1u)));
        return true;
    }

private:
    const CBladeMask<Blade>& set;
    std::uint32_t prefix[CBladeMask<Blade>::words];
};

}  // namespace Qel::GA
