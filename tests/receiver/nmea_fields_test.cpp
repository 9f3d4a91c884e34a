// Field reader of the NMEA sentences: empty fields, "*" and end-of-text rules, separators, and the
// number conversions against the C library's own.
#include "receiver/nmea_fields.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double kOldDouble = 9.0;  // values the targets hold before a call
constexpr int kOldInt = 7;
constexpr char kOldChar = 'z';
constexpr float kOldFloat = 5.0f;
const double kNaN = std::nan("");

struct FieldCase {
    const char* text;
    double a;   // %lf (NaN: expect the empty pattern)
    int b;      // %d
    char c;     // %c
    float d;    // %f (NaN: expect the empty pattern)
    int endAt;  // offset of *end after the call
};

// Format "%lf,%d,%c,%f*" over one table of texts.
const FieldCase kCases[] = {
    {"1.5,2,A,3.25*47", 1.5, 2, 'A', 3.25f, 13},
    {",,,*", kNaN, kOldInt, kOldChar, kNaN, 4},          // empty fields
    {"*12", kNaN, kOldInt, kOldChar, kOldFloat, 1},      // "*" where a field starts ends the call
    {"  -1.5,  +2, B,4*", -1.5, 2, 'B', 4.0f, 17},       // leading spaces
    {".5,3,C,1*", 0.5, 3, 'C', 1.0f, 9},                 // the point is kept
    {"12.3A,4,D,2*", 12.3, 4, 'D', 2.0f, 12},            // rest of a field does not shift the next
    {"1.0,2*33", 1.0, 2, kOldChar, kOldFloat, 6},        // content before "*" ends the call
    {"1.0,2", 1.0, 2, kOldChar, kOldFloat, 5},           // end of text ends the call, never past NUL
    {"1.0,##,E,1*", 1.0, kOldInt, 'E', 1.0f, 11},        // a field of symbols reads as empty
    {"", kNaN, kOldInt, kOldChar, kOldFloat, 0},         // nothing at all
    {"1e3,0x1F,NE,-0.25*", 1000.0, 0, 'N', -0.25f, 18},  // %d stops at the x; %c takes one letter
};

TEST(ParseFromString, TableOfFieldsSeparatorsAndEnds) {
    for (const FieldCase& t : kCases) {
        SCOPED_TRACE(t.text);
        double a = kOldDouble;
        int b = kOldInt;
        char c = kOldChar;
        float d = kOldFloat;
        const char* end = nullptr;
        parseFromString(t.text, "%lf,%d,%c,%f*", &end, &a, &b, &c, &d);
        if (std::isnan(t.a)) {
            uint64_t bits = 0;
            std::memcpy(&bits, &a, sizeof bits);
            EXPECT_EQ(bits, 0x7FF4000000000000ULL);
        } else {
            EXPECT_DOUBLE_EQ(a, t.a);
        }
        EXPECT_EQ(b, t.b);
        EXPECT_EQ(c, t.c);
        if (std::isnan(t.d)) {
            uint32_t bits = 0;
            std::memcpy(&bits, &d, sizeof bits);
            EXPECT_EQ(bits, 0x7FC00000U);
        } else {
            EXPECT_FLOAT_EQ(d, t.d);
        }
        EXPECT_EQ(end - t.text, t.endAt);
    }
}

TEST(ParseFromString, FewerConversionsThanTargetsLeaveTheRestUntouched) {
    double a = 0;
    int b = 0;
    char c = kOldChar;
    float d = kOldFloat;
    const char* text = "4.25,8,X,1.5*";
    const char* end = nullptr;
    parseFromString(text, "%lf,%d,", &end, &a, &b, &c, &d);
    EXPECT_EQ(a, 4.25);
    EXPECT_EQ(b, 8);
    EXPECT_EQ(c, kOldChar);
    EXPECT_EQ(d, kOldFloat);
    EXPECT_EQ(end - text, 7);  // where the next call goes on
}

TEST(ParseFromString, HexadecimalAndFollowOnCalls) {
    const char* text = "2,1,08,1F*";
    int numMsg = 0, msgNo = 0, numSV = 0, signal = 0;
    const char* end = nullptr;
    parseFromString(text, "%d,%d,%d,", &end, &numMsg, &msgNo, &numSV);
    parseFromString(end, "%x*", &end, &signal);
    EXPECT_EQ(numMsg, 2);
    EXPECT_EQ(msgNo, 1);
    EXPECT_EQ(numSV, 8);
    EXPECT_EQ(signal, 0x1F);
    EXPECT_EQ(end[-1], '*');
}

TEST(ParseFromString, FloatingValuesIntoIntegersTruncateAndClamp) {
    int a = 0, b = 0;
    const char* end = nullptr;
    parseFromString("-2.9,1e30*", "%lf,%lf*", &end, &a, &b);
    EXPECT_EQ(a, -2);
    EXPECT_EQ(b, 2147483647);
}

