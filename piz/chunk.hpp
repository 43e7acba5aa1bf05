// One OpenEXR PIZ chunk (or the same chunk stored uncompressed) decoded into
// little-endian 16-bit words ordered by line, pixel, channel and word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vorn::piz {

// Supplies the result storage once its size is known, so that a caller can
// hand out a buffer it already owns (a Python bytes object, say).
class OutputAllocator {
public:
    // Told the result's size in words once the arguments are checked, before
    // the chunk is read (stored: the chunk holds the words uncompressed), so
    // that a caller can judge how long the decode will take.
    virtual void sized(std::int64_t /*n_words*/, bool /*stored*/) {}
    virtual std::uint8_t* allocate(std::size_t n_bytes) = 0;

protected:
    ~OutputAllocator() = default;
};

// Arguments out of range throw std::invalid_argument naming the argument;
// chunk faults throw std::runtime_error with their bare message. Reads stay
// inside [chunk, chunk + len) and writes inside the allocated result.
void piz_decode(const std::uint8_t* chunk, std::size_t len, std::int32_t width, std::int32_t n_lines,
                std::span<const std::int32_t> sizes, OutputAllocator& output);

}  // namespace vorn::piz
