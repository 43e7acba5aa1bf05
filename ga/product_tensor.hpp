// Product tensors: O[k, i, j] = +1, -1 or 0 such that the k-th coefficient of
// cInv(leftInv(x) o rightInv(y)) (or of y o x) over CSet is
// sum_ij O[k, i, j] x_i y_j for x over ASet and y over BSet.
//
// O is a Qel::CArray<T>, or any array type with a three-extent Allocate and a
// RowMajorData(O) overload (the Python layer builds straight into a NumPy
// array that way).
#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "ga/blade.hpp"
#include "ga/blade_id_table.hpp"
#include "ga/blade_mask.hpp"
#include "ga/dense_output.hpp"
#include "ga/involution_code.hpp"

namespace Qel::GA {

// Extents {|CSet|, |ASet|, |BSet|}; pairs whose product blade lies outside
// CSet, and pairs the rule refuses, leave their element 0. The left
// involution always applies to the blade of ASet and the right one to the
// blade of BSet, whichever is the left factor.
template <class Rule, class Tensor, class Blade>
void EvalProductTensor(Tensor& O, const CBladeMask<Blade>& ASet, const CBladeMask<Blade>& BSet,
                       const CBladeMask<Blade>& CSet, bool left_to_right, EInvolution leftInv, EInvolution rightInv,
                       EInvolution cInv) {
    const std::uint32_t nc = CSet.Count(), na = ASet.Count(), nb = BSet.Count();
    O.Allocate(nc, na, nb);
    if (nc == 0 || na == 0 || nb == 0) return;
    auto* const data = RowMajorData(O);
    using T = std::remove_reference_t<decltype(*data)>;
    const std::uint64_t kStride = std::uint64_t(na) * nb;
    std::fill_n(data, kStride * nc, T(0));

    // BSet's members with what the inner loop needs of each.
    struct Right {
        std::uint32_t id, signMask;
        int sign;
    };
    std::vector<Right> rights;
    rights.reserve(nb);
    BSet.ForEach([&](std::uint32_t b) {
        rights.push_back({b, Rule::template SignMask<Blade>(b), InvolutionSign<Blade>(rightInv, b)});
    });
    const CBladeRanks<Blade> results(CSet);

    std::uint64_t i = 0;
    ASet.ForEach([&](std::uint32_t a) {
        const std::uint32_t aMask = Rule::template SignMask<Blade>(a);
        const int aSign = InvolutionSign<Blade>(leftInv, a);
        T* const row = data + i * nb;
        for (std::uint64_t j = 0; j < rights.size(); ++j) {
            const Right& r = rights[j];
            const bool valid = left_to_right ? Rule::Valid(a, r.id) : Rule::Valid(r.id, a);
            std::uint32_t k;
            if (!valid || !results.Find(a ^ r.id, k)) continue;
            const int s = Blade::Parity(left_to_right ? r.id & aMask : a & r.signMask) ^ aSign ^ r.sign ^
                          InvolutionSign<Blade>(cInv, a ^ r.id);
            row[k * kStride + j] = s ? T(-1) : T(1);
        }
        ++i;
    });
}

// The product by name: "gp", "ip" or "op"; anything else is refused.
template <class Tensor, class Blade>
void EvalProductTensor(Tensor& O, std::string_view product, const CBladeMask<Blade>& ASet,
                       const CBladeMask<Blade>& BSet, const CBladeMask<Blade>& CSet, bool left_to_right,
                       EInvolution leftInv, EInvolution rightInv, EInvolution cInv) {
    if (product == "gp")
        EvalProductTensor<GP>(O, ASet, BSet, CSet, left_to_right, leftInv, rightInv, cInv);
    else if (product == "ip")
        EvalProductTensor<IP>(O, ASet, BSet, CSet, left_to_right, leftInv, rightInv, cInv);
    else if (product == "op")
        EvalProductTensor<OP>(O, ASet, BSet, CSet, left_to_right, leftInv, rightInv, cInv);
    else
        throw std::runtime_error("Unknown product: " + std::string(product));
}

}  // namespace Qel::GA
