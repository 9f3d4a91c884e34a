// Tests of the atmosphere models: Klobuchar, Saastamoinen, UNB3m, Niell and GMF against RTKLIB,
// the IERS reference routine and published values.
#include "gnss/atmosphere.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gnss/nav_records.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kD2R = kPi / 180.0;

// Moment of day-of-year doy (1 = 1 January 0h) of 2010 in RTKLIB's time.
rtk_gtime_t dayOfYear(double doy) {
    const double ep[6] = {2010, 1, 1, 0, 0, 0};
    rtk_gtime_t t = rtk_epoch2time(ep);
    const double s = (doy - 1.0) * 86400.0;
    t.time += static_cast<time_t>(std::floor(s));
    t.sec = s - std::floor(s);
    return t;
}

// A small deterministic sequence in [0, 1).
struct Sequence {
    unsigned s = 12345;
    double next() {
        s = s * 1103515245u + 12345u;
        return ((s >> 8) & 0xFFFFFF) / 16777216.0;
    }
};

// One row of the table the IERS reference routine computed (gmf_reference.txt).
struct GmfRow {
    double mjd, lat, lon, h, zd;  // MJD, rad, rad, m, rad
    double gmfh, gmfw;            // hydrostatic and wet mapping factors
};

std::vector<GmfRow> loadGmfReference() {
    const std::string path = std::string(CORVANE_TEST_DATA) + "/gmf_reference.txt";
    std::ifstream in(path);
    EXPECT_TRUE(in) << "missing " << path;
    std::vector<GmfRow> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        GmfRow r{};
        s >> r.mjd >> r.lat >> r.lon >> r.h >> r.zd >> r.gmfh >> r.gmfw;
        rows.push_back(r);
    }
    return rows;
}

}  // namespace

// The broadcast ionosphere model against RTKLIB's ionmodel with real broadcast coefficients.
TEST(Klobuchar, MatchesRtklib) {
    int compared = 0;
    for (const char* name : {"rinex/07590920.05n", "rinex/brdc1820.10n", "rinex/brdc1180.21n"}) {
        const NavFile nav = readNavFile(std::string(CORVANE_SHARED_DATA) + "/" + name);
        ASSERT_TRUE(nav.ok) << "missing navigation file " << name;
        double ion[8];
        for (int k = 0; k < 4; ++k) {
            ion[k] = nav.alpha[k];
            ion[4 + k] = nav.beta[k];
        }
        Sequence seq;
        for (int k = 0; k < 400; ++k) {
            const double lat = (seq.next() * 180.0 - 90.0) * kD2R;
            const double lon = (seq.next() * 360.0 - 180.0) * kD2R;
            const double az = seq.next() * 2.0 * kPi - kPi;
            const double el = (1.0 + seq.next() * 89.0) * kD2R;
            const double sow = seq.next() * 604800.0;
            const double pos[3] = {lat, lon, 0.0};
            const double azel[2] = {az, el};
            const double ref = rtk_ionmodel(rtk_gpst2time(2100, sow), ion, pos, azel);
            EXPECT_NEAR(klobuchar(lat, lon, el, az, sow, nav.alpha, nav.beta), ref, 1e-9)
                << name << " lat " << lat << " lon " << lon << " az " << az << " el " << el << " t " << sow;
            ++compared;
        }
    }
    EXPECT_EQ(compared, 1200);
}

TEST(Klobuchar, EdgeCases) {
    const double zero[4] = {0, 0, 0, 0};
    const double beta[4] = {100000, 0, 0, 0};
    // Zenith, no amplitude: the night-time constant 5 ns times F(0.5) = 1.000432.
    for (double t : {0.0, 30000.0, 50400.0, 86399.0})
        EXPECT_NEAR(klobuchar(0.3, 0.5, kPi / 2, 0.0, t, zero, beta), 5e-9 * 1.000432 * 299792458.0, 1e-9);

    // Clamped latitude, a period below the floor and times outside one day, against RTKLIB.
    const double alpha[4] = {1.2e-8, 1.5e-8, -6e-8, -6e-8};
    const double smallBeta[4] = {1000.0, 0.0, 0.0, 0.0};
    double ion[8];
    for (int k = 0; k < 4; ++k) {
        ion[k] = alpha[k];
        ion[4 + k] = smallBeta[k];
    }
    struct Case {
        double lat, lon, az, el, t;
    } cases[] = {
        {80 * kD2R, 10 * kD2R, 0.0, 30 * kD2R, 45000},     // clamped to +0.416
        {-85 * kD2R, -40 * kD2R, kPi, 15 * kD2R, 50000},   // clamped to -0.416
        {10 * kD2R, -170 * kD2R, 1.0, 60 * kD2R, 3000},    // local time below 0 before reduction
        {10 * kD2R, 170 * kD2R, -1.0, 45 * kD2R, 600000},  // beyond one day
    };
    for (const Case& c : cases) {
        const double pos[3] = {c.lat, c.lon, 0.0};
        const double azel[2] = {c.az, c.el};
        EXPECT_NEAR(klobuchar(c.lat, c.lon, c.el, c.az, c.t, alpha, smallBeta),
                    rtk_ionmodel(rtk_gpst2time(2100, c.t), ion, pos, azel), 1e-9);
    }
}

