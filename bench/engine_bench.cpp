// The engine's per-epoch satellite geometry and code solution beside RTKLIB's (Debian librtklib
// 2.4.3 b34) on the same skies, epochs, observations and ephemerides.
//
// Skies. "recording": the 186 epochs of the reference-station recording of tests/engine/data
// (9 GPS satellites per epoch, all above the horizon; C1 and P2 as recorded, the recorded
// broadcast ephemerides, the station's surveyed position). "visible32": the same epochs and station
// with 32 satellites whose orbital elements are chosen so that each one stands at a given
// elevation (20..85 deg) and azimuth seen from the station at the first epoch; the setup checks
// that every elevation stays above 10 deg at every epoch, and synthesises C1 and P2 from the
// engine's ranges and clocks with a drifting receiver clock, a troposphere and an ionosphere term.
//
// Comparisons (each benchmark times ours and RTKLIB's in the same loop, one pass over all epochs
// of the sky each, and reports per-epoch and per-satellite times and their ratio ours/RTKLIB):
// - BM_Satellites: satellite positions, velocities, clocks, ranges, elevations and azimuths at a
//   known receiver position, as the live solve step does them (PNTSPPSolver::
//   calculateSatellitePosition2: light time from the station), against RTKLIB's satposs
//   (transmission time from the recorded pseudorange, clock, two orbit evaluations for the
//   velocity) plus geodist and satazel per satellite.
// - BM_SatellitesFromPseudoranges: what the code path does instead (calculateNav from the
//   pseudoranges: position, velocity, clock) against satposs alone.
// - BM_CodeSolution: the code solution the paired and asynchronous modes run every epoch
//   (PNTSPPSolver::calculateSPPSolution, ionosphere-free C1/P2, UNB3m troposphere, elevation
//   weights, started at the station) against RTKLIB's pntpos with comparable options: GPS only,
//   ionosphere-free C1/P2 (IONOOPT_IFLC), Saastamoinen troposphere, broadcast ephemerides, no
//   elevation mask, no RAIM, started at the station (sol.rr). SinglePointPositioning runs only once,
//   to find a first position when none is known, so it is not the per-epoch path.
// - BM_EpochGeometryAndCodeSolution: the whole per-epoch work of that path (PNTSPPSolver::process
//   from pseudoranges: the code solution, then solid tide, troposphere mapping, range and line of
//   sight, orbit-frame projection, antenna offsets and variations, wind-up and path delay) against
//   the same pntpos, which is RTKLIB's whole per-epoch geometry and code solution.
// - BM_FirstPositionSolution: SinglePointPositioning (unweighted, no atmosphere models, from the
//   centre of the earth), which the service runs only when it knows no position yet, against
//   pntpos started from the centre of the earth.
// - BM_EpochGeometry: our full geometry at the known position (satellites, wind-up, relativistic
//   path delay, satellite antenna offsets with one Sun position), ours alone.
// Counters: ours_us_epoch, rtklib_us_epoch (us per epoch), ours_ns_sat, rtklib_ns_sat (ns per
// satellite), ratio (ours over RTKLIB's), check_m, ours_off_m, rtklib_off_m, apart_m (from the
// comparisons below), timetext_epoch (calls of the replaced time-text functions per epoch). Run
// with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true and read the medians.
//
// Trace text. RTKLIB formats time strings for its trace calls even with tracing off: satposs,
// seleph, eph2clk and eph2pos call time_str (which calls time2str: time2epoch and sprintf) for
// arguments that trace then throws away; that is most of its satellite time and no part of the
// computation. This executable defines time_str and time2str itself; the dynamic linker binds the
// library's calls (made through its PLT) to these definitions, which return an empty string. The
// setup checks that the library's calls do arrive here (a call counter). The *WithTraceText
// benchmarks forward the calls to the library's own functions (dlsym RTLD_NEXT) to show the cost
// that the replacement removes.
//
// Same work. Once, before the benchmarks run, the results are compared over every epoch; a failure
// skips the benchmarks of that sky with the reason. Satellite positions and clocks, ours against
// RTKLIB's for the same satellite, ephemeris and transmission time: within 1 mm (our live-path
// positions are in the frame of reception, RTKLIB's rotated into it as its geodist does; the
// code path takes the relativistic clock term as -2 r.v/c^2 where RTKLIB takes
// -2 sqrt(mu A) e sin(E)/c^2, a difference of up to a few cm, so its clock is compared with the
// term in one form). Code solutions: ours (calculateSPPSolution, and process, which must give the
// same) and pntpos within 10 m of the station and 5 m of each other, SinglePointPositioning within
// 30 m of the station.
//
// The RTKLIB records are declared in rtklib_reference.h with sizes and offsets read from the
// library; the setup also checks that pntpos leaves the guard bytes behind its records untouched.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "engine/correction_models.h"
#include "engine/satellite_orbit.h"
#include "engine/single_point_positioning.h"
#include "engine/spp_solver.h"
#include "legacy/spp_solver.h"
#include "receiver_fixture.h"
#include "rtklib_reference.h"
#include "silenced_output.h"

