// The int64 builds' modular functions: gp_mod, op_mod, ip_mod, reduce, the
// modular inv(a, mod) and solve_mod. The modulus arrives as an unsigned
// 32-bit value and is widened without sign.
#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "ga/inverse.hpp"
#include "ga/involution_code.hpp"
#include "ga/matrix_conversion.hpp"
#include "ga/modular_products.hpp"
#include "ga/product_matrix.hpp"
#include "ga/products.hpp"
#include "linalg/elimination.hpp"
#include "linalg/modular.hpp"
#include "python/algebra.hpp"
#include "python/convert.hpp"
#include "python/unlocked.hpp"

namespace vorn {

namespace py = pybind11;

template <class MV>
void def_gp_mod(py::module_& m) {
    m.def(
        "gp_mod",
        [](const MV& a, const MV& b, std::uint32_t mod) {
            return Unlocked(
                LongProduct(a, b),
                [mod](const MV& x, const MV& y) {
                    MV result;
                    Qel::GA::GeometricProductMod(result, x, y, std::int64_t(mod));
                    result.Prune();
                    return result;
                },
                a, b);
        },
        py::arg("a"), py::arg("b"), py::arg("mod"), "Geometric product modulo mod");
}

// op_mod and ip_mod take a modulus for symmetry with gp_mod but leave the
// reduction to the caller.
template <class MV, class Rule>
void def_product_ignoring_mod(py::module_& m, const char* name, const char* doc) {
    m.def(
        name,
        [](const MV& a, const MV& b, std::uint32_t) {
            return Unlocked(
                LongProduct(a, b),
                [](const MV& x, const MV& y) {
                    MV result;
                    Qel::GA::Product<Rule>(result, x, y);
                    result.Prune();
                    return result;
                },
                a, b);
        },
        py::arg("a"), py::arg("b"), py::arg("mod"), doc);
}
template <class MV>
void def_op_mod(py::module_& m) {
    def_product_ignoring_mod<MV, Qel::GA::OP>(m, "op_mod", "Outer product (mod applied post-hoc via Python)");
}
template <class MV>
void def_ip_mod(py::module_& m) {
    def_product_ignoring_mod<MV, Qel::GA::IP>(m, "ip_mod", "Inner product (mod applied post-hoc via Python)");
}

template <class MV>
void def_reduce(py::module_& m) {
    m.def(
        "reduce",
        [](const MV& a, std::uint32_t mod) {
            MV result;
            Qel::GA::ReduceHalfRangePruned(result, a, std::int64_t(mod));
            return result;
        },
        py::arg("a"), py::arg("mod"), "Apply half-space modular reduction: map all coefficients into [-mod/2, mod/2].");
}

template <class MV>
void def_inv_mod(py::module_& m) {
    m.def(
        "inv",
        [](const MV& a, std::uint32_t mod) {
            const std::int64_t modulus = mod;
            // Checked here: inside the inverse the refusal would come wrapped
            // in the inverse's error chain. A zero a needs no reduction.
            if (mod == 0 && !a.IsZero()) throw std::invalid_argument("modulus must be at least 1");
            return Unlocked(
                IdRankAtLeast(a, ReleaseFrom::kInverseRank),
                [mod, modulus](const MV& x) {
                    MV result;
                    const std::int32_t status = Qel::GA::Inverse(result, x, modulus);
                    // When every coefficient of x is a multiple of mod, x is 0
                    // modulo mod: the closure is empty and the empty system
                    // "solves". Only modulo 1, where 0 = 1, is that empty
                    // result the inverse.
                    if (status != Qel::GA::kInverseOk || (result.empty() && mod > 1))
                        throw std::runtime_error("Multivector is not invertible modulo " + std::to_string(mod));
                    result.Prune();
                    return result;
                },
                a);
        },
        py::arg("a"), py::arg("mod"), "Multiplicative inverse modulo mod");
}

// wA X = wY modulo modulus, X over col_ids and the equations over row_ids.
template <class MV>
void def_solve_mod(py::module_& m) {
    using T = typename MV::value_type;
    using GE = Qel::CMatrixAlgoGE<T>;
    m.def(
        "solve_mod",
        [](const MV& wA, const MV& wY, const std::vector<std::uint32_t>& col_ids,
           const std::vector<std::uint32_t>& row_ids, std::uint32_t modulus) {
            const auto colSet = ToBladeMask<typename MV::blade_type>(col_ids);
            const auto rowSet = ToBladeMask<typename MV::blade_type>(row_ids);
            const std::int64_t m = modulus;
            return Unlocked(
                std::uint64_t(row_ids.size()) * col_ids.size() * std::min(row_ids.size(), col_ids.size()) >=
                    ReleaseFrom::kEliminationSteps,
                [&colSet, &rowSet, m](const MV& x, const MV& y) {
                    Qel::CMatrix<T> A, Y, Z;
                    Qel::GA::EvalProductMatrix_GP(A, x, colSet, rowSet, true, Qel::GA::EInvolution::Id,
                                                  Qel::GA::EInvolution::Id);
                    Qel::GA::ToMatrix(Y, y, rowSet);
                    typename GE::RowIndex rowIdx;
                    if (GE::GaussElimination(rowIdx, A, Y, m) != GE::kSuccess)
                        throw std::runtime_error("solve_mod: system has no unique solution");
                    if (GE::TriangularBackSub(rowIdx, A, Y, m) != GE::kSuccess)
                        throw std::runtime_error("solve_mod: back-substitution failed");
                    GE::SortRows(Z, rowIdx, Y);
                    MV result;
                    Qel::GA::ToMultivector(result, Z, colSet);
                    result.Prune();
                    return result;
                },
                wA, wY);
        },
        py::arg("wA"), py::arg("wY"), py::arg("col_ids"), py::arg("row_ids"), py::arg("modulus"),
        "Solve A*X = Y modulo modulus using Gaussian elimination.");
}

}  // namespace vorn