TEST(Klobuchar, LearMapsTheVerticalDelay) {
    const double alpha[4] = {1.2e-8, 1.5e-8, -6e-8, -6e-8};
    const double beta[4] = {90000, 16000, -200000, -130000};
    const double iz = klobuchar(0.6, 2.4, kPi / 2, 0.0, 45000, alpha, beta);
    EXPECT_NEAR(lear(0.6, 2.4, kPi / 2, 45000, alpha, beta), iz * 2.037 / (1.0 + std::sqrt(1.0076)), 1e-12);
    EXPECT_NEAR(lear(0.6, 2.4, 10 * kD2R, 45000, alpha, beta) / iz,
                2.037 / (std::sin(10 * kD2R) + std::sqrt(std::pow(std::sin(10 * kD2R), 2) + 0.0076)), 1e-12);
}

// Standard atmosphere and the hydrostatic delay against RTKLIB's tropmodel (no humidity, zenith).
TEST(Saastamoinen, HydrostaticMatchesRtklib) {
    for (double latDeg : {-80.0, -45.0, -10.0, 0.0, 23.0, 51.5, 88.0}) {
        for (double h : {0.0, 100.0, 844.7, 2500.0, 5000.0, 9000.0}) {
            const double pos[3] = {latDeg * kD2R, 0.3, h};
            const double azel[2] = {0.0, kPi / 2};
            const double ref = rtk_tropmodel(dayOfYear(100), pos, azel, 0.0);
            EXPECT_NEAR(sassthyd(standardatmos(h), latDeg * kD2R, h), ref, 1e-12) << latDeg << " " << h;
        }
    }
    EXPECT_DOUBLE_EQ(standardatmos(0.0), 1013.25);
    EXPECT_NEAR(sassthyd(1013.25, 0.0, 0.0), 2.31312, 5e-6);
    EXPECT_NEAR(saastamoinen(0.0, 0.0, 1013.25), 2.31302, 5e-6);
    // The two forms differ only by their coefficient; without vapour the five-argument form is the
    // three-argument one.
    EXPECT_NEAR(saastamoinen(0.7, 300, 980) / sassthyd(980, 0.7, 300), 0.0022767 / 0.0022768, 1e-15);
    EXPECT_DOUBLE_EQ(saastamoinen(0.7, 300, 980, 15.0, 0.0), saastamoinen(0.7, 300, 980));
    EXPECT_GT(saastamoinen(0.7, 300, 980, 15.0, 12.0), saastamoinen(0.7, 300, 980) + 0.05);
}

TEST(Saastamoinen, AskneWetDelayScalesWithVapour) {
    const double z = asknewet(15.0, 270.0, 3.0);
    EXPECT_GT(z, 0.05);
    EXPECT_LT(z, 0.2);
    EXPECT_NEAR(asknewet(30.0, 270.0, 3.0), 2 * z, 1e-15);
    EXPECT_LT(asknewet(15.0, 270.0, 4.0), z);
}

// The published UNB3m reference values.
TEST(Unb3m, PublishedValues) {
    struct Case {
        double lat, h, doy, el, slant, tol;
    } cases[] = {
        {40, 1300, 32.5, 45, 2.8567, 5e-5},
        {-10, 0, 180.5, 20, 7.4942, 5e-5},
        {75, 0, 50.5, 10, 12.90073, 5e-6},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(unb3m(c.lat * kD2R, c.h, c.doy, c.el * kD2R, nullptr, nullptr, nullptr, nullptr), c.slant,
                    c.tol)
            << c.lat;
    }
}

