// CRC-24Q of RTCM 3 frames (polynomial 0x1864CFB, initial value 0, no final inversion),
// table-driven; and the steps that give the CRC of any span of a stream from the CRCs of its prefixes
// (the code is linear).
#pragma once
#include <cstddef>
#include <cstdint>

// CRC of len bytes; the 24-bit value is in the low bits of the result.
uint32_t crc24q(const uint8_t* buf, size_t len);
// The CRC of some bytes whose CRC is crc followed by len more: crc24q(buf, len) is crc24qUpdate(0,
// buf, len).
uint32_t crc24qUpdate(uint32_t crc, const uint8_t* buf, size_t len);
// crc24qUpdate over 4 * quads bytes, writing the CRC after each 4 of them to after[0..quads); returns
// the last (crc when quads is 0).
uint32_t crc24qQuads(uint32_t crc, const uint8_t* buf, size_t quads, uint32_t* after);
// The CRC of some bytes whose CRC is crc followed by n zero bytes. So the CRC of the span [a, b) of a
// stream is crc24qShift(A, b - a) ^ B, where A and B are the CRCs of the stream's first a and b bytes.
uint32_t crc24qShift(uint32_t crc, size_t n);
