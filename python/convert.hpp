// Conversions between Python-side arguments and library values shared by the
// dispatchers: id range checks and id lists as blade sets.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "ga/blade_mask.hpp"

namespace vorn {

// Every id handed to the library must name a blade of the algebra; the
// library's bit sets and dense scratch rely on it.
template <class Blade>
void CheckBladeId(std::uint32_t id) {
    if (id >= Blade::count)
        throw std::invalid_argument("blade id " + std::to_string(id) + " is out of range: ids must be below " +
                                    std::to_string(Blade::count));
}

template <class Blade>
Qel::GA::CBladeMask<Blade> ToBladeMask(const std::vector<std::uint32_t>& ids) {
    for (auto id : ids) CheckBladeId<Blade>(id);
    Qel::GA::CBladeMask<Blade> mask;
    mask.Clear();
    for (auto id : ids) mask.Insert(id);
    return mask;
}

}  // namespace vorn
