// The legacy position estimator: the defaults, the a-priori state of every transfer path on
// hand-made legacy descriptions (with the worked 5/12/20 pivot change and both warnings), fix types
// 1, 2 and 0 with the fixed solution against numpy, and whole noise-free legacy epochs through the
// zero-differencer, the NEQ solver, the filter and LAMBDA.
#include "legacy/position_estimator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "legacy_model_fixture.h"
#include "matrix_reader.h"
#include "silenced_output.h"
#include "transfer_fixture.h"

namespace {

using pnt::v1::CycleSlipDetector;
using pnt::v1::NEQSolver;
using pnt::v1::PositionEstimator;
using pnt::v1::ZeroDifferencer;
using estimator_test::expectPivotChange;
using estimator_test::rowOf;

static_assert(std::is_same_v<pnt::v1::CycleSlipDetector, pnt::v2::CycleSlipDetector>);

std::map<std::string, ndarray<double>> readReference() {
    return ppprtk_test::readMatrices(std::string(CORVANE_TEST_DATA) + "/legacy_estimator_references.txt");
}

// Legacy state-vector description of PRN list prns (ascending) with pivot p: X, Y, Z, clock, P2
// bias, L1 and L2 phase terms, then N1 and N2 of the non-pivot satellites.
ndarray<int> description(const std::vector<int>& prns, int p) {
    std::vector<std::array<int, 2>> rows = {{30, 0}, {31, 0}, {32, 0}, {10, 0}, {11, 0}, {13, 0}, {14, 0}};
    for (int type : {17, 18})
        for (int s : prns)
            if (s != p) rows.push_back({type, s});
    ndarray<int> D(static_cast<int>(rows.size()), 6);
    for (int i = 0; i < D.m_m; ++i) {
        D(i, 0) = i;
        D(i, 1) = rows[i][0];
        D(i, 3) = rows[i][1];
    }
    return D;
}

struct Captured {
    std::string out, err;
};

// The previous epoch's prediction on hand-made descriptions: receiver states 1000 + type, N1
// integers 10 * PRN, N2 integers 10 * PRN + 3 (relative to the previous pivot); a covariance with a
// distinct value per state pair. The NEQ solution: -5000 - row, covariance 2 on and 0.1 off the
// diagonal.
struct GivenPrevious {};

struct Transfer : estimator_test::TransferFixture<PositionEstimator, ZeroDifferencer::results_t, NEQSolver> {
    Captured printed;

    Transfer(GivenPrevious, const ndarray<int>& prevD, int prevPivot, const std::vector<int>& cur, int pivot)
        : TransferFixture(prevD, prevPivot, description(cur, pivot), value) {}
    Transfer(const std::vector<int>& prev, int prevPivot, const std::vector<int>& cur, int pivot)
        : Transfer(GivenPrevious{}, description(prev, prevPivot), prevPivot, cur, pivot) {}

    static double value(int type, int prn) {
        switch (type) {
            case 17:
                return 10.0 * prn;
            case 18:
                return 10.0 * prn + 3;
            case 13:
                return 1013.0;
            case 14:
                return 1014.0;
            default:
                return 1000.0 + type;
        }
    }
    bool run(int pivot, const CycleSlipDetector* csd = nullptr) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const bool ok = est.prepare(pivot, x0, P0, csd);
        printed.out = testing::internal::GetCapturedStdout();
        printed.err = testing::internal::GetCapturedStderr();
        return ok;
    }
    bool startedFromNEQ() const {
        if (!x0.isequal(neq.x) || P0.size() != neq.Q.size()) return false;
        for (int k = 0; k < P0.size(); ++k)
            if (P0[k] != 4.0 * neq.Q[k]) return false;
        return true;
    }
};

