// Product tensors as NumPy arrays: O[k, i, j] over the blade sets of a_ids,
// b_ids and c_ids (ga/product_tensor.hpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "ga/involution_code.hpp"
#include "ga/product_tensor.hpp"
#include "python/algebra.hpp"
#include "python/convert.hpp"
#include "python/numpy_convert.hpp"
#include "python/unlocked.hpp"

namespace vorn {

namespace py = pybind11;

// The one body behind product_tensor_gp, _ip and _op: `product` alone picks the rule.
template <class MV>
py::array_t<typename MV::value_type> ProductTensor(const std::vector<std::uint32_t>& a_ids,
                                                   const std::vector<std::uint32_t>& b_ids,
                                                   const std::vector<std::uint32_t>& c_ids, bool left_to_right,
                                                   const std::string& left_inv, const std::string& right_inv,
                                                   const std::string& c_inv, const std::string& product) {
    using Blade = typename MV::blade_type;
    // All three id lists are checked before anything else, so a bad id throws before NumPy is
    // loaded or any array is made.
    const auto ASet = ToBladeMask<Blade>(a_ids);
    const auto BSet = ToBladeMask<Blade>(b_ids);
    const auto CSet = ToBladeMask<Blade>(c_ids);
    // The three involution strings are parsed under the lock. Each keyword defaults to "id".
    const auto left = Qel::GA::ParseInvolution(left_inv);
    const auto right = Qel::GA::ParseInvolution(right_inv);
    const auto result = Qel::GA::ParseInvolution(c_inv);
    // Pairs of blades, and the cells they fill, counted from the id lists.
    const std::uint64_t pairs = std::uint64_t(a_ids.size()) * b_ids.size();
    // O starts unsized. EvalProductTensor sizes it through Allocate, and Build returns a (0, 0)
    // array if it never does.
    CNumpyTensor<typename MV::value_type> O;
    return O.Build([&] {
        // Work is estimated as pairs*(1+|c|): 16 a ids, 16 b ids and 127 c ids give 256*128 =
        // 32768, which reaches kDenseCells. The release waits until Allocate creates the array, so
        // the lock is dropped once and taken back only at the end.
        Unlocked<EReleaseFrom::kResultCreated>(pairs * (1 + c_ids.size()) >= ReleaseFrom::kDenseCells, [&] {
            // The product string alone picks the rule for the tensor.
            Qel::GA::EvalProductTensor(O, product, ASet, BSet, CSet, left_to_right, left, right, result);
        });
    });
}

template <class MV>
void def_product_tensor(py::module_& m, const char* name, const char* doc, const char* default_product) {
    // Python sees "_product" as a keyword whose default names each function's rule, so one body
    // serves all three.
    m.def(name, &ProductTensor<MV>, py::arg("a_ids"), py::arg("b_ids"), py::arg("c_ids"),
          py::arg("left_to_right") = true, py::arg("left_inv") = "id", py::arg("right_inv") = "id",
          py::arg("c_inv") = "id", py::arg("_product") = default_product, doc);
}

template <class MV>
void def_product_tensor_gp(py::module_& m) {
    def_product_tensor<MV>(m, "product_tensor_gp", "Build the 3D geometric-product tensor O[k,i,j] from blade masks.",
                           "gp");
}
template <class MV>
void def_product_tensor_ip(py::module_& m) {
    def_product_tensor<MV>(m, "product_tensor_ip", "Build the 3D inner-product tensor O[k,i,j] from blade masks.",
                           "ip");
}
template <class MV>
void def_product_tensor_op(py::module_& m) {
    def_product_tensor<MV>(m, "product_tensor_op", "Build the 3D outer-product tensor O[k,i,j] from blade masks.",
                           "op");
}

}  // namespace vorn
