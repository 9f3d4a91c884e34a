// Solid earth tide against the IERS Conventions 2010 test case and, through the whole chain of
// analytic Sun/Moon and earth rotation, against the same model fed with ERFA's Sun and Moon.
#include "gnss/solid_tide.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <thread>
#include <vector>

#include "gnss/erfa_sun_moon.h"
#include "gnss/sun_moon.h"

namespace {

const double kStation[3] = {4075578.385, 931852.890, 4801570.154};

double dist(const double* a, const double* b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

// GPS week and seconds of week of a UTC calendar instant with TAI - UTC (s).
void gpsWeekSeconds(int year, int month, int day, double hours, int taiutc, int* week, double* sow) {
    double u1, u2;
    eraDtf2d("UTC", year, month, day, 0, 0, 0.0, &u1, &u2);
    const double days = (u1 - 2444244.5) + u2;  // since 1980-01-06 0h
    const long wholeDays = std::lround(days);
    *week = static_cast<int>(wholeDays / 7);
    *sow = static_cast<double>(wholeDays % 7) * 86400.0 + hours * 3600.0 + (taiutc - 19);
}

}  // namespace

TEST(SolidTide, IersTestCaseWithItsSunAndMoon) {
    // IERS Conventions 2010 test case of the tide routine: 2009-04-13 0h UTC (TAI - UTC = 34 s).
    // The step-2 hour is counted in TT here (0.0184 h), in UTC there (0 h); with the small
    // differences of the step-2 table the result stays within 0.03 mm.
    const double sun[3] = {137859926952.015, 54228127881.4350, 23509422341.6960};
    const double moon[3] = {-179996231.920342, -312468450.131567, -169288918.592160};
    const double expect[3] = {0.07700420357108125891, 0.06304056321824967613, 0.05516568152597246810};
    double out[3];
    solidtide(kStation, sun, moon, 54934.0 + (34 + 32.184) / 86400.0, out);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], expect[i], 5e-5) << i;
}

TEST(SolidTide, CaseDateSunAndMoonWithoutEarthRotationGiveTheIersCase) {
    // The Sun and Moon vectors of the IERS test case are their positions in the inertial frame of
    // 2009-04-13 0h (ERFA's true-of-date positions agree to 0.003 and 0.035 degree), handed to the
    // tide routine as if earth-fixed: earth-fixed at that instant they lie 159 degrees further east,
    // and no hour of the day matches both. So the case checks the analytic ephemerides and the tide
    // steps, but not the earth rotation: fed with the unrotated analytic Sun and Moon of its date,
    // the tide steps give the case's displacement within 0.25 mm (the ephemerides' own error; the
    // rotated chain is 19 cm away and is checked against ERFA below).
    const double expect[3] = {0.07700420357108125891, 0.06304056321824967613, 0.05516568152597246810};
    const double mjdUt1 = 54934.0;  // 2009-04-13 0h UTC, UT1 - UTC taken as 0
    double sun[3], moon[3], out[3];
    sunposition(mjdUt1, sun);
    moonposition(mjdUt1, moon);
    solidtide(kStation, sun, moon, mjdUt1 + (34 + 32.184) / 86400.0, out);
    EXPECT_LT(dist(out, expect), 2.5e-4);
}

TEST(SolidTide, FullChainMatchesModelWithErfaSunAndMoon) {
    // The IERS test case cannot check the earth rotation (see above), so the whole chain is
    // checked against the same tide model fed with ERFA's earth-fixed Sun and Moon at each epoch.
    struct Epoch {
        int year, month, day;
        double hours;
        int taiutc;
    } epochs[] = {{2009, 4, 13, 0, 34}, {2000, 1, 1, 12, 32},  {2005, 6, 21, 6, 32},  {2012, 3, 20, 18, 34},
                  {2015, 7, 1, 3, 36},  {2020, 12, 21, 9, 37}, {2024, 1, 1, 0.5, 37}, {2030, 9, 9, 15, 37}};
    const double stations[][3] = {{4075578.385, 931852.890, 4801570.154},
                                  {6378137, 0, 0},
                                  {-3042200.6, 4045420.1, 3868520.7},
                                  {1130760.0, -4830840.0, -3994710.0}};
    for (const Epoch& e : epochs) {
        double sun[3], moon[3], mjdtt;
        erfaSunMoonEcef(e.year, e.month, e.day, e.hours, e.taiutc, 0.0, sun, moon, &mjdtt);
        int week;
        double sow;
        gpsWeekSeconds(e.year, e.month, e.day, e.hours, e.taiutc, &week, &sow);
        for (const auto& st : stations) {
            double full[3], ref[3];
            solidtide(st, week, sow, e.taiutc, 0.0, full);
            solidtide(st, sun, moon, mjdtt, ref);
            EXPECT_LT(dist(full, ref), 1e-3) << e.year << "-" << e.month << "-" << e.day;
        }
    }
}

TEST(SolidTide, EquatorStationIsMostlyRadialAndRepeatable) {
    const double st[3] = {6378137, 0, 0};
    double a[3], b[3];
    solidtide(st, 1527, 86415, 34, 0.1, a);
    solidtide(st, 1527, 86415, 34, 0.1, b);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(a[i], b[i]);
    const double total = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    EXPECT_GT(total, 0.01);
    EXPECT_LT(total, 0.6);
    EXPECT_GT(std::fabs(a[0]), std::hypot(a[1], a[2]));
}

TEST(SolidTide, OutputMayAliasStation) {
    double st[3] = {kStation[0], kStation[1], kStation[2]};
    double expect[3];
    solidtide(kStation, 1527, 86415, 34, 0.0, expect);
    solidtide(st, 1527, 86415, 34, 0.0, st);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(st[i], expect[i]);
}

TEST(SolidTide, ConcurrentCallsAgree) {
    // No shared scratch: threads computing different epochs at once get their single-thread results.
    std::vector<std::array<double, 3>> expect(4);
    for (int t = 0; t < 4; ++t) solidtide(kStation, 2000 + t, 1000.0 * t, 37, 0.0, expect[t].data());
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < 200; ++k) {
                double out[3];
                solidtide(kStation, 2000 + t, 1000.0 * t, 37, 0.0, out);
                if (out[0] != expect[t][0] || out[1] != expect[t][1] || out[2] != expect[t][2])
                    ++mismatches[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(mismatches[t], 0) << t;
}
