// Product tensors: O[k, i, j] = +1, -1 or 0 such that the k-th coefficient of
// cInv(leftInv(x) o rightInv(y)) (or of y o x) over CSet is
// sum_ij O[k, i, j] x_i y_j for x over ASet and y over BSet.
#pragma once

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "ga/blade_mask.hpp"
#include "ga/involution.hpp"
#include "ga/product_matrix.hpp"
#include "linalg/array.hpp"
#include "python/algebra.hpp"
#include "python/convert.hpp"
#include "python/numpy_convert.hpp"

namespace vorn {

namespace py = pybind11;

// A tensor is built natively and then copied into NumPy, so it needs twice its
// size at once. On systems that overcommit memory, a request that large can
// succeed and the process later be killed while the pages are touched;
// refuse it up front as an allocation failure (MemoryError) instead.
inline void RequireMemoryForTensor(std::uint64_t elements, std::uint64_t element_size) {
#if defined(_SC_PHYS_PAGES) && defined(_SC_PAGE_SIZE)
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && page > 0) {
        const std::uint64_t physical = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
        if (elements > physical / element_size / 2) throw std::bad_alloc();
    }
#else
    (void)elements;
    (void)element_size;
#endif
}

// Fills O with extents {|CSet|, |ASet|, |BSet|}; pairs whose product blade
// lies outside CSet, and pairs the rule rejects, leave their element 0.
template <class Rule, class T, class Blade>
void FillProductTensor(Qel::CArray<T>& O, const Qel::GA::CBladeMask<Blade>& ASet,
                       const Qel::GA::CBladeMask<Blade>& BSet, const Qel::GA::CBladeMask<Blade>& CSet,
                       bool left_to_right, Qel::GA::EInvolution left_inv, Qel::GA::EInvolution right_inv,
                       Qel::GA::EInvolution c_inv) {
    namespace d = Qel::GA::product_matrix_detail;
    RequireMemoryForTensor(std::uint64_t(CSet.Count()) * ASet.Count() * BSet.Count(), sizeof(T));
    O.Allocate(CSet.Count(), ASet.Count(), BSet.Count());
    if (O.count == 0) return;

    // BSet's members with what the inner loop needs of each.
    struct Right {
        std::uint32_t id, reorder;
        int sign;
    };
    std::vector<Right> rights;
    rights.reserve(BSet.Count());
    BSet.ForEach([&](std::uint32_t b) {
        rights.push_back({b, Blade::ReorderMask(b), d::InvolutionSign<Blade>(right_inv, b)});
    });
    const d::CRanks<Blade> results(CSet);

    T* const data = O.data.data();
    const std::uint64_t k_stride = O.strides[0], i_stride = O.strides[1];
    std::uint64_t i = 0;
    ASet.ForEach([&](std::uint32_t a) {
        const std::uint32_t a_reorder = Blade::ReorderMask(a);
        const int a_sign = d::InvolutionSign<Blade>(left_inv, a);
        T* const row = data + i * i_stride;
        for (std::uint64_t j = 0; j < rights.size(); ++j) {
            const Right& r = rights[j];
            int s = 0;
            const bool valid = left_to_right ? Rule::template Term<Blade>(a, a_reorder, r.id, s)
                                             : Rule::template Term<Blade>(r.id, r.reorder, a, s);
            std::uint32_t k;
            if (!valid || !results.Find(a ^ r.id, k)) continue;
            s ^= a_sign ^ r.sign ^ d::InvolutionSign<Blade>(c_inv, a ^ r.id);
            row[k * k_stride + j] = s ? T(-1) : T(1);
        }
        ++i;
    });
}

// The one body behind product_tensor_gp, _ip and _op: `product` alone picks the rule.
template <class MV>
py::array_t<typename MV::value_type> ProductTensor(const std::vector<std::uint32_t>& a_ids,
                                                   const std::vector<std::uint32_t>& b_ids,
                                                   const std::vector<std::uint32_t>& c_ids, bool left_to_right,
                                                   const std::string& left_inv, const std::string& right_inv,
                                                   const std::string& c_inv, const std::string& product) {
    using T = typename MV::value_type;
    using Blade = typename MV::blade_type;
    const auto ASet = ToBladeMask<Blade>(a_ids);
    const auto BSet = ToBladeMask<Blade>(b_ids);
    const auto CSet = ToBladeMask<Blade>(c_ids);
    const auto left = Qel::GA::ParseInvolution(left_inv);
    const auto right = Qel::GA::ParseInvolution(right_inv);
    const auto result = Qel::GA::ParseInvolution(c_inv);

    Qel::CArray<T> O;
    if (product == "gp")
        FillProductTensor<Qel::GA::GP>(O, ASet, BSet, CSet, left_to_right, left, right, result);
    else if (product == "ip")
        FillProductTensor<Qel::GA::IP>(O, ASet, BSet, CSet, left_to_right, left, right, result);
    else if (product == "op")
        FillProductTensor<Qel::GA::OP>(O, ASet, BSet, CSet, left_to_right, left, right, result);
    else
        throw std::runtime_error("Unknown product: " + product);

    // The shape comes from the member counts, so an empty set still gives its
    // (..., 0, ...) shape; the storage orders agree, so one block copy fills it.
    return ArrayToNumpy(O, {static_cast<py::ssize_t>(CSet.Count()), static_cast<py::ssize_t>(ASet.Count()),
                            static_cast<py::ssize_t>(BSet.Count())});
}

template <class MV>
void def_product_tensor(py::module_& m, const char* name, const char* doc, const char* default_product) {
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
