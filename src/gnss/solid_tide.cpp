// Solid earth tide displacement of a station after the IERS Conventions 2010.
#include "gnss/solid_tide.h"

#include <cmath>

#include "gnss/gtime.h"
#include "gnss/sun_moon.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDeg2Rad = kPi / 180.0;

// Geocentric latitude and longitude terms of the station.
struct Station {
    double x[3];     // m, ECEF position
    double r;        // m, distance from the geocentre
    double sinphi;   // sine of the geocentric latitude
    double cosphi;   // cosine of the geocentric latitude
    double cos2phi;  // cos^2 - sin^2 of the latitude
    double sinla;    // sine of the longitude
    double cosla;    // cosine of the longitude
    double sin2la;   // sine of twice the longitude
    double cos2la;   // cosine of twice the longitude
    double la;       // rad, longitude
};

Station makeStation(const double* xsta) {
    Station s{};
    for (int i = 0; i < 3; ++i) s.x[i] = xsta[i];
    s.r = std::sqrt(xsta[0] * xsta[0] + xsta[1] * xsta[1] + xsta[2] * xsta[2]);
    s.sinphi = xsta[2] / s.r;
    s.cosphi = std::sqrt(xsta[0] * xsta[0] + xsta[1] * xsta[1]) / s.r;
    s.cos2phi = s.cosphi * s.cosphi - s.sinphi * s.sinphi;
    s.cosla = xsta[0] / (s.r * s.cosphi);
    s.sinla = xsta[1] / (s.r * s.cosphi);
    s.cos2la = s.cosla * s.cosla - s.sinla * s.sinla;
    s.sin2la = 2.0 * s.sinla * s.cosla;
    s.la = std::atan2(xsta[1], xsta[0]);
    return s;
}

// Adds a local radial/north/east displacement to out in ECEF.
void addLocal(const Station& s, double dr, double dn, double de, double* out) {
    out[0] += dr * s.cosla * s.cosphi - de * s.sinla - dn * s.sinphi * s.cosla;
    out[1] += dr * s.sinla * s.cosphi + de * s.cosla - dn * s.sinphi * s.sinla;
    out[2] += dr * s.sinphi + dn * s.cosphi;
}

// One tide-raising body in earth-fixed coordinates with its degree-2 and degree-3 factors.
struct Body {
    double x[3];  // m, ECEF position
    double r;     // m, distance from the geocentre
    double fac2;  // m, degree-2 factor
    double fac3;  // m, degree-3 factor
};

Body makeBody(const double* xb, double massFactor) {
    Body b{};
    for (int i = 0; i < 3; ++i) b.x[i] = xb[i];
    b.r = std::sqrt(xb[0] * xb[0] + xb[1] * xb[1] + xb[2] * xb[2]);
    const double q = kTideEarthRadius / b.r;
    b.fac2 = massFactor * q * q * q;
    b.fac3 = b.fac2 * q;
    return b;
}

// Step 1, in phase, degree 2 and 3.
void step1InPhase(const Station& s, const Body* bodies, double* out) {
    const double lat = 1.0 - 1.5 * s.cosphi * s.cosphi;
    const double h2 = kLoveH20 - 0.0006 * lat;
    const double l2 = kShidaL20 + 0.0002 * lat;
    for (int k = 0; k < 2; ++k) {
        const Body& b = bodies[k];
        const double sc = (s.x[0] * b.x[0] + s.x[1] * b.x[1] + s.x[2] * b.x[2]) / (s.r * b.r);
        const double p2 = 3.0 * (h2 / 2.0 - l2) * sc * sc - h2 / 2.0;
        const double k2 = 3.0 * l2 * sc;
        const double p3 = 0.6175 * sc * sc * sc - 0.4155 * sc;
        const double k3 = 0.0225 * (5.0 * sc * sc - 1.0);
        for (int i = 0; i < 3; ++i) {
            const double u = b.x[i] / b.r, v = s.x[i] / s.r;
            out[i] += b.fac2 * (k2 * u + p2 * v) + b.fac3 * (k3 * u + p3 * v);
        }
    }
}

// Diurnal-band factor of a body, FAC2 X3 / r^2.
double diurnalQ(const Body& b) { return b.fac2 * b.x[2] / (b.r * b.r); }

