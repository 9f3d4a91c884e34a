// The rover's output link: frames dropped while the device is down or being re-opened, the re-open
// of a lost or never-opened device with its lines, frames restarting at an epoch's first frame; and
// the log folder made again under the running service.
#include "app/output_link.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/log_folder_watch.h"
#include "io/loopback_peers.h"
#include "io/tcp_stream.h"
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
    // Neither session took frames for kDeliveredMs: the trouble goes on unsaid after its loss line.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "OSR output:: device link lost; re-opening it after 1 s, the pause doubling up to 10 s\n");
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
    // The recovery is said once the rover has taken frames for kDeliveredMs.
    std::string said;
    for (int second = 0; said.empty() && second <= 20; ++second) {
        EXPECT_EQ(sendEpoch(link, device), 2);
        said = testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        if (said.empty()) clock.advance(1000);
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(clock.nowMs(), 1000 + OutputLink::kDeliveredMs);
    EXPECT_EQ(said, "OSR output:: device link re-opened after 1 try\n");
}

// A rover whose every session goes as its script says (the last letter repeats): 'R' refuses the
// connect, 'C' accepts and closes at once (it takes one frame; the next write finds the connection
// gone, as a TCP send after the peer's close does), 'S' stays and takes every frame.
class ScriptedRover : public StreamStub {
  public:
    ScriptedRover(platform::ManualClock& clock, std::string script)
        : m_clock(clock), m_script(std::move(script)) {}
    bool open() override {
        openedAt.push_back(m_clock.nowMs());
        m_session = m_script[std::min(openedAt.size(), m_script.size()) - 1];
        m_taken = 0;
        m_up = m_session != 'R';
        return m_up;
    }
    bool good() override { return m_up; }
    int64_t write(const char*, size_t n) override {
        if (!m_up) return 0;
        if (m_session == 'C' && m_taken == 1) {
            m_up = false;
            return 0;
        }
        ++m_taken;
        return static_cast<int64_t>(n);
    }
    std::vector<int64_t> openedAt;  // ms of every open()

  private:
    platform::ManualClock& m_clock;
    std::string m_script;
    char m_session = 'S';
    int m_taken = 0;
    bool m_up = false;
};

