// Construction of the SSR-to-OSR converter, its live solve step and the per-epoch computation at a
// reference position.
#include "engine/ssr2osr_converter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <type_traits>

#include "gnss/geodesy.h"
#include "gnss/text_utils.h"
#include "numeric/assertion.h"
#include "numeric/ndarray.h"

namespace pnt::v2 {

namespace {

constexpr double kRadToDeg = 180.0 / 3.14159265358979323846;

vec3_t<double> toVec(const double* p) { return vec3_t<double>{p[0], p[1], p[2]}; }

// A line written every step, built on the stack: numbers as a stream writes them by default
// (a double with six significant digits, as "%g"), without touching the heap.
class StackLine {
  public:
    void text(const char* t) {
        const size_t n = std::min(std::strlen(t), sizeof m_buf - m_size);
        std::memcpy(m_buf + m_size, t, n);
        m_size += n;
    }
    void number(double v) {
        put(std::to_chars(m_buf + m_size, m_buf + sizeof m_buf, v, std::chars_format::general, 6));
    }
    template <typename I>
    requires std::is_integral_v<I>
    void number(I v) { put(std::to_chars(m_buf + m_size, m_buf + sizeof m_buf, v)); }
    const char* data() const { return m_buf; }
    size_t size() const { return m_size; }

  private:
    void put(std::to_chars_result r) {
        GNSS_ASSERT(r.ec == std::errc(), "progress line fits its buffer");
        m_size = static_cast<size_t>(r.ptr - m_buf);
    }

    char m_buf[256];
    size_t m_size = 0;  // characters written
};

}  // namespace

SSR2OSRConverter::SSR2OSRConverter() : m_spp(SMODE_L1) {
    m_cycleSlip.m_windowSize = 10;
    m_cycleSlip.m_maxGap = 2.0;
    m_cycleSlip.m_a0 = 0.0808748109393051;  // 1.5 (lambda2 - lambda1)
    m_cycleSlip.m_a1 = 0.0404374054696525;  // a0 / 2
    m_cycleSlip.m_tau = 60.0;
    m_cycleSlip.m_minSamples = 4;
    m_cycleSlip.init();

    m_sppSolver.m_ifCoeffL1 = 2.54572778016316;
    m_sppSolver.m_ifCoeffL2 = -1.54572778016316;
    m_sppSolver.m_nlWavelength = 0.106953378142147;
    m_sppSolver.m_tropoModel = 2;
    // the OSR is what a station at the reference position observes at the epoch's time, wherever the
    // receiver stands and whatever its clock
    m_sppSolver.m_stationGeometry = true;

    m_curTrive.epoch = kNoEpoch;
    m_curGps.week = 0;
    m_ephemeris.span = 432000;
    m_matched.span = 86400;
}

SSR2OSRConverter::~SSR2OSRConverter() { m_cycleSlip.dispose(); }

unsigned SSR2OSRConverter::wholeSeconds(double tow) {
    if (!(tow >= 0)) return 0;
    if (tow >= 4294967295.0) return 0xFFFFFFFEu;
    return static_cast<unsigned>(tow);
}

void SSR2OSRConverter::writeLine(std::ostream& os, const std::ostringstream& line) {
    os << line.str() << std::flush;
}

void SSR2OSRConverter::reportNoRecord(const char* step) {
    std::ostringstream out;
    out << "SSR2OSRConverter::" << step << "::" << color::red << " no SSR data" << color::def << '\n';
    writeLine(std::cout, out);
}

void SSR2OSRConverter::reportAttempt(const char* step, double tow, uint32_t epoch) {
    StackLine line;
    line.text("SSR2OSRConverter::");
    line.text(step);
    line.text("::try to solve ==>   gps first tow: ");
    line.number(tow);
    line.text(" (");
    line.number(gpsQueueSize());
    line.text(")  ssr first epoch: ");
    line.number(epoch);
    line.text(" (");
    line.number(triveQueueSize());
    line.text(")\n");
    std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
    std::cout.flush();
}

bool SSR2OSRConverter::takeNewestEpoch() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_gpsQueue.empty()) return false;
    m_curGps = m_gpsQueue.back();
    m_gpsQueue.clear();
    // The newest record the epoch has reached; the ones ahead of it stay queued for later epochs.
    takeReachedRecord(m_curTrive, m_curGps.tow, kRecordReach);
    return true;
}

