// The message numbers of the valid RTCM 3 frames in a caster session's data.
#include "correction/ntrip_frame_types.h"

#include <algorithm>
#include <utility>
#include <vector>

// Feeds session bytes to the frame scanner, whose callback counts each frame both in the result of
// this call and in the per-type map that summary() prints. A frame may begin in one call and end
// in a later one, so bytes must come in stream order, with reset() between sessions.
NtripFrameTypes::Taken NtripFrameTypes::take(const uint8_t* data, size_t n) {
    Taken taken;
    m_scan.scan(data, n, [&] { tally(m_scan.messageNumber(), taken); });
    return taken;
}

void NtripFrameTypes::tally(int type, Taken& taken) {
    ++taken.frames;
    ++m_types[type];
    if (isCorrection(type)) ++taken.corrections;
}

void NtripFrameTypes::reset() {
    m_scan.reset();
    m_types.clear();
}

std::string NtripFrameTypes::summary() const {
    std::vector<std::pair<int, uint64_t>> types(m_types.begin(), m_types.end());
    // The map yields ascending message numbers and the stable sort keeps that order for equal
    // counts: 1005 x3, 4055 x20, 4060 x3 becomes 4055, 1005, 4060.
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
