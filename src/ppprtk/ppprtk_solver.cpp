// The solve steps of the PPP-RTK rover solver: the pairing of epochs and records, the per-epoch
// chain with its code-only fallbacks, and the estimation chain of one converted epoch.
#include "ppprtk/ppprtk_solver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <limits>
#include <mutex>
#include <sstream>
#include <type_traits>

#include "gnss/geodesy.h"
#include "gnss/gtime.h"
#include "gnss/text_utils.h"
#include "numeric/assertion.h"
#include "ppprtk/protection_level.h"

namespace pnt::v2 {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kDegPerRad = 180.0 / 3.141592653589793;
constexpr unsigned kWeekEndWindow = 50;  // s, week-end rule of the solver's epoch comparisons

// Writes a finished line in one piece.
void writeLine(std::ostream& os, const std::ostringstream& line) { os << line.str() << std::flush; }

// The epoch's Klobuchar parameters when one of them is non-zero and finite, else null.
const double* ionosphereParameters(const _gps_data& gps) {
    for (double v : gps.ion) {
        if (v != 0 && std::isfinite(v)) return gps.ion;
    }
    return nullptr;
}

// The staleness limit in seconds as a signed count (a limit beyond the signed range counts as the
// largest signed one).
int64_t signedSeconds(uint64_t seconds) {
    return static_cast<int64_t>(std::min<uint64_t>(seconds, std::numeric_limits<int64_t>::max()));
}

bool finite3(const double* p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

}  // namespace

PPPRTKSolver::PPPRTKSolver() : m_fallbackSPP(SMODE_L1) {
    m_cycleSlipDetector.init();
    m_sppSolver.m_ifCoeffL1 = 2.54572778016316;
    m_sppSolver.m_ifCoeffL2 = -1.54572778016316;
    m_sppSolver.m_nlWavelength = 0.106953378142147;
    // The geometry solver evaluates with its troposphere model's own choice until the owner
    // names another and calls init: the member says so.
    m_sppSolver.m_tropoModel = m_sppSolver.m_troposphere.m_model;
    m_zeroDifferencer.configure(ZeroDifferencerConfig{});
    m_estimator.init();
    m_estimatorSolution = &m_estimator;
    m_pos[0] = m_pos[1] = m_pos[2] = kNaN;
    m_hpl = m_vpl = kNaN;
    for (int k = 0; k < MAXGPS; ++k) m_sigma[k] = m_bias[k] = kNaN;
    m_extraNaN[0] = m_extraNaN[1] = m_extraNaN[2] = kNaN;
    m_curTrive.epoch = kNoEpoch;
    m_curGps.week = 0;
    m_ephemeris.span = kStoreSpan;
    m_matched.span = 86400;
    m_pairing.m_params.rounding = true;
    m_pairing.m_params.weekEndWindow = kWeekEndWindow;
}

PPPRTKSolver::~PPPRTKSolver() { m_cycleSlipDetector.dispose(); }

TimeKeeper::Judgement PPPRTKSolver::addObservationData(const _gps_data* data) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const TimeKeeper::Judgement judged = PPPRTKBase::addObservationData(data);
    if (judged.restarted()) {
        // The input side dropped the epochs queued before it; the solve thread, which alone touches
        // the estimation, starts afresh before it takes the next epoch.
        m_restartPending = true;
        std::cerr << restartLine("PPPRTKSolver", judged) << std::flush;
    }
    return judged;
}

std::string PPPRTKSolver::restartLine(const char* name, const TimeKeeper::Judgement& judged) {
    constexpr double kWeek = TimeKeeper::kWeek;
    std::ostringstream line;
    line << name << "::addObservationData:: the receiver's time started anew (" << std::fixed
         << std::setprecision(1);
    if (judged.verdict == TimeKeeper::Verdict::jumped) {
        line << "a jump of " << judged.time - judged.from << " s agreed on";
    } else {
        line << "taken back " << judged.takenBack << " s by epochs that came late at the host's pace";
    }
    line << ", to ";
    if (judged.weekKnown) line << "week " << static_cast<long long>(std::floor(judged.time / kWeek)) << ", ";
    line << std::fmod(judged.time, kWeek) << " s): the solution starts afresh\n";
    return line.str();
}

int PPPRTKSolver::roundedTow(double tow) { return static_cast<int>(EpochPairing::wholeSeconds(tow, true)); }

bool PPPRTKSolver::hasNaN() const { return !finite3(m_pos); }

