#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "chunk.hpp"
#include "common/expects.hpp"
#include "python/interpreter_lock.hpp"

namespace py = pybind11;

namespace {

// The interpreter lock, let go for the decode and taken back only to make the
// result object. Whatever the decoder throws, the lock is held again before
// the exception leaves the call (or the thread parks for good, when the
// interpreter is finalizing: python/interpreter_lock.hpp).
class UnlockedSpan {
public:
    UnlockedSpan() = default;
    UnlockedSpan(const UnlockedSpan&) = delete;
    UnlockedSpan& operator=(const UnlockedSpan&) = delete;
    ~UnlockedSpan() { lock(); }

    void unlock() {
        VORN_EXPECTS(state_ == nullptr);  // spans do not nest
        state_ = vorn::LetLockGo();
    }
    // Returns whether the lock had been let go. The state is cleared before
    // the wait, so that nothing takes the lock back twice.
    bool lock() {
        PyThreadState* state = std::exchange(state_, nullptr);
        if (state == nullptr) return false;
        vorn::TakeLockBack(state);
        return true;
    }

private:
    PyThreadState* state_ = nullptr;
};

// Letting the lock go and taking it back twice costs about 0.1 us. A
// PIZ-coded chunk takes 5 us or more whatever its size (its value table alone
// has 65536 entries), a stored one about 0.07 ns per word: below these sizes
// (in output words) the lock is kept, so the smallest calls cost what they
// did (bench/bench_small_calls.py).
constexpr std::int64_t kUnlockCodedWords = 1024;
constexpr std::int64_t kUnlockStoredWords = 65536;

// Hands the decoder the storage of a fresh bytes object, so the result is
// written once, in place. The object is made with the lock held (a failed
// allocation raises from there, the lock held), and it outlives the span, so
// it is also released with the lock held.
class BytesOutput final : public vorn::piz::OutputAllocator {
public:
    // Arguments the decoder rejects never get here, so they are refused with
    // the lock held.
    void sized(std::int64_t n_words, bool stored) override {
        if (n_words >= (stored ? kUnlockStoredWords : kUnlockCodedWords)) span_.unlock();
    }
    std::uint8_t* allocate(std::size_t n_bytes) override {
        const bool was_unlocked = span_.lock();
        result_ = py::bytes(static_cast<const char*>(nullptr), n_bytes);
        auto* data = reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(result_.ptr()));
        if (was_unlocked) span_.unlock();
        return data;
    }
    py::bytes take() {
        span_.lock();
        return std::move(result_);
    }

private:
    py::bytes result_;  // declared first: destroyed after the span takes the lock back
    UnlockedSpan span_;
};

py::bytes piz_decode(const py::bytes& chunk, std::int32_t width, std::int32_t n_lines,
                     const std::vector<std::int32_t>& sizes) {
    char* data = nullptr;
    Py_ssize_t len = 0;
    if (PyBytes_AsStringAndSize(chunk.ptr(), &data, &len) != 0) throw py::error_already_set();
    // Bytes objects are immutable and the call holds a reference to this one,
    // so the decoder reads the object's own buffer, without the lock, instead
    // of a copy; the sizes are the call's own vector. The decoder's scratch
    // memory is per thread.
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
