// Tests of satellite-state lists, ranges with earth rotation, range rates and common satellites
// against RTKLIB on real ephemerides.
#include "gnss/satellite_states.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "gnss/broadcast_orbit.h"
#include "gnss/nav_records.h"

namespace {

using broadcast::kC;
using broadcast::kOmegaE;

constexpr double kPi = 3.14159265358979323846;
constexpr double kR2D = 180.0 / kPi;
// A receiver in Japan (the navigation file of brdc1820.10n is global).
const double kRcv[3] = {-3976219.5082, 3382372.5671, 3652512.9849};

// Input shared by the tests. current holds copies in ascending PRN order, with at most one record
// per PRN, so a test can take its first entries or change them without touching nav.
struct Day {
    NavFile nav;
    double t = 0;  // reception time, s of week
    int week = 0;
    std::vector<NavRecord> current;  // per PRN the record with toe nearest t
};

// Reads the navigation data and picks the reception time and the records used at it. A function
// that returns a value cannot use ASSERT macros, so a failed read gives back a Day with an empty
// current, and the calling tests stop on their own check of its size.
Day loadDay() {
    Day d;
    d.nav = readNavFile(std::string(CORVANE_SHARED_DATA) + "/rinex/brdc1820.10n");
    EXPECT_TRUE(d.nav.ok) << "missing rinex/brdc1820.10n";
    if (!d.nav.ok) return d;
    d.week = d.nav.records[0].eph.week;
    // 12034.5 s after the toe of the first record. The half second keeps t off whole seconds.
    d.t = d.nav.records[0].eph.toe + 3 * 3600 + 1234.5;
    for (int prn = 1; prn <= 32; ++prn) {
        const NavRecord* best = nullptr;
        // The strict comparison keeps the earlier record when two toe values are equally far from
        // t. The difference is in plain seconds of week, with no wrap at the week's end.
        for (const NavRecord& r : d.nav.records)
            if (r.eph.PRN == prn && (!best || std::fabs(r.eph.toe - d.t) < std::fabs(best->eph.toe - d.t)))
                best = &r;
        if (best) d.current.push_back(*best);
    }
    return d;
}

// RTKLIB's position at time t (s of week) turned into the model's frame: the node of the model
// advances by (OMEGAdot - earth rate) * tau.
void referencePosition(const NavRecord& r, int week, double t, double tau, double out[3], double* dts) {
    double rs[6], d[2], var;
    rtk_eph2pos(rtk_gpst2time(week, t), &r.ref, rs, d, &var);
    // With tau = 0.075 s and an earth rate near 7.29e-5 rad/s the angle is about -5.5e-6 rad,
    // which shifts a satellite 2.6e7 m from the axis by some 140 m. That is far above the
    // millimetre tolerances, so the turn cannot be left out. With tau = 0 the position stays as
    // RTKLIB gives it.
    const double th = (r.eph.OMEGAdot - kOmegaE) * tau;
    out[0] = std::cos(th) * rs[0] - std::sin(th) * rs[1];
    out[1] = std::sin(th) * rs[0] + std::cos(th) * rs[1];
    out[2] = rs[2];
    *dts = d[0];
}

// Straight-line distance without the earth-rotation term that geodist adds, so it suits positions
// already turned into the frame of the reception time.
double dist(const double* a, const double* b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

// Elevation and azimuth (deg) by RTKLIB.
void rtkAzEl(const double* rcv, const double* sat, double* el, double* az) {
    double pos[3], e[3], azel[2];
    // The order matters: ecef2pos gives the geodetic position and geodist the unit vector from
    // receiver to satellite, and satazel needs both. It returns azimuth first and elevation
    // second, in radians.
    rtk_ecef2pos(rcv, pos);
    rtk_geodist(sat, rcv, e);
    rtk_satazel(pos, e, azel);
    *az = azel[0] * kR2D;
    *el = azel[1] * kR2D;
}

// Copies the ephemerides in the order of the records and silently drops those beyond MAXSAT. Tests
// rely on that order when they address entries by index.
gnss_ephemeris_list_t listOf(const std::vector<NavRecord>& records) {
    gnss_ephemeris_list_t list;
    for (const NavRecord& r : records)
        if (list.count < MAXSAT) list.data[list.count++] = r.eph;
    return list;
}

}  // namespace

// The light-time state of one satellite against RTKLIB's orbit, clock, elevation and azimuth.
TEST(SatelliteStates, OneSatelliteMatchesRtklib) {
    const Day d = loadDay();
    // Also ends the test when the navigation data could not be read, since current is then empty.
    ASSERT_GT(d.current.size(), 20u);
    int visible = 0;
    for (const NavRecord& r : d.current) {
        double x = 0, y = 0, z = 0, clk = 0, el = 0, az = 0;
        // A mask of -90 degrees lets satellites below the horizon through, so every record is
        // compared and the result must be 1.
        const int up = svnav(kRcv, r.eph, -kPi / 2, d.t, &x, &y, &z, &clk, &el, &az);
        EXPECT_EQ(up, 1);
        // The same five light-time passes on RTKLIB's orbit and clock.
        double tau = 0.075, p[3], dts = 0, clkRef = 0;
        // Each pass takes the orbit at t - tau and derives the next tau from the distance plus the
        // clock in metres. After the loop p and clkRef belong to the tau of the fourth pass, so
        // the number of passes is part of what is compared.
        for (int k = 0; k < 5; ++k) {
            referencePosition(r, d.week, d.t - tau, tau, p, &dts);
            // RTKLIB's clock from eph2pos leaves out the group delay, so it is subtracted here
            // before the change to metres.
            clkRef = (dts - r.eph.tgd) * kC;
            tau = (dist(p, kRcv) + clkRef) / kC;
        }
        const double mine[3] = {x, y, z};
        EXPECT_LT(dist(mine, p), 1e-3) << "PRN " << r.eph.PRN;
        EXPECT_NEAR(clk, clkRef, 1e-3) << "PRN " << r.eph.PRN;
        double elRef, azRef;
        rtkAzEl(kRcv, p, &elRef, &azRef);
        EXPECT_NEAR(el, elRef, 1e-7) << "PRN " << r.eph.PRN;
        // remainder folds the difference into -180 to 180 degrees, so azimuths of 359.99999999 and
        // 0.00000001 count as close.
        EXPECT_NEAR(std::remainder(az - azRef, 360.0), 0.0, 1e-7) << "PRN " << r.eph.PRN;
        // Counted separately because the open mask accepts everything. The check after the loop
        // makes sure that some of the compared satellites were above the horizon.
        if (el > 0) ++visible;
    }
    EXPECT_GE(visible, 4);
}

// Below the mask (radians here): elevation, azimuth and a zero clock are written, the position is not.
TEST(SatelliteStates, OneSatelliteBelowMask) {
    const Day d = loadDay();
    ASSERT_FALSE(d.current.empty());
    bool found = false;
    for (const NavRecord& r : d.current) {
        // Steps through two hours in minutes until some satellite is low enough. Once found is
        // set, the loops for the remaining satellites end at once.
        for (double dt = 0; dt < 7200 && !found; dt += 60) {
            double x = 11, y = 12, z = 13, clk = 14, el = 0, az = 0;
            svnav(kRcv, r.eph, -kPi / 2, d.t + dt, &x, &y, &z, &clk, &el, &az);
            // The mask of 0.1 rad is 5.73 degrees, so elevations between 0.5 and 5.23 degrees
            // qualify. The half-degree margins keep rounding at the mask from deciding the result.
            if (el <= 0.5 || el >= 0.1 * kR2D - 0.5) continue;
            found = true;
            const double elSeen = el, azSeen = az;
            // Fresh marker values, because the call with the open mask has overwritten them. x, y
            // and z must still hold 11, 12 and 13 after the masked call, while clk must change
            // from 14 to 0.
            x = 11, y = 12, z = 13, clk = 14, el = 0, az = 0;
            EXPECT_EQ(svnav(kRcv, r.eph, 0.1, d.t + dt, &x, &y, &z, &clk, &el, &az), 0);
            EXPECT_EQ(el, elSeen);
            EXPECT_EQ(az, azSeen);
            EXPECT_EQ(clk, 0.0);
            EXPECT_EQ(x, 11);
            EXPECT_EQ(y, 12);
            EXPECT_EQ(z, 13);
        }
    }
    EXPECT_TRUE(found) << "no satellite between 0.5 degrees and the mask";
}

// The list form stores what the one-satellite form computes, in request order.
TEST(SatelliteStates, ListAndArrayForms) {
    const Day d = loadDay();
    ASSERT_GT(d.current.size(), 20u);
    const gnss_ephemeris_list_t ephs = listOf(d.current);
    std::vector<int> prns;
    // The request runs opposite to the ephemeris list, so results stored in list order instead of
    // request order would fail.
    for (int k = ephs.count - 1; k >= 0; --k) prns.push_back(ephs.data[k].PRN);

    gnss_svnav_list list;
    // A value that the call has to replace; the check for 0 below would prove little on a field
    // that was 0 before.
    list.week = 77;
    const int n = svnav(kRcv, ephs, 10.0, prns.data(), static_cast<int>(prns.size()), d.t, list);
    ASSERT_GE(n, 4);
    EXPECT_EQ(list.count, n);
    EXPECT_EQ(list.week, 0);
    EXPECT_EQ(list.tow, d.t);

    // Three header values (count, 0, time) and four values for each of 32 PRNs: 3 + 4 * 32 = 131.
    // The block of a PRN starts at 3 + 4 * (prn - 1), so PRN 32 uses 127 to 130.
    double nav[131];
    int prnList[32];
    double el[32], az[32];
    EXPECT_EQ(svnav(kRcv, ephs, 10.0, prns.data(), static_cast<int>(prns.size()), d.t, nav, prnList, el, az),
              n);
    EXPECT_EQ(nav[0], n);
    EXPECT_EQ(nav[1], 0.0);
    EXPECT_EQ(nav[2], d.t);

    // k counts the satellites above the mask. list.data and prnList are packed and follow k, while
    // nav, el and az have a fixed place for each PRN.
    int k = 0;
    for (int prn : prns) {
        const gnss_ephemeris_t* eph = nullptr;
        for (int j = 0; j < ephs.count; ++j)
            if (ephs.data[j].PRN == prn) eph = &ephs.data[j];
        double x = 0, y = 0, z = 0, clk = 0, e = 0, a = 0;
        // This form takes the mask in radians, the list and array forms in degrees, hence the
        // division by kR2D.
        const bool up = svnav(kRcv, *eph, 10.0 / kR2D, d.t, &x, &y, &z, &clk, &e, &a) == 1;
        if (!up) {
            // A requested satellite below the mask leaves NaN in its PRN's places and takes no
            // packed entry, so k stays as it is.
            EXPECT_TRUE(std::isnan(el[prn - 1]));
            EXPECT_TRUE(std::isnan(nav[3 + 4 * (prn - 1)]));
            continue;
        }
        ASSERT_LT(k, list.count);
        const gnss_svnav_t& s = list.data[k];
        EXPECT_EQ(s.prn, prn);
        EXPECT_EQ(s.sat, prn - 1);
        EXPECT_EQ(s.x, x);
        EXPECT_EQ(s.y, y);
        EXPECT_EQ(s.z, z);
        EXPECT_EQ(s.clk, clk);
        EXPECT_EQ(s.el, e);
        EXPECT_EQ(s.az, a);
        // svnav leaves the ionosphere and troposphere delays unset, which the list shows as NaN.
        EXPECT_TRUE(std::isnan(s.iono));
        EXPECT_TRUE(std::isnan(s.trop));
        EXPECT_EQ(prnList[k], prn);
        EXPECT_EQ(nav[3 + 4 * (prn - 1)], x);
        EXPECT_EQ(nav[6 + 4 * (prn - 1)], clk);
        EXPECT_EQ(el[prn - 1], e);
        EXPECT_EQ(az[prn - 1], a);
        ++k;
    }
    EXPECT_EQ(k, n);
    // Entries past the count must read as free: sat is -1 in the list and the PRN is 0 in the
    // array form.
    for (int j = n; j < 32; ++j) EXPECT_EQ(list.data[j].sat, -1);
    for (int j = n; j < 32; ++j) EXPECT_EQ(prnList[j], 0);
}

// Fewer than 4 usable ephemerides: -1, a message, an empty list. The age limit is t - 2 h.
TEST(SatelliteStates, TooFewEphemerides) {
    const Day d = loadDay();
    ASSERT_GT(d.current.size(), 4u);
    gnss_ephemeris_list_t ephs = listOf({d.current.begin(), d.current.begin() + 4});
    int prns[4];
    for (int k = 0; k < 4; ++k) prns[k] = ephs.data[k].PRN;

    // An age of 7200 s is still accepted and gives four satellites. Half a second more leaves
    // three usable ephemerides and the call fails.
    struct Case {
        double age;  // t - toe of the fourth ephemeris
        int result;
        const char* out;
    } cases[] = {{7200.0, 4, ""}, {7200.5, -1, "svnav : numStats(3) < 4\n"}};
    for (const Case& c : cases) {
        gnss_ephemeris_list_t e = ephs;
        // t has to be computed before the loop below overwrites the toe of the first entry. The
        // first three ephemerides then have an age of 3000 s, so the fourth alone decides the
        // result.
        const double t = e.data[0].toe + 600.0;
        for (int k = 0; k < 3; ++k) e.data[k].toe = t - 3000.0;
        e.data[3].toe = t - c.age;
        gnss_svnav_list list;
        // Leftovers from an earlier use of the list. A failed call has to clear the count and the
        // entries but leave the time at 123.
        list.count = 5;
        list.data[2].prn = list.data[2].sat = 9;
        list.tow = 123;
        testing::internal::CaptureStdout();
        const int r = svnav(kRcv, e, -90.0, prns, 4, t, list);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << c.age;
        EXPECT_EQ(r, c.result) << c.age;
        if (r < 0) {
            EXPECT_EQ(list.count, 0);
            for (const gnss_svnav_t& s : list.data) EXPECT_EQ(s.sat, -1);
            EXPECT_EQ(list.tow, 123);
            double nav[131], el[32], az[32];
            int p[32];
            testing::internal::CaptureStdout();
            EXPECT_EQ(svnav(kRcv, e, -90.0, prns, 4, t, nav, p, el, az), -1);
            EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
            // NaN compares unequal even to itself, so the bit pattern is compared instead. nav[5]
            // is the z coordinate of PRN 1, which must hold this very quiet NaN after a failure.
            uint64_t bits;
            std::memcpy(&bits, &nav[5], sizeof bits);
            EXPECT_EQ(bits, 0x7FF8000000000000ULL);
        }
    }
}

// 32 satellites at or above the mask: 31 stored, 32 counted, a message, time not set.
TEST(SatelliteStates, AtMost31Stored) {
    const Day d = loadDay();
    ASSERT_GT(d.current.size(), 4u);
    gnss_ephemeris_list_t ephs;
    int prns[32];
    // Reuses the real ephemerides in turn until all 32 PRNs are filled. Several PRNs may share an
    // orbit, which does no harm because only the number of satellites matters here.
    for (int k = 0; k < 32; ++k) {
        ephs.data[k] = d.current[k % d.current.size()].eph;
        ephs.data[k].PRN = k + 1;
        prns[k] = k + 1;
    }
    ephs.count = 32;
    gnss_svnav_list list;
    list.week = 5;
    list.tow = 6;
    testing::internal::CaptureStderr();
    // The return value counts all satellites that pass the mask, so it can exceed list.count. A
    // caller that loops over the list has to use list.count.
    EXPECT_EQ(svnav(kRcv, ephs, -90.0, prns, 32, d.t, list), 32);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "svnav:: num. of SV  mismatch\n");
    EXPECT_EQ(list.count, 31);
    EXPECT_EQ(list.data[30].prn, 31);
    EXPECT_EQ(list.data[31].sat, -1);
    EXPECT_EQ(list.week, 5);
    EXPECT_EQ(list.tow, 6);

