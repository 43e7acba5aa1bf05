// Coefficient arithmetic for the two coefficient types.
//
// int64 arithmetic wraps in two's complement; it is done on uint64_t so that
// overflow is defined. double arithmetic is plain IEEE (the build disables
// fused multiply-add so every product and sum is rounded on its own).
#pragma once

#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace Qel::GA {

template <class T>
struct Scalar;

template <>
struct Scalar<double> {
    static constexpr double default_eps = 1e-12;
    static double Add(double a, double b) { return a + b; }
    static double Sub(double a, double b) { return a - b; }
    static double Mul(double a, double b) { return a * b; }
    static double Neg(double a) { return -a; }  // flips the sign bit only
    static double Div(double a, double b) { return a / b; }
    // -eps <= c <= eps, written as one comparison so that the products' hot
    // loop gets one predictable branch rather than one following the sign of
    // c. Equivalent for every eps (negative, NaN, -0.0) and every c (NaN fails).
    static bool Within(double c, double eps) { return std::fabs(c) <= eps; }
};

template <>
struct Scalar<std::int64_t> {
    using U = std::uint64_t;
    static constexpr std::int64_t default_eps = 0;
    static std::int64_t Add(std::int64_t a, std::int64_t b) { return static_cast<std::int64_t>(U(a) + U(b)); }
    static std::int64_t Sub(std::int64_t a, std::int64_t b) { return static_cast<std::int64_t>(U(a) - U(b)); }
    static std::int64_t Mul(std::int64_t a, std::int64_t b) { return static_cast<std::int64_t>(U(a) * U(b)); }
    static std::int64_t Neg(std::int64_t a) { return static_cast<std::int64_t>(U(0) - U(a)); }
    // Truncates toward zero. The one overflowing quotient (min / -1) wraps to
    // min; division by zero is refused so that it cannot trap.
    static std::int64_t Div(std::int64_t a, std::int64_t b) {
        if (b == 0) throw std::domain_error("integer division of a multivector by zero");
        if (b == -1) return Neg(a);
        return a / b;
    }
    // -eps <= c <= eps; for eps >= 0 as one unsigned range comparison
    // (c + eps in [0, 2 eps]), which cannot wrap into the range.
    static bool Within(std::int64_t c, std::int64_t eps) {
        if (eps >= 0) return U(c) + U(eps) <= U(eps) * 2;
        return Neg(eps) <= c && c <= eps;
    }
};

}  // namespace Qel::GA
