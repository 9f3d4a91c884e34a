// The scanf-like reader that takes the comma-separated fields of an NMEA sentence apart: empty
// fields read as NaN (floating targets) or leave the target unchanged (int, char), and a "*" or the
// end of the text ends the call.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace nmea {

// Bit patterns stored into floating targets by an empty field.
inline constexpr uint64_t kEmptyDoubleBits = 0x7FF4000000000000ULL;
inline constexpr uint32_t kEmptyFloatBits = 0x7FC00000U;

// What one field gave.
struct Field {
    enum Kind { kNoConversion, kEmpty, kSkip, kSigned, kUnsigned, kDouble };
    Kind kind = kNoConversion;  // kNoConversion: the format holds no further conversion
    long long i = 0;            // value of d, x, c and ll conversions
    unsigned long long u = 0;   // value of the u conversion
    double d = 0;               // value of f and lf conversions
    bool stop = false;          // the call ends after this field ("*" or the end of the text)
};

// Reads the field at str with the next conversion of *fmt. Advances *fmt past the conversion and
// sets *end to the start of the next field (never past the text's NUL).
Field readField(const char* str, const char** fmt, const char** end);

// Stores a field into a target of type T (float, double, int or char); values are truncated toward
// zero and clamped to the target's range.
template <typename T>
void storeField(const Field& f, T* target) {
    if (target == nullptr) return;
    if (f.kind == Field::kEmpty) {
        if constexpr (std::is_same_v<T, double>) {
            *target = std::bit_cast<double>(kEmptyDoubleBits);
        } else if constexpr (std::is_same_v<T, float>) {
            *target = std::bit_cast<float>(kEmptyFloatBits);
        }
        return;
    }
    if (f.kind == Field::kNoConversion || f.kind == Field::kSkip) return;
    if constexpr (std::is_floating_point_v<T>) {
        if (f.kind == Field::kDouble)
            *target = static_cast<T>(f.d);
        else if (f.kind == Field::kSigned)
            *target = static_cast<T>(f.i);
        else
            *target = static_cast<T>(f.u);
    } else {
        using L = std::numeric_limits<T>;
        if (f.kind == Field::kDouble) {
            const double v = std::trunc(f.d);
            if (std::isnan(v))
                *target = T{};
            else if (v <= static_cast<double>(L::min()))
                *target = L::min();
            else if (v >= static_cast<double>(L::max()))
                *target = L::max();
            else
                *target = static_cast<T>(v);
        } else if (f.kind == Field::kSigned) {
            *target = static_cast<T>(f.i);
        } else {
            *target = static_cast<T>(f.u);
        }
    }
}

// Length of the conversion at c when it is the plain one of a target of type T ("%d" or "%x" for
// int, "%lf" for double, "%f" for float, "%c" for char) and the format's separator after it is ",",
// "*" or the format's end, separators that end a field as readField's own do; 0 otherwise.
template <typename T>
constexpr int plainConversion(const char* c) {
    if (c[0] != '%') return 0;
    int n = 0;
    if constexpr (std::is_same_v<T, int>) {
        n = (c[1] == 'd' || c[1] == 'x') ? 2 : 0;
    } else if constexpr (std::is_same_v<T, double>) {
        n = (c[1] == 'l' && c[2] == 'f') ? 3 : 0;
    } else if constexpr (std::is_same_v<T, float>) {
        n = c[1] == 'f' ? 2 : 0;
    } else if constexpr (std::is_same_v<T, char>) {
        n = c[1] == 'c' ? 2 : 0;
    }
    if (n == 0) return 0;
    return (c[n] == ',' || c[n] == '*' || c[n] == 0) ? n : 0;
}

