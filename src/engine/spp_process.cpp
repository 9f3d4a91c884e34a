// Per-epoch satellite geometry and error models of the geometry solver: at a given receiver position
// or from pseudoranges, every per-satellite term that the observation-space corrections need.
#include <cmath>
#include <iostream>
#include <sstream>

#include "engine/correction_models.h"
#include "engine/satellite_orbit.h"
#include "engine/spp_solver.h"
#include "gnss/atmosphere.h"
#include "gnss/geodesy.h"
#include "gnss/satellite_states.h"
#include "gnss/solid_tide.h"
#include "gnss/sun_moon.h"
#include "numeric/assertion.h"
#include "numeric/ndarray.h"

namespace pnt::v2 {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRadToDeg = 180.0 / kPi;
constexpr double kTwoPi = 2.0 * kPi;
// rad, what gmf's right angle (1.570796326795) exceeds pi/2 by: its elevation of a zenith distance
// zd, 1.570796326795 - zd, lies that much above the true one
constexpr double kGmfRightAngleExcess = 1.0341155355510722e-13;

double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// ECEF vector of an offset held up, north, east, with R the ECEF-to-ENU rotation (rows east,
// north, up): R' (o[2], o[1], o[0]).
void enuOffsetToEcef(const double* R, const double* o, double* out) {
    const double enu[3] = {o[2], o[1], o[0]};
    for (int i = 0; i < 3; ++i) out[i] = R[i] * enu[0] + R[3 + i] * enu[1] + R[6 + i] * enu[2];
}

// The rotation of ecef2eci by one angle, its cosine and sine taken once for all satellites of an
// epoch (the same arithmetic, so the same values).
struct EarthRotation {
    double c, s;  // cosine and sine of the angle
    explicit EarthRotation(double angle) : c(std::cos(angle)), s(std::sin(angle)) {}
    void apply(const double* v, double* out) const {
        const double x = v[0] * c - v[1] * s;
        const double y = v[0] * s + v[1] * c;
        out[0] = x;
        out[1] = y;
        out[2] = v[2];
    }
};

// Start of an epoch of n satellites at time (GPS week, seconds of week): the warning on few
// satellites and the time block; returns n limited to 0..MAXGPS.
int startEpoch(PNTSPPSolver& s, const double* time, int n) {
    if (n < 5) std::cerr << "PNTSPPSolver::process: Not Enough Visible Satellite more than 5\n" << std::flush;
    s.m_time.update(time[0], time[1]);
    if (n > MAXGPS) n = MAXGPS;
    if (n < 0) n = 0;
    return n;
}

// Station position of the epoch: p0 moved by the solid earth tide (of the Sun and Moon in bodies),
// the antenna eccentricity (held up, east, north; may be null) and the receiver's ionosphere-free
// phase-centre offset; u1 and u2 are the ionosphere-free centre minus the L1 and L2 centres (ECEF, zero
// without calibration).
void stationPosition(const PNTSPPSolver& s, const TideBodies& bodies, const double* p0, const apcv_t* rcvCal,
                     const double* ecc, double* pos, double* u1, double* u2) {
    double tide[3];
    solidtide(p0, bodies.sun, bodies.moon, bodies.mjdtt, tide);
    for (int j = 0; j < 3; ++j) pos[j] = p0[j] + tide[j];
    for (int j = 0; j < 3; ++j) u1[j] = u2[j] = 0;

    const bool eccentric = ecc != nullptr && (ecc[0] != 0 || ecc[1] != 0 || ecc[2] != 0);
    if (rcvCal == nullptr && !eccentric) return;
    double R[9];
    ecef2enum(p0, R);
    if (eccentric) {
        // held up, east, north
        const double une[3] = {ecc[0], ecc[2], ecc[1]};
        double d[3];
        enuOffsetToEcef(R, une, d);
        for (int j = 0; j < 3; ++j) pos[j] += d[j];
    }
    if (rcvCal == nullptr) return;
    const double* a1 = rcvCal->apc1;
    const double* a2 = rcvCal->apc2;
    double oIF[3], o1[3], o2[3];
    for (int j = 0; j < 3; ++j) {
        oIF[j] = s.m_ifCoeffL1 * a1[j] + s.m_ifCoeffL2 * a2[j];
        o1[j] = (s.m_ifCoeffL1 - 1.0) * a1[j] + s.m_ifCoeffL2 * a2[j];
        o2[j] = s.m_ifCoeffL1 * a1[j] + (s.m_ifCoeffL2 - 1.0) * a2[j];
    }
    double d[3];
    enuOffsetToEcef(R, oIF, d);
    for (int j = 0; j < 3; ++j) pos[j] += d[j];
    enuOffsetToEcef(R, o1, u1);
    enuOffsetToEcef(R, o2, u2);
}

// The station of an epoch: the Sun and Moon of its time (the tide's, and the Sun also for the
// satellites' axes: it moves negligibly within an epoch) and its position with the receiver offsets
// of stationPosition.
struct EpochStation {
    TideBodies bodies;
    double pos[3];  // m, ECEF, after tide, eccentricity and antenna offset
    double u1[3];   // m, ionosphere-free centre minus the L1 centre, ECEF
    double u2[3];   // m, the same for L2
};

EpochStation epochStation(const PNTSPPSolver& s, const double* p0, const apcv_t* rcvCal, const double* ecc) {
    const ConvertGPSTime& t = s.m_time;
    EpochStation st;
    st.bodies = tideBodies(t.week, t.tow, t.taiUtc, t.ut1Utc);
    stationPosition(s, st.bodies, p0, rcvCal, ecc, st.pos, st.u1, st.u2);
    return st;
}

// The code solution's satellites seen from the station position pos at the epoch's GPS time (the
// time of m_time) instead of at the receiver's reception: the light time from pos iterated in the
// Sagnac form of calculateNav, each satellite starting from its travel time of the code solution
// less the solution's receiver clock; the satellite positions, velocities, clocks and IODEs at those
// transmission times, the ranges, and the sines of the elevations, the elevations and azimuths at
// pos. A satellite without a light time there is left with absent values (no OSR value).
template <typename T>
void stationLightTime(PNTSPPSolver& s, const double* pos, const T& ephemerides) {
    PNTSPPSolver::results_t& res = s.m_results;
    PNTSPPSolver::extra_t& ext = s.m_extra;
    const enu_frame_t frame = enuframe(pos);
    const double clock = std::isfinite(s.m_solution[3]) ? s.m_solution[3] * kInvLightSpeed : 0.0;  // s
    for (int k = 0; k < res.nsv && k < MAXGPS; ++k) {
        const int prn = res.prn[k];
        if (!validPrn(prn)) continue;
        const int p = prn - 1;
        double rec[MAXSAT * kNavRecord];  // calculateNav sets all 32 records
        double tau = kAbsent;
        const double first = std::isfinite(ext.tau[k]) ? ext.tau[k] - clock : 0.08;
        calculateNav(pos, 1, s.m_time.week, s.m_time.tow, &prn, ephemerides, rec, &tau, first);
        double* S = ext.satPos[k];
        for (int j = 0; j < 3; ++j) {
            S[j] = rec[1 + j];
            ext.satVel[k][j] = rec[4 + j];
        }
        ext.tau[k] = tau;
        ext.range[k] = geodist(S, pos);
        ext.sinElevation[k] = sinelev(frame, S);
        res.satclk[p] = rec[7] * kLightSpeed;
        res.iode[p] = rec[10];
        double el = 0, az = 0;
        elevaz(frame, S, &el, &az);
        if (az < 0) az += kTwoPi;
        res.elevation[p] = el * kRadToDeg;  // signed below the horizon
        res.azimuth[p] = az * kRadToDeg;
    }
}

// Every per-satellite model term for the satellites of the slot tables at the epoch's station
// (see epochStation). With geometryFromRates the range and line of sight come from the Sagnac-form
// range of the unrotated satellite position and the elevation and azimuth are kept.
void epochModels(PNTSPPSolver& s, const EpochStation& station, const apcv_t* rcvCal, const apcv_t* satCal,
                 bool geometryFromRates) {
    const TideBodies& bodies = station.bodies;
    const double* pos = station.pos;
    const double* u1 = station.u1;
    const double* u2 = station.u2;
    double llh[3];
    xyz2llh(pos, llh, LLH_FERRARI, 20);

    PNTSPPSolver::results_t& res = s.m_results;
    PNTSPPSolver::extra_t& ext = s.m_extra;
    const ConvertGPSTime& tm = s.m_time;
    const double zhd = s.m_troposphere.calculateZHD(tm.mjd, llh, tm.doy);

    // Hydrostatic and wet mapping; the site and day coefficients are the same for every satellite.
    const GmfCoefficients site = gmfCoefficients(tm.mjd, llh[0], llh[1], llh[2]);
    for (int k = 0; k < res.nsv; ++k) {
        const int prn = res.prn[k];
        if (!validPrn(prn)) continue;
        const int p = prn - 1;
        double mw = kAbsent;
        // the sine of the elevation is at hand: of the code solution, else of the satellite
        // computation, moved as gmf moves the elevation of a zenith distance
        const double sinEl = ext.sinElevation[k];
        const double mh = gmfFromSine(
            site, geometryFromRates ? sinEl : sinEl + kGmfRightAngleExcess * std::sqrt(1.0 - sinEl * sinEl),
            &mw);
        res.mfw[p] = mw;
        res.slantZHD[p] = mh * zhd;
    }

    // Range, line of sight, elevation and azimuth, orbit-frame projection, receiver variation.
    const double earthAngle = ghar(tm.mjd, tm.taiUtc - 19);
    const EarthRotation toEci(earthAngle);
    double posEci[3];
    toEci.apply(pos, posEci);
    // The frame of elevaz, once for every satellite (the rates' geometry needs none).
    const enu_frame_t frame = geometryFromRates ? enu_frame_t{} : enuframe(pos);
    for (int k = 0; k < res.nsv; ++k) {
        const int prn = res.prn[k];
        if (!validPrn(prn)) continue;
        const int p = prn - 1;
        const double* S = ext.satPos[k];
        double* los = res.los[p];
        if (geometryFromRates) {
            double range = kAbsent;
            rangerate(ext.tau[k], S, ext.satVel[k], pos, nullptr, &range, los, 1);
            res.range[p] = range;
        } else {
            double sEci[3];
            toEci.apply(S, sEci);
            const double d[3] = {sEci[0] - posEci[0], sEci[1] - posEci[1], sEci[2] - posEci[2]};
            res.range[p] = std::sqrt(dot3(d, d));
            const double v[3] = {S[0] - pos[0], S[1] - pos[1], S[2] - pos[2]};
            const double r = std::sqrt(dot3(v, v));
            for (int j = 0; j < 3; ++j) los[j] = v[j] / r;
            double el = 0, az = 0;
            elevaz(frame, S, &el, &az);
            if (az < 0) az += kTwoPi;
            res.elevation[p] = el * kRadToDeg;  // signed below the horizon
            res.azimuth[p] = az * kRadToDeg;
        }
        double R[9];
        racframe(S, ext.satVel[k], R, 'N');
        for (int j = 0; j < 3; ++j) res.losRAC[p][j] = -dot3(los, R + 3 * j);
        if (rcvCal != nullptr) {
            const double zenith = 90.0 - res.elevation[p];
            res.rcvApv[p] = interpapvIonosphereFree(&rcvCal->apv1[0][0], &rcvCal->apv2[0][0], s.m_ifCoeffL1,
                                                    s.m_ifCoeffL2, zenith, res.azimuth[p]);
        } else {
            res.rcvApv[p] = 0;
        }
    }

    // Receiver offsets on the line of sight.
    for (int k = 0; k < res.nsv; ++k) {
        const int prn = res.prn[k];
        if (!validPrn(prn)) continue;
        const int p = prn - 1;
        if (rcvCal != nullptr) {
            res.rcvApc1[p] = dot3(u1, res.los[p]);
            res.rcvApc2[p] = dot3(u2, res.los[p]);
        } else {
            res.rcvApc1[p] = res.rcvApc2[p] = 0;
        }
    }

    // Satellite offsets relative to the ionosphere-free centre, on the line of sight towards the
    // receiver. One Sun position serves every satellite (and the wind-up below); each satellite's
    // body axes serve its offsets and its wind-up.
    const double* sun = bodies.sun;
    SatelliteAxes axes[MAXGPS];
    for (int k = 0; k < res.nsv && k < MAXGPS; ++k) {
        const int prn = res.prn[k];
        if (!validPrn(prn)) continue;
        axes[k] = satelliteAxes(sun, ext.satPos[k]);
        const int p = prn - 1;
        if (satCal == nullptr) {
            res.satApc1[p] = res.satApc2[p] = 0;
            continue;
        }
        double oIF[3], o1[3], o2[3];
        satantoff(axes[k], &satCal[p], oIF, o1, o2);
        double d1[3], d2[3];
        for (int j = 0; j < 3; ++j) {
            d1[j] = oIF[j] - o1[j];
            d2[j] = oIF[j] - o2[j];
        }
        // below a micrometre (squared lengths against its square)
        if (dot3(d1, d1) < 1e-12) d1[0] = d1[1] = d1[2] = 0;
        if (dot3(d2, d2) < 1e-12) d2[0] = d2[1] = d2[2] = 0;
        const double* los = res.los[p];
        res.satApc1[p] = -dot3(d1, los);
        res.satApc2[p] = -dot3(d2, los);
    }

    epochWindUp(s, axes, pos, res.windup);  // calculatePhaseWindUpError2 with the Sun's axes at hand
    s.calculateRelativisticPathDelayError(pos);
    for (int j = 0; j < 3; ++j) {
        res.pos[j] = pos[j];
        res.llh[j] = llh[j];
    }
}

}  // namespace

