// The legacy PPP-RTK solver: input operations on the engine's input side, the TRIVE conversion by
// the first grid interpolator, the paired and newest-first solves on the shared pairing core, and
// the legacy estimation chain of one epoch.
#include "legacy/ppprtk_solver.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>

#include "engine/convert_gps_time.h"
#include "gnss/geodesy.h"
#include "gnss/satellite_states.h"
#include "gnss/text_utils.h"
#include "gnss/trive_grid_legacy.h"
#include "numeric/assertion.h"
#include "ppprtk/ppprtk_solver.h"

namespace pnt::v1 {

namespace {

using pnt::v2::EpochPairing;
using pnt::v2::pairing_action_t;
using pnt::v2::pairing_case_t;
using pnt::v2::reportCandidatePair;
using pnt::v2::reportWaitingRecord;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// xyz2llh yields radians while the TRIVE conversion expects degrees; solveEpoch multiplies
// latitude and longitude by this on the way.
constexpr double kDegPerRad = 180.0 / 3.141592653589793;
// Epoch value that stands for an empty record slot; solveWithoutSync tests the current record
// against it to choose the code-only path.
constexpr uint32_t kNoEpoch = pnt::v2::PPPRTKBase::kNoEpoch;

// Writes a finished line in one piece.
void writeLine(std::ostream& os, const std::ostringstream& line) { os << line.str() << std::flush; }

// Rejects NaN as well as infinities, which matters because m_pos starts as NaN and a comparison
// with zero alone would let NaN through as a set position.
bool finite3(const double* p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

// Truncated whole second of a receiver time of week.
int truncatedTow(double tow) { return static_cast<int>(EpochPairing::wholeSeconds(tow, false)); }

}  // namespace

// Sets up the detector and the estimator before the first epoch and hands this class's pairing
// settings to the shared pairing core, which would otherwise run with its own.
PPPRTKSolver::PPPRTKSolver() : m_fallbackSPP(SMODE_SINGLE) {
    m_cycleSlipDetector.init();
    m_estimator.init();
    // Points into this same object. Copy construction and copy assignment are deleted, so the
    // pointer cannot end up aimed at another solver's estimator.
    m_estimatorSolution = &m_estimator;
    m_pos[0] = m_pos[1] = m_pos[2] = kNaN;
    m_matched.count = MAXGPS;
    m_matched.span = 86400;
    pnt::v2::pairing_params_t& p = m_pairing.m_params;
    // Whole seconds are truncated, in line with truncatedTow: a time of week of 1000.9 pairs and
    // reports as 1000, not 1001.
    p.rounding = false;
    p.weekEndWindow = kWeekEndWindow;
    p.staleSeconds = kStaleSeconds;
    p.waitRounds = kWaitRounds;
    p.maxQueue = kMaxQueue;
}

PPPRTKSolver::~PPPRTKSolver() { m_cycleSlipDetector.dispose(); }

// The lock spans both the queueing and the setting of the restart flag. If it were released in
// between, a solve could take the first epoch of the new time while still holding the state built
// on the old one.
TimeKeeper::Judgement PPPRTKSolver::addObservationData(const _gps_data* data) {
    std::lock_guard<std::recursive_mutex> lock(m_input.m_mutex);
    const TimeKeeper::Judgement judged = m_input.addObservationData(data);
    if (judged.restarted()) {
        // The input side dropped the epochs queued before it; the solve thread, which alone touches
        // the estimation, starts afresh before it takes the next epoch.
        m_restartPending = true;
        std::cerr << pnt::v2::PPPRTKSolver::restartLine("PPPRTKSolver", judged) << std::flush;
    }
    return judged;
}

void PPPRTKSolver::addEphemeris(const gnss_ephemeris_t* eph) { m_input.addEphemeris(eph); }

// A null or refused record leaves the queue as it was. Accepted records are appended in order of
// arrival, so the queue may be out of epoch order until sortRecords runs.
void PPPRTKSolver::addTriveData(const _trive_data* rec) {
    if (rec == nullptr) return;
    std::lock_guard<std::recursive_mutex> lock(m_input.m_mutex);
    if (!m_input.admitRecord(*rec)) return;
    m_input.m_triveQueue.push_back(*rec);
    // Drops from the front, which is the record that arrived first and not necessarily the one
    // with the smallest epoch.
    while (m_input.m_triveQueue.size() > pnt::v2::PPPRTKBase::kMaxQueuedRecords) {
        m_input.m_triveQueue.pop_front();
    }
}

size_t PPPRTKSolver::gpsQueueSize() { return m_input.gpsQueueSize(); }

size_t PPPRTKSolver::triveQueueSize() { return m_input.triveQueueSize(); }

void PPPRTKSolver::convert(const _gps_data& gps, pnt::_gps_blob& out, bool meters, int rounding) {
    pnt::v2::PPPRTKBase::convert(gps, out, meters, rounding);
}

pnt::_gps_blob PPPRTKSolver::convert(const _gps_data& gps, bool meters, int rounding) {
    return pnt::v2::PPPRTKBase::convert(gps, meters, rounding);
}

// Fills the per-PRN arrays in two stages: everything becomes NaN, then satellites present in the
// record overwrite their slot. A consumer can therefore tell a missing correction from a zero one.
// Counts read from the record are clamped to the array sizes before they drive a loop.
void PPPRTKSolver::convert(const _trive_data& rec, double lat, double lon, pnt::_ssr_blob& out, char mode) {
    for (double* a :
         {out.radial, out.along, out.cross, out.satclk, out.phaseL1, out.phaseL2, out.iono, out.iode}) {
        std::fill(a, a + MAXGPS, kNaN);
    }
    out.trop = kNaN;
    const bool node1 = mode == 'D' || mode == 'd';
    double g[TRIVE_MAXGRID];
    const int count = std::clamp(rec.ssr.count, 0, TRIVE_MAXSAT);
    for (int i = 0; i < count; ++i) {
        const trive_ssr_t& s = rec.ssr.data[i];
        if (!validPrn(s.PRN)) {
            std::ostringstream err;
            err << "PPPRTKSolver::convert :: not valid PRN " << s.PRN << '\n';
            writeLine(std::cerr, err);
            continue;
        }
        // PRNs start at 1 and slots at 0, so PRN 7 fills slot 6. validPrn has to pass first, or
        // the index could leave the arrays.
        const int k = s.PRN - 1;
        out.iode[k] = s.iode;
        out.radial[k] = s.radial;
        out.along[k] = s.along;
        out.cross[k] = s.cross;
        out.satclk[k] = s.c0;
        const int nbias = std::clamp(s.nbias, 0, TRIVE_MAXBIAS);
        for (int b = 0; b < nbias; ++b) {
            // The record gives phase biases in metres and the blob holds them in cycles of their
            // own frequency. Signal ids other than 0 and 11 are skipped, and a satellite without
            // one of these two keeps NaN there. If an id occurs twice, the later entry wins.
            if (s.bias[b].sigId == 0) out.phaseL1[k] = meter2cycleL1(s.bias[b].phase);
            if (s.bias[b].sigId == 11) out.phaseL2[k] = meter2cycleL2(s.bias[b].phase);
        }
        // g is shared by the satellites of the loop. Without this refill, a grid node missing for
        // one satellite would keep the slant delay of the satellite before it.
        std::fill(g, g + TRIVE_MAXGRID, kNaN);
        const int nstec = std::clamp(s.nstec, 0, TRIVE_MAXGRID);
        for (int j = 0; j < nstec; ++j) {
            const unsigned id = s.stecGrid[j].gridId;
            // Node ids run from 1 to TRIVE_MAXGRID and map to g[0] onwards, so id 3 lands in g[2].
            // The id is unsigned, hence the explicit lower bound: id 0 would wrap to a huge index.
            if (id >= 1 && id <= static_cast<unsigned>(TRIVE_MAXGRID)) {
                g[id - 1] = s.stecGrid[j].stec;
            } else {
                std::ostringstream err;
                err << "PPPRTKSolver::convert: invalid idx=" << j << ", id=" << id << '\n';
                writeLine(std::cerr, err);
            }
        }
        // In the node 1 mode the value is taken as it stands, so it is NaN when the record has no
        // entry for node 1, even if other nodes have one.
        out.iono[k] = node1 ? g[0] : interpSSR(lat, lon, g, mode);
    }
    // The zenith wet delay; the hydrostatic one is not used.
    if (node1) {
        out.trop = rec.trop[0].zwd;
    } else {
        // No NaN refill is needed here, because the loop overwrites each entry of g left from the
        // last satellite.
        for (int j = 0; j < TRIVE_MAXGRID; ++j) g[j] = rec.trop[j].zwd;
        out.trop = interpSSR(lat, lon, g, mode);
    }
}

pnt::_ssr_blob PPPRTKSolver::convert(const _trive_data& rec, double lat, double lon, char mode) {
    pnt::_ssr_blob out;
    // The filling overload leaves the epoch word alone, so it gets a defined value here.
    out.epoch = 0;
    convert(rec, lat, lon, out, mode);
    return out;
}

void PPPRTKSolver::match(const pnt::_ssr_blob& ssr, const _gnss_ephemeris& all,
                         _gnss_ephemeris& matched) const {
    m_input.match(ssr, all, matched);
}

// Leaves the output table untouched; process then keeps its match count at 0 and works with the
// whole table.
void PPPRTKSolver::match(const pnt::_ssr_blob&, const ndarray<double>&, ndarray<double>&) const {}

// Counts PRNs that have at least one ephemeris, not the ephemerides themselves: lists of 3, 0 and
// 2 entries give 2. The thresholds of four satellites rest on this.
int PPPRTKSolver::countLists(const _gnss_ephemeris& store) {
    int n = 0;
    for (const auto& list : store.eph) n += list.empty() ? 0 : 1;
    return n;
}

// On failure m_pos may still hold the position of an earlier epoch. Both solve methods set
// m_status to LSOL_NONE beforehand, so the status and the return value tell whether the position
// is new.
bool PPPRTKSolver::fallbackPosition(_gps_data& epoch) {
    // A code solution counts only with a finite position.
    if (!m_fallbackSPP.solve(&epoch) || !finite3(m_fallbackSPP.m_pos)) return false;
    for (int i = 0; i < 3; ++i) m_pos[i] = m_fallbackSPP.m_pos[i];
    m_status = LSOL_SINGLE;
    return true;
}

// Touches the estimator's two markers and nothing else. A caller that also needs the cycle-slip
// detector restarted resets it separately, as startAfresh and solveWithoutSync do.
void PPPRTKSolver::restartEstimator() {
    m_estimator.m_prevPivotPRN = -1;
    m_estimator.m_initialised = false;
}

// The request is a flag, not a count, so several time jumps between two solves lead to one fresh
// start. It runs inside the solve methods because the estimation state belongs to the solving
// thread.
void PPPRTKSolver::takeRestart() {
    if (!m_restartPending) return;
    m_restartPending = false;
    startAfresh();
}

void PPPRTKSolver::startAfresh() {
    restartEstimator();
    // Marks the last result as float, so a fix from the earlier epochs cannot be read as a current
    // one.
    m_estimator.m_fixType = 0;
    m_cycleSlipDetector.reset();
    m_sppSolver.m_results = PNTSPPSolver::results_t{};
    // All zero means not set, which makes approximatePosition look for a new linearisation point
    // at the next epoch.
    for (double& a : m_approxPos) a = 0;
    m_approxIsFixedSite = false;
    m_input.m_curGps.week = 0;  // none
    for (double& p : m_pos) p = kNaN;
    m_status = LSOL_NONE;
    m_ssrEpoch = -1;
    // Ends the current wait for a record, so rounds counted before the restart do not shorten the
    // next wait.
    m_pairing.paired();
}

void PPPRTKSolver::sortRecords() {
    auto& q = m_input.m_triveQueue;
    if (q.size() < 2) return;
    // Compares through the pairing's signed difference instead of a plain less-than, so that the
    // week-end window applies to the order as it does to the pairing.
    const auto earlier = [&](unsigned a, unsigned b) { return m_pairing.difference(a, b) < 0; };
    bool sorted = true;
    // Stops at the first pair out of order. Equal epochs count as sorted, so duplicates cause
    // neither the message nor a swap.
    for (size_t i = 1; i < q.size() && sorted; ++i) sorted = !earlier(q[i].epoch, q[i - 1].epoch);
    if (sorted) return;
    std::ostringstream out;
    out << "PPPRTKSolver::solve:: " << color::red << "trive data buffer not sorted" << color::def << '\n';
    writeLine(std::cout, out);
    // Insertion sort on slot numbers: stable, and within bounds whatever the order does across a
    // week end.
    for (size_t i = 1; i < q.size(); ++i) {
        // Each record moves towards the front while it is earlier than its neighbour: epochs 10,
        // 30, 20 need one swap of slots 2 and 1 to become 10, 20, 30.
        for (size_t j = i; j > 0 && earlier(q[j].epoch, q[j - 1].epoch); --j) q.swapAt(j, j - 1);
    }
}

// Runs one pairing step. Without a reachable record it counts a waiting round; otherwise the
// pairing core classifies the queue ends and decides between a pair, a further wait and a
// code-only position. A pair is copied to m_epoch and m_record, so the estimation can run after
// the queue lock is released. False can simply mean that the step is still waiting.
bool PPPRTKSolver::solveWithSync() {
    if (gpsQueueSize() == 0) return false;
    m_status = LSOL_NONE;

    // No record the receiver has reached (within the staleness): wait, then code-only positions of
    // the newest epoch. The records further ahead stay queued, held.
    const bool noneReached = [&] {
        // The lambda confines the lock to this query, so the message below is written without
        // blocking the input calls.
        std::lock_guard<std::recursive_mutex> lock(m_input.m_mutex);
        return !m_input.anyRecordReached(static_cast<double>(kStaleSeconds));
    }();
    if (noneReached) {
        std::ostringstream out;
        out << "PPPRTKSolver::solve::" << color::red << " no SSR data" << color::def << '\n';
        writeLine(std::cout, out);
        std::unique_lock<std::recursive_mutex> lock(m_input.m_mutex);
        takeRestart();
        // noRecord comes first in the condition so that the round is counted in any case. While it
        // returns false the epochs stay queued for a record that may still arrive.
        if (!m_pairing.noRecord() || m_input.m_gpsQueue.empty()) return false;
        m_epoch = m_input.m_gpsQueue.back();
        const bool solved = fallbackPosition(m_epoch);
        m_input.m_curGps = m_epoch;
        m_ssrEpoch = -1;
        m_tow = truncatedTow(m_epoch.tow);
        m_pairing.trim(m_input.m_gpsQueue);
        return solved;
    }

    // Pairing.
    m_pairing.recordSeen();
    {
        std::unique_lock<std::recursive_mutex> lock(m_input.m_mutex);
        takeRestart();
        auto& gq = m_input.m_gpsQueue;
        // The lock was released after the first check, and the queues may have changed since, so
        // both are tested again before front and back are read.
        if (gq.empty() || m_input.m_triveQueue.empty()) return false;
        // Has to precede the prefix and the reads of its ends: the classification takes the front
        // as the earliest record and the back as the latest.
        sortRecords();
        // Limits the pairing to records the receiver's time has reached within the staleness, so a
        // record further ahead cannot be paired or shift the classification.
        pnt::v2::QueuePrefix tq(m_input.m_triveQueue,
                                m_input.reachedRecords(static_cast<double>(kStaleSeconds)));
        if (tq.empty()) return false;
        const unsigned g = m_pairing.wholeSeconds(gq.front().tow);
        const unsigned s = tq.front().epoch;
        const pairing_case_t kind =
            m_pairing.classify(g, m_pairing.wholeSeconds(gq.back().tow), s, tq.back().epoch);
        if (kind != pairing_case_t::exact) {
            std::ostringstream out;
            out << "PPPRTKSolver::solve:: " << color::red << "time not matched" << color::def << '\n'
                << "  gps first tow: " << color::blue << g << " (" << gq.size() << ")" << color::def
                << "  ssr first epoch: " << color::blue << s << " (" << tq.size() << ")" << color::def
                << '\n';
            writeLine(std::cout, out);
        }
        const pairing_action_t action = m_pairing.take(kind, gq, tq, g, s, m_epoch, m_record);
        if (action == pairing_action_t::codeOnly) {
            lock.unlock();
            std::cout << "PPPRTKSolver::solve::try to solve SPP using the last GPS data\n" << std::flush;
            const bool solved = fallbackPosition(m_epoch);
            m_pairing.paired();
            m_input.m_curGps = m_epoch;
            m_tow = truncatedTow(m_epoch.tow);
            m_ssrEpoch = -1;
            return solved;
        }
        if (action == pairing_action_t::wait) {
            lock.unlock();
            reportWaitingRecord("PPPRTKSolver");
            return false;
        }
        const bool candidate = action == pairing_action_t::candidate;
        lock.unlock();
        if (candidate) reportCandidatePair("PPPRTKSolver", truncatedTow(m_epoch.tow), m_record.epoch);
    }

    m_pairing.paired();
    {
        std::ostringstream out;
        out << "PPPRTKSolver::solve::try to solve ==>   gps first tow: " << truncatedTow(m_epoch.tow) << " ("
            << gpsQueueSize() << ")  ssr first epoch: " << m_record.epoch << " (" << triveQueueSize()
            << ")\n";
        writeLine(std::cout, out);
    }
    return solveEpoch(m_epoch, m_record, true, false);
}

// Favours the current position over completeness: the newest epoch is taken and the older queued
// ones are discarded unsolved. Epoch and record are worked on in place in the input side's current
// slots.
bool PPPRTKSolver::solveWithoutSync() {
    if (gpsQueueSize() == 0) return false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_input.m_mutex);
        takeRestart();
        m_status = LSOL_NONE;
        if (m_input.m_gpsQueue.empty()) return false;
        m_input.m_curGps = m_input.m_gpsQueue.back();
        m_input.m_gpsQueue.clear();
        // The newest record the epoch has reached within the staleness; the ones further ahead stay
        // queued until an epoch reaches them.
        m_input.takeReachedRecord(m_input.m_curTrive, m_input.m_curGps.tow,
                                  static_cast<double>(kStaleSeconds));
    }
    _gps_data& epoch = m_input.m_curGps;
    _trive_data& rec = m_input.m_curTrive;