    // The array form has room for all 32.
    double nav[131], el[32], az[32];
    int p[32];
    testing::internal::CaptureStderr();
    EXPECT_EQ(svnav(kRcv, ephs, -90.0, prns, 32, d.t, nav, p, el, az), 32);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(p[31], 32);
    // Index 3 + 4 * 31 = 127 is the start of the block of PRN 32, the satellite that the list form
    // had to leave out.
    EXPECT_FALSE(std::isnan(nav[3 + 4 * 31]));
}

// A PRN beyond 32 has no satellite index: it is never matched, so it cannot take PRN 1's slot.
TEST(SatelliteStates, PrnBeyond32IsNotStored) {
    const Day d = loadDay();
    ASSERT_GT(d.current.size(), 5u);
    // Five ephemerides, so that four remain once PRN 33 drops out; with fewer than four usable
    // ones svnav returns -1.
    gnss_ephemeris_list_t ephs = listOf({d.current.begin(), d.current.begin() + 5});
    ephs.data[4].PRN = 33;
    int prns[5];
    for (int k = 0; k < 5; ++k) prns[k] = ephs.data[k].PRN;
    gnss_svnav_list list;
    EXPECT_EQ(svnav(kRcv, ephs, -90.0, prns, 5, d.t, list), 4);
    for (int k = 0; k < list.count; ++k) EXPECT_NE(list.data[k].prn, 33);
}

