// The PPP-RTK observation model and filters at 12 and 32 satellites (60 x 41 and 160 x 101 models):
// zero-differencer, normal equations, one Kalman step, the three as one epoch, RTKLIB's filter()
// on the same update for the ratio, and one position-estimator epoch, current and legacy (2n+5
// states against 3n+5). Heap allocations per epoch are counted by replacing the global allocation
// functions of this executable.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <random>
#include <vector>

#include "allocation_counter.h"
#include "legacy/position_estimator.h"
#include "legacy/zero_differencer.h"
#include "legacy_model_fixture.h"
#include "model_fixture.h"
#include "ppprtk/kalman_filter.h"
#include "ppprtk/neq_solver.h"
#include "ppprtk/position_estimator.h"
#include "ppprtk/zero_differencer.h"
#include "rtklib_reference.h"
#include "silenced_output.h"

namespace {

using pnt::v2::KalmanFilter;
using pnt::v2::NEQSolver;
using pnt::v2::ZeroDifferencer;

// One estimator's worth of objects on a synthetic sky with noisy observations; the prior is 4 x
// the NEQ covariance around the NEQ state, as at the start of a run.
struct Setup {
    ppprtk_test::Epoch epoch;
    ZeroDifferencer zd;
    NEQSolver neq;
    KalmanFilter kf;
    ndarray<double> x, P;
    KalmanFilter::inputs_t in;

    explicit Setup(int nsat) {
        std::mt19937 rng(1);
        std::normal_distribution<double> noise(0.0, 1.0);
        epoch = ppprtk_test::makeEpoch(ppprtk_test::spreadSky(nsat));
        for (int k = 0; k < nsat; ++k) {
            epoch.gps.PRangeC1[k] += 0.3 * noise(rng);
            epoch.gps.PRangeP2[k] += 0.3 * noise(rng);
            epoch.gps.CPL1[k] += 0.003 * noise(rng);
            epoch.gps.CPL2[k] += 0.003 * noise(rng);
        }
        KalmanFilter::_system_params tau, sigma;
        for (double* f : {&tau.receiverClock, &tau.codeBiasP2, &tau.phaseBias, &tau.slantIono, &tau.ambiguity,
                          &tau.posX, &tau.posY, &tau.posZ})
            *f = std::numeric_limits<double>::infinity();
        sigma.receiverClock = 1.0;
        sigma.slantIono = 0.02;
        sigma.posX = sigma.posY = sigma.posZ = 0.01;
        kf.configure(tau, sigma);
        zd.m_pivotMinLock = 0;
        epochOnce();
        x = neq.x;
        P = neq.Q;
        for (int k = 0; k < P.size(); ++k) P[k] *= 4.0;
        for (int k = 0; k < x.size(); ++k)
            if (x[k] == 0) x[k] = 1e-3;
    }

    // Integer ambiguities (a different number per PRN) in the phases of the epoch's nsat satellites.
    void addIntegerAmbiguities(int nsat) {
        for (int i = 0; i < nsat; ++i) {
            const int k = epoch.spp.prn[i] - 1;
            epoch.gps.CPL1[k] += zd.m_lambda1 * (7 * k - 40);
            epoch.gps.CPL2[k] += zd.m_lambda2 * (5 * k - 31);
        }
    }

    bool epochOnce() {
        if (zd.process(&epoch.gps, &epoch.ssr, &epoch.spp) < 1) return false;
        neq.process(&zd.m_results);
        return true;
    }

