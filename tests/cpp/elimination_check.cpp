// Checks of Gaussian elimination, back substitution and row sorting on the
// small systems that no Python function can pose to the double instance
// (surplus rows, wide systems, empty systems, NaN candidates), and of a
// second arithmetic policy plugged into the same algorithm.
// Built and run by tests/test_elimination.py; prints each failure.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "linalg/elimination.hpp"

#include "check.hpp"
#include "filled_matrix.hpp"

using M = Qel::CMatrix<double>;
using GE = Qel::CMatrixAlgoGE<double>;
using Idx = GE::RowIndex;
using V = std::vector<double>;
static const double kNaN = std::numeric_limits<double>::quiet_NaN();
static const double kInf = std::numeric_limits<double>::infinity();

// Elimination, back substitution and sorting in the order callers use them;
// the status of the first step that does not return 0, else 0 with X filled.
static int Solve(M& X, M A, M B, Idx* idxOut = nullptr) {
    Idx idx;
    int status = GE::GaussElimination(idx, A, B);
    if (idxOut) *idxOut = idx;
    if (status) return status;
    status = GE::TriangularBackSub(idx, A, B);
    if (status) return status;
    GE::SortRows(X, idx, B);
    return 0;
}

static void Pivoting() {
    {
        // The pivot of column 0 is the second row.
        M X;
        Idx idx;
        CHECK(Solve(X, Filled<double>(2, 2, {0, 1, 1, 0}), Filled<double>(2, 2, {1, 0, 0, 1}), &idx) == 0);
        CHECK((idx == Idx{1, 0}));
        CHECK(X.Rows() == 2 && X.Cols() == 2 && (X.data == V{0, 1, 1, 0}));
    }
    {
        // |2| = |-2|: the earlier row keeps the pivot.
        M A = Filled<double>(2, 2, {2, 1, -2, 3}), B = Filled<double>(2, 2, {1, 0, 0, 1});
        Idx idx;
        CHECK(GE::GaussElimination(idx, A, B) == 0);
        CHECK((idx == Idx{0, 1}));
        CHECK((A.data == V{2, 1, 0, 4}) && (B.data == V{1, 0, 1, 1}));
        CHECK(GE::TriangularBackSub(idx, A, B) == 0);
        M X;
        GE::SortRows(X, idx, B);
        CHECK((X.data == V{0.375, -0.125, 0.25, 0.25}));
    }
    {
        // A later, strictly larger candidate wins; a NaN candidate never does.
        M A = Filled<double>(3, 1, {1, kNaN, -3}), B = Filled<double>(3, 1, {0, 0, 0});
        Idx idx;
        GE::GaussElimination(idx, A, B);
        CHECK(idx[0] == 2);
        M A2 = Filled<double>(2, 2, {kNaN, 1, 3, 1}), B2 = Filled<double>(2, 1, {0, 0});
        GE::GaussElimination(idx, A2, B2);
        CHECK((idx == Idx{1, 0}));
    }
    {
        // Columns without a usable pivot.
        M X;
        CHECK(Solve(X, Filled<double>(2, 2, {0, 1, 0, 2}), Filled<double>(2, 1, {1, 1})) == 1);
        CHECK(Solve(X, Filled<double>(2, 2, {0, 1, kNaN, 2}), Filled<double>(2, 1, {1, 1})) == 1);
        CHECK(Solve(X, Filled<double>(2, 2, {1, 2, 2, 4}), Filled<double>(2, 1, {1, 1})) == 1);
        CHECK(Solve(X, Filled<double>(1, 1, {-0.0}), Filled<double>(1, 1, {1})) == 1);
    }
}

