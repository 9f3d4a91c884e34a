// The SSR-to-OSR converter: takes the queued receiver epochs, ephemerides and TRIVE records and forms,
// once per epoch, the observation-space record (OSR) of one virtual reference station.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "engine/blobs.h"
#include "engine/cycle_slip_detector.h"
#include "engine/epoch_pairing.h"
#include "engine/gps_osr.h"
#include "engine/ppprtk_base.h"
#include "engine/single_point_positioning.h"
#include "engine/spp_solver.h"

namespace pnt::v2 {

// Solve steps (m_solveMode); any other value acts as SOLVE_APPROX_POSITION.
enum { SOLVE_SYNC = 0, SOLVE_ASYNC = 1, SOLVE_APPROX_POSITION = 2 };
// Timing references (m_timingRef): solve on each receiver epoch with its own time ('g'), on each
// receiver epoch at the time of the record ('h'), or on each complete TRIVE epoch ('s').
enum : char { TIMING_GPS = 'g', TIMING_SSR = 's', TIMING_SSR_AT_GPS = 'h' };
// Interpolation modes of the TRIVE conversion (m_interpMode): '0' (or any character outside the
// other two ranges) automatic; '1'..'9', 'a'..'w', 'A'..'W' one grid node; 'z', 'Z' the grid list.
enum : char { INTERP_AUTO = '0', INTERP_GRID = '1', INTERP_GRID_LIST = 'z' };

class SSR2OSRConverter : public PPPRTKBase {
  public:
    static constexpr uint16_t kStationId = 4004;          // station id of every OSR
    static constexpr double kReassignDistance = 20000.0;  // m, receiver distance that moves the reference

    int m_phaseRounding = 0;                  // rounding mode of the receiver-epoch conversion (paired modes)
    char m_interpMode = '0';                  // interpolation mode character of the TRIVE conversion
    int m_solveMode = SOLVE_APPROX_POSITION;  // solve step the application runs
    bool m_matchIODE = true;                  // use only ephemerides whose IODE equals the SSR IODE
    char m_timingRef = 'g';                   // timing reference letter
    int m_ssrWaitRounds = 4;                  // rounds the paired mode waits for a record
    int64_t m_staleSSR = 5;                   // s, how far a record may trail in the paired mode
    uint64_t m_maxGpsQueue = 10;              // queue length the paired mode keeps
    int m_maxEpochDiff = 20;                  // s, largest distance between receiver epoch and record
    gps_osr_t m_osr;                          // the OSR of the last solve
    vec3_t<double> m_approxPos;               // m, approximate position of the paired and asynchronous modes
    vec3_t<double> m_refPos;                  // m, OSR position of the paired and asynchronous modes
    CycleSlipDetector m_cycleSlip;            // cycle-slip detector of the paired and asynchronous modes
    PNTSPPSolver m_sppSolver;                 // geometry and error models
    SinglePointPositioning m_spp;             // position fallback of the paired and asynchronous modes

    SSR2OSRConverter();
    ~SSR2OSRConverter();

    // The live solve step; true when m_osr holds a new OSR.
    bool solveWithApproxPosition();
    // The paired and the asynchronous solve steps; true when m_osr holds a new OSR.
    bool solveSync();
    bool solveAsync();

    // One solve step of m_solveMode and, when it succeeds, copies of the new OSR and of the
    // current TRIVE record, all under the engine's lock, so that two threads that trigger steps
    // never see each other's half-finished state. Either output may be null.
    bool solve(gps_osr_t* osr, _trive_data* trive);
    // The same, with a copy of the surfaces of the step's TRIVE conversion (may be null).
    bool solve(gps_osr_t* osr, _trive_data* trive, GridFits* fits);

    // Per-epoch computation of the live step at position pos (ECEF m) and time (GPS week, seconds
    // of week). T is _gnss_ephemeris or ndarray<double>.
    template <typename T>
    bool process(const double* pos, const double* time, pnt::_ssr_blob& ssr, T& ephemerides);
    // Per-epoch computation of the paired and asynchronous modes from an approximate position, the
    // receiver epoch's arrays and the Klobuchar parameters (alpha0..3, beta0..3; may be null).
    template <typename T>
    bool process(const double* approxPos, pnt::_gps_blob& gps, pnt::_ssr_blob& ssr, T& ephemerides,
                 const double* ion);

    // OSR formation from the solver's results and slot tables (live form); returns m_osr.nsv.
    int process(const pnt::_ssr_blob* ssr, const PNTSPPSolver::results_t* results,
                const PNTSPPSolver::extra_t* extra);
    // OSR formation of the paired and asynchronous modes at position pos (ECEF m): station tide,
    // receiver antenna terms (rcvCal may be null), range and line of sight are computed here.
    int process(const double* pos, int week, double tow, const pnt::_ssr_blob* ssr,
                const PNTSPPSolver::results_t* results, const PNTSPPSolver::extra_t* extra,
                const apcv_t* rcvCal, int taiUtc, double ut1Utc);

    const gps_osr_t& osr() const { return m_osr; }

  private:
    // Pairing of the paired mode (circular week order, rounded receiver seconds) with its waiting
    // counters, kept per converter from call to call.
    EpochPairing m_pairing;
    // Matched count k of the last "Use full Ephems" line; -1 while the matched store is in use.
    int m_fullEphemsCount = -1;

    // Seconds of week truncated to a whole number; 0 for a negative or NaN time.
    static unsigned wholeSeconds(double tow);
    // Writes a finished line to os in one piece.
    static void writeLine(std::ostream& os, const std::ostringstream& line);
    // Lines of the solve step named step (SSR2OSRConverter::<step>::...): no current record, and
    // the epoch and record it tries to solve.
    static void reportNoRecord(const char* step);
    void reportAttempt(const char* step, double tow, uint32_t epoch);
    // Hand-over on the receiver's timing: the newest queued epoch (false when none is queued) and
    // the newest queued record it has reached (PPPRTKBase::takeReachedRecord) when there is one; the
    // epoch queue is emptied, the records ahead of the epoch stay queued.
    bool takeNewestEpoch();
    // Whether the current record lies within m_maxEpochDiff of the receiver epoch; when not, the
    // record is dropped and the solve step named step reports the distance.
    bool recordNearEpoch(const char* step);
    // Writes the fallback line once per change of the matched count.
    void reportFullEphemerides(int k);
    // Header of the new OSR: time, station id and position (ECEF m).
    void stampOsr(int week, double tow, const double* pos);
    // SSR of rec at pos (ECEF m). Where the record has no troposphere there, the one of the
    // previous record (epoch prevEpoch, prevTrop its 32 node pairs) is carried into rec and
    // converted again.
    void convertRecord(const double* pos, _trive_data& rec, uint32_t prevEpoch, const trive_trop_t* prevTrop,
                       pnt::_ssr_blob& ssr) const;
    // Finds and keeps the approximate position of the paired and asynchronous modes.
    bool findApproxPosition(bool requireValid, bool& solved);
    // The paired and asynchronous steps from the approximate position on, for the receiver epoch
    // and record they took (prevEpoch and prevTrop as in convertRecord).
    bool solveAtApproxPosition(bool requireValid, const _gps_data& epoch, _trive_data& rec,
                               uint32_t prevEpoch, const trive_trop_t* prevTrop);
};

}  // namespace pnt::v2
