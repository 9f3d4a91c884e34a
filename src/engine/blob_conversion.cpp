// Conversion of a receiver epoch and of a TRIVE record into per-PRN arrays, the TRIVE quality
// values, and the selection of ephemerides whose IODE matches the SSR.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>

#include "engine/grid_interpolation.h"
#include "engine/ppprtk_base.h"
#include "gnss/satellite_states.h"

namespace pnt::v2 {

namespace {

constexpr double kZeroQuality = 2.2204e-16;  // stands in for a quality value of exactly zero

// Mode 1 rounds to the nearest 0.001 with halves away from zero. Mode 2 takes the floor and adds a
// step only when the remainder exceeds half of one: 1.2347 gives 1.234, remainder 0.0007, so
// 1.235, while -1.2347 floors to -1.235 and stays. Other values of rounding return the phase
// unchanged.
double roundPhase(double phase, int rounding) {
    if (rounding == 1) return std::round(1000.0 * phase) * 0.001;
    if (rounding == 2) {
        double v = std::floor(1000.0 * phase) * 0.001;
        if (phase - v > 0.0005) v += 0.001;
        return v;
    }
    return phase;
}

// Node id of a single-node mode character, 0 for the other modes.
int singleNode(char mode) {
    if (mode >= '1' && mode <= '9') return mode - '0';
    // Letters continue after the digits, 'a' or 'A' being 10 and 'w' or 'W' 32. The range stops
    // before 'z', which the TRIVE conversion uses for its node list.
    if (mode >= 'a' && mode <= 'w') return mode - 'a' + 10;
    if (mode >= 'A' && mode <= 'W') return mode - 'A' + 10;
    return 0;
}

// Writes MAXGPS elements, so the array passed in must hold at least that many.
void setAbsent(double* a) { std::fill(a, a + MAXGPS, kAbsent); }

}  // namespace

// The observation arrays are reset first, so a reused blob carries no satellite over from an
// earlier epoch.
void PPPRTKBase::convert(const _gps_data& gps, pnt::_gps_blob& out, bool meters, int rounding) {
    setAbsent(out.PRangeC1);
    setAbsent(out.PRangeP2);
    setAbsent(out.CPL1);
    setAbsent(out.CPL2);
    int kept = 0;
    bool seen[MAXGPS] = {};
    const int count = std::clamp(gps.obs.count, 0, MAXSAT);
    for (int i = 0; i < count; ++i) {
        const gnss_obs_sat_t& sat = gps.obs.data[i];
        if (!validPrn(sat.prn)) continue;  // no slot for it
        // The first entry of a PRN is its observation; a repeat would count the satellite twice.
        if (seen[sat.prn - 1]) {
            std::ostringstream msg;
            msg << "PPPRTKSolver::convert :: repeated PRN " << sat.prn << " dropped\n";
            std::cerr << msg.str();
            continue;
        }
        // Marked before the observations are checked, so a first entry that is then rejected still
        // blocks later ones of the same PRN.
        seen[sat.prn - 1] = true;
        const double pr1 = sat.freq[0].pr, pr2 = sat.freq[1].pr;
        const double cp1 = sat.freq[0].cp, cp2 = sat.freq[1].cp;
        // An infinite observation is dropped as a NaN one is.
        if (!(std::isfinite(pr1) && std::isfinite(pr2) && std::isfinite(cp1) && std::isfinite(cp2))) continue;
        // Also drops zero and negative ranges. The slot stays absent, so a finite PRangeC1 marks a
        // kept satellite, which match relies on.
        if (pr1 < 1000 || pr2 < 1000) continue;
        const int k = sat.prn - 1;
        // PRN_SV is packed while the observations are indexed by PRN-1: with PRNs 5 and 12 kept,
        // PRN_SV starts 5, 12 and their ranges sit at indices 4 and 11.
        out.PRN_SV[kept++] = sat.prn;
        out.PRangeC1[k] = pr1;
        out.PRangeP2[k] = pr2;
        // Rounding comes before the conversion to metres, so its step is 0.001 cycle whichever
        // unit is stored.
        double l1 = roundPhase(-cp1, rounding);
        double l2 = roundPhase(-cp2, rounding);
        if (meters) {
            l1 = cycle2meterL1(l1);
            l2 = cycle2meterL2(l2);
        }
        out.CPL1[k] = l1;
        out.CPL2[k] = l2;
    }
    out.nsv = kept;
    out.week = gps.week;
    out.tow = gps.tow;
}

pnt::_gps_blob PPPRTKBase::convert(const _gps_data& gps, bool meters, int rounding) {
    pnt::_gps_blob out;
    convert(gps, out, meters, rounding);
    return out;
}

// Although const, this works through m_interpolator and rewrites m_fits, so calls on one object
// share state and must not overlap.
void PPPRTKBase::convert(const _trive_data& rec, double lat, double lon, pnt::_ssr_blob& out,
                         char mode) const {
    setAbsent(out.radial);
    setAbsent(out.along);
    setAbsent(out.cross);
    setAbsent(out.satclk);
    setAbsent(out.phaseL1);
    setAbsent(out.phaseL2);
    setAbsent(out.iono);
    setAbsent(out.iode);
    out.epoch = rec.epoch;

    GridBasedInterpolator& interpolator = m_interpolator;
    const int node = singleNode(mode);
    // With an empty node list, 'z' falls back to the interpolation without a list.
    const bool list = node == 0 && (mode == 'z' || mode == 'Z') && !m_gridList.empty();
    const int* ids = m_gridList.data();
    const int nids = static_cast<int>(m_gridList.size());

    // Satellites missing from this record, and all of them in single-node mode, end with a fit
    // count of 0 instead of an earlier record's fit.
    for (GridFit& f : m_fits.iono) f.count = 0;
    m_fits.trop.count = 0;
    const int count = std::clamp(rec.ssr.count, 0, static_cast<int>(std::size(rec.ssr.data)));
    for (int i = 0; i < count; ++i) {
        const trive_ssr_t& s = rec.ssr.data[i];
        if (!validPrn(s.PRN)) {
            std::ostringstream msg;
            msg << "PPPRTKSolver::convert :: not valid PRN " << s.PRN << '\n';
            std::cerr << msg.str();
            continue;
        }
        const int k = s.PRN - 1;
        // Cleared per satellite so that the fit copied below cannot be the previous satellite's.
        interpolator.m_lastFit.count = 0;
        out.iode[k] = s.iode;
        out.radial[k] = s.radial;
        out.along[k] = s.along;
        out.cross[k] = s.cross;
        out.satclk[k] = s.c0;
        const int nbias = std::clamp(s.nbias, 0, static_cast<int>(std::size(s.bias)));
        for (int b = 0; b < nbias; ++b) {
            // A bias whose signal is not in the record leaves its phase absent.
            if (s.bias[b].sigId == 0) out.phaseL1[k] = meter2cycleL1(s.bias[b].phase);
            if (s.bias[b].sigId == 11) out.phaseL2[k] = meter2cycleL2(s.bias[b].phase);
        }
        if (node != 0) {
            out.iono[k] = interpolator.interpolate(s, node);
        } else {
            interpolator.fill(s);
            out.iono[k] = list ? interpolator.interpolate(lat, lon, interpolator.m_values, ids, nids)
                               : interpolator.interpolate(lat, lon, interpolator.m_values);
            m_fits.iono[k] = interpolator.m_lastFit;
        }
        // Without a finite ionospheric delay the satellite's other corrections are withdrawn too.
        // Its iode stays, so the match overload that takes observations tests radial to leave such
        // satellites out.
        if (!std::isfinite(out.iono[k])) {
            out.radial[k] = out.along[k] = out.cross[k] = kAbsent;
            out.satclk[k] = out.phaseL1[k] = out.phaseL2[k] = kAbsent;
        }
    }

    if (node != 0) {
        out.trop = interpolator.interpolate(rec, node);
    } else {
        // Reuses the node buffer of the ionosphere, so it has to come after the satellite loop.
        for (int k = 0; k < TRIVE_MAXGRID; ++k) interpolator.m_values[k] = rec.trop[k].zwd;
        interpolator.m_lastFit.count = 0;
        out.trop = list ? interpolator.interpolate(lat, lon, interpolator.m_values, ids, nids)
                        : interpolator.interpolate(lat, lon, interpolator.m_values);
        m_fits.trop = interpolator.m_lastFit;
    }
}

pnt::_ssr_blob PPPRTKBase::convert(const _trive_data& rec, double lat, double lon, char mode) const {
    pnt::_ssr_blob out;
    convert(rec, lat, lon, out, mode);
    return out;
}

void PPPRTKBase::convert(const _trive_data& rec, double* bias, double* sigma) const {
    setAbsent(bias);
    setAbsent(sigma);
    const int count = std::clamp(rec.nsat, 0, static_cast<int>(std::size(rec.satIds)));
    for (int i = 0; i < count; ++i) {
        const int id = rec.satIds[i];
        if (!validPrn(id)) continue;  // ids 33..64 have no slot here
        const double b = rec.satValues[i][0], s = rec.satValues[i][1];
        // Only an exact zero is replaced; a satellite not listed stays absent, so the two cases
        // remain distinguishable.
        bias[id - 1] = b == 0.0 ? kZeroQuality : b;
        sigma[id - 1] = s == 0.0 ? kZeroQuality : s;
    }
}

// The lists of out are cleared before all is read, so the two must be different objects.
void PPPRTKBase::match(const pnt::_ssr_blob& ssr, const _gnss_ephemeris& all, _gnss_ephemeris& out) const {
    for (auto& list : out.eph) list.clear();
    for (int k = 0; k < MAXGPS; ++k) {
        if (!std::isfinite(ssr.iode[k]) || all.eph[k].empty()) continue;
        // Bounds the value before the cast, since converting a double outside the range of int is
        // undefined.
        if (!(std::fabs(ssr.iode[k]) < 1e9)) continue;
        const int iode = static_cast<int>(ssr.iode[k]);
        for (const auto& e : all.eph[k]) {
            if (e.IODE == iode) out.eph[k].push_back(e);
        }
    }
}

// Narrows the epoch to satellites that have both an orbit correction and an ephemeris of the same
// IODE. An absent radial blanks the IODE in a local copy, which leaves the ephemeris list empty,
// which in turn removes the observations from gps.
void PPPRTKBase::match(const pnt::_ssr_blob& ssr, const _gnss_ephemeris& all, _gnss_ephemeris& out,
                       pnt::_gps_blob& gps) const {
    pnt::_ssr_blob withOrbit = ssr;
    for (int k = 0; k < MAXGPS; ++k) {
        if (!std::isfinite(ssr.radial[k])) withOrbit.iode[k] = kAbsent;
    }
    match(withOrbit, all, out);
    for (int k = 0; k < MAXGPS; ++k) {
        if (!out.eph[k].empty()) continue;
        gps.PRangeC1[k] = gps.PRangeP2[k] = gps.CPL1[k] = gps.CPL2[k] = kAbsent;
    }
    int n = 0;
    // Rebuilds the list from the surviving pseudoranges, so the PRNs are now ascending: 12, 5, 20
    // with 20 removed becomes 5, 12 and nsv 2.
    for (int prn = 1; prn <= MAXGPS; ++prn) {
        if (std::isfinite(gps.PRangeC1[prn - 1])) gps.PRN_SV[n++] = prn;
    }
    gps.nsv = n;
}

void PPPRTKBase::match(const pnt::_ssr_blob&, const ndarray<double>&, ndarray<double>&) const {}

void PPPRTKBase::match(const pnt::_ssr_blob&, const ndarray<double>&, ndarray<double>&,
                       pnt::_gps_blob&) const {}

}  // namespace pnt::v2