// RTKLIB's trace-time formatting, replaced for the whole executable (see the top of the file). With
// g_forwardTimeText set the calls go on to the library's own functions (found with RTLD_NEXT), to
// show what the formatting costs. The library calls these without any context, hence the few
// globals.
namespace {
using TimeStrFunction = char* (*)(rtk_gtime_t, int);
using Time2StrFunction = void (*)(rtk_gtime_t, char*, int);
long g_timeTextCalls = 0;  // calls of the two replacements
bool g_forwardTimeText = false;
TimeStrFunction g_libraryTimeStr = nullptr;
Time2StrFunction g_libraryTime2Str = nullptr;
char g_timeText[1] = {'\0'};
}  // namespace

extern "C" {
char* time_str(rtk_gtime_t t, int n) {
    ++g_timeTextCalls;
    if (g_forwardTimeText) return g_libraryTimeStr(t, n);
    return g_timeText;
}
void time2str(rtk_gtime_t t, char* str, int n) {
    ++g_timeTextCalls;
    if (g_forwardTimeText) {
        g_libraryTime2Str(t, str, n);
        return;
    }
    str[0] = '\0';
}
}

using namespace pnt::v2;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

// One epoch in both programs' forms.
struct SkyEpoch {
    int week = 0;
    double tow = 0;
    ConvertGPSTime time;                         // our time block of the epoch
    int n = 0;                                   // satellites
    int prns[MAXGPS] = {};                       // slot order
    double c1[MAXGPS] = {}, p2[MAXGPS] = {};     // m, by slot
    double c1ByPrn[MAXGPS], p2ByPrn[MAXGPS];     // m, by PRN-1, NaN when absent
    std::vector<rtk_obsd_t> obs;                 // RTKLIB's observations, same order
};

// Largest differences (m) of our satellites from RTKLIB's over every epoch of a sky.
struct SatelliteCheck {
    double livePosition = 0, liveClock = 0;  // calculateSatellitePosition2
    double codePosition = 0, codeClock = 0;  // calculateNav
    double codeClockSameTerm = 0;            // the same with the relativistic clock term in one form
};

// Largest distances (m) of the code solutions from the station and from each other.
struct SolutionCheck {
    double ours = 0;    // calculateSPPSolution (and process, which must equal it)
    double first = 0;   // SinglePointPositioning
    double rtklib = 0;  // pntpos
    double apart = 0;   // ours from pntpos
};

struct Sky {
    std::string error;  // why the sky could not be built or checked; empty when usable
    double station[3] = {0, 0, 0};
    std::vector<gnss_ephemeris_t> ephemerides;
    _gnss_ephemeris store;
    std::vector<rtk_eph_t> rtkEph;
    std::unique_ptr<rtk_nav_t> nav;
    std::vector<SkyEpoch> epochs;
    long satellites = 0;  // over all epochs
    std::vector<_gps_data> receiverEpochs;  // the epochs as receiver records
    SatelliteCheck satelliteCheck;
    SolutionCheck solutionCheck;
};

rtk_obsd_t rtkObservation(int week, double tow, int prn, double c1, double p2) {
    rtk_obsd_t o{};
    o.time = rtk_gpst2time(week, tow);
    o.sat = static_cast<unsigned char>(rtk_satno(kRtkSysGps, prn));
    o.rcv = 1;
    int freq = 0;
    o.code[0] = rtk_obs2code("1C", &freq);
    o.code[1] = rtk_obs2code("2W", &freq);
    o.SNR[0] = o.SNR[1] = 45000;  // 45 dBHz
    o.P[0] = c1;
    o.P[1] = p2;
    return o;
}

void fillEpoch(SkyEpoch& e) {
    e.time.taiUtc = 37;
    e.time.update(e.week, e.tow);
    for (int k = 0; k < MAXGPS; ++k) e.c1ByPrn[k] = e.p2ByPrn[k] = kAbsent;
    e.obs.clear();
    for (int k = 0; k < e.n; ++k) {
        e.c1ByPrn[e.prns[k] - 1] = e.c1[k];
        e.p2ByPrn[e.prns[k] - 1] = e.p2[k];
        e.obs.push_back(rtkObservation(e.week, e.tow, e.prns[k], e.c1[k], e.p2[k]));
    }
}

void fillEphemerides(Sky& s) {
    s.store = fixture::makeStore(s.ephemerides);
    s.rtkEph.clear();
    for (const gnss_ephemeris_t& e : s.ephemerides) s.rtkEph.push_back(toRtklib(e));
    s.nav = std::make_unique<rtk_nav_t>();
    s.nav->n = s.nav->nmax = static_cast<int>(s.rtkEph.size());
    s.nav->eph = s.rtkEph.data();
}

