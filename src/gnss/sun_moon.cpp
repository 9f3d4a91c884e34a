// Low-precision Sun and Moon positions, sidereal time and ECI/ECEF rotations.
#include "gnss/sun_moon.h"

#include <cmath>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 2.0 * kPi;
constexpr double kDeg2Rad = kPi / 180.0;
constexpr double kArcsec2Rad = kDeg2Rad / 3600.0;
constexpr double kMoonEarthRadius = 6378137;  // m, earth radius of the Moon's distance

// Fundamental (Delaunay) arguments l, l', F, D, Omega: constant in degrees, then the
// coefficients of T, T^2, T^3, T^4 in arcseconds.
constexpr double fc[5][5] = {
    {134.96340251, 1717915923.2178, 31.8792, 0.051635, -0.0002447},
    {357.52910918, 129596581.0481, -0.5532, 0.000136, -0.00001149},
    {93.27209062, 1739527262.8478, -12.7512, -0.001037, 0.00000417},
    {297.85019547, 1602961601.209, -6.3706, 0.006593, -0.00003169},
    {125.04455501, -6962890.2665, 7.4722, 0.007702, -0.00005939},
};

// The five fundamental arguments (rad, reduced modulo 2pi keeping the sign) at T centuries.
void astargs(double T, double* f) {
    const double tt[4] = {T, T * T, T * T * T, T * T * T * T};
    for (int i = 0; i < 5; ++i) {
        double a = fc[i][0] * 3600.0;
        for (int j = 0; j < 4; ++j) a += fc[i][j + 1] * tt[j];
        f[i] = std::fmod(a * kArcsec2Rad, kTwoPi);
    }
}

double centuries(double mjd) { return (mjd - 51544.5) / 36525.0; }

// Obliquity of the ecliptic (rad).
double obliquity(double T) { return (23.439291 - 0.0130042 * T) * kDeg2Rad; }

}  // namespace

void sunposition(double mjd, double* r) {
    const double T = centuries(mjd);
    const double eps = obliquity(T);
    const double M = (357.5277233 + 35999.05034 * T) * kDeg2Rad;
    // sine and cosine of M once, those of 2M by the double-angle identities
    const double sM = std::sin(M), cM = std::cos(M);
    const double s2M = 2.0 * sM * cM, c2M = cM * cM - sM * sM;
    const double lam = (280.46 + 36000.77 * T + 1.914666471 * sM + 0.019994643 * s2M) * kDeg2Rad;
    const double rho = (1.000140612 - 0.016708617 * cM - 0.000139589 * c2M) * kAstronomicalUnit;
    const double sl = std::sin(lam), cl = std::cos(lam);
    r[0] = rho * cl;
    r[1] = rho * std::cos(eps) * sl;
    r[2] = rho * std::sin(eps) * sl;
}

void moonposition(double mjd, double* r) {
    const double T = centuries(mjd);
    double f[5];
    astargs(T, f);
    const double l = f[0], lp = f[1], F = f[2], D = f[3];
    const double eps = obliquity(T);
    // Sines and cosines of l, F and 2D once; those of the sums and multiples by the addition
    // identities.
    const double sl = std::sin(l), cl = std::cos(l);
    const double sF = std::sin(F), cF = std::cos(F);
    const double s2D = std::sin(2.0 * D), c2D = std::cos(2.0 * D);
    const double s2l = 2.0 * sl * cl, c2l = cl * cl - sl * sl;
    const double s2F = 2.0 * sF * cF;
    const double sl2D = sl * c2D - cl * s2D, cl2D = cl * c2D + sl * s2D;  // l - 2D
    const double slF = sl * cF + cl * sF;                                 // l + F
    const double sFl = sF * cl - cF * sl;                                 // F - l
    const double sF2D = sF * c2D - cF * s2D;                              // F - 2D
    const double lam =
        (218.32 + 481267.883 * T + 6.29 * sl - 1.27 * sl2D + 0.66 * s2D + 0.21 * s2l - 0.19 * std::sin(lp) -
         0.11 * s2F) *
        kDeg2Rad;
    const double beta = (5.13 * sF + 0.28 * slF - 0.28 * sFl - 0.17 * sF2D) * kDeg2Rad;
    const double parallax = (0.9508 + 0.0518 * cl + 0.0095 * cl2D + 0.0078 * c2D + 0.0028 * c2l) * kDeg2Rad;
    const double rho = kMoonEarthRadius / std::sin(parallax);
    const double ce = std::cos(eps), se = std::sin(eps);
    const double cb = std::cos(beta), sb = std::sin(beta);
    const double cL = std::cos(lam), sL = std::sin(lam);
    r[0] = rho * cb * cL;
    r[1] = rho * (ce * cb * sL - se * sb);
    r[2] = rho * (se * cb * sL + ce * sb);
}

double gstime(double jd) {
    // theta = -6.2e-6 T^3 + 0.093104 T^2 + 3164400184.812866 T + 67310.54841 s of time. The rate
    // 3164400184.812866 s per century is 86400 s per day (whole turns) plus 8640184.812866 s per
    // century; the whole turns of the elapsed days are dropped before the sum so that the angle
    // keeps full precision decades away from J2000.
    const double days = jd - 2451545.0;
    const double T = days / 36525.0;
    const double dayFraction = days - std::floor(days);
    const double seconds =
        86400.0 * dayFraction + (((-6.2e-6 * T + 0.093104) * T + 8640184.812866) * T + 67310.54841);
    double theta = std::fmod(seconds * kPi / 180.0 / 240.0, kTwoPi);
    if (theta < 0) theta += kTwoPi;
    return theta;
}

double ghar(double mjd, double seconds) {
    const double F = std::floor(mjd);
    const double d = ((mjd - F) * 86400.0 - seconds) / 86400.0 + (F - 51544.0) - 0.5;
    double deg = 280.46061837504 + 360.9856473662862 * d;
    deg -= 360.0 * std::floor(deg / 360.0);
    double theta = deg * kDeg2Rad;
    while (theta > kTwoPi) theta -= kTwoPi;
    while (theta < 0) theta += kTwoPi;
    return theta;
}

double gmst(double mjd, int seconds) { return ghar(mjd, seconds); }

double gps2tt(double seconds) { return seconds + kTTMinusGps; }

void ecef2eci(const double* v, double angle, double* out) {
    const double c = std::cos(angle), s = std::sin(angle);
    const double x = v[0] * c - v[1] * s;
    const double y = v[0] * s + v[1] * c;
    out[0] = x;
    out[1] = y;
    out[2] = v[2];
}

void ecef2eci(const double* v, double mjd, double seconds, double* out) {
    ecef2eci(v, ghar(mjd, std::trunc(seconds)), out);
}

void eci2ecefm(double jd, double* M) {
    const double theta = std::fmod(gstime(jd), kTwoPi);
    const double c = std::cos(theta), s = std::sin(theta);
    M[0] = c;
    M[1] = s;
    M[2] = 0.0;
    M[3] = -s;
    M[4] = c;
    M[5] = 0.0;
    M[6] = 0.0;
    M[7] = 0.0;
    M[8] = 1.0;
}

void eci2ecef(double jd, double* v, double* out) {
    double M[9];
    eci2ecefm(jd, M);
    double tmp[3];
    for (int i = 0; i < 3; ++i) tmp[i] = M[3 * i] * v[0] + M[3 * i + 1] * v[1] + M[3 * i + 2] * v[2];
    double* dst = (out != nullptr) ? out : v;
    for (int i = 0; i < 3; ++i) dst[i] = tmp[i];
}
