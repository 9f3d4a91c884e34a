// CRC-24Q of RTCM 3 frames, with its tables built at compile time: the standard's 256-entry table,
// three more that take four bytes per step, and those that append 2^i zero bytes to a CRC.
#include "correction/crc24q.h"

#include <array>
#include <bit>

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

// The CRC r (in the top 24 bits) taken on over 4 bytes.
inline uint32_t fourBytes(uint32_t r, const uint8_t* b) {
    const uint32_t x =
        r ^ ((uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]});
    return kTables[3][x >> 24] ^ kTables[2][(x >> 16) & 0xFF] ^ kTables[1][(x >> 8) & 0xFF] ^
           kTables[0][x & 0xFF];
}

// a * b modulo the polynomial, both below 2^24.
constexpr uint32_t mulMod(uint32_t a, uint32_t b) {
    uint32_t p = 0;
    for (int i = 23; i >= 0; --i) {
        p = (p << 1) ^ (kPoly & (0u - ((p >> 23) & 1u)));
        p ^= b & (0u - ((a >> i) & 1u));
    }
    return p & 0xFFFFFF;
}

// Appending 2^i zero bytes to a CRC, i < kShiftSteps, one table per byte of the CRC: entry [i][j][v]
// is what a CRC whose byte j (0 the lowest) is v, the others 0, becomes after 2^i zero bytes; the
// three entries of a CRC's bytes XOR to what it becomes. A frame's header and longest payload, 1026
// bytes, take two steps.
constexpr int kShiftSteps = 11;
using ShiftTables = std::array<std::array<std::array<uint32_t, 256>, 3>, kShiftSteps>;

constexpr ShiftTables makeShiftTables() {
    ShiftTables t{};
    uint32_t power = 0x100;  // x^8, one zero byte
    for (int i = 0; i < kShiftSteps; ++i) {
        for (int j = 0; j < 3; ++j)
            for (uint32_t v = 0; v < 256; ++v) t[i][j][v] = mulMod(v << (8 * j), power);
        power = mulMod(power, power);
    }
    return t;
}

constexpr ShiftTables kShift = makeShiftTables();

}  // namespace

uint32_t crc24q(const uint8_t* buf, size_t len) { return crc24qUpdate(0, buf, len); }

uint32_t crc24qUpdate(uint32_t crc, const uint8_t* buf, size_t len) {
    uint32_t r = crc << 8;  // the CRC in the top 24 bits
    size_t i = 0;
    for (; i + 4 <= len; i += 4) r = fourBytes(r, buf + i);
    for (; i < len; ++i) r = (r << 8) ^ kTables[0][(r >> 24) ^ buf[i]];
    return r >> 8;
}

uint32_t crc24qQuads(uint32_t crc, const uint8_t* buf, size_t quads, uint32_t* after) {
    uint32_t r = crc << 8;
    for (size_t q = 0; q < quads; ++q) {
        r = fourBytes(r, buf + 4 * q);
        after[q] = r >> 8;
    }
    return r >> 8;
}

uint32_t crc24qShift(uint32_t crc, size_t n) {
    const auto step = [&crc](int i) {
        const auto& t = kShift[i];
        crc = t[0][crc & 0xFF] ^ t[1][(crc >> 8) & 0xFF] ^ t[2][crc >> 16];
    };
    constexpr size_t kLongest = size_t{1} << (kShiftSteps - 1);  // zero bytes of the longest step
    for (; n >= 2 * kLongest; n -= kLongest) step(kShiftSteps - 1);
    for (; n != 0; n &= n - 1) step(std::countr_zero(n));  // its set bits, lowest first
    return crc;
}