// The UNB3m mapping factors are Niell's: compare with RTKLIB's tropmapf (NMF), both hemispheres.
TEST(Unb3m, MappingMatchesRtklibNiell) {
    for (double latDeg :
         {-80.0, -62.0, -45.0, -30.0, -15.0, -5.0, 0.0, 12.0, 15.0, 22.5, 38.0, 52.0, 60.0, 75.0, 89.0}) {
        for (double doy : {1.0, 32.5, 180.25, 300.0}) {
            for (double elDeg : {5.0, 15.0, 45.0, 90.0}) {
                const double h = 450.0;
                double zhd, hmf, zwd, wmf;
                const double slant = unb3m(latDeg * kD2R, h, doy, elDeg * kD2R, &zhd, &hmf, &zwd, &wmf);
                const double pos[3] = {latDeg * kD2R, 0.0, h};
                const double azel[2] = {0.0, elDeg * kD2R};
                double mapfw;
                const double mapfh = rtk_tropmapf(dayOfYear(doy), pos, azel, &mapfw);
                EXPECT_NEAR(hmf, mapfh, 1e-12 * mapfh) << latDeg << " " << doy << " " << elDeg;
                EXPECT_NEAR(wmf, mapfw, 1e-12 * mapfw) << latDeg << " " << doy << " " << elDeg;
                EXPECT_DOUBLE_EQ(slant, zhd * hmf + zwd * wmf);
                EXPECT_DOUBLE_EQ(
                    unb3m(latDeg * kD2R, h, doy, elDeg * kD2R, nullptr, nullptr, nullptr, nullptr), slant);
            }
        }
    }
}

// Met values are taken from the 15 and 75 degree rows beyond them, and the south runs half a year late.
TEST(Unb3m, TableEdgesAndSouthernSeason) {
    double zhd15, zwd15, zhd5, zwd5;
    unb3m(15 * kD2R, 0, 100, 0.5, &zhd15, nullptr, &zwd15, nullptr);
    unb3m(5 * kD2R, 0, 100, 0.5, &zhd5, nullptr, &zwd5, nullptr);
    // Same met values: the delays differ only through the gravity factor of the latitude.
    const double D15 = 1 - 0.00266 * std::cos(2 * std::atan(0.9933056200098587 * std::tan(15 * kD2R)));
    const double D5 = 1 - 0.00266 * std::cos(2 * std::atan(0.9933056200098587 * std::tan(5 * kD2R)));
    EXPECT_NEAR(zhd15 * D15, zhd5 * D5, 1e-12);

    double zn, zs, wn, ws;
    unb3m(45 * kD2R, 200, 100.0 + 182.625, 0.5, &zn, nullptr, &wn, nullptr);
    unb3m(-45 * kD2R, 200, 100.0, 0.5, &zs, nullptr, &ws, nullptr);
    EXPECT_NEAR(zn, zs, 1e-12);
    EXPECT_NEAR(wn, ws, 1e-12);
}

// unb3mr gives the elevation derivatives of the UNB3m mapping factors.
TEST(Unb3m, RateIsDerivativeInElevation) {
    for (double latDeg : {-33.0, 8.0, 47.0, 70.0}) {
        for (double elDeg : {3.0, 10.0, 30.0, 60.0, 85.0}) {
            const double lat = latDeg * kD2R, h = 1200.0, doy = 77.0, el = elDeg * kD2R, d = 1e-6;
            double zhd, dh, zwd, dw, hp, hm, wp, wm;
            const double rate = unb3mr(lat, h, doy, el, &zhd, &dh, &zwd, &dw);
            unb3m(lat, h, doy, el + d, nullptr, &hp, nullptr, &wp);
            unb3m(lat, h, doy, el - d, nullptr, &hm, nullptr, &wm);
            EXPECT_NEAR(dh, (hp - hm) / (2 * d), 1e-6 * std::fabs(dh) + 1e-8) << latDeg << " " << elDeg;
            EXPECT_NEAR(dw, (wp - wm) / (2 * d), 1e-6 * std::fabs(dw) + 1e-8) << latDeg << " " << elDeg;
            EXPECT_DOUBLE_EQ(rate, zhd * dh + zwd * dw);
        }
    }
}

// The standalone Niell model: its mapping factors are RTKLIB's NMF (no half-year shift in the south).
TEST(Niell, MappingMatchesRtklib) {
    for (double latDeg : {0.0, 15.0, 20.0, 37.0, 45.0, 60.0, 68.0, 75.0, 80.0, -20.0, -52.0}) {
        for (unsigned doy : {200u, 250u, 330u}) {
            for (double elDeg : {5.0, 20.0, 70.0}) {
                const double lat = latDeg * kD2R, el = elDeg * kD2R, h = 700.0;
                const double wmf = niell(lat, el, h, doy, 0.9) - niell(lat, el, h, doy, -0.1);
                const double hmf = niell(lat, el, h, doy, -0.1) / (2.3 * std::exp(-1.16e-4 * h));
                // RTKLIB shifts southern sites by half a year; undo that with the day.
                const double day = latDeg < 0 ? doy - 182.625 : doy;
                const double pos[3] = {lat, 0.0, h};
                const double azel[2] = {0.0, el};
                double mapfw;
                const double mapfh = rtk_tropmapf(dayOfYear(day), pos, azel, &mapfw);
                EXPECT_NEAR(hmf, mapfh, 1e-11 * mapfh) << latDeg << " " << doy << " " << elDeg;
                EXPECT_NEAR(wmf, mapfw, 1e-11 * mapfw) << latDeg << " " << doy << " " << elDeg;
            }
        }
    }
}

