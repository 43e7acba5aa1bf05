// Library matrices and arrays -> fresh NumPy arrays of the coefficient type.
//
// NumPy is loaded by pybind11 on the first array creation or conversion, so
// importing a module never imports it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "common/compiler.hpp"
#include "common/expects.hpp"
#include "linalg/matrix.hpp"
#include "python/unlocked.hpp"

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

// A failing NumPy import inside a library builder reaches the caller as
// itself, not inside the builder's located wrap chain: the wraps catch
// std::exception only, so it travels as this type until Build rethrows it.
struct CNumpyImportFailure {
    py::error_already_set error;
};

// A result array that a library builder sizes and fills in place: it saves a
// second buffer of the result's size and a copy. NumPy is loaded when the
// builder sizes it, after every check the builder makes first. A long build
// releases the interpreter lock once the array exists (Unlocked with
// EReleaseFrom::kResultCreated) and fills it without: no other thread can
// reach the array before it is returned.
template <class T>
class CNumpyResult {
public:
    // Runs build(), which sizes and fills this result, and returns the array.
    template <class Builder>
    py::array_t<T> Build(Builder&& build) {
        try {
            build();
        } catch (const CNumpyImportFailure& failure) {
            throw failure.error;
        }
        if (!array) Create({0, 0});
        return std::move(*array);
    }

    // Only once the builder has sized the result.
    friend T* RowMajorData(CNumpyResult& A) {
        VORN_EXPECTS(A.array.has_value());
        return A.data;
    }

protected:
    void Create(std::vector<py::ssize_t> shape) {
        VORN_EXPECTS(!LockReleased());  // Python objects are made with the lock only
        try {
            (void)py::dtype::of<T>();
        } catch (py::error_already_set& e) {
            throw CNumpyImportFailure{std::move(e)};
        }
        array.emplace(std::move(shape));
        data = array->mutable_data();  // a fresh array is writeable
        CLockReleased::ResultCreated();
    }

    // Created and dropped with the lock held.
    std::optional<py::array_t<T>> array;
    T* data = nullptr;
};

// A product matrix: sized once (SetSize or Resize, both from empty), every
// element written by the builder afterwards; a matrix without elements is
// shape (0, 0).
template <class T>
class CNumpyMatrix : public CNumpyResult<T> {
public:
    void SetSize(std::uint64_t rows, std::uint64_t cols) {
        if (rows == 0 || cols == 0) rows = cols = 0;
        this->Create({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(cols)});
        nrows = rows;
        ncols = cols;
    }
    void Resize(std::uint64_t rows, std::uint64_t cols) { SetSize(rows, cols); }
    std::uint64_t Rows() const { return nrows; }
    std::uint64_t Cols() const { return ncols; }

private:
    std::uint64_t nrows = 0, ncols = 0;
};

// A product tensor: shape {d0, d1, d2} even when an extent is 0; the builder
// writes every element.
template <class T>
class CNumpyTensor : public CNumpyResult<T> {
public:
    void Allocate(std::uint32_t d0, std::uint32_t d1, std::uint32_t d2) {
        RequireMemory(std::uint64_t(d0) * d1 * d2);
        this->Create({static_cast<py::ssize_t>(d0), static_cast<py::ssize_t>(d1), static_cast<py::ssize_t>(d2)});
    }

private:
    // On systems that overcommit memory, an array larger than the machine's
    // memory can be granted and the process killed later, while the zeros are
    // written; refuse it up front as an allocation failure (MemoryError).
    // Where the memory is not known, the allocation itself fails instead.
    static void RequireMemory(std::uint64_t count) {
        const std::uint64_t physical = vorn::PhysicalMemoryBytes();
        if (physical != 0 && count > physical / sizeof(T)) throw std::bad_alloc();
    }
};

}  // namespace vorn
