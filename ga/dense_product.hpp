// The geometric product's kernel for a dense inner operand: for each outer
// entry, in order, one pass over all 2^N result slots in aligned runs of
// kRun, each slot receiving the term of the pair (outer, slot XOR outer).
// Within one outer entry every pair lands on its own slot, so each slot still
// receives its terms in outer-entry order, with the same operations as the
// pairwise loop: results are bit for bit the same.
//
// A run of slots kb..kb+kRun-1 meets the inner ids (kb XOR high(o)) + (l XOR
// low(o)): one aligned run again, permuted by low(o). The inner operand is
// therefore laid out once per call in kRun permuted copies, after which every
// run is a straight lane-by-lane loop (multiply, tolerance test, add) that
// the compiler turns into vector code; the signs of a run are the parity of
// its start's bits under the pair's sign mask, times a per-lane pattern.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <type_traits>

#include "common/compiler.hpp"
#include "ga/multivector.hpp"

namespace Qel::GA::detail {

// The sign of e_a e_o for a fixed right blade o, as a function of a: the
// parity of a AND RightSignMask(o). The reorder part counts, for each bit of
// a, the bits of o below it.
template <class Blade>
constexpr std::uint32_t RightSignMask(std::uint32_t o) {
    std::uint32_t y = 0;
    for (int k = 1; k < Blade::dimension; ++k) y ^= (o << k) & Blade::pseudoscalar;
    return y ^ (o & Blade::signature);
}

// Both sides are bilinear in (a, o) over GF(2), so they agree everywhere
// when they agree on pairs of basis vectors.
template <class Blade>
constexpr bool RightSignMaskAgrees() {
    for (int i = 0; i < Blade::dimension; ++i)
        for (int j = 0; j < Blade::dimension; ++j) {
            const std::uint32_t a = 1u << i, o = 1u << j;
            if (Blade::Parity(a & RightSignMask<Blade>(o)) != Blade::Parity(o & Blade::SignMask(a))) return false;
        }
    return true;
}

// x, or its negation where flip is set: the sign bit flipped (double, as
// Scalar<double>::Neg does), or 0 - x in wrap-around (int64). Written on bits
// so that it compiles to lane-wise vector code.
template <class T>
struct SignFlip;
template <>
struct SignFlip<double> {
    using Bits = std::uint64_t;
    static constexpr Bits On = Bits(1) << 63;
    static double Apply(double x, Bits flip) { return std::bit_cast<double>(std::bit_cast<Bits>(x) ^ flip); }
};
template <>
struct SignFlip<std::int64_t> {
    using Bits = std::uint64_t;
    static constexpr Bits On = ~Bits(0);
    static std::int64_t Apply(std::int64_t x, Bits flip) {
        return static_cast<std::int64_t>((std::uint64_t(x) ^ flip) - flip);
    }
};

// Of an operand's coefficients: the least magnitude (NaNs aside; a NaN
// when every one is NaN) and whether all are finite. From the magnitudes'
// bits: finite ones order as their values, and NaNs above infinity.
template <class T>
struct InnerBounds {
    T least = T(0);
    bool finite = true;
    template <class Entries>
    explicit InnerBounds(const Entries& entries) {
        if constexpr (!std::is_integral_v<T>) {
            std::uint64_t lo = ~std::uint64_t(0), hi = 0;
            for (const auto& e : entries) {
                const std::uint64_t u = std::bit_cast<std::uint64_t>(e.value) & ~(std::uint64_t(1) << 63);
                lo = std::min(lo, u);
                hi = std::max(hi, u);
            }
            finite = hi < std::bit_cast<std::uint64_t>(std::numeric_limits<double>::infinity());
            least = std::bit_cast<double>(lo);
        }
    }
};

// True when no term co * (an inner coefficient of magnitude least or more)
// can lie within eps, so that the tolerance test can be left out: for int64
// when eps is 0 (a dropped term is 0, and adding 0 changes nothing); for
// double when |co| times least exceeds 2 eps, which leaves room for the
// rounding of both products (a NaN term is never within: nothing to test).
template <class T>
bool NoTermWithin(T co, T least, T eps) {
    if constexpr (std::is_integral_v<T>)
        return eps == T(0);
    else
        return std::fabs(co) * least > 2 * eps;
}

template <class T, class Blade>
class DenseInnerKernel {
public:
    using A = Scalar<T>;
    using Bits = typename SignFlip<T>::Bits;
    static constexpr std::uint32_t kRun = Blade::count < 8 ? Blade::count : 8;
    static_assert(RightSignMaskAgrees<Blade>());

    // The products' sum: stored + term as Scalar<T>::Add(term, stored).
    struct PlainSum {
        T operator()(T stored, T term) const { return A::Add(term, stored); }
    };

    // Worth it when the inner operand fills at least this share of the slots.
    static bool Suits(std::size_t inner_size) { return Blade::count >= 8 && inner_size * 2 >= Blade::count; }

