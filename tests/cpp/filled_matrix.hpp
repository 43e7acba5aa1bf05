// A rows x cols matrix of the library's own type holding `values` in storage
// order (any entries not given stay as SetSize leaves them).
#pragma once

#include <cstdint>
#include <vector>

#include "linalg/matrix.hpp"

template <class T>
static Qel::CMatrix<T> Filled(std::uint64_t rows, std::uint64_t cols, std::vector<T> values) {
    Qel::CMatrix<T> m;
    m.SetSize(rows, cols);
    for (std::uint64_t i = 0; i < values.size(); ++i) m.data[i] = values[i];
    return m;
}