// States from pseudoranges: the transmission time from the pseudorange and the clock, as RTKLIB gives.
TEST(SatelliteStates, FromPseudorangesMatchesRtklib) {
    const Day d = loadDay();
    ASSERT_GT(d.current.size(), 20u);
    _gnss_ephemeris store;
    // The store gets all records of the day, not just the nearest ones, so svpcmeph has to choose
    // the right ephemeris itself.
    for (const NavRecord& r : d.nav.records) store(r.eph.PRN).push_back(r.eph);

    std::vector<int> prns;
    double P[32];
    // PRNs without a pseudorange stay NaN, so a wrong index into P would spoil the result instead
    // of passing unnoticed.
    for (double& v : P) v = std::numeric_limits<double>::quiet_NaN();
    _gps_data data;
    data.obs.week = d.week;
    data.obs.tow = d.t;
    for (const NavRecord& r : d.current) {
        double pos[3], dts;
        referencePosition(r, d.week, d.t, 0.0, pos, &dts);
        const int prn = r.eph.PRN;
        prns.push_back(prn);
        // The distance at reception time plus an offset of 1234.5 m, about 4.1 microseconds. It
        // need not be an exact pseudorange, because the reference below starts from the same
        // value.
        P[prn - 1] = dist(pos, kRcv) + 1234.5;
        gnss_obs_sat_t& s = data.obs.next();
        s.prn = prn;
        s.sat = prn - 1;
        s.freq[0].pr = P[prn - 1];
    }
    const int n = static_cast<int>(prns.size());
    std::vector<double> out(3 + 4 * n, -1.0), outObs(3 + 4 * n, -1.0);
    EXPECT_EQ(svpcmeph(d.t, prns.data(), n, P, store, out.data()), n);
    EXPECT_EQ(out[0], n);
    EXPECT_EQ(out[1], 0.0);
    EXPECT_EQ(out[2], d.t);
    EXPECT_EQ(svpcmeph(data.obs, store, outObs.data()), n);
    // The observation form knows the week and writes it, whereas the plain array form has no week
    // to give and writes 0.
    EXPECT_EQ(outObs[1], d.week);

    data.svnav.count = 1;  // an entry of the second PRN exists already and keeps its angles
    data.svnav.data[0] = gnss_svnav_t{};
    data.svnav.data[0].prn = prns[1];
    data.svnav.data[0].sat = prns[1] - 1;
    data.svnav.data[0].el = 42.0;
    EXPECT_EQ(svpcmeph(data, store), n);
    // The entry that existed before is updated in place. A second entry for the same PRN would
    // make the count n + 1.
    EXPECT_EQ(data.svnav.count, n);
    EXPECT_EQ(data.svnav.data[0].prn, prns[1]);
    EXPECT_EQ(data.svnav.data[0].el, 42.0);
    EXPECT_TRUE(std::isnan(data.svnav.data[1].el));

    for (int i = 0; i < n; ++i) {
        const int prn = prns[i];
        const gnss_ephemeris_t* eph = nullptr;
        // Repeats the choice expected of svpcmeph: the toe nearest to the reception time, with the
        // first one kept on a tie.
        for (const gnss_ephemeris_t& e : store(prn))
            if (!eph || std::fabs(e.toe - d.t) < std::fabs(eph->toe - d.t)) eph = &e;
        NavRecord r{};
        // The store holds only the project's ephemeris. The matching NavRecord is looked up by PRN
        // and toe because it also carries the RTKLIB form that referencePosition needs.
        for (const NavRecord& x : d.nav.records)
            if (x.eph.PRN == prn && x.eph.toe == eph->toe) r = x;
        double dummy[3], dts;
        // First step: the clock at reception time minus P / c. The position from this call is not
        // used.
        referencePosition(r, d.week, d.t - P[prn - 1] / kC, 0.0, dummy, &dts);
        const double clk = (dts - r.eph.tgd) * kC;
        // Second step: the pseudorange plus the satellite clock gives the travel time. A
        // pseudorange of 2.1e7 m, for instance, is about 0.070 s before the clock is added.
        const double tau = clk / kC + P[prn - 1] / kC;
        double ref[3];
        referencePosition(r, d.week, d.t - tau, tau, ref, &dts);
        // Here the blocks follow the request order, 3 + 4 * i, unlike the array form of svnav,
        // where the PRN sets the place.
        EXPECT_LT(dist(&out[3 + 4 * i], ref), 1e-3) << "PRN " << prn;
        EXPECT_NEAR(out[6 + 4 * i], clk, 1e-4) << "PRN " << prn;
        for (int k = 0; k < 4; ++k) EXPECT_EQ(outObs[3 + 4 * i + k], out[3 + 4 * i + k]);
        const gnss_svnav_t* s = nullptr;
        for (int k = 0; k < data.svnav.count; ++k)
            if (data.svnav.data[k].sat == prn - 1) s = &data.svnav.data[k];
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->x, out[3 + 4 * i]);
        EXPECT_EQ(s->clk, out[6 + 4 * i]);
    }

    // A PRN without ephemerides is skipped and its block left alone.
    store(prns[0]).clear();
    std::fill(out.begin(), out.end(), -1.0);
    EXPECT_EQ(svpcmeph(d.t, prns.data(), n, P, store, out.data()), n - 1);
    // The count drops by one, but the first block still holds the fill value, so the later
    // satellites have not moved up. A caller must not take the first blocks, up to the returned
    // count, as the valid ones.
    EXPECT_EQ(out[3], -1.0);

    // A 33rd state entry does not fit.
    _gps_data full = data;
    full.svnav.count = 32;
    // Satellite indices from 100 to 131 match none of the observed ones, so the first state to be
    // stored needs a new entry and the full list makes the call throw.
    for (int k = 0; k < 32; ++k) full.svnav.data[k].sat = 100 + k;
    EXPECT_THROW(svpcmeph(full, store), const char*);
}

