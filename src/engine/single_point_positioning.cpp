// Code-only single-point positioning by unweighted least squares.
#include "engine/single_point_positioning.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>

#include "engine/satellite_orbit.h"
#include "gnss/broadcast_orbit.h"
#include "gnss/geodesy.h"
#include "numeric/assertion.h"
#include "numeric/la.h"
#include "numeric/matrix_products.h"

namespace pnt::v2 {

namespace {

// A satellite is dropped only when its distance from the median residual exceeds this; exactly 50
// m still passes.
constexpr double kOutlierLimit = 50.0;  // m
// Satellite index i therefore starts at element 3 + 4i: index 5 occupies elements 23 to 26.
constexpr int kTableHeader = 3;         // count, week, seconds of week before the satellite rows

// Ionosphere-free combination of L1 and L2 pseudoranges (squared frequencies in Hz^2).
double ionosphereFree(double p1, double p2) {
    // The divisor is the difference of the two factors, so the weights (about 2.546 and -1.546)
    // sum to one: equal inputs come back unchanged, while a delay that scales with the inverse
    // squared frequency cancels. A NaN in either input gives NaN, which the solves use to drop the
    // satellite.
    return (p1 * 2.4819481764e18 - p2 * 1.50700176e18) / 9.749464164e17;
}

void say(const std::string& line) { std::cout << line << '\n' << std::flush; }

std::string numStats(const char* head, int n, const char* tail) {
    std::ostringstream s;
    s << "SinglePointPositioning::solve : " << head << n << tail;
    return s.str();
}

double median(const double* v, int n) {
    // Sorting works on a copy because the caller still needs v in row order to tell which
    // satellite each residual belongs to.
    double s[MAXSAT];
    std::copy(v, v + n, s);
    std::sort(s, s + n);
    // An even count averages the two middle values: 1, 2, 4, 100 gives 3. n must be at least 1, as
    // n = 0 would read before the array.
    return n % 2 == 1 ? s[n / 2] : 0.5 * (s[n / 2 - 1] + s[n / 2]);
}

// Working arrays of one solve; row k is the k-th satellite of the current list.
struct Satellites {
    // Only rows 0 to n-1 hold data. The five arrays run in parallel, so a row must be removed from
    // all of them together.
    int n = 0;
    int idx[MAXSAT];        // satellite index PRN-1
    double pr[MAXSAT];      // m, pseudorange
    double sat[MAXSAT][4];  // m, ECEF x, y, z and clock correction
    double trop[MAXSAT];    // m
    double iono[MAXSAT];    // m

