// Bit-field readers and the hexadecimal dump.
#include "gnss/bits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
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

namespace {

// The last len bits (1..64 kept) of the bits pos .. pos+len-1, taken one at a time.
uint64_t referenceBits(const uint8_t* buf, int pos, int len) {
    uint64_t v = 0;
    for (int n = pos; n < pos + len; ++n) {
        const int byte = n / 8;
        const int bit = 7 - n % 8;
        v = (v << 1) | ((buf[byte] >> bit) & 1u);
    }
    return v;
}

// Two's complement of the last len bits when len < 32, the raw last 32 bits otherwise.
int32_t referenceSigned(const uint8_t* buf, int pos, int len) {
    const uint32_t raw = static_cast<uint32_t>(referenceBits(buf, pos, len));
    if (len >= 32) return static_cast<int32_t>(raw);
    const int64_t value = raw;
    return static_cast<int32_t>(raw >> (len - 1) ? value - (int64_t{1} << len) : value);
}

}  // namespace

// Every field of random buffers of several sizes, at every offset and width up to the buffer end
// (widths past 32 and 64 included: the readers keep the last bits). Each buffer is allocated to its
// exact size, so a read past its end shows under the address sanitizer.
TEST(Bits, EveryOffsetAndWidthAgainstBitByBitReading) {
    std::mt19937 rng(20261212);
    const int sizes[] = {1, 2, 3, 4, 5, 8, 9, 10, 13, 17};
    for (const int size : sizes) {
        for (int fill = 0; fill < 4; ++fill) {
            auto buf = std::make_unique<uint8_t[]>(static_cast<size_t>(size));
            for (int k = 0; k < size; ++k) {
                // random bytes, all ones, all zeros, and a single-bit pattern
                const uint8_t bytes[] = {static_cast<uint8_t>(rng()), 0xFF, 0x00,
                                         static_cast<uint8_t>(0x80u >> (k % 8))};
                buf[static_cast<size_t>(k)] = bytes[fill];
            }
            const int nbits = size * 8;
            for (int pos = 0; pos < nbits; ++pos) {
                for (int len = 1; pos + len <= nbits && len <= 72; ++len) {
                    const uint64_t ref = referenceBits(buf.get(), pos, len);
                    const auto where = [&] {
                        return "size " + std::to_string(size) + " fill " + std::to_string(fill) + " pos " +
                               std::to_string(pos) + " len " + std::to_string(len);
                    };
                    ASSERT_EQ(bits2uint64(buf.get(), pos, len), ref) << where();
                    ASSERT_EQ(bits2uint(buf.get(), pos, len), static_cast<uint32_t>(ref)) << where();
                    ASSERT_EQ(bits2int(buf.get(), pos, len), referenceSigned(buf.get(), pos, len)) << where();
                    int at = pos;
                    ASSERT_EQ(bits2uint64(buf.get(), &at, len), ref) << where();
                    ASSERT_EQ(at, pos + len) << where();
                    at = pos;
                    ASSERT_EQ(bits2uint(buf.get(), &at, len), static_cast<uint32_t>(ref)) << where();
                    ASSERT_EQ(at, pos + len) << where();
                    at = pos;
                    ASSERT_EQ(bits2int(buf.get(), &at, len), referenceSigned(buf.get(), pos, len)) << where();
                    ASSERT_EQ(at, pos + len) << where();
                }
            }
        }
    }
}

// bit38d at every offset of a 9-byte buffer, the last field ending on its last bit.
TEST(Bits, Bit38AtEveryOffset) {
    std::mt19937 rng(38);
    auto buf = std::make_unique<uint8_t[]>(9);
    for (int trial = 0; trial < 64; ++trial) {
        for (int k = 0; k < 9; ++k) buf[static_cast<size_t>(k)] = static_cast<uint8_t>(rng());
        for (int pos = 0; pos + 38 <= 72; ++pos) {
            int64_t v = static_cast<int64_t>(referenceBits(buf.get(), pos, 38));
            if (v >= (int64_t{1} << 37)) v -= int64_t{1} << 38;
            EXPECT_EQ(bit38d(buf.get(), pos), static_cast<double>(v)) << pos;
        }
    }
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