    // slots[k] receives, for each outer entry o in order, the term of (o,
    // inner k^o): (+-co) * inner with the outer operand on the left, (+-inner)
    // * co with it on the right; a term within eps is not added. Slots start
    // at 0 and hold no presence: only for a result that is pruned, with eps >= 0.
    // pairwise(o) adds the terms of outer entry o the pairwise loop's way.
    // A slot becomes combine(slot, term) (int64; double slots take plain
    // sums), and where touched is given, touched[k] ORs in every term of slot
    // k, so that it is nonzero where a nonzero term arrived.
    template <class OuterSign, bool OuterIsLeft, class Pairwise, class Combine = PlainSum>
    static void Accumulate(T* slots, T eps, const std::vector<typename CDynamicMultivector<T, Blade>::Entry>& outer,
                           const std::vector<typename CDynamicMultivector<T, Blade>::Entry>& inner, Pairwise pairwise,
                           Combine combine = {}, T* touched = nullptr) {
        static_assert(std::is_integral_v<T> || std::is_same_v<Combine, PlainSum>);
        // Small algebras keep the copies on the stack: a thread's own
        // storage costs a look-up each time the compiler needs its address again.
        if constexpr (sizeof(Copies) <= 8192) {
            Copies c;
            Run<OuterSign, OuterIsLeft>(c, slots, eps, outer, inner, pairwise, combine, touched);
        } else {
            Run<OuterSign, OuterIsLeft>(Storage(), slots, eps, outer, inner, pairwise, combine, touched);
        }
    }

private:
    struct Copies;
    template <class OuterSign, bool OuterIsLeft, class Pairwise, class Combine>
    static void Run(Copies& c, T* slots, T eps, const std::vector<typename CDynamicMultivector<T, Blade>::Entry>& outer,
                    const std::vector<typename CDynamicMultivector<T, Blade>::Entry>& inner, Pairwise& pairwise,
                    Combine& combine, T* touched) {
        c.Fill(inner);
        for (const auto& o : outer) {
            const T co = OuterSign::template Of<Blade>(o.id) ? A::Neg(o.value) : o.value;
            // Vector code may pick either NaN where two meet in one multiply
            // or add (the language leaves that to the instruction's operand
            // order), and a slot with no inner entry holds 0, whose term
            // co * 0 is NaN for an infinite co. So where a term or a sum could
            // be NaN from two NaNs, that is, where co or some inner
            // coefficient is not finite, the outer entry goes to the pairwise loop.
            if (!IsFinite(co) || !c.finite) {
                pairwise(o);
                continue;
            }
            const T* src = c.Copy(o.id & (kRun - 1));
            if (NoTermWithin(co, c.least, eps))
                Pass<OuterIsLeft, false>(slots, eps, o.id, co, src, combine, touched);
            else
                Pass<OuterIsLeft, true>(slots, eps, o.id, co, src, combine, touched);
        }
    }

private:
    // value[p][x] = inner coefficient of x XOR p, 0 where none is stored,
    // made on first use (an operand of few entries needs few of them);
    // least: the least magnitude of any slot's coefficient; finite: whether
    // every inner coefficient is.
    struct Copies {
        T value[kRun][Blade::count];
        T least;
        bool finite;
        std::uint32_t made;  // bit p: value[p] is made
        const std::vector<typename CDynamicMultivector<T, Blade>::Entry>* inner;
        void Fill(const std::vector<typename CDynamicMultivector<T, Blade>::Entry>& entries) {
            inner = &entries;
            made = 0;
            const InnerBounds<T> b(entries);
            least = entries.size() == Blade::count ? b.least : T(0);
            finite = b.finite;
        }
        const T* Copy(std::uint32_t p) {
            T* v = value[p];
            if (made & (1u << p)) return v;
            made |= 1u << p;
            const auto& entries = *inner;
            if (entries.size() == Blade::count) {
                // Every id is stored, at its own index.
                for (std::uint32_t x = 0; x < Blade::count; ++x) v[x] = entries[x ^ p].value;
            } else {
                std::memset(v, 0, sizeof value[p]);
                for (const auto& e : entries) v[e.id ^ p] = e.value;
            }
            return v;
        }
    };
    static Copies& Storage() {
        thread_local Copies copies;
        return copies;
    }
    static bool IsFinite(T x) {
        if constexpr (std::is_integral_v<T>)
            return true;
        else
            return std::isfinite(x);
    }
    // The lane sign of inner id x is the parity of x AND this mask.
    template <bool OuterIsLeft>
    static std::uint32_t SignMask(std::uint32_t o) {
        return OuterIsLeft ? Blade::SignMask(o) : RightSignMask<Blade>(o);
    }

    // Entry mask * kRun + low: bit l is the parity of (l XOR low) AND mask.
    static constexpr auto kLaneParity = [] {
        std::array<std::uint8_t, kRun * kRun> t{};
        for (std::uint32_t mask = 0; mask < kRun; ++mask)
            for (std::uint32_t low = 0; low < kRun; ++low)
                for (std::uint32_t l = 0; l < kRun; ++l)
                    t[mask * kRun + low] |= std::uint8_t(Blade::Parity((l ^ low) & mask) << l);
        return t;
    }();

