// Satellite position, velocity and clock from a broadcast ephemeris, the light-time iterations,
// and the solver's per-epoch satellite computation.
#include "engine/satellite_orbit.h"

#include <cmath>
#include <type_traits>

#include "engine/spp_solver.h"
#include "gnss/broadcast_orbit.h"
#include "gnss/geodesy.h"
#include "gnss/satellite_states.h"
#include "numeric/assertion.h"
#include "numeric/ndarray.h"

namespace pnt::v2 {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kRadToDeg = 180.0 / 3.141592653589793;
constexpr double kEarthRateBds = 7.292115e-5;  // rad/s
constexpr double kGmOther = 3.986004418e14;    // m^3/s^2
constexpr double kBdsOffset = 14.0;            // s, GPS time minus BeiDou time
constexpr double kCos5 = 0.9961946980917455;
constexpr double kSin5 = 0.08715574274765817;
// s, a Newton step of the light time at most this long lands on the solution: the travel time
// curves by the range's acceleration over c (about 3e-9 per second), so the step's own error stays
// below 1e-19 s, far below a rounding unit of the travel time
constexpr double kSettlingStep = 1e-5;
constexpr double kSamePathSpan =
    1e-4;  // s, the light time's final position from its first evaluation within it

double norm3(const double a[3], const double b[3]) {
    const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

double clockPolynomial(const gnss_ephemeris_t& eph, double dt) {
    return eph.af0 + eph.af1 * dt + eph.af2 * dt * dt;
}

// Clock offset (m) of the polynomial at the transmission time t - tau, by two substitutions.
double clockEstimate(int prn, const gnss_ephemeris_t& eph, double t, double tau) {
    if (prn > 299) t -= kBdsOffset;
    const double x = wrapHalfWeek(t - tau - eph.toc);
    const double h = x - clockPolynomial(eph, x);
    const double x2 = x - clockPolynomial(eph, h);
    return clockPolynomial(eph, x2) * kLightSpeed;
}

// One evaluation of the orbit of calsatpos, before the turn into the frame of reception.
struct OrbitState {
    double X[3];    // m, ECEF position at transmission in the earth-fixed frame of transmission
    double vel[3];  // m/s, earth-fixed velocity at transmission
    double clk;     // m, clock offset with the relativistic term
    double rel;     // s, relativistic term
    double ts;      // s, transmission time in the PRN's own time scale
    double E;       // rad, eccentric anomaly at ts
    double sinE;    // its sine
    double cosE;    // its cosine
    double Edot;    // rad/s, rate of the eccentric anomaly
    double sinw;    // sine of the argument of perigee
    double cosw;    // its cosine
    double sini0;   // sine of the inclination at toe
    double cosi0;   // its cosine
    double we;      // rad/s, earth rotation rate of the PRN's system
    double gm;      // m^3/s^2, gravitational constant of the PRN's system
    double offset;  // s, GPS time minus the PRN's time scale
    double Oa;      // rad, the grid point (sinCosFromGrid) kept for the longitude of the node
    double sinOa;   // its sine
    double cosOa;   // its cosine
};

// A Kepler solution of the same ephemeris at a nearby time, to start the iteration from, with the
// sines and cosines of the ephemeris' argument of perigee and inclination at toe, and the grid
// point of the longitude of the node with its sine and cosine.
struct KeplerNear {
    double ts;     // s, transmission time of the solution
    double E;      // rad, its eccentric anomaly
    double Edot;   // rad/s, its rate
    double sinw;   // sine of the argument of perigee
    double cosw;   // its cosine
    double sini0;  // sine of the inclination at toe
    double cosi0;  // its cosine
    double Oa;     // rad, the grid point kept for the longitude of the ascending node
    double sinOa;  // its sine
    double cosOa;  // its cosine
};

// Sine and cosine of a + d from those of a, for a small d (|d| <= 1e-3 rad: the series' first
// neglected terms, d^6/720 and d^7/5040, stay below a rounding unit).
void turnBySmallAngle(double sina, double cosa, double d, double& sinad, double& cosad) {
    const double d2 = d * d;
    const double sd = d * (1.0 - d2 * (1.0 / 6.0) * (1.0 - d2 * (1.0 / 20.0)));
    const double cd = 1.0 - 0.5 * d2 * (1.0 - d2 * (1.0 / 12.0));
    sinad = sina * cd + cosa * sd;
    cosad = cosa * cd - sina * sd;
}

// Grid of the kept angles (points per radian, a power of two so that the points are exact): an
// angle is turned by turnBySmallAngle from the nearest point, at most 2^-11 rad away. The
// longitude of the node crosses a cell in about 13 s.
constexpr double kTurnGrid = 1024.0;

// Sine and cosine of x from those of the grid point a nearest to x, kept with their sine and
// cosine in (a, sina, cosa) and taken in full only when the point changes. The results depend on x
// alone, not on what was kept.
void sinCosFromGrid(double x, double& a, double& sina, double& cosa, double& s, double& c) {
    const double g = std::nearbyint(x * kTurnGrid) / kTurnGrid;
    if (!(g == a)) {
        ::sincos(g, &sina, &cosa);
        a = g;
    }
    turnBySmallAngle(sina, cosa, x - g, s, c);
}

// Kepler's equation E - e sin E = M by Newton's method from the start E (at most 30 steps). It stops
// after a step d below 1e-14 rad, or as soon as the step's own error (Newton's, at most
// e d^2 / (2 (1 - e))) falls far below a rounding unit, which spares the last evaluation when the
// start lies near the solution. The sine and cosine of the result come from those of the last
// iterate turned by d (second order: the neglected d^3/6 stays below 1e-18).
void solveKepler(double M, double e, double E, OrbitState& o) {
    for (int k = 0; k < 30; ++k) {
        double s = 0, c = 0;
        ::sincos(E, &s, &c);
        const double step = (E - e * s - M) / (1.0 - e * c);
        E -= step;
        const double d2 = step * step;
        if (std::fabs(step) < 1e-14 || (std::fabs(step) < 1e-6 && e * d2 <= 1e-17 * (1.0 - e))) {
            o.E = E;
            o.sinE = s * (1.0 - 0.5 * d2) - c * step;
            o.cosE = c * (1.0 - 0.5 * d2) + s * step;
            return;
        }
    }
    o.E = E;
    ::sincos(E, &o.sinE, &o.cosE);
}

// Orbit, velocity and clock of calsatpos for reception time t and signal path pr (m). The Kepler
// iteration starts from near's solution moved on at its rate when given, else from the mean
// anomaly. The argument of latitude and the inclination come by angle sums: phi = v + omega from
// cos v = (cos E - e)/(1 - e cos E) and sin v = sqrt(1 - e^2) sin E/(1 - e cos E) (no atan2), its
// double angle, u = phi + du and i = i0 + di by the series of their small corrections; the sines
// and cosines of omega and i0 are near's when given, those of the node by sinCosFromGrid over
// near's grid point. False for PRNs outside the numbering of calsatpos.
bool evaluateOrbit(int prn, const gnss_ephemeris_t& eph, double t, double pr, const KeplerNear* near,
                   OrbitState& o) {
    const double t0 = t;
    double we = broadcast::kOmegaE;
    double gm = broadcast::kGM;
    bool geostationary = false;
    if (prn >= 101 && prn <= 199) {
        gm = kGmOther;
    } else if (prn <= 100 || prn == 200) {
        // GPS constants
    } else if (prn <= 250) {
        we = kEarthRateBds;
        gm = kGmOther;
    } else if (prn <= 300 || prn >= 400) {
        return false;
    } else {
        we = kEarthRateBds;
        gm = kGmOther;
        geostationary = prn <= 305 || prn >= 359;
        t -= kBdsOffset;
    }
    o.we = we;
    o.gm = gm;
    o.offset = t0 - t;

    const double ts = t - pr * kInvLightSpeed;
    o.ts = ts;
    const double A = eph.A;
    const double e = eph.e;
    const double n = std::sqrt(gm / (A * A * A)) + eph.deltan;
    const double tk = wrapHalfWeek(ts - eph.toe);
    const double M = eph.M0 + n * tk;

    if (near != nullptr) {
        o.Oa = near->Oa;
        o.sinOa = near->sinOa;
        o.cosOa = near->cosOa;
    } else {
        o.Oa = kAbsent;  // none kept
    }
    solveKepler(M, e, near != nullptr ? near->E + near->Edot * wrapHalfWeek(ts - near->ts) : M, o);
    const double sinE = o.sinE;
    const double cosE = o.cosE;
    const double root = std::sqrt(1.0 - e * e);
    const double den = 1.0 - e * cosE;

    if (near != nullptr) {
        o.sinw = near->sinw;
        o.cosw = near->cosw;
        o.sini0 = near->sini0;
        o.cosi0 = near->cosi0;
    } else {
        ::sincos(eph.omega, &o.sinw, &o.cosw);
        ::sincos(eph.i0, &o.sini0, &o.cosi0);
    }
    const double cosv = (cosE - e) / den;
    const double sinv = root * sinE / den;
    const double sinphi = o.sinw * cosv + o.cosw * sinv;
    const double cosphi = o.cosw * cosv - o.sinw * sinv;
    const double s2 = 2.0 * sinphi * cosphi;
    const double c2 = (cosphi - sinphi) * (cosphi + sinphi);
    const double uCorr = eph.cuc * c2 + eph.cus * s2;
    const double r = A * den + eph.crc * c2 + eph.crs * s2;
    const double iCorr = eph.idot * tk + eph.cic * c2 + eph.cis * s2;
    double su = 0, cu = 0, si = 0, ci = 0;
    if (std::fabs(uCorr) <= 1e-3) {
        turnBySmallAngle(sinphi, cosphi, uCorr, su, cu);
    } else {
        ::sincos(std::atan2(sinphi, cosphi) + uCorr, &su, &cu);
    }
    if (std::fabs(iCorr) <= 1e-3) {
        turnBySmallAngle(o.sini0, o.cosi0, iCorr, si, ci);
    } else {
        ::sincos(eph.i0 + iCorr, &si, &ci);
    }
    const double xp = r * cu;
    const double yp = r * su;

    const double Edot = n / den;
    o.Edot = Edot;
    const double vdot = root * Edot / den;
    const double di = eph.idot + 2.0 * vdot * (eph.cis * c2 - eph.cic * s2);
    const double du = vdot + 2.0 * vdot * (eph.cus * c2 - eph.cuc * s2);
    const double dr = A * e * Edot * sinE + 2.0 * vdot * (eph.crs * c2 - eph.crc * s2);
    const double xpdot = dr * cu - yp * du;
    const double ypdot = dr * su + xp * du;
    const double dOmega = eph.OMEGAdot - we;

    const double Omega = geostationary ? eph.OMEGA0 + eph.OMEGAdot * tk - we * eph.toe
                                       : eph.OMEGA0 + (eph.OMEGAdot - we) * tk - we * eph.toe;
    double sO = 0, cO = 0;
    sinCosFromGrid(Omega, o.Oa, o.sinOa, o.cosOa, sO, cO);
    double* X = o.X;
    X[0] = xp * cO - yp * ci * sO;
    X[1] = xp * sO + yp * ci * cO;
    X[2] = yp * si;
    o.vel[0] = xpdot * cO - ypdot * ci * sO + yp * si * sO * di - (xp * sO + yp * ci * cO) * dOmega;
    o.vel[1] = xpdot * sO + ypdot * ci * cO - yp * si * cO * di + (xp * cO - yp * ci * sO) * dOmega;
    o.vel[2] = ypdot * si + yp * ci * di;

    if (geostationary) {
        // Rx(-5 deg) then Rz(we * tk): from the broadcast frame of the geostationary orbit to ECEF
        const double g[3] = {X[0], kCos5 * X[1] - kSin5 * X[2], kSin5 * X[1] + kCos5 * X[2]};
        const double a = we * tk;
        double sa = 0, ca = 0;
        ::sincos(a, &sa, &ca);
        X[0] = ca * g[0] + sa * g[1];
        X[1] = -sa * g[0] + ca * g[1];
        X[2] = g[2];
    }

    o.rel = -2.0 * std::sqrt(gm * A) * e * sinE / kLightSpeed2;
    const double dt = wrapHalfWeek(ts - eph.toc);
    o.clk = (eph.af0 + eph.af1 * dt + eph.af2 * dt * dt + o.rel) * kLightSpeed;
    return true;
}

// The position of an evaluation turned into the earth-fixed frame of reception at rcv.
void toReceptionFrame(const OrbitState& o, const double rcv[3], double pos[3]) {
    const double rho = geodist(o.X, rcv);
    earthrot(o.X, rho * kInvLightSpeed, pos, o.we);
}

// A satellite position X (earth-fixed frame of transmission) turned into the earth-fixed frame of
// reception at rcv, as earthrot over geodist's path (with its Sagnac term) turns it: the earth's
// turn during the travel time (a few micro-radians) by its Taylor series, which gives the sine and
// cosine to a rounding unit.
void turnBySagnacPath(const double X[3], const double rcv[3], double we, double pos[3]) {
    const double d[3] = {X[0] - rcv[0], X[1] - rcv[1], X[2] - rcv[2]};
    const double path = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) +
                        ((X[0] * rcv[1] - X[1] * rcv[0]) * broadcast::kOmegaE) / kLightSpeed;
    const double th = path * kInvLightSpeed * we;
    const double th2 = th * th;
    const double c = 1.0 - th2 * (0.5 - th2 * (1.0 / 24.0));
    const double sn = th * (1.0 - th2 * (1.0 / 6.0 - th2 * (1.0 / 120.0)));
    pos[0] = c * X[0] + sn * X[1];
    pos[1] = -sn * X[0] + c * X[1];
    pos[2] = X[2];
}

// The light-time iteration of calculateSatellitePosition2 as first written: calsatpos at travel
// times from 0.08 s until two differ by less than 1e-12 s, then one more pass on the path that
// carries the satellite clock. Kept for the cases the faster form below does not settle.
bool lightTimeByEvaluations(int prn, const gnss_ephemeris_t& eph, double t, const double rcv[3], double& tau,
                            double& rho, double pos[3], double vel[3], double& clk) {
    tau = 0.08;
    bool converged = false;
    for (int it = 0; it < 99; ++it) {
        const double c0 = clockEstimate(prn, eph, t, tau);
        if (!calsatpos(prn, eph, t - c0 * kInvLightSpeed, tau * kLightSpeed, rcv, pos, vel, clk, nullptr)) {
            return false;
        }
        rho = norm3(pos, rcv);
        const double tauNext = rho * kInvLightSpeed;
        converged = std::fabs(tauNext - tau) < 1e-12;
        tau = tauNext;
        if (converged) break;
    }
    if (converged) {
        // final pass on the pseudorange-like path, which carries the satellite clock
        const double pr = rho - clk;
        const double c0 = clockEstimate(prn, eph, t, pr * kInvLightSpeed);
        if (!calsatpos(prn, eph, t - c0 * kInvLightSpeed, pr, rcv, pos, vel, clk, nullptr)) return false;
        rho = norm3(pos, rcv);
    }
    return true;
}

// The same solution with one or two orbit evaluations, taken in three steps so that the satellites
// of an epoch go through each step side by side and their long chains of dependent operations
// overlap (startLightTime, stepLightTime until it settles, finishLightTime). The orbit is evaluated
// once at the travel time tau0 (0.08 s, or the travel time of the last epoch, whose Kepler
// solution near then gives the iteration's start) before t, without the satellite clock: that is
// where the final pass on the pseudorange-like path lands; first receives that evaluation's Kepler
// solution. From there to the solution the satellite moves on its velocity and acceleration
// (central gravity, Coriolis and centrifugal terms) to a few nanometres over the hundredth of a
// second that 0.08 s (or the satellite clock, up to a millisecond) can be off, so the iteration to
// 1e-12 s runs on that path (by Newton's steps, the last of which, once short, is taken as settled
// without a step to confirm it), the clock on the first-order change of its relativistic term. The final pass
// then evaluates the orbit at the transmission time as before, its Kepler iteration starting from the first
// evaluation's eccentric anomaly moved on at its rate; when the transmission time lies within 0.1 ms of the
// first evaluation (the travel time of the last epoch a second before is off by a few microseconds) the same
// path gives the final position, velocity and clock to far below a nanometre (and 1e-8 m/s) and the second
// evaluation is left out. Results differ from the iteration over full evaluations by far less than a
// micrometre.
struct LightTimePath {
    OrbitState o;     // the first evaluation
    double acc[3];    // m/s^2, earth-fixed acceleration there
    double relScale;  // s, relativistic term per unit of sin E
    double tc;        // s, reception time less the satellite clock, in the PRN's time scale
    double tau;       // s, travel time of the iteration
    double ts;        // s, transmission time of the last step
    double rho;       // m, range of the last step
    bool converged;   // the last step settled the travel time
};

// The first evaluation and the iteration's start; false for PRNs outside the numbering of calsatpos.
bool startLightTime(int prn, const gnss_ephemeris_t& eph, double t, double tau0, const KeplerNear* near,
                    LightTimePath& p, KeplerNear& first) {
    p.tau = tau0;
    p.converged = false;
    OrbitState& o = p.o;
    // at t - tau0: the final pass' transmission time t - clk/c - (rho - clk)/c, where the clock
    // cancels but for its relativistic term
    if (!evaluateOrbit(prn, eph, t, tau0 * kLightSpeed, near, o)) return false;
    first = KeplerNear{o.ts, o.E, o.Edot, o.sinw, o.cosw, o.sini0, o.cosi0, o.Oa, o.sinOa, o.cosOa};
    p.relScale = -2.0 * std::sqrt(o.gm * eph.A) * eph.e / kLightSpeed2;
    // earth-fixed acceleration: central gravity, Coriolis and centrifugal terms
    const double r2 = o.X[0] * o.X[0] + o.X[1] * o.X[1] + o.X[2] * o.X[2];
    const double r3 = r2 * std::sqrt(r2);
    const double g = -o.gm / r3, w = o.we;
    p.acc[0] = g * o.X[0] + 2.0 * w * o.vel[1] + w * w * o.X[0];
    p.acc[1] = g * o.X[1] - 2.0 * w * o.vel[0] + w * w * o.X[1];
    p.acc[2] = g * o.X[2];
    // The satellite clock at the transmission time, once: over the travel times of the iteration
    // (a hundredth of a second apart at most) it moves by less than 1e-10 s, less than a
    // micrometre of the satellite's path.
    p.tc = t - clockEstimate(prn, eph, t, tau0) * kInvLightSpeed - o.offset;
    p.ts = o.ts;
    return true;
}

// One step of the iteration: the path's position at the travel time tau, then the next travel
// time; true once two travel times differ by less than 1e-12 s.
bool stepLightTime(LightTimePath& p, const double rcv[3]) {
    const OrbitState& o = p.o;
    const double* acc = p.acc;
    // the transmission time of calsatpos for this travel time
    p.ts = p.tc - p.tau * kLightSpeed * kInvLightSpeed;
    const double h = p.ts - o.ts;
    const double hh = 0.5 * h * h;
    const double X[3] = {o.X[0] + o.vel[0] * h + acc[0] * hh, o.X[1] + o.vel[1] * h + acc[1] * hh,
                         o.X[2] + o.vel[2] * h + acc[2] * hh};
    double pos[3];
    turnBySagnacPath(X, rcv, o.we, pos);
    const double e[3] = {pos[0] - rcv[0], pos[1] - rcv[1], pos[2] - rcv[2]};
    p.rho = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
    const double tauNext = p.rho * kInvLightSpeed;
    p.converged = std::fabs(tauNext - p.tau) < 1e-12;
    if (p.converged) {
        p.tau = tauNext;
    } else {
        // Newton's step on tau - rho(tau)/c: rho/c falls by the range rate over c per second
        // of travel time, so the next travel time lands within rounding of the solution
        const double rate = (e[0] * (o.vel[0] + acc[0] * h) + e[1] * (o.vel[1] + acc[1] * h) +
                             e[2] * (o.vel[2] + acc[2] * h)) /
                            p.rho * kInvLightSpeed;
        const double step = (tauNext - p.tau) / (1.0 + rate);
        p.tau += step;
        if (std::fabs(step) <= kSettlingStep) {
            // the step lands on the solution: the next one would only confirm it
            p.ts = p.tc - p.tau * kLightSpeed * kInvLightSpeed;
            p.rho = p.tau * kLightSpeed;
            p.converged = true;
        }
    }
    return p.converged;
}

// The final pass on the pseudorange-like path, which carries the satellite clock (or, when the
// iteration did not settle, the iteration over full evaluations); false when an evaluation fails.
bool finishLightTime(int prn, const gnss_ephemeris_t& eph, double t, const double rcv[3],
                     const LightTimePath& p, const KeplerNear& first, double& tau, double& rho, double pos[3],
                     double vel[3], double& clk) {
    if (!p.converged) return lightTimeByEvaluations(prn, eph, t, rcv, tau, rho, pos, vel, clk);
    const OrbitState& o = p.o;
    const double* acc = p.acc;
    const double tBds = o.offset;
    tau = p.tau;
    rho = p.rho;

    // the clock of the last step, with the relativistic term moved on by the rate of sin E
    const double h = p.ts - o.ts;
    const double sinE = o.sinE + o.cosE * o.Edot * h;
    const double dt = wrapHalfWeek(p.ts - eph.toc);
    clk = (eph.af0 + eph.af1 * dt + eph.af2 * dt * dt + p.relScale * sinE) * kLightSpeed;

    const double pr = rho - clk;
    const double c0 = clockEstimate(prn, eph, t, pr * kInvLightSpeed);
    const double tr = t - c0 * kInvLightSpeed;
    const double hf = (tr - tBds - pr * kInvLightSpeed) - o.ts;
    if (std::fabs(hf) <= kSamePathSpan) {
        const double hh = 0.5 * hf * hf;
        const double X[3] = {o.X[0] + o.vel[0] * hf + acc[0] * hh, o.X[1] + o.vel[1] * hf + acc[1] * hh,
                             o.X[2] + o.vel[2] * hf + acc[2] * hh};
        for (int j = 0; j < 3; ++j) vel[j] = o.vel[j] + acc[j] * hf;
        const double ts = o.ts + hf;
        const double dtf = wrapHalfWeek(ts - eph.toc);
        const double rel = p.relScale * (o.sinE + o.cosE * o.Edot * hf);
        clk = (eph.af0 + eph.af1 * dtf + eph.af2 * dtf * dtf + rel) * kLightSpeed;
        turnBySagnacPath(X, rcv, o.we, pos);
        rho = norm3(pos, rcv);
        return true;
    }
    OrbitState f;
    if (!evaluateOrbit(prn, eph, tr, pr, &first, f)) return false;
    for (int j = 0; j < 3; ++j) vel[j] = f.vel[j];
    clk = f.clk;
    toReceptionFrame(f, rcv, pos);
    rho = norm3(pos, rcv);
    return true;
}

// loadnav with the Kepler iteration started from the solution of the previous call (start).
int loadnavFrom(const _gnss_ephemeris& store, int week, double t, int prn, double out[kNavRecord],
                kepler_start_t& start) {
    for (int k = 0; k < kNavRecord; ++k) out[k] = kAbsent;
    const gnss_ephemeris_t* eph = findcloset(store, week, t, prn);
    if (eph == nullptr) return 0;
    out[0] = prn;
    out[7] = bcvelo(*eph, t, out + 1, out + 4, &start);
    out[8] = eph->tgd;
    out[9] = eph->health;
    out[10] = eph->IODE;
    return 1;
}

// The table form evaluates from scratch.
int loadnavFrom(const ndarray<double>& table, int week, double t, int prn, double out[kNavRecord],
                kepler_start_t& /*start*/) {
    return loadnav(table, week, t, prn, out);
}

// Stores the satellite of slot k: per-PRN results (elevation and azimuth when angles) and per-slot
// tables.
void storeSatellite(PNTSPPSolver& s, int k, int prn, const gnss_ephemeris_t& eph, const enu_frame_t& frame,
                    bool angles, const double pos[3], const double vel[3], double clk, double rho,
                    double tau) {
    const int p = prn - 1;
    s.m_results.prn[k] = prn;
    s.m_results.range[p] = rho;
    s.m_results.iode[p] = eph.IODE;
    s.m_results.satclk[p] = clk;
    s.m_extra.sinElevation[k] = sinelev(frame, pos);
    if (angles) {
        double el = 0, az = 0;
        elevaz(frame, pos, &el, &az);
        if (az < 0) az += kTwoPi;
        s.m_results.elevation[p] = el * kRadToDeg;  // signed: a satellite below the horizon stays negative
        s.m_results.azimuth[p] = az * kRadToDeg;
    }
    s.m_extra.range[k] = rho;
    s.m_extra.tau[k] = tau;
    for (int j = 0; j < 3; ++j) {
        s.m_extra.satPos[k][j] = pos[j];
        s.m_extra.satVel[k][j] = vel[j];
    }
}

}  // namespace