TEST(ParseFromString, RunsOfIntegerFields) {
    // The satellite lists of GSV and GSA: "%d," fields, plain or not, alone and after a "%c" field.
    struct Case {
        const char* text;
        int values[4];  // kOldInt: unchanged
        int endAt;      // offset of *end after the call
    };
    const Case cases[] = {
        {"12,045,7,99,", {12, 45, 7, 99}, 12},
        {"1,2*5,6,", {1, 2, kOldInt, kOldInt}, 4},       // "*" ends the call
        {"0000000000000042,1,2,3,", {42, 1, 2, 3}, 23},  // 16 digits
        {"000000000000042,1,2,3,", {42, 1, 2, 3}, 22},   // 15 digits
        {"12A,3,4,5,", {12, 3, 4, 5}, 10},               // the rest of a field is skipped
        {",3,,5,", {kOldInt, 3, kOldInt, 5}, 6},         // empty fields
        {" 7,8,9,10,", {7, 8, 9, 10}, 10},               // a leading space
        {"-3,+4,5,6,", {-3, 4, 5, 6}, 10},               // signs
        {"9,8,7,6", {9, 8, 7, 6}, 7},                    // the end of the text
        {"5,6", {5, 6, kOldInt, kOldInt}, 3},            // the end of the text, early
        {"2147483647,-2147483648,0,1,", {2147483647, -2147483647 - 1, 0, 1}, 27},
        {"7.5,8,9,1,", {7, 8, 9, 1}, 10},  // a point ends the digits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        for (bool afterLetter : {false, true}) {
            int v[4] = {kOldInt, kOldInt, kOldInt, kOldInt};
            char letter = kOldChar;
            const char* end = nullptr;
            const std::string text = afterLetter ? std::string("A,") + c.text : std::string(c.text);
            if (afterLetter) {
                parseFromString(text.c_str(), "%c,%d,%d,%d,%d,", &end, &letter, &v[0], &v[1], &v[2], &v[3]);
                EXPECT_EQ(letter, 'A');
            } else {
                parseFromString(text.c_str(), "%d,%d,%d,%d,", &end, &v[0], &v[1], &v[2], &v[3]);
            }
            for (int k = 0; k < 4; ++k) EXPECT_EQ(v[k], c.values[k]) << k;
            EXPECT_EQ(end - text.c_str(), c.endAt + (afterLetter ? 2 : 0));
        }
    }
}

TEST(ParseFromString, LongIntegerFieldsReadAsStrtolReadsThemWithoutOverflow) {
    // Decimal ("%d") and hexadecimal ("%x") fields of 15 and 16 digits and beyond, with and without a
    // sign: the value and the end are the C library's strtol in the field's base (which saturates
    // what a long cannot hold), and an int target takes that value converted. Read in the
    // sanitizer build, a 16th hexadecimal digit multiplied in by hand would stop the test here.
    const struct {
        const char* field;  // followed by "," in the text
        int base;
    } cases[] = {
        {"FFFFFFFFFFFFFFF", 16},       // 15 digits: 2^60 - 1, read by hand
        {"7FFFFFFFFFFFFFF", 16},       // 15 digits
        {"FFFFFFFFFFFFFFFF", 16},      // 16 digits: beyond a long, saturated
        {"7FFFFFFFFFFFFFFF", 16},      // 16 digits: the largest long
        {"8000000000000000", 16},      // 16 digits: one beyond it
        {"1000000000000000", 16},      // 16 digits: 2^60
        {"00000000000000001", 16},     // 17 digits, leading zeros
        {"ffffffffffffffff", 16},      // lower case
        {"-FFFFFFFFFFFFFFFF", 16},     // signed: saturated at the smallest long
        {"+FFFFFFFFFFFFFFF", 16},      // signed, 15 digits
        {"-123456789ABCDEF", 16},      // signed, 15 digits
        {"0xFFFFFFFFFFFFFFFF", 16},    // with its prefix
        {"FFFFFFFFFFFFFFFFG", 16},     // 16 digits and a letter after them
        {"999999999999999", 10},       // 15 digits
        {"9999999999999999", 10},      // 16 digits
        {"9223372036854775807", 10},   // the largest long
        {"9223372036854775808", 10},   // one beyond it
        {"99999999999999999999", 10},  // 20 digits
        {"-9223372036854775809", 10},  // signed, below the smallest long
        {"-999999999999999", 10},      // signed, 15 digits
        {"+9999999999999999", 10},     // signed, 16 digits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        const std::string text = std::string(c.field) + ",5,";
        char* libraryEnd = nullptr;
        const long expected = std::strtol(c.field, &libraryEnd, c.base);
        const char* format = c.base == 16 ? "%x," : "%d,";
        // The one-field reader: the value as a long and the end after the separator.
        const char* fmt = format;
        const char* end = nullptr;
        const nmea::Field f = nmea::readField(text.c_str(), &fmt, &end);
        EXPECT_EQ(f.kind, nmea::Field::kSigned);
        EXPECT_EQ(f.i, expected);
        EXPECT_EQ(end - text.c_str(), std::strlen(c.field) + 1);
        // Into int targets, with the field after it read as usual.
        int value = kOldInt, next = kOldInt;
        const std::string twoFields = std::string(format) + "%d,";
        parseFromString(text.c_str(), twoFields.c_str(), &end, &value, &next);
        EXPECT_EQ(value, static_cast<int>(expected));
        EXPECT_EQ(next, 5);
        EXPECT_EQ(end - text.c_str(), std::strlen(c.field) + 3);
    }
}