    // Removes the rows for which drop(k) holds; returns how many were removed.
    template <typename F>
    int removeIf(F drop) {
        // The rows are collected before anything moves, because drop reads these same arrays by
        // their current row numbers. The scan also yields them in the ascending order that remove
        // needs.
        int rows[MAXSAT];
        unsigned count = 0;
        for (int k = 0; k < n; ++k) {
            if (drop(k)) rows[count++] = k;
        }
        if (count == 0) return 0;
        // Each call gets the old n, the row count its array still has; n shrinks only after the
        // last one.
        SinglePointPositioning::remove(idx, n, rows, count, 1);
        SinglePointPositioning::remove(pr, n, rows, count, 1);
        SinglePointPositioning::remove(&sat[0][0], n, rows, count, 4);
        SinglePointPositioning::remove(trop, n, rows, count, 1);
        SinglePointPositioning::remove(iono, n, rows, count, 1);
        n -= count;
        return count;
    }
};

}  // namespace

// Compacts in place with a reading cursor (row) and a writing cursor (write). With five rows and
// idx {1, 3}, row 0 stays, row 2 moves to 1, row 4 moves to 2, and 3 is returned. Repeated entries
// are skipped and entries at or beyond count match nothing.
template <typename T>
unsigned SinglePointPositioning::remove(T* data, unsigned count, const int* idx, unsigned nidx,
                                        unsigned stride) {
    unsigned write = 0;
    unsigned next = 0;
    unsigned removed = 0;
    for (unsigned row = 0; row < count; ++row) {
        while (next < nidx && idx[next] >= 0 && static_cast<unsigned>(idx[next]) < row) ++next;
        // A negative entry neither matches nor advances next, so it ends the list and the entries
        // after it have no effect.
        if (next < nidx && idx[next] >= 0 && static_cast<unsigned>(idx[next]) == row) {
            ++removed;
            continue;
        }
        // write never passes row, so when they differ the target row lies wholly before the source
        // and nothing unread is overwritten.
        if (write != row) std::copy(data + row * stride, data + (row + 1) * stride, data + write * stride);
        ++write;
    }
    return count - removed;
}

// The template body lives in this source file, so other sources can link only against the element
// types instantiated here.
template unsigned SinglePointPositioning::remove<int>(int*, unsigned, const int*, unsigned, unsigned);
template unsigned SinglePointPositioning::remove<double>(double*, unsigned, const int*, unsigned, unsigned);

SinglePointPositioning::SinglePointPositioning(SMODE mode)
    : m_mode(mode),
      m_pos{0, 0, 0},
      m_llh{0, 0, 0},
      m_clock(0),
      m_lastSolution{0, 0, 0, 0},
      m_dop{0, 0, 0, 0, 0} {}

void SinglePointPositioning::setReferencePosition(const double xyz[3]) {
    m_refPos = {xyz[0], xyz[1], xyz[2]};
}

void SinglePointPositioning::setReferencePosition(const vec3_t<double>& xyz) { m_refPos = xyz; }

int SinglePointPositioning::numberOfSatellites(const int* list, bool indexes) {
    // Index 0 is a valid satellite (PRN 1), whereas 0 ends a PRN list: {4, 0, 7, -1} counts 3 as
    // indexes but 1 as PRNs. The limit is tested before the entry is read, so a full list needs no
    // terminator.
    const int lowest = indexes ? 0 : 1;
    int n = 0;
    while (n < MAXSAT && list[n] >= lowest) ++n;
    return n;
}

void positionBlockEnu(const double* pos, const double* Q, double* out) {
    double R[9];
    ecef2enum(pos, R);
    double RQ[9];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            RQ[i * 3 + j] = 0;
            // The step of 4 through Q against 3 through R leaves out the clock row and column.
            for (int l = 0; l < 3; ++l) RQ[i * 3 + j] += R[i * 3 + l] * Q[l * 4 + j];
        }
    }
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            out[i * 3 + j] = 0;
            // R is read here with its indexes swapped, which multiplies by its transpose.
            for (int l = 0; l < 3; ++l) out[i * 3 + j] += RQ[i * 3 + l] * R[j * 3 + l];
        }
    }
}

// Needs m_pos and m_clock of the same solution as Q: the position sets the local axes for HDOP and
// VDOP, and both are copied to m_lastSolution. Elements 0, 5, 10 and 15 are the diagonal of the 4
// x 4 matrix.
void SinglePointPositioning::calculateDOPs(const double* Q) {
    m_dop[0] = std::sqrt(Q[0] + Q[5] + Q[10]);
    m_dop[1] = std::sqrt(Q[15]);
    m_dop[2] = std::sqrt(Q[0] + Q[5] + Q[10] + Q[15]);
    double Qenu[9];
    positionBlockEnu(m_pos, Q, Qenu);
    m_dop[3] = std::sqrt(Qenu[0] + Qenu[4]);
    m_dop[4] = std::sqrt(Qenu[8]);
    for (int j = 0; j < 3; ++j) m_lastSolution[j] = m_pos[j];
    m_lastSolution[3] = m_clock;
}