TEST(SatelliteStatesDeathTest, PrnOutsideTheStore) {
    _gnss_ephemeris store;
    // PRN 33 gives index 32, one past the end of the store. P and out are large enough for this
    // request, so the index check is what has to stop the process.
    const int prns[1] = {33};
    double P[33] = {}, out[7];
    EXPECT_DEATH(svpcmeph(0.0, prns, 1, P, store, out), "idx>=0 && idx<MAXSAT");
}

// Range with the earth-rotation term as RTKLIB's geodist; below 6378137 m the plain distance.
TEST(Ranges, GeodistAndEarthRotation) {
    const Day d = loadDay();
    ASSERT_FALSE(d.current.empty());
    for (const NavRecord& r : d.current) {
        double p[3], dts, e[3];
        referencePosition(r, d.week, d.t, 0.0, p, &dts);
        EXPECT_NEAR(geodist(p, kRcv), rtk_geodist(p, kRcv, e), 1e-8);
        // Turning the satellite by the earth's rotation during the travel time gives the same range.
        double rot[3];
        // earthrot takes a time and a rate and turns by their product, here the earth's rotation
        // during the travel time.
        earthrot(p, geodist(p, kRcv) / kC, rot, kOmegaE);
        EXPECT_NEAR(dist(rot, kRcv), geodist(p, kRcv), 2e-3);
    }
    const double rcv[3] = {1000.0, -2000.0, 500.0};
    // One metre inside the sphere of 6378137 m, where the rotation term is left out. The next
    // point lies on the sphere and does get the term, so the limit itself belongs to the outer
    // case.
    const double inside[3] = {6378136.0, 0.0, 0.0};
    const double onSphere[3] = {0.0, 6378137.0, 0.0};
    EXPECT_DOUBLE_EQ(geodist(inside, rcv), dist(inside, rcv));
    // The term is (xs * yr - ys * xr) * rate / c. With xs = 0, ys = 6378137 and xr = 1000 it comes
    // to about -1.55e-3 m, well above what the comparison tolerates.
    EXPECT_DOUBLE_EQ(geodist(onSphere, rcv), dist(onSphere, rcv) + (-6378137.0 * 1000.0) * kOmegaE / kC);
    EXPECT_DOUBLE_EQ(kOmegaE / kC, 2.4323877909897254e-13);

    // Rotation sense: a positive angle turns +x towards -y.
    const double x[3] = {1.0, 0.0, 2.0};
    double out[3];
    earthrot(x, 1.0, out, kPi / 2);
    EXPECT_NEAR(out[0], 0.0, 1e-15);
    EXPECT_NEAR(out[1], -1.0, 1e-15);
    EXPECT_EQ(out[2], 2.0);
}

