// The frame scanner of the NTRIP client and the RTCM 3 parser against frames built bit by bit with the
// standard's CRC: valid frames found however the stream is cut, false preambles, bad CRCs and cut
// frames not; floods of false preambles framed as a plain scan frames them.
#include "correction/rtcm3_frame_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "rtcm3_flood_streams.h"
#include "rtcm3_frames.h"

namespace {

using Bytes = std::vector<uint8_t>;
using corvane_test::joined;
using corvane_test::withBadCrc;

Bytes frame(size_t payloadBytes, uint8_t fill = 0x5A) {
    Bytes payload(payloadBytes, fill);
    if (payloadBytes >= 2) {
        payload[0] = 0x43;  // message 1077's number in the first 12 bits
        payload[1] = 0x50;
    }
    return corvane_test::rtcm3Frame(payload);
}

// A frame whose 6 reserved header bits are set: 0xD3, the reserved bits and the 10-bit length as one
// 16-bit field above 1023, then the payload and the CRC over all of it.
Bytes reservedBitsSet(size_t payloadBytes) {
    Bytes f = {0xD3, static_cast<uint8_t>(0xFC | (payloadBytes >> 8)),
               static_cast<uint8_t>(payloadBytes & 0xFF)};
    f.insert(f.end(), payloadBytes, 0x11);
    const uint32_t crc = corvane_test::bitwiseCrc24q(f.data(), f.size());
    f.push_back(static_cast<uint8_t>(crc >> 16));
    f.push_back(static_cast<uint8_t>(crc >> 8));
    f.push_back(static_cast<uint8_t>(crc));
    return f;
}

}  // namespace

// Each stream is scanned whole, one byte at a time and cut in two (at every position, or at about a
// hundred in a long one): the frames found are the same.
TEST(Rtcm3FrameScan, FindsTheValidFramesHoweverTheStreamIsCut) {
    const Bytes a = frame(20);
    const Bytes b = frame(2);
    const struct {
        const char* what;
        Bytes stream;
        size_t frames;
    } cases[] = {
        {"one frame", a, 1},
        {"two frames back to back", joined({a, b}), 2},
        {"an empty frame (no payload)", frame(0), 1},
        {"the longest frame, 1023 bytes of payload", frame(1023, 0xD3), 1},
        {"a bad CRC", withBadCrc(a), 0},
        {"a bad CRC, then a good frame", joined({withBadCrc(b), a}), 1},
        {"garbage before a frame", joined({Bytes{0x00, 0xFF, 0x12, 0x34}, a}), 1},
        {"text before a frame", joined({Bytes{'S', 'S', 'S', '\r', '\n'}, b}), 1},
        // the false frame from the stray preamble spans 768 + 6 bytes: the frame inside it is found
        // once the false frame's CRC fails
        {"a stray preamble before a frame", joined({Bytes{0xD3}, a, Bytes(800, 0x00)}), 1},
        {"a stray preamble before a frame, the stream ending inside the false frame's span",
         joined({Bytes{0xD3}, a}), 0},
        {"a frame cut short", Bytes(a.begin(), a.end() - 1), 0},
        {"a frame cut short, then a whole one",
         joined({Bytes(a.begin(), a.begin() + 10), Bytes(900, 0x00), a}), 1},
        {"preambles and zero bytes, as a caster stuck mid-message sends them",
         [] {
             Bytes s;
             for (int i = 0; i < 3000; ++i) s.push_back(i % 2 == 0 ? 0xD3 : 0x00);
             return s;
         }(),
         0},
        // the reserved bits are no part of the length, as the frame parser reads it
        {"a length field over 1023 (the reserved bits set)", reservedBitsSet(3), 1},
        {"a length field over 1023 whose CRC does not hold", withBadCrc(reservedBitsSet(3)), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            Rtcm3FrameScan scan;
            EXPECT_EQ(scan.scan(c.stream.data(), c.stream.size()), c.frames);
        }
        {
            Rtcm3FrameScan scan;
            size_t found = 0;
            for (uint8_t byte : c.stream) found += scan.scan(&byte, 1);
            EXPECT_EQ(found, c.frames) << "byte by byte";
        }
        int differing = 0;
        const size_t step = std::max<size_t>(1, c.stream.size() / 97);  // long streams: about 100 cuts
        for (size_t at = 1; at < c.stream.size(); at += step) {
            Rtcm3FrameScan scan;
            const size_t found =
                scan.scan(c.stream.data(), at) + scan.scan(c.stream.data() + at, c.stream.size() - at);
            if (found != c.frames) ++differing;
        }
        EXPECT_EQ(differing, 0) << "cut in two";
    }
}

