// Factorization of a blade of grade k >= 1 into k unit vectors whose outer
// product, in the returned order, is the blade divided by a positive scale.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "common/errors.hpp"
#include "ga/multivector_division.hpp"
#include "ga/multivector.hpp"
#include "ga/norms.hpp"
#include "ga/products.hpp"
#include "linalg/elimination.hpp"
#include "linalg/modular.hpp"

namespace Qel::GA {

namespace detail {

// Ids of popcount g (1 <= g <= N) in ascending order, by the next-larger-
// number-with-the-same-bit-count step; stops early when f returns true.
template <class Blade, class F>
void ForEachIdOfGrade(std::uint32_t g, F&& f) {
    for (std::uint32_t id = (1u << g) - 1u; id < Blade::count;) {
        if (f(id)) return;
        const std::uint32_t low = id & (0u - id);
        const std::uint32_t ripple = id + low;
        id = (((ripple ^ id) >> 2) / low) | ripple;
    }
}

inline constexpr const char* kFactorizeBladeGradeCheck =
    "Qel::GA::FactorizeBlade::<lambda_aa9ba0c9eb73d4ce8e4f9498b307619c>::operator ()";

// A small row-major matrix reduced in place to reduced row-echelon form with
// partial pivoting; entries within eps count as zero. The blade factorization
// needs nothing more, and only for one pass at a time.
template <class T>
struct CEchelonMatrix {
    std::uint32_t rows = 0, cols = 0;
    std::vector<T> a;
    std::vector<std::int32_t> pivot_row;  // per column; -1 where the column has no pivot

    void Resize(std::uint32_t r, std::uint32_t c) {
        rows = r;
        cols = c;
        a.assign(std::size_t(r) * c, T(0));
        pivot_row.assign(c, -1);
    }
    T& At(std::uint32_t r, std::uint32_t c) { return a[std::size_t(r) * cols + c]; }