Sky recordingSky() {
    Sky s;
    const fixture::Recording r = fixture::loadRecording();
    if (r.epochs.empty() || r.ephemerides.empty()) {
        s.error = "missing recording in tests/engine/data";
        return s;
    }
    for (int j = 0; j < 3; ++j) s.station[j] = r.station[j];
    s.ephemerides = r.ephemerides;
    fillEphemerides(s);
    for (const fixture::Epoch& re : r.epochs) {
        SkyEpoch e;
        e.week = re.week;
        e.tow = re.tow;
        for (const fixture::SatObs& o : re.sats) {
            if (e.n == MAXGPS || !validPrn(o.prn)) continue;
            e.prns[e.n] = o.prn;
            e.c1[e.n] = o.C1;
            e.p2[e.n] = o.P2;
            ++e.n;
        }
        fillEpoch(e);
        s.satellites += e.n;
        s.epochs.push_back(std::move(e));
    }
    return s;
}

// East, north, up unit vectors at the geodetic latitude and longitude (rad).
void enuAxes(double lat, double lon, double east[3], double north[3], double up[3]) {
    const double sp = std::sin(lat), cp = std::cos(lat), sl = std::sin(lon), cl = std::cos(lon);
    const double e[3] = {-sl, cl, 0}, n[3] = {-sp * cl, -sp * sl, cp}, u[3] = {cp * cl, cp * sl, sp};
    for (int j = 0; j < 3; ++j) {
        east[j] = e[j];
        north[j] = n[j];
        up[j] = u[j];
    }
}

// An ephemeris of base's shape whose satellite stands at ECEF position S (m) at time toe.
gnss_ephemeris_t ephemerisAt(const gnss_ephemeris_t& base, int prn, const double S[3], double toe) {
    gnss_ephemeris_t e = base;
    e.PRN = prn;
    e.sat = prn - 1;
    e.health = 0;
    e.toe = e.toc = toe;
    const double r = std::sqrt(S[0] * S[0] + S[1] * S[1] + S[2] * S[2]);
    const double lat = std::asin(S[2] / r);
    const double lon = std::atan2(S[1], S[0]);
    const double inc = std::max(55.0 * kDeg, std::fabs(lat) + 3.0 * kDeg);
    const double u = std::asin(std::sin(lat) / std::sin(inc));  // ascending half of the orbit
    const double node = lon - std::atan2(std::cos(inc) * std::sin(u), std::cos(u));
    e.i0 = inc;
    e.idot = 0;
    e.OMEGA0 = node + broadcast::kOmegaE * toe;
    const double v = u - e.omega;
    const double E = 2.0 * std::atan(std::sqrt((1.0 - e.e) / (1.0 + e.e)) * std::tan(v / 2.0));
    e.M0 = E - e.e * std::sin(E);
    return e;
}

// 32 satellites seen from the recording's station, each at a chosen elevation and azimuth at the
// first epoch, over the epochs of the recording, with pseudoranges made from our ranges and clocks.
Sky visibleSky() {
    Sky s;
    const fixture::Recording r = fixture::loadRecording();
    if (r.epochs.empty() || r.ephemerides.empty()) {
        s.error = "missing recording in tests/engine/data";
        return s;
    }
    for (int j = 0; j < 3; ++j) s.station[j] = r.station[j];
    const fixture::Epoch& first = r.epochs.front();
    const gnss_ephemeris_t& base = r.ephemerides.front();
    double llh[3];
    rtk_ecef2pos(s.station, llh);
    double east[3], north[3], up[3];
    enuAxes(llh[0], llh[1], east, north, up);
    const double A = base.A;
    for (int k = 0; k < MAXGPS; ++k) {
        const double el = (20.0 + 65.0 * ((k * 13) % 32) / 31.0) * kDeg;
        const double az = std::fmod(k * 137.508, 360.0) * kDeg;
        double d[3];
        for (int j = 0; j < 3; ++j)
            d[j] = std::cos(el) * (std::sin(az) * east[j] + std::cos(az) * north[j]) + std::sin(el) * up[j];
        double rd = 0, rr = 0;
        for (int j = 0; j < 3; ++j) {
            rd += s.station[j] * d[j];
            rr += s.station[j] * s.station[j];
        }
        const double L = -rd + std::sqrt(rd * rd - rr + A * A);
        const double S[3] = {s.station[0] + L * d[0], s.station[1] + L * d[1], s.station[2] + L * d[2]};
        s.ephemerides.push_back(ephemerisAt(base, k + 1, S, first.tow));
        s.ephemerides.back().week = first.week;
    }
    fillEphemerides(s);

    // every epoch of the recording, with a drifting receiver clock
    PNTSPPSolver solver;
    solver.m_time.taiUtc = 37;
    int prns[MAXGPS];
    for (int k = 0; k < MAXGPS; ++k) prns[k] = k + 1;
    double lowest = 90;
    for (const fixture::Epoch& re : r.epochs) {
        SkyEpoch e;
        e.week = re.week;
        e.tow = re.tow;
        e.n = MAXGPS;
        solver.m_time.update(e.week, e.tow);
        solver.calculateSatellitePosition2(s.station, MAXGPS, prns, s.store);
        if (solver.m_results.nsv != MAXGPS) {
            s.error = "visible32: not every satellite has a position";
            return s;
        }
        const double receiverClock = 152.7 + 0.3 * (e.tow - first.tow);  // m
        for (int k = 0; k < MAXGPS; ++k) {
            const int p = solver.m_results.prn[k] - 1;
            const double elev = solver.m_results.elevation[p];
            lowest = std::min(lowest, elev);
            const double trop = 2.3 / std::sin(elev * kDeg);
            const double cosEl = std::cos(elev * kDeg);
            const double iono = 3.0 / std::sqrt(1.0 - 0.9 * cosEl * cosEl);
            const double common = solver.m_results.range[p] - solver.m_results.satclk[p] + receiverClock + trop;
            e.prns[k] = p + 1;
            e.c1[k] = common + iono;
            e.p2[k] = common + 1.6469444444444448 * iono;  // (f1/f2)^2
        }
        fillEpoch(e);
        s.satellites += e.n;
        s.epochs.push_back(std::move(e));
    }
    if (!(lowest > 10.0)) {
        char text[96];
        std::snprintf(text, sizeof text, "visible32: a satellite at %.1f deg elevation (at most 10)", lowest);
        s.error = text;
    }
    return s;
}

