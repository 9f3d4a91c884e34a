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

}  // namespace nmea

// Reads fields from str into the targets, one conversion of fmt per target: c (character), d
// (decimal int), x (hexadecimal int), f (float), lf (double), ll (64-bit int, automatic base), u
// (unsigned, automatic base; only when "l" follows it) and s (reads nothing). After every field *end
// is where the next field starts. A field that is empty, or whose separator is "*", or that reaches
// the end of the text, ends the call there; later targets keep their values. A format with fewer
// conversions than targets leaves the rest untouched. Returns the number of fields visited.
template <typename T, typename... Rest>
int parseFromString(const char* str, const char* fmt, const char** end, T* target, Rest*... rest) {
    if constexpr (std::is_same_v<T, int>) {
        // The common field of the satellite lists: "%d," over 1 to 15 plain digits ended by "," or
        // "*", read here as readField would read it.
        const char* c = fmt[0] == ',' ? fmt + 1 : fmt;  // a separator left by the previous field
        if (c[0] == '%' && c[1] == 'd' && c[2] == ',') {
            long long v = 0;
            int n = 0;
            for (; n < 15 && static_cast<unsigned>(str[n] - '0') < 10u; ++n) v = v * 10 + (str[n] - '0');
            if (n > 0 && (str[n] == ',' || str[n] == '*')) {
                if (target != nullptr) *target = static_cast<int>(v);
                *end = str + n + 1;
                if (str[n] == '*') return 1;
                if constexpr (sizeof...(Rest) > 0) {
                    return 1 + parseFromString(*end, c + 2, end, rest...);
                } else {
                    return 1;
                }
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
