// Kalman filter: configuration tables, transition and noise, and the measurement update against
// RTKLIB's filter() on random systems and on zero-differencer models; skipped updates and deaths.
#include "ppprtk/kalman_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "model_fixture.h"
#include "ppprtk/neq_solver.h"
#include "ppprtk/zero_differencer.h"
#include "rtklib_reference.h"

namespace {

using pnt::v2::KalmanFilter;
using pnt::v2::NEQSolver;
using pnt::v2::ZeroDifferencer;

// Serves both as a correlation time, where it makes a random walk, and as a measurement variance,
// where it takes all weight from a row.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Every field a distinct value, so that a field landing at a wrong code shows.
KalmanFilter::_system_params distinctParams(double base) {
    KalmanFilter::_system_params p;
    // The value is raised before each assignment, so the fourteen fields get base + 1 to base + 14
    // in list order. Base 0 gives 1 to 14 and base 100 gives 101 to 114, which are the ordinals
    // the configuration test looks up.
    double v = base;
    for (double* f : {&p.state0, &p.state1, &p.state2, &p.state4, &p.state5, &p.state6and7, &p.receiverClock,
                      &p.codeBiasP2, &p.phaseBias, &p.slantIono, &p.ambiguity, &p.posX, &p.posY, &p.posZ})
        *f = (v += 1.0);
    return p;
}

// Random walk with a small noise for every type the zero-differencer emits.
KalmanFilter::_system_params uniform(double value) {
    KalmanFilter::_system_params p;
    for (double* f : {&p.state0, &p.state1, &p.state2, &p.state4, &p.state5, &p.state6and7, &p.receiverClock,
                      &p.codeBiasP2, &p.phaseBias, &p.slantIono, &p.ambiguity, &p.posX, &p.posY, &p.posZ})
        *f = value;
    return p;
}

// A system: H (m x n), variances, prior, covariance, observations, description (all type 30).
struct System {
    // R is a row of m variances, not a matrix. Each row of D describes one state: column 0 holds
    // its index and column 1 its type code, which selects the entry of the filter's tau and sigma
    // tables.
    int m = 0, n = 0;
    ndarray<double> H, R, x, P, Z;
    ndarray<int> D;
};

System randomSystem(std::mt19937& rng, int m, int n, double zeroFraction) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    System s;
    s.m = m;
    s.n = n;
    s.H.reset(m, n);
    // The first draw is mapped from [-1, 1) to [0, 1) and decides whether the entry is zero; a
    // second draw supplies the value. With zeroFraction 0 the comparison never holds and H is
    // dense.
    for (int k = 0; k < m * n; ++k) s.H[k] = (u(rng) + 1.0) / 2.0 < zeroFraction ? 0.0 : u(rng);
    s.R.reset(1, m);
    for (int k = 0; k < m; ++k) s.R[k] = 0.01 + 0.5 * (u(rng) + 1.0);
    s.x.reset(n, 1);
    // One draw picks the side and the other the offset, so the magnitude lies between 1 and 3.
    // This matters because RTKLIB's filter leaves out states that are exactly 0, and the two
    // results would then differ.
    for (int k = 0; k < n; ++k) s.x[k] = u(rng) + (u(rng) > 0 ? 2.0 : -2.0);  // never 0
    std::vector<double> A(n * n);
    for (double& a : A) a = u(rng);
    s.P.reset(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // P becomes (A A' + 0.5 I) / n. A A' alone could be close to singular; the 0.5 on the
            // diagonal keeps every eigenvalue at about 0.5 / n or more, so P is a valid
            // covariance.
            double sum = i == j ? 0.5 : 0.0;
            for (int k = 0; k < n; ++k) sum += A[i * n + k] * A[j * n + k];
            s.P(i, j) = sum / n;
        }
    s.Z.reset(m, 1);
    for (int k = 0; k < m; ++k) s.Z[k] = 3.0 * u(rng);
    s.D.reset(n, 6);
    for (int i = 0; i < n; ++i) {
        s.D(i, 0) = i;
        s.D(i, 1) = 30;
    }
    return s;
}

