// The legacy PPP-RTK rover solver: queued receiver epochs and TRIVE records paired (or taken newest
// first) and carried through the legacy estimation chain (geometry and code solution, cycle slips,
// legacy zero-differenced model, normal equations, Kalman filter and ambiguity fixing); a position
// counts only when its ambiguities are fixed, code-only positions stand in otherwise.
#pragma once

#include <cstddef>
#include <mutex>

#include "engine/blobs.h"
#include "engine/epoch_pairing.h"
#include "engine/ppprtk_base.h"
#include "gnss/gnssdef.h"
#include "gnss/trive.h"
#include "legacy/cycle_slip_detector.h"
#include "legacy/filters.h"
#include "legacy/position_estimator.h"
#include "legacy/single_point_positioning.h"
#include "legacy/spp_solver.h"
#include "legacy/zero_differencer.h"
#include "numeric/ndarray.h"

namespace pnt::v1 {

// Solution status of the legacy solver.
enum { LSOL_NONE = 0, LSOL_SINGLE = 1, LSOL_FIXED = 4 };

class PPPRTKSolver {
  public:
    // Settings of the pairing: truncated whole seconds, a 20 s week-end window, more than three
    // waiting rounds, 5 s staleness, queues trimmed to 10.
    static constexpr unsigned kWeekEndWindow = 20;  // s
    static constexpr int kWaitRounds = 4;           // the fourth round ends the waiting
    static constexpr int64_t kStaleSeconds = 5;     // s
    static constexpr uint64_t kMaxQueue = 10;       // entries a trimmed queue keeps
    static constexpr int kMaxEpochDiff = 10;        // s, largest epoch distance of the newest-first solve
    // m, ECEF, the linearisation site used while neither the receiver nor a code solution gives one.
    static constexpr double kFixedSite[3] = {-3027298.402, 4103289.187, 3818547.015};

    CycleSlipDetector m_cycleSlipDetector;             // slip flags per PRN
    PNTSPPSolver m_sppSolver;                          // geometry, error models and code solution
    NEQSolver m_neqSolver;                             // least squares of the zero-differenced model
    ZeroDifferencer m_zeroDifferencer;                 // screening and design of the epoch
    PositionEstimator m_estimator;                     // Kalman filter and ambiguity fixing
    SinglePointPositioning m_fallbackSPP;              // code position from the receiver record
    int m_phaseRounding = 0;                           // phase rounding of the receiver-epoch conversion
    char m_interpMode = '0';                           // interpolation mode of the TRIVE conversion
    PositionEstimator* m_estimatorSolution = nullptr;  // the estimator whose solution is reported
    double m_pos[3];                                   // m, output position (ECEF); NaN until a solution
    int m_status = LSOL_NONE;                          // 0 none, 1 code-only, 4 fixed
    int m_tow = 0;                                     // s, truncated GPS seconds of week of the solution
    int m_ssrEpoch = -1;                // epoch of the record of a fixed solution, -1 otherwise
    double m_approxPos[3] = {0, 0, 0};  // m, linearisation position (ECEF); all zero = not set
    bool m_approxIsFixedSite = false;   // m_approxPos holds kFixedSite (no real position yet)

    PPPRTKSolver();
    ~PPPRTKSolver();
    PPPRTKSolver(const PPPRTKSolver&) = delete;
    PPPRTKSolver& operator=(const PPPRTKSolver&) = delete;

    // Input operations (under the lock). Epochs beyond 64 and records beyond 32 drop the oldest.
    // The input side's judging and queueing of a receiver epoch (PPPRTKBase::addObservationData).
    // When the receiver's time started anew (TimeKeeper::Judgement::restarted: a jump agreed on, or
    // the live time taken back past the late bound, as when the real epochs end a walk ahead), says
    // so in one line on standard error and has the solver start afresh (startAfresh) before the next
    // solve takes an epoch, so that no solution after it is built on the epochs before.
    TimeKeeper::Judgement addObservationData(const _gps_data* data);
    // The input side's store (PPPRTKBase::addEphemeris): PRN 1..32 with a finite toe, bounded per PRN.
    void addEphemeris(const gnss_ephemeris_t* eph);
    // The host clock of the input side's time keepers (PPPRTKBase::setStepClock); none by default.
    void setStepClock(const platform::Clock* clock) { m_input.setStepClock(clock); }
    // Queues a copy of the record whatever its order (duplicates included; the paired solve sorts),
    // unless the input side refuses it as too far ahead of the receiver's time
    // (PPPRTKBase::admitRecord, with its line).
    void addTriveData(const _trive_data* rec);

