// Hand-made inputs and the pairing's console lines shared by the PPP-RTK solver tests of both
// models: receiver epochs and correction records by time, ephemerides, the colour codes and the
// lines of the queue pairing, and inputs pushed from a second thread while solves run.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <limits>
#include <string>
#include <thread>

#include "gnss/gnssdef.h"
#include "gnss/trive.h"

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