void PPPRTKSolver::takePosition(const double* p, int status) {
    m_pos[0] = p[0];
    m_pos[1] = p[1];
    m_pos[2] = p[2];
    m_status = status;
}

bool PPPRTKSolver::codeOnlyPosition(_gps_data& epoch, bool requireValid) {
    const vec3_t<double> rcv{epoch.pos[0], epoch.pos[1], epoch.pos[2]};
    if (rcv.any() && (epoch.posValid || !requireValid)) {
        takePosition(epoch.pos, SOL_SINGLE);
        return true;
    }
    // The code solution counts only with a finite position of its own.
    if (m_fallbackSPP.solve(&epoch) && finite3(m_fallbackSPP.m_pos)) {
        takePosition(m_fallbackSPP.m_pos, SOL_SINGLE);
        return true;
    }
    return false;
}

void PPPRTKSolver::finishSolution() {
    // The levels bound a PPP-RTK solution only: every other status reports none, and no epoch
    // keeps an earlier epoch's levels.
    m_hpl = m_vpl = kNaN;
    if (m_status >= SOL_FLOAT && m_status <= SOL_FIXED_RATIO) {
        convert(m_curTrive, m_bias, m_sigma);
        const ProtectionLevel::levels_t levels =
            ProtectionLevel::process(m_sigma, m_bias, &m_sppSolver.m_results);
        m_hpl = levels.hpl;
        m_vpl = levels.vpl;
    }
    output();
}

bool PPPRTKSolver::solveSync() {
    // 1. Nothing to pair without an epoch.
    if (gpsQueueSize() == 0) return false;
    m_status = SOL_NONE;
    m_hpl = m_vpl = kNaN;  // levels only from this call's PPP-RTK solution
    m_pairing.m_params.staleSeconds = signedSeconds(m_staleSSR);
    m_pairing.m_params.waitRounds = m_ssrWaitRounds;
    m_pairing.m_params.maxQueue = m_maxGpsQueue;

    // 2. No record the receiver has reached (within the staleness): wait, then code-only positions
    // of the newest epoch. The records further ahead stay queued, held.
    const double reach = static_cast<double>(m_staleSSR);
    if (reachedQueueSize(reach) == 0) {
        std::ostringstream out;
        out << "PPPRTKSolver::solve::" << color::red << " no SSR data" << color::def << '\n';
        writeLine(std::cout, out);
        std::unique_lock<std::recursive_mutex> lock(m_mutex);
        takeRestart();
        if (!m_pairing.noRecord() || m_gpsQueue.empty()) return false;
        m_curGps = m_gpsQueue.back();
        const bool solved = codeOnlyPosition(m_curGps, false);
        m_tow = roundedTow(m_curGps.tow);
        m_ssrEpoch = -1;
        m_pairing.trim(m_gpsQueue);
        lock.unlock();
        if (!solved) return false;
        finishSolution();
        return true;
    }

    // 3.-7. Pairing.
    m_pairing.recordSeen();
    {
        std::unique_lock<std::recursive_mutex> lock(m_mutex);
        takeRestart();
        QueuePrefix records(m_triveQueue, reachedRecords(reach));  // the records reached
        if (m_gpsQueue.empty() || records.empty()) return false;
        const unsigned g = m_pairing.wholeSeconds(m_gpsQueue.front().tow);
        const unsigned s = records.front().epoch;
        const pairing_case_t kind =
            m_pairing.classify(g, m_pairing.wholeSeconds(m_gpsQueue.back().tow), s, records.back().epoch);
        if (kind != pairing_case_t::exact) {
            std::ostringstream out;
            out << "PPPRTKSolver::solve:: " << color::red << "time not matched" << color::def << '\n'
                << "  gps first tow: " << color::blue << m_gpsQueue.front().tow << " (" << m_gpsQueue.size()
                << ")" << color::def << "  ssr first epoch: " << color::blue << s << " (" << records.size()
                << ")" << color::def << '\n';
            writeLine(std::cout, out);
        }
        const pairing_action_t action = m_pairing.take(kind, m_gpsQueue, records, g, s, m_epoch, m_record);
        if (action == pairing_action_t::codeOnly) {
            lock.unlock();
            return solveCodeOnly(m_epoch);
        }
        if (action == pairing_action_t::wait) {
            lock.unlock();
            reportWaitingRecord("PPPRTKSolver");
            return false;
        }
        const bool candidate = action == pairing_action_t::candidate;
        lock.unlock();
        if (candidate) reportCandidatePair("PPPRTKSolver", m_epoch.tow, m_record.epoch);
    }

    // 8. Progress line (queue sizes after the removal).
    m_pairing.paired();
    {
        std::ostringstream out;
        out << "PPPRTKSolver::solve::try to solve ==>   gps first tow: " << m_epoch.tow << " ("
            << gpsQueueSize() << ")  ssr first epoch: " << m_record.epoch << " (" << triveQueueSize()
            << ")\n";
        writeLine(std::cout, out);
    }
    return solveEpoch(m_epoch, m_record, m_curTrive, true, false);
}