// The distinct fields of the sentences in the NMEA recordings and in a u-blox recording that
// interleaves NMEA (every text from a "$" to its "*"), each followed by its own separator.
std::vector<std::string> recordedFields() {
    std::vector<std::string> fields;
    for (const char* name : {"/nmea/gpsd_ublox-zed-f9p-nmea.log", "/nmea/gpsd_ublox-neo-m9n-nmea.log",
                             "/ubx/rtklib_ubx_20080526.ubx"}) {
        std::ifstream in(std::string(CORVANE_SHARED_DATA) + name, std::ios::binary);
        if (!in) ADD_FAILURE() << "missing recording " << name;
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (size_t start = bytes.find('$'); start != std::string::npos; start = bytes.find('$', start + 1)) {
            const size_t star = bytes.find('*', start);
            if (star == std::string::npos || star - start > 90) continue;
            const std::string body = bytes.substr(start, star - start + 1);
            size_t from = body.find(',');
            while (from != std::string::npos) {
                const size_t to = body.find_first_of(",*", from + 1);
                if (to == std::string::npos) break;
                fields.push_back(body.substr(from + 1, to - from));  // the field and its separator
                from = body[to] == ',' ? to : std::string::npos;
            }
        }
    }
    // and the edges of the plain forms: signs, zeros, digit counts around the exact range of doubles
    // and floats, a point without digits on one side, other characters
    for (const char* edge : {"-0.0,", "-0*", "0.5*", "123456789012345,", "1234567890123456,", "0.000000000000001,",
                             "1234567,", "12345678,", "1.234567,", "0.1234567,", "16777217,", "1.,", ".5,", "-,",
                             "-.5,", "1e5,", " 1,", "+1,", "0x1A,", "A1,", "9999999.9,", "3.4028236e38,"})
        fields.push_back(edge);
    std::sort(fields.begin(), fields.end());
    fields.erase(std::unique(fields.begin(), fields.end()), fields.end());
    return fields;
}

template <typename T>
bool sameBits(T a, T b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// One field through parseFromString against the general one-field reader: the same value bits, the
// same end, the same stop (a second field after a "," separator is read only when the call goes on).
template <typename T>
void expectSameAsGeneralReader(const std::string& field, const char* format, T old) {
    const std::string text = field + "3,";
    T viaCall = old, viaField = old;
    const char* endViaCall = nullptr;
    const char* endViaField = nullptr;
    parseFromString(text.c_str(), format, &endViaCall, &viaCall);
    const char* fmt = format;
    const nmea::Field f = nmea::readField(text.c_str(), &fmt, &endViaField);
    nmea::storeField(f, &viaField);
    EXPECT_TRUE(sameBits(viaCall, viaField)) << format << " " << field;
    EXPECT_EQ(endViaCall, endViaField) << format << " " << field;
    int nextViaCall = kOldInt;
    const std::string callFormat = std::string(format) + ",%d,";
    parseFromString(text.c_str(), callFormat.c_str(), &endViaCall, &viaCall, &nextViaCall);
    EXPECT_EQ(nextViaCall, f.stop ? kOldInt : 3) << format << " " << field;
}

TEST(ParseFromString, RecordedFieldsReadAsTheGeneralReaderAndTheCLibraryRead) {
    const std::vector<std::string> fields = recordedFields();
    ASSERT_GT(fields.size(), 1500u);
    size_t decimals = 0;
    for (const std::string& field : fields) {
        expectSameAsGeneralReader(field, "%lf", kOldDouble);
        expectSameAsGeneralReader(field, "%f", kOldFloat);
        expectSameAsGeneralReader(field, "%d", kOldInt);
        expectSameAsGeneralReader(field, "%x", kOldInt);
        expectSameAsGeneralReader(field, "%c", kOldChar);
        // A field the C library reads whole: the same double and float, bit for bit.
        const std::string value = field.substr(0, field.size() - 1);
        char* stop = nullptr;
        const double d = std::strtod(value.c_str(), &stop);
        if (value.empty() || stop != value.c_str() + value.size()) continue;
        ++decimals;
        double a = kOldDouble;
        float b = kOldFloat;
        const char* end = nullptr;
        parseFromString(field.c_str(), "%lf,", &end, &a);
        parseFromString(field.c_str(), "%f,", &end, &b);
        EXPECT_TRUE(sameBits(a, d)) << field;
        EXPECT_TRUE(sameBits(b, std::strtof(value.c_str(), nullptr))) << field;
    }
    EXPECT_GT(decimals, 1000u);
}

}  // namespace
