// Satellite states from broadcast ephemerides, ranges and range rates, cycle-metre conversions
// and common-satellite reduction of observation and state lists.
#include "gnss/satellite_states.h"

#include <cfloat>
#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>

#include "gnss/broadcast_orbit.h"
#include "gnss/geodesy.h"
#include "numeric/assertion.h"

using namespace broadcast;

namespace {

// Computes where GPS satellites were when they sent a signal, and trims lists so that they hold
// the same satellites. Two routes lead to a state: svnav iterates the travel time from a known
// receiver position, while svpcmeph takes it from a measured pseudorange and needs no position.
// They also choose ephemerides differently, svnav by the first acceptable one in a list and
// svpcmeph by the nearest toe in a per-satellite store. Trimming collects satellite indices into
// sets, intersects them, and then compacts the lists in place, with sat = -1 marking a free slot.
constexpr double kR2D = 180.0 / 3.14159265358979323846;
// A starting value only, equal to a range of about 22 500 km; the passes in lightTime replace it.
constexpr double kFirstTravelTime = 0.075;  // s
constexpr int kLightTimePasses = 5;
constexpr int kMaxStored = 31;  // entries svnav stores in a state list

double norm3(const double* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Number of used entries of a list: its count limited to 0..MAXSAT.
template <typename List>
int entries(const List& list) {
    // Limiting the count keeps loops inside the fixed arrays even if a list carries a count out of
    // range.
    return list.count < 0 ? 0 : (list.count > MAXSAT ? MAXSAT : list.count);
}

// Light-time solution of one satellite for receiver rcv and reception time t.
struct SatelliteState {
    double p[3];  // m, ECEF at transmission, in the frame of reception
    double clk;   // m, clock correction
    double el;    // rad
    double az;    // rad
};

SatelliteState lightTime(const double rcv[3], const gnss_ephemeris_t& eph, double t) {
    // Times are seconds of week, so a difference across the week change is brought back to within
    // half a week before it is used.
    const double tk = wrapHalfWeek(t - eph.toe);
    const double n = std::sqrt(kGM / (eph.A * eph.A * eph.A)) + eph.deltan;
    const double E = solveKeplerEquation(eph.M0 + n * tk, eph.e);
    // Clock correction for the orbit's eccentricity. It is worked out once from reception time,
    // outside the loop, and enters the clock on each pass.
    const double relativity = kF * eph.e * std::sqrt(eph.A) * std::sin(E);

    SatelliteState s{};
    double tau = kFirstTravelTime;
    // Position depends on the travel time and the travel time on the position, so the two are
    // refined in turn for a fixed number of passes, with no convergence test.
    for (int pass = 0; pass < kLightTimePasses; ++pass) {
        svpeph(t - tau, eph, tau, s.p);
        const double d[3] = {s.p[0] - rcv[0], s.p[1] - rcv[1], s.p[2] - rcv[2]};
        const double rho = norm3(d);
        const double dt = wrapHalfWeek((t - tau) - eph.toc);
        // The clock polynomial runs from toc, not toe. The group delay tgd is subtracted as for a
        // user of L1 alone, and the sum is converted from seconds to metres.
        s.clk = (eph.af0 + eph.af1 * dt + eph.af2 * dt * dt - eph.tgd + relativity) * kC;
        tau = (rho + s.clk) / kC;
    }
    elevaz(rcv, s.p, &s.el, &s.az);
    return s;
}

// The first ephemeris of the list for PRN whose toe is not older than t - 2 h, or null.
// PRNs outside 1..32 have no satellite index and never match.
const gnss_ephemeris_t* matchEphemeris(const gnss_ephemeris_list_t& ephs, int prn, double t) {
    if (!validPrn(prn)) return nullptr;
    for (int k = 0; k < entries(ephs); ++k) {
        const gnss_ephemeris_t& e = ephs.data[k];
        // List order decides, not closeness. At t = 100 a toe of 604000 from the week before gives
        // 603900, wrapped to -900 s, and is accepted. A toe later than t also passes.
        if (e.PRN > 0 && e.PRN == prn && wrapHalfWeek(e.toe - t) >= -kLookAhead) return &e;
    }
    return nullptr;
}

// Counts the requested PRNs that match an ephemeris; prints the refusal below 4.
int countMatches(const gnss_ephemeris_list_t& ephs, const int* PRNs, int n, double t) {
    // Counted before any elevation test, so svnav can still return fewer than 4 once the mask is
    // applied. A PRN requested twice counts twice.
    int matches = 0;
    for (int i = 0; i < n; ++i)
        if (matchEphemeris(ephs, PRNs[i], t)) ++matches;
    if (matches < 4) {
        std::ostringstream line;
        line << "svnav : numStats(" << matches << ") < 4" << '\n';
        std::cout << line.str();
    }
    return matches;
}

// Calls f(prn, state, elevation in degrees) for each of the n PRNs, in order, that matches an
// ephemeris and whose elevation seen from rcv at t reaches mask (degrees).
template <typename F>
void forEachVisible(const double rcv[3], const gnss_ephemeris_list_t& ephs, double mask, const int* PRNs,
                    int n, double t, F&& f) {
    for (int i = 0; i < n; ++i) {
        const gnss_ephemeris_t* e = matchEphemeris(ephs, PRNs[i], t);
        if (!e) continue;
        const SatelliteState s = lightTime(rcv, *e, t);
        const double elDeg = s.el * kR2D;
        // Written as a negated comparison so that a NaN elevation is skipped as well.
        if (!(elDeg >= mask)) continue;
        f(PRNs[i], s, elDeg);
    }
}

// The head of a state table: number of satellites, GPS week, seconds of week.
void setTableHead(double* out, int count, double week, double tow) {
    out[0] = count;
    out[1] = week;
    out[2] = tow;
}

// The ephemeris of a PRN's store list with toe nearest to t, or null for an empty list.
const gnss_ephemeris_t* nearestEphemeris(const _gnss_ephemeris& store, int prn, double t) {
    // The store asserts on a PRN outside 1..32, unlike matchEphemeris, which returns null for one.
    const std::vector<gnss_ephemeris_t>& list = store(prn);
    const gnss_ephemeris_t* best = nullptr;
    double bestDistance = 0.0;
    for (const gnss_ephemeris_t& e : list) {
        const double d = std::fabs(wrapHalfWeek(e.toe - t));
        // The strict comparison keeps the earlier entry on a tie: at t = 10800, toe 7200 and 14400
        // are both 3600 s away and the first in the list wins. There is no age limit.
        if (!best || d < bestDistance) {
            best = &e;
            bestDistance = d;
        }
    }
    return best;
}

// Position (m) and clock (m) of a satellite at reception time t from its pseudorange P (m).
void fromPseudorange(const gnss_ephemeris_t& eph, double t, double P, double p[3], double* clk) {
    *clk = svcbeph(t - P / kC, eph);
    // A pseudorange is short by the satellite's clock offset, so the offset is added back. With P
    // = 22 000 000 m and a clock of 30 000 m, tau is 22 030 000 / c, about 0.07348 s.
    const double tau = *clk / kC + P / kC;
    svpeph(t - tau, eph, tau, p);
}

}  // namespace

int svpcmeph(double t, const int* PRNs, int n, const double* P, const _gnss_ephemeris& eph, double* out) {
    int count = 0;
    for (int i = 0; i < n; ++i) {
        const int prn = PRNs[i];
        const gnss_ephemeris_t* e = nearestEphemeris(eph, prn, t);
        if (!e) continue;
        // Blocks follow the input position, not the count. If the second of three PRNs is skipped,
        // blocks start at 3 and 11 and the count is 2, so the count cannot serve as a loop bound
        // over blocks.
        double* block = out + 3 + 4 * i;
        fromPseudorange(*e, t, P[prn - 1], block, &block[3]);
        ++count;
    }
    setTableHead(out, count, 0, t);
    return count;
}

int svpcmeph(const _gnss_obs& obs, const _gnss_ephemeris& eph, double* out) {
    int count = 0;
    for (int i = 0; i < entries(obs); ++i) {
        const gnss_obs_sat_t& s = obs.data[i];
        const gnss_ephemeris_t* e = nearestEphemeris(eph, s.prn, obs.tow);
        if (!e) continue;
        // The block belongs to the observation slot, so a reader can pair slot i with block i
        // without searching.
        double* block = out + 3 + 4 * i;
        fromPseudorange(*e, obs.tow, s.freq[0].pr, block, &block[3]);
        ++count;
    }
    setTableHead(out, count, obs.week, obs.tow);
    return count;
}

int svpcmeph(_gps_data& data, const _gnss_ephemeris& eph) {
    int count = 0;
    const _gnss_obs& obs = data.obs;
    gnss_svnav_list& list = data.svnav;
    for (int i = 0; i < entries(obs); ++i) {
        const int prn = obs.data[i].prn;
        const gnss_ephemeris_t* e = nearestEphemeris(eph, prn, obs.tow);
        if (!e) continue;
        double p[3], clk;
        fromPseudorange(*e, obs.tow, obs.data[i].freq[0].pr, p, &clk);

        gnss_svnav_t* entry = nullptr;
        // An entry already held for the satellite is updated in place, which preserves its other
        // fields, such as elevation and azimuth. A new entry is cleared first.
        for (int k = 0; k < list.count && k < MAXSAT; ++k)
            if (list.data[k].sat == prn - 1) {
                entry = &list.data[k];
                break;
            }
        if (!entry) {
            entry = &list.next();
            *entry = gnss_svnav_t{};
        }
        entry->prn = prn;
        entry->sat = prn - 1;
        entry->x = p[0];
        entry->y = p[1];
        entry->z = p[2];
        entry->clk = clk;
        ++count;
    }
    return count;
}

int svnav(const double rcv[3], const gnss_ephemeris_t& eph, double mask, double t, double* x, double* y,
          double* z, double* clk, double* el, double* az) {
    const SatelliteState s = lightTime(rcv, eph, t);
    *el = s.el * kR2D;
    *az = s.az * kR2D;
    *clk = 0.0;
    // The mask is in radians here, while the forms taking a PRN list compare degrees: a 10 degree
    // limit is 0.1745 in this call and 10 in those.
    if (!(s.el >= mask)) return 0;
    *x = s.p[0];
    *y = s.p[1];
    *z = s.p[2];
    *clk = s.clk;
    return 1;
}

int svnav(const double rcv[3], const gnss_ephemeris_list_t& ephs, double mask, const int* PRNs, int n,
          double t, gnss_svnav_list& list) {
    // All slots are cleared, not just the counted ones, because removeAndCompact recognises a free
    // slot by sat = -1.
    for (gnss_svnav_t& entry : list.data) entry.prn = entry.sat = -1;
    list.count = 0;
    if (countMatches(ephs, PRNs, n, t) < 4) return -1;

    int visible = 0;
    forEachVisible(rcv, ephs, mask, PRNs, n, t, [&](int prn, const SatelliteState& s, double elDeg) {
        ++visible;
        // visible keeps counting when the list is full, so the return value still tells how many
        // reached the mask. The difference from list.count then triggers the message below, and
        // week and tow are not updated.
        if (list.count >= kMaxStored) return;
        gnss_svnav_t& entry = list.data[list.count++];
        entry.prn = prn;
        entry.sat = prn - 1;
        entry.x = s.p[0];
        entry.y = s.p[1];
        entry.z = s.p[2];
        entry.clk = s.clk;
        entry.az = s.az * kR2D;
        entry.el = elDeg;
        entry.iono = kAbsent;
        entry.trop = kAbsent;
    });
    if (visible == list.count) {
        list.week = 0;
        list.tow = t;
    } else {
        std::ostringstream line;
        line << "svnav:: num. of SV  mismatch" << '\n';
        std::cerr << line.str();
    }
    return visible;
}

int svnav(const double rcv[3], const gnss_ephemeris_list_t& ephs, double mask, const int* PRNs, int n,
          double t, double nav[131], int prns[32], double el[32], double az[32]) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN marks satellites without a state. After a refusal the head stays NaN too, so nav[0] is a
    // count only if the return value is not -1.
    for (int k = 0; k < 131; ++k) nav[k] = nan;
    for (int k = 0; k < 32; ++k) {
        prns[k] = 0;
        el[k] = nan;
        az[k] = nan;
    }
    if (countMatches(ephs, PRNs, n, t) < 4) return -1;