bool calsatpos(int prn, const gnss_ephemeris_t& eph, double t, double pr, const double rcv[3], double pos[3],
               double vel[3], double& clk, double* rel) {
    OrbitState o;
    if (!evaluateOrbit(prn, eph, t, pr, nullptr, o)) return false;
    for (int j = 0; j < 3; ++j) vel[j] = o.vel[j];
    clk = o.clk;
    if (rel) *rel = o.rel;
    toReceptionFrame(o, rcv, pos);
    return true;
}

double calsatclkbias(int prn, double t, double pr, double toc, double af0, double af1, double af2) {
    if (prn >= 300) t -= kBdsOffset;
    auto p = [&](double y) { return af0 + af1 * y + af2 * y * y; };
    const double x = wrapHalfWeek(t - pr * kInvLightSpeed - toc);
    const double h = x - p(x);
    const double x2 = x - p(h);
    return p(x2) * kLightSpeed;
}

template <typename T>
void calculateNav(const double rcv[3], int n, int week, double t, const int* prns, const T& ephemerides,
                  double* rec, double* tau, double tau0) {
    GNSS_ASSERT(n <= MAXSAT, "at most 32 satellites");
    for (int k = 0; k < MAXSAT * kNavRecord; ++k) rec[k] = kAbsent;
    for (int i = 0; i < n; ++i) {
        tau[i] = kAbsent;
        if (!validPrn(prns[i])) continue;
        double record[kNavRecord];
        double tauNow = tau0;
        kepler_start_t start;
        for (int it = 0; it < 50; ++it) {
            if (loadnavFrom(ephemerides, week, t - tauNow, prns[i], record, start) == 0) continue;
            const double tauNext = geodist(record + 1, rcv) * kInvLightSpeed;
            if (std::fabs(tauNext - tauNow) < 1e-12) {
                tau[i] = tauNext;
                for (int j = 0; j < kNavRecord; ++j) rec[kNavRecord * i + j] = record[j];
                break;
            }
            tauNow = tauNext;
        }
    }
}

