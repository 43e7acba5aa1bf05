// Preconditions the code relies on without checking them: a result that is
// not also an operand, an index in range by construction, a buffer that
// exists before it is written.
//
// VORN_EXPECTS(condition) states one. A build that defines
// VORN_CHECK_PRECONDITIONS (the sanitizer configuration) tests it and, when it
// fails, prints file, line and condition to stderr and aborts, so the run
// fails at the broken call rather than at its consequences. Any other build
// does not evaluate the condition at all.
#pragma once

#ifdef VORN_CHECK_PRECONDITIONS

#include <cstdio>
#include <cstdlib>

namespace Qel {

[[noreturn]] inline void PreconditionFailed(const char* file, int line, const char* condition) {
    std::fprintf(stderr, "%s:%d: precondition failed: %s\n", file, line, condition);
    std::abort();
}

}  // namespace Qel

#define VORN_EXPECTS(...) \
    ((__VA_ARGS__) ? static_cast<void>(0) : ::Qel::PreconditionFailed(__FILE__, __LINE__, #__VA_ARGS__))

#else

// An unevaluated operand: no code, yet the names in the condition still count
// as used and the condition must still compile.
#define VORN_EXPECTS(...) static_cast<void>(sizeof(static_cast<bool>(__VA_ARGS__)))

#endif