    int visible = 0;
    forEachVisible(rcv, ephs, mask, PRNs, n, t, [&](int prn, const SatelliteState& s, double elDeg) {
        const int slot = prn - 1;
        double* block = nav + 3 + 4 * slot;
        block[0] = s.p[0];
        block[1] = s.p[1];
        block[2] = s.p[2];
        block[3] = s.clk;
        el[slot] = elDeg;
        az[slot] = s.az * kR2D;
        // prns is packed in the order found, whereas nav, el and az are indexed by PRN. The bound
        // matters when repeated PRNs bring the total above 32.
        if (visible < 32) prns[visible] = prn;
        ++visible;
    });
    setTableHead(nav, visible, 0, t);
    return visible;
}

double geodist(const double r1[3], const double r2[3]) {
    const double d[3] = {r1[0] - r2[0], r1[1] - r2[1], r1[2] - r2[2]};
    const double rho = norm3(d);
    // Order matters: exchanging r1 and r2 flips the sign of the added term. For r1 = (26 560 000,
    // 0, 0) and r2 = (0, 6 378 137, 0) it is about +41.2 m.
    if (norm3(r1) >= kWgs84A) return rho + ((r1[0] * r2[1] - r1[1] * r2[0]) * kOmegaE) / kC;
    return rho;
}

