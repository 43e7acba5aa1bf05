// Diagonal matrices of the reverse and the Clifford conjugate over a blade
// set: vec(X) times the matrix is vec of the involuted X.
#pragma once

#include <algorithm>
#include <cstdint>

#include "common/errors.hpp"
#include "ga/blade.hpp"
#include "ga/blade_mask.hpp"
#include "linalg/matrix.hpp"

namespace Qel::GA {

template <class SignPolicy, class T, class Blade>
void EvalInvolutionMatrix(Qel::CMatrix<T>& M, const CBladeMask<Blade>& mask) {
    const std::uint64_t n = mask.Count();
    M.SetSize(n, n);
    std::fill(M.data.begin(), M.data.end(), T(0));
    std::uint64_t r = 0;
    mask.ForEach([&](std::uint32_t id) {
        M(r, r) = SignPolicy::template Of<Blade>(id) ? T(-1) : T(1);
        ++r;
    });
}

template <class T, class Blade>
void EvalProductMatrix_Reverse(Qel::CMatrix<T>& M, const CBladeMask<Blade>& mask) {
    WrapErrors("Qel::GA::EvalProductMatrix_Reverse", 980, "Error evaluating reverse product matrix",
               [&] { EvalInvolutionMatrix<RevSign>(M, mask); });
}

template <class T, class Blade>
void EvalProductMatrix_Conjugate(Qel::CMatrix<T>& M, const CBladeMask<Blade>& mask) {
    WrapErrors("Qel::GA::EvalProductMatrix_Conjugate", 1020, "Error evaluating conjugate product matrix",
               [&] { EvalInvolutionMatrix<ConjSign>(M, mask); });
}

}  // namespace Qel::GA