bool PPPRTKSolver::solveCodeOnly(_gps_data& epoch) {
    std::cout << "PPPRTKSolver::solve::try to solve SPP using the last GPS data\n" << std::flush;
    const bool solved = m_fallbackSPP.solve(&epoch) && finite3(m_fallbackSPP.m_pos);
    if (solved) takePosition(m_fallbackSPP.m_pos, SOL_SINGLE);
    m_pairing.paired();
    m_curGps = epoch;
    m_tow = roundedTow(epoch.tow);
    m_ssrEpoch = -1;
    return solved;
}

bool PPPRTKSolver::solveAsync() {
    // 1.-2. Hand-over of the newest epoch and record.
    if (gpsQueueSize() == 0) return false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        takeRestart();
        m_status = SOL_NONE;
        m_hpl = m_vpl = kNaN;  // levels only from this call's PPP-RTK solution
        if (m_gpsQueue.empty()) return false;
        m_curGps = m_gpsQueue.back();
        m_gpsQueue.clear();
        m_previous = m_curTrive;
        // The newest record the epoch has reached within the staleness; the ones further ahead stay
        // queued until an epoch reaches them.
        takeReachedRecord(m_curTrive, m_curGps.tow, static_cast<double>(m_staleSSR));
    }

    // 3. Distance of epoch and record (whole seconds by truncation).
    if (m_curTrive.epoch != kNoEpoch) {
        const unsigned g = EpochPairing::wholeSeconds(m_curGps.tow, false);
        const unsigned s = m_curTrive.epoch;
        const int64_t gp = m_pairing.align(g, s);
        const int64_t sp = m_pairing.align(s, g);
        const int64_t diff = gp - sp;
        if ((diff < 0 ? -diff : diff) > static_cast<int64_t>(m_maxEpochDiff)) {
            {
                // The input side reads the current record's epoch under the lock.
                std::lock_guard<std::recursive_mutex> lock(m_mutex);
                m_curTrive.reset();
                m_curTrive.epoch = kNoEpoch;
            }
            std::ostringstream err;
            err << "PPPRTKSolver::solveAsync::ERROR: Exceed the tolerable difference between GPS and SSR "
                   "epochs: "
                << "GPS=" << gp << ", SSR=" << sp << '\n';
            writeLine(std::cerr, err);
            if (gp < sp) {
                std::ostringstream out;
                out << "SSR advance the GPS: gps=" << gp << ", ssr=" << sp << '\n';
                writeLine(std::cout, out);
            }
        }
    }

    // 4. No record: code-only position.
    if (m_curTrive.epoch == kNoEpoch) {
        std::ostringstream out;
        out << "PPPRTKSolver::solveAsync::" << color::red << " no SSR data" << color::def << '\n';
        writeLine(std::cout, out);
        const bool solved = codeOnlyPosition(m_curGps, false);
        m_tow = roundedTow(m_curGps.tow);
        m_ssrEpoch = -1;
        if (!solved) return false;
        finishSolution();
        return true;
    }

    // 5. The chain.
    {
        std::ostringstream out;
        out << "PPPRTKSolver::solveAsync::try to solve ==>   gps first tow: " << m_curGps.tow << " ("
            << gpsQueueSize() << ")  ssr first epoch: " << m_curTrive.epoch << " (" << triveQueueSize()
            << ")\n";
        writeLine(std::cout, out);
    }
    return solveEpoch(m_curGps, m_curTrive, m_previous, false, true);
}