// RTKLIB's update of the same system: x and P after the step.
void rtklibUpdate(const System& s, std::vector<double>& x, std::vector<double>& P) {
    // RTKLIB overwrites x and P in place, so it works on copies and the system keeps its prior for
    // the caller's later checks.
    x.assign(s.x.m_array, s.x.m_array + s.n);
    P.assign(s.P.m_array, s.P.m_array + s.n * s.n);
    // RTKLIB wants the innovation rather than Z, and a full m x m noise matrix, so the variances
    // are spread along the diagonal of a zero matrix.
    std::vector<double> v(s.m), R(s.m * s.m, 0.0);
    for (int r = 0; r < s.m; ++r) {
        double hx = 0;
        for (int j = 0; j < s.n; ++j) hx += s.H(r, j) * s.x[j];
        v[r] = s.Z[r] - hx;
        R[r * s.m + r] = s.R[r];
    }
    // RTKLIB takes the transposed design matrix stored by columns, which is the same memory as H
    // stored by rows. A return of 0 means that its inversion succeeded. The assertion is why this
    // helper returns void and hands its results back through references.
    ASSERT_EQ(rtk_filter(x.data(), P.data(), s.H.m_array, v.data(), R.data(), s.n, s.m), 0);
}

// Largest absolute difference over the largest absolute value of b, so the reference goes second
// and must have a nonzero entry. Small entries are judged against the largest one: {1, 2.002}
// against {1, 2} gives 0.002 / 2 = 0.001.
double relativeDifference(const double* a, const double* b, int count) {
    double diff = 0, norm = 0;
    for (int k = 0; k < count; ++k) {
        diff = std::max(diff, std::abs(a[k] - b[k]));
        norm = std::max(norm, std::abs(b[k]));
    }
    return diff / norm;
}

// The result holds pointers into s, not copies of its arrays: s must outlive it, and a later
// change to s is seen by the next process call.
KalmanFilter::inputs_t inputsOf(const System& s, double dt = 1.0) {
    KalmanFilter::inputs_t in;
    in.dt = dt;
    in.H = &s.H;
    in.R = &s.R;
    in.x = &s.x;
    in.P = &s.P;
    in.Z = &s.Z;
    in.stateVectorDescription = &s.D;
    return in;
}

// An infinite tau gives transition 1 and sigma 0 gives no noise, so the prediction equals the
// state it starts from. expectSkipped relies on this when it compares the prediction with the
// prior.
KalmanFilter configured() {
    KalmanFilter kf;
    kf.configure(uniform(kInf), uniform(0.0));
    return kf;
}

TEST(KalmanFilterConfiguration, EachFieldAtItsCodesAndNaNElsewhere) {
    KalmanFilter kf;
    kf.configure(distinctParams(0.0), distinctParams(100.0));
    // Codes of the fields in their order, and the field's ordinal (1-based) for each code.
    const int fieldOfCode[40] = {1, 2, 3, 0, 4, 5, 6, 6, 0, 0, 7,  8,  0,  9, 9, 0, 10, 11, 11, 0,
                                 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 13, 14, 0, 0, 0, 0,  0,  0,  0};
    ASSERT_EQ(kf.m_systemTau.size(0), 40);
    ASSERT_EQ(kf.m_systemSigma.size(0), 40);
    for (int code = 0; code < 40; ++code) {
        SCOPED_TRACE(code);
        if (fieldOfCode[code] == 0) {
            EXPECT_TRUE(std::isnan(kf.m_systemTau[code]));
            EXPECT_TRUE(std::isnan(kf.m_systemSigma[code]));
        } else {
            // The two tables are told apart by the offset of 100: code 16 has ordinal 10, so its
            // tau must be 10 and its sigma 110. Codes that share a field, such as 6 and 7, must
            // hold the same value.
            EXPECT_EQ(kf.m_systemTau[code], fieldOfCode[code]);
            EXPECT_EQ(kf.m_systemSigma[code], 100.0 + fieldOfCode[code]);
        }
    }
    // A second configuration rebuilds both tables.
    kf.configure(uniform(5.0), uniform(6.0));
    EXPECT_EQ(kf.m_systemTau[30], 5.0);
    EXPECT_EQ(kf.m_systemSigma[17], 6.0);
    EXPECT_TRUE(std::isnan(kf.m_systemTau[3]));
}