// Options of pntpos comparable to our code solution (see the top of the file).
rtk_prcopt_t rtkOptions() {
    rtk_prcopt_t o = rtk_prcopt_default;
    o.mode = 0;  // single point
    o.nf = 2;
    o.navsys = kRtkSysGps;
    o.elmin = 0.0;
    o.sateph = kRtkEphBrdc;
    o.ionoopt = kRtkIonoIfLc;
    o.tropopt = kRtkTropSaas;
    o.posopt[4] = 0;  // no RAIM
    return o;
}

double distance(const double* a, const double* b) {
    const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// RTKLIB's pntpos with guard bytes behind its records.
struct RtkSolution {
    static constexpr unsigned char kGuard = 0xA5;
    struct {
        rtk_sol_t sol;
        unsigned char guard[64];
    } s;
    struct {
        rtk_ssat_t ssat[kRtkMaxSat];
        unsigned char guard[64];
    } t;
    double azel[2 * MAXGPS];
    char msg[256];
    RtkSolution() {
        std::memset(&s, kGuard, sizeof s);
        std::memset(&t, kGuard, sizeof t);
    }
    bool guardsIntact() const {
        for (int k = 0; k < 64; ++k) {
            if (s.guard[k] != kGuard || t.guard[k] != kGuard) return false;
        }
        return true;
    }
    // From the start position (m), as the service starts from its approximate position.
    int solve(const SkyEpoch& e, const rtk_nav_t& nav, const rtk_prcopt_t& opt, const double* start) {
        for (int j = 0; j < 3; ++j) s.sol.rr[j] = start[j];
        for (int j = 3; j < 6; ++j) s.sol.rr[j] = 0;
        return rtk_pntpos(e.obs.data(), e.n, &nav, &opt, &s.sol, azel, t.ssat, msg);
    }
};

// RTKLIB's satellite part of an epoch: satposs, then geodist and satazel per satellite.
struct RtkSatellites {
    double rs[6 * MAXGPS], dts[2 * MAXGPS], var[MAXGPS], e[3 * MAXGPS], azel[2 * MAXGPS], range[MAXGPS];
    int svh[MAXGPS];
    void positions(const SkyEpoch& ep, const rtk_nav_t& nav) {
        rtk_satposs(ep.obs[0].time, ep.obs.data(), ep.n, &nav, kRtkEphBrdc, rs, dts, var, svh);
    }
    void geometry(const SkyEpoch& ep, const double* rr, const double* llh) {
        for (int k = 0; k < ep.n; ++k) {
            range[k] = rtk_geodist(rs + 6 * k, rr, e + 3 * k);
            rtk_satazel(llh, e + 3 * k, azel + 2 * k);
        }
    }
};

PNTSPPSolver makeSolver() {
    PNTSPPSolver solver;
    solver.m_tropoModel = UNB3M;
    solver.init();
    solver.m_time.taiUtc = 37;
    return solver;
}

// Calibrations of the whole-epoch work: receiver phase centres 9 and 12 cm up, satellite offsets
// 1 m along z (no variations).
struct Calibrations {
    apcv_t receiver;
    apcv_t satellites[MAXGPS];
    Calibrations() {
        receiver.apc1[0] = 0.09;
        receiver.apc2[0] = 0.12;
        for (apcv_t& s : satellites) s.apc1[2] = s.apc2[2] = 1.0;
    }
};

// Our code solution of an epoch (the solver compacts its arrays in place, so copies go in).
bool ourCodeSolution(PNTSPPSolver& solver, const Sky& sky, const SkyEpoch& e) {
    solver.m_time = e.time;
    solver.m_obsMode = 2;
    int prns[MAXGPS];
    double c1[MAXGPS], p2[MAXGPS];
    std::memcpy(prns, e.prns, sizeof prns);
    std::memcpy(c1, e.c1, sizeof c1);
    std::memcpy(p2, e.p2, sizeof p2);
    solver.calculateSPPSolution(sky.station, e.n, prns, c1, p2, nullptr, sky.store, nullptr, nullptr);
    return solver.m_satCount == e.n && std::isfinite(solver.m_solution[0]);
}

// Our whole per-epoch work of the code path.
bool ourEpoch(PNTSPPSolver& solver, const Sky& sky, const SkyEpoch& e, const Calibrations& cal) {
    const double time[2] = {static_cast<double>(e.week), e.tow};
    return solver.process(sky.station, time, e.n, e.prns, e.c1ByPrn, e.p2ByPrn, nullptr, sky.store, nullptr,
                          nullptr, &cal.receiver, cal.satellites, nullptr);
}

// The receiver epoch record of an epoch (C1 and P2), as SinglePointPositioning takes it.
_gps_data receiverEpoch(const SkyEpoch& e) {
    _gps_data d = fixture::emptyEpoch(e.week, e.tow, nullptr);
    d.obs.week = e.week;
    d.obs.tow = e.tow;
    for (int k = 0; k < e.n; ++k) {
        gnss_obs_sat_t& o = d.obs.next();
        o = gnss_obs_sat_t{};
        o.prn = e.prns[k];
        o.sat = e.prns[k] - 1;
        o.freq[0].pr = e.c1[k];
        o.freq[1].pr = e.p2[k];
    }
    return d;
}

// Our satellite positions and clocks against RTKLIB's for the same satellites, ephemerides and
// transmission times, over every epoch of the sky.
std::string checkSatellites(Sky& sky) {
    PNTSPPSolver solver = makeSolver();
    SatelliteCheck& c = sky.satelliteCheck;
    RtkSatellites rtk;
    for (const SkyEpoch& e : sky.epochs) {
        // Live path: light time from the station. RTKLIB is given as pseudorange our range minus our
        // clock, which is what our last light-time pass uses, so both take the same transmission time;
        // its position is rotated into the frame of reception like ours.
        solver.m_time = e.time;
        solver.calculateSatellitePosition2(sky.station, e.n, e.prns, sky.store);
        if (solver.m_results.nsv != e.n) return "our satellite positions: satellites missing";
        SkyEpoch same = e;
        for (int k = 0; k < e.n; ++k) {
            const int p = solver.m_results.prn[k] - 1;
            same.obs[k] = rtkObservation(e.week, e.tow, p + 1,
                                         solver.m_results.range[p] - solver.m_results.satclk[p], 0.0);
        }
        rtk.positions(same, *sky.nav);
        for (int k = 0; k < e.n; ++k) {
            const int p = solver.m_results.prn[k] - 1;
            const double* X = rtk.rs + 6 * k;
            const double th = kRtkEarthRate * distance(X, sky.station) / kRtkLight;
            const double rot[3] = {std::cos(th) * X[0] + std::sin(th) * X[1],
                                   -std::sin(th) * X[0] + std::cos(th) * X[1], X[2]};
            c.livePosition = std::max(c.livePosition, distance(rot, solver.m_extra.satPos[k]));
            c.liveClock = std::max(c.liveClock, std::fabs(rtk.dts[2 * k] * kRtkLight - solver.m_results.satclk[p]));
        }
        // Code path: both from the recorded pseudoranges.
        double rec[MAXSAT * kNavRecord], tau[MAXSAT];
        calculateNav(e.n, e.week, e.tow, e.prns, e.c1, sky.store, rec, tau);
        rtk.positions(e, *sky.nav);
        for (int k = 0; k < e.n; ++k) {
            const double* r = rec + kNavRecord * k;
            const double* X = rtk.rs + 6 * k;
            c.codePosition = std::max(c.codePosition, distance(r + 1, X));
            c.codeClock = std::max(c.codeClock, std::fabs(r[7] - rtk.dts[2 * k]) * kRtkLight);
            // calculateNav takes the relativistic clock term as -2 r.v / c^2, RTKLIB as
            // -2 sqrt(mu A) e sin(E) / c^2 (equal on an unperturbed orbit); so also RTKLIB's clock
            // polynomial at its transmission time with the term in our form from its own position and
            // velocity
            const rtk_eph_t* eph = nullptr;
            for (const rtk_eph_t& x : sky.rtkEph) {
                if (x.sat == e.obs[k].sat) eph = &x;
            }
            if (eph == nullptr) return "no RTKLIB ephemeris";
            const double tr = e.tow - e.c1[k] / kRtkLight;
            const double ts = tr - rtk_eph2clk(rtk_gpst2time(e.week, tr), eph);
            int tocWeek = 0;
            const double toc = rtk_time2gpst(eph->toc, &tocWeek);
            const double dt = (e.week - tocWeek) * 604800.0 + ts - toc;
            const double poly = eph->f0 + eph->f1 * dt + eph->f2 * dt * dt;
            const double rel = -2.0 * (X[0] * X[3] + X[1] * X[4] + X[2] * X[5]) / (kRtkLight * kRtkLight);
            c.codeClockSameTerm = std::max(c.codeClockSameTerm, std::fabs(r[7] - (poly + rel)) * kRtkLight);
        }
    }
    if (!(c.livePosition < 1e-3) || !(c.liveClock < 1e-3) || !(c.codePosition < 1e-3) ||
        !(c.codeClockSameTerm < 1e-3) || !(c.codeClock < 0.1)) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "satellites differ from RTKLIB's: live %.3g m, clock %.3g m; code %.3g m, clock %.3g m "
                      "(%.3g m with the same relativistic term)",
                      c.livePosition, c.liveClock, c.codePosition, c.codeClock, c.codeClockSameTerm);
        return text;
    }
    return "";
}

