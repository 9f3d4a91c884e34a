// Incremental search of a byte stream for valid RTCM 3 frames, a candidate's CRC taken from the CRCs
// of the stream up to its ends.
#include "correction/rtcm3_frame_scan.h"

#include <algorithm>
#include <cstring>

#include "correction/crc24q.h"
#include "numeric/assertion.h"

namespace {

constexpr uint8_t kPreamble = 0xD3;

}  // namespace

size_t Rtcm3FrameScan::scan(const uint8_t* data, size_t n) {
    size_t frames = 0;
    while (n > 0) {
        const size_t k = std::min(n, room());
        push(data, k);
        data += k;
        n -= k;
        for (Step s = next(); s != Step::kMore; s = next()) {
            if (s == Step::kFrame) ++frames;
        }
    }
    return frames;
}

void Rtcm3FrameScan::reset() {
    m_pos = m_end;
    m_need = m_end + 1;
}

void Rtcm3FrameScan::push(const uint8_t* data, size_t n) {
    GNSS_ASSERT(n <= room(), "n <= room()");
    uint32_t crc = crcBefore(m_end);
    while (n > 0) {
        const size_t first = m_end & kMask;
        const size_t piece = std::min(n, kRoom - first);
        std::memcpy(m_bytes + first, data, piece);
        crc = crc24qRunning(crc, data, piece, m_crcs + first);
        m_end += piece;
        data += piece;
        n -= piece;
    }
}

void Rtcm3FrameScan::copy(uint64_t k, size_t n, uint8_t* out) const {
    const size_t first = k & kMask;
    const size_t piece = std::min(n, kRoom - first);
    std::memcpy(out, m_bytes + first, piece);
    std::memcpy(out + piece, m_bytes, n - piece);
}

Rtcm3FrameScan::Step Rtcm3FrameScan::next() {
    while (m_pos < m_end) {
        // To the next preamble, through the ring's contiguous bytes from the search's position.
        const size_t first = m_pos & kMask;
        const size_t piece = std::min(held(), kRoom - first);
        const void* found = std::memchr(m_bytes + first, kPreamble, piece);
        if (found == nullptr) {
            m_pos += piece;
            continue;
        }
        m_pos += static_cast<size_t>(static_cast<const uint8_t*>(found) - (m_bytes + first));
        if (held() < 3) {
            m_need = m_pos + 3;
            return Step::kMore;
        }
        // The 6 bits between the preamble and the length are reserved; they are not part of the length.
        const size_t payload = (static_cast<size_t>(at(m_pos + 1) & 0x03) << 8) | at(m_pos + 2);
        const uint64_t crcAt = m_pos + 3 + payload;  // stream position of the CRC's first byte
        if (m_end < crcAt + 3) {
            m_need = crcAt + 3;
            return Step::kMore;
        }
        m_start = m_pos;
        m_payload = payload;
        m_computed = crc24qShift(crcBefore(m_pos), payload + 3) ^ crcBefore(crcAt);
        m_received = (uint32_t{at(crcAt)} << 16) | (uint32_t{at(crcAt + 1)} << 8) | uint32_t{at(crcAt + 2)};
        m_need = 0;  // the next candidate may be decided at once
        if (m_computed == m_received) {
            m_pos = crcAt + 3;
            return Step::kFrame;
        }
        ++m_pos;  // a false preamble: the search goes on at the byte after it
        return Step::kRefused;
    }
    m_need = m_end + 1;
    return Step::kMore;
}