TEST(KalmanFilterPrediction, TransitionAndNoiseByCorrelationTime) {
    struct Case {
        const char* name;
        double tau, sigma, dt;
        double phi;  // expected transition
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"tau 0: reset every step", 0.0, 2.0, 1.0, 0.0},
        {"infinite tau: random walk", kInf, 2.0, 1.0, 1.0},
        {"finite tau", 30.0, 2.0, 5.0, std::exp(-5.0 / 30.0)},
        {"finite tau, other step (noise per step whatever dt)", 30.0, 2.0, 0.5, std::exp(-0.5 / 30.0)},
        {"NaN tau", nan, 2.0, 1.0, nan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(3);
        System s = randomSystem(rng, 3, 2, 0.0);
        s.D(1, 1) = 16;  // state 1: the tau under test; state 0 a random walk without noise
        KalmanFilter::_system_params tau = uniform(kInf), sigma = uniform(0.0);
        tau.slantIono = c.tau;
        sigma.slantIono = c.sigma;
        KalmanFilter kf;
        kf.configure(tau, sigma);
        // The inputs are built after type code 16 has been put in D, and that code makes state 1
        // take its tau and sigma from slantIono.
        const auto in = inputsOf(s, c.dt);
        EXPECT_TRUE(kf.process(&in));
        EXPECT_EQ(kf.m_transition[0], 1.0);
        EXPECT_EQ(kf.m_processNoise[0], 0.0);
        // NaN compares unequal to itself, so this case needs its own checks and skips the numeric
        // ones. The NaN has to reach the predicted state and covariance and not be replaced by a
        // default.
        if (std::isnan(c.phi)) {
            EXPECT_TRUE(std::isnan(kf.m_transition[1]));
            EXPECT_TRUE(std::isnan(kf.m_predictedState[1]));
            EXPECT_TRUE(std::isnan(kf.m_predictedCovariance(1, 1)));
            continue;
        }
        // The transition is exp(-dt / tau): tau 30 and dt 5 give exp(-1/6), about 0.846. Tau 0
        // gives 0, so the prediction forgets the state and keeps only the noise.
        EXPECT_DOUBLE_EQ(kf.m_transition[1], c.phi);
        // Sigma enters as a variance, 2 squared, and is not scaled by dt or by the transition.
        EXPECT_EQ(kf.m_processNoise[1], 4.0);
        // The prediction starts from the state after the measurement update, not from the prior
        // that was passed in.
        EXPECT_DOUBLE_EQ(kf.m_predictedState[1], c.phi * kf.m_state[1]);
        EXPECT_DOUBLE_EQ(kf.m_predictedCovariance(1, 1), c.phi * c.phi * kf.m_covariance(1, 1) + 4.0);
        // State 0 has transition 1, so the cross term carries a single factor phi. Noise is added
        // on the diagonal only.
        EXPECT_DOUBLE_EQ(kf.m_predictedCovariance(0, 1), c.phi * kf.m_covariance(0, 1));
        EXPECT_EQ(kf.m_predictedState[0], kf.m_state[0]);
    }
}

