// The int64 builds' modular functions: gp_mod, op_mod, ip_mod, reduce, the
// modular inv(a, mod) and solve_mod. The modulus arrives as an unsigned
// 32-bit value and is widened without sign.
#pragma once

#include <cstdint>

#include <pybind11/pybind11.h>

#include "ga/modular_products.hpp"
#include "ga/products.hpp"
#include "python/algebra.hpp"

namespace vorn {

namespace py = pybind11;

template <class MV>
void def_gp_mod(py::module_& m) {
    m.def(
        "gp_mod",
        [](const MV& a, const MV& b, std::uint32_t mod) {
            MV result;
            Qel::GA::GeometricProductMod(result, a, b, std::int64_t(mod));
            result.Prune();
            return result;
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
            MV result;
            Qel::GA::Product<Rule>(result, a, b);
            result.Prune();
            return result;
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
            MV result(a);
            Qel::GA::ReduceHalfRange(result, std::int64_t(mod));
            result.Prune();
            return result;
        },
        py::arg("a"), py::arg("mod"),
        "Apply half-space modular reduction: map all coefficients into [-mod/2, mod/2].");
}

}  // namespace vorn
