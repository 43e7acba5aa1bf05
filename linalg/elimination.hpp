// Gaussian elimination with partial pivoting, back substitution and row
// sorting for dense systems A X = B.
//
// The algorithm is written once, in CMatrixAlgoGE<T>::*With(arithmetic, ...);
// only the arithmetic differs between coefficient types. An arithmetic policy
// is a small value type with these members (T the coefficient type):
//
//   Magnitude(x)          pivot-search key; candidates are compared with '>'
//                         against a running maximum that starts at the key
//                         type's zero, so a key that is never '>' (NaN) is
//                         never taken
//   PivotInverse(inv, p)  once per column that has rows below its pivot;
//                         false means the pivot has no inverse (status 4)
//   Factor(inv, x)        elimination factor of a row whose column entry is x
//   SubtractProduct(a, f, b)   a - f * b: every row update of elimination and
//                         back substitution
//   DiagonalInverse(inv, d)    false means status 4 in back substitution
//   Scale(inv, x)         inv * x: a solution row divided by its diagonal
//   IsZero(x)             a surplus right-hand-side element counts as zero
//   Reduce(x)             brings an input coefficient into the policy's range
//                         (used by callers that prepare a system, such as the
//                         general inverse)
//
// GEArithmetic<T> names the policy of coefficient type T. This header defines
// it for double; another coefficient type adds its specialization in its own
// header, with a constructor taking the extra arguments (a modulus, say), and
// CMatrixAlgoGE<T>::GaussElimination(rowIdx, A, B, args...) constructs it from
// those arguments.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/compiler.hpp"
#include "common/errors.hpp"
#include "common/expects.hpp"
#include "linalg/matrix.hpp"

namespace Qel {

template <class T>
struct GEArithmetic;

// Plain floating-point arithmetic: the reciprocal of the pivot first, then the
// product; multiplication and subtraction rounded separately (the build turns
// off contraction into fused multiply-add).
template <>
struct GEArithmetic<double> {
    static double Magnitude(double x) { return std::fabs(x); }
    static bool PivotInverse(double& inv, double pivot) {
        inv = 1.0 / pivot;
        return true;
    }
    static double Factor(double inv, double x) { return inv * x; }
    static double SubtractProduct(double a, double f, double b) {
        const double product = f * b;
        return a - product;
    }
    static bool DiagonalInverse(double& inv, double d) {
        if (d == 0) return false;  // NaN passes
        inv = 1.0 / d;
        return true;
    }
    static double Scale(double inv, double x) { return inv * x; }
    static bool IsZero(double x) { return x == 0; }  // NaN is not zero
    static double Reduce(double x) { return x; }
};

template <class T>
class CMatrixAlgoGE {
public:
    using RowIndex = std::vector<std::uint64_t>;

    static constexpr int kSuccess = 0;
    static constexpr int kNoPivot = 1;              // a column without a usable pivot
    static constexpr int kInconsistentSurplus = 2;  // a surplus row of B is not zero
    static constexpr int kNotInvertible = 4;        // a pivot or diagonal without inverse

    static std::string Location(const char* member) {
        return "Qel::CMatrixAlgoGE<" + std::string(TypeName<T>::value) + ">::" + member;
    }

    // Brings A to upper triangular form; rows are exchanged in rowIdx only.
    template <class... ArithmeticArgs>
    static int GaussElimination(RowIndex& rowIdx, CMatrix<T>& A, CMatrix<T>& B, const ArithmeticArgs&... args) {
        return GaussEliminationWith(GEArithmetic<T>(args...), rowIdx, A, B);
    }

    // Solves the triangle left by GaussElimination; the solution for unknown
    // v stands in B's row rowIdx[v].
    template <class... ArithmeticArgs>
    static int TriangularBackSub(const RowIndex& rowIdx, const CMatrix<T>& A, CMatrix<T>& B,
                                 const ArithmeticArgs&... args) {
        return TriangularBackSubWith(GEArithmetic<T>(args...), rowIdx, A, B);
    }

    // Row i of out = row rowIdx[i] of in; rowIdx is GaussElimination's, so
    // every entry names a row of in. out is not in: rows are copied one by one.
    // (in is read only; every matrix is row-major already.)
    static void SortRows(CMatrix<T>& out, const RowIndex& rowIdx, const CMatrix<T>& in) {
        VORN_EXPECTS(&out != &in);
        const std::uint64_t rows = in.Rows(), cols = in.Cols();
        if (rowIdx.size() != rows)
            ThrowLocated(Location("SortRows"), 350, "Row index list size is not equal to matrix row count.");
        out.Resize(rows, cols);
        for (std::uint64_t i = 0; i < rows; ++i) {
            VORN_EXPECTS(rowIdx[i] < rows);
            std::copy_n(in.data.data() + rowIdx[i] * cols, cols, out.data.data() + i * cols);
        }
    }

