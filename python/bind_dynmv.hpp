// The Python class DynMV: owns one native multivector.
#pragma once

#include <cstdint>
#include <map>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include "python/convert.hpp"

namespace vorn {

namespace py = pybind11;

template <class MV>
void def_dynmv(py::module_& m) {
    using T = typename MV::value_type;
    using Blade = typename MV::blade_type;
    // py::class_<MV> wraps the native type itself, so each DynMV instance owns one MV and the
    // methods work on it in place.
    py::class_<MV>(m, "DynMV")
        .def(py::init<>())
        .def(
            "set",
            [](MV& self, std::uint32_t blade_id, T value) {
                // The id is checked before SetValue, so a refused id raises and leaves self
                // unchanged.
                CheckBladeId<Blade>(blade_id);
                self.SetValue(value, blade_id);
            },
            py::arg("blade_id"), py::arg("value"))
        .def(
            "get",
            [](const MV& self, std::uint32_t blade_id) {
                const T* v = self.Find(blade_id);
                // A blade with no stored entry reads as 0 rather than raising.
                return v ? *v : T(0);
            },
            py::arg("blade_id"))
        .def("to_dict",
             [](const MV& self) {
                 // Typed, so the signature names the key and coefficient types.
                 py::typing::Dict<std::uint32_t, T> d;
                 // Walks the stored entries in storage order, stored zeros included, since nothing
                 // prunes here.
                 for (const auto& e : self.coefficients) d[py::int_(e.id)] = py::cast(e.value);
                 return d;
             })
        .def(
            "from_dict",
            [](MV& self, const std::map<std::uint32_t, T>& coeffs) {
                // Validate everything first so a refused dict leaves self as it was.
                for (const auto& kv : coeffs) CheckBladeId<Blade>(kv.first);
                decltype(self.coefficients) fresh;
                fresh.reserve(coeffs.size());
                // std::map keys are unique and ascending, so fresh has no duplicate ids and needs
                // no sort.
                for (const auto& kv : coeffs) fresh.push_back({kv.first, kv.second});  // ascending already
                // The swap replaces every old entry at once; ids absent from the dict are gone
                // afterwards.
                self.coefficients.swap(fresh);
            },
            py::arg("coeffs"))
        .def("blade_count", [](const MV& self) { return static_cast<std::uint32_t>(self.size()); })
        .def("reset", [](MV& self) { self.Reset(); })
        .def("prune", [](MV& self) { self.Prune(); });
}

}  // namespace vorn
