// What a piece of code under test writes on standard output and error, with its result.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

namespace corvane_test {

struct Captured {
    bool ok = false;  // what the code returned, when it returns something
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs f with standard output and error captured.
template <typename F>
Captured capture(F&& f) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Captured c;
    if constexpr (!std::is_void_v<std::invoke_result_t<F&>>) {
        c.ok = f();
    } else {
        f();
    }
    c.out = testing::internal::GetCapturedStdout();
    c.err = testing::internal::GetCapturedStderr();
    return c;
}

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace corvane_test
