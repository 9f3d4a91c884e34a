// The PPP-RTK solver over a simulated rover (tools/sim/rover_sim.py, written by the ctest fixture
// ppprtk.rover_threads_generate into ROVER_THREADS_DIR) fed inputs a receiver driver never produces
// but a library caller can: infinite observations and corrections in single epochs of a fixed run,
// a receiver epoch and TRIVE record far in the future, and receiver epochs and records of odd times
// (ahead, of week 9999, alternating, a first one 200 weeks back, a future pair before the first
// solve), and a receiver link walked ahead on a driven host clock, then the real epochs taking the
// time back (the solver starts afresh there), and a receiver link whose delay rose, once, again and
// again, or on a link handing its bytes on in bursts (the solution goes on).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "engine/captured_output.h"
#include "platform/clock.h"
#include "ppprtk/ppprtk_solver.h"
#include "ppprtk/rover_delay.h"
#include "ppprtk/rover_fixture.h"
#include "ppprtk/rover_judging.h"
#include "ppprtk/rover_walk.h"

namespace {

using corvane_test::capture;
using corvane_test::Captured;
using pnt::v2::PPPRTKSolver;

std::string navPath() { return std::string(CORVANE_SHARED_DATA) + "/rinex/brdc1180.21n"; }

rover::Simulation load() {
    rover::Simulation s;
    std::string error;
    if (!rover::readSimulation(ROVER_THREADS_DIR, navPath(), s, error))
        ADD_FAILURE() << error << " (written by the ctest fixture ppprtk.rover_threads_generate)";
    return s;
}

void setUp(PPPRTKSolver& s, const rover::Simulation& sim) {
    ASSERT_TRUE(rover::setUpAcceptance(s));
    for (const gnss_ephemeris_t& e : sim.ephemerides) s.addEphemeris(&e);
}

bool allFinite(const ndarray<double>& a) {
    for (int i = 0; i < a.size(); ++i)
        if (!std::isfinite(a[i])) return false;
    return true;
}

// Where a value is put in place of a satellite's input; kRepeat lists the satellite a second time
// at the end of the epoch, with its code 5 m and its L1 phase 3 cycles off.
enum class Spoil { kPhase, kCode, kClockCorrection, kRepeat };

struct Injection {
    size_t epoch;  // index of the epoch (and of its record)
    Spoil what;
};

// One epoch as solved.
struct Step {
    bool solved = false;
    int status = 0;
    double pos[3] = {0, 0, 0};
    std::string out, err;
    std::vector<int> kept;  // PRNs the zero-differencer kept
    int spoilt = 0;         // PRN given the value in this epoch, 0 = none
    bool initialised = false;
    bool finiteState = false;
    double floatError = NAN;  // m, 3D error of the float solution
};

// The run with value v put into one non-pivot satellite's input at each injection.
std::vector<Step> run(const rover::Simulation& sim, size_t epochs, const std::vector<Injection>& inj,
                      double v) {
    PPPRTKSolver s;
    setUp(s, sim);
    std::vector<Step> steps(epochs);
    for (size_t k = 0; k < epochs; ++k) {
        _gps_data epoch = sim.epochs[k];
        _trive_data rec = sim.records[k];
        Step& st = steps[k];
        for (const Injection& j : inj) {
            if (j.epoch != k) continue;
            // A satellite kept in the previous epoch that was not its pivot.
            const int pivot = s.m_estimator.m_prevPivotPRN;
            const auto& zd = s.m_zeroDifferencer;
            for (int i = 0; i < zd.m_nsv && st.spoilt == 0; ++i)
                if (zd.m_prns[i] != pivot) st.spoilt = zd.m_prns[i];
            if (j.what == Spoil::kRepeat) {
                for (int i = 0; i < epoch.obs.count; ++i) {
                    if (epoch.obs.data[i].prn != st.spoilt) continue;
                    gnss_obs_sat_t copy = epoch.obs.data[i];
                    copy.freq[0].pr += 5.0;
                    copy.freq[1].pr += 5.0;
                    copy.freq[0].cp += 3.0;
                    epoch.obs.next() = copy;
                    break;
                }
            } else if (j.what == Spoil::kClockCorrection) {
                for (int i = 0; i < rec.ssr.count; ++i)
                    if (rec.ssr.data[i].PRN == st.spoilt) rec.ssr.data[i].c0 = v;
            } else {
                for (int i = 0; i < epoch.obs.count; ++i) {
                    if (epoch.obs.data[i].prn != st.spoilt) continue;
                    if (j.what == Spoil::kPhase) epoch.obs.data[i].freq[0].cp = v;
                    if (j.what == Spoil::kCode) epoch.obs.data[i].freq[1].pr = v;
                }
            }
        }
        s.addObservationData(&epoch);
        s.addTriveData(&rec, false);
        const Captured c = capture([&] { return s.solveSync(); });
        st.solved = c.ok;
        st.status = s.m_status;
        std::memcpy(st.pos, s.m_pos, sizeof st.pos);
        st.out = c.out;
        st.err = c.err;
        const auto& zd = s.m_zeroDifferencer;
        st.kept.assign(zd.m_prns, zd.m_prns + zd.m_nsv);
        st.initialised = s.m_estimator.m_initialised;
        const auto& kf = s.m_estimator.m_kalmanFilter;
        st.finiteState = allFinite(kf.m_state) && allFinite(kf.m_covariance);
        if (st.status >= pnt::v2::SOL_FLOAT) {
            const int* idx = zd.m_results.invariantStateIndex;
            const double approx[3] = {s.m_approxPos.x, s.m_approxPos.y, s.m_approxPos.z};
            double d[3], e, n, u;
            for (int j = 0; j < 3; ++j) d[j] = approx[j] + kf.m_state.m_array[idx[j]] - sim.truth.position[j];
            rover::toEnu(sim.truth.llh, d, e, n, u);
            st.floatError = std::sqrt(e * e + n * n + u * u);
        }
    }
    return steps;
}

TEST(RoverCrafted, InfiniteObservationOrCorrectionDropsTheSatelliteAndKeepsTheFix) {
    const rover::Simulation sim = load();
    ASSERT_GE(sim.epochs.size(), 150u);
    const size_t epochs = 150;
    const std::vector<Injection> inj = {
        {110, Spoil::kPhase},           {118, Spoil::kCode},
        {126, Spoil::kClockCorrection}, {134, Spoil::kPhase},
        {142, Spoil::kClockCorrection},
    };
    const std::vector<Step> nan = run(sim, epochs, inj, std::numeric_limits<double>::quiet_NaN());
    for (double v : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        const std::vector<Step> rs = run(sim, epochs, inj, v);
        for (const Injection& j : inj) EXPECT_NE(rs[j.epoch].spoilt, 0) << j.epoch;
        for (size_t k = 0; k < epochs; ++k) {
            SCOPED_TRACE("value " + std::to_string(v) + ", epoch " + std::to_string(k));
            const Step& r = rs[k];
            // The filter never goes on with a non-finite state.
            EXPECT_TRUE(r.status < pnt::v2::SOL_FLOAT || r.finiteState);
            // Exactly what a NaN in the same place gives: the same lines, the same position.
            EXPECT_EQ(r.out, nan[k].out);
            EXPECT_EQ(r.err, nan[k].err);
            EXPECT_EQ(r.status, nan[k].status);
            EXPECT_EQ(std::memcmp(r.pos, nan[k].pos, sizeof r.pos), 0);
            if (k < inj.front().epoch) continue;
            // From the first injection on: fixed, nothing started again, the float within 0.10 m.
            EXPECT_GE(r.status, pnt::v2::SOL_FIXED);
            EXPECT_TRUE(r.initialised);
            EXPECT_EQ(r.out.find("reset"), std::string::npos);
            EXPECT_LE(r.floatError, 0.10);
            if (r.spoilt != 0) {
                EXPECT_FALSE(rover::contains(r.kept, r.spoilt)) << "PRN " << r.spoilt;
                EXPECT_EQ(r.kept.size() + 1, rs[k - 1].kept.size());
            }
        }
    }
}

TEST(RoverCrafted, RepeatedSatelliteCountsOnceWithOneLine) {
    // The repeat counted as another satellite before: the fixed position moved metres.
    const rover::Simulation sim = load();
    ASSERT_GE(sim.epochs.size(), 150u);
    const size_t epochs = 130;
    const std::vector<Injection> inj = {{20, Spoil::kRepeat}, {100, Spoil::kRepeat}, {101, Spoil::kRepeat}};
    const std::vector<Step> clean = run(sim, epochs, {}, 0.0);
    const std::vector<Step> rs = run(sim, epochs, inj, 0.0);
    for (size_t k = 0; k < epochs; ++k) {
        SCOPED_TRACE("epoch " + std::to_string(k));
        const Step& r = rs[k];
        std::string err = clean[k].err;
        if (r.spoilt != 0)
            err = "PPPRTKSolver::convert :: repeated PRN " + std::to_string(r.spoilt) + " dropped\n" + err;
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(r.out, clean[k].out);
        EXPECT_EQ(r.status, clean[k].status);
        EXPECT_EQ(r.kept, clean[k].kept);
        EXPECT_EQ(std::memcmp(r.pos, clean[k].pos, sizeof r.pos), 0);
    }
    for (const Injection& j : inj) EXPECT_NE(rs[j.epoch].spoilt, 0) << j.epoch;
    EXPECT_GE(rs[100].status, pnt::v2::SOL_FIXED);
}

TEST(RoverCrafted, RecordFarAheadOfTheReceiverIsRefusedAndPairingGoesOn) {
    // A future receiver epoch and a record of the same future second: the record, once paired, was
    // the current one and every real record after it was refused as not after it (28 hours).
    const rover::Simulation sim = load();
    ASSERT_GE(sim.epochs.size(), 150u);
    PPPRTKSolver s;
    setUp(s, sim);
    const size_t at = 60, epochs = 100;
    for (size_t k = 0; k < epochs; ++k) {
        if (k == at) {
            _gps_data future = sim.epochs[k];
            future.tow += 100000;
            _trive_data rec = sim.records[k];
            rec.epoch += 100000;
            s.addObservationData(&future);
            // Through the input side, as a caller holding the base does: the same refusal.
            pnt::v2::PPPRTKBase& input = s;
            const Captured c = capture([&] { return input.addTriveData(&rec, false); });
            EXPECT_FALSE(c.ok);
            // Judged against the receiver's time, which the future epoch did not move.
            const _gps_data& now = sim.epochs[k - 1];
            std::ostringstream line;
            line << "PPPRTKBase::addTriveData:: record " << rec.epoch << " refused: " << std::fixed
                 << std::setprecision(0) << rec.epoch - now.tow << " s ahead of the receiver time (week "
                 << now.week << ", " << now.tow << " s)\n";
            EXPECT_EQ(c.err, line.str());
            EXPECT_EQ(s.triveQueueSize(), 0u);
            capture([&] { return s.solveSync(); });
        }
        s.addObservationData(&sim.epochs[k]);
        ASSERT_TRUE(capture([&] { return s.addTriveData(&sim.records[k], false); }).ok) << k;
        capture([&] { return s.solveSync(); });
        if (k + 1 == epochs) {
            EXPECT_GE(s.m_status, pnt::v2::SOL_FLOAT);
            EXPECT_EQ(s.m_ssrEpoch, static_cast<int>(sim.records[k].epoch));
        }
    }
}

// The PPP-RTK solutions (float or fixed status) of the paired solve over the run from epoch index mid
// on: one solve after each real epoch with its record, and one after the odd inputs before it. With a
// host clock (the service's set-up), the solver's time keepers measure by it, the run being replayed
// in real time and the odd inputs coming half a second after the real epoch before them.
int ppprtkSolutions(const rover::Simulation& sim, size_t mid, const rover::OddTimeCase* odd,
                    platform::ManualClock* host = nullptr) {
    PPPRTKSolver s;
    setUp(s, sim);
    if (host != nullptr) s.setStepClock(host);
    int solutions = 0;
    for (size_t k = 0; k < sim.epochs.size(); ++k) {
        const int64_t spacing = rover::hostSpacingMs(sim, k);
        if (host != nullptr) host->advance(spacing / 2);
        bool oddHere = false;
        for (size_t i = 0; odd != nullptr && i < odd->inputs.size(); ++i) {
            const rover::OddInput& in = odd->inputs[i];
            if (in.at != k) continue;
            oddHere = true;
            capture([&] {
                return in.record ? s.addTriveData(&in.rec, false) : s.addObservationData(&in.epoch).moved();
            });
        }
        if (oddHere) capture([&] { return s.solveSync(); });
        if (host != nullptr) host->advance(spacing - spacing / 2);
        s.addObservationData(&sim.epochs[k]);
        capture([&] { return s.addTriveData(&sim.records[k], false); });
        const Captured c = capture([&] { return s.solveSync(); });
        if (k >= mid && c.ok && s.m_status >= pnt::v2::SOL_FLOAT) ++solutions;
    }
    return solutions;
}

// Odd receiver and record times leave the second half of the run with at least 90 % of the PPP-RTK
// solutions of the same run without them.
TEST(RoverCrafted, OddTimesLeaveTheSecondHalfSolving) {
    const rover::Simulation sim = load();
    ASSERT_GE(sim.epochs.size(), 150u);
    ASSERT_GE(sim.records.size(), sim.epochs.size());
    const size_t mid = sim.epochs.size() / 2;
    const int clean = ppprtkSolutions(sim, mid, nullptr);
    EXPECT_GE(clean, static_cast<int>(sim.epochs.size() - mid) * 9 / 10);
    std::printf("current solver, %zu epochs, PPP-RTK solutions from epoch %zu on: %d without odd times\n",
                sim.epochs.size(), mid, clean);
    for (const rover::OddTimeCase& c : rover::oddTimeCases(sim, mid)) {
        const int n = ppprtkSolutions(sim, mid, &c);
        EXPECT_GE(10 * n, 9 * clean) << c.what << ": " << n << " of " << clean;
        std::printf("  %-52s %3d of %d\n", c.what.c_str(), n, clean);
    }
}

// With the host's clock as the service gives it, the odd times cost the second half at most one
// solution; a burst between two real epochs costs none of the real epochs' solves.
TEST(RoverCrafted, OddTimesByTheHostClock) {
    const rover::Simulation sim = load();
    ASSERT_GE(sim.epochs.size(), 150u);
    const size_t mid = sim.epochs.size() / 2;
    platform::ManualClock cleanHost(1000);
    const int clean = ppprtkSolutions(sim, mid, nullptr, &cleanHost);
    EXPECT_GE(clean, static_cast<int>(sim.epochs.size() - mid) * 9 / 10);
    std::printf("current solver by the host clock: %d without odd times\n", clean);
    for (const rover::OddTimeCase& c : rover::oddTimeCases(sim, mid)) {
        platform::ManualClock host(1000);
        const int n = ppprtkSolutions(sim, mid, &c, &host);
        EXPECT_GE(n, clean - 1) << c.what;
        std::printf("  %-52s %3d of %d\n", c.what.c_str(), n, clean);
    }
}

// The receiver link walked ahead after real epoch kWalkAt (rover::kWalkCases), then the real epochs
// going on at the host's pace.
constexpr size_t kWalkAt = 60;

// The run of a walk case with the solver's host clock driven from host ms 1000: from the real epoch
// of index from on (0: the whole run with its walk), a solver started there holding the lock counts
// kept (when from is not 0).
std::vector<rover::WalkStep> walkRun(const rover::Simulation& sim, const rover::WalkCase& c, size_t from,
                                     const std::vector<double>& kept = {}) {
    const std::vector<rover::TimedEpoch> run =
        rover::walkAheadRun(sim, kWalkAt, c.frames, TimeKeeper::kLateBound, c.silent, 1000);
    platform::ManualClock host(0);
    PPPRTKSolver s;
    setUp(s, sim);
    s.setStepClock(&host);
    unsigned* locks = s.m_zeroDifferencer.m_results.lockCount;
    for (size_t k = 0; k < kept.size() && k < MAXGPS; ++k) locks[k] = static_cast<unsigned>(kept[k]);
    return rover::replayWalk(
        s, host, sim, run, from, [](PPPRTKSolver& t, const _trive_data& r) { t.addTriveData(&r, false); },
        [&c](PPPRTKSolver& t) { return c.async ? t.solveAsync() : t.solveSync(); },
        [](const PPPRTKSolver& t) {
            const unsigned* l = t.m_zeroDifferencer.m_results.lockCount;
            return std::vector<double>(l, l + MAXGPS);
        });
}

// After the return the solver starts afresh (it solves as a new solver started there with the lock
// counts kept) and no fixed solution lies more than a metre off.
TEST(RoverCrafted, WalkAheadEndedStartsTheSolutionAfresh) {
    const rover::Simulation sim = load();
    ASSERT_GE(sim.epochs.size(), 150u);
    ASSERT_GE(sim.records.size(), sim.epochs.size());
    std::printf("current solver, a walk ahead after epoch %zu of %zu:\n", kWalkAt, sim.epochs.size());
    for (const rover::WalkCase& c : rover::kWalkCases) {
        const std::vector<rover::WalkStep> steps = walkRun(sim, c, 0);
        const size_t r = rover::restartStep(steps);
        const size_t from = r < steps.size() ? steps[r].index : sim.epochs.size();
        const std::vector<rover::WalkStep> fresh =
            walkRun(sim, c, from, r < steps.size() ? steps[r].kept : std::vector<double>{});
        rover::checkWalk(steps, fresh, sim, c.frames, c.back(), pnt::v2::SOL_FIXED, c.what);
    }
}

// The receiver link's delay rising at real epoch kDelayAt (rover::kDelayCases), the records keeping
// their own pace.
constexpr size_t kDelayAt = 60;

// The run of a receiver link (rover::delayRiseRun, its delay rising at kDelayAt) with records
// recordLateMs late, the solver's host clock driven from host ms 1000, one paired solve after each
// arrival.
std::vector<rover::DelayStep> delayRun(const rover::Simulation& sim, const rover::ReceiverLink& link,
                                       int64_t recordLateMs) {
    const std::vector<rover::TimedArrival> run = rover::delayRiseRun(sim, kDelayAt, link, recordLateMs, 1000);
    platform::ManualClock host(0);
    PPPRTKSolver s;
    setUp(s, sim);
    s.setStepClock(&host);
    return rover::replayDelay(
        s, host, sim, run, [](PPPRTKSolver& t, const _trive_data& r) { t.addTriveData(&r, false); },
        [](PPPRTKSolver& t) { return t.solveSync(); },
        [](const PPPRTKSolver& t) {
            const unsigned* l = t.m_zeroDifferencer.m_results.lockCount;
            return std::vector<unsigned>(l, l + MAXGPS);
        });
}

// The receiver link's delay rising (once, for good or for 15 s of every 20 s, on a link that hands
// its bytes on in bursts, or whose bursts end as it rises) is no restart: the fixed solution goes on
// (rover::kDelayCases).
TEST(RoverCrafted, ReceiverDelayRiseKeepsTheSolution) {
    const rover::Simulation sim = load();
    ASSERT_GE(sim.epochs.size(), 150u);
    ASSERT_GE(sim.records.size(), sim.epochs.size());
    std::printf("current solver, the receiver link's delay rising at epoch %zu of %zu:\n", kDelayAt,
                sim.epochs.size());
    for (const rover::DelayCase& c : rover::kDelayCases)
        rover::checkDelayCase(c, kDelayAt, pnt::v2::SOL_FIXED, sim.truth.position,
                              [&](const rover::ReceiverLink& link, int64_t recordLateMs) {
                                  return delayRun(sim, link, recordLateMs);
                              });
}

}  // namespace