TEST(RangesDeathTest, RotationInPlace) {
    double x[3] = {1, 2, 3};
    // In a rotation both x and y of the input enter both outputs, so the result must not share its
    // array with the input.
    EXPECT_DEATH(earthrot(x, 0.07, x, kOmegaE), "satpos!=satposrot");
    double v[3] = {0, 0, 0}, range;
    // The line-of-sight output is the satellite position array itself, which rangerate has to
    // refuse as well.
    EXPECT_DEATH(rangerate(0.07, x, v, v, nullptr, &range, x, 2), "v!=out");
}

namespace {

// Satellite position and velocity at t from bcvelo, and a receiver moving at rcvvel.
struct Geometry {
    double sat[3], vel[3];
};

// The position is in the frame of time t, not turned for the travel time; rangerate accounts for
// that according to its type.
Geometry geometryAt(const gnss_ephemeris_t& eph, double t) {
    Geometry g;
    bcvelo(eph, t, g.sat, g.vel);
    return g;
}

}  // namespace

// Range rates: the derivative of the range along the orbit.
TEST(Ranges, RangeRateTypes) {
    const Day d = loadDay();
    ASSERT_FALSE(d.current.empty());
    const double rcvvel[3] = {3.0, -2.0, 1.0};
    for (const NavRecord& r : d.current) {
        // Central differences over 2 * h = 0.1 s serve as the reference for the rates.
        const double t = d.t, h = 0.05;
        const Geometry g = geometryAt(r.eph, t), gp = geometryAt(r.eph, t + h), gm = geometryAt(r.eph, t - h);
        // The receiver is moved along with the satellite, so the differences contain both
        // velocities, as the rates do.
        const double rp[3] = {kRcv[0] + rcvvel[0] * h, kRcv[1] + rcvvel[1] * h, kRcv[2] + rcvvel[2] * h};
        const double rm[3] = {kRcv[0] - rcvvel[0] * h, kRcv[1] - rcvvel[1] * h, kRcv[2] - rcvvel[2] * h};

        // Type 1: the range is geodist's; its rate follows the geometric derivative closely (the
        // earth-rotation part of the rate is the one RTKLIB's Doppler residual uses, a few mm/s).
        double range1, los1[3], e[3];
        const double rate1 = rangerate(0.0, g.sat, g.vel, kRcv, rcvvel, &range1, los1, 1);
        EXPECT_NEAR(range1, rtk_geodist(g.sat, kRcv, e), 1e-8);
        // The line of sight is a unit vector from the receiver to the satellite, with the same
        // sign as RTKLIB's.
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(los1[i], e[i], 1e-12);
        double r1p, r1m, l[3];
        rangerate(0.0, gp.sat, gp.vel, rp, rcvvel, &r1p, l, 1);
        rangerate(0.0, gm.sat, gm.vel, rm, rcvvel, &r1m, l, 1);
        EXPECT_NEAR(rate1, (r1p - r1m) / (2 * h), 1e-2) << "PRN " << r.eph.PRN;

        // From the earth's centre the earth-rotation terms vanish: the rate is exactly the derivative.
        const double centre[3] = {0, 0, 0};
        double rc, rcp, rcm;
        const double rateC = rangerate(0.0, g.sat, g.vel, centre, nullptr, &rc, l, 1);
        rangerate(0.0, gp.sat, gp.vel, centre, nullptr, &rcp, l, 1);
        rangerate(0.0, gm.sat, gm.vel, centre, nullptr, &rcm, l, 1);
        EXPECT_NEAR(rateC, (rcp - rcm) / (2 * h), 1e-5);

        // Type 2: the range of the turned satellite, and its derivative at fixed tau.
        const double tau = range1 / kC;
        double range2, los2[3], r2p, r2m;
        const double rate2 = rangerate(tau, g.sat, g.vel, kRcv, rcvvel, &range2, los2, 2);
        rangerate(tau, gp.sat, gp.vel, rp, rcvvel, &r2p, l, 2);
        rangerate(tau, gm.sat, gm.vel, rm, rcvvel, &r2m, l, 2);
        // Both outer ranges use the tau of the middle epoch, because type 2 treats it as a
        // constant. The agreement can then be far closer than for type 1.
        EXPECT_NEAR(rate2, (r2p - r2m) / (2 * h), 1e-5) << "PRN " << r.eph.PRN;
        EXPECT_NEAR(range2, range1, 2e-3) << "PRN " << r.eph.PRN;
        EXPECT_NEAR(rate2, rate1, 2e-2) << "PRN " << r.eph.PRN;

        // No receiver velocity means a receiver at rest; the record form returns the same.
        const double zero[3] = {0, 0, 0};
        double a, b, la[3], lb[3];
        // Compared without tolerance: a null velocity has to give the very same rate as a zero
        // vector.
        EXPECT_EQ(rangerate(tau, g.sat, g.vel, kRcv, nullptr, &a, la, 2),
                  rangerate(tau, g.sat, g.vel, kRcv, zero, &b, lb, 2));
        const rangerate_t rec = rangerate(tau, g.sat, g.vel, kRcv, rcvvel, 2);
        EXPECT_EQ(rec.range, range2);
        EXPECT_EQ(rec.rate, rate2);
        EXPECT_EQ(rec.los[2], los2[2]);
    }
}

