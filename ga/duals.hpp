// Complement, dual (A I^-1) and left dual (I A): each maps blade m to
// m XOR I with a per-blade sign. Since m XOR I = I - m, ascending input ids
// give descending output ids, so the result is filled back to front.
#pragma once

#include <bit>

#include "common/expects.hpp"
#include "ga/multivector.hpp"

namespace Qel::GA {

namespace detail {

template <class SignOf, class T, class Blade>
void MapToComplement(CDynamicMultivector<T, Blade>& result, const CDynamicMultivector<T, Blade>& A, SignOf sign_of) {
    // assign() may not read the vector it replaces.
    VORN_EXPECTS(&result != &A);
    result.eps = A.eps;
    result.coefficients.assign(A.coefficients.rbegin(), A.coefficients.rend());
    for (auto& e : result.coefficients) {
        const std::uint32_t m = e.id;
        e.id = m ^ Blade::pseudoscalar;
        if (sign_of(m)) e.value = Scalar<T>::Neg(e.value);
    }
}

}  // namespace detail

// Sign of I I: I^-1 = I when 0, -I when 1.
template <class Blade>
constexpr int PseudoscalarSquareSign() {
    constexpr int n = Blade::dimension;
    return (n * (n - 1) / 2 + std::popcount(Blade::signature)) & 1;
}

// result = A I^-1 (previous entries of result dropped, tolerance taken from A).
template <class T, class Blade>
CDynamicMultivector<T, Blade>& GetDual(CDynamicMultivector<T, Blade>& result, const CDynamicMultivector<T, Blade>& A) {
    detail::MapToComplement(result, A, [](std::uint32_t m) {
        return Blade::ReorderSign(m, Blade::pseudoscalar) ^ Blade::Parity(m & Blade::signature) ^
               PseudoscalarSquareSign<Blade>();
    });
    return result;
}

// I A: reorder sign of I e_m plus its metric sign.
template <class T, class Blade>
CDynamicMultivector<T, Blade> GetLeftDual(const CDynamicMultivector<T, Blade>& A) {
    CDynamicMultivector<T, Blade> result;
    detail::MapToComplement(result, A, [](std::uint32_t m) {
        return Blade::ReorderSign(Blade::pseudoscalar, m) ^ Blade::Parity(m & Blade::signature);
    });
    return result;
}

// Unsigned complement: coefficients unchanged.
template <class T, class Blade>
CDynamicMultivector<T, Blade> GetComplement(const CDynamicMultivector<T, Blade>& A) {
    CDynamicMultivector<T, Blade> result;
    detail::MapToComplement(result, A, [](std::uint32_t) { return 0; });
    return result;
}

}  // namespace Qel::GA
