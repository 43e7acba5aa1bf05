// The geometric product's kernel for a dense inner operand: for each outer
// entry, in order, one pass over all 2^N result slots in aligned runs of
// kRun, each slot receiving the term of the pair (outer, slot XOR outer).
// Within one outer entry every pair lands on its own slot, so each slot still
// receives its terms in outer-entry order, the same terms as from the
// pairwise loop, summed by the same operations: results are bit for bit the same.
//
// A run of slots kb..kb+kRun-1 meets the inner ids (kb XOR high(o)) + (l XOR
// low(o)): one aligned run again, its lanes permuted by low(o). The inner
// operand is therefore laid out once per call by id, and each pass reads its
// runs with the permutation fixed at compile time (one copy of the pass per
// low part), a straight lane-by-lane loop (multiply, tolerance test, add)
// that the compiler turns into vector code. The sign of lane l in the run at
// kb is the parity of (kb XOR l XOR o) under the pair's sign mask: that of kb,
// of o and of l apart, the last from a table.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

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
    using Entry = typename CDynamicMultivector<T, Blade>::Entry;
    static constexpr std::uint32_t kRun = Blade::count < 8 ? Blade::count : 8;
    static_assert(RightSignMaskAgrees<Blade>());

    // The products' sum: stored + term as Scalar<T>::Add(term, stored).
    struct PlainSum {
        T operator()(T stored, T term) const { return A::Add(term, stored); }
    };

    // Worth it when the inner operand fills at least this share of the slots.
    static bool Suits(std::size_t inner_size) { return Blade::count >= 8 && inner_size * 2 >= Blade::count; }

    // slots[k] receives, for each outer entry o in order, the term of (o,
    // inner k^o), outer operand on the left or on the right (the pairwise
    // loop's (+-co) * inner or (+-inner) * co; see Pass); a term within eps
    // is not added. Slots start at 0 and hold no presence: only for a result
    // that is pruned, with eps >= 0. pairwise(o) adds the terms of outer
    // entry o the pairwise loop's way. A slot becomes combine(slot, term)
    // (int64; double slots take plain sums), and where touched is given,
    // touched[k] ORs in every term of slot k, so that it is nonzero where a
    // nonzero term arrived.
    template <class OuterSign, bool OuterIsLeft, class Pairwise, class Combine = PlainSum>
    static void Accumulate(T* slots, T eps, const std::vector<Entry>& outer, const std::vector<Entry>& inner,
                           Pairwise pairwise, Combine combine = {}, T* touched = nullptr) {
        static_assert(std::is_integral_v<T> || std::is_same_v<Combine, PlainSum>);
        // The inner coefficients by id, 0 where none is stored.
        T by_id[Blade::count];
        if (inner.size() == Blade::count) {
            for (std::uint32_t x = 0; x < Blade::count; ++x) by_id[x] = inner[x].value;  // every id, at its own index
        } else {
            std::fill(std::begin(by_id), std::end(by_id), T(0));
            for (const auto& e : inner) by_id[e.id] = e.value;
        }
        // Of the slots: one with no inner entry holds 0.
        const SlotBounds bounds(by_id);
        for (const auto& o : outer) {
            const T co = OuterSign::template Of<Blade>(o.id) ? A::Neg(o.value) : o.value;
            // Vector code may pick either NaN where two meet in one multiply
            // or add (the language leaves that to the instruction's operand
            // order), and a slot with no inner entry holds 0, whose term
            // co * 0 is NaN for an infinite co. So where a term or a sum could
            // be NaN from two NaNs, that is, where co or some inner
            // coefficient is not finite, the outer entry goes to the pairwise
            // loop. (Pass also needs finite factors: see there.)
            if (!IsFinite(co) || !bounds.finite) {
                pairwise(o);
                continue;
            }
            if (NoTermWithin(co, bounds.least, eps))
                PassOf<OuterIsLeft, false>(slots, eps, o.id, co, by_id, combine, touched);
            else
                PassOf<OuterIsLeft, true>(slots, eps, o.id, co, by_id, combine, touched);
        }
    }

