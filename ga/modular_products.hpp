// Products and reductions of integer multivectors modulo m: the modular
// geometric product and the half-range reduction of all coefficients.
//
// The product's residues are those of exact arithmetic modulo M, so where a
// reduction happens does not change them: term by term (every product and
// every sum brought into the half range) in AccumulateBladeGPMod and
// AccumulateTermGPMod, and for moduli below 2^32 in GeometricProductMod once
// per operand coefficient and once per result blade.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "common/compiler.hpp"
#include "common/expects.hpp"
#include "ga/dense_accumulator.hpp"
#include "ga/dense_product.hpp"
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

// The product arithmetic for a modulus below 2^32 with both operands already
// in the half range: |residue| < 2^31, so every product is exact in 64 bits
// (at most 2^62 in magnitude). Sums are kept within 2^62 by taking off a
// multiple of M, which leaves each residue as it is; the caller reduces each
// sum once at the end.
struct ResidueSumArithmetic {
    static constexpr bool kPlainSums = true;
    static constexpr std::int64_t kBound = std::int64_t(1) << 62;

    explicit ResidueSumArithmetic(std::uint64_t modulus)
        : multiple(static_cast<std::int64_t>((std::uint64_t(kBound) + modulus - 1) / modulus * modulus)) {}

    static std::array<std::int64_t, 2> Signed(std::int64_t c) { return {c, -c}; }
    static std::int64_t Mul(std::int64_t left, std::int64_t right) { return left * right; }
    static std::int64_t SignedMul(int sign, std::int64_t left, std::int64_t right) {
        return Signed(left)[sign] * right;
    }
    // |stored| <= 2^62 and |term| < 2^62: the sum fits, and a multiple of M in
    // [2^62, 2^62 + M) brings it back within 2^62. Without branches, as sums
    // of large residues cross the bound often: s >> 62 is 1 from 2^62 up, -2
    // below -2^62 and 0 or -1 between, so 1 plus it, halved, is the number of
    // multiples to take off (1, -1 or 0; 0 for a first term, Sum(0, t) = t).
    std::int64_t Sum(std::int64_t stored, std::int64_t term) const {
        const std::int64_t s = stored + term;
        return s - (((s >> 62) + 1) >> 1) * multiple;
    }
    template <class Blade>
    void Add(DenseAccumulator<std::int64_t, Blade>& acc, std::uint32_t key, std::int64_t t) const {
        acc.Add(key, t, [this](std::int64_t stored, std::int64_t term) { return Sum(stored, term); });
    }

    std::int64_t multiple;  // M ceil(2^62 / M)
};

namespace detail {
// An entry's coefficient, read and written, for CHalfRangeModulus::ReduceEach.
inline constexpr auto kCoefficient = [](const auto& e) { return e.value; };
inline constexpr auto kSetCoefficient = [](auto& e, std::int64_t r) { e.value = r; };
}  // namespace detail

namespace detail {
// InvolutedProduct<GP, NoSign> of residues in ResidueSumArithmetic into a
// fresh result of tolerance 0, by the dense kernel: the same sums, and an
// entry for each blade that received a nonzero term (a zero term is within
// the tolerance, so it makes no entry).
template <class Blade>
void DenseResidueProduct(CDynamicMultivector<std::int64_t, Blade>& result,
                         const CDynamicMultivector<std::int64_t, Blade>& a,
                         const CDynamicMultivector<std::int64_t, Blade>& b, const ResidueSumArithmetic& arith) {
    struct Slots {
        std::int64_t sum[Blade::count], touched[Blade::count];
    };
    thread_local Slots s;
    // A term is a product of residues below 2^31 in magnitude, exact: nonzero
    // exactly where both factors are. So where one operand has a nonzero
    // coefficient on every blade and the other any at all, every blade
    // receives a nonzero term, and nothing needs tracking.
    const auto nonzero = [](const CDynamicMultivector<std::int64_t, Blade>& x) {
        return static_cast<std::size_t>(std::count_if(x.begin(), x.end(), [](const auto& e) { return e.value != 0; }));
    };
    const std::size_t na = nonzero(a), nb = nonzero(b);
    const bool all = (na == Blade::count && nb > 0) || (nb == Blade::count && na > 0);
    std::fill(std::begin(s.sum), std::end(s.sum), 0);
    if (!all) std::fill(std::begin(s.touched), std::end(s.touched), 0);
    // The sums are exact residues either way. Plain sums where no slot can
    // leave the 64-bit range: |a's entries| times the largest term's bound.
    const auto largest = [](const CDynamicMultivector<std::int64_t, Blade>& x) {
        std::uint64_t m = 0;
        for (const auto& e : x) m = std::max(m, vorn::Magnitude(e.value));
        return m;
    };
    const std::uint64_t term_bound = largest(a) * largest(b);  // below 2^62: residues below 2^31
    using Kernel = DenseInnerKernel<std::int64_t, Blade>;
    if (term_bound <= (std::uint64_t(1) << 63) / a.size() - 1)
        Kernel::template Accumulate<NoSign, true>(s.sum, 0, a.coefficients, b.coefficients, [](const auto&) {},
                                                  typename Kernel::PlainSum(), all ? nullptr : s.touched);
    else
        Kernel::template Accumulate<NoSign, true>(
            s.sum, 0, a.coefficients, b.coefficients, [](const auto&) {},
            [&arith](std::int64_t stored, std::int64_t term) { return arith.Sum(stored, term); },
            all ? nullptr : s.touched);
    StoreWhere<false>(s.sum, [&](std::uint32_t id, std::int64_t) { return all || s.touched[id] != 0; }, result);
}
}  // namespace detail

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

