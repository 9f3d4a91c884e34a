// Code-only single-point positioning by unweighted least squares, from the receiver's own
// satellite states or from broadcast ephemerides, with DOPs and optional screening and error
// statistics against a reference position.
#pragma once

#include <iostream>
#include <sstream>

#include "engine/blobs.h"
#include "engine/evaluation_metric.h"
#include "gnss/gnssdef.h"
#include "gnss/gtime.h"

namespace pnt::v2 {

// Observable of the single-point solution.
enum SMODE : int {
    SMODE_L1 = 0,  // L1 pseudorange
    SMODE_IF = 1,  // ionosphere-free combination of L1 and L2 pseudoranges
};

// The position block (rows and columns 0..2) of the row-major 4 x 4 matrix Q, held in ECEF,
// rotated into east, north, up at the ECEF position pos: R Q R' with R of ecef2enum, row-major.
void positionBlockEnu(const double* pos, const double* Q, double* out);

// The choices in which the engine's two single-point classes differ around their one solve.
struct spp_policy_t {
    bool dropNanTroposphere = false;  // a NaN tropospheric delay drops a satellite (else a NaN ionospheric)
    bool closedFormInverse = false;   // (H'H)^-1 by la::inv4 (else la::inv 'd')
};

// The satellites and observables of the table form: idx receives the satellite indexes and p
// their pseudoranges (L1 for mode 0, ionosphere-free for mode 1, none for other modes); returns
// their number.
int tableObservables(int mode, const int* satno, const double* pr, const int* satnoL2, const double* prL2,
                     int* idx, double* p);
// The inputs of the epoch form from a receiver epoch: the satellite-state table (3 + 4 * 32),
// tropospheric and ionospheric delays by index, and the observed indexes with their pseudoranges.
int epochInputs(int mode, const _gps_data& epoch, double* table, double* trop, double* iono, int* idx,
                double* p);
// The solve of the table and epoch forms on n satellites (idx, pr; table, trop and iono by
// index), screening outliers against ref when it is not null. x receives the position and clock
// (m), Q the 4 x 4 (H'H)^-1 of the last step. False, with its message, when no solution results.
bool solveSatelliteStates(const spp_policy_t& policy, int n, const int* idx, const double* pr,
                          const double* table, const double* trop, const double* iono, const double* ref,
                          double x[4], double Q[16]);
// The solve of the ephemeris form in mode 0 (L1) or 1 (ionosphere-free): ids is an index list,
// C1 and P2 are indexed by satellite index. False, with its message, when no solution results.
bool solveBroadcast(const spp_policy_t& policy, int mode, const _grawtime& t, const int* ids,
                    const double* C1, const double* P2, _gnss_ephemeris& store, double x[4], double Q[16]);
// The index list (negative-terminated) and the C1 and P2 pseudoranges by index of a receiver
// epoch's observations, for the ephemeris form.
void broadcastInputs(const _gps_data& epoch, int* ids, double* C1, double* P2);
// The index list PRN-1 (negative-terminated) of a receiver epoch's nsv PRNs.
void blobIndexes(const pnt::_gps_blob& blob, int* ids);
// Scores a solution pos against ref in metric and reports the root mean squares on standard
// output at every 500th scored solution. Metric: eval(pos, ref), mse() and m_samples.
template <typename Metric>
void scoreSolution(Metric& metric, const double* pos, const double* ref) {
    metric.eval(pos, ref);
    if (metric.m_samples % 500 == 0) {
        const auto rms = metric.mse();
        std::ostringstream line;
        line << "MSE:: " << metric.m_samples << " samples, horizontal : " << rms.horizontal
             << ", height: " << rms.vertical << '\n';
        std::cout << line.str() << std::flush;
    }
}

class SinglePointPositioning {
  public:
    SMODE m_mode;               // observable
    double m_pos[3];            // m, solved ECEF position
    double m_llh[3];            // deg, deg, m: latitude, longitude, ellipsoidal height of m_pos
    double m_clock;             // m, solved receiver clock offset
    double m_lastSolution[4];   // m, position and clock copied by calculateDOPs
    double m_dop[5];            // PDOP, TDOP, GDOP, HDOP, VDOP of the last solution
    EvaluationMetric m_metric;  // error statistics against m_refPos
    vec3_t<double> m_refPos;    // m, ECEF reference position; (0, 0, 0) means none

    explicit SinglePointPositioning(SMODE mode);
    ~SinglePointPositioning() = default;

    void setReferencePosition(const double xyz[3]);
    void setReferencePosition(const vec3_t<double>& xyz);

    // Leading entries of a list, at most 32, that are >= 0 (indexes) or >= 1 (PRNs).
    static int numberOfSatellites(const int* list, bool indexes);

    // DOPs from the 4 x 4 cofactor matrix (H'H)^-1 of the last iteration, row-major.
    void calculateDOPs(const double* Q);

    // From satellite states: satno/satnoL2 are index lists (PRN-1, ending at the first negative
    // entry), pr/prL2/trop/iono are indexed by satellite index, table holds the count, week and
    // seconds of week and then x, y, z, clock (m) per index at 3+4i.
    bool solve(const int* satno, const double* pr, const double* table, const double* trop,
               const double* iono, const int* satnoL2 = nullptr, const double* prL2 = nullptr);
    // From a receiver epoch with its satellite-state list.
    bool solve(_gps_data* epoch);
    // From broadcast ephemerides: ids is an index list, C1 and P2 are indexed by satellite index.
    bool solve(const _grawtime& t, const int* ids, const double* C1, const double* P2,
               _gnss_ephemeris& store);
    bool solve(_gps_data& epoch, _gnss_ephemeris& store);
    bool solve(pnt::_gps_blob& blob, _gnss_ephemeris& store);

    // Removes the rows idx[0..nidx) (ascending, 0-based) of count rows of stride elements; the
    // rest move down in order. Returns the rows left.
    template <typename T>
    static unsigned remove(T* data, unsigned count, const int* idx, unsigned nidx, unsigned stride);

  private:
    // The solution of the table and epoch forms with its DOPs and scoring.
    bool solveStates(int n, const int* idx, const double* pr, const double* table, const double* trop,
                     const double* iono);
    // Takes a solution x (position, clock) with its (H'H)^-1.
    void accept(const double x[4], const double Q[16]);
};

}  // namespace pnt::v2
