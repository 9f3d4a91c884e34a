// CRC-24Q of RTCM 3 frames, with its 256-entry table built at compile time.
#include "correction/crc24q.h"

#include <array>

namespace {

constexpr uint32_t kPoly = 0x1864CFB;

constexpr std::array<uint32_t, 256> makeTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 16;
        for (int b = 0; b < 8; ++b) {
            c <<= 1;
            if (c & 0x1000000) c ^= kPoly;
        }
        table[i] = c & 0xFFFFFF;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kTable = makeTable();

}  // namespace

uint32_t crc24q(const uint8_t* buf, size_t len) {
    uint32_t crc = 0;
    for (size_t i = 0; i < len; ++i) crc = ((crc << 8) & 0xFFFFFF) ^ kTable[(crc >> 16) ^ buf[i]];
    return crc;
}