namespace {

// Iterated least squares from the geocentre on corrected pseudoranges pc and satellite positions
// sat (x, y, z per row); with ephemerides the positions are recomputed per step.
bool iterate(const spp_policy_t& policy, int n, const double* pc, double (*sat)[3],
             const gnss_ephemeris_t* const* eph, double tow, double x[4], double Q[16]) {
    double H[MAXSAT * 4], v[MAXSAT], N[16], Htv[4], dx[4];
    const double inf = std::numeric_limits<double>::infinity();
    for (int j = 0; j < 4; ++j) {
        x[j] = 0;
        // An infinite first step lets the loop condition pass before any correction has been
        // computed.
        dx[j] = inf;
    }
    auto norm4 = [](const double* a) {
        return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2] + a[3] * a[3]);
    };
    // Stops once a correction is at most 0.1 mm, taken over position and clock together, or after
    // 30 steps. A NaN step also ends the loop, since the comparison is then false.
    for (int iter = 0; iter < 30 && norm4(dx) > 1e-4; ++iter) {
        for (int k = 0; k < n; ++k) {
            if (eph != nullptr) {
                // Signal travel time: the range without the current clock estimate, divided by the
                // speed of light, so about 0.07 s for 21000 km. It sharpens as x[3] converges,
                // which is why the satellite position is recomputed at each step.
                const double tau = (pc[k] - x[3]) * kInvLightSpeed;
                svpeph(tow - tau, *eph[k], tau, sat[k]);
            }
            const double e[3] = {x[0] - sat[k][0], x[1] - sat[k][1], x[2] - sat[k][2]};
            const double rho = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
            for (int j = 0; j < 3; ++j) H[k * 4 + j] = e[j] / rho;
            // The clock unknown is kept in metres, so its partial derivative is simply 1.
            H[k * 4 + 3] = 1.0;
            v[k] = pc[k] - (rho + x[3]);
        }
        matquad(H, n, 4, N);
        const bool inverted = policy.closedFormInverse ? la::inv4(N, Q) : la::inv(N, 4, Q, 'd');
        // A normal matrix that cannot be inverted ends the solve; x and Q then hold unfinished
        // values and must not be used.
        if (!inverted) return false;
        matmultn(H, n, 4, v, n, 1, Htv);
        matmulnn(Q, 4, 4, Htv, 4, 1, dx);
        for (int j = 0; j < 4; ++j) x[j] += dx[j];
    }
    // an iteration that stopped at its limit or ran into NaN gives no solution
    const bool finite =
        std::isfinite(x[0]) && std::isfinite(x[1]) && std::isfinite(x[2]) && std::isfinite(x[3]);
    // The step size is tested again because the loop may have ended on its limit. A solution that
    // converges exactly on the 30th step still counts.
    return finite && norm4(dx) <= 1e-4;
}

}  // namespace

bool solveSatelliteStates(const spp_policy_t& policy, int n, const int* idx, const double* pr,
                          const double* table, const double* trop, const double* iono, const double* ref,
                          double x[4], double Q[16]) {
    // Three coordinates and a clock are four unknowns, so each count check in this function
    // demands at least four satellites before the adjustment.
    if (n < 4) {
        say(numStats("numStats<4 (", n, ")"));
        return false;
    }
    Satellites s;
    s.n = n;
    for (int k = 0; k < n; ++k) {
        const int i = idx[k];
        s.idx[k] = i;
        s.pr[k] = pr[k];
        // table, trop and iono are read by satellite index i but pr by row k. idx must lie in 0 to
        // MAXSAT-1 and n must not exceed MAXSAT; neither is checked here, and both input builders
        // ensure it.
        for (int j = 0; j < 4; ++j) s.sat[k][j] = table[kTableHeader + 4 * i + j];
        s.trop[k] = trop[i];
        s.iono[k] = iono[i];
    }
    // a satellite without clock, or without pseudorange (no L2 in SMODE_IF), cannot be used
    const int before = s.n;
    s.removeIf([&](int k) { return std::isnan(s.sat[k][3]) || std::isnan(s.pr[k]); });
    if (s.n < 4) {
        say(numStats("numStats<4 (", before, ")(after applying clock..)"));
        return false;
    }
    if (policy.dropNanTroposphere) {
        s.removeIf([&](int k) { return std::isnan(s.trop[k]); });
    } else {
        s.removeIf([&](int k) { return std::isnan(s.iono[k]); });
    }
    if (s.n == 0) {
        say(numStats("numStats<4(", s.n, ")"));
        return false;
    }
    s.removeIf(
        [&](int k) { return std::isnan(s.sat[k][0]) || std::isnan(s.sat[k][1]) || std::isnan(s.sat[k][2]); });
    if (s.n <= 3) {
        say(numStats("numStats<4(", s.n, ")"));
        return false;
    }

    double pc[MAXSAT];
    // The satellite clock is added and the delays are subtracted, all in metres: 22000000 with
    // clock 30000, troposphere 5 and ionosphere 3 becomes 22029992.
    for (int k = 0; k < s.n; ++k) pc[k] = s.pr[k] + s.sat[k][3] - s.trop[k] - s.iono[k];
    if (ref != nullptr) {
        // residuals against the reference position; their median carries the receiver clock
        double r[MAXSAT];
        for (int k = 0; k < s.n; ++k) {
            const double d[3] = {ref[0] - s.sat[k][0], ref[1] - s.sat[k][1], ref[2] - s.sat[k][2]};
            r[k] = pc[k] - std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        }
        // One bad satellite hardly moves a median. Residuals 100, 102, 98, 101 and 400 give 101,
        // so only the last is rejected; their mean of 160.2 would put all five beyond the limit.
        const double clock = median(r, s.n);
        const auto outlier = [](const double& residual) { return std::fabs(residual) > kOutlierLimit; };
        int rows[MAXSAT];
        unsigned count = 0;
        for (int k = 0; k < s.n; ++k) {
            if (outlier(r[k] - clock)) rows[count++] = k;
        }
        if (count > 0) {
            // pc is not part of Satellites and has to be compacted separately, with the same rows
            // and before removeIf lowers s.n. r stays uncompacted, so the predicate below still
            // sees the original row numbers.
            SinglePointPositioning::remove(pc, s.n, rows, count, 1);
            s.removeIf([&](int k) { return outlier(r[k] - clock); });
        }
        if (s.n < 4) {
            say(numStats("numStats<4 (", s.n, ")( after removing outliers)"));
            return false;
        }
    }

    double pos[MAXSAT][3];
    for (int k = 0; k < s.n; ++k) {
        for (int j = 0; j < 3; ++j) pos[k][j] = s.sat[k][j];
    }
    // Without ephemerides the satellite positions stay fixed and the time argument is not used.
    return iterate(policy, s.n, pc, pos, nullptr, 0, x, Q);
}

