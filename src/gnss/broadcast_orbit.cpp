// Evaluation of GPS broadcast ephemerides (IS-GPS-200 Keplerian model with harmonic corrections)
// and the choice of the ephemeris for a PRN and a time.
#include "gnss/broadcast_orbit.h"

#include <cmath>
#include <limits>

using namespace broadcast;

namespace {

// The Newton iteration of solveKeplerEquation from the start E0 (at most kKeplerMaxIterations
// steps, stopping after a step of at most kKeplerTolerance), with the sine and cosine of the
// result: those of the last iterate turned by the last step d (sin(E - d) = sin E - d cos E, the
// neglected d^2/2 being far below one rounding unit).
double keplerIteration(double M, double e, double E0, double& sinE, double& cosE) {
    double E1 = E0;
    for (int k = 0; k < kKeplerMaxIterations; ++k) {
        double s = 0, c = 0;
        ::sincos(E0, &s, &c);
        E1 = E0 - (E0 - e * s - M) / (1.0 - e * c);
        if (!(std::fabs(E1 - E0) > kKeplerTolerance)) {
            const double d = E0 - E1;
            sinE = s - c * d;
            cosE = c + s * d;
            return E1;
        }
        E0 = E1;
    }
    ::sincos(E1, &sinE, &cosE);
    return E1;
}

// The starting value of solveKeplerEquation.
double keplerStart(double M, double e) { return M + e * std::sin(M) / (1.0 - std::sin(M + e) + std::sin(M)); }

}  // namespace

double solveKeplerEquation(double M, double e) {
    double s = 0, c = 0;
    return keplerIteration(M, e, keplerStart(M, e), s, c);
}

void svpeph(double t, double toe, double A, double e, double i0, double OMEGA0, double omega, double M0,
            double OMEGAdot, double deltan, double idot, double cic, double cis, double crc, double crs,
            double cuc, double cus, double tau, double out[3]) {
    const double tk = wrapHalfWeek(t - toe);
    const double n0 = std::sqrt(kGM / A / A / A);
    const double n = n0 + deltan;
    const double M = M0 + n * tk;
    const double E = solveKeplerEquation(M, e);

    const double cosE = std::cos(E);
    const double sinE = std::sin(E);
    const double den = 1.0 - e * cosE;
    const double cosv = (cosE - e) / den;
    const double sinv = std::sqrt(1.0 - e * e) * sinE / den;

    // Argument of latitude phi = v + omega and its double angle.
    const double cosw = std::cos(omega);
    const double sinw = std::sin(omega);
    const double cosphi = cosw * cosv - sinw * sinv;
    const double sinphi = sinw * cosv + cosw * sinv;
    const double sin2 = 2.0 * sinphi * cosphi;
    const double cos2 = 1.0 - 2.0 * sinphi * sinphi;

    // Harmonic corrections.
    const double du = cus * sin2 + cuc * cos2;
    const double di = cis * sin2 + cic * cos2;
    const double r = crs * sin2 + crc * cos2 + A * (1.0 - e * cosE);

    // Corrected inclination and argument of latitude by the angle-sum formulas.
    const double ib = i0 + idot * tk;
    const double cosib = std::cos(ib);
    const double sinib = std::sin(ib);
    const double cosdi = std::cos(di);
    const double sindi = std::sin(di);
    const double cosdu = std::cos(du);
    const double sindu = std::sin(du);
    const double cosi = cosib * cosdi - sinib * sindi;
    const double sini = sinib * cosdi + cosib * sindi;
    const double cosu = cosphi * cosdu - sinphi * sindu;
    const double sinu = sinphi * cosdu + cosphi * sindu;

    const double Omega = OMEGA0 + (OMEGAdot - kOmegaE) * (tk + tau) - kOmegaE * toe;
    const double cosO = std::cos(Omega);
    const double sinO = std::sin(Omega);

    const double xp = r * cosu;
    const double yp = r * sinu;
    out[0] = xp * cosO - yp * cosi * sinO;
    out[1] = xp * sinO + yp * cosi * cosO;
    out[2] = yp * sini;
}

void svpeph(double t, const gnss_ephemeris_t& eph, double tau, double out[3]) {
    svpeph(t, eph.toe, eph.A, eph.e, eph.i0, eph.OMEGA0, eph.omega, eph.M0, eph.OMEGAdot, eph.deltan,
           eph.idot, eph.cic, eph.cis, eph.crc, eph.crs, eph.cuc, eph.cus, tau, out);
}

