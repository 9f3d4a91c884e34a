// The watchdog loop driven by a manual clock, a scripted probe and a fake NTRIP client: every
// stop and restart rule, the run-time limit and the exact console lines.
#include "app/watchdog.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "correction/ntrip_stand_in_caster.h"
#include "engine/captured_output.h"

namespace {

// What one check sees.
struct Check {
    int receiverRate;
    int ntripRate;
    bool online;
    CasterSeen seen = CasterSeen::Unknown;  // what the client's connections showed (with casterSeen set)
};

struct Harness {
    platform::ManualClock clock{1000};
    std::atomic<bool> running{true};
    std::ostringstream out;
    char* errBuf = nullptr;
    size_t errLen = 0;
    FILE* err = open_memstream(&errBuf, &errLen);
    std::vector<Check> script;
    size_t next = 0;    // the check being run
    size_t checks = 0;  // checks begun
    int probes = 0;     // calls of the internet probe
    int state = 0;      // client state word
    int stops = 0, starts = 0;
    std::vector<int> stateAtStart;
    std::vector<double> checkTimes;  // elapsed seconds at each check

    ~Harness() {
        std::fclose(err);
        std::free(errBuf);
    }

    WatchdogIo io(bool client = true) {
        WatchdogIo io;
        io.hasClient = client;
        // The receiver rate is the first thing a check reads: it moves the script on.
        io.receiverRate = [this] {
            checkTimes.push_back(static_cast<double>(clock.nowMs() - 1000) / 1000.0);
            next = checks++;
            if (checks == script.size()) running = false;  // the loop ends after the last check
            return script.at(next).receiverRate;
        };
        io.ntripRate = [this] { return script.at(next).ntripRate; };
        io.online = [this] {
            ++probes;
            return script.at(next).online;
        };
        io.ntripStop = [this] {
            ++stops;
            out << "<stop>";
        };
        io.ntripStart = [this] {
            ++starts;
            stateAtStart.push_back(state);
            out << "<start>";
        };
        io.ntripState = [this] { return state; };
        io.exchangeNtripState = [this](int v) {
            const int old = state;
            state = v;
            return old;
        };
        io.wallSeconds = [] { return 1700000000.25; };
        io.clock = &clock;
        io.running = &running;
        io.out = &out;
        io.errorOut = err;
        return io;
    }