int tableObservables(int mode, const int* satno, const double* pr, const int* satnoL2, const double* prL2,
                     int* idx, double* p) {
    int n = 0;
    // Pseudoranges are looked up by satellite index, while idx and p are filled without gaps. A
    // mode other than the two handled here yields 0 satellites, which the solve then rejects.
    if (mode == SMODE_L1) {
        const int count = SinglePointPositioning::numberOfSatellites(satno, true);
        for (int k = 0; k < count; ++k) {
            if (satno[k] >= MAXSAT) continue;  // no table row for it
            idx[n] = satno[k];
            p[n++] = pr[satno[k]];
        }
    } else if (mode == SMODE_IF) {
        GNSS_ASSERT(satnoL2 != nullptr && prL2 != nullptr, "satnoL2!=nullptr && pseudoRangeL2!=nullptr");
        const int count = SinglePointPositioning::numberOfSatellites(satnoL2, true);
        // the L1 list is read no further than its own end: a shorter one gives no L1 pseudorange
        const int count1 = satno != nullptr ? SinglePointPositioning::numberOfSatellites(satno, true) : 0;
        for (int k = 0; k < count; ++k) {
            if (satnoL2[k] >= MAXSAT) continue;
            const int i1 = k < count1 ? satno[k] : -1;
            idx[n] = satnoL2[k];
            // The two lists are paired by position k, so entry k of both must name the same
            // satellite.
            p[n++] = (i1 >= 0 && i1 < MAXSAT) ? ionosphereFree(pr[i1], prL2[satnoL2[k]]) : kAbsent;
        }
    }
    return n;
}

int epochInputs(int mode, const _gps_data& epoch, double* table, double* trop, double* iono, int* idx,
                double* p) {
    // Everything is preset because satellites missing from the epoch's state list get no row
    // below; the preset values stay in place for them.
    std::fill(table, table + kTableHeader + 4 * MAXSAT, kAbsent);
    std::fill(trop, trop + MAXSAT, kAbsent);
    std::fill(iono, iono + MAXSAT, kAbsent);
    const gnss_svnav_list& sv = epoch.svnav;
    // These three header values complete the table layout; solveSatelliteStates reads only the
    // satellite rows after them.
    table[0] = sv.count;
    table[1] = sv.week;
    table[2] = sv.tow;
    for (int e = 0; e < sv.count && e < MAXSAT; ++e) {
        const gnss_svnav_t& s = sv.data[e];
        if (s.sat < 0 || s.sat >= MAXSAT) continue;  // no row for it
        double* row = table + kTableHeader + 4 * s.sat;
        row[0] = s.x;
        row[1] = s.y;
        row[2] = s.z;
        row[3] = s.clk;
        trop[s.sat] = s.trop;
        iono[s.sat] = s.iono;
    }
    int n = 0;
    if (mode == SMODE_L1 || mode == SMODE_IF) {
        const _gnss_obs& obs = epoch.obs;
        for (int k = 0; k < obs.count && k < MAXSAT; ++k) {
            const int i = obs.data[k].sat;
            if (i < 0 || i >= MAXSAT) continue;
            const double p1 = obs.data[k].freq[0].pr;
            // An observed satellite is listed even if it has no state row; solveSatelliteStates
            // sorts out the unusable ones.
            idx[n] = i;
            p[n++] = mode == SMODE_L1 ? p1 : ionosphereFree(p1, obs.data[k].freq[1].pr);
        }
    }
    return n;
}

