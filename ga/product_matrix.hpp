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

#include <array>
#include <bit>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "common/errors.hpp"
#include "ga/blade.hpp"
#include "ga/blade_mask.hpp"
#include "ga/involution.hpp"
#include "ga/multivector.hpp"
#include "ga/scalar.hpp"
#include "linalg/matrix.hpp"

namespace Qel::GA {

template <class T>
T* RowMajorData(Qel::CMatrix<T>& M) {
    return M.data.data();
}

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

// Per-call tables indexed by blade id: on the stack in every build (N <= 10),
// on the heap for larger algebras.
template <class V, std::uint32_t Count>
struct CIdTable {
    static constexpr bool onStack = Count <= 1024;
    std::conditional_t<onStack, std::array<V, Count>, std::vector<V>> v{};  // zeroed: absent ids read as 0
    CIdTable() {
        if constexpr (!onStack) v.resize(Count);
    }
    V& operator[](std::uint32_t i) { return v[i]; }
    const V& operator[](std::uint32_t i) const { return v[i]; }
};

// take ? (s ? -v : v) : +0, without a branch (sign bit flip / two's
// complement): the signs of neighbouring cells follow no pattern a predictor
// could learn.
template <class T>
T SelectSigned(std::uint32_t take, T v, std::uint32_t s) {
    const std::uint64_t keep = std::uint64_t(0) - take;
    s &= take;
    if constexpr (std::is_same_v<T, double>) {
        return std::bit_cast<double>((std::bit_cast<std::uint64_t>(v) & keep) ^ (std::uint64_t(s) << 63));
    } else {
        const std::uint64_t flip = std::uint64_t(0) - s;
        return static_cast<T>(((static_cast<std::uint64_t>(v) & keep) ^ flip) + s);
    }
}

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
    CIdTable<std::uint8_t, Blade::count> parity;  // parity of every id
    std::uint32_t count = 0;
    CColumns(const CBladeMask<Blade>& ColSet, EInvolution rightInv) {
        for (std::uint32_t i = 1; i < Blade::count; ++i)
            parity[i] = static_cast<std::uint8_t>(parity[i >> 1] ^ (i & 1u));
        ColSet.ForEach([&](std::uint32_t j) {
            const std::uint32_t self = parity[j & Rule::template SignMask<Blade>(j)];
            at[count++] = Column{j, self ^ static_cast<std::uint32_t>(InvolutionSign<Blade>(rightInv, j))};
        });
    }
};

// The A side: which blades take part and their coefficients.
// (a byte per id: one load in the inner loop, where a bit test costs several)
template <class T, class Blade>
struct CABlades {
    CIdTable<std::uint8_t, Blade::count> present;
    CIdTable<T, Blade::count> coef;
};

// Fills rows first .. first + |RowSet| - 1 of the row-major storage out
// (cols columns). Each cell (k, j) receives at most one term, from the A blade
// a = k ^ j, so every cell is assigned exactly once, row by row, in storage
// order. cell(take, s, a) gives the value: take is 1 when a takes part and the
// rule accepts the pair (else the cell is 0), s the sign parity (pair sign xor
// right involution).
// Kept out of line: the row loop then has the registers to itself.
template <class Rule, bool LeftToRight, class Blade, class T, class Cell>
[[gnu::noinline]] void FillRow(T* row, const Column* columns, std::uint32_t n, std::uint32_t k, std::uint32_t rowMask,
                               const std::uint8_t* parity, const std::uint8_t* present, Cell& cell) {
    for (std::uint32_t c = 0; c < n; ++c) {
        const std::uint32_t j = columns[c].id, a = k ^ j;
        const bool valid = LeftToRight ? Rule::Valid(a, j) : Rule::Valid(j, a);
        const std::uint32_t take = static_cast<std::uint32_t>(valid) & present[a];
        row[c] = cell(take, static_cast<std::uint32_t>(parity[j & rowMask]) ^ columns[c].sign, a);
    }
}

template <class Rule, bool LeftToRight, class Blade, class T, class Cell>
void FillRows(T* out, std::uint64_t first, const CColumns<Rule, Blade>& columns, const CBladeMask<Blade>& RowSet,
              const CIdTable<std::uint8_t, Blade::count>& present, Cell&& cell) {
    T* row = out + first * columns.count;
    RowSet.ForEach([&](std::uint32_t k) {
        FillRow<Rule, LeftToRight, Blade>(row, &columns.at[0], columns.count, k,
                                          RowSignMask<Rule, Blade>(LeftToRight, k), &columns.parity[0], &present[0],
                                          cell);
        row += columns.count;
    });
}

