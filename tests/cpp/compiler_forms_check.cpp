// The standard forms of common/compiler.hpp, and GCC's and Clang's where the
// compiler has them, against exact 128-bit references: products, remainders
// and overflow checks over the 64-bit edges and random operands, and runs of
// eight doubles against their definition lane by lane. Also which
// forms the build selected (VORN_PORTABLE: the standard ones, attributes
// empty, no memory query). Built and run by tests/test_compiler_forms.py.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/compiler.hpp"

#include "check.hpp"

__extension__ using UInt128 = unsigned __int128;
__extension__ using Int128 = __int128;

using I = std::int64_t;
using U = std::uint64_t;

// A family of forms, so that each is checked the same way.
struct Forms {
    vorn::Wide (*mul_wide)(U, U);
    U (*wide_remainder)(vorn::Wide, U);
    bool (*mul_overflows)(I, I, I&);
    bool (*sub_overflows)(I, I, I&);
};

static UInt128 Join(vorn::Wide w) { return UInt128(w.high) << 64 | w.low; }
static bool Fits(Int128 x) { return x >= INT64_MIN && x <= INT64_MAX; }

static void CheckForms(const char* name, const Forms& f, const std::vector<U>& values) {
    int before = failures;
    for (U a : values)
        for (U b : values) {
            CHECK(Join(f.mul_wide(a, b)) == UInt128(a) * b);
            if (b != 0) {
                const vorn::Wide x{a, b};
                CHECK(f.wide_remainder(x, b) == U(Join(x) % b));
                CHECK(f.wide_remainder(x, a | 1) == U(Join(x) % (a | 1)));
            }
            const I sa = I(a), sb = I(b);
            I product = 12345, difference = 12345;
            const Int128 exact_product = Int128(sa) * sb, exact_difference = Int128(sa) - sb;
            CHECK(f.mul_overflows(sa, sb, product) == !Fits(exact_product));
            CHECK(product == I(U(a) * U(b)));  // wrapped, also on overflow
            CHECK(f.sub_overflows(sa, sb, difference) == !Fits(exact_difference));
            CHECK(difference == I(U(a) - U(b)));
        }
    if (failures != before) std::printf("  in the %s forms\n", name);
}

