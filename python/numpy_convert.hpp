// Library matrices and arrays -> fresh NumPy arrays of the coefficient type.
//
// NumPy is loaded by pybind11 on the first array creation or conversion, so
// importing a module never imports it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>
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

// A matrix built in place in a new NumPy array, for the large product
// matrices: it saves a second matrix-sized buffer and a copy. It is sized once
// (SetSize or Resize, both from empty) and every element is written by the
// builder afterwards; a matrix without elements is shape (0, 0).
template <class T>
class CNumpyMatrix {
public:
    // NumPy is loaded here, before the library runs, so that a failing import
    // reaches the caller as its own error rather than inside a wrap chain.
    CNumpyMatrix() { (void)py::dtype::of<T>(); }

    void SetSize(std::uint64_t rows, std::uint64_t cols) {
        if (rows == 0 || cols == 0) rows = cols = 0;
        array.emplace(std::vector<py::ssize_t>{static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(cols)});
        nrows = rows;
        ncols = cols;
    }
    void Resize(std::uint64_t rows, std::uint64_t cols) { SetSize(rows, cols); }
    std::uint64_t Rows() const { return nrows; }
    std::uint64_t Cols() const { return ncols; }

    py::array_t<T> Release() {
        if (!array) SetSize(0, 0);
        return std::move(*array);
    }

    friend T* RowMajorData(CNumpyMatrix& M) { return M.array->mutable_data(); }

private:
    std::optional<py::array_t<T>> array;
    std::uint64_t nrows = 0, ncols = 0;
};

}  // namespace vorn