// GMF against the IERS reference routine: its own test case and a table it computed.
TEST(Gmf, MatchesIersReference) {
    double gmfw;
    const double gmfh = gmf(55055, 0.6708665767, -1.393397187, 844.715, 1.278564131, &gmfw);
    // The elevation is formed from 1.570796326795 (not pi/2 in full), about 1e-12 off the test case.
    EXPECT_NEAR(gmfh, 3.425245519339138678, 2e-12);
    EXPECT_NEAR(gmfw, 3.449589116182419257, 2e-12);

    const auto rows = loadGmfReference();
    ASSERT_EQ(rows.size(), 175u);
    for (const GmfRow& r : rows) {
        double w, dh, dw;
        const double g = gmf(r.mjd, r.lat, r.lon, r.h, r.zd, &w, &dh, &dw);
        EXPECT_NEAR(g, r.gmfh, 1e-10 * r.gmfh) << r.mjd << ' ' << r.zd;
        EXPECT_NEAR(w, r.gmfw, 1e-10 * r.gmfw) << r.mjd << ' ' << r.zd;
    }
}

TEST(Gmf, ZenithAndDerivatives) {
    double w, dh, dw;
    EXPECT_EQ(gmf(58000.5, -0.4, 2.0, 1500.0, 0.0, &w, &dh, &dw), 1.0);
    EXPECT_EQ(w, 1.0);
    EXPECT_NEAR(dh, 0.0, 1e-12);
    EXPECT_NEAR(dw, 0.0, 1e-12);
    EXPECT_EQ(gmf(58000.5, -0.4, 2.0, 1500.0, 0.0, &w), 1.0);

    for (double zd : {0.2, 0.7, 1.2, 1.45}) {
        for (double lat : {-1.0, 0.3}) {
            const double d = 1e-6;
            double wp, wm;
            gmf(57000.25, lat, 0.7, 300.0, zd, &w, &dh, &dw);
            const double hp = gmf(57000.25, lat, 0.7, 300.0, zd + d, &wp);
            const double hm = gmf(57000.25, lat, 0.7, 300.0, zd - d, &wm);
            EXPECT_NEAR(dh, (hp - hm) / (2 * d), 1e-6 * std::fabs(dh)) << zd;
            EXPECT_NEAR(dw, (wp - wm) / (2 * d), 1e-6 * std::fabs(dw)) << zd;
        }
    }
}

// Site coefficients computed once and used for every satellite of the epoch give the factors and
// derivatives of the full call bit for bit, and so match the IERS table as well.
TEST(Gmf, SiteCoefficientsReusedOverSatellites) {
    const auto rows = loadGmfReference();
    ASSERT_EQ(rows.size(), 175u);
    for (const GmfRow& r : rows) {
        const GmfCoefficients site = gmfCoefficients(r.mjd, r.lat, r.lon, r.h);
        double w = 0;
        EXPECT_NEAR(gmf(site, r.zd, &w), r.gmfh, 1e-10 * r.gmfh) << r.mjd << ' ' << r.zd;
        EXPECT_NEAR(w, r.gmfw, 1e-10 * r.gmfw) << r.mjd << ' ' << r.zd;
        // Thirty-two satellites from the zenith to below the horizon.
        for (int k = 0; k < 32; ++k) {
            const double z = -0.05 + 0.052 * k;
            double w1, dh1, dw1, w2, dh2, dw2;
            const double h1 = gmf(r.mjd, r.lat, r.lon, r.h, z, &w1, &dh1, &dw1);
            const double h2 = gmf(site, z, &w2, &dh2, &dw2);
            EXPECT_EQ(h1, h2) << r.mjd << " zd " << z;
            EXPECT_EQ(w1, w2) << r.mjd << " zd " << z;
            EXPECT_EQ(dh1, dh2) << r.mjd << " zd " << z;
            EXPECT_EQ(dw1, dw2) << r.mjd << " zd " << z;
        }
    }
}
