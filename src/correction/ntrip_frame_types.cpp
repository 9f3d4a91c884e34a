// The message numbers of the valid RTCM 3 frames in a caster session's data.
#include "correction/ntrip_frame_types.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "correction/crc24q.h"

namespace {

constexpr uint8_t kPreamble = 0xD3;

}  // namespace

NtripFrameTypes::Taken NtripFrameTypes::take(const uint8_t* data, size_t n) {
    Taken taken;
    for (size_t i = 0; i < n; ++i) {
        if (m_heldLength == sizeof m_held) {
            // keep the newest longest frame's worth of bytes
            std::memmove(m_held, m_held + kHeld, kHeld);
            m_heldLength = kHeld;
            m_heldFrom += kHeld;
        }
        m_held[m_heldLength++] = data[i];
        ++m_position;
        const size_t k = m_scan.scan(data + i, 1);
        if (k > 0) identify(k, taken);
    }
    return taken;
}

void NtripFrameTypes::identify(size_t k, Taken& taken) {
    // The frames counted at this byte begin less than one longest frame before its end, after the
    // last frame identified. They are the ones a search from there finds, taking each whole frame
    // whose CRC holds and going on behind it, stopping at a frame not yet whole (still collected).
    uint64_t s = std::max({m_identifiedTo, m_heldFrom, m_position > kHeld ? m_position - kHeld : 0});
    size_t found = 0;
    while (found < k && s + 6 <= m_position) {
        if (at(s) != kPreamble) {
            ++s;
            continue;
        }
        const size_t payload = (static_cast<size_t>(at(s + 1) & 0x03) << 8) | at(s + 2);
        const uint64_t end = s + payload + 6;
        if (end > m_position) break;
        const uint8_t* frame = m_held + (s - m_heldFrom);
        const uint32_t received = (uint32_t{frame[payload + 3]} << 16) | (uint32_t{frame[payload + 4]} << 8) |
                                  uint32_t{frame[payload + 5]};
        if (crc24q(frame, payload + 3) != received) {
            ++s;
            continue;
        }
        tally(payload >= 2 ? (frame[3] << 4) | (frame[4] >> 4) : kUnknown, taken);
        ++found;
        s = end;
        m_identifiedTo = end;
    }
    // Frames the search did not find (it follows the scanner's rule, this should not happen) are
    // counted all the same, as frames of no known number.
    for (; found < k; ++found) tally(kUnknown, taken);
}

void NtripFrameTypes::tally(int type, Taken& taken) {
    ++taken.frames;
    ++m_frames;
    ++m_types[type];
    if (isCorrection(type)) {
        ++taken.corrections;
        ++m_corrections;
    }
}

void NtripFrameTypes::reset() {
    m_scan.reset();
    m_heldLength = 0;
    m_heldFrom = 0;
    m_position = 0;
    m_identifiedTo = 0;
    m_frames = 0;
    m_corrections = 0;
    m_types.clear();
}

std::string NtripFrameTypes::summary() const {
    std::vector<std::pair<int, uint64_t>> types(m_types.begin(), m_types.end());
    std::stable_sort(types.begin(), types.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string text;
    for (size_t i = 0; i < types.size() && i < kSummaryTypes; ++i) {
        if (i > 0) text += ", ";
        text += (types[i].first == kUnknown ? std::string("?") : std::to_string(types[i].first)) + " x" +
                std::to_string(types[i].second);
    }
    if (types.size() > kSummaryTypes) text += ", ...";
    return text;
}
