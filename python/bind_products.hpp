// Product functions: gp, op, ip, vp, sp and the involuted product forms.
#pragma once

#include <pybind11/pybind11.h>

#include "ga/products.hpp"
#include "python/algebra.hpp"
#include "python/unlocked.hpp"

namespace vorn {

namespace py = pybind11;

// A binary product into a fresh result of the build's default tolerance;
// the routine leaves it pruned.
template <class MV, class Routine>
void def_binary_product(py::module_& m, const char* name, const char* a_name, const char* doc, Routine routine) {
    // The routine is copied into the lambda that pybind11 keeps. The first parameter's Python name
    // comes from a_name, and the second is always "b".
    m.def(
        name,
        [routine](const MV& a, const MV& b) {
            // A product is long from 8192 stored-blade pairs. Two multivectors of 128 blades each
            // give 16384 pairs, so both are copied and the lock is released; 64 and 64 give 4096,
            // so the routine reads the arguments in place under the lock.
            return Unlocked(
                LongProduct(a, b),
                [&routine](const MV& x, const MV& y) {
                    // Each call builds a fresh result, so no state is shared between calls or
                    // threads.
                    MV result;
                    routine(result, x, y);
                    return result;
                },
                a, b);
        },
        py::arg(a_name), py::arg("b"), doc);
}

template <class MV>
void def_gp(py::module_& m) {
    // The docstring is chosen at compile time by kIntegerBuild. The routine is the same in both
    // builds.
    def_binary_product<MV>(
        m, "gp", "a", kIntegerBuild<MV> ? "Geometric product: a * b (integer arithmetic)" : "Geometric product: a * b",
        [](MV& r, const MV& a, const MV& b) {
            // Both involution flags are false, so with NoSign this is the plain product of a and
            // b.
            Qel::GA::InvolutedProductPruned<Qel::GA::GP, Qel::GA::NoSign>(r, a, false, b, false);
        });
}
template <class MV>
void def_op(py::module_& m) {
    def_binary_product<MV>(
        m, "op", "a",
        kIntegerBuild<MV> ? "Outer (wedge) product: a ^ b (integer arithmetic)" : "Outer (wedge) product: a ^ b",
        [](MV& r, const MV& a, const MV& b) {
            Qel::GA::InvolutedProductPruned<Qel::GA::OP, Qel::GA::NoSign>(r, a, false, b, false);
        });
}
template <class MV>
void def_ip(py::module_& m) {
    def_binary_product<MV>(m, "ip", "a",
                           kIntegerBuild<MV> ? "Inner product: a | b (integer arithmetic)" : "Inner product: a | b",
                           [](MV& r, const MV& a, const MV& b) {
                               Qel::GA::InvolutedProductPruned<Qel::GA::IP, Qel::GA::NoSign>(r, a, false, b, false);
                           });
}
template <class MV>
void def_vp(py::module_& m) {
    // Python names the first argument "versor".
    def_binary_product<MV>(m, "vp", "versor", "Versor product: versor * b * reverse(versor).",
                           [](MV& r, const MV& v, const MV& b) {
                               Qel::GA::VersorProduct(r, v, b);
                               // VersorProduct is followed by an explicit Prune, so vp returns a
                               // pruned result like the other binary products.
                               r.Prune();
                           });
}

template <class MV>
void def_sp(py::module_& m) {
    // sp runs under the lock on the arguments themselves and returns a single coefficient, not a
    // multivector.
    m.def(
        "sp",
        [](const MV& a, const MV& b) {
            typename MV::value_type out;
            Qel::GA::ScalarProduct(out, a, b);
            return out;
        },
        py::arg("a"), py::arg("b"), "Scalar product (scalar part of geometric product).");
}

// gp_rev, gp_conj, ip_rev, ...: A' P B' with the flags naming the operands to involute.
template <class MV, class Rule, class SignPolicy>
void def_involuted_product(py::module_& m, const char* name, const char* flag_a_name, const char* flag_b_name,
                           const char* doc) {
    // The Python signature is (a, flag_a, b, flag_b), with no defaults. The flag keywords are
    // taken from flag_a_name and flag_b_name.
    m.def(
        name,
        [](const MV& a, bool flag_a, const MV& b, bool flag_b) {
            return Unlocked(
                LongProduct(a, b),
                [flag_a, flag_b](const MV& x, const MV& y) {
                    MV result;
                    // SignPolicy decides which involution the flags turn on (RevSign or ConjSign),
                    // each on its own operand.
                    Qel::GA::InvolutedProductPruned<Rule, SignPolicy>(result, x, flag_a, y, flag_b);
                    return result;
                },
                a, b);
        },
        py::arg("a"), py::arg(flag_a_name), py::arg("b"), py::arg(flag_b_name), doc);
}

template <class MV>
void def_gp_rev(py::module_& m) {
    // The same template serves all six combinations. Only the rule, the sign policy and the
    // keyword names change.
    def_involuted_product<MV, Qel::GA::GP, Qel::GA::RevSign>(m, "gp_rev", "rev_a", "rev_b",
                                                             "Geometric product with optional reverse on operands.");
}
template <class MV>
void def_gp_conj(py::module_& m) {
    def_involuted_product<MV, Qel::GA::GP, Qel::GA::ConjSign>(m, "gp_conj", "conj_a", "conj_b",
                                                              "Geometric product with optional conjugate on operands.");
}
template <class MV>
void def_ip_rev(py::module_& m) {
    def_involuted_product<MV, Qel::GA::IP, Qel::GA::RevSign>(m, "ip_rev", "rev_a", "rev_b",
                                                             "Inner product with optional reverse on operands.");
}
template <class MV>
void def_ip_conj(py::module_& m) {
    def_involuted_product<MV, Qel::GA::IP, Qel::GA::ConjSign>(m, "ip_conj", "conj_a", "conj_b",
                                                              "Inner product with optional conjugate on operands.");
}
template <class MV>
void def_op_rev(py::module_& m) {
    def_involuted_product<MV, Qel::GA::OP, Qel::GA::RevSign>(m, "op_rev", "rev_a", "rev_b",
                                                             "Outer product with optional reverse on operands.");
}
template <class MV>
void def_op_conj(py::module_& m) {
    def_involuted_product<MV, Qel::GA::OP, Qel::GA::ConjSign>(m, "op_conj", "conj_a", "conj_b",
                                                              "Outer product with optional conjugate on operands.");
}

}  // namespace vorn
