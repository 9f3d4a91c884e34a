// Test-side reader of the rover simulator's output (tools/sim/rover_sim.py): the epochs file into the
// receiver epoch records the engine queues, the TRIVE frames decoded by the RTCM 3 parser into the
// records it queues, the broadcast ephemerides of the RINEX file, and the truth file.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/troposphere_model.h"
#include "gnss/gnssdef.h"
#include "gnss/trive.h"
#include "ppprtk/zero_differencer.h"

namespace rover {

// One stretch of an arc between slips: the integer ambiguities of PRN from epoch index first to last.
struct Ambiguity {
    int prn = 0;
    int first = 0, last = 0;  // epoch indices, inclusive
    int n1 = 0, n2 = 0;       // cycles
};

struct Slip {
    int prn = 0;
    int epoch = 0;         // epoch index from which the phases are moved
    int dn1 = 0, dn2 = 0;  // cycles
};

struct Truth {
    double position[3] = {0, 0, 0};  // m, ECEF antenna position (tide-free)
    double llh[3] = {0, 0, 0};       // deg, deg, m
    double approx[3] = {0, 0, 0};    // m, the position the epochs report
    double p2Bias = 0;               // m, receiver P2 code bias
    double phaseBias[2] = {0, 0};    // cycles, receiver L1 and L2 phase biases
    std::vector<double> clock;       // m, receiver clock per epoch index
    std::vector<Ambiguity> ambiguities;
    std::vector<Slip> slips;
    bool noise = true;            // white noise in the observations
    bool legacy = false;          // wind-up and wet troposphere left out
    bool broadcastOrbit = false;  // the broadcast orbit and clock were the truth (no SP3)
    int interval = 1;             // s between epochs

