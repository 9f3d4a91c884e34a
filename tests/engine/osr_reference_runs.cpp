// The fixed converter runs behind tests/engine/data/osr_reference.txt and the text form of their OSRs.
#include "osr_reference_runs.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <streambuf>

#include "engine/ssr2osr_converter.h"
#include "gnss/geodesy.h"
#include "gnss/rinex_nav.h"
#include "receiver_fixture.h"
#include "silenced_output.h"

namespace osr_reference {

namespace {

using pnt::v2::SSR2OSRConverter;

// 37 N, 127 E, 100 m: inside the TRIVE grid (GeographicLib CartConvert).
constexpr double kGridRef[3] = {-3069300.5391, 4073099.3864, 3817453.3419};
// 37.01 N, 126.42 E: the example reference position, inside the TRIVE grid.
constexpr double kExampleRef[3] = {-3027298.428, 4103289.187, 3818547.016};

std::string sharedPath(const std::string& name) { return std::string(CORVANE_SHARED_DATA) + "/" + name; }

// Shows only that the file can be opened; its content is judged later by whoever loads it.
bool readable(const std::string& path) { return std::ifstream(path).good(); }

// Converter with the settings every run shares.
void prepare(SSR2OSRConverter& c, int solveMode, char timing, char interp, int tropoModel, int taiUtc,
             const double* ref) {
    c.m_solveMode = solveMode;
    c.m_timingRef = timing;
    c.m_interpMode = interp;
    // The troposphere model and the grid path are set before init(). The time fields below are
    // written after it, so the values given here stand whatever init() does to them.
    c.m_sppSolver.m_tropoModel = tropoModel;
    c.m_sppSolver.m_gpt3Path = sharedPath("gpt3");
    c.m_sppSolver.init();
    c.m_sppSolver.m_time.rollover = 0;
    c.m_sppSolver.m_time.taiUtc = taiUtc;
    c.m_sppSolver.m_time.ut1Utc = 0;
    // A null ref leaves the converter's reference position as it was constructed.
    if (ref != nullptr) c.m_rsPos = vec3_t<double>{ref[0], ref[1], ref[2]};
}

// Orbit, clock and phase corrections that differ by satellite and move slowly with k.
fixture::SsrSat corrections(int prn, int iode, int k) {
    fixture::SsrSat s;
    s.prn = prn;
    s.iode = iode;
    // The terms use different moduli so that satellites equal in one differ in another: PRN 1 and
    // PRN 8 share the radial value but not the along one. For PRN 5 at k = 10 the radial is 0.05 *
    // (5 - 3) + 0.02 = 0.12. Only radial, along and c0 drift with k; cross and the phase biases
    // stay fixed for a satellite.
    s.radial = 0.05 * (prn % 7 - 3) + 0.002 * k;
    s.along = 0.1 - 0.03 * (prn % 5) - 0.001 * k;
    s.cross = -0.08 + 0.02 * (prn % 4);
    s.c0 = 0.3 - 0.04 * (prn % 9) + 0.0015 * k;
    s.phaseL1 = 0.12 + 0.01 * (prn % 3);
    s.phaseL2 = -0.07 - 0.01 * (prn % 4);
    return s;
}

// A record at epoch for the given (PRN, IODE) pairs, with corrections, a planar ionosphere and wet
// delay.
_trive_data record(uint32_t epoch, const std::map<int, int>& iodes, int k) {
    std::vector<fixture::SsrSat> sats;
    // The map hands over the satellites in ascending PRN order, each PRN once, so the record does
    // not depend on the order in which the caller found them.
    for (const auto& [prn, iode] : iodes) sats.push_back(corrections(prn, iode, k));
    return fixture::makeTrive(epoch, sats, 2.0, 0.1);
}

// The (PRN, IODE) pairs the fixture's record of epoch would carry.
std::map<int, int> recordingIodes(uint32_t epoch, const std::vector<gnss_ephemeris_t>& ephs) {
    // Only the PRN and IODE of this record are used; its corrections are dropped and replaced by
    // those of corrections(). If a PRN occurred twice, the later entry would win.
    const _trive_data z = fixture::zeroTrive(epoch, ephs);
    std::map<int, int> out;
    for (int i = 0; i < z.ssr.count; ++i) out[z.ssr.data[i].PRN] = z.ssr.data[i].iode;
    return out;
}

// Copies the OSR out of the converter, which overwrites it at its next step, so this has to run
// straight after a successful solve().
void keep(const std::string& run, const SSR2OSRConverter& c, std::vector<Epoch>& out) {
    const gps_osr_t& o = c.osr();
    Epoch e;
    e.run = run;
    e.week = o.week;
    e.tow = o.tow;
    e.pos[0] = o.x;
    e.pos[1] = o.y;
    e.pos[2] = o.z;
    e.nsv = o.nsv;
    // The PRN list is dense while the observables are indexed by PRN - 1: with PRN 12 in slot 1,
    // the pseudorange comes from l1pr[11]. The MAXGPS bound keeps the loop inside the list
    // whatever nsv says.
    for (int i = 0; i < o.nsv && i < MAXGPS; ++i) {
        const int prn = o.prn[i];
        Sat s;
        s.prn = prn;
        // A PRN outside the table keeps the default values of Sat and is still pushed, so it shows
        // up in the text instead of vanishing.
        if (prn >= 1 && prn <= MAXGPS) {
            s.l1pr = o.l1pr[prn - 1];
            s.l2pr = o.l2pr[prn - 1];
            s.l1cp = o.l1cp[prn - 1];
            s.l2cp = o.l2cp[prn - 1];
        }
        e.sats.push_back(s);
    }
    out.push_back(e);
}

// The recording of tests/engine/data in one solve mode (the timing reference for the live step).
void recordingRun(const std::string& run, const fixture::Recording& rec, int solveMode, char timing,
                  int tropoModel, bool antex, std::vector<Epoch>& out) {
    SSR2OSRConverter c;
    // TAI is 19 s ahead of GPS time, so 15 s of GPS - UTC gives the 34 passed here.
    prepare(c, solveMode, timing, '1', tropoModel, 34, rec.station);  // 2009: GPS - UTC = 15 s
    if (antex) {
        const fixture::Epoch& first = rec.epochs.front();
        // The second argument is the Modified Julian Date of the first epoch, cut to the whole
        // day; 44244 is the start of GPS time, 6 January 1980. Week 1512 with tow 515230 gives
        // 44244 + 10584 + 5.96, floored to 54833. The recording must hold at least one epoch,
        // which runAll checks first.
        c.configure(sharedPath("antex/igs05.atx"), std::floor(44244 + first.week * 7 + first.tow / 86400.0),
                    "");
    }
    for (const auto& e : rec.ephemerides) c.addEphemeris(&e);
    int k = 0;
    for (const fixture::Epoch& e : rec.epochs) {
        // The record carries whole seconds, so any fraction of the epoch's tow is cut off here.
        const uint32_t epoch = static_cast<uint32_t>(e.tow);
        const _trive_data t = record(epoch, recordingIodes(epoch, rec.ephemerides), k);
        fixture::Epoch shifted = e;
        // With the observation 0.4 s later than the record, the tow written out tells which of the
        // two times the step used.
        if (timing == pnt::v2::TIMING_SSR_AT_GPS) shifted.tow += 0.4;  // the step takes the record's time
        const _gps_data gps = fixture::toGpsData(shifted, nullptr);
        if (solveMode == pnt::v2::SOLVE_APPROX_POSITION && timing == pnt::v2::TIMING_SSR) {
            c.addObservationData(&gps);  // the record triggers the step
            c.addTriveData(&t, false);
        } else {
            // In the other cases the record goes in first, so that it is already there when the
            // observation arrives.
            c.addTriveData(&t, false);
            c.addObservationData(&gps);
        }
        // Epochs without a solution leave no trace in the output. k still advances for them, so
        // the corrections of an epoch do not depend on whether earlier ones were solved.
        if (c.solve(nullptr, nullptr)) keep(run, c, out);
        ++k;
    }
}

// Satellite above the receiver: elevation (rad) of an unperturbed Keplerian orbit, enough to pick
// a geometry (the engine's own orbit model is what the reference pins).
double keplerElevation(const gnss_ephemeris_t& e, double t, const double* rcv) {
    constexpr double kMu = 3.986005e14, kOmegaE = 7.2921151467e-5;
    // No week rollover is handled: t and toe must be seconds of the same week, close to each
    // other.
    const double tk = t - e.toe;
    const double n = std::sqrt(kMu / (e.A * e.A * e.A)) + e.deltan;
    const double M = e.M0 + n * tk;
    double E = M;
    // Fixed-point solution of Kepler's equation. Each pass shrinks the error by about the
    // eccentricity, so 20 passes are ample for the nearly circular GPS orbits.
    for (int i = 0; i < 20; ++i) E = M + e.e * std::sin(E);
    const double v = std::atan2(std::sqrt(1 - e.e * e.e) * std::sin(E), std::cos(E) - e.e);
    const double u = v + e.omega;
    const double r = e.A * (1 - e.e * std::cos(E));
    const double i = e.i0 + e.idot * tk;
    // Longitude of the ascending node in the rotating Earth-fixed frame, so that the satellite can
    // be differenced directly with the receiver's coordinates.
    const double W = e.OMEGA0 + (e.OMEGAdot - kOmegaE) * tk - kOmegaE * e.toe;
    const double sat[3] = {r * (std::cos(u) * std::cos(W) - std::sin(u) * std::cos(i) * std::sin(W)),
                           r * (std::cos(u) * std::sin(W) + std::sin(u) * std::cos(i) * std::cos(W)),
                           r * std::sin(u) * std::sin(i)};
    double d[3], nd = 0, nr = 0, dot = 0;
    for (int j = 0; j < 3; ++j) {
        d[j] = sat[j] - rcv[j];
        nd += d[j] * d[j];
        nr += rcv[j] * rcv[j];
        dot += d[j] * rcv[j];
    }
    // nd and nr are squared lengths, hence one square root over their product. A receiver at the
    // Earth's centre or at the satellite would divide by zero.
    return std::asin(dot / std::sqrt(nd * nr));  // geocentric up: enough for a margin of degrees
}

// 32 satellites made from the recorded ephemerides, each moved (plane and anomaly) to stay at least
// 25 degrees above kGridRef from start to end.
std::vector<gnss_ephemeris_t> visibleSky(const std::vector<gnss_ephemeris_t>& base, double toe, double start,
                                         double end) {
    std::vector<gnss_ephemeris_t> out;
    constexpr double kMinElevation = 25.0 * M_PI / 180.0;
    for (int prn = 1; prn <= 32; ++prn) {
        // Recorded ephemerides are reused in turn when there are fewer than 32, so base must not
        // be empty.
        gnss_ephemeris_t e = base[static_cast<size_t>(prn - 1) % base.size()];
        e.PRN = prn;
        e.sat = prn - 1;
        e.toe = e.toc = toe;
        // Kept within the 8 bits of an IODE: a recorded 250 for PRN 10 becomes 260 % 256 = 4.
        e.IODE = e.IODC = (e.IODE + prn) % 256;
        // Starting points differ by PRN, so satellites built from the same recorded ephemeris do
        // not land on one another.
        const double plane0 = e.OMEGA0 + 0.19 * prn, anomaly0 = e.M0 + 0.7 * prn;
        bool found = false;
        // 126 steps of 0.05 rad make 6.3 rad, just over a full turn, so the search covers all node
        // and anomaly angles. The first fit wins, with the anomaly varying fastest; changing steps
        // or loop order changes the satellites and with them the reference values.
        for (int p = 0; p < 126 && !found; ++p) {
            for (int a = 0; a < 126 && !found; ++a) {
                gnss_ephemeris_t m = e;
                m.OMEGA0 = plane0 + 0.05 * p;
                m.M0 = anomaly0 + 0.05 * a;
                bool up = true;
                // Elevation is sampled once a minute, and the first sample that is too low ends
                // the test of this candidate.
                for (double t = start; t <= end && up; t += 60)
                    up = keplerElevation(m, t, kGridRef) > kMinElevation;
                if (up) {
                    out.push_back(m);
                    found = true;
                }
            }
        }
    }
    // A PRN for which no geometry fits is left out, so callers should go by the returned list and
    // not assume 32 entries.
    return out;
}

// 32 satellites above the horizon, live step on the receiver's timing, inside the grid.
void visibleSkyRun(const std::string& run, const fixture::Recording& rec, std::vector<Epoch>& out) {
    constexpr int kWeek = 2300;
    constexpr double kStart = 1000, kStep = 10;
    constexpr int kEpochs = 60;
    // The common toe is 2800 s, half an hour after the first epoch, so the epochs from 1000 to
    // 1590 s all lie 20 to 30 minutes before it.
    auto ephs = visibleSky(rec.ephemerides, kStart + 1800, kStart, kStart + kStep * kEpochs);
    // Dated in the week of the epochs: the store judges an ephemeris by the receiver's time.
    for (auto& e : ephs) e.week = kWeek;
    SSR2OSRConverter c;
    prepare(c, pnt::v2::SOLVE_APPROX_POSITION, 'g', '0', 1, 37, kGridRef);
    for (const auto& e : ephs) c.addEphemeris(&e);
    std::map<int, int> iodes;
    // The record must name the IODE of the ephemeris that was stored, since that is what ties a
    // correction to its orbit.
    for (const auto& e : ephs) iodes[e.PRN] = e.IODE;
    for (int k = 0; k < kEpochs; ++k) {
        const double tow = kStart + kStep * k;
        const _trive_data t = record(static_cast<uint32_t>(tow), iodes, k);
        c.addTriveData(&t, false);
        // The observation is 0.25 s after the whole-second record, which keeps the receiver's time
        // distinguishable from the record's in the output.
        const _gps_data gps = fixture::emptyEpoch(kWeek, tow + 0.25, nullptr);
        c.addObservationData(&gps);
        if (c.solve(nullptr, nullptr)) keep(run, c, out);
    }
}

// Real broadcast ephemerides of 2021-04-28, live step at the example reference position: the
// receiver's position (1.5 m off) comes with each epoch, the record names the ephemeris of nearest
// toe of each PRN.
bool broadcastRun(const std::string& run, std::vector<Epoch>& out, std::string& error) {
    constexpr int kWeek = 2155;
    // 259200 + 66600 = 325800 s, Wednesday 18:30 GPS time. The 121 epochs at 30 s span one hour
    // with both ends included.
    constexpr double kStart = 3 * 86400 + 18.5 * 3600, kStep = 30;
    constexpr int kEpochs = 121;
    const std::string path = sharedPath("rinex/brdc1180.21n");
    if (!readable(path)) {
        error = "missing " + path;
        return false;
    }
    rinex::NAVReader nav;
    nav.open(path);
    nav.load(false);
    std::vector<gnss_ephemeris_t> ephs;
    for (const gnss_ephemeris_t& e : nav.m_ephemeris)
        if (e.PRN >= 1 && e.PRN <= 32) ephs.push_back(e);
    // A day of broadcast data holds several ephemerides per satellite, so fewer than 100 points to
    // a truncated or wrong file.
    if (ephs.size() < 100) {
        error = "too few ephemerides in " + path;
        return false;
    }
    SSR2OSRConverter c;
    prepare(c, pnt::v2::SOLVE_APPROX_POSITION, 'g', '0', 2, 37, kExampleRef);
    for (const auto& e : ephs) c.addEphemeris(&e);
    for (int k = 0; k < kEpochs; ++k) {
        const double tow = kStart + kStep * k;
        // These pointers refer into ephs, which must not change size while they are in use.
        std::map<int, const gnss_ephemeris_t*> nearest;
        for (const gnss_ephemeris_t& e : ephs) {
            auto it = nearest.find(e.PRN);
            // The strict comparison keeps the earlier entry of the list on a tie: at tow 327600,
            // toes of 324000 and 331200 are equally near and the one read first is named. Another
            // rule here would change the IODEs in the record.
            if (it == nearest.end() || std::fabs(e.toe - tow) < std::fabs(it->second->toe - tow))
                nearest[e.PRN] = &e;
        }
        std::map<int, int> iodes;
        for (const auto& [prn, e] : nearest) iodes[prn] = e->IODE;
        const _trive_data t = record(static_cast<uint32_t>(tow), iodes, k);
        c.addTriveData(&t, false);
        // The offset is 1.5 m on each axis, about 2.6 m in space.
        const double pos[3] = {kExampleRef[0] + 1.5, kExampleRef[1] + 1.5, kExampleRef[2] + 1.5};
        const _gps_data gps = fixture::emptyEpoch(kWeek, tow, pos);
        c.addObservationData(&gps);
        if (c.solve(nullptr, nullptr)) keep(run, c, out);
    }
    return true;
}

// NaN is spelled out by hand because printf may render it differently by platform, for instance
// with a sign. parseNumber reads back exactly this spelling.
std::string number(double v) {
    if (std::isnan(v)) return "nan";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", v);
    return buf;
}

bool parseNumber(const std::string& token, double& v) {
    if (token == "nan") {
        v = std::nan("");
        return true;
    }
    char* end = nullptr;
    v = std::strtod(token.c_str(), &end);
    // The whole token has to be consumed, so "1.5x" is refused. The empty test is needed because
    // strtod stops at the start of an empty string, which is also its end. On failure v may
    // already have been overwritten.
    return !token.empty() && end == token.c_str() + token.size();
}

bool parseInt(const std::string& token, int& v) {
    char* end = nullptr;
    const long x = std::strtol(token.c_str(), &end, 10);
    v = static_cast<int>(x);
    // Accepts whole decimal integers only; "5.0" fails because strtol stops at the point.
    return !token.empty() && end == token.c_str() + token.size();
}

}  // namespace

// Runs everything in a fixed order, which is also the order of epochs in out. On false, error says
// what is missing and out may hold the runs finished so far, so it should not be used.
bool runAll(std::vector<Epoch>& out, std::string& error) {
    out.clear();
    for (const char* name : {"gpt3/gpt3_5.grd", "antex/igs05.atx"}) {
        if (!readable(sharedPath(name))) {
            error = "missing " + sharedPath(name);
            return false;
        }
    }
    corvane_test::SilencedOutput silence;
    const fixture::Recording rec = fixture::loadRecording();
    // Needed before the runs: recordingRun takes the first epoch, and visibleSky divides by the
    // number of ephemerides.
    if (rec.epochs.empty() || rec.ephemerides.empty()) {
        error = std::string("missing recording in ") + CORVANE_TEST_DATA;
        return false;
    }
    using pnt::v2::SOLVE_APPROX_POSITION;
    // These three runs differ only in the timing reference, so differences between their results
    // come from that setting.
    recordingRun("recording_live_g", rec, SOLVE_APPROX_POSITION, 'g', 1, false, out);
    recordingRun("recording_live_s", rec, SOLVE_APPROX_POSITION, 's', 1, false, out);
    recordingRun("recording_live_h", rec, SOLVE_APPROX_POSITION, 'h', 1, false, out);
    recordingRun("recording_sync", rec, pnt::v2::SOLVE_SYNC, 'g', 2, false, out);
    // The only run that loads the antenna file.
    recordingRun("recording_async", rec, pnt::v2::SOLVE_ASYNC, 'g', 1, true, out);
    visibleSkyRun("visible_sky_32", rec, out);
    return broadcastRun("broadcast_2021", out, error);
}

void write(std::ostream& os, const std::vector<Epoch>& epochs) {
    for (const Epoch& e : epochs) {
        std::ostringstream head;
        head << e.run << ' ' << e.week << ' ' << number(e.tow) << ' ' << number(e.pos[0]) << ' '
             << number(e.pos[1]) << ' ' << number(e.pos[2]);
        // Each satellite line repeats the run, time and position of its epoch line, so a line can
        // be understood on its own and read() can check that it follows the right epoch. Run names
        // must not contain spaces, because fields are split on them.
        os << "epoch " << head.str() << ' ' << e.nsv << '\n';
        for (const Sat& s : e.sats) {
            os << "sat " << head.str() << ' ' << s.prn << ' ' << number(s.l1pr) << ' ' << number(s.l2pr)
               << ' ' << number(s.l1cp) << ' ' << number(s.l2cp) << '\n';
        }
    }
}

bool read(std::istream& is, std::vector<Epoch>& out, std::string& error) {
    out.clear();
    std::string line;
    int lineNo = 0;
    while (std::getline(is, line)) {
        ++lineNo;
        if (line.empty() || line[0] == '#') continue;
        std::istringstream ss(line);
        std::vector<std::string> f;
        for (std::string t; ss >> t;) f.push_back(t);
        // An epoch line has the keyword, run, week, tow, three coordinates and nsv, 8 fields in
        // all. A satellite line has the same first seven, then the PRN and four observables,
        // making 12. Any change in write() must be matched here.
        const bool isEpoch = !f.empty() && f[0] == "epoch" && f.size() == 8;
        const bool isSat = !f.empty() && f[0] == "sat" && f.size() == 12;
        Epoch e;
        bool ok = isEpoch || isSat;
        if (ok) {
            e.run = f[1];
            ok = parseInt(f[2], e.week) && parseNumber(f[3], e.tow) && parseNumber(f[4], e.pos[0]) &&
                 parseNumber(f[5], e.pos[1]) && parseNumber(f[6], e.pos[2]);
        }
        if (ok && isEpoch) {
            ok = parseInt(f[7], e.nsv);
            if (ok) out.push_back(e);
        } else if (ok) {
            Sat s;
            ok = parseInt(f[7], s.prn) && parseNumber(f[8], s.l1pr) && parseNumber(f[9], s.l2pr) &&
                 parseNumber(f[10], s.l1cp) && parseNumber(f[11], s.l2cp);
            // a satellite line belongs to the epoch line above it
            ok = ok && !out.empty() && out.back().run == e.run && out.back().week == e.week &&
                 out.back().tow == e.tow;
            if (ok) out.back().sats.push_back(s);
        }
        if (!ok) {
            // Reading stops at the first bad line; epochs parsed before it remain in out.
            error = "malformed line " + std::to_string(lineNo) + ": " + line;
            return false;
        }
    }
    return true;
}

}  // namespace osr_reference
