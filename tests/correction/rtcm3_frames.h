// Test-side RTCM 3 frame builder: an MSB-first bit packer and a bit-by-bit CRC-24Q written from the
// standard's definition (polynomial division), independent of the parser's table-driven CRC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvane_test {

// CRC-24Q by long division: polynomial 0x1864CFB, initial value 0, no final inversion.
inline uint32_t bitwiseCrc24q(const uint8_t* data, size_t n) {
    uint32_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        for (int b = 7; b >= 0; --b) {
            const uint32_t in = (data[i] >> b) & 1u;
            const uint32_t top = (crc >> 23) & 1u;
            crc = (crc << 1) & 0xFFFFFFu;
            if (top ^ in) crc ^= 0x864CFBu;
        }
    }
    return crc;
}

// Packs unsigned or two's-complement fields most significant bit first.
class BitPacker {
  public:
    BitPacker& put(uint64_t value, int bits) {
        for (int b = bits - 1; b >= 0; --b) {
            if (m_bits % 8 == 0) m_bytes.push_back(0);
            if ((value >> b) & 1u) m_bytes.back() |= static_cast<uint8_t>(0x80u >> (m_bits % 8));
            ++m_bits;
        }
        return *this;
    }
    BitPacker& putSigned(int64_t value, int bits) { return put(static_cast<uint64_t>(value), bits); }
    const std::vector<uint8_t>& bytes() const { return m_bytes; }
    size_t bits() const { return m_bits; }

  private:
    std::vector<uint8_t> m_bytes;
    size_t m_bits = 0;
};

// A whole frame around a payload: 0xD3, 6 zero bits and the 10-bit length, the payload, the CRC.
inline std::vector<uint8_t> rtcm3Frame(const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> f;
    f.push_back(0xD3);
    f.push_back(static_cast<uint8_t>((payload.size() >> 8) & 0x03));
    f.push_back(static_cast<uint8_t>(payload.size() & 0xFF));
    f.insert(f.end(), payload.begin(), payload.end());
    const uint32_t crc = bitwiseCrc24q(f.data(), f.size());
    f.push_back(static_cast<uint8_t>(crc >> 16));
    f.push_back(static_cast<uint8_t>(crc >> 8));
    f.push_back(static_cast<uint8_t>(crc));
    return f;
}

// The frame f with the last bit of its CRC flipped: a candidate the CRC refuses.
inline std::vector<uint8_t> withBadCrc(std::vector<uint8_t> f) {
    f.back() ^= 0x01;
    return f;
}

// A payload that holds only a message number (12 bits) and n - 12 further zero bits, n >= 16.
inline std::vector<uint8_t> numberedPayload(int number, size_t bytes = 2) {
    BitPacker p;
    p.put(static_cast<uint64_t>(number), 12);
    p.put(0, 4);
    std::vector<uint8_t> v = p.bytes();
    v.resize(bytes < 2 ? 2 : bytes, 0);
    return v;
}

}  // namespace corvane_test
