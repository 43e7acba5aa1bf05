// Basis blades as bit masks, and the per-pair rules every product is built from.
#pragma once

#include <bit>
#include <cstdint>

namespace Qel::GA {

// Blade policy of one algebra: dimension N and signature mask S (bit i set:
// e(i+1) squares to -1). Signs are reported as 0 (+1) or 1 (-1).
template <int N, unsigned S>
struct CBlade {
    static_assert(N >= 1 && N <= 16, "blade ids are 32-bit masks with room for the reorder mask");
    static constexpr int dimension = N;
    static constexpr std::uint32_t signature = S;
    static constexpr std::uint32_t count = 1u << N;
    static constexpr std::uint32_t pseudoscalar = count - 1;

    // Parity without relying on a popcount instruction (baseline x86-64 has none).
    static constexpr int Parity(std::uint32_t x) { return __builtin_parity(x); }
    // Parity of a mask below 2^N: for N <= 8 one byte test (x86 parity flag).
    static constexpr int BladeParity(std::uint32_t x) {
        if constexpr (N <= 8)
            return __builtin_parity(x & 0xFFu);
        else
            return __builtin_parity(x);
    }

    // Bit j of X(a) is the parity of the bits of a above j.
    static constexpr std::uint32_t ReorderMask(std::uint32_t a) {
        std::uint32_t x = 0;
        for (int k = 1; k < N; ++k) x ^= (a >> k) & ((1u << (N - k)) - 1u);
        return x;
    }
    static constexpr int ReorderSign(std::uint32_t a, std::uint32_t b) { return Parity(b & ReorderMask(a)); }
    static constexpr int MetricSign(std::uint32_t a, std::uint32_t b) { return Parity(a & b & S); }

    static constexpr bool GeometricProduct(int& sign, std::uint32_t& result, std::uint32_t a, std::uint32_t b) {
        result = a ^ b;
        sign = ReorderSign(a, b) ^ MetricSign(a, b);
        return true;
    }
    static constexpr bool OuterProduct(int& sign, std::uint32_t& result, std::uint32_t a, std::uint32_t b) {
        if (a & b) {
            result = 0;
            return false;
        }
        result = a ^ b;
        sign = ReorderSign(a, b);
        return true;
    }
    static constexpr bool InnerProduct(int& sign, std::uint32_t& result, std::uint32_t a, std::uint32_t b) {
        const std::uint32_t common = a & b;
        if (a == 0 || b == 0 || (common != a && common != b)) return false;
        result = a ^ b;
        sign = ReorderSign(a, b) ^ MetricSign(a, b);
        return true;
    }

    static constexpr int ReverseSign(std::uint32_t id) { return (std::popcount(id) >> 1) & 1; }
    static constexpr int ConjugateSign(std::uint32_t id) {
        const int c = std::popcount(id & pseudoscalar);
        return ((c >> 1) + std::popcount(id & S)) & 1;
    }
};

// Product rules as policies, so each product driver is written once. A
// valid pair always lands on a XOR b. For a fixed left blade a, the sign of
// every pair is the parity of b AND SignMask(a): the reorder mask X(a), with
// a's negative-metric vectors folded in where the rule has a metric factor.
// Term() takes X(a) precomputed by the caller.
struct GP {
    template <class Blade>
    static constexpr std::uint32_t SignMask(std::uint32_t a) { return Blade::ReorderMask(a) ^ (a & Blade::signature); }
    static constexpr bool Valid(std::uint32_t, std::uint32_t) { return true; }
    template <class Blade>
    static constexpr bool Term(std::uint32_t a, std::uint32_t xa, std::uint32_t b, int& sign) {
        sign = Blade::Parity((b & xa) ^ (a & b & Blade::signature));
        return true;
    }
};
struct OP {
    template <class Blade>
    static constexpr std::uint32_t SignMask(std::uint32_t a) { return Blade::ReorderMask(a); }
    static constexpr bool Valid(std::uint32_t a, std::uint32_t b) { return (a & b) == 0; }
    template <class Blade>
    static constexpr bool Term(std::uint32_t a, std::uint32_t xa, std::uint32_t b, int& sign) {
        if (!Valid(a, b)) return false;
        sign = Blade::Parity(b & xa);
        return true;
    }
};
struct IP {
    template <class Blade>
    static constexpr std::uint32_t SignMask(std::uint32_t a) { return Blade::ReorderMask(a) ^ (a & Blade::signature); }
    static constexpr bool Valid(std::uint32_t a, std::uint32_t b) {
        const std::uint32_t common = a & b;
        return a != 0 && b != 0 && (common == a || common == b);
    }
    template <class Blade>
    static constexpr bool Term(std::uint32_t a, std::uint32_t xa, std::uint32_t b, int& sign) {
        if (!Valid(a, b)) return false;
        sign = Blade::Parity((b & xa) ^ (a & b & Blade::signature));
        return true;
    }
};

// Involutions as sign policies: reverse and Clifford conjugate.
struct RevSign {
    template <class Blade> static constexpr int Of(std::uint32_t id) { return Blade::ReverseSign(id); }
};
struct ConjSign {
    template <class Blade> static constexpr int Of(std::uint32_t id) { return Blade::ConjugateSign(id); }
};
// No involution: used where a driver takes an optional sign change.
struct NoSign {
    template <class Blade> static constexpr int Of(std::uint32_t) { return 0; }
};

}  // namespace Qel::GA
