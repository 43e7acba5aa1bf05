// Floors for the product benchmark, built only by bench/bench_products.py:
// a no-op binding with gp's signature (the cost of a call from Python), and a
// plain dense loop over the same blade pairs (the cost of the arithmetic).
// The DynMV types are registered by the algebra modules, imported first.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "ga/multivector.hpp"

namespace py = pybind11;
using namespace Qel::GA;

template <class T, class Blade>
double DenseGPSeconds(const CDynamicMultivector<T, Blade>& a, const CDynamicMultivector<T, Blade>& b, int repeats) {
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
            for (std::size_t j = 0; j < idb.size(); ++j) {
                const T t = S::Mul(ca[i], cb[j]);
                const int sign = Blade::Parity((idb[j] & x) ^ (ida[i] & idb[j] & Blade::signature));
                T& slot = acc[ida[i] ^ idb[j]];
                slot = sign ? S::Sub(slot, t) : S::Add(slot, t);
            }
        }
        sink = acc[r % Blade::count];
    }
    (void)sink;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / repeats;
}

// The call floors of the other signatures and the plain loops of the other
// products, in floor_kinds.cpp (apart, so that this file's code stays as it was).
template <class T, int N, unsigned S>
void def_kind_floors(py::module_& m, const std::string& suffix);

template <class T, int N, unsigned S>
void def_floors(py::module_& m, const char* suffix) {
    using MV = CDynamicMultivector<T, CBlade<N, S>>;
    m.def((std::string("noop_") + suffix).c_str(), [](const MV&, const MV&) { return MV(); });
    m.def((std::string("dense_gp_seconds_") + suffix).c_str(), &DenseGPSeconds<T, CBlade<N, S>>);
    def_kind_floors<T, N, S>(m, suffix);
}

PYBIND11_MODULE(vorn_bench_floor, m) {
    def_floors<double, 3, 0>(m, "dim3");
    def_floors<double, 5, 16>(m, "dim5_sig16");
    def_floors<double, 6, 0>(m, "dim6");
    def_floors<std::int64_t, 10, 0>(m, "dim10_int64");
}