TEST(Ranges, UnknownRangeRateType) {
    const double s[3] = {2e7, 1e7, 1e7}, v[3] = {1, 2, 3}, r[3] = {6.4e6, 0, 0};
    // Marker values that an unknown type must leave in place. The returned 0.0 alone is no sign of
    // failure, since it is also a possible range rate.
    double range = 5.0, los[3] = {7, 8, 9};
    testing::internal::CaptureStderr();
    EXPECT_EQ(rangerate(0.07, s, v, r, nullptr, &range, los, 3), 0.0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), " rangerate:: unknown options. opt = 1 ~2\n");
    EXPECT_EQ(range, 5.0);
    EXPECT_EQ(los[0], 7.0);
}

TEST(Ranges, CycleMetreConversions) {
    EXPECT_DOUBLE_EQ(cycle2meterL1(1.0), 0.19029367279836487);
    EXPECT_DOUBLE_EQ(cycle2meterL2(1.0), 0.24421021342456825);
    // Exact comparison fixes the order of the arithmetic: multiply first, then divide. A
    // conversion with a wavelength computed beforehand could differ in the last bit.
    for (double x : {-1.5e7, -3.25, 0.0, 1.0, 123456789.125}) {
        EXPECT_EQ(meter2cycleL1(x), x * 1575.42e6 / 299792458.0);
        EXPECT_EQ(meter2cycleL2(x), x * 1227.60e6 / 299792458.0);
        EXPECT_EQ(cycle2meterL1(x), x * 299792458.0 / 1575.42e6);
        EXPECT_EQ(cycle2meterL2(x), x * 299792458.0 / 1227.60e6);
    }
}

