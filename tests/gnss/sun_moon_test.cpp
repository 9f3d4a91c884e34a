// Sun and Moon positions, sidereal time and ECI/ECEF rotations against ERFA.
#include "gnss/sun_moon.h"

#include <gtest/gtest.h>

#include <cmath>

#include "gnss/erfa_sun_moon.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180.0;

double angleBetween(const double* a, const double* b) {
    const double c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    const double dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    return std::atan2(std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]), dot);
}

double norm(const double* a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }

}  // namespace

TEST(SiderealTime, GstimeMatchesErfaGmst82) {
    // Julian dates from 1968 to 2073, with arbitrary fractions of a day.
    double worst = 0;
    for (double jd = 2440000.0; jd < 2478000.0; jd += 97.318731) {
        const double g = gstime(jd);
        EXPECT_GE(g, 0.0);
        EXPECT_LT(g, 2 * kPi);
        worst = std::fmax(worst, std::fabs(std::remainder(g - eraGmst82(jd, 0.0), 2 * kPi)));
    }
    EXPECT_LT(worst, 1e-12);
    EXPECT_NEAR(gstime(2451545.0), 67310.54841 * kPi / 43200, 1e-15);
    EXPECT_NEAR(gstime(2451545.0) / kDeg, 280.46061837, 1e-8);
}

TEST(SiderealTime, GharAndGmst) {
    EXPECT_NEAR(ghar(51544.5, 0), 280.46061837504 * kDeg, 1e-14);
    EXPECT_NEAR(ghar(51544.5, 86400), (280.46061837504 - 0.9856473662862) * kDeg, 1e-12);
    // The hour angle at the MJD less the seconds.
    EXPECT_NEAR(ghar(51544.75, 21600), ghar(51544.5, 0), 1e-12);
    for (double mjd : {48000.3, 51544.5, 55000.123, 60310.9, 62000.0}) {
        const double g = ghar(mjd, 0);
        EXPECT_GE(g, 0.0);
        EXPECT_LE(g, 2 * kPi);
        // The linear series drops the T^2 term of the IAU 1982 expression: within 2e-6 rad.
        EXPECT_LT(std::fabs(std::remainder(g - eraGmst82(mjd + 2400000.5, 0.0), 2 * kPi)), 2e-6) << mjd;
        EXPECT_EQ(gmst(mjd, 3600), ghar(mjd, 3600));
    }
    EXPECT_EQ(gps2tt(0), 51.184);
    EXPECT_EQ(gps2tt(100), 151.184);
}

TEST(EarthRotation, EciEcefRotations) {
    const double x[3] = {1, 0, 0};
    double out[3];
    const double v[3] = {1234.5, -678.9, 42};
    ecef2eci(v, 0.0, out);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(out[i], v[i]);
    ecef2eci(x, kPi / 2, out);
    EXPECT_NEAR(out[0], 0, 1e-16);
    EXPECT_NEAR(out[1], 1, 1e-16);
    EXPECT_EQ(out[2], 0);
    // In place.
    double w[3] = {v[0], v[1], v[2]};
    ecef2eci(w, 0.7, w);
    ecef2eci(v, 0.7, out);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(w[i], out[i]);

    // The MJD form truncates the seconds to whole seconds.
    double a[3], b[3];
    ecef2eci(v, 55000.25, 10.9, a);
    ecef2eci(v, ghar(55000.25, 10), b);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(a[i], b[i]);

    // eci2ecef undoes ecef2eci by the same angle; with out given v is unchanged, without it v
    // receives the result.
    const double jd = 2455000.3;
    double eci[3], ecef[3];
    ecef2eci(v, gstime(jd), eci);
    double keep[3] = {eci[0], eci[1], eci[2]};
    eci2ecef(jd, keep, ecef);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(keep[i], eci[i]);
        EXPECT_NEAR(ecef[i], v[i], 1e-10);
    }
    eci2ecef(jd, keep, nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(keep[i], ecef[i]);

    double M[9];
    eci2ecefm(jd, M);
    const double c = std::cos(gstime(jd)), s = std::sin(gstime(jd));
    const double expect[9] = {c, s, 0, -s, c, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(M[i], expect[i], 1e-15);
}

TEST(SunMoon, SunAtJ2000) {
    double r[3];
    sunposition(51544.5, r);
    const double rho = norm(r);
    EXPECT_NEAR(rho / kAstronomicalUnit, 0.9833, 5e-4);
    double lon = std::atan2(r[2] / std::sin(23.439291 * kDeg), r[0]) / kDeg;
    if (lon < 0) lon += 360;
    EXPECT_NEAR(lon, 280.4, 0.1);
    EXPECT_NEAR(r[2] / r[1], std::tan(23.439291 * kDeg), 1e-12);
}

TEST(SunMoon, InertialPositionsMatchIersTideCase) {
    // The Sun and Moon vectors of the IERS Conventions 2010 tide test case are their positions in
    // the inertial frame of 2009-04-13 0h UTC (equator and equinox of date).
    const double sun[3] = {137859926952.015, 54228127881.4350, 23509422341.6960};
    const double moon[3] = {-179996231.920342, -312468450.131567, -169288918.592160};
    double s[3], m[3];
    sunposition(54934.0, s);
    moonposition(54934.0, m);
    EXPECT_LT(angleBetween(s, sun), 0.01 * kDeg);
    EXPECT_NEAR(norm(s) / norm(sun), 1.0, 1e-4);
    EXPECT_LT(angleBetween(m, moon), 0.1 * kDeg);
    EXPECT_NEAR(norm(m) / norm(moon), 1.0, 2e-3);
}

TEST(SunMoon, EarthFixedPositionsMatchErfa) {
    // Monthly from 1995 to 2035 at changing hours: Sun within 0.015 degree and 1e-4 in distance,
    // Moon within 0.4 degree and 0.5 % in distance (the analytic series' accuracy; aberration
    // and nutation are left out).
    double worstSun = 0, worstMoon = 0, worstSunR = 0, worstMoonR = 0;
    for (int k = 0; k < 480; ++k) {
        const int year = 1995 + k / 12, month = 1 + k % 12, day = 1 + (k * 7) % 28;
        const double hours = (k * 5) % 24 + 0.25;
        double es[3], em[3], mjdtt;
        erfaSunMoonEcef(year, month, day, hours, 37, 0.0, es, em, &mjdtt);
        double u1, u2;
        eraDtf2d("UTC", year, month, day, 0, 0, 0.0, &u1, &u2);
        const double jd = u1 + u2 + hours / 24.0;
        double s[3], m[3];
        sunposition(jd - 2400000.5, s);
        moonposition(jd - 2400000.5, m);
        eci2ecef(jd, s, nullptr);
        eci2ecef(jd, m, nullptr);
        worstSun = std::fmax(worstSun, angleBetween(s, es));
        worstMoon = std::fmax(worstMoon, angleBetween(m, em));
        worstSunR = std::fmax(worstSunR, std::fabs(norm(s) / norm(es) - 1));
        worstMoonR = std::fmax(worstMoonR, std::fabs(norm(m) / norm(em) - 1));
    }
    EXPECT_LT(worstSun, 0.015 * kDeg);
    EXPECT_LT(worstSunR, 1e-4);
    EXPECT_LT(worstMoon, 0.4 * kDeg);
    EXPECT_LT(worstMoonR, 5e-3);
}
