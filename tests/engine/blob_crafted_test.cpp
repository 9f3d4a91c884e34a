// Receiver epochs and TRIVE records a receiver driver never produces but a library caller can:
// infinite observations and corrections, taken as absent as NaN ones are, and a PRN listed twice in
// one epoch, whose first entry alone counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "captured_output.h"
#include "engine/ppprtk_base.h"
#include "observation_entries.h"

namespace {

using corvane_test::addObservation;
using corvane_test::capture;
using corvane_test::Captured;
using pnt::v2::PPPRTKBase;

constexpr double kInf = std::numeric_limits<double>::infinity();

// The first nsv entries of PRN_SV in stored order; entries past nsv are not part of the list.
std::vector<int> prnList(const pnt::_gps_blob& b) { return std::vector<int>(b.PRN_SV, b.PRN_SV + b.nsv); }

// Twelve cases: each of the four observables of PRN 9 in turn is made absent, +infinity or
// -infinity while the other three stay valid. PRN 4 is ordinary and must come through untouched.
TEST(CraftedEpochArrays, InfiniteObservationDropsTheSatelliteAsNaNDoes) {
    for (int which = 0; which < 4; ++which) {
        for (double v : {kAbsent, kInf, -kInf}) {
            SCOPED_TRACE(std::to_string(which) + " " + std::to_string(v));
            double o[4] = {2.1e7, 2.1e7 + 2, -5.5, -4.25};
            o[which] = v;
            _gps_data d;
            addObservation(d, 4, 2e7, 2e7 + 1, 10.0, 8.0);
            addObservation(d, 9, o[0], o[1], o[2], o[3]);
            pnt::_gps_blob b;
            const Captured c = capture([&] { PPPRTKBase::convert(d, b, true, 1); });
            // Dropping for a bad value is silent, unlike dropping a repeated PRN, which writes a
            // line.
            EXPECT_EQ(c.out + c.err, "");
            EXPECT_EQ(prnList(b), std::vector<int>{4});
            // The three finite observables of PRN 9 are withheld together with the bad one.
            for (double x : {b.PRangeC1[8], b.PRangeP2[8], b.CPL1[8], b.CPL2[8]}) EXPECT_TRUE(std::isnan(x));
        }
    }
}

TEST(CraftedEpochArrays, RepeatedPRNKeepsItsFirstEntryWithOneLinePerRepeat) {
    _gps_data d;
    d.week = 2300;
    d.tow = 100;
    addObservation(d, 12, 2.2e7, 2.2e7 + 3, 100.5, 80.25);
    addObservation(d, 5, 2.0e7, 2.0e7 + 1, 7.0, 8.0);
    addObservation(d, 12, 2.3e7, 2.3e7, 1.0, 1.0);     // a second PRN 12 with other values
    // A PRN counts as seen from its first entry even when that entry is unusable, so the complete
    // second entry of PRN 9 is reported as a repeat and not used.
    addObservation(d, 9, kAbsent, 2.1e7, 1.0, 1.0);    // PRN 9 without a code: dropped as usual
    addObservation(d, 9, 2.1e7, 2.1e7, 1.0, 1.0);      // and its repeat does not stand in for it
    addObservation(d, 5, 2.0e7, 2.0e7 + 1, 7.0, 8.0);  // an identical copy
    addObservation(d, 30, 2.4e7, 2.4e7, 3.0, 4.0);
    pnt::_gps_blob b;
    const Captured c = capture([&] { PPPRTKBase::convert(d, b, false, 0); });
    // One line per repeat in input order. The identical copy of PRN 5 is reported like a differing
    // one, since the PRN alone decides.
    EXPECT_EQ(c.err,
              "PPPRTKSolver::convert :: repeated PRN 12 dropped\n"
              "PPPRTKSolver::convert :: repeated PRN 9 dropped\n"
              "PPPRTKSolver::convert :: repeated PRN 5 dropped\n");
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(prnList(b), (std::vector<int>{12, 5, 30}));
    EXPECT_EQ(b.PRangeC1[11], 2.2e7);
    EXPECT_EQ(b.PRangeP2[11], 2.2e7 + 3);
    EXPECT_EQ(b.CPL1[11], -100.5);
    EXPECT_TRUE(std::isnan(b.PRangeC1[8]));
    // The IODE matching rebuilds the list from the arrays: each PRN once.
    _gnss_ephemeris all, out;
    pnt::_ssr_blob ssr;
    // All slots start absent, so only the three PRNs set up in the loop below can match.
    std::fill(ssr.iode, ssr.iode + MAXGPS, kAbsent);
    std::fill(ssr.radial, ssr.radial + MAXGPS, kAbsent);
    for (int prn : {5, 12, 30}) {
        gnss_ephemeris_t e;
        e.PRN = prn;
        e.sat = prn - 1;
        e.IODE = 7;
        e.week = 2300;
        all.eph[prn - 1].push_back(e);
        ssr.iode[prn - 1] = 7;
        ssr.radial[prn - 1] = 0.1;
    }
    PPPRTKBase base;
    base.match(ssr, all, out, b);
    // Matching changes the order: the list comes back in ascending PRN, where the conversion had
    // kept input order 12, 5, 30.
    EXPECT_EQ(prnList(b), (std::vector<int>{5, 12, 30}));
}

// The same slant value at every node, so an infinite argument is met whichever node is read. The
// IODE is 20 + PRN, for example 28 for PRN 8.
trive_ssr_t ssrEntry(int prn, double stec) {
    trive_ssr_t s{};
    s.PRN = prn;
    s.sat = prn - 1;
    s.iode = 20 + prn;
    s.radial = 0.1;
    s.along = 0.2;
    s.cross = -0.3;
    s.c0 = 1.5;
    s.nstec = 32;
    for (int k = 0; k < 32; ++k) {
        s.stecGrid[k].gridId = static_cast<unsigned>(k + 1);
        s.stecGrid[k].stec = stec;
    }
    return s;
}

// Two stages are checked for each bad value: first the conversion of a record with a bad slant
// value, then the matching with a hand-filled blob that has a bad orbit correction or IODE.
TEST(CraftedSsrArrays, InfiniteIonosphereOrOrbitLeavesTheSatelliteAsNaNDoes) {
    for (double v : {kAbsent, kInf, -kInf}) {
        SCOPED_TRACE(v);
        _trive_data rec;
        rec.epoch = 1000;
        rec.ssr.next() = ssrEntry(3, 4.0);
        rec.ssr.next() = ssrEntry(8, v);
        for (auto& t : rec.trop) t.zwd = 0.1;
        PPPRTKBase base;
        pnt::_ssr_blob b;
        capture([&] { base.convert(rec, 35.5, 126.5, b, '1'); });  // node 1 as is
        EXPECT_EQ(b.iono[2], 4.0);
        // The IODE is kept although the corrections are withheld, as with an ionosphere value that
        // is missing.
        EXPECT_EQ(b.iode[7], 28);
        for (double x : {b.radial[7], b.along[7], b.cross[7], b.satclk[7], b.phaseL1[7], b.phaseL2[7]})
            EXPECT_TRUE(std::isnan(x));

        // An infinite orbit correction or IODE matches no ephemeris: the satellite leaves the epoch.
        _gnss_ephemeris all, out;
        // The ephemerides carry the IODEs 23, 28 and 31 that the blob below asks for, so only the
        // bad values can make a satellite fail.
        for (int prn : {3, 8, 11}) {
            gnss_ephemeris_t e;
            e.PRN = prn;
            e.sat = prn - 1;
            e.IODE = 20 + prn;
            e.week = 2300;
            all.eph[prn - 1].push_back(e);
        }
        pnt::_ssr_blob ssr;
        std::fill(ssr.iode, ssr.iode + MAXGPS, kAbsent);
        std::fill(ssr.radial, ssr.radial + MAXGPS, kAbsent);
        for (int prn : {3, 8, 11}) {
            ssr.iode[prn - 1] = 20 + prn;
            ssr.radial[prn - 1] = 0.1;
        }
        ssr.radial[7] = v;
        // PRN 11 keeps a valid orbit correction, so its IODE alone decides. An infinite double has
        // no defined conversion to int in C++, so the value has to be ruled out before it is
        // truncated for the comparison.
        ssr.iode[10] = v;
        _gps_data d;
        for (int prn : {3, 8, 11}) addObservation(d, prn, 2e7, 2e7, 1, 1);
        pnt::_gps_blob gps = PPPRTKBase::convert(d, false, 0);
        base.match(ssr, all, out, gps);
        // PRN 8 leaves through its orbit correction and PRN 11 through its IODE; both also end
        // with empty ephemeris lists.
        EXPECT_EQ(prnList(gps), std::vector<int>{3});
        EXPECT_TRUE(out.eph[7].empty() && out.eph[10].empty());
    }
}

}  // namespace
