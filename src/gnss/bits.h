// Bit-field readers over byte buffers, most significant bit first: bit n of a buffer is bit
// 7 - (n mod 8) of byte n / 8. The readers take no buffer length and read only the bytes
// that hold the field; the caller makes sure that pos + len bits lie inside the buffer.
#pragma once

#include <cstdint>

namespace bits_detail {

// The len bits (1..64) at pos, reading exactly the bytes that hold them.
inline uint64_t field(const uint8_t* buf, int pos, int len) {
    const uint8_t* p = buf + (pos >> 3);
    const int end = (pos & 7) + len;  // end of the field in bits from the first byte's top, 1..71
    const int bytes = (end + 7) >> 3;
    uint64_t w = 0;
    switch (bytes < 8 ? bytes : 8) {
        case 8:
            w = uint64_t{p[7]};
            [[fallthrough]];
        case 7:
            w |= uint64_t{p[6]} << 8;
            [[fallthrough]];
        case 6:
            w |= uint64_t{p[5]} << 16;
            [[fallthrough]];
        case 5:
            w |= uint64_t{p[4]} << 24;
            [[fallthrough]];
        case 4:
            w |= uint64_t{p[3]} << 32;
            [[fallthrough]];
        case 3:
            w |= uint64_t{p[2]} << 40;
            [[fallthrough]];
        case 2:
            w |= uint64_t{p[1]} << 48;
            [[fallthrough]];
        default:
            w |= uint64_t{p[0]} << 56;
    }
    // w holds the bytes left-aligned; the field starts at bit (pos & 7) from the top
    uint64_t v = w << (pos & 7);
    if (bytes == 9) v |= uint64_t{p[8]} >> (8 - (pos & 7));  // 64-bit field across nine bytes
    return v >> (64 - len);
}

inline int32_t signExtend(uint32_t v, int len) {
    if (len < 32 && (v & (1u << (len - 1))) != 0) v |= ~0u << len;
    return static_cast<int32_t>(v);
}

}  // namespace bits_detail

// Unsigned 64-bit value of the len bits at pos (the last 64 bits read when len > 64); 0 when len <= 0.
inline uint64_t bits2uint64(const uint8_t* buf, int pos, int len) {
    if (len <= 0) return 0;
    if (len > 64) {
        pos += len - 64;
        len = 64;
    }
    return bits_detail::field(buf, pos, len);
}
// The same at *pos, then *pos += len (also when len <= 0).
inline uint64_t bits2uint64(const uint8_t* buf, int* pos, int len) {
    const uint64_t v = bits2uint64(buf, *pos, len);
    *pos += len;
    return v;
}

// Unsigned value of the len bits at pos (the last 32 bits read when len > 32); 0 when len <= 0.
inline uint32_t bits2uint(const uint8_t* buf, int pos, int len) {
    if (len <= 0) return 0;
    if (len > 32) {
        pos += len - 32;
        len = 32;
    }
    return static_cast<uint32_t>(bits_detail::field(buf, pos, len));
}
// The same at *pos, then *pos += len (also when len <= 0).
inline uint32_t bits2uint(const uint8_t* buf, int* pos, int len) {
    const uint32_t v = bits2uint(buf, *pos, len);
    *pos += len;
    return v;
}

// Two's-complement value of the len bits at pos: sign-extended from bit len-1 when len < 32, the
// raw last 32 bits when len >= 32; 0 when len <= 0.
inline int32_t bits2int(const uint8_t* buf, int pos, int len) {
    if (len <= 0) return 0;
    return bits_detail::signExtend(bits2uint(buf, pos, len), len);
}
// The same at *pos, then *pos += len (also when len <= 0).
inline int32_t bits2int(const uint8_t* buf, int* pos, int len) {
    const int32_t v = bits2int(buf, *pos, len);
    *pos += len;
    return v;
}

// A 38-bit two's-complement field: the signed 32 bits at pos times 64 plus the unsigned 6 bits after.
double bit38d(const uint8_t* buf, int pos);
// The same at *pos, then *pos += 38.
double bit38d(const uint8_t* buf, int* pos);

// Prints len bytes in hexadecimal on standard output, colwidth bytes a row with a gap in the middle.
// colwidth must be even and positive.
void hexdump(const uint8_t* buf, unsigned len, unsigned colwidth);
