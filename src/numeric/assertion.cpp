// Failure path of GNSS_ASSERT: one whole line on standard error, then abort.
#include "numeric/assertion.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace numeric {

void assertionFailed(const char* condition, const char* text, const char* file, int line) {
    std::string msg = "Assertion failed: ";
    msg += condition;
    if (text != nullptr && *text != '\0') {
        msg += " (";
        msg += text;
        msg += ")";
    }
    msg += ", file ";
    msg += file;
    msg += ", line ";
    msg += std::to_string(line);
    msg += "\n";
    std::fputs(msg.c_str(), stderr);
    std::fflush(stderr);
    std::abort();
}

}  // namespace numeric
