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

TEST(NumberText, NothingWrittenWhenTheTextDoesNotFit) {
    char text[4];
    EXPECT_EQ(receiver_text::general12(text, text + sizeof text, 123456.789), text);
}

}  // namespace