    size_t gpsQueueSize();
    size_t triveQueueSize();

    // Receiver epoch to per-PRN arrays (phases in metres when asked; rounding 1 or 2 to 0.001).
    static void convert(const _gps_data& gps, pnt::_gps_blob& out, bool meters, int rounding);
    static pnt::_gps_blob convert(const _gps_data& gps, bool meters, int rounding);
    // TRIVE record to per-PRN SSR at lat, lon (degrees): slant ionosphere by interpSSR (mode 'D'
    // or 'd': node 1), zenith wet delay likewise. The blob's epoch word is not written.
    static void convert(const _trive_data& rec, double lat, double lon, pnt::_ssr_blob& out, char mode);
    static pnt::_ssr_blob convert(const _trive_data& rec, double lat, double lon, char mode);

    // Ephemerides of the store whose IODE equals the SSR IODE. The table form does nothing.
    void match(const pnt::_ssr_blob& ssr, const _gnss_ephemeris& all, _gnss_ephemeris& matched) const;
    void match(const pnt::_ssr_blob& ssr, const ndarray<double>& all, ndarray<double>& matched) const;

    // One pairing step of the oldest queued epoch and record and, when a pair is taken, its epoch;
    // true when a position was produced.
    bool solveWithSync();
    // The newest queued epoch with the newest queued record; true when a position was produced.
    bool solveWithoutSync();

    // The estimation chain of one converted epoch at approxPos (ECEF m) with the Klobuchar
    // parameters ion (alpha0..3, beta0..3). T is _gnss_ephemeris or ndarray<double>. True when
    // the estimator ran and fixed the ambiguities.
    template <typename T>
    bool process(const double* approxPos, pnt::_gps_blob& gps, pnt::_ssr_blob& ssr, T& ephemerides,
                 const double* ion);

    // The current epoch and record, the ephemeris store and the pairing counters.
    const _gps_data& currentGps() const { return m_input.m_curGps; }
    const _trive_data& currentTrive() const { return m_input.m_curTrive; }
    const _gnss_ephemeris& ephemeris() const { return m_input.m_ephemeris; }
    const pnt::v2::EpochPairing& pairing() const { return m_pairing; }

  private:
    // The engine's input side, its queues, store and lock in reach of the solver.
    struct Input : pnt::v2::PPPRTKBase {
        using PPPRTKBase::admitRecord;
        using PPPRTKBase::anyRecordReached;
        using PPPRTKBase::m_curGps;
        using PPPRTKBase::m_curTrive;
        using PPPRTKBase::m_ephemeris;
        using PPPRTKBase::m_gpsQueue;
        using PPPRTKBase::m_mutex;
        using PPPRTKBase::m_triveQueue;
        using PPPRTKBase::reachedRecords;
        using PPPRTKBase::takeReachedRecord;
    };

    // The record queue in ascending epoch order (20 s window); sorted with a line when it is not.
    void sortRecords();
    // The linearisation position of an epoch; false when none (never: the fixed site serves).
    void approximatePosition(_gps_data& epoch, bool requireValid);
    // The chain of one epoch with one record; sync: the paired solve.
    bool solveEpoch(_gps_data& epoch, _trive_data& rec, bool sync, bool requireValid);
    // m_fallbackSPP on an epoch: its position with status 1, true; else false (m_pos untouched).
    bool fallbackPosition(_gps_data& epoch);
    // Restarts the slip detector and the estimator's pivot state.
    void restartEstimator();
    // What was built on the receiver's epochs so far starts anew, as in a new solver: the estimator
    // (filter, fixed ambiguities, pivot), the cycle-slip detector, the geometry's results, the
    // linearisation position, the current epoch, the solution reported and the waiting for a record.
    // The input side (queues, store, time keepers), the settings and the zero-differencer's lock
    // counts (with the time of its last epoch, by which a gap restarts them) stay: these say only how
    // long each satellite has been kept (which may be pivot). The caller holds the lock.
    void startAfresh();
    // Under the lock, before a solve takes an epoch: starts afresh when the receiver's time started
    // anew since (m_restartPending).
    void takeRestart();
    static int countLists(const _gnss_ephemeris& store);

    Input m_input;                    // queues, store, current records and lock
    pnt::v2::EpochPairing m_pairing;  // pairing counters (per solver)
    _gnss_ephemeris m_matched;        // scratch store of the IODE-matched ephemerides
    _gps_data m_epoch;                // scratch: the epoch being solved
    _trive_data m_record;             // scratch: the record being solved
    // The receiver's time started anew since a solve last took an epoch (under the input side's lock).
    bool m_restartPending = false;
};

}  // namespace pnt::v1
