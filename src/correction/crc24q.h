// CRC-24Q of RTCM 3 frames (polynomial 0x1864CFB, initial value 0, no final inversion),
// table-driven, one byte at a time.
#pragma once
#include <cstddef>
#include <cstdint>

// CRC of len bytes; the 24-bit value is in the low bits of the result.
uint32_t crc24q(const uint8_t* buf, size_t len);
