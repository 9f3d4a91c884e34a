// Appending numbers to a text line without a stream: std::to_chars with a precision writes what
// printf's %.*e, %.*f and %.*g (and a stream in the matching format) write.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>

class LineBuilder {
  public:
    explicit LineBuilder(std::string& s) : m_s(s) {}
    // %.9e
    void sci(double v) {
        if (!number(v, std::chars_format::scientific, 9, 0)) add("%.9e", v);
    }
    // %.9f
    void fixed(double v) {
        if (!number(v, std::chars_format::fixed, 9, 0)) add("%.9f", v);
    }
    // %27.9f
    void wide(double v) {
        if (!number(v, std::chars_format::fixed, 9, 27)) add("%27.9f", v);
    }
    // %27.9f written whole, however long (as a stream with std::setw(27), std::fixed and precision 9).
    void wideWhole(double v) {
        char buf[kWholeFixed];
        const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 9);
        if (r.ec != std::errc()) return add("%27.9f", v);
        const int n = static_cast<int>(r.ptr - buf);
        if (n < 27) m_s.append(static_cast<size_t>(27 - n), ' ');
        m_s.append(buf, static_cast<size_t>(n));
    }
    // %g: a stream's default format with its default precision 6.
    void general(double v) {
        if (!number(v, std::chars_format::general, 6, 0)) add("%g", v);
    }
    void integer(int v) {
        char buf[16];
        m_s.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
    }
    void natural(unsigned v) {
        char buf[16];
        m_s.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
    }
    void tab() { m_s.push_back('\t'); }
    void end() { m_s.push_back('\n'); }

  private:
    // The longest double in fixed notation with 9 decimals: sign, 309 digits, point, 9 decimals.
    static constexpr int kWholeFixed = 1 + 309 + 1 + 9 + 8;
    // v with the precision, right-aligned in width characters; false when it does not fit the buffer
    // (the caller then takes printf's way, cut to the same buffer size).
    bool number(double v, std::chars_format format, int precision, int width) {
        char buf[64];
        const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf - 1, v, format, precision);
        if (r.ec != std::errc()) return false;
        const int n = static_cast<int>(r.ptr - buf);
        if (n < width) m_s.append(static_cast<size_t>(width - n), ' ');
        m_s.append(buf, static_cast<size_t>(n));
        return true;
    }
    template <typename T>
    void add(const char* fmt, T v) {
        char buf[64];
        const int n = std::snprintf(buf, sizeof(buf), fmt, v);
        if (n > 0) m_s.append(buf, static_cast<size_t>(std::min<int>(n, sizeof(buf) - 1)));
    }
    std::string& m_s;
};
