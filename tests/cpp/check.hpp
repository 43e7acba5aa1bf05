// What every C++ check program shares: a failure counter, CHECK of a
// condition, CHECK_TEXT of the text an expression throws, and the final
// verdict (the Python side compiles the program and expects exactly "ok").
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

static int failures = 0;

#define CHECK(cond)                                                              \
    do {                                                                         \
        if (!(cond)) {                                                           \
            std::printf("%s:%d: CHECK failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                          \
        }                                                                        \
    } while (0)

// The text the body throws, "<no error>" if it returns. A rejected argument
// (std::invalid_argument) is marked as such, so a check can tell it from a
// located runtime error with the same message.
template <class Body>
static std::string ErrorText(Body&& body) {
    try {
        body();
    } catch (const std::invalid_argument& e) {
        return std::string("invalid_argument: ") + e.what();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no error>";
}

#define CHECK_TEXT(body, expected)                                                                               \
    do {                                                                                                         \
        const std::string got_ = ErrorText([&] { body; });                                                       \
        if (got_ != (expected)) {                                                                                \
            std::printf("%s:%d: error text\n  got:      %s\n  expected: %s\n", __FILE__, __LINE__, got_.c_str(), \
                        std::string(expected).c_str());                                                          \
            ++failures;                                                                                          \
        }                                                                                                        \
    } while (0)

// The program's exit: prints the failure count, or "ok" when there were none.
static int Verdict() {
    if (failures) {
        std::printf("%d failure(s)\n", failures);
        return 1;
    }
    std::printf("ok\n");
    return 0;
}