// The code solutions of both programs for every epoch, against the station and each other.
std::string checkSolutions(Sky& sky) {
    corvane_test::SilencedOutput silence;
    const Calibrations cal;
    PNTSPPSolver solver = makeSolver();
    PNTSPPSolver whole = makeSolver();
    SinglePointPositioning first(SMODE_IF);
    _gnss_ephemeris store = sky.store;
    const rtk_prcopt_t opt = rtkOptions();
    auto rtk = std::make_unique<RtkSolution>();
    SolutionCheck& c = sky.solutionCheck;
    const long calls0 = g_timeTextCalls;
    for (size_t i = 0; i < sky.epochs.size(); ++i) {
        const SkyEpoch& e = sky.epochs[i];
        if (!ourCodeSolution(solver, sky, e)) return "our code solution failed";
        if (!ourEpoch(whole, sky, e, cal)) return "our epoch geometry failed";
        for (int j = 0; j < 4; ++j) {
            if (whole.m_solution[j] != solver.m_solution[j]) return "process and calculateSPPSolution differ";
        }
        if (!first.solve(sky.receiverEpochs[i], store)) return "SinglePointPositioning failed";
        if (rtk->solve(e, *sky.nav, opt, sky.station) == 0 || rtk->s.sol.stat != kRtkSolSingle)
            return std::string("pntpos failed: ") + rtk->msg;
        if (rtk->s.sol.ns != e.n) return "pntpos left satellites out";
        if (!rtk->guardsIntact()) return "pntpos wrote past sol_t or ssat_t: record layouts differ";
        c.ours = std::max(c.ours, distance(solver.m_solution, sky.station));
        c.first = std::max(c.first, distance(first.m_pos, sky.station));
        c.rtklib = std::max(c.rtklib, distance(rtk->s.sol.rr, sky.station));
        c.apart = std::max(c.apart, distance(solver.m_solution, rtk->s.sol.rr));
    }
    if (g_timeTextCalls == calls0) return "RTKLIB's time_str was not replaced (no call arrived)";
    if (!(c.ours < 10.0) || !(c.rtklib < 10.0) || !(c.apart < 5.0) || !(c.first < 30.0)) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "solutions off: ours %.2f m (first position %.2f m), RTKLIB %.2f m from the station, "
                      "%.2f m apart",
                      c.ours, c.first, c.rtklib, c.apart);
        return text;
    }
    return "";
}

