// Two-dimensional CArray: rows on axis 0, columns on axis 1, row-major.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/expects.hpp"
#include "linalg/array.hpp"

namespace Qel {

template <class T>
class CMatrix : public CArray<T> {
public:
    std::uint64_t rowAxis = 0;
    std::uint64_t colAxis = 1;

    CMatrix() = default;

    static std::string Location(const char* member) {
        return "Qel::CMatrix<" + std::string(TypeName<T>::value) + ">::" + member;
    }

    // 0 for an empty matrix.
    std::uint64_t Rows() const { return this->count ? this->extents[rowAxis] : 0; }
    std::uint64_t Cols() const { return this->count ? this->extents[colAxis] : 0; }

    // Keeps the first elements in storage order; callers fill it afterwards.
    void SetSize(std::uint64_t rows, std::uint64_t cols) {
        WrapErrors(Location("SetSize"), 148, "Error resizing matrix", [&] {
            this->Allocate(std::vector<std::uint64_t>{rows, cols});
        });
    }

    // Keeps each element of the overlapping top-left block at its (row, col).
    void Resize(std::uint64_t rows, std::uint64_t cols) {
        WrapErrors(Location("Resize"), 124, "Error resizing matrix:", [&] {
            CArray<T>::Resize(std::vector<std::uint64_t>{rows, cols});
        });
    }

    // Unchecked in release builds: callers keep row < Rows() and col < Cols()
    // (a column past the end would still land inside the data, in the next row).
    T& operator()(std::uint64_t row, std::uint64_t col) {
        VORN_EXPECTS(row < Rows() && col < Cols());
        return this->data[row * this->extents[colAxis] + col];
    }
    const T& operator()(std::uint64_t row, std::uint64_t col) const {
        VORN_EXPECTS(row < Rows() && col < Cols());
        return this->data[row * this->extents[colAxis] + col];
    }

    // Every matrix here is stored row-major already.
    void ToRowMajor() {}
};

}  // namespace Qel