namespace {

// Starts from an empty record and ties each pseudorange to its PRN, 20000005 for PRN 5, so that an
// entry moved later can be checked as a whole.
void setObs(_gnss_obs& obs, std::initializer_list<int> prns) {
    obs = _gnss_obs{};
    for (int p : prns) {
        gnss_obs_sat_t& s = obs.next();
        s.prn = p;
        s.sat = p - 1;
        s.freq[0].pr = 2e7 + p;
    }
}

// The counterpart for states: x carries the PRN, 5000 for PRN 5.
void setStates(gnss_svnav_list& list, std::initializer_list<int> prns) {
    list = gnss_svnav_list{};
    for (int p : prns) {
        gnss_svnav_t& s = list.next();
        s.prn = p;
        s.sat = p - 1;
        s.x = 1000.0 * p;
    }
}

// Works for observations and states alike, as both have count and data with a prn. The order of
// the entries is kept.
template <typename List>
std::vector<int> prnsOf(const List& list) {
    std::vector<int> out;
    for (int k = 0; k < list.count; ++k) out.push_back(list.data[k].prn);
    return out;
}

// Entries removed from a list must be reset to -1, not merely left behind the count, because sat =
// -1 marks a free entry.
template <typename List>
void expectFreeBeyondCount(const List& list) {
    for (int k = list.count; k < 32; ++k) {
        EXPECT_EQ(list.data[k].sat, -1) << k;
        EXPECT_EQ(list.data[k].prn, -1) << k;
    }
}

}  // namespace

