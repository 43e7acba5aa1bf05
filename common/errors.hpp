// Located error texts and wrap chains shared by the whole library.
//
// A failing routine throws "<location>, line <n>: <message>"; a routine that
// guards its body rethrows whatever it caught as "<caught text>\n<own located
// text>", so the final text lists the chain innermost first.
#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace Qel {

inline std::string LocatedText(std::string_view location, int line, std::string_view message) {
    std::string text;
    text.reserve(location.size() + message.size() + 20);
    text.append(location).append(", line ").append(std::to_string(line)).append(": ").append(message);
    return text;
}

[[noreturn]] inline void ThrowLocated(std::string_view location, int line, std::string_view message) {
    throw std::runtime_error(LocatedText(location, line, message));
}

// Runs body(); any std::exception escaping it becomes a runtime error carrying
// the caught text, a newline and this routine's located line.
template <class Body>
decltype(auto) WrapErrors(std::string_view location, int line, std::string_view message, Body&& body) {
    try {
        return std::forward<Body>(body)();
    } catch (const std::exception& caught) {
        throw std::runtime_error(std::string(caught.what()) + "\n" + LocatedText(location, line, message));
    }
}

// Spelling of the coefficient type inside location literals.
template <class T>
struct TypeName;
template <>
struct TypeName<double> {
    static constexpr std::string_view value = "double";
};
template <>
struct TypeName<std::int64_t> {
    static constexpr std::string_view value = "__int64";
};

}  // namespace Qel
