// Long calls run without the interpreter lock, so that other Python threads
// run meanwhile; short ones keep it, as a release and reacquire would cost
// more than they gain.
//
// Without the lock, another thread may change a DynMV argument (set,
// from_dict, reset, prune), drop its last reference, or write into an array
// passed in. So the work reads only what the call owns: while the lock is
// still held, Unlocked copies what the work reads of every argument a Python
// thread can reach (of an array, the rows it reads, nothing more), and a
// call's result is that of its arguments as they were when it was made.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "common/expects.hpp"
#include "ga/multivector.hpp"
#include "python/interpreter_lock.hpp"

namespace vorn {

namespace py = pybind11;

// Work sizes from which a call releases the lock. A release and reacquire
// costs about 50 ns when no other thread waits, and the copies of small
// arguments about as much again; each size below is where the call takes
// about 8 us or more, so that this stays near 1 % of the call.
struct ReleaseFrom {
    // Products: pairs of stored blades, |a| * |b| (about 1.7 ns a pair).
    static constexpr std::uint64_t kProductPairs = 8192;
    // Inverses: the rank of the argument's blade ids as bit vectors. The
    // closure the inverse solves over has up to 2^rank blades, and its
    // elimination costs the cube of that.
    static constexpr std::uint32_t kInverseRank = 5;
    // Join and meet: stored blades of both arguments.
    static constexpr std::uint64_t kJoinMeetBlades = 160;
    // Blade factorization: stored blades.
    static constexpr std::uint64_t kFactorizeBlades = 200;
    // Versor factorization: stored blades.
    static constexpr std::uint64_t kVersorBlades = 32;
    // Product matrices and product tensors: cells of the result plus product
    // terms, from the lengths of the id lists.
    static constexpr std::uint64_t kDenseCells = 32768;
    // solve_mod: rows * columns * the lesser of the two, the elimination's
    // steps, from the lengths of the id lists.
    static constexpr std::uint64_t kEliminationSteps = 4096;
    // Prediction: blades to spread times 64-bit words of a blade set.
    static constexpr std::uint64_t kPredictionWords = 512;
    // Coefficient matrices of many multivectors: cells.
    static constexpr std::uint64_t kMatrixCells = 16384;
};

// The measures of work the thresholds above are compared with.

// A product of a and b is long from this many pairs of stored blades.
template <class MV>
bool LongProduct(const MV& a, const MV& b) {
    return std::uint64_t(a.size()) * b.size() >= ReleaseFrom::kProductPairs;
}

// A blade algorithm is long from `from` stored blades over its arguments.
template <class... MVs>
bool LongBladeAlgorithm(std::uint64_t from, const MVs&... mvs) {
    return (std::uint64_t(mvs.size()) + ...) >= from;
}

// Building a matrix is long from this many cells and product terms together,
// counted from the lengths of the id lists (repeats included: only an estimate).
inline bool LongMatrix(std::uint64_t rows, std::uint64_t cols, std::uint64_t blades) {
    return (rows + blades) * cols >= ReleaseFrom::kDenseCells;
}

// Prediction is long from this many blades to spread times words of a blade set.
template <class Blade>
bool LongPrediction(std::size_t spread) {
    constexpr std::uint64_t words = (Blade::count + 63) / 64;
    return std::uint64_t(spread) * words >= ReleaseFrom::kPredictionWords;
}

// Whether the ids of a's stored blades, as vectors over GF(2), have at least
// the given rank: stops as soon as they do.
template <class MV>
bool IdRankAtLeast(const MV& a, std::uint32_t rank) {
    if (rank == 0) return true;
    // The rank is at most the algebra's dimension and the number of ids: a
    // small algebra or argument (a rotor) answers with one compare.
    if (MV::blade_type::dimension < rank || a.size() < rank) return false;
    std::uint32_t basis[32] = {};  // basis[b]: the member whose highest bit is b
    std::uint32_t found = 0;
    for (const auto& e : a.coefficients) {
        for (std::uint32_t x = e.id; x != 0;) {
            const auto high = static_cast<std::uint32_t>(std::bit_width(x)) - 1;
            if (basis[high] == 0) {
                basis[high] = x;
                if (++found == rank) return true;
                break;
            }
            x ^= basis[high];
        }
    }
    return false;
}

// The rows of a 2-D array view that a call reads, all columns of each: the
// leading `rows` of them.
template <class View>
struct CLeadingRows {
    CLeadingRows(const View& v, py::ssize_t n) : view(v), rows(n) {}

    const View& view;
    py::ssize_t rows;