TEST(KalmanFilterUpdate, RandomSystemsAgainstRTKLIB) {
    std::mt19937 rng(20261212);
    struct Shape {
        int m, n;
        double zeros;
    };
    // The shapes cover fewer observations than states (3 x 5, 20 x 30), more observations than
    // states, and mostly empty design matrices.
    const Shape shapes[] = {{1, 1, 0.0},   {3, 5, 0.0},   {12, 7, 0.3}, {60, 30, 0.5},
                            {45, 30, 0.8}, {20, 30, 0.0}, {60, 10, 0.9}};
    for (const Shape& sh : shapes) {
        for (int rep = 0; rep < 3; ++rep) {
            SCOPED_TRACE(testing::Message() << sh.m << " x " << sh.n << " zeros " << sh.zeros);
            System s = randomSystem(rng, sh.m, sh.n, sh.zeros);
            // A new filter for each repetition, so nothing carries over, while the shared
            // generator goes on and makes each system different.
            KalmanFilter kf = configured();
            const auto in = inputsOf(s);
            ASSERT_TRUE(kf.process(&in));
            std::vector<double> x, P;
            rtklibUpdate(s, x, P);
            EXPECT_LT(relativeDifference(kf.m_state.m_array, x.data(), s.n), 1e-9);
            EXPECT_LT(relativeDifference(kf.m_covariance.m_array, P.data(), s.n * s.n), 1e-9);
            // Innovation and post-fit residuals.
            for (int r = 0; r < s.m; ++r) {
                // hx uses the prior state and gives the innovation; hxs uses RTKLIB's updated
                // state and gives the post-fit residual.
                double hx = 0, hxs = 0;
                for (int j = 0; j < s.n; ++j) {
                    hx += s.H(r, j) * s.x[j];
                    hxs += s.H(r, j) * x[j];
                }
                // The factor 1 + |hx| makes the tolerance absolute for small predictions and
                // relative for large ones.
                EXPECT_NEAR(kf.m_innovation[r], s.Z[r] - hx, 1e-9 * (1 + std::abs(hx)));
                EXPECT_NEAR(kf.m_residual[r], s.Z[r] - hxs, 1e-8 * (1 + std::abs(hxs)));
            }
            // The covariance is symmetric.
            for (int i = 0; i < s.n; ++i)
                for (int j = 0; j < i; ++j) EXPECT_EQ(kf.m_covariance(i, j), kf.m_covariance(j, i));
        }
    }
}

// A zero-differencer model of n satellites with noisy observations, its NEQ solution and a prior of
// 4 times the NEQ covariance around a shifted state.
struct ModelSystem {
    ppprtk_test::Epoch epoch;
    ZeroDifferencer zd;
    NEQSolver neq;
    System sys;
};

void buildModel(ModelSystem& ms, int nsat, std::mt19937& rng) {
    std::normal_distribution<double> noise(0.0, 1.0);
    ms.epoch = ppprtk_test::makeEpoch(ppprtk_test::spreadSky(nsat));
    for (int k = 0; k < nsat; ++k) {
        // The constant offsets are the same for all satellites, while the noise is drawn anew for
        // each satellite and observation.
        ms.epoch.gps.PRangeC1[k] += 0.3 * noise(rng) + 5.0;
        ms.epoch.gps.PRangeP2[k] += 0.3 * noise(rng) + 5.5;
        ms.epoch.gps.CPL1[k] += 0.003 * noise(rng) + 0.19 * 7;
        ms.epoch.gps.CPL2[k] += 0.003 * noise(rng) - 0.24 * 3;
        ms.epoch.ssr.iono[k] = 0.05 * noise(rng);
    }
    // The order is fixed: the zero-differencer builds the model from the changed epoch, and the
    // NEQ solver then works on that model's results.
    ASSERT_GE(ms.zd.process(&ms.epoch.gps, &ms.epoch.ssr, &ms.epoch.spp), 1);
    ASSERT_TRUE(ms.neq.process(&ms.zd.m_results));
    const auto& r = ms.zd.m_results;
    System& s = ms.sys;
    s.m = r.H.m_m;
    s.n = r.H.m_n;
    s.H = r.H;
    s.R = r.R;
    s.Z = r.Z;
    s.D = r.stateVectorDescription;
    s.x.reset(s.n, 1);
    s.P.reset(s.n, s.n);
    for (int i = 0; i < s.n; ++i) {
        // The prior is the NEQ solution moved by a small random amount, so that the update has
        // something to correct.
        s.x[i] = ms.neq.x[i] + 0.001 * noise(rng);
        if (s.x[i] == 0) s.x[i] = 1;
        // Four times the covariance doubles the standard deviations of the NEQ solution.
        for (int j = 0; j < s.n; ++j) s.P(i, j) = 4.0 * ms.neq.Q(i, j);
    }
}

