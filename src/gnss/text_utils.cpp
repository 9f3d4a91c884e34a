// Small text and file-name helpers: formatting, console colours, paths, splitting, line counting
// and folder listing.
#include "gnss/text_utils.h"

#include <cstdarg>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "platform/files.h"

std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // The measuring call uses up the list it is given, so it works on a copy and args stays unread
    // for the writing call below.
    va_list measure;
    va_copy(measure, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, measure);
    va_end(measure);
    // A negative n is the C library's error report. args must be ended here too, since the throw
    // skips the va_end further down.
    if (n + 1 <= 0) {
        va_end(args);
        throw std::runtime_error("Error during formatting.");
    }
    // n leaves out the terminating NUL that vsnprintf also writes, hence the extra byte, which the
    // resize drops again: "%d" with 42 gives n = 2, a buffer of 3 and a string of 2.
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), fmt, args);
    va_end(args);
    out.resize(static_cast<size_t>(n));
    return out;
}

namespace color {

// Nothing is reset afterwards: the colour holds for later output until another code is written.
std::ostream& operator<<(std::ostream& os, const Modifier& mod) { return os << "\033[" << mod.code << "m"; }

}  // namespace color

namespace text {

std::string color(const std::string& text, int code) {
    // Code 39 resets the foreground only, so a surrounding background or bold survives, but a
    // surrounding colour does not come back. Passed through %s, the text ends at its first NUL.
    return format("\033[%dm%s\033[39m", code, text.c_str());
}
std::string background(const std::string& text, int code) {
    return format("\033[%dm%s\033[49m", code, text.c_str());
}
// Code 0 resets every attribute, so a colour opened around this text ends with it too.
std::string bold(const std::string& text) { return format("\033[1m%s\033[0m", text.c_str()); }
std::string underline(const std::string& text) { return format("\033[4m%s\033[0m", text.c_str()); }

std::string red(const std::string& text) { return color(text, 31); }
std::string green(const std::string& text) { return color(text, 32); }
std::string yellow(const std::string& text) { return color(text, 33); }
std::string blue(const std::string& text) { return color(text, 34); }
std::string magenta(const std::string& text) { return color(text, 35); }
std::string cyan(const std::string& text) { return color(text, 36); }
std::string white(const std::string& text) { return color(text, 37); }
std::string bred(const std::string& text) { return background(text, 41); }
std::string bgreen(const std::string& text) { return background(text, 42); }
std::string byellow(const std::string& text) { return background(text, 43); }
std::string bblue(const std::string& text) { return background(text, 44); }
std::string bmagenta(const std::string& text) { return background(text, 45); }
std::string bcyan(const std::string& text) { return background(text, 46); }
std::string bwhite(const std::string& text) { return background(text, 47); }

}  // namespace text

namespace filesystem {

namespace {
bool isSeparator(char c) { return c == '/' || c == '\\'; }
// Position of the last separator of either kind, npos without one.
size_t lastSeparator(const std::string& s) { return s.find_last_of("/\\"); }
}  // namespace

std::string path(const std::string& s) {
    std::string r = s;
    for (char& c : r) {
        if (c == '\\') c = '/';
    }
    return r;
}

std::string join(const std::string& a, const std::string& b) {
    // These early returns skip path(), so a '\' in the remaining part stays.
    if (a.empty()) return b;
    if (b.empty()) return a;
    std::string r = a;
    const bool aEnds = isSeparator(a.back());
    const bool bStarts = isSeparator(b.front());
    if (aEnds && bStarts) {
        // Only one separator of b is dropped: "a/" and "/b" give "a/b", but "a/" and "//b" give
        // "a//b".
        r.append(b, 1, std::string::npos);
    } else if (aEnds || bStarts) {
        r += b;
    } else {
        r += '/';
        r += b;
    }
    return path(r);
}

std::string name(const std::string& s) {
    const size_t p = lastSeparator(s);
    // A trailing separator leaves an empty name: "a/b/" gives "".
    return p == std::string::npos ? s : s.substr(p + 1);
}

std::string ext(const std::string& s) {
    const size_t p = s.rfind('.');
    // The whole path is searched: "v1.2/log" gives "2/log".
    return p == std::string::npos ? std::string() : s.substr(p + 1);
}

std::string base(const std::string& s) {
    const std::string n = name(s);
    // Searching the name alone keeps a dot in a folder from cutting it. Only the last extension
    // goes: "a.tar.gz" gives "a.tar", and ".cfg" gives "".
    const size_t p = n.rfind('.');
    return p == std::string::npos ? n : n.substr(0, p);
}

std::string dirname(const std::string& s) {
    const size_t p = lastSeparator(s);
    // A file directly under the root, "/a", also gives an empty string.
    return p == std::string::npos ? std::string() : s.substr(0, p);
}

}  // namespace filesystem

std::vector<std::string> split(const std::string& s, char d) {
    std::vector<std::string> fields;
    std::istringstream in(s);
    std::string field;
    while (std::getline(in, field, d)) fields.push_back(field);
    return fields;
}

std::vector<std::string> getFilesInFolder(const std::string& folder) { return platform::listFiles(folder); }

int getFileLinesNumber(std::ifstream& f) {
    int count = 0;
    std::string line;
    while (std::getline(f, line)) ++count;
    // Reading to the end leaves the fail bit set, and seekg would do nothing until it is cleared.
    f.clear();
    f.seekg(0, std::ios::beg);
    return count;
}
