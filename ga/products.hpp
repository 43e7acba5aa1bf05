// Products of sparse multivectors: geometric, outer and inner, each with an
// optional reverse or conjugate of either operand; scalar and versor products.
//
// Every driver is written once over a product rule (GP, OP, IP) and, for the
// involuted forms, a sign policy (RevSign, ConjSign). Loop orders are fixed:
// they decide the order in which the terms of one blade are summed.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "common/expects.hpp"
#include "ga/dense_accumulator.hpp"
#include "ga/dense_product.hpp"
#include "ga/multivector.hpp"

namespace Qel::GA {

namespace detail {

// How a term reaches the accumulator (see DenseAccumulator).
// Dense: the geometric product's kernel for a dense inner operand
// (DenseInnerKernel) writes the slots, which hold no presence bits.
enum class AddMode { Checked, Plain, Untracked, Dense };

// The coefficient arithmetic of the drivers: a term is (+-left) * right and
// is summed by the policy's Sum. A policy with kPlainSums = false (the
// term-by-term modular product's) does its own adding, always in Checked
// mode; one with kPlainSums = true has Sum(0, t) = t, so that its terms may
// land in slots that start at 0.
template <class T>
struct PlainArithmetic {
    using A = Scalar<T>;
    static constexpr bool kPlainSums = true;
    static T Sum(T stored, T term) { return A::Add(term, stored); }
    // A left factor and its negation, picked by the sign of each pair.
    std::array<T, 2> Signed(T c) const { return {c, A::Neg(c)}; }
    T Mul(T left, T right) const { return A::Mul(left, right); }
    // (-left) * right when sign is set.
    T SignedMul(int sign, T left, T right) const { return sign ? A::Mul(A::Neg(left), right) : A::Mul(left, right); }
    template <class Blade>
    void Add(DenseAccumulator<T, Blade>& acc, std::uint32_t key, T t) const {
        acc.Add(key, t);
    }
};

// Calls body(std::integral_constant<AddMode, M>) with the fastest mode that is
// exact for acc and the arithmetic; Untracked only where the caller prunes an
// empty result.
template <class Arithmetic, class T, class Blade, class Body>
void WithAddMode(DenseAccumulator<T, Blade>& acc, bool untracked_ok, Body&& body) {
    if constexpr (Arithmetic::kPlainSums) {
        if (untracked_ok && acc.UntrackedIsExact()) {
            acc.BeginUntracked();
            body(std::integral_constant<AddMode, AddMode::Untracked>{});
            return;
        }
        if (acc.PlainAddIsExact()) {
            body(std::integral_constant<AddMode, AddMode::Plain>{});
            return;
        }
    }
    body(std::integral_constant<AddMode, AddMode::Checked>{});
}

template <AddMode Mode, class Arithmetic, class Acc, class T>
void AddTerm(Acc& acc, const Arithmetic& arith, std::uint32_t key, T t) {
    if constexpr (Mode == AddMode::Checked) {
        arith.Add(acc, key, t);
    } else {
        const auto sum = [&arith](T stored, T term) { return arith.Sum(stored, term); };
        if constexpr (Mode == AddMode::Plain)
            acc.AddPlain(key, t, sum);
        else
            acc.AddUntracked(key, t, sum);
    }
}

// The rule's sign mask of a blade (a loop over the dimension), looked up in
// algebras of 16 to 64 blades. In smaller ones the loop is as quick, and the
// compiler's code for a term depends on the few values it knows the mask takes.
template <class Rule, class Blade>
std::uint32_t SignMaskOf(std::uint32_t id) {
    if constexpr (Blade::count >= 16 && Blade::count <= 64) {
        static constexpr auto kMasks = [] {
            std::array<std::uint32_t, Blade::count> masks{};
            for (std::uint32_t b = 0; b < Blade::count; ++b) masks[b] = Rule::template SignMask<Blade>(b);
            return masks;
        }();
        return kMasks[id];
    } else {
        return Rule::template SignMask<Blade>(id);
    }
}

// Which blades x the rule keeps with blade o, as bit x of word o: (o, x)
// with o on the left, else (x, o).
template <class Rule, bool OuterIsLeft, class Blade>
constexpr auto kPartnerMasks = [] {
    std::array<std::uint64_t, Blade::count> masks{};
    for (std::uint32_t o = 0; o < Blade::count; ++o)
        for (std::uint32_t x = 0; x < Blade::count; ++x)
            if (OuterIsLeft ? Rule::Valid(o, x) : Rule::Valid(x, o)) masks[o] |= std::uint64_t(1) << x;
    return masks;
}();

// Whether the rule keeps the pair of outer blade o and inner blade x; with
// Tabled, one bit of a word instead of the rule's tests (four for the inner
// product).
template <class Rule, bool OuterIsLeft, bool Tabled, class Blade>
bool Keeps(std::uint32_t o, std::uint32_t x) {
    if constexpr (Tabled)
        return (kPartnerMasks<Rule, OuterIsLeft, Blade>[o] >> x) & 1;
    else
        return OuterIsLeft ? Rule::Valid(o, x) : Rule::Valid(x, o);
}

// The entries of a whole operand by id, in an algebra of at most 64 blades:
// each outer entry's partners are then found from a word of bits, without a
// test per pair, whose branch random ids would mispredict. The partners come
// in ascending id order, as the entries are stored.
template <class Rule, bool OuterIsLeft, class T, class Blade>
class InnerById {
public:
    using Entry = typename CDynamicMultivector<T, Blade>::Entry;
    explicit InnerById(const std::vector<Entry>& inner) : inner_(inner.data()) {
        for (std::uint32_t k = 0; k < inner.size(); ++k) {
            ids_ |= std::uint64_t(1) << inner[k].id;
            at_[inner[k].id] = static_cast<std::uint8_t>(k);
        }
    }
    // f(entry) for each entry the rule keeps with blade o.
    template <class F>
    void ForPartners(std::uint32_t o, F&& f) const {
        for (std::uint64_t m = kPartnerMasks<Rule, OuterIsLeft, Blade>[o] & ids_; m; m &= m - 1)
            f(inner_[at_[std::countr_zero(m)]]);
    }

private:
    const Entry* inner_;
    std::uint64_t ids_ = 0;
    std::uint8_t at_[Blade::count];  // read only where ids_ has the bit
};

// Adds every term (left entry) P (right entry) with the outer operand in the
// outer loop; outer and inner are ranges of entries (id, value) in the order
// the terms are summed. The outer coefficient is negated where OuterSign says
// so. acc is a DenseAccumulator, or LocalSlots in Untracked mode. least, if
// given, is a lower bound of the inner magnitudes (see below), known already.
template <class Rule, class OuterSign, bool OuterIsLeft, AddMode Mode, class Arithmetic, class Acc, class Outer,
          class Inner>
void AccumulatePairsWith(Acc& acc, const Arithmetic& arith, const Outer& outer, const Inner& inner,
                         const typename Acc::value_type* least_known = nullptr) {
    using T = typename Acc::value_type;
    using Blade = typename Acc::blade_type;
    using A = Scalar<T>;
    if constexpr (Mode == AddMode::Dense) {
        static_assert(Arithmetic::kPlainSums);
        AccumulateDenseInner<Rule, OuterSign, OuterIsLeft, Blade>(
            acc.DenseSlots(), acc.Eps(), outer, inner, [&](const auto& outer_part, const auto& inner_part, T least) {
                AccumulatePairsWith<Rule, OuterSign, OuterIsLeft, AddMode::Untracked>(acc, arith, outer_part,
                                                                                     inner_part, &least);
            });
        return;
    }
    // Without presence bits, a term that cannot fall within the tolerance
    // needs no test (NoTermWithin), judged per outer entry from the least
    // inner magnitude.
    constexpr bool kBounded = Mode == AddMode::Untracked && Arithmetic::kPlainSums;
    const T least = !kBounded ? T(0) : least_known ? *least_known : InnerBounds<T>(inner).least;
    // Pairs with a whole operand (the dense path passes the partners it
    // found, which need no test) in a small algebra: for the outer product
    // the operand is indexed by id, and the pairs of one outer entry, which
    // land on distinct blades, come in id order; the inner product's pairs,
    // fewer of them kept, are tested from a table (quicker here than the index).
    using Entry = typename CDynamicMultivector<T, Blade>::Entry;
    constexpr bool kSmallWhole = Blade::count <= 64 && std::is_same_v<Inner, std::vector<Entry>>;
    constexpr bool kById = kSmallWhole && std::is_same_v<Rule, OP>;
    [[maybe_unused]] constexpr bool kTabled = kSmallWhole && std::is_same_v<Rule, IP>;
    const auto by_id = [&] {
        if constexpr (kById)
            return InnerById<Rule, OuterIsLeft, T, Blade>(inner);
        else
            return 0;
    }();
    for (const auto& o : outer) {
        const T co = OuterSign::template Of<Blade>(o.id) ? A::Neg(o.value) : o.value;
        const auto terms = [&](auto add) {
            if constexpr (OuterIsLeft) {
                // A negated term is (-left) * right: pick the outer factor or its negation.
                const auto signed_co = arith.Signed(co);
                const std::uint32_t mask = SignMaskOf<Rule, Blade>(o.id);
                const auto term = [&](const Entry& i) {
                    add(o.id ^ i.id, arith.Mul(signed_co[Blade::BladeParity(i.id & mask)], i.value));
                };
                if constexpr (kById) {
                    by_id.ForPartners(o.id, term);
                } else {
                    // The term written out, not term(i): through the lambda GCC
                    // makes the partner loops of the dense path 45 % slower.
                    for (const auto& i : inner) {
                        if (!Keeps<Rule, true, kTabled, Blade>(o.id, i.id)) continue;
                        add(o.id ^ i.id, arith.Mul(signed_co[Blade::BladeParity(i.id & mask)], i.value));
                    }
                }
            } else {
                const auto term = [&](const Entry& i) {
                    const int sign = Blade::BladeParity(o.id & SignMaskOf<Rule, Blade>(i.id));
                    add(i.id ^ o.id, arith.SignedMul(sign, i.value, co));
                };
                if constexpr (kById) {
                    by_id.ForPartners(o.id, term);
                } else {
                    for (const auto& i : inner) {
                        if (!Keeps<Rule, false, kTabled, Blade>(o.id, i.id)) continue;
                        const int sign = Blade::BladeParity(o.id & SignMaskOf<Rule, Blade>(i.id));
                        add(i.id ^ o.id, arith.SignedMul(sign, i.value, co));
                    }
                }
            }
        };
        if constexpr (kBounded) {
            if (NoTermWithin(co, least, acc.Eps())) {
                terms([&](std::uint32_t key, T t) {
                    acc.AddUnfiltered(key, t, [&arith](T stored, T term) { return arith.Sum(stored, term); });
                });
                continue;
            }
        }
        terms([&](std::uint32_t key, T t) { AddTerm<Mode>(acc, arith, key, t); });
    }
}

// AccumulatePairsWith in plain arithmetic, in the fastest exact mode that keeps presence.
template <class Rule, class OuterSign, bool OuterIsLeft, class T, class Blade>
void AccumulatePairs(DenseAccumulator<T, Blade>& acc, const CDynamicMultivector<T, Blade>& outer,
                     const CDynamicMultivector<T, Blade>& inner) {
    const PlainArithmetic<T> arith;
    WithAddMode<PlainArithmetic<T>>(acc, false, [&](auto mode) {
        AccumulatePairsWith<Rule, OuterSign, OuterIsLeft, decltype(mode)::value>(acc, arith, outer.coefficients,
                                                                                 inner.coefficients);
    });
}

// The four operand arrangements of an involuted product: J(A) P J(B) is
// J(B P A) with B the left factor; with one flag, that operand's signs.
template <class Rule, class SignPolicy, AddMode Mode, class Arithmetic, class Acc, class T, class Blade>
void AccumulateInvoluted(Acc& acc, const Arithmetic& arith,
                         const CDynamicMultivector<T, Blade>& A, bool flag_a, const CDynamicMultivector<T, Blade>& B,
                         bool flag_b) {
    const auto& a = A.coefficients;
    const auto& b = B.coefficients;
    if (flag_a && flag_b)
        AccumulatePairsWith<Rule, NoSign, true, Mode>(acc, arith, b, a);
    else if (flag_a)
        AccumulatePairsWith<Rule, SignPolicy, true, Mode>(acc, arith, a, b);
    else if (flag_b)
        AccumulatePairsWith<Rule, SignPolicy, false, Mode>(acc, arith, b, a);
    else
        AccumulatePairsWith<Rule, NoSign, true, Mode>(acc, arith, a, b);
}

}  // namespace detail

// result = A' P B', where X' is J(X) when its flag is set (J the involution
// of SignPolicy), in the coefficient arithmetic given (plain, or the modular
// product's). The result must not be an operand.
template <class Rule, class SignPolicy, class T, class Blade, class Arithmetic = detail::PlainArithmetic<T>>
void InvolutedProduct(CDynamicMultivector<T, Blade>& result, const CDynamicMultivector<T, Blade>& A, bool flag_a,
                      const CDynamicMultivector<T, Blade>& B, bool flag_b, const Arithmetic& arith = Arithmetic()) {
    // Zeroing result first would zero the operand it is.
    VORN_EXPECTS(&result != &A && &result != &B);
    result.SetZero();
    if (A.empty() || B.empty()) return;
    {
        DenseAccumulator<T, Blade> acc(result);
        detail::WithAddMode<Arithmetic>(acc, false, [&](auto mode) {
            detail::AccumulateInvoluted<Rule, SignPolicy, decltype(mode)::value>(acc, arith, A, flag_a, B, flag_b);
        });
        acc.Store(result);
    }
    if (flag_a && flag_b) result.template ApplySigns<SignPolicy>();
}

// InvolutedProduct followed by Prune, into a fresh result (no entries).
template <class Rule, class SignPolicy, class T, class Blade>
void InvolutedProductPruned(CDynamicMultivector<T, Blade>& result, const CDynamicMultivector<T, Blade>& A, bool flag_a,
                            const CDynamicMultivector<T, Blade>& B, bool flag_b) {
    if (!result.empty() || A.empty() || B.empty()) {
        InvolutedProduct<Rule, SignPolicy>(result, A, flag_a, B, flag_b);
        result.Prune();
        return;
    }
    using Arithmetic = detail::PlainArithmetic<T>;
    // A dense inner operand (see AccumulateInvoluted) takes the dense kernel
    // (geometric product) or the search by id (outer and inner products).
    bool dense = detail::DenseInnerKernel<T, Blade>::Suits((flag_b ? A : B).size());
    const auto accumulate = [&](auto& acc, auto mode) {
        detail::AccumulateInvoluted<Rule, SignPolicy, decltype(mode)::value>(acc, Arithmetic(), A, flag_a, B, flag_b);
    };
    constexpr auto kDense = std::integral_constant<detail::AddMode, detail::AddMode::Dense>{};
    constexpr auto kUntracked = std::integral_constant<detail::AddMode, detail::AddMode::Untracked>{};
    if (LocalSlots<T, Blade>::kAllowed && LocalSlots<T, Blade>::IsExact(result.eps)) {
        LocalSlots<T, Blade> slots(result.eps);
        if (dense)
            accumulate(slots, kDense);
        else
            accumulate(slots, kUntracked);
        slots.StorePruned(result);
    } else {
        DenseAccumulator<T, Blade> acc(result);
        dense = dense && acc.PlainAddIsExact();
        if (dense) {
            acc.BeginDense();
            accumulate(acc, kDense);
            acc.StorePruned(result);
        } else {
            detail::WithAddMode<Arithmetic>(acc, true, [&](auto mode) {
                accumulate(acc, mode);
                if constexpr (decltype(mode)::value == detail::AddMode::Untracked) {
                    acc.StorePruned(result);
                } else {
                    acc.Store(result);
                    result.Prune();
                }
            });
        }
    }
    if (flag_a && flag_b) result.template ApplySigns<SignPolicy>();
}

template <class Rule, class T, class Blade>
void Product(CDynamicMultivector<T, Blade>& result, const CDynamicMultivector<T, Blade>& A,
             const CDynamicMultivector<T, Blade>& B) {
    InvolutedProduct<Rule, NoSign>(result, A, false, B, false);
}

template <class T, class Blade>
void GeometricProduct(CDynamicMultivector<T, Blade>& r, const CDynamicMultivector<T, Blade>& a,
                      const CDynamicMultivector<T, Blade>& b) {
    Product<GP>(r, a, b);
}
template <class T, class Blade>
void OuterProduct(CDynamicMultivector<T, Blade>& r, const CDynamicMultivector<T, Blade>& a,
                  const CDynamicMultivector<T, Blade>& b) {
    Product<OP>(r, a, b);
}
template <class T, class Blade>
void InnerProduct(CDynamicMultivector<T, Blade>& r, const CDynamicMultivector<T, Blade>& a,
                  const CDynamicMultivector<T, Blade>& b) {
    Product<IP>(r, a, b);
}

#define QEL_GA_INVOLUTED_PRODUCT(NAME, RULE, SIGN)                                               \
    template <class T, class Blade>                                                              \
    void NAME(CDynamicMultivector<T, Blade>& r, const CDynamicMultivector<T, Blade>& a, bool fa, \
              const CDynamicMultivector<T, Blade>& b, bool fb) {                                 \
        InvolutedProduct<RULE, SIGN>(r, a, fa, b, fb);                                           \
    }
QEL_GA_INVOLUTED_PRODUCT(GeometricProductRev, GP, RevSign)
QEL_GA_INVOLUTED_PRODUCT(InnerProductRev, IP, RevSign)
QEL_GA_INVOLUTED_PRODUCT(OuterProductRev, OP, RevSign)
QEL_GA_INVOLUTED_PRODUCT(GeometricProductConj, GP, ConjSign)
QEL_GA_INVOLUTED_PRODUCT(InnerProductConj, IP, ConjSign)
QEL_GA_INVOLUTED_PRODUCT(OuterProductConj, OP, ConjSign)
#undef QEL_GA_INVOLUTED_PRODUCT

template <class T, class Blade>
template <class Rule>
void CDynamicMultivector<T, Blade>::AccumulateConjugateRight(CDynamicMultivector& result,
                                                             const CDynamicMultivector& Aop) const {
    DenseAccumulator<T, Blade> acc(result);
    detail::AccumulatePairs<Rule, ConjSign, false>(acc, *this, Aop);
    acc.Store(result);
}

// Scalar part of A B: only equal ids meet in a scalar, e_id e_id = (-1)^ConjugateSign.
template <class T, class Blade>
void ScalarProduct(T& out, const CDynamicMultivector<T, Blade>& A, const CDynamicMultivector<T, Blade>& B) {
    using S = Scalar<T>;
    out = T(0);
    auto ib = B.coefficients.begin();
    const auto eb = B.coefficients.end();
    for (const auto& a : A.coefficients) {
        while (ib != eb && ib->id < a.id) ++ib;
        if (ib == eb) break;
        if (ib->id != a.id) continue;
        const T p = S::Mul(a.value, ib->value);
        out = ConjSign::Of<Blade>(a.id) ? S::Sub(out, p) : S::Add(p, out);
    }
}

// result = V B reverse(V); V B is filtered by V's tolerance, the second
// product by result's. result may be B (read only for V B), not V.
template <class T, class Blade>
void VersorProduct(CDynamicMultivector<T, Blade>& result, const CDynamicMultivector<T, Blade>& V,
                   const CDynamicMultivector<T, Blade>& B) {
    VORN_EXPECTS(&result != &V);
    WrapErrors("Qel::GA::VersorProduct", 291, "Error calculating versor product", [&] {
        CDynamicMultivector<T, Blade> tmp(V.eps);
        GeometricProduct(tmp, V, B);
        result.SetZero();
        if (tmp.empty() || V.empty()) return;
        DenseAccumulator<T, Blade> acc(result);
        detail::AccumulatePairs<GP, RevSign, false>(acc, V, tmp);
        acc.Store(result);
    });
}

}  // namespace Qel::GA
