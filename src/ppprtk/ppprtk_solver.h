// The PPP-RTK rover solver: pairs queued receiver epochs with TRIVE records, runs the estimation
// chain of one epoch (geometry and code solution, cycle slips, zero-differenced model, normal
// equations, Kalman filter and ambiguity fixing), reports a position with its status, protection
// levels, and GGA and "$SSRPOS" sentences; code-only positions stand in when the chain fails.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "engine/blobs.h"
#include "engine/cycle_slip_detector.h"
#include "engine/epoch_pairing.h"
#include "engine/ppprtk_base.h"
#include "engine/single_point_positioning.h"
#include "engine/spp_solver.h"
#include "io/stream.h"
#include "numeric/ndarray.h"
#include "ppprtk/neq_solver.h"
#include "ppprtk/position_estimator.h"
#include "ppprtk/zero_differencer.h"
#include "receiver/nmea_builder.h"

namespace pnt::v2 {

// Solution status of the solver.
enum { SOL_NONE = 0, SOL_SINGLE = 1, SOL_SPP = 2, SOL_FLOAT = 3, SOL_FIXED = 4, SOL_FIXED_RATIO = 5 };
// Output selection bits.
enum : unsigned { OUT_NMEA = 1, OUT_NMEA_SPP = 2, OUT_NMEA_PPPRTK = 4, OUT_SSRPOS = 8 };

class PPPRTKSolver : public PPPRTKBase {
  public:
    static constexpr double kFixedRatio = 3.0;  // ratio above which a fix counts as ratio-tested

    CycleSlipDetector m_cycleSlipDetector;  // slip flags per PRN
    PNTSPPSolver m_sppSolver;               // geometry, error models and code solution
    NEQSolver m_neqSolver;                  // least squares of the zero-differenced model
    ZeroDifferencer m_zeroDifferencer;      // screening and design of the epoch
    PositionEstimator m_estimator;          // Kalman filter and ambiguity fixing
    SinglePointPositioning m_fallbackSPP;   // last-resort code position from the receiver record
    NanoNMEABuilder m_nmeaBuilder;          // GGA sentences (its own outputs stay null)
    int m_phaseRounding = 0;                // phase rounding of the receiver-epoch conversion
    char m_interpMode = '0';                // interpolation mode of the TRIVE conversion
    bool m_matchIODE = true;                // only ephemerides whose IODE matches the SSR's
    // After each valid solution the approximate position moves to the output position, and the
    // estimator's position states (relative to it) by the opposite amount.
    bool m_updateApprox = false;
    int m_ssrWaitRounds = 4;      // calls the paired solve waits before a fallback
    uint64_t m_staleSSR = 5;      // s, gap beyond which a queue's newest entry is stale
    uint64_t m_maxGpsQueue = 10;  // entries a trimmed queue keeps
    int m_maxEpochDiff = 20;      // s, largest distance of epoch and record in the newest-first solve
    PositionEstimator* m_estimatorSolution = nullptr;  // the estimator whose solution is reported
    double m_pos[3];                                   // m, output position (ECEF); NaN until a solution
    int m_status = SOL_NONE;                           // solution status
    int m_tow = 0;                                     // s, GPS seconds of week of the solution, rounded
    int m_ssrEpoch = -1;  // epoch of the record of a PPP-RTK solution, -1 otherwise
    double m_hpl, m_vpl;  // m, protection levels of this epoch's PPP-RTK solution (status 3-5); NaN otherwise
    bool m_sppValid = false;                    // the last code solution of the chain succeeded
    std::string m_stationName;                  // its first four characters open "$SSRPOS"
    Stream* m_outputs[2] = {nullptr, nullptr};  // output streams (not owned); null = none
    unsigned m_outputFlags = 0;                 // OUT_* bits
    vec3_t<double> m_approxPos;                 // m, linearisation position (ECEF); all zero = not set

    PPPRTKSolver();
    ~PPPRTKSolver();

    // Judges and queues a receiver epoch as the input side does (PPPRTKBase::addObservationData).
    // When the receiver's time started anew (TimeKeeper::Judgement::restarted: a jump agreed on, or
    // the live time taken back past the late bound, as when the real epochs end a walk ahead), says
    // so in one line on standard error and has the solver start afresh (startAfresh) before the next
    // solve takes an epoch, so that no solution after it is built on the epochs before. Under the lock.
    // It hides the input side's own: epochs given through a PPPRTKBase reference start nothing anew.
    TimeKeeper::Judgement addObservationData(const _gps_data* data);
    // The line that says a restart of the receiver's time (judged: the epoch's judgement) and that
    // the solution of the solver named starts afresh, with its line end.
    static std::string restartLine(const char* name, const TimeKeeper::Judgement& judged);

