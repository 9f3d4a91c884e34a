// Incremental search of a byte stream for valid RTCM 3 frames.
#include "correction/rtcm3_frame_scan.h"

#include <cstring>

#include "correction/crc24q.h"

namespace {

constexpr uint8_t kPreamble = 0xD3;

}  // namespace

size_t Rtcm3FrameScan::scan(const uint8_t* data, size_t n) {
    size_t frames = 0;
    for (size_t i = 0; i < n; ++i) {
        if (take(data[i])) ++frames;
        while (m_rescanNext < m_rescanLength) {
            if (take(m_rescan[m_rescanNext++])) ++frames;
        }
        m_rescanLength = 0;
        m_rescanNext = 0;
    }
    return frames;
}

void Rtcm3FrameScan::reset() {
    m_length = 0;
    m_rescanLength = 0;
    m_rescanNext = 0;
}

bool Rtcm3FrameScan::take(uint8_t byte) {
    if (m_length == 0 && byte != kPreamble) return false;
    m_frame[m_length++] = byte;
    if (m_length < 3) return false;
    // The 6 bits between the preamble and the length are reserved; they are not part of the length,
    // as the frame parser reads it.
    const size_t payload = (static_cast<size_t>(m_frame[1] & 0x03) << 8) | m_frame[2];
    if (m_length < payload + 6) return false;
    const uint32_t received = (uint32_t{m_frame[payload + 3]} << 16) | (uint32_t{m_frame[payload + 4]} << 8) |
                              uint32_t{m_frame[payload + 5]};
    const bool valid = crc24q(m_frame, payload + 3) == received;
    if (!valid) {
        // A false preamble: search again from the byte after it, before the bytes still waiting.
        const size_t span = m_length - 1;
        const size_t waiting = m_rescanLength - m_rescanNext;
        std::memmove(m_rescan + span, m_rescan + m_rescanNext, waiting);
        std::memcpy(m_rescan, m_frame + 1, span);
        m_rescanLength = span + waiting;
        m_rescanNext = 0;
    }
    m_length = 0;
    return valid;
}
