// Arithmetic, involution, dual, norm and query functions.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "ga/duals.hpp"
#include "ga/involutions.hpp"
#include "ga/norms.hpp"
#include "python/algebra.hpp"
#include "python/convert.hpp"

namespace vorn {

namespace py = pybind11;

// Pruned calls Prune on the result just before it goes back to Python. Every binding below that
// returns a multivector goes through it, except neg; dual gets it from def_unary.
template <class MV>
MV Pruned(MV result) {
    result.Prune();
    return result;
}

// A unary function returning a pruned new multivector.
template <class MV, class Routine>
void def_unary(py::module_& m, const char* name, const char* doc, Routine routine) {
    // The lambda captures routine by value, so the routine lives as long as the bound function.
    m.def(
        name, [routine](const MV& a) { return Pruned(routine(a)); }, py::arg("a"), doc);
}

template <class MV>
void def_add(py::module_& m) {
    m.def(
        "add",
        [](const MV& a, const MV& b) {
            // result starts as a copy of a, and b's terms are added into it through AddTerms.
            // Pruning comes after the sum, so it sees any terms that cancelled.
            MV result(a);
            result.AddTerms(b);
            return Pruned(std::move(result));
        },
        py::arg("a"), py::arg("b"), "Component-wise addition: a + b.");
}
template <class MV>
void def_sub(py::module_& m) {
    m.def(
        "sub",
        [](const MV& a, const MV& b) {
            // Subtraction uses operator-= on the copy of a, not AddTerms. The pruning afterwards
            // is the same as in add.
            MV result(a);
            result -= b;
            return Pruned(std::move(result));
        },
        py::arg("a"), py::arg("b"), "Component-wise subtraction: a - b.");
}
template <class MV>
void def_neg(py::module_& m) {
    // Not pruned: zeros and tiny values stay, with their sign flipped.
    m.def(
        "neg",
        [](const MV& a) {
            // The result is built term by term with a's ids in a's order, each value passed
            // through MV::A::Neg. It has exactly as many terms as a, because nothing is pruned.
            MV result;
            result.coefficients.reserve(a.size());
            for (const auto& e : a.coefficients) result.coefficients.push_back({e.id, MV::A::Neg(e.value)});
            return result;
        },
        py::arg("a"), "Unary negation: -a.");
}
template <class MV>
void def_scale(py::module_& m) {
    m.def(
        "scale",
        [](const MV& a, typename MV::value_type s) {
            // Like neg, each of a's terms is copied with its value replaced by MV::A::Mul(s,
            // value). The pruning afterwards sees all of them, including every term when s is 0.
            MV result;
            result.coefficients.reserve(a.size());
            for (const auto& e : a.coefficients) result.coefficients.push_back({e.id, MV::A::Mul(s, e.value)});
            return Pruned(std::move(result));
        },
        py::arg("a"), py::arg("s"), "Scalar scaling: s * a.");
}
template <class MV>
void def_rev(py::module_& m) {
    def_unary<MV>(m, "rev",
                  "Reverse of a: reverses the order of basis vectors in each blade (negates grades 2, 3 mod 4).",
                  [](const MV& a) { return Qel::GA::GetReverse(a); });
}
template <class MV>
void def_conj(py::module_& m) {
    def_unary<MV>(
        m, "conj",
        "Clifford conjugate: rev(a) * (-1)^r, where r is the number of negative-metric basis vectors in each blade.",
        [](const MV& a) { return Qel::GA::GetConjugate(a); });
}
template <class MV>
void def_grade_proj(py::module_& m) {
    m.def(
        "grade_proj", [](const MV& a, std::uint32_t grade) { return Pruned(Qel::GA::GetGradeProjection(a, grade)); },
        py::arg("a"), py::arg("grade"), "Extract grade-k part <A>_k.");
}
template <class MV>
void def_scalar(py::module_& m) {
    m.def(
        "scalar", [](const MV& a) { return Qel::GA::GetScalar(a); }, py::arg("a"),
        "Return the scalar coefficient of a.");
}
template <class MV>
void def_complement(py::module_& m) {
    def_unary<MV>(m, "complement",
                  "Compute the unsigned complement: blade mask is bitwise XOR with pseudoscalar; "
                  "complement(complement(A))=A for all dimensions and signatures.  This is a purely combinatorial "
                  "operation, NOT the Clifford dual.  Use dual() for the geometrically correct dual.",
                  [](const MV& a) { return Qel::GA::GetComplement(a); });
}
template <class MV>
void def_dual(py::module_& m) {
    def_unary<MV>(m, "dual",
                  "Compute the signed dual *A = A . I^{-1}. The dual-of-dual may introduce a sign depending on "
                  "dimension and signature.  In G(3,0): *(a^b) = a x b (cross product).",
                  [](const MV& a) {
                      // GetDual writes into an out-parameter, so the lambda supplies the result
                      // and returns it. def_unary then prunes it.
                      MV result;
                      Qel::GA::GetDual(result, a);
                      return result;
                  });
}
template <class MV>
void def_ldual(py::module_& m) {
    def_unary<MV>(m, "ldual",
                  "Compute the left dual I . A (left multiplication by the pseudoscalar, no inverse needed).  "
                  "In G(3,0): I.(a^b) = -(a x b).",
                  [](const MV& a) { return Qel::GA::GetLeftDual(a); });
}
template <class MV>
void def_magnitude_sq(py::module_& m) {
    m.def(
        "magnitude_sq", [](const MV& a) { return Qel::GA::GetMagnitudeSquared(a); }, py::arg("a"),
        "Return sum of squared coefficients.");
}
template <class MV>
void def_magnitude(py::module_& m) {
    m.def(
        "magnitude", [](const MV& a) { return static_cast<double>(Qel::GA::GetMagnitude(a)); }, py::arg("a"),
        "Return sqrt(sum of squared coefficients).");
}
template <class MV>
void def_is_zero(py::module_& m) {
    m.def(
        "is_zero", [](const MV& a) { return a.IsZero(); }, py::arg("a"), "Return True if all blades are zero.");
}
template <class MV>
void def_is_scalar(py::module_& m) {
    m.def(
        "is_scalar",
        [](const MV& a) {
            // The scalar term (id 0) is skipped, and so is any term whose value IsZeroValue
            // accepts. An empty multivector therefore counts as scalar.
            for (const auto& e : a.coefficients)
                if (e.id != 0 && !a.IsZeroValue(e.value)) return false;
            return true;
        },
        py::arg("a"), "Return True if only the scalar blade is non-zero.");
}
template <class MV>
void def_grades(py::module_& m) {
    m.def(
        "grades",
        [](const MV& a) {
            // seen has one bit per grade, the grade being the popcount of the id. For example,
            // nonzero terms with ids 0 and 3 (0b11) set bits 0 and 2, so seen = 0b101 and the
            // result is [0, 2].
            std::uint64_t seen = 0;  // grades are at most 32
            for (const auto& e : a.coefficients)
                if (!a.IsZeroValue(e.value)) seen |= std::uint64_t(1) << std::popcount(e.id);
            std::vector<std::uint32_t> out;
            // Scanning all 64 bits from 0 upward yields the grades in ascending order without a
            // sort.
            for (std::uint32_t g = 0; g < 64; ++g)
                if ((seen >> g) & 1u) out.push_back(g);
            return out;
        },
        py::arg("a"), "Return the list of grades present in this multivector (0..dim), sorted ascending.");
}
template <class MV>
void def_is_grade(py::module_& m) {
    m.def(
        "is_grade",
        [](const MV& a, std::uint32_t grade) {
            // A term fails only if it is nonzero and its popcount differs from grade. An empty or
            // all-zero multivector is therefore of every grade.
            for (const auto& e : a.coefficients)
                if (!a.IsZeroValue(e.value) && static_cast<std::uint32_t>(std::popcount(e.id)) != grade) return false;
            return true;
        },
        py::arg("a"), py::arg("grade"),
        "Return True if all non-zero blades of the multivector are of the given grade.");
}

// Zeroes every entry of a copy of a that keep() refuses, then prunes.
template <class MV, class Keep>
MV Restrict(const MV& a, Keep keep) {
    // Refused terms keep their place and get a zero value instead of being erased, so the loop
    // over coefficients never changes the vector's size. Removing them is left to Pruned.
    MV result(a);
    for (auto& e : result.coefficients)
        if (!keep(e.id)) e.value = typename MV::value_type(0);
    return Pruned(std::move(result));
}

template <class MV>
void def_project_onto(py::module_& m) {
    // A term of a is kept when b.Find locates an entry with the same id. The lookup runs once per
    // term of a.
    m.def(
        "project_onto",
        [](const MV& a, const MV& b) { return Restrict(a, [&](std::uint32_t id) { return b.Find(id) != nullptr; }); },
        py::arg("a"), py::arg("b"), "Restrict a to the blade set of b (retain a's blades that are non-zero in b).");
}
template <class MV>
void def_project_onto_mask(py::module_& m) {
    m.def(
        "project_onto_mask",
        [](const MV& a, const std::vector<std::uint32_t>& ids) {
            // The id list is turned into a mask once, before the loop. After that, each of a's
            // terms costs one Contains test, however many ids were given.
            const auto mask = ToBladeMask<typename MV::blade_type>(ids);
            return Restrict(a, [&](std::uint32_t id) { return mask.Contains(id); });
        },
        py::arg("a"), py::arg("ids"), "Restrict a to the given blade ids (exact membership).");
}

}  // namespace vorn