TEST(LegacyEstimatorOptions, InitSetsTheLegacyDefaultTable) {
    PositionEstimator est;
    est.init();
    const auto& t = est.m_options.tau;
    const auto& s = est.m_options.sigma;
    struct Row {
        double tau, sigma, wantTau, wantSigma;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Row rows[] = {
        {t.state0, s.state0, 600, 10},
        {t.state1, s.state1, 600, 10},
        {t.state2, s.state2, 600, 10},
        {t.state4, s.state4, 10800, 1e-6},
        {t.state5, s.state5, 5, 100},
        {t.state6and7, s.state6and7, 86400, 1e-6},
        {t.receiverClock, s.receiverClock, 1, 10},
        {t.codeBiasP2, s.codeBiasP2, 86400, 1},
        {t.phaseBias, s.phaseBias, 86400, 1e-6},
        {t.slantIono, s.slantIono, 1800, 0.05},
        {t.ambiguity, s.ambiguity, 86400, 0},
        {t.posX, s.posX, inf, 0},
        {t.posY, s.posY, inf, 0},
        {t.posZ, s.posZ, inf, 0},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.tau, r.wantTau);
        EXPECT_EQ(r.sigma, r.wantSigma);
    }
    // The filter's per-type tables follow.
    EXPECT_EQ(est.m_kalmanFilter.m_systemTau[10], 1);
    EXPECT_EQ(est.m_kalmanFilter.m_systemSigma[10], 10);
    EXPECT_EQ(est.m_kalmanFilter.m_systemTau[17], 86400);
    EXPECT_EQ(est.m_kalmanFilter.m_systemSigma[30], 0);
    EXPECT_FALSE(est.m_initialised);
}

// --------------------------------------------------------------------------- transfers ----

TEST(LegacyEstimatorPrepare, FirstCallStartsFromNEQWithoutSlipReset) {
    Transfer t({3, 5, 8}, 3, {3, 5, 8}, 3);
    t.est.m_initialised = false;
    CycleSlipDetector csd;
    csd.m_flags.fill(0);
    csd.m_flags[2] = 1;  // the pivot slipped: nothing on the first call
    csd.m_flags[4] = 1;
    ASSERT_TRUE(t.run(3, &csd));
    EXPECT_EQ(t.printed.out, "");
    EXPECT_TRUE(t.est.m_initialised);
    EXPECT_TRUE(t.startedFromNEQ());
}

TEST(LegacyEstimatorPrepare, SameSatellitesAndPivotTakeThePrediction) {
    Transfer t({3, 5, 8}, 3, {3, 5, 8}, 3);
    ASSERT_TRUE(t.run(3));
    EXPECT_TRUE(t.x0.isequal(t.est.m_kalmanFilter.m_predictedState));
    EXPECT_TRUE(t.P0.isequal(t.est.m_kalmanFilter.m_predictedCovariance));
}

TEST(LegacyEstimatorPrepare, PivotChangeAppliesTheWorkedBlockMatrix) {
    // Satellites 5, 12, 20; pivot 5 before and 12 now: ones on the diagonal of rows 0 to 6, the new
    // pivot's previous ambiguities (columns 7 and 9) added to the phase terms and subtracted from
    // every ambiguity, 1 at (8, 8) and (10, 10).
    Transfer t({5, 12, 20}, 5, {5, 12, 20}, 12);
    ASSERT_TRUE(t.run(12));
    EXPECT_EQ(t.printed.out, "");
    ndarray<double> T(11, 11);
    for (int i = 0; i < 7; ++i) T(i, i) = 1;
    T(5, 7) = 1;
    T(6, 9) = 1;
    for (auto [i, j] : {std::pair{7, 7}, {8, 7}, {9, 9}, {10, 9}}) T(i, j) = -1;
    T(8, 8) = 1;
    T(10, 10) = 1;
    const ndarray<double>& xp = t.est.m_kalmanFilter.m_predictedState;
    const ndarray<double>& Pp = t.est.m_kalmanFilter.m_predictedCovariance;
    for (int i = 0; i < 11; ++i) {
        double xi = 0;
        for (int k = 0; k < 11; ++k) xi += T(i, k) * xp[k];
        EXPECT_EQ(t.x0[i], xi) << i;
        for (int j = 0; j < 11; ++j) {
            double pij = 0;
            for (int k = 0; k < 11; ++k)
                for (int l = 0; l < 11; ++l) pij += T(i, k) * Pp(k, l) * T(j, l);
            EXPECT_NEAR(t.P0(i, j), pij, 1e-12) << i << ' ' << j;
        }
    }
    expectPivotChange(t, 12, 5, {20});
}

