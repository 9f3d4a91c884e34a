// Assertions that stay active in every build type, release included: a broken invariant
// prints the condition and its text on standard error and ends the program.
#pragma once

namespace numeric {
[[noreturn]] void assertionFailed(const char* condition, const char* text, const char* file, int line);
}

#define GNSS_ASSERT(cond, text)                                                     \
    do {                                                                            \
        if (!(cond)) ::numeric::assertionFailed(#cond, (text), __FILE__, __LINE__); \
    } while (0)