// The service's pace: an epoch each second, the link's look every kStepMs; the link starts down (the
// rover not listening yet), so the tries begin at once without a loss line.
TEST(OutputLink, ARoverThatRefusesOrClosesAtOnceIsTriedAfterDoublingPausesUntilItTakesFramesForAWhile) {
    const std::string count =
        "OSR output:: device link still not back after 8 tries (refused, or closed before any data); next "
        "try in 10 s\n";
    const struct {
        const char* what;
        std::string script;
        int64_t spanMs;
        std::vector<int64_t> openedAt;
        std::string lines;
    } cases[] = {
        // Each close is seen at the epoch after the open, and the pause runs from there.
        {"accepts and closes at once, for 65 s",
         "C",
         65000,
         {1000, 4000, 9000, 18000, 29000, 40000, 51000, 62000},
         count},
        // Frames from 9 s on: back once the rover has taken them over kDeliveredMs (2 s).
        {"refuses, closes at once, then takes frames",
         "RCS",
         40000,
         {1000, 3000, 8000},
         "OSR output:: device link re-opened after 3 tries\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::ManualClock clock;
        ScriptedRover rover(clock, c.script);
        OutputLink link(&rover, false, clock);
        testing::internal::CaptureStderr();
        while (clock.nowMs() < c.spanMs) {
            if (clock.nowMs() % 1000 == 0) {
                for (int number : {1005, 1075}) {
                    const std::string f = frame(number);
                    link.write(f.data(), f.size());
                }
            }
            link.step();
            clock.advance(OutputLink::kStepMs);
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.lines);
        EXPECT_EQ(rover.openedAt, c.openedAt);
    }
}

// The same over loopback TCP: a rover that accepts every connection and closes it at once. The send
// after its close brings its reset, and a later send fails: the link sees the loss at an epoch and
// tries again after pauses that double to 10 s; the trouble is said once by the link and once by the
// stream. (Should the reset come late, the loss is seen an epoch later: the pauses only grow.)
TEST(OutputLink, ATcpRoverThatAcceptsAndClosesAtOnceIsTriedAfterDoublingPauses) {
    corvane_test::RawListener peer;
    TcpStream device("127.0.0.1", peer.port(), true);
    ASSERT_TRUE(device.good());
    peer.accept().reset();  // accepted and closed at once
    platform::ManualClock clock;
    OutputLink link(&device, true, clock);
    std::vector<int64_t> reopenedAt;
    testing::internal::CaptureStderr();
    while (clock.nowMs() < 60000) {
        if (clock.nowMs() % 1000 == 0) {
            for (int number : {1005, 1075}) {
                const std::string f = frame(number);
                link.write(f.data(), f.size());
            }
        }
        if (link.step()) {
            reopenedAt.push_back(clock.nowMs());
            peer.accept().reset();
        }
        clock.advance(OutputLink::kStepMs);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    // At the latest, the loss is seen at the epoch after a re-open: 1, 4, 9, 18, 29, 40, 51 s.
    ASSERT_GE(reopenedAt.size(), 5u) << err;
    EXPECT_LE(reopenedAt.size(), 7u) << err;
    for (size_t i = 1; i < reopenedAt.size(); ++i) {
        const int64_t pause = std::min<int64_t>(1000 << i, LinkKeeper::kMaxRetryMs);
        EXPECT_GE(reopenedAt[i] - reopenedAt[i - 1], 1000 + pause) << i;
    }
    const auto count = [&err](const std::string& part) {
        int n = 0;
        for (size_t at = err.find(part); at != std::string::npos; at = err.find(part, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("OSR output:: device link lost"), 1) << err;
    EXPECT_EQ(count("re-opened"), 0) << err;
    EXPECT_EQ(count("TcpStream:: connection to 127.0.0.1:" + std::to_string(peer.port())), 1) << err;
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

// An output device that is always good and counts what it takes: a link over it must pass every
// frame, however often its thread looks at the device meanwhile.
class CountingDevice : public StreamStub {
  public:
    bool good() override {
        looks.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    int64_t write(const char*, size_t n) override {
        ++frames;
        return static_cast<int64_t>(n);
    }
    std::atomic<uint64_t> looks{0};  // good() calls, from the writer and from the link's thread
    uint64_t frames = 0;             // frames taken (the writer's thread only)
};

// The link's thread looks at the device without pause (a manual clock's sleep returns at once), so
// that a write that gave up whenever a look was going on would lose a share of the frames.
TEST(OutputLink, NoFrameIsDroppedOnAHealthyDeviceWhileTheLinkLooksAtIt) {
    platform::ManualClock clock;
    CountingDevice device;
    OutputLink link(&device, true, clock);
    link.start();
    constexpr uint64_t kFrames = 2000000;
    const std::string epoch[2] = {frame(1005), frame(1075)};
    uint64_t taken = 0;
    for (uint64_t i = 0; i < kFrames; ++i) {
        const std::string& f = epoch[i % 2];
        taken += link.write(f.data(), f.size()) == static_cast<int64_t>(f.size()) ? 1 : 0;
    }
    const uint64_t looksDuringWrites = device.looks.load();
    link.stop();
    EXPECT_EQ(taken, kFrames);
    EXPECT_EQ(device.frames, kFrames);
    EXPECT_GT(looksDuringWrites, kFrames + 1000);  // the thread did look meanwhile
    EXPECT_GT(clock.nowMs(), 1000 * OutputLink::kStepMs);
}

// A device whose send queue and takings follow a script: unsent() gives the bytes still unsent at
// each frame, and a frame may be taken only in part.
class QueueDevice : public StreamStub {
  public:
    int64_t unsent() override { return waiting; }
    int64_t write(const char* data, size_t n) override {
        const size_t k = cut ? n / 2 : n;
        sent.emplace_back(data, k);
        return static_cast<int64_t>(k);
    }
    int64_t waiting = 0;  // bytes the peer has not taken
    bool cut = false;     // the next frames are taken in part
    std::vector<std::string> sent;
};

// One frame of a script: its message number, the device's unsent bytes and cut flag when it is
// written, and whether it reaches the device.
struct GateStep {
    int number;
    int64_t waiting;
    bool cut;
    bool passes;
};

struct GateCase {
    const char* what;
    std::vector<GateStep> steps;
    std::string lines;  // said on standard error
};

TEST(EpochGate, APeerThatStopsReadingLosesWholeEpochsWithALineWhenItStopsAndWhenItReadsAgain) {
    const std::string stopped = "OSR output:: peer not reading; whole epochs dropped until it reads again\n";
    const GateCase cases[] = {
        {"a peer that reads gets every frame",
         {{1005, 0, false, true}, {1075, 0, false, true}, {1005, 0, false, true}, {1075, 0, false, true}},
         ""},
        {"bytes of the last frame still leaving do not cut the epoch",
         {{1005, 0, false, true}, {1075, 40, false, true}, {1005, 0, false, true}, {1075, 0, false, true}},
         ""},
        {"an epoch begun while bytes wait is dropped whole, until the queue is empty at an epoch start",
         {{1005, 0, false, true},
          {1075, 0, false, true},
          {1005, 300, false, false},
          {1075, 0, false, false},
          {1005, 300, false, false},
          {1075, 300, false, false},
          {1074, 0, false, false},
          {1005, 0, false, true},
          {1075, 0, false, true}},
         stopped + "OSR output:: peer reading again; 2 epochs dropped\n"},
        {"two stalls: two pairs of lines, one epoch each",
         {{1005, 0, false, true},
          {1005, 9, false, false},
          {1075, 0, false, false},
          {1005, 0, false, true},
          {1005, 9, false, false},
          {1005, 0, false, true},
          {1075, 0, false, true}},
         stopped + "OSR output:: peer reading again; 1 epoch dropped\n" + stopped +
             "OSR output:: peer reading again; 1 epoch dropped\n"},
        {"a frame taken in part: the rest of its epoch is not sent",
         {{1005, 0, true, true}, {1075, 0, false, false}, {1005, 0, false, true}, {1075, 0, false, true}},
         ""},
    };
    for (const GateCase& c : cases) {
        SCOPED_TRACE(c.what);
        QueueDevice device;
        // the gate alone, as the receiver's link has it, and inside the rover's link
        platform::ManualClock clock;
        OutputLink link(&device, true, clock);
        SharedOutput shared(&device);
        for (Stream* out : {static_cast<Stream*>(&link), static_cast<Stream*>(&shared)}) {
            device.sent.clear();
            testing::internal::CaptureStderr();
            std::vector<std::string> expected;
            for (const GateStep& step : c.steps) {
                device.waiting = step.waiting;
                device.cut = step.cut;
                const std::string f = frame(step.number);
                const int64_t r = out->write(f.data(), f.size());
                EXPECT_EQ(r > 0, step.passes) << step.number;
                if (step.passes) expected.push_back(step.cut ? f.substr(0, f.size() / 2) : f);
            }
            EXPECT_EQ(testing::internal::GetCapturedStderr(), c.lines);
            EXPECT_EQ(device.sent, expected);
        }
    }
}

// Frame of the message number whose payload (kPayload bytes) carries an epoch's index.
constexpr size_t kPayload = 300;
std::string indexedFrame(int number, uint32_t index) {
    std::string f(kPayload + 6, '\0');
    f[0] = static_cast<char>(0xD3);
    f[1] = static_cast<char>(kPayload >> 8);
    f[2] = static_cast<char>(kPayload & 0xFF);
    f[3] = static_cast<char>(number >> 4);
    f[4] = static_cast<char>((number & 0xF) << 4);
    std::memcpy(&f[5], &index, sizeof index);
    return f;
}

// (message number, epoch index) of every frame of a byte stream of indexedFrame()s; a cut frame at
// the end is given as number -1.
std::vector<std::pair<int, uint32_t>> framesOf(const std::string& bytes) {
    std::vector<std::pair<int, uint32_t>> out;
    const size_t size = kPayload + 6;
    for (size_t at = 0; at < bytes.size(); at += size) {
        if (bytes.size() - at < size || static_cast<uint8_t>(bytes[at]) != 0xD3) {
            out.emplace_back(-1, 0);
            break;
        }
        uint32_t index;
        std::memcpy(&index, &bytes[at + 5], sizeof index);
        out.emplace_back(
            (static_cast<uint8_t>(bytes[at + 3]) << 4) | (static_cast<uint8_t>(bytes[at + 4]) >> 4), index);
    }
    return out;
}

// Everything the peer can read until it has been silent for 300 ms.
std::string drain(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 300) <= 0) break;
        const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        if (r <= 0) break;
        out.append(buf, static_cast<size_t>(r));
    }
    return out;
}

// A rover over loopback with a small receive window stops reading while 200 epochs are made, then
// reads again: it gets whole epochs, of those made before its window closed only what its buffer
// and the rest of one epoch hold, then at once the next epoch made; the stall is said in two lines.
// The same through the rover's link and on a receiver's link that carries the frames back.
TEST(EpochGate, ARoverThatStopsReadingGetsNoStaleEpochWhenItReadsAgain) {
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "receiver link" : "rover link");
        corvane_test::Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const int small = 1024;
        ::setsockopt(listener.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        const sockaddr_in a = corvane_test::loopback(0);
        ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
        ::listen(listener.get(), 4);
        TcpStream device("127.0.0.1", corvane_test::localPort(listener.get()), true);
        corvane_test::Fd rover(::accept(listener.get(), nullptr, nullptr));
        ASSERT_TRUE(device.good());
        int window = 0;
        socklen_t len = sizeof window;
        ::getsockopt(rover.get(), SOL_SOCKET, SO_RCVBUF, &window, &len);

        platform::ManualClock clock;
        OutputLink link(&device, true, clock);
        SharedOutput receiverLink(&device);
        Stream& out = shared ? static_cast<Stream&>(receiverLink) : static_cast<Stream&>(link);
        auto sendEpoch = [&out](uint32_t index) {
            for (int number : {1005, 1075}) {
                const std::string f = indexedFrame(number, index);
                out.write(f.data(), f.size());
            }
        };
        const size_t epochBytes = 2 * (kPayload + 6);
        std::string got;
        for (uint32_t i = 0; i < 5; ++i) {  // the rover reads each epoch
            sendEpoch(i);
            got += corvane_test::recvExactly(rover.get(), epochBytes);
        }
        testing::internal::CaptureStderr();
        for (uint32_t i = 5; i < 205; ++i) sendEpoch(i);  // the rover reads nothing meanwhile
        const std::string held = drain(rover.get());
        sendEpoch(205);
        const std::string after = corvane_test::recvExactly(rover.get(), epochBytes);
        const std::string lines = testing::internal::GetCapturedStderr();

        const auto frames = framesOf(got + held + after);
        ASSERT_FALSE(frames.empty());
        EXPECT_NE(frames.back().first, -1) << "a cut frame";
        std::vector<uint32_t> epochs;
        for (size_t k = 0; k < frames.size(); k += 2) {
            ASSERT_LT(k + 1, frames.size());
            EXPECT_EQ(frames[k].first, 1005);
            EXPECT_EQ(frames[k + 1], std::make_pair(1075, frames[k].second));
            epochs.push_back(frames[k].second);
        }
        // epochs 0 .. 4 + kept, then 205
        const size_t kept = held.size() / epochBytes;
        EXPECT_EQ(held.size(), kept * epochBytes);
        EXPECT_LE(held.size(), static_cast<size_t>(window) + epochBytes);
        ASSERT_EQ(epochs.size(), 5 + kept + 1);
        for (size_t k = 0; k < 5 + kept; ++k) EXPECT_EQ(epochs[k], k);
        EXPECT_EQ(epochs.back(), 205u);
        EXPECT_EQ(lines,
                  "OSR output:: peer not reading; whole epochs dropped until it reads again\n"
                  "OSR output:: peer reading again; " +
                      std::to_string(200 - kept) + " epochs dropped\n");
    }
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