    std::string errors() {
        std::fflush(err);
        return std::string(errBuf, errLen);
    }
};

const std::string kStamp = "[1700000000.250000]";
const std::string kErrConnected =
    "\033[31m[ERROR] \033[0mGPS DR: 10.000000, NTRIP DR: 0.000000 (connected)\n";
const std::string kStop = "[INFO] NTRIP stopping...\n<stop>\033[32m  OK\033[39m\n";
const std::string kRestart2 = "[INFO] Ntrip restart...(2)\n<start>\033[32m  OK\033[39m\n";
const std::string kRestart1 = "[INFO] Ntrip restart...(1)\n<start>\033[32m  OK\033[39m\n";
const std::string kLost = "\033[31m[INFO] Lost Internet Connection\033[39m\n";
const std::string kReconnected = "\033[32m[INFO] Reconnected Internet\033[39m\n";
const std::string kBreak = "[INFO] break loop\n";

std::string repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

TEST(Watchdog, SaysNothingWhileEverythingDeliversAndEndsAfterTheRunTime) {
    Harness h;
    h.script.assign(100, Check{10, 10, true});
    WatchdogIo io = h.io();
    runWatchdog(io, 1);
    EXPECT_EQ(h.out.str(), kBreak);
    EXPECT_EQ(h.errors(), "");
    // 121 sleeps of 0.5 s; checks every 3.5 s (3 s after the end of a check, seen at the next tick)
    EXPECT_EQ(h.clock.nowMs() - 1000, 121 * 500);
    ASSERT_GE(h.checkTimes.size(), 2u);
    EXPECT_DOUBLE_EQ(h.checkTimes[0], 3.5);
    EXPECT_DOUBLE_EQ(h.checkTimes[1], 7.0);
    EXPECT_EQ(h.stops + h.starts, 0);
}

TEST(Watchdog, StopsAndRestartsASilentClientAtTheSixthCheckWhenOnline) {
    Harness h;
    h.script.assign(7, Check{10, 0, true});
    WatchdogIo io = h.io();
    runWatchdog(io, 0);
    const std::string expected = repeat(kStamp, 6) + kStop + kRestart2 + kStamp + kBreak;
    EXPECT_EQ(h.out.str(), expected);
    EXPECT_EQ(h.errors(), repeat(kErrConnected, 7));
    EXPECT_EQ(h.stops, 1);
    EXPECT_EQ(h.starts, 1);
}

TEST(Watchdog, ACasterWithoutGnssDataIsStoppedAtOnceAndRestartedAfter30s) {
    Harness h;
    h.state = 4;
    h.script.assign(12, Check{10, 0, true});
    WatchdogIo io = h.io();
    runWatchdog(io, 0);
    ASSERT_EQ(h.stops, 1);
    ASSERT_EQ(h.starts, 1);
    EXPECT_EQ(h.stateAtStart.at(0), 0);  // the word is cleared just before the restart
    // stopped at the first check (3.5 s); checks every 3.5 s; first check past 33.5 s is at 35 s
    const std::string out = h.out.str();
    const size_t stop = out.find(kStop);
    const size_t restart = out.find(kRestart2);
    ASSERT_NE(stop, std::string::npos);
    ASSERT_NE(restart, std::string::npos);
    EXPECT_EQ(out.substr(0, stop), kStamp);
    // stamps between: checks 2..10 (7 s .. 35 s) each print their ERROR stamp
    EXPECT_EQ(out.substr(stop + kStop.size(), restart - stop - kStop.size()), repeat(kStamp, 9));
    EXPECT_DOUBLE_EQ(h.checkTimes.at(9), 35.0);
}

TEST(Watchdog, KeepsAStoppedClientDownWhileOfflineAndRestartsItOnReconnection) {
    Harness h;
    // 6 silent checks offline: counting goes on while the client runs and stops it at the sixth;
    // two more offline checks leave it stopped; then the internet returns.
    for (int i = 0; i < 8; ++i) h.script.push_back({10, 0, false});
    h.script.push_back({10, 0, true});
    WatchdogIo io = h.io();
    runWatchdog(io, 0);
    const std::string expected = kStamp + kLost + repeat(kStamp, 5) + kStop + repeat(kStamp, 2) + kStamp +
                                 kReconnected + kRestart1 + kBreak;
    EXPECT_EQ(h.out.str(), expected);
    EXPECT_EQ(h.stops, 1);
    EXPECT_EQ(h.starts, 1);
    const std::string err = h.errors();
    EXPECT_NE(err.find("(lost)"), std::string::npos);
    EXPECT_NE(err.find("(connected)"), std::string::npos);
}

TEST(Watchdog, LostInternetWhileEverythingDeliversIsNotReported) {
    Harness h;
    h.script = {{10, 10, false}, {10, 10, false}, {10, 10, true}};
    WatchdogIo io = h.io();
    runWatchdog(io, 0);
    EXPECT_EQ(h.out.str(), kBreak);
    EXPECT_EQ(h.errors(), "");
}

// The probe is a connection to the caster: it is made only when its answer is used, never while
// the client delivers data (a minute of healthy checks opens no connection at all).
TEST(Watchdog, ProbesTheCasterOnlyWhileTheClientIsSilentOrStopped) {
    struct Case {
        const char* what;
        std::vector<Check> script;
        bool client;
        int probes;
    };
    const std::vector<Case> cases = {
        {"a healthy minute", std::vector<Check>(17, Check{10, 10, true}), true, 0},
        {"a silent receiver, a delivering client", std::vector<Check>(4, Check{0, 10, true}), true, 0},
        {"a silent client", std::vector<Check>(4, Check{10, 0, true}), true, 4},
        {"a silent client, then data again",
         {{10, 0, true}, {10, 0, true}, {10, 7, true}, {10, 7, false}},
         true,
         2},
        // stopped at the sixth check, the client is silent until the restart at the seventh
        {"a client stopped and restarted", std::vector<Check>(8, Check{10, 0, true}), true, 8},
        {"no client", std::vector<Check>(3, Check{0, 0, true}), false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        h.script = c.script;
        WatchdogIo io = h.io(c.client);
        runWatchdog(io, 0);
        EXPECT_EQ(h.checks, c.script.size());
        EXPECT_EQ(h.probes, c.probes);
    }
}

// The client's own connections stand for the probe: a caster that accepted them (whatever it
// answered) is reachable without a probe, the status line says when it refuses or fails the
// request, and a stopped client is restarted as when the probe reaches the caster.
TEST(Watchdog, ACasterTheClientReachesIsNotProbedAndItsRefusalIsSaid) {
    const struct {
        const char* what;
        CasterSeen seen;
        bool probe;         // the probe's answer
        int probes;         // probes made in the seven checks
        const char* reach;  // the status line's word
        int starts;         // restarts after the stop at the sixth check
    } cases[] = {
        {"a caster refusing the request", CasterSeen::Refusing, false, 0, "refused", 1},
        {"a caster failing the request above TCP", CasterSeen::Failing, false, 0, "caster error", 1},
        {"a caster that accepted a connection", CasterSeen::Reached, false, 0, "connected", 1},
        {"a caster not reached, the probe reaches it", CasterSeen::Unknown, true, 7, "connected", 1},
        {"a caster not reached, nor by the probe", CasterSeen::Unknown, false, 7, "lost", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        h.script.assign(7, Check{10, 0, c.probe, c.seen});
        WatchdogIo io = h.io();
        io.casterSeen = [&h] { return h.script.at(h.next).seen; };
        runWatchdog(io, 0);
        EXPECT_EQ(h.probes, c.probes);
        EXPECT_EQ(h.errors(),
                  repeat(std::string("\033[31m[ERROR] \033[0mGPS DR: 10.000000, NTRIP DR: 0.000000 (") +
                             c.reach + ")\n",
                         7));
        EXPECT_EQ(h.stops, 1);
        EXPECT_EQ(h.starts, c.starts);
    }
}

TEST(Watchdog, WhatTheClientsContactShowsOfTheCaster) {
    using F = NanoNTRIP::Failure;
    const struct {
        const char* what;
        uint64_t acceptedAtLastCheck;
        NanoNTRIP::Contact contact;
        CasterSeen seen;
    } cases[] = {
        {"never reached", 0, {0, false, F::None}, CasterSeen::Unknown},
        {"the latest connect failed, none accepted since the last check",
         3,
         {3, false, F::Transport},
         CasterSeen::Unknown},
        {"the latest connect failed, one accepted since the last check",
         2,
         {3, false, F::Transport},
         CasterSeen::Reached},
        {"the latest connect accepted, no failure", 3, {3, true, F::None}, CasterSeen::Reached},
        {"a refusal in a long pause: nothing since the last check",
         5,
         {5, true, F::Refused},
         CasterSeen::Refusing},
        {"a 503", 4, {5, true, F::Status}, CasterSeen::Failing},
        {"a garbled answer", 4, {5, true, F::Answer}, CasterSeen::Failing},
        {"a connection closed at once", 4, {5, true, F::Transport}, CasterSeen::Failing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t accepted = c.acceptedAtLastCheck;
        EXPECT_EQ(casterSeenFrom(c.contact, accepted), c.seen);
        EXPECT_EQ(accepted, c.contact.accepted);
    }
}

// Points a client at the mountpoint TRIVE of a caster on 127.0.0.1 at port.
void aimAt(NanoNTRIP& client, uint16_t port) {
    NanoNTRIP::_ntrip_param p;
    p.server = "127.0.0.1";
    p.port = port;
    p.mountpoint = "TRIVE";
    client.setParameters(p);
}

// The client's clock in the test below: its pauses wait until the gate opens, then pass at once.
class GateClock final : public platform::Clock {
  public:
    int64_t nowMs() const override { return m_now.load(); }
    void sleepMs(int64_t ms) override {
        while (!m_open.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        m_now.fetch_add(ms);
    }
    void open() { m_open = true; }

  private:
    std::atomic<int64_t> m_now{0};
    std::atomic<bool> m_open{false};
};

// The status line over a real client, read as the service reads it, while the receiver is away: a
// caster that closes the client's connection at once (as while it restarts) is said to fail; once it
// accepts the next request and its data flow, the line says "connected", not the failure before.
TEST(Watchdog, TheStatusLineTellsTheCastersSessionOnceItsDataFlow) {
    std::atomic<bool> ending{false};
    ntrip_test::StandInCaster caster(
        {{ntrip_test::StandInCaster::close()},
         {ntrip_test::StandInCaster::send("HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\n\r\n" +
                                          std::string("\xd3\x00\x02\x55\x66\x76\xa6\xd5", 8)),
          ntrip_test::StandInCaster::wait([&] { return ending.load(); })}});
    GateClock clientClock;  // holds the client in its pause after the first attempt
    NanoNTRIP client(clientClock);
    aimAt(client, caster.port());
    std::atomic<bool> data{false};
    client.m_dataCallback = [&](unsigned char*, int, bool isData, bool, void*) {
        if (isData) data = true;
    };

    Harness h;
    h.script = {{0, 0, true}, {0, 2280, true}, {0, 2280, true}};
    WatchdogIo io = h.io();
    uint64_t acceptedAtLastCheck = 0;
    io.casterSeen = [&] { return casterSeenFrom(client.contact(), acceptedAtLastCheck); };
    io.atCheck = [&] {
        if (h.checks == 0) {
            // in the pause after the connection the caster closed
            EXPECT_TRUE(ntrip_test::waitUntil([&] {
                const NanoNTRIP::Contact c = client.contact();
                return c.accepted == 1 && c.lastFailure != NanoNTRIP::Failure::None;
            }));
        } else if (h.checks == 1) {
            clientClock.open();
            EXPECT_TRUE(ntrip_test::waitUntil([&] { return data.load(); }));
        }
    };
    const auto console = corvane_test::capture([&] {
        client.start(false);
        runWatchdog(io, 0);
        clientClock.open();
        ending = true;
        client.stop();
    });
    EXPECT_EQ(h.errors(),
              "\033[31m[ERROR] \033[0mGPS DR: 0.000000, NTRIP DR: 0.000000 (caster error)\n" +
                  repeat("\033[31m[ERROR] \033[0mGPS DR: 0.000000, NTRIP DR: 2280.000000 (connected)\n", 2))
        << console.out << console.err;
    EXPECT_EQ(h.probes, 0);
}

// Life is a valid frame: a client that receives bytes but no valid RTCM 3 frame over its checks (a
// caster stuck in a message that never ends) is silent, stopped at the sixth such check and restarted,
// its byte rate still given by the status line; one whose frames come is never stopped.
TEST(Watchdog, AClientWithBytesButNoFrameIsSilent) {
    const struct {
        const char* what;
        std::vector<int> framesAt;  // frames the client got since the check before, at each check
        int stops;
        int errorLines;
    } cases[] = {
        {"a frame at every check", std::vector<int>(8, 3), 0, 0},
        {"bytes without a frame", std::vector<int>(8, 0), 1, 8},
        {"a frame at every fifth check", {0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 0, 8},
        {"frames, then bytes without one", {2, 2, 0, 0, 0, 0, 0, 0}, 1, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        h.script.assign(c.framesAt.size(), Check{10, 2, true});  // 2 bytes a second at every check
        WatchdogIo io = h.io();
        uint64_t frames = 0;
        size_t read = 0;  // frame counts read: one before the first check, then one a check
        io.ntripCorrections = [&] {
            if (read++ > 0) frames += static_cast<uint64_t>(c.framesAt.at(h.next));
            return frames;
        };
        runWatchdog(io, 0);
        EXPECT_EQ(h.stops, c.stops);
        EXPECT_EQ(h.starts, c.stops);
        const std::string err = h.errors();
        EXPECT_EQ(err, repeat("\033[31m[ERROR] \033[0mGPS DR: 10.000000, NTRIP DR: 2.000000 (connected)\n",
                              c.errorLines));
        EXPECT_EQ(h.probes, 0);  // a client that gets bytes reaches the caster
    }
}

TEST(Watchdog, ASilentReceiverAloneIsReportedAndNeverStopsAnything) {
    Harness h;
    h.script.assign(8, Check{0, 10, true});
    WatchdogIo io = h.io();
    runWatchdog(io, 0);
    EXPECT_EQ(h.out.str(), repeat(kStamp, 8) + kBreak);
    EXPECT_EQ(h.errors(),
              repeat("\033[31m[ERROR] \033[0mGPS DR: 0.000000, NTRIP DR: 10.000000 (connected)\n", 8));
    EXPECT_EQ(h.stops + h.starts, 0);
}

// A receiver that sends `bytes` every periodMs from phaseMs on, the last at stopMs (ms since the
// watchdog's start), read as the service reads it: its datarate(true), the bytes per whole second
// since the last reading.
struct PacedReceiver {
    const platform::Clock& clock;
    int64_t periodMs;
    int64_t phaseMs;
    int64_t stopMs = INT64_MAX;
    uint64_t bytes = 1000;
    int64_t startMs = clock.nowMs();
    int64_t referenceMs = startMs;
    uint64_t atReference = 0;

    uint64_t sentBy(int64_t ms) const {
        const int64_t last = std::min(ms - startMs, stopMs);
        return last < phaseMs ? 0 : static_cast<uint64_t>((last - phaseMs) / periodMs + 1) * bytes;
    }
    int rate() {
        const int64_t now = clock.nowMs();
        const uint64_t total = sentBy(now);
        const int64_t elapsed = now / 1000 - referenceMs / 1000;
        const int r =
            elapsed > 0 ? static_cast<int>((total - atReference) / static_cast<uint64_t>(elapsed)) : 0;
        atReference = total;
        referenceMs = now;
        return r;
    }
};

// The receiver is judged over its last three checks (about 10.5 s), not over one: a receiver that sends
// every 5 s (or 9 s) is never said to deliver nothing, while one that fell silent is said from 10.5 to
// 14 s after its last byte on, before its link is cut as silent at 15 s.
TEST(Watchdog, TheReceiverIsJudgedOverAWindowThatHoldsOneOfItsEpochs) {
    const struct {
        const char* what;
        int64_t periodMs, phaseMs, stopMs;
        std::vector<double> zeroAt;  // s of the checks whose line says GPS DR 0
    } cases[] = {
        {"every second", 1000, 0, INT64_MAX, {}},
        {"every 5 s", 5000, 0, INT64_MAX, {}},
        {"every 5 s, 1.7 s later", 5000, 1700, INT64_MAX, {}},
        {"every 5 s, 3.4 s later", 5000, 3400, INT64_MAX, {}},
        {"every 9 s", 9000, 0, INT64_MAX, {}},
        // the last bytes at 20 s; checks every 3.5 s
        {"every second, silent from 20 s on", 1000, 0, 20000, {31.5, 35, 38.5, 42, 45.5, 49, 52.5, 56, 59.5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        h.script.assign(17, Check{0, 10, true});  // the client delivers: only the receiver is judged
        WatchdogIo io = h.io();
        PacedReceiver receiver{h.clock, c.periodMs, c.phaseMs, c.stopMs};
        io.receiverRate = [&, scripted = io.receiverRate] {
            scripted();
            return receiver.rate();
        };
        io.wallSeconds = [&h] { return static_cast<double>(h.clock.nowMs() - 1000) / 1000.0; };
        runWatchdog(io, 0);
        std::vector<double> zeroAt;  // the stamps of the ERROR lines
        const std::string out = h.out.str();
        const std::regex stamp(R"(\[(\d+\.\d+)\])");
        for (auto m = std::sregex_iterator(out.begin(), out.end(), stamp); m != std::sregex_iterator(); ++m)
            zeroAt.push_back(std::stod((*m)[1].str()));
        EXPECT_EQ(zeroAt, c.zeroAt) << h.out.str();
        const std::string err = h.errors();
        size_t lines = 0;
        const std::string zero = "GPS DR: 0.000000, NTRIP DR: 10.000000";
        for (size_t at = err.find(zero); at != std::string::npos; at = err.find(zero, at + 1)) ++lines;
        EXPECT_EQ(lines, c.zeroAt.size()) << err;
        if (!c.zeroAt.empty()) {
            EXPECT_LE(c.zeroAt.front() - static_cast<double>(c.stopMs) / 1000.0, 14.0);
        }
    }
}

// A receiver whose messages come further apart (its pace: the longest interval between them of late,
// as its reader saw it) is judged over the checks that span one and a half times that interval: one that
// sends every 10 s or 20 s is never said to deliver nothing while its epochs come, at any phase; one that
// falls silent is said once that span has passed without a byte (nor before its first epoch does it
// deliver). Without the pace, a window of three
// checks misses the epochs of a receiver sending every 20 s.
TEST(Watchdog, TheReceiversWindowFollowsItsPace) {
    const struct {
        const char* what;
        int64_t periodMs, phaseMs, stopMs, paceMs;
        int checks;
        std::vector<double> zeroAt;  // s of the checks whose line says GPS DR 0
    } cases[] = {
        {"every 10 s", 10000, 0, INT64_MAX, 10000, 30, {}},
        {"every 10 s, 3.3 s later", 10000, 3300, INT64_MAX, 10000, 30, {}},
        // (before the first epoch comes, the receiver has delivered nothing)
        {"every 10 s, 6.7 s later", 10000, 6700, INT64_MAX, 10000, 30, {3.5}},
        {"every 20 s", 20000, 0, INT64_MAX, 20000, 30, {}},
        {"every 20 s, 7 s later", 20000, 7000, INT64_MAX, 20000, 30, {3.5}},
        {"every 20 s, 13.5 s later", 20000, 13500, INT64_MAX, 20000, 30, {3.5, 7, 10.5}},
        {"every 60 s, 30 s later",
         60000,
         30000,
         INT64_MAX,
         60000,
         60,
         {3.5, 7, 10.5, 14, 17.5, 21, 24.5, 28}},
        // the last bytes at 40 s: said from 31.5 s of silence on (the checks spanning 30 s or more)
        {"every 20 s, silent from 40 s on", 20000, 0, 40000, 20000, 24, {73.5, 77, 80.5, 84}},
        {"every 20 s, judged over three checks", 20000, 0, INT64_MAX, 0, 12, {14, 17.5, 31.5, 35, 38.5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        h.script.assign(static_cast<size_t>(c.checks), Check{0, 10, true});
        WatchdogIo io = h.io();
        PacedReceiver receiver{h.clock, c.periodMs, c.phaseMs, c.stopMs};
        io.receiverRate = [&, scripted = io.receiverRate] {
            scripted();
            return receiver.rate();
        };
        io.receiverPaceMs = [&] { return c.paceMs; };
        io.wallSeconds = [&h] { return static_cast<double>(h.clock.nowMs() - 1000) / 1000.0; };
        runWatchdog(io, 0);
        std::vector<double> zeroAt;
        const std::string out = h.out.str();
        const std::regex stamp(R"(\[(\d+\.\d+)\])");
        for (auto m = std::sregex_iterator(out.begin(), out.end(), stamp); m != std::sregex_iterator(); ++m)
            zeroAt.push_back(std::stod((*m)[1].str()));
        EXPECT_EQ(zeroAt, c.zeroAt) << out;
    }
}

// The status line gives the receiver's rate over that window: a receiver that sends every 5 s beside a
// silent client is said to deliver (1000 bytes in each 5 s: about 200 bytes/s), never 0.
TEST(Watchdog, TheStatusLineGivesTheReceiversRateOverItsWindow) {
    Harness h;
    h.script.assign(5, Check{0, 0, true});
    WatchdogIo io = h.io();
    PacedReceiver receiver{h.clock, 5000, 0};
    io.receiverRate = [&, scripted = io.receiverRate] {
        scripted();
        return receiver.rate();
    };
    runWatchdog(io, 0);
    const std::string err = h.errors();
    std::vector<double> rates;
    const std::string key = "GPS DR: ";
    for (size_t at = err.find(key); at != std::string::npos; at = err.find(key, at + 1))
        rates.push_back(std::stod(err.substr(at + key.size())));
    ASSERT_EQ(rates.size(), 5u) << err;
    for (double r : rates) {
        EXPECT_GT(r, 140.0) << err;
        EXPECT_LT(r, 340.0) << err;
    }
}

TEST(Watchdog, WithoutAClientOnlyTheReceiverIsWatched) {
    Harness h;
    h.script = {{0, 0, true}, {5, 0, true}};
    WatchdogIo io = h.io(false);
    runWatchdog(io, 0);
    EXPECT_EQ(h.out.str(), kStamp + kBreak);
    EXPECT_EQ(h.errors(), "\033[31m[ERROR] \033[0mGPS DR: 0.000000, NTRIP DR: 0.000000 (connected)\n");
}

TEST(Watchdog, AStopRequestEndsTheLoopWithinOneTick) {
    Harness h;
    h.running = false;
    WatchdogIo io = h.io();
    runWatchdog(io, 0);
    EXPECT_EQ(h.out.str(), kBreak);
    EXPECT_EQ(h.clock.nowMs(), 1000);
}

TEST(Watchdog, TheCheckHookRunsFirstAtEveryCheck) {
    Harness h;
    h.script.assign(4, Check{10, 10, true});
    WatchdogIo io = h.io();
    std::vector<double> hookTimes;
    std::vector<size_t> ratesReadBefore;
    io.atCheck = [&] {
        hookTimes.push_back(static_cast<double>(h.clock.nowMs() - 1000) / 1000.0);
        ratesReadBefore.push_back(h.checkTimes.size());
    };
    runWatchdog(io, 0);
    EXPECT_EQ(hookTimes, h.checkTimes);
    EXPECT_EQ(ratesReadBefore, (std::vector<size_t>{0, 1, 2, 3}));
    EXPECT_EQ(h.out.str(), kBreak);
}

// Time of the watchdog, the client and the caster in the test below, driven by the watchdog's sleeps.
// Before a tick moves it on, everything the time so far allowed has happened: the client waits in a
// pause that lasts beyond it, is stopped, or waits for bytes the caster has not yet sent (the caster
// looked at the current time and owes nothing, and the client took every byte it sent).
struct DrivenTime {
    std::atomic<int64_t> now{0};
    std::atomic<int64_t> pauseEndMs{-1};    // the end of the client's pause, -1 while it is in none
    std::atomic<int64_t> casterIdleAt{-1};  // the time at which the caster last owed nothing
    std::atomic<uint64_t> sentData{0};      // data bytes the caster sent on the current connection
    std::atomic<uint64_t> takenData{0};     // data bytes the client handed on from it
    std::function<bool()> clientStopped;
    std::atomic<bool> stuck{false};  // the client or the caster did not settle within the limit

    bool settled() const {
        const int64_t t = now.load();
        return pauseEndMs.load() > t || clientStopped() ||
               (casterIdleAt.load() == t && sentData.load() == takenData.load());
    }
};

class LeadClock final : public platform::Clock {
  public:
    explicit LeadClock(DrivenTime& t) : m_t(t) {}
    int64_t nowMs() const override { return m_t.now.load(); }
    void sleepMs(int64_t ms) override {
        if (!m_t.stuck && !ntrip_test::waitUntil([this] { return m_t.settled(); })) m_t.stuck = true;
        m_t.now.fetch_add(ms);
    }

  private:
    DrivenTime& m_t;
};

class FollowClock final : public platform::Clock {
  public:
    explicit FollowClock(DrivenTime& t) : m_t(t) {}
    int64_t nowMs() const override { return m_t.now.load(); }
    void sleepMs(int64_t ms) override {
        const int64_t end = m_t.now.load() + ms;
        m_t.pauseEndMs = end;
        // A stop of the client ends its pause (the watchdog that drives the time waits for it).
        while (m_t.now.load() < end && !m_t.clientStopped())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        m_t.pauseEndMs = -1;
    }

  private:
    DrivenTime& m_t;
};

// A caster behind a slow link, on 127.0.0.1 and driven time: every byte, its answer included, comes
// lateMs after it was sent (the answer lateMs after the connection, with a frame of corrections or,
// firstFrameMs after it, its first frame; then a frame every second). While away it closes every connection at once, and the one open when it goes. A connection
// it accepts before stationsToMs gets a base station's frames (message 1005) instead of corrections
// for as long as it lasts, as from a wrong mountpoint.
class SlowCaster {
  public:
    SlowCaster(DrivenTime& t, int64_t lateMs, int64_t awayFromMs, int64_t awayToMs, int64_t stationsToMs = 0,
               int64_t firstFrameMs = 0)
        : m_t(t),
          m_lateMs(lateMs),
          m_awayFromMs(awayFromMs),
          m_awayToMs(awayToMs),
          m_stationsToMs(stationsToMs),
          m_firstFrameMs(firstFrameMs) {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<const sockaddr*>(&a), sizeof a);
        ::listen(m_listen, 4);
        socklen_t len = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~SlowCaster() {
        m_stop = true;
        m_thread.join();
        ::close(m_listen);
    }
    SlowCaster(const SlowCaster&) = delete;
    SlowCaster& operator=(const SlowCaster&) = delete;
    uint16_t port() const { return m_port; }

  private:
    bool away(int64_t t) const { return t >= m_awayFromMs && t < m_awayToMs; }

    void serve() {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 1) <= 0) continue;
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0) continue;
            session(fd);
            ::close(fd);
        }
    }

    // False when the client closed the connection; reads what is there (the request).
    bool clientThere(int fd) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1) <= 0) return true;
        char buf[2048];
        return ::recv(fd, buf, sizeof buf, 0) > 0;
    }

    void session(int fd) {
        // The client closed the connection before: what it did not take of it is lost.
        m_t.sentData = 0;
        m_t.takenData = 0;
        const int64_t acceptedMs = m_t.now.load();
        if (away(acceptedMs)) return;
        const std::string frame = acceptedMs < m_stationsToMs
                                      ? std::string("\xd3\x00\x04\x3e\xd0\x00\x00\x05\xba\x2f", 10)  // 1005
                                      : std::string("\xd3\x00\x02\xfd\xc6\x10\xff\x60", 8);          // 4060
        int64_t nextMs = acceptedMs + m_lateMs;  // the answer, then a frame every second
        bool answered = false;
        while (!m_stop) {
            const int64_t t = m_t.now.load();
            if (away(t)) return;
            if (t >= nextMs) {
                const std::string answer = answered ? "" : "HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\n\r\n";
                const bool framed = answered || m_firstFrameMs == 0;
                const std::string bytes = answer + (framed ? frame : "");
                answered = true;
                nextMs += framed ? 1000 : m_firstFrameMs;
                if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
                    static_cast<ssize_t>(bytes.size()))
                    return;
                if (framed) m_t.sentData.fetch_add(frame.size());
                continue;
            }
            if (!clientThere(fd)) return;
            m_t.casterIdleAt = t;
        }
    }

    DrivenTime& m_t;
    int64_t m_lateMs, m_awayFromMs, m_awayToMs, m_stationsToMs, m_firstFrameMs;
    int m_listen = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The watchdog of the service over a real client (the service's timing) and a SlowCaster, both on
// driven time, up to endMs.
struct DrivenRun {
    std::vector<int64_t> dataMs;         // driven time of each block handed on
    std::vector<int64_t> correctionsMs;  // of these, the blocks with corrections
    int stops = 0;
    int stopsWaiting = 0;  // stops of a session waiting for its answer
    std::string said;      // the watchdog's lines
    corvane_test::Captured console;
    bool stuck = false;
};

DrivenRun runDriven(int64_t lateMs, int64_t awayFromMs, int64_t awayToMs, int64_t stationsToMs,
                    int64_t endMs, int64_t firstFrameMs = 0) {
    DrivenRun run;
    DrivenTime t;
    LeadClock lead(t);
    FollowClock follow(t);
    SlowCaster caster(t, lateMs, awayFromMs, awayToMs, stationsToMs, firstFrameMs);
    NanoNTRIP client(follow);
    aimAt(client, caster.port());
    NanoNTRIP::_ntrip_timing timing;
    timing.receiveWaitMs = 600000;  // real time: no receive wait ends in the test
    client.setTiming(timing);
    t.clientStopped = [&] { return !client.running(); };
    uint64_t corrections = 0;
    client.m_dataCallback = [&](unsigned char*, int length, bool isData, bool, void*) {
        if (!isData) return;
        run.dataMs.push_back(t.now.load());
        if (client.corrections() > corrections) run.correctionsMs.push_back(t.now.load());
        corrections = client.corrections();
        t.takenData.fetch_add(static_cast<uint64_t>(length));
    };

    std::atomic<bool> running{true};
    std::ostringstream out;
    char* errBuf = nullptr;
    size_t errLen = 0;
    FILE* err = open_memstream(&errBuf, &errLen);
    WatchdogIo io;
    io.receiverRate = [] { return 10; };
    io.hasClient = true;
    io.ntripRate = [&] { return static_cast<int>(client.datarate(true)); };
    io.ntripCorrections = [&] { return client.corrections(); };  // as the service judges the client
    io.ntripStop = [&] {
        ++run.stops;
        if (client.awaitingAnswer()) ++run.stopsWaiting;
        client.cut();
    };
    io.ntripStart = [&] { client.start(false); };
    io.ntripState = [&] { return client.m_state.load(); };
    io.exchangeNtripState = [&](int v) { return client.m_state.exchange(v); };
    io.ntripAwaitingAnswer = [&] { return client.awaitingAnswer(); };
    io.online = [] { return true; };
    uint64_t acceptedAtLastCheck = 0;
    io.casterSeen = [&] { return casterSeenFrom(client.contact(), acceptedAtLastCheck); };
    io.wallSeconds = [] { return 1700000000.25; };
    io.clock = &lead;
    io.running = &running;
    io.out = &out;
    io.errorOut = err;
    io.atCheck = [&] {
        if (t.now.load() >= endMs) running = false;
    };
    run.console = corvane_test::capture([&] {
        client.start(false);
        runWatchdog(io, 0);
        client.stop();
    });
    std::fclose(err);
    std::free(errBuf);
    run.stuck = t.stuck;
    run.said = out.str();
    return run;
}

size_t count(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

// A caster link whose bytes, its answer included, come 7 to 12 s late: once the client's retry pause
// has grown to 10 s, a session opens 10 s after the watchdog's restart, and the stop after six silent
// checks would cut it before its answer. The session that waits for its answer within the client's
// answer timeout is not stopped, nor at its answer for the silent checks before it (a caster whose
// first frame comes seconds after its answer): the caster is served again within about 40 s of being
// there, its data go on to the end, and each stop and restart is said once.
TEST(Watchdog, ASessionWaitingForItsAnswerOverASlowLinkIsNotStopped) {
    const struct {
        const char* what;
        int64_t lateMs;
        int64_t awayFromMs, awayToMs;  // the caster closes every connection in this span
        int64_t backMs;                // from then on its answer can come
        int64_t firstFrameMs;          // the first frame so long after the answer (0: with it)
    } cases[] = {
        {"7 s late, there from the start", 7000, 0, 0, 0, 0},
        {"12 s late, there from the start", 12000, 0, 0, 0, 0},
        {"7 s late, reachable after 30 s", 7000, 0, 30000, 30000, 0},
        {"9 s late, reachable after 30 s", 9000, 0, 30000, 30000, 0},
        {"12 s late, reachable after 30 s", 12000, 0, 30000, 30000, 0},
        {"7 s late, away 60 s", 7000, 40000, 100000, 100000, 0},
        {"9 s late, away 60 s", 9000, 40000, 100000, 100000, 0},
        {"12 s late, away 60 s", 12000, 40000, 100000, 100000, 0},
        {"12 s late, reachable after 30 s, first frame 2.5 s after the answer", 12000, 0, 30000, 30000, 2500},
        {"9 s late, away 60 s, first frame 2.5 s after the answer", 9000, 40000, 100000, 100000, 2500},
        {"12 s late, away 60 s, first frame 5 s after the answer", 12000, 40000, 100000, 100000, 5000},
    };
    constexpr int64_t kEndMs = 240000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const DrivenRun run = runDriven(c.lateMs, c.awayFromMs, c.awayToMs, 0, kEndMs, c.firstFrameMs);
        EXPECT_FALSE(run.stuck);
        EXPECT_EQ(run.stopsWaiting, 0);
        const std::string all = run.said + run.console.out + run.console.err;
        // served within about 40 s of being there, then to the end without a gap
        const auto back =
            std::find_if(run.dataMs.begin(), run.dataMs.end(), [&](int64_t ms) { return ms >= c.backMs; });
        ASSERT_NE(back, run.dataMs.end()) << all;
        EXPECT_LE(*back - c.backMs, 40000) << all;
        for (auto it = back; it + 1 != run.dataMs.end(); ++it) EXPECT_LE(it[1] - it[0], 1500) << *it;
        EXPECT_GE(run.dataMs.back(), kEndMs - 1500);
        // every stop and restart said once: one line each, a restart after each stop
        EXPECT_EQ(count(run.said, "[INFO] NTRIP stopping..."), static_cast<size_t>(run.stops));
        EXPECT_EQ(count(run.said, "[INFO] Ntrip restart..."), static_cast<size_t>(run.stops));
        // before the caster is back its silence costs a stop about every 21 s at most
        EXPECT_LE(run.stops, static_cast<int>((c.awayToMs - c.awayFromMs) / 21000) + 1) << run.said;
    }
}

// A caster whose sessions bring valid frames of a base station every second but no corrections (a
// wrong mountpoint) until a time: the watchdog, judging the client by its corrections, stops each such
// session after six checks; the client says once what the first one brought and asks again after
// pauses that double; once sessions bring corrections the rover is served within 45 s, to the end.
TEST(Watchdog, ACasterOfFramesWithoutCorrectionsIsCutAndAskedAgainWithGrowingPauses) {
    const struct {
        const char* what;
        int64_t lateMs;
        int64_t stationsToMs;  // sessions opened before get frames without corrections
    } cases[] = {
        {"base station frames for 90 s", 0, 90000},
        {"base station frames for 150 s, 3 s late", 3000, 150000},
    };
    constexpr int64_t kEndMs = 240000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const DrivenRun run = runDriven(c.lateMs, 0, 0, c.stationsToMs, kEndMs);
        EXPECT_FALSE(run.stuck);
        const std::string all = run.said + run.console.out + run.console.err;
        // Judged by corrections: the stations' frames stop each session about 21 s after its answer.
        EXPECT_GE(run.stops, 3) << all;
        EXPECT_LE(run.stops, static_cast<int>(c.stationsToMs / 21000) + 1) << all;
        // the kind said once, with the messages the session brought, then counted
        EXPECT_EQ(count(run.console.err, "NanoNTRIP::the caster answered, then sent "),
                  1u + count(run.console.err, " more times, next try in ") +
                      count(run.console.err, " more times until it changed: "))
            << all;
        EXPECT_TRUE(corvane_test::contains(run.console.err, " valid RTCM 3 frames (1005 x")) << all;
        EXPECT_TRUE(corvane_test::contains(run.console.err, ") but no corrections in ")) << all;
        // served with corrections within 45 s of the span's end, then to the end without a gap
        ASSERT_FALSE(run.correctionsMs.empty()) << all;
        EXPECT_GE(run.correctionsMs.front(), c.stationsToMs) << all;
        EXPECT_LE(run.correctionsMs.front() - c.stationsToMs, 45000) << all;
        for (size_t i = 1; i < run.correctionsMs.size(); ++i)
            EXPECT_LE(run.correctionsMs[i] - run.correctionsMs[i - 1], 1500) << run.correctionsMs[i];
        EXPECT_GE(run.correctionsMs.back(), kEndMs - 1500);
        // the pauses between the sessions without corrections doubled: 1, 2, 4, 8, 10 s ...
        std::vector<int64_t> gaps;  // the gaps of the blocks, longer than a frame's second and the delay
        for (size_t i = 1; i < run.dataMs.size(); ++i)
            if (run.dataMs[i] - run.dataMs[i - 1] > 1500) gaps.push_back(run.dataMs[i] - run.dataMs[i - 1]);
        ASSERT_GE(gaps.size(), 3u) << all;
        for (size_t i = 1; i < gaps.size(); ++i) EXPECT_GE(gaps[i], gaps[i - 1]) << all;
        EXPECT_GE(gaps.back() - gaps.front(), 6000) << all;  // 2 s, then 8 s or more
    }
}

}  // namespace