TEST(KalmanFilterUpdate, ZeroDifferencerModelsAgainstRTKLIB) {
    std::mt19937 rng(7);
    for (int nsat : {4, 12, 32}) {
        SCOPED_TRACE(nsat);
        ModelSystem ms;
        buildModel(ms, nsat, rng);
        System& s = ms.sys;
        KalmanFilter kf;
        KalmanFilter::_system_params tau = uniform(kInf), sigma = uniform(0.0);
        sigma.posX = sigma.posY = sigma.posZ = 0.01;
        sigma.receiverClock = 10.0;
        sigma.slantIono = 0.02;
        sigma.receiverClock = 1.0;
        kf.configure(tau, sigma);
        // The first step from 4 x the NEQ covariance; then steps from the prediction.
        std::vector<double> x, P;
        for (int step = 0; step < 5; ++step) {
            SCOPED_TRACE(step);
            const auto in = inputsOf(s);
            ASSERT_TRUE(kf.process(&in));
            // Both filters get the same prior in s at each step, so a difference cannot build up
            // between them from one step to the next.
            rtklibUpdate(s, x, P);
            const double tol = step == 0 ? 1e-9 : 1e-8;
            EXPECT_LT(relativeDifference(kf.m_state.m_array, x.data(), s.n), tol);
            EXPECT_LT(relativeDifference(kf.m_covariance.m_array, P.data(), s.n * s.n), tol);
            // Next prior: RTKLIB's result carried by the same transition and noise.
            for (int i = 0; i < s.n; ++i) {
                // Transition and noise are taken from the filter under test, so this loop compares
                // the updates only; the prediction formulas have their own test.
                const double phi = kf.m_transition[i];
                s.x[i] = phi * x[i];
                if (s.x[i] == 0) s.x[i] = 1e-3;  // RTKLIB leaves states at exactly 0 alone
                // Each element is scaled by the transitions of its row and its column, as in Phi P
                // Phi' with a diagonal Phi.
                for (int j = 0; j < s.n; ++j) s.P(i, j) = phi * P[i * s.n + j] * kf.m_transition[j];
                s.P(i, i) += kf.m_processNoise[i];
            }
        }
    }
}

TEST(KalmanFilterUpdate, ZeroWeightRowGivesTheResultWithoutIt) {
    std::mt19937 rng(11);
    System s = randomSystem(rng, 9, 6, 0.3);
    System without = s;
    const int drop = 4;
    without.m = 8;
    without.H.reset(8, 6);
    without.R.reset(1, 8);
    without.Z.reset(8, 1);
    // r runs over the rows of the full system and o over those of the reduced one. o stands still
    // at the dropped row, so row 5 lands in row 4.
    for (int r = 0, o = 0; r < 9; ++r) {
        if (r == drop) continue;
        for (int j = 0; j < 6; ++j) without.H(o, j) = s.H(r, j);
        without.R[o] = s.R[r];
        without.Z[o] = s.Z[r];
        ++o;
    }
    // An infinite variance is a weight of zero: the row stays in the matrices but must have no
    // influence.
    s.R[drop] = kInf;
    KalmanFilter a = configured(), b = configured();
    const auto ina = inputsOf(s), inb = inputsOf(without);
    ASSERT_TRUE(a.process(&ina));
    ASSERT_TRUE(b.process(&inb));
    EXPECT_LT(relativeDifference(a.m_state.m_array, b.m_state.m_array, 6), 1e-14);
    EXPECT_LT(relativeDifference(a.m_covariance.m_array, b.m_covariance.m_array, 36), 1e-14);
    // The gain must be exactly 0 for this observation, and the covariance finite, since infinity
    // in the arithmetic could easily turn into NaN.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(a.m_gain(i, drop), 0.0);
    for (int k = 0; k < 36; ++k) EXPECT_TRUE(std::isfinite(a.m_covariance[k]));
}

