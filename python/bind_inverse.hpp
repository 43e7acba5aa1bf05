// The general multivector inverse of the double builds.
#pragma once

#include <stdexcept>

#include <pybind11/pybind11.h>

#include "ga/inverse.hpp"
#include "python/algebra.hpp"
#include "python/unlocked.hpp"

namespace vorn {

namespace py = pybind11;

// The int64 builds register their modular inv in this place instead.
template <class MV>
void def_inv(py::module_& m) {
    if constexpr (!kIntegerBuild<MV>) {
        m.def(
            "inv",
            [](const MV& a) {
                return Unlocked(
                    IdRankAtLeast(a, ReleaseFrom::kInverseRank),
                    [](const MV& x) {
                        MV result(1e-12);
                        if (Qel::GA::Inverse(result, x) != Qel::GA::kInverseOk)
                            throw std::runtime_error("Multivector is not invertible");
                        result.Prune();
                        return result;
                    },
                    a);
            },
            py::arg("a"), "Multiplicative inverse");
    }
}

}  // namespace vorn
