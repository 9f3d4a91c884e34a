// Formation of the observation-space record: L1/L2 pseudoranges and carrier phases of a station at
// the reference position from the SSR of the epoch and the solver's per-satellite terms.
#include <cmath>

#include "engine/ssr2osr_converter.h"
#include "gnss/broadcast_orbit.h"
#include "gnss/geodesy.h"
#include "gnss/satellite_states.h"
#include "gnss/solid_tide.h"

namespace pnt::v2 {

namespace {

constexpr double kLambda1 = broadcast::kC / kFreqL1;  // m
constexpr double kLambda2 = broadcast::kC / kFreqL2;  // m
constexpr double kGamma = 1.6469444444444445;         // (1575.42 / 1227.60)^2, L2 over L1 ionospheric delay
constexpr double kIfL1 = 2.54572778016316;            // ionosphere-free offset coefficient of L1
constexpr double kIfL2 = -1.5457277801631601;         // ionosphere-free offset coefficient of L2

double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void cross3(const double* a, const double* b, double* out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// Header and arrays cleared; the position is kept.
void startOsr(gps_osr_t& osr) {
    osr.stationId = 0;
    osr.week = 0;
    osr.tow = 0;
    osr.nsv = 0;
    for (int k = 0; k < MAXGPS; ++k) {
        osr.prn[k] = 0;
        osr.l1pr[k] = osr.l2pr[k] = osr.l1cp[k] = osr.l2cp[k] = kAbsent;
    }
}

// Orbit correction as an ECEF vector from the satellite's radial, along-track and cross-track
// components; the corrected satellite lies at the broadcast position minus this vector.
void orbitCorrection(const double* r, const double* v, double radial, double along, double cross,
                     double* out) {
    const double nv = std::sqrt(dot3(v, v));
    double ea[3] = {v[0] / nv, v[1] / nv, v[2] / nv};
    double h[3];
    cross3(r, v, h);
    const double nh = std::sqrt(dot3(h, h));
    double ec[3] = {h[0] / nh, h[1] / nh, h[2] / nh};
    double er[3];
    cross3(ea, ec, er);
    for (int j = 0; j < 3; ++j) out[j] = er[j] * radial + ea[j] * along + ec[j] * cross;
}

// The four observables of PRN slot k from the geometry-and-clock sums g1 and g2 (metres).
void storeObservables(gps_osr_t& osr, int prn, double g1, double g2, double iono, double phaseL1,
                      double phaseL2, double windup) {
    const int k = prn - 1;
    osr.l1pr[k] = g1 + iono;
    osr.l1cp[k] = (g1 - iono - kLambda1 * phaseL1 + kLambda1 * windup) / kLambda1;
    osr.l2pr[k] = g2 + kGamma * iono;
    osr.l2cp[k] = (g2 - kGamma * iono - kLambda2 * phaseL2 + kLambda2 * windup) / kLambda2;
    if (!std::isnan(osr.l1pr[k])) osr.prn[osr.nsv++] = prn;
}

// Receiver-side terms of one slot.
struct SlotGeometry {
    double los[3];  // unit line of sight, satellite minus receiver, ECEF
    double range;   // m
    double rcv1;    // m, receiver L1 antenna term on the line of sight
    double rcv2;    // m, receiver L2 antenna term on the line of sight
};

// Starts the OSR and forms the observables of every slot with a valid PRN and a radial correction
// from the SSR, the solver's per-satellite terms and geometry(i, k) of slot i (PRN k+1). Returns
// the number of satellites in the OSR.
template <typename Geometry>
int formObservables(gps_osr_t& osr, const pnt::_ssr_blob& ssr, const PNTSPPSolver::results_t& results,
                    const PNTSPPSolver::extra_t& extra, Geometry geometry) {
    startOsr(osr);
    if (results.nsv < 1) return 0;
    const int count = results.nsv < MAXGPS ? results.nsv : MAXGPS;
    for (int i = 0; i < count; ++i) {
        const int p = results.prn[i];
        if (!validPrn(p)) continue;
        const int k = p - 1;
        if (std::isnan(ssr.radial[k])) continue;
        const SlotGeometry g = geometry(i, k);
        const double T =
            std::isnan(ssr.trop) ? results.slantZHD[k] : results.slantZHD[k] + ssr.trop * results.mfw[k];
        double dO[3];
        orbitCorrection(extra.satPos[i], extra.satVel[i], ssr.radial[k], ssr.along[k], ssr.cross[k], dO);
        const double s = dot3(g.los, dO);
        const double clock = results.satclk[k] + ssr.satclk[k];
        // The satellite antenna term enters with a minus sign (see the documenting test).
        const double g1 = T - clock + g.rcv1 - results.satApc1[k] + results.relativisticDelay[k] +
                          results.rcvApv[k] - s + g.range;
        const double g2 = T - clock + g.rcv2 - results.satApc2[k] + results.relativisticDelay[k] +
                          results.rcvApv[k] - s + g.range;
        storeObservables(osr, p, g1, g2, ssr.iono[k], ssr.phaseL1[k], ssr.phaseL2[k], results.windup[k]);
    }
    return osr.nsv;
}

}  // namespace

int SSR2OSRConverter::process(const pnt::_ssr_blob* ssr, const PNTSPPSolver::results_t* results,
                              const PNTSPPSolver::extra_t* extra) {
    return formObservables(m_osr, *ssr, *results, *extra, [&](int, int k) {
        const double* los = results->los[k];
        return SlotGeometry{
            {los[0], los[1], los[2]}, results->range[k], results->rcvApc1[k], results->rcvApc2[k]};
    });
}

int SSR2OSRConverter::process(const double* pos, int week, double tow, const pnt::_ssr_blob* ssr,
                              const PNTSPPSolver::results_t* results, const PNTSPPSolver::extra_t* extra,
                              const apcv_t* rcvCal, int taiUtc, double ut1Utc) {
    // 1. Station moved by the solid earth tide.
    double P[3], tide[3];
    solidtide(pos, week, tow, taiUtc, ut1Utc, tide);
    for (int j = 0; j < 3; ++j) P[j] = pos[j] + tide[j];

    // 2. Receiver antenna: offsets held up, north, east, rotated as east, north, up.
    double d1[3] = {0, 0, 0}, d2[3] = {0, 0, 0};
    if (rcvCal != nullptr) {
        double R[9];
        ecef2enum(P, R);
        const double* a1 = rcvCal->apc1;
        const double* a2 = rcvCal->apc2;
        double cIF[3], c1[3], c2[3];
        for (int j = 0; j < 3; ++j) {
            const int e = 2 - j;  // east, north, up from up, north, east
            cIF[j] = kIfL1 * a1[e] + kIfL2 * a2[e];
            c1[j] = -kIfL2 * a1[e] + kIfL2 * a2[e];
            c2[j] = kIfL1 * a1[e] - kIfL1 * a2[e];
        }
        for (int j = 0; j < 3; ++j) {
            P[j] += R[j] * cIF[0] + R[3 + j] * cIF[1] + R[6 + j] * cIF[2];
            d1[j] = R[j] * c1[0] + R[3 + j] * c1[1] + R[6 + j] * c1[2];
            d2[j] = R[j] * c2[0] + R[3 + j] * c2[1] + R[6 + j] * c2[2];
        }
    }

    // 3.-4. Start, then per slot: range and line of sight from the moved station.
    return formObservables(m_osr, *ssr, *results, *extra, [&](int i, int) {
        SlotGeometry g{{kAbsent, kAbsent, kAbsent}, kAbsent, 0.0, 0.0};
        rangerate(extra->tau[i], extra->satPos[i], extra->satVel[i], P, nullptr, &g.range, g.los, 1);
        g.rcv1 = rcvCal != nullptr ? dot3(g.los, d1) : 0.0;
        g.rcv2 = rcvCal != nullptr ? dot3(g.los, d2) : 0.0;
        return g;
    });
}

}  // namespace pnt::v2
