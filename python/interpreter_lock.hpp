// Letting the interpreter lock go and taking it back: the one place each
// module does either.
//
// A thread that wants the lock back once the interpreter is finalizing (a
// daemon thread, a thread started from C) is never to run Python again.
// CPython 3.13 ends it with pthread_exit, which unwinds its stack by force;
// through a destructor (noexcept) that calls std::terminate and aborts the
// process. Such a thread parks here for good instead, as CPython 3.14 itself
// does: it holds neither the lock nor any state of the interpreter's, touches
// nothing more, and the process ends around it.
#pragma once

#include <chrono>
#include <thread>

#include <pybind11/pybind11.h>

namespace vorn {

// Sleeps until the process ends.
[[noreturn]] inline void ParkForGood() noexcept {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

// Lets the lock go; the state returned is for TakeLockBack.
inline PyThreadState* LetLockGo() noexcept { return PyEval_SaveThread(); }

// Takes the lock back, or parks the thread for good when the interpreter is
// finalizing. Safe in a destructor: nothing unwinds out of it.
inline void TakeLockBack(PyThreadState* state) noexcept {
    // Readable without the lock.
    if (Py_IsFinalizing()) [[unlikely]] ParkForGood();
    try {
        PyEval_RestoreThread(state);
    } catch (...) {
        // Finalizing began while this thread waited for the lock, and the
        // interpreter ends the thread with a forced unwind (glibc's
        // pthread_exit). It stops here, and must not be left: a forced unwind
        // that is caught and not rethrown aborts once its handler ends.
        ParkForGood();
    }
}

}  // namespace vorn
