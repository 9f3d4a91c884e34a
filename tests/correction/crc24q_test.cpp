// CRC-24Q against the standard check value, a real frame of a recording and the bit-by-bit division;
// the CRC of a span from the CRCs of the prefixes at its ends.
#include "correction/crc24q.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "correction/rtcm3_frames.h"

TEST(Crc24q, CheckValueOfTheStandard) {
    const char* text = "123456789";
    EXPECT_EQ(crc24q(reinterpret_cast<const uint8_t*>(text), std::strlen(text)), 0xCDE703u);
    EXPECT_EQ(crc24q(nullptr, 0), 0u);
}

TEST(Crc24q, FirstFrameOfARealRecordingChecks) {
    const std::string path = std::string(CORVANE_SHARED_DATA) + "/rtcm3/rtklib_testglo.rtcm3";
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "missing recording " << path;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t i = 0;
    while (i < bytes.size() && bytes[i] != 0xD3) ++i;
    ASSERT_LT(i + 6, bytes.size());
    const size_t len = ((bytes[i + 1] & 0x03) << 8) | bytes[i + 2];
    ASSERT_LE(i + len + 6, bytes.size());
    const uint32_t received =
        (uint32_t(bytes[i + len + 3]) << 16) | (uint32_t(bytes[i + len + 4]) << 8) | bytes[i + len + 5];
    EXPECT_EQ(crc24q(&bytes[i], len + 3), received);
}

// The CRC of any span [a, b) of a stream from the CRCs of the stream before a and before b, for spans
// of 0 to 3000 bytes (beyond the longest frame's 1026): as the division over the span's bytes alone
// gives it. The CRCs before each position come from those taken every 4 bytes and on from there.
TEST(Crc24q, SpanFromTheCrcsOfThePrefixes) {
    std::mt19937 rng(24);
    std::vector<uint8_t> bytes(4000);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    std::vector<uint32_t> quads(bytes.size() / 4);  // CRC of the stream through each 4 bytes
    EXPECT_EQ(crc24qQuads(0, bytes.data(), quads.size(), quads.data()), quads.back());
    EXPECT_EQ(quads.back(), crc24q(bytes.data(), bytes.size()));
    const auto before = [&](size_t k) {
        const size_t base = k / 4 * 4;
        return crc24qUpdate(base == 0 ? 0u : quads[base / 4 - 1], bytes.data() + base, k - base);
    };
    for (size_t length :
         {size_t{0}, size_t{1}, size_t{3}, size_t{1026}, size_t{1027}, size_t{2053}, size_t{3000}}) {
        for (int k = 0; k < 20; ++k) {
            const size_t a = rng() % (bytes.size() - length + 1);
            EXPECT_EQ(crc24qShift(before(a), length) ^ before(a + length),
                      corvane_test::bitwiseCrc24q(bytes.data() + a, length))
                << a << " + " << length;
        }
    }
}
