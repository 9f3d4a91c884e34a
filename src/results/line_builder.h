// Appending numbers to a text line without a stream: std::to_chars with a precision writes what
// printf's %.*e, %.*f and %.*g (and a stream in the matching format) write; %.9e and %.9f of the
// magnitudes the result lines hold take a shorter exact way (nineDecimals).
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

// Exact %.9e and %.9f of a double by integer arithmetic: the binary value m 2^e times a power of ten,
// rounded half to even as printf rounds in the default rounding mode. The general conversion of
// std::to_chars does the same for every double but costs several times more; these cover the
// values of the result lines (%.9f below 1.8e10, %.9e from 1e-13 to below 1e10) and decline the
// rest (zero, subnormal, infinite, NaN, out of range), which then take the general way.
namespace nineDecimals {

using Wide = unsigned __int128;

// |v| = m 2^e with m < 2^53; false for zero, subnormal, infinite and NaN.
inline bool split(double v, bool& negative, uint64_t& m, int& e) {
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    negative = (bits >> 63) != 0;
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    if (biased == 0 || biased == 0x7ff) return false;
    m = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
    e = biased - 1075;
    return true;
}

// n / 2^s rounded half to even (1 <= s <= 127).
inline Wide shiftRound(Wide n, int s) {
    const Wide q = n >> s;
    const Wide rest = n - (q << s);
    const Wide half = Wide{1} << (s - 1);
    return (rest > half || (rest == half && (q & 1) != 0)) ? q + 1 : q;
}

struct Powers {
    Wide p[23];  // 10^0 .. 10^22
    constexpr Powers() : p() {
        p[0] = 1;
        for (int k = 1; k < 23; ++k) p[k] = p[k - 1] * 10;
    }
};
inline constexpr Powers kPowers{};

// "00" .. "99"
struct Pairs {
    char c[200];
    constexpr Pairs() : c() {
        for (int k = 0; k < 100; ++k) {
            c[2 * k] = static_cast<char>('0' + k / 10);
            c[2 * k + 1] = static_cast<char>('0' + k % 10);
        }
    }
};
inline constexpr Pairs kPairs{};

// Writes the four digits of f (< 10000) with leading zeros.
inline void fourDigits(char* out, uint32_t f) {
    std::memcpy(out, kPairs.c + 2 * (f / 100), 2);
    std::memcpy(out + 2, kPairs.c + 2 * (f % 100), 2);
}

// Writes the nine decimals of f (< 1e9) with leading zeros (two short chains of divisions).
inline char* decimals(char* out, uint32_t f) {
    const uint32_t high = f / 10000, low = f % 10000;
    out[0] = static_cast<char>('0' + high / 10000);
    fourDigits(out + 1, high % 10000);
    fourDigits(out + 5, low);
    return out + 9;
}

// %.9f into out (at least 32 characters); the end, or null when declined.
inline char* fixed(double v, char* out) {
    bool negative = false;
    uint64_t m = 0;
    int e = 0;
    if (!split(v, negative, m, e) || e >= 0 || e < -127) return nullptr;
    const Wide q = shiftRound(Wide{m} * 1000000000u, -e);
    if (q >> 64) return nullptr;
    const uint64_t whole = static_cast<uint64_t>(q);
    if (negative) *out++ = '-';
    out = std::to_chars(out, out + 24, whole / 1000000000u).ptr;
    *out++ = '.';
    return decimals(out, static_cast<uint32_t>(whole % 1000000000u));
}

// %.9e into out (at least 32 characters); the end, or null when declined.
inline char* scientific(double v, char* out) {
    bool negative = false;
    uint64_t m = 0;
    int e = 0;
    if (!split(v, negative, m, e) || e >= 0 || e < -127) return nullptr;
    // decimal exponent: from below by the binary one (v >= 2^(e+52)), then corrected upwards
    const int b = e + 52;
    int d = b >= 0 ? b * 30103 / 100000 : -((-b * 30103 + 99999) / 100000);
    constexpr Wide kLow = 1000000000u, kHigh = 10000000000u;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int p = 9 - d;
        if (p < 0 || p > 22) return nullptr;
        const Wide n = Wide{m} * kPowers.p[p];
        if ((n >> -e) >= kHigh) {
            ++d;
            continue;
        }
        Wide q = shiftRound(n, -e);
        if (q < kLow) {
            --d;
            continue;
        }
        if (q == kHigh) {  // rounded up to the next power of ten
            q = kLow;
            ++d;
        }
        const uint64_t digits = static_cast<uint64_t>(q);
        if (negative) *out++ = '-';
        *out++ = static_cast<char>('0' + digits / 1000000000u);
        *out++ = '.';
        out = decimals(out, static_cast<uint32_t>(digits % 1000000000u));
        *out++ = 'e';
        *out++ = d < 0 ? '-' : '+';
        const int a = d < 0 ? -d : d;
        if (a < 10) *out++ = '0';
        return std::to_chars(out, out + 4, a).ptr;
    }
    return nullptr;
}

}  // namespace nineDecimals

class LineBuilder {
  public:
    explicit LineBuilder(std::string& s) : m_s(s) {}
    // %.9e
    void sci(double v) {
        char buf[32];
        if (const char* end = nineDecimals::scientific(v, buf)) {
            m_s.append(buf, static_cast<size_t>(end - buf));
        } else if (!number(v, std::chars_format::scientific, 9, 0))
            add("%.9e", v);
    }
    // %.9f
    void fixed(double v) {
        char buf[32];
        if (const char* end = nineDecimals::fixed(v, buf)) {
            m_s.append(buf, static_cast<size_t>(end - buf));
        } else if (!number(v, std::chars_format::fixed, 9, 0))
            add("%.9f", v);
    }
    // %27.9f
    void wide(double v) {
        char buf[32];
        if (const char* end = nineDecimals::fixed(v, buf)) return padded(buf, end, 27);
        if (!number(v, std::chars_format::fixed, 9, 27)) add("%27.9f", v);
    }
    // %27.9f written whole, however long (as a stream with std::setw(27), std::fixed and precision 9).
    void wideWhole(double v) {
        char buf[kWholeFixed];
        if (const char* end = nineDecimals::fixed(v, buf)) return padded(buf, end, 27);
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
    // [begin, end) right-aligned in width characters.
    void padded(const char* begin, const char* end, int width) {
        const int n = static_cast<int>(end - begin);
        if (n < width) m_s.append(static_cast<size_t>(width - n), ' ');
        m_s.append(begin, static_cast<size_t>(n));
    }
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