    template <class Arithmetic>
    static int GaussEliminationWith(const Arithmetic& arith, RowIndex& rowIdx, CMatrix<T>& A, CMatrix<T>& B) {
        A.ToRowMajor();
        B.ToRowMajor();
        const std::uint64_t rows = A.Rows(), cols = A.Cols();
        if (B.Rows() != rows)
            ThrowLocated(Location("GaussElimination"), 93, "Row dimensions of the two matrices given differ.");
        rowIdx.resize(rows);
        for (std::uint64_t k = 0; k < rows; ++k) rowIdx[k] = k;

        const std::uint64_t bcols = B.Cols();
        T* const a = A.data.data();
        T* const b = B.data.data();
        const std::uint64_t steps = std::min(rows, cols);
        for (std::uint64_t j = 0; j < steps; ++j) {
            // Earliest strict maximum of the magnitudes at and below position j.
            using Key = decltype(arith.Magnitude(T{}));
            Key best{};
            std::uint64_t pivotPos = j;
            for (std::uint64_t k = j; k < rows; ++k) {
                const Key candidate = arith.Magnitude(a[rowIdx[k] * cols + j]);
                if (candidate > best) {
                    best = candidate;
                    pivotPos = k;
                }
            }
            if (best == Key{}) return kNoPivot;
            if (pivotPos != j) std::swap(rowIdx[j], rowIdx[pivotPos]);
            if (j + 1 == rows) break;

            const std::uint64_t p = rowIdx[j];
            const T* const pivotRow = a + p * cols;
            const T* const pivotRhs = b + p * bcols;
            T inv{};
            if (!arith.PivotInverse(inv, pivotRow[j])) return kNotInvertible;
            for (std::uint64_t k = j + 1; k < rows; ++k) {
                const std::uint64_t r = rowIdx[k];
                T* const row = a + r * cols;
                const T factor = arith.Factor(inv, row[j]);
                SubtractScaledRow(arith, row + j + 1, pivotRow + j + 1, factor, cols - j - 1);
                SubtractScaledRhs(arith, b + r * bcols, pivotRhs, factor, bcols);
                row[j] = T(0);
            }
        }

        // Surplus rows must leave nothing behind on the right-hand side.
        for (std::uint64_t k = cols; k < rows; ++k) {
            const T* const rhs = b + rowIdx[k] * bcols;
            for (std::uint64_t c = 0; c < bcols; ++c)
                if (!arith.IsZero(rhs[c])) return kInconsistentSurplus;
        }
        return kSuccess;
    }

    template <class Arithmetic>
    static int TriangularBackSubWith(const Arithmetic& arith, const RowIndex& rowIdx, const CMatrix<T>& A,
                                     CMatrix<T>& B) {
        B.ToRowMajor();  // A is read only and row-major already
        const std::uint64_t rows = A.Rows(), cols = A.Cols();
        if (cols > rows)
            ThrowLocated(Location("TriangularBackSub"), 258, "Column dimension higher than row dimension.");
        const std::uint64_t n = cols;
        if (n == 0) return kSuccess;
        // The list and B must be the ones GaussElimination worked on; anything
        // else would index outside the matrices.
        if (rowIdx.size() != rows || B.Rows() != rows ||
            std::any_of(rowIdx.begin(), rowIdx.end(), [rows](std::uint64_t r) { return r >= rows; }))
            ThrowLocated(Location("TriangularBackSub"), 258, "Row index list does not match the matrices.");

        const std::uint64_t bcols = B.Cols();
        const T* const a = A.data.data();
        T* const b = B.data.data();
        for (std::uint64_t v = n; v-- > 0;) {
            const std::uint64_t p = rowIdx[v];
            T inv{};
            if (!arith.DiagonalInverse(inv, a[p * cols + v])) return kNotInvertible;
            T* const solved = b + p * bcols;
            for (std::uint64_t c = 0; c < bcols; ++c) solved[c] = arith.Scale(inv, solved[c]);
            for (std::uint64_t u = v; u-- > 0;) {
                const std::uint64_t q = rowIdx[u];
                SubtractScaledRhs(arith, b + q * bcols, solved, a[q * cols + v], bcols);
            }
        }
        return kSuccess;
    }

private:
    // dst[c] = dst[c] - f * src[c]; dst and src are different storage rows,
    // so the loop runs over contiguous, non-overlapping memory.
    template <class Arithmetic>
    static void SubtractScaledRow(const Arithmetic& arith, T* VORN_RESTRICT dst, const T* VORN_RESTRICT src, T f,
                                  std::uint64_t n) {
        // Overlapping rows would break the VORN_RESTRICT promise (a repeated entry of rowIdx, say).
        VORN_EXPECTS(std::less_equal<const T*>()(dst + n, src) || std::less_equal<const T*>()(src + n, dst));
        // A local copy of the policy: the stores to dst cannot alias it, so
        // its constants stay in registers in every build.
        const Arithmetic local = arith;
        for (std::uint64_t c = 0; c < n; ++c) dst[c] = local.SubtractProduct(dst[c], f, src[c]);
    }
    // The same for right-hand-side rows, which usually hold one column: that
    // case skips the set-up of a vector loop.
    template <class Arithmetic>
    static void SubtractScaledRhs(const Arithmetic& arith, T* dst, const T* src, T f, std::uint64_t n) {
        if (n == 1)
            dst[0] = arith.SubtractProduct(dst[0], f, src[0]);
        else
            SubtractScaledRow(arith, dst, src, f, n);
    }
};

}  // namespace Qel