bool PPPRTKSolver::solveEpoch(_gps_data& epoch, _trive_data& rec, const _trive_data& prev, bool sync,
                              bool requireValid) {
    // 1. Approximate position, from the epoch being solved.
    if (!m_approxPos.any()) {
        const vec3_t<double> rcv{epoch.pos[0], epoch.pos[1], epoch.pos[2]};
        const double rs[3] = {m_rsPos.x, m_rsPos.y, m_rsPos.z};
        if (m_rsPos.any() && finite3(rs)) {
            m_approxPos = m_rsPos;
        } else if (rcv.any() && finite3(epoch.pos) && (epoch.posValid || !requireValid)) {
            m_approxPos = rcv;
        } else if (m_fallbackSPP.solve(&epoch) && finite3(m_fallbackSPP.m_pos)) {
            m_approxPos =
                vec3_t<double>{m_fallbackSPP.m_pos[0], m_fallbackSPP.m_pos[1], m_fallbackSPP.m_pos[2]};
        } else {
            return false;
        }
    }
    const double approx[3] = {m_approxPos.x, m_approxPos.y, m_approxPos.z};

    // 2.-3. Arrays of the epoch and of the record at the approximate position.
    double llh[3];
    xyz2llh(approx, llh, LLH_FERRARI, 20);
    const double lat = llh[0] * kDegPerRad, lon = llh[1] * kDegPerRad;
    pnt::_gps_blob gps;
    convert(epoch, gps, true, m_phaseRounding);
    pnt::_ssr_blob ssr;
    ssr.epoch = 0;
    convert(rec, lat, lon, ssr, m_interpMode);

    // 4. Troposphere carried over from the previous record.
    if (!std::isfinite(ssr.trop)) {
        if (prev.epoch != kNoEpoch) {
            std::memcpy(rec.trop, prev.trop, sizeof rec.trop);
            convert(rec, lat, lon, ssr, m_interpMode);
        }
        if (!std::isfinite(ssr.trop)) ssr.trop = 0;
    }

    // 5.-6. The estimation chain under the lock.
    bool chain = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (fourOrMore(m_ephemeris, std::cerr, "ephemerides < 4; PPPRTK not processed : ")) {
            chain = process(approx, gps, ssr, m_ephemeris, ionosphereParameters(epoch));
        }
    }

    // 7. Current epoch and record (under the lock: the input side reads the current record's epoch).
    if (sync) {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_curTrive = rec;
        m_curGps = epoch;
    }
    m_tow = roundedTow(epoch.tow);

    if (chain) {
        // 8. The estimator's solution.
        m_ssrEpoch = static_cast<int>(rec.epoch);
        determineSolution();
    } else {
        // 9. Code-only fallbacks.
        m_ssrEpoch = -1;
        if (m_sppValid && finite3(m_sppSolver.m_solution)) {
            takePosition(m_sppSolver.m_solution, SOL_SPP);
        } else if (!codeOnlyPosition(m_curGps, false)) {
            return false;
        }
    }

    // 10. A NaN position resets a PPP-RTK solver.
    if (hasNaN()) {
        if (m_status > SOL_SPP) reset();
        m_status = SOL_NONE;
        return false;
    }
    if (m_updateApprox) {
        const double delta[3] = {m_pos[0] - approx[0], m_pos[1] - approx[1], m_pos[2] - approx[2]};
        shiftPositionStates(delta);
        m_approxPos = vec3_t<double>{m_pos[0], m_pos[1], m_pos[2]};
    }

    // 11. Protection levels and outputs.
    finishSolution();
    return true;
}

void PPPRTKSolver::takeRestart() {
    if (!m_restartPending) return;
    m_restartPending = false;
    startAfresh();
}

void PPPRTKSolver::startAfresh() {
    m_estimator.m_initialised = false;
    m_estimator.m_prevPivotPRN = -1;
    m_estimator.m_fixType = 0;
    m_cycleSlipDetector.reset();
    m_sppSolver.m_results = PNTSPPSolver::results_t{};
    m_sppValid = false;
    m_approxPos = vec3_t<double>{0, 0, 0};
    m_curGps.week = 0;  // none
    m_pos[0] = m_pos[1] = m_pos[2] = kNaN;
    m_status = SOL_NONE;
    m_ssrEpoch = -1;
    m_hpl = m_vpl = kNaN;
    m_pairing.paired();
}

void PPPRTKSolver::reset() {
    m_estimator.m_prevPivotPRN = -1;
    m_estimator.m_initialised = false;
    m_cycleSlipDetector.reset();
    m_sppSolver.m_results.reset();
    for (double& w : m_sppSolver.m_results.windupState) w = 0;
    m_approxPos = vec3_t<double>{0, 0, 0};
    std::cout << "PPPRTKSolver::reset:: all reset\n" << std::flush;
}