    py::ssize_t shape(py::ssize_t dim) const { return dim == 0 ? rows : view.shape(1); }
    decltype(auto) operator()(py::ssize_t r, py::ssize_t c) const { return view(r, c); }
};

namespace unlocked_detail {

// This thread's state set aside while it runs without the lock, and whether
// a release waits for the result's creation.
inline thread_local PyThreadState* tReleased = nullptr;
inline thread_local bool tPending = false;

// Those rows copied while the lock is held, written once (no fill first);
// read as the view they replace.
template <class T>
class CArrayCopy {
public:
    template <class View>
    explicit CArrayCopy(const CLeadingRows<View>& part) : rows_(part.rows), cols_(part.view.shape(1)) {
        const auto count = static_cast<std::size_t>(rows_ * cols_);
        if (count == 0) return;
        data_ = std::make_unique_for_overwrite<T[]>(count);
        const View& view = part.view;
        T* out = data_.get();
        // Row by row; a row whose elements are adjacent in one block.
        const bool rowsAdjacent = cols_ == 1 || view.data(0, 1) == view.data(0, 0) + 1;
        for (py::ssize_t r = 0; r < rows_; ++r, out += cols_) {
            if (rowsAdjacent) {
                std::copy_n(view.data(r, 0), cols_, out);
            } else {
                for (py::ssize_t c = 0; c < cols_; ++c) out[c] = view(r, c);
            }
        }
    }
    py::ssize_t shape(py::ssize_t dim) const { return dim == 0 ? rows_ : cols_; }
    const T& operator()(py::ssize_t r, py::ssize_t c) const {
        return data_[static_cast<std::size_t>(r * cols_ + c)];
    }

private:
    py::ssize_t rows_, cols_;
    std::unique_ptr<T[]> data_;
};

// What the work reads in place of an argument. Native multivectors and the
// rows read of array views point into objects other threads can reach:
// copied. Everything else a dispatcher passes (id lists, strings, lists of
// multivectors, numbers) was converted into the call's own storage already
// and is read where it is.
template <class Arg>
struct Private {
    using type = const Arg&;
};
template <class T, class Blade>
struct Private<Qel::GA::CDynamicMultivector<T, Blade>> {
    using type = const Qel::GA::CDynamicMultivector<T, Blade>;
};
template <class T, py::ssize_t Dims>
struct Private<vorn::CLeadingRows<py::detail::unchecked_reference<T, Dims>>> {
    static_assert(Dims == 2, "only 2-D arrays are copied");
    using type = const CArrayCopy<T>;
};
// A whole view would be read in place: it is passed as the rows read.
template <class T, py::ssize_t Dims>
struct Private<py::detail::unchecked_reference<T, Dims>> {
    static_assert(Dims < 0, "pass an array view as CLeadingRows{view, rows read}");
};

}  // namespace unlocked_detail

// When the lock is released. A call whose result is a NumPy array creates it
// while holding the lock and releases the lock right after (kResultCreated),
// so that it takes the lock back only once, at the end: a hand-over to a
// waiting thread costs several microseconds.
enum class EReleaseFrom { kStart, kResultCreated };

// The lock released for a scope, from its start or from the creation of the
// result; it is taken back on leaving, by an exception too, before anything
// is translated for Python (or the thread parks there for good, when the
// interpreter is finalizing).
class CLockReleased {
public:
    explicit CLockReleased(EReleaseFrom from) {
        // The thread's state is one slot: scopes do not nest.
        VORN_EXPECTS(unlocked_detail::tReleased == nullptr && !unlocked_detail::tPending);
        if (from == EReleaseFrom::kStart)
            unlocked_detail::tReleased = LetLockGo();
        else
            unlocked_detail::tPending = true;
    }
    ~CLockReleased() {
        unlocked_detail::tPending = false;
        if (PyThreadState* state = std::exchange(unlocked_detail::tReleased, nullptr)) TakeLockBack(state);
    }
    CLockReleased(const CLockReleased&) = delete;
    CLockReleased& operator=(const CLockReleased&) = delete;

    // Called under the lock once the result exists: releases it if a scope
    // waits for that.
    static void ResultCreated() {
        if (unlocked_detail::tPending) {
            unlocked_detail::tPending = false;
            unlocked_detail::tReleased = LetLockGo();
        }
    }
};

// Whether this thread runs without the lock inside Unlocked.
inline bool LockReleased() { return unlocked_detail::tReleased != nullptr; }

// body(args...), without the lock when long_enough, on private copies of the
// arguments Python threads can reach (taken first, under the lock). When not
// long enough, body reads the arguments themselves: no copy, no release.
// Without the lock, the body creates and drops no Python object; what it
// returns is converted for Python after the lock is back.
template <EReleaseFrom From = EReleaseFrom::kStart, class Body, class... Args>
auto Unlocked(bool long_enough, Body&& body, const Args&... args) -> decltype(body(args...)) {
    if (!long_enough) return body(args...);
    std::tuple<typename unlocked_detail::Private<Args>::type...> own(args...);
    CLockReleased released(From);
    return std::apply(body, own);
}

}  // namespace vorn
