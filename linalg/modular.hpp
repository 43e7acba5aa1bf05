// Integer residues modulo a caller-given modulus m, kept in the half range:
// -(M-1-M/2) .. M/2 with M = |m| (so for even M, -M/2 is written +M/2).
//
// Every product and difference that feeds a reduction is taken exactly (a
// product in 128 bits where 64 would overflow, a difference from the residues
// of its terms), so a residue is right modulo M even for operands near the
// 64-bit edges; where nothing overflows the values are the plain
// truncating-remainder ones.
//
// Moduli below 2^32 (all that the modules pass) take a quotient estimated in
// double precision (a conversion, a multiply and an add): the same
// instructions in every build, and no 128-bit product.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "common/compiler.hpp"
#include "common/expects.hpp"
#include "linalg/elimination.hpp"

namespace Qel {

// A modulus with its half-range rules; h(x) below names the half-range
// representative of x. A modulus of 0 is accepted here and
// refused by the first operation that would divide by it, so routines that
// never reduce (an empty operand, a singular system found before any pivot
// is used) behave the same for every modulus.
class CHalfRangeModulus {
public:
    explicit CHalfRangeModulus(const std::int64_t& m)
        : magnitude_(vorn::Magnitude(m)),
          half_(magnitude_ / 2),
          reciprocal_(magnitude_ >= kNarrowLimit && magnitude_ <= kFastLimit ? ~std::uint64_t(0) / magnitude_ : 0),
          narrow_(magnitude_ != 0 && magnitude_ < kNarrowLimit),
          fold32_(narrow_ && magnitude_ < kDirectFrom),
          top_(static_cast<std::int64_t>(half_)),
          bottom_(static_cast<std::int64_t>(half_ + 1 - magnitude_)),
          power32_(fold32_ ? kPower32 % magnitude_ : 0),
          inverse_(narrow_ ? 1.0 / static_cast<double>(magnitude_) : 0.0),
          offset_(std::bit_cast<std::uint64_t>(kRounding) * magnitude_ - std::uint64_t(bottom_)) {}

    std::uint64_t Magnitude() const { return magnitude_; }
    // 1 <= M < 2^32: residues take at most 32 bits with their sign, so the
    // product of two has at most 63, and ReduceNarrow applies.
    bool Narrow() const { return narrow_; }

    // h(x)
    std::int64_t Reduce(std::int64_t x) const {
        return narrow_ ? ReduceNarrow(x) : FromMagnitude(vorn::Magnitude(x), x < 0);
    }
    // h(x) for a narrow modulus. The quotient x / M is estimated in double
    // precision and rounded to an integer q by adding 1.5 * 2^52 (whose ulp is
    // 1). Below 2^40 in magnitude the quotient's error stays far under 1/4
    // (three roundings of relative size 2^-53), so q is within 1 of x / M in
    // any rounding mode and x - q M within 1.25 M of 0: one correction at
    // most, and with rounding to nearest almost never one, so it is a branch
    // that is rarely mispredicted. For M < 2^24 the quotient of a 64-bit x
    // could be larger: x is first replaced by x_high (2^32 mod M) + x_low,
    // congruent to it and below 2^56.
    std::int64_t ReduceNarrow(std::int64_t x) const {
        return fold32_ ? ReduceNarrowAs<true>(x) : ReduceNarrowAs<false>(x);
    }

