// The legacy geometry solver: its code solution on real recordings against RTKLIB's rnx2rtkp and
// the current solver, its per-epoch terms against the current solver's, synthetic ranges against
// RTKLIB's DOPs, and its edge cases and messages.
#include "legacy/spp_solver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "captured_output.h"
#include "geometry_fixtures.h"
#include "legacy_epoch.h"
#include "numeric/least_squares.h"
#include "rtklib_reference.h"

using pnt::v1::PNTSPPSolver;

namespace {

constexpr double kC = 299792458.0;
// kAlpha and kBeta sum to 1, so a range common to both frequencies passes through the combination
// unscaled while the first-order ionospheric delay cancels. The noise of each range is multiplied
// by its factor.
constexpr double kAlpha = 2.5457277801631593;
constexpr double kBeta = -1.5457277801631593;

// 3-D distance in metres. Only the first three elements are read, so a may point at a state whose
// fourth element is the clock; b must hold at least three.
double distance(const double* a, const std::vector<double>& b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

// East/north/up of the ECEF vector d at the ECEF position at (RTKLIB's conversions).
void enuOfVector(const double* d, const double* at, double enu[3]) {
    // The rotation needs latitude and longitude in radians, so the position is converted first.
    // Only d is rotated, so it must be a difference of positions, not a position.
    double llh[3];
    rtk_ecef2pos(at, llh);
    rtk_ecef2enu(llh, d, enu);
}

// One parameter set of the suite. The name picks the data files and also becomes the test's
// suffix; rtklib is a key into the epoch's ref map, so it must match an entry there exactly.
struct Recording {
    const char* name;
    int mode;                // observable mode process chooses
    const char* rtklib;      // rnx2rtkp solution with the matching models
    double horizontalLimit;  // m, to it
    double verticalLimit;    // m, to it
    double receiverLimit;    // m, 3-D to the receiver's own (or surveyed) position
    bool thinP2;             // keep three P2 values, so that process chooses C1
};

class LegacyRecording : public testing::TestWithParam<Recording> {};

// Every epoch through process, against rnx2rtkp and against the current code solution.
TEST_P(LegacyRecording, CodeSolutionMatchesRnx2rtkpAndTheCurrentSolver) {
    const Recording& r = GetParam();
    const auto epochs = fixtures::loadSppEpochs(r.name);
    ASSERT_FALSE(epochs.empty());
    const _gnss_ephemeris store = fixtures::makeStore(fixtures::loadEphemerides(r.name));
    // Only the single-frequency mode needs broadcast coefficients. The ionosphere-free mode gets
    // eight zeros, which keeps the pointer valid without adding a delay.
    const std::vector<double> ion =
        r.mode == 1 ? fixtures::loadIonosphere(r.name) : std::vector<double>(8, 0.0);
    PNTSPPSolver legacy;
    legacy.init();
    pnt::v2::PNTSPPSolver current;
    // Both solvers must model the troposphere alike, or the 1e-9 m comparison of the two solutions
    // below could not hold.
    current.m_troposphere.m_model = 1;
    for (const auto& e : epochs) {
        legacy_test::ByPrn obs(e);
        if (r.thinP2) {
            // obs is indexed by PRN - 1 while e.prn is indexed by slot, hence the double lookup.
            // The first three slots keep their P2 and the rest become NaN. obs is rebuilt for each
            // epoch, so e itself stays untouched.
            for (size_t k = 3; k < e.prn.size(); ++k) obs.P2[e.prn[k] - 1] = NAN;
        }
        const std::vector<double>& truth = e.ref.at("receiver");
        // The start is about 3.7 km from the receiver (3, -2 and 1 km along the axes), so a solver
        // that merely returned its starting point would miss every limit below.
        const double pos0[3] = {truth[0] + 3000.0, truth[1] - 2000.0, truth[2] + 1000.0};
        const double weekTow[2] = {static_cast<double>(e.week), e.tow};
        const int n = static_cast<int>(e.prn.size());
        bool ok = false;
        corvane_test::capture([&] {
            ok = legacy.process(pos0, weekTow, n, e.prn.data(), obs.C1, obs.P2, nullptr, store, ion.data(),
                                nullptr, nullptr, nullptr);
        });
        // A fatal assertion, because the state and the sigmas compared below mean nothing for an
        // epoch that was not solved.
        ASSERT_TRUE(ok) << r.name << " " << e.tow;
        EXPECT_EQ(legacy.m_obsMode, r.mode);
        EXPECT_EQ(legacy.m_sppNsv, n);
        EXPECT_EQ(legacy.m_results.nsv, n);
        EXPECT_EQ(legacy.m_sppTow, e.tow);

        // The difference is rotated into east, north, up at the reference position, so that the
        // horizontal and the weaker vertical component can have separate limits.
        double d[3], enu[3];
        const std::vector<double>& ref = e.ref.at(r.rtklib);
        for (int j = 0; j < 3; ++j) d[j] = legacy.m_sppState[j] - ref[j];
        enuOfVector(d, ref.data(), enu);
        EXPECT_LT(std::hypot(enu[0], enu[1]), r.horizontalLimit) << r.name << " " << e.tow;
        EXPECT_LT(std::fabs(enu[2]), r.verticalLimit) << r.name << " " << e.tow;
        EXPECT_LT(distance(legacy.m_sppState, truth), r.receiverLimit) << r.name << " " << e.tow;

        // the current code solution on the same epoch
        test::setEpoch(current, e.week, e.tow);
        // calculateSPPSolution is called directly here, without process, so the epoch, the cleared
        // results and the observable mode have to be set by hand first.
        current.m_results.reset();
        current.m_obsMode = r.mode;
        std::vector<int> prns = e.prn;
        // These arrays are in slot order, unlike the by-PRN arrays given to the legacy process. P2
        // is not thinned here, because the mode has been set explicitly and is not chosen from the
        // number of P2 values.
        std::vector<double> C1 = e.C1, P2 = e.P2;
        current.calculateSPPSolution(pos0, n, prns.data(), C1.data(), P2.data(), nullptr, store, ion.data(),
                                     nullptr);
        // The first four elements are x, y, z and the receiver clock, all in metres; element 4 of
        // the current solution is the PDOP.
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(legacy.m_sppState[j], current.m_solution[j], 1e-9) << j;
        EXPECT_NEAR(legacy.m_pdop, current.m_solution[4], 1e-12);
        // GDOP squared is PDOP squared plus TDOP squared. With PDOP 2 and TDOP 1, for example,
        // GDOP is the square root of 5.
        EXPECT_NEAR(legacy.m_gdop * legacy.m_gdop,
                    legacy.m_pdop * legacy.m_pdop + legacy.m_tdop * legacy.m_tdop, 1e-9);
        for (int j = 0; j < 4; ++j) EXPECT_GT(legacy.m_sppSigma[j], 0.0);
        // Only the three position variances take part. The clock sigma, element 3, is not touched
        // by the rotation from ECEF to east, north, up.
        EXPECT_NEAR(legacy.m_sppSigma[0] * legacy.m_sppSigma[0] +
                        legacy.m_sppSigma[1] * legacy.m_sppSigma[1] +
                        legacy.m_sppSigma[2] * legacy.m_sppSigma[2],
                    legacy.m_sppSigmaEnu[0] * legacy.m_sppSigmaEnu[0] +
                        legacy.m_sppSigmaEnu[1] * legacy.m_sppSigmaEnu[1] +
                        legacy.m_sppSigmaEnu[2] * legacy.m_sppSigmaEnu[2],
                    1e-9)
            << "a rotation keeps the trace";
        // Two index schemes meet here: prn and m_travelTime are read by slot k, azimuth and range
        // by PRN - 1. Mixing them up would read another satellite's value or a NaN.
        for (int k = 0; k < n; ++k) {
            const int p = legacy.m_results.prn[k] - 1;
            EXPECT_EQ(legacy.m_results.prn[k], prns[k]);
            EXPECT_GE(legacy.m_results.azimuth[p], 0.0);
            EXPECT_LT(legacy.m_results.azimuth[p], 360.0);
            EXPECT_FALSE(std::isnan(legacy.m_results.range[p]));
            EXPECT_FALSE(std::isnan(legacy.m_travelTime[k]));
        }
    }
}

// NovAtel OEMV (ionosphere-free C1/P2) and station 0759 (C1 with Klobuchar; P2 thinned to 3).
INSTANTIATE_TEST_SUITE_P(Recordings, LegacyRecording,
                         testing::Values(Recording{"oemv", 2, "if_saas", 1.5, 5.0, 8.0, false},
                                         Recording{"gsi", 1, "l1_klob_saas", 1.5, 2.0, 8.0, true}),
                         [](const testing::TestParamInfo<Recording>& i) {
                             // gtest accepts only letters, digits and underscores in this suffix,
                             // so a recording's name must keep to them and be unique within the
                             // suite.
                             return std::string(i.param.name);
                         });

// A receiver calibration whose variations depend on the zenith angle alone, linearly (m per
// degree of zenith: 1e-4 on L1, 2e-4 on L2), with offsets up, north, east.
apcv_t zenithOnlyCalibration() {
    apcv_t c;
    c.apc1[0] = 0.090;   // up
    c.apc1[1] = 0.002;   // north
    c.apc1[2] = -0.001;  // east
    c.apc2[0] = 0.120;
    c.apc2[1] = 0.001;
    c.apc2[2] = 0.0005;
    for (int a = 0; a < kApcvAzimuths; ++a) {
        for (int z = 0; z < kApcvZeniths; ++z) {
            // Column z stands for a zenith angle of 5 z degrees, so column 12 is 60 degrees with
            // 0.006 m on L1 and 0.012 m on L2. Combined, that is 2.5457 * 0.006 - 1.5457 * 0.012 =
            // -0.0033 m. A linear table is reproduced exactly by linear interpolation, which lets
            // the test below state the expected value in closed form.
            c.apv1[a][z] = 1e-4 * 5.0 * z;
            c.apv2[a][z] = 2e-4 * 5.0 * z;
        }
    }
    return c;
}

// process against the current thirteen-argument process over the OEMV pass, with a calibration and
// an antenna offset: the same terms, the wind-up the same in cycles, whole cycles aside.
TEST(LegacyProcess, TermsEqualTheCurrentSolversOverARealPass) {
    const auto epochs = fixtures::loadSppEpochs("oemv");
    const _gnss_ephemeris store = fixtures::makeStore(fixtures::loadEphemerides("oemv"));
    const apcv_t cal = zenithOnlyCalibration();
    // The offset is ordered up, east, north but the calibration up, north, east. The two must not
    // be indexed alike.
    const double arp[3] = {1.25, 0.03, -0.02};  // up, east, north
    const double ion[8] = {};
    PNTSPPSolver legacy;
    legacy.init();
    pnt::v2::PNTSPPSolver current;
    current.m_tropoModel = 1;
    // The same factors as in the expected values of this test, so that a difference in rcvApv
    // comes from the calculation and not from rounded constants.
    current.m_ifCoeffL1 = kAlpha;
    current.m_ifCoeffL2 = kBeta;
    current.init();
    current.m_time.taiUtc = 37;
    int compared = 0;
    for (const auto& e : epochs) {
        const legacy_test::ByPrn obs(e);
        const std::vector<double>& truth = e.ref.at("receiver");
        const double weekTow[2] = {static_cast<double>(e.week), e.tow};
        const int n = static_cast<int>(e.prn.size());
        bool okLegacy = false, okCurrent = false;
        corvane_test::capture([&] {
            // Both calls get identical inputs. The current process takes one more argument, a null
            // pointer between the calibration and the offset.
            okLegacy = legacy.process(truth.data(), weekTow, n, e.prn.data(), obs.C1, obs.P2, nullptr, store,
                                      ion, nullptr, &cal, arp);
            okCurrent = current.process(truth.data(), weekTow, n, e.prn.data(), obs.C1, obs.P2, nullptr,
                                        store, ion, nullptr, &cal, nullptr, arp);
        });
        ASSERT_TRUE(okLegacy);
        ASSERT_TRUE(okCurrent);
        const auto& a = legacy.m_results;
        const auto& b = current.m_results;
        ASSERT_EQ(a.nsv, b.nsv);
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(a.pos[j], b.pos[j], 1e-9);
        for (int k = 0; k < a.nsv; ++k) {
            // Fatal, because p below is taken from the legacy list and indexes both result sets;
            // with another PRN in this slot the comparisons would be meaningless.
            ASSERT_EQ(a.prn[k], b.prn[k]);
            const int p = a.prn[k] - 1;
            EXPECT_NEAR(a.range[p], b.range[p], 1e-9);
            EXPECT_NEAR(a.slantZHD[p], b.slantZHD[p], 1e-9);
            EXPECT_NEAR(a.mfw[p], b.mfw[p], 1e-12);
            EXPECT_NEAR(a.satclk[p], b.satclk[p], 1e-9);
            EXPECT_EQ(a.iode[p], b.iode[p]);
            EXPECT_NEAR(a.relativisticDelay[p], b.relativisticDelay[p], 1e-9);
            EXPECT_NEAR(a.rcvApv[p], b.rcvApv[p], 1e-9);
            EXPECT_EQ(a.elevation[p], b.elevation[p]);
            EXPECT_EQ(a.azimuth[p], b.azimuth[p]);
            for (int j = 0; j < 3; ++j) {
                EXPECT_NEAR(a.los[p][j], b.los[p][j], 1e-12);
                EXPECT_NEAR(a.losRAC[p][j], b.losRAC[p][j], 1e-12);
            }
            // the grid is read at the zenith angle 90 - elevation
            EXPECT_NEAR(a.rcvApv[p], (kAlpha * 1e-4 + kBeta * 2e-4) * (90.0 - a.elevation[p]), 1e-12);
            // The legacy state is in radians and the current wind-up in cycles. A state of 2 pi +
            // 0.1 rad is 1.0159 cycles; against 0.0159 the difference is 1, which the next check
            // accepts because it tests only the distance to the nearest integer.
            const double cycles = a.windupState[p] / (2 * M_PI) - b.windup[p];
            EXPECT_NEAR(cycles, std::round(cycles), 1e-9) << "PRN " << p + 1 << " at " << e.tow;
            ++compared;
        }
    }
    // Guards against a pass without substance: with few or no satellites in the results the loops
    // above would compare next to nothing and still succeed.
    EXPECT_GT(compared, 100);
}

// The station position: tide, then the offset (up, east, north) and the ionosphere-free phase
// centre (calibration up, north, east) as east, north, up; the offset also without a calibration.
TEST(LegacyProcess, AntennaOffsetsMoveThePositionEastNorthUp) {
    const auto epochs = fixtures::loadSppEpochs("oemv");
    const _gnss_ephemeris store = fixtures::makeStore(fixtures::loadEphemerides("oemv"));
    const auto& e = epochs.front();
    const legacy_test::ByPrn obs(e);
    const std::vector<double>& truth = e.ref.at("receiver");
    const double weekTow[2] = {static_cast<double>(e.week), e.tow};
    const int n = static_cast<int>(e.prn.size());
    const apcv_t cal = zenithOnlyCalibration();
    const double arp[3] = {1.25, 0.03, -0.02};  // up, east, north
    const double zeros[3] = {0, 0, 0};
    struct Case {
        const apcv_t* cal;
        const double* arp;
        double east, north, up;  // m, expected shift from approximate position plus tide
    };
    // With this calibration the combined phase centre is -0.0033 m east, 0.0035 m north and 0.0436
    // m up. Up, for instance, is 2.5457 * 0.090 - 1.5457 * 0.120.
    const double ifE = kAlpha * cal.apc1[2] + kBeta * cal.apc2[2];
    const double ifN = kAlpha * cal.apc1[1] + kBeta * cal.apc2[1];
    const double ifU = kAlpha * cal.apc1[0] + kBeta * cal.apc2[0];
    // The first two cases show that a null offset acts like a zero one. The last shows that offset
    // and phase centre simply add, 1.25 + 0.0436 m upwards.
    const Case cases[] = {
        {nullptr, nullptr, 0, 0, 0},
        {nullptr, zeros, 0, 0, 0},
        {nullptr, arp, 0.03, -0.02, 1.25},
        {&cal, nullptr, ifE, ifN, ifU},
        {&cal, arp, 0.03 + ifE, -0.02 + ifN, 1.25 + ifU},
    };
    for (const Case& c : cases) {
        // A new solver for each case, so that no result or wind-up state of the previous case can
        // carry over.
        PNTSPPSolver s;
        s.init();
        bool ok = false;
        corvane_test::capture([&] {
            ok = s.process(truth.data(), weekTow, n, e.prn.data(), obs.C1, obs.P2, nullptr, store, zeros,
                           nullptr, c.cal, c.arp);
        });
        ASSERT_TRUE(ok);
        double tide[3];
        // This call takes no time argument, so it is made after process on the same solver, at the
        // epoch that process has left there.
        s.calculateSolidTideError(truth.data(), tide);
        double d[3], enu[3];
        // With the approximate position and the tide taken off, only the antenna shift remains,
        // and it can be compared in east, north, up.
        for (int j = 0; j < 3; ++j) d[j] = s.m_results.pos[j] - truth[j] - tide[j];
        enuOfVector(d, truth.data(), enu);
        EXPECT_NEAR(enu[0], c.east, 1e-6);
        EXPECT_NEAR(enu[1], c.north, 1e-6);
        EXPECT_NEAR(enu[2], c.up, 1e-6);
        for (int k = 0; k < s.m_results.nsv; ++k) {
            const int p = s.m_results.prn[k] - 1;
            // Without a calibration the variations must be exactly 0 and not NaN, so that they can
            // be added to a range unconditionally.
            if (c.cal == nullptr) {
                EXPECT_EQ(s.m_results.rcvApv[p], 0.0);
            }
        }
    }

    // a non-finite offset is refused
    const double bad[3] = {1.0, NAN, 0.0};
    PNTSPPSolver s;
    s.init();
    // One NaN component is enough for the refusal. capture hands back the return value together
    // with the text of both output streams.
    const auto out = corvane_test::capture([&] {
        return s.process(truth.data(), weekTow, n, e.prn.data(), obs.C1, obs.P2, nullptr, store, zeros,
                         nullptr, nullptr, bad);
    });
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.err, "PNTSPPSolver::process:: antenna offset is not finite\n");
}

// Four satellites solve, three do not; three finite P2 select C1 with Klobuchar, four the
// ionosphere-free combination.
TEST(LegacyProcess, SatelliteCountsAndTheObservableChoice) {
    const auto epochs = fixtures::loadSppEpochs("oemv");
    const _gnss_ephemeris store = fixtures::makeStore(fixtures::loadEphemerides("oemv"));
    const auto& e = epochs.front();
    legacy_test::ByPrn obs(e);
    const std::vector<double>& truth = e.ref.at("receiver");
    const double weekTow[2] = {static_cast<double>(e.week), e.tow};
    const double ion[8] = {};
    // Five satellites are needed so that run(4) is a true subset of the epoch and the later run
    // over all n does not print the visibility message.
    ASSERT_GE(e.prn.size(), 5u);
    PNTSPPSolver s;
    s.init();

    // obs and s are captured by reference: edits of obs.P2 further down reach the next run, and
    // the solver keeps its state from one run to the next.
    auto run = [&](int n) {
        return corvane_test::capture([&] {
            return s.process(truth.data(), weekTow, n, e.prn.data(), obs.C1, obs.P2, nullptr, store, ion,
                             nullptr, nullptr, nullptr);
        });
    };
    // The visibility message is printed at four satellites, yet the solution goes ahead and
    // process returns true. The message alone therefore does not mean failure.
    auto four = run(4);
    EXPECT_TRUE(four.ok);
    EXPECT_EQ(s.m_sppNsv, 4);
    EXPECT_EQ(s.m_obsMode, PNTSPPSolver::OBSMODE_C1P2);
    EXPECT_EQ(four.err, "PNTSPPSolver::process: Not Enough Visible Satellite more than 5\n");
    EXPECT_EQ(four.out, "");

    auto three = run(3);
    EXPECT_FALSE(three.ok);
    // The previous run solved on this same solver, so these checks also show that a failed run
    // clears the old solution to NaN instead of leaving it to be taken for a new one.
    EXPECT_EQ(s.m_sppNsv, 0);
    EXPECT_TRUE(std::isnan(s.m_sppState[0]));
    EXPECT_TRUE(std::isnan(s.m_pdop));
    EXPECT_EQ(three.err,
              "PNTSPPSolver::process: Not Enough Visible Satellite more than 5\n"
              "PNTSPPSolver::process:: nsv<4 after calculateSPPSolution()\n");
    EXPECT_EQ(three.out, "Not Enough P2 measurement more than 3. Trying to use C1 instead of C1P2\n");
    // m_results.nsv still counts the three satellites although m_sppNsv is 0. Satellite clock and
    // ephemeris issue are already filled when the solution fails; the ranges, which need a
    // position, are not.
    EXPECT_EQ(s.m_results.nsv, 3);
    EXPECT_FALSE(std::isnan(s.m_results.satclk[e.prn[0] - 1]));
    EXPECT_FALSE(std::isnan(s.m_results.iode[e.prn[0] - 1]));
    EXPECT_TRUE(std::isnan(s.m_results.range[e.prn[0] - 1]));

    // three finite P2 among all satellites: C1 with the Klobuchar delay
    const int n = static_cast<int>(e.prn.size());
    // Slots 0 to 2 keep their P2, so the count of finite values is three although all n satellites
    // still have C1.
    for (int k = 3; k < n; ++k) obs.P2[e.prn[k] - 1] = NAN;
    auto c1 = run(n);
    EXPECT_TRUE(c1.ok);
    EXPECT_EQ(s.m_obsMode, PNTSPPSolver::OBSMODE_C1);
    EXPECT_EQ(c1.out, "Not Enough P2 measurement more than 3. Trying to use C1 instead of C1P2\n");
    // The fourth P2 comes back from the slot-ordered original. Four finite values are enough for
    // the combination, and the mode returns from C1, so it is chosen anew at each call.
    obs.P2[e.prn[3] - 1] = e.P2[3];
    auto c1p2 = run(n);
    EXPECT_TRUE(c1p2.ok);
    EXPECT_EQ(s.m_obsMode, PNTSPPSolver::OBSMODE_C1P2);
    EXPECT_EQ(c1p2.out, "");
}

// reset keeps the azimuths (and the wind-up) of PRNs that leave the epoch.
TEST(LegacyProcess, ResetKeepsAzimuths) {
    const auto epochs = fixtures::loadSppEpochs("oemv");
    const _gnss_ephemeris store = fixtures::makeStore(fixtures::loadEphemerides("oemv"));
    const auto& e = epochs.front();
    const legacy_test::ByPrn obs(e);
    const double weekTow[2] = {static_cast<double>(e.week), e.tow};
    const double ion[8] = {};
    const int n = static_cast<int>(e.prn.size());
    PNTSPPSolver s;
    s.init();
    corvane_test::capture([&] {
        s.process(e.ref.at("receiver").data(), weekTow, n, e.prn.data(), obs.C1, obs.P2, nullptr, store, ion,
                  nullptr, nullptr, nullptr);
    });
    // The last slot is dropped by passing n - 1 to the second call, with the arrays unchanged.
    const int gone = e.prn[n - 1] - 1;
    const double azimuth = s.m_results.azimuth[gone];
    // A NaN is not equal to itself, so the equality check after the second call would be useless
    // if the first had left no azimuth.
    ASSERT_FALSE(std::isnan(azimuth));
    corvane_test::capture([&] {
        s.process(e.ref.at("receiver").data(), weekTow, n - 1, e.prn.data(), obs.C1, obs.P2, nullptr, store,
                  ion, nullptr, nullptr, nullptr);
    });
    EXPECT_EQ(s.m_results.azimuth[gone], azimuth);
    EXPECT_TRUE(std::isnan(s.m_results.elevation[gone]));
    EXPECT_TRUE(std::isnan(s.m_results.range[gone]));
    // The wind-up does not survive the whole of process: calculatePhaseWindUpError sets the state
    // of PRNs absent from the epoch to 0, as WindupStateAndContinuity checks directly.
    EXPECT_EQ(s.m_results.windupState[gone], 0.0) << "a satellite that left restarts its wind-up";
}

using LegacyProcessDeathTest = testing::Test;
// gtest runs suites whose names end in DeathTest before the others, which is what the alias above
// provides.
TEST_F(LegacyProcessDeathTest, ApproximatePositionIsRequired) {
    PNTSPPSolver s;
    const _gnss_ephemeris store;
    const double weekTow[2] = {1562, 515220};
    int prns[5] = {1, 2, 3, 4, 5};
    double c1[MAXGPS] = {}, p2[MAXGPS] = {};
    // A null position must end the program, not return false. gtest runs the statement in a child
    // process and matches its stderr against the text as a regular expression, so the dots match
    // any character.
    EXPECT_DEATH(s.process<_gnss_ephemeris>(nullptr, weekTow, 5, prns, c1, p2, nullptr, store, nullptr,
                                            nullptr, nullptr, nullptr),
                 "must set the approx. user position in the current version");
}

// Synthetic ranges from RTKLIB's orbits: the solution returns the truth and its DOPs equal
// RTKLIB's dops().
TEST(LegacySpp, SyntheticRangesAndDops) {
    const auto ephs = fixtures::loadEphemerides("oemv");
    const _gnss_ephemeris store = fixtures::makeStore(ephs);
    const double truth[3] = {-3869297.0, 3436571.4, 3717369.9};
    const double clock = 1234.5;  // m
    const int week = 1562;
    const double t = 515220.0;
    PNTSPPSolver s;
    s.init();
    legacy_test::setEpoch(s, week, t);
    double llh[3];
    rtk_ecef2pos(truth, llh);
    std::vector<int> prns;
    std::vector<double> C1, azel;
    // A receiver clock that is ahead by 1234.5 m, or 4.12 microseconds, stamps the signal late.
    // The true reception time is therefore that much before t.
    const double tGps = t - clock / kC;
    for (const auto& eph : ephs) {
        const rtk_eph_t reph = toRtklib(eph);
        double tau = 0.075, rs[3], dts = 0, var = 0, e[3], r = 0;
        // Light-time iteration: the orbit is evaluated at reception minus travel time, and the new
        // range gives the next travel time. A satellite moves at a few km/s, so each pass cuts the
        // error by a factor of about 1e5 and ten passes are ample. rtk_geodist includes the Earth
        // rotation term and leaves the unit vector in e.
        for (int it = 0; it < 10; ++it) {
            rtk_eph2pos(rtk_gpst2time(week, tGps - tau), &reph, rs, &dts, &var);
            r = rtk_geodist(rs, truth, e);
            tau = r / kC;
        }
        double ae[2];
        rtk_satazel(llh, e, ae);
        double el = 0, az = 0;
        // This elevation comes from the solver's own function and feeds its own troposphere model,
        // so the simulated delay is the one the solver will remove. The angles for the DOPs come
        // from RTKLIB instead.
        PNTSPPSolver::elevazpsr(truth, llh, e, &el, &az);
        const double trop = s.m_tropo.process(s.m_time.mjd, llh, el, s.m_time.doy);
        prns.push_back(eph.PRN);
        // The pseudorange grows with the receiver clock and shrinks with the satellite clock: a
        // satellite 1e-4 s ahead shortens it by 29979 m. For a single frequency the group delay is
        // taken off the satellite clock. No ionospheric delay is added, which matches the null
        // coefficients passed below.
        C1.push_back(r + clock - (dts - eph.tgd) * kC + trop);
        azel.push_back(ae[0]);
        azel.push_back(ae[1]);
    }
    std::vector<double> P2(C1.size(), NAN);
    s.m_obsMode = PNTSPPSolver::OBSMODE_RAW;
    // About 8.7 km from the truth, so the solution has to converge over several kilometres.
    const double pos0[3] = {truth[0] + 5000.0, truth[1] + 5000.0, truth[2] - 5000.0};
    s.calculateSPPSolution(pos0, static_cast<int>(prns.size()), prns.data(), C1.data(), P2.data(), nullptr,
                           store, nullptr, nullptr);
    // The DOPs can agree only if both sides use the same satellites, so none may have been
    // dropped.
    ASSERT_EQ(s.m_sppNsv, static_cast<int>(prns.size()));
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(s.m_sppState[j], truth[j], 0.1);
    EXPECT_NEAR(s.m_sppState[3], clock, 0.1);
    double dop[4];
    rtk_dops(static_cast<int>(prns.size()), azel.data(), 0.0, dop);  // GDOP, PDOP, HDOP, VDOP
    EXPECT_NEAR(s.m_gdop, dop[0], 1e-3);
    EXPECT_NEAR(s.m_pdop, dop[1], 1e-3);
    // RTKLIB returns no TDOP, so it is recovered from GDOP squared minus PDOP squared.
    EXPECT_NEAR(s.m_tdop, std::sqrt(dop[0] * dop[0] - dop[1] * dop[1]), 1e-3);
}

// The by-PRN, by-slot and single-value weight forms differ only at the threshold; the code
// solution's weight 1/(0.3/s)^2 is the by-PRN model 3 at 30 degrees.
TEST(LegacyModels, WeightFormsDifferOnlyAtTheThreshold) {
    const int prns[1] = {7};
    double byPrnEl[MAXGPS] = {};
    for (double e : {29.9, 30.0, 30.1, 60.0}) {
        byPrnEl[6] = e;
        double wPrn = 0, wSlot = 0;
        PNTSPPSolver::weightmodel(0.0, 0.3, prns, byPrnEl, 1, &wPrn, 3, 30.0);
        PNTSPPSolver::weightmodel(0.0, 0.3, &e, 1, &wSlot, 3, 30.0);
        const double wOne = PNTSPPSolver::weightmodel(0.0, 0.3, e, 3, 30.0);
        const double s = std::sin(e * M_PI / 180.0);
        // Model 3 gives s^2 / 0.09 below the threshold and s / 0.09 above it. At exactly 30
        // degrees, where s is 0.5, the by-PRN form already takes the upper branch (5.56), while
        // the by-slot and single-value forms still take the lower one (2.78).
        const double code = e < 30 ? 1 / std::pow(0.3 / s, 2) : 1 / std::pow(0.3 / std::sqrt(s), 2);
        EXPECT_NEAR(wPrn, code, 1e-12) << e;
        EXPECT_EQ(wSlot, wOne) << e;
        if (e == 30.0) {
            EXPECT_NEAR(wSlot, 1 / std::pow(0.3 / s, 2), 1e-12);
            EXPECT_NE(wSlot, wPrn);
        } else {
            EXPECT_NEAR(wSlot, wPrn, 1e-12) << e;
        }
    }
    // The single-value form has to return something for an unknown model and gives the neutral
    // weight 1.0. The array form below writes nothing, so its caller must have initialised the
    // weights.
    EXPECT_EQ(PNTSPPSolver::weightmodel(0.1, 0.3, 45.0, 9, 30.0), 1.0);
    double w = -1;
    PNTSPPSolver::weightmodel(0.1, 0.3, byPrnEl, 1, &w, 9, 30.0);
    EXPECT_EQ(w, -1.0) << "other models leave the weights unwritten";
}

// Checks the sign, unit and index of the code biases in the ionosphere-free combination, then the
// fallback when the mode asks for P1 but none is given.
TEST(LegacyModels, CombinationWithBiasesAndWithoutP1) {
    PNTSPPSolver s;
    const int prns[2] = {3, 17};
    double dcb[MAXGPS] = {};
    // The biases are in nanoseconds, indexed by PRN - 1, and are added to C1 before it is
    // combined. PRN 3's 2 ns are 0.5996 m on C1 and, times kAlpha, 1.526 m in the result.
    dcb[2] = 2.0;
    dcb[16] = -1.0;
    double C1[2] = {2.0e7, 2.1e7};
    const double P2[2] = {2.0e7 + 3.0, 2.1e7 + 4.0};
    s.m_obsMode = PNTSPPSolver::OBSMODE_C1P2;
    double out[2];
    s.combination(2, prns, C1, P2, nullptr, dcb, out);
    // The expected values are built from literals, not from C1, so they hold whether or not
    // combination writes the corrected range back into its argument.
    EXPECT_NEAR(out[0], (2.0e7 + 2.0 * 1e-9 * kC) * kAlpha + P2[0] * kBeta, 1e-6);
    EXPECT_NEAR(out[1], (2.1e7 - 1.0 * 1e-9 * kC) * kAlpha + P2[1] * kBeta, 1e-6);

    s.m_obsMode = PNTSPPSolver::OBSMODE_P1P2;
    double C1b[2] = {1, 2};
    // Without P1 the solver prints a message, switches m_obsMode to C1 for good and leaves the C1
    // values as they were. The output pointer may be null on this path.
    const auto c = corvane_test::capture([&] { s.combination(2, prns, C1b, P2, nullptr, nullptr, nullptr); });
    EXPECT_EQ(c.out, "PNTSPPSolver::combination: PRangeP1 is null\n");
    EXPECT_EQ(s.m_obsMode, PNTSPPSolver::OBSMODE_C1);
    EXPECT_EQ(C1b[0], 1.0);
    EXPECT_EQ(C1b[1], 2.0);
}

// The grid value at its edges: zenith 90 on the last column pair's 89.999 point, azimuth 360 as
// 0, -5 as 355, a NaN angle 0.
TEST(LegacyModels, InterpapvAtTheGridEdges) {
    double grid[73 * 19];
    for (int a = 0; a < 73; ++a) {
        // Rows are azimuths and columns zeniths, both in steps of 5 degrees. The square in z makes
        // a wrong column or fraction visible, and row 72 differs from row 0 by 0.72, so reading
        // 360 degrees from the last row would be noticed.
        for (int z = 0; z < 19; ++z) grid[a * 19 + z] = 0.01 * a + 0.001 * z * z;
    }
    auto cell = [&](int a, int z) { return grid[a * 19 + z]; };
    // A zenith of 90 is held at 89.999, and 89.999 / 5 = 17.9998 gives column 17 and the fraction
    // 0.9998. The upper neighbour is then column 18, the last one, and nothing beyond the table is
    // read.
    const double fz = 0.9998000000000005;
    struct Case {
        double zenith, azimuth, expected;
    };
    // At zenith 12.5 and azimuth 7.5 the point lies midway between rows 1 and 2 and columns 2 and
    // 3, so the result is the mean of 0.014, 0.024, 0.019 and 0.029, which is 0.0215. A negative
    // zenith is held at 0.
    const Case cases[] = {
        {90.0, 0.0, cell(0, 17) * (1 - fz) + cell(0, 18) * fz},
        {10.0, 360.0, cell(0, 2)},
        {10.0, -5.0, cell(71, 2)},
        {12.5, 7.5, 0.25 * (cell(1, 2) + cell(2, 2) + cell(1, 3) + cell(2, 3))},
        {-3.0, 0.0, cell(0, 0)},
        {NAN, 0.0, 0.0},
        {10.0, NAN, 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(pnt::v1::interpapv(grid, c.zenith, c.azimuth), c.expected, 1e-12)
            << c.zenith << " " << c.azimuth;
    }
    PNTSPPSolver s;
    // With the same grid for both frequencies the factors add up to 1, so the result is the grid
    // value itself, 0.004.
    EXPECT_NEAR(s.calculateAntennaPhaseCenterCorrection(grid, grid, 10.0, 360.0),
                (kAlpha + kBeta) * cell(0, 2), 1e-12);
}

// The Shapiro delay of the worked example: rs 2.66e7 m, rr 6.37e6 m, range 2.2e7 m.
TEST(LegacyModels, ShapiroDelayOfTheWorkedExample) {
    PNTSPPSolver s;
    s.m_results.reset();
    s.m_results.nsv = 1;
    s.m_results.prn[0] = 7;
    s.m_satPos[0][0] = 2.66e7;
    s.m_satPos[0][1] = 0;
    s.m_satPos[0][2] = 0;
    // The range is stored by PRN - 1 and the satellite position by slot. It is deliberately
    // independent here: the two positions are 2.735e7 m apart, so the expected value also shows
    // that the stored range is used.
    s.m_results.range[6] = 2.2e7;
    const double rcv[3] = {0, 6.37e6, 0};
    s.calculateRelativisticPathDelayError(rcv);
    EXPECT_NEAR(s.m_results.relativisticDelay[6], 0.01430, 5e-6);
    // The sums are 2.66e7 + 0.637e7 + 2.2e7 = 5.497e7 and, with the range subtracted, 1.097e7. The
    // logarithm of their ratio is 1.6116, and times 2 GM / c^2 = 0.00887 m this gives 0.0143 m.
    EXPECT_NEAR(s.m_results.relativisticDelay[6], 0.008870056078235341 * std::log(5.497e7 / 1.097e7), 1e-12);
}

// Wind-up: a satellite at x = 0 gets 0, a PRN that left restarts at 0, and the state continues
// by whole turns nearest the previous value.
TEST(LegacyModels, WindupStateAndContinuity) {
    const auto ephs = fixtures::loadEphemerides("oemv");
    const _gnss_ephemeris store = fixtures::makeStore(ephs);
    const double rcv[3] = {-3869297.0, 3436571.4, 3717369.9};
    PNTSPPSolver s;
    s.init();
    legacy_test::setEpoch(s, 1562, 515220.0);
    // the satellite states of two PRNs from the light time
    const int prns[2] = {3, 22};
    double rec[MAXSAT * pnt::v2::kNavRecord], tau[MAXSAT];
    const double pr[2] = {2.2e7, 2.2e7};
    // The pseudoranges of 2.2e7 m only supply a travel time of about 0.073 s. In each record of
    // kNavRecord doubles the position starts at element 1, which explains the offset in the copy
    // below.
    pnt::v1::calculateNav(2, 1562, 515220.0, prns, pr, store, rec, tau);
    s.m_results.reset();
    s.m_results.nsv = 3;
    s.m_results.prn[0] = 3;
    s.m_results.prn[1] = 22;
    s.m_results.prn[2] = 9;
    for (int k = 0; k < 2; ++k) {
        for (int j = 0; j < 3; ++j) s.m_satPos[k][j] = rec[pnt::v2::kNavRecord * k + 1 + j];
    }
    s.m_satPos[2][0] = 0;  // x exactly 0
    s.m_satPos[2][1] = 2.0e7;
    s.m_satPos[2][2] = 1.0e7;
    s.m_results.windupState[4] = 1.5;  // PRN 5, absent
    double out[MAXGPS];
    s.calculatePhaseWindUpError(rcv, out);
    EXPECT_EQ(s.m_results.windupState[8], 0.0);
    EXPECT_EQ(out[8], 0.0);
    // An absent PRN has its state set to 0 but its output to NaN, whereas the present satellite at
    // x = 0 gets 0 in both. A caller can thus tell the two apart only by the output.
    EXPECT_EQ(s.m_results.windupState[4], 0.0);
    EXPECT_TRUE(std::isnan(out[4]));
    const double phi = s.m_results.windupState[21];
    // PRN 22 starts from a state of 0, so no whole turn may be added and the first value must lie
    // within half a turn. The later checks rely on phi being this principal angle.
    ASSERT_LE(std::fabs(phi), M_PI);
    EXPECT_NEAR(out[21], phi / (2 * M_PI), 1e-15);

    // a state 3 turns and 0.5 rad away: the value continues 3 turns away
    s.m_results.windupState[21] = phi + 6 * M_PI + 0.5;
    // The geometry is unchanged, so the angle is phi again. The previous state lies 3 + 0.5 / (2
    // pi) = 3.08 turns above it, which rounds to 3. The output may be null; the state is updated
    // all the same.
    s.calculatePhaseWindUpError(rcv, nullptr);
    EXPECT_NEAR(s.m_results.windupState[21], phi + 6 * M_PI, 1e-9);
    // from just below +pi to the same angle seen past -pi: one whole turn added
    s.m_results.windupState[21] = phi - 2 * M_PI + 0.06;
    // Here the previous state is 0.99 turns below phi, which rounds to one turn down. The state
    // moves by only 0.06 rad instead of jumping by almost a full cycle.
    s.calculatePhaseWindUpError(rcv, nullptr);
    EXPECT_NEAR(s.m_results.windupState[21], phi - 2 * M_PI, 1e-9);
}

}  // namespace

namespace {

// One case of code_figures_references.txt.
struct FiguresCase {
    int n = 0;
    double llh[3];                        // rad, rad, m
    std::vector<double> az, el, w;        // deg, deg, weight
    double sigma[4], sigmaEnu[3], dx[2];  // numpy's values
};

// Reads tokens separated by white space. A lone # skips the rest of its line; any other word is
// taken as a case label and dropped, and the numbers follow in the fixed order read below. A #
// joined to its text would be mistaken for a label.
std::vector<FiguresCase> loadFiguresCases() {
    std::ifstream in(std::string(CORVANE_TEST_DATA) + "/code_figures_references.txt");
    // ASSERT macros cannot be used in a function that returns a value, so the failure is only
    // recorded. The empty vector then stops the test at its check for four cases.
    if (!in) ADD_FAILURE() << "missing code_figures_references.txt";
    std::vector<FiguresCase> cases;
    std::string word;
    while (in >> word) {
        if (word == "#") {
            std::getline(in, word);
            continue;
        }
        FiguresCase c;
        double latDeg = 0, lonDeg = 0;
        in >> c.n >> latDeg >> lonDeg >> c.llh[2];
        c.llh[0] = latDeg * M_PI / 180;
        c.llh[1] = lonDeg * M_PI / 180;
        c.az.resize(c.n);
        c.el.resize(c.n);
        c.w.resize(c.n);
        for (int k = 0; k < c.n; ++k) in >> c.az[k] >> c.el[k] >> c.w[k];
        for (double& v : c.sigma) in >> v;
        for (double& v : c.sigmaEnu) in >> v;
        for (double& v : c.dx) in >> v;
        cases.push_back(c);
    }
    return cases;
}

}  // namespace

// The figures step on rows made from azimuths and elevations (ENU turned to ECEF, clock column 1):
// DOPs equal RTKLIB's dops(), the sigmas numpy's, and one weighted update numpy's lstsq.
TEST(LegacySpp, FiguresStepAgainstRtklibAndNumpy) {
    const auto cases = loadFiguresCases();
    ASSERT_EQ(cases.size(), 4u);
    for (const FiguresCase& c : cases) {
        double pos[3];
        rtk_pos2ecef(c.llh, pos);
        std::vector<double> G(4 * c.n), azel(2 * c.n);
        for (int k = 0; k < c.n; ++k) {
            const double a = c.az[k] * M_PI / 180, e = c.el[k] * M_PI / 180;
            // Azimuth counts clockwise from north, so its sine goes with east: azimuth 90 at
            // elevation 0 gives (1, 0, 0).
            const double enu[3] = {std::cos(e) * std::sin(a), std::cos(e) * std::cos(a), std::sin(e)};
            double u[3];
            rtk_enu2ecef(c.llh, enu, u);
            // The range shrinks when the receiver moves towards the satellite, hence the minus
            // sign. The clock column is 1 because the clock is expressed in metres.
            for (int j = 0; j < 3; ++j) G[4 * k + j] = -u[j];
            G[4 * k + 3] = 1.0;
            azel[2 * k] = a;
            azel[2 * k + 1] = e;
        }
        // Order of the figures, as checked below: PDOP, TDOP, GDOP, horizontal and vertical sigma,
        // four sigmas for x, y, z and clock, then three for east, north and up.
        double f[12];
        pnt::v2::codeSolutionFigures(G.data(), c.n, c.w.data(), pos, f);
        double dop[4];
        rtk_dops(c.n, azel.data(), 0.0, dop);  // GDOP, PDOP, HDOP, VDOP
        // rtk_dops takes no weights, so the DOPs must depend on the geometry alone even though c.w
        // is passed; the weights enter only the sigmas.
        EXPECT_NEAR(f[2], dop[0], 1e-10);
        EXPECT_NEAR(f[0], dop[1], 1e-10);
        EXPECT_NEAR(f[1], std::sqrt(dop[0] * dop[0] - dop[1] * dop[1]), 1e-10);
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(f[5 + j], c.sigma[j], 1e-10 * c.sigma[j]) << j;
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(f[9 + j], c.sigmaEnu[j], 1e-9 * c.sigmaEnu[j]) << j;
        const double horizontal2 = c.sigmaEnu[0] * c.sigmaEnu[0] + c.sigmaEnu[1] * c.sigmaEnu[1];
        EXPECT_NEAR(f[3] * f[3], horizontal2, 1e-9 * horizontal2);
        EXPECT_NEAR(f[4], c.sigmaEnu[2], 1e-9 * c.sigmaEnu[2]);

        // one update of the code solution: the weighted normal equations solved by la::lstsq 'l'
        double N[16] = {}, b[4] = {}, dx[4];
        for (int k = 0; k < c.n; ++k) {
            // Made-up residuals, -2.5 to 1.5 for five satellites. The reference dx belongs to
            // exactly this rule, so changing it means computing the file's values again.
            const double v = k - c.n / 2.0;
            for (int i = 0; i < 4; ++i) {
                for (int j = 0; j < 4; ++j) N[4 * i + j] += G[4 * k + i] * c.w[k] * G[4 * k + j];
                b[i] += G[4 * k + i] * c.w[k] * v;
            }
        }
        // Only the first two of the four unknowns are compared, since the reference file holds
        // just those.
        ASSERT_TRUE(la::lstsq(N, 4, 4, b, dx, 1, 'l', 0.0));
        EXPECT_NEAR(dx[0], c.dx[0], 1e-9);
        EXPECT_NEAR(dx[1], c.dx[1], 1e-9);
    }
    // a singular geometry: NaN figures
    const double rows[16] = {0, 0, -1, 1, 0, 0, -1, 1, 0, 0, -1, 1, 0, 0, -1, 1};
    // Four identical rows have rank 1, so the normal matrix cannot be inverted. f starts
    // uninitialised, which means the function itself has to write NaN into all twelve elements.
    const double w[4] = {1, 1, 1, 1};
    const double pos[3] = {6378137.0, 0, 0};
    double f[12];
    pnt::v2::codeSolutionFigures(rows, 4, w, pos, f);
    for (double v : f) EXPECT_TRUE(std::isnan(v));
}
