// The message numbers the NTRIP client reads from the frames the scanner counts, against streams of
// frames built bit by bit with the standard's CRC and the plain scan of the whole stream: the same
// frames and numbers however the stream is cut, false preambles and floods of them included.
#include "correction/ntrip_frame_types.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "rtcm3_flood_streams.h"
#include "rtcm3_frames.h"

namespace {

using Bytes = std::vector<uint8_t>;
using corvane_test::joined;
using corvane_test::withBadCrc;

// A frame of message `type` with a payload of n bytes (n >= 2), the rest of it filled.
Bytes frame(int type, size_t n, uint8_t fill = 0x5A) {
    Bytes payload(n, fill);
    payload[0] = static_cast<uint8_t>(type >> 4);
    payload[1] = static_cast<uint8_t>(((type & 0x0F) << 4) | (fill & 0x0F));
    return corvane_test::rtcm3Frame(payload);
}

// The message numbers a plain scan of the whole stream finds, with their counts.
std::map<int, uint64_t> plainSearch(const Bytes& s) {
    std::map<int, uint64_t> types;
    for (int number : corvane_test::plainScan(s).numbers) ++types[number];
    return types;
}

std::string summaryOf(const std::map<int, uint64_t>& types) {
    NtripFrameTypes t;
    Bytes all;
    for (const auto& [type, n] : types)
        for (uint64_t k = 0; k < n; ++k) {
            const Bytes f = type == NtripFrameTypes::kUnknown ? corvane_test::rtcm3Frame({}) : frame(type, 4);
            all.insert(all.end(), f.begin(), f.end());
        }
    t.take(all.data(), all.size());
    return t.summary();
}

// Feeds the stream in blocks of the given sizes (cycled); what it brought in all.
NtripFrameTypes::Taken feed(NtripFrameTypes& t, const Bytes& s, const std::vector<size_t>& blocks) {
    NtripFrameTypes::Taken all;
    size_t at = 0;
    for (size_t k = 0; at < s.size(); ++k) {
        const size_t n = std::min(blocks[k % blocks.size()], s.size() - at);
        const NtripFrameTypes::Taken taken = t.take(s.data() + at, n);
        all.frames += taken.frames;
        all.corrections += taken.corrections;
        at += n;
    }
    return all;
}

}  // namespace

TEST(NtripFrameTypes, TheNumbersOfTheFramesFoundHoweverTheStreamIsCut) {
    const Bytes filler(1100, 0x00);  // ends every frame begun, false or not
    const Bytes station = frame(1005, 19);
    const Bytes clock = frame(4055, 40);
    const Bytes bias = frame(4060, 300);
    // A false preamble whose span holds a valid frame: found once the false one is refused.
    const Bytes falseSpan = {0xD3, 0x00, 0x30};
    const struct {
        const char* what;
        Bytes stream;
        uint64_t corrections;
        std::string summary;
    } cases[] = {
        {"a base station's frames", joined({station, station, station, filler}), 0, "1005 x3"},
        {"corrections and a station", joined({clock, bias, station, clock, filler}), 3,
         "4055 x2, 1005 x1, 4060 x1"},
        {"a bad CRC between frames", joined({clock, withBadCrc(bias), clock, filler}), 2, "4055 x2"},
        {"garbage around frames", joined({Bytes{0x01, 0xD3, 0x02}, bias, Bytes(50, 0xD3), bias, filler}), 2,
         "4060 x2"},
        {"a valid frame inside a false preamble's span", joined({falseSpan, Bytes(5, 0x11), clock, filler}),
         1, "4055 x1"},
        {"a frame too short for a number", joined({corvane_test::rtcm3Frame({}), station, filler}), 0,
         "? x1, 1005 x1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::map<int, uint64_t> expected = plainSearch(c.stream);
        EXPECT_EQ(summaryOf(expected), c.summary);
        for (const std::vector<size_t>& blocks :
             {std::vector<size_t>{c.stream.size()}, std::vector<size_t>{1}, std::vector<size_t>{7, 999, 3},
              std::vector<size_t>{1528}}) {
            NtripFrameTypes t;
            const NtripFrameTypes::Taken all = feed(t, c.stream, blocks);
            EXPECT_EQ(t.summary(), c.summary) << "blocks of " << blocks[0];
            EXPECT_EQ(all.corrections, c.corrections);
            uint64_t frames = 0;
            for (const auto& [type, n] : expected) frames += n;
            EXPECT_EQ(all.frames, frames);
        }
        NtripFrameTypes t;
        feed(t, c.stream, {5});
        t.reset();  // a new session: nothing of the last
        EXPECT_EQ(t.summary(), "");
        EXPECT_EQ(t.take(clock.data(), clock.size()).frames, 1u);
        EXPECT_EQ(t.summary(), "4055 x1");
    }
}

// Streams of frames of random numbers and lengths, false preambles (floods of D3 03 FF among them),
// bad CRCs and noise, fed in blocks of random sizes: the same numbers as the plain search finds.
TEST(NtripFrameTypes, AgreesWithAPlainSearchOnRandomStreamsAndFloods) {
    std::mt19937 rng(20261215);
    const int types[] = {1005, 1019, 1077, 4055, 4060, 4095};
    for (int run = 0; run < 25; ++run) {
        SCOPED_TRACE(run);
        Bytes s;
        const int pieces = 40;
        for (int p = 0; p < pieces; ++p) {
            switch (rng() % 5) {
                case 0:
                case 1: {
                    const Bytes f = frame(types[rng() % 6], 2 + rng() % 200, static_cast<uint8_t>(rng()));
                    s.insert(s.end(), f.begin(), f.end());
                    break;
                }
                case 2: {
                    const Bytes f = withBadCrc(frame(types[rng() % 6], 2 + rng() % 50));
                    s.insert(s.end(), f.begin(), f.end());
                    break;
                }
                case 3:
                    for (int k = 0, n = static_cast<int>(rng() % 300); k < n; ++k) {
                        s.push_back(0xD3);
                        s.push_back(0x03);
                        s.push_back(0xFF);
                    }
                    break;
                default:
                    for (int k = 0, n = static_cast<int>(rng() % 300); k < n; ++k)
                        s.push_back(static_cast<uint8_t>(rng()));
            }
        }
        s.insert(s.end(), 1100, 0x00);
        const std::map<int, uint64_t> expected = plainSearch(s);
        std::vector<size_t> blocks;
        for (int k = 0; k < 16; ++k) blocks.push_back(1 + rng() % 1500);
        NtripFrameTypes t;
        const NtripFrameTypes::Taken all = feed(t, s, blocks);
        uint64_t frames = 0, corrections = 0;
        for (const auto& [type, n] : expected) {
            frames += n;
            if (NtripFrameTypes::isCorrection(type)) corrections += n;
        }
        EXPECT_EQ(all.frames, frames);
        EXPECT_EQ(all.corrections, corrections);
        EXPECT_EQ(t.summary(), summaryOf(expected));
    }
}
