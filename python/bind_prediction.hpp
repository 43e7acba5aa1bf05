// Blade-set prediction functions: which blade ids a product, or the other
// factor of a product, can hold.
#pragma once

#include <cstdint>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "ga/prediction.hpp"
#include "python/algebra.hpp"
#include "python/convert.hpp"
#include "python/unlocked.hpp"

namespace vorn {

namespace py = pybind11;

// Collects the ids in the order the mask's ForEach visits them. Reserving Count() first means the
// vector allocates once, and an empty mask gives an empty list.
template <class Blade>
std::vector<std::uint32_t> BladeMaskIds(const Qel::GA::CBladeMask<Blade>& mask) {
    std::vector<std::uint32_t> ids;
    ids.reserve(mask.Count());
    mask.ForEach([&ids](std::uint32_t id) { ids.push_back(id); });
    return ids;
}

// Forward prediction with the blades of A given as an id list.
template <class MV, class Rule>
void def_product_blade_mask_from_ids(py::module_& m, const char* name, const char* doc) {
    using Blade = typename MV::blade_type;
    // The Python keywords are a_ids, col_ids, left_to_right (default true) and complete (default
    // false). Both flags go unchanged to PredictBladeMaskFrom.
    m.def(
        name,
        [](const std::vector<std::uint32_t>& a_ids, const std::vector<std::uint32_t>& col_ids, bool left_to_right,
           bool complete) {
            // Each id is range-checked against Blade::count and throws invalid_argument while the
            // lock is still held. Repeated ids collapse into one set member.
            const auto A = ToBladeMask<Blade>(a_ids);
            const auto X = ToBladeMask<Blade>(col_ids);
            // The release measure counts a_ids with repeats, times the words of a blade set. With
            // Blade::count 1024 there are 16 words, so 32 ids give 512 and reach kPredictionWords.
            // No arguments are passed to Unlocked, since A and X belong to this call and need no
            // copy.
            return Unlocked(LongPrediction<Blade>(a_ids.size()), [&] {
                Qel::GA::CBladeMask<Blade> out;
                // A is handed over as a visitor that walks its set, so the predictor spreads A's
                // blades without needing a multivector.
                Qel::GA::PredictBladeMaskFrom<Rule>(
                    out, [&A](auto&& f) { A.ForEach(f); }, X, left_to_right, complete);
                // The id vector becomes a Python list only after Unlocked returns, once the lock
                // is held again.
                return BladeMaskIds(out);
            });
        },
        py::arg("a_ids"), py::arg("col_ids"), py::arg("left_to_right") = true, py::arg("complete") = false, doc);
}

template <class MV>
void def_product_blade_mask_gp_a(py::module_& m) {
    // The rule type alone separates this from the ip and op variants below. All three share the
    // one body above.
    def_product_blade_mask_from_ids<MV, Qel::GA::GP>(m, "product_blade_mask_gp_a",
                                                     "Predict output blade ids of GP from A-mask and B-mask.");
}
template <class MV>
void def_product_blade_mask_ip_a(py::module_& m) {
    def_product_blade_mask_from_ids<MV, Qel::GA::IP>(m, "product_blade_mask_ip_a",
                                                     "Predict output blade ids of IP from A-mask and B-mask.");
}
template <class MV>
void def_product_blade_mask_op_a(py::module_& m) {
    def_product_blade_mask_from_ids<MV, Qel::GA::OP>(m, "product_blade_mask_op_a",
                                                     "Predict output blade ids of OP from A-mask and B-mask.");
}

// Every x that forms, with some blade of a_ids, a contributing pair whose
// product blade lies in c_ids. The rules are symmetric, so left_to_right
// cannot change the set.
template <class MV, class Rule>
void def_product_blade_mask_inverse(py::module_& m, const char* name, const char* doc) {
    using Blade = typename MV::blade_type;
    // The Python signature keeps left_to_right so it matches the forward functions, but the value
    // is never read.
    m.def(
        name,
        [](const std::vector<std::uint32_t>& a_ids, const std::vector<std::uint32_t>& c_ids, bool /*left_to_right*/) {
            const auto A = ToBladeMask<Blade>(a_ids);
            const auto C = ToBladeMask<Blade>(c_ids);
            // The release measure is the same one as forward prediction: ids in a_ids times
            // blade-set words.
            return Unlocked(LongPrediction<Blade>(a_ids.size()), [&] {
                Qel::GA::CBladeMask<Blade> out;
                // The result is a union over A's blades, so it has to start empty.
                out.Clear();
                // For each blade b of A, this adds every x whose product with b can land on a
                // blade in C. The result is the union of these sets across A.
                A.ForEach([&](std::uint32_t b) { Qel::GA::AccumulateInverseBladeMask<Rule>(out, b, C); });
                return BladeMaskIds(out);
            });
        },
        py::arg("a_ids"), py::arg("c_ids"), py::arg("left_to_right") = true, doc);
}

template <class MV>
void def_product_blade_mask_inv_gp(py::module_& m) {
    // The docstring calls the result maximal: each x that could contribute is kept, whether or not
    // a solution uses it.
    def_product_blade_mask_inverse<MV, Qel::GA::GP>(
        m, "product_blade_mask_inv_gp", "Predict maximal B-mask blade ids for A*X=C from A-mask and C-mask.");
}
template <class MV>
void def_product_blade_mask_inv_ip(py::module_& m) {
    def_product_blade_mask_inverse<MV, Qel::GA::IP>(
        m, "product_blade_mask_inv_ip", "Predict maximal B-mask blade ids for A|X=C from A-mask and C-mask.");
}
template <class MV>
void def_product_blade_mask_inv_op(py::module_& m) {
    def_product_blade_mask_inverse<MV, Qel::GA::OP>(
        m, "product_blade_mask_inv_op", "Predict maximal B-mask blade ids for A^X=C from A-mask and C-mask.");
}

template <class MV>
void def_blade_mask(py::module_& m) {
    using Blade = typename MV::blade_type;
    // This one never releases the lock. GetBladeMask reads a in place, and only_nonzero (default
    // true) is passed straight through.
    m.def(
        "blade_mask",
        [](const MV& a, bool only_nonzero) {
            Qel::GA::CBladeMask<Blade> mask;
            Qel::GA::GetBladeMask(mask, a, only_nonzero);
            return BladeMaskIds(mask);
        },
        py::arg("a"), py::arg("only_nonzero") = true, "Return sorted list of blade ids present in a.");
}

// Forward prediction from the stored blades of a multivector.
template <class MV, class Rule>
void def_product_blade_mask_from_mv(py::module_& m, const char* name, const char* doc) {
    using Blade = typename MV::blade_type;
    m.def(
        name,
        [](const MV& a, const std::vector<std::uint32_t>& col_ids, bool left_to_right, bool complete) {
            const auto X = ToBladeMask<Blade>(col_ids);
            // a is passed as an argument to Unlocked, so a long call copies it under the lock
            // before release, and the body reads only that copy x. The measure is a's stored
            // blades times blade-set words.
            return Unlocked(
                LongPrediction<Blade>(a.size()),
                [&X, left_to_right, complete](const MV& x) {
                    Qel::GA::CBladeMask<Blade> out;
                    // Unlike the id-list form, the predictor here reads the multivector's stored
                    // blades directly.
                    Qel::GA::PredictBladeMask<Rule>(out, x, X, left_to_right, complete);
                    return BladeMaskIds(out);
                },
                a);
        },
        py::arg("a"), py::arg("col_ids"), py::arg("left_to_right") = true, py::arg("complete") = false, doc);
}

template <class MV>
void def_product_blade_mask_gp(py::module_& m) {
    def_product_blade_mask_from_mv<MV, Qel::GA::GP>(m, "product_blade_mask_gp",
                                                    "Predict output blade ids of geometric product A*X (or X*A).");
}
template <class MV>
void def_product_blade_mask_ip(py::module_& m) {
    def_product_blade_mask_from_mv<MV, Qel::GA::IP>(m, "product_blade_mask_ip",
                                                    "Predict output blade ids of inner product A|X (or X|A).");
}
template <class MV>
void def_product_blade_mask_op(py::module_& m) {
    def_product_blade_mask_from_mv<MV, Qel::GA::OP>(m, "product_blade_mask_op",
                                                    "Predict output blade ids of outer product A^X (or X^A).");
}

}  // namespace vorn