// result = A B modulo m, in the half range; entries that are 0 may stay
// stored (the caller prunes). With an empty operand nothing is reduced, so
// any modulus is accepted. The result must not be an operand.
template <class Blade>
void GeometricProductMod(CDynamicMultivector<std::int64_t, Blade>& result,
                         const CDynamicMultivector<std::int64_t, Blade>& A,
                         const CDynamicMultivector<std::int64_t, Blade>& B, const std::int64_t& m) {
    using MV = CDynamicMultivector<std::int64_t, Blade>;
    // B may be copied after result is zeroed, where InvolutedProduct no longer sees the alias.
    VORN_EXPECTS(&result != &A && &result != &B);
    result.SetZero();
    if (A.empty() || B.empty()) return;
    const CHalfRangeModulus h(m);
    if (!h.Narrow()) {
        // Term by term. h(t d) = h(t h(d)) when both products are exact; d
        // beyond 2^32 is reduced first so that the products stay in 64 bits
        // where the modulus allows.
        const auto wide = [](const auto& e) {
            constexpr std::int64_t limit = std::int64_t(1) << 32;
            return e.value < -limit || e.value > limit;
        };
        MV reducedB;
        const bool reduceB = std::any_of(B.coefficients.begin(), B.coefficients.end(), wide);
        if (reduceB) {
            reducedB = B;
            for (auto& e : reducedB.coefficients) e.value = h.Reduce(e.value);
        }
        InvolutedProduct<GP, NoSign>(result, A, false, reduceB ? reducedB : B, false, ModularArithmetic{h});
        return;
    }
    MV a(A), b(B);
    h.ReduceEach(a.coefficients, detail::kCoefficient, detail::kSetCoefficient);
    h.ReduceEach(b.coefficients, detail::kCoefficient, detail::kSetCoefficient);
    const ResidueSumArithmetic arith(h.Magnitude());
    if (result.empty() && result.eps == 0 && detail::DenseInnerKernel<std::int64_t, Blade>::Suits(b.size()))
        detail::DenseResidueProduct(result, a, b, arith);
    else
        InvolutedProduct<GP, NoSign>(result, a, false, b, false, arith);
    h.ReduceEach(result.coefficients, detail::kCoefficient, detail::kSetCoefficient);
}

// Every coefficient c of X becomes h(c); zeros stay stored.
template <class Blade>
void ReduceHalfRange(CDynamicMultivector<std::int64_t, Blade>& X, const std::int64_t& m) {
    if (X.empty()) return;
    CHalfRangeModulus(m).ReduceEach(X.coefficients, detail::kCoefficient, detail::kSetCoefficient);
}

// result = a copy of X (tolerance included) with every coefficient c
// replaced by h(c) and pruned: ReduceHalfRange followed by Prune. The copy is
// reduced in place up to the first value to prune (usually there is none),
// and compacted from there on. result must not be X.
template <class Blade>
void ReduceHalfRangePruned(CDynamicMultivector<std::int64_t, Blade>& result,
                           const CDynamicMultivector<std::int64_t, Blade>& X, const std::int64_t& m) {
    VORN_EXPECTS(&result != &X);
    result = X;
    if (X.empty()) return;
    const CHalfRangeModulus h(m);
    // The tolerance is read once: the stores could alias it.
    const std::int64_t eps = X.eps;
    const auto within = [eps](std::int64_t r) { return Scalar<std::int64_t>::Within(r, eps); };
    auto* const first = result.coefficients.data();
    auto* const last = first + result.size();
    const auto value = [](auto& e) -> std::int64_t& { return e.value; };
    // The usual tolerance 0 takes a plain test for 0.
    auto* out = eps == 0 ? h.ReduceInPlaceUntil(first, last, value, [](std::int64_t r) { return r == 0; })
                         : h.ReduceInPlaceUntil(first, last, value, within);
    if (out == last) return;
    h.ReduceEach(
        std::span(out + 1, last), detail::kCoefficient, [&out, within](const auto& e, std::int64_t r) {
            if (!within(r)) *out++ = {e.id, r};
        });
    result.coefficients.resize(static_cast<std::size_t>(out - first));
}

}  // namespace Qel::GA
