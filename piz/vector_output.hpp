// The decoder's result in a std::vector, for the programs that call the
// decoder without Python (the fuzz target, the corpus driver).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "chunk.hpp"

namespace vorn::piz {

class VectorOutput final : public OutputAllocator {
public:
    std::uint8_t* allocate(std::size_t n) override {
        bytes.resize(n);
        return bytes.data();
    }
    std::vector<std::uint8_t> bytes;
};

}  // namespace vorn::piz
