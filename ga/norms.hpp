// Scalar part and Euclidean norms.
#pragma once

#include <cmath>
#include <type_traits>

#include "ga/multivector.hpp"

namespace Qel::GA {

template <class T, class Blade>
T GetScalar(const CDynamicMultivector<T, Blade>& A) {
    const T* v = A.Find(0);
    return v ? *v : T(0);
}

// Sum of squares of every stored coefficient: no metric, no tolerance.
template <class T, class Blade>
T GetMagnitudeSquared(const CDynamicMultivector<T, Blade>& A) {
    using S = Scalar<T>;
    T s = T(0);
    for (const auto& e : A.coefficients) s = S::Add(s, S::Mul(e.value, e.value));
    return s;
}

template <class T, class Blade>
T GetMagnitude(const CDynamicMultivector<T, Blade>& A) {
    const T s = GetMagnitudeSquared(A);
    if constexpr (std::is_floating_point_v<T>) {
        return std::sqrt(s);
    } else {
        // A sum of squares that wrapped below zero has no square root; 0
        // stands for it rather than converting a NaN to an integer.
        if (s < 0) return T(0);
        return static_cast<T>(std::sqrt(static_cast<double>(s)));
    }
}

}  // namespace Qel::GA