    // Distance of epoch and record: beyond the tolerance the record is dropped.
    bool dropped = false;
    if (rec.epoch != kNoEpoch) {
        const unsigned g = EpochPairing::wholeSeconds(epoch.tow, false);
        const int64_t d = m_pairing.difference(g, rec.epoch);
        // The distance counts in both directions and the limit itself still passes: for an epoch
        // at 1000 a record of 990 is kept and one of 988 is dropped.
        if ((d < 0 ? -d : d) > kMaxEpochDiff) {
            rec.reset();
            dropped = true;
        }
    }

    if (rec.epoch == kNoEpoch) {
        std::ostringstream out;
        out << "PPPRTKSolver::solveWithoutSync::" << color::red << " no SSR data" << color::def << '\n';
        writeLine(std::cout, out);
        const bool solved = fallbackPosition(epoch);
        m_tow = truncatedTow(epoch.tow);
        m_ssrEpoch = -1;
        // A dropped record restarts the slip detector and the estimator. When there was simply no
        // record to take, both keep their state for the next epoch.
        if (dropped) {
            m_cycleSlipDetector.reset();
            restartEstimator();
        }
        return solved;
    }

    {
        std::ostringstream out;
        out << "PPPRTKSolver::solveWithoutSync::try to solve ==>   gps first tow: " << truncatedTow(epoch.tow)
            << " (" << gpsQueueSize() << ")  ssr first epoch: " << rec.epoch << " (" << triveQueueSize()
            << ")\n";
        writeLine(std::cout, out);
    }
    return solveEpoch(epoch, rec, false, true);
}

