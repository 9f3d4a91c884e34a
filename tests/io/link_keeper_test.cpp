// Bringing lost links back: when the tries are made, what counts as back, what is said, and that
// recordings are left alone.
#include "io/link_keeper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "stream_stub.h"

namespace {

// A device whose peer answers each open() as its script says: 'R' refuses, 'C' accepts and closes
// before sending anything, 'D' accepts and delivers data. The script's last letter repeats.
class ScriptedPeer : public StreamStub {
  public:
    ScriptedPeer(platform::ManualClock& clock, std::string script, bool live = true)
        : m_clock(clock), m_script(std::move(script)), m_live(live) {}
    bool open() override {
        openedAt.push_back(m_clock.nowMs());
        m_session = m_script[std::min(openedAt.size(), m_script.size()) - 1];
        m_up = m_session != 'R';
        return m_up;
    }
    bool good() override { return m_up; }
    bool live() override { return m_live; }
    void drop() { m_up = false; }
    bool delivering() const { return m_up && m_session == 'D'; }

    std::vector<int64_t> openedAt;  // ms of every open()

  private:
    platform::ManualClock& m_clock;
    std::string m_script;
    bool m_live;
    bool m_up = false;     // down at the start: the loss is seen at the first check
    char m_session = 'D';  // what the peer of the present session does
};

// A reader of the peer in 100 ms steps from 0 to spanMs: a peer that closed at once is seen closed at
// the reader's next read, one that delivers data gives it to the reader, who tells the keeper. The
// captured lines.
std::string readFor(platform::ManualClock& clock, ScriptedPeer& peer, LinkKeeper& keeper, int64_t spanMs,
                    int* reopened = nullptr) {
    testing::internal::CaptureStderr();
    while (clock.nowMs() < spanMs) {
        if (peer.delivering())
            keeper.delivered();
        else
            peer.drop();
        if (keeper.check(peer) && reopened != nullptr) ++*reopened;
        clock.advance(100);
    }
    return testing::internal::GetCapturedStderr();
}

const std::string kLost =
    "Reader:: device link lost; re-opening it after 1 s, the pause doubling up to 10 s\n";

TEST(LinkKeeper, PeersThatRefuseOrCloseAtOnceAreTriedAfterDoublingPausesUntilOneDeliversData) {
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
    err += readFor(clock, peer, keeper, lostAt + 1500);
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

}  // namespace
