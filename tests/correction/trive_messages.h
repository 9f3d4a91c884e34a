// Test-side encoder of TRIVE SSR messages 4055 and 4060, written from the message layout: header
// (number 12, service id 4 for 4055 only, subtype 4, epoch 20, interval 4, IOD 4) and one small body
// per subtype with known field values.
#pragma once

#include <cstdint>
#include <vector>

#include "correction/rtcm3_frames.h"

namespace corvane_test {

struct TriveMsg {
    int type = 4055;
    int subtype = 0;
    uint32_t epoch = 0;     // s, GPS seconds of week
    uint32_t interval = 5;  // update interval code
    uint32_t iod = 3;
};

// Known raw field values of the bodies (satellite id 5, grid node 1).
constexpr int kTestSat = 5;
constexpr int64_t kRadialRaw = -12345;  // x 0.0001 m
constexpr int64_t kAlongRaw = 2222;     // x 0.0004 m
constexpr int64_t kCrossRaw = -3333;    // x 0.0004 m
constexpr int64_t kC0Raw = 45678;       // x 0.0001 m
constexpr int64_t kCodeBiasRaw = -77;   // x 0.01 m
constexpr int64_t kPhaseBiasRaw = 88;   // x 0.01 m
constexpr uint64_t kStecRaw = 1234;     // x 0.01 TECU
constexpr int64_t kZhdRaw = 2300;       // x 0.001 m, node k gets kZhdRaw + k
constexpr int64_t kZwdRaw = 150;        // x 0.001 m, node k gets kZwdRaw + k

// The payload of one message. bodyBytes > 0 cuts or pads the payload to that length.
inline std::vector<uint8_t> trivePayload(const TriveMsg& m, int cutTo = 0) {
    BitPacker p;
    p.put(static_cast<uint64_t>(m.type), 12);
    if (m.type == 4055) p.put(1, 4);  // service id
    p.put(static_cast<uint64_t>(m.subtype), 4).put(m.epoch, 20).put(m.interval, 4).put(m.iod, 4);
    switch (m.subtype) {
        case 0:  // orbit, one satellite, 76 bits
            p.put(kTestSat, 6)
                .put(77, 8)
                .putSigned(kRadialRaw, 22)
                .putSigned(kAlongRaw, 20)
                .putSigned(kCrossRaw, 20);
            break;
        case 1:  // clock, one satellite, 86 bits
            p.put(kTestSat, 6).put(500, 10).putSigned(kC0Raw, 22).putSigned(-5, 21).putSigned(7, 27);
            break;
        case 2:  // orbit and clock of a second satellite, 108 bits
            p.put(kTestSat + 1, 6).put(78, 8).putSigned(1, 22).putSigned(2, 20).putSigned(3, 20);
            p.put(501, 10).putSigned(4, 22);
            break;
        case 3:  // one bias of the satellite
            p.put(kTestSat, 6).put(1, 2).put(2, 6).putSigned(kCodeBiasRaw, 14).putSigned(kPhaseBiasRaw, 16);
            break;
        case 4:  // two slant values of the satellite, at nodes 1 and 2
            p.put(kTestSat, 6).put(2, 6).put(1, 6).put(kStecRaw, 16).put(2, 6).put(kStecRaw + 1, 16);
            break;
        case 5:  // 32 node blocks
            for (int k = 1; k <= 32; ++k)
                p.put(static_cast<uint64_t>(k), 6).putSigned(kZhdRaw + k, 16).putSigned(kZwdRaw + k, 14);
            break;
        case 6:  // quality: satellite 1 and signal 1
            p.put(uint64_t{1} << 63, 64).put(0x40, 7).put(0, 1);
            p.put(10, 8).put(11, 8).put(12, 9).put(13, 9).put(14, 7).put(15, 7);
            break;
        case 7:
            for (int i = 0; i < 3; ++i) p.putSigned(-i - 1, 12);
            p.putSigned(9, 12);
            for (int i = 0; i < 3; ++i) p.putSigned(i + 1, 10);
            break;
        case 8:
            p.put(0x0123456789ABCDEFull, 64).put(33, 6);
            break;
        default:
            break;
    }
    std::vector<uint8_t> bytes = p.bytes();
    if (cutTo > 0) bytes.resize(static_cast<size_t>(cutTo), 0);
    return bytes;
}

inline std::vector<uint8_t> triveFrame(const TriveMsg& m, int cutTo = 0) {
    return rtcm3Frame(trivePayload(m, cutTo));
}

}  // namespace corvane_test
