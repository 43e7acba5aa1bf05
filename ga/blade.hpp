// Basis blades as bit masks, and the per-pair rules every product is built from.
#pragma once

#include <bit>
#include <cstdint>

namespace Qel::GA {

// Product rules as policies, so each product driver is written once. A rule
// says only which blade pairs contribute (Valid); a contributing pair always
// lands on a XOR b with the sign of the geometric product e_a e_b
// (CBlade::SignMask). The outer product's pairs share no basis vector, so
// their metric factor is 1 and that one sign serves all three rules. Every
// other form of a rule (CBlade's per-pair functions, Term, the drivers'
// SignMask, the prediction's word-wide partner sets) is derived from these.
template <class Rule>
struct ProductRule {
    // For a fixed left blade a, the sign of (a, b) is the parity of b AND SignMask(a).
    template <class Blade>
    static constexpr std::uint32_t SignMask(std::uint32_t a) {
        return Blade::SignMask(a);
    }
    // Validity and sign of (a, b), with X(a) = Blade::ReorderMask(a) precomputed.
    template <class Blade>
    static constexpr bool Term(std::uint32_t a, std::uint32_t xa, std::uint32_t b, int& sign) {
        if (!Rule::Valid(a, b)) return false;
        sign = Blade::Parity(b & Blade::SignMask(a, xa));
        return true;
    }
};
struct GP : ProductRule<GP> {
    static constexpr bool Valid(std::uint32_t, std::uint32_t) { return true; }
};
struct OP : ProductRule<OP> {
    static constexpr bool Valid(std::uint32_t a, std::uint32_t b) { return (a & b) == 0; }
};
// Neither blade is the scalar, and one contains the other.
struct IP : ProductRule<IP> {
    static constexpr bool Valid(std::uint32_t a, std::uint32_t b) {
        const std::uint32_t common = a & b;
        return a != 0 && b != 0 && (common == a || common == b);
    }
};

// Blade policy of one algebra: dimension N and signature mask S (bit i set:
// e(i+1) squares to -1). Signs are reported as 0 (+1) or 1 (-1).
template <int N, unsigned S>
struct CBlade {
    static_assert(N >= 1 && N <= 16, "blade ids are 32-bit masks with room for the reorder mask");
    static constexpr int dimension = N;
    static constexpr std::uint32_t signature = S;
    static constexpr std::uint32_t count = 1u << N;
    static constexpr std::uint32_t pseudoscalar = count - 1;

    // GCC and Clang compile this to a parity-flag test, no popcount
    // instruction (baseline x86-64 has none).
    static constexpr int Parity(std::uint32_t x) { return std::popcount(x) & 1; }
    // Parity of a mask below 2^N: for N <= 8 one byte test (x86 parity flag).
    static constexpr int BladeParity(std::uint32_t x) {
        if constexpr (N <= 8)
            return Parity(x & 0xFFu);
        else
            return Parity(x);
    }

    // Bit j of X(a) is the parity of the bits of a above j.
    static constexpr std::uint32_t ReorderMask(std::uint32_t a) {
        std::uint32_t x = 0;
        for (int k = 1; k < N; ++k) x ^= (a >> k) & ((1u << (N - k)) - 1u);
        return x;
    }
    static constexpr int ReorderSign(std::uint32_t a, std::uint32_t b) { return Parity(b & ReorderMask(a)); }
    static constexpr int MetricSign(std::uint32_t a, std::uint32_t b) { return Parity(a & b & S); }

    // The sign of e_a e_b is the parity of b AND SignMask(a): the reorder
    // sign and the metric sign together, linear in a.
    static constexpr std::uint32_t SignMask(std::uint32_t a, std::uint32_t xa) { return xa ^ (a & S); }
    static constexpr std::uint32_t SignMask(std::uint32_t a) { return SignMask(a, ReorderMask(a)); }

    // One pair under a rule: false, with sign and result untouched, when the
    // pair does not contribute.
    template <class Rule>
    static constexpr bool PairProduct(int& sign, std::uint32_t& result, std::uint32_t a, std::uint32_t b) {
        if (!Rule::Valid(a, b)) return false;
        result = a ^ b;
        sign = Parity(b & SignMask(a));
        return true;
    }
    static constexpr bool GeometricProduct(int& sign, std::uint32_t& result, std::uint32_t a, std::uint32_t b) {
        return PairProduct<GP>(sign, result, a, b);
    }
    // A refused pair also clears result.
    static constexpr bool OuterProduct(int& sign, std::uint32_t& result, std::uint32_t a, std::uint32_t b) {
        if (PairProduct<OP>(sign, result, a, b)) return true;
        result = 0;
        return false;
    }
    static constexpr bool InnerProduct(int& sign, std::uint32_t& result, std::uint32_t a, std::uint32_t b) {
        return PairProduct<IP>(sign, result, a, b);
    }

    static constexpr int ReverseSign(std::uint32_t id) { return (std::popcount(id) >> 1) & 1; }
    static constexpr int ConjugateSign(std::uint32_t id) {
        const int c = std::popcount(id & pseudoscalar);
        return ((c >> 1) + std::popcount(id & S)) & 1;
    }
};

// The sign Sign(id) of a blade, in algebras of up to 64 blades looked up in
// one word: the signs count bits, a library call where the target has no
// popcount instruction.
template <class Blade, int (*Sign)(std::uint32_t)>
constexpr int BladeSign(std::uint32_t id) {
    if constexpr (Blade::count <= 64) {
        constexpr std::uint64_t kSigns = [] {
            std::uint64_t bits = 0;
            for (std::uint32_t b = 0; b < Blade::count; ++b) bits |= std::uint64_t(Sign(b)) << b;
            return bits;
        }();
        return static_cast<int>((kSigns >> id) & 1);
    } else {
        return Sign(id);
    }
}

// Involutions as sign policies: reverse and Clifford conjugate.
struct RevSign {
    template <class Blade>
    static constexpr int Of(std::uint32_t id) {
        return BladeSign<Blade, &Blade::ReverseSign>(id);
    }
};
struct ConjSign {
    template <class Blade>
    static constexpr int Of(std::uint32_t id) {
        return BladeSign<Blade, &Blade::ConjugateSign>(id);
    }
};
// No involution: used where a driver takes an optional sign change.
struct NoSign {
    template <class Blade>
    static constexpr int Of(std::uint32_t) {
        return 0;
    }
};

}  // namespace Qel::GA