void check(Sky& sky) {
    if (!sky.error.empty()) return;
    for (const SkyEpoch& e : sky.epochs) sky.receiverEpochs.push_back(receiverEpoch(e));
    sky.error = checkSatellites(sky);
    if (sky.error.empty()) sky.error = checkSolutions(sky);
}

// The skies, built and checked before the benchmarks run.
struct Skies {
    Sky recording = recordingSky();
    Sky visible = visibleSky();
    Skies() {
        check(recording);
        check(visible);
    }
};
bool usable(benchmark::State& state, const Sky& sky) {
    if (!sky.error.empty()) {
        state.SkipWithError(sky.error.c_str());
        return false;
    }
    return true;
}

// Times ours and theirs over every epoch of the sky in each iteration and reports the per-epoch and
// per-satellite times, their ratio and RTKLIB's time-text calls per epoch.
template <typename Ours, typename Theirs>
void timePair(benchmark::State& state, const Sky& sky, Ours&& ours, Theirs&& theirs) {
    using clock = std::chrono::steady_clock;
    double tOurs = 0, tTheirs = 0;
    const long calls0 = g_timeTextCalls;
    for (auto _ : state) {
        const auto t0 = clock::now();
        for (const SkyEpoch& e : sky.epochs) ours(e);
        const auto t1 = clock::now();
        for (const SkyEpoch& e : sky.epochs) theirs(e);
        const auto t2 = clock::now();
        tOurs += std::chrono::duration<double>(t1 - t0).count();
        tTheirs += std::chrono::duration<double>(t2 - t1).count();
    }
    const double iterations = static_cast<double>(state.iterations());
    const double epochs = iterations * static_cast<double>(sky.epochs.size());
    const double sats = iterations * static_cast<double>(sky.satellites);
    state.counters["ours_us_epoch"] = tOurs / epochs * 1e6;
    state.counters["rtklib_us_epoch"] = tTheirs / epochs * 1e6;
    state.counters["ours_ns_sat"] = tOurs / sats * 1e9;
    state.counters["rtklib_ns_sat"] = tTheirs / sats * 1e9;
    state.counters["ratio"] = tTheirs > 0 ? tOurs / tTheirs : 0;
    state.counters["sats_epoch"] = static_cast<double>(sky.satellites) / static_cast<double>(sky.epochs.size());
    state.counters["timetext_epoch"] = static_cast<double>(g_timeTextCalls - calls0) / epochs;
}