void earthrot(const double sat[3], double tau, double out[3], double rate) {
    // out[0] is written before out[1] reads sat[0], so rotating in place would use an already
    // changed value.
    GNSS_ASSERT(sat != out, "satpos!=satposrot");
    // The angle is tiny but not negligible: 0.075 s of earth rotation is about 5.5e-6 rad, some
    // 145 m at GPS orbit radius.
    const double th = tau * rate;
    const double c = std::cos(th);
    const double s = std::sin(th);
    out[0] = c * sat[0] + s * sat[1];
    out[1] = -s * sat[0] + c * sat[1];
    out[2] = sat[2];
}

double rangerate(double tau, const double satpos[3], const double satvel[3], const double rcvpos[3],
                 const double rcvvel[3], double* range, double los[3], int type) {
    if (type == 1) return sagnacRangeRate(satpos, satvel, rcvpos, rcvvel, range, los);
    const double zero[3] = {0.0, 0.0, 0.0};
    const double* vr = rcvvel ? rcvvel : zero;
    if (type == 2) {
        GNSS_ASSERT(satpos != los, "v!=out");
        const double th = kOmegaE * tau;
        const double c = std::cos(th);
        const double s = std::sin(th);
        // Satellite position and velocity turned by the earth's rotation during tau.
        const double p[3] = {c * satpos[0] + s * satpos[1], -s * satpos[0] + c * satpos[1], satpos[2]};
        // Velocity gets the same rotation as position, so that the projection on the line of sight
        // below combines vectors of one frame.
        const double v[3] = {c * satvel[0] + s * satvel[1], -s * satvel[0] + c * satvel[1], satvel[2]};
        double d[3] = {p[0] - rcvpos[0], p[1] - rcvpos[1], p[2] - rcvpos[2]};
        const double rho = norm3(d);
        for (double& x : d) x /= rho;
        *range = rho;
        for (int i = 0; i < 3; ++i) los[i] = d[i];
        return d[0] * (v[0] - vr[0]) + d[1] * (v[1] - vr[1]) + d[2] * (v[2] - vr[2]);
    }
    std::ostringstream line;
    line << " rangerate:: unknown options. opt = 1 ~2" << '\n';
    std::cerr << line.str();
    return 0.0;
}