bool SSR2OSRConverter::recordNearEpoch(const char* step) {
    const unsigned g = wholeSeconds(m_curGps.tow);
    const unsigned E = m_curTrive.epoch;
    const int64_t gp = alignedEpoch(g, E);
    const int64_t ep = alignedEpoch(E, g);
    const int64_t diff = gp - ep;
    if ((diff < 0 ? -diff : diff) <= m_maxEpochDiff) return true;
    m_curTrive.reset();
    std::ostringstream err;
    err << "SSR2OSRConverter::" << step
        << "::ERROR: Exceed the tolerable difference between GPS and SSR epochs: "
        << "GPS=" << gp << ", SSR=" << ep << '\n';
    writeLine(std::cerr, err);
    if (gp < ep) {
        std::ostringstream out;
        out << "SSR advance the GPS: gps=" << gp << ", ssr=" << ep << '\n';
        writeLine(std::cout, out);
    }
    return false;
}

bool SSR2OSRConverter::solve(gps_osr_t* osr, _trive_data* trive) { return solve(osr, trive, nullptr); }

bool SSR2OSRConverter::solve(gps_osr_t* osr, _trive_data* trive, GridFits* fits) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    bool ok = false;
    switch (m_solveMode) {
        case SOLVE_SYNC:
            ok = solveSync();
            break;
        case SOLVE_ASYNC:
            ok = solveAsync();
            break;
        default:
            ok = solveWithApproxPosition();
            break;
    }
    if (ok) {
        if (osr != nullptr) *osr = m_osr;
        if (trive != nullptr) *trive = m_curTrive;
        if (fits != nullptr) *fits = m_fits;
    }
    return ok;
}

bool SSR2OSRConverter::solveWithApproxPosition() {
    // 1. What the troposphere carry-over needs of the previous record.
    const uint32_t prevEpoch = m_curTrive.epoch;
    trive_trop_t prevTrop[TRIVE_MAXGRID];
    std::memcpy(prevTrop, m_curTrive.trop, sizeof prevTrop);

    // 2. Hand-over of the newest epoch and record.
    if (m_timingRef == TIMING_GPS) {
        if (!takeNewestEpoch()) return false;
    } else {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // The newest record the receiver has reached: by the epoch the step is made at, or, with no
        // new epoch (a receiver silent), by its time carried on. The OSR takes the record's time,
        // so no OSR is stamped more than kRecordReach ahead of its receiver epoch; the records
        // ahead stay queued until the receiver reaches them.
        const double epochTow = m_gpsQueue.empty() ? -1 : m_gpsQueue.back().tow;
        if (!takeReachedRecord(m_curTrive, epochTow, kRecordReach)) return false;
        // The OSR takes the record's time: a record of a backlog, or one held across a pause or a
        // stall, would send late data as current.
        if (!recordStillCurrent(m_curTrive.epoch)) return false;
        if (!m_gpsQueue.empty()) {
            m_curGps = m_gpsQueue.back();
            m_gpsQueue.clear();
            const uint32_t E = m_curTrive.epoch;
            const unsigned g = wholeSeconds(m_curGps.tow);
            // The record's week: the one before when the epoch is ahead of it across the week end,
            // the one after when the record is ahead of the epoch across it.
            if (alignedEpoch(g, E) > int64_t{g}) {
                m_curGps.week -= 1;
            } else if (alignedEpoch(E, g) > int64_t{E}) {
                m_curGps.week += 1;
            }
            m_curGps.tow = E;
        }
    }

    // 3. A record-timed step needs a receiver epoch.
    if (m_timingRef != TIMING_GPS && m_curGps.week == 0) return false;

    // 4. Receiver-timed step: the record must lie close to the epoch.
    if (m_timingRef == TIMING_GPS && m_curTrive.epoch != kNoEpoch) recordNearEpoch("solveWithApproxPosition");

    // 5. No record.
    if (m_curTrive.epoch == kNoEpoch) {
        reportNoRecord("solveWithApproxPosition");
        return false;
    }

    // 6. Progress line.
    reportAttempt("solveWithApproxPosition", m_curGps.tow, m_curTrive.epoch);

    // 7. Reference position: the last OSR, else the fixed position, else the receiver's.
    const vec3_t<double> osrPos{m_osr.x, m_osr.y, m_osr.z};
    const vec3_t<double> rcvPos = toVec(m_curGps.pos);
    const bool rcvSet = m_curGps.posValid && rcvPos.any();
    vec3_t<double> ref;
    bool sticky = true;
    if (osrPos.any()) {
        ref = osrPos;
    } else if (m_rsPos.any()) {
        ref = m_rsPos;
    } else if (rcvSet) {
        ref = rcvPos;
        sticky = false;
    } else {
        return false;
    }

    // 8. A receiver far from the reference moves the reference to the receiver.
    const int week = m_curGps.week;
    if (sticky && rcvSet) {
        const double dx = ref.x - rcvPos.x, dy = ref.y - rcvPos.y, dz = ref.z - rcvPos.z;
        if (std::sqrt(dx * dx + dy * dy + dz * dz) > kReassignDistance) {
            m_cycleSlip.reset();
            m_sppSolver.m_results.reset();
            for (double& w : m_sppSolver.m_results.windupState) w = 0;
            m_approxPos = vec3_t<double>{};
            m_curTrive.epoch = kNoEpoch;
            m_ephemeris.span = 432000;
            m_curGps.week = 0;
            std::ostringstream out;
            out << "SSR2OSRConverter::solveWithApproxPosition:: Located over 20 km away from RS\n"
                << "      ==> Reassign RS position\n";
            writeLine(std::cout, out);
            ref = rcvPos;
        }
    }

    // 9.-10. The record's SSR at the reference position, troposphere carry-over from the previous record.
    const double refXyz[3] = {ref.x, ref.y, ref.z};
    pnt::_ssr_blob ssr;
    convertRecord(refXyz, m_curTrive, prevEpoch, prevTrop, ssr);

    // 11. Per-epoch computation.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!fourOrMore(m_ephemeris, std::cerr,
                    "SSR2OSRConverter::solveWithApproxPosition:: ephemerides < 4; not processed : "))
        return false;
    const double time[2] = {static_cast<double>(week), m_curGps.tow};
    return process(refXyz, time, ssr, m_ephemeris);
}

