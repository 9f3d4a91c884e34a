// CRC-24Q of RTCM 3 frames, with its tables built at compile time: the standard's 256-entry table, and
// three more that take four bytes per step.
#include "correction/crc24q.h"

#include <array>

namespace {

constexpr uint32_t kPoly = 0x1864CFB;

// Tables on the CRC held in the top 24 bits of a 32-bit word: entry i of table k is the CRC of byte i
// followed by k zero bytes. Table 0 is the standard's table shifted left by 8.
using Tables = std::array<std::array<uint32_t, 256>, 4>;

constexpr Tables makeTables() {
    Tables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 16;
        for (int b = 0; b < 8; ++b) {
            c <<= 1;
            if (c & 0x1000000) c ^= kPoly;
        }
        t[0][i] = (c & 0xFFFFFF) << 8;
    }
    for (int k = 1; k < 4; ++k)
        for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
    return t;
}

constexpr Tables kTables = makeTables();

}  // namespace

uint32_t crc24q(const uint8_t* buf, size_t len) {
    uint32_t r = 0;  // the CRC in the top 24 bits
    size_t i = 0;
    for (; i + 4 <= len; i += 4) {
        const uint32_t x = r ^ ((uint32_t{buf[i]} << 24) | (uint32_t{buf[i + 1]} << 16) |
                                (uint32_t{buf[i + 2]} << 8) | uint32_t{buf[i + 3]});
        r = kTables[3][x >> 24] ^ kTables[2][(x >> 16) & 0xFF] ^ kTables[1][(x >> 8) & 0xFF] ^
            kTables[0][x & 0xFF];
    }
    for (; i < len; ++i) r = (r << 8) ^ kTables[0][(r >> 24) ^ buf[i]];
    return r >> 8;
}
