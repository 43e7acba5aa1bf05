// Products and reductions of integer multivectors modulo m: the modular
// geometric product (every term and every sum brought into the half range)
// and the half-range reduction of all coefficients.
#pragma once

#include <algorithm>
#include <cstdint>

#include "ga/dense_accumulator.hpp"
#include "ga/multivector.hpp"
#include "linalg/modular.hpp"

namespace Qel::GA {

namespace detail {

// One term of the modular product whose left coefficient is already reduced
// with its sign applied both ways (t[0] = h(c), t[1] = h(-c)): u = h(t * d),
// d as stored; a zero u adds nothing, otherwise the entry becomes h(entry + u).
template <class Blade>
void AddTermGPMod(DenseAccumulator<std::int64_t, Blade>& acc, const std::int64_t (&t)[2], std::uint32_t a,
                  std::uint32_t xa, std::int64_t d, std::uint32_t b, const CHalfRangeModulus& h) {
    int sign;
    GP::Term<Blade>(a, xa, b, sign);
    const std::int64_t u = h.MulReduce(t[sign], d);
    if (u == 0) return;
    acc.Add(a ^ b, u, [&h](std::int64_t stored, std::int64_t term) { return h.AddReduced(stored, term); });
}

}  // namespace detail

// Adds (ca e_a)(cb e_b) modulo m into acc: the sign is applied before the
// reduction of ca.
template <class Blade>
void AccumulateTermGPMod(DenseAccumulator<std::int64_t, Blade>& acc, std::int64_t ca, std::uint32_t a,
                         std::int64_t cb, std::uint32_t b, const CHalfRangeModulus& h) {
    const std::int64_t t[2] = {h.Reduce(ca), h.ReduceNegated(ca)};
    detail::AddTermGPMod(acc, t, a, Blade::ReorderMask(a), cb, b, h);
}

// Adds (c e_a) B modulo m into acc, B's entries in ascending id order.
template <class Blade>
void AccumulateBladeGPMod(DenseAccumulator<std::int64_t, Blade>& acc, std::int64_t c, std::uint32_t a,
                          const CDynamicMultivector<std::int64_t, Blade>& B, const CHalfRangeModulus& h) {
    const std::int64_t t[2] = {h.Reduce(c), h.ReduceNegated(c)};
    const std::uint32_t xa = Blade::ReorderMask(a);
    for (const auto& e : B.coefficients) detail::AddTermGPMod(acc, t, a, xa, e.value, e.id, h);
}

// result = A B modulo m, entries that sum to 0 kept (the caller prunes).
// With an empty operand nothing is reduced, so any modulus is accepted.
template <class Blade>
void GeometricProductMod(CDynamicMultivector<std::int64_t, Blade>& result,
                         const CDynamicMultivector<std::int64_t, Blade>& A,
                         const CDynamicMultivector<std::int64_t, Blade>& B, const std::int64_t& m) {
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
    DenseAccumulator<std::int64_t, Blade> acc(result);
    for (const auto& e : A.coefficients) AccumulateBladeGPMod(acc, e.value, e.id, reduceB ? reducedB : B, h);
    acc.Store(result);
}

// Every coefficient c of X becomes h(c); zeros stay stored.
template <class Blade>
void ReduceHalfRange(CDynamicMultivector<std::int64_t, Blade>& X, const std::int64_t& m) {
    if (X.empty()) return;
    const CHalfRangeModulus h(m);
    for (auto& e : X.coefficients) e.value = h.Reduce(e.value);
}

}  // namespace Qel::GA