void SSR2OSRConverter::convertRecord(const double* pos, _trive_data& rec, uint32_t prevEpoch,
                                     const trive_trop_t* prevTrop, pnt::_ssr_blob& ssr) const {
    double llh[3];
    xyz2llh(pos, llh, LLH_FERRARI, 20);
    const double lat = llh[0] * kRadToDeg, lon = llh[1] * kRadToDeg;
    convert(rec, lat, lon, ssr, m_interpMode);
    if (!std::isnan(ssr.trop)) return;
    if (prevEpoch != kNoEpoch) {
        std::memcpy(rec.trop, prevTrop, sizeof rec.trop);
        convert(rec, lat, lon, ssr, m_interpMode);
    }
    if (std::isnan(ssr.trop)) ssr.trop = 0;
}

void SSR2OSRConverter::reportFullEphemerides(int k) {
    if (k == m_fullEphemsCount) return;
    m_fullEphemsCount = k;
    std::ostringstream out;
    out << "SSR2OSRConverter::process:: IODE matched SSR < 4 : " << k << ". Use full Ephems" << '\n';
    writeLine(std::cout, out);
}

void SSR2OSRConverter::stampOsr(int week, double tow, const double* pos) {
    m_osr.week = week;
    m_osr.tow = tow;
    m_osr.stationId = kStationId;
    m_osr.x = pos[0];
    m_osr.y = pos[1];
    m_osr.z = pos[2];
}

template <typename T>
bool SSR2OSRConverter::process(const double* pos, const double* time, pnt::_ssr_blob& ssr, T& ephemerides) {
    // 1. Enough satellites in the store.
    if constexpr (std::is_same_v<T, _gnss_ephemeris>) {
        if (!fourOrMore(ephemerides, std::cout, "SSR2OSRConverter::process:: ephem db size < 4 : "))
            return false;
    }

    // 2. An SSR with orbit corrections.
    if (!anyIode(ssr, "SSR2OSRConverter")) return false;

    // 3. The PRNs with a radial correction.
    int prns[MAXGPS] = {};
    int m = 0;
    for (int p = 0; p < MAXGPS; ++p) {
        if (!std::isnan(ssr.radial[p])) prns[m++] = p + 1;
    }

    // 4.-6. Time block, change of day, calibrations.
    updateTime(m_sppSolver.m_time, time[0], time[1], "SSR2OSRConverter");
    const apcv_t* satCal = satelliteCalibrations();
    const apcv_t* rcvCal = m_rcvAPCV.get();

    // 7. Ephemerides of the SSR's IODE, or the whole store when fewer than 4 PRNs match.
    const T* chosen = &ephemerides;
    if (m_matchIODE) {
        const int k = matchIode(ssr, ephemerides, nullptr);
        if constexpr (std::is_same_v<T, _gnss_ephemeris>) {
            if (k > 3) chosen = &m_matched;
        }
        if (k <= 3) {
            reportFullEphemerides(k);
        } else {
            m_fullEphemsCount = -1;
        }
    }

    // 8.-9. Geometry and models, then the OSR.
    const bool ok = m_sppSolver.process(pos, time, m, prns, *chosen, rcvCal, satCal);
    if (!ok || m_sppSolver.m_results.nsv == 0) return false;
    process(&ssr, &m_sppSolver.m_results, &m_sppSolver.m_extra);
    stampOsr(static_cast<int>(time[0]), time[1], pos);
    return true;
}

template bool SSR2OSRConverter::process<_gnss_ephemeris>(const double*, const double*, pnt::_ssr_blob&,
                                                         _gnss_ephemeris&);
template bool SSR2OSRConverter::process<ndarray<double>>(const double*, const double*, pnt::_ssr_blob&,
                                                         ndarray<double>&);

}  // namespace pnt::v2