template <typename T>
void calculateNav(int n, int week, double t, const int* prns, const double* pr, const T& ephemerides,
                  double* rec, double* tau, kepler_start_t* starts) {
    GNSS_ASSERT(n <= MAXSAT, "at most 32 satellites");
    for (int k = 0; k < MAXSAT * kNavRecord; ++k) rec[k] = kAbsent;
    for (int i = 0; i < n; ++i) {
        tau[i] = kAbsent;
        if (!validPrn(prns[i])) continue;
        const double b = pr[i] * kInvLightSpeed;
        double ts = t - b;
        double record[kNavRecord];
        kepler_start_t local;
        kepler_start_t& start = starts != nullptr ? starts[prns[i] - 1] : local;
        for (int it = 0; it < 50; ++it) {
            if constexpr (std::is_same_v<T, _gnss_ephemeris>) {
                if (it == 0) {
                    // the first step needs the clock alone; its record only when it already settles
                    const gnss_ephemeris_t* eph = findcloset(ephemerides, week, ts, prns[i]);
                    if (eph == nullptr) continue;
                    const double tsNext = t - b - bcclock(*eph, ts, &start);
                    if (std::fabs(tsNext - ts) >= 1e-13) {
                        ts = tsNext;
                        continue;
                    }
                }
            }
            if (loadnavFrom(ephemerides, week, ts, prns[i], record, start) == 0) continue;
            const double tsNext = t - b - record[7];
            if (std::fabs(tsNext - ts) < 1e-13) {
                tau[i] = b + record[7];
                for (int j = 0; j < kNavRecord; ++j) rec[kNavRecord * i + j] = record[j];
                break;
            }
            ts = tsNext;
        }
    }
}