    // f(e, h(get(e))) for every e of range, in order, with the modulus's case
    // decided once, outside the loop.
    template <class Range, class Get, class F>
    void ReduceEach(Range&& range, Get get, F f) const {
        if (!narrow_)
            for (auto&& e : range) f(e, Reduce(get(e)));
        else if (fold32_)
            for (auto&& e : range) f(e, ReduceNarrowAs<true>(get(e)));
        else
            for (auto&& e : range) f(e, ReduceNarrowAs<false>(get(e)));
    }
    // value(e) = h(value(e)) for the entries from first on, in order, up to
    // and including the first whose residue meets stop; returns that entry,
    // or last.
    template <class It, class Value, class Stop>
    It ReduceInPlaceUntil(It first, It last, Value value, Stop stop) const {
        if (!narrow_) {
            for (; first != last; ++first)
                if (stop(value(*first) = Reduce(value(*first)))) return first;
            return last;
        }
        return fold32_ ? ReduceNarrowInPlaceUntil<true>(first, last, value, stop)
                       : ReduceNarrowInPlaceUntil<false>(first, last, value, stop);
    }
    // h(-x), exact also for the most negative x
    std::int64_t ReduceNegated(std::int64_t x) const {
        if (!narrow_) return FromMagnitude(vorn::Magnitude(x), x > 0);
        // -h(x) is in the half range but for -M/2 (even M), written +M/2.
        const std::int64_t n = -ReduceNarrow(x);
        return n < bottom_ ? n + static_cast<std::int64_t>(magnitude_) : n;
    }
    // h(a * b), the product taken exactly. Residues take the short way
    // (|a b| <= M^2 / 4: a quotient below 2^31, no folding), inlined into the
    // callers' loops; anything else the long one.
    std::int64_t MulReduce(std::int64_t a, std::int64_t b) const {
        if (narrow_ && WithinHalf(a) && WithinHalf(b)) [[likely]]
            return ReduceNarrowAs<false>(a * b);
        return MulReduceLong(a, b);
    }
    // h(x - a * b), the product and the difference taken exactly: past 64
    // bits, from the residues of x and of a * b. Residues a, b and |x| < 2^31
    // (the quotient below 2^32) take the short way.
    std::int64_t SubMulReduce(std::int64_t x, std::int64_t a, std::int64_t b) const {
        if (narrow_ && WithinHalf(a) && WithinHalf(b) && Below31(x)) [[likely]]
            return ReduceNarrowAs<false>(x - a * b);
        return SubMulReduceLong(x, a, b);
    }
    // h(a + b) for a, b already in the half range: one correction suffices.
    std::int64_t AddReduced(std::int64_t a, std::int64_t b) const {
        Check();
        if (magnitude_ <= kFastLimit) {
            // M <= 2^62: the sum of two half-range values fits 64 bits. The
            // arithmetic is unsigned so that a caller's speculative use on
            // other values (a discarded result) cannot overflow.
            const std::int64_t s = static_cast<std::int64_t>(std::uint64_t(a) + std::uint64_t(b));
            const std::int64_t top = static_cast<std::int64_t>(half_);
            const std::int64_t bottom = static_cast<std::int64_t>(half_ + 1 - magnitude_);
            const std::uint64_t shift = s > top ? std::uint64_t(0) - magnitude_ : s < bottom ? magnitude_ : 0;
            return static_cast<std::int64_t>(std::uint64_t(s) + shift);
        }
        // M > 2^62: the exact sum may take 65 bits. When the 64-bit one
        // overflowed, the exact one lies beyond both bounds, on a's side.
        const std::uint64_t s = std::uint64_t(a) + std::uint64_t(b);
        const bool overflow = ((std::uint64_t(a) ^ s) & (std::uint64_t(b) ^ s)) >> 63;
        const std::int64_t top = static_cast<std::int64_t>(half_);
        const std::int64_t bottom = static_cast<std::int64_t>(half_ + 1 - magnitude_);
        if (overflow ? a > 0 : static_cast<std::int64_t>(s) > top) return static_cast<std::int64_t>(s - magnitude_);
        if (overflow ? a < 0 : static_cast<std::int64_t>(s) < bottom) return static_cast<std::int64_t>(s + magnitude_);
        return static_cast<std::int64_t>(s);
    }

    // The half-range inverse of x, or false when x has a factor in common
    // with M (always for M = 1). Extended Euclid on (M, |p|), each remainder
    // r kept with a t such that r = t |p| modulo M; |t| stays below M until
    // the remainders reach 1 or 0, so 64-bit wrap-around arithmetic holds it
    // exactly.
    bool Inverse(std::int64_t& inverse, std::int64_t x) const {
        const std::int64_t p = Reduce(x);
        if (p == 0) return false;
        if (p == 1 || p == -1) {
            inverse = p;
            return true;
        }
        std::uint64_t r_prev = magnitude_, r = vorn::Magnitude(p);
        std::uint64_t t_prev = 0, t = 1;
        while (r > 1) {
            const std::uint64_t q = r_prev / r;
            const std::uint64_t r_next = r_prev - q * r, t_next = t_prev - q * t;
            r_prev = r;
            t_prev = t;
            r = r_next;
            t = t_next;
        }
        if (r == 0) return false;  // r_prev, the common factor, is above 1
        const std::int64_t coefficient = static_cast<std::int64_t>(t);
        const std::int64_t result = p < 0 ? ReduceNegated(coefficient) : Reduce(coefficient);
        if (result == 0) return false;
        inverse = result;
        return true;
    }

private:
    std::int64_t MulReduceLong(std::int64_t a, std::int64_t b) const {
        if (narrow_ && Below31(a) && Below31(b)) return ReduceNarrow(a * b);
        std::int64_t p;
        if (!vorn::MulOverflows(a, b, p)) return Reduce(p);
        Check();
        return Fold(ProductRemainder(a, b), (a < 0) != (b < 0));
    }
    std::int64_t SubMulReduceLong(std::int64_t x, std::int64_t a, std::int64_t b) const {
        // |a b| <= 2^62 and |x| < 2^62: the difference fits.
        if (narrow_ && Below31(a) && Below31(b) && std::uint64_t(x) + kBit62 < 2 * kBit62)
            return ReduceNarrow(x - a * b);
        std::int64_t p, d;
        if (!vorn::MulOverflows(a, b, p) && !vorn::SubOverflows(x, p, d)) return Reduce(d);
        Check();
        const std::uint64_t rx = Residue(Remainder(vorn::Magnitude(x)), x < 0);
        const std::uint64_t rp = Residue(ProductRemainder(a, b), (a < 0) != (b < 0));
        return Fold(rx >= rp ? rx - rp : rx + (magnitude_ - rp), false);
    }

