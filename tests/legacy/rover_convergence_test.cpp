// The legacy PPP-RTK solver over simulated static rovers formed without what the legacy model leaves
// out (wind-up, wet troposphere; tools/sim/rover_sim.py --legacy-model): its input operations are
// fed the simulated receiver epochs, the broadcast ephemerides and the decoded TRIVE records, one
// paired solve per epoch, and its positions, fixes and integers are judged against the
// simulation's truth (also after a receiver link walked ahead on a driven host clock and the real
// epochs taking the time back, and after rises of the receiver link's delay); the current solver
// on the full rover of the same seed is set beside it. The legacy runs are written by the ctest
// fixtures legacy.rover_convergence_generate_* into LEGACY_ROVER_DIR, the full rovers by
// ppprtk.rover_convergence_generate_* into FULL_ROVER_DIR.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/captured_output.h"
#include "gnss/gtime.h"
#include "legacy/ppprtk_solver.h"
#include "platform/clock.h"
#include "ppprtk/ppprtk_solver.h"
#include "ppprtk/rover_delay.h"
#include "ppprtk/rover_fixture.h"
#include "ppprtk/rover_judging.h"
#include "ppprtk/rover_walk.h"

namespace {

using corvane_test::capture;
using corvane_test::Captured;
using rover::afterSlip;
using rover::contains;
using rover::toEnu;

std::string navPath() { return std::string(CORVANE_SHARED_DATA) + "/rinex/brdc1180.21n"; }

// What a solver reported at one epoch, set against the truth.
struct EpochResult {
    bool solved = false;
    int status = 0;
    bool estimated = false;  // the estimator ran in this epoch
    int fixType = 0;
    int pivot = 0;
    double e = NAN, n = NAN, u = NAN;     // m, error of m_pos in the local frame at the truth
    double fe = NAN, fn = NAN, fu = NAN;  // m, error of the float solution
    double pos[3] = {NAN, NAN, NAN};
    bool slipLine = false;       // "cycle slip:: " printed in this epoch
    std::vector<int> slipped;    // PRNs the slip detector flagged
    int ambChecked = 0;          // fixed ambiguities compared with the truth
    int ambWrong = 0;            // of which differ from the simulated single difference
    std::vector<int> fixedPrns;  // PRNs of the compared ambiguities
    std::string detail;
    double h() const { return std::hypot(e, n); }
    double f3() const { return std::sqrt(fe * fe + fn * fn + fu * fu); }
};

// The acceptance set-up, as in the current solver's runs.
template <typename S>
void setUp(S& s) {
    ASSERT_TRUE(rover::setUpAcceptance(s));
}

// The fixed solution is in state order; its ambiguity states hold the integers against the pivot.
// Each integer is compared with the simulated single difference.
template <typename ZD>
void checkAmbiguities(const ZD& zd, const ndarray<double>& x, const rover::Truth& truth, int k,
                      EpochResult& r) {
    const auto& D = zd.m_results.stateVectorDescription;
    const rover::Ambiguity* piv = truth.ambiguity(r.pivot, k);
    if (piv == nullptr || x.m_size != D.m_m) {
        r.ambWrong = -1;  // layout not understood: counted as a failure
        return;
    }
    for (int i = 0; i < D.m_m; ++i) {
        const int type = D(i, 1);
        if (type != pnt::v2::kStateAmbiguityN1 && type != pnt::v2::kStateAmbiguityN2) continue;
        const double v = x.m_array[i];
        if (v != std::round(v)) continue;  // left float by partial fixing
        const int prn = D(i, 3);
        const rover::Ambiguity* a = truth.ambiguity(prn, k);
        const bool l1 = type == pnt::v2::kStateAmbiguityN1;
        const double want = a == nullptr ? NAN : l1 ? a->n1 - piv->n1 : a->n2 - piv->n2;
        ++r.ambChecked;
        r.fixedPrns.push_back(prn);
        if (!(v == want)) ++r.ambWrong;
        r.detail +=
            " " + std::to_string(prn) + (l1 ? "a:" : "b:") + std::to_string(static_cast<int>(v - want));
    }
}

// Ephemerides offered to a solver before the epoch of the index (see
// CraftedEphemeridesLeaveBothSolversSolving).
struct Crafted {
    size_t epoch = 0;
    std::vector<gnss_ephemeris_t> ephemerides;
};

// One paired solve of the legacy solver per epoch. keptDecay: the estimator's defaults, whose
// ambiguity, phase-term and P2-bias states decay with a correlation time of 86400 s; else those
// states are constant (infinite correlation time, no process noise). crafted: none when null.

std::vector<EpochResult> runLegacy(const rover::Simulation& sim, bool keptDecay,
                                   const Crafted* crafted = nullptr) {
    pnt::v1::PPPRTKSolver s;
    setUp(s);
    if (!keptDecay) {
        pnt::v1::PositionEstimator::options_t o = s.m_estimator.m_options;
        o.tau.ambiguity = o.tau.phaseBias = o.tau.codeBiasP2 = INFINITY;
        o.sigma.ambiguity = o.sigma.phaseBias = o.sigma.codeBiasP2 = 0;
        s.m_estimator.configure(o);
    }
    for (const gnss_ephemeris_t& e : sim.ephemerides) s.addEphemeris(&e);
    std::vector<EpochResult> out(sim.epochs.size());
    for (size_t k = 0; k < sim.epochs.size(); ++k) {
        if (crafted != nullptr && crafted->epoch == k) {
            const Captured said = capture([&] {
                for (const gnss_ephemeris_t& e : crafted->ephemerides) s.addEphemeris(&e);
            });
            EXPECT_EQ(std::count(said.err.begin(), said.err.end(), '\n'),
                      static_cast<std::ptrdiff_t>(crafted->ephemerides.size()))
                << said.err;
        }
        s.addObservationData(&sim.epochs[k]);
        if (k < sim.records.size()) s.addTriveData(&sim.records[k]);
        const Captured c = capture([&] { return s.solveWithSync(); });
        EpochResult& r = out[k];
        r.solved = c.ok;
        r.status = s.m_status;
        r.slipLine = corvane_test::contains(c.out, "cycle slip:: ");
        int prns[MAXGPS];
        const int ns = s.m_cycleSlipDetector.check(prns);
        for (int i = 0; i < ns; ++i) r.slipped.push_back(prns[i]);
        const double t = gpstime2seconds(sim.epochs[k].week, sim.epochs[k].tow);
        // The estimator ran: the model of this epoch was built around a pivot.
        r.estimated = s.m_zeroDifferencer.m_epochSeconds == t && s.m_estimator.m_resultKF != nullptr &&
                      !corvane_test::contains(c.err, "There is no pivot satellite");
        r.fixType = s.m_estimator.m_fixType;
        r.pivot = s.m_estimator.m_prevPivotPRN;
        rover::positionError(sim.truth, s.m_pos, r.pos, r.e, r.n, r.u);
        if (r.estimated) {
            const int* idx = s.m_zeroDifferencer.m_results.invariantStateIndex;
            double d[3];
            for (int j = 0; j < 3; ++j) {
                d[j] = s.m_approxPos[j] + s.m_estimator.m_resultKF->m_state.m_array[idx[j]] -
                       sim.truth.position[j];
            }
            toEnu(sim.truth.llh, d, r.fe, r.fn, r.fu);
        }
        if (r.status == pnt::v1::LSOL_FIXED) {
            checkAmbiguities(s.m_zeroDifferencer, s.m_estimator.m_fixedSolution, sim.truth,
                             static_cast<int>(k), r);
        }
    }
    return out;
}

// The current solver's positions and fix status on the same feed (its fixed integers are judged
// by its own convergence test); fixed here means status 4 or 5.
std::vector<EpochResult> runCurrent(const rover::Simulation& sim, const Crafted* crafted = nullptr) {
    pnt::v2::PPPRTKSolver s;
    setUp(s);
    for (const gnss_ephemeris_t& e : sim.ephemerides) s.addEphemeris(&e);
    std::vector<EpochResult> out(sim.epochs.size());
    for (size_t k = 0; k < sim.epochs.size(); ++k) {
        if (crafted != nullptr && crafted->epoch == k) {
            const Captured said = capture([&] {
                for (const gnss_ephemeris_t& e : crafted->ephemerides) s.addEphemeris(&e);
            });
            EXPECT_EQ(std::count(said.err.begin(), said.err.end(), '\n'),
                      static_cast<std::ptrdiff_t>(crafted->ephemerides.size()))
                << said.err;
        }
        s.addObservationData(&sim.epochs[k]);
        if (k < sim.records.size()) s.addTriveData(&sim.records[k], false);
        const Captured c = capture([&] { return s.solveSync(); });
        EpochResult& r = out[k];
        r.solved = c.ok;
        r.status = s.m_status >= pnt::v2::SOL_FIXED ? pnt::v1::LSOL_FIXED : s.m_status;
        r.pivot = s.m_estimator.m_prevPivotPRN;
        rover::positionError(sim.truth, s.m_pos, r.pos, r.e, r.n, r.u);
    }
    return out;
}

rover::Simulation load(const std::string& dir, const std::string& name) {
    rover::Simulation s;
    std::string error;
    if (!rover::readSimulation(dir + "/" + name, navPath(), s, error)) {
        ADD_FAILURE() << error << " (written by the ctest fixtures *.rover_convergence_generate_*)";
    }
    return s;
}

// Figures of a run.
struct Figures {
    int firstWithin10cm = -1;  // first epoch from which the float stays within 0.10 m (outside slip windows)
    int firstFix = -1;         // first fixed epoch
    int fixed = 0;             // fixed epochs
    double worstH = 0, worstV = 0;  // m, largest fixed errors
    int wrongEpochs = 0;            // fixed epochs with an integer unlike the simulated one
};

Figures figures(const std::vector<EpochResult>& rs, const std::vector<rover::Slip>& slips) {
    Figures f;
    for (size_t k = 0; k < rs.size() && f.firstWithin10cm < 0; ++k) {
        if (!(rs[k].f3() <= 0.10)) continue;
        bool stays = true;
        for (size_t j = k; j < rs.size() && stays; ++j)
            stays = afterSlip(slips, j) || !rs[j].estimated || rs[j].f3() <= 0.10;
        if (stays) f.firstWithin10cm = static_cast<int>(k);
    }
    for (size_t k = 0; k < rs.size(); ++k) {
        const EpochResult& r = rs[k];
        if (r.status != pnt::v1::LSOL_FIXED) continue;
        if (f.firstFix < 0) f.firstFix = static_cast<int>(k);
        ++f.fixed;
        f.worstH = std::max(f.worstH, r.h());
        f.worstV = std::max(f.worstV, std::fabs(r.u));
        if (r.ambWrong != 0) ++f.wrongEpochs;
    }
    return f;
}

void print(const std::string& what, const Figures& f, size_t epochs) {
    std::printf(
        "%s: float within 0.10 m from epoch %d, first fix %d, %d fixed epochs of %zu, largest fixed error "
        "%.4f m horizontal %.4f m vertical, %d fixed epochs with a wrong integer\n",
        what.c_str(), f.firstWithin10cm, f.firstFix, f.fixed, epochs, f.worstH, f.worstV, f.wrongEpochs);
}

// A position only from fixed ambiguities: status 4 exactly then, else the code fallback's 1 or,
// when it fails (the simulated epochs carry no satellite states), 0 without a position.
void checkStatus(const EpochResult& r, const std::string& what, size_t k) {
    const bool fixedNow = r.estimated && r.fixType != 0;
    if (fixedNow) {
        EXPECT_TRUE(r.solved) << what << " epoch " << k;
        EXPECT_EQ(r.status, pnt::v1::LSOL_FIXED) << what << " epoch " << k;
    } else {
        EXPECT_EQ(r.status, r.solved ? pnt::v1::LSOL_SINGLE : pnt::v1::LSOL_NONE) << what << " epoch " << k;
    }
}

// The checks of a legacy run: float convergence, first fix, accuracy, integers and status of
// every epoch. A slip of the pivot restarts every single-difference ambiguity of the float filter,
// so the float bounds are not applied in the 120 epochs after a simulated slip.
void checkRun(const std::vector<EpochResult>& rs, const std::string& what,
              const std::vector<rover::Slip>& slips) {
    ASSERT_GT(rs.size(), 300u) << what;
    // The model is built continuously from epoch k0 on (before it the pivot rule waits for the
    // satellites' lock counts); the float bounds count from there.
    size_t k0 = rs.size();
    while (k0 > 0 && rs[k0 - 1].estimated) --k0;
    EXPECT_LE(k0, 10u) << what;
    size_t within25 = 0;
    for (size_t k = 0; k < rs.size(); ++k) {
        const EpochResult& r = rs[k];
        checkStatus(r, what, k);
        if (afterSlip(slips, k) || !r.estimated) continue;
        if (!(r.f3() <= 0.25)) within25 = k + 1;
        if (k >= k0 + 60) {
            EXPECT_LE(r.f3(), 0.25) << what << " epoch " << k;
        }
        if (k >= k0 + 300) {
            EXPECT_LE(r.f3(), 0.10) << what << " epoch " << k;
        }
    }
    std::printf("%s: model built from epoch %zu on, float within 0.25 m from epoch %zu\n", what.c_str(), k0,
                within25);
    const Figures f = figures(rs, slips);
    EXPECT_GE(f.firstWithin10cm, 0) << what;
    EXPECT_LE(f.firstWithin10cm, 300) << what;
    EXPECT_GE(f.firstFix, 0) << what;
    EXPECT_LE(f.firstFix, 120) << what;
    for (size_t k = 0; k < rs.size(); ++k) {
        const EpochResult& r = rs[k];
        if (r.status != pnt::v1::LSOL_FIXED) continue;
        EXPECT_LE(r.h(), 0.02) << what << " epoch " << k;
        EXPECT_LE(std::fabs(r.u), 0.04) << what << " epoch " << k;
        EXPECT_EQ(r.ambWrong, 0) << what << " epoch " << k << r.detail;
        EXPECT_GT(r.ambChecked, 0) << what << " epoch " << k;
    }
    print(what, f, rs.size());
}

// A fixed epoch of the legacy solver: status 4.
bool legacyFixed(const EpochResult& r) { return r.status == pnt::v1::LSOL_FIXED; }

// Once both solvers are fixed, the legacy position on the legacy rover and the current one on the
// full rover agree within the fixed figures (0.02 m horizontal, 0.04 m vertical).
void checkAgreement(const std::vector<EpochResult>& legacy, const std::vector<EpochResult>& current,
                    const rover::Simulation& legacySim, const rover::Simulation& fullSim,
                    const std::string& what) {
    ASSERT_EQ(legacy.size(), current.size());
    // The same seed draws the same integers for both rovers.
    ASSERT_EQ(legacySim.truth.ambiguities.size(), fullSim.truth.ambiguities.size()) << what;
    for (size_t i = 0; i < legacySim.truth.ambiguities.size(); ++i) {
        const rover::Ambiguity& a = legacySim.truth.ambiguities[i];
        const rover::Ambiguity& b = fullSim.truth.ambiguities[i];
        EXPECT_TRUE(a.prn == b.prn && a.first == b.first && a.last == b.last && a.n1 == b.n1 && a.n2 == b.n2)
            << what << " stretch " << i;
    }
    int both = 0;
    double worstH = 0, worstV = 0;
    for (size_t k = 0; k < legacy.size(); ++k) {
        if (legacy[k].status != pnt::v1::LSOL_FIXED || current[k].status != pnt::v1::LSOL_FIXED) continue;
        ++both;
        double d[3], e, n, u;
        for (int j = 0; j < 3; ++j) d[j] = legacy[k].pos[j] - current[k].pos[j];
        toEnu(fullSim.truth.llh, d, e, n, u);
        EXPECT_LE(std::hypot(e, n), 0.02) << what << " epoch " << k;
        EXPECT_LE(std::fabs(u), 0.04) << what << " epoch " << k;
        worstH = std::max(worstH, std::hypot(e, n));
        worstV = std::max(worstV, std::fabs(u));
    }
    EXPECT_GT(both, 0) << what;
    std::printf("%s: %d epochs fixed by both, largest difference %.4f m horizontal %.4f m vertical\n",
                what.c_str(), both, worstH, worstV);
}

// One hour of seed 1: a slip of a non-pivot satellite, one of the pivot, and the pivot withheld for
// a minute from epoch 3000 (the pivot changes to another satellite). The estimator's states of
// ambiguities and receiver biases are constant here: the estimator's default correlation time of
// 86400 s pulls an N-cycle ambiguity by about N/86400 cycle per epoch towards zero, which the next
// test measures.
TEST(LegacyRoverConvergence, HourWithSlipsAndAWithheldPivot) {
    const rover::Simulation sim = load(LEGACY_ROVER_DIR, "hour");
    ASSERT_EQ(sim.epochs.size(), 3600u);
    ASSERT_TRUE(sim.truth.legacy);
    const std::vector<EpochResult> rs = runLegacy(sim, false);
    checkRun(rs, "legacy rover, seed 1, 1 h, constant ambiguities", sim.truth.slips);
    ASSERT_EQ(sim.truth.slips.size(), 2u);
    rover::checkSlips(rs, sim.truth.slips, legacyFixed, "legacy: ");
    // Every pivot change keeps the fix and its integers.
    rover::checkPivotChanges(rs, legacyFixed);
    ASSERT_GT(rs.size(), 3000u);
    EXPECT_EQ(rs[2999].pivot, 23);
    EXPECT_NE(rs[3000].pivot, 23);
    EXPECT_EQ(rs[3000].status, pnt::v1::LSOL_FIXED);

    // The current solver on the full rover of the same seed.
    const rover::Simulation full = load(FULL_ROVER_DIR, "hour");
    ASSERT_FALSE(full.truth.legacy);
    checkAgreement(rs, runCurrent(full), sim, full, "legacy rover (legacy) against full rover (current)");
}

// The same hour with the estimator's defaults (ambiguity and receiver-bias states decaying with
// 86400 s): the status rule, the first fix and the slip detection hold; the float and fixed
// figures are measured and printed (the decay biases the float states by about N/86400 cycle per
// epoch and, through them, the fixed position).
TEST(LegacyRoverConvergence, HourWithTheDefaultDecay) {
    const rover::Simulation sim = load(LEGACY_ROVER_DIR, "hour");
    ASSERT_EQ(sim.epochs.size(), 3600u);
    const std::vector<EpochResult> rs = runLegacy(sim, true);
    for (size_t k = 0; k < rs.size(); ++k) checkStatus(rs[k], "default decay", k);
    const Figures f = figures(rs, sim.truth.slips);
    EXPECT_GE(f.firstFix, 0);
    EXPECT_LE(f.firstFix, 120);
    for (const rover::Slip& slip : sim.truth.slips) {
        const EpochResult& at = rs[static_cast<size_t>(slip.epoch)];
        EXPECT_TRUE(at.slipLine && contains(at.slipped, slip.prn)) << "PRN " << slip.prn;
    }
    double worstFloat = 0;
    for (size_t k = 300; k < rs.size(); ++k)
        if (rs[k].estimated) worstFloat = std::max(worstFloat, rs[k].f3());
    print("legacy rover, seed 1, 1 h, default decay (measured)", f, rs.size());
    std::printf("  largest float error from epoch 300 on: %.3f m\n", worstFloat);
}

// The legacy solver on the full rover (wind-up and wet troposphere in the observations, which its
// model leaves out): figures only, with constant ambiguities and with the default decay.
TEST(LegacyRoverConvergence, FiguresOnTheFullRover) {
    const rover::Simulation full = load(FULL_ROVER_DIR, "hour");
    ASSERT_EQ(full.epochs.size(), 3600u);
    print("legacy solver on the full rover, seed 1, 1 h, constant ambiguities (measured)",
          figures(runLegacy(full, false), full.truth.slips), full.epochs.size());
    print("legacy solver on the full rover, seed 1, 1 h, default decay (measured)",
          figures(runLegacy(full, true), full.truth.slips), full.epochs.size());
}

// One valid ephemeris frame dated 50 weeks ahead and one with a toe of 1e12 s, offered in the middle of
// a run: both solvers refuse them (one line each) and solve every epoch as they do without them.
TEST(LegacyRoverConvergence, CraftedEphemeridesLeaveBothSolversSolving) {
    constexpr size_t kEpochs = 90;
    rover::Simulation legacy = load(LEGACY_ROVER_DIR, "hour");
    rover::Simulation full = load(FULL_ROVER_DIR, "hour");
    ASSERT_GT(legacy.epochs.size(), kEpochs);
    ASSERT_GT(full.epochs.size(), kEpochs);
    legacy.epochs.resize(kEpochs);
    full.epochs.resize(kEpochs);
    Crafted crafted;
    crafted.epoch = 30;
    gnss_ephemeris_t ahead = legacy.ephemerides.front();
    ahead.week += 50;
    ahead.IODE = (ahead.IODE + 1) % 256;
    gnss_ephemeris_t huge = legacy.ephemerides.back();
    huge.toe = 1e12;
    huge.IODE = (huge.IODE + 2) % 256;
    crafted.ephemerides = {ahead, huge};
    const auto same = [&](const std::vector<EpochResult>& a, const std::vector<EpochResult>& b,
                          const char* who) {
        ASSERT_EQ(a.size(), b.size());
        size_t solvedAfter = 0;
        for (size_t k = 0; k < a.size(); ++k) {
            EXPECT_EQ(a[k].solved, b[k].solved) << who << " epoch " << k;
            EXPECT_EQ(a[k].status, b[k].status) << who << " epoch " << k;
            for (int j = 0; j < 3; ++j) EXPECT_EQ(a[k].pos[j], b[k].pos[j]) << who << " epoch " << k;
            if (k >= crafted.epoch && b[k].solved) ++solvedAfter;
        }
        EXPECT_GT(solvedAfter, (a.size() - crafted.epoch) / 2) << who;
    };
    same(runLegacy(legacy, false), runLegacy(legacy, false, &crafted), "legacy");
    same(runCurrent(full), runCurrent(full, &crafted), "current");
}

// The legacy solver's PPP-RTK (fixed) solutions from epoch index mid on, with constant ambiguities
// as in runLegacy: one paired solve after each real epoch with its record, and one after the odd
// inputs before it.
// With a host clock, the solver's input side measures by it (as in ppprtkSolutions of the crafted
// test: real time, the odd inputs half a second after the real epoch before them).
int legacySolutions(const rover::Simulation& sim, size_t mid, const rover::OddTimeCase* odd,
                    platform::ManualClock* host = nullptr) {
    pnt::v1::PPPRTKSolver s;
    setUp(s);
    if (host != nullptr) s.setStepClock(host);
    pnt::v1::PositionEstimator::options_t o = s.m_estimator.m_options;
    o.tau.ambiguity = o.tau.phaseBias = o.tau.codeBiasP2 = INFINITY;
    o.sigma.ambiguity = o.sigma.phaseBias = o.sigma.codeBiasP2 = 0;
    s.m_estimator.configure(o);
    for (const gnss_ephemeris_t& e : sim.ephemerides) s.addEphemeris(&e);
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
                if (in.record) {
                    s.addTriveData(&in.rec);
                } else {
                    s.addObservationData(&in.epoch);
                }
            });
        }
        if (oddHere) capture([&] { return s.solveWithSync(); });
        if (host != nullptr) host->advance(spacing - spacing / 2);
        s.addObservationData(&sim.epochs[k]);
        capture([&] { s.addTriveData(&sim.records[k]); });
        const Captured c = capture([&] { return s.solveWithSync(); });
        if (k >= mid && c.ok && s.m_status == pnt::v1::LSOL_FIXED) ++solutions;
    }
    return solutions;
}