void PNTSPPSolver::init() {
    if (m_tropoModel != m_troposphere.m_model || m_gpt3Path != m_troposphere.m_path) {
        m_troposphere.m_model = m_tropoModel;
        m_troposphere.m_path = m_gpt3Path;
        m_troposphere.init();
    }
    for (double& w : m_results.windupState) w = 0;
}

template <typename T>
bool PNTSPPSolver::process(const double* approxPos, const double* time, int n, const int* prns,
                           const T& ephemerides, const apcv_t* rcvCal, const apcv_t* satCal) {
    n = startEpoch(*this, time, n);
    int list[MAXGPS] = {};
    for (int k = 0; k < n; ++k) list[k] = prns[k];

    GNSS_ASSERT(approxPos != nullptr, "must set the approx. user position in the current version");
    const double p0[3] = {approxPos[0], approxPos[1], approxPos[2]};
    m_results.reset();
    m_extra = extra_t{};

    // elevations and azimuths at the station position below
    satellitePositions(p0, n, list, ephemerides, false);
    epochModels(*this, epochStation(*this, p0, rcvCal, nullptr), rcvCal, satCal, false);
    return true;
}

template <typename T>
bool PNTSPPSolver::process(const double* approxPos, const double* time, int n, const int* prns,
                           const double* c1, const double* p2, const double* /*third*/, const T& ephemerides,
                           const double* a, const double* b, const apcv_t* rcvCal, const apcv_t* satCal,
                           const double* ecc) {
    n = startEpoch(*this, time, n);

    int list[MAXGPS] = {};
    double C1[MAXGPS], P2[MAXGPS];
    for (int k = 0; k < MAXGPS; ++k) C1[k] = P2[k] = kAbsent;
    for (int k = 0; k < n; ++k) {
        list[k] = prns[k];
        if (!validPrn(prns[k])) continue;
        C1[k] = c1[prns[k] - 1];
        P2[k] = p2[prns[k] - 1];
    }
    int finiteP2 = 0;
    for (double v : P2) finiteP2 += std::isfinite(v) ? 1 : 0;
    if (finiteP2 < 4) {
        std::cout << "Not Enough P2 measurement more than 3. Trying to use C1 instead of C1P2\n"
                  << std::flush;
        m_obsMode = 1;
    } else {
        m_obsMode = 2;
    }

    GNSS_ASSERT(approxPos != nullptr, "must set the approx. user position in the current version");
    m_results.reset();
    m_extra = extra_t{};

    calculateSPPSolution(approxPos, n, list, C1, P2, nullptr, ephemerides, a, b);
    if (m_results.nsv < 4) {
        std::cerr << "PNTSPPSolver::process:: nsv<4 after calculateSPPSolution()\n" << std::flush;
        return false;
    }

    const EpochStation station = epochStation(*this, approxPos, rcvCal, ecc);
    if (m_stationGeometry) stationLightTime(*this, station.pos, ephemerides);
    epochModels(*this, station, rcvCal, satCal, true);
    return true;
}