    // ReduceInPlaceUntil for a narrow modulus, eight entries per loop test:
    // the loop's own instructions are a sizeable part of a residue's cost.
    // The eight quotient estimates come first, then the integer steps, which
    // lets GCC interleave them better.
    template <bool kFold32, class It, class Value, class Stop>
    It ReduceNarrowInPlaceUntil(It first, It last, Value value, Stop stop) const {
        constexpr std::ptrdiff_t kBlock = 8;
        for (auto blocks = (last - first) / kBlock; blocks != 0; --blocks, first += kBlock) {
            std::array<Estimate, kBlock> estimates;
            for (std::ptrdiff_t k = 0; k < kBlock; ++k) estimates[k] = EstimateQuotient<kFold32>(value(first[k]));
            for (std::ptrdiff_t k = 0; k < kBlock; ++k)
                if (stop(value(first[k]) = FromEstimate(estimates[k]))) [[unlikely]] return first + k;
        }
        for (; first != last; ++first)
            if (stop(value(*first) = ReduceNarrowAs<kFold32>(value(*first)))) [[unlikely]] return first;
        return last;
    }

    // Without kFold32 only where |x| / M < 2^40, or M >= 2^24.
    template <bool kFold32>
    std::int64_t ReduceNarrowAs(std::int64_t x) const {
        return FromEstimate(EstimateQuotient<kFold32>(x));
    }
    // y, congruent to x, and the bits of its quotient estimate y / M + 1.5 * 2^52.
    struct Estimate {
        std::int64_t y;
        std::uint64_t bits;
    };
    template <bool kFold32>
    Estimate EstimateQuotient(std::int64_t x) const {
        VORN_EXPECTS(narrow_ && (fold32_ == kFold32 || !kFold32));
        const std::int64_t y = kFold32 ? (x >> 32) * power32_ + (x & kLow32) : x;
        return {y, std::bit_cast<std::uint64_t>(static_cast<double>(y) * inverse_ + kRounding)};
    }
    // h(y) from the estimate. With q = bits - bits(kRounding), t = y - q M -
    // bottom: the constants are folded into offset_, one operation fewer.
    std::int64_t FromEstimate(Estimate e) const {
        const std::uint64_t t = std::uint64_t(e.y) + offset_ - e.bits * magnitude_;
        const auto r = static_cast<std::int64_t>(t + std::uint64_t(bottom_));
        // Outside bottom .. top: one M away.
        if (t >= magnitude_) [[unlikely]]
            return r > top_ ? r - static_cast<std::int64_t>(magnitude_) : r + static_cast<std::int64_t>(magnitude_);
        return r;
    }

    static constexpr std::uint64_t kBit62 = std::uint64_t(1) << 62;
    static constexpr std::uint64_t kPower32 = std::uint64_t(1) << 32;
    static constexpr std::int64_t kLow32 = 0xFFFFFFFF;
    static constexpr std::uint64_t kNarrowLimit = kPower32;
    static constexpr std::uint64_t kDirectFrom = std::uint64_t(1) << 24;
    static constexpr double kRounding = 6755399441055744.0;  // 1.5 * 2^52