// The first five minutes of the hour's rover, for the odd-time runs.
constexpr size_t kOddTimeEpochs = 300;
rover::Simulation fiveMinutes() {
    rover::Simulation sim = load(LEGACY_ROVER_DIR, "hour");
    EXPECT_GT(sim.epochs.size(), kOddTimeEpochs);
    EXPECT_GT(sim.records.size(), kOddTimeEpochs);
    sim.epochs.resize(std::min(sim.epochs.size(), kOddTimeEpochs));
    sim.records.resize(std::min(sim.records.size(), kOddTimeEpochs));
    return sim;
}

// Odd receiver and record times leave the second half of a five-minute legacy rover with at least
// 90 % of the fixed solutions of the same run without them.
TEST(LegacyRoverConvergence, OddTimesLeaveTheSecondHalfSolving) {
    constexpr size_t kEpochs = kOddTimeEpochs;
    rover::Simulation sim = fiveMinutes();
    ASSERT_EQ(sim.epochs.size(), kEpochs);
    const size_t mid = kEpochs / 2;
    const int clean = legacySolutions(sim, mid, nullptr);
    EXPECT_GE(clean, static_cast<int>(kEpochs - mid) * 9 / 10);
    std::printf("legacy solver, %zu epochs, fixed solutions from epoch %zu on: %d without odd times\n",
                kEpochs, mid, clean);
    for (const rover::OddTimeCase& c : rover::oddTimeCases(sim, mid)) {
        const int n = legacySolutions(sim, mid, &c);
        EXPECT_GE(10 * n, 9 * clean) << c.what << ": " << n << " of " << clean;
        std::printf("  %-52s %3d of %d\n", c.what.c_str(), n, clean);
    }
}

