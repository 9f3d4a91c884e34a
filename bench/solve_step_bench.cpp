// One full live solve step of the SSR-to-OSR converter (hand-over, TRIVE conversion with automatic
// grid interpolation, geometry and models, OSR formation) for 12 and 32 satellites.
#include <benchmark/benchmark.h>

#include <cmath>
#include <iostream>
#include <streambuf>
#include <vector>

#include "engine/ssr2osr_converter.h"
#include "receiver_fixture.h"

namespace {

using pnt::v2::SSR2OSRConverter;

// 37 N, 127 E, 100 m: inside the TRIVE grid, in a lattice cell with four nodes.
constexpr double kRef[3] = {-3069300.5391, 4073099.3864, 3817453.3419};

class NullBuffer : public std::streambuf {
  protected:
    int overflow(int c) override { return c; }
};

class BenchConverter : public SSR2OSRConverter {
  public:
    void forgetRecord() { m_curTrive.epoch = 0xFFFFFFFF; }
    void setDay(double mjd) { m_mjd = mjd; }
};

// The recorded ephemerides, repeated with shifted orbital planes and anomalies up to n PRNs.
std::vector<gnss_ephemeris_t> ephemerides(int n, double toe) {
    const std::vector<gnss_ephemeris_t> base = fixture::loadRecording().ephemerides;
    std::vector<gnss_ephemeris_t> out;
    if (base.empty()) return out;
    for (int prn = 1; prn <= n; ++prn) {
        gnss_ephemeris_t e = base[static_cast<size_t>(prn - 1) % base.size()];
        e.PRN = prn;
        e.sat = prn - 1;
        e.OMEGA0 += 1.047 * (prn % 6);
        e.M0 += 0.7 * prn;
        e.toe = e.toc = toe;
        out.push_back(e);
    }
    return out;
}

// A record with orbit, clock and phase corrections for every ephemeris, a planar ionosphere and
// wet delay.
_trive_data record(uint32_t epoch, const std::vector<gnss_ephemeris_t>& ephs) {
    std::vector<fixture::SsrSat> sats;
    for (const gnss_ephemeris_t& e : ephs) {
        sats.push_back(fixture::SsrSat{e.PRN, e.IODE, 0.05 * (e.PRN % 7 - 3), 0.1, -0.08, 0.3, 0.12, -0.07});
    }
    return fixture::makeTrive(epoch, sats, 3.0, 0.1);
}

void BM_SolveStep(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const double start = 1000;
    const auto ephs = ephemerides(n, start + 1800);
    if (static_cast<int>(ephs.size()) != n) {
        state.SkipWithError("missing recording in tests/engine/data");
        return;
    }
    BenchConverter c;
    c.m_sppSolver.m_tropoModel = 1;
    c.m_sppSolver.init();
    c.m_sppSolver.m_time.taiUtc = 37;
    c.setDay(std::floor(44244 + 2300 * 7 + start / 86400.0));
    c.m_rsPos = vec3_t<double>{kRef[0], kRef[1], kRef[2]};
    for (const auto& e : ephs) c.addEphemeris(&e);
    _trive_data rec = record(0, ephs);
    _gps_data gps;
    gps.week = 2300;

    NullBuffer null;
    std::streambuf* saved = std::cout.rdbuf(&null);
    long i = 0;
    int satellites = 0;
    for (auto _ : state) {
        const uint32_t t = static_cast<uint32_t>(start + i % 3600);
        if (i % 3600 == 0) c.forgetRecord();
        ++i;
        rec.epoch = t;
        gps.tow = t;
        state.PauseTiming();  // the input threads' copies are not part of the step
        c.addTriveData(&rec, false);
        c.addObservationData(&gps);
        state.ResumeTiming();
        if (!c.solveWithApproxPosition()) {
            std::cout.rdbuf(saved);
            state.SkipWithError("solve step failed");
            return;
        }
        satellites = c.osr().nsv;
    }
    std::cout.rdbuf(saved);
    state.counters["satellites"] = satellites;
}

BENCHMARK(BM_SolveStep)
    ->Arg(12)
    ->Arg(32)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