// Reads a field "[-]digits[.digits]" ended by "," or "*" with at most 15 digits (double) or 7 (float)
// in all: the mantissa and the power of ten it is divided by are both exact, so the quotient is the
// correctly rounded value, the one std::from_chars gives. Returns where the field's separator
// stands, nullptr for any other field.
template <typename F>
inline const char* plainDecimal(const char* s, F* out) {
    static constexpr F kPow10[16] = {F(1e0), F(1e1),  F(1e2),  F(1e3),  F(1e4),  F(1e5),  F(1e6),  F(1e7),
                                     F(1e8), F(1e9),  F(1e10), F(1e11), F(1e12), F(1e13), F(1e14), F(1e15)};
    constexpr int kMaxDigits = std::is_same_v<F, double> ? 15 : 7;
    const char* p = s;
    const bool negative = *p == '-';
    if (negative) ++p;
    uint64_t mantissa = 0;
    int digits = 0;
    for (; static_cast<unsigned>(*p - '0') < 10u && digits <= kMaxDigits; ++p, ++digits)
        mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
    if (digits == 0) return nullptr;
    int decimals = 0;
    if (*p == '.') {
        ++p;
        for (; static_cast<unsigned>(*p - '0') < 10u && digits <= kMaxDigits; ++p, ++digits, ++decimals)
            mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
        if (decimals == 0) return nullptr;
    }
    if (digits > kMaxDigits || (*p != ',' && *p != '*')) return nullptr;
    const F v = static_cast<F>(mantissa) / kPow10[decimals];
    *out = negative ? -v : v;
    return p;
}

}  // namespace nmea

// Reads fields from str into the targets, one conversion of fmt per target: c (character), d
// (decimal int), x (hexadecimal int), f (float), lf (double), ll (64-bit int, automatic base), u
// (unsigned, automatic base; only when "l" follows it) and s (reads nothing). After every field *end
// is where the next field starts. A field that is empty, or whose separator is "*", or that reaches
// the end of the text, ends the call there; later targets keep their values. A format with fewer
// conversions than targets leaves the rest untouched. Returns the number of fields visited.
template <typename T, typename... Rest>
int parseFromString(const char* str, const char* fmt, const char** end, T* target, Rest*... rest) {
    // The common fields, read here as readField would read them: an empty one, plain digits for "%d",
    // plain decimals for "%lf" and "%f", a letter or digit for "%c".
    const char* c = fmt[0] == ',' ? fmt + 1 : fmt;  // a separator left by the previous field
    if (const int length = nmea::plainConversion<T>(c); length > 0) {
        const char* sep = nullptr;  // the field's separator once its value is stored
        if (str[0] == ',' || str[0] == '*') {
            if constexpr (std::is_same_v<T, double>) {
                if (target != nullptr) *target = std::bit_cast<double>(nmea::kEmptyDoubleBits);
            } else if constexpr (std::is_same_v<T, float>) {
                if (target != nullptr) *target = std::bit_cast<float>(nmea::kEmptyFloatBits);
            }
            sep = str;
        } else if constexpr (std::is_same_v<T, int>) {
            if (c[1] == 'd') {
                long long v = 0;
                int n = 0;
                for (; n < 15 && static_cast<unsigned>(str[n] - '0') < 10u; ++n) v = v * 10 + (str[n] - '0');
                if (n > 0 && (str[n] == ',' || str[n] == '*')) {
                    if (target != nullptr) *target = static_cast<int>(v);
                    sep = str + n;
                }
            }
        } else if constexpr (std::is_floating_point_v<T>) {
            T v{};
            sep = nmea::plainDecimal(str, &v);
            if (sep != nullptr && target != nullptr) *target = v;
        } else if constexpr (std::is_same_v<T, char>) {
            const char ch = str[0];
            if (((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) &&
                (str[1] == ',' || str[1] == '*')) {
                if (target != nullptr) *target = ch;
                sep = str + 1;
            }
        }
        if (sep != nullptr) {
            *end = sep + 1;
            if (*sep == '*') return 1;
            if constexpr (sizeof...(Rest) > 0) {
                return 1 + parseFromString(*end, c + length, end, rest...);
            } else {
                return 1;
            }
        }
    }
    const nmea::Field f = nmea::readField(str, &fmt, end);
    if (f.kind == nmea::Field::kNoConversion) return 0;
    nmea::storeField(f, target);
    if (f.stop) return 1;
    if constexpr (sizeof...(Rest) > 0) {
        return 1 + parseFromString(*end, fmt, end, rest...);
    } else {
        return 1;
    }
}