// With the host's clock as the service gives it, the odd times cost the second half at most one
// fixed solution; a burst between two real epochs costs none of the real epochs' solves.
TEST(LegacyRoverConvergence, OddTimesByTheHostClock) {
    constexpr size_t kEpochs = kOddTimeEpochs;
    rover::Simulation sim = fiveMinutes();
    ASSERT_EQ(sim.epochs.size(), kEpochs);
    const size_t mid = kEpochs / 2;
    platform::ManualClock cleanHost(1000);
    const int clean = legacySolutions(sim, mid, nullptr, &cleanHost);
    EXPECT_GE(clean, static_cast<int>(kEpochs - mid) * 9 / 10);
    std::printf("legacy solver by the host clock: %d without odd times\n", clean);
    for (const rover::OddTimeCase& c : rover::oddTimeCases(sim, mid)) {
        platform::ManualClock host(1000);
        const int n = legacySolutions(sim, mid, &c, &host);
        EXPECT_GE(n, clean - 1) << c.what;
        std::printf("  %-52s %3d of %d\n", c.what.c_str(), n, clean);
    }
}

// The receiver link walked ahead after real epoch kLegacyWalkAt of the five minutes
// (rover::kWalkCases, as for the current solver in tests/ppprtk/rover_crafted_test), then the real
// epochs going on at the host's pace.
constexpr size_t kLegacyWalkAt = 120;

