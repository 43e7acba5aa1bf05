// Floors for the product benchmark, built only by bench/bench_products.py:
// no-op bindings with the products' signatures (the cost of a call from
// Python), and a plain dense loop over the same blade pairs (the cost of the
// arithmetic).
// The DynMV types are registered by the algebra modules, imported first.
#include <bit>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "ga/multivector.hpp"

namespace py = pybind11;
using namespace Qel::GA;

// The plain dense loop: for every pair of stored blades, the parity of the
// reordering and the metric computed on the spot, the term added into a
// dense array. Which pairs each product keeps, and the extra sign of an
// involuted left operand, from the definitions: every pair (gp); pairs sharing no basis
// vector (op); pairs of non-scalars where one contains the other (ip); pairs
// of equal blades, the scalar part (sp); gp with the reverse of the left
// blade (gp_rev with rev_a).
enum Kind { kGP, kOP, kIP, kSP, kGPRevLeft };

template <class T, class Blade, Kind K>
double DenseSeconds(const CDynamicMultivector<T, Blade>& a, const CDynamicMultivector<T, Blade>& b, int repeats) {
    using S = Scalar<T>;
    std::vector<T> acc(Blade::count);
    std::vector<std::uint32_t> ida, idb;
    std::vector<T> ca, cb;
    for (const auto& e : a.coefficients) ida.push_back(e.id), ca.push_back(e.value);
    for (const auto& e : b.coefficients) idb.push_back(e.id), cb.push_back(e.value);
    volatile T sink = T(0);
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < repeats; ++r) {
        std::fill(acc.begin(), acc.end(), T(0));
        for (std::size_t i = 0; i < ida.size(); ++i) {
            const std::uint32_t x = Blade::ReorderMask(ida[i]);
            const int rev = K == kGPRevLeft ? (std::popcount(ida[i]) >> 1) & 1 : 0;
            for (std::size_t j = 0; j < idb.size(); ++j) {
                const std::uint32_t p = ida[i], q = idb[j];
                if (K == kOP && (p & q) != 0) continue;
                if (K == kIP && (p == 0 || q == 0 || ((p & q) != p && (p & q) != q))) continue;
                if (K == kSP && p != q) continue;
                const T t = S::Mul(ca[i], cb[j]);
                const int sign = rev ^ Blade::Parity((q & x) ^ (p & q & Blade::signature));
                T& slot = acc[p ^ q];
                slot = sign ? S::Sub(slot, t) : S::Add(slot, t);
            }
        }
        sink = acc[r % Blade::count];
    }
    (void)sink;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / repeats;
}

template <class T, int N, unsigned S>
void def_floors(py::module_& m, const char* suffix) {
    using MV = CDynamicMultivector<T, CBlade<N, S>>;
    using B = CBlade<N, S>;
    const std::string sfx(suffix);
    m.def(("noop_" + sfx).c_str(), [](const MV&, const MV&) { return MV(); });
    // The call floors of the other signatures: two flags (gp_rev and the
    // like), a scalar result (sp), a modulus (gp_mod).
    m.def(("noop_flags_" + sfx).c_str(), [](const MV&, bool, const MV&, bool) { return MV(); });
    m.def(("noop_scalar_" + sfx).c_str(), [](const MV&, const MV&) { return T(0); });
    m.def(("noop_mod_" + sfx).c_str(), [](const MV&, const MV&, std::uint32_t) { return MV(); });
    m.def(("dense_gp_seconds_" + sfx).c_str(), &DenseSeconds<T, B, kGP>);
    m.def(("dense_op_seconds_" + sfx).c_str(), &DenseSeconds<T, B, kOP>);
    m.def(("dense_ip_seconds_" + sfx).c_str(), &DenseSeconds<T, B, kIP>);
    m.def(("dense_sp_seconds_" + sfx).c_str(), &DenseSeconds<T, B, kSP>);
    m.def(("dense_gp_rev_seconds_" + sfx).c_str(), &DenseSeconds<T, B, kGPRevLeft>);
}

PYBIND11_MODULE(vorn_bench_floor, m) {
    def_floors<double, 3, 0>(m, "dim3");
    def_floors<double, 5, 16>(m, "dim5_sig16");
    def_floors<double, 6, 0>(m, "dim6");
    def_floors<std::int64_t, 10, 0>(m, "dim10_int64");
}
