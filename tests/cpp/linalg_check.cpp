// Checks of the dense array and matrix internals that no Python function
// reaches directly (reshaping filled matrices, iterators, located errors).
// Built and run by tests/test_matrices_linalg.py; prints each failure.
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "linalg/matrix.hpp"

#include "check.hpp"
#include "filled_matrix.hpp"

// An empty matrix must be empty in every view at once: zero count and dimensions, no extents,
// strides or data, and zero rows and columns, so a half-cleared state fails the test.
template <class T>
static bool IsEmpty(const Qel::CMatrix<T>& m) {
    return m.count == 0 && m.ndims == 0 && m.extents.empty() && m.strides.empty() && m.data.empty() && m.Rows() == 0 &&
           m.Cols() == 0;
}

// Runs every check for element type T; t is the type name as it appears in located error texts, so
// the expected messages are built per type.
template <class T>
static void CheckAll(const std::string& t) {
    using V = std::vector<T>;
    {
        Qel::CMatrix<T> m;
        CHECK(IsEmpty(m) && m.rowAxis == 0 && m.colAxis == 1);
        // A zero in either extent leaves the matrix fully empty rather than holding a zero-width
        // shape.
        m.SetSize(0, 5);
        CHECK(IsEmpty(m));
        m.SetSize(5, 0);
        CHECK(IsEmpty(m));
        // Strides {3, 1} put element (i, j) at offset 3*i + j, and the new storage is zero-filled.
        m.Resize(2, 3);
        CHECK(m.Rows() == 2 && m.Cols() == 3 && m.data == V(6, T(0)));
        CHECK((m.strides == std::vector<std::uint64_t>{3, 1}));
    }
    const V six{1, 2, 3, 4, 5, 6};
    {
        auto m = Filled<T>(2, 3, six);
        CHECK(m(1, 0) == T(4) && m(0, 2) == T(3));
        // Resize keeps the overlap box by position: of {1,2,3 / 4,5,6}, rows 0..1 and columns 0..1
        // give 1,2 and 4,5, and the new third row is zero.
        m.Resize(3, 2);
        CHECK(m.Rows() == 3 && m.Cols() == 2 && (m.data == V{1, 2, 4, 5, 0, 0}));
    }
    {
        auto m = Filled<T>(2, 3, six);
        m.Resize(1, 4);
        CHECK(m.Rows() == 1 && m.Cols() == 4 && (m.data == V{1, 2, 3, 0}));
    }
    {
        auto m = Filled<T>(2, 3, six);
        // Each old row lands at the new row stride of 5, so value 4 moves to offset 5, and all
        // padding is zero.
        m.Resize(3, 5);
        CHECK((m.data == V{1, 2, 3, 0, 0, 4, 5, 6, 0, 0, 0, 0, 0, 0, 0}));
    }
    {
        auto m = Filled<T>(2, 3, six);
        // SetSize, unlike Resize, keeps the flat data and only changes the shape, so (1, 0) now
        // reads offset 2, value 3.
        m.SetSize(3, 2);
        CHECK(m.Rows() == 3 && m.Cols() == 2 && m.data == six);
        CHECK(m(1, 0) == T(3));
    }
    {
        auto m = Filled<T>(2, 3, six);
        // Growing by SetSize appends zeros after the existing flat data.
        m.SetSize(2, 4);
        CHECK((m.data == V{1, 2, 3, 4, 5, 6, 0, 0}));
    }
    {
        auto m = Filled<T>(2, 3, six);
        m.Resize(0, 4);
        CHECK(IsEmpty(m));
    }
    {
        auto m = Filled<T>(2, 3, six);
        m.ToRowMajor();
        CHECK(m.data == six && m.Rows() == 2);
    }
    {
        Qel::CArray<T> a;
        a.Allocate(2, 3, 4);
        // For (1, 2, 3): 1*12 + 2*4 + 3 = 23, the last element.
        CHECK((a.strides == std::vector<std::uint64_t>{12, 4, 1}) && a.count == 24 && a.ndims == 3);
        CHECK(a.data == V(24, T(0)));
        CHECK(a.At({1, 2, 3}) == a.data.data() + 23 && a.GetOffset({1, 2, 3}) == 23);
        for (std::uint64_t i = 0; i < 24; ++i) a.data[i] = T(i);
        // A 3-D reshape moves whole runs of the last dimension, per overlap box.
        a.Resize({3, 2, 2});
        // The overlap box is 2x2x2, so runs 0,1 / 4,5 / 12,13 / 16,17 move over; the third slab
        // has no source and stays zero.
        CHECK((a.data == V{0, 1, 4, 5, 12, 13, 16, 17, 0, 0, 0, 0}));
        // New strides are {4, 2, 1}, so (1, 1, 0) is offset 6, holding 16.
        auto it = a.Begin({1, 1, 0});
        CHECK(*it == T(16) && it.Stride() == 1);
        ++it;
        CHECK(*it == T(17));
        // No extents, or any zero extent, resets even a filled array to fully empty.
        a.Allocate(std::vector<std::uint64_t>{});
        CHECK(a.count == 0 && a.ndims == 0 && a.data.empty());
        a.Allocate(2, 0, 4);
        CHECK(a.count == 0 && a.ndims == 0 && a.extents.empty());
    }
    {
        Qel::CArray<T> a;
        a.Allocate(std::vector<std::uint64_t>{4});
        for (std::uint64_t i = 0; i < 4; ++i) a.data[i] = T(i + 1);
        // In one dimension Resize pads with zeros when growing and truncates when shrinking.
        a.Resize({6});
        CHECK((a.data == V{1, 2, 3, 4, 0, 0}));
        a.Resize({2});
        CHECK((a.data == V{1, 2}));
    }

    // Located errors and wraps.
    {
        Qel::CArray<T> a;
        a.Allocate(2, 3, 4);
        CHECK_TEXT(a.Resize({2, 3}),
                   "Qel::CArray<" + t + ">::Resize, line 228: Can only resize to array of same dimension");
        CHECK_TEXT(a.Begin({1, 2}), "Qel::CArray<" + t + ">::Begin, line 629: Position array is not of correct size");
        T x{};
        CHECK_TEXT(CStrideIterator<T>(&x, 0),
                   "CStrideIterator<" + t + ">::CStrideIterator, line 71: Stride must not be zero.");
    }
    {
        Qel::CMatrix<T> m = Filled<T>(2, 3, six);
        // A huge size fails inside the allocation and arrives wrapped.
        const std::string text = ErrorText([&] { m.SetSize(std::uint64_t(1) << 40, std::uint64_t(1) << 40); });
        const std::string tail = "\nQel::CMatrix<" + t + ">::SetSize, line 148: Error resizing matrix";
        CHECK(text.size() > tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0);
        Qel::CMatrix<T> r = Filled<T>(2, 3, six);
        const std::string rtext = ErrorText([&] { r.Resize(std::uint64_t(1) << 40, std::uint64_t(1) << 40); });
        const std::string rtail = "\nQel::CMatrix<" + t + ">::Resize, line 124: Error resizing matrix:";
        CHECK(rtext.size() > rtail.size() && rtext.compare(rtext.size() - rtail.size(), rtail.size(), rtail) == 0);
    }
}

int main() {
    CheckAll<double>("double");
    // The located error texts name std::int64_t as __int64.
    CheckAll<std::int64_t>("__int64");
    return Verdict();
}