// Once a real position is found it stays the linearisation point for later epochs until
// startAfresh clears it. While the fixed site serves, each call tries again for a real one.
void PPPRTKSolver::approximatePosition(_gps_data& epoch, bool requireValid) {
    const bool set =
        (m_approxPos[0] != 0 || m_approxPos[1] != 0 || m_approxPos[2] != 0) && finite3(m_approxPos);
    if (set && !m_approxIsFixedSite) return;
    // The receiver's reported position, else a code solution; the fixed site while neither exists.
    const double* real = nullptr;
    const bool rcv = (epoch.pos[0] != 0 || epoch.pos[1] != 0 || epoch.pos[2] != 0) && finite3(epoch.pos);
    // With requireValid false, as in the paired solve, a finite non-zero receiver position is
    // accepted even if the receiver did not flag it valid.
    if (rcv && (epoch.posValid || !requireValid)) {
        real = epoch.pos;
    } else if (m_fallbackSPP.solve(&epoch) && finite3(m_fallbackSPP.m_pos)) {
        real = m_fallbackSPP.m_pos;
    }
    if (real != nullptr) {
        for (int i = 0; i < 3; ++i) m_approxPos[i] = real[i];
        // The estimator's position states are relative to the linearisation position.
        if (m_approxIsFixedSite) restartEstimator();
        m_approxIsFixedSite = false;
    } else if (!set) {
        for (int i = 0; i < 3; ++i) m_approxPos[i] = kFixedSite[i];
        m_approxIsFixedSite = true;
    }
}