double svcbeph(double t, const gnss_ephemeris_t& eph) {
    const double tk = wrapHalfWeek(t - eph.toe);
    const double n = std::sqrt(kGM / eph.A / eph.A / eph.A) + eph.deltan;
    const double E = solveKeplerEquation(eph.M0 + n * tk, eph.e);
    const double dt = wrapHalfWeek(t - eph.toc);
    return (eph.af2 * dt * dt + (eph.af1 * dt + eph.af0) - eph.tgd +
            kF * eph.e * std::sqrt(eph.A) * std::sin(E)) *
           kC;
}

double svcbeph(double t, const gnss_ephemeris_t* eph) { return svcbeph(t, *eph); }

namespace {

// The elements bcvelo reads, from either ephemeris form.
struct Elements {
    double toe, toc, A, e, i0, OMEGA0, omega, M0, OMEGAdot, deltan, idot;
    double cic, cis, crc, crs, cuc, cus, af0, af1, af2;
};

// The argument of latitude of the harmonic model without the true anomaly's angle: phi = v + omega
// by the angle sum from cos v = (cos E - e)/(1 - e cos E) and sin v = sqrt(1 - e^2) sin E/(1 - e cos E),
// its double angle, and u = phi + du likewise (du, some 1e-5 rad, by its series to far below a
// rounding unit).
struct Latitude {
    double s2 = 0, c2 = 0;      // sin 2 phi, cos 2 phi
    double sinu = 0, cosu = 0;  // sin u, cos u of the corrected argument of latitude
};

Latitude argumentOfLatitude(const Elements& k, double sinE, double cosE, double den, double root, double sinw,
                            double cosw) {
    const double cosv = (cosE - k.e) / den;
    const double sinv = root * sinE / den;
    const double sinphi = sinw * cosv + cosw * sinv;
    const double cosphi = cosw * cosv - sinw * sinv;
    Latitude l;
    l.s2 = 2.0 * sinphi * cosphi;
    l.c2 = (cosphi - sinphi) * (cosphi + sinphi);
    const double du = k.cuc * l.c2 + k.cus * l.s2;
    const double du2 = du * du;
    const double sindu = du * (1.0 - du2 * (1.0 / 6.0) * (1.0 - du2 * (1.0 / 20.0)));
    const double cosdu = 1.0 - 0.5 * du2 * (1.0 - du2 * (1.0 / 12.0));
    l.sinu = sinphi * cosdu + cosphi * sindu;
    l.cosu = cosphi * cosdu - sinphi * sindu;
    return l;
}

double evaluate(const Elements& k, double t, double pos[3], double vel[3], kepler_start_t* start) {
    const double tk = wrapHalfWeek(t - k.toe);
    const double n = std::sqrt(kGM / (k.A * k.A * k.A)) + k.deltan;
    const double M = k.M0 + n * tk;
    // from the last solution moved on at its rate and the rate's rate when it belongs to the same
    // ephemeris (from a second before, one Newton step then meets the tolerance)
    const bool near = start != nullptr && start->valid && start->toe == k.toe && start->M0 == k.M0 &&
                      start->omega == k.omega;
    const double h = near ? tk - start->tk : 0.0;
    const double E0 = near ? start->E + h * (start->Edot + 0.5 * h * start->Eddot) : keplerStart(M, k.e);
    double sinE = 0, cosE = 0;
    const double E = keplerIteration(M, k.e, E0, sinE, cosE);
    const double den = 1.0 - k.e * cosE;
    const double root = std::sqrt(1.0 - k.e * k.e);
    // the argument of perigee's sine and cosine, once per ephemeris where a solution is kept
    double sinw = 0, cosw = 0;
    if (near) {
        sinw = start->sinw;
        cosw = start->cosw;
    } else {
        ::sincos(k.omega, &sinw, &cosw);
    }
    if (start != nullptr) {
        // E' = n / (1 - e cos E), so E'' = -e sin E E'^2 / (1 - e cos E)
        const double rate = n / den;
        *start = kepler_start_t{true,    k.toe, k.M0, tk, E, rate, -k.e * sinE * rate * rate / den,
                                k.omega, sinw,  cosw};
    }
    const Latitude l = argumentOfLatitude(k, sinE, cosE, den, root, sinw, cosw);
    const double s2 = l.s2, c2 = l.c2, sinu = l.sinu, cosu = l.cosu;
    const double r = k.A * den + k.crc * c2 + k.crs * s2;

    if (pos == nullptr) {
        // The clock alone: r.v equals r dr/dt, the velocity's turning terms being normal to r.
        const double Edot = n / den;
        const double vdot = Edot * root / den;
        const double S = 2.0 * sinu * cosu;
        const double C = (cosu - sinu) * (cosu + sinu);
        const double rdot = k.A * k.e * sinE * Edot + 2.0 * vdot * (k.crs * C - k.crc * S);
        const double dt = wrapHalfWeek(t - k.toc);
        return k.af0 + k.af1 * dt + k.af2 * dt * dt - 2.0 * (r * rdot) / (kC * kC);
    }
    const double i = k.i0 + k.idot * tk + k.cic * c2 + k.cis * s2;
    const double Omega = k.OMEGA0 + (k.OMEGAdot - kOmegaE) * tk - kOmegaE * k.toe;

    // Rates. dv/dt = Edot*sqrt(1-e^2)/(1-e*cosE) is regular at every true anomaly.
    const double Edot = n / den;
    const double vdot = Edot * root / den;
    // sin 2u and cos 2u by the double angle: they only scale the small harmonic rate terms
    const double S = 2.0 * sinu * cosu;
    const double C = (cosu - sinu) * (cosu + sinu);
    const double udot = vdot + 2.0 * vdot * (k.cus * C - k.cuc * S);
    const double rdot = k.A * k.e * sinE * Edot + 2.0 * vdot * (k.crs * C - k.crc * S);
    const double idotc = k.idot + 2.0 * vdot * (k.cis * C - k.cic * S);
    const double Omegadot = k.OMEGAdot - kOmegaE;

    const double xp = r * cosu;
    const double yp = r * sinu;
    const double xpdot = rdot * cosu - yp * udot;
    const double ypdot = rdot * sinu + xp * udot;

    double sinO = 0, cosO = 0, sini = 0, cosi = 0;
    ::sincos(Omega, &sinO, &cosO);
    ::sincos(i, &sini, &cosi);
    pos[0] = xp * cosO - yp * cosi * sinO;
    pos[1] = xp * sinO + yp * cosi * cosO;
    pos[2] = yp * sini;

    const double a = xpdot - Omegadot * yp * cosi;
    const double b = Omegadot * xp + ypdot * cosi - yp * sini * idotc;
    vel[0] = cosO * a - sinO * b;
    vel[1] = sinO * a + cosO * b;
    vel[2] = ypdot * sini + yp * cosi * idotc;

    const double dt = wrapHalfWeek(t - k.toc);
    const double rv = pos[0] * vel[0] + pos[1] * vel[1] + pos[2] * vel[2];
    return k.af0 + k.af1 * dt + k.af2 * dt * dt - 2.0 * rv / (kC * kC);
}

}  // namespace

