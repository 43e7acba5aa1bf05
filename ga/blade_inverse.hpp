// Blade inverse and pseudo-inverse: the involuted blade divided by the scalar
// part of A . J(A), J the reverse or the Clifford conjugate.
#pragma once

#include "common/errors.hpp"
#include "ga/multivector_division.hpp"
#include "ga/involutions.hpp"
#include "ga/multivector.hpp"

namespace Qel::GA {

// Scalar part of A . J(A) accumulated under A's tolerance, with J the
// involution of SignPolicy. Only equal ids meet in blade 0, so this is the
// product's entry 0 without forming its other entries: the terms arrive in
// ascending id order, each signed and filtered exactly as the inner-product
// driver does it, so the value is bit-identical to the full product's.
template <class SignPolicy, class T, class Blade>
T ScalarOfInvolutedInnerSquare(const CDynamicMultivector<T, Blade>& A) {
    using S = Scalar<T>;
    T sum = T(0);
    bool present = false;
    for (const auto& e : A.coefficients) {
        int sign = 0;
        if (!IP::Term<Blade>(e.id, Blade::ReorderMask(e.id), e.id, sign)) continue;  // the scalar entry
        const T involuted = SignPolicy::template Of<Blade>(e.id) ? S::Neg(e.value) : e.value;
        const T t = sign ? S::Mul(S::Neg(e.value), involuted) : S::Mul(e.value, involuted);
        if (A.IsZeroValue(t)) continue;
        sum = present ? S::Add(t, sum) : t;
        present = true;
    }
    return sum;
}

// reverse(A) / <A . reverse(A)>_0; no check that A is a blade.
template <class T, class Blade>
CDynamicMultivector<T, Blade> InverseBlade(const CDynamicMultivector<T, Blade>& A) {
    return WrapErrors("Qel::GA::InverseBlade", 79, "Error computing blade inverse", [&] {
        const T s = ScalarOfInvolutedInnerSquare<RevSign>(A);
        if (s == T(0)) ThrowLocated("Qel::GA::InverseBlade", 70, "Blade is not invertible: IP(A, reverse(A)) is zero");
        return GetReverse(A) / s;
    });
}

// conjugate(A) / <A . conjugate(A)>_0: the divisor is the Euclidean square
// norm of the non-scalar part, so null blades have a pseudo-inverse too.
template <class T, class Blade>
CDynamicMultivector<T, Blade> PseudoInverseBlade(const CDynamicMultivector<T, Blade>& A) {
    return WrapErrors("Qel::GA::PseudoInverseBlade", 139, "Error computing blade pseudo-inverse", [&] {
        const T s = ScalarOfInvolutedInnerSquare<ConjSign>(A);
        if (s == T(0))
            ThrowLocated("Qel::GA::PseudoInverseBlade", 130,
                         "Blade is not pseudo-invertible: IP(A, conjugate(A)) is zero");
        return GetConjugate(A) / s;
    });
}

}  // namespace Qel::GA
