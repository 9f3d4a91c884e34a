// The PPP-RTK solver over simulated static rovers: the solver's input operations are fed the
// simulated receiver epochs, the broadcast ephemerides of the navigation file and the TRIVE records
// decoded by the RTCM 3 parser (tests/ppprtk/rover_fixture), one paired solve per epoch. Its
// positions, fixes and protection levels are judged against the simulation's truth. The runs are
// written by the ctest fixtures ppprtk.rover_convergence_generate_* into ROVER_CONVERGENCE_DIR.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/captured_output.h"
#include "ppprtk/ppprtk_solver.h"
#include "ppprtk/rover_fixture.h"
#include "ppprtk/rover_judging.h"

namespace {

using corvane_test::capture;
using corvane_test::Captured;
using pnt::v2::PPPRTKSolver;
using pnt::v2::ZeroDifferencerConfig;
using rover::toEnu;

std::string navPath() { return std::string(CORVANE_SHARED_DATA) + "/rinex/brdc1180.21n"; }

// What the solver reported at one epoch, set against the truth.
struct EpochResult {
    bool solved = false;
    int status = 0;
    int fixType = 0;
    int pivot = 0;
    double e = NAN, n = NAN, u = NAN;  // m, error of m_pos in the local frame at the truth
    double hpl = NAN, vpl = NAN;
    bool slipLine = false;  // "cycle slip:: " printed in this epoch
    int ambChecked = 0;     // fixed ambiguities compared with the truth
    int ambWrong = 0;       // of which differ from the simulated single difference
    double pos[3] = {NAN, NAN, NAN};
    double fe = NAN, fn = NAN, fu = NAN;  // m, error of the float solution
    double f3() const { return std::sqrt(fe * fe + fn * fn + fu * fu); }
    std::vector<int> slipped;    // PRNs the slip detector flagged
    std::vector<int> fixedPrns;  // PRNs of the resolved ambiguities compared with the truth
    std::string detail;          // slipped PRNs and ambiguity differences (diagnostics)
    double h() const { return std::hypot(e, n); }
    double d3() const { return std::sqrt(e * e + n * n + u * u); }
};

// The acceptance set-up (rover::setUpAcceptance) with the estimator defaults. The hydrostatic
// troposphere is the simulator's (with the default GPT3 model, whose grid is not loaded here, the
// fixed heights sit about 1.6 cm low).
void setUp(PPPRTKSolver& s) { ASSERT_TRUE(rover::setUpAcceptance(s)); }

// The fixed solution holds the states outside the resolved set first (ascending), then the resolved
// ambiguities (ascending rows). The resolved set is every ambiguity state until a satellite has been
// kept for 300 epochs, then those kept that long and at 20 deg or higher (the estimator's selection).
// Compares each integer among them with the simulated single difference against the pivot.
void checkAmbiguities(const PPPRTKSolver& s, const rover::Truth& truth, int k, EpochResult& r) {
    const auto& zd = s.m_zeroDifferencer.m_results;
    const auto& D = zd.stateVectorDescription;
    const auto& x = s.m_estimator.m_fixedSolution;
    const int nA = std::max(s.m_estimator.m_afloat.m_m, s.m_estimator.m_afloat.m_n);
    const rover::Ambiguity* piv = truth.ambiguity(r.pivot, k);
    std::vector<int> all, mature;
    for (int i = 0; i < D.m_m; ++i) {
        const int type = D(i, 1);
        if (type != pnt::v2::kStateAmbiguityN1 && type != pnt::v2::kStateAmbiguityN2) continue;
        all.push_back(i);
        const int prn = D(i, 3);
        double el = s.m_sppSolver.m_results.elevation[prn - 1];
        if (el > 180.0) el -= 360.0;
        if (zd.lockCount[prn - 1] > 299 && el >= 20.0) mature.push_back(i);
    }
    const std::vector<int>& selected = mature.empty() ? all : mature;
    if (piv == nullptr || static_cast<int>(selected.size()) != nA || x.m_size != D.m_m) {
        r.ambWrong = -1;  // layout not understood: counted as a failure
        return;
    }
    const int nB = D.m_m - nA;
    for (int j = 0; j < nA; ++j) {
        const double v = x.m_array[nB + j];
        if (v != std::round(v)) continue;  // a combination left float by partial fixing
        const int row = selected[static_cast<size_t>(j)];
        const int type = D(row, 1);
        const int prn = D(row, 3);
        const rover::Ambiguity* a = truth.ambiguity(prn, k);
        ++r.ambChecked;
        r.fixedPrns.push_back(prn);
        const bool l1 = type == pnt::v2::kStateAmbiguityN1;
        const double want = a == nullptr ? NAN : l1 ? a->n1 - piv->n1 : a->n2 - piv->n2;
        if (!(v == want)) ++r.ambWrong;
        r.detail +=
            " " + std::to_string(prn) + (l1 ? "a:" : "b:") + std::to_string(static_cast<int>(v - want));
    }
}

std::vector<EpochResult> run(const rover::Simulation& sim, bool async, bool updateApprox = false) {
    PPPRTKSolver s;
    setUp(s);
    s.m_updateApprox = updateApprox;
    for (const gnss_ephemeris_t& e : sim.ephemerides) s.addEphemeris(&e);
    std::vector<EpochResult> out(sim.epochs.size());
    for (size_t k = 0; k < sim.epochs.size(); ++k) {
        s.addObservationData(&sim.epochs[k]);
        if (k < sim.records.size()) s.addTriveData(&sim.records[k], false);
        const Captured c = capture([&] { return async ? s.solveAsync() : s.solveSync(); });
        EpochResult& r = out[k];
        r.solved = c.ok;
        r.status = s.m_status;
        r.fixType = s.m_estimator.m_fixType;
        r.pivot = s.m_estimator.m_prevPivotPRN;
        r.slipLine = corvane_test::contains(c.out, "cycle slip:: ");
        r.hpl = s.m_hpl;
        int prns[MAXGPS];
        const int ns = s.m_cycleSlipDetector.check(prns);
        r.detail = "slips";
        for (int i = 0; i < ns; ++i) {
            r.detail += " " + std::to_string(prns[i]);
            r.slipped.push_back(prns[i]);
        }
        r.detail += " |";
        r.vpl = s.m_vpl;
        rover::positionError(sim.truth, s.m_pos, r.pos, r.e, r.n, r.u);
        if (r.status >= pnt::v2::SOL_FLOAT && s.m_estimator.m_resultKF != nullptr) {
            const int* idx = s.m_zeroDifferencer.m_results.invariantStateIndex;
            const double approx[3] = {s.m_approxPos.x, s.m_approxPos.y, s.m_approxPos.z};
            double d[3];
            for (int j = 0; j < 3; ++j)
                d[j] = approx[j] + s.m_estimator.m_resultKF->m_state.m_array[idx[j]] - sim.truth.position[j];
            toEnu(sim.truth.llh, d, r.fe, r.fn, r.fu);
        }
        if (r.status >= pnt::v2::SOL_FIXED) checkAmbiguities(s, sim.truth, static_cast<int>(k), r);
    }
    return out;
}

rover::Simulation load(const std::string& name) {
    rover::Simulation s;
    std::string error;
    if (!rover::readSimulation(std::string(ROVER_CONVERGENCE_DIR) + "/" + name, navPath(), s, error)) {
        ADD_FAILURE() << error << " (written by the ctest fixture ppprtk.rover_convergence_generate_*)";
    }
    return s;
}

// The checks every run passes: float convergence, first fix, accuracy and integers of every fixed
// epoch, protection levels from the float's 0.10 m on. Earlier exceedances of the levels are
// printed (they are expected while the float solution converges). A slip of the pivot re-starts
// every single-difference ambiguity of the float filter, so the float bounds are not applied in the
// 120 epochs after a simulated slip (its fixed solution is, and so are the levels).
void checkRun(const std::vector<EpochResult>& rs, const std::string& what,
              const std::vector<rover::Slip>& slips = {}) {
    ASSERT_GT(rs.size(), 300u) << what;
    const auto afterSlip = [&](size_t k) { return rover::afterSlip(slips, k); };
    // Float solution (3D) within 0.25 m from epoch 60 and 0.10 m from epoch 300 on.
    int firstWithin10cm = -1;
    double worstAfterSlip = 0;
    for (size_t k = 0; k < rs.size(); ++k) {
        const EpochResult& r = rs[k];
        const double f = r.f3();
        if (afterSlip(k)) {
            worstAfterSlip = std::max(worstAfterSlip, f);
            continue;
        }
        if (k >= 60) {
            EXPECT_LE(f, 0.25) << what << " epoch " << k << " status " << r.status;
        }
        if (k >= 300) {
            EXPECT_LE(f, 0.10) << what << " epoch " << k << " status " << r.status;
        }
        if (firstWithin10cm < 0 && f <= 0.10) {
            bool stays = true;
            for (size_t j = k; j < rs.size() && stays; ++j) stays = afterSlip(j) || rs[j].f3() <= 0.10;
            if (stays) firstWithin10cm = static_cast<int>(k);
        }
    }
    ASSERT_GE(firstWithin10cm, 0) << what;
    EXPECT_LE(firstWithin10cm, 300) << what;
    // First fix (ratio-tested search) by epoch 120.
    int firstFix = -1;
    for (size_t k = 0; k < rs.size() && firstFix < 0; ++k)
        if (rs[k].status >= pnt::v2::SOL_FIXED && rs[k].fixType == 1) firstFix = static_cast<int>(k);
    EXPECT_GE(firstFix, 0) << what;
    EXPECT_LE(firstFix, 120) << what;
    // Every fixed epoch: 2 cm horizontal, 4 cm vertical, every resolved integer the simulated one.
    int fixed = 0, wrong = 0, checked = 0;
    double meanUp = 0;
    for (size_t k = 0; k < rs.size(); ++k) {
        const EpochResult& r = rs[k];
        if (r.status < pnt::v2::SOL_FIXED) continue;
        ++fixed;
        EXPECT_LE(r.h(), 0.02) << what << " epoch " << k;
        EXPECT_LE(std::fabs(r.u), 0.04) << what << " epoch " << k;
        meanUp += r.u;
        EXPECT_EQ(r.ambWrong, 0) << what << " epoch " << k << r.detail;
        EXPECT_GT(r.ambChecked, 0) << what << " epoch " << k;
        wrong += r.ambWrong != 0 ? 1 : 0;
        checked += r.ambChecked;
    }
    // Protection levels bound the reported position's error from the float's 0.10 m on.
    int early = 0;
    for (size_t k = 0; k < rs.size(); ++k) {
        const EpochResult& r = rs[k];
        const bool exceeded = !(r.h() <= r.hpl) || !(std::fabs(r.u) <= r.vpl);
        if (static_cast<int>(k) >= firstWithin10cm) {
            EXPECT_FALSE(exceeded) << what << " epoch " << k << " h " << r.h() << " hpl " << r.hpl << " v "
                                   << r.u << " vpl " << r.vpl;
        } else if (exceeded && std::isfinite(r.hpl)) {
            ++early;  // epochs without levels (no PPP-RTK solution) claim nothing
        }
    }
    std::printf(
        "%s: float within 0.10 m from epoch %d (largest float error within 120 epochs after a slip "
        "%.3f m), first fix %d, %d fixed epochs of %zu (%d integers compared, %d epochs wrong; mean "
        "vertical error %.4f m), %d epochs before it with an error beyond HPL "
        "or VPL\n",
        what.c_str(), firstWithin10cm, worstAfterSlip, firstFix, fixed, rs.size(), checked, wrong,
        fixed > 0 ? meanUp / fixed : NAN, early);
}

// A fixed epoch: status 4 or 5.
bool fixedStatus(const EpochResult& r) { return r.status >= pnt::v2::SOL_FIXED; }

class RoverConvergence : public ::testing::Test {};

// One hour: a slip of a non-pivot satellite, one of the pivot, and the pivot withheld for a minute
// from epoch 3000 (the pivot changes to another satellite).
TEST_F(RoverConvergence, HourWithSlipsAndAWithheldPivot) {
    const rover::Simulation sim = load("hour");
    ASSERT_EQ(sim.epochs.size(), 3600u);
    const std::vector<EpochResult> rs = run(sim, false);
    checkRun(rs, "seed 1, 1 h", sim.truth.slips);
    ASSERT_EQ(sim.truth.slips.size(), 2u);
    rover::checkSlips(rs, sim.truth.slips, fixedStatus, "");
    // Every pivot change keeps the fix.
    rover::checkPivotChanges(rs, fixedStatus);
    // The withheld pivot is replaced in the first epoch without it, the fix kept.
    ASSERT_GT(rs.size(), 3000u);
    EXPECT_EQ(rs[2999].pivot, 23);
    EXPECT_NE(rs[3000].pivot, 23);
    EXPECT_GE(rs[3000].status, pnt::v2::SOL_FIXED);
}

// Shorter runs of other seeds, and one solved through the newest-first path.
TEST_F(RoverConvergence, TwentyMinutesOfOtherSeeds) {
    const struct {
        const char* folder;
        bool async;
    } runs[] = {{"seed2", false}, {"seed3", false}, {"seed4", true}};
    for (const auto& c : runs) {
        const rover::Simulation sim = load(c.folder);
        ASSERT_EQ(sim.epochs.size(), 1200u) << c.folder;
        checkRun(run(sim, c.async), std::string(c.folder) + (c.async ? " (solveAsync)" : ""));
    }
}

// Moving the linearisation point to each solution (and the position states by the opposite amount)
// leaves the positions where they were (1 mm). Not judged: an epoch whose filter starts after
// code-only epochs, where the two runs linearise metres apart (its difference is printed).
TEST_F(RoverConvergence, MovingApproximatePositionKeepsThePositions) {
    const rover::Simulation sim = load("seed2");
    ASSERT_EQ(sim.epochs.size(), 1200u);
    const std::vector<EpochResult> fixedApprox = run(sim, false);
    const std::vector<EpochResult> moving = run(sim, false, true);
    ASSERT_EQ(moving.size(), fixedApprox.size());
    double worst = 0, worstAtStart = 0;
    for (size_t k = 0; k < moving.size(); ++k) {
        EXPECT_EQ(moving[k].status, fixedApprox[k].status) << "epoch " << k;
        const bool start = k == 0 || fixedApprox[k - 1].status < pnt::v2::SOL_FLOAT;
        for (int j = 0; j < 3; ++j) {
            const double d = std::fabs(moving[k].pos[j] - fixedApprox[k].pos[j]);
            if (start) {
                worstAtStart = std::max(worstAtStart, d);
                continue;
            }
            EXPECT_LE(d, 0.001) << "epoch " << k << " axis " << j;
            worst = std::max(worst, d);
        }
    }
    std::printf(
        "seed2 with the approximate position moved to each solution: largest position change %.6f m "
        "(%.6f m at a filter start)\n",
        worst, worstAtStart);
}

}  // namespace
