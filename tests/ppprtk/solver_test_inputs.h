// Hand-made inputs and the pairing's console lines shared by the PPP-RTK solver tests of both
// models: receiver epochs and correction records by time, ephemerides, the colour codes and the
// lines of the queue pairing, and inputs pushed from a second thread while solves run.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "engine/captured_output.h"
#include "gnss/gnssdef.h"
#include "gnss/time_keeper.h"
#include "gnss/trive.h"
#include "platform/clock.h"

namespace solver_test {

inline const std::string R = "\x1b[31m", B = "\x1b[34m", D = "\x1b[39m";
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kRcv[3] = {-3052000.0, 4059000.0, 3817000.0};  // m, a receiver near 37 N 127 E

// A receiver epoch at tow (week 2155) reporting pos, with no observations.
inline _gps_data receiverEpoch(double tow, const double* pos = kRcv) {
    _gps_data d;
    d.week = 2155;
    d.tow = tow;
    d.posValid = true;
    for (int i = 0; i < 3; ++i) d.pos[i] = pos[i];
    return d;
}

inline _trive_data recordAt(unsigned epoch) {
    _trive_data t;
    t.reset();
    t.epoch = epoch;
    return t;
}

inline gnss_ephemeris_t ephemerisOf(int prn, int iode) {
    gnss_ephemeris_t e{};
    e.PRN = prn;
    e.IODE = iode;
    e.week = 2155;
    e.toe = 324000;
    return e;
}

// The pairing's lines, with the receiver time as the solver prints it.
inline std::string notMatched(const std::string& tow, size_t nGps, unsigned s, size_t nRec) {
    return "PPPRTKSolver::solve:: " + R + "time not matched" + D + "\n  gps first tow: " + B + tow + " (" +
           std::to_string(nGps) + ")" + D + "  ssr first epoch: " + B + std::to_string(s) + " (" +
           std::to_string(nRec) + ")" + D + "\n";
}
inline std::string attempt(const std::string& tow, size_t nGps, unsigned s, size_t nRec) {
    return "PPPRTKSolver::solve::try to solve ==>   gps first tow: " + tow + " (" + std::to_string(nGps) +
           ")  ssr first epoch: " + std::to_string(s) + " (" + std::to_string(nRec) + ")\n";
}
inline std::string candidate(const std::string& tow, unsigned s) {
    return "PPPRTKSolver::solve:: candidate blobs\n  gps tow: " + B + tow + D + "  ssr epoch: " + B +
           std::to_string(s) + D + "\n";
}
inline const std::string kWaiting = "PPPRTKSolver::solve:: waiting the matched SSR\n";
inline const std::string kSppAttempt = "PPPRTKSolver::solve::try to solve SPP using the last GPS data\n";
inline const std::string kNoSSR = "PPPRTKSolver::solve::" + R + " no SSR data" + D + "\n";

// Receiver epochs given to a solver one after the other (week 2155, hand-made epochs at kRcv), each
// after the records that came before it: a jump agreed on by the frames alone and, with a driven host
// clock as the step clock and records at the host's pace, a walk ahead ended by the real epochs taken
// back at the host's pace start the receiver's time anew at their last one; a delay of the receiver's
// link that rose 3 s, followed at the host's pace, starts nothing anew. line: what the solver says as
// it takes the last one.
struct TimedTow {
    double tow;      // s, seconds of week
    int64_t hostMs;  // ms of the host's clock at which it is given (with a clock)
};
struct RestartCase {
    const char* what;
    bool clock;                    // a driven host clock, else the frames alone
    std::vector<TimedTow> epochs;  // in order; the last one starts the time anew (when restarts)
    std::string line;
    std::vector<TimedTow> records =
        {};                // correction records, each given before the first epoch at or after it
    bool restarts = true;  // the last epoch starts the time anew
};
// Gives a solver the first n epochs of case c on host (its step clock), each after the records that
// came before it (addRecord(record), addEpoch(tow) giving the input side's judgement, both with the
// console captured): each epoch is judged restarted, and says c.line, exactly when it is the case's
// last and the case restarts. Gives how far the live time was taken back at most.
template <class AddRecord, class AddEpoch>
double giveRestartCase(const RestartCase& c, size_t n, platform::ManualClock& host, AddRecord addRecord,
                       AddEpoch addEpoch) {
    size_t given = 0;
    double takenBack = 0;
    for (size_t k = 0; k < n; ++k) {
        for (; given < c.records.size() && c.records[given].hostMs <= c.epochs[k].hostMs; ++given) {
            host.set(c.records[given].hostMs);
            const _trive_data r = recordAt(static_cast<unsigned>(c.records[given].tow));
            corvane_test::capture([&] { addRecord(r); });
        }
        host.set(c.epochs[k].hostMs);
        const corvane_test::Captured said = corvane_test::capture([&] {
            const TimeKeeper::Judgement j = addEpoch(c.epochs[k].tow);
            takenBack = std::max(takenBack, j.takenBack);
            return j.restarted();
        });
        const bool starts = c.restarts && k + 1 == c.epochs.size();
        EXPECT_EQ(said.ok, starts) << k;
        EXPECT_EQ(said.err, starts ? c.line : "") << k;
    }
    return takenBack;
}

inline std::vector<RestartCase> restartCases() {
    RestartCase jump{"a jump 1000 s ahead agreed on by the frames alone", false, {}, ""};
    for (int k = 0; k < 3; ++k) jump.epochs.push_back({100.0 + k, 0});
    for (int k = 0; k < 3; ++k) jump.epochs.push_back({1102.0 + k, 0});
    jump.line =
        "PPPRTKSolver::addObservationData:: the receiver's time started anew (a jump of 1002.0 s agreed on, "
        "to week 2155, 1104.0 s): the solution starts afresh\n";
    // At the host's pace up to 110 s, then three frames each 1.5 s on, 0.2 s apart on the host (114.5 s
    // at 10.6 s), a silence until 115 s at 15 s, then at the host's pace: 3.9 s behind the live time,
    // late until every frame of the link's window lay behind it (117 s at 17 s: the walk's frames have
    // left the last 6 s).
    RestartCase walk{"a walk 4.5 s ahead ended by epochs late at the host's pace", true, {}, ""};
    for (int k = 0; k <= 10; ++k) walk.epochs.push_back({100.0 + k, 1000 * k});
    for (int k = 1; k <= 3; ++k) walk.epochs.push_back({110.0 + 1.5 * k, 10000 + 200 * k});
    for (int k = 0; k <= 2; ++k) walk.epochs.push_back({115.0 + k, 15000 + 1000 * k});
    // The records keep the real time (0.3 s after it): the walk ran the live time ahead of them, and the
    // epochs that take it back agree with them.
    for (int k = 0; k <= 21; ++k) walk.records.push_back({100.0 + k, 1000 * k + 300});
    walk.line =
        "PPPRTKSolver::addObservationData:: the receiver's time started anew (taken back 3.9 s by epochs "
        "that came late at the host's pace, to week 2155, 117.0 s): the solution starts afresh\n";
    // The receiver's link 3 s slower from 110 s on, the records on time: the live time follows the
    // epochs back 3 s once they kept the host's pace for 6 s (116 s at 19 s), and nothing starts anew.
    RestartCase delay{
        "a delay of the receiver's link risen 3 s, followed", true, {}, "", walk.records, false};
    for (int k = 0; k <= 10; ++k) delay.epochs.push_back({100.0 + k, 1000 * k});
    for (int k = 0; k <= 7; ++k) delay.epochs.push_back({111.0 + k, 14000 + 1000 * k});
    return {jump, walk, delay};
}

// Runs push(k) for k = 0 to 199 on a second thread while this one calls solveOnce(k) (1 for a
// position, else 0), then drains what is left of the solver's queue with a bound of its own, so
// that a feeder slowed down by a loaded machine still leaves its epochs to be solved; the console
// output is swallowed. Gives the number of positions.
template <class Solver, class Push, class SolveOnce>
int solvesWhilePushing(Solver& s, Push push, SolveOnce solveOnce) {
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        for (int k = 0; k < 200; ++k) push(k);
        done = true;
    });
    int solved = 0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (int k = 0; !done; ++k) solved += solveOnce(k);
    feeder.join();
    for (int k = 0; k < 2000 && s.gpsQueueSize() > 0; ++k) solved += solveOnce(k);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    return solved;
}

}  // namespace solver_test
