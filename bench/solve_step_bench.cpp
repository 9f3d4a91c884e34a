// One full live solve step of the SSR-to-OSR converter (hand-over, TRIVE conversion, geometry and
// models, OSR formation): on the epochs of the real recording of the engine tests, on 32 satellites
// that are all above the horizon, and on the older synthetic sky of 12 and 32 satellites (most of
// them below the horizon). Heap allocations are counted by replacing the global allocation
// functions of this executable: per step, and per input hand-over (the two pushes).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <new>
#include <streambuf>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "engine/ssr2osr_converter.h"
#include "gnss/broadcast_orbit.h"
#include "gnss/geodesy.h"
#include "receiver_fixture.h"
#include "silenced_output.h"

namespace {

using pnt::v2::SSR2OSRConverter;

constexpr double kPi = 3.14159265358979323846;
constexpr double kRadToDeg = 180.0 / kPi;
constexpr double kMinElevation = 10.0;  // deg, every satellite of the visible sky lies above this

// 37 N, 127 E, 100 m: inside the TRIVE grid, in a lattice cell with four nodes.
constexpr double kRef[3] = {-3069300.5391, 4073099.3864, 3817453.3419};

class BenchConverter : public SSR2OSRConverter {
  public:
    // A new round of the same inputs: no current record, and times that start anew (the second
    // round's epochs would otherwise be a jump back that no epoch confirms in time).
    void forgetRecord() {
        m_curTrive.epoch = 0xFFFFFFFF;
        m_receiverClock.reset();
        m_correctionClock.reset();
    }
    void setDay(double mjd) { m_mjd = mjd; }
};

// Whole MJD of GPS week and seconds of week.
double gpsDay(int week, double tow) { return std::floor(44244 + 7.0 * week + tow / 86400.0); }

// Orbit, clock and phase corrections of one satellite (the same pattern for every case).
fixture::SsrSat corrections(int prn, int iode) {
    return fixture::SsrSat{prn, iode, 0.05 * (prn % 7 - 3), 0.1, -0.08, 0.3, 0.12, -0.07};
}

// Elevation (deg) of a satellite at GPS seconds of week t seen from pos (ECEF m).
double elevation(const gnss_ephemeris_t& e, double t, const double* pos) {
    double sat[3], vel[3];
    bcvelo(e, t, sat, vel);
    double el = 0, az = 0;
    elevaz(pos, sat, &el, &az);
    return el * kRadToDeg;
}

// Converter of the benchmarks: troposphere model without grid files, day of the first epoch.
void setUp(BenchConverter& c, const double* ref, int week, double tow, int taiUtc) {
    c.m_sppSolver.m_tropoModel = 1;
    c.m_sppSolver.init();
    c.m_sppSolver.m_time.taiUtc = taiUtc;
    c.setDay(gpsDay(week, tow));
    c.m_rsPos = vec3_t<double>{ref[0], ref[1], ref[2]};
}

// Steps c through n input pairs, round and round (the record is forgotten at each new round so that
// the first record is newer than the current one again); hand(i) hands pair i over. Reports the
// mean satellites per step, the time per satellite, and the heap allocations per step and per
// hand-over.
template <typename HandOver>
void runSteps(benchmark::State& state, BenchConverter& c, size_t n, HandOver hand) {
    corvane_test::SilencedOutput quiet(corvane_test::SilencedOutput::kOutOnly);
    // Warm-up: one round, untimed; every step must form an OSR.
    for (size_t i = 0; i < n; ++i) {
        if (i == 0) c.forgetRecord();
        hand(i);
        if (!c.solveWithApproxPosition()) {
            state.SkipWithError("solve step failed in the warm-up");
            return;
        }
    }
    size_t i = 0;
    long satellites = 0, stepAllocations = 0, pushAllocations = 0;
    double stepSeconds = 0;
    for (auto _ : state) {
        // The input threads' copies are not part of the step. The step alone is timed by the
        // steady clock (manual time): pausing the library's timers reads the process CPU clock,
        // a system call whose cost would otherwise count as the step's.
        if (i == 0) c.forgetRecord();
        const long beforePush = g_allocations.load(std::memory_order_relaxed);
        hand(i);
        pushAllocations += g_allocations.load(std::memory_order_relaxed) - beforePush;
        i = (i + 1) % n;
        const long before = g_allocations.load(std::memory_order_relaxed);
        const auto start = std::chrono::steady_clock::now();
        const bool ok = c.solveWithApproxPosition();
        const std::chrono::duration<double> step = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(step.count());
        stepSeconds += step.count();
        stepAllocations += g_allocations.load(std::memory_order_relaxed) - before;
        if (!ok) {
            state.SkipWithError("solve step failed");
            return;
        }
        satellites += c.osr().nsv;
    }
    using benchmark::Counter;
    state.counters["satellites"] = Counter(static_cast<double>(satellites), Counter::kAvgIterations);
    state.counters["time_per_satellite_ns"] =
        satellites > 0 ? 1e9 * stepSeconds / static_cast<double>(satellites) : 0.0;
    state.counters["allocs_per_step"] =
        Counter(static_cast<double>(stepAllocations), Counter::kAvgIterations);
    state.counters["allocs_per_handover"] =
        Counter(static_cast<double>(pushAllocations), Counter::kAvgIterations);
}

// The inputs of a run of steps: receiver epochs and records, handed over one pair per step.
struct StepInputs {
    std::vector<_gps_data> epochs;
    std::vector<_trive_data> records;
};

void runSteps(benchmark::State& state, BenchConverter& c, const StepInputs& in) {
    runSteps(state, c, in.epochs.size(), [&](size_t i) {
        c.addTriveData(&in.records[i], false);
        c.addObservationData(&in.epochs[i]);
    });
}

// (a) The real recording: the station's surveyed position as the reference, the recorded
// ephemerides, and per epoch a record with corrections for the observed satellites (IODE of the
// ephemeris of largest toe not after the epoch + 2 h, as the recording's broadcasts). The station
// lies outside the TRIVE grid: the record's ionosphere is taken from one node.
void BM_SolveStepRecording(benchmark::State& state) {
    const fixture::Recording rec = fixture::loadRecording();
    if (rec.epochs.empty() || rec.ephemerides.empty()) {
        state.SkipWithError("missing recording in tests/engine/data");
        return;
    }
    BenchConverter c;
    setUp(c, rec.station, rec.epochs[0].week, rec.epochs[0].tow, 34);
    c.m_interpMode = '1';
    if (gpsDay(rec.epochs.front().week, rec.epochs.front().tow) !=
        gpsDay(rec.epochs.back().week, rec.epochs.back().tow)) {
        state.SkipWithError("the recording crosses a day");
        return;
    }
    for (const auto& e : rec.ephemerides) c.addEphemeris(&e);

    StepInputs in;
    for (const fixture::Epoch& e : rec.epochs) {
        std::vector<fixture::SsrSat> sats;
        for (const fixture::SatObs& o : e.sats) {
            const gnss_ephemeris_t* best = nullptr;
            for (const gnss_ephemeris_t& eph : rec.ephemerides) {
                if (eph.PRN != o.prn || eph.toe > e.tow + 7200.0) continue;
                if (best == nullptr || eph.toe > best->toe) best = &eph;
            }
            if (best == nullptr) continue;
            if (elevation(*best, e.tow, rec.station) <= 0) {
                state.SkipWithError("a recorded satellite below the horizon");
                return;
            }
            sats.push_back(corrections(o.prn, best->IODE));
        }
        in.epochs.push_back(fixture::toGpsData(e, nullptr));
        in.records.push_back(fixture::makeTrive(static_cast<uint32_t>(e.tow), sats, 3.0, 0.1));
    }
    runSteps(state, c, in);
}

// (b) 32 satellites, all above kMinElevation at the reference position during the steps: the
// recorded orbit of the first ephemeris with the node and the mean anomaly chosen from a grid of
// candidates whose elevation is highest, spread over the sky.
void BM_SolveStepVisible32(benchmark::State& state) {
    const std::vector<gnss_ephemeris_t> base = fixture::loadRecording().ephemerides;
    if (base.empty()) {
        state.SkipWithError("missing recording in tests/engine/data");
        return;
    }
    constexpr int kWeek = 2300;
    constexpr double kStart = 1000;  // s of week of the first step
    constexpr int kSteps = 60;       // steps of 1 s
    constexpr double kToe = kStart + 1800;

    struct Candidate {
        double dOmega0, dM0, el;
    };
    std::vector<Candidate> candidates;
    gnss_ephemeris_t e = base.front();
    e.week = kWeek;
    e.toe = e.toc = kToe;
    const double omega0 = e.OMEGA0, m0 = e.M0;
    for (int i = 0; i < 60; ++i) {
        for (int j = 0; j < 60; ++j) {
            e.OMEGA0 = omega0 + 2 * kPi * i / 60;
            e.M0 = m0 + 2 * kPi * j / 60;
            const double el = std::min(elevation(e, kStart, kRef), elevation(e, kStart + kSteps, kRef));
            if (el > 25) candidates.push_back(Candidate{e.OMEGA0 - omega0, e.M0 - m0, el});
        }
    }
    if (candidates.size() < 32) {
        state.SkipWithError("fewer than 32 visible orbits");
        return;
    }
    std::vector<gnss_ephemeris_t> ephs;
    for (int prn = 1; prn <= 32; ++prn) {
        const Candidate& k = candidates[(prn - 1) * candidates.size() / 32];
        gnss_ephemeris_t s = base.front();
        s.PRN = prn;
        s.sat = prn - 1;
        s.week = kWeek;
        s.toe = s.toc = kToe;
        s.OMEGA0 += k.dOmega0;
        s.M0 += k.dM0;
        for (double t : {kStart, kStart + kSteps}) {
            if (elevation(s, t, kRef) <= kMinElevation) {
                state.SkipWithError("a satellite below 10 degrees");
                return;
            }
        }
        ephs.push_back(s);
    }

    BenchConverter c;
    setUp(c, kRef, kWeek, kStart, 37);
    for (const auto& s : ephs) c.addEphemeris(&s);
    std::vector<fixture::SsrSat> sats;
    for (const gnss_ephemeris_t& s : ephs) sats.push_back(corrections(s.PRN, s.IODE));
    StepInputs in;
    for (int k = 0; k < kSteps; ++k) {
        const double t = kStart + k;
        _gps_data gps;
        gps.week = kWeek;
        gps.tow = t;
        in.epochs.push_back(gps);
        in.records.push_back(fixture::makeTrive(static_cast<uint32_t>(t), sats, 3.0, 0.1));
    }
    runSteps(state, c, in);
    // every satellite of the last step above the mask, as the solver saw it
    const auto& r = c.m_sppSolver.m_results;
    for (int p = 0; p < 32; ++p) {
        if (!(r.elevation[p] > kMinElevation))
            state.SkipWithError("a satellite below 10 degrees in the step");
    }
}

// The older synthetic sky: the recorded ephemerides repeated with shifted orbital planes and
// anomalies up to n PRNs (most of them below the horizon at the reference position).
void BM_SolveStep(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const double start = 1000;
    const std::vector<gnss_ephemeris_t> base = fixture::loadRecording().ephemerides;
    if (base.empty()) {
        state.SkipWithError("missing recording in tests/engine/data");
        return;
    }
    std::vector<gnss_ephemeris_t> ephs;
    for (int prn = 1; prn <= n; ++prn) {
        gnss_ephemeris_t e = base[static_cast<size_t>(prn - 1) % base.size()];
        e.PRN = prn;
        e.sat = prn - 1;
        e.OMEGA0 += 1.047 * (prn % 6);
        e.M0 += 0.7 * prn;
        e.toe = e.toc = start + 1800;
        e.week = 2300;  // the week of the steps' epochs: the store keeps only what lies near them
        ephs.push_back(e);
    }
    BenchConverter c;
    setUp(c, kRef, 2300, start, 37);
    for (const auto& e : ephs) c.addEphemeris(&e);
    std::vector<fixture::SsrSat> sats;
    for (const gnss_ephemeris_t& e : ephs) sats.push_back(corrections(e.PRN, e.IODE));
    _trive_data rec = fixture::makeTrive(0, sats, 3.0, 0.1);
    _gps_data gps;
    gps.week = 2300;
    runSteps(state, c, 3600, [&](size_t k) {
        rec.epoch = static_cast<uint32_t>(start + k);
        gps.tow = start + k;
        c.addTriveData(&rec, false);
        c.addObservationData(&gps);
    });
}

BENCHMARK(BM_SolveStepRecording)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SolveStepVisible32)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SolveStep)->Arg(12)->Arg(32)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
