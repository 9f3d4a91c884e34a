// The legacy geometry solver on the engine's solver: the epoch, the code solution and the
// per-satellite models run in the engine's code, and their values are taken into the legacy
// members and results.
#include "legacy/spp_solver.h"

#include <cmath>
#include <iostream>

#include "engine/correction_models.h"
#include "numeric/ndarray.h"

namespace pnt::v1 {

// The NaN test comes before the engine's interpolation, so a satellite without angles contributes
// 0 to the antenna correction instead of turning the whole sum into NaN.
double interpapv(const double* grid, double zenith, double azimuth) {
    if (std::isnan(zenith) || std::isnan(azimuth)) return 0.0;
    return pnt::v2::interpapv(grid, zenith, azimuth);
}

// reset() leaves azimuth and windupState alone, so a new object has to set these two itself;
// otherwise they would start with indeterminate values.
PNTSPPSolver::results_t::results_t() {
    reset();
    setAbsent(azimuth);
    for (double& w : windupState) w = 0;
}

// windupState is left out because it carries the phase wind-up from one epoch to the next;
// clearing it here would lose that history, which only init() is meant to drop. azimuth is also
// kept, so a PRN missing from this epoch can still show an earlier azimuth: read it only for the
// PRNs in prn[0..nsv).
void PNTSPPSolver::results_t::reset() {
    nsv = 0;
    for (int& p : prn) p = 0;
    setAbsent(range);
    setAbsent(relativisticDelay);
    setAbsent(satclk);
    setAbsent(elevation);
    setAbsent(losRAC);
    setAbsent(los);
    setAbsent(slantZHD);
    setAbsent(mfw);
    setAbsent(iode);
    setAbsent(rcvApv);
    setAbsent(pos);
}

// Covers the members that have no initializer in the class, so that reading them before the first
// solution gives absent values rather than indeterminate ones.
PNTSPPSolver::PNTSPPSolver() {
    m_sppTow = kAbsent;
    setAbsent(m_sppState);
    m_pdop = m_tdop = m_gdop = kAbsent;
    setAbsent(m_sppSigma);
    setAbsent(m_sppSigmaEnu);
    setAbsent(m_slotRange);
    setAbsent(m_travelTime);
    setAbsent(m_satPos);
    setAbsent(m_satVel);
}

// A change of m_tropoModel or m_gpt3Path takes effect only here, since the transfer before each
// epoch does not include the troposphere model.
void PNTSPPSolver::init() {
    if (m_tropoModel != m_tropo.m_model || m_gpt3Path != m_tropo.m_path) {
        m_tropo.m_model = m_tropoModel;
        m_tropo.m_path = m_gpt3Path;
        m_tropo.init();
        // The core evaluates with its own m_troposphere, so the model is handed over after its
        // init(), once it is prepared.
        m_core.m_troposphere = m_tropo;
    }
    // Clearing the legacy array is enough: slotsToCore() writes it over the core's state before
    // each wind-up calculation.
    for (double& w : m_results.windupState) w = 0;
}

// The settings and the epoch of m_time, the mode and the ionosphere-free coefficients.
void PNTSPPSolver::timeToCore() const {
    // m_core is mutable, so this const method can still write to it, which
    // calculateSolidTideError() relies on. Calls on one solver therefore share state even when
    // they are const, and must not run at the same time.
    pnt::v2::ConvertGPSTime& t = m_core.m_time;
    t.jd = m_time.jd;
    t.mjd = m_time.mjd;
    t.doy = m_time.doy;
    t.jdUTC = m_time.utcJd;
    t.mjdUTC = m_time.utcMjd;
    t.jdUT1 = m_time.ut1Jd;
    t.mjdUT1 = m_time.ut1Mjd;
    t.week = m_time.week;
    t.tow = m_time.tow;
    t.rollover = m_time.rollover;
    t.taiUtc = m_time.taiUtc;
    t.ut1Utc = m_time.ut1Utc;
    m_core.m_obsMode = m_obsMode;
    // The two coefficients add up to 1 (2.5457 - 1.5457), so a term equal on both frequencies
    // passes through the combination unchanged.
    m_core.m_ifCoeffL1 = m_alpha;
    m_core.m_ifCoeffL2 = m_beta;
}

// The slot list, satellite states and ranges that the models read.
void PNTSPPSolver::slotsToCore() {
    // Callers may have changed the public members since the last epoch, so the models always start
    // from the legacy values and not from what the core still holds.
    timeToCore();
    pnt::v2::PNTSPPSolver::results_t& r = m_core.m_results;
    r.nsv = m_results.nsv;
    // prn is indexed by slot, but range and windupState by PRN-1; all have MAXGPS entries, so one
    // loop copies them.
    for (int p = 0; p < MAXGPS; ++p) {
        r.prn[p] = m_results.prn[p];
        r.range[p] = m_results.range[p];
        r.windupState[p] = m_results.windupState[p];
    }
    // These arrays are all indexed by slot, matching the order of prn.
    for (int k = 0; k < MAXGPS; ++k) {
        m_core.m_extra.range[k] = m_slotRange[k];
        m_core.m_extra.tau[k] = m_travelTime[k];
        for (int j = 0; j < 3; ++j) {
            m_core.m_extra.satPos[k][j] = m_satPos[k][j];
            m_core.m_extra.satVel[k][j] = m_satVel[k][j];
        }
    }
}

// The code solution's members, the slots' SPP results and the time block.
void PNTSPPSolver::solutionFromCore() {
    // rollover, taiUtc and ut1Utc are not taken back: they are settings that go to the core only.
    const pnt::v2::ConvertGPSTime& t = m_core.m_time;
    m_time.jd = t.jd;
    m_time.mjd = t.mjd;
    m_time.doy = t.doy;
    m_time.utcJd = t.jdUTC;
    m_time.utcMjd = t.mjdUTC;
    m_time.ut1Jd = t.jdUT1;
    m_time.ut1Mjd = t.mjdUT1;
    m_time.week = t.week;
    m_time.tow = t.tow;
    m_obsMode = m_core.m_obsMode;

    // Layout as read here: 0..3 position and clock, 4..6 PDOP, TDOP and GDOP, 9..12 the sigmas of
    // x, y, z and clock, 13..15 the sigmas east, north and up.
    const double* s = m_core.m_solution;
    m_sppTow = m_core.m_satTime;
    m_sppNsv = m_core.m_satCount;
    for (int j = 0; j < 4; ++j) {
        m_sppState[j] = s[j];
        m_sppSigma[j] = s[9 + j];
    }
    m_pdop = s[4];
    m_tdop = s[5];
    m_gdop = s[6];
    for (int j = 0; j < 3; ++j) m_sppSigmaEnu[j] = s[13 + j];

    const pnt::v2::PNTSPPSolver::results_t& r = m_core.m_results;
    const pnt::v2::PNTSPPSolver::extra_t& e = m_core.m_extra;
    m_results.nsv = r.nsv;
    // Every slot is copied, not just the first nsv, so no slot keeps a value of the previous epoch
    // from the legacy side.
    for (int k = 0; k < MAXGPS; ++k) {
        m_results.prn[k] = r.prn[k];
        m_slotRange[k] = e.range[k];
        m_travelTime[k] = e.tau[k];
        for (int j = 0; j < 3; ++j) {
            m_satPos[k][j] = e.satPos[k][j];
            m_satVel[k][j] = e.satVel[k][j];
        }
    }
    // Goes from slot to PRN index: if slot 0 holds PRN 12, its values are at index 11. The MAXGPS
    // bound keeps the slot index inside the arrays whatever nsv says.
    for (int k = 0; k < r.nsv && k < MAXGPS; ++k) {
        // An unused slot holds PRN 0, which would give index -1 below.
        if (!validPrn(r.prn[k])) continue;
        const int p = r.prn[k] - 1;
        m_results.iode[p] = r.iode[p];
        m_results.satclk[p] = r.satclk[p];
        m_results.elevation[p] = r.elevation[p];
        m_results.azimuth[p] = r.azimuth[p];
    }
}

template <typename T>
bool PNTSPPSolver::process(const double* approxPos, const double* weekTow, int n, const int* prns,
                           const double* c1, const double* p2, const double* third, const T& ephemerides,
                           const double* ion, const double* dcb, const apcv_t* rcvCal, const double* arp) {
    // Checked before anything is transferred, so a call refused here leaves the members and
    // results of the previous epoch as they were.
    if (arp != nullptr && !(std::isfinite(arp[0]) && std::isfinite(arp[1]) && std::isfinite(arp[2]))) {
        std::cerr << "PNTSPPSolver::process:: antenna offset is not finite\n" << std::flush;
        return false;
    }
    timeToCore();
    m_core.m_results.reset();
    const bool done = m_core.process(approxPos, weekTow, n, prns, c1, p2, third, ephemerides, ion, dcb,
                                     rcvCal, nullptr, arp);
    // The reset comes before solutionFromCore(), which fills part of the results again; the model
    // terms stay NaN if the epoch fails.
    m_results.reset();
    solutionFromCore();
    // The solution members are already updated at this point, so after a failure they describe
    // this epoch and not the last good one.
    if (!done || m_sppNsv == 0) return false;

    const pnt::v2::PNTSPPSolver::results_t& r = m_core.m_results;
    // Only the terms that solutionFromCore() does not copy; they are taken over only for a
    // successful epoch.
    for (int k = 0; k < r.nsv && k < MAXGPS; ++k) {
        if (!validPrn(r.prn[k])) continue;
        const int p = r.prn[k] - 1;
        m_results.range[p] = r.range[p];
        m_results.relativisticDelay[p] = r.relativisticDelay[p];
        m_results.slantZHD[p] = r.slantZHD[p];
        m_results.mfw[p] = r.mfw[p];
        m_results.rcvApv[p] = r.rcvApv[p];
        for (int j = 0; j < 3; ++j) {
            m_results.losRAC[p][j] = r.losRAC[p][j];
            m_results.los[p][j] = r.los[p][j];
        }
    }
    for (int j = 0; j < 3; ++j) m_results.pos[j] = r.pos[j];
    // Needs pos, the slots and the satellite states in the legacy members, so it comes last. It
    // sends the carried legacy windupState to the core, which then advances from the previous
    // epoch's value; null means that the values in cycles are not wanted.
    calculatePhaseWindUpError(m_results.pos, nullptr);
    return true;
}

template <typename T>
bool PNTSPPSolver::process(const double* approxPos, const pnt::_gps_blob& blob, const T& ephemerides,
                           const double* ion, const double* dcb, const apcv_t* rcvCal, const double* arp) {
    const double weekTow[2] = {blob.week, blob.tow};
    // The blob's P1 range comes after P2 because it is passed as the third list.
    return process(approxPos, weekTow, blob.nsv, blob.PRN_SV, blob.PRangeC1, blob.PRangeP2, blob.PRangeP1,
                   ephemerides, ion, dcb, rcvCal, arp);
}

template <typename T>
bool PNTSPPSolver::process(const double* approxPos, const pnt::_gps_blob* blob, const T& ephemerides,
                           const double* ion, const double* dcb, const apcv_t* rcvCal, const double* arp) {
    // The pointer is dereferenced without a test, so it must not be null.
    return process(approxPos, *blob, ephemerides, ion, dcb, rcvCal, arp);
}

template <typename T>
void PNTSPPSolver::calculateSPPSolution(const double* approxPos, int n, int* prns, double* C1, double* P2,
                                        double* third, const T& ephemerides, const double* ion,
                                        const double* dcb) {
    // There is no time argument, so the caller sets m_time first. m_results is not reset either:
    // entries of PRNs outside the new solution keep their old values, and success has to be read
    // from m_sppNsv.
    timeToCore();
    m_core.m_results.reset();
    m_core.calculateSPPSolution(approxPos, n, prns, C1, P2, third, ephemerides, ion, dcb);
    solutionFromCore();
}

void PNTSPPSolver::combination(int n, const int* prns, double* C1, const double* P2, const double* P1,
                               const double* dcb, double* out) {
    // Only the mode is exchanged, in both directions, so m_obsMode agrees with the core after the
    // call.
    m_core.m_obsMode = m_obsMode;
    m_core.combination(n, prns, C1, P2, P1, dcb, out);
    m_obsMode = m_core.m_obsMode;
}

void PNTSPPSolver::elevazpsr(const double rcv[3], const double llh[3], const double los[3], double* el,
                             double* az) {
    pnt::v2::PNTSPPSolver::elevazpsr(rcv, llh, los, el, az);
}

void PNTSPPSolver::elevazpsr(const double rcv[3], const double los[3], double* el, double* az) {
    pnt::v2::PNTSPPSolver::elevazpsr(rcv, los, el, az);
}

// Works on the slots and satellite states in the members, so process() or calculateSPPSolution()
// must have filled them, or the caller.
void PNTSPPSolver::calculatePhaseWindUpError(const double rcv[3], double* out) {
    slotsToCore();
    m_core.calculatePhaseWindUpError(rcv, out);
    // The whole array is taken back, not just the entries of the current slots, because the next
    // call sends all of it to the core again.
    for (int p = 0; p < MAXGPS; ++p) m_results.windupState[p] = m_core.m_results.windupState[p];
}

// Needs filled slots and satellite states, as the wind-up does. Only the PRNs in the slots are
// written; the other entries keep their value.
void PNTSPPSolver::calculateRelativisticPathDelayError(const double rcv[3]) {
    slotsToCore();
    m_core.calculateRelativisticPathDelayError(rcv);
    for (int k = 0; k < m_results.nsv && k < MAXGPS; ++k) {
        if (!validPrn(m_results.prn[k])) continue;
        const int p = m_results.prn[k] - 1;
        m_results.relativisticDelay[p] = m_core.m_results.relativisticDelay[p];
    }
}

// With 0.002 m from grid1 and 0.001 m from grid2 the result is 2.5457 * 0.002 - 1.5457 * 0.001,
// about 0.0035 m. A NaN angle makes both terms 0.
double PNTSPPSolver::calculateAntennaPhaseCenterCorrection(const double* grid1, const double* grid2,
                                                           double zenith, double azimuth) const {
    return m_alpha * interpapv(grid1, zenith, azimuth) + m_beta * interpapv(grid2, zenith, azimuth);
}

// The tide depends on the epoch, so m_time must be set, including its UTC and UT1 fields, which
// are passed on as they stand.
void PNTSPPSolver::calculateSolidTideError(const double pos[3], double out[3]) const {
    timeToCore();
    m_core.calculateSolidTideError(pos, out);
}

// The weight functions are static and use no epoch or solver state, so they can be called without
// a solver object.
void PNTSPPSolver::weightmodel(double a, double b, const int* prns, const double* elevation, int n, double* w,
                               int model, double threshold) {
    pnt::v2::PNTSPPSolver::weightmodel(a, b, prns, elevation, n, w, model, threshold);
}

void PNTSPPSolver::weightmodel(double a, double b, const double* elevation, int n, double* w, int model,
                               double threshold) {
    pnt::v2::PNTSPPSolver::weightmodel(a, b, elevation, n, w, model, threshold);
}

double PNTSPPSolver::weightmodel(double a, double b, double elevation, int model, double threshold) {
    return pnt::v2::PNTSPPSolver::weightmodel(a, b, elevation, model, threshold);
}

// The templates are defined in this source file, so other files can link only against the
// ephemeris types instantiated below. A new type needs a line for each of the three process()
// forms and one for calculateSPPSolution().
template bool PNTSPPSolver::process<_gnss_ephemeris>(const double*, const double*, int, const int*,
                                                     const double*, const double*, const double*,
                                                     const _gnss_ephemeris&, const double*, const double*,
                                                     const apcv_t*, const double*);
template bool PNTSPPSolver::process<ndarray<double>>(const double*, const double*, int, const int*,
                                                     const double*, const double*, const double*,
                                                     const ndarray<double>&, const double*, const double*,
                                                     const apcv_t*, const double*);
template bool PNTSPPSolver::process<_gnss_ephemeris>(const double*, const pnt::_gps_blob&,
                                                     const _gnss_ephemeris&, const double*, const double*,
                                                     const apcv_t*, const double*);
template bool PNTSPPSolver::process<ndarray<double>>(const double*, const pnt::_gps_blob&,
                                                     const ndarray<double>&, const double*, const double*,
                                                     const apcv_t*, const double*);
template bool PNTSPPSolver::process<_gnss_ephemeris>(const double*, const pnt::_gps_blob*,
                                                     const _gnss_ephemeris&, const double*, const double*,
                                                     const apcv_t*, const double*);
template bool PNTSPPSolver::process<ndarray<double>>(const double*, const pnt::_gps_blob*,
                                                     const ndarray<double>&, const double*, const double*,
                                                     const apcv_t*, const double*);
template void PNTSPPSolver::calculateSPPSolution<_gnss_ephemeris>(const double*, int, int*, double*, double*,
                                                                  double*, const _gnss_ephemeris&,
                                                                  const double*, const double*);
template void PNTSPPSolver::calculateSPPSolution<ndarray<double>>(const double*, int, int*, double*, double*,
                                                                  double*, const ndarray<double>&,
                                                                  const double*, const double*);

}  // namespace pnt::v1