template <typename T>
bool PPPRTKSolver::process(const double* approxPos, pnt::_gps_blob& gps, pnt::_ssr_blob& ssr, T& ephemerides,
                           const double* ion) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);

    // 1.-6. Ephemeris count, cycle slips, time block with the calibrations of a new day, and the
    // ephemerides of the SSR's IODE when asked (the epoch keeps only the matched PRNs).
    epoch_steps_t steps;
    steps.name = "PPPRTKSolver";
    steps.slips = &m_cycleSlipDetector;
    steps.time = &m_sppSolver.m_time;
    steps.matchIode = m_matchIODE;
    const T* chosen = nullptr;
    const epoch_check_t check = prepareEpoch(steps, gps, ssr, ephemerides, chosen);
    if (check == epoch_check_t::fewMatched) m_sppValid = false;
    if (check != epoch_check_t::ok) return false;
    const apcv_t* satCal = satelliteCalibrations();
    const apcv_t* rcvCal = m_rcvAPCV.get();

    // 7. Geometry and code solution.
    const double time[2] = {static_cast<double>(static_cast<int>(gps.week)), gps.tow};
    m_sppValid = m_sppSolver.process(approxPos, time, gps.nsv, gps.PRN_SV, gps.PRangeC1, gps.PRangeP2,
                                     gps.PRangeP1, *chosen, ion, m_gpsDCB.get(), rcvCal, satCal, nullptr);
    if (!m_sppValid) return false;

    // 8. Zero-differenced model.
    m_zeroDifferencer.m_epochSeconds = gpstime2seconds(static_cast<int>(gps.week), gps.tow);
    m_zeroDifferencer.m_gpsBlob = &gps;
    m_zeroDifferencer.m_ssrBlob = &ssr;
    m_zeroDifferencer.m_sppResults = &m_sppSolver.m_results;
    const int pivot = m_zeroDifferencer.process(gps.nsv, gps.PRN_SV, gps.PRangeC1, gps.PRangeP2, gps.CPL1,
                                                gps.CPL2, ssr.radial);
    if (pivot <= 0) return false;

    // 9. Normal equations and the estimator.
    // A failed normal-equation solution or filter step makes the chain fail (the estimator then
    // starts afresh from the next epoch's normal equations).
    m_neqSolver.process(&m_zeroDifferencer.m_results);
    return m_estimator.process(&m_zeroDifferencer.m_results, &m_neqSolver, &m_sppSolver.m_results, pivot,
                               &m_cycleSlipDetector, 1.0);
}

template bool PPPRTKSolver::process<_gnss_ephemeris>(const double*, pnt::_gps_blob&, pnt::_ssr_blob&,
                                                     _gnss_ephemeris&, const double*);
template bool PPPRTKSolver::process<ndarray<double>>(const double*, pnt::_gps_blob&, pnt::_ssr_blob&,
                                                     ndarray<double>&, const double*);

void PPPRTKSolver::determineSolution() {
    const PositionEstimator& e = *m_estimatorSolution;
    const double approx[3] = {m_approxPos.x, m_approxPos.y, m_approxPos.z};
    if (e.m_fixType == 1 || e.m_fixType == 2) {
        m_status = e.m_fixType == 1 && e.m_ratio > kFixedRatio ? SOL_FIXED_RATIO : SOL_FIXED;
        GNSS_ASSERT(e.m_fixedSolution.m_size >= 3, "m_fixedSolution.m_size >= 3");
        for (int i = 0; i < 3; ++i) m_pos[i] = approx[i] + e.m_fixedSolution.m_array[i];
    } else if (e.m_fixType == 0) {
        m_status = SOL_FLOAT;
        const int* k = m_zeroDifferencer.m_results.invariantStateIndex;
        GNSS_ASSERT(e.m_resultKF != nullptr && e.m_resultKF->m_state.m_size > k[2],
                    "float state holds the position");
        for (int i = 0; i < 3; ++i) m_pos[i] = approx[i] + e.m_resultKF->m_state.m_array[k[i]];
    }
}

void PPPRTKSolver::shiftPositionStates(const double* delta) {
    // The position states are corrections to the approximate position: moving it by delta moves
    // them by -delta, so that the next epoch starts from the same position.
    KalmanFilter& kf = m_estimator.m_kalmanFilter;
    const int* k = m_zeroDifferencer.m_results.invariantStateIndex;
    for (ndarray<double>* x : {&kf.m_state, &kf.m_predictedState}) {
        for (int i = 0; i < 3; ++i) {
            if (k[i] >= 0 && k[i] < x->m_size) x->m_array[k[i]] -= delta[i];
        }
    }
}

}  // namespace pnt::v2
