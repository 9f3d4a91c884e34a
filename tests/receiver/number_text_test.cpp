// Numbers of the drivers' console lines against the C library's "%.12g": the values receivers
// report (scaled integers of the UBX position messages), the edges of the short path and the
// values it hands to the library.
#include "receiver/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

namespace {

std::string ours(double v) {
    char text[64];
    return std::string(text, receiver_text::general12(text, text + sizeof text, v));
}

std::string library(double v) {
    char text[64];
    const int n = std::snprintf(text, sizeof text, "%.12g", v);
    return std::string(text, static_cast<size_t>(n));
}

TEST(NumberText, EdgesAsTheLibraryWritesThem) {
    const double kCases[] = {0.0,
                             -0.0,
                             1.0,
                             -1.0,
                             10.0,
                             0.1,
                             0.5,
                             1e-4,
                             0.99999e-4,
                             1.00000000001e-4,
                             9.99999999999e-5,
                             1e-5,
                             123456789012.0,
                             999999999999.0,
                             999999999999.4,
                             999999999999.5,  // rounds up to 13 digits: exponent form
                             1e12,
                             -1e12,
                             1e15,
                             0.1234567890125,  // ties and near-ties of the 12th digit
                             1.0000000000005,
                             2.5e-1,
                             123456.7890125,
                             -3027298.43,
                             4103289.19,
                             3818547.02,
                             123456.789,
                             99.9999999999995,
                             9.99999999999,
                             0.000999999999999,
                             std::numeric_limits<double>::min(),
                             std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::nan("")};
    for (double v : kCases) EXPECT_EQ(ours(v), library(v)) << library(v);
    // Powers of ten and their neighbours, where the decimal exponent changes.
    for (int k = -6; k <= 13; ++k) {
        const double p = std::pow(10.0, k);
        for (double v :
             {p, std::nextafter(p, 0.0), std::nextafter(p, 1e300), p * (1 - 1e-13), p * (1 + 1e-13)}) {
            EXPECT_EQ(ours(v), library(v)) << library(v);
            EXPECT_EQ(ours(-v), library(-v)) << library(-v);
        }
    }
}

TEST(NumberText, ScaledIntegersAsTheLibraryWritesThem) {
    // What the position messages hold: ms of week, cm and 0.1 mm coordinates, 1e-7 deg and mm
    // heights, with their high-precision parts; random over the whole field ranges.
    std::mt19937_64 random(20260415);
    std::uniform_int_distribution<int32_t> i4(std::numeric_limits<int32_t>::min(),
                                              std::numeric_limits<int32_t>::max());
    std::uniform_int_distribution<uint32_t> u4(0, 604800000);
    std::uniform_int_distribution<int> i1(-99, 99);
    for (int k = 0; k < 200000; ++k) {
        const double values[] = {u4(random) * 0.001,
                                 i4(random) * 0.01,
                                 i4(random) * 0.01 + i1(random) * 0.0001,
                                 u4(random) * 0.0001,
                                 i4(random) * 1e-7 + i1(random) * 1e-9,
                                 i4(random) * 0.001 + i1(random) * 0.0001,
                                 std::ldexp(static_cast<double>(i4(random)), i1(random) / 2)};
        for (double v : values) ASSERT_EQ(ours(v), library(v)) << library(v);
    }
}

std::string scaled(int64_t n, int k, double v) {
    char text[64];
    return std::string(text, receiver_text::scaled12(text, text + sizeof text, n, k, v));
}

TEST(NumberText, ScaledDecimalsAsTheLibraryWritesTheirDoubles) {
    // The fields of the position messages with the decimals they stand for, the double computed as
    // the driver computes it; over the whole field ranges, the high-precision parts included.
    std::mt19937_64 random(20261213);
    std::uniform_int_distribution<int32_t> i4(std::numeric_limits<int32_t>::min(),
                                              std::numeric_limits<int32_t>::max());
    std::uniform_int_distribution<uint32_t> u4(0, std::numeric_limits<uint32_t>::max());
    std::uniform_int_distribution<int> i1(-128, 127);
    std::uniform_int_distribution<int> small(-300, 300);
    for (int k = 0; k < 200000; ++k) {
        const int32_t a = k % 4 == 0 ? small(random) : i4(random);
        const uint32_t u = k % 4 == 1 ? static_cast<uint32_t>(small(random) + 300) : u4(random);
        const int h = i1(random);
        const struct {
            int64_t n;
            int k;
            double v;
        } cases[] = {{u, 3, u * 0.001},
                     {a, 2, a * 0.01},
                     {u, 4, u * 0.0001},
                     {a * int64_t{100} + h, 4, a * 0.01 + h * 0.0001},
                     {a * int64_t{100} + h, 9, a * 1e-7 + h * 1e-9},
                     {a * int64_t{10} + h, 4, a * 0.001 + h * 0.0001}};
        for (const auto& c : cases) ASSERT_EQ(scaled(c.n, c.k, c.v), library(c.v)) << c.n << " " << c.k;
    }
}

TEST(NumberText, ScaledDecimalEdgesAsTheLibraryWritesThem) {
    const struct {
        int64_t n;
        int k;
        double v;
    } cases[] = {
        {0, 2, 0.0},                                          // zero
        {0, 4, 1 * 0.01 + -100 * 0.0001},                     // a sum that cancels to a tiny double, not zero
        {1, 4, 1 * 0.0001},                                   // 1e-4: still without exponent
        {1, 9, 1e-9},                                         // below 1e-4: exponent form
        {-5, 9, 0 * 1e-7 + -5 * 1e-9},                        // negative and tiny
        {100, 2, 100 * 0.01},                                 // trailing zeros and the point dropped
        {-123450, 4, -12.345},                                // trailing zero of the fraction dropped
        {5, 2, 5 * 0.01},                                     // leading zeros of the fraction
        {214748364827, 4, 2147483647 * 0.01 + 127 * 0.0001},  // 12 digits
        {-214748364928, 4, -2147483648 * 0.01 + -128 * 0.0001},  // 12 digits, negative
        {999999999999, 9, 999.999999999},                        // 12 nines
        {1000000000000, 9, 1000.0},                              // 13 digits: through the general path
        {12345, 2, 99.0},                                        // a double that is not the decimal
        {7, 0, 7.0},                                             // a scale outside 1..9
        {7, 10, 7e-10},
    };
    for (const auto& c : cases) EXPECT_EQ(scaled(c.n, c.k, c.v), library(c.v)) << c.n << " " << c.k;
}

TEST(NumberText, NothingWrittenWhenTheTextDoesNotFit) {
    char text[4];
    EXPECT_EQ(receiver_text::general12(text, text + sizeof text, 123456.789), text);
    EXPECT_EQ(receiver_text::scaled12(text, text + sizeof text, 123456789, 3, 123456.789), text);
}

}  // namespace
