// The message numbers of the valid RTCM 3 frames in a caster session's data.
#include "correction/ntrip_frame_types.h"

#include <algorithm>
#include <utility>
#include <vector>

NtripFrameTypes::Taken NtripFrameTypes::take(const uint8_t* data, size_t n) {
    Taken taken;
    while (n > 0) {
        const size_t k = std::min(n, m_scan.room());
        m_scan.push(data, k);
        data += k;
        n -= k;
        for (Rtcm3FrameScan::Step s = m_scan.next(); s != Rtcm3FrameScan::Step::kMore; s = m_scan.next()) {
            if (s == Rtcm3FrameScan::Step::kFrame) tally(m_scan.messageNumber(), taken);
        }
    }
    return taken;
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
