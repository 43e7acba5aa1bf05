// Blade-set prediction: which blade ids a product of A's blades with a set of
// blades can yield, in one pass or closed under repeated multiplication.
//
// Only ids are involved: coefficients and signs play no part. A pair (b, y)
// yields b XOR y when the product rule lets it contribute, and that decision
// is symmetric in the two ids, so the operand order never changes a set.
// Each rule's decision is therefore applied to whole 32-bit words: the ids y
// that pair with b form a bit set that is a product of per-bit conditions,
// and y -> b XOR y is a permutation of bit positions and words.
#pragma once

#include <cstdint>
#include <utility>

#include "ga/blade.hpp"
#include "ga/blade_mask.hpp"
#include "ga/multivector.hpp"

namespace Qel::GA {

namespace prediction {

// Among the ids 0..31 of one word, those whose bit k is clear.
inline constexpr std::uint32_t kBitClear[5] = {0x55555555u, 0x33333333u, 0x0F0F0F0Fu, 0x00FF00FFu, 0x0000FFFFu};

// Ids 0..31 (the low five bits of an id) that lie inside low, and that contain low.
constexpr std::uint32_t LowSubsetOf(std::uint32_t low) {
    std::uint32_t m = ~0u;
    for (int k = 0; k < 5; ++k)
        if (!((low >> k) & 1u)) m &= kBitClear[k];
    return m;
}
constexpr std::uint32_t LowSupersetOf(std::uint32_t low) {
    std::uint32_t m = ~0u;
    for (int k = 0; k < 5; ++k)
        if ((low >> k) & 1u) m &= ~kBitClear[k];
    return m;
}
constexpr std::uint32_t LowDisjointFrom(std::uint32_t low) { return LowSubsetOf(~low & 31u); }

// Bit i of the result is bit (i XOR low) of word: the in-word part of y -> y XOR b.
constexpr std::uint32_t XorPermuteWord(std::uint32_t word, std::uint32_t low) {
    for (int k = 0; k < 5; ++k)
        if ((low >> k) & 1u) {
            const int shift = 1 << k;
            word = ((word & kBitClear[k]) << shift) | ((word >> shift) & kBitClear[k]);
        }
    return word;
}

// For each rule, the members of word `high` (ids 32*high .. 32*high+31) that
// form a contributing pair with blade b.
template <class Rule>
struct Partners;

template <>
struct Partners<GP> {
    static constexpr std::uint32_t Word(std::uint32_t, std::uint32_t) { return ~0u; }
};
template <>
struct Partners<OP> {
    static constexpr std::uint32_t Word(std::uint32_t b, std::uint32_t high) {
        return (high & (b >> 5)) ? 0u : LowDisjointFrom(b & 31u);
    }
};
// Neither id is the scalar, and one contains the other.
template <>
struct Partners<IP> {
    static constexpr std::uint32_t Word(std::uint32_t b, std::uint32_t high) {
        if (b == 0) return 0u;
        const std::uint32_t bh = b >> 5, bl = b & 31u;
        std::uint32_t m = 0;
        if ((high & ~bh) == 0) m |= LowSubsetOf(bl);
        if ((high & bh) == bh) m |= LowSupersetOf(bl);
        if (high == 0) m &= ~1u;
        return m;
    }
};

// Compile-time checks that the word-wide sets of WordSet (WordSet::Word(key,
// high) holds bit y & 31 for each member y with y >> 5 == high) hold exactly
// the y for which Pair{}(key, y) is a pair the rule accepts in both operand
// orders, over keys and members spanning four words. A compiler bounds each
// constant evaluation (MSVC at 100,000 steps by default), so every eight
// keys are a constant of their own.
inline constexpr std::uint32_t kCheckedIds = 128, kKeysPerCheck = 8;

template <class WordSet, class Rule, class Pair>
constexpr bool KeysFromMatchRule(std::uint32_t firstKey) {
    for (std::uint32_t key = firstKey; key < firstKey + kKeysPerCheck; ++key)
        for (std::uint32_t high = 0; high < kCheckedIds / 32; ++high) {
            const std::uint32_t word = WordSet::Word(key, high);
            for (std::uint32_t i = 0; i < 32; ++i) {
                const bool member = (word >> i) & 1u;
                const auto [a, b] = Pair{}(key, high * 32 + i);
                if (member != Rule::Valid(a, b) || member != Rule::Valid(b, a)) return false;
            }
        }
    return true;
}
template <class WordSet, class Rule, class Pair, std::uint32_t FirstKey>
inline constexpr bool kWordSetsMatchFrom = KeysFromMatchRule<WordSet, Rule, Pair>(FirstKey);

template <class WordSet, class Rule, class Pair, std::uint32_t... Pieces>
constexpr bool AllWordSetsMatch(std::integer_sequence<std::uint32_t, Pieces...>) {
    return (kWordSetsMatchFrom<WordSet, Rule, Pair, Pieces * kKeysPerCheck> && ...);
}
template <class WordSet, class Rule, class Pair>
constexpr bool WordSetsMatchRule() {
    return AllWordSetsMatch<WordSet, Rule, Pair>(
        std::make_integer_sequence<std::uint32_t, kCheckedIds / kKeysPerCheck>{});
}

// The partners of b are the y with (b, y) accepted.
struct PartnerPair {
    constexpr std::pair<std::uint32_t, std::uint32_t> operator()(std::uint32_t b, std::uint32_t y) const {
        return {b, y};
    }
};
template <class Rule>
constexpr bool PartnersMatchRule() {
    return WordSetsMatchRule<Partners<Rule>, Rule, PartnerPair>();
}
static_assert(PartnersMatchRule<GP>() && PartnersMatchRule<OP>() && PartnersMatchRule<IP>());

template <class Blade>
bool SameSet(const CBladeMask<Blade>& x, const CBladeMask<Blade>& y) {
    for (std::uint32_t i = 0; i < CBladeMask<Blade>::words; ++i)
        if (x.w[i] != y.w[i]) return false;
    return true;
}

}  // namespace prediction

// out += { b XOR y : y in Y, the pair contributes under Rule }; out is not cleared.
// The pair is (b, y) when left_to_right, else (y, b); both give the same ids.
template <class Rule, class Blade>
void AccumulateBladeMask(CBladeMask<Blade>& out, std::uint32_t b, const CBladeMask<Blade>& Y, bool /*left_to_right*/) {
    using Mask = CBladeMask<Blade>;
    const std::uint32_t word_xor = b >> 5, low = b & 31u;
    for (std::uint32_t i = 0; i < Mask::words; ++i) {
        const std::uint32_t members = Y.w[i] & prediction::Partners<Rule>::Word(b, i);
        if (members) out.w[i ^ word_xor] |= prediction::XorPermuteWord(members, low);
    }
}

template <class Blade>
void AccumulateBladeMaskGP(CBladeMask<Blade>& out, std::uint32_t b, const CBladeMask<Blade>& Y, bool left_to_right) {
    AccumulateBladeMask<GP>(out, b, Y, left_to_right);
}
template <class Blade>
void AccumulateBladeMaskIP(CBladeMask<Blade>& out, std::uint32_t b, const CBladeMask<Blade>& Y, bool left_to_right) {
    AccumulateBladeMask<IP>(out, b, Y, left_to_right);
}
template <class Blade>
void AccumulateBladeMaskOP(CBladeMask<Blade>& out, std::uint32_t b, const CBladeMask<Blade>& Y, bool left_to_right) {
    AccumulateBladeMask<OP>(out, b, Y, left_to_right);
}

// { x : some b in B pairs with x under Rule and b XOR x is in C }: every
// blade that, multiplied with a blade of B, can land in the target set C.
template <class Rule, class Blade>
void AccumulateInverseBladeMask(CBladeMask<Blade>& out, std::uint32_t b, const CBladeMask<Blade>& C) {
    using Mask = CBladeMask<Blade>;
    const std::uint32_t word_xor = b >> 5, low = b & 31u;
    for (std::uint32_t i = 0; i < Mask::words; ++i)
        out.w[i] |= prediction::XorPermuteWord(C.w[i ^ word_xor], low) & prediction::Partners<Rule>::Word(b, i);
}

// out = P(X), the one pass over the blades of B, or with complete its closure
// P(X) u P(P(X)) u ...; for_each_b(f) calls f(b) for each blade b of B.
template <class Rule, class Blade, class ForEachB>
void PredictBladeMaskFrom(CBladeMask<Blade>& out, ForEachB&& for_each_b, const CBladeMask<Blade>& X, bool left_to_right,
                          bool complete) {
    out.Clear();
    if (!complete) {
        for_each_b([&](std::uint32_t b) { AccumulateBladeMask<Rule>(out, b, X, left_to_right); });
        return;
    }
    // next only grows; each iteration feeds the whole set found so far and
    // the loop ends on the first iteration that adds nothing.
    CBladeMask<Blade> cur = X, next;
    next.Clear();
    for (;;) {
        out = next;
        for_each_b([&](std::uint32_t b) { AccumulateBladeMask<Rule>(next, b, cur, left_to_right); });
        cur = next;
        if (prediction::SameSet(out, next)) return;
    }
}

// Prediction from the stored blades of A (every stored id, whatever its coefficient).
template <class Rule, class T, class Blade>
void PredictBladeMask(CBladeMask<Blade>& out, const CDynamicMultivector<T, Blade>& A, const CBladeMask<Blade>& X,
                      bool left_to_right, bool complete) {
    PredictBladeMaskFrom<Rule>(
        out,
        [&A](auto&& f) {
            for (const auto& e : A.coefficients) f(e.id);
        },
        X, left_to_right, complete);
}

template <class T, class Blade>
void PredictBladeMask_GP(CBladeMask<Blade>& out, const CDynamicMultivector<T, Blade>& A, const CBladeMask<Blade>& X,
                         bool left_to_right, bool complete) {
    PredictBladeMask<GP>(out, A, X, left_to_right, complete);
}
template <class T, class Blade>
void PredictBladeMask_IP(CBladeMask<Blade>& out, const CDynamicMultivector<T, Blade>& A, const CBladeMask<Blade>& X,
                         bool left_to_right, bool complete) {
    PredictBladeMask<IP>(out, A, X, left_to_right, complete);
}
template <class T, class Blade>
void PredictBladeMask_OP(CBladeMask<Blade>& out, const CDynamicMultivector<T, Blade>& A, const CBladeMask<Blade>& X,
                         bool left_to_right, bool complete) {
    PredictBladeMask<OP>(out, A, X, left_to_right, complete);
}

}  // namespace Qel::GA
