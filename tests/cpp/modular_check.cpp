// Checks of the half-range residue, the modular inverse, the modular
// elimination and the modular product's scratch on inputs that no Python function can pose directly (single
// elements, chosen matrices, negative moduli, products beyond 64 bits).
// Built and run by tests/test_modular_elimination.py; prints each failure.
#include <cstdint>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "ga/modular_products.hpp"
#include "ga/products.hpp"
#include "linalg/modular.hpp"

#include "check.hpp"

using I = std::int64_t;
using MI = Qel::CMatrix<I>;
using GE = Qel::CMatrixAlgoGE<I>;
using Idx = GE::RowIndex;
// Exact 128-bit values for the references (GCC and Clang build the checks).
__extension__ using Int128 = __int128;
static const I kMin = INT64_MIN, kMax = INT64_MAX;
static const std::string kZeroModulus = "invalid_argument: modulus must be at least 1";

// Reference residue straight from the definition, on exact 128-bit values.
static I Half(Int128 x, I m) {
    const Int128 M = m < 0 ? -Int128(m) : Int128(m);
    Int128 r = x % M;
    if (r < 0) r += M;
    if (r > M / 2) r -= M;
    return I(r);
}

static MI Filled(std::uint64_t rows, std::uint64_t cols, std::vector<I> values) {
    MI m;
    m.SetSize(rows, cols);
    for (std::uint64_t i = 0; i < values.size(); ++i) m.data[i] = values[i];
    return m;
}

// Elimination, back substitution and sorting as callers chain them: the first
// non-zero status, or 0 with X filled.
static int Solve(MI& X, MI A, MI B, I m, Idx* idxOut = nullptr) {
    Idx idx;
    int status = GE::GaussElimination(idx, A, B, m);
    if (idxOut) *idxOut = idx;
    if (status) return status;
    status = GE::TriangularBackSub(idx, A, B, m);
    if (status) return status;
    GE::SortRows(X, idx, B);
    return 0;
}

static void Residues() {
    const I expected4[] = {2, -1, 0, 1, 2, -1, 0, 1, 2, -1, 0, 1, 2};
    const I expected5[] = {-1, 0, 1, 2, -2, -1, 0, 1, 2, -2, -1, 0, 1};
    for (I x = -6; x <= 6; ++x) {
        CHECK(Qel::ReduceHalfRange(x, 4) == expected4[x + 6]);
        CHECK(Qel::ReduceHalfRange(x, 5) == expected5[x + 6]);
        CHECK(Qel::ReduceHalfRange(x, -5) == expected5[x + 6]);  // the rules use |m|
        CHECK(Qel::ReduceHalfRange(x, 1) == 0);
        CHECK(Qel::ReduceHalfRange(x, 2) == (x & 1));
    }
    const I values[] = {0, 1, -1, kMin, kMin + 1, kMax, kMax - 1, I(1) << 62, -(I(1) << 32), 123456789012345};
    const I moduli[] = {1, 2, 3, 4, 10, 4294967295, 4294967294, 4294967291, I(1) << 31, kMax, kMin + 1, kMin};
    for (I m : moduli)
        for (I x : values) CHECK(Qel::ReduceHalfRange(x, m) == Half(x, m));
    CHECK_TEXT(Qel::ReduceHalfRange(5, 0), kZeroModulus);
    // Random values against random moduli of every size, the quotient
    // estimate's edges (multiples of M and their neighbours) included.
    std::mt19937_64 rng(3);
    for (int i = 0; i < 200000; ++i) {
        const int bits = 1 + int(rng() % 63);
        const I m = I(1 + rng() % (std::uint64_t(1) << bits));
        const Qel::CHalfRangeModulus h(m);
        I x = I(rng());
        if (i % 3 == 0) x = I(std::uint64_t(x) / std::uint64_t(m) * std::uint64_t(m)) + I(rng() % 5) - 2;
        CHECK(h.Reduce(x) == Half(x, m));
        CHECK(h.ReduceNegated(x) == Half(-Int128(x), m));
        const I a = I(rng()), b = I(rng());
        CHECK(h.MulReduce(a, b) == Half(Int128(a) * b, m));
        CHECK(h.SubMulReduce(x, a, b) == Half(Int128(x) - Int128(a) * b, m));
        const I ra = h.Reduce(a), rb = h.Reduce(b);
        CHECK(h.AddReduced(ra, rb) == Half(Int128(ra) + rb, m));
        // Residues and values below 2^31, as elimination passes them.
        const I small = I(rng() % (std::uint64_t(1) << 32)) - (I(1) << 31);
        CHECK(h.MulReduce(ra, rb) == Half(Int128(ra) * rb, m));
        CHECK(h.SubMulReduce(small, ra, rb) == Half(Int128(small) - Int128(ra) * rb, m));
        CHECK(h.SubMulReduce(h.Reduce(x), ra, rb) == Half(Int128(h.Reduce(x)) - Int128(ra) * rb, m));
    }
}