// A frame begun in one session is not ended by the bytes of the next.
TEST(Rtcm3FrameScan, AResetForgetsAFrameBegun) {
    const Bytes a = frame(20);
    Rtcm3FrameScan scan;
    EXPECT_EQ(scan.scan(a.data(), 12), 0u);
    scan.reset();
    EXPECT_EQ(scan.scan(a.data() + 12, a.size() - 12), 0u);
    EXPECT_EQ(scan.scan(a.data(), a.size()), 1u);
}

// The frames of a stream fed in the given pieces, taken one by one: their message numbers in order
// (-1 for a payload too short for one), and the candidates refused.
struct Taken {
    std::vector<int> numbers;
    size_t refused = 0;
};

Taken takeFrames(const Bytes& s, const std::vector<size_t>& pieces) {
    Rtcm3FrameScan scan;
    Taken t;
    uint8_t frame[Rtcm3FrameScan::kMaxFrame];
    size_t at = 0;
    for (size_t k = 0; at < s.size(); ++k) {
        size_t n = std::min(pieces[k % pieces.size()], s.size() - at);
        while (n > 0) {
            const size_t m = std::min(n, scan.room());
            scan.push(s.data() + at, m);
            at += m;
            n -= m;
            for (auto step = scan.next(); step != Rtcm3FrameScan::Step::kMore; step = scan.next()) {
                if (step == Rtcm3FrameScan::Step::kRefused) {
                    ++t.refused;
                    continue;
                }
                scan.copyFrame(frame);
                const size_t payload = scan.payloadLength();
                EXPECT_EQ(scan.frameLength(), payload + 6);
                EXPECT_EQ(corvane_test::bitwiseCrc24q(frame, payload + 3), scan.computedCrc());
                t.numbers.push_back(payload >= 2 ? (frame[3] << 4) | (frame[4] >> 4) : -1);
            }
        }
    }
    return t;
}

// Floods of false preambles with valid frames among them: the frames a plain scan finds, in its
// order, and its refused candidates, whole, byte by byte and in random pieces; the counts of scan()
// the same, before and after a reset.
TEST(Rtcm3FrameScan, FloodsOfFalsePreamblesAreFramedAsAPlainScanFramesThem) {
    std::mt19937 rng(80);
    for (const auto& c : corvane_test::floodCases()) {
        SCOPED_TRACE(c.what);
        const corvane_test::PlainScan plain = corvane_test::plainScan(c.stream);
        ASSERT_EQ(plain.frames, c.frames);
        EXPECT_GT(plain.refused, 300u);  // the flood is there
        std::vector<size_t> random;
        for (int i = 0; i < 64; ++i) random.push_back(1 + rng() % 5000);
        for (const auto& pieces : {std::vector<size_t>{c.stream.size()}, std::vector<size_t>{1},
                                   std::vector<size_t>{4096}, random}) {
            const Taken t = takeFrames(c.stream, pieces);
            EXPECT_EQ(t.numbers, plain.numbers) << "pieces of " << pieces.front();
            EXPECT_EQ(t.refused, plain.refused) << "pieces of " << pieces.front();
        }
        // Counted in calls of 777 bytes; then, after a reset at wherever the first pass left the
        // scanner, in the same calls again.
        Rtcm3FrameScan scan;
        for (int pass = 0; pass < 2; ++pass) {
            size_t found = 0;
            for (size_t at = 0; at < c.stream.size(); at += 777)
                found += scan.scan(c.stream.data() + at, std::min<size_t>(777, c.stream.size() - at));
            EXPECT_EQ(found, plain.frames) << "pass " << pass;
            scan.reset();
        }
    }
}