// Semidiurnal-band factors of a body at the station's longitude (sine and cosine parts).
double semidiurnalWs(const Station& s, const Body& b) {
    const double X1 = b.x[0], X2 = b.x[1];
    return ((X1 * X1 - X2 * X2) * s.sin2la - 2.0 * X1 * X2 * s.cos2la) * b.fac2 / (b.r * b.r);
}
double semidiurnalWc(const Station& s, const Body& b) {
    const double X1 = b.x[0], X2 = b.x[1];
    return ((X1 * X1 - X2 * X2) * s.cos2la + 2.0 * X1 * X2 * s.sin2la) * b.fac2 / (b.r * b.r);
}

// Step 1, out of phase, diurnal band.
void step1OutOfPhaseDiurnal(const Station& s, const Body* bodies, double* out) {
    double dr = 0, dn = 0, de = 0;
    for (int k = 0; k < 2; ++k) {
        const Body& b = bodies[k];
        const double q = diurnalQ(b);
        const double sinTerm = b.x[0] * s.sinla - b.x[1] * s.cosla;
        const double cosTerm = b.x[0] * s.cosla + b.x[1] * s.sinla;
        dr += 0.0075 * s.sinphi * s.cosphi * q * sinTerm;
        dn += 0.0021 * s.cos2phi * q * sinTerm;
        de += 0.0021 * s.sinphi * q * cosTerm;
    }
    addLocal(s, dr, dn, de, out);
}

// Step 1, out of phase, semidiurnal band.
void step1OutOfPhaseSemidiurnal(const Station& s, const Body* bodies, double* out) {
    double dr = 0, dn = 0, de = 0;
    for (int k = 0; k < 2; ++k) {
        const double ws = semidiurnalWs(s, bodies[k]);
        const double wc = semidiurnalWc(s, bodies[k]);
        dr += 0.00165 * s.cosphi * s.cosphi * ws;
        dn += -0.00105 * s.sinphi * s.cosphi * ws;
        de += 0.00105 * s.cosphi * wc;
    }
    addLocal(s, dr, dn, de, out);
}

// Step 1, latitude dependence of the Shida number l (diurnal and semidiurnal bands).
void step1LatitudeDependence(const Station& s, const Body* bodies, double* out) {
    double dn = 0, de = 0;
    const double s2 = s.sinphi * s.sinphi;
    for (int k = 0; k < 2; ++k) {
        const Body& b = bodies[k];
        const double q = diurnalQ(b);
        dn += -0.0012 * s2 * q * (b.x[0] * s.cosla + b.x[1] * s.sinla);
        de += 0.0012 * s.sinphi * s.cos2phi * q * (b.x[0] * s.sinla - b.x[1] * s.cosla);
        const double ws = semidiurnalWs(s, b);
        const double wc = semidiurnalWc(s, b);
        dn += -0.0012 * s.sinphi * s.cosphi * wc;
        de += -0.0012 * s2 * s.cosphi * ws;
    }
    addLocal(s, 0.0, 3.0 * dn, 3.0 * de, out);
}

// Step-2 arguments (degrees, each in [0, 360)).
struct Step2Args {
    double tau;  // hour angle of the mean Moon
    double s;    // mean longitude of the Moon
    double h;    // mean longitude of the Sun
    double p;    // longitude of the Moon's perigee
    double zns;  // negative longitude of the Moon's node
    double ps;   // longitude of the Sun's perigee
};

double reduce360(double deg) { return deg - 360.0 * std::floor(deg / 360.0); }

Step2Args step2Args(double T, double fhr) {
    const double T2 = T * T, T3 = T2 * T, T4 = T3 * T;
    Step2Args a{};
    double s = 218.31664563 + 481267.88194 * T - 0.0014663889 * T2 + 0.00000185139 * T3;
    a.tau = fhr * 15.0 + 280.4606184 + 36000.7700536 * T + 0.00038793 * T2 - 0.0000000258 * T3 - s;
    s += 1.396971278 * T + 0.000308889 * T2 + 0.000000021 * T3 + 0.000000007 * T4;
    a.s = s;
    a.h = 280.46645 + 36000.7697489 * T + 0.00030322222 * T2 + 0.00000002 * T3 - 0.00000000654 * T4;
    a.p = 83.35324312 + 4069.01363525 * T - 0.01032172222 * T2 - 0.0000124991 * T3 + 0.00000005263 * T4;
    a.zns = 234.95544499 + 1934.13626197 * T - 0.00207561111 * T2 - 0.00000213944 * T3 + 0.0000000165 * T4;
    a.ps = 282.93734098 + 1.71945766667 * T + 0.00045688889 * T2 - 0.00000001778 * T3 - 0.00000000334 * T4;
    a.tau = reduce360(a.tau);
    a.s = reduce360(a.s);
    a.h = reduce360(a.h);
    a.p = reduce360(a.p);
    a.zns = reduce360(a.zns);
    a.ps = reduce360(a.ps);
    return a;
}