static void Arithmetic() {
    {
        // factor = (1/3) * 5, not 5/3; the two differ in the last bit.
        M A = Filled<double>(2, 2, {3, 2, 5, 7}), B = Filled<double>(2, 1, {1, 1});
        Idx idx;
        CHECK(GE::GaussElimination(idx, A, B) == 0);
        CHECK((idx == Idx{1, 0}));  // 5 > 3
        const volatile double five = 5, three = 3, two = 2, seven = 7, one = 1;
        const double f = (one / five) * three;
        const double fDivided = three / five;
        const double expected = two - f * seven;
        CHECK(expected != two - fDivided * seven);
        CHECK(A(0, 1) == expected && A(0, 0) == 0.0);
        CHECK(B(0, 0) == one - f * one);
    }
    {
        // A row whose column entry is already 0 is still updated: 1 - 0 * inf
        // is NaN, which then offers no pivot.
        M A = Filled<double>(2, 2, {1, kInf, 0, 1}), B = Filled<double>(2, 1, {1, 1});
        Idx idx;
        CHECK(GE::GaussElimination(idx, A, B) == 1);
        CHECK(std::isnan(A(1, 1)));
        // A NaN diagonal is not zero: back substitution goes on.
        M T = Filled<double>(2, 2, {1, 1, 0, kNaN}), Y = Filled<double>(2, 1, {1, 1});
        CHECK(GE::TriangularBackSub(Idx{0, 1}, T, Y) == 0);
        CHECK(std::isnan(Y(0, 0)) && std::isnan(Y(1, 0)));
    }
    {
        // 3 x 3 against the exact inverse (all values dyadic, so exact).
        M X;
        CHECK(Solve(X, Filled<double>(3, 3, {2, 0, 0, 0, 0, 4, 0, 1, 0}),
                    Filled<double>(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1})) == 0);
        CHECK((X.data == V{0.5, 0, 0, 0, 0, 1, 0, 0.25, 0}));
    }
}

static void Shapes() {
    {
        // One unknown, two equations: inconsistent, then consistent.
        M X;
        CHECK(Solve(X, Filled<double>(2, 1, {1, 1}), Filled<double>(2, 1, {1, 2})) == 2);
        CHECK(Solve(X, Filled<double>(2, 1, {1, 1}), Filled<double>(2, 1, {1, 1})) == 0);
        CHECK(X.Rows() == 2 && X.Cols() == 1 && (X.data == V{1, 0}));
        CHECK(Solve(X, Filled<double>(2, 1, {1, 1}), Filled<double>(2, 1, {1, kNaN})) == 2);
    }
    {
        // Surplus rows of a 3 x 2 system, consistent: solution rows first.
        M X;
        Idx idx;
        CHECK(Solve(X, Filled<double>(3, 2, {1, 0, 0, 0, 0, 2}), Filled<double>(3, 1, {3, 0, 4}), &idx) == 0);
        CHECK((idx == Idx{0, 2, 1}));
        CHECK((X.data == V{3, 2, 0}));
    }
    {
        // One row, two unknowns: elimination passes, back substitution refuses.
        M A = Filled<double>(1, 2, {1, 1}), B = Filled<double>(1, 1, {1});
        Idx idx;
        CHECK(GE::GaussElimination(idx, A, B) == 0);
        CHECK_TEXT(
            GE::TriangularBackSub(idx, A, B),
            "Qel::CMatrixAlgoGE<double>::TriangularBackSub, line 258: Column dimension higher than row dimension.");
    }
    {
        // Empty systems.
        M A, B, X = Filled<double>(1, 1, {7});
        Idx idx{5, 6};
        CHECK(GE::GaussElimination(idx, A, B) == 0);
        CHECK(idx.empty());
        CHECK(GE::TriangularBackSub(idx, A, B) == 0);
        GE::SortRows(X, idx, B);
        CHECK(X.count == 0 && X.Rows() == 0 && X.Cols() == 0 && X.data.empty());
    }
    {
        // A zero on the diagonal given directly to back substitution.
        M A = Filled<double>(2, 2, {1, 1, 0, 0}), B = Filled<double>(2, 1, {1, 1});
        CHECK(GE::TriangularBackSub(Idx{0, 1}, A, B) == 4);
        M A2 = Filled<double>(2, 2, {1, 1, 0, -0.0});
        CHECK(GE::TriangularBackSub(Idx{0, 1}, A2, B) == 4);
    }
}