    template <bool OuterIsLeft, bool Masked, class Combine>
    static void Pass(T* slots, T eps, std::uint32_t o, T co, const T* src, Combine combine, T* touched) {
        const std::uint32_t m = SignMask<OuterIsLeft>(o);
        const std::uint32_t low = o & (kRun - 1), high = o & ~(kRun - 1);
        // flip[q][l]: the sign of lane l in a run whose start has parity q.
        Bits flip[2][kRun];
        const int base = Blade::BladeParity(high & m);
        const unsigned pattern = kLaneParity[(m & (kRun - 1)) * kRun + low];
        for (std::uint32_t l = 0; l < kRun; ++l) {
            const bool s = (base ^ ((pattern >> l) & 1u)) != 0;
            flip[0][l] = s ? SignFlip<T>::On : 0;
            flip[1][l] = s ? 0 : SignFlip<T>::On;
        }
        T co8[kRun];
        for (std::uint32_t l = 0; l < kRun; ++l) co8[l] = co;
        T left[2][kRun];
        if constexpr (OuterIsLeft)
            for (int q = 0; q < 2; ++q)
                for (std::uint32_t l = 0; l < kRun; ++l) left[q][l] = SignFlip<T>::Apply(co, flip[q][l]);
        for (std::uint32_t kb = 0; kb < Blade::count; kb += kRun) {
            const int q = Blade::BladeParity(kb & m);
            const T* in = src + (kb ^ high);
            T* out = slots + kb;
            if constexpr (std::is_same_v<T, double> && kRun == 8) {
                if constexpr (OuterIsLeft)
                    vorn::MulFilterAdd8<Masked>(out, co8, flip[q], in, eps);
                else
                    vorn::MulFilterAdd8<Masked>(out, in, flip[q], co8, eps);
                continue;
            }
            // Whole runs in locals: the compiler cannot tell that out does
            // not overlap in, and would otherwise go lane by lane.
            T t[kRun], sum[kRun];
            for (std::uint32_t l = 0; l < kRun; ++l) {
                if constexpr (OuterIsLeft)
                    t[l] = A::Mul(left[q][l], in[l]);
                else
                    t[l] = A::Mul(SignFlip<T>::Apply(in[l], flip[q][l]), co);
            }
            if constexpr (Masked)
                for (std::uint32_t l = 0; l < kRun; ++l) t[l] = A::Within(t[l], eps) ? T(0) : t[l];
            for (std::uint32_t l = 0; l < kRun; ++l) sum[l] = combine(out[l], t[l]);
            for (std::uint32_t l = 0; l < kRun; ++l) out[l] = sum[l];
            if constexpr (std::is_integral_v<T>)
                if (touched)
                    for (std::uint32_t l = 0; l < kRun; ++l) touched[kb + l] |= t[l];
        }
    }
};

// The inner entries that the outer or the inner product keeps with a given
// outer blade o, found by id in a dense inner operand: the blades sharing no
// basis vector with o (the subsets of its complement) for the outer product;
// the non-scalar subsets and the supersets of a non-scalar o for the inner
// product. A pair's rule and sign stay the driver's; this only spares it the
// pairs the rule drops.
template <class Rule, class T, class Blade>
class DenseInnerPartners {
public:
    using Entry = typename CDynamicMultivector<T, Blade>::Entry;
    static_assert(std::is_same_v<Rule, OP> || std::is_same_v<Rule, IP>);

    explicit DenseInnerPartners(const std::vector<Entry>& inner) : inner_(inner), full_(inner.size() == Blade::count) {
        if (full_) return;
        std::fill(std::begin(index_), std::end(index_), kNone);
        for (std::uint32_t i = 0; i < inner.size(); ++i) index_[inner[i].id] = i;
    }
    // The partners of o, in no particular order; valid until the next call.
    std::span<const Entry> Of(std::uint32_t o) {
        // Locals, not members: stores into found_ would otherwise make the
        // count, the inner operand's data and fullness be read again on every
        // take.
        const Entry* const inner = inner_.data();
        const bool full = full_;
        Entry* const found = found_;
        std::size_t n = 0;
        const auto take = [&](std::uint32_t id) {
            if (full)
                found[n++] = inner[id];  // every id stored, at its own index
            else if (index_[id] != kNone)
                found[n++] = inner[index_[id]];
        };
        const std::uint32_t rest = ~o & Blade::pseudoscalar;
        if constexpr (std::is_same_v<Rule, OP>) {
            ForSubsets(rest, take);
        } else if (o != 0) {
            ForSubsets(o, [&](std::uint32_t s) {
                if (s != 0 && s != o) take(s);
            });
            ForSubsets(rest, [&](std::uint32_t s) { take(o | s); });
        }
        return {found_, n};
    }

private:
    static constexpr std::uint32_t kNone = ~std::uint32_t(0);
    template <class F>
    static void ForSubsets(std::uint32_t mask, F f) {
        for (std::uint32_t s = mask;; s = (s - 1) & mask) {
            f(s);
            if (s == 0) break;
        }
    }

    const std::vector<Entry>& inner_;
    const bool full_;
    std::uint32_t index_[Blade::count];
    Entry found_[Blade::count];
};

}  // namespace Qel::GA::detail
