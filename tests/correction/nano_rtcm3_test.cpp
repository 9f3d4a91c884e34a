// The RTCM 3 parser: framing, the CRC error line, resynchronisation (floods of false preambles against a
// plain scan), raw copy, dispatch of the parser's own messages, frame counts on real recordings against
// an independent counter, feeding in chunks, with garbage and with flipped bits, the reader thread,
// and the arrival stamps of TRIVE records.
#include "correction/nano_rtcm3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "correction/rtcm3_flood_streams.h"
#include "correction/rtcm3_frames.h"
#include "correction/scripted_stream.h"
#include "correction/trive_messages.h"
#include "engine/captured_output.h"
#include "io/file_stream.h"
#include "noisy_peer.h"
#include "platform/clock.h"
#include "stream_stub.h"
#include "timed_peer.h"

namespace {

using corvane_test::bitwiseCrc24q;
using corvane_test::capture;
using corvane_test::numberedPayload;
using corvane_test::rtcm3Frame;
using corvane_test::ScriptedStream;
using Bytes = std::vector<uint8_t>;

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::unique_ptr<NanoRTCM3> feed(const Bytes& bytes, const std::vector<size_t>& chunks);

std::string hex(uint32_t v) {
    std::ostringstream s;
    s << std::hex << v;
    return s.str();
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "missing recording " << path;
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string recording(const std::string& name) { return std::string(CORVANE_SHARED_DATA) + "/rtcm3/" + name; }

TEST(NanoRTCM3, ConstructedEmpty) {
    auto p = std::make_unique<NanoRTCM3>();
    EXPECT_EQ(p->week(), 0);
    EXPECT_EQ(p->ephemeris().count, 0);
    EXPECT_EQ(p->trive().epoch, 0xFFFFFFFFu);
    EXPECT_EQ(p->trive().received, 0u);
    EXPECT_EQ(p->learnedMask(), 0u);
    EXPECT_TRUE(p->stations().empty());
    EXPECT_EQ(p->gpsData().obs.count, 0);
    EXPECT_EQ(p->gpsData().obs.data[0].sat, -1);
    EXPECT_FALSE(p->running());
    EXPECT_EQ(p->process(nullptr, 0), RTCM3_NONE);
}

// Each case is a byte sequence fed in one push; the frames that passed their CRC, the CRC errors, the
// frame count of message 1033, and the result of the last byte.
TEST(NanoRTCM3, FramingTable) {
    const Bytes f1033 = rtcm3Frame(numberedPayload(1033, 5));
    const Bytes withD3 = rtcm3Frame(Bytes{0x40, 0x90, 0xD3, 0xD3, 0x00});  // 1033 with 0xD3 inside
    Bytes bad = f1033;
    bad.back() ^= 0x01;
    const Bytes empty = rtcm3Frame({});
    const Bytes one = rtcm3Frame({0x40});
    // a false preamble whose announced length swallows the start of a good frame
    const Bytes falseStart = {0xD3, 0x00, 0x04};
    struct Case {
        const char* name;
        Bytes bytes;
        uint64_t good;
        uint64_t crcErrors;
        uint32_t count1033;
        int last;
    };
    const Case cases[] = {
        {"junk before the preamble", cat({Bytes{0x00, 0x12, 0xFF}, f1033}), 1, 0, 1, RTCM3_NONE},
        {"0xD3 inside a payload", withD3, 1, 0, 1, RTCM3_NONE},
        {"two frames in one push", cat({f1033, withD3}), 2, 0, 2, RTCM3_NONE},
        {"payload length 0 (not dispatched)", empty, 1, 0, 0, RTCM3_NONE},
        {"payload length 1 (not dispatched)", one, 1, 0, 0, RTCM3_NONE},
        {"bad CRC then a good frame", cat({bad, f1033}), 1, 1, 1, RTCM3_NONE},
        {"bad CRC alone", bad, 0, 1, 0, RTCM3_ERROR},
        {"false preamble over a good frame", cat({falseStart, f1033}), 1, 1, 1, RTCM3_NONE},
        {"frame not complete", Bytes(f1033.begin(), f1033.end() - 1), 0, 0, 0, RTCM3_NONE},
    };
    for (const Case& c : cases) {
        auto p = std::make_unique<NanoRTCM3>();
        int last = 99;
        capture([&] { last = p->process(c.bytes.data(), c.bytes.size()); });
        EXPECT_EQ(p->goodFrames(), c.good) << c.name;
        EXPECT_EQ(p->crcErrors(), c.crcErrors) << c.name;
        EXPECT_EQ(p->frameCount(1033), c.count1033) << c.name;
        EXPECT_EQ(last, c.last) << c.name;
    }
}

TEST(NanoRTCM3, FrameIsCompleteAtItsLastByteOnly) {
    const Bytes empty = rtcm3Frame({});
    ASSERT_EQ(empty.size(), 6u);
    Bytes bad = empty;
    bad[5] ^= 0x80;
    auto p = std::make_unique<NanoRTCM3>();
    const auto c = capture([&] {
        for (size_t i = 0; i + 1 < bad.size(); ++i) EXPECT_EQ(p->process(bad[i]), RTCM3_NONE);
        EXPECT_EQ(p->process(bad.back()), RTCM3_ERROR);
    });
    EXPECT_EQ(p->crcErrors(), 1u);
}

// The CRC line is one whole line: the line written after it starts a line of its own, and its length
// is decimal (the hex of the CRCs does not stick to the stream).
TEST(NanoRTCM3, CrcErrorIsOneWholeLineAndHexNotSticky) {
    Bytes f = rtcm3Frame(numberedPayload(1033, 200));
    const uint32_t good = bitwiseCrc24q(f.data(), f.size() - 3);
    ASSERT_EQ(good, 0xFFFFFFu & ((uint32_t{f[203]} << 16) | (uint32_t{f[204]} << 8) | f[205]));
    f[204] ^= 0x5A;
    const uint32_t received = (uint32_t{f[203]} << 16) | (uint32_t{f[204]} << 8) | f[205];
    auto p = std::make_unique<NanoRTCM3>();
    const auto c = capture([&] {
        EXPECT_EQ(p->process(f.data(), f.size()), RTCM3_ERROR);
        std::cerr << "next line\n";
        std::cout << 255 << '\n';
    });
    EXPECT_EQ(c.err, "NanoRTCM3::parse:: crc check error: expected:: 0x" + hex(good) + ", received: 0x" +
                         hex(received) + " (len:200)\nnext line\n");
    EXPECT_EQ(c.out, "255\n");
}

// A flood of false preambles is still resynchronised byte by byte, but the CRC line is written at
// most once a minute, the count of those held back said before the next one; a good frame behind the
// flood still comes through.
TEST(NanoRTCM3, CrcLineAtMostOnceAMinuteInAFlood) {
    platform::ManualClock clock(5000);
    auto p = std::make_unique<NanoRTCM3>(nullptr, clock);
    const Bytes flood(20000, 0xD3);
    const Bytes good = rtcm3Frame(numberedPayload(1033, 20));
    const auto first = capture([&] {
        p->process(flood.data(), flood.size());
        return p->crcErrors();
    });
    const uint64_t errors = p->crcErrors();
    EXPECT_GT(errors, 10000U);
    // one line: the first error only
    EXPECT_EQ(std::count(first.err.begin(), first.err.end(), '\n'), 1) << first.err.substr(0, 300);
    EXPECT_EQ(first.out, "");
    clock.advance(59999);
    p->process(flood.data(), 3000);  // still within the minute: held back
    const uint64_t held = p->crcErrors() - 1;
    clock.advance(1);
    const auto second = capture([&] { p->process(flood.data(), flood.size()); });
    EXPECT_EQ(second.err.rfind("NanoRTCM3::parse:: crc check error ... repeated " + std::to_string(held) +
                                   " times in 60.0 s, not shown\nNanoRTCM3::parse:: crc check error: ",
                               0),
              0U)
        << second.err.substr(0, 200);
    // the flood never hides a frame behind it
    const uint64_t framesBefore = p->goodFrames();
    capture([&] {
        Bytes tail(1100, 0x00);
        p->process(tail.data(), tail.size());
        p->process(good.data(), good.size());
    });
    EXPECT_EQ(p->goodFrames(), framesBefore + 1);
}

// Floods of false preambles with valid frames among them, fed whole and in 4-KiB reads: the frames a
// plain scan finds are dispatched, and the candidates it refuses are the CRC errors counted.
TEST(NanoRTCM3, FloodsOfFalsePreamblesAreFramedAsAPlainScanFramesThem) {
    for (const auto& c : corvane_test::floodCases()) {
        SCOPED_TRACE(c.what);
        const corvane_test::PlainScan plain = corvane_test::plainScan(c.stream);
        ASSERT_EQ(plain.frames, c.frames);
        std::map<int, uint32_t> numbers;
        for (int n : plain.numbers) ++numbers[n];
        for (const auto& chunks : {std::vector<size_t>{}, std::vector<size_t>{4096}}) {
            auto p = feed(c.stream, chunks);
            EXPECT_EQ(p->goodFrames(), plain.frames);
            EXPECT_EQ(p->crcErrors(), plain.refused);
            for (const auto& [number, n] : numbers) EXPECT_EQ(p->frameCount(number), n) << number;
        }
    }
}

TEST(NanoRTCM3, RawLogGetsEveryFramedByteOnce) {
    const Bytes good = rtcm3Frame(numberedPayload(1033, 4));
    Bytes bad = good;
    bad[4] ^= 0x01;
    const Bytes junk = {0x01, 0x02};
    const Bytes all = cat({junk, bad, junk, good});
    ScriptedStream log;
    auto p = std::make_unique<NanoRTCM3>();
    p->setRawLog(&log);
    capture([&] { p->process(all.data(), all.size()); });
    const Bytes framed = cat({bad, good});
    EXPECT_EQ(log.written(), std::string(framed.begin(), framed.end()));
    EXPECT_EQ(p->goodFrames(), 1u);
}

TEST(NanoRTCM3, ParserOwnMessages) {
    struct Case {
        int number;
        std::string out;
    };
    const Case cases[] = {
        {4090, "Geo++ SSRG message -- not implemented\n"},
        {1033, ""},
        {4095, ""},
        {1078, ""},  // no MSM8
        {1080, ""},
    };
    for (const Case& k : cases) {
        const Bytes f = rtcm3Frame(numberedPayload(k.number, 10));
        auto p = std::make_unique<NanoRTCM3>();
        int events = 0;
        p->setCallback([&](int, int, void*, void*, void*) { return ++events > 0; });
        const auto c = capture([&] { EXPECT_EQ(p->process(f.data(), f.size()), RTCM3_NONE); });
        EXPECT_EQ(c.out, k.out) << k.number;
        EXPECT_EQ(c.err, "") << k.number;
        EXPECT_EQ(events, 0);
        EXPECT_EQ(p->frameCount(k.number), 1u);
    }
}

// ---- real recordings

struct Reference {
    std::map<int, uint32_t> counts;  // message number (-1: payload shorter than 2 bytes) -> frames
    uint32_t crcSkipped = 0;         // candidates at a 0xD3 whose CRC did not check
};

std::map<std::string, Reference> loadReferences() {
    std::map<std::string, Reference> refs;
    std::ifstream in(std::string(CORVANE_TEST_DATA) + "/rtcm3_frame_counts.txt");
    EXPECT_TRUE(in);
    std::string file, key;
    uint32_t n = 0;
    while (in >> file >> key >> n) {
        if (key == "crc_skipped")
            refs[file].crcSkipped = n;
        else
            refs[file].counts[std::stoi(key)] = n;
    }
    return refs;
}

void expectCounts(const NanoRTCM3& p, const Reference& ref, const std::string& what) {
    uint64_t total = 0;
    for (const auto& [number, n] : ref.counts) {
        total += n;
        if (number >= 0) {
            EXPECT_EQ(p.frameCount(number), n) << what << " message " << number;
        }
    }
    EXPECT_EQ(p.goodFrames(), total) << what;
}

// Runs a recording through a parser whose callback counts nothing (the decoders' events are checked
// elsewhere); their lines are captured.
std::unique_ptr<NanoRTCM3> feed(const Bytes& bytes, const std::vector<size_t>& chunks) {
    auto p = std::make_unique<NanoRTCM3>();
    capture([&] {
        size_t at = 0, k = 0;
        while (at < bytes.size()) {
            const size_t n =
                chunks.empty() ? bytes.size() : std::min(chunks[k++ % chunks.size()], bytes.size() - at);
            p->process(bytes.data() + at, n);
            at += n;
        }
    });
    return p;
}

TEST(NanoRTCM3Recordings, FrameCountsMatchAnIndependentCounter) {
    const auto refs = loadReferences();
    ASSERT_GE(refs.size(), 14u);
    for (const auto& [file, ref] : refs) {
        const Bytes bytes = readFile(recording(file));
        ASSERT_FALSE(bytes.empty()) << file;
        auto whole = feed(bytes, {});
        expectCounts(*whole, ref, file + " in one push");
        EXPECT_EQ(whole->crcErrors(), ref.crcSkipped) << file;
    }
    // The counts the recordings' list gives for two of them.
    const Reference& glo = refs.at("rtklib_testglo.rtcm3");
    EXPECT_EQ(glo.counts.at(1004), 186u);
    EXPECT_EQ(glo.counts.at(1005), 19u);
    EXPECT_EQ(glo.counts.at(1012), 186u);
    const Reference& ssr = refs.at("swift_separate_clk_orbit.rtcm");
    EXPECT_EQ(ssr.counts.at(1057), 78u);
    EXPECT_EQ(ssr.counts.at(1241), 77u);
}

TEST(NanoRTCM3Recordings, SameFramesWhateverTheChunkSizes) {
    const auto refs = loadReferences();
    std::mt19937 rng(20261212);
    for (const char* file :
         {"swift_clk.rtcm", "swift_separate_clk_orbit.rtcm", "pyrtcm_pygpsdata-NTRIP-1300-1302.log",
          "rtklib_testglo.rtcm3", "orekit_RTCM3EPH01.dat"}) {
        const Bytes bytes = readFile(recording(file));
        std::vector<size_t> random;
        for (int i = 0; i < 4096; ++i) random.push_back(1 + rng() % 1500);
        for (const auto& chunks : {std::vector<size_t>{1}, std::vector<size_t>{2, 3, 1029}, random}) {
            auto p = feed(bytes, chunks);
            expectCounts(*p, refs.at(file), std::string(file) + " in chunks");
            EXPECT_EQ(p->crcErrors(), refs.at(file).crcSkipped);
        }
    }
}

// Splits a clean recording into its frames by their length fields.
std::vector<Bytes> framesOf(const Bytes& bytes) {
    std::vector<Bytes> frames;
    size_t i = 0;
    while (i + 6 <= bytes.size()) {
        if (bytes[i] != 0xD3) {
            ++i;
            continue;
        }
        const size_t len = ((bytes[i + 1] & 0x03) << 8) | bytes[i + 2];
        if (i + len + 6 > bytes.size()) break;
        frames.emplace_back(bytes.begin() + i, bytes.begin() + i + len + 6);
        i += len + 6;
    }
    return frames;
}

// Garbage (0xD3 bytes among it) between the frames of a real SSR stream, and frames with a flipped bit:
// every intact frame comes out, none of the damaged ones.
TEST(NanoRTCM3Recordings, GarbageAndFlippedBitsLoseNoGoodFrame) {
    std::mt19937 rng(7);
    for (const char* file : {"swift_separate_clk_orbit.rtcm", "swift_clk.rtcm", "rtklib_testglo.rtcm3"}) {
        const std::vector<Bytes> frames = framesOf(readFile(recording(file)));
        ASSERT_GT(frames.size(), 100u) << file;
        Bytes stream;
        std::map<int, uint32_t> expected;
        uint64_t intact = 0;
        for (const Bytes& f : frames) {
            const int junkLen = static_cast<int>(rng() % 12);
            for (int j = 0; j < junkLen; ++j)
                stream.push_back(rng() % 3 == 0 ? 0xD3 : static_cast<uint8_t>(rng()));
            Bytes g = f;
            if (rng() % 5 == 0) {
                const size_t bit = rng() % (g.size() * 8 - 8) + 8;  // never the preamble itself
                g[bit / 8] ^= static_cast<uint8_t>(0x80u >> (bit % 8));
            } else {
                ++intact;
                ++expected[(g[3] << 4) | (g[4] >> 4)];
            }
            stream.insert(stream.end(), g.begin(), g.end());
        }
        // a tail long enough to finish any false frame still open
        stream.insert(stream.end(), 1100, 0x00);
        for (const auto& chunks :
             {std::vector<size_t>{}, std::vector<size_t>{1}, std::vector<size_t>{7, 500}}) {
            auto p = feed(stream, chunks);
            // A flipped bit in a length field can make a good CRC impossible to fake; a damaged frame
            // passes its CRC with a chance of 2^-24, which the seed does not hit.
            EXPECT_EQ(p->goodFrames(), intact) << file;
            for (const auto& [number, n] : expected)
                EXPECT_EQ(p->frameCount(number), n) << file << " " << number;
        }
    }
}

// ---- the reader thread

// Events seen by a callback: type and id.
struct EventLog {
    std::vector<std::pair<int, int>> events;
    NanoRTCM3::Callback callback() {
        return [this](int type, int id, void*, void*, void*) {
            events.emplace_back(type, id);
            return true;
        };
    }
};

TEST(NanoRTCM3Reader, RecordingEndsWithOneEndOfStreamEvent) {
    const auto refs = loadReferences();
    const std::string name = "swift_separate_clk_orbit.rtcm";
    FileStream file;
    ASSERT_TRUE(file.open(recording(name), std::ios::in | std::ios::binary));
    platform::ManualClock clock;
    auto p = std::make_unique<NanoRTCM3>(&file, clock);
    EventLog log;
    p->setCallback(log.callback());
    capture([&] {
        p->start(false);
        while (p->running()) std::this_thread::yield();
        p->stop();
    });
    EXPECT_TRUE(file.eos());
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_EQ(log.events.back(), std::make_pair(RTCM3_EVENT_EOS, -1));
    expectCounts(*p, refs.at(name), name + " through the reader thread");
}

// A recording of 186 observation epochs (message 1004, counted by the independent counter) replayed
// through the reader loop: 50 ms of pause per epoch, the message events, and one end-of-stream event last.
TEST(NanoRTCM3Reader, RecordingReplayIsPacedPerObservationEpoch) {
    const auto refs = loadReferences();
    const std::string name = "rtklib_testglo.rtcm3";
    const uint32_t epochs = refs.at(name).counts.at(1004);
    ASSERT_EQ(epochs, 186u);
    FileStream file;
    ASSERT_TRUE(file.open(recording(name), std::ios::in | std::ios::binary));
    platform::ManualClock clock;
    auto p = std::make_unique<NanoRTCM3>(&file, clock);
    std::map<int, int> events;
    int last = 0;
    p->setCallback([&](int type, int, void*, void*, void*) {
        ++events[type];
        last = type;
        return true;
    });
    capture([&] { p->run(); });
    EXPECT_EQ(clock.nowMs(), 50 * static_cast<int64_t>(epochs));
    EXPECT_EQ(events[1004], static_cast<int>(epochs));
    EXPECT_EQ(events[1005], 19);
    EXPECT_EQ(events[1019], 19);
    EXPECT_EQ(events[RTCM3_EVENT_EOS], 1);
    EXPECT_EQ(last, RTCM3_EVENT_EOS);
}

TEST(NanoRTCM3Reader, EndOfStreamOnceThroughTheThread) {
    const Bytes frame = rtcm3Frame(numberedPayload(1033, 8));
    const Bytes script = cat({frame, frame, frame});
    ScriptedStream stream(script, false);
    platform::ManualClock clock;
    auto p = std::make_unique<NanoRTCM3>(&stream, clock);
    EventLog log;
    p->setCallback(log.callback());
    p->start(false);
    while (p->running()) std::this_thread::yield();
    p->stop();
    EXPECT_EQ(p->frameCount(1033), 3u);
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_EQ(log.events[0].first, RTCM3_EVENT_EOS);
    EXPECT_EQ(clock.nowMs(), 0);  // no empty read, no observation epoch: no pause
}

// Pacing of the reader loop: 50 ms after each result 1 on a recording, none on a live device and none
// after other results. The parser's virtual process(byte) is replaced by a script of results.
TEST(NanoRTCM3Reader, RecordingsArePacedPerObservationEpoch) {
    struct ScriptedResults : NanoRTCM3 {
        using NanoRTCM3::NanoRTCM3;
        int process(uint8_t byte) override {
            return byte == 0xE1 ? RTCM3_EPOCH : (byte == 0x44 ? RTCM3_TRIVE : 0);
        }
    };
    const Bytes script = {0xE1, 0x44, 0x44, 0xE1, 0x00, 0xE1};
    struct Case {
        bool live;
        int64_t pausedMs;
    };
    for (const Case& c : {Case{false, 150}, Case{true, 0}}) {
        ScriptedStream stream(script, c.live);
        platform::ManualClock clock;
        auto p = std::make_unique<ScriptedResults>(&stream, clock);
        if (c.live) {
            p->start(false);
            while (stream.reads() <= static_cast<int64_t>(script.size())) std::this_thread::yield();
            p->stop();
            // after the script a live stream only brings empty reads, each followed by 10 ms
            EXPECT_EQ(clock.nowMs() % 10, 0);
            EXPECT_EQ(clock.nowMs(), 10 * (stream.reads() - static_cast<int64_t>(script.size())));
        } else {
            p->run();
            EXPECT_EQ(clock.nowMs(), c.pausedMs);
        }
    }
}

TEST(NanoRTCM3Reader, StopReturnsOnASilentLiveStream) {
    ScriptedStream silent({}, true);
    auto p = std::make_unique<NanoRTCM3>(&silent);  // the real clock: 10 ms pauses between empty reads
    EventLog log;
    p->setCallback(log.callback());
    p->start(false);
    while (silent.reads() < 3) std::this_thread::yield();
    p->stop();
    EXPECT_FALSE(p->running());
    EXPECT_TRUE(log.events.empty());  // stopped, not at an end: no event
}

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// An input device that is not there at the start (nothing listening yet) is opened by the reader
// in the background as a lost one is re-opened: after 1 s, then 2 s later, ...; its frames are read
// once it opens, and only the re-open is said (the caller has said the device was not found), once
// its frames span 2 s.
TEST(NanoRTCM3Reader, ADeviceAbsentAtTheStartIsOpenedInTheBackground) {
    platform::ManualClock clock;
    const std::string station = text(rtcm3Frame(numberedPayload(1005, 19)));
    TimedPeer device(clock,
                     {{{}, -1},  // nothing listening at the first try
                      {{{0, station}, {1000, station}, {2000, station}, {2500, station}}, 1000000}},
                     8000);
    NanoRTCM3 p(&device, clock);
    int stations = 0;
    p.setCallback([&](int type, int, void*, void*, void*) {
        if (type == 1005) ++stations;
        return true;
    });
    const auto c = capture([&] {
        p.awaitLink();
        p.run();
    });
    EXPECT_EQ(stations, 4);
    EXPECT_EQ(p.frameCount(1005), 4u);
    EXPECT_EQ(device.openedAt, (std::vector<int64_t>{1000, 3000}));
    EXPECT_EQ(c.err, "NanoRTCM3:: device link re-opened after 2 tries\n");
}

// The reader tells the link of frames whose CRC holds only: a session is back once they span 2 s. A
// peer that closes sooner (at once, after a byte, garbage, a frame with a bad CRC, a good frame, or
// good frames over 1.5 s) is backed off like one that refuses: the pauses double to 10 s, the loss
// is said once and no recovery. A session whose frames span 2 s or more is back, and its close
// starts the pauses again at 1 s.
TEST(NanoRTCM3Reader, ALostLinkIsBackOnlyOnceItsGoodFramesSpanTwoSeconds) {
    using Session = TimedPeer::Session;
    const std::string good = text(rtcm3Frame(numberedPayload(1005, 19)));
    std::string bad = good;
    bad.back() = static_cast<char>(bad.back() ^ 0x01);
    std::string garbage(400, '\0');
    std::mt19937 random(7);
    for (char& ch : garbage) ch = static_cast<char>(random());
    const struct {
        const char* what;
        Session session;
        bool delivers;
    } cases[] = {
        {"closes at once", {{}, 0}, false},
        {"one byte and a close", {{{0, "\xd3"}}, 0}, false},
        {"garbage and a close", {{{0, garbage}}, 0}, false},
        {"a frame with a bad CRC and a close", {{{0, bad}}, 0}, false},
        {"bad frames over 3 s", {{{0, bad}, {1000, bad}, {2000, bad}, {3000, bad}}, 3000}, false},
        {"a good frame and a close", {{{0, good}}, 0}, false},
        {"good frames over 1.5 s and a close",
         {{{0, good}, {500, good}, {1000, good}, {1500, good}}, 1500},
         false},
        {"good frames over 2.5 s and a close",
         {{{0, good}, {1000, good}, {2000, good}, {2500, good}}, 2500},
         true},
    };
    const std::string lost = "NanoRTCM3:: device link lost";
    const std::string back = "NanoRTCM3:: device link re-opened after 1 try\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::ManualClock clock;
        TimedPeer peer(clock, {c.session}, 40000);
        NanoRTCM3 p(&peer, clock);
        const auto out = capture([&] { p.run(); });
        const std::vector<int64_t>& opens = peer.openedAt;
        ASSERT_GE(opens.size(), 4u) << out.err;
        int losses = 0, backs = 0;
        for (size_t at = out.err.find(lost); at != std::string::npos; at = out.err.find(lost, at + 1))
            ++losses;
        for (size_t at = out.err.find(back); at != std::string::npos; at = out.err.find(back, at + 1))
            ++backs;
        if (c.delivers) {
            EXPECT_GE(backs + 1, static_cast<int>(opens.size())) << out.err;
            EXPECT_GE(losses, backs) << out.err;
            for (size_t i = 1; i < opens.size(); ++i) EXPECT_LT(opens[i] - opens[i - 1], 4000) << i;
        } else {
            EXPECT_LE(opens.size(), 6u);
            for (size_t i = 1; i < opens.size(); ++i)
                EXPECT_GE(opens[i] - opens[i - 1], std::min<int64_t>(int64_t{1000} << i, 10000)) << i;
            EXPECT_EQ(losses, 1) << out.err;
            EXPECT_EQ(backs, 0) << out.err;
            EXPECT_EQ(out.err.find("re-opened"), std::string::npos) << out.err;
        }
    }
}

// A VRX device link is judged by its frames whose CRC holds, not its bytes: one that trickles a stray
// byte after its frames, brings a flood of garbage that never leaves a read empty, or frames whose CRC
// fails, is cut 15 s after its last good frame, the line saying the bytes and naming the device, and
// opened again (its frames over 3 s deliver: each cut a new loss); good frames among stray bytes keep
// it, every 10 s, or every 20 s (cut once, 15 s after the first, before it has shown its interval; then
// kept, and every frame read).
TEST(NanoRTCM3Reader, ALinkWithBytesButNoGoodFrameIsCut) {
    const std::string good = text(rtcm3Frame(numberedPayload(1005, 19)));
    std::string bad = good;
    bad.back() = static_cast<char>(bad.back() ^ 0x01);
    // Good frames every second for 3 s from the open, then what `after` sends at each ms from then on.
    const auto framesThen = [good](std::function<std::string(int64_t)> after) {
        return [good, after](int64_t age) -> std::string {
            if (age <= 3000) return age % 1000 == 0 ? good : "";
            return after(age);
        };
    };
    const auto strayEvery = [](int64_t ms) {
        return [ms](int64_t age) { return age % ms == 0 ? std::string("x") : std::string(); };
    };
    const auto goodAmongStray = [good](int64_t goodMs, int64_t strayMs) {
        return [=](int64_t age) { return age % goodMs == 0 ? good : age % strayMs == 0 ? "x" : ""; };
    };
    const std::string cut =
        "NanoRTCM3:: device link brought bytes but no valid frame for 15 s; closed, re-opening it after 1 s, "
        "the pause doubling up to 10 s (VRX device tcp:127.0.0.1:7777)\n";
    const struct {
        const char* what;
        std::function<std::string(int64_t)> sent;
        std::vector<int64_t> opens;  // ms, within 200 ms
        uint32_t frames;             // good frames read
    } cases[] = {
        {"a stray byte every 5 s", framesThen(strayEvery(5000)), {19000, 38000}, 12},
        {"a stray byte every second", framesThen(strayEvery(1000)), {19000, 38000}, 12},
        {"a flood of garbage", framesThen([](int64_t) { return std::string("x"); }), {19000, 38000}, 12},
        {"frames with a bad CRC every second",
         framesThen([bad](int64_t age) { return age % 1000 == 0 ? bad : std::string(); }),
         {19000, 38000},
         12},
        {"good frames every 10 s among stray bytes every second", goodAmongStray(10000, 1000), {}, 5},
        {"good frames every 20 s among stray bytes every 5 s", goodAmongStray(20000, 5000), {16000}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::ManualClock clock;
        NoisyPeer peer(clock, c.sent, 50000);
        NanoRTCM3 p(&peer, clock);
        p.watchLink(15000, "VRX device tcp:127.0.0.1:7777");
        const auto out = capture([&] { p.run(); });
        ASSERT_EQ(peer.openedAt.size(), c.opens.size()) << out.err;
        for (size_t i = 0; i < c.opens.size(); ++i) EXPECT_NEAR(peer.openedAt[i], c.opens[i], 200) << i;
        EXPECT_EQ(p.frameCount(1005), c.frames);
        std::string lines;  // the link's lines
        std::istringstream said(out.err);
        for (std::string line; std::getline(said, line);)
            if (line.find("device link") != std::string::npos) lines += line + "\n";
        std::string expected;
        for (size_t i = 0; i < c.opens.size(); ++i)
            expected +=
                cut + "NanoRTCM3:: device link re-opened after 1 try (VRX device tcp:127.0.0.1:7777)\n";
        EXPECT_EQ(lines, expected) << out.err;
    }
}

TEST(NanoRTCM3Reader, SecondStartIsRefusedAndDestructorJoins) {
    ScriptedStream silent({}, true);
    platform::ManualClock clock;
    auto p = std::make_unique<NanoRTCM3>(&silent, clock);
    const auto c = capture([&] {
        p->start(true);
        p->start(false);
    });
    EXPECT_EQ(c.err, "NanoRTCM3::start:: the reader is already running\n");
    p.reset();  // stops and joins
    SUCCEED();
}

TEST(NanoRTCM3Reader, CallbackExceptionIsReportedAndTheReaderGoesOn) {
    const Bytes f4090 = rtcm3Frame(numberedPayload(4090, 4));
    const Bytes f1033 = rtcm3Frame(numberedPayload(1033, 4));
    // the end-of-stream event throws; a later start still works
    ScriptedStream stream(cat({f4090, f1033}), false);
    platform::ManualClock clock;
    auto p = std::make_unique<NanoRTCM3>(&stream, clock);
    int calls = 0;
    p->setCallback([&](int, int, void*, void*, void*) -> bool {
        ++calls;
        throw std::runtime_error("callback failed");
    });
    const auto c = capture([&] { p->run(); });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(c.err, "NanoRTCM3::run:: event error: callback failed\n");
    EXPECT_EQ(p->frameCount(1033), 1u);
}

// stop() called on the reader thread itself (here from the raw-log write of a frame byte) ends the
// loop without waiting for itself; the owner's stop() then joins.
TEST(NanoRTCM3Reader, StopOnTheReaderThreadEndsTheLoop) {
    struct StoppingLog : ScriptedStream {
        NanoRTCM3* parser = nullptr;
        int64_t write(const char* data, size_t n) override {
            parser->stop();
            return ScriptedStream::write(data, n);
        }
    };
    const Bytes f1033 = rtcm3Frame(numberedPayload(1033, 4));
    ScriptedStream stream(cat({f1033, f1033, f1033}), true);  // live: never at its end
    platform::ManualClock clock;
    auto p = std::make_unique<NanoRTCM3>(&stream, clock);
    StoppingLog log;
    log.parser = p.get();
    p->setRawLog(&log);
    p->start(false);
    while (p->running()) std::this_thread::yield();
    p->stop();
    EXPECT_EQ(log.written().size(), 1u);  // the loop ended after the first framed byte
    EXPECT_EQ(p->frameCount(1033), 0u);
}

// ---- arrival stamps

// TRIVE epochs of 4055 messages at t, t + 5, ... (interval 5 s), the subtypes given.
Bytes triveEpoch(uint32_t t, const std::vector<int>& subtypes) {
    Bytes out;
    for (int s : subtypes)
        out = cat({out, corvane_test::triveFrame(corvane_test::TriveMsg{4055, s, t, 5, 3})});
    return out;
}

const std::vector<int> kSubtypes = {0, 1, 2, 3, 4, 5, 6, 7, 8};
constexpr uint32_t kT = 345600;  // s of week

// A record carries the stamp-clock time its completing bytes were handed on (a push) or read (the
// reader loop), even when the callback of a record before it in the same bytes took 0.7 s (a slow
// step); the bytes of a later push or read carry their own time.
TEST(NanoRTCM3, TriveRecordsCarryTheTimeTheirBytesCame) {
    // The first bytes complete the epochs kT (at kT + 5's first message) and kT + 5 (its set learned);
    // the second complete kT + 10.
    const Bytes first = cat({triveEpoch(kT, kSubtypes), triveEpoch(kT + 5, kSubtypes)});
    const Bytes second = cat({triveEpoch(kT + 10, kSubtypes), triveEpoch(kT + 15, {0})});
    ASSERT_GT(first.size(), second.size());
    for (const bool pulled : {false, true}) {
        SCOPED_TRACE(pulled ? "read by the reader loop" : "pushed");
        platform::ManualClock host(1000);  // the stamp clock
        platform::ManualClock paces;       // the reader loop's sleeps
        const Bytes all = cat({first, second});
        HeldLink link(all, first.size());  // one read per part
        auto p = std::make_unique<NanoRTCM3>(pulled ? &link : nullptr, paces);
        p->setStampClock(&host);
        std::vector<std::pair<uint32_t, int64_t>> records;  // epoch, arrival
        p->setCallback([&](int type, int, void* data, void*, void*) {
            if (type != 4055) return true;
            const auto* record = static_cast<const _trive_data*>(data);
            records.emplace_back(record->epoch, record->arrivalMs);
            host.advance(700);  // the step this record started
            return true;
        });
        if (pulled) {
            capture([&] { p->run(); });
            EXPECT_EQ(link.receives(), 2u);
        } else {
            p->process(first.data(), first.size());
            host.advance(3000);
            p->process(second.data(), second.size());
        }
        const int64_t secondAt = pulled ? 2400 : 5400;  // 2 slow steps, and 3 s between the pushes
        EXPECT_EQ(records, (std::vector<std::pair<uint32_t, int64_t>>{
                               {kT, 1000}, {kT + 5, 1000}, {kT + 10, secondAt}}));
    }
}

TEST(NanoRTCM3DeathTest, StartWithoutAStream) {
    EXPECT_DEATH(
        {
            NanoRTCM3 p;
            p.start(false);
        },
        "m_stream");
}

}  // namespace