TEST(LegacyEstimatorPrepare, SatelliteAppearingOrLeavingWithTheSamePivot) {
    Transfer in({3, 5}, 3, {3, 5, 9}, 3);
    ASSERT_TRUE(in.run(3));
    EXPECT_EQ(in.printed.out, "");
    const std::vector<int> neqRows = {rowOf(in.zd.stateVectorDescription, 17, 9),
                                      rowOf(in.zd.stateVectorDescription, 18, 9)};
    for (int type : {17, 18}) {
        EXPECT_TRUE(in.fromNEQ(type, 9)) << type;
        EXPECT_TRUE(in.decoupled(type, 9, neqRows)) << type;
    }
    EXPECT_EQ(in.P0(neqRows[0], neqRows[1]), 0.4);
    EXPECT_EQ(in.x(17, 5), 50.0);
    EXPECT_EQ(in.x(18, 5), 53.0);
    EXPECT_EQ(in.x(13, 0), 1013.0);

    Transfer out({3, 5, 9}, 3, {3, 9}, 3);
    ASSERT_TRUE(out.run(3));
    EXPECT_EQ(out.x0.size(), 2 * 2 + 5);
    EXPECT_EQ(out.x(17, 9), 90.0);
    EXPECT_EQ(out.x(18, 9), 93.0);
}

TEST(LegacyEstimatorPrepare, NewSetAndNewPivotWithThePreviousPivotStaying) {
    // 8 leaves, the pivot moves from 3 to 5: no satellite came, no line.
    Transfer quiet({3, 5, 8}, 3, {3, 5}, 5);
    ASSERT_TRUE(quiet.run(5));
    EXPECT_EQ(quiet.printed.out, "");
    expectPivotChange(quiet, 5, 3, {});

    // 8 leaves, 11 comes: the masked block transfer, then the "(2)" line and 11 from NEQ.
    Transfer t({3, 5, 8, 12}, 3, {3, 5, 11, 12}, 5);
    ASSERT_TRUE(t.run(5));
    EXPECT_EQ(t.printed.out, "PositionEstimator::prepare:: WARN!!! not verified (2)\n");
    EXPECT_EQ(t.printed.err, "");
    expectPivotChange(t, 5, 3, {12});
    const std::vector<int> neqRows = {rowOf(t.zd.stateVectorDescription, 17, 11),
                                      rowOf(t.zd.stateVectorDescription, 18, 11)};
    for (int type : {17, 18}) {
        EXPECT_TRUE(t.fromNEQ(type, 11)) << type;
        EXPECT_TRUE(t.decoupled(type, 11, neqRows)) << type;
    }
}

TEST(LegacyEstimatorPrepare, PreviousPivotLeavingWarnsWhenSatellitesCame) {
    // 3 (the old pivot) leaves and 11 comes: the unmasked block transfer and the "(1)" line.
    Transfer t({3, 5, 8}, 3, {5, 8, 11}, 5);
    ASSERT_TRUE(t.run(5));
    EXPECT_EQ(t.printed.out, "PositionEstimator::prepare:: WARN!!! not verfied (1)\n");
    EXPECT_EQ(t.printed.err, "");
    expectPivotChange(t, 5, 0, {8});
    const std::vector<int> neqRows = {rowOf(t.zd.stateVectorDescription, 17, 11),
                                      rowOf(t.zd.stateVectorDescription, 18, 11)};
    for (int type : {17, 18}) {
        EXPECT_TRUE(t.fromNEQ(type, 11)) << type;
        EXPECT_TRUE(t.decoupled(type, 11, neqRows)) << type;
    }
    Transfer quiet({3, 5, 8}, 3, {5, 8}, 5);
    ASSERT_TRUE(quiet.run(5));
    EXPECT_EQ(quiet.printed.out, "");
    expectPivotChange(quiet, 5, 0, {8});
}

TEST(LegacyEstimatorPrepare, NewPivotWithoutPreviousAmbiguitiesStartsAgainFromNEQ) {
    const char* const kLine = "Current Pivot Satellite is not observed at previous epoch\n";
    // The new pivot came this epoch.
    Transfer came({3, 5}, 3, {3, 5, 9}, 9);
    ASSERT_TRUE(came.run(9));
    EXPECT_EQ(came.printed.out, kLine);
    EXPECT_TRUE(came.startedFromNEQ());
    EXPECT_TRUE(came.est.m_initialised);
    // The same satellites, but the previous description holds no N1 of the new pivot (only its
    // N2): the block transfer would take another satellite's ambiguity, so it is not made.
    ndarray<int> prev(8, 6);
    const int rows[8][2] = {{30, 0}, {31, 0}, {32, 0}, {10, 0}, {11, 0}, {13, 0}, {14, 0}, {18, 5}};
    for (int i = 0; i < 8; ++i) {
        prev(i, 0) = i;
        prev(i, 1) = rows[i][0];
        prev(i, 3) = rows[i][1];
    }
    Transfer missing(GivenPrevious{}, prev, 3, {3, 5}, 5);
    ASSERT_TRUE(missing.run(5));
    EXPECT_EQ(missing.printed.out, kLine);
    EXPECT_TRUE(missing.startedFromNEQ());
}

