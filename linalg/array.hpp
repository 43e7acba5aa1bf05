// Dense n-dimensional array in row-major order.
//
// An array is either filled (every extent >= 1, data holds count elements) or
// empty (no dimensions, no data): sizing to a zero extent empties it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/expects.hpp"
#include "linalg/stride_iterator.hpp"

namespace Qel {

template <class T>
class CArray {
public:
    using value_type = T;
    using Position = std::vector<std::uint64_t>;

    std::vector<T> data;                 // row-major, exactly count elements
    std::vector<std::uint64_t> extents;  // outermost first
    std::vector<std::uint64_t> strides;  // last is 1
    std::uint64_t ndims = 0;
    std::uint64_t count = 0;

    static std::string Location(const char* member) {
        return "Qel::CArray<" + std::string(TypeName<T>::value) + ">::" + member;
    }

    // Elements already stored keep their storage positions up to the new
    // length; new elements are 0.
    void Allocate(const std::vector<std::uint64_t>& newExtents) {
        if (newExtents.empty()) {
            Clear();
            return;
        }
        // A product that does not fit would leave data shorter than the
        // extents claim; refuse it like any other impossible allocation.
        std::uint64_t total = 1;
        for (auto e : newExtents) {
            if (e == 0) {
                Clear();
                return;
            }
            if (total > std::numeric_limits<std::uint64_t>::max() / e) throw std::length_error("array too large");
            total *= e;
        }
        ndims = newExtents.size();
        extents = newExtents;
        strides.assign(ndims, 1);
        for (std::uint64_t i = ndims - 1; i > 0; --i) strides[i - 1] = strides[i] * extents[i];
        count = total;
        data.resize(count, T(0));
    }

    void Allocate(std::uint32_t d0, std::uint32_t d1, std::uint32_t d2) {
        Allocate(std::vector<std::uint64_t>{d0, d1, d2});
    }

    void Clear() {
        std::vector<T>().swap(data);
        extents.clear();
        strides.clear();
        count = 0;
        ndims = 0;
    }

    // Unchecked in release builds: the position holds ndims indices, each
    // below its extent.
    std::uint64_t GetOffset(const Position& position) const {
        VORN_EXPECTS(position.size() == ndims);
        std::uint64_t offset = 0;
        for (std::uint64_t i = 0; i < ndims; ++i) {
            VORN_EXPECTS(position[i] < extents[i]);
            offset += position[i] * strides[i];
        }
        return offset;
    }
    T* At(const Position& position) { return data.data() + GetOffset(position); }
    const T* At(const Position& position) const { return data.data() + GetOffset(position); }

    CStrideIterator<T> Begin(const Position& position) {
        CheckPosition(position);
        return CStrideIterator<T>(data.data() + GetOffset(position), LastStride());
    }
    CStrideIteratorConst<T> Begin(const Position& position) const {
        CheckPosition(position);
        return CStrideIteratorConst<T>(data.data() + GetOffset(position), LastStride());
    }

    // Reshapes keeping every element of the overlapping box at its position;
    // the rest is 0.
    void Resize(const std::vector<std::uint64_t>& newExtents) {
        if (count == 0) {
            Allocate(newExtents);
            return;
        }
        if (newExtents.size() != ndims)
            ThrowLocated(Location("Resize"), 228, "Can only resize to array of same dimension");
        const CArray old = *this;
        Allocate(newExtents);
        if (count == 0) return;
        std::fill(data.begin(), data.end(), T(0));

        std::vector<std::uint64_t> overlap(ndims);
        for (std::uint64_t i = 0; i < ndims; ++i) overlap[i] = std::min(old.extents[i], extents[i]);
        const std::uint64_t run = overlap[ndims - 1];

        // Odometer over the dimensions before the last, dimension 0 fastest;
        // each position copies one contiguous run of the last dimension.
        Position position(ndims, 0);
        for (;;) {
            CStrideIterator<T> to = Begin(position);
            CStrideIteratorConst<T> from = old.Begin(position);
            std::copy_n(from.Get(), run, to.Get());
            std::uint64_t d = 0;
            for (; d + 1 < ndims; ++d) {
                if (++position[d] < overlap[d]) break;
                position[d] = 0;
            }
            if (d + 1 >= ndims) break;
        }
    }

private:
    void CheckPosition(const Position& position) const {
        if (position.size() != ndims) ThrowLocated(Location("Begin"), 629, "Position array is not of correct size");
    }
    std::uint64_t LastStride() const { return ndims ? strides[ndims - 1] : 1; }
};

}  // namespace Qel
