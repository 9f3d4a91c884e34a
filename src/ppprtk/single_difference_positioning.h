// Code positioning of a rover against a reference station by single differences of L1
// pseudoranges: the two receivers' epoch buffers, their pairing by time of week, and the
// least-squares estimation of the rover position and the difference of the receiver clocks.
#pragma once

#include <deque>
#include <mutex>

#include "engine/evaluation_metric.h"
#include "gnss/gnssdef.h"
#include "numeric/inverse.h"

namespace pnt::v2 {

// The replaceable steps of the estimation: the error statistics kept against a reference
// position, the inverse of the 4 x 4 normal matrix and the test whether a reference is set.
// These are the current revision's steps; a revision that differs only in them supplies its own
// struct of the same form.
struct SingleDifferenceSteps {
    using Metric = EvaluationMetric;

    // Q = N^-1 (both row-major 4 x 4); false when no usable inverse was produced.
    static bool invert(double* N, double* Q) { return la::inv(N, 4, Q, 'd'); }
    // True when the reference position is set: some coordinate is non-zero and not NaN.
    static bool referenceSet(const vec3_t<double>& ref) { return ref.any(); }
};

// Use: add the station's epochs with addRSBuffer and the rover's with addRoverBuffer (from any
// threads), then call trySolve (or let addRoverBuffer call it with autoSolve); read m_pos,
// m_llh and m_clock after a true result, never while a solve runs.
//
// Neither buffer has a size limit: a caller that adds epochs faster than it solves lets them grow.
// Satellites whose position is NaN in either record, or that the station record lacks, are left
// out of the estimation; a step or solution that is not finite gives false and keeps the previous
// solution.
template <typename Steps>
class BasicSingleDifferencePositioning {
  public:
    double m_pos[3] = {0, 0, 0};          // m, rover ECEF position of the last solution
    double m_llh[3] = {0, 0, 0};          // deg, deg, m: latitude, longitude, ellipsoidal height of m_pos
    double m_clock = 0;                   // m, rover minus station receiver clock of the last solution
    std::deque<_gps_data> m_rsBuffer;     // reference-station epochs in arrival order
    std::deque<_gps_data> m_roverBuffer;  // rover epochs in arrival order
    std::recursive_mutex m_mutex;         // guards both buffers
    bool m_autoSolve = false;             // adding a rover epoch runs trySolve
    typename Steps::Metric m_metric;      // errors of the solutions against m_refPos
    vec3_t<double> m_refPos;              // m, reference ECEF position; all zero means unset

    explicit BasicSingleDifferencePositioning(bool autoSolve);
    ~BasicSingleDifferencePositioning() = default;
    BasicSingleDifferencePositioning(const BasicSingleDifferencePositioning&) = delete;
    BasicSingleDifferencePositioning& operator=(const BasicSingleDifferencePositioning&) = delete;

    // Copies three ECEF coordinates (m) into m_refPos.
    void setReferencePosition(const double* xyz);
    void setReferencePosition(const vec3_t<double>& xyz);

    // Appends a copy of a reference-station epoch; true (false only for a null epoch).
    bool addRSBuffer(const _gps_data* epoch);
    // Appends a copy of a rover epoch; with m_autoSolve the result of trySolve, run while the
    // buffers' lock is still held, else true (false only for a null epoch).
    bool addRoverBuffer(const _gps_data* epoch);
    // Pairs the oldest station and rover epochs by time of week, takes them out of the buffers,
    // reduces them to their common satellites and solves; true when a solution was stored.
    bool trySolve();
    // Solves one pair of records already reduced to their common satellites; true when a solution
    // was stored in m_pos, m_llh and m_clock. The station record's pos anchors the geometry.
    bool solve(const _gps_data* rover, const _gps_data* station);
};

extern template class BasicSingleDifferencePositioning<SingleDifferenceSteps>;

using SingleDifferencePositioning = BasicSingleDifferencePositioning<SingleDifferenceSteps>;

}  // namespace pnt::v2
