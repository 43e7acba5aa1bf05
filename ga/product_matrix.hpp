// Product matrices: M * vec_ColSet(X) = vec_RowSet(leftInv(A) o rightInv(X))
// (or rightInv(X) o leftInv(A)), for the geometric, inner and outer product.
//
// One core serves the three products through the product-rule policy (GP, IP,
// OP of ga/blade.hpp), in three forms: plain (A's stored blades), masked (the
// members of a blade set, looked up in A) and stacked (one block of rows per
// multivector of a list, no involutions).
//
// M is a Qel::CMatrix<T>, or any matrix type with SetSize, Resize, Rows, Cols
// and a RowMajorData(M) overload (the Python layer builds straight into a
// NumPy array that way).
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "common/compiler.hpp"
#include "common/errors.hpp"
#include "common/expects.hpp"
#include "ga/blade.hpp"
#include "ga/blade_id_table.hpp"
#include "ga/blade_mask.hpp"
#include "ga/dense_output.hpp"
#include "ga/involution_code.hpp"
#include "ga/multivector.hpp"
#include "ga/prediction.hpp"
#include "ga/coefficient_arithmetic.hpp"
#include "linalg/matrix.hpp"

namespace Qel::GA {

namespace product_matrix_detail {

// A rule's sign is a bilinear form over GF(2): sign(a, b) = parity(b & L(a)),
// L = Rule::SignMask. With the A blade a = k ^ j, the sign of cell (k, j) then
// splits into parity(j & rowMask(k)) ^ B(j, j): one mask per row, one bit per
// column, and a parity table lookup per cell.
//   A X: B(k ^ j, j) = parity(j & L(k)) ^ B(j, j)
//   X A: B(j, k ^ j) = parity(k & L(j)) ^ B(j, j) = parity(j & L'(k)) ^ B(j, j),
//        L' the transpose of L (bit i of L'(k) = parity(k & L(e_i))).
template <class Rule, class Blade>
std::uint32_t RowSignMask(bool left_to_right, std::uint32_t k) {
    if (left_to_right) return Rule::template SignMask<Blade>(k);
    std::uint32_t m = 0;
    for (int i = 0; i < Blade::dimension; ++i)
        m |= static_cast<std::uint32_t>(Blade::Parity(k & Rule::template SignMask<Blade>(1u << i))) << i;
    return m;
}

// One column of the matrix: its blade and the row-independent part of its
// sign (B(j, j) xor the right-involution sign), worked out once per call.
struct Column {
    std::uint32_t id;
    std::uint32_t sign;
};

template <class Rule, class Blade>
struct CColumns {
    CIdTable<Column, Blade::count> at;
    CIdTable<std::uint32_t, Blade::count> index;  // column of each member of ColSet
    CParityTable<Blade::count> parity;
    const CBladeMask<Blade>& set;
    std::uint32_t count = 0;
    CColumns(const CBladeMask<Blade>& ColSet, EInvolution rightInv) : set(ColSet) {
        ColSet.ForEach([&](std::uint32_t j) {
            const std::uint32_t self = parity[j & Rule::template SignMask<Blade>(j)];
            index[j] = count;
            at[count++] = Column{j, self ^ static_cast<std::uint32_t>(InvolutionSign<Blade>(rightInv, j))};
        });
    }
};

// The cells of row k the rule accepts, 32 column ids at a time: the members j
// of word `high` (ids 32 * high .. 32 * high + 31) whose pair with the A blade
// a = k ^ j contributes. The rules are symmetric, so one set serves both
// operand orders. With a = k ^ j, a & j = j & ~k:
//   OP: a & j = 0 when j lies inside k;
//   IP: a in j when k lies inside j, j in a when j and k are disjoint; neither
//       may be the scalar (j = 0, j = k).
template <class Rule>
struct RowPartners;
template <>
struct RowPartners<GP> {
    static constexpr std::uint32_t Word(std::uint32_t, std::uint32_t) { return ~0u; }
};
template <>
struct RowPartners<OP> {
    static constexpr std::uint32_t Word(std::uint32_t k, std::uint32_t high) {
        return (high & ~(k >> 5)) ? 0u : prediction::LowSubsetOf(k & 31u);
    }
};
template <>
struct RowPartners<IP> {
    static constexpr std::uint32_t Word(std::uint32_t k, std::uint32_t high) {
        const std::uint32_t kh = k >> 5, kl = k & 31u;
        std::uint32_t m = 0;
        if ((high & kh) == kh) m |= prediction::LowSupersetOf(kl);
        if ((high & kh) == 0) m |= prediction::LowDisjointFrom(kl);
        if (high == 0) m &= ~1u;
        if (high == kh) m &= ~(1u << kl);
        return m;
    }
};

// The row set of k holds the columns j whose cell pairs k ^ j with j, and
// must pick exactly the cells the rule accepts, in either operand order;
// checked at compile time over ids spanning four words.
struct RowCellPair {
    constexpr std::pair<std::uint32_t, std::uint32_t> operator()(std::uint32_t k, std::uint32_t j) const {
        return {k ^ j, j};
    }
};
template <class Rule>
constexpr bool RowPartnersMatchRule() {
    return prediction::WordSetsMatchRule<RowPartners<Rule>, Rule, RowCellPair>();
}
static_assert(RowPartnersMatchRule<GP>() && RowPartnersMatchRule<OP>() && RowPartnersMatchRule<IP>());

// Every value a cell can take, looked up by (s << N) | a: the value A's blade
// a contributes, then that value negated. A blade that takes no part reads +0
// either way.
template <class T, class Blade>
struct CSignedValues {
    CIdTable<T, 2 * Blade::count> v;
    void Set(std::uint32_t a, T positive, T negative) {
        v[a] = positive;
        v[Blade::count + a] = negative;
    }
};

// Each cell (k, j) receives at most one term, from the A blade a = k ^ j, with
// the sign parity(j & rowMask) ^ (the column's sign). Both row fills are kept
// out of line: their loops then have the registers to themselves.

// A row whose every cell the rule accepts: each cell assigned in storage order.
template <class Blade, class T>
VORN_NOINLINE void FillRow(T* row, const Column* columns, std::uint32_t n, std::uint32_t k, std::uint32_t rowMask,
                           const std::uint8_t* parity, const T* values) {
    for (std::uint32_t c = 0; c < n; ++c) {
        const std::uint32_t j = columns[c].id;
        const std::uint32_t s = static_cast<std::uint32_t>(parity[j & rowMask]) ^ columns[c].sign;
        row[c] = values[(s << Blade::dimension) | (k ^ j)];
    }
}

// Any other row: +0 everywhere, then the accepted cells, visited as the set
// bits of the row's partner words (no test per refused cell).
template <class Rule, class Blade, class T>
VORN_NOINLINE void FillSparseRow(T* row, const CColumns<Rule, Blade>& columns, const CBladeMask<Blade>& cells,
                                 std::uint32_t k, std::uint32_t rowMask, const T* values) {
    std::fill_n(row, columns.count, T(0));
    for (std::uint32_t i = 0; i < CBladeMask<Blade>::words; ++i)
        for (std::uint32_t bits = cells.w[i]; bits; bits &= bits - 1) {
            const std::uint32_t j = i * 32 + static_cast<std::uint32_t>(std::countr_zero(bits));
            const std::uint32_t c = columns.index[j];
            const std::uint32_t s = static_cast<std::uint32_t>(columns.parity[j & rowMask]) ^ columns.at[c].sign;
            row[c] = values[(s << Blade::dimension) | (k ^ j)];
        }
}

// Fills the |RowSet| rows that start at out, one per member of RowSet.
template <class Rule, class T, class Blade>
void FillRows(bool left_to_right, T* out, const CColumns<Rule, Blade>& columns, const CBladeMask<Blade>& RowSet,
              const CSignedValues<T, Blade>& values) {
    RowSet.ForEach([&](std::uint32_t k) {
        const std::uint32_t rowMask = RowSignMask<Rule, Blade>(left_to_right, k);
        CBladeMask<Blade> cells;
        std::uint32_t refused = 0;
        for (std::uint32_t i = 0; i < CBladeMask<Blade>::words; ++i) {
            const std::uint32_t partners = RowPartners<Rule>::Word(k, i);
            cells.w[i] = columns.set.w[i] & partners;
            refused |= columns.set.w[i] & ~partners;
        }
        if (refused)
            FillSparseRow(out, columns, cells, k, rowMask, &values.v[0]);
        else
            FillRow<Blade>(out, &columns.at[0], columns.count, k, rowMask, &columns.parity[0], &values.v[0]);
        out += columns.count;
    });
}

// Plain and masked forms: A's coefficient with the left involution applied,
// negated by the sign bit (two's complement for integers).
template <class T, class Blade>
void SetInvoluted(CSignedValues<T, Blade>& values, std::uint32_t a, T c, EInvolution leftInv) {
    const T value = InvolutionSign<Blade>(leftInv, a) ? Scalar<T>::Neg(c) : c;
    values.Set(a, value, Scalar<T>::Neg(value));
}

template <class Rule, class Matrix, class T, class Blade>
void FillInvoluted(Matrix& M, const CSignedValues<T, Blade>& values, const CBladeMask<Blade>& ColSet,
                   const CBladeMask<Blade>& RowSet, bool left_to_right, EInvolution rightInv) {
    if (M.Rows() == 0 || M.Cols() == 0) return;
    // The rows are written through a raw pointer: M must have been sized to the sets.
    VORN_EXPECTS(M.Rows() == RowSet.Count() && M.Cols() == ColSet.Count());
    FillRows(left_to_right, RowMajorData(M), CColumns<Rule, Blade>(ColSet, rightInv), RowSet, values);
}

// Stacked form: a blade of list[0] that yields a cell must be stored in every
// multivector. Checked, in list order, before M is sized, so that M is filled
// without further checks. Refused as GetValue refuses it.
template <class Rule, class T, class Blade>
void CheckStoredBlades(const std::vector<CDynamicMultivector<T, Blade>>& list, const CBladeMask<Blade>& ColSet,
                       const CBladeMask<Blade>& RowSet, bool left_to_right) {
    CIdTable<std::uint8_t, Blade::count> checked, yields;
    for (const auto& q : list) {
        auto entry = q.coefficients.begin();
        const auto end = q.coefficients.end();
        for (const auto& blade : list.front().coefficients) {
            const std::uint32_t a = blade.id;
            while (entry != end && entry->id < a) ++entry;
            if (entry != end && entry->id == a) continue;
            if (!checked[a]) {
                // a cell (k, j) with k ^ j = a: walk the smaller of the two sets
                checked[a] = 1;
                const bool byColumn = ColSet.Count() <= RowSet.Count();
                (byColumn ? ColSet : RowSet).ForEach([&](std::uint32_t x) {
                    const std::uint32_t j = byColumn ? x : a ^ x;
                    const bool valid = left_to_right ? Rule::Valid(a, j) : Rule::Valid(j, a);
                    yields[a] |= static_cast<std::uint8_t>(valid && ColSet.Contains(j) && RowSet.Contains(a ^ j));
                });
            }
            if (yields[a]) q.GetValue(a);  // throws: a is not stored in q
        }
    }
}

}  // namespace product_matrix_detail

// Plain: the A blades are A's stored entries, stored zeros included.
template <class Matrix, class T, class Blade, class Rule>
void _EvalProductMatrix(Matrix& M, const CDynamicMultivector<T, Blade>& A, const CBladeMask<Blade>& ColSet,
                        const CBladeMask<Blade>& RowSet, bool left_to_right, Rule, EInvolution leftInv,
                        EInvolution rightInv) {
    namespace d = product_matrix_detail;
    WrapErrors("Qel::GA::_EvalProductMatrix", 275, "Error evaluating product matrix", [&] {
        M.Resize(RowSet.Count(), ColSet.Count());
        d::CSignedValues<T, Blade> values;
        for (const auto& e : A.coefficients) d::SetInvoluted(values, e.id, e.value, leftInv);
        d::FillInvoluted<Rule>(M, values, ColSet, RowSet, left_to_right, rightInv);
    });
}

// Masked: the A blades are the members of ASet, with A's coefficient or 0.
template <class Matrix, class T, class Blade, class Rule>
void _EvalProductMatrix(Matrix& M, const CDynamicMultivector<T, Blade>& A, const CBladeMask<Blade>& ASet,
                        const CBladeMask<Blade>& ColSet, const CBladeMask<Blade>& RowSet, bool left_to_right, Rule,
                        EInvolution leftInv, EInvolution rightInv) {
    namespace d = product_matrix_detail;
    WrapErrors("Qel::GA::_EvalProductMatrix", 408, "Error evaluating product matrix", [&] {
        M.SetSize(RowSet.Count(), ColSet.Count());
        d::CSignedValues<T, Blade> values;
        auto entry = A.coefficients.begin();
        const auto end = A.coefficients.end();
        ASet.ForEach([&](std::uint32_t a) {
            while (entry != end && entry->id < a) ++entry;
            d::SetInvoluted(values, a, entry != end && entry->id == a ? entry->value : T(0), leftInv);
        });
        d::FillInvoluted<Rule>(M, values, ColSet, RowSet, left_to_right, rightInv);
    });
}

// Stacked: block i of rows holds the matrix of list[i] over the blades stored
// in list[0], no involutions. The sign is applied as a product with +1 or -1.
template <class Matrix, class T, class Blade, class Rule>
void _EvalProductMatrix(Matrix& M, const std::vector<CDynamicMultivector<T, Blade>>& list,
                        const CBladeMask<Blade>& ColSet, const CBladeMask<Blade>& RowSet, bool left_to_right, Rule) {
    namespace d = product_matrix_detail;
    WrapErrors("Qel::GA::_EvalProductMatrix", 342, "Error evaluating product matrix", [&] {
        if (list.empty()) ThrowLocated("Qel::GA::_EvalProductMatrix", 331, "List of multivectors is empty");
        d::CheckStoredBlades<Rule>(list, ColSet, RowSet, left_to_right);
        const std::uint64_t blockRows = RowSet.Count();
        M.SetSize(blockRows * list.size(), ColSet.Count());
        if (M.Rows() == 0 || M.Cols() == 0) return;
        VORN_EXPECTS(M.Rows() == blockRows * list.size() && M.Cols() == ColSet.Count());
        const d::CColumns<Rule, Blade> columns(ColSet, EInvolution::Id);
        d::CSignedValues<T, Blade> values;
        T* block = RowMajorData(M);
        for (const auto& q : list) {
            // Blades of list[0] that q lacks yield no cell (checked above): any value will do.
            auto entry = q.coefficients.begin();
            const auto end = q.coefficients.end();
            for (const auto& blade : list.front().coefficients) {
                while (entry != end && entry->id < blade.id) ++entry;
                const T c = entry != end && entry->id == blade.id ? entry->value : T(0);
                values.Set(blade.id, Scalar<T>::Mul(T(1), c), Scalar<T>::Mul(T(-1), c));
            }
            d::FillRows(left_to_right, block, columns, RowSet, values);
            block += blockRows * columns.count;
        }
    });
}

// The nine builders: each wraps the core with its own located line.
#define QEL_GA_PRODUCT_MATRIX_BUILDERS(NAME, RULE, PLAIN_LINE, PLAIN_MESSAGE, MASKED_LINE, ARRAY_LINE, MESSAGE)        \
    template <class Matrix, class T, class Blade>                                                                      \
    void EvalProductMatrix_##NAME(Matrix& M, const CDynamicMultivector<T, Blade>& A, const CBladeMask<Blade>& ColSet,  \
                                  const CBladeMask<Blade>& RowSet, bool left_to_right, EInvolution leftInv,            \
                                  EInvolution rightInv) {                                                              \
        WrapErrors("Qel::GA::EvalProductMatrix_" #NAME, PLAIN_LINE, PLAIN_MESSAGE,                                     \
                   [&] { _EvalProductMatrix(M, A, ColSet, RowSet, left_to_right, RULE{}, leftInv, rightInv); });       \
    }                                                                                                                  \
    template <class Matrix, class T, class Blade>                                                                      \
    void EvalProductMatrix_##NAME(Matrix& M, const CDynamicMultivector<T, Blade>& A, const CBladeMask<Blade>& ASet,    \
                                  const CBladeMask<Blade>& ColSet, const CBladeMask<Blade>& RowSet,                    \
                                  bool left_to_right, EInvolution leftInv, EInvolution rightInv) {                     \
        WrapErrors("Qel::GA::EvalProductMatrix_" #NAME, MASKED_LINE, MESSAGE,                                          \
                   [&] { _EvalProductMatrix(M, A, ASet, ColSet, RowSet, left_to_right, RULE{}, leftInv, rightInv); }); \
    }                                                                                                                  \
    template <class Matrix, class T, class Blade>                                                                      \
    void EvalProductMatrixArray_##NAME(Matrix& M, const std::vector<CDynamicMultivector<T, Blade>>& list,              \
                                       const CBladeMask<Blade>& ColSet, const CBladeMask<Blade>& RowSet,               \
                                       bool left_to_right) {                                                           \
        WrapErrors("Qel::GA::EvalProductMatrixArray_" #NAME, ARRAY_LINE, MESSAGE,                                      \
                   [&] { _EvalProductMatrix(M, list, ColSet, RowSet, left_to_right, RULE{}); });                       \
    }

QEL_GA_PRODUCT_MATRIX_BUILDERS(GP, GP, 622, "Error evaluating product matrix geometric product", 703, 661,
                               "Error evaluating product matrix from geometric product")
QEL_GA_PRODUCT_MATRIX_BUILDERS(IP, IP, 743, "Error evaluating product matrix from inner product", 822, 781,
                               "Error evaluating product matrix from inner product")
QEL_GA_PRODUCT_MATRIX_BUILDERS(OP, OP, 862, "Error evaluating product matrix from outer product", 941, 900,
                               "Error evaluating product matrix from outer product")

#undef QEL_GA_PRODUCT_MATRIX_BUILDERS

}  // namespace Qel::GA