// Brute force: the half-range c with c x = 1 (mod M), if any.
static bool InverseBySearch(I& inv, I x, I M) {
    for (I c = -(M - 1 - M / 2); c <= M / 2; ++c)
        if (Half(Int128(c) * x, M) == 1 && M > 1) {
            inv = c;
            return true;
        }
    return false;
}

static void Inverses() {
    struct Case {
        I x, m, inv;
        bool ok;
    };
    const Case cases[] = {{3, 7, -2, true},  {4, 9, -2, true},  {10, 17, -5, true}, {6, 7, -1, true},
                          {9, 10, -1, true}, {2, 6, 0, false},  {5, 1, 0, false},   {0, 1, 0, false},
                          {1, 2, 1, true},   {-1, 7, -1, true}, {14, 7, 0, false},  {3, -7, -2, true}};
    for (const Case& c : cases) {
        I inv = 99;
        CHECK(Qel::ModularInverse(inv, c.x, c.m) == c.ok);
        if (c.ok) CHECK(inv == c.inv);
        if (!c.ok) CHECK(inv == 99);
    }
    for (I m = 1; m <= 60; ++m)
        for (I x = -70; x <= 70; ++x) {
            I got = 0, want = 0;
            const bool ok = Qel::ModularInverse(got, x, m);
            CHECK(ok == InverseBySearch(want, x, m));
            if (ok) CHECK(got == want);
        }
    std::mt19937_64 rng(5);
    const I big[] = {4294967291, 4294967295, 4294967294, 2147483647, 65536};
    for (I m : big)
        for (int i = 0; i < 2000; ++i) {
            const I x = I(rng());
            I inv = 0;
            if (Qel::ModularInverse(inv, x, m)) {
                CHECK(Half(Int128(Half(x, m)) * inv, m) == 1 % m);
                CHECK(inv == Half(inv, m));
            } else {
                // Only a common factor with m makes it fail.
                std::uint64_t a = std::uint64_t(Half(x, m) < 0 ? -Half(x, m) : Half(x, m)), b = std::uint64_t(m);
                while (b) {
                    const auto t = a % b;
                    a = b;
                    b = t;
                }
                CHECK(a != 1);
            }
        }
    I inv = 0;
    CHECK_TEXT(Qel::ModularInverse(inv, 3, 0), kZeroModulus);
}