static void Errors() {
    M A = Filled<double>(2, 2, {1, 0, 0, 1}), B = Filled<double>(3, 1, {1, 1, 1}), X;
    Idx idx;
    CHECK_TEXT(
        GE::GaussElimination(idx, A, B),
        "Qel::CMatrixAlgoGE<double>::GaussElimination, line 93: Row dimensions of the two matrices given differ.");
    M empty;
    CHECK_TEXT(
        GE::GaussElimination(idx, A, empty),
        "Qel::CMatrixAlgoGE<double>::GaussElimination, line 93: Row dimensions of the two matrices given differ.");
    CHECK_TEXT(GE::SortRows(X, Idx{0, 1}, B),
               "Qel::CMatrixAlgoGE<double>::SortRows, line 350: Row index list size is not equal to matrix row count.");
    // A list that does not belong to the matrices is refused, not followed.
    M B2 = Filled<double>(2, 1, {1, 1});
    CHECK_TEXT(GE::TriangularBackSub(Idx{0, 7}, A, B2),
               "Qel::CMatrixAlgoGE<double>::TriangularBackSub, line 258: Row index list does not match the matrices.");
    CHECK_TEXT(GE::TriangularBackSub(Idx{0}, A, B2),
               "Qel::CMatrixAlgoGE<double>::TriangularBackSub, line 258: Row index list does not match the matrices.");
}

// A second policy through the same algorithm: integers modulo 7 in the half
// range -3..3, pivots inverted by search.
struct Mod7 {
    static std::int64_t H(std::int64_t x) {
        std::int64_t r = x % 7;
        if (r < 0) r += 7;
        return r > 3 ? r - 7 : r;
    }
    static std::int64_t Magnitude(std::int64_t x) { return x < 0 ? -x : x; }
    static bool Inverse(std::int64_t& inv, std::int64_t x) {
        for (std::int64_t c = -3; c <= 3; ++c)
            if (H(c * x) == 1) {
                inv = c;
                return true;
            }
        return false;
    }
    bool PivotInverse(std::int64_t& inv, std::int64_t p) const { return Inverse(inv, p); }
    std::int64_t Factor(std::int64_t inv, std::int64_t x) const { return H(inv * x); }
    std::int64_t SubtractProduct(std::int64_t a, std::int64_t f, std::int64_t b) const { return H(a - f * b); }
    bool DiagonalInverse(std::int64_t& inv, std::int64_t d) const { return Inverse(inv, d); }
    std::int64_t Scale(std::int64_t inv, std::int64_t x) const { return H(inv * x); }
    bool IsZero(std::int64_t x) const { return x == 0; }
};

static void PluggedPolicy() {
    using MI = Qel::CMatrix<std::int64_t>;
    using GI = Qel::CMatrixAlgoGE<std::int64_t>;
    {
        MI A = Filled<std::int64_t>(2, 2, {2, 1, 3, 4}), B = Filled<std::int64_t>(2, 2, {1, 0, 0, 1}), X;
        Idx idx;
        CHECK(GI::GaussEliminationWith(Mod7{}, idx, A, B) == 0);
        CHECK((idx == Idx{1, 0}));
        CHECK(GI::TriangularBackSubWith(Mod7{}, idx, A, B) == 0);
        GI::SortRows(X, idx, B);
        CHECK((X.data == std::vector<std::int64_t>{-2, -3, -2, -1}));
    }
    {
        // The last pivot is not inverted by the elimination, only by back substitution.
        MI A = Filled<std::int64_t>(1, 1, {7}), B = Filled<std::int64_t>(1, 1, {1});
        Idx idx;
        CHECK(GI::GaussEliminationWith(Mod7{}, idx, A, B) == 0);
        CHECK(GI::TriangularBackSubWith(Mod7{}, idx, A, B) == 4);
        // A pivot with rows below it is inverted there: status 4.
        MI A2 = Filled<std::int64_t>(2, 2, {7, 1, 1, 1}), B2 = Filled<std::int64_t>(2, 1, {1, 1});
        CHECK(GI::GaussEliminationWith(Mod7{}, idx, A2, B2) == 4);
    }
    MI A = Filled<std::int64_t>(1, 1, {1}), B;
    Idx idx;
    CHECK_TEXT(
        GI::GaussEliminationWith(Mod7{}, idx, A, B),
        "Qel::CMatrixAlgoGE<__int64>::GaussElimination, line 93: Row dimensions of the two matrices given differ.");
}

int main() {
    Pivoting();
    Arithmetic();
    Shapes();
    Errors();
    PluggedPolicy();
    return Verdict();
}