// Satellite positions, clocks, ranges, elevations and azimuths at the known position.
void satellites(benchmark::State& state, const Sky& sky) {
    PNTSPPSolver solver = makeSolver();
    RtkSatellites rtk;
    double llh[3];
    rtk_ecef2pos(sky.station, llh);
    timePair(
        state, sky,
        [&](const SkyEpoch& e) {
            solver.m_time = e.time;
            solver.calculateSatellitePosition2(sky.station, e.n, e.prns, sky.store);
            benchmark::DoNotOptimize(solver.m_results);
        },
        [&](const SkyEpoch& e) {
            rtk.positions(e, *sky.nav);
            rtk.geometry(e, sky.station, llh);
            benchmark::DoNotOptimize(rtk);
        });
    state.counters["check_m"] = std::max(sky.satelliteCheck.livePosition, sky.satelliteCheck.liveClock);
}

void BM_Satellites(benchmark::State& state, const Sky& sky) {
    if (usable(state, sky)) satellites(state, sky);
}

// The same with RTKLIB's own time-text formatting (what the replacement takes away).
void BM_SatellitesWithTraceText(benchmark::State& state, const Sky& sky) {
    if (!usable(state, sky)) return;
    g_forwardTimeText = true;
    satellites(state, sky);
    g_forwardTimeText = false;
}

void BM_SatellitesFromPseudoranges(benchmark::State& state, const Sky& sky) {
    if (!usable(state, sky)) return;
    RtkSatellites rtk;
    double rec[MAXSAT * kNavRecord], tau[MAXSAT];
    timePair(
        state, sky,
        [&](const SkyEpoch& e) {
            calculateNav(e.n, e.week, e.tow, e.prns, e.c1, sky.store, rec, tau);
            benchmark::DoNotOptimize(rec);
        },
        [&](const SkyEpoch& e) {
            rtk.positions(e, *sky.nav);
            benchmark::DoNotOptimize(rtk);
        });
    state.counters["check_m"] = std::max(sky.satelliteCheck.codePosition, sky.satelliteCheck.codeClockSameTerm);
}

// Ours (a function of solver, sky, epoch and calibrations) against pntpos on every epoch.
template <typename Ours>
void againstPntpos(benchmark::State& state, const Sky& sky, Ours&& ours) {
    corvane_test::SilencedOutput silence;
    const Calibrations cal;
    PNTSPPSolver solver = makeSolver();
    const rtk_prcopt_t opt = rtkOptions();
    auto rtk = std::make_unique<RtkSolution>();
    timePair(
        state, sky, [&](const SkyEpoch& e) { benchmark::DoNotOptimize(ours(solver, e, cal)); },
        [&](const SkyEpoch& e) { benchmark::DoNotOptimize(rtk->solve(e, *sky.nav, opt, sky.station)); });
    state.counters["ours_off_m"] = sky.solutionCheck.ours;
    state.counters["rtklib_off_m"] = sky.solutionCheck.rtklib;
    state.counters["apart_m"] = sky.solutionCheck.apart;
}

void BM_CodeSolution(benchmark::State& state, const Sky& sky) {
    if (!usable(state, sky)) return;
    againstPntpos(state, sky, [&](PNTSPPSolver& solver, const SkyEpoch& e, const Calibrations&) {
        return ourCodeSolution(solver, sky, e);
    });
}

// The same with RTKLIB's own time-text formatting.
void BM_CodeSolutionWithTraceText(benchmark::State& state, const Sky& sky) {
    if (!usable(state, sky)) return;
    g_forwardTimeText = true;
    againstPntpos(state, sky, [&](PNTSPPSolver& solver, const SkyEpoch& e, const Calibrations&) {
        return ourCodeSolution(solver, sky, e);
    });
    g_forwardTimeText = false;
}

void BM_EpochGeometryAndCodeSolution(benchmark::State& state, const Sky& sky) {
    if (!usable(state, sky)) return;
    againstPntpos(state, sky, [&](PNTSPPSolver& solver, const SkyEpoch& e, const Calibrations& cal) {
        return ourEpoch(solver, sky, e, cal);
    });
}

// The first position of the service (SinglePointPositioning: unweighted, no atmosphere models,
// started at the centre of the earth), run when no position is known, against pntpos.
void BM_FirstPositionSolution(benchmark::State& state, const Sky& sky) {
    if (!usable(state, sky)) return;
    corvane_test::SilencedOutput silence;
    SinglePointPositioning first(SMODE_IF);
    _gnss_ephemeris store = sky.store;
    std::vector<_gps_data> epochs = sky.receiverEpochs;
    const rtk_prcopt_t opt = rtkOptions();
    auto rtk = std::make_unique<RtkSolution>();
    const double centre[3] = {0, 0, 0};
    timePair(
        state, sky,
        [&](const SkyEpoch& e) {
            benchmark::DoNotOptimize(first.solve(epochs[static_cast<size_t>(&e - sky.epochs.data())], store));
        },
        [&](const SkyEpoch& e) { benchmark::DoNotOptimize(rtk->solve(e, *sky.nav, opt, centre)); });
    state.counters["ours_off_m"] = sky.solutionCheck.first;
    state.counters["rtklib_off_m"] = sky.solutionCheck.rtklib;
}

