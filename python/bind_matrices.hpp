// Coefficient columns, product matrices and involution matrices as NumPy arrays.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "ga/involution_code.hpp"
#include "ga/involution_matrix.hpp"
#include "ga/matrix_conversion.hpp"
#include "ga/product_matrix.hpp"
#include "linalg/matrix.hpp"
#include "python/algebra.hpp"
#include "python/convert.hpp"
#include "python/numpy_convert.hpp"
#include "python/unlocked.hpp"

namespace vorn {

namespace py = pybind11;

using Ids = std::vector<std::uint32_t>;

// Any layout and element type; NumPy casts to the coefficient type.
template <class MV>
using CoefArray = py::array_t<typename MV::value_type, py::array::forcecast>;

template <class MV>
void def_to_matrix(py::module_& m) {
    using T = typename MV::value_type;
    m.def(
        "to_matrix",
        [](const MV& a, const Ids& blade_ids) {
            // The id list becomes a Blade mask, and ToMatrix fills M from a at those blades before
            // MatrixToArray turns M into the returned array.
            const auto mask = ToBladeMask<typename MV::blade_type>(blade_ids);
            Qel::CMatrix<T> M;
            Qel::GA::ToMatrix(M, a, mask);
            return MatrixToArray(M);
        },
        py::arg("a"), py::arg("blade_ids"), "Extract coefficient column of a as a (n,1) numpy array.");
}

// One column per multivector; one row per listed id, so repeated ids leave
// zero rows at the bottom.
template <class MV>
void def_to_matrix_batch(py::module_& m) {
    using T = typename MV::value_type;
    m.def(
        "to_matrix_batch",
        [](const std::vector<MV>& mvs, const Ids& blade_ids) {
            const auto mask = ToBladeMask<typename MV::blade_type>(blade_ids);
            Qel::CMatrix<T> M;
            // mvs holds copies made by the argument conversion: nothing to copy.
            Unlocked(std::uint64_t(blade_ids.size()) * mvs.size() >= ReleaseFrom::kMatrixCells, [&] {
                // Rows follow len(blade_ids), not the mask size. With ids [1, 2, 2] there are
                // three rows while the mask holds two blades, and the fill zeroes the spare row.
                M.SetSize(blade_ids.size(), mvs.size());
                std::fill(M.data.begin(), M.data.end(), T(0));
                // The M.count test ends the loop at once when M has no cells, as with an empty
                // blade_ids list.
                for (std::size_t c = 0; c < mvs.size() && M.count; ++c)
                    Qel::GA::CopyStoredColumn(M, c, mvs[c], mask);
            });
            return MatrixToArray(M);
        },
        py::arg("mvs"), py::arg("blade_ids"), "Extract coefficients of a list of MVs into an (n_blades, n_mvs) array.");
}

template <class MV>
void def_from_matrix(py::module_& m) {
    using T = typename MV::value_type;
    m.def(
        "from_matrix",
        [](const CoefArray<MV>& arr, const Ids& blade_ids) {
            // unchecked<2> raises unless the array is two-dimensional; forcecast has already
            // converted its elements to T.
            const auto view = arr.template unchecked<2>();
            const auto rows = static_cast<std::uint64_t>(view.shape(0));
            // Rows are matched against len(blade_ids) before the mask is built, so duplicate ids
            // still count here.
            if (rows != blade_ids.size()) throw std::runtime_error("from_matrix: array rows != len(blade_ids)");
            const auto mask = ToBladeMask<typename MV::blade_type>(blade_ids);
            // A zero-row array may have zero columns, and then nothing is read. Otherwise column 0
            // must exist, since it is the only one read.
            if (rows > 0 && view.shape(1) == 0)
                throw std::invalid_argument("from_matrix: array has rows but no columns");
            Qel::CMatrix<T> M;
            M.SetSize(rows, 1);
            // Only column 0 is copied: a (3, 5) array contributes the three values of its first
            // column, and the other four columns are ignored.
            for (std::uint64_t i = 0; i < rows; ++i) M(i, 0) = view(i, 0);
            MV X;
            Qel::GA::ToMultivector(X, M, mask);
            // Unlike from_matrix_batch, the single-column form prunes its result after
            // ToMultivector.
            X.Prune();
            return X;
        },
        py::arg("arr"), py::arg("blade_ids"), "Reconstruct a DynMV from a (n,1) numpy array and blade_ids.");
}

// One multivector per column; exact zeros (-0.0 included) are not stored and
// nothing is pruned.
template <class MV>
void def_from_matrix_batch(py::module_& m) {
    using T = typename MV::value_type;
    m.def(
        "from_matrix_batch",
        [](const CoefArray<MV>& arr, const Ids& blade_ids) {
            const auto view = arr.template unchecked<2>();
            // The same rows check as from_matrix, again on the id list length with duplicates
            // counted.
            if (static_cast<std::uint64_t>(view.shape(0)) != blade_ids.size())
                throw std::runtime_error("from_matrix_batch: array rows != len(blade_ids)");
            const auto mask = ToBladeMask<typename MV::blade_type>(blade_ids);
            // The array may be the caller's own buffer: Unlocked copies what is
            // read of it first: its leading rows, one per id of the mask.
            return Unlocked(
                std::uint64_t(view.shape(0)) * std::uint64_t(view.shape(1)) >= ReleaseFrom::kMatrixCells,
                [&mask](const auto& values) {
                    std::vector<MV> result;
                    result.reserve(static_cast<std::size_t>(values.shape(1)));
                    // Each column becomes one multivector, in column order.
                    for (py::ssize_t c = 0; c < values.shape(1); ++c) {
                        MV X;
                        py::ssize_t r = 0;
                        // r advances once per blade visited by ForEach, so the r-th row pairs with
                        // the r-th blade in the mask's order.
                        mask.ForEach([&](std::uint32_t id) {
                            const T v = values(r++, c);
                            // Written as !(v == 0): -0.0 compares equal to 0 and is skipped, while
                            // a NaN compares unequal and is stored.
                            if (!(v == T(0))) X.SetValue(v, id);
                        });
                        result.push_back(std::move(X));
                    }
                    return result;
                },
                CLeadingRows{view, static_cast<py::ssize_t>(mask.Count())});
        },
        py::arg("arr"), py::arg("blade_ids"), "Reconstruct a list of DynMV from an (n_blades, n_mvs) array.");
}

// product_matrix_gp / _ip / _op.
template <class MV, class Builder>
void def_plain_product_matrix(py::module_& m, const char* name, const char* doc, Builder build) {
    using Blade = typename MV::blade_type;
    m.def(
        name,
        [build](const MV& a, const Ids& col_ids, const Ids& row_ids, bool left_to_right, const std::string& left_inv,
                const std::string& right_inv) {
            const auto cols = ToBladeMask<Blade>(col_ids);
            const auto rows = ToBladeMask<Blade>(row_ids);
            CNumpyMatrix<typename MV::value_type> M;
            // The fill happens inside M.Build, with Unlocked at kResultCreated. LongMatrix weighs
            // rows, columns and the stored terms of a.
            return M.Build([&] {
                Unlocked<EReleaseFrom::kResultCreated>(
                    LongMatrix(row_ids.size(), col_ids.size(), a.size()),
                    [&](const MV& x) {
                        // Both involution names are parsed inside the lambda by the lenient
                        // parser, and both default to id.
                        build(M, x, cols, rows, left_to_right, Qel::GA::ParseInvolutionLenient(left_inv),
                              Qel::GA::ParseInvolutionLenient(right_inv));
                    },
                    a);
            });
        },
        py::arg("a"), py::arg("col_ids"), py::arg("row_ids"), py::arg("left_to_right") = true,
        py::arg("left_inv") = "id", py::arg("right_inv") = "id", doc);
}

// product_matrix_gp_masked / _ip_masked / _op_masked.
template <class MV, class Builder>
void def_masked_product_matrix(py::module_& m, const char* name, const char* doc, Builder build) {
    using Blade = typename MV::blade_type;
    m.def(
        name,
        [build](const MV& a, const Ids& a_ids, const Ids& col_ids, const Ids& row_ids, bool left_to_right,
                const std::string& left_inv, const std::string& right_inv) {
            const auto cols = ToBladeMask<Blade>(col_ids);
            const auto rows = ToBladeMask<Blade>(row_ids);
            // aset limits which stored blades of a enter the product. It is passed ahead of cols
            // and rows, which is the only change from the plain form.
            const auto aset = ToBladeMask<Blade>(a_ids);
            CNumpyMatrix<typename MV::value_type> M;
            return M.Build([&] {
                Unlocked<EReleaseFrom::kResultCreated>(
                    LongMatrix(row_ids.size(), col_ids.size(), a.size()),
                    [&](const MV& x) {
                        build(M, x, aset, cols, rows, left_to_right, Qel::GA::ParseInvolutionLenient(left_inv),
                              Qel::GA::ParseInvolutionLenient(right_inv));
                    },
                    a);
            });
        },
        py::arg("a"), py::arg("a_ids"), py::arg("col_ids"), py::arg("row_ids"), py::arg("left_to_right") = true,
        py::arg("left_inv") = "id", py::arg("right_inv") = "id", doc);
}

// product_matrix_array_gp / _ip / _op: row indices are 32-bit, so the stack
// may hold at most 2^32 - 1 rows.
template <class MV, class Builder>
void def_stacked_product_matrix(py::module_& m, const char* name, const char* doc, Builder build) {
    using Blade = typename MV::blade_type;
    m.def(
        name,
        [build, name](const std::vector<MV>& mvs, const Ids& col_ids, const Ids& row_ids, bool left_to_right) {
            const auto cols = ToBladeMask<Blade>(col_ids);
            const auto rows = ToBladeMask<Blade>(row_ids);
            // The product runs in 64 bits, so it cannot wrap before the test: 16 row ids times
            // 268435456 multivectors is 2^32 rows, one over the limit. It uses the mask count,
            // while LongMatrix below uses len(row_ids).
            if (static_cast<std::uint64_t>(rows.Count()) * mvs.size() > 0xFFFFFFFFull)
                throw std::invalid_argument(std::string(name) + ": len(mvs) times the number of row ids exceeds " +
                                            "4294967295 rows");
            std::uint64_t terms = 0;
            // terms totals the stored coefficients over all mvs, the work measure given to
            // LongMatrix.
            for (const auto& mv : mvs) terms += mv.size();
            CNumpyMatrix<typename MV::value_type> M;
            // mvs holds copies made by the argument conversion: nothing to copy.
            return M.Build([&] {
                Unlocked<EReleaseFrom::kResultCreated>(
                    LongMatrix(std::uint64_t(row_ids.size()) * mvs.size(), col_ids.size(), terms),
                    [&] { build(M, mvs, cols, rows, left_to_right); });
            });
        },
        py::arg("mvs"), py::arg("col_ids"), py::arg("row_ids"), py::arg("left_to_right") = true, doc);
}

template <class MV>
void def_product_matrix_gp(py::module_& m) {
    def_plain_product_matrix<MV>(m, "product_matrix_gp",
                                 "Build geometric product matrix M: M*vec(X)=vec(A*X) (or X*A).",
                                 [](auto&&... args) { Qel::GA::EvalProductMatrix_GP(args...); });
}
template <class MV>
void def_product_matrix_ip(py::module_& m) {
    def_plain_product_matrix<MV>(m, "product_matrix_ip", "Build inner product matrix M: M*vec(X)=vec(A|X) (or X|A).",
                                 [](auto&&... args) { Qel::GA::EvalProductMatrix_IP(args...); });
}
template <class MV>
void def_product_matrix_op(py::module_& m) {
    def_plain_product_matrix<MV>(m, "product_matrix_op", "Build outer product matrix M: M*vec(X)=vec(A^X) (or X^A).",
                                 [](auto&&... args) { Qel::GA::EvalProductMatrix_OP(args...); });
}
template <class MV>
void def_product_matrix_gp_masked(py::module_& m) {
    def_masked_product_matrix<MV>(m, "product_matrix_gp_masked",
                                  "Build geometric product matrix restricting which blades of A participate.",
                                  [](auto&&... args) { Qel::GA::EvalProductMatrix_GP(args...); });
}
template <class MV>
void def_product_matrix_ip_masked(py::module_& m) {
    def_masked_product_matrix<MV>(m, "product_matrix_ip_masked",
                                  "Build inner product matrix restricting which blades of A participate.",
                                  [](auto&&... args) { Qel::GA::EvalProductMatrix_IP(args...); });
}
template <class MV>
void def_product_matrix_op_masked(py::module_& m) {
    def_masked_product_matrix<MV>(m, "product_matrix_op_masked",
                                  "Build outer product matrix restricting which blades of A participate.",
                                  [](auto&&... args) { Qel::GA::EvalProductMatrix_OP(args...); });
}
template <class MV>
void def_product_matrix_array_gp(py::module_& m) {
    def_stacked_product_matrix<MV>(m, "product_matrix_array_gp",
                                   "Build stacked geometric product matrix from list of MVs.",
                                   [](auto&&... args) { Qel::GA::EvalProductMatrixArray_GP(args...); });
}
template <class MV>
void def_product_matrix_array_ip(py::module_& m) {
    def_stacked_product_matrix<MV>(m, "product_matrix_array_ip", "Build stacked inner product matrix from list of MVs.",
                                   [](auto&&... args) { Qel::GA::EvalProductMatrixArray_IP(args...); });
}
template <class MV>
void def_product_matrix_array_op(py::module_& m) {
    def_stacked_product_matrix<MV>(m, "product_matrix_array_op", "Build stacked outer product matrix from list of MVs.",
                                   [](auto&&... args) { Qel::GA::EvalProductMatrixArray_OP(args...); });
}

// product_matrix_rev / _conj: the diagonal involution matrices.
template <class MV, class Builder>
void def_involution_matrix(py::module_& m, const char* name, const char* doc, Builder build) {
    m.def(
        name,
        [build](const Ids& mask_ids) {
            // Involution matrices depend only on the mask: no multivector is taken, and no
            // Unlocked wrapper is used.
            const auto mask = ToBladeMask<typename MV::blade_type>(mask_ids);
            Qel::CMatrix<typename MV::value_type> M;
            build(M, mask);
            return MatrixToArray(M);
        },
        py::arg("mask_ids"), doc);
}

template <class MV>
void def_product_matrix_rev(py::module_& m) {
    def_involution_matrix<MV>(m, "product_matrix_rev", "Build diagonal reverse product matrix: M[i,i] = +-1 by grade.",
                              [](auto&&... args) { Qel::GA::EvalProductMatrix_Reverse(args...); });
}
template <class MV>
void def_product_matrix_conj(py::module_& m) {
    // Built like product_matrix_rev; only the evaluator differs.
    def_involution_matrix<MV>(m, "product_matrix_conj",
                              "Build diagonal conjugate product matrix: M[i,i] = +-1 by grade and signature.",
                              [](auto&&... args) { Qel::GA::EvalProductMatrix_Conjugate(args...); });
}

}  // namespace vorn
