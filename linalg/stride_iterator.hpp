// Iterators that walk a dense array with a fixed element stride.
//
// They stand outside namespace Qel, like their location literals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/errors.hpp"

// Two templates walk every step-th element of an array of T: one gives mutable access, and one
// gives read-only access and can be built from the mutable one by copying its pointer and stride.
// Both constructors throw through Qel::ThrowLocated on a zero stride. Increment adds the stride to
// the pointer, indexing scales by it, and equality compares pointers alone, ignoring stride.
template <class T>
class CStrideIteratorConst;

template <class T>
class CStrideIterator {
public:
    CStrideIterator(T* pointer, std::uint64_t stride) : ptr(pointer), step(stride) {
        if (stride == 0)
            Qel::ThrowLocated("CStrideIterator<" + std::string(Qel::TypeName<T>::value) + ">::CStrideIterator", 71,
                              "Stride must not be zero.");
    }

    T& operator*() const { return *ptr; }
    T* operator->() const { return ptr; }
    // Example: with stride 3, it[2] reads ptr[6], the third element of the walk; no bounds are
    // checked.
    T& operator[](std::uint64_t i) const { return ptr[i * step]; }
    CStrideIterator& operator++() {
        // With stride 4 from element 0, two increments reach element 8; the caller keeps the
        // pointer within the array or one past it.
        ptr += step;
        return *this;
    }
    CStrideIterator operator++(int) {
        CStrideIterator before = *this;
        ptr += step;
        return before;
    }
    bool operator==(const CStrideIterator& other) const { return ptr == other.ptr; }

    T* Get() const { return ptr; }
    std::uint64_t Stride() const { return step; }

private:
    T* ptr;
    std::uint64_t step;  // in elements, never 0
};

template <class T>
class CStrideIteratorConst {
public:
    CStrideIteratorConst(const T* pointer, std::uint64_t stride) : ptr(pointer), step(stride) {
        if (stride == 0)
            Qel::ThrowLocated(
                "CStrideIteratorConst<" + std::string(Qel::TypeName<T>::value) + ">::CStrideIteratorConst", 71,
                "Stride must not be zero.");
    }
    // Not explicit, so a mutable iterator converts implicitly; no zero check is needed, as the
    // source already passed one.
    CStrideIteratorConst(const CStrideIterator<T>& it) : ptr(it.Get()), step(it.Stride()) {}

    const T& operator*() const { return *ptr; }
    const T* operator->() const { return ptr; }
    const T& operator[](std::uint64_t i) const { return ptr[i * step]; }
    CStrideIteratorConst& operator++() {
        ptr += step;
        return *this;
    }
    CStrideIteratorConst operator++(int) {
        CStrideIteratorConst before = *this;
        ptr += step;
        return before;
    }
    bool operator==(const CStrideIteratorConst& other) const { return ptr == other.ptr; }

    const T* Get() const { return ptr; }
    std::uint64_t Stride() const { return step; }

private:
    const T* ptr;
    std::uint64_t step;  // in elements, never 0
};
