// The field reader of the NMEA sentence readers: one field, one conversion.
#include "receiver/nmea_fields.h"

#include <charconv>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <type_traits>

namespace nmea {

namespace {

// A letter or digit as the C locale's isalnum sees it (the process never changes its locale).
[[gnu::always_inline]] inline bool isAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// True at a character that ends a field: ",", "*", or the format's own separator when that is a
// punctuation character.
[[gnu::always_inline]] inline bool isSeparator(char c, char formatSeparator) {
    if (c == ',' || c == '*') return true;
    return formatSeparator != 0 && !isAlnum(formatSeparator) && c == formatSeparator;
}

int digitValue(char c, int base) {
    int v = 99;
    if (c >= '0' && c <= '9') {
        v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
        v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
        v = c - 'A' + 10;
    }
    return v < base ? v : -1;
}

// strtol in base 10 or 16 for the fields that hold plain digits (at most 15: 16^15 = 2^60, so no
// overflow), with the library's own conversion for anything else (a sign, a "0x" prefix, longer
// digit runs, which it saturates).
long toLong(const char* q, char** ce, int base) {
    constexpr int kMaxDigits = 15;
    if (base == 16 && q[0] == '0' && (q[1] == 'x' || q[1] == 'X')) return std::strtol(q, ce, base);
    long v = 0;
    int n = 0;
    for (int d; n < kMaxDigits && (d = digitValue(q[n], base)) >= 0; ++n) v = v * base + d;
    if (n == 0 || digitValue(q[n], base) >= 0) return std::strtol(q, ce, base);
    *ce = const_cast<char*>(q + n);
    return v;
}

// Where the field starting at or after p ends: the position after its separator, or the NUL.
// Sets stop when the separator is "*" or the text ended.
const char* afterSeparator(const char* p, char formatSeparator, bool* stop) {
    while (*p != 0 && !isSeparator(*p, formatSeparator)) ++p;
    if (*p == 0) {
        *stop = true;
        return p;
    }
    *stop = (*p == '*');
    return p + 1;
}

// strtod / strtof for decimal fields (correctly rounded both ways, so the same value), with the
// library's own conversion for a sign "+", a hexadecimal form or a value out of range.
template <typename T>
T toFloating(const char* q, char** ce) {
    T v{};
    if (*q != '+' && !(q[0] == '0' && (q[1] == 'x' || q[1] == 'X')) &&
        !(q[0] == '-' && q[1] == '0' && (q[2] == 'x' || q[2] == 'X'))) {
        const std::from_chars_result r = std::from_chars(q, q + std::strlen(q), v);
        if (r.ec == std::errc()) {
            *ce = const_cast<char*>(r.ptr);
            return v;
        }
    }
    if constexpr (std::is_same_v<T, float>) {
        return std::strtof(q, ce);
    } else {
        return std::strtod(q, ce);
    }
}

}  // namespace

Field readField(const char* str, const char** fmt, const char** end) {
    Field f;
    // The next conversion: a "%" followed by a character other than NUL and "%".
    const char* p = *fmt;
    while (*p != 0) {
        if (*p == '%' && p[1] == '%') {
            p += 2;
            continue;
        }
        if (*p == '%' && p[1] != 0) break;
        ++p;
    }
    if (*p == 0) {
        *fmt = p;
        *end = str;
        return f;
    }
    ++p;
    char conversion = *p++;
    if (conversion == 'l') {
        if (*p == 'f') {
            conversion = 'F';  // lf
            ++p;
        } else if (*p == 'l') {
            conversion = 'L';  // ll
            ++p;
        }
    }
    const char separator = *p;  // the format character after the conversion; NUL at the format's end
    *fmt = p;

    // Empty field, "*" or the end of the text.
    const char* s = str;
    if (separator != ' ') {
        while (*s == ' ') ++s;
    }
    if (*s == 0) {
        f.kind = Field::kEmpty;
        f.stop = true;
        *end = s;
        return f;
    }
    const bool empty = (separator == ' ') ? (*s == ' ' || *s == '*' || *s == ',')
                                          : (*s == separator || *s == ',' || *s == '*');
    if (empty) {
        f.kind = Field::kEmpty;
        f.stop = (*s == '*');
        *end = s + 1;
        return f;
    }

    // A field with content: skip what cannot start a value, never past the field's separator.
    const char* q = s;
    while (*q != 0 && !isSeparator(*q, separator) && !isAlnum(*q) && *q != '+' && *q != '-' && *q != '.') {
        ++q;
    }
    if (*q == 0 || isSeparator(*q, separator)) {  // nothing but symbols: read as empty
        f.kind = Field::kEmpty;
        *end = afterSeparator(q, separator, &f.stop);
        return f;
    }

    char* ce = const_cast<char*>(q);
    switch (conversion) {
        case 'c':
            f.kind = Field::kSigned;
            f.i = *q;
            ce = const_cast<char*>(q + 1);
            break;
        case 'd':
            f.kind = Field::kSigned;
            f.i = toLong(q, &ce, 10);
            break;
        case 'x':
            f.kind = Field::kSigned;
            f.i = toLong(q, &ce, 16);
            break;
        case 'f':
            f.kind = Field::kDouble;
            f.d = toFloating<float>(q, &ce);
            break;
        case 'F':
            f.kind = Field::kDouble;
            f.d = toFloating<double>(q, &ce);
            break;
        case 'L':
            f.kind = Field::kSigned;
            f.i = static_cast<long long>(std::strtoimax(q, &ce, 0));
            break;
        case 'u':
            if (separator == 'l') {
                f.kind = Field::kUnsigned;
                f.u = std::strtoul(q, &ce, 0);
            } else {
                f.kind = Field::kSkip;
                ce = const_cast<char*>(str);
            }
            break;
        default:
            f.kind = Field::kSkip;
            ce = const_cast<char*>(str);
            break;
    }
    // The rest of the field up to its separator is not part of the value.
    *end = afterSeparator(ce, separator, &f.stop);
    return f;
}

}  // namespace nmea
