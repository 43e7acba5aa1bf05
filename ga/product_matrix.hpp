// Product matrices: M * vec_ColSet(X) = vec_RowSet(leftInv(A) o rightInv(X))
// (or rightInv(X) o leftInv(A)), for the geometric, inner and outer product.
//
// One core serves the three products through the product-rule policy (GP, IP,
// OP of ga/blade.hpp), in three forms: plain (A's stored blades), masked (the
// members of a blade set, looked up in A) and stacked (one block of rows per
// multivector of a list, no involutions).
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "common/errors.hpp"
#include "ga/blade.hpp"
#include "ga/blade_mask.hpp"
#include "ga/involution.hpp"
#include "ga/multivector.hpp"
#include "ga/scalar.hpp"
#include "linalg/matrix.hpp"

namespace Qel::GA {

namespace product_matrix_detail {

template <class Blade>
int InvolutionSign(EInvolution code, std::uint32_t id) {
    switch (code) {
        case EInvolution::Rev: return Blade::ReverseSign(id);
        case EInvolution::Conj: return Blade::ConjugateSign(id);
        default: return 0;  // Id, and any other code
    }
}

// Rank of a member among the set's members: per-word prefix counts, so a
// lookup is one bit test and one popcount.
template <class Blade>
class CRanks {
public:
    explicit CRanks(const CBladeMask<Blade>& s) : set(s) {
        std::uint32_t n = 0;
        for (std::uint32_t i = 0; i < CBladeMask<Blade>::words; ++i) {
            prefix[i] = n;
            n += std::popcount(s.w[i]);
        }
    }
    bool Find(std::uint32_t id, std::uint32_t& rank) const {
        const std::uint32_t word = set.w[id >> 5], bit = id & 31;
        if (!((word >> bit) & 1u)) return false;
        rank = prefix[id >> 5] + static_cast<std::uint32_t>(std::popcount(word & ((1u << bit) - 1u)));
        return true;
    }

private:
    const CBladeMask<Blade>& set;
    std::uint32_t prefix[CBladeMask<Blade>::words];
};

// Fills rows first .. first + |RowSet| - 1 of M (already sized, |ColSet|
// columns). Each cell (k, j) receives at most one term, from the A blade
// a = k ^ j, so cells are assigned and the visiting order does not matter;
// rows are filled one at a time to keep the writes local.
//   visit(f):         calls f(a, c) for every A blade a, c pointing at its
//                     coefficient or null when it has none;
//   cell(s, a, j, c): the value of a contributing pair with product sign s.
template <class Rule, class Blade, class T, class Visit, class Cell>
void FillRows(Qel::CMatrix<T>& M, std::uint64_t first, const CBladeMask<Blade>& ColSet,
              const CBladeMask<Blade>& RowSet, bool left_to_right, Visit&& visit, Cell&& cell) {
    if (M.count == 0) return;
    const std::uint64_t cols = M.Cols();
    const CRanks<Blade> columns(ColSet);
    T* row = M.data.data() + first * cols;
    RowSet.ForEach([&](std::uint32_t k) {
        std::fill_n(row, cols, T(0));
        visit([&](std::uint32_t a, const T* c) {
            const std::uint32_t j = k ^ a;
            std::uint32_t col;
            if (!columns.Find(j, col)) return;
            const std::uint32_t left = left_to_right ? a : j, right = left_to_right ? j : a;
            int s = 0;
            if (!Rule::template Term<Blade>(left, Blade::ReorderMask(left), right, s)) return;
            row[col] = cell(s, a, j, c);
        });
        row += cols;
    });
}

// The cell value of the plain and masked forms: the coefficient, negated
// (sign bit / two's complement) when the pair sign and both involution signs
// together are odd.
template <class Blade, class T>
auto InvolutedCell(EInvolution leftInv, EInvolution rightInv) {
    return [leftInv, rightInv](int s, std::uint32_t a, std::uint32_t j, const T* c) {
        const int odd = s ^ InvolutionSign<Blade>(leftInv, a) ^ InvolutionSign<Blade>(rightInv, j);
        return odd ? Scalar<T>::Neg(*c) : *c;
    };
}

}  // namespace product_matrix_detail

// Plain: the A blades are A's stored entries, stored zeros included.
template <class T, class Blade, class Rule>
void _EvalProductMatrix(Qel::CMatrix<T>& M, const CDynamicMultivector<T, Blade>& A, const CBladeMask<Blade>& ColSet,
                        const CBladeMask<Blade>& RowSet, bool left_to_right, Rule, EInvolution leftInv,
                        EInvolution rightInv) {
    namespace d = product_matrix_detail;
    WrapErrors("Qel::GA::_EvalProductMatrix", 275, "Error evaluating product matrix", [&] {
        M.Resize(RowSet.Count(), ColSet.Count());
        const auto visit = [&](auto&& f) {
            for (const auto& e : A.coefficients) f(e.id, &e.value);
        };
        d::FillRows<Rule>(M, 0, ColSet, RowSet, left_to_right, visit, d::InvolutedCell<Blade, T>(leftInv, rightInv));
    });
}

// Masked: the A blades are the members of ASet, with A's coefficient or 0.
template <class T, class Blade, class Rule>
void _EvalProductMatrix(Qel::CMatrix<T>& M, const CDynamicMultivector<T, Blade>& A, const CBladeMask<Blade>& ASet,
                        const CBladeMask<Blade>& ColSet, const CBladeMask<Blade>& RowSet, bool left_to_right, Rule,
                        EInvolution leftInv, EInvolution rightInv) {
    namespace d = product_matrix_detail;
    WrapErrors("Qel::GA::_EvalProductMatrix", 408, "Error evaluating product matrix", [&] {
        M.SetSize(RowSet.Count(), ColSet.Count());
        const T zero = T(0);
        const auto visit = [&](auto&& f) {
            auto entry = A.coefficients.begin();
            const auto end = A.coefficients.end();
            ASet.ForEach([&](std::uint32_t a) {
                while (entry != end && entry->id < a) ++entry;
                f(a, entry != end && entry->id == a ? &entry->value : &zero);
            });
        };
        d::FillRows<Rule>(M, 0, ColSet, RowSet, left_to_right, visit, d::InvolutedCell<Blade, T>(leftInv, rightInv));
    });
}

// Stacked: block i of rows holds the matrix of list[i] over the blades stored
// in list[0]; a blade of list[0] that yields a cell must be stored in every
// multivector (GetValue refuses it otherwise). The sign is applied as a
// product with +1 or -1.
template <class T, class Blade, class Rule>
void _EvalProductMatrix(Qel::CMatrix<T>& M, const std::vector<CDynamicMultivector<T, Blade>>& list,
                        const CBladeMask<Blade>& ColSet, const CBladeMask<Blade>& RowSet, bool left_to_right, Rule) {
    namespace d = product_matrix_detail;
    WrapErrors("Qel::GA::_EvalProductMatrix", 342, "Error evaluating product matrix", [&] {
        if (list.empty()) ThrowLocated("Qel::GA::_EvalProductMatrix", 331, "List of multivectors is empty");
        const std::uint64_t blockRows = RowSet.Count();
        M.SetSize(blockRows * list.size(), ColSet.Count());
        const auto& firstBlades = list.front().coefficients;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const auto& q = list[i];
            const auto visit = [&](auto&& f) {
                auto entry = q.coefficients.begin();
                const auto end = q.coefficients.end();
                for (const auto& blade : firstBlades) {
                    while (entry != end && entry->id < blade.id) ++entry;
                    f(blade.id, entry != end && entry->id == blade.id ? &entry->value : nullptr);
                }
            };
            const auto cell = [&q](int s, std::uint32_t a, std::uint32_t, const T* c) {
                const T v = c ? *c : q.GetValue(a);  // GetValue throws for the missing blade
                return Scalar<T>::Mul(s ? T(-1) : T(1), v);
            };
            d::FillRows<Rule>(M, i * blockRows, ColSet, RowSet, left_to_right, visit, cell);
        }
    });
}

