// CRC-24Q against the standard check value and a real frame of a recording.
#include "correction/crc24q.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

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
