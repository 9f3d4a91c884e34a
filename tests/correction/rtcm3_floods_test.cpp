// Floods of bad frames and messages through the RTCM 3 parser on a manual clock: the console stays a
// few lines while the counts said add up to every bad message, a lasting one said when it begins and
// then once a minute, and the good frames between them and the TRIVE epochs after them are still
// decoded.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "correction/nano_rtcm3.h"
#include "correction/rtcm3_frames.h"
#include "correction/trive_messages.h"
#include "engine/captured_output.h"
#include "platform/clock.h"

namespace {

using corvane_test::capture;
using corvane_test::numberedPayload;
using corvane_test::rtcm3Frame;
using corvane_test::triveFrame;
using corvane_test::TriveMsg;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t T = 345600;  // s of week

Bytes epochOf(uint32_t t, std::vector<int> subtypes) {
    Bytes out;
    for (int s : subtypes) {
        const Bytes f = triveFrame(TriveMsg{4055, s, t, 5, 3});
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

const std::vector<int> kAll = {0, 1, 2, 3, 4, 5, 6, 7, 8};

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Occurrences of text in a console, and the sum of the counts its kind's count lines say.
struct Tally {
    size_t shown = 0;
    size_t countLines = 0;
    uint64_t held = 0;
};

Tally tally(const std::string& console, const std::string& text, const std::string& kind) {
    Tally t;
    for (size_t at = console.find(text); at != std::string::npos; at = console.find(text, at + 1)) ++t.shown;
    const std::regex count(std::regex_replace(kind, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                           R"( \.\.\. repeated (\d+) times in \d+\.\d s, not shown\n)");
    for (auto m = std::sregex_iterator(console.begin(), console.end(), count); m != std::sregex_iterator();
         ++m) {
        ++t.countLines;
        t.held += std::stoull((*m)[1]);
    }
    return t;
}

TEST(RTCM3Floods, ABadMessageEveryFewMicrosecondsGivesAFewLinesASecondAndCountsThemAll) {
    Bytes badCrc = rtcm3Frame(numberedPayload(1033, 10));
    badCrc.back() ^= 0x5A;
    const struct {
        const char* what;
        Bytes before;      // fed first: the TRIVE epoch held when the flood comes
        Bytes bad;         // one bad frame
        int frames;        // bad frames in the flood
        const char* text;  // the start of its line, as the parser writes it
        const char* kind;  // the kind its counts are said under
        bool onStdout;     // its lines go to standard output (else standard error)
    } cases[] = {
        {"message 4090, not implemented",
         {},
         rtcm3Frame(numberedPayload(4090)),
         100000,
         "Geo++ SSRG message -- not implemented\n",
         "Geo++ SSRG message -- not implemented",
         true},
        {"CRC",
         {},
         badCrc,
         20000,
         "NanoRTCM3::parse:: crc check error: expected:: 0x",
         "NanoRTCM3::parse:: crc check error",
         false},
        {"ephemeris too short",
         {},
         rtcm3Frame(numberedPayload(1019, 10)),
         20000,
         "NanoRTCM3::parseType1019::  length error\n",
         "NanoRTCM3::parseType1019",
         false},
        {"MSM header too short",
         {},
         rtcm3Frame(numberedPayload(1074, 10)),
         20000,
         "NanoRTCM3::parseMSMHeader::  length error\n",
         "NanoRTCM3::parseMSMHeader",
         false},
        {"observations too short",
         {},
         rtcm3Frame(numberedPayload(1004, 6)),
         20000,
         "NanoRTCM3::parseHeader1001to4::  length error\n",
         "NanoRTCM3::parseHeader1001to4",
         false},
        {"TRIVE subtype unknown",
         {},
         triveFrame(TriveMsg{4055, 9, T, 5, 3}),
         20000,
         "parseTriveSSRHeader:: unknown subtype : 9\n",
         "parseTriveSSRHeader:: unknown subtype",
         false},
        {"TRIVE body too short",
         {},
         triveFrame(TriveMsg{4055, 5, T, 5, 3}, 20),
         20000,
         "parseTriveSSR:: subtype = 5 parsing error\n",
         "parseTriveSSR:: parsing error",
         false},
        {"the held epoch's first message again", epochOf(T + 5, kAll), epochOf(T + 5, {0}), 20000,
         "NanoRTCM3::parseTypeTRIVE4055:: message missing; expected: 345610, current: 345605\n",
         "NanoRTCM3::parseTypeTRIVE4055:: message missing", true},
        {"a message of the epoch before the held one", cat({epochOf(T, kAll), epochOf(T + 5, {0, 1})}),
         epochOf(T, {3}), 20000,
         "NanoRTCM3::parseTypeTRIVE4055:: late message dropped; epoch: 345600, subtype: 3, current: 345605\n",
         "NanoRTCM3::parseTypeTRIVE4055:: late message dropped", true},
    };
    const Bytes station = rtcm3Frame(numberedPayload(1005, 19));
    const Bytes after = cat({epochOf(T + 10, kAll), epochOf(T + 15, {0})});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::ManualClock clock(777000);
        int stations = 0;
        int lastStatus = -1;
        uint32_t lastEpoch = 0;
        const auto out = capture([&] {
            auto p = std::make_unique<NanoRTCM3>(nullptr, clock);
            p->setCallback([&](int type, int, void* data, void* extra, void*) {
                if (type == 1005) ++stations;
                if (type == 4055) {
                    lastStatus = *static_cast<int*>(extra);
                    lastEpoch = static_cast<const _trive_data*>(data)->epoch;
                }
                return true;
            });
            p->process(c.before.data(), c.before.size());
            for (int i = 1; i <= c.frames; ++i) {
                p->process(c.bad.data(), c.bad.size());
                if (i % 1000 == 0) p->process(station.data(), station.size());  // a good frame between
                if (i % 10 == 0) clock.advance(1);  // ten bad frames a millisecond
            }
            p->process(after.data(), after.size());
            // the parser ends: the counts still held back are said
        });
        const std::string& console = c.onStdout ? out.out : out.err;
        const Tally t = tally(console, c.text, c.kind);
        EXPECT_EQ(t.shown + t.held, static_cast<uint64_t>(c.frames)) << console;
        EXPECT_GE(t.shown, 1u);
        EXPECT_LE(t.shown, static_cast<size_t>(c.frames / 10000 + 1)) << console;
        EXPECT_LE(t.countLines, t.shown + 1) << console;
        EXPECT_LT(out.out.size() + out.err.size(), 4096u) << console.substr(0, 2000);
        // The good frames between the bad ones, and the epochs after the flood, are decoded.
        EXPECT_EQ(stations, c.frames / 1000);
        EXPECT_EQ(lastEpoch, T + 10);
        EXPECT_EQ(lastStatus, TRIVE_EPOCH_COMPLETE);
    }
}

// Lines of a kind in a console: those that show a bad frame and the count lines.
size_t linesOf(const std::string& console, const std::string& kind) {
    size_t n = 0;
    for (size_t at = console.find(kind); at != std::string::npos; at = console.find(kind, at + 1)) ++n;
    return n;
}

// A caster whose frames fail their CRC (or bring a message the parser refuses) ten a second for 60 s
// of the host's clock: the line when it begins and at most a handful more; 3 minutes more: a count a
// minute, with the line of the frame that brought it; after 5 quiet minutes a bad frame is said at
// once; the counts add up to every bad frame.
TEST(RTCM3Floods, ALastingBadInputIsSaidWhenItBeginsThenOnceAMinute) {
    const Bytes badCrc = corvane_test::withBadCrc(triveFrame(TriveMsg{4055, 0, T, 5, 3}));
    const struct {
        const char* what;
        Bytes bad;
        const char* text;  // the start of its line
        const char* kind;
        bool onStdout;
    } cases[] = {
        {"CRC", badCrc, "NanoRTCM3::parse:: crc check error: expected:: 0x",
         "NanoRTCM3::parse:: crc check error", false},
        {"message 4090, not implemented", rtcm3Frame(numberedPayload(4090)),
         "Geo++ SSRG message -- not implemented\n", "Geo++ SSRG message -- not implemented", true},
        {"ephemeris too short", rtcm3Frame(numberedPayload(1019, 10)),
         "NanoRTCM3::parseType1019::  length error\n", "NanoRTCM3::parseType1019", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::ManualClock clock(777000);
        auto p = std::make_unique<NanoRTCM3>(nullptr, clock);
        int bad = 0;
        const auto badFor = [&](int64_t ms) {
            for (int64_t t = 0; t < ms; t += 100) {
                p->process(c.bad.data(), c.bad.size());
                ++bad;
                clock.advance(100);
            }
        };
        const auto console = [&](const corvane_test::Captured& out) {
            return c.onStdout ? out.out : out.err;
        };
        const std::string minute = console(capture([&] { badFor(60000); }));
        EXPECT_LE(linesOf(minute, c.kind), 10u) << minute;
        EXPECT_EQ(tally(minute, c.text, c.kind).shown, 1u) << minute;
        const std::string more = console(capture([&] { badFor(180000); }));
        EXPECT_GE(linesOf(more, c.kind), 2u) << more;
        EXPECT_LE(linesOf(more, c.kind), 6u) << more;
        EXPECT_LE(tally(more, c.text, c.kind).countLines, 3u) << more;
        clock.advance(300000);
        const std::string again = console(capture([&] {
            p->process(c.bad.data(), c.bad.size());
            ++bad;
        }));
        EXPECT_EQ(tally(again, c.text, c.kind).shown, 1u) << again;
        const std::string end = console(capture([&] { p.reset(); }));
        const Tally t = tally(minute + more + again + end, c.text, c.kind);
        EXPECT_EQ(t.shown + t.held, static_cast<uint64_t>(bad));
    }
}

// A count held back is said once its minute has passed and a later frame has been taken, before the
// parser ends; a line of the kind a minute after its count is written again.
TEST(RTCM3Floods, ACountIsSaidByTheNextFrameOnceItsMinuteHasPassed) {
    platform::ManualClock clock(5000);
    const Bytes ssrg = rtcm3Frame(numberedPayload(4090));
    const Bytes other = rtcm3Frame(numberedPayload(1033, 5));
    auto p = std::make_unique<NanoRTCM3>(nullptr, clock);
    const auto out = capture([&] {
        for (int i = 0; i < 3; ++i) p->process(ssrg.data(), ssrg.size());
        clock.advance(59999);
        p->process(other.data(), other.size());  // within the minute: nothing said
        std::cout << "|";
        clock.advance(1);
        p->process(other.data(), other.size());
        std::cout << "|";
        clock.advance(60000);
        p->process(ssrg.data(), ssrg.size());
    });
    EXPECT_EQ(out.out,
              "Geo++ SSRG message -- not implemented\n|"
              "Geo++ SSRG message -- not implemented ... repeated 2 times in 60.0 s, not shown\n|"
              "Geo++ SSRG message -- not implemented\n");
    EXPECT_EQ(out.err, "");
}

}  // namespace