// The legacy solver of the replayed runs: the acceptance set-up on the step clock host, the biases'
// states held fixed, the simulation's ephemerides given.
void setUpReplay(pnt::v1::PPPRTKSolver& s, const rover::Simulation& sim, platform::ManualClock& host) {
    setUp(s);
    s.setStepClock(&host);
    pnt::v1::PositionEstimator::options_t o = s.m_estimator.m_options;
    o.tau.ambiguity = o.tau.phaseBias = o.tau.codeBiasP2 = INFINITY;
    o.sigma.ambiguity = o.sigma.phaseBias = o.sigma.codeBiasP2 = 0;
    s.m_estimator.configure(o);
    for (const gnss_ephemeris_t& e : sim.ephemerides) s.addEphemeris(&e);
}

// The legacy run of a walk case (constant ambiguities, as in legacySolutions) with the solver's host
// clock driven from host ms 1000: from the real epoch of index from on (0: the whole run with its
// walk), a solver started there holding the lock counts and the time of the last epoch kept (when
// from is not 0).
std::vector<rover::WalkStep> legacyWalkRun(const rover::Simulation& sim, const rover::WalkCase& c,
                                           size_t from, const std::vector<double>& kept = {}) {
    const std::vector<rover::TimedEpoch> run =
        rover::walkAheadRun(sim, kLegacyWalkAt, c.frames, TimeKeeper::kLateBound, c.silent, 1000);
    platform::ManualClock host(0);
    pnt::v1::PPPRTKSolver s;
    setUpReplay(s, sim, host);
    if (kept.size() == MAXGPS + 1) {
        for (size_t k = 0; k < MAXGPS; ++k)
            s.m_zeroDifferencer.m_lockCount[k] = static_cast<unsigned>(kept[k]);
        s.m_zeroDifferencer.m_epochSeconds = kept[MAXGPS];
    }
    return rover::replayWalk(
        s, host, sim, run, from, [](pnt::v1::PPPRTKSolver& t, const _trive_data& r) { t.addTriveData(&r); },
        [&c](pnt::v1::PPPRTKSolver& t) { return c.async ? t.solveWithoutSync() : t.solveWithSync(); },
        [](const pnt::v1::PPPRTKSolver& t) {
            const unsigned* l = t.m_zeroDifferencer.m_lockCount;
            std::vector<double> v(l, l + MAXGPS);
            v.push_back(t.m_zeroDifferencer.m_epochSeconds);
            return v;
        });
}

