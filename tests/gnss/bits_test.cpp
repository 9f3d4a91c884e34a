// Bit-field readers and the hexadecimal dump.
#include "gnss/bits.h"

#include <gtest/gtest.h>

#include <string>

TEST(Bits, FieldValues) {
    const uint8_t a5[] = {0xA5};
    const uint8_t f0[] = {0xF0};
    const uint8_t s70[] = {0x70};
    const uint8_t ones[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const uint8_t cross[] = {0x01, 0x80};
    const uint8_t seq[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x0F};
    EXPECT_EQ(bits2uint(a5, 0, 4), 10u);
    EXPECT_EQ(bits2uint(a5, 4, 4), 5u);
    EXPECT_EQ(bits2int(f0, 0, 4), -1);
    EXPECT_EQ(bits2int(s70, 0, 4), 7);
    EXPECT_EQ(bits2int(ones, 0, 32), -1);
    EXPECT_EQ(bits2int(ones, 3, 32), -1);
    EXPECT_EQ(bits2int(a5, 0, 0), 0);
    EXPECT_EQ(bits2int(a5, 0, -3), 0);
    EXPECT_EQ(bits2uint(a5, 0, 0), 0u);
    EXPECT_EQ(bits2uint64(a5, 0, -1), 0u);
    EXPECT_EQ(bits2uint(cross, 7, 2), 3u);
    EXPECT_EQ(bits2int(cross, 7, 2), -1);
    EXPECT_EQ(bits2int(cross, 6, 3), 3);
    EXPECT_EQ(bits2int(a5, 0, 8), -91);
    EXPECT_EQ(bits2uint(seq, 0, 32), 0x12345678u);
    EXPECT_EQ(bits2uint(seq, 4, 32), 0x23456789u);
    EXPECT_EQ(bits2uint(seq, 0, 40), 0x3456789Au);  // the last 32 bits read
    EXPECT_EQ(bits2int(seq, 0, 40), static_cast<int32_t>(0x3456789Au));
    EXPECT_EQ(bits2uint64(seq, 0, 64), 0x123456789ABCDEF0ULL);
    EXPECT_EQ(bits2uint64(seq, 4, 64), 0x23456789ABCDEF00ULL);
    EXPECT_EQ(bits2uint64(seq, 0, 72), 0x3456789ABCDEF00FULL);
    EXPECT_EQ(bits2uint64(seq, 60, 12), 0x00Fu);
}

TEST(Bits, Bit38) {
    const uint8_t minus1[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFC};  // 38 ones
    const uint8_t v64[] = {0x00, 0x00, 0x00, 0x01, 0x00};     // 0x00_0000_0040 in 38 bits
    const uint8_t minMax[] = {0x80, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(bit38d(minus1, 0), -1.0);
    EXPECT_EQ(bit38d(v64, 0), 64.0);
    EXPECT_EQ(bit38d(minMax, 0), -137438953472.0);                   // -2^37
    const uint8_t shifted[] = {0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0};  // 38 ones from bit 6
    int pos = 6;
    EXPECT_EQ(bit38d(shifted, &pos), -1.0);
    EXPECT_EQ(pos, 44);
}

TEST(Bits, AdvancingFormsMoveByTheLength) {
    const uint8_t buf[] = {0xA5, 0x5A, 0xFF, 0x00, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    int pos = 0;
    EXPECT_EQ(bits2uint(buf, &pos, 4), 10u);
    EXPECT_EQ(pos, 4);
    EXPECT_EQ(bits2int(buf, &pos, 8), 0x55);
    EXPECT_EQ(pos, 12);
    EXPECT_EQ(bits2uint64(buf, &pos, 20), 0xAFF00u);
    EXPECT_EQ(pos, 32);
    EXPECT_EQ(bits2uint(buf, &pos, 0), 0u);
    EXPECT_EQ(pos, 32);
    EXPECT_EQ(bits2int(buf, &pos, -5), 0);
    EXPECT_EQ(pos, 27);
    EXPECT_EQ(bits2uint64(buf, &pos, -2), 0u);
    EXPECT_EQ(pos, 25);
}

TEST(Bits, HexdumpLayout) {
    const uint8_t buf[] = {0x00, 0x01, 0x0a, 0xff, 0x10, 0x20};
    struct Case {
        unsigned len;
        unsigned width;
        const char* text;
    };
    const Case cases[] = {
        {6, 4, "\n00 01    0a ff \n10 20    \n\n"},
        {4, 4, "\n00 01    0a ff \n\n\n"},  // a full last row is followed by an empty one
        {1, 4, "\n00 \n\n"},
        {0, 2, "\n\n\n"},
        {5, 2, "\n00    01 \n0a    ff \n10    \n\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        hexdump(buf, c.len, c.width);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text) << c.len << " " << c.width;
    }
}

TEST(BitsDeathTest, HexdumpNeedsAnEvenPositiveWidth) {
    const uint8_t buf[] = {1, 2, 3};
    EXPECT_DEATH(hexdump(buf, 3, 3), "\\(colwidth&0x1\\) == 0");
    EXPECT_DEATH(hexdump(buf, 3, 0), "colwidth > 0");
}
