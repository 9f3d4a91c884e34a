// Code-only single-point positioning by unweighted least squares, from the receiver's own
// satellite states or from broadcast ephemerides, with DOPs and optional screening and error
// statistics against a reference position.
#pragma once

#include "engine/blobs.h"
#include "engine/evaluation_metric.h"
#include "gnss/gnssdef.h"

namespace pnt::v2 {

// Observable of the single-point solution.
enum SMODE : int {
    SMODE_L1 = 0,  // L1 pseudorange
    SMODE_IF = 1,  // ionosphere-free combination of L1 and L2 pseudoranges
};

// The position block (rows and columns 0..2) of the row-major 4 x 4 matrix Q, held in ECEF,
// rotated into east, north, up at the ECEF position pos: R Q R' with R of ecef2enum, row-major.
void positionBlockEnu(const double* pos, const double* Q, double* out);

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
    // Iterated least squares from the geocentre on corrected pseudoranges pc and satellite
    // positions sat (x, y, z per row); with ephemerides the positions are recomputed per step.
    bool iterate(int n, const double* pc, double (*sat)[3], const gnss_ephemeris_t* const* eph, double tow,
                 double x[4], double Q[16]) const;
    // The shared procedure of the table and epoch forms.
    bool solveStates(int n, int* idx, double* pr, const double* table, const double* trop,
                     const double* iono);
};

}  // namespace pnt::v2