rangerate_t rangerate(double tau, const double satpos[3], const double satvel[3], const double rcvpos[3],
                      const double rcvvel[3], int type) {
    // For an unknown type, range and los keep their kAbsent defaults while rate becomes 0, so rate
    // alone does not show the failure.
    rangerate_t r;
    r.rate = rangerate(tau, satpos, satvel, rcvpos, rcvvel, &r.range, r.los, type);
    return r;
}

// One L1 cycle is c / f, about 0.1903 m; one L2 cycle is about 0.2442 m.
double cycle2meterL1(double x) { return x * kC / kFreqL1; }
double cycle2meterL2(double x) { return x * kC / kFreqL2; }
double meter2cycleL1(double x) { return x * kFreqL1 / kC; }
double meter2cycleL2(double x) { return x * kFreqL2 / kC; }

namespace {

// A set of satellite indices in order (at most 32).
struct SatSet {
    int sat[MAXSAT];
    int size = 0;

    bool contains(int s) const {
        for (int k = 0; k < size; ++k)
            if (sat[k] == s) return true;
        return false;
    }
    void add(int s) {
        // A full set drops further members silently, and duplicates are not filtered out.
        if (size < MAXSAT) sat[size++] = s;
    }
    // The members that other holds too, in this set's order.
    SatSet common(const SatSet& other) const {
        SatSet kept;
        for (int k = 0; k < size; ++k)
            if (other.contains(sat[k])) kept.add(sat[k]);
        return kept;
    }
};

// Frees the entries whose satellite is not kept, then moves the used entries to the front in order.
template <typename List>
void removeAndCompact(List& list, const SatSet& keep) {
    // The bound is taken before the loop because list.count falls with each freed entry.
    const int n0 = entries(list);
    for (int k = 0; k < n0; ++k) {
        const int s = list.data[k].sat;
        if (keep.contains(s)) continue;
        for (auto& entry : list.data) {
            if (entry.sat == s) {
                entry.prn = entry.sat = -1;
                --list.count;
                break;
            }
        }
    }
    if (list.count < 0) list.count = 0;
    int w = 0;
    // With satellites 4, 7, 9, 12 and 4, 9 kept, slots 1 and 3 are freed, the count is 2, and 9
    // moves from slot 2 to slot 1. The slot it leaves is marked free, and the scan ends once count
    // entries are in place.
    for (int r = 0; r < MAXSAT && w < list.count; ++r) {
        if (list.data[r].sat == -1) continue;
        if (r != w) {
            list.data[w] = list.data[r];
            list.data[r].prn = list.data[r].sat = -1;
        }
        ++w;
    }
}

int reduceRecords(_gps_data* const* records, int n) {
    GNSS_ASSERT(MAXSTA >= n, "MAXSTA>=n");
    if (n <= 0) return 0;
    SatSet L;
    const gnss_svnav_list& first = records[0]->svnav;
    // The first record's state list is the starting set; each later step can only shrink it.
    for (int k = 0; k < entries(first); ++k) L.add(first.data[k].sat);

    for (int r = 1; r < n; ++r) {
        const gnss_svnav_list& list = records[r]->svnav;
        SatSet present;
        for (int k = 0; k < entries(list); ++k) present.add(list.data[k].sat);
        L = L.common(present);
    }
    for (int r = 0; r < n; ++r) {
        const _gnss_obs& obs = records[r]->obs;
        SatSet finite;
        for (int k = 0; k < entries(obs); ++k)
            if (std::fabs(obs.data[k].freq[0].pr) <= DBL_MAX) finite.add(obs.data[k].sat);
        L = L.common(finite);
    }
    // Trimming waits until the set is final, so each list is compacted at most once. The set is
    // contained in each list, so without duplicates an equal count means nothing has to go. Lists
    // keep their own order, so slot k of two records may hold different satellites.
    for (int r = 0; r < n; ++r) {
        if (records[r]->svnav.count > L.size) removeAndCompact(records[r]->svnav, L);
        if (records[r]->obs.count > L.size) removeAndCompact(records[r]->obs, L);
    }
    return L.size;
}

}  // namespace

int common1epoch(_gps_data* records, int n) {
    // The same check in reduceRecords would come too late, after the loop below had written past
    // the pointer array.
    GNSS_ASSERT(MAXSTA >= n, "MAXSTA>=n");
    _gps_data* pointers[MAXSTA];
    for (int k = 0; k < n; ++k) pointers[k] = &records[k];
    return reduceRecords(pointers, n);
}

int common1epoch(_gps_data** records, int n) { return reduceRecords(records, n); }

int commonlist(_gnss_obs& obs, gnss_svnav_list& svnav) {
    SatSet O, S;
    for (int k = 0; k < entries(obs); ++k) O.add(obs.data[k].sat);
    for (int k = 0; k < entries(svnav); ++k) S.add(svnav.data[k].sat);
    if (O.size == 0 && S.size == 0) return 0;
    // Only presence counts here; unlike common1epoch, the pseudorange is not examined. If one list
    // is empty, the other is emptied as well.
    const SatSet C = O.common(S);
    if (svnav.count > C.size) removeAndCompact(svnav, C);
    if (obs.count > C.size) removeAndCompact(obs, C);
    return C.size;
}