template <class Rule, class Blade, class T, class Cell>
void FillRows(bool left_to_right, T* out, std::uint64_t first, const CColumns<Rule, Blade>& columns,
              const CBladeMask<Blade>& RowSet, const CIdTable<std::uint8_t, Blade::count>& present, Cell&& cell) {
    if (left_to_right)
        FillRows<Rule, true>(out, first, columns, RowSet, present, cell);
    else
        FillRows<Rule, false>(out, first, columns, RowSet, present, cell);
}

// Plain and masked forms: every value a cell can take, looked up by
// (s << N) | a: A's coefficient with the left involution already applied,
// then its negation (sign bit / two's complement, bit for bit the same as
// negating for each sign in turn), then +0 for a cell the rule refuses. A
// blade A lacks reads +0 either way.
template <class T, class Blade>
struct CSignedCoefficients {
    static constexpr std::uint32_t zero = 2 * Blade::count;
    CIdTable<T, 2 * Blade::count + 1> v;
    explicit CSignedCoefficients(const CABlades<T, Blade>& A) {
        for (std::uint32_t a = 0; a < Blade::count; ++a) {
            v[a] = SelectSigned(A.present[a], A.coef[a], 0);
            v[Blade::count + a] = SelectSigned(A.present[a], A.coef[a], 1);
        }
    }
};

template <class Rule, bool LeftToRight, class Blade, class T>
[[gnu::noinline]] void FillSignedRow(T* row, const Column* columns, std::uint32_t n, std::uint32_t k,
                                     std::uint32_t rowMask, const std::uint8_t* parity, const T* values) {
    constexpr std::uint32_t zero = CSignedCoefficients<T, Blade>::zero;
    for (std::uint32_t c = 0; c < n; ++c) {
        const std::uint32_t j = columns[c].id, a = k ^ j;
        const bool valid = LeftToRight ? Rule::Valid(a, j) : Rule::Valid(j, a);
        const std::uint32_t s = static_cast<std::uint32_t>(parity[j & rowMask]) ^ columns[c].sign;
        row[c] = values[valid ? (s << Blade::dimension) | a : zero];
    }
}

template <class Rule, bool LeftToRight, class Matrix, class T, class Blade>
void FillInvoluted(Matrix& M, const CSignedCoefficients<T, Blade>& values, const CColumns<Rule, Blade>& columns,
                   const CBladeMask<Blade>& RowSet) {
    T* row = RowMajorData(M);
    RowSet.ForEach([&](std::uint32_t k) {
        FillSignedRow<Rule, LeftToRight, Blade>(row, &columns.at[0], columns.count, k,
                                                RowSignMask<Rule, Blade>(LeftToRight, k), &columns.parity[0],
                                                &values.v[0]);
        row += columns.count;
    });
}

template <class Rule, class Matrix, class T, class Blade>
void FillInvoluted(Matrix& M, const CABlades<T, Blade>& A, const CBladeMask<Blade>& ColSet,
                   const CBladeMask<Blade>& RowSet, bool left_to_right, EInvolution rightInv) {
    if (M.Rows() == 0 || M.Cols() == 0) return;
    const CColumns<Rule, Blade> columns(ColSet, rightInv);
    const CSignedCoefficients<T, Blade> values(A);
    if (left_to_right)
        FillInvoluted<Rule, true>(M, values, columns, RowSet);
    else
        FillInvoluted<Rule, false>(M, values, columns, RowSet);
}

template <class T, class Blade>
void Involute(CABlades<T, Blade>& A, std::uint32_t a, T c, EInvolution leftInv) {
    A.present[a] = 1;
    A.coef[a] = InvolutionSign<Blade>(leftInv, a) ? Scalar<T>::Neg(c) : c;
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
        d::CABlades<T, Blade> blades;
        for (const auto& e : A.coefficients) d::Involute(blades, e.id, e.value, leftInv);
        d::FillInvoluted<Rule>(M, blades, ColSet, RowSet, left_to_right, rightInv);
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
        d::CABlades<T, Blade> blades;
        auto entry = A.coefficients.begin();
        const auto end = A.coefficients.end();
        ASet.ForEach([&](std::uint32_t a) {
            while (entry != end && entry->id < a) ++entry;
            d::Involute(blades, a, entry != end && entry->id == a ? entry->value : T(0), leftInv);
        });
        d::FillInvoluted<Rule>(M, blades, ColSet, RowSet, left_to_right, rightInv);
    });
}