double bcvelo(const double* row, double t, double out[6]) {
    Elements k{};
    k.M0 = row[1];
    k.deltan = row[2];
    k.e = row[3];
    k.A = row[4] * row[4];
    k.OMEGA0 = row[5];
    k.i0 = row[6];
    k.omega = row[7];
    k.OMEGAdot = row[8];
    k.idot = row[9];
    k.cuc = row[10];
    k.cus = row[11];
    k.crc = row[12];
    k.crs = row[13];
    k.cic = row[14];
    k.cis = row[15];
    k.toe = row[16];
    k.toc = row[19];
    k.af0 = row[20];
    k.af1 = row[21];
    k.af2 = row[22];
    return evaluate(k, t, out, out + 3, nullptr);
}

double bcvelo(const gnss_ephemeris_t& eph, double t, double pos[3], double vel[3]) {
    return bcvelo(eph, t, pos, vel, nullptr);
}

double bcvelo(const gnss_ephemeris_t& eph, double t, double pos[3], double vel[3], kepler_start_t* start) {
    const Elements k{eph.toe, eph.toc,      eph.A,      eph.e,    eph.i0,  eph.OMEGA0, eph.omega,
                     eph.M0,  eph.OMEGAdot, eph.deltan, eph.idot, eph.cic, eph.cis,    eph.crc,
                     eph.crs, eph.cuc,      eph.cus,    eph.af0,  eph.af1, eph.af2};
    return evaluate(k, t, pos, vel, start);
}