// Cosine and sine of an angle.
struct Turn {
    double c = 1, s = 0;
};

Turn turn(double rad) { return Turn{std::cos(rad), std::sin(rad)}; }

// The angle sum of a and b.
Turn operator*(const Turn& a, const Turn& b) { return Turn{a.c * b.c - a.s * b.s, a.s * b.c + a.c * b.s}; }

// The step-2 arguments S, H, P, N' and Ps by the cosines and sines of their multiples -3..3 (the
// arguments enter every frequency with such integer multipliers).
class Step2Turns {
  public:
    explicit Step2Turns(const Step2Args& a) {
        const double args[5] = {a.s, a.h, a.p, a.zns, a.ps};
        for (int j = 0; j < 5; ++j) {
            Turn* m = m_multiples[j];
            const Turn one = turn(args[j] * kDeg2Rad);
            m[4] = one;
            m[5] = one * one;
            m[6] = m[5] * one;
            for (int k = 1; k <= 3; ++k) m[3 - k] = Turn{m[3 + k].c, -m[3 + k].s};
        }
    }
    // Cosine and sine of start + row[0] S + row[1] H + row[2] P + row[3] N' + row[4] Ps (the zero
    // multipliers, most of them, skipped).
    Turn argument(const double* row, Turn start = Turn{}) const {
        Turn t = start;
        for (int j = 0; j < 5; ++j) {
            const int k = static_cast<int>(row[j]);
            if (k != 0) t = t * m_multiples[j][k + 3];
        }
        return t;
    }

  private:
    Turn m_multiples[5][7];
};

// Step 2, diurnal band: multipliers of S, H, P, N', Ps and the amplitudes (mm) of the radial
// (in and out of phase) and transverse (in and out of phase) terms.
void f_step2diu(const Station& st, const Step2Args& a, const Step2Turns& turns, double* out) {
    static constexpr double datdi[31][9] = {
        {-3, 0, 2, 0, 0, -0.01, -0.01, 0, 0},    {-3, 2, 0, 0, 0, -0.01, -0.01, 0, 0},
        {-2, 0, 1, -1, 0, -0.02, -0.01, 0, 0},   {-2, 0, 1, 0, 0, -0.08, 0, 0.01, 0.01},
        {-2, 2, -1, 0, 0, -0.02, -0.01, 0, 0},   {-1, 0, 0, -1, 0, -0.10, 0, 0, 0},
        {-1, 0, 0, 0, 0, -0.51, 0, -0.02, 0.03}, {-1, 2, 0, 0, 0, 0.01, 0, 0, 0},
        {0, -2, 1, 0, 0, 0.01, 0, 0, 0},         {0, 0, -1, 0, 0, 0.02, 0.01, 0, 0},
        {0, 0, 1, 0, 0, 0.06, 0, 0, 0},          {0, 0, 1, 1, 0, 0.01, 0, 0, 0},
        {0, 2, -1, 0, 0, 0.01, 0, 0, 0},         {1, -3, 0, 0, 1, -0.06, 0, 0, 0},
        {1, -2, 0, 1, 0, 0.01, 0, 0, 0},         {1, -2, 0, 0, 0, -1.23, -0.07, 0.06, 0.01},
        {1, -1, 0, 0, -1, 0.02, 0, 0, 0},        {1, -1, 0, 0, 1, 0.04, 0, 0, 0},
        {1, 0, 0, -1, 0, -0.22, 0.01, 0.01, 0},  {1, 0, 0, 0, 0, 12.00, -0.78, -0.67, -0.03},
        {1, 0, 0, 1, 0, 1.73, -0.12, -0.10, 0},  {1, 0, 0, 2, 0, -0.04, 0, 0, 0},
        {1, 1, 0, 0, -1, -0.50, -0.01, 0.03, 0}, {1, 1, 0, 0, 1, 0.01, 0, 0, 0},
        {1, 1, 0, 1, -1, -0.01, 0, 0, 0},        {1, 2, -2, 0, 0, -0.01, 0, 0, 0},
        {1, 2, 0, 0, 0, -0.11, 0.01, 0.01, 0},   {2, -2, 1, 0, 0, -0.01, 0, 0, 0},
        {2, 0, -1, 0, 0, -0.02, 0.02, 0, 0.01},  {3, 0, 0, 0, 0, 0, 0.01, 0, 0.01},
        {3, 0, 0, 1, 0, 0, 0.01, 0, 0},
    };
    // the local components summed over the rows, turned into ECEF once
    double dr = 0, dn = 0, de = 0;
    const Turn base = turn(a.tau * kDeg2Rad + st.la);
    for (const auto& row : datdi) {
        const Turn theta = turns.argument(row, base);
        const double sn = theta.s, cs = theta.c;
        dr += row[5] * sn + row[6] * cs;
        dn += row[7] * sn + row[8] * cs;
        de += row[7] * cs - row[8] * sn;
    }
    double sum[3] = {0, 0, 0};
    addLocal(st, 2.0 * st.sinphi * st.cosphi * dr, st.cos2phi * dn, st.sinphi * de, sum);
    for (int i = 0; i < 3; ++i) out[i] += sum[i] / 1000.0;
}

