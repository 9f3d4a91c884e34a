// Numbers as text for the drivers' console lines: a double as "%.12g" writes it (12 significant
// digits, trailing zeros dropped), with a short path for the values receivers report and one for
// the scaled integers they report them as.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace receiver_text {

// Writes v into [out, end) as "%.12g" would and returns the end of the text; returns out when the
// text does not fit. Values from 1e-4 up to below 1e12 whose 12th significant digit is not a near
// tie take an integer path; everything else goes through std::to_chars.
inline char* general12(char* out, char* end, double v) {
    static constexpr double kPow10[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const double a = std::fabs(v);
    if (end - out >= 32 && a >= 1e-4 && a < 1e12) {
        // Decimal exponent x of a: a in [10^x, 10^(x+1)), x in -4..11, from the binary exponent
        // (floor(e2 log10 2) is x or x - 1). A guess off near a power of ten is caught by the range
        // test of the scaled value below.
        uint64_t bits;
        std::memcpy(&bits, &a, sizeof bits);
        const int e2 = static_cast<int>(bits >> 52) - 1023;
        int x = (e2 * 1233) >> 12;
        if (x >= -1) {
            if (x < 11 && a >= kPow10[x + 1]) ++x;
        } else if (a * kPow10[-x - 1] >= 1) {
            ++x;
        }
        const int s = 11 - (x < -4 ? -4 : x);  // digits after the decimal point, 0..15
        const double scaled = a * kPow10[s];   // in [1e11, 1e12); off the exact product by < 1.3e-4
        const double whole = std::floor(scaled);
        const double fraction = scaled - whole;
        if (scaled >= 1e11 && whole < 1e12 - 1 && std::fabs(fraction - 0.5) > 1e-3) {
            // Away from a tie the exact product rounds to the same 12 digits.
            const uint64_t r = static_cast<uint64_t>(whole) + (fraction > 0.5 ? 1 : 0);
            // The 12 digits in pairs, the two halves of six independent of each other.
            static constexpr char kPairs[] =
                "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                "8081828384858687888990919293949596979899";
            char digits[24] = {};  // the 12 digits; the rest lets fixed-size copies read in bounds
            const uint32_t half[2] = {static_cast<uint32_t>(r / 1000000), static_cast<uint32_t>(r % 1000000)};
            for (int h = 0; h < 2; ++h) {
                const uint32_t pairs[3] = {half[h] / 10000, half[h] / 100 % 100, half[h] % 100};
                for (int k = 0; k < 3; ++k) std::memcpy(digits + 6 * h + 2 * k, kPairs + 2 * pairs[k], 2);
            }
            char* p = out;
            if (std::signbit(v)) *p++ = '-';
            int last = 11;  // the last digit kept: trailing zeros after the point are dropped
            while (last > x && last > 0 && digits[last] == '0') --last;
            // Fixed-size copies (at most 26 characters written, within the 32 the caller has), then
            // the end moved to where the text ends.
            if (x >= 0) {
                std::memcpy(p, digits, 12);
                p += x + 1;
                if (last > x) {
                    *p = '.';
                    std::memcpy(p + 1, digits + x + 1, 12);
                    p += 1 + last - x;
                }
            } else {
                std::memcpy(p, "0.000", 5);
                p += 1 - x;
                std::memcpy(p, digits, 12);
                p += last + 1;
            }
            return p;
        }
    }
    const std::to_chars_result r = std::to_chars(out, end, v, std::chars_format::general, 12);
    return r.ec == std::errc() ? r.ptr : out;
}

// Writes v, the caller's double of the decimal n * 10^-k (k in 1..9), as "%.12g" would, from the
// digits of n: the text of a decimal of at most 12 significant digits with v within 1e-14 of it
// (relative) is that decimal, trailing zeros dropped. Any other value (a v farther from the decimal,
// which cancellation in the caller's sum can give, values below 1e-4 or a nonzero n with v zero)
// goes through general12. Returns out when the text does not fit.
inline char* scaled12(char* out, char* end, int64_t n, int k, double v) {
    static constexpr double kScale[10] = {1e0, 1e-1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8, 1e-9};
    static constexpr int64_t kLeast[10] = {1, 1, 1, 1, 1, 10, 100, 1000, 10000, 100000};
    const uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    if (k < 1 || k > 9 || end - out < 40 || magnitude >= 1000000000000ull ||
        magnitude < static_cast<uint64_t>(kLeast[k]) ||
        !(std::fabs(v - static_cast<double>(n) * kScale[k]) <= std::fabs(v) * 1e-14)) {
        if (n == 0 && v == 0 && !std::signbit(v) && end - out >= 1) {
            *out = '0';
            return out + 1;
        }
        return general12(out, end, v);
    }
    // The digits, then fixed-size copies (at most 28 characters written, within the 40 the caller
    // has) and the end moved to where the text ends.
    char digits[32] = {};
    const int d = static_cast<int>(std::to_chars(digits, digits + 16, magnitude).ptr - digits);
    int last = d;  // digits kept: trailing zeros of the fraction are dropped
    while (last > d - k && last > 0 && digits[last - 1] == '0') --last;
    char* p = out;
    if (n < 0) *p++ = '-';
    if (d > k) {
        std::memcpy(p, digits, 12);
        p += d - k;
        if (last > d - k) {
            *p = '.';
            std::memcpy(p + 1, digits + d - k, 12);
            p += 1 + last - (d - k);
        }
    } else {
        std::memcpy(p, "0.00000000", 10);
        p += 2 + k - d;
        std::memcpy(p, digits, 12);
        p += last;
    }
    return p;
}

}  // namespace receiver_text
