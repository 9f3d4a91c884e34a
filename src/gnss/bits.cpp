// The 38-bit field reader and the hexadecimal dump (the other bit-field readers are inline in bits.h).
#include "gnss/bits.h"

#include <cstdio>
#include <string>

#include "numeric/assertion.h"

// Joins a signed upper 32 bits and an unsigned lower 6 in double, which holds all 38 bits exactly;
// all ones give -1 * 64 + 63 = -1.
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
    // Zero passes the evenness check, so this one guards the division by colwidth.
    GNSS_ASSERT(colwidth > 0, "colwidth > 0");
    std::string out = "\n";
    char cell[8];
    unsigned k = 0;
    // The extra row takes the remainder; when len is a multiple of colwidth, zero included, it
    // stays blank.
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
