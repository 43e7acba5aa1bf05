// Reverse, Clifford conjugate and grade projection of whole multivectors, as
// new multivectors (the involution codes of the product matrices are in
// involution_code.hpp).
#pragma once

#include <bit>

#include "ga/multivector.hpp"

namespace Qel::GA {

template <class SignPolicy, class T, class Blade>
CDynamicMultivector<T, Blade> GetInvolution(const CDynamicMultivector<T, Blade>& A) {
    CDynamicMultivector<T, Blade> result(A);
    result.template ApplySigns<SignPolicy>();
    return result;
}

template <class T, class Blade>
CDynamicMultivector<T, Blade> GetReverse(const CDynamicMultivector<T, Blade>& A) {
    return WrapErrors("Qel::GA::GetReverse", 356, "Error reversing multivector",
                      [&] { return GetInvolution<RevSign>(A); });
}

template <class T, class Blade>
CDynamicMultivector<T, Blade> GetConjugate(const CDynamicMultivector<T, Blade>& A) {
    return WrapErrors("Qel::GA::GetConjugate", 390, "Error conjugating multivector",
                      [&] { return GetInvolution<ConjSign>(A); });
}

// Entries of grade k, unfiltered by the tolerance.
template <class T, class Blade>
CDynamicMultivector<T, Blade> GetGradeProjection(const CDynamicMultivector<T, Blade>& A, std::uint32_t k) {
    return WrapErrors("Qel::GA::GetGradeProjection", 630, "Error getting grade projection", [&] {
        CDynamicMultivector<T, Blade> result(A.eps);
        for (const auto& e : A.coefficients)
            if (static_cast<std::uint32_t>(std::popcount(e.id)) == k) result.coefficients.push_back(e);
        return result;
    });
}

}  // namespace Qel::GA
