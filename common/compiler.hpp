// Everything the code takes from a compiler or an operating system beyond
// standard C++20, each beside a standard form with the same results.
//
// GCC and Clang take the fast forms; any other compiler (MSVC among them)
// takes the standard ones, and so do GCC and Clang when VORN_PORTABLE is
// defined (the CMake option of that name), so that the standard forms are
// built and tested too. Nothing outside this header names a builtin, a
// 128-bit type, a compiler's attribute, an OS header or a compiler-detection
// macro.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

// VORN_GNU_COMPILER: GCC, or Clang, which defines __GNUC__ too; its forms are
// compiled there in any case (a check compares them with the standard ones).
// VORN_GNU_FORMS: they are the ones used.
#if defined(__GNUC__)
#define VORN_GNU_COMPILER 1
#else
#define VORN_GNU_COMPILER 0
#endif
#if VORN_GNU_COMPILER && !defined(VORN_PORTABLE)
#define VORN_GNU_FORMS 1
#else
#define VORN_GNU_FORMS 0
#endif

#if !defined(VORN_PORTABLE) && __has_include(<unistd.h>)
#include <unistd.h>
#endif

// ---- Attributes: empty where the compiler has no such attribute.

#if VORN_GNU_FORMS
#define VORN_NOINLINE [[gnu::noinline]]
#define VORN_ALWAYS_INLINE [[gnu::always_inline]]
#define VORN_RESTRICT __restrict
#else
#define VORN_NOINLINE
#define VORN_ALWAYS_INLINE
#define VORN_RESTRICT
#endif

// VORN_READER_COPIES: everything the function calls is compiled into it; with
// GCC on x86-64 (ELF) it is also compiled twice, for processors with BMI2
// (whose variable shifts take one instruction each) and for any, and the copy
// that fits is picked when the module loads. Clang 14 cannot combine the two
// attributes, and its copies alone measure no faster than flatten alone.
#if VORN_GNU_FORMS && defined(__x86_64__) && defined(__ELF__) && !defined(__clang__)
#define VORN_READER_COPIES [[gnu::target_clones("arch=x86-64-v3", "default"), gnu::flatten]]
#elif VORN_GNU_FORMS
#define VORN_READER_COPIES [[gnu::flatten]]
#else
#define VORN_READER_COPIES
#endif
// VORN_READER_FLATTENED: 1 where VORN_READER_COPIES compiles everything the
// function calls into it; 0 in the standard forms, where the reader's helpers
// may stay functions of their own (the reader then passes them copies of
// what it keeps in registers).
#if VORN_GNU_FORMS
#define VORN_READER_FLATTENED 1
#else
#define VORN_READER_FLATTENED 0
#endif

namespace vorn {

// ---- 128-bit products and remainders, and overflow checks of 64-bit integers.

// An unsigned 128-bit value high * 2^64 + low.
struct Wide {
    std::uint64_t high, low;
};

// |x| as unsigned: the most negative value has no positive twin.
constexpr std::uint64_t Magnitude(std::int64_t x) {
    return x < 0 ? std::uint64_t(0) - std::uint64_t(x) : std::uint64_t(x);
}

namespace standard {

constexpr Wide MulWide(std::uint64_t a, std::uint64_t b) {
    constexpr std::uint64_t kLow32 = 0xFFFFFFFFu;
    const std::uint64_t a0 = a & kLow32, a1 = a >> 32, b0 = b & kLow32, b1 = b >> 32;
    const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const std::uint64_t middle = (p00 >> 32) + (p01 & kLow32) + (p10 & kLow32);  // below 3 * 2^32
    return {p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32), middle << 32 | (p00 & kLow32)};
}

// x mod m for m > 0: long division in 32-bit digits by the divisor shifted
// until its top bit is set, each quotient digit estimated from the divisor's
// top digit and corrected at most twice.
constexpr std::uint64_t WideRemainder(Wide x, std::uint64_t m) {
    constexpr std::uint64_t kBase = std::uint64_t(1) << 32;
    const int shift = std::countl_zero(m);
    const std::uint64_t d = m << shift, d1 = d >> 32, d0 = d & (kBase - 1);
    const std::uint64_t high = x.high % m;  // below m, so below d once shifted
    const std::uint64_t top = shift ? high << shift | x.low >> (64 - shift) : high;
    const std::uint64_t low = x.low << shift;
    // One quotient digit of (n:digit) / d, n < d; returns the remainder.
    auto step = [&](std::uint64_t n, std::uint64_t digit) {
        std::uint64_t q = n / d1, r = n - q * d1;
        while (q >= kBase || q * d0 > (r << 32 | digit)) {
            --q;
            r += d1;
            if (r >= kBase) break;
        }
        return (n << 32 | digit) - q * d;  // the true value is below d: the wrap-around cancels
    };
    return step(step(top, low >> 32), low & (kBase - 1)) >> shift;
}

// The product wrapped to 64 bits (as the builtin stores it), and whether the
// exact one does not fit.
constexpr bool MulOverflows(std::int64_t a, std::int64_t b, std::int64_t& product) {
    product = static_cast<std::int64_t>(std::uint64_t(a) * std::uint64_t(b));
    const std::uint64_t ma = Magnitude(a), mb = Magnitude(b);
    if (((ma | mb) >> 31) == 0) return false;  // below 2^62
    const Wide m = MulWide(ma, mb);
    const std::uint64_t limit = (std::uint64_t(1) << 63) - ((a < 0) == (b < 0) ? 1 : 0);
    return m.high != 0 || m.low > limit;
}

constexpr bool SubOverflows(std::int64_t x, std::int64_t y, std::int64_t& difference) {
    const std::uint64_t d = std::uint64_t(x) - std::uint64_t(y);
    difference = static_cast<std::int64_t>(d);
    return ((std::uint64_t(x) ^ std::uint64_t(y)) & (std::uint64_t(x) ^ d)) >> 63;
}

// The physical memory, or 0 where it is not known.
inline std::uint64_t PhysicalMemoryBytes() { return 0; }

// ---- Runs of eight doubles, lane by lane.

// out[l] = f(x[l] * y[l ^ Perm]) + out[l] for l < 8, where f(t) is +0.0
// where |t| <= eps, else t. out overlaps neither x nor y. Without Filter,
// f(t) is t (eps unused).
template <bool Filter, unsigned Perm = 0>
inline void MulFilterAdd8(double* out, const double* x, const double* y, double eps) {
    static_assert(Perm < 8);
    // Every load before the first store: a compiler that cannot tell that out
    // overlaps neither would otherwise go lane by lane.
    double sum[8];
    for (unsigned l = 0; l < 8; ++l) {
        const double t = x[l] * y[l ^ Perm];
        if constexpr (Filter)
            sum[l] = (std::fabs(t) <= eps ? 0.0 : t) + out[l];
        else
            sum[l] = t + out[l];
    }
    for (unsigned l = 0; l < 8; ++l) out[l] = sum[l];
}

}  // namespace standard

