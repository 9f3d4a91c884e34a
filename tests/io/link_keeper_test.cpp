// Bringing lost links back: when the tries are made, what is said, and that recordings are left alone.
#include "io/link_keeper.h"

#include <gtest/gtest.h>

#include <vector>

#include "stream_stub.h"

namespace {

// A device whose link is down until its open() has been called `failures` more times.
class DroppedDevice : public StreamStub {
  public:
    DroppedDevice(platform::ManualClock& clock, int failures, bool live = true)
        : m_clock(clock), m_failures(failures), m_live(live) {}
    bool open() override {
        openedAt.push_back(m_clock.nowMs());
        m_up = m_failures-- <= 0;
        return m_up;
    }
    bool good() override { return m_up; }
    bool live() override { return m_live; }
    void drop() { m_up = false; }

    std::vector<int64_t> openedAt;  // ms of every open()

  private:
    platform::ManualClock& m_clock;
    int m_failures;
    bool m_live;
    bool m_up = true;
};

TEST(LinkKeeper, TriesAfterOneSecondThenBacksOffToFiveSeconds) {
    platform::ManualClock clock;
    DroppedDevice device(clock, 5);
    LinkKeeper keeper("Reader", clock);
    EXPECT_FALSE(keeper.check(device));  // up: nothing happens
    device.drop();
    testing::internal::CaptureStderr();
    int reopened = 0;
    int64_t reopenedAt = -1;
    for (int step = 0; step < 300; ++step) {  // 30 s in the reader's 100 ms steps
        if (keeper.check(device)) {
            ++reopened;
            reopenedAt = clock.nowMs();
        }
        clock.advance(100);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    // Pauses of 1, 2, 4, then 5 s: a peer that comes back is seen within 5 s.
    EXPECT_EQ(device.openedAt, (std::vector<int64_t>{1000, 3000, 7000, 12000, 17000, 22000}));
    EXPECT_EQ(reopened, 1);
    EXPECT_EQ(reopenedAt, 22000);
    EXPECT_FALSE(keeper.down());
    EXPECT_EQ(err,
              "Reader:: device link lost; re-opening it every 1 to 5 s\n"
              "Reader:: device link re-opened after 6 tries\n");
}

TEST(LinkKeeper, ALaterLossStartsAgainAtOneSecond) {
    platform::ManualClock clock;
    DroppedDevice device(clock, 0);
    LinkKeeper keeper("Reader", clock);
    testing::internal::CaptureStderr();
    for (int loss = 0; loss < 2; ++loss) {
        device.drop();
        const int64_t lostAt = clock.nowMs();
        while (!keeper.check(device)) clock.advance(100);
        EXPECT_EQ(clock.nowMs() - lostAt, 1000);
        EXPECT_EQ(keeper.tries(), 1);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("after 1 try\n") != std::string::npos, true);
}

TEST(LinkKeeper, ALinkThatNeverOpenedIsTriedOnTheSameScheduleWithoutTheLossLine) {
    platform::ManualClock clock(500);
    DroppedDevice device(clock, 3);
    device.drop();
    LinkKeeper keeper("Writer", clock);
    testing::internal::CaptureStderr();
    keeper.beginDown();
    EXPECT_TRUE(keeper.down());
    while (!keeper.check(device)) clock.advance(100);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Writer:: device link re-opened after 4 tries\n");
    EXPECT_EQ(device.openedAt, (std::vector<int64_t>{1500, 3500, 7500, 12500}));
    EXPECT_FALSE(keeper.down());
}

TEST(LinkKeeper, ARecordingIsNeverReopened) {
    platform::ManualClock clock;
    DroppedDevice device(clock, 0, false);
    device.drop();
    LinkKeeper keeper("Reader", clock);
    testing::internal::CaptureStderr();
    for (int step = 0; step < 100; ++step, clock.advance(100)) EXPECT_FALSE(keeper.check(device));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(device.openedAt.empty());
}

}  // namespace