static void Elimination() {
    {
        // The stored 3 beats 2 in the pivot search; the solution is A^-1 mod 7.
        MI X;
        Idx idx;
        CHECK(Solve(X, Filled(2, 2, {2, 1, 3, 4}), Filled(2, 2, {1, 0, 0, 1}), 7, &idx) == 0);
        CHECK((idx == Idx{1, 0}));
        CHECK((X.data == std::vector<I>{-2, -3, -2, -1}));
    }
    {
        // Stored 3 is the pivot though it has no inverse modulo 6 and the other row holds a unit.
        MI A = Filled(2, 2, {3, 1, 1, 1}), B = Filled(2, 1, {1, 1});
        Idx idx;
        CHECK(GE::GaussElimination(idx, A, B, I(6)) == 4);
    }
    {
        MI A = Filled(2, 2, {7, 1, 1, 1}), B = Filled(2, 1, {1, 1});
        Idx idx;
        CHECK(GE::GaussElimination(idx, A, B, I(7)) == 4);
    }
    {
        // The last pivot is inverted only by back substitution.
        MI A = Filled(1, 1, {2}), B = Filled(1, 1, {1});
        Idx idx;
        CHECK(GE::GaussElimination(idx, A, B, I(4)) == 0);
        CHECK(GE::TriangularBackSub(idx, A, B, I(4)) == 4);
    }
    {
        // A zero column gives 1 before anything divides, even for modulus 0.
        MI A = Filled(2, 2, {0, 1, 0, 2}), B = Filled(2, 1, {1, 1});
        Idx idx;
        CHECK(GE::GaussElimination(idx, A, B, I(0)) == 1);
        MI A2 = Filled(2, 2, {1, 1, 2, 1}), B2 = Filled(2, 1, {1, 1});
        CHECK_TEXT(GE::GaussElimination(idx, A2, B2, I(0)), kZeroModulus);
        MI A3 = Filled(1, 1, {3}), B3 = Filled(1, 1, {1});
        CHECK(GE::GaussElimination(idx, A3, B3, I(0)) == 0);
        CHECK_TEXT(GE::TriangularBackSub(idx, A3, B3, I(0)), kZeroModulus);
    }
    {
        // Surplus rows: the right-hand side must reduce to exactly 0 there.
        MI X;
        CHECK(Solve(X, Filled(2, 1, {1, 8}), Filled(2, 1, {3, 24}), 7) == 0);
        CHECK((X.data == std::vector<I>{3, 0}));
        MI A = Filled(2, 1, {1, 8}), B = Filled(2, 1, {3, 25});
        Idx idx;
        CHECK(GE::GaussElimination(idx, A, B, I(7)) == 2);
    }
    {
        // Entries far beyond the modulus: products are formed exactly.
        const I m = 4294967291;  // prime
        MI A = Filled(2, 2, {kMax, kMin, kMin + 1, kMax - 5}), B = Filled(2, 2, {1, 0, 0, 1}), X;
        CHECK(Solve(X, A, B, m) == 0);
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 2; ++c) {
                const Int128 sum = Int128(A(r, 0)) * X(0, c) + Int128(A(r, 1)) * X(1, c);
                CHECK(Half(sum, m) == (r == c ? 1 : 0));
            }
    }
    {
        // Error texts of the int64 instance.
        MI A = Filled(1, 1, {1}), B;
        Idx idx;
        CHECK_TEXT(
            GE::GaussElimination(idx, A, B, I(7)),
            "Qel::CMatrixAlgoGE<__int64>::GaussElimination, line 93: Row dimensions of the two matrices given differ.");
        MI W = Filled(1, 2, {1, 1}), BW = Filled(1, 1, {1});
        CHECK(GE::GaussElimination(idx, W, BW, I(7)) == 0);
        CHECK_TEXT(
            GE::TriangularBackSub(idx, W, BW, I(7)),
            "Qel::CMatrixAlgoGE<__int64>::TriangularBackSub, line 258: Column dimension higher than row dimension.");
    }
}

// Random invertible systems modulo a prime: A X = I holds for the solution.
static void RandomSystems() {
    std::mt19937_64 rng(11);
    const I primes[] = {2, 3, 7, 101, 65537, 4294967291};
    for (I m : primes)
        for (int trial = 0; trial < 40; ++trial) {
            const std::uint64_t n = 1 + rng() % 6;
            MI A, B, X;
            A.SetSize(n, n);
            B.SetSize(n, n);
            for (auto& v : A.data) v = trial % 3 == 0 ? I(rng()) : I(rng() % 9) - 4;
            for (std::uint64_t i = 0; i < n * n; ++i) B.data[i] = i % (n + 1) == 0;
            const int status = Solve(X, A, B, m);
            if (status != 0) continue;  // singular modulo m, or a stored pivot without inverse
            for (std::uint64_t r = 0; r < n; ++r)
                for (std::uint64_t c = 0; c < n; ++c) {
                    Int128 sum = 0;
                    for (std::uint64_t k = 0; k < n; ++k) sum = Int128(Half(sum + Int128(A(r, k)) * X(k, c), m));
                    CHECK(Half(sum, m) == Half(r == c, m));
                    CHECK(X(r, c) == Half(X(r, c), m));
                }
        }
}

// The products share one scratch per thread; a plain product leaves extreme
// values in it, which the modular one must neither read into its result nor
// overflow on (the sanitizer watches).
static void ProductAfterPlainProduct() {
    using Blade = Qel::GA::CBlade<3, 0>;
    using MV = Qel::GA::CDynamicMultivector<I, Blade>;
    MV a, b, plain, r;
    for (std::uint32_t id = 0; id < 8; ++id) {
        a.SetValue(kMax - id, id);
        b.SetValue(kMax, id);
    }
    Qel::GA::GeometricProduct(plain, a, b);
    MV x, y;
    x.SetValue(3, 1);
    y.SetValue(kMin, 2);
    Qel::GA::GeometricProductMod(r, x, y, I(4294967291));
    CHECK(r.size() == 1 && r.coefficients[0].id == 3);
    CHECK(r.coefficients[0].value == Half(Int128(3) * kMin, 4294967291));
    MV empty, fresh;
    Qel::GA::GeometricProductMod(fresh, x, empty, I(0));  // nothing reduced: any modulus
    CHECK(fresh.empty());
    CHECK_TEXT(Qel::GA::GeometricProductMod(fresh, x, y, I(0)), kZeroModulus);
}

int main() {
    Residues();
    ProductAfterPlainProduct();
    Inverses();
    Elimination();
    RandomSystems();
    return Verdict();
}
