// The legacy engine's code-only single-point positioning by unweighted least squares, from the
// receiver's own satellite states or from broadcast ephemerides, scored against a reference
// position; the engine's solve with the legacy choices (a NaN tropospheric delay drops a
// satellite, the closed-form 4 x 4 inverse, no DOPs).
#pragma once

#include "engine/blobs.h"
#include "engine/single_point_positioning.h"
#include "gnss/gnssdef.h"
#include "gnss/gtime.h"
#include "legacy/evaluation_metric.h"

namespace pnt::v1 {

// Observable of the single-point solution.
enum SMODE : int {
    SMODE_SINGLE = 0,  // L1 pseudorange
    SMODE_IFREE = 1,   // ionosphere-free combination of L1 and L2 pseudoranges
};

// Removes the records idx[0..nidx) (ascending, 0-based) of count records of width elements; the
// rest move down in order. The caller reduces its own count.
template <typename T>
void remove(T* data, unsigned count, const int* idx, unsigned nidx, unsigned width) {
    pnt::v2::SinglePointPositioning::remove(data, count, idx, nidx, width);
}

class SinglePointPositioning {
  public:
    SMODE m_mode;               // observable
    double m_pos[3];            // m, last solved ECEF position
    double m_llh[3];            // deg, deg, m: latitude, longitude, ellipsoidal height of m_pos
    double m_clock;             // m, last receiver clock offset
    EvaluationMetric m_metric;  // scores against m_refPos
    double m_refPos[3];         // m, ECEF reference position; all zero means none

    explicit SinglePointPositioning(SMODE mode);
    ~SinglePointPositioning() = default;

    void setReferencePosition(const double xyz[3]);
    void setReferencePosition(const vec3_t<double>& xyz);

    // Leading entries of a list, at most 32, that are >= 0 (flag true: indexes) or >= 1 (PRNs).
    static int numberOfSatellites(const int* list, bool indexes);

    // From satellite states: satno/satnoL2 are index lists (PRN-1, ending at the first negative
    // entry), pr/prL2/iono/trop are indexed by satellite index, table holds the count, week and
    // seconds of week and then x, y, z, clock (m) per index at 3+4i. 1 solved, 0 not.
    int solve(const int* satno, const double* pr, const double* table, const double* iono, const double* trop,
              const int* satnoL2 = nullptr, const double* prL2 = nullptr);
    // From a receiver epoch with its satellite-state list.
    int solve(_gps_data* epoch);
    // From broadcast ephemerides: ids is an index list, C1 and P2 are indexed by satellite index.
    int solve(const _grawtime& t, const int* ids, const double* C1, const double* P2, _gnss_ephemeris& store);
    int solve(_gps_data& epoch, _gnss_ephemeris& store);
    int solve(pnt::_gps_blob& blob, _gnss_ephemeris& store);

  private:
    // The solve of the table and epoch forms with its scoring; ref: the reference, or null.
    int solveStates(int n, const int* idx, const double* pr, const double* table, const double* trop,
                    const double* iono, const double* ref);
    void accept(const double x[4]);
};

}  // namespace pnt::v1