#if VORN_GNU_COMPILER
namespace gnu {

__extension__ using UInt128 = unsigned __int128;

inline Wide MulWide(std::uint64_t a, std::uint64_t b) {
    const UInt128 p = UInt128(a) * b;
    return {static_cast<std::uint64_t>(p >> 64), static_cast<std::uint64_t>(p)};
}
inline std::uint64_t WideRemainder(Wide x, std::uint64_t m) {
    return static_cast<std::uint64_t>((UInt128(x.high) << 64 | x.low) % m);
}
inline bool MulOverflows(std::int64_t a, std::int64_t b, std::int64_t& product) {
    return __builtin_mul_overflow(a, b, &product);
}
inline bool SubOverflows(std::int64_t x, std::int64_t y, std::int64_t& difference) {
    return __builtin_sub_overflow(x, y, &difference);
}


// Two lanes at a time in the vector registers every x86-64 and 64-bit ARM
// processor has; the same operations, in the same operand order, as the
// standard form. Lanes l and l + 1 of y are the pair at (l ^ Perm) & ~1,
// swapped where Perm is odd.
template <bool Filter, unsigned Perm = 0>
inline void MulFilterAdd8(double* out, const double* x, const double* y, double eps) {
    static_assert(Perm < 8);
    typedef double D __attribute__((vector_size(16)));
    typedef std::uint64_t U __attribute__((vector_size(16)));
    constexpr U kMagnitude = {~(std::uint64_t(1) << 63), ~(std::uint64_t(1) << 63)};
    const D e = {eps, eps};
    for (unsigned l = 0; l < 8; l += 2) {
        D xv, yv, ov;
        std::memcpy(&xv, x + l, sizeof xv);
        std::memcpy(&yv, y + ((l ^ Perm) & ~1u), sizeof yv);
        if constexpr ((Perm & 1) != 0) yv = __builtin_shufflevector(yv, yv, 1, 0);
        std::memcpy(&ov, out + l, sizeof ov);
        const D t = xv * yv;
        D r;
        if constexpr (Filter) {
            const U within = reinterpret_cast<U>(reinterpret_cast<D>(reinterpret_cast<U>(t) & kMagnitude) <= e);
            r = reinterpret_cast<D>(reinterpret_cast<U>(t) & ~within) + ov;
        } else {
            r = t + ov;
        }
        std::memcpy(out + l, &r, sizeof r);
    }
}
}  // namespace gnu
#endif

#if VORN_GNU_FORMS
namespace forms = gnu;
#else
namespace forms = standard;
#endif

using forms::MulFilterAdd8;
using forms::MulOverflows;
using forms::MulWide;
using forms::SubOverflows;
using forms::WideRemainder;

// ---- The operating system.

#if !defined(VORN_PORTABLE) && defined(_SC_PHYS_PAGES) && defined(_SC_PAGE_SIZE)
// POSIX: pages times page size.
inline std::uint64_t PhysicalMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && page > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page) : 0;
}
#else
using standard::PhysicalMemoryBytes;
#endif

}  // namespace vorn
