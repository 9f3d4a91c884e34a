// The paired and asynchronous solve steps of the SSR-to-OSR converter: they start from an
// approximate position found once, detect cycle slips and solve the receiver's pseudoranges, then
// take the geometry of the station at the reference position at the epoch's time.
#include <cmath>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <type_traits>

#include "engine/ssr2osr_converter.h"
#include "gnss/text_utils.h"
#include "numeric/ndarray.h"

namespace pnt::v2 {

namespace {

// The epoch's Klobuchar parameters when one of them is non-zero and not NaN, else null.
const double* ionosphereParameters(const _gps_data& gps) {
    for (double v : gps.ion) {
        if (v != 0 && !std::isnan(v)) return gps.ion;
    }
    return nullptr;
}

}  // namespace

bool SSR2OSRConverter::findApproxPosition(bool requireValid, bool& solved) {
    solved = true;
    if (m_approxPos.any()) return true;
    const vec3_t<double> rcv{m_curGps.pos[0], m_curGps.pos[1], m_curGps.pos[2]};
    if (m_rsPos.any()) {
        m_approxPos = m_rsPos;
    } else if ((m_curGps.posValid || !requireValid) && rcv.any()) {
        m_approxPos = rcv;
    } else {
        solved = m_spp.solve(&m_curGps);
        if (solved) m_approxPos = vec3_t<double>{m_spp.m_pos[0], m_spp.m_pos[1], m_spp.m_pos[2]};
    }
    return m_approxPos.any();
}

bool SSR2OSRConverter::solveAtApproxPosition(bool requireValid, const _gps_data& epoch, _trive_data& rec,
                                             uint32_t prevEpoch, const trive_trop_t* prevTrop) {
    // Approximate position, found once.
    bool solved = true;
    if (!findApproxPosition(requireValid, solved)) return solved;

    // Arrays of the epoch and the record, troposphere carry-over.
    const double approx[3] = {m_approxPos.x, m_approxPos.y, m_approxPos.z};
    pnt::_gps_blob gps;
    convert(epoch, gps, true, m_phaseRounding);
    pnt::_ssr_blob ssr;
    convertRecord(approx, rec, prevEpoch, prevTrop, ssr);

    // Per-epoch computation.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!fourOrMore(m_ephemeris, std::cerr, "ephemerides < 4; PPPRTK not processed : ")) return false;
    return process(approx, gps, ssr, m_ephemeris, ionosphereParameters(m_curGps));
}

bool SSR2OSRConverter::solveAsync() {
    // 1. Hand-over.
    const uint32_t prevEpoch = m_curTrive.epoch;
    trive_trop_t prevTrop[TRIVE_MAXGRID];
    std::memcpy(prevTrop, m_curTrive.trop, sizeof prevTrop);
    if (!takeNewestEpoch()) return false;

    // 2. Time check.
    if (m_curTrive.epoch == kNoEpoch || !recordNearEpoch("solveAsync")) {
        reportNoRecord("solveAsync");
        return false;
    }

    // 3. Progress line.
    reportAttempt("solveAsync", m_curGps.tow, m_curTrive.epoch);

    // 4.-7. Approximate position, arrays, troposphere carry-over, per-epoch computation.
    return solveAtApproxPosition(true, m_curGps, m_curTrive, prevEpoch, prevTrop);
}

bool SSR2OSRConverter::solveSync() {
    // 1. Nothing to pair without an epoch.
    if (gpsQueueSize() == 0) return false;
    m_pairing.m_params.staleSeconds = m_staleSSR;
    m_pairing.m_params.waitRounds = m_ssrWaitRounds;
    m_pairing.m_params.maxQueue = m_maxGpsQueue;

    // 2. No record the receiver has reached (within the staleness): wait, and after m_ssrWaitRounds
    // calls keep only the newest epochs. The records further ahead stay queued, held.
    const double reach = static_cast<double>(m_staleSSR);
    if (reachedQueueSize(reach) == 0) {
        reportNoRecord("solve");
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (m_pairing.noRecord()) m_pairing.trim(m_gpsQueue);
        return false;
    }

    // 3. Pairing of an epoch and a record of the same second; the receiver time is rounded to a
    // whole second here.
    m_pairing.recordSeen();
    _gps_data L;
    _trive_data R;
    {
        std::unique_lock<std::recursive_mutex> lock(m_mutex);
        QueuePrefix records(m_triveQueue, reachedRecords(reach));  // the records reached
        if (m_gpsQueue.empty() || records.empty()) return false;
        const unsigned g = m_pairing.wholeSeconds(m_gpsQueue.front().tow);
        const unsigned E = records.front().epoch;
        const pairing_case_t kind =
            m_pairing.classify(g, m_pairing.wholeSeconds(m_gpsQueue.back().tow), E, records.back().epoch);
        bool taken = false;   // a pair was removed from the queues
        bool direct = false;  // the oldest epoch and record were taken as the pair
        const auto takeOldest = [&]() {
            L = m_gpsQueue.front();
            R = records.front();
            m_gpsQueue.pop_front();
            records.pop_front();
            direct = true;
        };
        if (kind == pairing_case_t::exact) {
            takeOldest();
        } else {
            {
                std::ostringstream out;
                out << "SSR2OSRConverter::solve:: " << color::red << "time not matched" << color::def << '\n'
                    << "  gps first tow: " << color::blue << m_gpsQueue.front().tow << " ("
                    << m_gpsQueue.size() << ")" << color::def << "  ssr first epoch: " << color::blue << E
                    << " (" << records.size() << ")" << color::def << '\n';
                writeLine(std::cout, out);
            }
            const std::string waiting = "SSR2OSRConverter::solve:: no matched... waiting the matched SSR\n";
            switch (kind) {
                case pairing_case_t::epochsStale:
                    L = m_gpsQueue.back();
                    m_gpsQueue.clear();
                    m_pairing.trim(records);
                    lock.unlock();
                    std::cout << waiting << std::flush;
                    return false;
                case pairing_case_t::epochsBehind:
                    L = m_gpsQueue.back();
                    m_gpsQueue.clear();
                    R = records.front();
                    records.pop_front();
                    m_pairing.trim(records);
                    taken = true;
                    break;
                case pairing_case_t::searchEpochs:
                    m_pairing.dropBeforeEpoch(m_gpsQueue, E);
                    m_pairing.dropStaleBefore(m_gpsQueue, E);
                    takeOldest();
                    break;
                case pairing_case_t::recordsStale:
                    L = m_gpsQueue.back();
                    records.clear();
                    m_pairing.trim(m_gpsQueue);
                    lock.unlock();
                    std::cout << waiting << std::flush;
                    return false;
                case pairing_case_t::searchRecords:
                    EpochPairing::dropBeforeRecord(records, g);
                    takeOldest();
                    break;
                case pairing_case_t::candidate:
                    L = m_gpsQueue.front();
                    m_gpsQueue.pop_front();
                    R = records.back();
                    m_pairing.trim(m_gpsQueue);
                    taken = true;
                    break;
                case pairing_case_t::waitRecord:
                case pairing_case_t::exact:
                    break;
            }
            lock.unlock();
        }
        if (!direct) {
            // A pair taken out of the queues is solved, never dropped.
            if (!taken) {
                reportWaitingRecord("SSR2OSRConverter");
                return false;
            }
            reportCandidatePair("SSR2OSRConverter", static_cast<long long>(L.tow), R.epoch);
        }
    }

    // 4. Progress line.
    m_pairing.paired();
    reportAttempt("solve", L.tow, R.epoch);

    // 5.-8. Approximate position (the receiver position needs no valid flag here), arrays of the pair,
    // troposphere carry-over from the current record, per-epoch computation.
    return solveAtApproxPosition(false, L, R, m_curTrive.epoch, m_curTrive.trop);
}

template <typename T>
bool SSR2OSRConverter::process(const double* approxPos, pnt::_gps_blob& gps, pnt::_ssr_blob& ssr,
                               T& ephemerides, const double* ion) {
    // 1.-6. Ephemeris count, orbit corrections, cycle slips, time block with the calibrations of a
    // new day, ephemerides of the SSR's IODE (the epoch keeps only the matched PRNs).
    epoch_steps_t steps;
    steps.name = "SSR2OSRConverter";
    steps.slips = &m_cycleSlip;
    steps.time = &m_sppSolver.m_time;
    steps.requireIode = true;
    steps.matchIode = m_matchIODE;
    const T* chosen = nullptr;
    if (prepareEpoch(steps, gps, ssr, ephemerides, chosen) != epoch_check_t::ok) return false;
    const apcv_t* satCal = satelliteCalibrations();
    const apcv_t* rcvCal = m_rcvAPCV.get();

    // 7.-8. Code position and geometry, then the OSR at the kept reference position.
    const double time[2] = {gps.week, gps.tow};
    const bool ok = m_sppSolver.process(approxPos, time, gps.nsv, gps.PRN_SV, gps.PRangeC1, gps.PRangeP2,
                                        gps.PRangeP1, *chosen, ion, m_gpsDCB.get(), rcvCal, satCal, nullptr);
    if (!ok || m_sppSolver.m_results.nsv == 0) return false;
    if (!m_refPos.any()) m_refPos = m_approxPos;
    const double ref[3] = {m_refPos.x, m_refPos.y, m_refPos.z};
    const ConvertGPSTime& t = m_sppSolver.m_time;
    process(ref, t.week, t.tow, &ssr, &m_sppSolver.m_results, &m_sppSolver.m_extra, rcvCal, t.taiUtc,
            t.ut1Utc);
    stampOsr(t.week, t.tow, m_sppSolver.m_results.pos);
    return true;
}

template bool SSR2OSRConverter::process<_gnss_ephemeris>(const double*, pnt::_gps_blob&, pnt::_ssr_blob&,
                                                         _gnss_ephemeris&, const double*);
template bool SSR2OSRConverter::process<ndarray<double>>(const double*, pnt::_gps_blob&, pnt::_ssr_blob&,
                                                         ndarray<double>&, const double*);

}  // namespace pnt::v2