    bool filterOnce() {
        in.dt = 1.0;
        in.H = &zd.m_results.H;
        in.R = &zd.m_results.R;
        in.x = &x;
        in.P = &P;
        in.Z = &zd.m_results.Z;
        in.stateVectorDescription = &zd.m_results.stateVectorDescription;
        return kf.process(&in);
    }
};

void reportAllocations(benchmark::State& state, long allocations) {
    state.counters["allocs_per_epoch"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

void BM_ZeroDifferencer(benchmark::State& state) {
    Setup s(static_cast<int>(state.range(0)));
    long allocations = 0;
    for (auto _ : state) {
        const long before = g_allocations.load(std::memory_order_relaxed);
        benchmark::DoNotOptimize(s.zd.process(&s.epoch.gps, &s.epoch.ssr, &s.epoch.spp));
        allocations += g_allocations.load(std::memory_order_relaxed) - before;
    }
    reportAllocations(state, allocations);
}

void BM_NEQSolver(benchmark::State& state) {
    Setup s(static_cast<int>(state.range(0)));
    long allocations = 0;
    for (auto _ : state) {
        const long before = g_allocations.load(std::memory_order_relaxed);
        benchmark::DoNotOptimize(s.neq.process(&s.zd.m_results));
        allocations += g_allocations.load(std::memory_order_relaxed) - before;
    }
    reportAllocations(state, allocations);
}

void BM_KalmanStep(benchmark::State& state) {
    Setup s(static_cast<int>(state.range(0)));
    s.filterOnce();  // warm-up: the members take their sizes
    long allocations = 0;
    for (auto _ : state) {
        const long before = g_allocations.load(std::memory_order_relaxed);
        benchmark::DoNotOptimize(s.filterOnce());
        allocations += g_allocations.load(std::memory_order_relaxed) - before;
    }
    reportAllocations(state, allocations);
}

// The same measurement update by RTKLIB's filter(): copies of the prior, the innovation and the
// full measurement covariance it takes, then the update.
void BM_RTKLIBFilter(benchmark::State& state) {
    Setup s(static_cast<int>(state.range(0)));
    const auto& r = s.zd.m_results;
    const int m = r.H.m_m, n = r.H.m_n;
    std::vector<double> x(n), P(n * n), v(m), R(m * m, 0.0);
    for (int i = 0; i < m; ++i) {
        double hx = 0;
        for (int j = 0; j < n; ++j) hx += r.H(i, j) * s.x[j];
        v[i] = r.Z[i] - hx;
        R[i * m + i] = r.R[i];
    }
    for (auto _ : state) {
        std::copy(s.x.m_array, s.x.m_array + n, x.begin());
        std::copy(s.P.m_array, s.P.m_array + n * n, P.begin());
        benchmark::DoNotOptimize(rtk_filter(x.data(), P.data(), r.H.m_array, v.data(), R.data(), n, m));
    }
}

// A whole epoch: zero-differencer, normal equations and one Kalman step.
void BM_Epoch(benchmark::State& state) {
    Setup s(static_cast<int>(state.range(0)));
    s.filterOnce();
    long allocations = 0;
    for (auto _ : state) {
        const long before = g_allocations.load(std::memory_order_relaxed);
        benchmark::DoNotOptimize(s.epochOnce());
        benchmark::DoNotOptimize(s.filterOnce());
        allocations += g_allocations.load(std::memory_order_relaxed) - before;
    }
    reportAllocations(state, allocations);
}

// One estimator epoch as the solver runs it: zero-differencer, normal equations, then the
// estimator's transfer, Kalman step, LAMBDA (ratio test, then partial fixing when refused) and
// fixed solution. Integer ambiguities in the phases; warmed up over a few epochs first.
void BM_EstimatorEpoch(benchmark::State& state) {
    const int nsat = static_cast<int>(state.range(0));
    Setup s(nsat);
    s.addIntegerAmbiguities(nsat);
    pnt::v2::PositionEstimator est;
    est.init();
    corvane_test::SilencedOutput quiet;
    auto once = [&] {
        const int pivot = s.zd.process(&s.epoch.gps, &s.epoch.ssr, &s.epoch.spp);
        s.neq.process(&s.zd.m_results);
        return est.process(&s.zd.m_results, &s.neq, &s.epoch.spp, pivot, nullptr, 1.0);
    };
    for (int k = 0; k < 5; ++k) once();
    long allocations = 0;
    for (auto _ : state) {
        const long before = g_allocations.load(std::memory_order_relaxed);
        benchmark::DoNotOptimize(once());
        allocations += g_allocations.load(std::memory_order_relaxed) - before;
    }
    reportAllocations(state, allocations);
    state.counters["fix_type"] = est.m_fixType;
}

// The same epoch on the legacy chain: legacy zero-differencer (automatic pivot), normal equations,
// then the legacy estimator's transfer, Kalman step, LAMBDA and fixed solution of every ambiguity.
// Every iteration is the sixth epoch: the prediction of the fifth is put back first (untimed). The
// legacy ambiguities decay (correlation time one day, no noise), so that a long run of identical
// epochs leaves the ever more certain float ambiguities off the integers and the integer search
// grows from epoch to epoch.
void BM_LegacyEstimatorEpoch(benchmark::State& state) {
    const int nsat = static_cast<int>(state.range(0));
    Setup s(nsat);
    s.addIntegerAmbiguities(nsat);
    legacy_test::LegacyEpoch e = legacy_test::makeLegacyEpoch(ppprtk_test::spreadSky(nsat));
    e.cur = s.epoch;
    pnt::v1::ZeroDifferencer zd;
    zd.m_pivotMinLock = 0;
    pnt::v1::NEQSolver neq;
    pnt::v1::PositionEstimator est;
    est.init();
    corvane_test::SilencedOutput quiet;
    auto once = [&] {
        const int pivot = legacy_test::runArrays(zd, e);
        neq.process(&zd.m_results);
        return est.process(&zd.m_results, &neq, pivot, nullptr, 1.0);
    };
    for (int k = 0; k < 5; ++k) once();
    ndarray<double>& xp = est.m_kalmanFilter.m_predictedState;
    ndarray<double>& Pp = est.m_kalmanFilter.m_predictedCovariance;
    const std::vector<double> x5(xp.m_array, xp.m_array + xp.size());
    const std::vector<double> P5(Pp.m_array, Pp.m_array + Pp.size());
    long allocations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(x5.begin(), x5.end(), xp.m_array);
        std::copy(P5.begin(), P5.end(), Pp.m_array);
        state.ResumeTiming();
        const long before = g_allocations.load(std::memory_order_relaxed);
        benchmark::DoNotOptimize(once());
        allocations += g_allocations.load(std::memory_order_relaxed) - before;
    }
    reportAllocations(state, allocations);
    state.counters["fix_type"] = est.m_fixType;
}

BENCHMARK(BM_ZeroDifferencer)->Arg(12)->Arg(32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NEQSolver)->Arg(12)->Arg(32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KalmanStep)->Arg(12)->Arg(32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RTKLIBFilter)->Arg(12)->Arg(32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Epoch)->Arg(12)->Arg(32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EstimatorEpoch)->Arg(12)->Arg(32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LegacyEstimatorEpoch)->Arg(12)->Arg(32)->Unit(benchmark::kMicrosecond);

}  // namespace