    void Reduce(T eps) {
        using S = Scalar<T>;
        std::uint32_t l = 0;
        for (std::uint32_t j = 0; j < cols && l < rows; ++j) {
            std::uint32_t p = l;
            for (std::uint32_t r = l + 1; r < rows; ++r)
                if (GEArithmetic<T>::Magnitude(At(r, j)) > GEArithmetic<T>::Magnitude(At(p, j))) p = r;
            if (S::Within(At(p, j), eps)) continue;
            if (p != l)
                for (std::uint32_t k = 0; k < cols; ++k) std::swap(At(p, k), At(l, k));
            const T pivot = At(l, j);
            for (std::uint32_t k = j; k < cols; ++k) At(l, k) = S::Div(At(l, k), pivot);
            for (std::uint32_t r = 0; r < rows; ++r) {
                if (r == l) continue;
                const T factor = At(r, j);
                if (S::Within(factor, eps)) continue;
                for (std::uint32_t k = j; k < cols; ++k) At(r, k) = S::Sub(At(r, k), S::Mul(factor, At(l, k)));
            }
            pivot_row[j] = static_cast<std::int32_t>(l);
            ++l;
        }
    }
};

// Fails (location, line, message) unless every significant entry of X has the
// grade of the first one; returns that grade in k, and whether X has a
// significant entry at all.
template <class T, class Blade>
bool SingleSignificantGrade(const CDynamicMultivector<T, Blade>& X, std::uint32_t& k, const char* location, int line,
                            const char* message) {
    bool found = false;
    for (const auto& e : X.coefficients) {
        if (X.IsZeroValue(e.value)) continue;
        const auto g = static_cast<std::uint32_t>(std::popcount(e.id));
        if (!found) {
            k = g;
            found = true;
        } else if (g != k) {
            ThrowLocated(location, line, message);
        }
    }
    return found;
}

template <class T, class Blade>
bool SquareSumSignificant(const CDynamicMultivector<T, Blade>& c, T eps) {
    return !Scalar<T>::Within(GetMagnitudeSquared(c), eps);
}

// A vector c lying in d from the null space of x -> x ^ d, or a failure.
template <class T, class Blade>
void NullSpaceFactor(CDynamicMultivector<T, Blade>& c, const CDynamicMultivector<T, Blade>& d, std::uint32_t i,
                     const std::vector<CDynamicMultivector<T, Blade>>& basis) {
    using S = Scalar<T>;
    constexpr std::uint32_t n = Blade::dimension;
    const T e = d.eps;
    std::vector<std::uint32_t> row_ids;  // ids of grade i + 1, ascending; none when i = N
    if (i < n)
        ForEachIdOfGrade<Blade>(i + 1, [&](std::uint32_t id) {
            row_ids.push_back(id);
            return false;
        });

    CEchelonMatrix<T> M;
    M.Resize(static_cast<std::uint32_t>(row_ids.size()), n);
    CDynamicMultivector<T, Blade> wedge(e);
    for (std::uint32_t j = 0; j < n; ++j) {
        wedge.coefficients.clear();
        OuterProduct(wedge, basis[j], d);
        for (const auto& w : wedge.coefficients) {
            if (static_cast<std::uint32_t>(std::popcount(w.id)) != i + 1) continue;
            const auto r = std::lower_bound(row_ids.begin(), row_ids.end(), w.id) - row_ids.begin();
            M.At(static_cast<std::uint32_t>(r), j) = w.value;
        }
    }
    M.Reduce(e);

    std::uint32_t f = n;
    for (std::uint32_t j = 0; j < n; ++j)
        if (M.pivot_row[j] < 0) {
            f = j;
            break;
        }
    if (f == n) ThrowLocated("Qel::GA::FactorizeBlade", 413, "Cannot factorize blade: no factor vector found");

    std::vector<T> x(n, T(0));
    x[f] = T(1);
    for (std::uint32_t p = 0; p < n; ++p)
        if (M.pivot_row[p] >= 0) x[p] = S::Neg(M.At(static_cast<std::uint32_t>(M.pivot_row[p]), f));
    c = CDynamicMultivector<T, Blade>(e);
    for (std::uint32_t p = 0; p < n; ++p)
        if (!S::Within(x[p], e)) c.coefficients.push_back({1u << p, x[p]});
    if (!SquareSumSignificant(c, e))
        ThrowLocated("Qel::GA::FactorizeBlade", 413, "Cannot factorize blade: no factor vector found");
}

}  // namespace detail

// Peels one vector per pass off the remainder d: a vector c lying in d (from
// e_J . d for the first usable grade-(i-1) id J, else from the null space of
// x -> x ^ d), then d := (q . d) / <c q> with q = c, or a non-null partner
// basis vector when c is null. Every factor and temporary has A's tolerance.
template <class T, class Blade>
std::vector<CDynamicMultivector<T, Blade>> FactorizeBlade(const CDynamicMultivector<T, Blade>& A) {
    using MV = CDynamicMultivector<T, Blade>;
    using S = Scalar<T>;
    return WrapErrors("Qel::GA::FactorizeBlade", 481, "Error factorizing blade", [&] {
        const T e = A.eps;
        std::uint32_t k = 0;
        if (!detail::SingleSignificantGrade(A, k, detail::kFactorizeBladeGradeCheck, 200,
                                            "All non-zero components of the blade must be of the same grade") ||
            k == 0)
            ThrowLocated("Qel::GA::FactorizeBlade", 208, "Blade must have grade >= 1");

        std::vector<MV> basis(Blade::dimension, MV(e));
        for (int j = 0; j < Blade::dimension; ++j) basis[j].coefficients.push_back({1u << j, T(1)});

        std::vector<MV> factors;
        factors.reserve(k);
        MV d(A);
        MV eJ(e), c(e), next(e);
        eJ.coefficients.push_back({0, T(1)});
        for (std::uint32_t i = k; i > 1; --i) {
            bool found = false;
            detail::ForEachIdOfGrade<Blade>(i - 1, [&](std::uint32_t J) {
                eJ.coefficients.front().id = J;
                c.coefficients.clear();
                InnerProduct(c, eJ, d);
                found = detail::SquareSumSignificant(c, e);
                return found;
            });
            if (!found) detail::NullSpaceFactor(c, d, i, basis);

            T sigma;
            ScalarProduct(sigma, c, c);
            const MV* q = &c;
            if (S::Within(sigma, c.eps)) {
                q = nullptr;
                for (const MV& ej : basis) {
                    T t;
                    ScalarProduct(t, c, ej);
                    if (!S::Within(t, e)) {
                        q = &ej;
                        break;
                    }
                }
                if (!q)
                    ThrowLocated("Qel::GA::FactorizeBlade", 446,
                                 "Cannot factorize blade: factor has no non-null partner vector");
            }
            T rho;
            ScalarProduct(rho, c, *q);
            next.coefficients.clear();
            InnerProduct(next, *q, d);
            d = next / rho;
            factors.push_back(c / GetMagnitude(c));
        }
        const T magnitude = GetMagnitude(d);
        if (magnitude == T(0))
            ThrowLocated("Qel::GA::FactorizeBlade", 471,
                         "Remaining factor has zero magnitude after peeling off factors");
        factors.push_back(d / magnitude);
        return factors;
    });
}

}  // namespace Qel::GA
