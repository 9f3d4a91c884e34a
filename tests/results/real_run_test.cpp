// The four result files of a real run: the SSR-to-OSR converter steps through the engine tests'
// reference-station recording; the receiver epochs, TRIVE records, OSR positions and ephemerides
// of the run are saved and read back by scipy, Octave and matio, and the values are checked against
// the recording and the records' known corrections.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>

#include "../engine/receiver_fixture.h"
#include "engine/ssr2osr_converter.h"
#include "results/mat_results.h"
#include "results_test_support.h"

namespace {

using results_test::num;
using results_test::TempDir;

constexpr double kLambda1 = 299792458.0 / 1575.42e6;

// The value line of a variable (or struct field) in the scipy description.
std::string valuesOf(const std::string& description, const std::string& name) {
    std::istringstream in(description);
    for (std::string l; std::getline(in, l);) {
        const size_t start = l.find_first_not_of(' ');
        if (start >= 2 && l.compare(start, name.size() + 2, name + ": ") == 0)
            return l.substr(start + name.size() + 2);
    }
    return "";
}

// The numbers of a value line ("dtype (m, n) v v v").
std::vector<std::string> numbers(const std::string& line) {
    std::istringstream in(line.substr(line.find(')') + 1));
    std::vector<std::string> out;
    for (std::string v; in >> v;) out.push_back(v);
    return out;
}

TEST(RealRun, ResultFilesOfTheConverterOnARecording) {
    const fixture::Recording rec = fixture::loadRecording();
    ASSERT_GE(rec.epochs.size(), 20u);

    pnt::v2::SSR2OSRConverter c;
    c.m_interpMode = '1';
    c.m_sppSolver.m_tropoModel = 2;
    c.m_sppSolver.m_gpt3Path = std::string(CORVANE_SHARED_DATA) + "/gpt3";
    c.m_sppSolver.m_time.rollover = 0;
    c.m_sppSolver.m_time.taiUtc = 34;
    c.m_sppSolver.m_time.ut1Utc = 0;
    testing::internal::CaptureStdout();
    c.m_sppSolver.init();
    testing::internal::GetCapturedStdout();
    c.m_rsPos = vec3_t<double>{rec.station[0], rec.station[1], rec.station[2]};
    for (const auto& e : rec.ephemerides) c.addEphemeris(&e);

    std::vector<_gps_data> epochs;
    std::vector<_trive_data> records;
    std::vector<ndarray<double>> positions;
    std::vector<unsigned> tows, ssrEpochs, ephSizes, qualities;
    std::map<int, double> radialOf;  // m, the radial correction given to each PRN
    for (size_t i = 0; i < 20; ++i) {
        const fixture::Epoch& e = rec.epochs[i];
        const _gps_data gps = fixture::toGpsData(e, nullptr);
        const _trive_data zero = fixture::zeroTrive(static_cast<uint32_t>(e.tow), rec.ephemerides);
        std::vector<fixture::SsrSat> sats;
        for (int k = 0; k < zero.ssr.count; ++k) {
            const trive_ssr_t& s = zero.ssr.data[k];
            const double radial = 0.01 * s.PRN;
            radialOf[s.PRN] = radial;
            sats.push_back({s.PRN, s.iode, radial, 0.2, -0.1, 0.5, 0.03, -0.02});
        }
        const _trive_data trive = fixture::makeTrive(static_cast<uint32_t>(e.tow), sats, 3.0, 0.1);
        c.addObservationData(&gps);
        ASSERT_TRUE(c.addTriveData(&trive, false));
        gps_osr_t osr;
        testing::internal::CaptureStdout();
        const bool ok = c.solve(&osr, nullptr);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << "epoch " << e.tow;
        epochs.push_back(gps);
        records.push_back(trive);
        const double xyz[3] = {osr.x, osr.y, osr.z};
        positions.emplace_back(1, 3, xyz);
        tows.push_back(static_cast<unsigned>(osr.tow));
        ssrEpochs.push_back(trive.epoch);
        ephSizes.push_back(static_cast<unsigned>(rec.ephemerides.size()));
        qualities.push_back(static_cast<unsigned>(osr.nsv));
    }

    TempDir dir;
    const std::string pos = dir.file("pos_run.mat"), gps = dir.file("gpsData_run.mat");
    const std::string ssr = dir.file("ssrData_run.mat"), eph = dir.file("ephem_run.mat");
    savePosition2ToMAT(pos, positions, tows, ssrEpochs, ephSizes, qualities);
    saveGPSDataToMAT(gps, epochs, true);
    // Inside the TRIVE grid, where the automatic interpolation of the records' planes is exact.
    const double lat = 37.2, lon = 127.3;
    saveSSRDataToMAT(ssr, records, ssrEpochs, lat, lon, '0', std::vector<int>{});
    saveEphemeridsDataToMAT(eph, rec.ephemerides);

    for (const std::string& f : {pos, gps, ssr, eph}) {
        EXPECT_EQ(results_test::octaveComparison(f), "same\n") << f;
        const std::string matio = results_test::matioListing(f);
        EXPECT_EQ(matio.substr(matio.size() - 9), "status 0\n") << matio;
    }

    // Positions: the station, one row per epoch.
    const std::string p = results_test::scipyDescription(pos);
    const auto xyz = numbers(valuesOf(p, "xyz"));
    ASSERT_EQ(xyz.size(), 60u);
    EXPECT_EQ(xyz[0], num(rec.station[0]));
    EXPECT_EQ(xyz[20], num(rec.station[1]));
    EXPECT_EQ(xyz[59], num(rec.station[2]));
    EXPECT_EQ(numbers(valuesOf(p, "epoch"))[19], num(rec.epochs[19].tow));

    // Receiver epochs: count, week and time, PRNs in observation order, pseudoranges by PRN, phases in
    // metres.
    const std::string g = results_test::scipyDescription(gps);
    const auto time = numbers(valuesOf(g, "GPSTime[0]"));
    const auto prnSv = numbers(valuesOf(g, "PRN_SV[0]"));
    const auto c1 = numbers(valuesOf(g, "PRangeC1[0]"));
    const auto l1 = numbers(valuesOf(g, "CPL1[0]"));
    ASSERT_EQ(time.size(), 60u);
    ASSERT_EQ(c1.size(), 20u * 32);
    for (size_t j = 0; j < 20; ++j) {
        const fixture::Epoch& e = rec.epochs[j];
        EXPECT_EQ(time[j], std::to_string(e.sats.size()));
        EXPECT_EQ(time[20 + j], std::to_string(e.week));
        EXPECT_EQ(time[40 + j], num(e.tow));
        for (size_t s = 0; s < 32; ++s) {
            EXPECT_EQ(prnSv[s * 20 + j], s < e.sats.size() ? std::to_string(e.sats[s].prn) : "nan");
        }
        for (const fixture::SatObs& s : e.sats) {
            const size_t k = static_cast<size_t>(s.prn - 1) * 20 + j;
            EXPECT_EQ(c1[k], num(s.C1));
            EXPECT_NEAR(std::stod(l1[k]), s.L1 * kLambda1, 1e-6);
        }
    }

    // SSR: the given corrections, and the planes of the records at the position.
    const std::string s = results_test::scipyDescription(ssr);
    const auto radial = numbers(valuesOf(s, "radial"));
    const auto iono = numbers(valuesOf(s, "iono"));
    const auto trop = numbers(valuesOf(s, "trop"));
    ASSERT_EQ(radial.size(), 20u * 32);
    for (const auto& [prn, r] : radialOf) {
        EXPECT_EQ(radial[static_cast<size_t>(prn - 1) * 20], num(r)) << prn;
        EXPECT_NEAR(std::stod(iono[static_cast<size_t>(prn - 1) * 20]), 3.0 + 0.01 * lat + 0.02 * lon, 1e-9);
    }
    EXPECT_NEAR(std::stod(trop[0]), 0.1 + 0.001 * lat + 0.002 * lon, 1e-9);

    // Ephemerides: one row per record.
    const std::string ep = results_test::scipyDescription(eph);
    EXPECT_EQ(ep.substr(0, ep.find('\n')),
              "ephems double (" + std::to_string(rec.ephemerides.size()) + ", 25)");
}

}  // namespace
