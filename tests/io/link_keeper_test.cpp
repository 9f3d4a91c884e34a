// Bringing lost links back: when the tries are made, what counts as back, what is said, and that
// recordings are left alone.
#include "io/link_keeper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "stream_stub.h"

namespace {

// A device whose peer answers each open() as its script says: 'R' refuses; the others accept and
// send valid frames, one at every read from the first read after the open, for a while: 'C' none (it
// closes at once), 'O' one, 'S' for 1.9 s, 'L' for 2 s, then close; 'D' for ever. The script's last
// letter repeats.
class ScriptedPeer : public StreamStub {
  public:
    ScriptedPeer(platform::ManualClock& clock, std::string script, bool live = true)
        : m_clock(clock), m_script(std::move(script)), m_live(live) {}
    bool open() override {
        openedAt.push_back(m_clock.nowMs());
        m_session = m_script[std::min(openedAt.size(), m_script.size()) - 1];
        m_up = m_session != 'R';
        m_firstReadMs = -1;
        return m_up;
    }
    bool good() override { return m_up; }
    bool live() override { return m_live; }
    void drop() { m_up = false; }
    // A read now: true when it brings a frame; a session past its frames is closed by it.
    bool frameNow() {
        if (!m_up) return false;
        if (m_firstReadMs < 0) m_firstReadMs = m_clock.nowMs();
        const int64_t age = m_clock.nowMs() - m_firstReadMs;
        const int64_t frames = m_session == 'C'   ? -1
                               : m_session == 'O' ? 0
                               : m_session == 'S' ? 1900
                               : m_session == 'L' ? 2000
                                                  : INT64_MAX;
        if (age <= frames) return true;
        drop();
        return false;
    }

    std::vector<int64_t> openedAt;  // ms of every open()

