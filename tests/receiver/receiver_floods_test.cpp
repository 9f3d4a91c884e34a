// Bounded error lines of the receiver link: floods of bad sentences and frames through the drivers'
// reader loops, whose console stays a few lines per second while the counts add up to every bad input.
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/captured_output.h"
#include "platform/clock.h"
#include "receiver/novatel.h"
#include "receiver/novatel_ascii.h"
#include "receiver/novatel_frames.h"
#include "receiver/scripted_stream.h"
#include "receiver/ublox.h"
#include "receiver/ublox_test_support.h"

namespace {

using corvane_test::capture;
using corvane_test::ScriptedStream;

// A recording that moves the manual clock on as its bytes are read: one millisecond per `bytesPerMs`
// bytes, so a flood of frames spans seconds of the clock while the test runs in moments.
class ClockedStream : public ScriptedStream {
  public:
    ClockedStream(std::string input, platform::ManualClock& clock, size_t bytesPerMs)
        : ScriptedStream(std::move(input)), m_clock(clock), m_bytesPerMs(bytesPerMs) {}
    int64_t read(char* buf, size_t n, int ms) override { return pace(ScriptedStream::read(buf, n, ms)); }
    int64_t readline(char* buf, size_t n, char delim) override {
        return pace(ScriptedStream::readline(buf, n, delim));
    }

  private:
    int64_t pace(int64_t got) {
        if (got > 0) {
            m_bytes += static_cast<size_t>(got);
            m_clock.advance(static_cast<int64_t>(m_bytes / m_bytesPerMs));
            m_bytes %= m_bytesPerMs;
        }
        return got;
    }
    platform::ManualClock& m_clock;
    size_t m_bytesPerMs;
    size_t m_bytes = 0;
};

// The lines of one kind in a console: those with the error's own text, and the counts of the lines
// held back; lines of any other kind are collected apart.
struct Tally {
    size_t shown = 0;       // lines with the error's text
    size_t countLines = 0;  // "<kind> ... repeated N times in S s, not shown"
    uint64_t repeated = 0;  // the sum of their N
    std::vector<std::string> others;
};

Tally tally(const std::string& console, const std::string& text, const std::string& kind) {
    Tally t;
    const std::regex count(R"((.*) \.\.\. repeated (\d+) times in \d+\.\d s, not shown)");
    std::istringstream in(console);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, count) && m[1] == kind) {
            ++t.countLines;
            t.repeated += std::stoull(m[2]);
        } else if (line.rfind(text, 0) == 0) {
            ++t.shown;
        } else {
            t.others.push_back(line);
        }
    }
    return t;
}

std::string badNmea(int i) {
    std::string s = corvane_test::nmeaSentence("GPGGA,1234" + std::to_string(i % 10) +
                                               ".00,3723.2475,N,12158.3416,W,1,07,1.0,9.0,M,,,,");
    s[s.size() - 3] = s[s.size() - 3] == '0' ? '1' : '0';  // a checksum digit changed
    return s;
}

std::string badUbx() {
    std::vector<uint8_t> f = ubx_test::frame(0x01, 0x20, std::vector<uint8_t>(16, 7));
    f.back() ^= 0x5A;
    return std::string(f.begin(), f.end());
}

std::string badNovatel() {
    std::string f = corvane_test::novatelFrame(Novatel::kBestpos, 2200, 1000, std::string(72, '\1'));
    f.back() ^= 0x5A;
    return f;
}

TEST(ReceiverFloods, ABadFrameOrSentenceAMillisecondGivesAFewLinesASecondAndCountsThemAll) {
    constexpr int kFrames = 8000;  // 8 s of the clock
    enum Driver { kUBlox, kNovatel, kNovatelAscii };
    const struct {
        const char* what;
        Driver driver;
        std::string frame;  // one bad input
        const char* text;   // the start of its error line, as the driver writes it
        const char* kind;   // the kind its counts are said under
        bool onStdout;      // its lines go to standard output (else standard error)
    } cases[] = {
        {"NMEA checksum on the u-blox link", kUBlox, badNmea(0), "Checksum Error : expected: 0x",
         "Checksum Error", false},
        {"NMEA checksum on the NovAtel link", kNovatel, badNmea(0), "Checksum Error : expected: 0x",
         "Checksum Error", false},
        {"UBX checksum", kUBlox, badUbx(), "UBlox:parse: Checksum Error: class = 1, id = 20, len = 10, [0x",
         "UBlox:parse: Checksum Error", false},
        {"NovAtel CRC", kNovatel, badNovatel(), "Novatel:parse: CRC Error: id = 42, len = 72, [0x",
         "Novatel:parse: CRC Error", false},
        {"NovAtel ASCII CRC", kNovatelAscii,
         "#BESTPOSA,COM1,0,0,FINE,2200,1.0,0,0,0;SOL_COMPUTED*01234567\r\n",
         "NovatelAscii::parse:: checksum error, expected = 0x1234567, computed =  0x",
         "NovatelAscii::parse:: checksum error", true},
        {"NovAtel ASCII NMEA checksum", kNovatelAscii, badNmea(0),
         "NovatelAscii::parseNmea:: checksum error, expected = 0x",
         "NovatelAscii::parseNmea:: checksum error", true},
        {"NovAtel ASCII text that is no log", kNovatelAscii, "garbage from another device\r\n",
         "ill-formated message : ", "ill-formated message", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string input;
        for (int i = 0; i < kFrames; ++i) input += c.frame;
        platform::ManualClock clock;
        ClockedStream device(input, clock, c.frame.size());
        const auto out = capture([&] {
            std::unique_ptr<GNSSReceiver> rx;
            if (c.driver == kUBlox) rx = std::make_unique<UBlox>(&device);
            if (c.driver == kNovatel) rx = std::make_unique<Novatel>(&device, "");
            if (c.driver == kNovatelAscii) rx = std::make_unique<NovatelAscii>(&device, "");
            rx->setClock(&clock);
            rx->run();
        });
        EXPECT_GE(clock.nowMs(), kFrames - 1);
        const std::string& console = c.onStdout ? out.out : out.err;
        Tally t = tally(console, c.text, c.kind);
        // The ill-formed text is written under its line.
        if (c.driver == kNovatelAscii && std::string(c.kind) == "ill-formated message") {
            std::erase(t.others, "garbage from another device");
        }
        EXPECT_EQ(t.shown + t.repeated, static_cast<uint64_t>(kFrames)) << console;
        EXPECT_LE(t.shown, static_cast<size_t>(kFrames / 1000 + 1)) << console;
        EXPECT_LE(t.countLines, t.shown + 1) << console;
        // Besides them at most the receiver watch's line about bytes without a valid message.
        for (const std::string& line : t.others) EXPECT_EQ(line.rfind("GNSSReceiver:: ", 0), 0u) << line;
        EXPECT_LT(console.size(), 4096u);
    }
}

}  // namespace
