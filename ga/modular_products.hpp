// Products and reductions of integer multivectors modulo m: the modular
// geometric product (every term and every sum brought into the half range)
// and the half-range reduction of all coefficients.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "common/expects.hpp"
#include "ga/dense_accumulator.hpp"
#include "ga/multivector.hpp"
#include "ga/products.hpp"
#include "linalg/modular.hpp"

namespace Qel::GA {

// The modular product's arithmetic for the product driver: the left factor
// is reduced with its sign applied both ways (h(c), h(-c)), a term is
// u = h(left * d) with d as stored, a zero u adds nothing, and otherwise the
// entry becomes h(entry + u).
struct ModularArithmetic {
    static constexpr bool kPlainSums = false;
    const CHalfRangeModulus& h;

    std::array<std::int64_t, 2> Signed(std::int64_t c) const { return {h.Reduce(c), h.ReduceNegated(c)}; }
    std::int64_t Mul(std::int64_t left, std::int64_t right) const { return h.MulReduce(left, right); }
    std::int64_t SignedMul(int sign, std::int64_t left, std::int64_t right) const {
        return Mul(Signed(left)[sign], right);
    }
    template <class Blade>
    void Add(DenseAccumulator<std::int64_t, Blade>& acc, std::uint32_t key, std::int64_t u) const {
        if (u == 0) return;
        acc.Add(key, u, [this](std::int64_t stored, std::int64_t term) { return h.AddReduced(stored, term); });
    }
};

// Adds (c e_a) B modulo m into acc, B's entries in ascending id order.
template <class Blade>
void AccumulateBladeGPMod(DenseAccumulator<std::int64_t, Blade>& acc, std::int64_t c, std::uint32_t a,
                          const CDynamicMultivector<std::int64_t, Blade>& B, const CHalfRangeModulus& h) {
    using Entry = typename CDynamicMultivector<std::int64_t, Blade>::Entry;
    const Entry left[1] = {{a, c}};
    detail::AccumulatePairsWith<GP, NoSign, true, detail::AddMode::Checked>(acc, ModularArithmetic{h}, left,
                                                                            B.coefficients);
}

// Adds (ca e_a)(cb e_b) modulo m into acc: the sign is applied before the
// reduction of ca.
template <class Blade>
void AccumulateTermGPMod(DenseAccumulator<std::int64_t, Blade>& acc, std::int64_t ca, std::uint32_t a, std::int64_t cb,
                         std::uint32_t b, const CHalfRangeModulus& h) {
    using Entry = typename CDynamicMultivector<std::int64_t, Blade>::Entry;
    const Entry left[1] = {{a, ca}}, right[1] = {{b, cb}};
    detail::AccumulatePairsWith<GP, NoSign, true, detail::AddMode::Checked>(acc, ModularArithmetic{h}, left, right);
}

// result = A B modulo m, entries that sum to 0 kept (the caller prunes).
// With an empty operand nothing is reduced, so any modulus is accepted.
// The result must not be an operand.
template <class Blade>
void GeometricProductMod(CDynamicMultivector<std::int64_t, Blade>& result,
                         const CDynamicMultivector<std::int64_t, Blade>& A,
                         const CDynamicMultivector<std::int64_t, Blade>& B, const std::int64_t& m) {
    // B may be copied after result is zeroed, where InvolutedProduct no longer sees the alias.
    VORN_EXPECTS(&result != &A && &result != &B);
    result.SetZero();
    if (A.empty() || B.empty()) return;
    const CHalfRangeModulus h(m);
    // h(t d) = h(t h(d)) when both products are exact. With a 32-bit modulus
    // and d reduced, |t|, |h(d)| < 2^31, so every product fits 64 bits and the
    // wide path is never taken; small d are used as stored.
    const auto wide = [](const auto& e) {
        constexpr std::int64_t limit = std::int64_t(1) << 32;
        return e.value < -limit || e.value > limit;
    };
    CDynamicMultivector<std::int64_t, Blade> reducedB;
    const bool reduceB = std::any_of(B.coefficients.begin(), B.coefficients.end(), wide);
    if (reduceB) {
        reducedB = B;
        for (auto& e : reducedB.coefficients) e.value = h.Reduce(e.value);
    }
    InvolutedProduct<GP, NoSign>(result, A, false, reduceB ? reducedB : B, false, ModularArithmetic{h});
}

// Every coefficient c of X becomes h(c); zeros stay stored.
template <class Blade>
void ReduceHalfRange(CDynamicMultivector<std::int64_t, Blade>& X, const std::int64_t& m) {
    if (X.empty()) return;
    const CHalfRangeModulus h(m);
    for (auto& e : X.coefficients) e.value = h.Reduce(e.value);
}

}  // namespace Qel::GA