// Step 2, long-period band, same layout.
void f_step2lon(const Station& st, const Step2Turns& turns, double* out) {
    static constexpr double datdi[5][9] = {
        {0, 0, 0, 1, 0, 0.47, 0.23, 0.16, 0.07},      {0, 2, 0, 0, 0, -0.20, -0.12, -0.11, -0.05},
        {1, 0, -1, 0, 0, -0.11, -0.08, -0.09, -0.04}, {2, 0, 0, 0, 0, -0.13, -0.11, -0.15, -0.07},
        {2, 0, 0, 1, 0, -0.05, -0.05, -0.06, -0.03},
    };
    double dr = 0, dn = 0;
    for (const auto& row : datdi) {
        const Turn theta = turns.argument(row);
        const double sn = theta.s, cs = theta.c;
        dr += row[5] * cs + row[7] * sn;
        dn += row[6] * cs + row[8] * sn;
    }
    double sum[3] = {0, 0, 0};
    addLocal(st, (3.0 * st.sinphi * st.sinphi - 1.0) / 2.0 * dr, 2.0 * st.sinphi * st.cosphi * dn, 0.0, sum);
    for (int i = 0; i < 3; ++i) out[i] += sum[i] / 1000.0;
}

}  // namespace

void solidtide(const double* xsta, const double* rsun, const double* rmoon, double mjdtt, double* out) {
    const double T = (mjdtt - 51544.5) / 36525.0;
    const double fhr = 24.0 * (mjdtt - std::floor(mjdtt));
    const Station st = makeStation(xsta);
    const Body bodies[2] = {makeBody(rsun, kTideSunFactor), makeBody(rmoon, kTideMoonFactor)};
    double d[3] = {0, 0, 0};
    step1InPhase(st, bodies, d);
    step1OutOfPhaseDiurnal(st, bodies, d);
    step1OutOfPhaseSemidiurnal(st, bodies, d);
    step1LatitudeDependence(st, bodies, d);
    const Step2Args args = step2Args(T, fhr);
    const Step2Turns turns(args);
    f_step2diu(st, args, turns, d);
    f_step2lon(st, turns, d);
    for (int i = 0; i < 3; ++i) out[i] = d[i];
}

TideBodies tideBodies(int week, double sow, int taiutc, double dut1) {
    const double jdgps = gpst2juliandate(static_cast<unsigned>(week), sow, 0);
    // TAI - UTC less TAI - GPS is GPS - UTC; taken in double so that no TAI - UTC can overflow.
    const double jdut1 = utc2ut1(jdgps - (static_cast<double>(taiutc) - kTaiMinusGps) / 86400.0, dut1);
    const double mjdut1 = jd2mjd(jdut1);
    TideBodies b;
    double sun[3], moon[3];
    sunposition(mjdut1, sun);
    moonposition(mjdut1, moon);
    // one earth rotation for both bodies
    double M[9];
    eci2ecefm(jdut1, M);
    for (int i = 0; i < 3; ++i) {
        b.sun[i] = M[3 * i] * sun[0] + M[3 * i + 1] * sun[1] + M[3 * i + 2] * sun[2];
        b.moon[i] = M[3 * i] * moon[0] + M[3 * i + 1] * moon[1] + M[3 * i + 2] * moon[2];
    }
    b.mjdtt = jd2mjd(jdgps) + kTTMinusGps / 86400.0;
    return b;
}

void solidtide(const double* xsta, int week, double sow, int taiutc, double dut1, double* out) {
    const TideBodies b = tideBodies(week, sow, taiutc, dut1);
    solidtide(xsta, b.sun, b.moon, b.mjdtt, out);
}