// After the return the legacy solver starts afresh (it solves as a new solver started there with the
// lock counts kept) and no fixed solution lies more than a metre off.
TEST(LegacyRoverConvergence, WalkAheadEndedStartsTheSolutionAfresh) {
    const rover::Simulation sim = fiveMinutes();
    ASSERT_EQ(sim.epochs.size(), kOddTimeEpochs);
    std::printf("legacy solver, a walk ahead after epoch %zu of %zu:\n", kLegacyWalkAt, sim.epochs.size());
    for (const rover::WalkCase& c : rover::kWalkCases) {
        const std::vector<rover::WalkStep> steps = legacyWalkRun(sim, c, 0);
        const size_t r = rover::restartStep(steps);
        const size_t from = r < steps.size() ? steps[r].index : sim.epochs.size();
        const std::vector<rover::WalkStep> fresh =
            legacyWalkRun(sim, c, from, r < steps.size() ? steps[r].kept : std::vector<double>{});
        rover::checkWalk(steps, fresh, sim, c.frames, c.back(), pnt::v1::LSOL_FIXED, c.what);
    }
}

// The legacy run of a receiver link (rover::delayRiseRun, as for the current solver in
// tests/ppprtk/rover_crafted_test, its delay rising at real epoch kLegacyWalkAt of the five minutes)
// with records recordLateMs late; constant ambiguities, as in legacyWalkRun; the solver's host clock
// driven from host ms 1000, one paired solve after each arrival.
std::vector<rover::DelayStep> legacyDelayRun(const rover::Simulation& sim, const rover::ReceiverLink& link,
                                             int64_t recordLateMs) {
    const std::vector<rover::TimedArrival> run =
        rover::delayRiseRun(sim, kLegacyWalkAt, link, recordLateMs, 1000);
    platform::ManualClock host(0);
    pnt::v1::PPPRTKSolver s;
    setUpReplay(s, sim, host);
    return rover::replayDelay(
        s, host, sim, run, [](pnt::v1::PPPRTKSolver& t, const _trive_data& r) { t.addTriveData(&r); },
        [](pnt::v1::PPPRTKSolver& t) { return t.solveWithSync(); },
        [](const pnt::v1::PPPRTKSolver& t) {
            const unsigned* l = t.m_zeroDifferencer.m_lockCount;
            return std::vector<unsigned>(l, l + MAXGPS);
        });
}