TEST(LegacyEstimatorPrepare, SlipsRestartTheAffectedAmbiguities) {
    // A non-pivot slip: that satellite's two ambiguities from NEQ, covariances with the others kept.
    Transfer t({3, 5, 8}, 3, {3, 5, 8}, 3);
    CycleSlipDetector csd;
    csd.m_flags.fill(0);
    csd.m_flags[4] = 1;  // PRN 5
    ASSERT_TRUE(t.run(3, &csd));
    EXPECT_EQ(t.printed.out, "");
    for (int type : {17, 18}) EXPECT_TRUE(t.fromNEQ(type, 5)) << type;
    EXPECT_EQ(t.x(17, 8), 80.0);
    EXPECT_EQ(t.x(13, 0), 1013.0);
    const int r = rowOf(t.zd.stateVectorDescription, 17, 5), o = rowOf(t.zd.stateVectorDescription, 17, 8);
    EXPECT_EQ(t.P0(r, o), t.est.m_kalmanFilter.m_predictedCovariance(r, o));

    // A pivot slip: the line, and every single difference (phase terms and all ambiguities) restarts.
    Transfer p({3, 5, 8}, 3, {3, 5, 8}, 3);
    csd.m_flags[2] = 1;
    ASSERT_TRUE(p.run(3, &csd));
    EXPECT_EQ(p.printed.out, "PositionEstimator::prepare::Pivot PRN Cycle Slip Occured\n");
    for (int type : {13, 14}) EXPECT_TRUE(p.fromNEQ(type, 0)) << type;
    for (int s : {5, 8})
        for (int type : {17, 18}) EXPECT_TRUE(p.fromNEQ(type, s)) << type << ' ' << s;
    EXPECT_EQ(p.x(30, 0), 1030.0);
    EXPECT_EQ(p.x(11, 0), 1011.0);
}

// ---------------------------------------------------------------- fix types on set floats ----

// A model that leaves the prior as it is (H = 0): the first epoch's float solution is the NEQ
// solution x with covariance 4 Q, so that a test chooses what LAMBDA sees.
struct SetFloat {
    ZeroDifferencer::results_t zd;
    NEQSolver neq;
    PositionEstimator est;

    SetFloat(int nsat, const ndarray<double>& x, const ndarray<double>& P) {
        std::vector<int> prns;
        for (int s = 1; s <= nsat; ++s) prns.push_back(2 * s + 1);
        zd.stateVectorDescription = description(prns, prns[0]);
        const int N = zd.stateVectorDescription.m_m;
        const int m = 4 * nsat;
        zd.H.reset(m, N);
        zd.Z.reset(m, 1);
        zd.W.reset(1, m);
        zd.R.reset(1, m);
        zd.W.fill(1.0);
        zd.R.fill(1.0);
        neq.x.reset(N, 1);
        neq.Q.reset(N, N);
        for (int i = 0; i < N; ++i) neq.x[i] = x[i];
        for (int k = 0; k < N * N; ++k) neq.Q[k] = P[k] / 4.0;
        est.init();
    }
    bool run(Captured* printed = nullptr) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const bool ok = est.process(&zd, &neq, 3, nullptr, 1.0);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        if (printed != nullptr) *printed = {out, err};
        return ok;
    }
};

// Covariance with receiver states of variance 1, ambiguity variances as given, no correlation.
ndarray<double> diagonal(int N, const std::vector<double>& ambiguityVariances) {
    ndarray<double> P(N, N);
    const int nA = static_cast<int>(ambiguityVariances.size());
    for (int i = 0; i < N; ++i) P(i, i) = i < N - nA ? 1.0 : ambiguityVariances[i - (N - nA)];
    return P;
}

bool notFixedPattern(const PositionEstimator& est) {
    if (est.m_fixType != 0) return false;
    for (int i = 0; i < est.m_fixedSolution.size(); ++i)
        if (!std::isnan(est.m_fixedSolution[i])) return false;
    return est.m_fixedSolution.size() == est.m_resultZD->stateVectorDescription.m_m;
}

