// Division of a multivector by a scalar, coefficient by coefficient (the
// coefficient arithmetic itself is in coefficient_arithmetic.hpp).
#pragma once

#include "ga/multivector.hpp"

namespace Qel::GA {

// Every coefficient divided by s; nothing is compared with the tolerance.
template <class T, class Blade>
CDynamicMultivector<T, Blade> operator/(const CDynamicMultivector<T, Blade>& A, T s) {
    return WrapErrors("Qel::GA::operator /", 1262, "Error evaluating division of multivector by scalar", [&] {
        CDynamicMultivector<T, Blade> result(A);
        for (auto& e : result.coefficients) e.value = Scalar<T>::Div(e.value, s);
        return result;
    });
}

}  // namespace Qel::GA
