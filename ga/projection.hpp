// Projection of a multivector onto a blade N, (A . N) N^-1, and rejection
// A - proj_N(A); single and list forms.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

#include "common/errors.hpp"
#include "ga/blade_factorization.hpp"
#include "ga/blade_inverse.hpp"
#include "ga/multivector.hpp"
#include "ga/products.hpp"

namespace Qel::GA {

namespace detail {
inline constexpr const char* kProjectCheckOfN =
    "Qel::GA::Project::<lambda_59c0edbaf0c95ffa1a86d23c43032ccc>::operator ()";
inline constexpr const char* kProjectCheckOfA =
    "Qel::GA::Project::<lambda_5098f5a94369b055ae1cf5f28d8bb051>::operator ()";
}  // namespace detail

// No checks: N^-1 is the blade inverse, or the pseudo-inverse when N's metric
// square is negligible (a null blade). The result has A's tolerance.
template <class T, class Blade>
CDynamicMultivector<T, Blade> ProjectUnsafe(const CDynamicMultivector<T, Blade>& A,
                                            const CDynamicMultivector<T, Blade>& N) {
    using MV = CDynamicMultivector<T, Blade>;
    return WrapErrors("Qel::GA::ProjectUnsafe", 910, "Error computing blade projection", [&] {
        const T s = ScalarOfInvolutedInnerSquare<RevSign>(N);
        const MV Ninv = N.IsZeroValue(s) ? PseudoInverseBlade(N) : InverseBlade(N);
        MV P(A.eps), result(A.eps);
        InnerProduct(P, A, N);
        GeometricProduct(result, P, Ninv);
        return result;
    });
}

// N must have one grade b among its significant entries, and every
// significant entry of A a grade in [1, b]; a negligible N projects to zero.
template <class T, class Blade>
CDynamicMultivector<T, Blade> Project(const CDynamicMultivector<T, Blade>& A, const CDynamicMultivector<T, Blade>& N) {
    using MV = CDynamicMultivector<T, Blade>;
    return WrapErrors("Qel::GA::Project", 1035, "Error computing blade projection", [&]() -> MV {
        std::uint32_t b = 0;
        if (!detail::SingleSignificantGrade(N, b, detail::kProjectCheckOfN, 999,
                                            "N_l must have components of only one grade"))
            return MV(A.eps);
        for (const auto& e : A.coefficients) {
            if (A.IsZeroValue(e.value)) continue;
            const auto g = static_cast<std::uint32_t>(std::popcount(e.id));
            if (g < 1 || g > b)
                ThrowLocated(detail::kProjectCheckOfA, 1025,
                             "A_k contains a component whose grade is not in [1, grade(N_l)]");
        }
        return ProjectUnsafe(A, N);
    });
}

// A minus its projection; components the projection cancels stay as stored zeros.
template <class T, class Blade>
CDynamicMultivector<T, Blade> Reject(const CDynamicMultivector<T, Blade>& A, const CDynamicMultivector<T, Blade>& N) {
    return WrapErrors("Qel::GA::Reject", 1171, "Error computing blade rejection", [&] {
        CDynamicMultivector<T, Blade> R(A);
        R -= Project(A, N);
        return R;
    });
}

// List forms: out gets one result per element of list, in order. The first
// failure stops the loop; positions from there on keep what out held.
template <class T, class Blade>
void Project(std::vector<CDynamicMultivector<T, Blade>>& out, const CDynamicMultivector<T, Blade>& N,
             const std::vector<CDynamicMultivector<T, Blade>>& list) {
    WrapErrors("Qel::GA::Project", 1069, "Error computing blade projection", [&] {
        out.resize(list.size());
        for (std::size_t i = 0; i < list.size(); ++i) out[i] = Project(list[i], N);
    });
}

template <class T, class Blade>
void Reject(std::vector<CDynamicMultivector<T, Blade>>& out, const CDynamicMultivector<T, Blade>& N,
            const std::vector<CDynamicMultivector<T, Blade>>& list) {
    WrapErrors("Qel::GA::Reject", 1203, "Error computing blade rejection", [&] {
        out.resize(list.size());
        for (std::size_t i = 0; i < list.size(); ++i) out[i] = Reject(list[i], N);
    });
}

}  // namespace Qel::GA