int keepHealthyRecords(int n, double* rec, int* prns, double* tau, double* obs, double* obs2) {
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        const double* r = rec + kNavRecord * i;
        if (std::isnan(r[1]) || std::isnan(r[9]) || static_cast<int>(r[9]) != 0) continue;
        if (kept != i) {
            for (int j = 0; j < kNavRecord; ++j) rec[kNavRecord * kept + j] = r[j];
            prns[kept] = prns[i];
            tau[kept] = tau[i];
            if (obs != nullptr) obs[kept] = obs[i];
            if (obs2 != nullptr) obs2[kept] = obs2[i];
        }
        ++kept;
    }
    return kept;
}

template <typename T>
void PNTSPPSolver::calculateSatellitePosition2(const double rcv[3], int n, const int* prns,
                                               const T& ephemerides) {
    satellitePositions(rcv, n, prns, ephemerides, true);
}

template <typename T>
void PNTSPPSolver::satellitePositions(const double rcv[3], int n, const int* prns, const T& ephemerides,
                                      bool angles) {
    const double t = m_time.tow;
    const enu_frame_t frame = enuframe(rcv);
    // The satellites go through the light time's steps side by side, in batches of distinct PRNs
    // (a PRN listed again starts from the solution of its first listing, in the next batch).
    struct Pending {
        int prn;
        const gnss_ephemeris_t* eph;
        LightTimePath path;
        KeplerNear first;
    };
    Pending batch[MAXGPS];
    int k = 0;
    int i = 0;
    while (i < n && k < MAXGPS) {
        bool listed[MAXGPS] = {};
        int m = 0;
        for (; i < n && k + m < MAXGPS; ++i) {
            const int prn = prns[i];
            if (!validPrn(prn)) continue;  // the per-PRN tables hold GPS PRNs 1..32 only
            if (listed[prn - 1]) break;
            const gnss_ephemeris_t* eph = findcloset(ephemerides, m_time.week, t, prn);
            if (eph == nullptr) continue;

            // from the travel time of the last epoch when it was found with the same ephemeris
            const light_time_start_t& start = m_lightTimeStart[prn - 1];
            const bool same =
                start.valid && start.toe == eph->toe && start.M0 == eph->M0 && start.omega == eph->omega;
            const KeplerNear last{start.ts,    start.E,     start.Edot, start.sinw,  start.cosw,
                                  start.sini0, start.cosi0, start.Oa,   start.sinOa, start.cosOa};
            Pending& s = batch[m];
            if (!startLightTime(prn, *eph, t, same ? start.tau : 0.08, same ? &last : nullptr, s.path,
                                s.first)) {
                continue;
            }
            s.prn = prn;
            s.eph = eph;
            listed[prn - 1] = true;
            ++m;
        }
        for (int it = 0, open = m; it < 99 && open > 0; ++it) {
            open = 0;
            for (int j = 0; j < m; ++j) {
                if (!batch[j].path.converged && !stepLightTime(batch[j].path, rcv)) ++open;
            }
        }
        for (int j = 0; j < m; ++j) {
            const Pending& s = batch[j];
            const int prn = s.prn;
            const gnss_ephemeris_t* eph = s.eph;
            const KeplerNear& first = s.first;
            double tau = 0, rho = 0;
            double pos[3], vel[3], clk = 0;
            if (!finishLightTime(prn, *eph, t, rcv, s.path, first, tau, rho, pos, vel, clk)) continue;
            m_lightTimeStart[prn - 1] = light_time_start_t{std::isfinite(tau) && std::isfinite(first.E),
                                                           eph->toe,
                                                           eph->M0,
                                                           tau,
                                                           first.ts,
                                                           first.E,
                                                           first.Edot,
                                                           eph->omega,
                                                           first.sinw,
                                                           first.cosw,
                                                           first.sini0,
                                                           first.cosi0,
                                                           first.Oa,
                                                           first.sinOa,
                                                           first.cosOa};
            storeSatellite(*this, k, prn, *eph, frame, angles, pos, vel, clk, rho, tau);
            ++k;
        }
    }
    m_results.nsv = k;
    m_satCount = k;
    m_satTime = t;
}