// The receiver link's delay rising (rover::kDelayCases) is no restart for the legacy solver either:
// the fixed solution goes on.
TEST(LegacyRoverConvergence, ReceiverDelayRiseKeepsTheSolution) {
    const rover::Simulation sim = fiveMinutes();
    ASSERT_EQ(sim.epochs.size(), kOddTimeEpochs);
    std::printf("legacy solver, the receiver link's delay rising at epoch %zu of %zu:\n", kLegacyWalkAt,
                sim.epochs.size());
    for (const rover::DelayCase& c : rover::kDelayCases)
        rover::checkDelayCase(c, kLegacyWalkAt, pnt::v1::LSOL_FIXED, sim.truth.position,
                              [&](const rover::ReceiverLink& link, int64_t recordLateMs) {
                                  return legacyDelayRun(sim, link, recordLateMs);
                              });
}

// A float epoch is no solution: with weights too loose for any fix, the first epoch ends in a
// float estimate, and the solver reports the code fallback's result (which fails here: the
// simulated epochs carry no satellite states), never status 4.
TEST(LegacyRoverConvergence, FloatEpochGivesNoFixedStatus) {
    const rover::Simulation sim = load(LEGACY_ROVER_DIR, "noisefree");
    pnt::v1::PPPRTKSolver s;
    setUp(s);
    pnt::v2::ZeroDifferencerConfig c = rover::acceptanceModel();
    c.sigmaCode = 30.0;
    c.sigmaPhase = 3.0;
    ASSERT_TRUE(s.m_zeroDifferencer.configure(c));
    for (const gnss_ephemeris_t& e : sim.ephemerides) s.addEphemeris(&e);
    s.addObservationData(&sim.epochs[0]);
    s.addTriveData(&sim.records[0]);
    const Captured r = capture([&] { return s.solveWithSync(); });
    ASSERT_NE(s.m_estimator.m_resultKF, nullptr);
    EXPECT_EQ(s.m_estimator.m_fixType, 0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(s.m_status, pnt::v1::LSOL_NONE);
    EXPECT_EQ(s.m_ssrEpoch, -1);
    EXPECT_TRUE(std::isnan(s.m_pos[0]));
    EXPECT_TRUE(corvane_test::contains(r.out, "SinglePointPositioning::solve : numStats<4")) << r.out;
}

// A fixed solution is read for the position: one without the three position states breaks the
// solver's assertion.
TEST(LegacyRoverConvergenceDeathTest, FixedSolutionWithoutPosition) {
    const rover::Simulation sim = load(LEGACY_ROVER_DIR, "noisefree");
    pnt::v1::PPPRTKSolver s;
    setUp(s);
    pnt::v1::PositionEstimator reported;
    reported.m_fixType = 1;  // fixed, with an empty solution
    s.m_estimatorSolution = &reported;
    for (const gnss_ephemeris_t& e : sim.ephemerides) s.addEphemeris(&e);
    s.addObservationData(&sim.epochs[0]);
    s.addTriveData(&sim.records[0]);
    EXPECT_DEATH(s.solveWithSync(), "m_fixedSolution.m_size >= 3");
}

// A noise-free epoch at the truth: the legacy model's Z - H x, with x the truth (no position
// correction, the simulated integers against the pivot, and the receiver's common terms by least
// squares), is under 2 mm for the phases and 1 cm for the codes.
TEST(LegacyRoverConvergence, ModelAtTheTruth) {
    const rover::Simulation sim = load(LEGACY_ROVER_DIR, "noisefree");
    ASSERT_FALSE(sim.truth.noise);
    ASSERT_TRUE(sim.truth.legacy);
    pnt::v1::PPPRTKSolver s;
    setUp(s);
    for (int j = 0; j < 3; ++j) s.m_approxPos[j] = sim.truth.position[j];
    for (const gnss_ephemeris_t& e : sim.ephemerides) s.addEphemeris(&e);
    const size_t k = 5;
    for (size_t i = 0; i <= k; ++i) {
        s.addObservationData(&sim.epochs[i]);
        s.addTriveData(&sim.records[i]);
        capture([&] { return s.solveWithSync(); });
    }
    const auto& zd = s.m_zeroDifferencer.m_results;
    ASSERT_EQ(s.m_zeroDifferencer.m_epochSeconds, gpstime2seconds(sim.epochs[k].week, sim.epochs[k].tow));
    const int n = s.m_zeroDifferencer.m_nsv;
    const int m = 4 * n, N = 2 * n + 5;
    ASSERT_GE(n, 5);
    ASSERT_EQ(zd.H.m_m, m);
    ASSERT_EQ(zd.H.m_n, N);
    // The pivot: the kept satellite without ambiguity states.
    std::vector<int> withAmbiguity;
    for (int i = 0; i < N; ++i) {
        const int type = zd.stateVectorDescription(i, 1);
        if (type == pnt::v2::kStateAmbiguityN1) withAmbiguity.push_back(zd.stateVectorDescription(i, 3));
    }
    int pivot = 0;
    for (int j = 0; j < n; ++j)
        if (!contains(withAmbiguity, s.m_zeroDifferencer.m_prns[j])) pivot = s.m_zeroDifferencer.m_prns[j];
    const rover::Ambiguity* piv = sim.truth.ambiguity(pivot, static_cast<int>(k));
    ASSERT_NE(piv, nullptr);
    std::vector<double> x(static_cast<size_t>(N), 0.0);
    for (int i = 0; i < N; ++i) {
        const int type = zd.stateVectorDescription(i, 1);
        if (type != pnt::v2::kStateAmbiguityN1 && type != pnt::v2::kStateAmbiguityN2) continue;
        const rover::Ambiguity* a = sim.truth.ambiguity(zd.stateVectorDescription(i, 3), static_cast<int>(k));
        ASSERT_NE(a, nullptr);
        x[static_cast<size_t>(i)] = type == pnt::v2::kStateAmbiguityN1 ? a->n1 - piv->n1 : a->n2 - piv->n2;
    }
    std::vector<double> v(static_cast<size_t>(m));
    for (int r = 0; r < m; ++r) {
        double hx = 0;
        for (int c = 0; c < N; ++c) hx += zd.H(r, c) * x[static_cast<size_t>(c)];
        v[static_cast<size_t>(r)] = zd.Z(r, 0) - hx;
    }
    // The receiver's common terms (clock, P2 bias, L1 and L2 phase terms) by least squares.
    const int* common = zd.invariantStateIndex + 3;
    double A[4][5] = {};
    for (int a = 0; a < 4; ++a) {
        for (int b = 0; b < 4; ++b)
            for (int r = 0; r < m; ++r) A[a][b] += zd.H(r, common[a]) * zd.H(r, common[b]);
        for (int r = 0; r < m; ++r) A[a][4] += zd.H(r, common[a]) * v[static_cast<size_t>(r)];
    }
    for (int p = 0; p < 4; ++p) {
        for (int q = p + 1; q < 4; ++q) {
            const double f = A[q][p] / A[p][p];
            for (int c = p; c < 5; ++c) A[q][c] -= f * A[p][c];
        }
    }
    double y[4];
    for (int p = 3; p >= 0; --p) {
        y[p] = A[p][4];
        for (int c = p + 1; c < 4; ++c) y[p] -= A[p][c] * y[c];
        y[p] /= A[p][p];
    }
    double worstCode = 0, worstPhase = 0;
    for (int r = 0; r < m; ++r) {
        double res = v[static_cast<size_t>(r)];
        for (int a = 0; a < 4; ++a) res -= zd.H(r, common[a]) * y[a];
        (r < 2 * n ? worstCode : worstPhase) = std::max(r < 2 * n ? worstCode : worstPhase, std::fabs(res));
    }
    EXPECT_LT(worstCode, 0.01);
    EXPECT_LT(worstPhase, 0.002);
    std::printf("legacy model at the truth: largest code residual %.5f m, phase %.5f m (%d satellites)\n",
                worstCode, worstPhase, n);
}

}  // namespace
