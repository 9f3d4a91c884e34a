// Physical consistency of the OSR on a real reference-station recording: with a TRIVE record that
// carries no corrections and no ionosphere, the OSR formed at the station's surveyed position must
// match the station's own observations up to the receiver clock, the atmosphere and noise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "engine/ssr2osr_converter.h"
#include "receiver_fixture.h"

namespace pnt::v2 {
namespace {

constexpr double kLambda1 = 0.19029367279836487;
constexpr double kLambda2 = 0.24421021342456825;
constexpr double kIf1 = 2.54572778016316;  // ionosphere-free combination coefficients
constexpr double kIf2 = -1.54572778016316;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

double mean(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return s / static_cast<double>(v.size());
}

// Steps the converter in the given solve mode through the recording and compares each OSR with
// the station's observations.
void checkAgainstObservations(int solveMode) {
    const fixture::Recording rec = fixture::loadRecording();
    ASSERT_FALSE(rec.epochs.empty());

    SSR2OSRConverter c;
    c.m_solveMode = solveMode;
    c.m_interpMode = '1';  // one grid node: the zero ionosphere of the record is taken as it is
    c.m_sppSolver.m_tropoModel = 2;
    c.m_sppSolver.m_gpt3Path = std::string(CORVANE_SHARED_DATA) + "/gpt3";
    c.m_sppSolver.m_time.rollover = 0;
    c.m_sppSolver.m_time.taiUtc = 34;  // 2009: GPS - UTC = 15 s
    c.m_sppSolver.m_time.ut1Utc = 0;
    testing::internal::CaptureStdout();
    c.m_sppSolver.init();
    testing::internal::GetCapturedStdout();
    c.m_rsPos = vec3_t<double>{rec.station[0], rec.station[1], rec.station[2]};
    for (const auto& e : rec.ephemerides) c.addEphemeris(&e);

    struct Residual {
        double code = 0;   // m, ionosphere-free code, observed minus OSR
        double phase = 0;  // m, ionosphere-free phase, observed minus OSR
    };
    std::vector<std::map<int, Residual>> residuals;
    int identityChecks = 0;
    for (const fixture::Epoch& e : rec.epochs) {
        const _gps_data gps = fixture::toGpsData(e, nullptr);
        const _trive_data trive = fixture::zeroTrive(static_cast<uint32_t>(e.tow), rec.ephemerides);
        c.addObservationData(&gps);
        ASSERT_TRUE(c.addTriveData(&trive, false));
        gps_osr_t osr;
        testing::internal::CaptureStdout();
        const bool ok = c.solve(&osr, nullptr);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << "epoch " << e.tow;
        ASSERT_EQ(osr.stationId, 4004);
        ASSERT_EQ(osr.tow, e.tow);

        // identities of the formation, on every satellite of every epoch
        const PNTSPPSolver::results_t& r = c.m_sppSolver.m_results;
        for (int i = 0; i < osr.nsv; ++i) {
            const int k = osr.prn[i] - 1;
            EXPECT_NEAR(osr.l1pr[k] - kLambda1 * osr.l1cp[k], -kLambda1 * r.windup[k], 1e-6);
            EXPECT_NEAR(osr.l2pr[k] - kLambda2 * osr.l2cp[k], -kLambda2 * r.windup[k], 1e-6);
            EXPECT_NEAR(osr.l2pr[k] - osr.l1pr[k],
                        (r.rcvApc2[k] - r.satApc2[k]) - (r.rcvApc1[k] - r.satApc1[k]), 1e-6);
            ++identityChecks;
        }

        std::map<int, Residual> res;
        for (const fixture::SatObs& s : e.sats) {
            const int k = s.prn - 1;
            ASSERT_FALSE(std::isnan(osr.l1pr[k])) << "PRN " << s.prn << " at " << e.tow;
            Residual d;
            d.code = (kIf1 * s.C1 + kIf2 * s.P2) - (kIf1 * osr.l1pr[k] + kIf2 * osr.l2pr[k]);
            d.phase = (kIf1 * kLambda1 * s.L1 + kIf2 * kLambda2 * s.L2) -
                      (kIf1 * kLambda1 * osr.l1cp[k] + kIf2 * kLambda2 * osr.l2cp[k]);
            res[s.prn] = d;
        }
        residuals.push_back(res);
    }
    EXPECT_GT(identityChecks, 1000);

    // Code: after removing the common receiver clock of each epoch, within a few metres.
    double worstCode = 0;
    for (const auto& res : residuals) {
        ASSERT_GE(res.size(), 4u);
        std::vector<double> v;
        for (const auto& [prn, d] : res) v.push_back(d.code);
        const double clock = median(v);
        for (const auto& [prn, d] : res) {
            ASSERT_FALSE(std::isnan(d.code)) << "PRN " << prn;
            worstCode = std::max(worstCode, std::fabs(d.code - clock));
        }
    }
    EXPECT_LT(worstCode, 5.0);

    // Phase: differenced between consecutive epochs (the ambiguities cancel), then the common clock
    // change removed, within a few centimetres.
    double worstPhase = 0, sumSquares = 0;
    int differences = 0;
    for (size_t t = 1; t < residuals.size(); ++t) {
        std::map<int, double> dd;
        for (const auto& [prn, d] : residuals[t]) {
            auto it = residuals[t - 1].find(prn);
            if (it != residuals[t - 1].end()) dd[prn] = d.phase - it->second.phase;
        }
        if (dd.size() < 4) continue;
        std::vector<double> v;
        for (const auto& [prn, x] : dd) v.push_back(x);
        const double clock = mean(v);
        for (const auto& [prn, x] : dd) {
            ASSERT_FALSE(std::isnan(x)) << "PRN " << prn;
            worstPhase = std::max(worstPhase, std::fabs(x - clock));
            sumSquares += (x - clock) * (x - clock);
            ++differences;
        }
    }
    EXPECT_GT(differences, 1000);
    EXPECT_LT(worstPhase, 0.03);
    const double rms = std::sqrt(sumSquares / differences);
    EXPECT_LT(rms, 0.01);
    std::cout << "solve mode " << solveMode << ", worst ionosphere-free residuals: code " << worstCode
              << " m, time-differenced phase " << worstPhase << " m (rms " << rms << " m)\n";
}

TEST(ReceiverRecordingTest, LiveStepMatchesTheStationObservations) {
    checkAgainstObservations(SOLVE_APPROX_POSITION);
}

// The asynchronous mode forms the OSR with its own station terms from a code solution's geometry.
TEST(ReceiverRecordingTest, AsynchronousStepMatchesTheStationObservations) {
    checkAgainstObservations(SOLVE_ASYNC);
}

}  // namespace
}  // namespace pnt::v2
