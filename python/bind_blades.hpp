// Blade algorithm functions: inverses, factorizations, join and meet,
// projection and rejection.
#pragma once

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "ga/blade_factorization.hpp"
#include "ga/blade_inverse.hpp"
#include "ga/join_meet.hpp"
#include "ga/projection.hpp"
#include "ga/versor_factorization.hpp"
#include "python/bind_arithmetic.hpp"
#include "python/algebra.hpp"
#include "python/unlocked.hpp"

namespace vorn {

namespace py = pybind11;

// The user's eps as the build's coefficient: truncated toward zero in the
// int64 builds, where a NaN or out-of-range value has no such integer.
template <class T>
T VersorEpsilon(double eps) {
    // For a floating-point T the double is returned as is, with no range check, so NaN and
    // infinities reach the factorization.
    if constexpr (std::is_floating_point_v<T>) {
        return eps;
    } else {
        // [-2^63, 2^63) holds exactly the doubles that truncate into int64.
        if (!(eps >= -9223372036854775808.0 && eps < 9223372036854775808.0))
            throw std::invalid_argument("blade_factorize_versor: eps = " +
                                        py::repr(py::float_(eps)).cast<std::string>() + " has no 64-bit integer value");
        // Truncation toward zero: the default eps = 1e-06 becomes 0 here, and eps = -2.7 becomes
        // -2.
        return static_cast<T>(eps);
    }
}

// The library inverse goes through Pruned before it returns, while blade_factorize and
// blade_factorize_versor skip that step.
template <class MV>
void def_blade_inverse(py::module_& m) {
    m.def(
        "blade_inverse", [](const MV& a) { return Pruned(Qel::GA::InverseBlade(a)); }, py::arg("a"),
        "Compute the inverse of a blade: A^{-1} = reverse(A) / IP(A, reverse(A)).");
}
// Same shape as blade_inverse and also pruned; the two differ only in the library routine called.
template <class MV>
void def_blade_pseudo_inverse(py::module_& m) {
    m.def(
        "blade_pseudo_inverse", [](const MV& a) { return Pruned(Qel::GA::PseudoInverseBlade(a)); }, py::arg("a"),
        "Compute the pseudo-inverse of a blade: A^{-1} = conjugate(A) / IP(A, conjugate(A)).");
}
template <class MV>
void def_blade_factorize(py::module_& m) {
    // Not pruned: factors keep their stored zeros and tiny entries.
    m.def(
        "blade_factorize",
        [](const MV& a) {
            // LongBladeAlgorithm judges from a, against the kFactorizeBlades threshold, whether
            // the work counts as long. The lambda takes its blade as the parameter x, which
            // Unlocked supplies from the trailing argument a.
            return Unlocked(
                LongBladeAlgorithm(ReleaseFrom::kFactorizeBlades, a),
                [](const MV& x) { return Qel::GA::FactorizeBlade(x); }, a);
        },
        py::arg("a"),
        "Factorize a blade into k normalized grade-1 vectors. Returns a list of DynMV.");
}
template <class MV>
void def_join(py::module_& m) {
    m.def(
        "join",
        [](const MV& a, const MV& b) {
            // Join and meet share the kJoinMeetBlades threshold, and both blades feed the length
            // test. The pair a, b after the lambda arrives as x, y.
            return Unlocked(
                LongBladeAlgorithm(ReleaseFrom::kJoinMeetBlades, a, b),
                [](const MV& x, const MV& y) { return Pruned(Qel::GA::Join(x, y)); }, a, b);
        },
        py::arg("a"), py::arg("b"),
        "Compute the join of two blades: the smallest-grade blade that contains both A and B.");
}
template <class MV>
void def_meet(py::module_& m) {
    m.def(
        "meet",
        [](const MV& a, const MV& b) {
            // Same gating as join; only the library call differs.
            return Unlocked(
                LongBladeAlgorithm(ReleaseFrom::kJoinMeetBlades, a, b),
                [](const MV& x, const MV& y) { return Pruned(Qel::GA::Meet(x, y)); }, a, b);
        },
        py::arg("a"), py::arg("b"),
        "Compute the meet of two blades: the largest-grade blade contained in both A and B.");
}
template <class MV>
void def_blade_factorize_versor(py::module_& m) {
    // Not pruned. max_iterations is signed for Python; its 32 bits go to the
    // library's unsigned count unchanged, so -1 lifts the limit.
    m.def(
        "blade_factorize_versor",
        [](const MV& a, double eps, std::int32_t max_iterations) {
            // The refusal of eps builds its text from Python: under the lock.
            const auto epsilon = VersorEpsilon<typename MV::value_type>(eps);
            // epsilon and max_iterations are captured by value, so the lambda needs nothing from
            // Python once it runs.
            return Unlocked(
                LongBladeAlgorithm(ReleaseFrom::kVersorBlades, a),
                [epsilon, max_iterations](const MV& x) {
                    // The unsigned cast maps -1 to 4294967295, and any other negative count to a
                    // value above 2^31; for example, -2 becomes 4294967294.
                    return Qel::GA::FactorizeVersor(x, epsilon, static_cast<std::uint32_t>(max_iterations));
                },
                a);
        },
        py::arg("a"), py::arg("eps") = 1e-06, py::arg("max_iterations") = 64,
        "Factorize a versor into (scale, [factor_vectors]). Raises RuntimeError for a degenerate versor (a factor's "
        "magnitude <= eps, or max_iterations exceeded).");
}
template <class MV>
void def_blade_project(py::module_& m) {
    m.def(
        "blade_project", [](const MV& a, const MV& n) { return Pruned(Qel::GA::Project(a, n)); }, py::arg("a"),
        py::arg("n"),
        "Project a multivector onto a blade N_l: proj_N(A) = (A . N) N^-1, where N^-1 = conj(N) / IP(N, conj(N)).");
}
template <class MV>
void def_blade_project_vec(py::module_& m) {
    m.def(
        "blade_project_vec",
        [](const std::vector<MV>& vec_a, const MV& n) {
            // The library's list overload fills out, and these results skip both Pruned and
            // Unlocked, unlike blade_project.
            std::vector<MV> out;
            Qel::GA::Project(out, n, vec_a);
            return out;
        },
        py::arg("vec_a"), py::arg("n"), "Project each multivector in vec_a onto blade n.");
}
template <class MV>
void def_blade_reject(py::module_& m) {
    m.def(
        "blade_reject", [](const MV& a, const MV& n) { return Pruned(Qel::GA::Reject(a, n)); }, py::arg("a"),
        py::arg("n"), "Compute the rejection from a blade N_l: rej_N(A) = A - proj_N(A).");
}
template <class MV>
void def_blade_reject_vec(py::module_& m) {
    m.def(
        "blade_reject_vec",
        [](const std::vector<MV>& vec_a, const MV& n) {
            // As in blade_project_vec, the library's list overload writes into out, with no Pruned
            // and no Unlocked.
            std::vector<MV> out;
            Qel::GA::Reject(out, n, vec_a);
            return out;
        },
        py::arg("vec_a"), py::arg("n"), "Compute the rejection of each multivector in vec_a from blade n.");
}

}  // namespace vorn
