// Bit-field readers over byte buffers, most significant bit first: bit n of a buffer is bit
// 7 - (n mod 8) of byte n / 8. The readers take no buffer length; the caller makes sure that
// pos + len bits lie inside the buffer.
#pragma once

#include <cstdint>

// Unsigned value of the len bits at pos (the last 32 bits read when len > 32); 0 when len <= 0.
uint32_t bits2uint(const uint8_t* buf, int pos, int len);
// The same at *pos, then *pos += len (also when len <= 0).
uint32_t bits2uint(const uint8_t* buf, int* pos, int len);

// Unsigned 64-bit value of the len bits at pos (the last 64 bits read when len > 64); 0 when len <= 0.
uint64_t bits2uint64(const uint8_t* buf, int pos, int len);
// The same at *pos, then *pos += len (also when len <= 0).
uint64_t bits2uint64(const uint8_t* buf, int* pos, int len);

// Two's-complement value of the len bits at pos: sign-extended from bit len-1 when len < 32, the
// raw last 32 bits when len >= 32; 0 when len <= 0.
int32_t bits2int(const uint8_t* buf, int pos, int len);
// The same at *pos, then *pos += len (also when len <= 0).
int32_t bits2int(const uint8_t* buf, int* pos, int len);

// A 38-bit two's-complement field: the signed 32 bits at pos times 64 plus the unsigned 6 bits after.
double bit38d(const uint8_t* buf, int pos);
// The same at *pos, then *pos += 38.
double bit38d(const uint8_t* buf, int* pos);

// Prints len bytes in hexadecimal on standard output, colwidth bytes a row with a gap in the middle.
// colwidth must be even and positive.
void hexdump(const uint8_t* buf, unsigned len, unsigned colwidth);
