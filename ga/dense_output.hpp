// The dense builders (product matrices, product tensors) size their result
// themselves and then write its elements in row-major order through
// RowMajorData. The library's own arrays and matrices are one such result;
// the Python layer passes NumPy arrays that way, with its own overload.
#pragma once

#include "linalg/array.hpp"

namespace Qel::GA {

template <class T>
T* RowMajorData(Qel::CArray<T>& A) {
    return A.data.data();
}

}  // namespace Qel::GA