    // The ambiguity stretch of prn at epoch index k, or null.
    const Ambiguity* ambiguity(int prn, int k) const;
};

// Everything the simulator wrote into one folder, and the ephemerides of its navigation file.
struct Simulation {
    std::vector<_gps_data> epochs;              // epoch index k at position k
    std::vector<_trive_data> records;           // complete TRIVE epochs in stream order
    std::vector<gnss_ephemeris_t> ephemerides;  // every GPS record of the navigation file
    Truth truth;
};

// Each reader returns false with a one-line message in error (naming the file and line) on a missing
// or malformed file.
bool readEpochs(const std::string& path, std::vector<_gps_data>& out, std::string& error);
bool readTrive(const std::string& path, std::vector<_trive_data>& out, std::string& error);
bool readEphemerides(const std::string& path, std::vector<gnss_ephemeris_t>& out, std::string& error);
bool readTruth(const std::string& path, Truth& out, std::string& error);
// epochs.txt, trive.rtcm and truth.txt of folder, the ephemerides of navPath.
bool readSimulation(const std::string& folder, const std::string& navPath, Simulation& out,
                    std::string& error);

// Odd times among a simulated rover's inputs: receiver epochs and TRIVE records with a time a
// receiver or a caster never sends at that point (copies of the simulation's own, moved), which
// the solvers' input sides are to judge against the real time without losing the run.
struct OddInput {
    size_t at = 0;        // index of the real epoch (and record) they come before
    bool record = false;  // a record, else a receiver epoch
    _gps_data epoch;      // the receiver epoch (record false)
    _trive_data rec;      // the record (record true)
};
struct OddTimeCase {
    std::string what;
    std::vector<OddInput> inputs;  // in the order they are given
};
// The cases over sim's epochs from index mid on (mid < size): one receiver epoch 300 s and one 599 s
// ahead, one of week 9999, epochs alternating with a time 601 s on (t / t + 601, from mid to the
// end), a first epoch 200 weeks back, a burst of three epochs stepping on from each other 200,000 s
// back and one a week on (before epoch mid), and a future record and epoch (3000 s ahead) before the
// first solve.
std::vector<OddTimeCase> oddTimeCases(const Simulation& sim, size_t mid);
// ms of the host's clock from real epoch k - 1 to real epoch k of a run replayed in real time (their
// spacing; 0 for k = 0).
int64_t hostSpacingMs(const Simulation& sim, size_t k);
// A receiver epoch moved by seconds (across the week end when it comes to it) and by weeks.
_gps_data movedEpoch(const _gps_data& e, double seconds, int weeks = 0);

// A receiver epoch of a run replayed on a driven host clock, and the record of its second.
struct TimedEpoch {
    int64_t hostMs = 0;     // ms of the host's clock at which it is given
    size_t index = 0;       // the simulation's epoch it is, or (walked) the one it copies
    bool walked = false;    // a frame of a walk ahead: given without a record
    bool withheld = false;  // the receiver link silent: only the record of index is given
    _gps_data epoch;        // the receiver epoch as given
};
// The simulation's epochs replayed in real time from host ms startMs, with a walk of the receiver
// link ahead after real epoch at (at + 1 < size): frames copies of it, each step s ahead of the one
// before, coming evenly within the second before the next real epoch (faster than real time, each
// within the live time's margin). Then the real epochs go on at the host's pace, at once (behind the
// walked time: a jump back) or, silent, from the first whose time lies after the walked time (a step
// on from it, behind the live time the walk carries on; the records of the ones withheld still come).
// frames 0: the run without a walk.
std::vector<TimedEpoch> walkAheadRun(const Simulation& sim, size_t at, int frames, double step, bool silent,
                                     int64_t startMs);

// What arrives at one moment of a run replayed on a driven host clock: a receiver epoch, a record,
// or both (the epoch given first).
struct TimedArrival {
    int64_t hostMs = 0;  // ms of the host's clock at which it arrives
    long epoch = -1;     // index of the simulation's receiver epoch that arrives; -1: none
    long record = -1;    // index of the record that arrives (that of epoch index's second); -1: none
};
// How the receiver link hands its epochs on in a replayed run (rover::delayRiseRun).
struct ReceiverLink {
    int64_t riseMs = 0;  // ms, how much later the epochs come while the link's delay is up; 0: never up
    // Epochs the delay stays up from each rise before it falls back (the epochs it held are handed on
    // at once with the first one on time); 0: up for good.
    size_t heldFor = 0;
    size_t every = 0;  // epochs from one rise to the next; 0: a single rise
    // ms; > 0: the link hands its bytes on only at the host times burstPhaseMs past a multiple of
    // burstMs (a link that packs its bytes: the epochs between two hand-ons come together).
    int64_t burstMs = 0;
    int64_t burstPhaseMs = 0;
    // The bursts end at the host time of the rise's epoch's second (the route changed): the link
    // hands on what it held then, and each epoch by itself from then on (at 1 Hz, riseMs later while
    // the delay is up). False: bursty to the end.
    bool burstUntilRise = false;
    // ms of the host's clock from the run's start to the link coming up (after the records began): the
    // epochs of the seconds before it are never handed on.
    int64_t upFromMs = 0;
    // Whether epoch k (of a rise at real epoch at) comes riseMs later.
    bool up(size_t k, size_t at) const {
        if (riseMs <= 0 || k < at) return false;
        const size_t since = every > 0 ? (k - at) % every : k - at;
        return heldFor == 0 || since < heldFor;
    }
};
// The simulation's epochs replayed in real time from host ms startMs, each record recordLateMs after
// the epoch of its second (a caster's latency; 0: with it), the receiver epochs as link hands them
// on, its delay rising at real epoch at: its epochs stop for riseMs while the records go on, then
// every epoch comes riseMs late at the host's pace until the delay falls. The link hands its epochs
// on in order: when the delay falls, the epochs it held come at once with the first one on time.
// Ordered by host time, each receiver epoch an arrival of its own (the epochs of one hand-on at the
// same host time), a record of the same host time as an epoch given after it in its arrival.
// link.riseMs 0: the run without the rise (a link bursty until the rise turns to handing each epoch
// on by itself at the same moment). The epochs of the seconds before link.upFromMs never come.
std::vector<TimedArrival> delayRiseRun(const Simulation& sim, size_t at, const ReceiverLink& link,
                                       int64_t recordLateMs, int64_t startMs);

// RTCM 1004 lock-time indicator of a lock time (s).
int lockIndicator(int seconds);

// The observation model of the acceptance runs: weight mode 1, 0.3 m code, 3 mm phase, 1 mm
// ionosphere, mask 10 deg.
pnt::v2::ZeroDifferencerConfig acceptanceModel();

// The acceptance set-up of a solver S (the current or the legacy one): the model above and the
// simulator's hydrostatic troposphere (Saastamoinen with the standard-atmosphere pressure, GMF
// mapping). False when the zero-differencer refused the model.
template <typename S>
bool setUpAcceptance(S& s) {
    s.m_sppSolver.m_tropoModel = pnt::v2::STD_ATOMS;
    s.m_sppSolver.init();
    return s.m_zeroDifferencer.configure(acceptanceModel());
}

}  // namespace rover
