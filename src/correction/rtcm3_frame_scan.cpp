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

void Rtcm3FrameScan::reset() {
    m_pos = m_end;
    m_need = m_end + 1;
}

void Rtcm3FrameScan::push(const uint8_t* data, size_t n) {
    GNSS_ASSERT(n <= room(), "n <= room()");
    while (n > 0) {
        const size_t first = m_end & kMask;
        const size_t piece = std::min(n, kRoom - first);
        std::memcpy(m_bytes + first, data, piece);
        m_end += piece;
        data += piece;
        n -= piece;
    }
}

void Rtcm3FrameScan::extendCrcs() {
    constexpr size_t kSlots = kRoom / 4;
    uint32_t crc = m_crcs[(m_crcEnd / 4) & (kSlots - 1)];
    while (m_crcEnd + 4 <= m_end) {
        // Groups of 4 never straddle the ring's end: its length is a multiple of 4.
        const size_t first = m_crcEnd & kMask;
        const size_t quads = std::min(static_cast<size_t>(m_end - m_crcEnd), kRoom - first) / 4;
        const size_t slot = (m_crcEnd / 4 + 1) & (kSlots - 1);  // the CRC after the first group
        // The slots after a group run on to the ring's start when the group is its last.
        const size_t untilEnd = std::min(quads, kSlots - slot);
        crc = crc24qQuads(crc, m_bytes + first, untilEnd, m_crcs + slot);
        crc = crc24qQuads(crc, m_bytes + first + 4 * untilEnd, quads - untilEnd, m_crcs);
        m_crcEnd += 4 * quads;
    }
}

uint32_t Rtcm3FrameScan::crcBefore(uint64_t k) const {
    const uint64_t base = k & ~uint64_t{3};
    // The bytes from base to k lie in one piece of the ring: its length is a multiple of 4.
    return crc24qUpdate(m_crcs[(base / 4) & (kRoom / 4 - 1)], m_bytes + (base & kMask),
                        static_cast<size_t>(k - base));
}

void Rtcm3FrameScan::copy(uint64_t k, size_t n, uint8_t* out) const {
    const size_t first = k & kMask;
    const size_t piece = std::min(n, kRoom - first);
    std::memcpy(out, m_bytes + first, piece);
    std::memcpy(out + piece, m_bytes, n - piece);
}

Rtcm3FrameScan::Step Rtcm3FrameScan::next() {
    if (m_crcEnd + 4 <= m_end) extendCrcs();
    while (m_pos < m_end) {
        // To the next preamble: a few bytes one by one (false preambles come close together), then
        // through the ring's contiguous bytes from the search's position.
        for (int k = 0; k < 4 && m_pos < m_end && at(m_pos) != kPreamble; ++k) ++m_pos;
        if (m_pos == m_end) break;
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
