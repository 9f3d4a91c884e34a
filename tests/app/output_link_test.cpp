// The rover's output link: frames dropped while the device is down or being re-opened, the re-open
// of a lost or never-opened device with its lines, frames restarting at an epoch's first frame; and
// the log folder made again under the running service.
#include "app/output_link.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/log_folder_watch.h"
#include "stream_stub.h"

namespace {

// An output device that keeps what it is sent; down until open() has been called `failures` times.
class RoverDevice : public StreamStub {
  public:
    explicit RoverDevice(int failures, bool up) : m_failures(failures), m_up(up) {}
    bool open() override {
        ++opens;
        m_up = m_failures-- <= 0;
        return m_up;
    }
    bool good() override { return m_up; }
    int64_t write(const char* data, size_t n) override {
        if (!m_up) return 0;
        sent.emplace_back(data, n);
        return static_cast<int64_t>(n);
    }
    void drop() { m_up = false; }

    std::vector<std::string> sent;  // every frame that reached the device
    int opens = 0;

  private:
    int m_failures;
    bool m_up;
};

// A whole RTCM 3 frame of the message number (payload of 3 bytes, CRC bytes left zero).
std::string frame(int number) {
    std::string f(9, '\0');
    f[0] = static_cast<char>(0xD3);
    f[2] = 3;
    f[3] = static_cast<char>(number >> 4);
    f[4] = static_cast<char>((number & 0xF) << 4);
    return f;
}

// Both frames of one epoch through the link; the frames the device got from them.
int sendEpoch(OutputLink& link, RoverDevice& device) {
    const size_t before = device.sent.size();
    for (int number : {1005, 1075}) {
        const std::string f = frame(number);
        link.write(f.data(), f.size());
    }
    return static_cast<int>(device.sent.size() - before);
}

TEST(OutputLink, FramesPassWhileConnectedAndAreDroppedWhileDownUntilTheReopenAndAnEpochStart) {
    platform::ManualClock clock;
    RoverDevice device(1, true);
    OutputLink link(&device, true, clock);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(link.connected());
    EXPECT_EQ(sendEpoch(link, device), 2);
    device.drop();  // the rover went away: seen by the device at a write
    EXPECT_EQ(sendEpoch(link, device), 0);
    EXPECT_FALSE(link.connected());
    int reopenedAt = -1;
    for (int step = 0; step < 50 && reopenedAt < 0; ++step) {
        if (link.step()) reopenedAt = static_cast<int>(clock.nowMs());
        EXPECT_EQ(sendEpoch(link, device), link.connected() ? 2 : 0);  // nothing kept for later
        clock.advance(OutputLink::kStepMs);
    }
    EXPECT_EQ(reopenedAt, 3000);  // a failed try at 1 s, the next 2 s later
    EXPECT_EQ(device.opens, 2);
    // A re-open between an epoch's two frames: its MSM frame is not sent without its 1005.
    device.drop();
    while (!link.step()) clock.advance(OutputLink::kStepMs);
    const std::string msm = frame(1075);
    EXPECT_EQ(link.write(msm.data(), msm.size()), 0);
    EXPECT_EQ(sendEpoch(link, device), 2);
    EXPECT_EQ(device.sent.back(), frame(1075));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "OSR output:: device link lost; re-opening it every 1 to 5 s\n"
              "OSR output:: device link re-opened after 2 tries\n"
              "OSR output:: device link lost; re-opening it every 1 to 5 s\n"
              "OSR output:: device link re-opened after 1 try\n");
}

TEST(OutputLink, ADeviceThatNeverOpenedIsTriedWithoutALossLine) {
    platform::ManualClock clock;
    RoverDevice device(0, false);
    OutputLink link(&device, false, clock);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(link.connected());
    EXPECT_EQ(sendEpoch(link, device), 0);
    while (!link.step()) clock.advance(OutputLink::kStepMs);
    EXPECT_EQ(clock.nowMs(), 1000);
    EXPECT_TRUE(link.connected());
    EXPECT_EQ(sendEpoch(link, device), 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "OSR output:: device link re-opened after 1 try\n");
}

// A device whose open() waits until the test lets it go: a connect that takes a while.
class SlowDevice : public RoverDevice {
  public:
    SlowDevice() : RoverDevice(0, false) {}
    bool open() override {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_opening = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_release; });
        }
        return RoverDevice::open();
    }
    void waitOpening() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_opening; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_release = true;
        m_changed.notify_all();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_opening = false;
    bool m_release = false;
};