// The legacy engine's whole epoch (pnt::v1::PNTSPPSolver::process: the code solution, then tide,
// receiver antenna offsets and variations, mapping, ranges, orbit-frame projection, wind-up in
// radians and path delay) against the same pntpos.
void BM_LegacyEpoch(benchmark::State& state, const Sky& sky) {
    if (!usable(state, sky)) return;
    corvane_test::SilencedOutput silence;
    const Calibrations cal;
    auto legacy = std::make_unique<pnt::v1::PNTSPPSolver>();
    legacy->m_tropoModel = UNB3M;
    legacy->init();
    const rtk_prcopt_t opt = rtkOptions();
    auto rtk = std::make_unique<RtkSolution>();
    timePair(
        state, sky,
        [&](const SkyEpoch& e) {
            const double time[2] = {static_cast<double>(e.week), e.tow};
            benchmark::DoNotOptimize(legacy->process(sky.station, time, e.n, e.prns, e.c1ByPrn, e.p2ByPrn,
                                                     nullptr, sky.store, nullptr, nullptr, &cal.receiver,
                                                     nullptr));
        },
        [&](const SkyEpoch& e) { benchmark::DoNotOptimize(rtk->solve(e, *sky.nav, opt, sky.station)); });
}

// Our full geometry at the known position: satellites, wind-up, relativistic path delay and the
// satellite antenna offsets with one Sun position per epoch.
void BM_EpochGeometry(benchmark::State& state, const Sky& sky) {
    if (!usable(state, sky)) return;
    using clock = std::chrono::steady_clock;
    const Calibrations cal;
    PNTSPPSolver solver = makeSolver();
    double windup[MAXGPS];
    double total = 0;
    for (auto _ : state) {
        const auto t0 = clock::now();
        for (const SkyEpoch& e : sky.epochs) {
            solver.m_time = e.time;
            solver.m_results.reset();
            solver.calculateSatellitePosition2(sky.station, e.n, e.prns, sky.store);
            solver.calculatePhaseWindUpError2(sky.station, windup);
            solver.calculateRelativisticPathDelayError(sky.station);
            double sun[3], ifo[3], l1[3], l2[3];
            solver.sunPosition(sun);
            for (int k = 0; k < solver.m_results.nsv; ++k)
                satantoff(sun, solver.m_extra.satPos[k], &cal.satellites[k], ifo, l1, l2);
            benchmark::DoNotOptimize(solver.m_results);
            benchmark::DoNotOptimize(ifo);
        }
        total += std::chrono::duration<double>(clock::now() - t0).count();
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["ours_us_epoch"] = total / (iterations * static_cast<double>(sky.epochs.size())) * 1e6;
    state.counters["ours_ns_sat"] = total / (iterations * static_cast<double>(sky.satellites)) * 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    g_libraryTimeStr = reinterpret_cast<TimeStrFunction>(dlsym(RTLD_NEXT, "time_str"));
    g_libraryTime2Str = reinterpret_cast<Time2StrFunction>(dlsym(RTLD_NEXT, "time2str"));
    if (g_libraryTimeStr == nullptr || g_libraryTime2Str == nullptr) {
        std::fprintf(stderr, "RTKLIB's time_str or time2str not found\n");
        return 1;
    }
    const Skies skies;
    using Function = void (*)(benchmark::State&, const Sky&);
    struct Entry {
        const char* name;
        Function function;
        bool visible32;  // also on the 32-satellite sky
    };
    const Entry entries[] = {
        {"BM_Satellites", BM_Satellites, true},
        {"BM_SatellitesWithTraceText", BM_SatellitesWithTraceText, false},
        {"BM_SatellitesFromPseudoranges", BM_SatellitesFromPseudoranges, true},
        {"BM_CodeSolution", BM_CodeSolution, true},
        {"BM_CodeSolutionWithTraceText", BM_CodeSolutionWithTraceText, false},
        {"BM_EpochGeometryAndCodeSolution", BM_EpochGeometryAndCodeSolution, true},
        {"BM_FirstPositionSolution", BM_FirstPositionSolution, true},
        {"BM_EpochGeometry", BM_EpochGeometry, true},
        {"BM_LegacyEpoch", BM_LegacyEpoch, true},
    };
    for (const Entry& e : entries) {
        const Sky* recording = &skies.recording;
        const Sky* visible = &skies.visible;
        const Function f = e.function;
        benchmark::RegisterBenchmark((std::string(e.name) + "/recording").c_str(),
                                     [f, recording](benchmark::State& state) { f(state, *recording); });
        if (e.visible32) {
            benchmark::RegisterBenchmark((std::string(e.name) + "/visible32").c_str(),
                                         [f, visible](benchmark::State& state) { f(state, *visible); });
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
