// Position estimator: sign-matrix products and the conditioning on fixed integers against numpy,
// the a-priori state of every transfer path on hand-made descriptions, the ambiguity selection's
// edges, and whole epochs of synthetic observations through the filter and LAMBDA.
#include "ppprtk/position_estimator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "matrix_reader.h"
#include "model_fixture.h"
#include "ppprtk/ppprtk_solver.h"
#include "rtklib_reference.h"
#include "silenced_output.h"
#include "transfer_fixture.h"

namespace {

using estimator_test::expectPivotChange;
using estimator_test::rowOf;
using pnt::v2::CycleSlipDetector;
using pnt::v2::Lambda;
using pnt::v2::NEQSolver;
using pnt::v2::PositionEstimator;
using pnt::v2::ZeroDifferencer;

std::map<std::string, ndarray<double>> readReference() {
    return ppprtk_test::readMatrices(std::string(CORVANE_TEST_DATA) + "/estimator_references.txt");
}

// ------------------------------------------------------------------------ sign products ----

TEST(EstimatorSignProducts, IntAndBoolSignMatricesEqualNumpyDenseProducts) {
    const auto ref = readReference();
    for (const std::string name : {"sign_square", "sign_wide", "sign_tall"}) {
        const ndarray<double>& Sd = ref.at(name + "_S");
        ndarray<double> x = ref.at(name + "_x");
        ndarray<double> P = ref.at(name + "_P");
        P.m_m = P.m_n = x.size();  // stored as read: c x c
        const int m = Sd.m_m, c = Sd.m_n;
        ndarray<int> S(m, c);
        ndarray<bool> B(m, c);
        for (int k = 0; k < m * c; ++k) {
            S[k] = static_cast<int>(Sd[k]) * 3;  // only the sign counts
            B[k] = Sd[k] != 0;
        }
        for (int variant = 0; variant < 2; ++variant) {
            const ndarray<double>& y = ref.at(name + (variant == 0 ? "_y" : "_yb"));
            const ndarray<double>& Q = ref.at(name + (variant == 0 ? "_Q" : "_Qb"));
            ndarray<double> gy(m, 1), gQ(m, m);
            if (variant == 0) {
                pnt::v2::mmvsign(S, x, gy);
                pnt::v2::quadsign(S, P, gQ);
            } else {
                pnt::v2::mmvsign(B, x, gy);
                pnt::v2::quadsign(B, P, gQ);
            }
            for (int i = 0; i < m; ++i) EXPECT_NEAR(gy[i], y[i], 1e-12) << name << variant << i;
            for (int k = 0; k < m * m; ++k) EXPECT_NEAR(gQ[k], Q[k], 1e-11) << name << variant << k;
        }
        // A transposed sign matrix is read transposed by mmvsign: S' y with y of c entries.
        ndarray<int> St(m, c);
        St.reset(S);
        St.m_transposed = true;
        ndarray<double> ones(m, 1), out(c, 1);
        ones.fill(1.0);
        pnt::v2::mmvsign(St, ones, out);
        for (int j = 0; j < c; ++j) {
            double sum = 0;
            for (int i = 0; i < m; ++i) sum += (Sd(i, j) > 0) - (Sd(i, j) < 0);
            EXPECT_EQ(out[j], sum);
        }
    }
}

TEST(EstimatorSignProductsDeathTest, TransposedOrEmptyMatrixEndsTheProgram) {
    ndarray<int> S(2, 2);
    ndarray<double> P(2, 2), Q(2, 2);
    S.m_transposed = true;
    EXPECT_DEATH(pnt::v2::quadsign(S, P, Q), "m_transposed==false");
    ndarray<int> empty;
    EXPECT_DEATH(pnt::v2::quadsign(empty, P, Q), "i<m_m && j<m_n");
}

// ---------------------------------------------------------------------- conditioning ----

TEST(EstimatorFixedSolution, ConditioningEqualsNumpyForTrailingAndPartialSelections) {
    const auto ref = readReference();
    for (const std::string name : {"cond_trailing", "cond_partial"}) {
        const ndarray<double>& x = ref.at(name + "_x");
        const ndarray<double>& P = ref.at(name + "_P");
        const ndarray<double>& sel = ref.at(name + "_sel");
        const ndarray<double>& z = ref.at(name + "_z");
        const ndarray<double>& fixed = ref.at(name + "_fixed");
        const int N = x.size(), nA = sel.size();
        for (int form = 0; form < 2; ++form) {
            if (form == 1 && name != "cond_trailing") continue;
            ZeroDifferencer::results_t zd;
            zd.stateVectorDescription.reset(N, 6);
            PositionEstimator est;
            est.m_resultZD = &zd;
            est.m_kalmanFilter.m_state.reset(N, 1);
            est.m_kalmanFilter.m_covariance.reset(N, N);
            for (int i = 0; i < N; ++i) est.m_kalmanFilter.m_state[i] = x[i];
            for (int k = 0; k < N * N; ++k) est.m_kalmanFilter.m_covariance[k] = P[k];
            std::vector<int> selected;
            est.m_afloat.reset(nA, 1);
            est.m_Qafloat.reset(nA, nA);
            for (int i = 0; i < nA; ++i) {
                selected.push_back(static_cast<int>(sel[i]));
                est.m_afloat[i] = x[selected[i]];
                for (int j = 0; j < nA; ++j)
                    est.m_Qafloat(i, j) = P(static_cast<int>(sel[i]), static_cast<int>(sel[j]));
            }
            Lambda::results_t res;
            res.candidates.reset(nA, 2);  // best candidate first, a worse one beside it
            for (int i = 0; i < nA; ++i) res.candidates(i, 0) = z[i], res.candidates(i, 1) = z[i] + 1;
            if (form == 0)
                est.calculateFixedSolution(&res, selected);
            else
                est.calculateFixedSolution(&res, std::vector<int>{});
            ASSERT_EQ(est.m_fixedSolution.size(), N);
            for (int i = 0; i < N; ++i)
                EXPECT_NEAR(est.m_fixedSolution[i], fixed[i], 1e-10) << name << ' ' << i;
        }
    }
}

// --------------------------------------------------------------------------- transfers ----

// State-vector description of PRN list prns (ascending) with pivot p, as the zero-differencer lays it out.
ndarray<int> description(const std::vector<int>& prns, int p) {
    std::vector<std::array<int, 2>> rows = {{30, 0}, {31, 0}, {32, 0}, {10, 0}, {11, 0}, {13, 0}, {14, 0}};
    for (int s : prns) rows.push_back({16, s});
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

// The previous epoch's prediction: receiver states 1000 + k, ionosphere 100 + PRN, N1 integers
// 10 * PRN, N2 integers 10 * PRN + 3 (relative to the previous pivot).
struct Transfer : estimator_test::TransferFixture<PositionEstimator, ZeroDifferencer::results_t, NEQSolver> {
    std::string out;

    Transfer(const std::vector<int>& prev, int prevPivot, const std::vector<int>& cur, int pivot)
        : TransferFixture(description(prev, prevPivot), prevPivot, description(cur, pivot), value) {}
    static double value(int type, int prn) {
        switch (type) {
            case 16:
                return 100.0 + prn;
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
        const bool ok = est.prepare(pivot, x0, P0, csd);
        out = testing::internal::GetCapturedStdout();
        return ok;
    }
};

TEST(EstimatorPrepare, FirstCallStartsFromNEQWithFourTimesItsCovarianceAndNoSlipReset) {
    Transfer t({3, 5, 8}, 3, {3, 5, 8}, 3);
    t.est.m_initialised = false;
    CycleSlipDetector csd;
    csd.m_flags.fill(0);
    csd.m_flags[2] = 1;  // the pivot slipped: no message on the first call
    ASSERT_TRUE(t.run(3, &csd));
    EXPECT_EQ(t.out, "");
    EXPECT_TRUE(t.est.m_initialised);
    for (int i = 0; i < t.neq.x.size(); ++i) EXPECT_EQ(t.x0[i], t.neq.x[i]);
    for (int k = 0; k < t.neq.Q.size(); ++k) EXPECT_EQ(t.P0[k], 4.0 * t.neq.Q[k]);
}

TEST(EstimatorPrepare, SameSatellitesAndPivotTakeThePrediction) {
    Transfer t({3, 5, 8}, 3, {3, 5, 8}, 3);
    ASSERT_TRUE(t.run(3));
    EXPECT_TRUE(t.x0.isequal(t.est.m_kalmanFilter.m_predictedState));
    EXPECT_TRUE(t.P0.isequal(t.est.m_kalmanFilter.m_predictedCovariance));
}

TEST(EstimatorPrepare, SameSatellitesNewPivotReexpressesTheAmbiguities) {
    Transfer t({3, 5, 8, 12}, 3, {3, 5, 8, 12}, 8);
    ASSERT_TRUE(t.run(8));
    EXPECT_EQ(t.out, "");
    expectPivotChange(t, 8, 3, {5, 12});
    for (int s : {3, 5, 8, 12}) EXPECT_EQ(t.x(16, s), 100.0 + s);
    // The old pivot's new ambiguity carries the variance of N(q).
    const int rq = rowOf(t.est.m_prevStateVectorDescription, 17, 8);
    EXPECT_EQ(t.P0(rowOf(t.zd.stateVectorDescription, 17, 3), rowOf(t.zd.stateVectorDescription, 17, 3)),
              t.est.m_kalmanFilter.m_predictedCovariance(rq, rq));
}

TEST(EstimatorPrepare, SatelliteAppearingOrLeavingWithTheSamePivot) {
    Transfer in({3, 5}, 3, {3, 5, 9}, 3);
    ASSERT_TRUE(in.run(3));
    const std::vector<int> neqRows = {rowOf(in.zd.stateVectorDescription, 16, 9),
                                      rowOf(in.zd.stateVectorDescription, 17, 9),
                                      rowOf(in.zd.stateVectorDescription, 18, 9)};
    for (int type : {16, 17, 18}) {
        EXPECT_TRUE(in.fromNEQ(type, 9)) << type;
        EXPECT_TRUE(in.decoupled(type, 9, neqRows)) << type;
    }
    EXPECT_EQ(in.P0(neqRows[0], neqRows[1]), 0.4);
    EXPECT_EQ(in.x(17, 5), 50.0);
    EXPECT_EQ(in.x(16, 3), 103.0);

    Transfer out({3, 5, 9}, 3, {3, 9}, 3);
    ASSERT_TRUE(out.run(3));
    EXPECT_EQ(out.x0.size(), 3 * 2 + 5);
    EXPECT_EQ(out.x(17, 9), 90.0);
    EXPECT_EQ(out.x(18, 9), 93.0);
    EXPECT_EQ(out.x(16, 9), 109.0);
}

TEST(EstimatorPrepare, NewSetAndNewPivotWithThePreviousPivotStaying) {
    // 8 leaves, 11 comes, the pivot moves from 3 to 5.
    Transfer t({3, 5, 8}, 3, {3, 5, 11}, 5);
    ASSERT_TRUE(t.run(5));
    EXPECT_EQ(t.out, "");
    expectPivotChange(t, 5, 3, {});
    for (int type : {16, 17, 18}) EXPECT_TRUE(t.fromNEQ(type, 11)) << type;
    EXPECT_EQ(t.x(16, 3), 103.0);
    EXPECT_EQ(t.x(16, 5), 105.0);
}

TEST(EstimatorPrepare, PreviousPivotLeavingWarnsWhenSatellitesCame) {
    // 3 (the old pivot) leaves and 11 comes: the unmasked pivot transfer and the warning.
    Transfer t({3, 5, 8}, 3, {5, 8, 11}, 5);
    ASSERT_TRUE(t.run(5));
    EXPECT_EQ(t.out, "PositionEstimator::prepare:: WARN!!! not verfied (1)\n");
    expectPivotChange(t, 5, 0, {8});
    const std::vector<int> neqRows = {rowOf(t.zd.stateVectorDescription, 16, 11),
                                      rowOf(t.zd.stateVectorDescription, 17, 11),
                                      rowOf(t.zd.stateVectorDescription, 18, 11)};
    for (int type : {16, 17, 18}) {
        EXPECT_TRUE(t.fromNEQ(type, 11)) << type;
        EXPECT_TRUE(t.decoupled(type, 11, neqRows)) << type;
    }
    // Without a satellite coming: no warning.
    Transfer quiet({3, 5, 8}, 3, {5, 8}, 5);
    ASSERT_TRUE(quiet.run(5));
    EXPECT_EQ(quiet.out, "");
    expectPivotChange(quiet, 5, 0, {8});
}

TEST(EstimatorPrepare, NewPivotNotObservedBeforeStartsAgainFromNEQ) {
    Transfer t({3, 5}, 3, {3, 5, 9}, 9);
    ASSERT_TRUE(t.run(9));
    EXPECT_EQ(t.out, "Current Pivot Satellite is not observed at previous epoch\n");
    EXPECT_TRUE(t.est.m_initialised);
    for (int i = 0; i < t.neq.x.size(); ++i) EXPECT_EQ(t.x0[i], t.neq.x[i]);
    for (int k = 0; k < t.neq.Q.size(); ++k) EXPECT_EQ(t.P0[k], 4.0 * t.neq.Q[k]);
}

TEST(EstimatorPrepare, NonPivotSlipRestartsThatSatellitesStatesOnly) {
    Transfer t({3, 5, 8}, 3, {3, 5, 8}, 3);
    CycleSlipDetector csd;
    csd.m_flags.fill(0);
    csd.m_flags[4] = 1;  // PRN 5
    ASSERT_TRUE(t.run(3, &csd));
    EXPECT_EQ(t.out, "");
    for (int type : {16, 17, 18}) EXPECT_TRUE(t.fromNEQ(type, 5)) << type;
    EXPECT_EQ(t.x(17, 8), 80.0);
    EXPECT_EQ(t.x(16, 3), 103.0);
    // Covariances with the other states keep the transferred values.
    const int r = rowOf(t.zd.stateVectorDescription, 17, 5), o = rowOf(t.zd.stateVectorDescription, 17, 8);
    EXPECT_EQ(t.P0(r, o), t.est.m_kalmanFilter.m_predictedCovariance(r, o));
}

TEST(EstimatorPrepare, PivotSlipRestartsPhaseTermsAmbiguitiesAndSlippedIonosphere) {
    Transfer t({3, 5, 8}, 3, {3, 5, 8}, 3);
    CycleSlipDetector csd;
    csd.m_flags.fill(0);
    csd.m_flags[2] = 1;  // the pivot
    csd.m_flags[7] = 1;  // and PRN 8
    ASSERT_TRUE(t.run(3, &csd));
    EXPECT_EQ(t.out, "PositionEstimator::prepare::Pivot PRN Cycle Slip Occured\n");
    for (int type : {13, 14}) EXPECT_TRUE(t.fromNEQ(type, 0)) << type;
    for (int s : {5, 8})
        for (int type : {17, 18}) EXPECT_TRUE(t.fromNEQ(type, s)) << type << ' ' << s;
    EXPECT_TRUE(t.fromNEQ(16, 3));
    EXPECT_TRUE(t.fromNEQ(16, 8));
    EXPECT_EQ(t.x(16, 5), 105.0);
    EXPECT_EQ(t.x(30, 0), 1030.0);
}

TEST(EstimatorPrepare, NonFiniteNEQValueInUseFails) {
    Transfer t({3, 5}, 3, {3, 5, 9}, 3);
    t.neq.x.fill(std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(t.run(3));
    Transfer same({3, 5}, 3, {3, 5}, 3);
    same.neq.x.fill(std::numeric_limits<double>::quiet_NaN());
    EXPECT_TRUE(same.run(3));  // not used
}

// ------------------------------------------------------------------------ whole epochs ----

// Noise-free epochs of ppprtk_test's sky with integer ambiguities in the phases; the estimator
// fed by the zero-differencer and NEQ solver as the solver does.
struct Sky {
    ppprtk_test::Epoch e;
    ZeroDifferencer zd;
    NEQSolver neq;
    PositionEstimator est;
    int pivot = 0;

    explicit Sky(int n) : e(ppprtk_test::makeEpoch(ppprtk_test::spreadSky(n))) {
        for (int i = 0; i < n; ++i) {
            e.spp.elevation[e.spp.prn[i] - 1] = 25.0 + 5 * i;  // every satellite selectable
            const int k = e.spp.prn[i] - 1;
            e.gps.CPL1[k] += zd.m_lambda1 * (7 * k - 40);
            e.gps.CPL2[k] += zd.m_lambda2 * (5 * k - 31);
        }
        est.init();
    }
    bool epoch(unsigned lock) {
        corvane_test::SilencedOutput quiet;
        pivot = zd.process(&e.gps, &e.ssr, &e.spp);
        for (int k = 0; k < MAXGPS; ++k)
            if (zd.m_results.lockCount[k] > 0) zd.m_results.lockCount[k] = lock;
        neq.process(&zd.m_results);
        return est.process(&zd.m_results, &neq, &e.spp, pivot, nullptr, 1.0);
    }
};

bool notFixedPattern(const PositionEstimator& est) {
    if (est.m_fixType != 0) return false;
    if (std::bit_cast<std::uint64_t>(est.m_ratio) != 0x7FF4000000000000ULL) return false;
    for (int i = 0; i < est.m_fixedSolution.size(); ++i)
        if (!std::isnan(est.m_fixedSolution[i])) return false;
    // one column of N entries
    return est.m_fixedSolution.m_m == est.m_resultZD->stateVectorDescription.m_m &&
           est.m_fixedSolution.m_n == 1;
}

// The simulated single difference of an ambiguity row against the pivot: the phases of Sky carry
// 7 (PRN - 1) - 40 L1 and 5 (PRN - 1) - 31 L2 cycles, range-like, so N1 = 7 (s - p), N2 = 5 (s - p).
double simulatedAmbiguity(const ndarray<int>& D, int row, int pivot) {
    const int d = D(row, 3) - pivot;
    return D(row, 1) == pnt::v2::kStateAmbiguityN1 ? 7.0 * d : 5.0 * d;
}

// Every ambiguity row of D is selected (the fixed solution is in state order): each fixed value
// equals the simulated single difference, sign included. Returns the number compared.
int expectSimulatedIntegers(const PositionEstimator& est, const ndarray<int>& D, int pivot) {
    int compared = 0;
    for (int i = 0; i < D.m_m; ++i) {
        if (D(i, 1) != pnt::v2::kStateAmbiguityN1 && D(i, 1) != pnt::v2::kStateAmbiguityN2) continue;
        EXPECT_EQ(est.m_fixedSolution[i], simulatedAmbiguity(D, i, pivot))
            << "row " << i << " type " << D(i, 1) << " PRN " << D(i, 3) << " pivot " << pivot;
        ++compared;
    }
    return compared;
}

TEST(EstimatorProcess, NoisyFreeEpochsFixTheIntegersAndThePosition) {
    const int n = 8;
    Sky r(n);
    bool fixed = false;
    for (int k = 0; k < 10; ++k) {
        ASSERT_TRUE(r.epoch(1000));
        const PositionEstimator& est = r.est;
        EXPECT_EQ(est.m_resultKF, &est.m_kalmanFilter);
        EXPECT_EQ(est.m_prevPivotPRN, r.pivot);
        if (est.m_fixType == 0) {
            EXPECT_TRUE(notFixedPattern(est));
            continue;
        }
        fixed = true;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(est.m_fixedSolution[i], 0.0, 1e-3);
        // Every satellite selected: the fixed solution is in state order, its ambiguities the
        // simulated single differences.
        const ndarray<int>& D = r.zd.m_results.stateVectorDescription;
        EXPECT_EQ(expectSimulatedIntegers(est, D, r.pivot), 2 * (n - 1));
        // The ratio is that of RTKLIB's lambda() on the same epoch's float ambiguities (the filter's
        // ambiguity block): second-best over best squared norm.
        std::vector<int> rows;
        for (int i = 0; i < D.m_m; ++i)
            if (D(i, 1) == pnt::v2::kStateAmbiguityN1 || D(i, 1) == pnt::v2::kStateAmbiguityN2)
                rows.push_back(i);
        const int nA = static_cast<int>(rows.size());
        std::vector<double> frac(nA), Q(static_cast<size_t>(nA) * nA), F(2 * static_cast<size_t>(nA));
        for (int i = 0; i < nA; ++i) {
            const double a = est.m_kalmanFilter.m_state[rows[i]];
            frac[i] = a - std::trunc(a);
            for (int j = 0; j < nA; ++j)
                Q[static_cast<size_t>(j) * nA + i] = est.m_kalmanFilter.m_covariance(rows[i], rows[j]);
        }
        double s[2];
        ASSERT_EQ(rtk_lambda(nA, 2, frac.data(), Q.data(), F.data(), s), 0);
        EXPECT_NEAR(est.m_ratio, s[1] / s[0], 1e-6 * (s[1] / s[0])) << "epoch " << k;
        EXPECT_GE(est.m_ratio, 1.0);
        for (int i = 0; i < nA; ++i)
            EXPECT_EQ(std::round(F[i]) + std::trunc(est.m_kalmanFilter.m_state[rows[i]]),
                      est.m_fixedSolution[rows[i]])
                << "RTKLIB's best integer, row " << rows[i];
    }
    EXPECT_TRUE(fixed);
    EXPECT_EQ(r.est.m_fixType, 1);
}

TEST(EstimatorProcess, SelectionEdgesOfLockCountAndElevation) {
    // One non-pivot satellite at the edge, the others locked long and high: a lock count above 299
    // and an elevation of at least 20 degrees select its two ambiguities; NaN and below-horizon
    // elevations (stored as the negative angle plus 360) do not.
    struct Case {
        unsigned lock;
        double elevation;
        int expected;  // ambiguities handed to LAMBDA
    };
    const int n = 8;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {299, 45.0, 2 * (n - 2)},  {300, 45.0, 2 * (n - 1)}, {300, 20.0, 2 * (n - 1)},
        {300, 19.99, 2 * (n - 2)}, {300, nan, 2 * (n - 2)},  {300, 355.0, 2 * (n - 2)},
    };
    for (const Case& c : cases) {
        Sky r(n);
        ASSERT_TRUE(r.epoch(1000));
        const int other = r.pivot == 1 ? 2 : 1;
        r.zd.m_results.lockCount[other - 1] = c.lock;
        r.e.spp.elevation[other - 1] = c.elevation;
        ASSERT_TRUE(r.est.process(&r.zd.m_results, &r.neq, &r.e.spp, r.pivot, nullptr, 1.0));
        EXPECT_EQ(r.est.m_afloat.size(), c.expected) << c.lock << ' ' << c.elevation;
    }
    // Nothing mature: every ambiguity goes to LAMBDA, which fixes them, and the fixed solution is
    // in state order.
    Sky r(n);
    for (int k = 0; k < 10 && (k < 3 || r.est.m_fixType == 0); ++k) ASSERT_TRUE(r.epoch(299));
    EXPECT_EQ(r.est.m_afloat.size(), 2 * (n - 1));
    ASSERT_EQ(r.est.m_fixType, 1);
    EXPECT_EQ(expectSimulatedIntegers(r.est, r.zd.m_results.stateVectorDescription, r.pivot), 2 * (n - 1));
}

TEST(EstimatorProcess, MessagesForNaNObservationsAndNoResolutionWithoutAmbiguities) {
    Sky r(6);
    ASSERT_TRUE(r.epoch(1000));
    ZeroDifferencer::results_t model = r.zd.m_results;
    model.Z[0] = std::nan("");
    testing::internal::CaptureStdout();
    r.est.process(&model, &r.neq, &r.e.spp, r.pivot, nullptr, 1.0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("input observable vector Z has some nan values\n"),
              std::string::npos);

    // One satellite: no ambiguity state, nothing resolved.
    Sky one(1);
    one.epoch(1000);
    EXPECT_TRUE(notFixedPattern(one.est));
}

TEST(EstimatorProcess, FailedFilterUpdateOrNEQSolutionInUseFailsAndStartsAgain) {
    Sky r(6);
    ASSERT_TRUE(r.epoch(1000));
    ASSERT_TRUE(r.epoch(1000));
    // Z shorter than H: the filter refuses the update.
    ZeroDifferencer::results_t model = r.zd.m_results;
    model.Z.reset(3, 1);
    {
        corvane_test::SilencedOutput quiet;
        EXPECT_FALSE(r.est.process(&model, &r.neq, &r.e.spp, r.pivot, nullptr, 1.0));
    }
    EXPECT_FALSE(r.est.m_initialised);
    EXPECT_TRUE(notFixedPattern(r.est));
    // The next epoch starts from a NEQ solution; a failed one (NaN) fails that epoch too, after the
    // warning checks of every epoch (here a NaN in Z and a negative a-priori variance).
    NEQSolver failed = r.neq;
    failed.x.fill(std::numeric_limits<double>::quiet_NaN());
    failed.Q[0] = -1.0;
    ZeroDifferencer::results_t withNaN = r.zd.m_results;
    withNaN.Z[0] = std::nan("");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(r.est.process(&withNaN, &failed, &r.e.spp, r.pivot, nullptr, 1.0));
    EXPECT_EQ(
        testing::internal::GetCapturedStdout(),
        "input observable vector Z has some nan values\ninput observable vector PPref may be non positive\n");
    EXPECT_FALSE(r.est.m_initialised);
    EXPECT_TRUE(r.epoch(1000));
    EXPECT_TRUE(r.est.m_initialised);
}

TEST(EstimatorProcess, PartialFixingWhenTheRatioTestRefusesTheWholeSet) {
    // Two non-pivot satellites whose phases count for almost nothing (variance a million times the
    // model's) and sit half a cycle off their integers: their ambiguities rest on the code alone,
    // halfway between integers, so the ratio test at the fixed failure rate refuses the whole set.
    // Partial fixing then fixes the well-determined combinations: fix type 2, each fixed combination
    // (a column of LAMBDA's Z over the selected ambiguities) equal to the same combination of the
    // simulated single differences (N1 7(s - p), N2 5(s - p), one sign convention for all), and the
    // solver reports the fixed solution with status 4 (no ratio-tested fix).
    const int n = 8;
    Sky r(n);
    {
        corvane_test::SilencedOutput quiet;
        r.pivot = r.zd.process(&r.e.gps, &r.e.ssr, &r.e.spp);
    }
    std::vector<int> weak;
    for (int prn = 1; prn <= n && weak.size() < 2; ++prn)
        if (prn != r.pivot) weak.push_back(prn);
    for (int prn : weak) {
        r.e.gps.CPL1[prn - 1] += 0.5 * r.zd.m_lambda1;
        r.e.gps.CPL2[prn - 1] += 0.5 * r.zd.m_lambda2;
    }
    const auto epoch = [&] {
        corvane_test::SilencedOutput quiet;
        r.pivot = r.zd.process(&r.e.gps, &r.e.ssr, &r.e.spp);
        ZeroDifferencer::results_t& m = r.zd.m_results;
        for (int k = 0; k < MAXGPS; ++k)
            if (m.lockCount[k] > 0) m.lockCount[k] = 1000;
        const ndarray<int>& D = m.stateVectorDescription;
        for (int j = 0; j < D.m_m; ++j) {
            if (D(j, 1) != pnt::v2::kStateAmbiguityN1 && D(j, 1) != pnt::v2::kStateAmbiguityN2) continue;
            if (std::find(weak.begin(), weak.end(), D(j, 3)) == weak.end()) continue;
            for (int i = 0; i < m.H.m_m; ++i)
                if (m.H(i, j) != 0) m.R[i] *= 1e6;
        }
        r.neq.process(&m);
        return r.est.process(&m, &r.neq, &r.e.spp, r.pivot, nullptr, 1.0);
    };
    for (int k = 0; k < 10 && r.est.m_fixType != 2; ++k) ASSERT_TRUE(epoch());
    const PositionEstimator& est = r.est;
    ASSERT_EQ(est.m_fixType, 2);

    // Every ambiguity is selected (all mature and high): the float set is the filter's ambiguity block.
    const ndarray<int>& D = r.zd.m_results.stateVectorDescription;
    std::vector<int> rows;
    std::vector<double> truth;
    for (int i = 0; i < D.m_m; ++i) {
        const int type = D(i, 1);
        if (type != pnt::v2::kStateAmbiguityN1 && type != pnt::v2::kStateAmbiguityN2) continue;
        rows.push_back(i);
        const int d = D(i, 3) - r.pivot;
        truth.push_back(type == pnt::v2::kStateAmbiguityN1 ? 7.0 * d : 5.0 * d);
    }
    const int nA = static_cast<int>(rows.size());
    ASSERT_EQ(nA, 2 * (n - 1));
    ndarray<double> a(nA, 1), Q(nA, nA);
    for (int i = 0; i < nA; ++i) {
        a[i] = est.m_kalmanFilter.m_state[rows[i]];
        for (int j = 0; j < nA; ++j) Q(i, j) = est.m_kalmanFilter.m_covariance(rows[i], rows[j]);
    }
    // The ratio test refuses the whole set; partial fixing fixes a part of it.
    Lambda ratio;
    ratio.m_options.method = 6;
    ratio.defaultConfigure();
    ratio.checkOptions();
    ASSERT_TRUE(ratio.process(a, Q));
    EXPECT_EQ(ratio.m_results.nfixed, 0);
    const Lambda::results_t& fixed = est.m_lambda.m_results;
    ASSERT_GE(fixed.nfixed, 1);
    ASSERT_LT(fixed.nfixed, nA);
    ASSERT_EQ(fixed.Z.m_m, nA);
    ASSERT_EQ(fixed.Z.m_n, fixed.nfixed);

    // Each fixed combination z_j = sum_i Z(i, j) a_i of the candidate equals that of the simulated
    // single differences (which are integers; the weak satellites' half cycles stay out of them).
    ASSERT_EQ(est.m_fixedSolution.size(), D.m_m);
    const int nB = D.m_m - nA;
    int matches[2] = {0, 0};  // per sign convention of the phase
    for (int j = 0; j < fixed.nfixed; ++j) {
        double z = 0, zPlus = 0;
        for (int i = 0; i < nA; ++i) {
            z += fixed.Z(i, j) * est.m_fixedSolution[nB + i];
            zPlus += fixed.Z(i, j) * truth[static_cast<size_t>(i)];
        }
        EXPECT_NEAR(z, std::round(z), 1e-6) << j;
        matches[0] += std::abs(z - zPlus) < 1e-6 ? 1 : 0;
        matches[1] += std::abs(z + zPlus) < 1e-6 ? 1 : 0;
    }
    EXPECT_EQ(std::max(matches[0], matches[1]), fixed.nfixed);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(est.m_fixedSolution[i], 0.0, 0.01) << i;

    // The solver reports the partial fix as a fixed solution without the ratio-tested status.
    pnt::v2::PPPRTKSolver solver;
    solver.m_estimatorSolution = &r.est;
    solver.m_approxPos =
        vec3_t<double>{ppprtk_test::kReceiver[0], ppprtk_test::kReceiver[1], ppprtk_test::kReceiver[2]};
    solver.determineSolution();
    EXPECT_EQ(solver.m_status, pnt::v2::SOL_FIXED);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(solver.m_pos[i], ppprtk_test::kReceiver[i] + est.m_fixedSolution[i]) << i;
}

TEST(EstimatorProcessDeathTest, StoredFormWithoutResultsEndsTheProgram) {
    PositionEstimator est;
    est.init();
    EXPECT_DEATH(est.process(3, 1.0), "m_resultZD && m_resultNEQ && m_resultSPP");
}

TEST(EstimatorOptions, InitSetsTheDefaultTable) {
    PositionEstimator est;
    est.init();
    const auto& t = est.m_options.tau;
    const auto& s = est.m_options.sigma;
    EXPECT_EQ(t.state0, 600);
    EXPECT_EQ(s.state0, 10);
    EXPECT_EQ(t.state4, 10800);
    EXPECT_EQ(s.state4, 1e-6);
    EXPECT_EQ(t.state5, 5);
    EXPECT_EQ(s.state5, 100);
    EXPECT_EQ(t.state6and7, 86400);
    EXPECT_TRUE(std::isinf(t.receiverClock) && std::isinf(t.ambiguity) && std::isinf(t.posZ));
    EXPECT_EQ(s.receiverClock, 0.6);
    EXPECT_EQ(s.codeBiasP2, 0.01);
    EXPECT_EQ(s.slantIono, 1);
    EXPECT_EQ(s.ambiguity, 0);
    EXPECT_EQ(s.posX, 1);
    EXPECT_EQ(est.m_kalmanFilter.m_systemSigma[10], 0.6);
    EXPECT_TRUE(std::isnan(est.m_ratio));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(est.m_ratio), 0x7FF4000000000000ULL);
}

}  // namespace
