// A bit packer for building TRIVE test messages from the field tables: fields are appended most
// significant bit first; the message is padded with zero bits to whole bytes.
#pragma once

#include <cstdint>
#include <vector>

class BitPacker {
  public:
    // Appends the low width bits of value (two's complement for negative values; a field wider than
    // 64 bits is sign-extended).
    BitPacker& put(int64_t value, int width) {
        for (int b = width - 1; b >= 0; --b) {
            m_bits.push_back(b >= 64 ? value < 0 : ((static_cast<uint64_t>(value) >> b) & 1u) != 0);
        }
        return *this;
    }
    int bits() const { return static_cast<int>(m_bits.size()); }
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out((m_bits.size() + 7) / 8, 0);
        for (size_t i = 0; i < m_bits.size(); ++i) {
            if (m_bits[i]) out[i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
        }
        return out;
    }

  private:
    std::vector<bool> m_bits;
};

// The common header: message number 12, service id 4 (4055 only), subtype 4, epoch 20, interval 4, IOD 4.
inline BitPacker triveHeader(int type, int subtype, int epoch, int interval = 1, int iod = 2, int srvId = 3) {
    BitPacker p;
    p.put(type, 12);
    if (type == 4055) p.put(srvId, 4);
    p.put(subtype, 4).put(epoch, 20).put(interval, 4).put(iod, 4);
    return p;
}
