// Long calls run without the interpreter lock, so that other Python threads
// run meanwhile; short ones keep it, as a release and reacquire would cost
// more than they gain.
//
// Without the lock, another thread may change a DynMV argument (set,
// from_dict, reset, prune), drop its last reference, or write into an array
// passed in. So the work reads only what the call owns: Unlocked copies every
// argument a Python thread can reach while the lock is still held, and a
// call's result is that of its arguments as they were when it was made.
#pragma once

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "ga/multivector.hpp"

namespace vorn {

namespace py = pybind11;

// Work sizes from which a call releases the lock, each measured so that the
// release, the reacquire and the copies of the arguments cost at most about
// 1 % of the call (bench/bench_threads_algebra.py).
struct ReleaseFrom {
    // Products: pairs of stored blades, |a| * |b|.
    static constexpr std::uint64_t kProductPairs = 8192;
    // Inverses: stored blades of the argument.
    static constexpr std::uint64_t kInverseBlades = 24;
    // Blade algorithms (join, meet, factorizations): stored blades, all arguments.
    static constexpr std::uint64_t kBladeAlgorithmBlades = 32;
    // Product matrices, tensors and solve_mod: cells of the result plus
    // product terms.
    static constexpr std::uint64_t kDenseCells = 16384;
    // Prediction: blades to spread times 64-bit words of a blade set.
    static constexpr std::uint64_t kPredictionWords = 8192;
    // Coefficient matrices: cells.
    static constexpr std::uint64_t kMatrixCells = 16384;
};

namespace unlocked_detail {

// The thread state set aside while this thread runs without the lock, so
// that a step which must hold it can take it back (Relocked).
inline thread_local PyThreadState* tReleased = nullptr;

// A 2-D array's elements, copied while the lock is held; read as the NumPy
// view it replaces.
template <class T>
class CArrayCopy {
public:
    template <class View>
    explicit CArrayCopy(const View& view) : rows_(view.shape(0)), cols_(view.shape(1)) {
        data_.resize(static_cast<std::size_t>(rows_ * cols_));
        T* out = data_.data();
        for (py::ssize_t r = 0; r < rows_; ++r)
            for (py::ssize_t c = 0; c < cols_; ++c) *out++ = view(r, c);
    }
    py::ssize_t shape(py::ssize_t dim) const { return dim == 0 ? rows_ : cols_; }
    const T& operator()(py::ssize_t r, py::ssize_t c) const {
        return data_[static_cast<std::size_t>(r * cols_ + c)];
    }

private:
    py::ssize_t rows_, cols_;
    std::vector<T> data_;
};

// What the work reads in place of an argument. Native multivectors and array
// views point into objects other threads can reach: copied. Everything else a
// dispatcher passes (id lists, strings, lists of multivectors, numbers) was
// converted into the call's own storage already and is read where it is.
template <class Arg>
struct Private {
    using type = const Arg&;
};
template <class T, class Blade>
struct Private<Qel::GA::CDynamicMultivector<T, Blade>> {
    using type = const Qel::GA::CDynamicMultivector<T, Blade>;
};
template <class T, py::ssize_t Dims>
struct Private<py::detail::unchecked_reference<T, Dims>> {
    static_assert(Dims == 2, "only 2-D arrays are copied");
    using type = const CArrayCopy<T>;
};

}  // namespace unlocked_detail

// The lock released for a scope; it is taken back on leaving, by an
// exception too, before anything is translated for Python.
class CLockReleased {
public:
    CLockReleased() : state_(PyEval_SaveThread()) { unlocked_detail::tReleased = state_; }
    ~CLockReleased() {
        unlocked_detail::tReleased = nullptr;
        PyEval_RestoreThread(state_);
    }
    CLockReleased(const CLockReleased&) = delete;
    CLockReleased& operator=(const CLockReleased&) = delete;

private:
    PyThreadState* state_;
};

// The lock held for a scope, wherever it runs: inside a CLockReleased scope it
// is taken back and released again on leaving; elsewhere the caller holds it.
class CRelocked {
public:
    CRelocked() : state_(std::exchange(unlocked_detail::tReleased, nullptr)) {
        if (state_) PyEval_RestoreThread(state_);
    }
    ~CRelocked() {
        if (state_) {
            PyEval_SaveThread();
            unlocked_detail::tReleased = state_;
        }
    }
    CRelocked(const CRelocked&) = delete;
    CRelocked& operator=(const CRelocked&) = delete;

private:
    PyThreadState* state_;
};

// body(args...), without the lock when long_enough, on private copies of the
// arguments Python threads can reach (taken first, under the lock). When not
// long enough, body reads the arguments themselves: no copy, no release.
// The body creates no Python object except inside a CRelocked scope; what it
// returns is converted for Python after the lock is back.
template <class Body, class... Args>
auto Unlocked(bool long_enough, Body&& body, const Args&... args) -> decltype(body(args...)) {
    if (!long_enough) return body(args...);
    std::tuple<typename unlocked_detail::Private<Args>::type...> own(args...);
    CLockReleased released;
    return std::apply(body, own);
}

}  // namespace vorn
