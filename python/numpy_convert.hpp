// Library matrices and arrays -> fresh NumPy arrays of the coefficient type.
//
// NumPy is loaded by pybind11 on the first array creation or conversion, so
// importing a module never imports it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "linalg/array.hpp"
#include "linalg/matrix.hpp"

namespace vorn {

namespace py = pybind11;

// Shape (rows, cols); (0, 0) for a matrix that holds no elements.
template <class T>
py::array_t<T> MatrixToArray(const Qel::CMatrix<T>& M) {
    const auto rows = static_cast<py::ssize_t>(M.Rows()), cols = static_cast<py::ssize_t>(M.Cols());
    py::array_t<T> result({rows, cols});
    auto view = result.template mutable_unchecked<2>();  // a fresh array is 2-D and writeable
    if (M.count) std::copy_n(M.data.data(), M.count, view.mutable_data(0, 0));
    return result;
}

// A new row-major array of the given shape holding the array's whole storage;
// the shape must describe exactly its elements.
template <class T>
py::array_t<T> ArrayToNumpy(const Qel::CArray<T>& A, const std::vector<py::ssize_t>& shape) {
    std::uint64_t elements = 1;
    for (auto e : shape) elements *= static_cast<std::uint64_t>(e);
    if (elements != A.count) throw std::logic_error("array shape does not match its element count");
    py::array_t<T> result(shape);
    if (A.count) std::copy_n(A.data.data(), A.count, result.mutable_data());
    return result;
}

}  // namespace vorn
