// What every receiver driver shares, through a toy driver whose frames are "<...>": the reader loop,
// the raw copy, NMEA sentences between frames, the GSV handler, the data rate and the thread lifecycle.
#include "receiver/gnss_receiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "noisy_peer.h"
#include "receiver/novatel.h"
#include "receiver/novatel_ascii.h"
#include "receiver/novatel_frames.h"
#include "receiver/scripted_stream.h"
#include "timed_peer.h"

namespace {

using corvane_test::ScriptedStream;

std::string sentence(const std::string& body) {
    int x = 0;
    for (char c : body) x ^= static_cast<unsigned char>(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", x);
    return "$" + body + tail;
}

class ToyReceiver : public GNSSReceiver {
  public:
    using GNSSReceiver::GNSSReceiver;
    ~ToyReceiver() override { stopThread(); }
    int configure() override {
        command("log a\r\n");
        command("log b\r\n");
        return 1;
    }
    void setEpoch(int week, double tow) {
        m_epochWeek = week;
        m_epochTow = tow;
    }
    _gps_data& record() { return m_data; }
    gnss_msg_t feed(const std::string& bytes) {
        return processBuffer(reinterpret_cast<const uint8_t*>(bytes.data()),
                             static_cast<unsigned>(bytes.size()));
    }

    std::vector<std::string> frames;  // completed frames
    int resets = 0;                   // partial frames discarded
    int newLists = 0;                 // GSV handler started a list
    int applied = 0;                  // GSV handler applied a set

  protected:
    gnss_msg_t input(uint8_t b) override {
        if (!m_inFrame) {
            if (b == '$') return GNSS_MSG_NMEA;
            if (b == '!') return GNSS_MSG_ERROR;
            if (b == '<') {
                m_inFrame = true;
                m_current.clear();
            }
            return GNSS_MSG_NONE;
        }
        if (b != '>') {
            m_current += static_cast<char>(b);
            return GNSS_MSG_NONE;
        }
        m_inFrame = false;
        frames.push_back(m_current);
        // "<obs>" is an observation epoch, any other frame a message the driver does not decode; "<ack>"
        // is an acknowledgement (no life of the link), every other frame is life.
        if (m_current == "ack")
            otherMessageTaken(kAcknowledgements);
        else
            messageTaken();
        const gnss_msg_t r = m_current == "obs" ? GNSS_MSG_OBS : GNSS_MSG_OTHER;
        notify(r, nullptr);
        return r;
    }
    void resetFrame() override {
        ++resets;
        m_inFrame = false;
    }
    void onGsvNewList() override { ++newLists; }
    void onGsvApplied() override { ++applied; }

  private:
    bool m_inFrame = false;
    std::string m_current;
};

// A toy receiver configured, then run on peer until its end: what it wrote to the device (the
// configuration, at the start and at every re-open) and its error lines.
struct ConfiguredRun {
    std::string out, err;
};
ConfiguredRun configuredRun(Stream& peer, platform::ManualClock& clock) {
    ToyReceiver rx(&peer);
    rx.setClock(&clock);
    testing::internal::CaptureStdout();
    rx.configure();
    testing::internal::CaptureStderr();
    rx.run();
    ConfiguredRun r;
    r.err = testing::internal::GetCapturedStderr();
    r.out = testing::internal::GetCapturedStdout();
    return r;
}

const std::string kGpSet = sentence("GPGSV,2,1,05,01,40,083,46,02,17,308,41,12,07,344,39,40,22,228,45") +
                           sentence("GPGSV,2,2,05,00,05,010,");
const std::string kGlSet = sentence("GLGSV,1,1,01,03,10,020,30");

TEST(GNSSReceiver, LoopCopiesEveryByteOnceAndInterleavesNmea) {
    const std::string input = "xx<ab>" + sentence("GPGGA,1,2,N,3,E,1,08,0.9,545.4,M,46.9,M,,") + "<cd>" +
                              kGpSet + "!<ef>" + kGlSet + "<gh>";
    ScriptedStream device(input);
    ScriptedStream raw;
    platform::ManualClock clock;
    ToyReceiver rx(&device);
    rx.setClock(&clock);
    rx.m_rawLog = &raw;
    std::vector<gnss_msg_t> codes;
    rx.m_callback = [&](gnss_msg_t code, void*, void*) { codes.push_back(code); };
    std::vector<gnss_msg_t> results;
    while (true) {
        const gnss_msg_t r = rx.process();
        if (r != GNSS_MSG_NONE) results.push_back(r);
        if (r == GNSS_MSG_EOS) break;
    }
    EXPECT_EQ(raw.written(), input);
    EXPECT_EQ(rx.frames, (std::vector<std::string>{"ab", "cd", "ef", "gh"}));
    EXPECT_EQ(results, (std::vector<gnss_msg_t>{GNSS_MSG_OTHER, GNSS_MSG_OTHER, GNSS_MSG_GSV, GNSS_MSG_ERROR,
                                                GNSS_MSG_OTHER, GNSS_MSG_GSV, GNSS_MSG_OTHER, GNSS_MSG_EOS}));
    EXPECT_EQ(codes, std::vector<gnss_msg_t>(4, GNSS_MSG_OTHER));
    ASSERT_NE(rx.nmea(), nullptr);
}

TEST(GNSSReceiver, RunEndsWithTheRecordingAndPausesAfterErrorsOnlyWhenNothingWaits) {
    // A busy device goes on with the bytes behind a refused frame; a failing one (nothing waiting
    // after the error) rests 10 ms.
    const struct {
        const char* input;
        std::vector<std::string> frames;
        int64_t pausedMs;
    } cases[] = {
        {"<a>!!<b>", {"a", "b"}, 0},
        {"<a>!!<b>!", {"a", "b"}, 10},
        {"!", {}, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        ScriptedStream device(c.input);
        platform::ManualClock clock;
        ToyReceiver rx(&device);
        rx.setClock(&clock);
        rx.run();
        EXPECT_EQ(rx.frames, c.frames);
        EXPECT_EQ(clock.nowMs(), c.pausedMs);
        EXPECT_FALSE(rx.running());
    }
}

// A live device with nothing waiting: a read that waits its 100 ms for bytes is followed at once by
// the next read (a byte coming then is taken without delay); a device that answers at once with
// nothing rests 10 ms from its second empty step on.
TEST(GNSSReceiver, EmptyStepsRestOnlyWhenTheReadDidNotWait) {
    struct WaitingStream : ScriptedStream {
        WaitingStream(platform::ManualClock& clock, int waitMs)
            : ScriptedStream({}, true), m_clock(clock), m_waitMs(waitMs) {}
        int64_t read(char* buf, size_t n, int ms) override {
            const int64_t got = ScriptedStream::read(buf, n, ms);
            if (got == 0) m_clock.advance(m_waitMs);
            return got;
        }
        platform::ManualClock& m_clock;
        int m_waitMs;
    };
    const struct {
        int waitMs;     // what a read with nothing waiting takes
        int64_t endMs;  // clock after 5 empty steps, a frame, then 3 more empty steps
    } cases[] = {
        {100, 800},
        {0, 7 * 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.waitMs);
        platform::ManualClock clock;
        WaitingStream device(clock, c.waitMs);
        ToyReceiver rx(&device);
        rx.setClock(&clock);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(rx.process(), GNSS_MSG_NONE);
        device.append("<a>");
        while (rx.frames.empty()) rx.process();
        for (int i = 0; i < 3; ++i) EXPECT_EQ(rx.process(), GNSS_MSG_NONE);
        EXPECT_EQ(rx.frames, std::vector<std::string>{"a"});
        EXPECT_EQ(clock.nowMs(), c.endMs);
    }
}

// A link that delivers bytes but no valid message (a wrong baud rate, another protocol) is said once
// after 10 s of the reader's time, and once more when messages come again; NMEA sentences count as
// messages. A time the reader did not run (the process stopped in the middle of a message, its backlog
// read after it) is no time without a message.
TEST(GNSSReceiver, BytesWithoutAValidMessageAreSaidAfterTenSeconds) {
    // A recording whose every byte takes 10 ms of the manual clock; before the byte at stopAt, 20 s
    // pass (the process stopped).
    struct PacedStream : ScriptedStream {
        PacedStream(platform::ManualClock& clock, std::string input, size_t stopAt)
            : ScriptedStream(std::move(input)), m_clock(clock), m_stopAt(stopAt) {}
        int64_t read(char* buf, size_t n, int ms) override {
            if (m_read++ == m_stopAt) m_clock.advance(20000);
            const int64_t got = ScriptedStream::read(buf, n > 0 ? 1 : 0, ms);
            m_clock.advance(10 * got);
            return got;
        }
        platform::ManualClock& m_clock;
        size_t m_stopAt;
        size_t m_read = 0;
    };
    auto times = [](const std::string& s, int n) {
        std::string r;
        for (int i = 0; i < n; ++i) r += s;
        return r;
    };
    const std::string junk1s(100, 'x');  // a second of bytes that make no message
    const std::string gga = sentence("GPGGA,1,2,N,3,E,1,08,0.9,545.4,M,46.9,M,,");
    const std::string lost =
        "GNSSReceiver:: the receiver link delivers bytes but no valid message for 10 s\n";
    const std::string again = "GNSSReceiver:: valid messages from the receiver again after ";
    const std::string longFrame = "<" + std::string(300, 'm') + ">";  // 3 s of bytes
    const size_t never = SIZE_MAX;
    const struct {
        const char* what;
        std::string input;
        size_t stopAt;  // the byte before which the process stops 20 s
        int lostLines, againLines;
    } cases[] = {
        {"a frame every 2 s among other bytes", times("<ab>" + junk1s + junk1s, 10), never, 0, 0},
        {"NMEA sentences among other bytes", times(gga + junk1s + junk1s, 10), never, 0, 0},
        {"8 s without a message", "<ab>" + times(junk1s, 8) + "<cd>", never, 0, 0},
        {"15 s without a message, then frames", "<ab>" + times(junk1s, 15) + "<cd>" + junk1s, never, 1, 1},
        {"30 s of bytes that never make a message", times(junk1s, 30), never, 1, 0},
        {"stopped 20 s inside a long message", times("<ab>" + longFrame, 5), 200, 0, 0},
        {"stopped 20 s inside 8 s without a message", "<ab>" + times(junk1s, 8) + "<cd>", 300, 0, 0},
        {"stopped 20 s inside 15 s without a message", "<ab>" + times(junk1s, 15) + "<cd>" + junk1s, 300, 1,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::ManualClock clock;
        PacedStream device(clock, c.input, c.stopAt);
        ToyReceiver rx(&device);
        rx.setClock(&clock);
        testing::internal::CaptureStderr();
        rx.run();
        const std::string err = testing::internal::GetCapturedStderr();
        int lostLines = 0, againLines = 0;
        for (size_t at = err.find(lost); at != std::string::npos; at = err.find(lost, at + 1)) ++lostLines;
        for (size_t at = err.find(again); at != std::string::npos; at = err.find(again, at + 1)) ++againLines;
        EXPECT_EQ(lostLines, c.lostLines) << err;
        EXPECT_EQ(againLines, c.againLines) << err;
        if (c.againLines > 0) {
            EXPECT_LT(err.find(lost), err.find(again));
        }
    }
}

// Spells of bytes without a valid message that recur (garbage at a wrong baud rate in which a frame's
// checksum holds now and then: an acknowledgement every 14 s) are said when the first begins and ends,
// then at most once a minute with the count: the spell going on when the minute has passed (with the
// spells since the last line), and its end; a count of those that ended when none goes on. In 150 s:
// the spell of 10-14 s, then at 74 s the four that began and ended since (the latest at 66-70 s), and
// at 134 s the next four: four lines (two per spell, 20, before). A spell going on when its minute has
// passed is said then with the count, and its end too.
TEST(GNSSReceiver, RecurringSpellsWithoutAValidMessageAreSaidOnceAMinute) {
    // A recording whose every byte takes 10 ms of the manual clock: a second of garbage after another,
    // the last bytes of those that `ack` picks an acknowledgement ("<ack>", a valid message but no life).
    struct PacedStream : ScriptedStream {
        PacedStream(platform::ManualClock& clock, std::string input)
            : ScriptedStream(std::move(input)), m_clock(clock) {}
        int64_t read(char* buf, size_t n, int ms) override {
            const int64_t got = ScriptedStream::read(buf, n > 0 ? 1 : 0, ms);
            m_clock.advance(10 * got);
            return got;
        }
        platform::ManualClock& m_clock;
    };
    const auto said = [](int seconds, const std::function<bool(int)>& ack) {
        std::string input;
        for (int second = 1; second <= seconds; ++second)
            input += ack(second) ? std::string(95, 'x') + "<ack>" : std::string(100, 'x');
        platform::ManualClock clock;
        PacedStream device(clock, input);
        ToyReceiver rx(&device);
        rx.setClock(&clock);
        testing::internal::CaptureStderr();
        rx.run();
        return testing::internal::GetCapturedStderr();
    };
    const std::string began = "GNSSReceiver:: the receiver link delivers bytes but no valid message for ";
    const std::string again = "GNSSReceiver:: valid messages from the receiver again after ";
    const std::string counted =
        "GNSSReceiver:: the receiver link delivered bytes but no valid message 4 times since the last such "
        "line (the latest for 14 s), each ended by a valid message\n";
    EXPECT_EQ(said(150, [](int second) { return second % 14 == 0; }),
              began + "10 s\n" + again + "14 s\n" + counted + counted);
    // The acknowledgements at 14, 28, 42 and 56 s, then at 100 s: the minute after the line at 14 s
    // passes in the spell that began at 66 s, said then with the count, and its end at 100 s.
    EXPECT_EQ(said(110, [](int second) { return second == 100 || (second % 14 == 0 && second <= 56); }),
              began + "10 s\n" + again + "14 s\n" + began + "17 s (4 times since the last such line)\n" +
                  again + "44 s\n");
}

// A device link that drops: reads give nothing and good() is false until open() succeeds.
class DroppingStream : public ScriptedStream {
  public:
    DroppingStream() : ScriptedStream("", true) {}
    bool open() override {
        ++opens;
        m_up = opens >= 3;
        return m_up;
    }
    bool good() override { return m_up; }
    int64_t read(char* buf, size_t n, int ms) override { return m_up ? ScriptedStream::read(buf, n, ms) : 0; }
    void drop() { m_up = false; }
    int opens = 0;

  private:
    bool m_up = true;
};

TEST(GNSSReceiver, ALostLinkIsReopenedAndTheConfigurationSentAgain) {
    DroppingStream device;
    platform::ManualClock clock;
    ToyReceiver rx(&device);
    rx.setClock(&clock);
    testing::internal::CaptureStdout();
    rx.configure();
    device.append("<a><b");
    for (int i = 0; i < 5; ++i) rx.process();
    device.drop();
    testing::internal::CaptureStderr();
    // Empty steps (each pauses 10 ms) until the third open() (after 1 s and 3 s more) succeeds.
    int steps = 0;
    while (device.opens < 3 && steps < 1000) {
        rx.process();
        ++steps;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(device.opens, 3);
    EXPECT_GE(clock.nowMs(), 3000 + 1000);
    // The commands go out again, in order; the frame cut by the loss is dropped.
    EXPECT_EQ(device.written(), "log a\r\nlog b\r\nlog a\r\nlog b\r\n");
    EXPECT_EQ(out, "> log a\r\n> log b\r\n> log a\r\n> log b\r\n");
    device.append("c><d>");
    for (int i = 0; i < 6; ++i) rx.process();  // the bytes, then a step without one
    EXPECT_EQ(rx.frames, (std::vector<std::string>{"a", "d"}));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("GNSSReceiver:: device link lost"), std::string::npos);
}

// The NovAtel ASCII reader takes whole lines, not bytes: a lost link is re-opened all the same.
TEST(GNSSReceiver, ALostNovatelAsciiLinkIsReopened) {
    DroppingStream device;
    platform::ManualClock clock;
    NovatelAscii rx(&device, "");
    rx.setClock(&clock);
    device.drop();
    testing::internal::CaptureStderr();
    int steps = 0;
    while (device.opens < 3 && steps < 2000) {
        rx.process();
        ++steps;
    }
    EXPECT_EQ(device.opens, 3);
    device.append("#BESTPOSA,COM1,0,0.0,FINESTEERING,2155,325900.000,0,0,0;bad*00000000\r\n");
    for (int i = 0; i < 3; ++i) rx.process();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("GNSSReceiver:: device link lost"), std::string::npos) << err;
}

// The reader loop tells the link of its valid messages only: a session is back once those it works
// with span 2 s. A peer that closes sooner (at once, after a byte, garbage or a frame, after frames over
// 1.5 s, or after bytes over 3 s that make no frame), or whose valid messages are none it works with
// (NMEA sentences, acknowledgements), is backed off like one that refuses: the pauses double to 10 s,
// the loss is said once and no recovery. A session whose frames span 2 s or more is back (said), and
// its close starts the pauses again at 1 s.
TEST(GNSSReceiver, ALostLinkIsBackOnlyOnceItsValidMessagesSpanTwoSeconds) {
    using Session = TimedPeer::Session;
    const std::string gga = sentence("GPGGA,1,2,N,3,E,1,08,0.9,545.4,M,46.9,M,,");
    const struct {
        const char* what;
        Session session;
        bool delivers;
    } cases[] = {
        {"closes at once", {{}, 0}, false},
        {"one byte and a close", {{{0, "x"}}, 0}, false},
        {"garbage and a close", {{{0, std::string(300, 'x') + "!!<abc"}}, 0}, false},
        {"a frame and a close", {{{0, "<a>"}}, 0}, false},
        {"frames over 1.5 s and a close",
         {{{0, "<a>"}, {500, "<b>"}, {1000, "<c>"}, {1500, "<d>"}}, 1500},
         false},
        {"bytes over 3 s without a frame",
         {{{0, "xy"}, {1000, "x!"}, {2000, "xy"}, {3000, "xy"}}, 3000},
         false},
        {"frames over 2.5 s and a close",
         {{{0, "<a>"}, {1000, "<b>"}, {2000, "<c>"}, {2500, "<d>"}}, 2500},
         true},
        {"NMEA sentences over 2.5 s and a close",
         {{{0, gga}, {1000, gga}, {2000, gga}, {2500, gga}}, 2500},
         false},
        {"acknowledgements over 2.5 s and a close",
         {{{0, "<ack>"}, {1000, "<ack>"}, {2000, "<ack>"}, {2500, "<ack>"}}, 2500},
         false},
    };
    const std::string lost = "GNSSReceiver:: device link lost";
    const std::string back = "GNSSReceiver:: device link re-opened after 1 try\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::ManualClock clock;
        TimedPeer peer(clock, {c.session}, 40000);
        ToyReceiver rx(&peer);
        rx.setClock(&clock);
        testing::internal::CaptureStderr();
        rx.run();
        const std::string err = testing::internal::GetCapturedStderr();
        const std::vector<int64_t>& opens = peer.openedAt;
        ASSERT_GE(opens.size(), 4u) << err;
        int losses = 0, backs = 0;
        for (size_t at = err.find(lost); at != std::string::npos; at = err.find(lost, at + 1)) ++losses;
        for (size_t at = err.find(back); at != std::string::npos; at = err.find(back, at + 1)) ++backs;
        if (c.delivers) {
            // every session back, each loss tried again after 1 s
            EXPECT_GE(backs + 1, static_cast<int>(opens.size())) << err;
            EXPECT_GE(losses, backs) << err;
            for (size_t i = 1; i < opens.size(); ++i) EXPECT_LT(opens[i] - opens[i - 1], 4000) << i;
        } else {
            // pauses of 2, 4, 8, 10 s after the first try (and the sessions' own time)
            EXPECT_LE(opens.size(), 6u);
            for (size_t i = 1; i < opens.size(); ++i)
                EXPECT_GE(opens[i] - opens[i - 1], std::min<int64_t>(int64_t{1000} << i, 10000)) << i;
            EXPECT_EQ(losses, 1) << err;
            EXPECT_EQ(backs, 0) << err;
            EXPECT_EQ(err.find("re-opened"), std::string::npos) << err;
        }
    }
}

// A receiver link that stays open but delivers nothing for 15 s (a half-open connection, an adapter
// that stopped, a dead datagram peer) is closed and opened again as a lost one, with its configuration
// sent again; a receiver that sends every 5 s, or every 14 s, is never cut. The peer sends the
// session's frames at each open and never closes. The interval over the first cut (the new session
// delivers at once) is no pace of the receiver's: the second cut comes 15 s after the last frame too.
TEST(GNSSReceiver, ALinkSilentFor15sIsClosedAndOpenedAgainWithItsConfiguration) {
    auto framesEvery = [](int64_t periodMs, int64_t untilMs) {
        TimedPeer::Session s{{}, INT64_MAX / 4};
        for (int64_t at = 0; at <= untilMs; at += periodMs) s.sends.push_back({at, "<a>"});
        return s;
    };
    const struct {
        const char* what;
        TimedPeer::Session session;
        int64_t endMs;
        std::vector<int64_t> opens;  // ms of the opens, within a step or two of 10 ms
        std::vector<int> silentFor;  // s the silence lines say
    } cases[] = {
        // The configuration takes 100 ms (two commands); the first open 1 s after the loss seen then;
        // frames over 3 s; cut 15 s after the last, opened again 1 s later; the frames again over 3 s
        // (read after the configuration's 100 ms), cut 15 s after the last.
        {"frames for 3 s, then nothing", framesEvery(1000, 3000), 50000, {1100, 20100, 39100}, {15, 15}},
        {"a frame every 5 s", framesEvery(5000, 60000), 60000, {1100}, {}},
        {"a frame every 14 s", framesEvery(14000, 60000), 60000, {1100}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::ManualClock clock;
        TimedPeer peer(clock, {c.session}, c.endMs);
        const ConfiguredRun r = configuredRun(peer, clock);
        const std::string& err = r.err;
        const std::string& out = r.out;
        ASSERT_EQ(peer.openedAt.size(), c.opens.size()) << err;
        for (size_t i = 0; i < c.opens.size(); ++i) EXPECT_NEAR(peer.openedAt[i], c.opens[i], 30) << i;
        std::string silent;
        for (int s : c.silentFor)
            silent += "GNSSReceiver:: device link silent for " + std::to_string(s) +
                      " s; closed, re-opening it after 1 s, the pause doubling up to 10 s\n";
        std::string said;  // the silence lines
        std::istringstream lines(err);
        for (std::string line; std::getline(lines, line);)
            if (line.find("silent for") != std::string::npos) said += line + "\n";
        EXPECT_EQ(said, silent) << err;
        // The commands at the start and again at every open.
        std::string commands;
        for (size_t i = 0; i <= c.opens.size(); ++i) commands += "> log a\r\n> log b\r\n";
        EXPECT_EQ(out, commands);
    }
}

// A receiver link judged by its valid messages, not its bytes: one that trickles a stray byte every 5 s
// after its frames, or brings a flood of garbage that never pauses (never a read without a byte), or
// frames whose checksums fail, is cut 15 s after its last valid message (or its open) as a silent one,
// the line saying the bytes, and opened again with its configuration; frames among the stray bytes keep
// it. NMEA sentences or acknowledgements among them (a receiver that rebooted into its default output)
// are valid messages but no life: cut as well, the line naming them.
TEST(GNSSReceiver, ALinkWithBytesButNoValidMessageIsCut) {
    const std::string gga = sentence("GPGGA,1,2,N,3,E,1,08,0.9,545.4,M,46.9,M,,");
    // Frames every second for 3 s from the open, then what `after` sends at each ms from then on.
    const auto framesThen = [](std::function<std::string(int64_t)> after) {
        return [after](int64_t age) -> std::string {
            if (age <= 3000) return age % 1000 == 0 ? "<a>" : "";
            return after(age);
        };
    };
    const auto strayEvery = [](int64_t ms) {
        return [ms](int64_t age) { return age % ms == 0 ? std::string("x") : std::string(); };
    };
    const std::string nmea =
        "GNSSReceiver:: device link brought NMEA sentences and bytes without a valid frame but no "
        "observations for 15 s; closed, re-opening it after 1 s to configure it again, the pause doubling "
        "up to 10 s\n";
    const std::string acks =
        "GNSSReceiver:: device link brought acknowledgements but no observations for 15 s; closed, "
        "re-opening it after 1 s to configure it again, the pause doubling up to 10 s\n";
    const struct {
        const char* what;
        std::function<std::string(int64_t)> sent;
        int cuts;                                                                                   // in 50 s
        std::string line = "GNSSReceiver:: device link brought bytes but no valid frame for 15 s";  // said
    } cases[] = {
        {"a stray byte every 5 s", framesThen(strayEvery(5000)), 2},
        {"a stray byte every second", framesThen(strayEvery(1000)), 2},
        {"a flood of garbage", framesThen([](int64_t) { return std::string("x"); }), 2},
        {"frames that fail, every second",
         framesThen([](int64_t age) { return age % 1000 == 0 ? std::string("!ab>") : std::string(); }), 2},
        {"NMEA sentences every 5 s among stray bytes", framesThen([gga](int64_t age) {
             return age % 5000 == 0 ? gga : age % 1000 == 0 ? "x" : "";
         }),
         2, nmea},
        {"acknowledgements every second",
         framesThen([](int64_t age) { return age % 1000 == 0 ? std::string("<ack>") : std::string(); }), 2,
         acks},
        {"frames every 10 s among stray bytes",
         framesThen([](int64_t age) { return age % 10000 == 0  ? "<a>"
                                             : age % 1000 == 0 ? "x"
                                                               : ""; }), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::ManualClock clock;
        NoisyPeer peer(clock, c.sent, 50000);
        const ConfiguredRun r = configuredRun(peer, clock);
        const std::string& err = r.err;
        const std::string& out = r.out;
        ASSERT_EQ(peer.openedAt.size(), static_cast<size_t>(c.cuts)) << err;
        // Cut 15 s after the last frame at 3 s, opened again 1 s later (after the configuration's 100 ms
        // and the frames' 3 s), cut again 15 s after its last frame.
        for (size_t i = 0; i < peer.openedAt.size(); ++i)
            EXPECT_NEAR(peer.openedAt[i], 19100 + static_cast<int64_t>(i) * 19100, 200) << i;
        int said = 0;
        for (size_t at = err.find(c.line); at != std::string::npos; at = err.find(c.line, at + 1)) ++said;
        EXPECT_EQ(said, c.cuts) << err;  // each session delivered (its frames span 3 s): each cut a loss
        EXPECT_EQ(err.find("silent for"), std::string::npos) << err;
        // The configuration at the start and again at every open.
        std::string commands;
        for (int i = 0; i <= c.cuts; ++i) commands += "> log a\r\n> log b\r\n";
        EXPECT_EQ(out, commands);
    }
}

// A receiver that sends an epoch every 17, whoever is connected, keeps every epoch: its link is
// cut once, 15 s after its first epoch (no interval shown yet); the next epoch comes on the session opened
// again, which is back once it has stayed open 2 s after that epoch and waits for the one after at the
// slow pace (45 s); from then on the bound is one and a half times the interval the session showed, so no
// epoch is lost and nothing more is said (no "still not back" line). (An
// epoch due in the second between the cut and the re-open, as every 16 s, is lost.) One that sends every
// 60 s keeps its epochs here too, but shows no interval: no interval spans a silent session, and the
// session opened after each cut stays silent, so each epoch comes on the third session opened after the
// cut 15 s after the epoch before. A stray byte every 5 s between the epochs (a line that picks up noise)
// changes none of it: bytes are no life of the link, only its valid messages are.
TEST(GNSSReceiver, AReceiverSendingEvery20sKeepsEveryEpoch) {
    // The peer sends an observation epoch "<obs>" at every multiple of periodMs of the clock while a
    // session is open; an epoch due while the link is down is lost.
    struct SchedulePeer : StreamStub {
        SchedulePeer(platform::ManualClock& clock, int64_t periodMs, int64_t strayMs, int64_t endMs)
            : clock(clock), periodMs(periodMs), strayMs(strayMs), endMs(endMs) {}
        bool open() override {
            openedAt.push_back(clock.nowMs());
            up = true;
            return true;
        }
        void close() override { up = false; }
        bool good() override { return up; }
        int64_t read(char* buf, size_t n) override {
            for (; due <= clock.nowMs(); due += periodMs)
                if (up) pending += "<obs>";
            for (; strayMs > 0 && strayDue <= clock.nowMs(); strayDue += strayMs)
                if (up) pending += "x";
            if (!up || pending.empty()) return 0;
            const size_t k = std::min(n, pending.size());
            std::memcpy(buf, pending.data(), k);
            pending.erase(0, k);
            return static_cast<int64_t>(k);
        }
        int64_t read(char* buf, size_t n, int) override { return SchedulePeer::read(buf, n); }
        bool eos() override { return clock.nowMs() >= endMs; }

        platform::ManualClock& clock;
        int64_t periodMs, strayMs, endMs;  // strayMs: a stray byte that makes no frame so often (0: none)
        int64_t due = 0;                   // ms of the next epoch
        int64_t strayDue = 2500;           // ms of the next stray byte
        bool up = true;
        std::string pending;
        std::vector<int64_t> openedAt;
    };
    // The cut line: silent, or (with stray bytes between the epochs) bytes but no valid frame.
    const auto cutLine = [](bool stray) {
        return std::string("GNSSReceiver:: device link ") +
               (stray ? "brought bytes but no valid frame for" : "silent for") +
               " 15 s; closed, re-opening it after 1 s, the pause doubling up to 10 s\n";
    };
    const std::string back1 = "GNSSReceiver:: device link re-opened after 1 try\n";
    // Each minute the cut 15 s after the epoch, and the epoch on the third session (the one at 10 min comes
    // a second before the end: its session is not back yet).
    const auto everyMinute = [&](bool stray) {
        std::string lines;
        for (int minute = 1; minute < 10; ++minute)
            lines += cutLine(stray) + "GNSSReceiver:: device link re-opened after 3 tries\n";
        return lines + cutLine(stray);
    };
    // Stray bytes between the epochs change nothing but the cut lines' words: bytes are no life.
    const struct {
        int64_t periodMs;
        int64_t strayMs;  // a stray byte so often, from 2.5 s on (0: none)
        size_t openCount;
        std::vector<int64_t> opens;  // ms, within a step or two: the first ones
        std::string err;
        int64_t paceMs;
    } cases[] = {
        {17000, 0, 1, {16000}, cutLine(false) + back1, 17000},
        {20000, 0, 1, {16000}, cutLine(false) + back1, 20000},
        {30000, 0, 1, {16000}, cutLine(false) + back1, 30000},
        {60000, 0, 30, {16000, 33000, 52000, 76000, 93000, 112000}, everyMinute(false), 0},
        {20000, 5000, 1, {16000}, cutLine(true) + back1, 20000},
        {30000, 5000, 1, {16000}, cutLine(true) + back1, 30000},
        {60000, 5000, 30, {16000, 33000, 52000, 76000, 93000, 112000}, everyMinute(true), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.periodMs) + " ms, a stray byte every " + std::to_string(c.strayMs) +
                     " ms");
        platform::ManualClock clock;
        const int64_t endMs = 10 * c.periodMs + 1000;
        SchedulePeer peer(clock, c.periodMs, c.strayMs, endMs);
        ToyReceiver rx(&peer);
        rx.setClock(&clock);
        testing::internal::CaptureStderr();
        rx.run();
        const std::string err = testing::internal::GetCapturedStderr();
        // Every epoch, 0 to 10 periods.
        EXPECT_EQ(rx.frames, std::vector<std::string>(11, "obs")) << err;
        ASSERT_EQ(peer.openedAt.size(), c.openCount) << err;
        for (size_t i = 0; i < c.opens.size(); ++i) EXPECT_NEAR(peer.openedAt[i], c.opens[i], 30) << i;
        // The link's lines (stray bytes between the epochs are said by the look at the messages too).
        std::string said;
        std::istringstream lines(err);
        for (std::string line; std::getline(lines, line);)
            if (line.find("device link") != std::string::npos) said += line + "\n";
        EXPECT_EQ(said, c.err) << err;
        EXPECT_EQ(rx.paceMs(), c.paceMs);
    }
}

TEST(GNSSReceiver, GsvHandlerFillsAzimuthAndElevation) {
    ScriptedStream device;
    ToyReceiver rx(&device);
    gnss_svnav_list& list = rx.record().svnav;
    list.tow = -1.0;
    rx.setEpoch(2300, 100.0);
    // A GP set: PRNs 0 and 40 are not stored; a complete GL set gives 4 but changes nothing.
    EXPECT_EQ(rx.feed(kGpSet), GNSS_MSG_GSV);
    EXPECT_EQ(rx.feed(kGlSet), GNSS_MSG_GSV);
    EXPECT_EQ(list.week, 2300);
    EXPECT_EQ(list.tow, 100.0);
    ASSERT_EQ(list.count, 3);
    EXPECT_EQ(list.data[0].prn, 1);
    EXPECT_EQ(list.data[0].sat, 0);
    EXPECT_EQ(list.data[0].az, 83.0);
    EXPECT_EQ(list.data[0].el, 40.0);
    EXPECT_EQ(list.data[2].prn, 12);
    EXPECT_TRUE(std::isnan(list.data[2].x));
    EXPECT_EQ(rx.newLists, 1);
    EXPECT_EQ(rx.applied, 1);
    // Same epoch: entries are updated in place; a later epoch starts a new list.
    EXPECT_EQ(rx.feed(sentence("GPGSV,1,1,01,01,41,084,46")), GNSS_MSG_GSV);
    EXPECT_EQ(list.count, 3);
    EXPECT_EQ(list.data[0].az, 84.0);
    rx.setEpoch(2300, 101.0);
    EXPECT_EQ(rx.feed(sentence("GPGSV,1,1,01,12,41,084,46")), GNSS_MSG_GSV);
    EXPECT_EQ(list.count, 1);
    EXPECT_EQ(list.data[0].prn, 12);
    EXPECT_EQ(list.data[1].prn, -1);
    EXPECT_EQ(rx.newLists, 2);
}

TEST(GNSSReceiver, GsvHandlerStopsAt31Satellites) {
    ScriptedStream device;
    ToyReceiver rx(&device);
    rx.record().svnav.tow = -1.0;
    rx.setEpoch(1, 1.0);
    std::string set;
    for (int msg = 1; msg <= 8; ++msg) {
        std::string body = "GPGSV,8," + std::to_string(msg) + ",32";
        for (int k = 0; k < 4; ++k) body += "," + std::to_string((msg - 1) * 4 + k + 1) + ",10,100,30";
        set += sentence(body);
    }
    EXPECT_EQ(rx.feed(set), GNSS_MSG_GSV);
    EXPECT_EQ(rx.record().svnav.count, 31);
    EXPECT_EQ(rx.record().svnav.data[30].prn, 31);
}

TEST(GNSSReceiver, DataRateUsesWholeElapsedSeconds) {
    ScriptedStream device(std::string(1000, 'x'));
    platform::ManualClock clock(5000);
    ToyReceiver rx(&device);
    rx.setClock(&clock);
    rx.run();                          // reference time 5 s
    EXPECT_EQ(rx.datarate(false), 0);  // same second
    clock.set(7999);
    EXPECT_EQ(rx.datarate(false), 500);  // 1000 bytes over 2 whole seconds
    clock.set(8000);
    EXPECT_EQ(rx.datarate(true), 333);  // 1000 / 3, truncated; the count restarts
    clock.set(9500);
    EXPECT_EQ(rx.datarate(false), 0);
    device.append("yyy");
    rx.run();
    clock.set(10000);
    EXPECT_EQ(rx.datarate(false), 3);
}

TEST(GNSSReceiver, ThreadStartRefusedWhileRunningAndStopPromptOnSilentDevice) {
    ScriptedStream device(std::string(), true);
    ToyReceiver rx(&device);
    rx.start(false);
    EXPECT_TRUE(rx.running());
    rx.start(false);  // refused
    device.append("<a><b>");
    while (device.available() > 0) std::this_thread::yield();
    rx.stop();
    EXPECT_FALSE(rx.running());
    EXPECT_EQ(rx.frames.size(), 2u);
    // A detached reader is still ended by stop(), and the destructor ends a reader left running.
    rx.start(true);
    rx.stop();
    EXPECT_FALSE(rx.running());
    rx.start(false);
}

TEST(GNSSReceiver, EndOfStreamStepReturnsEos) {
    ScriptedStream device;
    ToyReceiver rx(&device);
    EXPECT_EQ(rx.process(), GNSS_MSG_EOS);
}

TEST(GNSSReceiverDeathTest, ProcessWithoutDevice) {
    EXPECT_DEATH(
        {
            ToyReceiver rx(nullptr);
            rx.process();
        },
        "m_device");
}

}  // namespace

namespace {

// A NovAtel receiver without its time yet sends frames of week 0, whose CRC holds but whose content
// the driver refuses: they are life of the link, which is never cut for them; stray bytes alone are no
// life.
TEST(GNSSReceiver, FramesWhoseChecksumHoldsAreLifeWhateverTheirContent) {
    const std::string weekZero =
        corvane_test::novatelFrame(Novatel::kBestpos, 0, 1000, std::string(72, '\0'));
    for (const bool frames : {true, false}) {
        SCOPED_TRACE(frames ? "frames of week 0 every second" : "stray bytes every second");
        platform::ManualClock clock;
        NoisyPeer peer(
            clock, [&](int64_t age) { return age % 1000 == 0 ? (frames ? weekZero : std::string("x")) : ""; },
            50000);
        Novatel rx(&peer, "");
        rx.setClock(&clock);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        rx.configure();
        rx.run();
        const std::string err = testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(peer.openedAt.size(), frames ? 0u : 2u) << err;
    }
}

}  // namespace
