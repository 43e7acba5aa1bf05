// Multivector <-> one-column coefficient matrix over a blade set. Row r
// belongs to the r-th member of the set in ascending id order.
#pragma once

#include <algorithm>
#include <cstdint>

#include "common/errors.hpp"
#include "ga/blade_mask.hpp"
#include "ga/multivector.hpp"
#include "linalg/matrix.hpp"

namespace Qel::GA {

// Row r of column col receives A's stored coefficient of the r-th member of
// mask, as stored (zeros and NaN included); rows of members that A does not
// store are left as they are. M has at least mask.Count() rows.
template <class T, class Blade>
void CopyStoredColumn(Qel::CMatrix<T>& M, std::uint64_t col, const CDynamicMultivector<T, Blade>& A,
                      const CBladeMask<Blade>& mask) {
    auto entry = A.coefficients.begin();
    const auto end = A.coefficients.end();
    std::uint64_t r = 0;
    mask.ForEach([&](std::uint32_t id) {
        while (entry != end && entry->id < id) ++entry;
        if (entry != end && entry->id == id) M(r, col) = entry->value;
        ++r;
    });
}

// Members that A does not store give 0. A's tolerance plays no part.
template <class T, class Blade>
void ToMatrix(Qel::CMatrix<T>& M, const CDynamicMultivector<T, Blade>& A, const CBladeMask<Blade>& mask) {
    WrapErrors("Qel::GA::ToMatrix", 162, "Error converting multivector to matrix", [&] {
        M.SetSize(mask.Count(), 1);
        std::fill(M.data.begin(), M.data.end(), T(0));
    });
    CopyStoredColumn(M, 0, A, mask);
}

// Writes column 0 of M into X, one entry per member of mask, stored even when
// it is 0; X's other entries and its tolerance are kept.
template <class T, class Blade>
void ToMultivector(CDynamicMultivector<T, Blade>& X, const Qel::CMatrix<T>& M, const CBladeMask<Blade>& mask) {
    WrapErrors("Qel::GA::ToMultivector", 216, "Error converting multivector to matrix", [&] {
        const std::uint64_t rows = M.Rows();
        if (rows != mask.Count()) ThrowLocated("Qel::GA::ToMultivector", 199, "Incompatible blade mask");
        const auto element = [&](std::uint64_t r) -> T {
            if (r >= rows)
                ThrowLocated("Qel::GA::ToMultivector::<lambda_5c0e2b9a71d84f36a3e6d1b8f2c47a90>::operator ()", 206,
                             "Invalid blade mask");
            return M(r, 0);
        };
        std::uint64_t r = 0;
        mask.ForEach([&](std::uint32_t id) { X.SetValue(element(r++), id); });
    });
}

}  // namespace Qel::GA
