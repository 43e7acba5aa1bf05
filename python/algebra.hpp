// The algebra of this build, fixed by the compile definitions VORN_N, VORN_S
// and VORN_T_int64 / VORN_T_float64, and the names the bindings share.
#pragma once

#include <cstdint>
#include <type_traits>

#include <pybind11/pybind11.h>

#include "ga/blade.hpp"
#include "ga/multivector.hpp"

namespace vorn {

namespace py = pybind11;

#if defined(VORN_T_int64)
using Coef = std::int64_t;
#elif defined(VORN_T_float64)
using Coef = double;
#else
#error "define VORN_T_int64 or VORN_T_float64"
#endif

using Blade = Qel::GA::CBlade<VORN_N, VORN_S>;
using MV = Qel::GA::CDynamicMultivector<Coef, Blade>;

template <class M>
inline constexpr bool kIntegerBuild = std::is_integral_v<typename M::value_type>;

}  // namespace vorn