bool solveBroadcast(const spp_policy_t& policy, int mode, const _grawtime& t, const int* ids,
                    const double* C1, const double* P2, _gnss_ephemeris& store, double x[4], double Q[16]) {
    const int n = SinglePointPositioning::numberOfSatellites(ids, true);
    if (mode == SMODE_IF) GNSS_ASSERT(P2 != nullptr, "pseudoRangeL2!=nullptr");
    if (n <= 3) {
        say(numStats("numStats<4 (", n, ")"));
        return false;
    }
    double pr[MAXSAT], clk[MAXSAT];
    const gnss_ephemeris_t* eph[MAXSAT];
    int usable = 0;
    for (int k = 0; k < n; ++k) {
        const int idx = ids[k];
        GNSS_ASSERT(idx >= 0 && idx < MAXSAT, "idx>=0 && idx<MAXSAT");
        // From here on pr, clk and eph are numbered by list position k, while C1 and P2 are read
        // by satellite index.
        pr[k] = mode == SMODE_L1 ? C1[idx] : (mode == SMODE_IF ? ionosphereFree(C1[idx], P2[idx]) : kAbsent);
        eph[k] = nullptr;
        const std::vector<gnss_ephemeris_t>& list = store(ids[k] + 1);
        if (list.empty() || std::isnan(pr[k])) continue;  // no ephemeris, or no pseudorange
        // the entry whose toe is nearest in full GPS time (an entry of another week never wins by
        // its seconds of week alone); the earlier entry on a tie
        auto gap = [&](const gnss_ephemeris_t& e) {
            // Example: for week 2300, second 100, an entry of week 2299 with toe 604000 is 900 s
            // away, although the seconds of week alone differ by 603900.
            return std::fabs((e.week - t.week) * 604800.0 + e.toe - t.tow);
        };
        const gnss_ephemeris_t* best = &list[0];
        for (const gnss_ephemeris_t& e : list) {
            if (gap(e) < gap(*best)) best = &e;
        }
        // Only a pointer is kept, so the chosen entry must remain in place until iterate has
        // returned.
        eph[k] = best;
        // The clock is evaluated at the approximate transmission time, the receiver time less the
        // pseudorange's travel time. It is in metres, as it is added to the pseudorange below.
        clk[k] = svcbeph(t.tow - pr[k] * kInvLightSpeed, *best);
        // the group delay belongs to L1 alone; the ionosphere-free combination carries none
        if (mode == SMODE_IF) clk[k] += best->tgd * kLightSpeed;
        ++usable;
    }
    if (usable < 4) {
        say(numStats("numSats<4 (", usable, ")"));
        return false;
    }
    double pc[MAXSAT], sat[MAXSAT][3];
    const gnss_ephemeris_t* used[MAXSAT];
    int m = 0;
    for (int k = 0; k < n; ++k) {
        // A null entry marks a satellite skipped above, whose clk was never set. Usable ones are
        // packed so that pc and used share the row number m.
        if (eph[k] == nullptr) continue;
        used[m] = eph[k];
        pc[m++] = pr[k] + clk[k];
    }
    // sat is passed without values: with ephemerides given, iterate computes each position before
    // reading it.
    return iterate(policy, m, pc, sat, used, t.tow, x, Q);
}