private:
    // Of the inner operand's slots: whether every one is finite and, if so,
    // the least magnitude. Each lane of a run keeps its own running minimum,
    // so that no compare waits on the one before and compilers make vector
    // code of the loop.
    struct SlotBounds {
        T least = T(0);
        bool finite = true;
        explicit SlotBounds(const T* by_id) {
            if constexpr (!std::is_integral_v<T>) {
                // A magnitude from infinity up (NaNs included) sets the top
                // bit of its bits plus 2^52.
                constexpr std::uint64_t kFromInfinity = std::uint64_t(1) << 52;
                T lo[kRun];
                std::uint64_t over[kRun] = {};
                std::fill(std::begin(lo), std::end(lo), std::numeric_limits<T>::infinity());
                for (std::uint32_t x = 0; x < Blade::count; x += kRun)
                    for (std::uint32_t l = 0; l < kRun; ++l) {
                        const T m = std::fabs(by_id[x + l]);
                        lo[l] = m < lo[l] ? m : lo[l];
                        over[l] |= std::bit_cast<std::uint64_t>(m) + kFromInfinity;
                    }
                std::uint64_t any = 0;
                for (std::uint32_t l = 0; l < kRun; ++l) any |= over[l];
                finite = (any >> 63) == 0;
                least = *std::min_element(lo, lo + kRun);
            }
        }
    };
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

    // [mask][q][l]: the sign of lane l in a run whose start has parity q
    // under mask (its low bits): set where q XOR the parity of l AND mask is.
    static constexpr auto kLaneFlip = [] {
        std::array<std::array<std::array<Bits, kRun>, 2>, kRun> t{};
        for (std::uint32_t mask = 0; mask < kRun; ++mask)
            for (std::uint32_t q = 0; q < 2; ++q)
                for (std::uint32_t l = 0; l < kRun; ++l)
                    t[mask][q][l] = (q ^ Blade::Parity(l & mask)) != 0 ? SignFlip<T>::On : 0;
        return t;
    }();

    // Pass with the outer id's low part as a compile-time constant: one
    // function per low part, picked from a table.
    template <bool OuterIsLeft, bool Masked, class Combine>
    static void PassOf(T* slots, T eps, std::uint32_t o, T co, const T* by_id, Combine& combine, T* touched) {
        static constexpr auto kPasses = []<std::uint32_t... Low>(std::integer_sequence<std::uint32_t, Low...>) {
            return std::array{&Pass<OuterIsLeft, Masked, Low, Combine>...};
        }(std::make_integer_sequence<std::uint32_t, kRun>());
        kPasses[o % kRun](slots, eps, o, co, by_id, combine, touched);
    }

    // One outer entry o (low part Low) over every slot. Each term is
    // computed as (+-co) * inner, whichever side the outer operand is on: for
    // finite factors, (-a) * b, a * (-b) and b * a are the same bits.
    template <bool OuterIsLeft, bool Masked, std::uint32_t Low, class Combine>
    VORN_NOINLINE static void Pass(T* slots, T eps, std::uint32_t o, T co, const T* by_id, Combine& combine,
                                   T* touched) {
        const std::uint32_t m = SignMask<OuterIsLeft>(o);
        const std::uint32_t high = o & ~(kRun - 1);
        // left[q][l]: the signed outer coefficient of lane l in a run whose
        // start has parity q.
        const T signed_co = Blade::BladeParity(o & m) ? A::Neg(co) : co;
        const auto& flip = kLaneFlip[m & (kRun - 1)];
        T left[2][kRun];
        for (int q = 0; q < 2; ++q)
            for (std::uint32_t l = 0; l < kRun; ++l) left[q][l] = SignFlip<T>::Apply(signed_co, flip[q][l]);
        for (std::uint32_t kb = 0; kb < Blade::count; kb += kRun) {
            const T* x = left[Blade::BladeParity(kb & m)];
            // Lane l meets inner id (kb ^ high) + (l ^ Low).
            const T* in = by_id + (kb ^ high);
            T* out = slots + kb;
            if constexpr (std::is_same_v<T, double> && kRun == 8) {
                vorn::MulFilterAdd8<Masked, Low>(out, x, in, eps);
                continue;
            }
            // Lane by lane: out may overlap in as far as the compiler can
            // tell, which keeps it from vector code. For int64 that is what
            // is wanted: x86-64's baseline vectors have no 64-bit multiply.
            for (std::uint32_t l = 0; l < kRun; ++l) {
                T t = A::Mul(x[l], in[l ^ Low]);
                if constexpr (Masked) t = A::Within(t, eps) ? T(0) : t;
                out[l] = combine(out[l], t);
                if constexpr (std::is_integral_v<T>)
                    if (touched) touched[kb + l] |= t;
            }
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

// The products' terms with a dense inner operand (DenseInnerKernel::Suits)
// into slots that start at 0 and hold no presence, in plain sums. The
// geometric product takes the kernel, which hands the rare outer entry it
// does not take (see there) to pairwise(outer entries, inner entries, least)
// with the inner operand's least magnitude, worked out then. The outer and
// inner products keep few of the pairs: each outer entry meets only the
// inner entries its rule keeps, found by id (DenseInnerPartners), which all
// land on distinct blades, so their order does not matter.
template <class Rule, class OuterSign, bool OuterIsLeft, class Blade, class T, class Pairwise>
void AccumulateDenseInner(T* slots, T eps, const std::vector<typename CDynamicMultivector<T, Blade>::Entry>& outer,
                          const std::vector<typename CDynamicMultivector<T, Blade>::Entry>& inner,
                          Pairwise pairwise) {
    if constexpr (std::is_same_v<Rule, GP>) {
        std::optional<T> least;
        const auto one_by_one = [&](const auto& o) {
            if (!least) least = InnerBounds<T>(inner).least;
            pairwise(std::span(&o, 1), inner, *least);
        };
        DenseInnerKernel<T, Blade>::template Accumulate<OuterSign, OuterIsLeft>(slots, eps, outer, inner, one_by_one);
    } else {
        const T least = InnerBounds<T>(inner).least;
        DenseInnerPartners<Rule, T, Blade> partners(inner);
        for (const auto& o : outer) pairwise(std::span(&o, 1), partners.Of(o.id), least);
    }
}

}  // namespace Qel::GA::detail
