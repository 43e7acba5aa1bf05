// Dense per-call scratch for the product drivers: 2^N coefficient slots and a
// presence bit per slot. Terms land in O(1) each, and the result is emitted in
// ascending id order. Summation per blade follows arrival order, so results
// equal those of inserting term by term into an ordered map.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "ga/multivector.hpp"

namespace Qel::GA {

template <class T, class Blade>
class DenseAccumulator {
public:
    using MV = CDynamicMultivector<T, Blade>;
    using A = Scalar<T>;

    // Claims the thread's scratch for one result; the result's current
    // entries (ids below 2^N) seed it, so stored zeros survive as entries.
    DenseAccumulator(const MV& seed) : s_(Storage()), eps_(seed.eps) {
        // One accumulator per thread at a time: the drivers never nest them.
        if (s_.in_use) throw std::logic_error("product scratch is already in use");
        s_.in_use = true;
        for (const auto& e : seed.coefficients) Put(e.id, e.value);
    }
    ~DenseAccumulator() {
        std::memset(s_.present, 0, sizeof s_.present);
        s_.in_use = false;
    }
    DenseAccumulator(const DenseAccumulator&) = delete;
    DenseAccumulator& operator=(const DenseAccumulator&) = delete;

    // Term rule steps 3-4: drop a term within the tolerance, else add t.
    void Add(std::uint32_t key, T t) {
        Add(key, t, [](T stored, T term) { return A::Add(term, stored); });
    }
    // As Add, with a stored entry becoming combine(stored, t).
    template <class Combine>
    void Add(std::uint32_t key, T t, Combine combine) {
        if (A::Within(t, eps_)) return;
        const std::uint64_t bit = std::uint64_t(1) << (key & 63);
        std::uint64_t& word = s_.present[key >> 6];
        if (word & bit) {
            s_.value[key] = combine(s_.value[key], t);
        } else {
            s_.value[key] = t;
            word |= bit;
        }
    }

    // Replaces result's entries by the accumulated ones, ascending.
    void Store(MV& result) {
        std::size_t n = 0;
        for (auto w : s_.present) n += std::popcount(w);
        result.coefficients.clear();
        result.coefficients.reserve(n);  // the only allocation; nothing is lost if it throws
        for (std::uint32_t i = 0; i < kWords; ++i)
            for (std::uint64_t bits = s_.present[i]; bits; bits &= bits - 1) {
                const std::uint32_t id = i * 64 + static_cast<std::uint32_t>(std::countr_zero(bits));
                result.coefficients.push_back({id, s_.value[id]});
            }
    }

private:
    static constexpr std::uint32_t kWords = (Blade::count + 63) / 64;
    struct Scratch {
        T value[Blade::count];
        std::uint64_t present[kWords];  // all zero between uses
        bool in_use;
    };
    static Scratch& Storage() {
        thread_local Scratch scratch{};
        return scratch;
    }
    void Put(std::uint32_t id, T v) {
        s_.value[id] = v;
        s_.present[id >> 6] |= std::uint64_t(1) << (id & 63);
    }

    Scratch& s_;
    T eps_;
};

}  // namespace Qel::GA