TEST(CommonSatellites, Commonlist) {
    struct Case {
        std::initializer_list<int> obs, states;
        int result;
        // The PRNs left in the observations, in their original order.
        std::vector<int> kept;
    } cases[] = {
        {{1, 3, 5, 7}, {3, 5}, 2, {3, 5}},
        {{1, 3, 5}, {3, 5}, 2, {3, 5}},
        {{7, 5, 3}, {3, 9, 5, 7, 2}, 3, {7, 5, 3}},
        {{4, 6}, {}, 0, {}},
        {{}, {}, 0, {}},
        {{2, 4, 6}, {6, 4, 2}, 3, {2, 4, 6}},
    };
    for (const Case& c : cases) {
        _gnss_obs obs;
        gnss_svnav_list states;
        setObs(obs, c.obs);
        setStates(states, c.states);
        EXPECT_EQ(commonlist(obs, states), c.result);
        EXPECT_EQ(prnsOf(obs), c.kept);
        std::vector<int> keptStates = prnsOf(states);
        // Each list keeps its own order. Observations {7, 5, 3} with states {3, 9, 5, 7, 2} leave
        // the observations as they are and the states as {3, 5, 7}.
        std::vector<int> expectedStates;
        for (int p : c.states)
            if (std::find(c.kept.begin(), c.kept.end(), p) != c.kept.end()) expectedStates.push_back(p);
        EXPECT_EQ(keptStates, expectedStates);
        expectFreeBeyondCount(obs);
        expectFreeBeyondCount(states);
        // Moved entries keep all their fields.
        for (int k = 0; k < states.count; ++k) EXPECT_EQ(states.data[k].x, 1000.0 * states.data[k].prn);
        for (int k = 0; k < obs.count; ++k) EXPECT_EQ(obs.data[k].freq[0].pr, 2e7 + obs.data[k].prn);
    }
}

// A satellite survives only if every record has both its state and a finite L1 pseudorange. PRN 1
// has no observation in the second record, PRN 11 does not occur in the first, and PRNs 7 and 9
// have unusable pseudoranges, which leaves 3 and 5 in each list's own order.
TEST(CommonSatellites, Common1epoch) {
    _gps_data records[2];
    setObs(records[0].obs, {1, 3, 5, 7, 9});
    setStates(records[0].svnav, {9, 7, 5, 3, 1});
    setObs(records[1].obs, {3, 5, 7, 9, 11});
    setStates(records[1].svnav, {1, 3, 5, 7, 9, 11});
    records[1].obs.data[2].freq[0].pr = std::nan("");                             // PRN 7
    records[0].obs.data[4].freq[0].pr = std::numeric_limits<double>::infinity();  // PRN 9

    EXPECT_EQ(common1epoch(records, 2), 2);
    EXPECT_EQ(prnsOf(records[0].svnav), (std::vector<int>{5, 3}));
    EXPECT_EQ(prnsOf(records[0].obs), (std::vector<int>{3, 5}));
    EXPECT_EQ(prnsOf(records[1].svnav), (std::vector<int>{3, 5}));
    EXPECT_EQ(prnsOf(records[1].obs), (std::vector<int>{3, 5}));
    for (const _gps_data& r : records) {
        expectFreeBeyondCount(r.obs);
        expectFreeBeyondCount(r.svnav);
    }

    // One record: states with a finite L1 pseudorange; the pointer form does the same.
    _gps_data one;
    setObs(one.obs, {2, 4, 6});
    setStates(one.svnav, {6, 8, 2});
    // PRN 2 loses its pseudorange, PRN 4 has no state and PRN 8 no observation, so only PRN 6
    // remains.
    one.obs.data[0].freq[0].pr = std::nan("");
    _gps_data* p[1] = {&one};
    EXPECT_EQ(common1epoch(p, 1), 1);
    EXPECT_EQ(prnsOf(one.svnav), (std::vector<int>{6}));
    EXPECT_EQ(prnsOf(one.obs), (std::vector<int>{6}));
}

TEST(CommonSatellitesDeathTest, TooManyRecords) {
    // The array has a single null entry, so the count must be checked before any record is read.
    _gps_data* p[1] = {nullptr};
    EXPECT_DEATH(common1epoch(p, MAXSTA + 1), "MAXSTA>=n");
}