TEST(LegacyEstimatorFixing, RatioTestedFixConditionsTheFloatSolutionAsNumpy) {
    const auto ref = readReference();
    for (const auto& [name, nsat] : {std::pair<std::string, int>{"precise_five", 5}, {"precise_nine", 9}}) {
        SCOPED_TRACE(name);
        const ndarray<double>& x = ref.at(name + "_x");
        const ndarray<double>& fixed = ref.at(name + "_fixed");
        const ndarray<double>& z = ref.at(name + "_z");
        SetFloat f(nsat, x, ref.at(name + "_P"));
        ASSERT_TRUE(f.run());
        const int N = 2 * nsat + 5, nA = 2 * (nsat - 1);
        ASSERT_EQ(f.est.m_kalmanFilter.m_state.size(), N);
        for (int i = 0; i < N; ++i)
            ASSERT_EQ(f.est.m_kalmanFilter.m_state[i], x[i]);  // the float is the prior
        EXPECT_EQ(f.est.m_fixType, 1);
        EXPECT_EQ(f.est.m_afloat.size(), nA);  // every trailing ambiguity
        ASSERT_EQ(f.est.m_fixedSolution.size(), N);
        for (int i = 0; i < N; ++i) EXPECT_NEAR(f.est.m_fixedSolution[i], fixed[i], 1e-9) << i;
        for (int j = 0; j < nA; ++j) EXPECT_EQ(f.est.m_fixedSolution[N - nA + j], z[j]);
        EXPECT_EQ(f.est.m_resultKF, &f.est.m_kalmanFilter);
    }
}

TEST(LegacyEstimatorFixing, PartialFixingRefusalAndNoAmbiguity) {
    const int nsat = 5, N = 15;
    ndarray<double> x(N, 1);
    // Receiver states, then ambiguities: the first two 0.03 cycle from an integer, the others 0.45.
    for (int i = 0; i < N; ++i) x[i] = i < 7 ? 0.5 * i : (i - 20) + (i < 9 ? 0.03 : 0.45);
    // Two precise ambiguities among imprecise ones: the ratio test refuses, partial fixing fixes.
    {
        SetFloat f(nsat, x, diagonal(N, {1e-4, 1e-4, 25, 25, 25, 25, 25, 25}));
        ASSERT_TRUE(f.run());
        EXPECT_EQ(f.est.m_fixType, 2);
        ASSERT_EQ(f.est.m_fixedSolution.size(), N);
        EXPECT_EQ(f.est.m_fixedSolution[7], std::round(x[7]));
        EXPECT_EQ(f.est.m_fixedSolution[8], std::round(x[8]));
    }
    // Every ambiguity imprecise: nothing fixed, N quiet NaNs.
    {
        SetFloat f(nsat, x, diagonal(N, std::vector<double>(8, 25.0)));
        ASSERT_TRUE(f.run());
        EXPECT_TRUE(notFixedPattern(f.est));
    }
    // A negative a-priori variance is reported; LAMBDA refuses the covariance (one line on standard
    // error), nothing is fixed.
    {
        ndarray<double> P = diagonal(N, std::vector<double>(8, 1e-4));
        P(9, 9) = -1e-4;
        SetFloat f(nsat, x, P);
        Captured printed;
        ASSERT_TRUE(f.run(&printed));
        EXPECT_NE(printed.out.find("input observable vector PPref may be non positive\n"), std::string::npos);
        EXPECT_TRUE(notFixedPattern(f.est));
        // Refused once: no partial fixing that would reuse a decorrelation never made.
        EXPECT_EQ(printed.err, "Variance-covariance matrix is not positive definite!\n");
    }
    // One satellite: no ambiguity state, so no LAMBDA (the position is no integer).
    {
        SetFloat f(1, ndarray<double>(5 + 2, 1), diagonal(7, {}));
        ASSERT_TRUE(f.run());
        EXPECT_TRUE(notFixedPattern(f.est));
    }
}

// ------------------------------------------------------------------------ whole epochs ----

// Noise-free legacy epochs of the model fixture's sky at the true position, integer ambiguities in
// the phases (N1 = 7k - 40, N2 = 5k - 31 for PRN k + 1); the pivot given as the hint.
struct Sky {
    std::vector<ppprtk_test::Satellite> sats;
    ZeroDifferencer zd;
    NEQSolver neq;
    PositionEstimator est;
    int pivot = 0;

