// The legacy single-point positioning on the engine's solve.
#include "legacy/single_point_positioning.h"

#include <cmath>

#include "gnss/geodesy.h"

namespace pnt::v1 {

namespace {

constexpr pnt::v2::spp_policy_t kLegacyStates{true, true};      // NaN troposphere drops; inv4
// Satellite states are solved with the closed-form inverse and broadcast ephemerides with the
// general one, so the two input forms need separate policies.
constexpr pnt::v2::spp_policy_t kLegacyBroadcast{true, false};  // la::inv 'd'
// Three leading values, then four per satellite index i from 3+4i: index 2 has x, y, z and clock
// at 11, 12, 13 and 14.
constexpr int kTableSize = 3 + 4 * MAXSAT;

}  // namespace

SinglePointPositioning::SinglePointPositioning(SMODE mode)
    : m_mode(mode), m_pos{0, 0, 0}, m_llh{0, 0, 0}, m_clock(0), m_refPos{0, 0, 0} {}

// The position is copied and affects later solves only; setting all zeros turns scoring off.
void SinglePointPositioning::setReferencePosition(const double xyz[3]) {
    for (int j = 0; j < 3; ++j) m_refPos[j] = xyz[j];
}

void SinglePointPositioning::setReferencePosition(const vec3_t<double>& xyz) {
    m_refPos[0] = xyz.x;
    m_refPos[1] = xyz.y;
    m_refPos[2] = xyz.z;
}

int SinglePointPositioning::numberOfSatellites(const int* list, bool indexes) {
    return pnt::v2::SinglePointPositioning::numberOfSatellites(list, indexes);
}

// Runs only after a successful solve, so position, geodetic coordinates and clock belong to one
// solution, and a failed epoch leaves the previous one in place.
void SinglePointPositioning::accept(const double x[4]) {
    for (int j = 0; j < 3; ++j) m_pos[j] = x[j];
    m_clock = x[3];
    xyz2lla(m_pos, m_llh);
}

int SinglePointPositioning::solveStates(int n, const int* idx, const double* pr, const double* table,
                                        const double* trop, const double* iono, const double* ref) {
    double x[4], Q[16];
    if (!pnt::v2::solveSatelliteStates(kLegacyStates, n, idx, pr, table, trop, iono, ref, x, Q)) return 0;
    accept(x);
    // Scoring reads m_pos, so it has to follow accept().
    if (ref != nullptr) pnt::v2::scoreSolution(m_metric, m_pos, ref);
    return 1;
}

int SinglePointPositioning::solve(const int* satno, const double* pr, const double* table, const double* iono,
                                  const double* trop, const int* satnoL2, const double* prL2) {
    int idx[MAXSAT];
    double p[MAXSAT];
    const int n = pnt::v2::tableObservables(m_mode, satno, pr, satnoL2, prL2, idx, p);
    // the table form counts the reference as set unless all three components are 0
    const bool set = m_refPos[0] != 0 || m_refPos[1] != 0 || m_refPos[2] != 0;
    // solveStates takes trop before iono, the reverse of this method's parameters; both are plain
    // pointers, so the compiler would not notice a swap. A NaN component compares unequal to 0 and
    // therefore counts as set here.
    return solveStates(n, idx, p, table, trop, iono, set ? m_refPos : nullptr);
}

int SinglePointPositioning::solve(_gps_data* epoch) {
    double table[kTableSize];
    double trop[MAXSAT], iono[MAXSAT];
    int idx[MAXSAT];
    double p[MAXSAT];
    const int n = pnt::v2::epochInputs(m_mode, *epoch, table, trop, iono, idx, p);
    // the epoch form counts a component of 0 or NaN as not set
    bool set = false;
    // One usable component is enough: (NaN, 0, 5) is set, while (NaN, NaN, NaN) is not, although
    // the table form takes it as set.
    for (double c : m_refPos) set = set || (c != 0 && !std::isnan(c));
    return solveStates(n, idx, p, table, trop, iono, set ? m_refPos : nullptr);
}

int SinglePointPositioning::solve(const _grawtime& t, const int* ids, const double* C1, const double* P2,
                                  _gnss_ephemeris& store) {
    double x[4], Q[16];
    // This path does not score: m_refPos is not read and m_metric stays as the last state-based
    // solve left it.
    if (!pnt::v2::solveBroadcast(kLegacyBroadcast, m_mode, t, ids, C1, P2, store, x, Q)) return 0;
    accept(x);
    return 1;
}

int SinglePointPositioning::solve(_gps_data& epoch, _gnss_ephemeris& store) {
    int ids[MAXSAT];
    double C1[MAXSAT], P2[MAXSAT];
    pnt::v2::broadcastInputs(epoch, ids, C1, P2);
    return solve(_grawtime{epoch.week, epoch.tow}, ids, C1, P2, store);
}

int SinglePointPositioning::solve(pnt::_gps_blob& blob, _gnss_ephemeris& store) {
    int ids[MAXSAT];
    pnt::v2::blobIndexes(blob, ids);
    // The ranges go in straight from the blob, so its arrays must be indexed by satellite index
    // like C1 and P2; the cast drops any fraction of the week.
    return solve(_grawtime{static_cast<int>(blob.week), blob.tow}, ids, blob.PRangeC1, blob.PRangeP2, store);
}

}  // namespace pnt::v1
