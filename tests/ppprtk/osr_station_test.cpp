// The OSR of the paired and asynchronous solve steps is what a station at the reference position P0
// observes at the epoch's time, wherever the receiver that feeds the converter stands and whatever
// its clock does. Simulated receivers (tools/sim/rover_sim.py, written by the ctest fixture
// ppprtk.osr_station_generate into OSR_STATION_DIR): a noise-free one at P0 without clock, whose
// observations are the truth at P0, and noisy ones 3.6 km and 15 km away and at P0 with clock offsets
// of 0.1 ms and 1 ms and a 1 ms jump. Each converter run must give, between satellites, the OSR of
// the receiver at P0 and the truth within 1 mm on C1, P2, L1 and L2. The OSR of the 15 km receiver
// with the clock jump is written out for RTKLIB (tools/osr_station_rtk.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/ssr2osr_converter.h"
#include "gnss/atmosphere.h"
#include "gnss/geodesy.h"
#include "ppprtk/rover_fixture.h"
#include "silenced_output.h"

namespace {

using pnt::v2::SSR2OSRConverter;

constexpr double kC = 299792458.0;
constexpr double kOmegaE = 7.2921151467e-5;  // rad/s
constexpr double kLambda1 = kC / 1575.42e6;
constexpr double kLambda2 = kC / 1227.60e6;
constexpr double kLimit = 0.001;  // m, between satellites

std::string navPath() { return std::string(CORVANE_SHARED_DATA) + "/rinex/brdc1180.21n"; }

// The simulations' folder: OSR_STATION_DIR, or the environment's CORVANE_OSR_STATION_DIR (e.g. for
// runs of a whole hour at 1 Hz made by hand with the same names).
std::string folder() {
    const char* env = std::getenv("CORVANE_OSR_STATION_DIR");
    return env != nullptr && *env != 0 ? std::string(env) : std::string(OSR_STATION_DIR);
}

rover::Simulation load(const std::string& name) {
    rover::Simulation s;
    std::string error;
    bool ok = false;
    {
        corvane_test::SilencedOutput quiet;  // the parser's lines on the stream's first frames
        ok = rover::readSimulation(folder() + "/" + name, navPath(), s, error);
    }
    if (!ok) {
        ADD_FAILURE() << error << " (written by the ctest fixture ppprtk.osr_station_generate)";
    }
    return s;
}

// One satellite of an OSR: C1, P2 (m), L1, L2 (m, range-like), and what the engine's mapping takes
// for the elevation against the simulator's (see conventionTerm).
struct OsrSat {
    double v[4];
    double convention = 0;  // m
    double elevation = 0;   // deg, the engine's
};
using Osr = std::map<int, OsrSat>;   // by PRN
using OsrRun = std::map<long, Osr>;  // by seconds of week

// The engine maps the troposphere at the elevation of the line of sight of its Sagnac-form range (to
// the satellite position of the frame of transmission); the simulator at that of the satellite turned
// into the frame of reception. The difference of the two mappings (up to 2 mm at 5 degrees) is a
// model choice of the engine, not part of what is checked here: it is added to the engine's values.
double conventionTerm(const SSR2OSRConverter& c, int slot, int prn, double wet) {
    const auto& res = c.m_sppSolver.m_results;
    const auto& ext = c.m_sppSolver.m_extra;
    const int p = prn - 1;
    const double* S = ext.satPos[slot];
    const double th = kOmegaE * ext.tau[slot];
    const double turned[3] = {std::cos(th) * S[0] + std::sin(th) * S[1],
                              -std::sin(th) * S[0] + std::cos(th) * S[1], S[2]};
    const double* P = res.pos;
    const double lat = res.llh[0], lon = res.llh[1];
    const double up[3] = {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
    double d[3], n = 0, u = 0;
    for (int j = 0; j < 3; ++j) {
        d[j] = turned[j] - P[j];
        n += d[j] * d[j];
        u += d[j] * up[j];
    }
    const double sinTurned = u / std::sqrt(n);
    const double sinEngine = std::sin(res.elevation[p] * M_PI / 180.0);
    const GmfCoefficients site = gmfCoefficients(c.m_sppSolver.m_time.mjd, lat, lon, res.llh[2]);
    double mwT = 0, mwE = 0;
    const double mhT = gmfFromSine(site, sinTurned, &mwT);
    const double mhE = gmfFromSine(site, sinEngine, &mwE);
    return res.slantZHD[p] * (mhT / mhE - 1.0) + (mwT - mwE) * wet;
}

// The converter in solve mode over the simulation's epochs, the station at the simulation's P0.
OsrRun runConverter(const rover::Simulation& sim, const double* P0, int mode) {
    SSR2OSRConverter c;
    c.m_solveMode = mode;
    c.m_timingRef = pnt::v2::TIMING_GPS;
    c.m_interpMode = pnt::v2::INTERP_AUTO;
    c.m_sppSolver.m_tropoModel = 0;  // standard atmosphere, GMF mapping: the simulator's hydrostatic model
    c.m_sppSolver.init();
    c.m_sppSolver.m_time.rollover = 0;
    c.m_sppSolver.m_time.taiUtc = 37;  // 2021: GPS - UTC = 18 s
    c.m_sppSolver.m_time.ut1Utc = 0;
    c.m_rsPos = vec3_t<double>{P0[0], P0[1], P0[2]};
    for (const gnss_ephemeris_t& e : sim.ephemerides) c.addEphemeris(&e);
    std::map<uint32_t, const _trive_data*> byEpoch;
    for (const _trive_data& r : sim.records) byEpoch[r.epoch] = &r;

    OsrRun out;
    for (const _gps_data& epoch : sim.epochs) {
        const auto rec = byEpoch.find(static_cast<uint32_t>(epoch.tow));
        if (rec == byEpoch.end()) continue;
        gps_osr_t osr;
        bool ok = false;
        {
            corvane_test::SilencedOutput quiet;
            c.addTriveData(rec->second, false);
            c.addObservationData(&epoch);
            ok = c.solve(&osr, nullptr);
        }
        if (!ok) continue;
        const auto& res = c.m_sppSolver.m_results;
        double llh[3];
        xyz2llh(P0, llh, LLH_FERRARI, 20);
        const pnt::_ssr_blob ssr =
            c.convert(*rec->second, llh[0] * 180 / M_PI, llh[1] * 180 / M_PI, pnt::v2::INTERP_AUTO);
        const double wet = std::isnan(ssr.trop) ? 0.0 : ssr.trop;
        Osr& o = out[std::lround(osr.tow)];
        for (int i = 0; i < osr.nsv; ++i) {
            const int prn = osr.prn[i];
            const int p = prn - 1;
            int slot = -1;
            for (int k = 0; k < res.nsv; ++k) {
                if (res.prn[k] == prn) slot = k;
            }
            if (slot < 0) continue;
            OsrSat s;
            s.v[0] = osr.l1pr[p];
            s.v[1] = osr.l2pr[p];
            s.v[2] = osr.l1cp[p] * kLambda1;
            s.v[3] = osr.l2cp[p] * kLambda2;
            s.convention = conventionTerm(c, slot, prn, wet);
            s.elevation = res.elevation[p];
            o[prn] = s;
        }
    }
    return out;
}

// The truth at P0: the noise-free receiver there without clock, biases and, known per arc, integers.
OsrRun truthRun(const rover::Simulation& sim) {
    OsrRun out;
    for (size_t k = 0; k < sim.epochs.size(); ++k) {
        const _gps_data& e = sim.epochs[k];
        Osr& o = out[std::lround(e.tow)];
        for (int i = 0; i < e.obs.count; ++i) {
            const gnss_obs_sat_t& s = e.obs.data[i];
            const rover::Ambiguity* a = sim.truth.ambiguity(s.prn, static_cast<int>(k));
            if (a == nullptr) continue;
            OsrSat t;
            t.v[0] = s.freq[0].pr;
            t.v[1] = s.freq[1].pr;
            t.v[2] = (-s.freq[0].cp - a->n1) * kLambda1;
            t.v[3] = (-s.freq[1].cp - a->n2) * kLambda2;
            o[s.prn] = t;
        }
    }
    return out;
}

// Largest spread between satellites of got - ref per observable over the common epochs and
// satellites; withConvention adds the engine's convention term to got.
struct Spread {
    double worst[4] = {0, 0, 0, 0};  // m
    long worstTow[4] = {0, 0, 0, 0};
    int epochs = 0;
    int sats = 0;
};

Spread spread(const OsrRun& got, const OsrRun& ref, bool withConvention) {
    Spread s;
    for (const auto& [tow, o] : got) {
        const auto r = ref.find(tow);
        if (r == ref.end()) continue;
        double lo[4], hi[4];
        std::fill(lo, lo + 4, 1e300);
        std::fill(hi, hi + 4, -1e300);
        int n = 0;
        for (const auto& [prn, g] : o) {
            const auto t = r->second.find(prn);
            if (t == r->second.end()) continue;
            ++n;
            for (int j = 0; j < 4; ++j) {
                const double d = g.v[j] + (withConvention ? g.convention : 0.0) - t->second.v[j];
                lo[j] = std::min(lo[j], d);
                hi[j] = std::max(hi[j], d);
            }
        }
        if (n < 2) continue;
        ++s.epochs;
        s.sats += n;
        for (int j = 0; j < 4; ++j) {
            if (hi[j] - lo[j] > s.worst[j]) {
                s.worst[j] = hi[j] - lo[j];
                s.worstTow[j] = tow;
            }
        }
    }
    return s;
}

// Text form of an OSR run for tools/osr_station_rtk.py: "position X Y Z" (P0, m), then per satellite
// "tow prn C1 P2 L1 L2" (m, m, cycles, cycles).
void writeOsr(const OsrRun& run, const double* P0, const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    std::fprintf(f, "position %.4f %.4f %.4f\n", P0[0], P0[1], P0[2]);
    for (const auto& [tow, o] : run) {
        for (const auto& [prn, s] : o) {
            std::fprintf(f, "%ld %d %.4f %.4f %.5f %.5f\n", tow, prn, s.v[0], s.v[1], s.v[2] / kLambda1,
                         s.v[3] / kLambda2);
        }
    }
    std::fclose(f);
}

struct Receiver {
    const char* name;  // folder
    const char* what;
};

constexpr Receiver kReceivers[] = {
    {"r36", "3.6 km away"},
    {"r15", "15 km away"},
    {"p0_c01", "at P0, clock 0.1 ms"},
    {"p0_c1", "at P0, clock 1 ms"},
    {"p0_jump", "at P0, clock jump of 1 ms"},
    {"r15_c01", "15 km away, clock 0.1 ms"},
    {"r15_c1", "15 km away, clock 1 ms"},
    {"r15_jump", "15 km away, clock jump of 1 ms"},
};

class OsrStation : public testing::TestWithParam<int> {};

TEST_P(OsrStation, DistantReceiversAndReceiverClocksGiveTheStationsOsr) {
    const int mode = GetParam();
    const rover::Simulation truthSim = load("p0_truth");
    ASSERT_FALSE(truthSim.epochs.empty());
    ASSERT_FALSE(truthSim.truth.noise);
    const double* P0 = truthSim.truth.position;
    const OsrRun truth = truthRun(truthSim);
    const OsrRun atP0 = runConverter(truthSim, P0, mode);
    ASSERT_GE(atP0.size(), truthSim.epochs.size() - 1);

    const char* names[4] = {"C1", "P2", "L1", "L2"};
    const Spread self = spread(atP0, truth, true);
    std::printf(
        "receiver at P0 without clock against the truth: %d epochs, %d satellites; C1 %.6f P2 %.6f "
        "L1 %.6f L2 %.6f m\n",
        self.epochs, self.sats, self.worst[0], self.worst[1], self.worst[2], self.worst[3]);
    for (int j = 0; j < 4; ++j)
        EXPECT_LT(self.worst[j], kLimit) << names[j] << " at tow " << self.worstTow[j];

    for (const Receiver& r : kReceivers) {
        SCOPED_TRACE(r.what);
        const rover::Simulation sim = load(r.name);
        ASSERT_FALSE(sim.epochs.empty());
        const OsrRun got = runConverter(sim, P0, mode);
        EXPECT_GE(got.size(), sim.epochs.size() - 1);
        const Spread toP0 = spread(got, atP0, false);
        const Spread toTruth = spread(got, truth, true);
        EXPECT_GE(toP0.epochs, static_cast<int>(sim.epochs.size()) - 1);
        EXPECT_GT(toP0.sats, 6 * toP0.epochs);
        std::printf(
            "receiver %s: %d epochs; against P0's OSR C1 %.6f P2 %.6f L1 %.6f L2 %.6f m; against the "
            "truth C1 %.6f P2 %.6f L1 %.6f L2 %.6f m\n",
            r.what, toP0.epochs, toP0.worst[0], toP0.worst[1], toP0.worst[2], toP0.worst[3], toTruth.worst[0],
            toTruth.worst[1], toTruth.worst[2], toTruth.worst[3]);
        for (int j = 0; j < 4; ++j) {
            EXPECT_LT(toP0.worst[j], kLimit) << names[j] << " against P0's OSR at tow " << toP0.worstTow[j];
            EXPECT_LT(toTruth.worst[j], kLimit)
                << names[j] << " against the truth at tow " << toTruth.worstTow[j];
        }
        if (mode == pnt::v2::SOLVE_SYNC && std::string(r.name) == "r15_jump") {
            writeOsr(got, P0, folder() + "/r15_jump/osr.txt");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SolveModes, OsrStation, testing::Values(pnt::v2::SOLVE_SYNC, pnt::v2::SOLVE_ASYNC),
                         [](const testing::TestParamInfo<int>& i) {
                             return i.param == pnt::v2::SOLVE_SYNC ? std::string("Sync")
                                                                   : std::string("Async");
                         });

}  // namespace
