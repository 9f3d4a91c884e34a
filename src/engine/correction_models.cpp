// Antenna phase-centre, wind-up, relativistic path-delay and tide terms of the geometry solver.
#include "engine/correction_models.h"

#include <algorithm>
#include <cmath>

#include "engine/spp_solver.h"
#include "gnss/geodesy.h"
#include "gnss/solid_tide.h"
#include "gnss/sun_moon.h"

namespace pnt::v2 {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kTwoGmOverC2 = 0.008870056078235341;  // m, 2 GM / c^2
constexpr double kWgsE2 = 0.0066943799901413165;
constexpr double kSatIfL1 = 2.54572778016316;
constexpr double kSatIfL2 = -1.5457277801631601;

double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void cross(const double a[3], const double b[3], double out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// out = v / |v| (by the reciprocal of the norm), or NaN in every component when |v| is not above 1e-6.
void unit(const double v[3], double out[3]) {
    const double n = std::sqrt(dot(v, v));
    const double inverse = n > 1e-6 ? 1.0 / n : kAbsent;
    for (int j = 0; j < 3; ++j) out[j] = v[j] * inverse;
}

// Body axes of a satellite: ez towards the earth's centre, ey normal to the Sun-satellite-earth
// plane, ex completing the frame (towards the Sun's side).
void bodyAxes(const SatelliteAxes& axes, double ex[3]) {
    double c[3];
    cross(axes.ey, axes.ez, c);
    unit(c, ex);
}

// The wind-up bookkeeping of one epoch: out (32 values by PRN-1, may be null) starts absent;
// every satellite of the epoch gets state(k, previous, value) as its new carried state, previous
// being its carried state (0 when none) and value what state leaves for out; the carried state
// of a PRN not in the epoch returns to 0.
template <typename State>
void updateWindUp(PNTSPPSolver::results_t& res, double* out, State state) {
    if (out != nullptr) {
        for (int p = 0; p < MAXGPS; ++p) out[p] = kAbsent;
    }
    bool inEpoch[MAXGPS] = {};
    for (int k = 0; k < res.nsv && k < MAXGPS; ++k) {
        const int prn = res.prn[k];
        if (!validPrn(prn)) continue;
        const int p = prn - 1;
        inEpoch[p] = true;
        const double previous = std::isnan(res.windupState[p]) ? 0.0 : res.windupState[p];
        double value = kAbsent;
        res.windupState[p] = state(k, previous, value);
        if (out != nullptr) out[p] = value;
    }
    for (int p = 0; p < MAXGPS; ++p) {
        if (!inEpoch[p] && !std::isnan(res.windupState[p])) res.windupState[p] = 0;
    }
}

// The cell of a receiver grid at a zenith angle and azimuth (deg) and the place in it.
struct ApvCell {
    int i = 0;              // index of the cell's first corner
    double fa = 0, fz = 0;  // fractions along azimuth and zenith
};

// 0: a cell; 1: outside the grid (value 0); 2: a NaN angle (value NaN).
int apvCell(double zenith, double azimuth, ApvCell& c) {
    if (std::isnan(zenith) || std::isnan(azimuth)) return 2;
    double az = azimuth - 360.0 * std::floor(azimuth / 360.0);
    if (az >= 360.0) az -= 360.0;  // a tiny negative azimuth rounds up to 360
    int iz = 0;
    double fz = 0;
    if (zenith < 0) {
        iz = 0;
        fz = 0;
    } else if (zenith > 89.999) {
        iz = 17;
        fz = 0.9998000000000005;
    } else {
        const double z = std::floor(zenith / 5.0);
        if (z > 17) return 1;
        iz = static_cast<int>(z);
        fz = zenith / 5.0 - iz;
    }
    const double a = std::floor(az / 5.0);
    if (!(a >= 0 && a <= 71)) return 1;
    const int ia = static_cast<int>(a);
    c.fa = az / 5.0 - ia;
    c.fz = fz;
    c.i = ia * 19 + iz;
    return 0;
}

double apvValue(const double* grid, int found, const ApvCell& c) {
    if (found == 2) return kAbsent;
    if (found == 1) return 0;
    const int i = c.i;
    const double fa = c.fa, fz = c.fz;
    return grid[i] * (1 - fa) * (1 - fz) + grid[i + 19] * fa * (1 - fz) + grid[i + 1] * (1 - fa) * fz +
           grid[i + 20] * fa * fz;
}

}  // namespace

double interpapv(const double* grid, double zenith, double azimuth) {
    ApvCell c;
    const int found = apvCell(zenith, azimuth, c);
    return apvValue(grid, found, c);
}

double interpapvIonosphereFree(const double* grid1, const double* grid2, double c1, double c2, double zenith,
                               double azimuth) {
    ApvCell c;
    const int found = apvCell(zenith, azimuth, c);
    return c1 * apvValue(grid1, found, c) + c2 * apvValue(grid2, found, c);
}

void sunecef(double mjd, double jd, double sun[3]) {
    double inertial[3];
    sunposition(mjd, inertial);
    eci2ecef(jd, inertial, sun);
}

SatelliteAxes satelliteAxes(const double sun[3], const double sat[3]) {
    SatelliteAxes a;
    const double minusSat[3] = {-sat[0], -sat[1], -sat[2]};
    unit(minusSat, a.ez);
    const double toSun[3] = {sun[0] - sat[0], sun[1] - sat[1], sun[2] - sat[2]};
    double es[3], c[3];
    unit(toSun, es);
    cross(a.ez, es, c);
    unit(c, a.ey);
    return a;
}

void satantoff(const double sun[3], const double sat[3], const apcv_t* calibration, double ifOut[3],
               double l1Out[3], double l2Out[3]) {
    satantoff(satelliteAxes(sun, sat), calibration, ifOut, l1Out, l2Out);
}

void satantoff(const SatelliteAxes& axes, const apcv_t* calibration, double ifOut[3], double l1Out[3],
               double l2Out[3]) {
    double ex[3];
    bodyAxes(axes, ex);
    const double* ey = axes.ey;
    const double* ez = axes.ez;
    double l1[3] = {0, 0, 0}, l2[3] = {0, 0, 0}, ifc[3] = {0, 0, 0};
    if (calibration != nullptr) {
        for (int j = 0; j < 3; ++j) {
            l1[j] = calibration->apc1[j];
            l2[j] = calibration->apc2[j];
            ifc[j] = kSatIfL1 * l1[j] + kSatIfL2 * l2[j];
        }
    }
    for (int j = 0; j < 3; ++j) {
        ifOut[j] = ex[j] * ifc[0] + ey[j] * ifc[1] + ez[j] * ifc[2];
        l1Out[j] = ex[j] * l1[0] + ey[j] * l1[1] + ez[j] * l1[2];
        l2Out[j] = ex[j] * l2[0] + ey[j] * l2[1] + ez[j] * l2[2];
    }
}

void satantoff(double mjd, double jd, const double sat[3], const apcv_t* calibration, double ifOut[3],
               double l1Out[3], double l2Out[3]) {
    double sun[3];
    sunecef(mjd, jd, sun);
    satantoff(sun, sat, calibration, ifOut, l1Out, l2Out);
}

namespace {

// Geodetic latitude and longitude (rad) of the receiver for the wind-up's local frame.
void windupLatLon(const double rcv[3], double& lat, double& lon) {
    const double r2 = rcv[0] * rcv[0] + rcv[1] * rcv[1];
    if (r2 <= 1e-12) {
        lat = rcv[2] > 0 ? kPi / 2 : -kPi / 2;
        lon = 0;
        return;
    }
    double zp = rcv[2];
    if (std::fabs(rcv[2]) >= 1e-4) {
        for (int it = 0; it < 100; ++it) {  // converges in a handful of steps; the cap guards NaN input
            const double sinp = zp / std::sqrt(r2 + zp * zp);
            const double N = kWgs84A / std::sqrt(1.0 - kWgsE2 * sinp * sinp);
            const double next = rcv[2] + N * kWgsE2 * sinp;
            const bool done = std::fabs(next - zp) < 1e-4;
            zp = next;
            if (done) break;
        }
    }
    lat = std::atan(zp / std::sqrt(r2));
    lon = std::atan2(rcv[1], rcv[0]);
}

// North and east unit vectors of the receiver's local frame; the same for every satellite of an epoch.
struct LocalAxes {
    double north[3];
    double east[3];
};

LocalAxes localAxes(double lat, double lon) {
    const double sp = std::sin(lat), cp = std::cos(lat), sl = std::sin(lon), cl = std::cos(lon);
    return LocalAxes{{-sp * cl, -sp * sl, cp}, {-sl, cl, 0}};
}

LocalAxes windupAxes(const double rcv[3]) {
    double lat = 0, lon = 0;
    windupLatLon(rcv, lat, lon);
    return localAxes(lat, lon);
}

// Effective dipoles of the satellite (ds) and receiver (dr) antennas and the unit vector k from
// satellite to receiver.
void dipoles(const SatelliteAxes& sa, const double sat[3], const double rcv[3], const LocalAxes& axes,
             double ds[3], double dr[3], double k[3]);

// The same with k at hand.
void dipolesAlong(const SatelliteAxes& sa, const double k[3], const LocalAxes& axes, double ds[3],
                  double dr[3]) {
    double ex[3];
    const double* ey = sa.ey;
    cross(ey, sa.ez, ex);
    const double* north = axes.north;
    const double* east = axes.east;
    double kxey[3], exk[3];
    cross(k, ey, kxey);
    cross(east, k, exk);
    const double kex = dot(k, ex), kn = dot(k, north);
    for (int j = 0; j < 3; ++j) {
        ds[j] = ex[j] - k[j] * kex - kxey[j];
        dr[j] = north[j] - k[j] * kn + exk[j];
    }
}

void dipoles(const SatelliteAxes& sa, const double sat[3], const double rcv[3], const LocalAxes& axes,
             double ds[3], double dr[3], double k[3]) {
    const double d[3] = {rcv[0] - sat[0], rcv[1] - sat[1], rcv[2] - sat[2]};
    unit(d, k);
    dipolesAlong(sa, k, axes, ds, dr);
}

// Wind-up (cycles) of one satellite with the receiver's local axes already at hand.
double windupAlong(const SatelliteAxes& sa, const double k[3], const LocalAxes& axes, double previous) {
    double ds[3], dr[3];
    dipolesAlong(sa, k, axes, ds, dr);
    double c = dot(ds, dr) / std::sqrt(dot(ds, ds) * dot(dr, dr));
    c = std::clamp(c, -1.0, 1.0);
    double theta = std::acos(c) / kTwoPi;
    double dsxdr[3];
    cross(ds, dr, dsxdr);
    if (dot(k, dsxdr) < 0) theta = -theta;
    return theta + std::floor(previous - theta + 0.5);
}

double windupcorr(const SatelliteAxes& sa, const double sat[3], const double rcv[3], const LocalAxes& axes,
                  double previous) {
    const double d[3] = {rcv[0] - sat[0], rcv[1] - sat[1], rcv[2] - sat[2]};
    double k[3];
    unit(d, k);
    return windupAlong(sa, k, axes, previous);
}

}  // namespace

double windupcorr(const double sun[3], const double sat[3], const double rcv[3], double previous) {
    return windupcorr(satelliteAxes(sun, sat), sat, rcv, windupAxes(rcv), previous);
}

void PNTSPPSolver::sunPosition(double sun[3]) const { sunecef(m_time.mjdUT1, m_time.jdUT1, sun); }

void epochWindUp(PNTSPPSolver& s, const double sun[3], const double rcv[3], double* out) {
    const LocalAxes axes = windupAxes(rcv);
    updateWindUp(s.m_results, out, [&](int k, double previous, double& value) {
        const double* sat = s.m_extra.satPos[k];
        const double w = windupcorr(satelliteAxes(sun, sat), sat, rcv, axes, previous);
        value = w;
        return w;
    });
}

void epochWindUp(PNTSPPSolver& s, const SatelliteAxes* sats, const double rcv[3], double* out) {
    const LocalAxes axes = windupAxes(rcv);
    updateWindUp(s.m_results, out, [&](int k, double previous, double& value) {
        // from the receiver to the satellite: the line of sight turned round, which is exactly
        // unit(rcv - sat) (the same norm of the negated difference)
        const double* los = s.m_results.los[s.m_results.prn[k] - 1];
        const double toRcv[3] = {-los[0], -los[1], -los[2]};
        const double w = windupAlong(sats[k], toRcv, axes, previous);
        value = w;
        return w;
    });
}

void PNTSPPSolver::calculatePhaseWindUpError2(const double rcv[3], double* out) {
    double sun[3];
    sunPosition(sun);
    epochWindUp(*this, sun, rcv, out);
}

void PNTSPPSolver::calculatePhaseWindUpError(const double rcv[3], double* out) {
    double sun[3];
    sunPosition(sun);
    double llh[3];
    xyz2llh(rcv, llh, LLH_FERRARI, 20);
    const LocalAxes axes = localAxes(llh[0], llh[1]);
    updateWindUp(m_results, out, [&](int k, double previous, double& value) {
        const double* sat = m_extra.satPos[k];
        if (sat[0] == 0 || std::isnan(sat[0])) {
            value = 0;
            return 0.0;
        }
        double ds[3], dr[3], kv[3];
        dipoles(satelliteAxes(sun, sat), sat, rcv, axes, ds, dr, kv);
        double angle = std::acos(dot(ds, dr) / (std::sqrt(dot(ds, ds)) * std::sqrt(dot(dr, dr))));
        double dsxdr[3];
        cross(ds, dr, dsxdr);
        const double sign = dot(kv, dsxdr);
        angle *= sign > 0 ? 1.0 : (sign < 0 ? -1.0 : 0.0);
        const double state = angle + kTwoPi * std::round((previous - angle) / kTwoPi);
        value = std::isnan(state) ? 0.0 : state / kTwoPi;
        return state;
    });
}

double PNTSPPSolver::calculateRelativisticPathDelayError(const double rcv[3]) {
    const double rr = std::sqrt(dot(rcv, rcv));
    double last = 0;
    for (int k = 0; k < m_results.nsv && k < MAXGPS; ++k) {
        const int prn = m_results.prn[k];
        if (!validPrn(prn)) continue;
        const int p = prn - 1;
        const double rs = std::sqrt(dot(m_extra.satPos[k], m_extra.satPos[k]));
        const double rho = m_results.range[p];
        last = kTwoGmOverC2 * std::log((rs + rr + rho) / (rs + rr - rho));
        m_results.relativisticDelay[p] = last;
    }
    return last;
}

double PNTSPPSolver::calculateAntennaPhaseCenterCorrection(const double* grid1, const double* grid2,
                                                           double zenith, double azimuth) const {
    return m_ifCoeffL2 * interpapv(grid2, zenith, azimuth) + m_ifCoeffL1 * interpapv(grid1, zenith, azimuth);
}

void PNTSPPSolver::calculateSolidTideError(const double rcv[3], double out[3]) const {
    solidtide(rcv, m_time.week, m_time.tow, m_time.taiUtc, m_time.ut1Utc, out);
}

}  // namespace pnt::v2