    explicit Sky(int n) : sats(ppprtk_test::spreadSky(n)) { est.init(); }
    bool epoch(int hint, ZeroDifferencer::results_t* changed = nullptr) {
        legacy_test::LegacyEpoch e = legacy_test::makeLegacyEpoch(sats);
        for (const auto& s : sats) {
            const int k = s.prn - 1;
            e.cur.gps.CPL1[k] += zd.m_lambda1 * (7 * k - 40);
            e.cur.gps.CPL2[k] += zd.m_lambda2 * (5 * k - 31);
        }
        {
            corvane_test::SilencedOutput quiet;
            pivot = legacy_test::runArrays(zd, e, hint, hint);
        }
        if (pivot < 1) return false;
        neq.process(&zd.m_results);
        if (changed != nullptr) {
            *changed = zd.m_results;
            return est.process(changed, &neq, pivot, nullptr, 1.0);
        }
        return est.process(&zd.m_results, &neq, pivot, nullptr, 1.0);
    }
    // The fixed ambiguities are the simulated single differences (either sign convention).
    void expectIntegers() const {
        const ndarray<int>& D = zd.m_results.stateVectorDescription;
        for (int i = 0; i < D.m_m; ++i) {
            const int s = D(i, 3) - 1, p = pivot - 1;
            if (D(i, 1) == 17) {
                EXPECT_EQ(std::abs(est.m_fixedSolution[i]), std::abs(7.0 * (s - p))) << s;
            }
            if (D(i, 1) == 18) {
                EXPECT_EQ(std::abs(est.m_fixedSolution[i]), std::abs(5.0 * (s - p))) << s;
            }
        }
    }
};

TEST(LegacyEstimatorProcess, NoiseFreeEpochsFixTheIntegersAndThePosition) {
    Sky r(8);
    for (int k = 0; k < 5; ++k) {
        ASSERT_TRUE(r.epoch(4));
        EXPECT_EQ(r.est.m_prevPivotPRN, 4);
    }
    ASSERT_EQ(r.est.m_fixType, 1);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(r.est.m_fixedSolution[i], 0.0, 1e-3);
    r.expectIntegers();
    // The float position is a constant (no process noise) near the truth.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(r.est.m_kalmanFilter.m_state[i], 0.0, 0.05);
}

TEST(LegacyEstimatorProcess, NewSatellitesAmbiguitiesGoToLambdaInTheirFirstEpoch) {
    Sky r(8);
    const ppprtk_test::Satellite late = r.sats.back();
    r.sats.pop_back();
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(r.epoch(4));
    EXPECT_EQ(r.est.m_afloat.size(), 2 * 6);
    r.sats.push_back(late);
    ASSERT_TRUE(r.epoch(4));
    const ndarray<int>& D = r.zd.m_results.stateVectorDescription;
    const int N = D.m_m;
    ASSERT_EQ(r.est.m_afloat.size(), 2 * 7);
    // Its two ambiguities are among those resolved, from the filter's state of this epoch.
    EXPECT_EQ(r.est.m_fixType, 1);
    for (int type : {17, 18}) {
        const int row = rowOf(D, type, late.prn);
        ASSERT_GE(row, N - 14);
        EXPECT_EQ(r.est.m_fixedSolution[row], std::round(r.est.m_kalmanFilter.m_state[row]));
    }
    r.expectIntegers();
}

TEST(LegacyEstimatorProcess, PivotChangeInWholeEpochsKeepsTheIntegers) {
    Sky r(8);
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(r.epoch(4));
    for (int k = 0; k < 2; ++k) ASSERT_TRUE(r.epoch(6));
    EXPECT_EQ(r.est.m_fixType, 1);
    r.expectIntegers();
}

TEST(LegacyEstimatorProcess, NaNObservationAndFailedFilterUpdate) {
    Sky r(6);
    ASSERT_TRUE(r.epoch(2));
    ASSERT_TRUE(r.epoch(2));
    ZeroDifferencer::results_t model = r.zd.m_results;
    model.Z[0] = std::nan("");
    testing::internal::CaptureStdout();
    r.est.process(&model, &r.neq, r.pivot, nullptr, 1.0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("input observable vector Z has some nan values\n"),
              std::string::npos);
    // Z shorter than H: the filter refuses the update; false, nothing fixed, and the next epoch
    // starts again from the NEQ solution.
    model = r.zd.m_results;
    model.Z.reset(3, 1);
    {
        corvane_test::SilencedOutput quiet;
        EXPECT_FALSE(r.est.process(&model, &r.neq, r.pivot, nullptr, 1.0));
    }
    EXPECT_FALSE(r.est.m_initialised);
    EXPECT_TRUE(notFixedPattern(r.est));
    EXPECT_TRUE(r.epoch(2));
    EXPECT_TRUE(r.est.m_initialised);
}

}  // namespace
