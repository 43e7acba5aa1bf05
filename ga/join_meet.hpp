// Join (the unit blade spanning two blades) and meet (the unit blade of their
// common subspace, as the dual of the join of the duals).
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

#include "common/errors.hpp"
#include "ga/multivector_division.hpp"
#include "ga/blade_factorization.hpp"
#include "ga/duals.hpp"
#include "ga/norms.hpp"
#include "ga/products.hpp"

namespace Qel::GA {

namespace detail {

// popcount of the first entry significant under X's tolerance; 0 when none.
template <class T, class Blade>
std::uint32_t GradeOfFirstSignificant(const CDynamicMultivector<T, Blade>& X) {
    for (const auto& e : X.coefficients)
        if (!X.IsZeroValue(e.value)) return static_cast<std::uint32_t>(std::popcount(e.id));
    return 0;
}

}  // namespace detail

// Keeps the higher-grade operand (A on a tie) and wedges onto it, one at a
// time, the factor of the other operand that adds the most to it, until no
// factor adds a significant part. The result has the kept operand's tolerance.
template <class T, class Blade>
CDynamicMultivector<T, Blade> Join(const CDynamicMultivector<T, Blade>& A, const CDynamicMultivector<T, Blade>& B) {
    using MV = CDynamicMultivector<T, Blade>;
    return WrapErrors("Qel::GA::Join", 624, "Error computing blade join", [&]() -> MV {
        const std::uint32_t gA = detail::GradeOfFirstSignificant(A);
        const std::uint32_t gB = detail::GradeOfFirstSignificant(B);
        if (gA == 0 || gB == 0) {
            const MV& X = gA != 0 ? A : B;
            const T magnitude = GetMagnitude(X);
            if (magnitude == T(0)) ThrowLocated("Qel::GA::Join", 554, "Join result has zero magnitude");
            return X / magnitude;
        }
        const bool keep_b = gA < gB;
        MV J(keep_b ? B : A);
        std::vector<MV> F = FactorizeBlade(keep_b ? A : B);
        const T e = J.eps;
        MV t(e);
        while (!F.empty()) {
            T best = T(0);
            std::size_t g = F.size();
            for (std::size_t i = 0; i < F.size(); ++i) {
                t.coefficients.clear();
                OuterProduct(t, J, F[i]);
                const T m = GetMagnitudeSquared(t);
                if (m > best) {
                    best = m;
                    g = i;
                }
            }
            if (best <= e) break;
            const MV f = F[g] / GetMagnitude(F[g]);
            t.coefficients.clear();
            OuterProduct(t, J, f);
            J.coefficients.swap(t.coefficients);
            F.erase(F.begin() + static_cast<std::ptrdiff_t>(g));
        }
        const T magnitude = GetMagnitude(J);
        if (magnitude == T(0)) ThrowLocated("Qel::GA::Join", 605, "Join result has zero magnitude");
        return J / magnitude;
    });
}

// dual(Join(dual(A), dual(B))), normalised.
template <class T, class Blade>
CDynamicMultivector<T, Blade> Meet(const CDynamicMultivector<T, Blade>& A, const CDynamicMultivector<T, Blade>& B) {
    using MV = CDynamicMultivector<T, Blade>;
    return WrapErrors("Qel::GA::Meet", 682, "Error computing blade meet", [&] {
        MV dA, dB, M;
        GetDual(dA, A);
        GetDual(dB, B);
        const MV J = Join(dA, dB);
        GetDual(M, J);
        const T magnitude = GetMagnitude(M);
        if (magnitude == T(0)) ThrowLocated("Qel::GA::Meet", 675, "Meet result has zero magnitude");
        return M / magnitude;
    });
}

}  // namespace Qel::GA
