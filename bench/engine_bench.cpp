// One epoch of the engine's satellite geometry (light time, orbit, clock, range, elevation and
// azimuth, wind-up, relativistic path delay, satellite antenna offsets with one Sun position) for
// 12 and 32 satellites, beside RTKLIB's light time, orbit, range and elevation for the same
// satellites ("ratio" = our time over RTKLIB's for the satellite part).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "engine/correction_models.h"
#include "engine/spp_solver.h"
#include "rtklib_reference.h"

using namespace pnt::v2;

namespace {

constexpr int kWeek = 2155;
constexpr double kTow = 324000.0;
const double kReceiver[3] = {-3976219.5082, 3382372.5671, 3652512.9849};

// Satellites on six orbital planes, made from one real broadcast ephemeris (PRN 6, 2021-04-28).
std::vector<gnss_ephemeris_t> constellation(int n) {
    std::vector<gnss_ephemeris_t> out;
    for (int k = 0; k < n; ++k) {
        gnss_ephemeris_t e;
        e.PRN = k + 1;
        e.sat = k;
        e.IODE = 31;
        e.week = kWeek;
        e.toe = e.toc = 323984.0;
        e.A = 5153.75527 * 5153.75527;
        e.e = 0.00225707876962;
        e.i0 = 0.983895632254;
        e.OMEGA0 = -2.94507412083 + (k % 6) * M_PI / 3;
        e.omega = -0.983603167134;
        e.M0 = 0.256518534901 + (k / 6) * 2 * M_PI / 6 + (k % 6) * 0.3;
        e.deltan = 3.69765402213e-09;
        e.OMEGAdot = -7.58853037846e-09;
        e.idot = -7.32173355102e-11;
        e.crc = 158.375;
        e.crs = -96.875;
        e.cuc = -5.10737299919e-06;
        e.cus = 1.22226774692e-05;
        e.cic = 1.67638063431e-08;
        e.cis = -2.98023223877e-08;
        e.af0 = 1.0933727026e-05;
        e.af1 = 3.29691829393e-12;
        e.tgd = 4.19095158577e-09;
        out.push_back(e);
    }
    return out;
}

void BM_EpochGeometry(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const auto ephs = constellation(n);
    _gnss_ephemeris store;
    std::vector<int> prns;
    for (const auto& e : ephs) {
        store.eph[e.PRN - 1].push_back(e);
        prns.push_back(e.PRN);
    }
    apcv_t cal{};
    cal.apc1[2] = 1.0;
    cal.apc2[2] = 1.0;
    PNTSPPSolver solver;
    solver.m_time.taiUtc = 37;
    solver.m_time.update(kWeek, kTow);
    double windup[MAXGPS];
    for (auto _ : state) {
        solver.m_results.reset();
        solver.calculateSatellitePosition2(kReceiver, n, prns.data(), store);
        solver.calculatePhaseWindUpError2(kReceiver, windup);
        solver.calculateRelativisticPathDelayError(kReceiver);
        double sun[3], ifo[3], l1[3], l2[3];
        solver.sunPosition(sun);
        for (int k = 0; k < solver.m_results.nsv; ++k)
            satantoff(sun, solver.m_extra.satPos[k], &cal, ifo, l1, l2);
        benchmark::DoNotOptimize(solver.m_results);
    }
    state.counters["satellites"] = solver.m_results.nsv;
}

// The satellite part alone, ours and RTKLIB's, timed in one loop to report their ratio.
void BM_SatellitePart(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const auto ephs = constellation(n);
    _gnss_ephemeris store;
    std::vector<int> prns;
    std::vector<rtk_eph_t> reph;
    for (const auto& e : ephs) {
        store.eph[e.PRN - 1].push_back(e);
        prns.push_back(e.PRN);
        reph.push_back(toRtklib(e));
    }
    PNTSPPSolver solver;
    solver.m_time.taiUtc = 37;
    solver.m_time.update(kWeek, kTow);
    double llh[3];
    rtk_ecef2pos(kReceiver, llh);
    double ours = 0, theirs = 0;
    using clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const auto t0 = clock::now();
        solver.m_results.reset();
        solver.calculateSatellitePosition2(kReceiver, n, prns.data(), store);
        const auto t1 = clock::now();
        double sum = 0;
        for (const auto& r : reph) {
            double tau = 0.075, rs[3], dts = 0, var = 0, e[3], azel[2], range = 0;
            for (int it = 0; it < 3; ++it) {
                rtk_eph2pos(rtk_gpst2time(kWeek, kTow - tau), &r, rs, &dts, &var);
                range = rtk_geodist(rs, kReceiver, e);
                tau = range / kRtkLight;
            }
            sum += rtk_satazel(llh, e, azel) + range + dts;
        }
        const auto t2 = clock::now();
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(solver.m_results);
        ours += std::chrono::duration<double>(t1 - t0).count();
        theirs += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}

}  // namespace

BENCHMARK(BM_EpochGeometry)->Arg(12)->Arg(32);
BENCHMARK(BM_SatellitePart)->Arg(12)->Arg(32);