// The position and clock must be stored first, because calculateDOPs reads them from the members.
void SinglePointPositioning::accept(const double x[4], const double Q[16]) {
    for (int j = 0; j < 3; ++j) m_pos[j] = x[j];
    m_clock = x[3];
    xyz2lla(m_pos, m_llh);
    calculateDOPs(Q);
}

bool SinglePointPositioning::solveStates(int n, const int* idx, const double* pr, const double* table,
                                         const double* trop, const double* iono) {
    const bool reference = m_refPos.any();
    const double ref[3] = {m_refPos.x, m_refPos.y, m_refPos.z};
    double x[4], Q[16];
    const double* screen = reference ? ref : nullptr;
    // On failure the function leaves before accept, so position, clock and DOPs keep the previous
    // solution and nothing is scored.
    if (!solveSatelliteStates(spp_policy_t{}, n, idx, pr, table, trop, iono, screen, x, Q)) return false;
    accept(x, Q);
    if (reference) scoreSolution(m_metric, m_pos, ref);
    return true;
}

bool SinglePointPositioning::solve(const int* satno, const double* pr, const double* table,
                                   const double* trop, const double* iono, const int* satnoL2,
                                   const double* prL2) {
    int idx[MAXSAT];
    double p[MAXSAT];
    const int n = tableObservables(m_mode, satno, pr, satnoL2, prL2, idx, p);
    return solveStates(n, idx, p, table, trop, iono);
}

bool SinglePointPositioning::solve(_gps_data* epoch) {
    double table[kTableHeader + 4 * MAXSAT];
    double trop[MAXSAT], iono[MAXSAT];
    int idx[MAXSAT];
    double p[MAXSAT];
    const int n = epochInputs(m_mode, *epoch, table, trop, iono, idx, p);
    return solveStates(n, idx, p, table, trop, iono);
}

bool SinglePointPositioning::solve(const _grawtime& t, const int* ids, const double* C1, const double* P2,
                                   _gnss_ephemeris& store) {
    double x[4], Q[16];
    // This form neither screens against the reference position nor updates the error statistics.
    if (!solveBroadcast(spp_policy_t{}, m_mode, t, ids, C1, P2, store, x, Q)) return false;
    accept(x, Q);
    return true;
}

void broadcastInputs(const _gps_data& epoch, int* ids, double* C1, double* P2) {
    std::fill(C1, C1 + MAXSAT, kAbsent);
    std::fill(P2, P2 + MAXSAT, kAbsent);
    int n = 0;
    for (int k = 0; k < epoch.obs.count && k < MAXSAT; ++k) {
        const int i = epoch.obs.data[k].sat;
        if (i < 0 || i >= MAXSAT) continue;
        ids[n++] = i;
        C1[i] = epoch.obs.data[k].freq[0].pr;
        P2[i] = epoch.obs.data[k].freq[1].pr;
    }
    // The terminator is written only if there is room; a list of MAXSAT entries is ended by the
    // limit in numberOfSatellites.
    if (n < MAXSAT) ids[n] = -1;
}

void blobIndexes(const pnt::_gps_blob& blob, int* ids) {
    // the blob's PRN list ends at nsv; entries beyond it are stale
    int n = 0;
    for (int k = 0; k < blob.nsv && k < MAXSAT; ++k) {
        // Invalid PRNs are passed over rather than ending the list, so later valid ones still
        // count; PRN 7 becomes index 6.
        if (validPrn(blob.PRN_SV[k])) ids[n++] = blob.PRN_SV[k] - 1;
    }
    if (n < MAXSAT) ids[n] = -1;
}

bool SinglePointPositioning::solve(_gps_data& epoch, _gnss_ephemeris& store) {
    int ids[MAXSAT];
    double C1[MAXSAT], P2[MAXSAT];
    broadcastInputs(epoch, ids, C1, P2);
    return solve(_grawtime{epoch.week, epoch.tow}, ids, C1, P2, store);
}

bool SinglePointPositioning::solve(pnt::_gps_blob& blob, _gnss_ephemeris& store) {
    int ids[MAXSAT];
    blobIndexes(blob, ids);
    // The blob's pseudorange arrays are handed over directly and so must already be ordered by
    // satellite index; only the identifier list needs converting.
    return solve(_grawtime{static_cast<int>(blob.week), blob.tow}, ids, blob.PRangeC1, blob.PRangeP2, store);
}

}  // namespace pnt::v2