double bcclock(const gnss_ephemeris_t& eph, double t, kepler_start_t* start) {
    const Elements k{eph.toe, eph.toc,      eph.A,      eph.e,    eph.i0,  eph.OMEGA0, eph.omega,
                     eph.M0,  eph.OMEGAdot, eph.deltan, eph.idot, eph.cic, eph.cis,    eph.crc,
                     eph.crs, eph.cuc,      eph.cus,    eph.af0,  eph.af1, eph.af2};
    return evaluate(k, t, nullptr, nullptr, start);
}

namespace {

// Full GPS time difference (s) of (week1, sec1) - (week2, sec2). Weeks are taken as doubles, so that
// a damaged week cell of a table gives a far-off (or NaN) time instead of an integer overflow.
double timeDifference(double week1, double sec1, double week2, double sec2) {
    return (week1 - week2) * kWeek + (sec1 - sec2);
}

constexpr double kNoDistance = std::numeric_limits<double>::infinity();

}  // namespace

const gnss_ephemeris_t* findcloset(const _gnss_ephemeris& store, int week, double t, int PRN) {
    const std::vector<gnss_ephemeris_t>& list = store(PRN);
    if (list.empty()) return nullptr;

    const gnss_ephemeris_t* window = nullptr;   // latest toe within [t, t + 2 h)
    const gnss_ephemeris_t* nearest = nullptr;  // smallest finite |t - toe| otherwise
    double nearestDistance = kNoDistance;
    for (const gnss_ephemeris_t& eph : list) {
        const double d = timeDifference(week, t, eph.week, eph.toe);
        if (d > -kLookAhead && d <= 0.0) {
            if (!window || timeDifference(eph.week, eph.toe, window->week, window->toe) > 0.0) window = &eph;
        } else {
            const double distance = std::fabs(d);
            if (distance < nearestDistance) {
                nearest = &eph;
                nearestDistance = distance;
            }
        }
    }
    return window ? window : nearest;
}

int loadnav(const _gnss_ephemeris& store, int week, double t, int PRN, double out[11]) {
    for (int k = 0; k < 11; ++k) out[k] = kAbsent;
    const gnss_ephemeris_t* eph = findcloset(store, week, t, PRN);
    if (!eph) return 0;
    out[0] = PRN;
    out[7] = bcvelo(*eph, t, out + 1, out + 4);
    out[8] = eph->tgd;
    out[9] = eph->health;
    out[10] = eph->IODE;
    return 1;
}

const gnss_ephemeris_t* findcloset(const ndarray<double>& /*table*/, int /*week*/, double /*t*/,
                                   int /*PRN*/) {
    return nullptr;
}

int loadnav(const ndarray<double>& table, int week, double t, int PRN, double out[11]) {
    for (int k = 0; k < 11; ++k) out[k] = kAbsent;
    const int rows = table.size(0);
    if (rows == 0) return 0;

    // Columns of the ephemeris table.
    constexpr int kPrn = 0, kToe = 16, kIode = 17, kWeekColumn = 18, kTgd = 23, kHealth = 24;
    // The element access checks that the table has all 25 columns before any row is read whole.
    (void)table(0, kHealth);
    int window = -1;
    int nearest = -1;
    double nearestDistance = kNoDistance;
    for (int r = 0; r < rows; ++r) {
        // The PRN cell converted to an integer; NaN or a value beyond int never matches.
        if (!(std::trunc(table(r, kPrn)) == PRN)) continue;
        const double ephWeek = std::trunc(table(r, kWeekColumn));
        const double toe = table(r, kToe);
        const double d = timeDifference(week, t, ephWeek, toe);
        if (d > -kLookAhead && d <= 0.0) {
            if (window < 0 || timeDifference(ephWeek, toe, std::trunc(table(window, kWeekColumn)),
                                             table(window, kToe)) > 0.0) {
                window = r;
            }
        } else {
            const double distance = std::fabs(d);
            if (distance < nearestDistance) {
                nearest = r;
                nearestDistance = distance;
            }
        }
    }
    const int chosen = window >= 0 ? window : nearest;
    if (chosen < 0) return 0;

    out[0] = PRN;
    out[7] = bcvelo(table.row(chosen), t, out + 1);
    out[8] = table(chosen, kTgd);
    out[9] = table(chosen, kHealth);
    out[10] = table(chosen, kIode);
    return 1;
}
