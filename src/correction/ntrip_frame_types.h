// The message numbers of the valid RTCM 3 frames in a caster session's data, so that the client can
// judge the session by the corrections it brings (TRIVE messages 4055 and 4060), not by any frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "correction/rtcm3_frame_scan.h"

// Takes the frames one by one from the frame scanner and reads their message numbers; a session's
// message numbers are tallied until reset().
class NtripFrameTypes {
  public:
    static constexpr int kUnknown = -1;  // a frame too short to hold a message number (as the scanner says)

    // What the next n bytes of the session brought.
    struct Taken {
        uint64_t frames = 0;       // valid frames that end within them
        uint64_t corrections = 0;  // of these, frames that carry TRIVE corrections
    };
    Taken take(const uint8_t* data, size_t n);
    // A new session: no frame begun, an empty tally.
    void reset();

    // The tally as "1005 x20, 4055 x3": message numbers by falling count, at most kSummaryTypes of
    // them and "..." for the rest; empty before the first frame.
    std::string summary() const;

    static bool isCorrection(int type) { return type == 4055 || type == 4060; }

  private:
    static constexpr size_t kSummaryTypes = 6;

    void tally(int type, Taken& taken);

    Rtcm3FrameScan m_scan;
    std::map<int, uint64_t> m_types;  // frames by message number since reset()
};