TEST(KalmanFilterUpdate, LongerZIsReportedAndItsFirstRowsUsed) {
    std::mt19937 rng(5);
    System s = randomSystem(rng, 6, 4, 0.0);
    System longer = s;
    longer.Z.reset(8, 1);
    for (int r = 0; r < 6; ++r) longer.Z[r] = s.Z[r];
    // Values this large would move the state visibly if either surplus row were used.
    longer.Z[6] = longer.Z[7] = 1e6;
    KalmanFilter a = configured(), b = configured();
    const auto ina = inputsOf(s), inb = inputsOf(longer);
    ASSERT_TRUE(a.process(&ina));
    // Capture starts after the first filter has run, so the text compared belongs to the
    // mismatched system alone.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(b.process(&inb));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              " KalmanFilter::updateMeasurement: matrix dimension mismatch\n");
    // Exact equality is expected, because both filters do the same arithmetic on the same six
    // rows.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(a.m_state[i], b.m_state[i]);
}

// A step that cannot be made: the state and covariance stay the prior, the prediction is made
// from it and process returns false.
void expectSkipped(const KalmanFilter& kf, const System& s) {
    // Comparisons are exact, since a skipped update must leave the prior untouched. The prediction
    // matches it only for a filter from configured(), with transition 1.
    for (int i = 0; i < s.n; ++i) {
        EXPECT_EQ(kf.m_state[i], s.x[i]);
        EXPECT_EQ(kf.m_predictedState[i], s.x[i]);
        for (int j = 0; j < s.n; ++j) EXPECT_EQ(kf.m_covariance(i, j), s.P(i, j));
    }
}

TEST(KalmanFilterUpdate, ShorterZIsReportedAndTheUpdateSkipped) {
    std::mt19937 rng(6);
    System s = randomSystem(rng, 6, 4, 0.0);
    s.Z.reset(5, 1);
    KalmanFilter kf = configured();
    const auto in = inputsOf(s);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(kf.process(&in));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              " KalmanFilter::updateMeasurement: matrix dimension mismatch\n");
    expectSkipped(kf, s);
}

TEST(KalmanFilterUpdate, FailedFactorisationIsReportedAndTheUpdateSkipped) {
    std::mt19937 rng(8);
    System s = randomSystem(rng, 6, 4, 0.0);
    // With four states and entries of H at most 1 in magnitude, H P H' adds less than 20 to this
    // diagonal element, so it stays near -1000. A symmetric matrix with a negative diagonal
    // element cannot be positive definite.
    s.R[2] = -1e3;  // H P H' + R not positive definite
    KalmanFilter kf = configured();
    const auto in = inputsOf(s);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(kf.process(&in));
    EXPECT_EQ(
        testing::internal::GetCapturedStdout(),
        "KalmanFilter::updateMeasurement: innovation covariance is not positive definite; update skipped\n");
    expectSkipped(kf, s);
}

TEST(KalmanFilterDeathTest, UnconfiguredAndTypeCodeOutsideTheTables) {
    std::mt19937 rng(9);
    System s = randomSystem(rng, 3, 2, 0.0);
    const auto in = inputsOf(s);
    KalmanFilter unconfigured;
    // The statement runs in a child process, which must die with the assertion text matching this
    // pattern; the parentheses are escaped because it is a regular expression.
    EXPECT_DEATH(
        unconfigured.process(&in),
        "!m_systemSigma.empty\\(\\) && !m_systemTau.empty\\(\\) && \"Kalman filter not configured\"");
    KalmanFilter kf = configured();
    // The tables have 40 entries, so 40 is the first code past the end. The inputs built earlier
    // point to s and therefore see the change.
    s.D(1, 1) = 40;
    EXPECT_DEATH(kf.process(&in), "m_array && index<m_size");
}

}  // namespace