    // One pairing step of the oldest queued epoch and record (equal times, bounded waiting) and,
    // when a pair is taken, its epoch; true when a solution was produced.
    bool solveSync();
    // The newest queued epoch with the newest queued record; true when a solution was produced.
    bool solveAsync();

    // The estimation chain of one converted epoch at approxPos (ECEF m); ion holds the Klobuchar
    // alpha0..3 and beta0..3 or is null. T is _gnss_ephemeris or ndarray<double> (a table). True
    // when the chain reached the estimator. The caller holds the lock.
    template <typename T>
    bool process(const double* approxPos, pnt::_gps_blob& gps, pnt::_ssr_blob& ssr, T& ephemerides,
                 const double* ion);
    // Output position and status from the estimator's solution.
    void determineSolution();

    // Writes the sentences the flags select to each output stream.
    void output();
    void writeNMEA(Stream* stream);
    void writeNMEAForSPP(Stream* stream);
    void writeNMEAForPPPRTK(Stream* stream);
    // "$SSRPOS" of the current solution; mode 0: NaN in the last three fields, 1: the geometry's
    // position, other: the protection levels and NaN.
    void writeSSRPOS(Stream* stream, const char* name, int mode);
    // One "$SSRPOS" sentence with its checksum and CR LF, written whole. Fields 8 to 10 are NaN;
    // the three NaN also go to extra (or, when extra is null, to a scratch triple).
    void writeSSRPOS(Stream* stream, const char* name, int week, double tow, int status, const double* pos,
                     double* extra, double f11, int f12, double f13, double f14, int f15, double f16,
                     double f17, double f18, double f19, double f20, double f21);
    void writeSSRPOS(Stream* stream, const char* name, int week, double tow, int status, const double* pos,
                     double* extra, double f11, int f12, double f13, double f14, int f15, double f16,
                     double f17, double f18);

    // Counters of the pairing (per solver).
    const EpochPairing& pairing() const { return m_pairing; }
    // Text of the last "$SSRPOS" sentence.
    const std::string& lastSSRPOS() const { return m_ssrposText; }

  private:
    // Whole-second time of week of a receiver epoch, rounded.
    static int roundedTow(double tow);
    // Starting-values helpers.
    bool hasNaN() const;
    void takePosition(const double* p, int status);
    // The receiver's own position, else m_fallbackSPP's on success with a finite result: true with
    // SOL_SINGLE, false (m_pos untouched) when neither applies. requireValid: the receiver's
    // position needs its valid flag.
    bool codeOnlyPosition(_gps_data& epoch, bool requireValid);
    // Protection levels (of a PPP-RTK status; NaN for any other) and the outputs.
    void finishSolution();
    // The chain of one epoch E with record T; prev is the record before T (troposphere carry-over),
    // sync: the paired solve (E and T become current afterwards).
    bool solveEpoch(_gps_data& epoch, _trive_data& rec, const _trive_data& prev, bool sync,
                    bool requireValid);
    // The SPP-only step on a stale queue.
    bool solveCodeOnly(_gps_data& epoch);
    // Moves the estimator's position states when the approximate position moves by delta.
    void shiftPositionStates(const double* delta);
    // Solver reset after a NaN position of a PPP-RTK status.
    void reset();
    // What was built on the receiver's epochs so far starts anew, as in a new solver: the estimator
    // (filter, fixed ambiguities, pivot), the cycle-slip detector, the geometry's results and
    // wind-up, the linearisation position, the current epoch, the solution reported and the waiting
    // for a record. The input side (queues, store, time keepers), the settings and the satellites'
    // lock counts stay: these say only how long each satellite has been kept (which may be pivot),
    // and a new solver would go without a pivot for its first pivotMinLock epochs. The caller holds
    // the lock.
    void startAfresh();
    // Under the lock, before a solve takes an epoch: starts afresh when the receiver's time started
    // anew since (m_restartPending).
    void takeRestart();

    EpochPairing m_pairing;    // pairing counters of solveSync
    double m_sigma[MAXGPS];    // second quality value of each satellite (weights of the levels)
    double m_bias[MAXGPS];     // first quality value of each satellite (bias term of the levels)
    _gps_data m_epoch;         // scratch: the epoch being solved
    _trive_data m_record;      // scratch: the record being solved
    _trive_data m_previous;    // scratch: the record before it
    double m_extraNaN[3];      // fields 8-10 of "$SSRPOS" when the caller passes no array
    std::string m_ssrposText;  // the last "$SSRPOS" sentence
    // The receiver's time started anew since a solve last took an epoch (under the lock).
    bool m_restartPending = false;
};

}  // namespace pnt::v2