template <typename T>
void PNTSPPSolver::calculateSatellitePosition(const double rcv[3], int n, int* prns, const T& ephemerides) {
    const double t = m_time.tow;
    if (n > MAXGPS) n = MAXGPS;
    double rec[MAXSAT * kNavRecord];
    double tau[MAXSAT];
    calculateNav(rcv, n < 0 ? 0 : n, m_time.week, t, prns, ephemerides, rec, tau, 0.08);
    if (n < 1) {
        m_results.nsv = n;
        failSolution(t);
        return;
    }

    const int kept = keepHealthyRecords(n, rec, prns, tau, nullptr, nullptr);
    m_results.nsv = kept;
    for (int k = 0; k < kept; ++k) {
        const double* r = rec + kNavRecord * k;
        const int p = prns[k] - 1;
        m_results.prn[k] = prns[k];
        m_results.iode[p] = r[10];
        m_results.satclk[p] = r[7] * kLightSpeed;
        m_extra.tau[k] = tau[k];
    }
    if (kept < 4) {
        failSolution(t);
        return;
    }
    double llh[3];  // the receiver's coordinates of elevazpsr, once for every satellite
    xyz2llh(rcv, llh, LLH_FERRARI, 20);
    for (int k = 0; k < kept; ++k) {
        const double* r = rec + kNavRecord * k;
        const int p = prns[k] - 1;
        const double rho0 = geodist(r + 1, rcv);
        double rot[3];
        earthrot(r + 1, rho0 * kInvLightSpeed, rot, broadcast::kOmegaE);
        const double range = norm3(rot, rcv);
        m_extra.range[k] = range;
        const double los[3] = {(rot[0] - rcv[0]) / range, (rot[1] - rcv[1]) / range,
                               (rot[2] - rcv[2]) / range};
        double el = 0, az = 0;
        elevazpsr(rcv, llh, los, &el, &az);
        if (az < 0) az += kTwoPi;
        m_results.elevation[p] = el * kRadToDeg;
        m_results.azimuth[p] = az * kRadToDeg;
        for (int j = 0; j < 3; ++j) {
            m_extra.satPos[k][j] = rot[j];
            m_extra.satVel[k][j] = r[4 + j];
        }
    }
    m_satCount = kept;
    m_satTime = t;
}