// The nine builders: each wraps the core with its own located line.
#define QEL_GA_PRODUCT_MATRIX_BUILDERS(NAME, RULE, PLAIN_LINE, PLAIN_MESSAGE, MASKED_LINE, ARRAY_LINE, MESSAGE)        \
    template <class T, class Blade>                                                                                  \
    void EvalProductMatrix_##NAME(Qel::CMatrix<T>& M, const CDynamicMultivector<T, Blade>& A,                        \
                                  const CBladeMask<Blade>& ColSet, const CBladeMask<Blade>& RowSet,                  \
                                  bool left_to_right, EInvolution leftInv, EInvolution rightInv) {                   \
        WrapErrors("Qel::GA::EvalProductMatrix_" #NAME, PLAIN_LINE, PLAIN_MESSAGE, [&] {                             \
            _EvalProductMatrix(M, A, ColSet, RowSet, left_to_right, RULE{}, leftInv, rightInv);                     \
        });                                                                                                          \
    }                                                                                                                \
    template <class T, class Blade>                                                                                  \
    void EvalProductMatrix_##NAME(Qel::CMatrix<T>& M, const CDynamicMultivector<T, Blade>& A,                        \
                                  const CBladeMask<Blade>& ASet, const CBladeMask<Blade>& ColSet,                    \
                                  const CBladeMask<Blade>& RowSet, bool left_to_right, EInvolution leftInv,          \
                                  EInvolution rightInv) {                                                            \
        WrapErrors("Qel::GA::EvalProductMatrix_" #NAME, MASKED_LINE, MESSAGE, [&] {                                  \
            _EvalProductMatrix(M, A, ASet, ColSet, RowSet, left_to_right, RULE{}, leftInv, rightInv);               \
        });                                                                                                          \
    }                                                                                                                \
    template <class T, class Blade>                                                                                  \
    void EvalProductMatrixArray_##NAME(Qel::CMatrix<T>& M, const std::vector<CDynamicMultivector<T, Blade>>& list,  \
                                       const CBladeMask<Blade>& ColSet, const CBladeMask<Blade>& RowSet,             \
                                       bool left_to_right) {                                                         \
        WrapErrors("Qel::GA::EvalProductMatrixArray_" #NAME, ARRAY_LINE, MESSAGE,                                    \
                   [&] { _EvalProductMatrix(M, list, ColSet, RowSet, left_to_right, RULE{}); });                     \
    }

QEL_GA_PRODUCT_MATRIX_BUILDERS(GP, GP, 622, "Error evaluating product matrix geometric product", 703, 661,
                               "Error evaluating product matrix from geometric product")
QEL_GA_PRODUCT_MATRIX_BUILDERS(IP, IP, 743, "Error evaluating product matrix from inner product", 822, 781,
                               "Error evaluating product matrix from inner product")
QEL_GA_PRODUCT_MATRIX_BUILDERS(OP, OP, 862, "Error evaluating product matrix from outer product", 941, 900,
                               "Error evaluating product matrix from outer product")

#undef QEL_GA_PRODUCT_MATRIX_BUILDERS

}  // namespace Qel::GA