// Stacked: block i of rows holds the matrix of list[i] over the blades stored
// in list[0]; a blade of list[0] that yields a cell must be stored in every
// multivector (GetValue refuses it otherwise). The sign is applied as a
// product with +1 or -1.
template <class Matrix, class T, class Blade, class Rule>
void _EvalProductMatrix(Matrix& M, const std::vector<CDynamicMultivector<T, Blade>>& list,
                        const CBladeMask<Blade>& ColSet, const CBladeMask<Blade>& RowSet, bool left_to_right, Rule) {
    namespace d = product_matrix_detail;
    WrapErrors("Qel::GA::_EvalProductMatrix", 342, "Error evaluating product matrix", [&] {
        if (list.empty()) ThrowLocated("Qel::GA::_EvalProductMatrix", 331, "List of multivectors is empty");
        const std::uint64_t blockRows = RowSet.Count();
        M.SetSize(blockRows * list.size(), ColSet.Count());
        if (M.Rows() == 0 || M.Cols() == 0) return;
        const d::CColumns<Rule, Blade> columns(ColSet, EInvolution::Id);
        for (std::size_t i = 0; i < list.size(); ++i) {
            const auto& q = list[i];
            d::CABlades<T, Blade> blades;
            CBladeMask<Blade> missing;
            missing.Clear();
            auto entry = q.coefficients.begin();
            const auto end = q.coefficients.end();
            for (const auto& blade : list.front().coefficients) {
                while (entry != end && entry->id < blade.id) ++entry;
                blades.present[blade.id] = 1;
                if (entry != end && entry->id == blade.id)
                    blades.coef[blade.id] = entry->value;
                else
                    missing.Insert(blade.id);
            }
            d::FillRows<Rule>(left_to_right, RowMajorData(M), i * blockRows, columns, RowSet, blades.present,
                              [&](std::uint32_t take, std::uint32_t s, std::uint32_t a) {
                                  if (!take) return T(0);
                                  if (missing.Contains(a)) q.GetValue(a);  // throws: a is not stored in q
                                  return Scalar<T>::Mul(s ? T(-1) : T(1), blades.coef[a]);
                              });
        }
    });
}

// The nine builders: each wraps the core with its own located line.
#define QEL_GA_PRODUCT_MATRIX_BUILDERS(NAME, RULE, PLAIN_LINE, PLAIN_MESSAGE, MASKED_LINE, ARRAY_LINE, MESSAGE)        \
    template <class Matrix, class T, class Blade>                                                                    \
    void EvalProductMatrix_##NAME(Matrix& M, const CDynamicMultivector<T, Blade>& A, const CBladeMask<Blade>& ColSet, \
                                  const CBladeMask<Blade>& RowSet, bool left_to_right, EInvolution leftInv,          \
                                  EInvolution rightInv) {                                                            \
        WrapErrors("Qel::GA::EvalProductMatrix_" #NAME, PLAIN_LINE, PLAIN_MESSAGE, [&] {                             \
            _EvalProductMatrix(M, A, ColSet, RowSet, left_to_right, RULE{}, leftInv, rightInv);                     \
        });                                                                                                          \
    }                                                                                                                \
    template <class Matrix, class T, class Blade>                                                                    \
    void EvalProductMatrix_##NAME(Matrix& M, const CDynamicMultivector<T, Blade>& A, const CBladeMask<Blade>& ASet,   \
                                  const CBladeMask<Blade>& ColSet, const CBladeMask<Blade>& RowSet,                  \
                                  bool left_to_right, EInvolution leftInv, EInvolution rightInv) {                   \
        WrapErrors("Qel::GA::EvalProductMatrix_" #NAME, MASKED_LINE, MESSAGE, [&] {                                  \
            _EvalProductMatrix(M, A, ASet, ColSet, RowSet, left_to_right, RULE{}, leftInv, rightInv);               \
        });                                                                                                          \
    }                                                                                                                \
    template <class Matrix, class T, class Blade>                                                                    \
    void EvalProductMatrixArray_##NAME(Matrix& M, const std::vector<CDynamicMultivector<T, Blade>>& list,           \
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