template <typename T>
bool PNTSPPSolver::process(const double* approxPos, const pnt::_gps_blob& blob, const T& ephemerides,
                           const double* a, const double* b, const apcv_t* rcvCal, const apcv_t* satCal,
                           const double* ecc) {
    const double time[2] = {blob.week, blob.tow};
    return process(approxPos, time, blob.nsv, blob.PRN_SV, blob.PRangeC1, blob.PRangeP2, blob.PRangeP1,
                   ephemerides, a, b, rcvCal, satCal, ecc);
}

template <typename T>
bool PNTSPPSolver::process(const double* approxPos, const pnt::_gps_blob* blob, const T& ephemerides,
                           const double* a, const double* b, const apcv_t* rcvCal, const apcv_t* satCal,
                           const double* ecc) {
    return process(approxPos, *blob, ephemerides, a, b, rcvCal, satCal, ecc);
}

template bool PNTSPPSolver::process<_gnss_ephemeris>(const double*, const double*, int, const int*,
                                                     const _gnss_ephemeris&, const apcv_t*, const apcv_t*);
template bool PNTSPPSolver::process<ndarray<double>>(const double*, const double*, int, const int*,
                                                     const ndarray<double>&, const apcv_t*, const apcv_t*);
template bool PNTSPPSolver::process<_gnss_ephemeris>(const double*, const double*, int, const int*,
                                                     const double*, const double*, const double*,
                                                     const _gnss_ephemeris&, const double*, const double*,
                                                     const apcv_t*, const apcv_t*, const double*);
template bool PNTSPPSolver::process<ndarray<double>>(const double*, const double*, int, const int*,
                                                     const double*, const double*, const double*,
                                                     const ndarray<double>&, const double*, const double*,
                                                     const apcv_t*, const apcv_t*, const double*);
template bool PNTSPPSolver::process<_gnss_ephemeris>(const double*, const pnt::_gps_blob&,
                                                     const _gnss_ephemeris&, const double*, const double*,
                                                     const apcv_t*, const apcv_t*, const double*);
template bool PNTSPPSolver::process<ndarray<double>>(const double*, const pnt::_gps_blob&,
                                                     const ndarray<double>&, const double*, const double*,
                                                     const apcv_t*, const apcv_t*, const double*);
template bool PNTSPPSolver::process<_gnss_ephemeris>(const double*, const pnt::_gps_blob*,
                                                     const _gnss_ephemeris&, const double*, const double*,
                                                     const apcv_t*, const apcv_t*, const double*);
template bool PNTSPPSolver::process<ndarray<double>>(const double*, const pnt::_gps_blob*,
                                                     const ndarray<double>&, const double*, const double*,
                                                     const apcv_t*, const apcv_t*, const double*);

}  // namespace pnt::v2