// Converts both inputs, runs the chain and reports its position only if the ambiguities were
// fixed. A float solution is not reported; the epoch then falls back to the code-only position.
bool PPPRTKSolver::solveEpoch(_gps_data& epoch, _trive_data& rec, bool sync, bool requireValid) {
    approximatePosition(epoch, requireValid);
    const double approx[3] = {m_approxPos[0], m_approxPos[1], m_approxPos[2]};

    double llh[3];
    xyz2llh(approx, llh, LLH_FERRARI, 20);
    pnt::_gps_blob gps;
    convert(epoch, gps, true, m_phaseRounding);
    pnt::_ssr_blob ssr;
    ssr.epoch = 0;
    convert(rec, llh[0] * kDegPerRad, llh[1] * kDegPerRad, ssr, m_interpMode);

    bool fixed = false;
    {
        // Held through the whole chain because process reads the ephemeris store in place, and
        // addEphemeris may be called meanwhile.
        std::lock_guard<std::recursive_mutex> lock(m_input.m_mutex);
        if (countLists(m_input.m_ephemeris) <= 3) {
            std::cerr << "ephemerides < 4; PPPRTK not processed\n" << std::flush;
        } else {
            fixed = process(approx, gps, ssr, m_input.m_ephemeris, epoch.ion);
        }
    }

    // The paired solve works on scratch copies, which become the current epoch and record here. In
    // the newest-first solve the references already point at those slots.
    if (sync) {
        m_input.m_curTrive = rec;
        m_input.m_curGps = epoch;
    }
    m_tow = truncatedTow(epoch.tow);
    if (fixed) {
        GNSS_ASSERT(m_estimatorSolution->m_fixedSolution.m_size >= 3,
                    "the fixed solution holds the position");
        const ndarray<double>& x = m_estimatorSolution->m_fixedSolution;
        m_ssrEpoch = static_cast<int>(rec.epoch);
        m_status = LSOL_FIXED;
        // The first three states are offsets in metres from the linearisation position. With
        // approx x = -3027298.402 and a state of 0.125, the output is -3027298.277.
        for (int i = 0; i < 3; ++i) m_pos[i] = approx[i] + x.m_array[i];
        return true;
    }
    m_ssrEpoch = -1;
    return fallbackPosition(epoch);
}