TEST(OutputLink, AFrameMadeDuringAReopenIsDroppedAtOnce) {
    platform::ManualClock clock;
    SlowDevice device;
    OutputLink link(&device, false, clock);
    clock.advance(1000);
    testing::internal::CaptureStderr();
    std::thread opener([&link] { link.step(); });
    device.waitOpening();
    EXPECT_EQ(sendEpoch(link, device), 0);  // returns although the open is still going on
    device.release();
    opener.join();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(sendEpoch(link, device), 2);
}

TEST(OutputLink, TheThreadStartsAndStopsSafely) {
    platform::ManualClock clock;
    RoverDevice device(0, true);
    {
        OutputLink link(&device, true, clock);
        link.stop();  // before any start
        link.start();
        link.start();  // a second start does nothing
        link.stop();
        link.stop();
        link.start();  // destroyed while running
    }
    EXPECT_EQ(device.opens, 0);  // a connected device is left alone
}

class TempFolder {
  public:
    TempFolder() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "corvane_app_XXXXXX").string();
        EXPECT_NE(mkdtemp(tmpl.data()), nullptr);
        m_path = tmpl;
    }
    ~TempFolder() { std::filesystem::remove_all(m_path); }
    std::string path() const { return m_path; }

  private:
    std::string m_path;
};

TEST(LogFolderWatch, AFolderDeletedIsSaidOnceMadeAgainAndTheLogsReopened) {
    TempFolder tmp;
    struct Case {
        std::string folder;  // the log folder, as given
        bool makeable;       // it can be made again
        std::string line;    // said once
    };
    // A folder below a regular file cannot be made again.
    std::ofstream(tmp.path() + "/plain") << "x";
    const Case cases[] = {
        {tmp.path() + "/log/", true,
         "corvane::main: log folder " + tmp.path() +
             "/log/ is gone; made it again, "
             "the logs go on there\n"},
        {tmp.path() + "/a/b", true,
         "corvane::main: log folder " + tmp.path() +
             "/a/b is gone; made it again, "
             "the logs go on there\n"},
        {tmp.path() + "/plain/log", false,
         "corvane::main: log folder " + tmp.path() +
             "/plain/log is gone; it "
             "cannot be made again now; trying at every check\n"},
    };
    for (const Case& c : cases) {
        for (const bool second : {false, true}) {
            SCOPED_TRACE(c.folder + (second ? " with a second stream" : ""));
            std::filesystem::create_directories(c.makeable ? c.folder : tmp.path());
            std::ostringstream err, alsoTo;
            int reopened = 0;
            std::string saidBeforeReopen;
            LogFolderWatch watch(
                c.folder,
                [&] {
                    ++reopened;
                    saidBeforeReopen = err.str() + alsoTo.str();
                },
                err, second ? &alsoTo : nullptr);
            if (c.makeable) {
                EXPECT_FALSE(watch.check());  // there: nothing happens
                std::filesystem::remove_all(tmp.path() +
                                            (c.folder.find("/a/") != std::string::npos ? "/a" : "/log"));
            }
            EXPECT_EQ(watch.check(), c.makeable);
            EXPECT_FALSE(watch.check());
            EXPECT_EQ(err.str(), c.line);
            // The second stream (the process's standard error while the first goes to the console's
            // file) gets the same line.
            EXPECT_EQ(alsoTo.str(), second ? c.line : "");
            EXPECT_EQ(reopened, c.makeable ? 1 : 0);
            // The logs are opened again before the line, so that it lands in the console's new file.
            EXPECT_EQ(saidBeforeReopen, "");
            EXPECT_EQ(std::filesystem::is_directory(c.folder), c.makeable);
        }
    }
}

// At start, before any log is opened: a missing folder is made with its parents and said; one that
// cannot be made refuses the start with the system's reason; one that is there says nothing.
TEST(LogFolderWatch, AMissingFolderIsMadeAtStartOrTheStartIsRefused) {
    TempFolder tmp;
    std::ofstream(tmp.path() + "/plain") << "x";
    const struct {
        std::string folder;
        bool ok;
        std::string line;
    } cases[] = {
        {tmp.path(), true, ""},
        {tmp.path() + "/a/b/c/", true,
         "corvane::main: log folder " + tmp.path() + "/a/b/c/ did not exist; made it\n"},
        {tmp.path() + "/plain/log", false,
         "corvane::main: log folder " + tmp.path() + "/plain/log cannot be made: Not a directory\n"},
        {tmp.path() + "/plain", false,
         "corvane::main: log folder " + tmp.path() + "/plain cannot be made: Not a directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        std::ostringstream err;
        EXPECT_EQ(prepareLogFolder(c.folder, err), c.ok);
        EXPECT_EQ(err.str(), c.line);
        EXPECT_EQ(std::filesystem::is_directory(c.folder), c.ok);
    }
}

}  // namespace
