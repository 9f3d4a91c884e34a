// Bit-field readers and the hexadecimal dump.
#include "gnss/bits.h"

#include <cstdio>
#include <string>

#include "numeric/assertion.h"

uint64_t bits2uint64(const uint8_t* buf, int pos, int len) {
    uint64_t v = 0;
    for (int n = pos; n < pos + len; ++n) {
        v = (v << 1) | ((buf[n >> 3] >> (7 - (n & 7))) & 1u);
    }
    return v;
}

uint64_t bits2uint64(const uint8_t* buf, int* pos, int len) {
    const uint64_t v = bits2uint64(buf, *pos, len);
    *pos += len;
    return v;
}

uint32_t bits2uint(const uint8_t* buf, int pos, int len) {
    return static_cast<uint32_t>(bits2uint64(buf, pos, len));
}

uint32_t bits2uint(const uint8_t* buf, int* pos, int len) {
    const uint32_t v = bits2uint(buf, *pos, len);
    *pos += len;
    return v;
}

int32_t bits2int(const uint8_t* buf, int pos, int len) {
    if (len <= 0) return 0;
    uint32_t v = bits2uint(buf, pos, len);
    if (len < 32 && (v & (1u << (len - 1))) != 0) v |= ~0u << len;  // sign extension
    return static_cast<int32_t>(v);
}

int32_t bits2int(const uint8_t* buf, int* pos, int len) {
    const int32_t v = bits2int(buf, *pos, len);
    *pos += len;
    return v;
}

double bit38d(const uint8_t* buf, int pos) {
    return static_cast<double>(bits2int(buf, pos, 32)) * 64.0 +
           static_cast<double>(bits2uint(buf, pos + 32, 6));
}

double bit38d(const uint8_t* buf, int* pos) {
    const double v = bit38d(buf, *pos);
    *pos += 38;
    return v;
}

void hexdump(const uint8_t* buf, unsigned len, unsigned colwidth) {
    GNSS_ASSERT((colwidth & 0x1) == 0, "(colwidth&0x1) == 0");
    GNSS_ASSERT(colwidth > 0, "colwidth > 0");
    std::string out = "\n";
    char cell[8];
    unsigned k = 0;
    const unsigned rows = len / colwidth + 1;
    for (unsigned r = 0; r < rows; ++r) {
        for (unsigned j = 0; j < colwidth; ++j) {
            if (j == colwidth / 2) out += "   ";
            if (k >= len) break;
            std::snprintf(cell, sizeof cell, "%02x ", buf[k++]);
            out += cell;
        }
        out += "\n";
    }
    out += "\n";
    std::fputs(out.c_str(), stdout);
}
