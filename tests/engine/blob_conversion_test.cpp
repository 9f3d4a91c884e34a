// Receiver epoch and TRIVE record to per-PRN arrays, the quality values and IODE matching.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "captured_output.h"
#include "engine/grid_interpolation.h"
#include "engine/ppprtk_base.h"
#include "observation_entries.h"

namespace {

using corvane_test::addObservation;
using corvane_test::capture;
using corvane_test::Captured;
using pnt::v2::PPPRTKBase;

constexpr double kLambda1 = 0.19029367279836487;
constexpr double kLambda2 = 0.24421021342456825;

// Each output array has one slot per PRN at index PRN - 1, while PRN_SV is a packed list of the
// kept PRNs in input order. A satellite failing one check loses all its observables, so every PRN
// in the list has a full set of four.
TEST(EpochArrays, KeepsSatellitesWithAllFourObservables) {
    _gps_data d;
    d.week = 2300;
    d.tow = 1234.5;
    addObservation(d, 12, 2.2e7, 2.2e7 + 3, 100.5, 80.25);
    addObservation(d, 3, 2e7, 999, 1, 1);          // L2 pseudorange below 1000 m
    addObservation(d, 5, 1000, 1000, -7.0, -8.0);  // both exactly 1000 m: kept
    addObservation(d, 6, 2e7, 2e7, kAbsent, 1.0);  // no L1 phase
    addObservation(d, 40, 2e7, 2e7, 1.0, 1.0);     // no slot for PRN 40
    addObservation(d, 0, 2e7, 2e7, 1.0, 1.0);      // nor for PRN 0
    // With false the phases stay in cycles, and rounding 0 leaves their digits alone. The sign is
    // inverted in either unit, so the input 100.5 is stored as -100.5.
    pnt::_gps_blob b = PPPRTKBase::convert(d, false, 0);
    EXPECT_EQ(b.week, 2300.0);
    EXPECT_EQ(b.tow, 1234.5);
    ASSERT_EQ(b.nsv, 2);
    EXPECT_EQ(b.PRN_SV[0], 12);
    EXPECT_EQ(b.PRN_SV[1], 5);
    EXPECT_EQ(b.PRangeC1[11], 2.2e7);
    EXPECT_EQ(b.PRangeP2[11], 2.2e7 + 3);
    EXPECT_EQ(b.CPL1[11], -100.5);
    EXPECT_EQ(b.CPL2[11], -80.25);
    EXPECT_EQ(b.CPL1[4], 7.0);
    // Slot 0 belongs to PRN 1, which was never observed; slots 2 and 5 belong to PRNs 3 and 6,
    // which were dropped. Both kinds read as NaN, not zero.
    for (int k : {0, 2, 5}) {
        EXPECT_TRUE(std::isnan(b.PRangeC1[k])) << k;
        EXPECT_TRUE(std::isnan(b.CPL2[k])) << k;
    }

    // The form with an output argument, now with phases in metres: -100.5 cycles on L1 become
    // about -19.1245 m. The pseudoranges are not scaled.
    pnt::_gps_blob m;
    PPPRTKBase::convert(d, m, true, 0);
    EXPECT_DOUBLE_EQ(m.CPL1[11], -100.5 * kLambda1);
    EXPECT_DOUBLE_EQ(m.CPL2[11], -80.25 * kLambda2);
    EXPECT_EQ(m.PRangeC1[11], 2.2e7);
}

TEST(EpochArrays, PhaseRounding) {
    // Phases as stored in the blob (after the sign inversion), by rounding mode.
    const struct {
        double phase;
        int rounding;
        double expected;
    } cases[] = {
        {0.0016, 2, 0.002},      {0.0015, 2, 0.001},   {0.0015, 1, 0.002},  {-0.0015, 1, -0.002},
        {12.3456789, 1, 12.346}, {12.3454, 2, 12.345}, {0.0015, 0, 0.0015}, {0.0015, 3, 0.0015},
    };
    for (const auto& c : cases) {
        _gps_data d;
        // The phases go in negated because the conversion inverts them again; the table can then
        // list the stored values directly.
        addObservation(d, 9, 2e7, 2e7, -c.phase, -c.phase);
        const pnt::_gps_blob b = PPPRTKBase::convert(d, false, c.rounding);
        EXPECT_NEAR(b.CPL1[8], c.expected, 1e-12) << c.phase << " rounding " << c.rounding;
        EXPECT_NEAR(b.CPL2[8], c.expected, 1e-12);
    }
}

// A correction with a value at all 32 nodes and no biases. The radial part grows with the PRN, and
// the slant value grows by 0.01 per node, so node 13 holds stecAll + 0.12; a mixed-up satellite or
// node therefore changes the result.
trive_ssr_t ssrEntry(int prn, int iode, double stecAll) {
    trive_ssr_t s{};
    s.PRN = prn;
    s.sat = prn - 1;
    s.iode = iode;
    s.radial = 0.1 * prn;
    s.along = 0.2;
    s.cross = -0.3;
    s.c0 = 1.5;
    s.nstec = 32;
    for (int k = 0; k < 32; ++k) {
        // Node ids count from 1, array positions from 0.
        s.stecGrid[k].gridId = static_cast<unsigned>(k + 1);
        s.stecGrid[k].stec = stecAll + 0.01 * k;
    }
    return s;
}

// A record whose wet delay rises by 1 mm per node from 0.1 m at node 1, with the same hydrostatic
// delay everywhere. Satellites keep the order of the argument.
_trive_data recordWith(const std::vector<trive_ssr_t>& sats) {
    _trive_data r;
    r.epoch = 345600;
    for (const auto& s : sats) r.ssr.next() = s;
    for (int k = 0; k < 32; ++k) {
        r.trop[k].zhd = 2.3;
        r.trop[k].zwd = 0.1 + 0.001 * k;
    }
    return r;
}

// Only signal ids 0 (L1) and 11 (L2) reach the phase arrays. The third member of a bias is the one
// used, in metres, and is divided by the wavelength: 0.5 m on L2 is about 2.047 cycles.
TEST(SsrArrays, OrbitClockBiasesAndInterpolatedAtmosphere) {
    trive_ssr_t s3 = ssrEntry(3, 45, 4.0);
    s3.nbias = 3;
    s3.bias[0] = {0, 0.5, 0.19029367279836487};  // L1: one cycle
    s3.bias[1] = {11, 0.7, 0.5};
    s3.bias[2] = {0, 0.1, 0.38058734559672974};  // a later L1 bias overwrites: two cycles
    trive_ssr_t s40 = ssrEntry(40, 7, 1.0);
    trive_ssr_t s8 = ssrEntry(8, 12, 5.0);  // biases of other signals only
    s8.nbias = 3;
    s8.bias[0] = {1, 0.5, 0.19};
    s8.bias[1] = {2, 0.7, 0.24};
    s8.bias[2] = {12, 0.1, 0.3};
    // PRN 40 stands between the two usable satellites, so the checks on PRN 8 below also prove
    // that a rejected PRN does not end the loop over the record.
    const _trive_data rec = recordWith({s3, s40, s8});

    PPPRTKBase base;
    pnt::_ssr_blob b;
    const Captured c = capture([&] { base.convert(rec, 35.5, 126.5, b, '0'); });
    EXPECT_EQ(c.err, "PPPRTKSolver::convert :: not valid PRN 40\n");
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(b.epoch, 345600u);
    EXPECT_EQ(b.iode[2], 45);
    EXPECT_EQ(b.radial[2], 0.1 * 3);
    EXPECT_EQ(b.along[2], 0.2);
    EXPECT_EQ(b.cross[2], -0.3);
    EXPECT_EQ(b.satclk[2], 1.5);
    EXPECT_NEAR(b.phaseL1[2], 2.0, 1e-12);
    EXPECT_NEAR(b.phaseL2[2], 0.5 / kLambda2, 1e-12);
    EXPECT_FALSE(std::isnan(b.iono[7]));
    EXPECT_EQ(b.satclk[7], 1.5);
    EXPECT_TRUE(std::isnan(b.phaseL1[7]) && std::isnan(b.phaseL2[7])) << "signal ids other than 0 and 11";
    for (int k = 0; k < 32; ++k) {
        if (k == 2 || k == 7) continue;
        EXPECT_TRUE(std::isnan(b.radial[k]) && std::isnan(b.iode[k]) && std::isnan(b.iono[k])) << k;
    }
    // The same atmosphere as the grid interpolator gives at the position.
    pnt::v2::GridBasedInterpolator g;
    EXPECT_EQ(b.iono[2], g.interpolate(s3, 35.5, 126.5));
    EXPECT_EQ(b.trop, g.interpolate(rec, 35.5, 126.5));
    // The expected value is the mean of the wet delays at nodes 7, 8, 12 and 13: 0.1 + (0.006 +
    // 0.007 + 0.011 + 0.012) / 4 = 0.109 m. The hydrostatic 2.3 m does not enter trop.
    EXPECT_NEAR(b.trop, (rec.trop[6].zwd + rec.trop[7].zwd + rec.trop[11].zwd + rec.trop[12].zwd) / 4, 1e-12);

    pnt::_ssr_blob byValue;
    capture([&] { byValue = base.convert(rec, 35.5, 126.5, '0'); });
    EXPECT_EQ(byValue.iono[2], b.iono[2]);
}

TEST(SsrArrays, RepeatedConversionsMatchAFreshConverter) {
    // One converter over epochs whose node sets, positions and modes change must give, bit for
    // bit, what a converter that never converted before gives.
    trive_ssr_t gap = ssrEntry(5, 9, 3.0);
    gap.stecGrid[12].stec = 0.0;  // node 13 without a value: another set of nodes
    gap.stecGrid[19].stec = 0.0;
    const _trive_data full = recordWith({ssrEntry(3, 45, 4.0), ssrEntry(8, 12, 5.0)});
    _trive_data holes = recordWith({gap, ssrEntry(3, 45, 4.2)});
    holes.trop[12].zwd = 0.0;
    // The two records alternate, at first at one unchanged position, so any state carried over
    // from the previous step that no longer fits the nodes would show up as a difference.
    const struct {
        const _trive_data* rec;
        double lat, lon;
        char mode;
    } steps[] = {{&full, 36.5, 127.5, '0'},  {&holes, 36.5, 127.5, '0'}, {&full, 36.5, 127.5, '0'},
                 {&holes, 37.2, 126.4, 'z'}, {&full, 35.1, 128.9, '0'},  {&holes, 38.6, 131.2, '0'},
                 {&full, 36.5, 127.5, '4'},  {&holes, 36.5, 127.5, '0'}};
    PPPRTKBase kept;
    kept.m_gridList = {13, 14, 19, 20, 24, 25};
    for (const auto& step : steps) {
        PPPRTKBase fresh;
        // Both converters get the same node list; the only difference left between them is the
        // history of earlier conversions.
        fresh.m_gridList = kept.m_gridList;
        pnt::_ssr_blob a, b;
        capture([&] { kept.convert(*step.rec, step.lat, step.lon, a, step.mode); });
        capture([&] { fresh.convert(*step.rec, step.lat, step.lon, b, step.mode); });
        // Comparing bytes lets NaN slots count as equal, which a comparison with == would not. The
        // NaN check on PRN 3 below keeps two empty results from passing.
        EXPECT_EQ(std::memcmp(a.iono, b.iono, sizeof a.iono), 0) << step.lat << ' ' << step.mode;
        EXPECT_EQ(std::memcmp(&a.trop, &b.trop, sizeof a.trop), 0) << step.lat << ' ' << step.mode;
        EXPECT_FALSE(std::isnan(a.iono[2])) << step.lat << ' ' << step.mode;
    }
}

// Planar fields over the nodes (STEC per satellite, wet delay): every mode's value at the position is
// known without the interpolator, the plane's value there or the value of the chosen node.
TEST(SsrArrays, InterpolationModes) {
    // At the test position, 36.5 N 127.5 E, the plane is 0.3 * 0.5 - 0.2 * 0.5 = 0.05. The
    // automatic modes must therefore give 4.05 and 5.05 for the two satellites and 0.1225 m for
    // the wet delay.
    const auto plane = [](double lat, double lon) { return 0.3 * (lat - 36) - 0.2 * (lon - 127); };
    const auto stec = [&](double base, int node) {
        return base + plane(trive_grids[node - 1][0], trive_grids[node - 1][1]);
    };
    const auto zwd = [&](int node) {
        return 0.12 + 0.05 * plane(trive_grids[node - 1][0], trive_grids[node - 1][1]);
    };
    trive_ssr_t s3 = ssrEntry(3, 45, 0.0), s8 = ssrEntry(8, 12, 0.0);
    for (int k = 0; k < 32; ++k) {
        s3.stecGrid[k].stec = stec(4.0, k + 1);
        s8.stecGrid[k].stec = stec(5.0, k + 1);
    }
    _trive_data rec = recordWith({s3, s8});
    for (int k = 0; k < 32; ++k) rec.trop[k].zwd = zwd(k + 1);
    const double lat = 36.5, lon = 127.5;
    PPPRTKBase base;
    // Digits 1 to 9 name nodes 1 to 9 and letters continue from a = 10 to w = 32, in either case,
    // so K is node 20. The characters 0, x and z are outside that range and select automatic
    // interpolation.
    const struct {
        char mode;
        int node;  // 0: automatic
    } cases[] = {{'0', 0}, {'x', 0},  {'Z', 0},  {'z', 0},  {'1', 1},
                 {'9', 9}, {'a', 10}, {'w', 32}, {'W', 32}, {'K', 20}};
    for (const auto& c : cases) {
        pnt::_ssr_blob b;
        const Captured out = capture([&] { b = base.convert(rec, lat, lon, c.mode); });
        if (c.node == 0) {
            EXPECT_NEAR(b.iono[2], 4.0 + plane(lat, lon), 1e-12) << c.mode;
            EXPECT_NEAR(b.iono[7], 5.0 + plane(lat, lon), 1e-12) << c.mode;
            EXPECT_NEAR(b.trop, 0.12 + 0.05 * plane(lat, lon), 1e-12) << c.mode;
            EXPECT_EQ(out.out, "") << c.mode;
        } else {
            // Exact equality, because a single-node mode passes the node's value on without
            // arithmetic.
            EXPECT_EQ(b.iono[2], stec(4.0, c.node)) << c.mode;
            EXPECT_EQ(b.iono[7], stec(5.0, c.node)) << c.mode;
            EXPECT_EQ(b.trop, zwd(c.node)) << c.mode;
            const std::string line = "IONO-Single: " + std::to_string(c.node) + "\n";
            // This record of two satellites gives the line exactly twice in a single-node mode;
            // the automatic modes above print nothing.
            EXPECT_EQ(out.out, line + line) << c.mode;
        }
    }
    // A grid list for 'z' and 'Z': the surface through the listed nodes holds the plane too.
    base.m_gridList = {13, 14, 19, 20, 24, 25};
    for (char mode : {'z', 'Z'}) {
        const pnt::_ssr_blob b = base.convert(rec, lat, lon, mode);
        EXPECT_NEAR(b.iono[2], 4.0 + plane(lat, lon), 1e-12) << mode;
        EXPECT_NEAR(b.iono[7], 5.0 + plane(lat, lon), 1e-12) << mode;
        EXPECT_NEAR(b.trop, 0.12 + 0.05 * plane(lat, lon), 1e-12) << mode;
    }
}

TEST(SsrArrays, NoIonosphereKeepsOnlyTheIode) {
    trive_ssr_t s = ssrEntry(4, 77, 3.0);
    s.nstec = 2;  // only nodes 1 and 2: the cell around 36.5 N 127.5 E has no value
    s.nbias = 1;
    // This bias alone would give an L1 phase of about 0.53 cycles. NaN is expected below because a
    // satellite without an ionosphere value has its other corrections withheld too.
    s.bias[0] = {0, 0.0, 0.1};
    const _trive_data rec = recordWith({s});
    PPPRTKBase base;
    pnt::_ssr_blob b;
    capture([&] { b = base.convert(rec, 36.5, 127.5, '0'); });
    EXPECT_EQ(b.iode[3], 77);
    for (double v : {b.radial[3], b.along[3], b.cross[3], b.satclk[3], b.phaseL1[3], b.phaseL2[3], b.iono[3]})
        EXPECT_TRUE(std::isnan(v));
}

// Ids are PRNs and select slot id - 1; ids 40 and 64 have no slot among the 32 and must not be
// written. The arrays start uninitialised, so the NaN checks also show that the call fills unused
// slots.
TEST(SsrArrays, QualityValuesBySatelliteId) {
    _trive_data rec;
    rec.nsat = 4;
    const int ids[] = {1, 7, 40, 64};
    const double values[4][2] = {{0.0, 0.25}, {0.125, 0.0}, {9, 9}, {8, 8}};
    for (int i = 0; i < 4; ++i) {
        rec.satIds[i] = ids[i];
        rec.satValues[i][0] = values[i][0];
        rec.satValues[i][1] = values[i][1];
    }
    double bias[32], sigma[32];
    PPPRTKBase base;
    base.convert(rec, bias, sigma);
    // An exact zero is replaced by 2.2204e-16, about the double machine epsilon, so a reported
    // value stays distinct from zero.
    EXPECT_EQ(bias[0], 2.2204e-16);
    EXPECT_EQ(sigma[0], 0.25);
    EXPECT_EQ(bias[6], 0.125);
    EXPECT_EQ(sigma[6], 2.2204e-16);
    for (int k : {1, 2, 31}) EXPECT_TRUE(std::isnan(bias[k]) && std::isnan(sigma[k])) << k;
}

gnss_ephemeris_t eph(int prn, int iode, double toe) {
    gnss_ephemeris_t e;
    e.PRN = prn;
    e.sat = prn - 1;
    e.IODE = iode;
    e.week = 2300;
    e.toe = toe;
    return e;
}

TEST(IodeMatching, CopiesOnlyMatchingEphemerides) {
    _gnss_ephemeris all;
    // Two ephemerides of PRN 7 differ in IODE; only the one with 45 may be copied, whatever its
    // place in the list.
    all.eph[6] = {eph(7, 44, 0), eph(7, 45, 7200)};
    all.eph[2] = {eph(3, 10, 0)};
    all.eph[9] = {eph(10, 99, 0)};
    pnt::_ssr_blob ssr;
    for (int k = 0; k < 32; ++k) ssr.iode[k] = ssr.radial[k] = kAbsent;
    ssr.iode[6] = 45.0;
    ssr.radial[6] = 0.1;
    ssr.iode[2] = 10.7;  // truncated to 10
    ssr.radial[2] = kAbsent;
    ssr.iode[9] = 98;
    ssr.radial[9] = 0.2;

    PPPRTKBase base;
    _gnss_ephemeris out;
    // Leftover content in the output: the list of PRN 21 must be gone after the call, while span,
    // which is not part of the lists, must survive.
    out.eph[20] = {eph(21, 1, 0)};
    out.span = 86400;
    base.match(ssr, all, out);
    ASSERT_EQ(out.eph[6].size(), 1u);
    EXPECT_EQ(out.eph[6][0].IODE, 45);
    ASSERT_EQ(out.eph[2].size(), 1u) << "the three-argument form does not look at the orbit";
    EXPECT_TRUE(out.eph[9].empty());
    EXPECT_TRUE(out.eph[20].empty()) << "the output lists are emptied first";
    EXPECT_EQ(out.span, 86400);

    // Four-argument form: unmatched PRNs leave the GPS blob.
    _gps_data d;
    for (int prn : {3, 7, 10, 15}) addObservation(d, prn, 2e7, 2e7, 1, 1);
    pnt::_gps_blob gps = PPPRTKBase::convert(d, false, 0);
    // PRN 7 alone passes. PRN 3 matches by IODE but lacks an orbit correction, PRN 10 has IODE 98
    // against 99, and PRN 15 has no correction at all. The output still holds PRN 3 from the
    // previous call, so this form has to empty the lists as well.
    base.match(ssr, all, out, gps);
    EXPECT_TRUE(out.eph[2].empty()) << "PRN 3 has no orbit correction";
    EXPECT_EQ(gps.nsv, 1);
    EXPECT_EQ(gps.PRN_SV[0], 7);
    // Slots of PRNs 3, 10 and 15: the observables are wiped along with the list entry, which keeps
    // the arrays and PRN_SV in agreement.
    for (int k : {2, 9, 14}) {
        EXPECT_TRUE(std::isnan(gps.PRangeC1[k]) && std::isnan(gps.PRangeP2[k]) && std::isnan(gps.CPL1[k]) &&
                    std::isnan(gps.CPL2[k]))
            << k;
    }
    EXPECT_EQ(gps.PRangeC1[6], 2e7);

    // The table forms change nothing.
    ndarray<double> table(2, 3), matched(1, 1);
    matched[0] = 5;
    base.match(ssr, table, matched);
    base.match(ssr, table, matched, gps);
    EXPECT_EQ(matched[0], 5);
    EXPECT_EQ(gps.nsv, 1);
}

}  // namespace
