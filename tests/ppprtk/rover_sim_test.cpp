// The rover simulator against the engine's observation-space formation: the converter, fed the
// simulator's epochs, the broadcast ephemerides and the TRIVE records decoded by the RTCM 3 parser,
// forms at the true antenna position what a station there observes. Without noise the simulated
// observations must differ from it by the simulated receiver terms alone (clock, P2 bias, phase
// biases, integer ambiguities). The simulation is written by the ctest fixture
// ppprtk.rover_sim_generate into ROVER_SIM_DIR.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "engine/ssr2osr_converter.h"
#include "gnss/atmosphere.h"
#include "ppprtk/rover_fixture.h"
#include "silenced_output.h"

namespace {

using pnt::v2::SSR2OSRConverter;

constexpr double kC = 299792458.0;
constexpr double kLambda1 = kC / 1575.42e6;
constexpr double kLambda2 = kC / 1227.60e6;
constexpr double kPi = 3.14159265358979323846;

std::string navPath() { return std::string(CORVANE_SHARED_DATA) + "/rinex/brdc1180.21n"; }

const rover::Simulation& simulation() {
    static const rover::Simulation sim = [] {
        rover::Simulation s;
        std::string error;
        if (!rover::readSimulation(ROVER_SIM_DIR, navPath(), s, error)) {
            ADD_FAILURE() << error
                          << " (the simulation is written by the ctest fixture ppprtk.rover_sim_generate)";
        }
        return s;
    }();
    return sim;
}

const gnss_obs_sat_t* findSat(const _gps_data& d, int prn) {
    for (int i = 0; i < d.obs.count; ++i) {
        if (d.obs.data[i].prn == prn) return &d.obs.data[i];
    }
    return nullptr;
}

TEST(RoverFixture, ReadsEveryEpochRecordAndTruth) {
    const rover::Simulation& sim = simulation();
    ASSERT_EQ(sim.epochs.size(), 120u);
    ASSERT_EQ(sim.truth.clock.size(), sim.epochs.size());
    EXPECT_FALSE(sim.truth.noise);
    // one complete TRIVE record per epoch, at the epoch's second
    ASSERT_EQ(sim.records.size(), sim.epochs.size());
    for (size_t k = 0; k < sim.epochs.size(); ++k) {
        EXPECT_EQ(sim.records[k].epoch, static_cast<uint32_t>(sim.epochs[k].tow));
        EXPECT_GE(sim.epochs[k].obs.count, 5);
    }
    // reported position a few metres off the truth
    double d2 = 0;
    for (int j = 0; j < 3; ++j) d2 += std::pow(sim.epochs[0].pos[j] - sim.truth.position[j], 2);
    EXPECT_GT(std::sqrt(d2), 0.1);
    EXPECT_LT(std::sqrt(d2), 10.0);
    // every observed satellite has its integers; the withheld one has two arcs
    for (size_t k = 0; k < sim.epochs.size(); ++k) {
        for (int i = 0; i < sim.epochs[k].obs.count; ++i) {
            EXPECT_NE(sim.truth.ambiguity(sim.epochs[k].obs.data[i].prn, static_cast<int>(k)), nullptr);
        }
    }
    EXPECT_EQ(findSat(sim.epochs[40], 10), nullptr);
    EXPECT_NE(findSat(sim.epochs[50], 10), nullptr);
    EXPECT_EQ(rover::lockIndicator(0), 0);
    EXPECT_EQ(rover::lockIndicator(23), 23);
    EXPECT_EQ(rover::lockIndicator(24), 24);
    EXPECT_EQ(rover::lockIndicator(1000), 127);
}

TEST(RoverSimulator, NoiseFreeObservationsEqualTheEngineFormationUpToReceiverTerms) {
    const rover::Simulation& sim = simulation();
    ASSERT_FALSE(sim.epochs.empty());
    const rover::Truth& truth = sim.truth;

    SSR2OSRConverter c;
    c.m_solveMode = pnt::v2::SOLVE_SYNC;
    c.m_timingRef = pnt::v2::TIMING_GPS;
    c.m_interpMode = pnt::v2::INTERP_AUTO;
    c.m_sppSolver.m_tropoModel = 0;  // standard atmosphere, GMF mapping
    c.m_sppSolver.init();
    c.m_sppSolver.m_time.rollover = 0;
    c.m_sppSolver.m_time.taiUtc = 37;  // 2021: GPS - UTC = 18 s
    c.m_sppSolver.m_time.ut1Utc = 0;
    c.m_rsPos = vec3_t<double>{truth.position[0], truth.position[1], truth.position[2]};
    for (const gnss_ephemeris_t& e : sim.ephemerides) c.addEphemeris(&e);

    std::map<uint32_t, const _trive_data*> byEpoch;
    for (const _trive_data& r : sim.records) byEpoch[r.epoch] = &r;

    const double lat = truth.llh[0] * kPi / 180, lon = truth.llh[1] * kPi / 180;
    const double up[3] = {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
    double worst[4] = {0, 0, 0, 0};  // m: C1, P2, L1, L2
    int worstPrn[4] = {0, 0, 0, 0}, worstEpoch[4] = {0, 0, 0, 0};
    double largestElevationTerm = 0;
    int compared = 0, solved = 0;
    for (size_t k = 0; k < sim.epochs.size(); ++k) {
        const _gps_data& epoch = sim.epochs[k];
        const auto rec = byEpoch.find(static_cast<uint32_t>(epoch.tow));
        ASSERT_NE(rec, byEpoch.end()) << "no TRIVE record for epoch " << k;
        gps_osr_t osr;
        bool ok = false;
        {
            corvane_test::SilencedOutput quiet;
            c.addTriveData(rec->second, false);
            c.addObservationData(&epoch);
            ok = c.solve(&osr, nullptr);
        }
        if (!ok) continue;
        ++solved;
        const auto& res = c.m_sppSolver.m_results;
        const pnt::_ssr_blob ssr = c.convert(*rec->second, truth.llh[0], truth.llh[1], pnt::v2::INTERP_AUTO);
        for (int i = 0; i < osr.nsv; ++i) {
            const int prn = osr.prn[i];
            const int p = prn - 1;
            const gnss_obs_sat_t* s = findSat(epoch, prn);
            ASSERT_NE(s, nullptr) << "PRN " << prn << " formed but not observed";
            const rover::Ambiguity* a = truth.ambiguity(prn, static_cast<int>(k));
            ASSERT_NE(a, nullptr);
            // The simulator maps the troposphere at the geodetic elevation; where the engine's
            // elevation takes another up direction, its mapping factors are moved to the geodetic one.
            const double* los = res.los[p];
            const double elGeodetic = std::asin(los[0] * up[0] + los[1] * up[1] + los[2] * up[2]);
            const double elEngine = res.elevation[p] * kPi / 180;
            double mwGeo = 0, mwEng = 0;
            const double mhGeo =
                gmf(c.m_sppSolver.m_time.mjd, lat, lon, truth.llh[2], kPi / 2 - elGeodetic, &mwGeo);
            const double mhEng =
                gmf(c.m_sppSolver.m_time.mjd, lat, lon, truth.llh[2], kPi / 2 - elEngine, &mwEng);
            const double wet = truth.legacy || std::isnan(ssr.trop) ? 0.0 : ssr.trop;
            const double elevationTerm = res.slantZHD[p] * (mhGeo / mhEng - 1.0) + (mwGeo - mwEng) * wet;
            largestElevationTerm = std::max(largestElevationTerm, std::fabs(elevationTerm));

            const double clock = truth.clock[k];
            const double r[4] = {
                osr.l1pr[p] + elevationTerm - s->freq[0].pr + clock,
                osr.l2pr[p] + elevationTerm - s->freq[1].pr + clock + truth.p2Bias,
                (osr.l1cp[p] + elevationTerm / kLambda1 + s->freq[0].cp + clock / kLambda1 +
                 truth.phaseBias[0] + a->n1) *
                    kLambda1,
                (osr.l2cp[p] + elevationTerm / kLambda2 + s->freq[1].cp + clock / kLambda2 +
                 truth.phaseBias[1] + a->n2) *
                    kLambda2,
            };
            for (int j = 0; j < 4; ++j) {
                if (std::fabs(r[j]) >= std::fabs(worst[j])) {
                    worst[j] = r[j];
                    worstPrn[j] = prn;
                    worstEpoch[j] = static_cast<int>(k);
                }
            }
            ++compared;
        }
    }
    EXPECT_EQ(solved, static_cast<int>(sim.epochs.size()));
    EXPECT_GT(compared, 8 * solved);
    const char* names[4] = {"C1", "P2", "L1", "L2"};
    const double limits[4] = {0.01, 0.01, 0.002, 0.002};  // m: 1 cm code, 2 mm phase
    for (int j = 0; j < 4; ++j) {
        std::printf("largest %s residual: %.5f m (PRN %d, epoch %d)\n", names[j], worst[j], worstPrn[j],
                    worstEpoch[j]);
        EXPECT_LT(std::fabs(worst[j]), limits[j])
            << names[j] << ", PRN " << worstPrn[j] << ", epoch " << worstEpoch[j];
    }
    std::printf("largest elevation-convention term: %.5f m over %d comparisons\n", largestElevationTerm,
                compared);
}

}  // namespace