int main() {
    // Around 0, 2^31, 2^32, 2^62, 2^63 (and 2^64 below 0), and a few that
    // stress the digit corrections or sit at the square root of 2^63.
    std::vector<U> values;
    for (U edge : {U(0), U(1) << 31, U(1) << 32, U(1) << 62, U(1) << 63})
        for (U near : {edge - 2, edge - 1, edge, edge + 1}) values.push_back(near);
    for (U v : {U(7), U(3037000499u), U(3037000500u), U(4294967291u), U(0xFFFFFFFF00000000u), U(0x8000000080000000u),
                U(0xFFFFFFFE00000001u)})
        values.push_back(v);
    for (U v : std::vector<U>(values)) values.push_back(U(0) - v);  // negatives as int64
    std::mt19937_64 random(20261215);
    for (int i = 0; i < 200; ++i) values.push_back(random() >> (random() % 64));

    CheckForms("standard",
               {vorn::standard::MulWide, vorn::standard::WideRemainder, vorn::standard::MulOverflows,
                vorn::standard::SubOverflows},
               values);
#if VORN_GNU_COMPILER
    CheckForms("GNU", {vorn::gnu::MulWide, vorn::gnu::WideRemainder, vorn::gnu::MulOverflows, vorn::gnu::SubOverflows},
               values);
#endif
    // Remainders whose quotient digits need the corrections: divisors with a
    // small top digit and dividends just below multiples of them.
    for (int i = 0; i < 200000; ++i) {
        const U m = (random() >> (random() % 64)) | 1, high = random(), low = random();
        const vorn::Wide x{high % m, low}, y{high, U(0) - (random() & 0xFF)};
        CHECK(vorn::standard::WideRemainder(x, m) == U(Join(x) % m));
        CHECK(vorn::standard::WideRemainder(y, m) == U(Join(y) % m));
        CHECK(vorn::standard::WideRemainder(x, (U(1) << 32) + (low >> 40)) ==
              U(Join(x) % ((U(1) << 32) + (low >> 40))));
    }

    // Runs of eight doubles: each lane against the definition, bit for bit,
    // under every permutation of y, over signed zeros, values on both sides
    // of the tolerance, infinities and one NaN per lane (which of two NaNs an
    // operation passes on is the processor's rule and the compiler's operand
    // order).
    {
        const double eps = 1e-12, inf = std::numeric_limits<double>::infinity();
        const double nan = std::bit_cast<double>(U(0x7FF800000000BEEF));
        const std::vector<double> xs = {0.0, -0.0, 1e-6, -1e-6, 1.0000000000000002e-6, 9.999999999999999e-7, 1e-13,
                                        2.5, -3.0, 1e300, inf, -inf};
        const std::vector<double> outs = {0.0, 1.0, -2.0, 1e-12, inf, nan};
        const auto bits = [](double v) { return std::bit_cast<U>(v); };
        std::mt19937_64 pick(7);
        // Both forms of one permutation, with and without the tolerance test.
        const auto check = [&]<unsigned Perm>(std::integral_constant<unsigned, Perm>, const double* x,
                                              const double* y) {
            double out[8], standard_out[8], gnu_out[8], want[8], plain[8];
            for (int l = 0; l < 8; ++l) {
                const double t = x[l] * y[l ^ Perm];
                out[l] = t != t ? outs[pick() % (outs.size() - 1)] : outs[pick() % outs.size()];  // NaN last
                want[l] = (std::fabs(t) <= eps ? 0.0 : t) + out[l];
                plain[l] = t + out[l];
            }
            for (const bool filter : {true, false}) {
                std::memcpy(standard_out, out, sizeof out);
                if (filter)
                    vorn::standard::MulFilterAdd8<true, Perm>(standard_out, x, y, eps);
                else
                    vorn::standard::MulFilterAdd8<false, Perm>(standard_out, x, y, eps);
                for (int l = 0; l < 8; ++l) CHECK(bits(standard_out[l]) == bits(filter ? want[l] : plain[l]));
#if VORN_GNU_COMPILER
                std::memcpy(gnu_out, out, sizeof out);
                if (filter)
                    vorn::gnu::MulFilterAdd8<true, Perm>(gnu_out, x, y, eps);
                else
                    vorn::gnu::MulFilterAdd8<false, Perm>(gnu_out, x, y, eps);
                for (int l = 0; l < 8; ++l) CHECK(bits(gnu_out[l]) == bits(standard_out[l]));
#endif
            }
        };
        for (int round = 0; round < 4000; ++round) {
            double x[8], y[8];
            for (int l = 0; l < 8; ++l) {
                x[l] = xs[pick() % xs.size()];
                y[l] = pick() % 9 == 0 ? nan : xs[pick() % xs.size()];
            }
            [&]<unsigned... Perm>(std::integer_sequence<unsigned, Perm...>) {
                (check(std::integral_constant<unsigned, Perm>(), x, y), ...);
            }(std::make_integer_sequence<unsigned, 8>());
        }
    }

    // The selection.
#define VORN_TEXT(...) #__VA_ARGS__
#define VORN_EXPANDED(macro) VORN_TEXT(macro)
#ifdef VORN_PORTABLE
    CHECK(!VORN_GNU_FORMS);
    CHECK(&vorn::MulWide == &vorn::standard::MulWide && &vorn::MulOverflows == &vorn::standard::MulOverflows);
    CHECK(std::strlen(VORN_EXPANDED(VORN_NOINLINE VORN_ALWAYS_INLINE VORN_RESTRICT VORN_READER_COPIES)) == 0);
    CHECK(vorn::PhysicalMemoryBytes() == 0);
#else
    CHECK(VORN_GNU_FORMS);
    CHECK(&vorn::MulWide == &vorn::gnu::MulWide && &vorn::SubOverflows == &vorn::gnu::SubOverflows);
    CHECK(std::strlen(VORN_EXPANDED(VORN_NOINLINE)) != 0);
#if defined(_SC_PHYS_PAGES) && defined(_SC_PAGE_SIZE)
    CHECK(vorn::PhysicalMemoryBytes() > (U(1) << 20));  // a POSIX system: the memory query
#else
    CHECK(vorn::PhysicalMemoryBytes() == 0);  // no POSIX query (Windows): not known, as in the standard form
#endif
#endif
    return Verdict();
}