// Runs the chain in a fixed order, each stage reading the results of earlier ones: slips, time
// block, ephemeris choice, geometry and code solution, zero differences, normal equations, filter.
// A failing stage returns false and leaves the later ones untouched for this epoch.
template <typename T>
bool PPPRTKSolver::process(const double* approxPos, pnt::_gps_blob& gps, pnt::_ssr_blob& ssr, T& ephemerides,
                           const double* ion) {
    // solveEpoch already holds this mutex, which is possible because it is recursive; a direct
    // call of this public method gets the same protection.
    std::lock_guard<std::recursive_mutex> lock(m_input.m_mutex);
    constexpr bool kStore = std::is_same_v<T, _gnss_ephemeris>;

    if constexpr (kStore) {
        const int n = countLists(ephemerides);
        if (n <= 3) {
            std::ostringstream out;
            out << "ephem db size < 4 : " << n << '\n';
            writeLine(std::cout, out);
            return false;
        }
    }

    // Runs before the stages that can fail, so the detector also takes in the phases of epochs
    // whose geometry or model is later rejected.
    m_cycleSlipDetector.process(gps.CPL1, gps.CPL2);
    const int slips = m_cycleSlipDetector.check(nullptr);
    if (slips > 0) {
        std::ostringstream out;
        out << "cycle slip:: " << slips << '\n';
        writeLine(std::cout, out);
    }

    // The models (tide, troposphere) read the epoch's time block.
    pnt::v2::ConvertGPSTime t;
    PNTSPPSolver::time_block_t& b = m_sppSolver.m_time;
    // The rollover and the UTC and UT1 offsets are settings kept in the time block. They go into
    // the converter before update derives the dates, and the derived values are then copied back.
    t.rollover = b.rollover;
    t.taiUtc = b.taiUtc;
    t.ut1Utc = b.ut1Utc;
    t.update(gps.week, gps.tow);
    b.jd = t.jd;
    b.mjd = t.mjd;
    b.doy = t.doy;
    b.utcJd = t.jdUTC;
    b.utcMjd = t.mjdUTC;
    b.ut1Jd = t.jdUT1;
    b.ut1Mjd = t.mjdUT1;
    b.week = t.week;
    b.tow = t.tow;

    // Ephemerides of the SSR's IODE when at least four PRNs have one, else the whole store.
    const T* chosen = &ephemerides;
    T tableScratch{};
    // Stays 0 for the table form, which therefore prints the message below and keeps the whole
    // table.
    int k = 0;
    if constexpr (kStore) {
        m_matched.count = MAXGPS;
        m_matched.span = 86400;
        match(ssr, ephemerides, m_matched);
        k = countLists(m_matched);
        // Four matched PRNs are enough to switch: with k = 4 the matched store is used, with k = 3
        // the whole one. The choice covers all satellites together, so the two stores are not
        // mixed.
        if (k > 3) chosen = &m_matched;
    } else {
        match(ssr, ephemerides, tableScratch);
    }
    if (k <= 3) {
        std::ostringstream out;
        out << "matched IODE < 4 : " << k << ". Use full Ephems\n";
        writeLine(std::cout, out);
    }

    const double weekTow[2] = {static_cast<double>(static_cast<int>(gps.week)), gps.tow};
    if (!m_sppSolver.process(approxPos, weekTow, gps.nsv, gps.PRN_SV, gps.PRangeC1, gps.PRangeP2,
                             gps.PRangeP1, *chosen, ion, nullptr, nullptr, nullptr)) {
        return false;
    }

    const int pivot = m_zeroDifferencer.process(&gps, &ssr, &m_sppSolver.m_results, nullptr);
    // Valid PRNs start at 1, so a smaller value means that no pivot satellite was found and there
    // is nothing to difference against.
    if (pivot < 1) return false;
    // A failed normal-equation solution or filter step makes the chain fail.
    m_neqSolver.process(&m_zeroDifferencer.m_results);
    if (!m_estimator.process(&m_zeroDifferencer.m_results, &m_neqSolver, pivot, &m_cycleSlipDetector, 1.0)) {
        return false;
    }
    // Both the ratio-tested search (1) and partial fixing (2) count as fixed; a float result gives
    // false although the filter has run.
    return m_estimatorSolution->m_fixType != 0;
}

// The template's body is in this source file, so other sources can link only against the two forms
// instantiated here. A further ephemeris type needs its own line.
template bool PPPRTKSolver::process<_gnss_ephemeris>(const double*, pnt::_gps_blob&, pnt::_ssr_blob&,
                                                     _gnss_ephemeris&, const double*);
template bool PPPRTKSolver::process<ndarray<double>>(const double*, pnt::_gps_blob&, pnt::_ssr_blob&,
                                                     ndarray<double>&, const double*);

}  // namespace pnt::v1