template void calculateNav<_gnss_ephemeris>(const double*, int, int, double, const int*,
                                            const _gnss_ephemeris&, double*, double*, double);
template void calculateNav<ndarray<double>>(const double*, int, int, double, const int*,
                                            const ndarray<double>&, double*, double*, double);
template void calculateNav<_gnss_ephemeris>(int, int, double, const int*, const double*,
                                            const _gnss_ephemeris&, double*, double*, kepler_start_t*);
template void calculateNav<ndarray<double>>(int, int, double, const int*, const double*,
                                            const ndarray<double>&, double*, double*, kepler_start_t*);
template void PNTSPPSolver::calculateSatellitePosition2<_gnss_ephemeris>(const double*, int, const int*,
                                                                         const _gnss_ephemeris&);
template void PNTSPPSolver::calculateSatellitePosition2<ndarray<double>>(const double*, int, const int*,
                                                                         const ndarray<double>&);
template void PNTSPPSolver::satellitePositions<_gnss_ephemeris>(const double*, int, const int*,
                                                                const _gnss_ephemeris&, bool);
template void PNTSPPSolver::satellitePositions<ndarray<double>>(const double*, int, const int*,
                                                                const ndarray<double>&, bool);
template void PNTSPPSolver::calculateSatellitePosition<_gnss_ephemeris>(const double*, int, int*,
                                                                        const _gnss_ephemeris&);
template void PNTSPPSolver::calculateSatellitePosition<ndarray<double>>(const double*, int, int*,
                                                                        const ndarray<double>&);

}  // namespace pnt::v2
