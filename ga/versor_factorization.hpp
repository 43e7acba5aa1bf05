// Factorization of a versor V into unit vectors v_1..v_k and a scalar scale,
// with V v_1 v_2 ... v_k equal to the scale: one vector per pass is peeled
// off the top grade of the remainder.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "ga/multivector_division.hpp"
#include "ga/blade_factorization.hpp"
#include "ga/involutions.hpp"
#include "ga/norms.hpp"
#include "ga/products.hpp"

namespace Qel::GA {

// eps rules only the two magnitude tests; V's tolerance rules everything else.
// max_iterations bounds the passes, the final one (which finds no top grade)
// included.
template <class T, class Blade>
std::pair<CDynamicMultivector<T, Blade>, std::vector<CDynamicMultivector<T, Blade>>> FactorizeVersor(
    const CDynamicMultivector<T, Blade>& V, T eps, std::uint32_t max_iterations) {
    using MV = CDynamicMultivector<T, Blade>;
    using S = Scalar<T>;
    return WrapErrors("Qel::GA::FactorizeVersor", 829, "Error factorizing versor", [&] {
        MV R(V);
        MV next(V.eps);
        std::vector<MV> factors;
        std::uint32_t count = 0;
        for (;;) {
            if (++count > max_iterations)
                ThrowLocated("Qel::GA::FactorizeVersor", 729,
                             "FactorizeVersor: exceeded maximum iteration count (degenerate versor)");
            std::uint32_t top = 0;
            for (const auto& e : R.coefficients)
                if (e.id != 0 && !R.IsZeroValue(e.value))
                    top = std::max(top, static_cast<std::uint32_t>(std::popcount(e.id)));
            if (top == 0) break;

            const MV d = GetGradeProjection(R, top);
            if (GetMagnitude(d) <= eps) {
                R -= d;
                continue;
            }
            const std::vector<MV> F = FactorizeBlade(d);
            const MV* v = &F.front();
            for (const MV& f : F) {
                T square;
                ScalarProduct(square, f, f);
                if (!S::Within(square, f.eps)) {
                    v = &f;
                    break;
                }
            }
            const T magnitude = GetMagnitude(*v);
            if (magnitude <= eps)
                ThrowLocated("Qel::GA::FactorizeVersor", 798,
                             "FactorizeVersor: factor magnitude below threshold (degenerate versor)");
            factors.push_back(*v / magnitude);
            next.coefficients.clear();
            GeometricProduct(next, R, factors.back());
            R.coefficients.swap(next.coefficients);
        }
        MV scale = GetGradeProjection(R, 0);
        const T* s = scale.Find(0);
        if (!s || scale.IsZeroValue(*s)) {
            scale = MV(R.eps);
            scale.coefficients.push_back({0, T(1)});
        }
        return std::make_pair(std::move(scale), std::move(factors));
    });
}

}  // namespace Qel::GA
