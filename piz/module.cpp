#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <vector>

#include "chunk.hpp"

namespace py = pybind11;

namespace {

// Hands the decoder the storage of a fresh bytes object, so the result is
// written once, in place.
class BytesOutput final : public vorn::piz::OutputAllocator {
public:
    std::uint8_t* allocate(std::size_t n_bytes) override {
        result_ = py::bytes(static_cast<const char*>(nullptr), n_bytes);
        return reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(result_.ptr()));
    }
    py::bytes take() { return std::move(result_); }

private:
    py::bytes result_;
};

py::bytes piz_decode(const py::bytes& chunk, std::int32_t width, std::int32_t n_lines,
                     const std::vector<std::int32_t>& sizes) {
    char* data = nullptr;
    Py_ssize_t len = 0;
    if (PyBytes_AsStringAndSize(chunk.ptr(), &data, &len) != 0) throw py::error_already_set();
    // Bytes objects are immutable and the interpreter lock is held throughout,
    // so the decoder reads the object's own buffer instead of a copy.
    BytesOutput output;
    vorn::piz::piz_decode(reinterpret_cast<const std::uint8_t*>(data), std::size_t(len), width, n_lines, sizes, output);
    return output.take();
}

}  // namespace

PYBIND11_MODULE(vorn_piz, m) {
    m.doc() = "Dependency-free OpenEXR PIZ (Huffman + wavelet + range) decoder";
    m.def("piz_decode", &piz_decode, "Decode a PIZ chunk into interleaved little-endian uint16 pixel bytes.",
          py::arg("chunk"), py::arg("width"), py::arg("n_lines"), py::arg("sizes"));
}