  private:
    platform::ManualClock& m_clock;
    std::string m_script;
    bool m_live;
    bool m_up = false;           // down at the start: the loss is seen at the first check
    char m_session = 'D';        // what the peer of the present session does
    int64_t m_firstReadMs = -1;  // ms of the session's first read
};

// A reader of the peer in 100 ms steps from 0 to spanMs: it tells the keeper of every frame it reads,
// and sees a session that ended closed at its read. The captured lines.
std::string readFor(platform::ManualClock& clock, ScriptedPeer& peer, LinkKeeper& keeper, int64_t spanMs,
                    int* reopened = nullptr) {
    testing::internal::CaptureStderr();
    while (clock.nowMs() < spanMs) {
        if (peer.frameNow()) keeper.frameTaken();
        if (keeper.check(peer) && reopened != nullptr) ++*reopened;
        clock.advance(100);
    }
    return testing::internal::GetCapturedStderr();
}

const std::string kLost =
    "Reader:: device link lost; re-opening it after 1 s, the pause doubling up to 10 s\n";

std::string repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

// A session delivers once its valid frames span 2 s; a peer that refuses, closes at once, or sends a
// frame or frames over less than 2 s and closes is one more failure in the row.
TEST(LinkKeeper, PeersThatRefuseOrCloseBeforeTwoSecondsOfFramesAreTriedAfterDoublingPausesUntilOneDelivers) {
    const struct {
        const char* what;
        std::string script;
        int64_t spanMs;
        std::vector<int64_t> openedAt;
        int reopened;  // opens handed to the reader (which configures the device again)
        std::string lines;
    } cases[] = {
        {"refuses five times, then delivers",
         "RRRRRD",
         40000,
         {1000, 3000, 7000, 15000, 25000, 35000},
         1,
         kLost + "Reader:: device link re-opened after 6 tries\n"},
        // Each close is seen 100 ms after the open, and the pause runs from there.
        {"accepts and closes at once, for 70 s",
         "C",
         70000,
         {1000, 3100, 7200, 15300, 25400, 35500, 45600, 55700, 65800},
         9,
         kLost + "Reader:: device link still not back after 9 tries (refused, or closed before any data); "
                 "next try in 10 s\n"},
        // The frame is read 100 ms after the open, the close 100 ms later.
        {"sends one frame and closes, for 70 s",
         "O",
         70000,
         {1000, 3200, 7400, 15600, 25800, 36000, 46200, 56400, 66600},
         9,
         kLost + "Reader:: device link still not back after 9 tries (refused, or closed before any data); "
                 "next try in 10 s\n"},
        {"sends frames for 1.9 s and closes", "S", 40000, {1000, 5100, 11200, 21300, 33400}, 5, kLost},
        // Each session delivers: its close is a new loss, tried again after 1 s.
        {"sends frames for 2 s and closes",
         "L",
         20000,
         {1000, 4200, 7400, 10600, 13800, 17000},
         6,
         kLost + repeat("Reader:: device link re-opened after 1 try\n" + kLost, 6)},
        {"refuses and closes at once by turns, then delivers",
         "RCRCD",
         30000,
         {1000, 3000, 7100, 15100, 25200},
         3,
         kLost + "Reader:: device link re-opened after 5 tries\n"},
        {"refuses for 130 s: the count at most once a minute",
         "R",
         130000,
         {1000, 3000, 7000, 15000, 25000, 35000, 45000, 55000, 65000, 75000, 85000, 95000, 105000, 115000,
          125000},
         0,
         kLost + "Reader:: device link still not back after 9 tries (refused, or closed before any data); "
                 "next try in 10 s\n"
                 "Reader:: device link still not back after 15 tries (refused, or closed before any data); "
                 "next try in 10 s\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::ManualClock clock;
        ScriptedPeer peer(clock, c.script);
        LinkKeeper keeper("Reader", clock);
        int reopened = 0;
        EXPECT_EQ(readFor(clock, peer, keeper, c.spanMs, &reopened), c.lines);
        EXPECT_EQ(peer.openedAt, c.openedAt);
        EXPECT_EQ(reopened, c.reopened);
    }
}

TEST(LinkKeeper, ASessionThatDeliveredDataStartsTheNextLossAtOneSecondWithItsOwnLines) {
    platform::ManualClock clock;
    ScriptedPeer peer(clock, "RCD");
    LinkKeeper keeper("Reader", clock);
    std::string err = readFor(clock, peer, keeper, 10000);
    EXPECT_EQ(peer.openedAt, (std::vector<int64_t>{1000, 3000, 7100}));
    EXPECT_FALSE(keeper.failing());
    peer.drop();  // a later loss: a new trouble
    const int64_t lostAt = clock.nowMs();
    err += readFor(clock, peer, keeper, lostAt + 3500);  // the re-open, then 2 s of frames
    EXPECT_EQ(peer.openedAt.back() - lostAt, 1000);
    EXPECT_EQ(err, kLost + "Reader:: device link re-opened after 3 tries\n" + kLost +
                       "Reader:: device link re-opened after 1 try\n");
}

TEST(LinkKeeper, ALinkThatNeverOpenedIsTriedOnTheSameScheduleWithoutTheLossLine) {
    platform::ManualClock clock(500);
    ScriptedPeer peer(clock, "RRRCD");
    LinkKeeper keeper("Writer", clock);
    keeper.beginDown();
    EXPECT_TRUE(keeper.down());
    EXPECT_TRUE(keeper.failing());
    const std::string err = readFor(clock, peer, keeper, 30000);
    EXPECT_EQ(err, "Writer:: device link re-opened after 5 tries\n");
    EXPECT_EQ(peer.openedAt, (std::vector<int64_t>{1500, 3500, 7500, 15500, 25600}));
    EXPECT_FALSE(keeper.down());
    EXPECT_FALSE(keeper.failing());
}

TEST(LinkKeeper, ARecordingIsNeverReopened) {
    platform::ManualClock clock;
    ScriptedPeer peer(clock, "D", false);
    LinkKeeper keeper("Reader", clock);
    EXPECT_EQ(readFor(clock, peer, keeper, 10000), "");
    EXPECT_TRUE(peer.openedAt.empty());
}

// Bytes a peer has sent by ms after the open of its session (a running count).
using Sent = std::function<uint64_t(int64_t)>;

// A link that stays open until it is closed and gives bytes only as its script says: session 0 is the
// one open at the start, session i the i-th open(); the last one repeats.
class QuietPeer : public StreamStub {
  public:
    QuietPeer(platform::ManualClock& clock, std::vector<Sent> sessions, bool live = true)
        : m_clock(clock), m_sessions(std::move(sessions)), m_live(live) {}
    bool open() override {
        openedAt.push_back(m_clock.nowMs());
        m_openMs = m_clock.nowMs();
        m_base = m_total;
        m_up = true;
        return true;
    }
    void close() override {
        if (m_up) closedAt.push_back(m_clock.nowMs());
        m_up = false;
    }
    bool good() override { return m_up; }
    bool live() override { return m_live; }
    // The reader's count of bytes received by now.
    uint64_t received() {
        const Sent& sent = m_sessions[std::min(openedAt.size(), m_sessions.size() - 1)];
        if (m_up) m_total = m_base + sent(m_clock.nowMs() - m_openMs);
        return m_total;
    }

    std::vector<int64_t> openedAt;  // ms of every open()
    std::vector<int64_t> closedAt;  // ms of every close() of an open link

  private:
    platform::ManualClock& m_clock;
    std::vector<Sent> m_sessions;
    bool m_live;
    bool m_up = true;      // open at the start, as a link the service opened before its reader
    int64_t m_openMs = 0;  // ms of the present open
    uint64_t m_base = 0;   // bytes received before the present session
    uint64_t m_total = 0;  // bytes received in all
};

// A reader of the quiet peer in 100 ms steps up to spanMs: every step that brings bytes brings a valid
// frame too; the keeper looks at the count after each step, as a reader does after a read without a
// byte. The captured lines.
std::string readQuiet(platform::ManualClock& clock, QuietPeer& peer, LinkKeeper& keeper, int64_t spanMs) {
    testing::internal::CaptureStderr();
    uint64_t last = 0;
    while (clock.nowMs() < spanMs) {
        const uint64_t received = peer.received();
        if (received != last) keeper.frameTaken();
        last = received;
        keeper.check(peer, received);
        clock.advance(100);
    }
    return testing::internal::GetCapturedStderr();
}

const std::string kSilent =
    "Reader:: device link silent for 15 s; closed, re-opening it after 1 s, the pause doubling up to 10 s\n";

// A byte every period ms from the open on, the last at stopMs after it.
Sent every(int64_t periodMs, int64_t stopMs = INT64_MAX) {
    return [=](int64_t age) { return static_cast<uint64_t>(std::min(age, stopMs) / periodMs + 1); };
}

const Sent kNothing = [](int64_t) { return uint64_t{0}; };

// A link that is open but gives nothing for 15 s (a half-open connection, a stopped adapter, a dead
// datagram peer) is closed and brought back as a lost one; one that sends every few seconds is not.
TEST(LinkKeeper, AnOpenLinkSilentFor15sIsClosedAndReopenedAsALostOne) {
    const struct {
        const char* what;
        std::vector<Sent> sessions;
        int64_t spanMs;
        bool live;
        std::vector<int64_t> closedAt;
        std::vector<int64_t> openedAt;
        std::string lines;
    } cases[] = {
        {"bytes every 5 s", {every(5000)}, 120000, true, {}, {}, ""},
        {"bytes every 14.9 s", {every(14900)}, 120000, true, {}, {}, ""},
        {"nothing ever: cut 15 s after the first look", {kNothing}, 17000, true, {15000}, {16000}, kSilent},
        // The last bytes at 10 s; the session opened again delivers at once.
        {"silent from 10 s on, then back",
         {every(1000, 10000), every(1000)},
         30000,
         true,
         {25000},
         {26000},
         kSilent + "Reader:: device link re-opened after 1 try\n"},
        // Each session opened again stays silent: one failure more each, on the pauses of a lost link,
        // the count said once a minute. Each is cut after 15 s: a silence is no pace of the peer's.
        {"silent sessions after the cut",
         {every(1000, 10000), kNothing},
         130000,
         true,
         {25000, 41000, 58000, 77000, 100000, 125000},
         {26000, 43000, 62000, 85000, 110000},
         kSilent + "Reader:: device link still not back after 4 tries (each open but silent, the latest "
                   "closed after 15 s); next try in 10 s\n"},
        {"a recording", {kNothing}, 60000, false, {}, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::ManualClock clock;
        QuietPeer peer(clock, c.sessions, c.live);
        LinkKeeper keeper("Reader", clock);
        keeper.cutSilentAfter(15000);
        EXPECT_EQ(readQuiet(clock, peer, keeper, c.spanMs), c.lines);
        EXPECT_EQ(peer.closedAt, c.closedAt);
        EXPECT_EQ(peer.openedAt, c.openedAt);
    }
}

// Without a limit (the default), and through check(stream) alone, an open link is never cut.
TEST(LinkKeeper, AnOpenLinkIsNeverCutWithoutASilenceLimit) {
    platform::ManualClock clock;
    QuietPeer peer(clock, {kNothing});
    LinkKeeper keeper("Reader", clock);
    EXPECT_EQ(readQuiet(clock, peer, keeper, 60000), "");
    EXPECT_TRUE(peer.closedAt.empty());
}

// A peer on the clock's own schedule (a receiver that sends an epoch every so often, whoever is
// connected): each open is accepted or refused as accepts(i) says for the i-th open (1, 2, ...); session i
// (0: the one open at the start) gets a frame at every step where frame(now, i) is true.
struct SchedulePeer : StreamStub {
    SchedulePeer(
        platform::ManualClock& clock, std::function<bool(int64_t, int)> frame,
        std::function<bool(int)> accepts = [](int) { return true; })
        : clock(clock), frame(std::move(frame)), accepts(std::move(accepts)) {}
    bool open() override {
        openedAt.push_back(clock.nowMs());
        up = accepts(static_cast<int>(openedAt.size()));
        return up;
    }
    void close() override {
        if (up) closedAt.push_back(clock.nowMs());
        up = false;
    }
    bool good() override { return up; }
    // A frame at this step of the session open now.
    bool frameNow() { return up && frame(clock.nowMs(), static_cast<int>(openedAt.size())); }

    platform::ManualClock& clock;
    std::function<bool(int64_t, int)> frame;
    std::function<bool(int)> accepts;
    bool up = true;
    std::vector<int64_t> openedAt;  // ms of every open()
    std::vector<int64_t> closedAt;  // ms of every close() of an open link
};

// A reader of the peer in 100 ms steps up to spanMs: a frame is 10 bytes and a whole epoch; the keeper
// looks at the count after every step. The captured lines.
std::string readSchedule(platform::ManualClock& clock, SchedulePeer& peer, LinkKeeper& keeper, int64_t spanMs,
                         bool epochs = true) {
    testing::internal::CaptureStderr();
    uint64_t received = 0;
    while (clock.nowMs() < spanMs) {
        if (peer.frameNow()) {
            received += 10;
            keeper.frameTaken();
            if (epochs) keeper.epochTaken();
        }
        keeper.check(peer, received);
        clock.advance(100);
    }
    return testing::internal::GetCapturedStderr();
}

std::function<bool(int64_t, int)> everyMs(int64_t periodMs) {
    return [=](int64_t now, int) { return now % periodMs == 0; };
}

const std::string kBack1 = "Reader:: device link re-opened after 1 try\n";

// The cut follows the peer's pace: never before one and a half times the longest interval between its
// frames of one session of late (at least 15 s). A peer that sends every 16-30 s is cut once, before it
// has shown an interval: the session opened next waits for its second frame at the slow pace (30 s, a
// bound of 45 s) and shows the interval, and the session that brought an epoch and stayed open 2 s
// delivered. No interval spans a cut, a refused try or a silent session.
TEST(LinkKeeper, TheSilenceCutFollowsThePeersPace) {
    const auto halfOpen = [](int64_t untilMs, int64_t secondMs) {
        // Every second; the first session half-open from untilMs, the second from secondMs.
        return [=](int64_t now, int session) {
            if (now % 1000 != 0) return false;
            return session == 0 ? now <= untilMs : session == 1 ? now <= secondMs : true;
        };
    };
    const struct {
        const char* what;
        std::function<bool(int64_t, int)> frame;
        std::function<bool(int)> accepts;
        int64_t spanMs;
        std::vector<int64_t> closedAt;
        std::vector<int64_t> openedAt;
        std::string lines;
    } cases[] = {
        {"every 14.9 s", everyMs(14900), [](int) { return true; }, 200000, {}, {}, ""},
        // Cut 15 s after the first epoch; the epoch at 20 s comes on the new session, which is back
        // 2 s later and waits 45 s for its next epoch; from the epoch at 40 s on the bound is 30 s.
        {"every 20 s", everyMs(20000), [](int) { return true; }, 200000, {15000}, {16000}, kSilent + kBack1},
        // The epoch at 30 s comes on the session opened after the cut, just before its own cut; that
        // session waits 45 s for the next, and the interval it shows keeps the bound at 45 s.
        {"every 30 s", everyMs(30000), [](int) { return true; }, 200000, {15000}, {16000}, kSilent + kBack1},
        // The new session silent too (cut at 31 s, 15 s after its open, a failure on the pauses of a
        // lost link), and the next: no interval spans a silent session, so each epoch comes on the
        // third session opened after the cut before it, which delivers, and shows no interval.
        {"every 60 s",
         everyMs(60000),
         [](int) { return true; },
         130000,
         {15000, 31000, 48000, 75000, 91000, 108000},
         {16000, 33000, 52000, 76000, 93000, 112000},
         repeat(kSilent + "Reader:: device link re-opened after 3 tries\n", 2)},
        // A peer that gives a frame at each open and nothing more: after the first cut the next session
        // waits 45 s for a second frame (the slow pace), and passes that wait on to none, so the bound
        // never grows further: the cuts come after 15 s and 45 s in turn.
        {"a frame at each open, then nothing",
         [seen = -1](int64_t, int session) mutable {
             if (session == seen) return false;
             seen = session;
             return true;
         },
         [](int) { return true; },
         130000,
         {15000, 61100, 77200, 123300},
         {16000, 62100, 78200, 124300},
         repeat(kSilent + kBack1 +
                    "Reader:: device link silent for 45 s; closed, re-opening it after 1 s, the pause "
                    "doubling up to 10 s\n" +
                    kBack1,
                2)},
        // The first three tries refused: refusals say nothing of the pace, so the session opened at 30 s,
        // which brings the epoch at 40 s, waits for the next at the slow pace and shows the interval.
        {"every 20 s, the first three tries refused",
         everyMs(20000),
         [](int open) { return open > 3; },
         200000,
         {15000},
         {16000, 18000, 22000, 30000},
         kSilent + "Reader:: device link re-opened after 4 tries\n"},
        // A half-open link cut 15 s after its last frame (30 s); the new session delivers at once
        // (its first frame at 47 s), and the 17-s interval over the cut is no pace: the second session,
        // half-open from 60 s, is cut 15 s after its last frame too.
        {"every second, half-open twice",
         halfOpen(30000, 60000),
         [](int) { return true; },
         100000,
         {45000, 75000},
         {46000, 76000},
         kSilent + kBack1 + kSilent + kBack1},
        // Half-open again late: the bound is 15 s again.
        {"every second, half-open, and again 60 s later",
         halfOpen(30000, 120000),
         [](int) { return true; },
         150000,
         {45000, 135000},
         {46000, 136000},
         kSilent + kBack1 + kSilent + kBack1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::ManualClock clock;
        SchedulePeer peer(clock, c.frame, c.accepts);
        LinkKeeper keeper("Reader", clock);
        keeper.cutSilentAfter(15000);
        EXPECT_EQ(readSchedule(clock, peer, keeper, c.spanMs), c.lines);
        EXPECT_EQ(peer.closedAt, c.closedAt);
        EXPECT_EQ(peer.openedAt, c.openedAt);
    }
}

// A peer whose frames came every second, then dead behind a relay or a bridge that still accepts: the
// sessions opened while it is dead stay silent for good, and each is cut 15 s after its open however
// many there are (neither the silences nor an interval over them are pace). Back from 150 s on (on the
// sessions opened from then on), the bound follows its frames again: sending every second and
// half-open at 200 s, it is cut 15 s after its last frame; sending every 20 s, it is cut 15 s after its
// first frame (no interval spans the silent sessions), then the interval over that cut (20 s) sets a
// bound of 30 s and its epochs keep the link.
TEST(LinkKeeper, ADeadPeerIsCutAfter15sHoweverOftenItsSessionsStaySilent) {
    // The half-open session cut 15 s after its last frame, then every silent one 15 s after its open,
    // the last opened at the return.
    const std::vector<int64_t> deadClosedAt = {25000, 41000, 58000, 77000, 100000, 125000, 150000};
    const std::vector<int64_t> deadOpenedAt = {26000, 43000, 62000, 85000, 110000, 135000, 160000};
    const auto join = [](std::vector<int64_t> a, const std::vector<int64_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const struct {
        const char* what;
        std::function<bool(int64_t)> back;  // a frame at this step of a session opened from 150 s on
        int64_t spanMs;
        std::vector<int64_t> closedAt;  // after the return
        std::vector<int64_t> openedAt;  // after the return
    } cases[] = {
        {"back every second, half-open again at 200 s",
         [](int64_t now) { return now % 1000 == 0 && now <= 200000; },
         230000,
         {215000},
         {216000}},
        {"back every 20 s", [](int64_t now) { return now % 20000 == 5000; }, 300000, {180000}, {181000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::ManualClock clock;
        SchedulePeer peer(clock, nullptr);
        peer.frame = [&peer, &c](int64_t now, int session) {
            if (session == 0) return now % 1000 == 0 && now <= 10000;
            return peer.openedAt[session - 1] >= 150000 && c.back(now);
        };
        LinkKeeper keeper("Reader", clock);
        keeper.cutSilentAfter(15000);
        readSchedule(clock, peer, keeper, c.spanMs);
        EXPECT_EQ(peer.closedAt, join(deadClosedAt, c.closedAt));
        EXPECT_EQ(peer.openedAt, join(deadOpenedAt, c.openedAt));
    }
}

// The pace and the bound it sets, step by step: intervals under 1 s say nothing; each counts for twice
// its length after its end; at most 60 s.
TEST(LinkKeeper, ThePaceIsTheLongestIntervalOfLate) {
    platform::ManualClock clock;
    LinkKeeper keeper("Reader", clock);
    EXPECT_EQ(keeper.silenceLimitMs(), 0);  // no bound set
    keeper.cutSilentAfter(15000);
    const struct {
        int64_t frameAtMs;  // a frame at this time (-1: none), then the look
        int64_t lookAtMs;
        int64_t paceMs, limitMs;
    } steps[] = {
        {0, 0, 0, 15000},              // a first frame: no interval yet
        {900, 900, 0, 15000},          // 0.9 s: nothing
        {20900, 20900, 20000, 30000},  // 20 s
        {21900, 21900, 20000, 30000},  // 1 s, the 20 s still counts
        {-1, 23899, 20000, 30000},
        {-1, 60899, 20000, 30000},       // ... until 40 s after its end
        {-1, 60900, 0, 15000},           // (the 1 s ended 2 s after its end)
        {200000, 200000, 60000, 90000},  // 178.1 s: taken as 60 s
        {-1, 319999, 60000, 90000},
        {-1, 320000, 0, 15000},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.lookAtMs);
        if (s.frameAtMs >= 0) {
            clock.set(s.frameAtMs);
            keeper.frameTaken();
        }
        clock.set(s.lookAtMs);
        EXPECT_EQ(keeper.paceMs(), s.paceMs);
        EXPECT_EQ(keeper.silenceLimitMs(), s.limitMs);
    }
}

// A session that brought a whole epoch delivered once it stayed open 2 s from its first frame (without
// another frame: a peer that sends every 20 s); one that brings an epoch and closes did not. Without
// epochs the frames must span 2 s, as before.
TEST(LinkKeeper, ASessionWithAnEpochThatStaysOpenTwoSecondsDelivered) {
    using Session = std::vector<Sent>;
    const struct {
        const char* what;
        Session sessions;
        bool epochs;
        std::vector<int64_t> openedAt;
        std::string lines;
    } cases[] = {
        // One frame at the open, then nothing for 12 s: back 2 s after it.
        {"an epoch, then open and quiet",
         {kNothing, every(20000)},
         true,
         {1000},
         kLost + "Reader:: device link re-opened after 1 try\n"},
        {"a frame, then open and quiet", {kNothing, every(20000)}, false, {1000}, kLost},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::ManualClock clock;
        QuietPeer peer(clock, c.sessions);
        peer.close();
        peer.closedAt.clear();
        LinkKeeper keeper("Reader", clock);
        testing::internal::CaptureStderr();
        uint64_t last = 0;
        while (clock.nowMs() < 14000) {
            const uint64_t received = peer.received();
            if (received != last) {
                keeper.frameTaken();
                if (c.epochs) keeper.epochTaken();
            }
            last = received;
            keeper.check(peer);
            clock.advance(100);
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.lines);
        EXPECT_EQ(peer.openedAt, c.openedAt);
    }
    // An epoch and a close at once, again and again: failures on the growing pauses.
    platform::ManualClock clock;
    ScriptedPeer peer(clock, "O");
    LinkKeeper keeper("Reader", clock);
    testing::internal::CaptureStderr();
    while (clock.nowMs() < 70000) {
        if (peer.frameNow()) {
            keeper.frameTaken();
            keeper.epochTaken();
        }
        keeper.check(peer);
        clock.advance(100);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              kLost +
                  "Reader:: device link still not back after 9 tries (refused, or closed before any data); "
                  "next try in 10 s\n");
}

// The count line says how the tries failed since the line before: refused or closed, open but silent
// (with the silence that closed the latest), or both; a label ends every line.
TEST(LinkKeeper, TheCountLineSaysHowTheTriesFailed) {
    platform::ManualClock clock;
    // Nothing on any session after the first second; the 2nd and 3rd opens refused, the others
    // accepted and silent, each cut 15 s after its open: the first at 15.9 s, the next at 31.9 s; two
    // refusals, and the sessions opened at 45.9 s and 70.9 s, the cut of the latter said with the five
    // tries; then three more until the next line.
    SchedulePeer peer(
        clock, [](int64_t now, int session) { return session == 0 && now < 1000; },
        [](int open) { return open != 2 && open != 3; });
    LinkKeeper keeper("VRX reader", clock);
    keeper.cutSilentAfter(15000);
    keeper.setLabel("VRX device tcp:127.0.0.1:7777");
    const std::string err = readSchedule(clock, peer, keeper, 200000);
    const std::string label = " (VRX device tcp:127.0.0.1:7777)\n";
    EXPECT_EQ(
        err,
        "VRX reader:: device link silent for 15 s; closed, re-opening it after 1 s, the pause doubling up "
        "to 10 s" +
            label +
            "VRX reader:: device link still not back after 5 tries (refused, or closed before any data, or "
            "open but silent, the latest closed after 15 s); next try in 10 s" +
            label +
            "VRX reader:: device link still not back after 8 tries (each open but silent, the latest closed "
            "after 15 s); next try in 10 s" +
            label)
        << err;
    EXPECT_EQ(peer.closedAt,
              (std::vector<int64_t>{15900, 31900, 60900, 85900, 110900, 135900, 160900, 185900}));
}

// What a reader saw of a peer on a driven clock, for the table of cut cases below.
struct Seen {
    std::vector<int64_t> frames;    // ms of every frame read
    std::vector<int64_t> silences;  // ms without a byte (or since the open) that made each cut
    int64_t maxLimitMs = 0;         // the largest silence bound of the run
    std::string lines;              // what the keeper said
};

// What a peer sends at a step of a session (now, the session as SchedulePeer counts them) besides its
// frames of life: the count of its bytes that make no frame of life (stray bytes, or frames that are no
// life, which the function tells the keeper of).
using Stray = std::function<uint64_t(int64_t, int)>;

// A reader of the peer in 100 ms steps up to spanMs, as readSchedule, noting what it saw; onFrame, when
// given, looks at the keeper after each frame; stray, when given, adds what comes besides the frames.
Seen drive(platform::ManualClock& clock, SchedulePeer& peer, LinkKeeper& keeper, int64_t spanMs,
           const std::function<void()>& onFrame = {}, const Stray& stray = {}) {
    Seen seen;
    testing::internal::CaptureStderr();
    uint64_t received = 0;
    int64_t heardMs = clock.nowMs();
    while (clock.nowMs() < spanMs) {
        const int64_t now = clock.nowMs();
        if (stray && peer.up) received += stray(now, static_cast<int>(peer.openedAt.size()));
        if (peer.frameNow()) {
            received += 10;
            keeper.frameTaken();
            keeper.epochTaken();
            seen.frames.push_back(now);
            heardMs = now;
            if (onFrame) onFrame();
        }
        seen.maxLimitMs = std::max(seen.maxLimitMs, keeper.silenceLimitMs());
        const size_t closed = peer.closedAt.size();
        if (keeper.check(peer, received)) heardMs = now;
        if (peer.closedAt.size() != closed) seen.silences.push_back(now - heardMs);
        clock.advance(100);
    }
    seen.lines = testing::internal::GetCapturedStderr();
    return seen;
}

std::string text(const std::vector<int64_t>& ms) {
    std::string t;
    for (int64_t v : ms) t += (t.empty() ? "" : " ") + std::to_string(v / 1000.0).substr(0, 6);
    return "[" + t + "] s";
}

// The cut cases on a driven clock, in three groups. Each failing case is reported with its parameters.
// Half-open cuts: a peer at 1 Hz whose connection goes half-open again and again, the moments `spacing`
// apart (a router that drops its NAT mappings now and then), new connections refused for `unreachable`
// after each moment: each is cut 15 s after its last frame and read again within 17 s of it (the cut,
// the first pause, the first frame), the bound never above 15 s. Slow peers: a receiver that sends an
// epoch every `period` from `phase` on, whoever is connected (an epoch due while the link is down is
// lost): one faster than the bound is never cut, one every 16 to 30 s is cut once and keeps every epoch
// (its pace, and so the watchdog's window, covers its interval from its second epoch on), one every 45
// or 60 s is cut two or three times before each epoch and keeps them all. Dead peers: a peer at 1 Hz
// half-open at 10 s whose sessions opened before `back` stay silent for good (a server dead behind a
// relay that still accepts), those opened from then on delivering at once: each session cut 15 s after
// its last frame or its open, and the first frame after the return within one cut and one pause (10 s).
TEST(LinkKeeper, TheCutCasesOnADrivenClock) {
    // Half-open cuts.
    for (int64_t spacing : {20000, 22000, 30000, 37000, 45000, 60000, 90000}) {
        for (int64_t unreachable : {0, 5000}) {
            const std::string what = "half-open every " + std::to_string(spacing) + " ms, unreachable for " +
                                     std::to_string(unreachable) + " ms";
            SCOPED_TRACE(what);
            std::vector<int64_t> moments;
            for (int k = 0; k < 5; ++k) moments.push_back(20000 + k * spacing);
            const auto halfOpenAfter = [&moments](int64_t openMs) {
                for (int64_t m : moments)
                    if (m > openMs) return m;
                return INT64_MAX;
            };
            platform::ManualClock clock;
            SchedulePeer peer(clock, nullptr);
            peer.frame = [&](int64_t now, int session) {
                const int64_t openMs = session == 0 ? 0 : peer.openedAt[session - 1];
                return now % 1000 == 0 && now < halfOpenAfter(openMs);
            };
            peer.accepts = [&](int) {
                for (int64_t m : moments)
                    if (clock.nowMs() >= m && clock.nowMs() < m + unreachable) return false;
                return true;
            };
            LinkKeeper keeper("Reader", clock);
            keeper.cutSilentAfter(15000);
            const Seen seen = drive(clock, peer, keeper, moments.back() + std::max<int64_t>(spacing, 25000));
            EXPECT_EQ(seen.silences, std::vector<int64_t>(moments.size(), 15000))
                << "cut after " << text(seen.silences);
            EXPECT_EQ(seen.maxLimitMs, 15000) << "the bound grew";
            for (int64_t m : moments) {
                const auto next = std::upper_bound(seen.frames.begin(), seen.frames.end(), m - 1);
                const int64_t last = m - 1000;  // the last frame before the moment
                if (next == seen.frames.end()) {
                    ADD_FAILURE() << "never read again after the half-open moment at " << m << " ms";
                    continue;
                }
                EXPECT_LE(*next - last, 17000) << "read again " << *next - last << " ms after the last frame "
                                               << "before the moment at " << m << " ms";
            }
        }
    }
    // Slow peers.
    const struct {
        int64_t periodMs;
        int maxCuts;  // over the run
    } slow[] = {{5000, 0},  {10000, 0}, {14900, 0},  {17000, 1}, {20000, 1},
                {25000, 1}, {30000, 1}, {45000, 30}, {60000, 30}};
    for (const auto& c : slow) {
        for (int64_t phase : {0, 7300}) {
            const std::string what = "an epoch every " + std::to_string(c.periodMs) + " ms from " +
                                     std::to_string(phase) + " ms on";
            SCOPED_TRACE(what);
            platform::ManualClock clock;
            SchedulePeer peer(
                clock, [&](int64_t now, int) { return now >= phase && (now - phase) % c.periodMs == 0; });
            LinkKeeper keeper("Reader", clock);
            keeper.cutSilentAfter(15000);
            const int64_t spanMs = phase + 10 * c.periodMs + 1;
            std::vector<int64_t> due;
            for (int64_t at = phase; at < spanMs; at += c.periodMs) due.push_back(at);
            // The pace covers the interval from the second epoch on (checked at every epoch).
            int epochs = 0;
            const Seen seen = drive(clock, peer, keeper, spanMs, [&] {
                if (++epochs >= 2 && c.periodMs <= 30000) {
                    EXPECT_GE(keeper.paceMs(), c.periodMs)
                        << "the pace at the epoch at " << clock.nowMs() << " ms";
                }
            });
            EXPECT_EQ(seen.frames, due) << "epochs read " << text(seen.frames) << ", due " << text(due);
            EXPECT_LE(static_cast<int>(peer.closedAt.size()), c.maxCuts) << "cut at " << text(peer.closedAt);
            EXPECT_EQ(seen.lines.find("still not back"), std::string::npos) << seen.lines;
            // Cut two or three times at most before each epoch.
            EXPECT_LE(peer.closedAt.size(), 3 * due.size()) << "cut at " << text(peer.closedAt);
        }
    }
    // Dead peers: the return swept over a period of the re-open pauses and more.
    for (int64_t back = 60000; back <= 140000; back += 700) {
        const std::string what = "dead from 10 s on, back at " + std::to_string(back) + " ms";
        SCOPED_TRACE(what);
        platform::ManualClock clock;
        SchedulePeer peer(clock, nullptr);
        peer.frame = [&](int64_t now, int session) {
            if (now % 1000 != 0) return false;
            return session == 0 ? now <= 10000 : peer.openedAt[session - 1] >= back;
        };
        LinkKeeper keeper("Reader", clock);
        keeper.cutSilentAfter(15000);
        const Seen seen = drive(clock, peer, keeper, back + 60000);
        EXPECT_EQ(seen.silences, std::vector<int64_t>(seen.silences.size(), 15000))
            << "cut after " << text(seen.silences);
        EXPECT_EQ(seen.maxLimitMs, 15000) << "the bound grew";
        const auto first = std::upper_bound(seen.frames.begin(), seen.frames.end(), back - 1);
        if (first == seen.frames.end()) {
            ADD_FAILURE() << "never read again after the return";
            continue;
        }
        EXPECT_LE(*first - back, 15000 + LinkKeeper::kMaxRetryMs + 1000)
            << "the first frame " << *first - back << " ms after the return; sessions opened at "
            << text(peer.openedAt);
    }
}

// Bytes are no life of a link, nor its death: only valid frames restart the silence that cuts it. A
// peer that sends a stray byte every few seconds, or a flood of garbage, and no valid frame is cut as a
// silent one (15 s after its last frame or its open, whatever the bytes), and sends its bytes on the
// sessions opened again to no avail; one whose valid frames come every 20 to 60 s keeps every epoch with
// stray bytes between them as it does without. Each case runs with its stray bytes and without them: the
// same frames read, the same cuts and opens; the cut lines say whether bytes came ("brought bytes but no
// valid frame") or none (silent), and bytes within a second of the latest frame (the rest of a frame cut
// short) are no stray bytes.
TEST(LinkKeeper, StrayBytesAreNoLife) {
    const std::string kNoFrame = "Reader:: device link brought bytes but no valid frame for ";
    const std::string kSilentFor = "Reader:: device link silent for ";
    const auto framesUntil = [](int64_t untilMs) {
        return [=](int64_t now, int session) { return session == 0 && now % 1000 == 0 && now <= untilMs; };
    };
    const auto strayEvery = [](int64_t periodMs, uint64_t bytes = 1) {
        return [=](int64_t now, int) { return now % periodMs == periodMs / 2 ? bytes : uint64_t{0}; };
    };
    const auto never = [](int64_t, int) { return false; };
    const struct {
        const char* what;
        std::function<bool(int64_t, int)> frame;
        Stray stray;
        int64_t spanMs;
        std::vector<int64_t> firstCloses;  // ms of the first cuts (the rest as without the bytes)
        int noFrameCuts, silentCuts;       // cut lines that say bytes without a frame, and silence
    } cases[] = {
        // Cut 15 s after the last frame; each session opened again gets a byte every 5 s and no frame,
        // and is cut 15 s after its open (the count line after a minute says so).
        {"at 1 Hz until 10 s, then a stray byte every 5 s",
         framesUntil(10000),
         strayEvery(5000),
         130000,
         {25000, 41000, 58000},
         1,
         0},
        {"no frame ever, a stray byte every second", never, strayEvery(1000), 40000, {15000, 31000}, 1, 0},
        {"no frame ever, a flood of garbage",
         never,
         [](int64_t, int) { return uint64_t{64}; },
         40000,
         {15000, 31000},
         1,
         0},
        // The last frame cut short: its rest came 100 ms after the frame before, then nothing.
        {"at 1 Hz until 10 s, a frame's rest at 10.1 s",
         framesUntil(10000),
         [](int64_t now, int session) { return session == 0 && now == 10100 ? uint64_t{40} : uint64_t{0}; },
         60000,
         {25000, 41000},
         0,
         1},
        {"at 1 Hz, a stray byte between", everyMs(1000), strayEvery(1000), 100000, {}, 0, 0},
        {"every 14.9 s, a stray byte every 5 s", everyMs(14900), strayEvery(5000), 200000, {}, 0, 0},
        // Slow peers, as without the bytes: cut once (20 and 30 s), or two or three times before each
        // epoch (45 and 60 s), and every epoch read.
        {"every 20 s, a stray byte every 5 s", everyMs(20000), strayEvery(5000), 200000, {15000}, 1, 0},
        {"every 30 s, a stray byte every 3 s", everyMs(30000), strayEvery(3000), 300000, {15000}, 1, 0},
        {"every 45 s, a stray byte every 5 s", everyMs(45000), strayEvery(5000), 450000, {15000}, -1, 0},
        {"every 60 s, a stray byte every 5 s",
         everyMs(60000),
         strayEvery(5000),
         600000,
         {15000, 31000},
         -1,
         0},
    };
    const auto count = [](const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Seen seen[2];  // with the bytes, and without
        std::vector<int64_t> closedAt[2], openedAt[2];
        for (int without = 0; without < 2; ++without) {
            platform::ManualClock clock;
            SchedulePeer peer(clock, c.frame);
            LinkKeeper keeper("Reader", clock);
            keeper.cutSilentAfter(15000);
            seen[without] = drive(clock, peer, keeper, c.spanMs, {}, without ? Stray{} : c.stray);
            closedAt[without] = peer.closedAt;
            openedAt[without] = peer.openedAt;
        }
        EXPECT_EQ(seen[0].frames, seen[1].frames)
            << "frames read " << text(seen[0].frames) << ", without the bytes " << text(seen[1].frames);
        EXPECT_EQ(closedAt[0], closedAt[1])
            << "cut at " << text(closedAt[0]) << ", without the bytes " << text(closedAt[1]);
        EXPECT_EQ(openedAt[0], openedAt[1]);
        if (closedAt[0].size() < c.firstCloses.size()) {
            ADD_FAILURE() << "cut at " << text(closedAt[0]) << ", first cuts due " << text(c.firstCloses);
            continue;
        }
        EXPECT_EQ(std::vector<int64_t>(closedAt[0].begin(), closedAt[0].begin() + c.firstCloses.size()),
                  c.firstCloses)
            << "cut at " << text(closedAt[0]);
        if (c.firstCloses.empty()) {
            EXPECT_TRUE(closedAt[0].empty()) << "cut at " << text(closedAt[0]);
        }
        // Every cut after the silence bound of the peer's pace (15 s but for the slow peers' sessions).
        for (int64_t silence : seen[0].silences) EXPECT_GE(silence, 15000);
        // The loss lines (one per trouble); -1: one per cut, as many as there were.
        const int noFrame = c.noFrameCuts < 0 ? count(seen[0].lines, kNoFrame) : c.noFrameCuts;
        EXPECT_EQ(count(seen[0].lines, kNoFrame), noFrame) << seen[0].lines;
        EXPECT_GE(noFrame, c.noFrameCuts < 0 ? 2 : 0) << seen[0].lines;
        EXPECT_EQ(count(seen[0].lines, kSilentFor), c.silentCuts) << seen[0].lines;
        EXPECT_EQ(count(seen[1].lines, kNoFrame), 0) << seen[1].lines;
    }
}

// The lines of a peer that trickles stray bytes: the cut, then the count of the tries that each brought
// bytes but no valid frame; mixed with silent sessions and refusals, each kind said.
TEST(LinkKeeper, TheLinesOfAPeerThatTricklesStrayBytes) {
    const struct {
        const char* what;
        Stray stray;
        std::function<bool(int)> accepts;
        std::string lines;
    } cases[] = {
        {"a stray byte every 5 s on every session",
         [](int64_t now, int) { return now % 5000 == 2500 ? uint64_t{1} : uint64_t{0}; },
         [](int) { return true; },
         "Reader:: device link brought bytes but no valid frame for 15 s; closed, re-opening it after 1 s, "
         "the "
         "pause doubling up to 10 s\n"
         "Reader:: device link still not back after 4 tries (each open with bytes but no valid frame, the "
         "latest "
         "closed after 15 s); next try in 10 s\n"},
        // The sessions opened again: the 2nd refused, the 3rd silent, the others trickling.
        {"stray bytes, a refusal and a silent session",
         [](int64_t now, int session) {
             return session != 3 && now % 5000 == 2500 ? uint64_t{1} : uint64_t{0};
         },
         [](int open) { return open != 2; },
         "Reader:: device link brought bytes but no valid frame for 15 s; closed, re-opening it after 1 s, "
         "the "
         "pause doubling up to 10 s\n"
         "Reader:: device link still not back after 4 tries (refused, or closed before any data, or open but "
         "silent, or open with bytes but no valid frame, the latest closed after 15 s); next try in 10 s\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::ManualClock clock;
        SchedulePeer peer(
            clock, [](int64_t now, int session) { return session == 0 && now < 1000; }, c.accepts);
        LinkKeeper keeper("Reader", clock);
        keeper.cutSilentAfter(15000);
        EXPECT_EQ(drive(clock, peer, keeper, 100000, {}, c.stray).lines, c.lines);
    }
}

// Valid frames that are no life (a receiver's NMEA sentences or acknowledgements where its user reads
// observations: a receiver rebooted into its default output, or one at a wrong baud rate whose garbage
// holds a frame now and then) restart no silence: a session of them is cut 15 s after its open (or its
// last frame of life), the line naming what came and what the re-open does, and the sessions opened
// again that bring the same are counted once a minute; the bytes of a frame read over two looks are no
// stray bytes, garbage among them is. Frames of life among them keep the link, and a session that
// brings them ends the trouble. What a peer sends at each 100-ms step, by the age of its session: 'L'
// a frame of life, 'N' the first half of an NMEA sentence ('n' its rest, which completes it), 'A' an
// acknowledgement, 'g' garbage, '.' nothing.
TEST(LinkKeeper, ValidFramesThatAreNoLifeAreCutAndNamed) {
    using Script = std::function<char(int64_t age, int session)>;
    const auto nmeaEvery2s = [](int64_t age) {
        return age % 2000 == 0 ? 'N' : age % 2000 == 100 ? 'n' : '.';
    };
    const std::string cut =
        " but no observations for 15 s; closed, re-opening it after 1 s to configure it again, the pause "
        "doubling up to 10 s\n";
    const struct {
        const char* what;
        Script sent;
        int64_t spanMs;
        std::vector<int64_t> closes;
        std::string lines;
    } cases[] = {
        // Cut at 15 s, opened again at 16, 33, 52 and 75 s (pauses 1, 2, 4 and 8 s), each cut 15 s after
        // its open; the count after a minute.
        {"NMEA sentences every 2 s, each read over two looks",
         [&](int64_t age, int) { return nmeaEvery2s(age); },
         95000,
         {15000, 31000, 48000, 67000, 90000},
         "Reader:: device link brought NMEA sentences" + cut +
             "Reader:: device link still not back after 4 tries (each open with NMEA sentences but no "
             "observations, the latest closed after 15 s); next try in 10 s\n"},
        {"frames of life for 5 s, then NMEA sentences",
         [&](int64_t age, int session) {
             return session == 0 && age <= 5000 ? (age % 1000 == 0 ? 'L' : '.') : nmeaEvery2s(age);
         },
         25000,
         {20000},
         "Reader:: device link brought NMEA sentences" + cut},
        {"garbage and an acknowledgement every 14 s",
         [](int64_t age, int) { return age % 14000 == 13000 ? 'A' : 'g'; },
         40000,
         {15000, 31000},
         "Reader:: device link brought acknowledgements and bytes without a valid frame" + cut},
        {"frames of life every second, NMEA sentences between",
         [&](int64_t age, int) { return age % 1000 == 500 ? 'L' : nmeaEvery2s(age); },
         60000,
         {},
         ""},
        // The sessions opened from 60 s on bring frames of life: the one opened at 75 s ends the trouble.
        {"NMEA sentences until 60 s, then frames of life",
         [&](int64_t age, int session) {
             return session >= 4 ? (age % 1000 == 0 ? 'L' : '.') : nmeaEvery2s(age);
         },
         95000,
         {15000, 31000, 48000, 67000},
         "Reader:: device link brought NMEA sentences" + cut +
             "Reader:: device link re-opened after 4 tries\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::ManualClock clock;
        SchedulePeer peer(clock, nullptr);
        const auto sent = [&](int64_t now, int session) {
            return c.sent(now - (session == 0 ? 0 : peer.openedAt.back()), session);
        };
        peer.frame = [&](int64_t now, int session) { return sent(now, session) == 'L'; };
        LinkKeeper keeper("Reader", clock);
        keeper.cutSilentAfter(15000);
        keeper.describeLife("observations", "to configure it again");
        const Seen seen = drive(clock, peer, keeper, c.spanMs, {}, [&](int64_t now, int session) {
            const char what = sent(now, session);
            if (what == 'n') keeper.otherFrameTaken("NMEA sentences");
            if (what == 'A') keeper.otherFrameTaken("acknowledgements");
            return what == '.' || what == 'L' ? uint64_t{0} : uint64_t{40};
        });
        EXPECT_EQ(seen.lines, c.lines);
        EXPECT_EQ(peer.closedAt, c.closes) << text(peer.closedAt);
    }
}

}  // namespace