    // -M/2 <= x <= M/2 (rounded down), the magnitudes of half-range residues
    bool WithinHalf(std::int64_t x) const { return std::uint64_t(x) + half_ <= 2 * half_; }
    // -2^31 <= x < 2^31
    static bool Below31(std::int64_t x) { return std::uint64_t(x) + (kPower32 >> 1) < kPower32; }
    void Check() const {
        if (magnitude_ == 0) throw std::invalid_argument("modulus must be at least 1");
    }
    std::int64_t FromMagnitude(std::uint64_t mag, bool negative) const {
        Check();
        return Fold(Remainder(mag), negative);
    }
    // mag mod M. With the reciprocal floor((2^64 - 1) / M) the quotient
    // estimate falls short by at most 2, so r < 3M: up to two corrections,
    // and no overflow while M <= 2^62. Larger moduli divide, and so do narrow
    // ones, which come here only from overflowing products, so that a narrow
    // modulus is set up without an integer division.
    std::uint64_t Remainder(std::uint64_t mag) const {
        if (reciprocal_ == 0) return mag % magnitude_;
        const std::uint64_t q = vorn::MulWide(mag, reciprocal_).high;
        std::uint64_t r = mag - q * magnitude_;
        if (r >= magnitude_) r -= magnitude_;
        if (r >= magnitude_) r -= magnitude_;
        return r;
    }
    // |a b| mod M, the product taken in 128 bits.
    std::uint64_t ProductRemainder(std::int64_t a, std::int64_t b) const {
        return vorn::WideRemainder(vorn::MulWide(vorn::Magnitude(a), vorn::Magnitude(b)), magnitude_);
    }
    // r = |x| mod M; the residue of x in 0 .. M - 1 is r, or M - r when x is
    // negative.
    std::uint64_t Residue(std::uint64_t r, bool negative) const {
        VORN_EXPECTS(r < magnitude_);
        return negative && r != 0 ? magnitude_ - r : r;
    }
    // The residue, moved below M/2 + 1 by subtracting M.
    // Written as selections: the signs of products are data, not branches.
    std::int64_t Fold(std::uint64_t r, bool negative) const {
        const std::uint64_t residue = Residue(r, negative);
        const std::uint64_t above = std::uint64_t(0) - std::uint64_t(residue > half_);
        return static_cast<std::int64_t>(residue - (magnitude_ & above));
    }

    static constexpr std::uint64_t kFastLimit = std::uint64_t(1) << 62;
    std::uint64_t magnitude_;
    std::uint64_t half_;
    std::uint64_t reciprocal_;   // for 2^32 <= M <= 2^62; 0: divide instead
    bool narrow_;                // 1 <= M < 2^32
    bool fold32_;                // narrow and M < 2^24
    std::int64_t top_, bottom_;  // the half range's ends, for a narrow M
    std::int64_t power32_;       // 2^32 mod M, for M < 2^24
    double inverse_;             // 1 / M rounded, for a narrow M
    std::uint64_t offset_;       // bits(kRounding) M - bottom, modulo 2^64
};

// The half-range representative of x modulo |m|.
inline std::int64_t ReduceHalfRange(std::int64_t x, const std::int64_t& m) { return CHalfRangeModulus(m).Reduce(x); }

// The half-range inverse of x modulo |m|; false when there is none.
inline bool ModularInverse(std::int64_t& inverse, std::int64_t x, const std::int64_t& m) {
    return CHalfRangeModulus(m).Inverse(inverse, x);
}

// Elimination modulo m: CMatrixAlgoGE<__int64>::GaussElimination(rowIdx, A,
// B, m) and TriangularBackSub(rowIdx, A, B, m). Pivots are searched on the
// stored values (not their residues), so a stored multiple of m can win the
// search and then fail to invert (status 4). Every update is brought into the
// half range; the products inside it are exact.
template <>
struct GEArithmetic<std::int64_t> {
    explicit GEArithmetic(const std::int64_t& m) : h(m) {}

    // |x| without wrap-around: the most negative value ranks highest.
    static std::uint64_t Magnitude(std::int64_t x) { return vorn::Magnitude(x); }
    bool PivotInverse(std::int64_t& inv, std::int64_t p) const { return h.Inverse(inv, p); }
    std::int64_t Factor(std::int64_t inv, std::int64_t x) const { return h.MulReduce(inv, x); }
    std::int64_t SubtractProduct(std::int64_t a, std::int64_t f, std::int64_t b) const {
        return h.SubMulReduce(a, f, b);
    }
    bool DiagonalInverse(std::int64_t& inv, std::int64_t d) const { return h.Inverse(inv, d); }
    std::int64_t Scale(std::int64_t inv, std::int64_t x) const { return h.MulReduce(inv, x); }
    static bool IsZero(std::int64_t x) { return x == 0; }
    std::int64_t Reduce(std::int64_t x) const { return h.Reduce(x); }

    CHalfRangeModulus h;
};

}  // namespace Qel
