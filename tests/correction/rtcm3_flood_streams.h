// Streams of false RTCM 3 preambles with valid frames among them, and the plain scan that says what
// is in them: at each position a frame is tried with the bit-by-bit CRC; a valid one is taken whole,
// a candidate whose CRC fails moves the search one byte on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "correction/rtcm3_frames.h"

namespace corvane_test {

// What a plain scan of a whole stream finds: frames taken, candidates refused by their CRC, and the
// message numbers of the frames in order (-1 for a payload too short for one). A candidate that runs
// past the stream's end is undecided: the scan stops there.
struct PlainScan {
    size_t frames = 0;
    size_t refused = 0;
    std::vector<int> numbers;
};

inline PlainScan plainScan(const std::vector<uint8_t>& s) {
    PlainScan r;
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] != 0xD3) {
            ++i;
            continue;
        }
        if (i + 3 > s.size()) break;
        const size_t payload = (static_cast<size_t>(s[i + 1] & 0x03) << 8) | s[i + 2];
        if (i + payload + 6 > s.size()) break;
        const uint32_t crc = bitwiseCrc24q(s.data() + i, payload + 3);
        const uint32_t carried = (uint32_t{s[i + payload + 3]} << 16) | (uint32_t{s[i + payload + 4]} << 8) |
                                 uint32_t{s[i + payload + 5]};
        if (crc != carried) {
            ++r.refused;
            ++i;
            continue;
        }
        ++r.frames;
        r.numbers.push_back(payload >= 2 ? (s[i + 3] << 4) | (s[i + 4] >> 4) : -1);
        i += payload + 6;
    }
    return r;
}

// n bytes of D3 03 FF repeated: every third byte announces a frame of 1029 bytes whose CRC fails.
inline std::vector<uint8_t> falsePreambles(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i % 3 == 0 ? 0xD3 : i % 3 == 1 ? 0x03 : 0xFF);
    return v;
}

inline std::vector<uint8_t> joined(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct FloodCase {
    std::string what;
    std::vector<uint8_t> stream;
    size_t frames;  // valid frames in it, as built
};

// Floods of false preambles with the valid frames the cases put in them (message 1005 and 1033
// frames; the frames built of the flood's own bytes are message numbers 0xD30 and 0xFFD).
inline std::vector<FloodCase> floodCases() {
    const std::vector<uint8_t> station = rtcm3Frame(numberedPayload(1005, 19));
    const std::vector<uint8_t> text = rtcm3Frame(numberedPayload(1033, 40));
    // The longest frame whose payload is the flood itself: taken whole, none of its preambles tried.
    const std::vector<uint8_t> floodInside = rtcm3Frame(falsePreambles(1023));
    std::vector<FloodCase> cases = {
        {"a flood alone", falsePreambles(30000), 0},
        {"a frame inside a flood", joined({falsePreambles(9000), station, falsePreambles(9000)}), 1},
        {"a frame one byte into the flood's pattern",
         joined({falsePreambles(9001), station, falsePreambles(3000)}), 1},
        {"a frame two bytes into the flood's pattern",
         joined({falsePreambles(9002), text, falsePreambles(3000)}), 1},
        {"frames back to back inside a flood",
         joined({falsePreambles(6000), station, text, station, falsePreambles(6000)}), 3},
        {"a frame made of the flood, inside a flood",
         joined({falsePreambles(4000), floodInside, falsePreambles(4000)}), 1},
        {"a frame made of the flood, then a frame", joined({floodInside, station, falsePreambles(2000)}), 2},
        {"a flood cut by a frame every 2,000 bytes",
         [&] {
             std::vector<uint8_t> s;
             for (int k = 0; k < 12; ++k) s = joined({s, falsePreambles(2000 + k), k % 2 ? station : text});
             return joined({s, falsePreambles(2000)});
         }(),
         12},
        {"a flood of empty frames' headers (D3 00 00)",
         joined({std::vector<uint8_t>(3 * 5000, 0), station, falsePreambles(1100)}), 1},
    };
    for (size_t i = 0; i < 5000; ++i) cases.back().stream[3 * i] = 0xD3;
    return cases;
}

}  // namespace corvane_test
