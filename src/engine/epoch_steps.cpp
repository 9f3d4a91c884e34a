// The first steps of a per-epoch computation that the SSR-to-OSR converter and the PPP-RTK solver
// share: ephemeris count, orbit corrections present, cycle slips, time block and IODE matching.
#include <cmath>
#include <iostream>
#include <mutex>
#include <sstream>
#include <type_traits>

#include "engine/ppprtk_base.h"
#include "numeric/ndarray.h"

namespace pnt::v2 {

namespace {

// Decides whether an epoch can be computed and prepares what the computation needs. prepareEpoch
// runs the steps in a fixed order, and each check that fails returns its own epoch_check_t at
// once, so the steps after it leave their state as it was. Slip detection and the time update
// cannot stop an epoch. IODE matching fills the member m_matched, and the caller's pointer is then
// aimed at that member, so the selection belongs to the object and not to the caller. Messages are
// built whole in a string stream and written with one insertion and a flush.
void writeLine(std::ostream& os, const std::ostringstream& line) { os << line.str() << std::flush; }

}  // namespace

// Counts the lists that hold something, not the ephemerides in them: one list with ten entries and
// one with a single entry give 2.
int PPPRTKBase::countLists(const _gnss_ephemeris& store) {
    int n = 0;
    for (const auto& list : store.eph) n += list.empty() ? 0 : 1;
    return n;
}

// Prints only on failure, with the count appended to text, so three filled lists give "ephem db
// size < 4 : 3" when called from prepareEpoch.
bool PPPRTKBase::fourOrMore(const _gnss_ephemeris& store, std::ostream& os, const char* text) {
    const int n = countLists(store);
    if (n >= 4) return true;
    std::ostringstream line;
    line << text << n << '\n';
    writeLine(os, line);
    return false;
}

// One value that is not NaN is enough, and 0 counts as present.
bool PPPRTKBase::anyIode(const pnt::_ssr_blob& ssr, const char* name) {
    for (double v : ssr.iode) {
        if (!std::isnan(v)) return true;
    }
    std::ostringstream line;
    line << name << "::process:: IODE is empty\n";
    writeLine(std::cout, line);
    return false;
}

int PPPRTKBase::detectCycleSlips(CycleSlipDetector& detector, const pnt::_gps_blob& gps) {
    // The detector must take in this epoch's phases before check is asked for the number of slips.
    detector.process(gps.CPL1, gps.CPL2);
    const int slips = detector.check(nullptr);
    if (slips > 0) {
        std::ostringstream out;
        out << "cycle slip:: " << slips << '\n';
        writeLine(std::cout, out);
    }
    return slips;
}

void PPPRTKBase::updateTime(ConvertGPSTime& time, double week, double tow, const char* name) {
    time.update(week, tow);
    const double day = std::floor(time.mjd);
    // NaN on either side counts as a change. A day of 60000.75 floors to 60000, so 60000.99
    // reloads nothing and 60001.0 does.
    if (day != m_mjd || std::isnan(day) || std::isnan(m_mjd)) {
        std::ostringstream out;
        out << name << "::process:: mjd changed: " << m_mjd << " -> " << day << '\n';
        writeLine(std::cout, out);
        // Stored before updateAPCV, which takes no arguments and so can learn the new day only
        // from members.
        m_mjd = day;
        updateAPCV();
    }
}

const apcv_t* PPPRTKBase::satelliteCalibrations() const {
    // The geometry reads the calibration of PRN p at index p-1: only a full table serves.
    return m_satAPCV.size() >= static_cast<size_t>(MAXGPS) ? m_satAPCV.data() : nullptr;
}

template <typename T>
int PPPRTKBase::matchIode(const pnt::_ssr_blob& ssr, const T& ephemerides, pnt::_gps_blob* gps) {
    if constexpr (std::is_same_v<T, _gnss_ephemeris>) {
        // Held over the reset, the match and the count, so the returned number belongs to this
        // match.
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_matched.count = MAXGPS;
        m_matched.span = 86400;
        if (gps != nullptr) {
            match(ssr, ephemerides, m_matched, *gps);
        } else {
            match(ssr, ephemerides, m_matched);
        }
        return countLists(m_matched);
    } else {
        T matched;  // tables are not matched: nothing is selected
        if (gps != nullptr) {
            match(ssr, ephemerides, matched, *gps);
        } else {
            match(ssr, ephemerides, matched);
        }
        // With 0, prepareEpoch ends in fewMatched, so a table caller gets ok only when
        // steps.matchIode is off.
        return 0;
    }
}

// The template bodies are in this source file, so other sources can link only against the types
// instantiated here.
template int PPPRTKBase::matchIode<_gnss_ephemeris>(const pnt::_ssr_blob&, const _gnss_ephemeris&,
                                                    pnt::_gps_blob*);
template int PPPRTKBase::matchIode<ndarray<double>>(const pnt::_ssr_blob&, const ndarray<double>&,
                                                    pnt::_gps_blob*);

template <typename T>
epoch_check_t PPPRTKBase::prepareEpoch(const epoch_steps_t& steps, pnt::_gps_blob& gps,
                                       const pnt::_ssr_blob& ssr, const T& ephemerides, const T*& chosen) {
    // Set before the first return, so the caller has a usable pointer whatever the result.
    chosen = &ephemerides;
    // 1. Enough satellites in the store.
    if constexpr (std::is_same_v<T, _gnss_ephemeris>) {
        if (!fourOrMore(ephemerides, std::cout, "ephem db size < 4 : ")) return epoch_check_t::fewEphemerides;
    }

    // 2. An SSR with orbit corrections.
    if (steps.requireIode && !anyIode(ssr, steps.name)) return epoch_check_t::noIode;

    // 3. Cycle slips.
    if (steps.slips != nullptr) detectCycleSlips(*steps.slips, gps);

    // 4. Time block; a new day reloads the calibrations.
    if (steps.time != nullptr) updateTime(*steps.time, gps.week, gps.tow, steps.name);

    // 5. Ephemerides of the SSR's IODE; the epoch keeps only the matched PRNs.
    if (steps.matchIode) {
        const int k = matchIode(ssr, ephemerides, &gps);
        if constexpr (std::is_same_v<T, _gnss_ephemeris>) chosen = &m_matched;
        if (k <= 3) {
            std::ostringstream out;
            out << "IODE matched SSR < 4 : " << k << ". Not avaialble positition estimation" << '\n';
            writeLine(std::cout, out);
            return epoch_check_t::fewMatched;
        }
    }
    return epoch_check_t::ok;
}

template epoch_check_t PPPRTKBase::prepareEpoch<_gnss_ephemeris>(const epoch_steps_t&, pnt::_gps_blob&,
                                                                 const pnt::_ssr_blob&,
                                                                 const _gnss_ephemeris&,
                                                                 const _gnss_ephemeris*&);
template epoch_check_t PPPRTKBase::prepareEpoch<ndarray<double>>(const epoch_steps_t&, pnt::_gps_blob&,
                                                                 const pnt::_ssr_blob&,
                                                                 const ndarray<double>&,
                                                                 const ndarray<double>*&);

}  // namespace pnt::v2
