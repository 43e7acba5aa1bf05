// General multivector inverse: A X = 1 solved as a square linear system over
// the smallest blade set closed under multiplication by A.
//
// The arithmetic is an elimination policy (linalg/elimination.hpp): the same
// steps serve every coefficient type, the policy bringing A's coefficients
// into its range (Reduce) and doing the elimination's arithmetic.
// Inverse(X, A, args...) builds GEArithmetic<T>(args...) for the build's T.
#pragma once

#include <cstdint>

#include "common/errors.hpp"
#include "ga/blade_mask.hpp"
#include "ga/involution_code.hpp"
#include "ga/matrix_conversion.hpp"
#include "ga/multivector.hpp"
#include "ga/prediction.hpp"
#include "ga/product_matrix.hpp"
#include "ga/coefficient_arithmetic.hpp"
#include "linalg/elimination.hpp"
#include "linalg/matrix.hpp"

namespace Qel::GA {

enum EInverseStatus : std::int32_t {
    kInverseOk = 0,
    kInverseSingular = 1,        // A is zero, or the system has no unique solution
    kInverseNoPivotInverse = 3,  // a pivot has no inverse in the policy's arithmetic
};

// X receives an entry for every blade of the closure, zeros included, and is
// left untouched unless the status is 0.
template <class Arithmetic, class T, class Blade>
std::int32_t InverseWith(const Arithmetic& arith, CDynamicMultivector<T, Blade>& X,
                         const CDynamicMultivector<T, Blade>& A) {
    if (A.IsZero()) return kInverseSingular;
    return WrapErrors("Qel::GA::Inverse", 149, "Error in multivector inverse calculation.", [&]() -> std::int32_t {
        using MV = CDynamicMultivector<T, Blade>;
        using GE = Qel::CMatrixAlgoGE<T>;
        MV one(Scalar<T>::default_eps);
        one.SetValue(T(1), 0);

        MV W(A);
        for (auto& e : W.coefficients) e.value = arith.Reduce(e.value);

        // Every product W X with X on the closure stays on the closure.
        CBladeMask<Blade> start, K;
        GetBladeMask(start, W, true);
        PredictBladeMask_GP(K, W, start, true, true);

        Qel::CMatrix<T> M, Y, Z;
        EvalProductMatrix_GP(M, W, K, K, K, true, EInvolution::Id, EInvolution::Id);
        ToMatrix(Y, one, K);

        typename GE::RowIndex rowIdx;
        const int eliminated = GE::GaussEliminationWith(arith, rowIdx, M, Y);
        if (eliminated == GE::kNotInvertible) return kInverseNoPivotInverse;
        if (eliminated != GE::kSuccess) return kInverseSingular;
        if (GE::TriangularBackSubWith(arith, rowIdx, M, Y) != GE::kSuccess) return kInverseNoPivotInverse;
        GE::SortRows(Z, rowIdx, Y);
        ToMultivector(X, Z, K);
        return kInverseOk;
    });
}

template <class T, class Blade, class... ArithmeticArgs>
std::int32_t Inverse(CDynamicMultivector<T, Blade>& X, const CDynamicMultivector<T, Blade>& A,
                     const ArithmeticArgs&... args) {
    return InverseWith(Qel::GEArithmetic<T>(args...), X, A);
}

}  // namespace Qel::GA
