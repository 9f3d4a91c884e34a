// Zero-differencer: screening, shapes, pivot rules, design-matrix pattern, weights, each term of Z
// with its sign, messages, DOPs against RTKLIB's dops(), and the two-highest pick.
#include "ppprtk/zero_differencer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/ssr2osr_converter.h"
#include "model_fixture.h"
#include "rtklib_reference.h"

namespace {

using pnt::v2::PivotManager;
using pnt::v2::ZeroDifferencer;
using ppprtk_test::Epoch;
using ppprtk_test::makeEpoch;
using ppprtk_test::Satellite;

// Stands for a missing value in the per-PRN arrays. NaN compares unequal even to itself, so a test
// for it cannot be written with ==.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Reads the kept PRNs in the order the model uses: entry s of m_prns is the satellite of row s in
// each block of H and Z. Entries from m_nsv on are not part of the current epoch and are left out.
std::vector<int> keptPRNs(const ZeroDifferencer& zd) {
    return std::vector<int>(zd.m_prns, zd.m_prns + zd.m_nsv);
}

// Three satellites: PRN 3 highest.
std::vector<Satellite> threeSats() { return {{3, 10, 70}, {7, 120, 40}, {12, 250, 25}}; }

// Spoils one input of PRN 7 at a time and expects that satellite alone to go, with PRN 3 still the
// pivot. The per-PRN arrays are indexed by PRN - 1, so PRN 7 is element 6. Input from the
// receiver, the SSR and the single-point solution is screened alike, since a single NaN let
// through would spread into Z.
TEST(ZeroDifferencerScreening, EachMissingOrUnusableInputDropsTheSatellite) {
    struct Case {
        const char* name;
        std::function<void(Epoch&)> spoil;  // spoils PRN 7
    };
    // The mask in force is the default of 10 degrees, and an elevation equal to it is already too
    // low. The value 355 must first be turned into -5; compared as stored, it would pass the mask.
    const Case cases[] = {
        {"C1", [](Epoch& e) { e.gps.PRangeC1[6] = kNaN; }},
        {"P2", [](Epoch& e) { e.gps.PRangeP2[6] = kNaN; }},
        {"L1", [](Epoch& e) { e.gps.CPL1[6] = kNaN; }},
        {"L2", [](Epoch& e) { e.gps.CPL2[6] = kNaN; }},
        {"elevation NaN", [](Epoch& e) { e.spp.elevation[6] = kNaN; }},
        {"elevation at the mask", [](Epoch& e) { e.spp.elevation[6] = 10.0; }},
        {"below the horizon, signed", [](Epoch& e) { e.spp.elevation[6] = -5.0; }},
        {"below the horizon, plus 360", [](Epoch& e) { e.spp.elevation[6] = 355.0; }},
        {"no SSR orbit", [](Epoch& e) { e.ssr.radial[6] = kNaN; }},
        {"wind-up NaN", [](Epoch& e) { e.spp.windup[6] = kNaN; }},
        {"receiver antenna NaN", [](Epoch& e) { e.spp.rcvApc2[6] = kNaN; }},
        {"satellite antenna NaN", [](Epoch& e) { e.spp.satApc1[6] = kNaN; }},
        {"SSR ionosphere NaN", [](Epoch& e) { e.ssr.iono[6] = kNaN; }},
        {"SSR phase bias NaN", [](Epoch& e) { e.ssr.phaseL2[6] = kNaN; }},
        {"SSR clock NaN", [](Epoch& e) { e.ssr.satclk[6] = kNaN; }},
        {"line of sight NaN", [](Epoch& e) { e.spp.los[6][1] = kNaN; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Epoch e = makeEpoch(threeSats());
        c.spoil(e);
        // A new object per case keeps each one a first epoch, where the highest satellite is
        // chosen whatever its lock count.
        ZeroDifferencer zd;
        EXPECT_EQ(zd.process(&e.gps, &e.ssr, &e.spp), 3);
        EXPECT_EQ(keptPRNs(zd), (std::vector<int>{3, 12}));
        // Two satellites remain with five rows each, so 10 rows. A dropped satellite leaves no
        // empty rows behind.
        EXPECT_EQ(zd.m_results.H.size(0), 10);
    }
    // Just above the mask, and a positive elevation stored as is, are kept.
    Epoch e = makeEpoch(threeSats());
    // The counterpart of the case at the mask: a millionth of a degree above 10 is enough, which
    // pins the comparison as strict.
    e.spp.elevation[6] = 10.000001;
    ZeroDifferencer zd;
    zd.process(&e.gps, &e.ssr, &e.spp);
    EXPECT_EQ(keptPRNs(zd), (std::vector<int>{3, 7, 12}));
}

// Appends PRNs 0 and 33 to the three good ones, just outside either end of the range. As PRN - 1
// is the array index, they would address elements -1 and 32, so they must be skipped before any
// per-PRN array is read.
TEST(ZeroDifferencerScreening, PRNOutsideTheRangeIsSkippedWithOneLine) {
    Epoch e = makeEpoch(threeSats());
    e.gps.nsv = 5;
    e.gps.PRN_SV[3] = 0;
    e.gps.PRN_SV[4] = 33;
    ZeroDifferencer zd;
    testing::internal::CaptureStderr();
    EXPECT_EQ(zd.process(&e.gps, &e.ssr, &e.spp), 3);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "ZeroDifferencer::screenObservations: PRN 0 outside 1..32 skipped\n"
              "ZeroDifferencer::screenObservations: PRN 33 outside 1..32 skipped\n");
    EXPECT_EQ(keptPRNs(zd), (std::vector<int>{3, 7, 12}));
    // Element 0 belongs to PRN 1, which is not in this sky. Its count must stay 0 when the bad
    // PRNs are passed over.
    EXPECT_EQ(zd.m_results.lockCount[0], 0u);
}

// Calls the overload that takes bare arrays, which has no parameters for the SSR and single-point
// structures, so the two pointers are set by hand first. EXPECT_DEATH runs the call in a child
// process and passes only if that process dies with the given text on stderr.
TEST(ZeroDifferencerScreening, MoreThanThirtyTwoSatellitesEndTheProgram) {
    Epoch e = makeEpoch(threeSats());
    ZeroDifferencer zd;
    zd.m_ssrBlob = &e.ssr;
    zd.m_sppResults = &e.spp;
    int prns[33] = {};
    EXPECT_DEATH(zd.process(33, prns, e.gps.PRangeC1, e.gps.PRangeP2, e.gps.CPL1, e.gps.CPL2, e.ssr.radial),
                 "nsv<=MAXGPS");
}

// The state count is 7 common states, n ionosphere states and 2(n - 1) ambiguities, as the pivot
// has none: 3n + 5 in all. One satellite gives 5 rows, 8 states and an empty ambiguity index; 32
// satellites give 160 rows and 101 states.
TEST(ZeroDifferencerShapes, RowsStatesAndDescriptionForOneTwoAndThirtyTwoSatellites) {
    for (int n : {1, 2, 32}) {
        SCOPED_TRACE(n);
        Epoch e = makeEpoch(ppprtk_test::spreadSky(n));
        ZeroDifferencer zd;
        EXPECT_GE(zd.process(&e.gps, &e.ssr, &e.spp), 1);
        const auto& r = zd.m_results;
        EXPECT_EQ(r.nsv, n);
        EXPECT_EQ(r.H.size(0), 5 * n);
        EXPECT_EQ(r.H.size(1), 3 * n + 5);
        EXPECT_EQ(r.Z.size(0), 5 * n);
        EXPECT_EQ(r.Z.size(1), 1);
        EXPECT_EQ(r.W.size(1), 5 * n);
        EXPECT_EQ(r.R.size(1), 5 * n);
        EXPECT_EQ(r.stateVectorDescription.size(0), 3 * n + 5);
        EXPECT_EQ(r.stateVectorDescription.size(1), 6);
        EXPECT_EQ(r.ionoStateIndex.size(), n);
        EXPECT_EQ(r.ambiguityStateIndex.size(), 2 * (n - 1));
        // Runs over every element of the description: an entry still at -1 would mean that a state
        // was not fully described.
        for (int k = 0; k < r.stateVectorDescription.size(); ++k) EXPECT_NE(r.stateVectorDescription[k], -1);
    }
}

// The input order must not reach the model, because rows, states and descriptions are all matched
// by position. PRN 9 is the highest and becomes the pivot, from the middle of the ascending list,
// so the gap it leaves in the ambiguity states shows.
TEST(ZeroDifferencerShapes, DescendingPRNsComeOutAscending) {
    Epoch e = makeEpoch({{20, 0, 30}, {9, 90, 60}, {4, 180, 50}, {2, 270, 20}});
    ZeroDifferencer zd;
    EXPECT_EQ(zd.process(&e.gps, &e.ssr, &e.spp), 9);
    EXPECT_EQ(keptPRNs(zd), (std::vector<int>{2, 4, 9, 20}));
    const auto& D = zd.m_results.stateVectorDescription;
    const int n = 4;
    // Ionosphere states in PRN order, then N1 and N2 of 2, 4, 20 (pivot 9 left out).
    const int expectedPRN[] = {2, 4, 9, 20, 2, 4, 20, 2, 4, 20};
    // Column 4 holds the position among all kept satellites, pivot included. PRN 20 therefore
    // keeps position 3 in its ambiguity states, although it is only the third satellite there.
    const int expectedPos[] = {0, 1, 2, 3, 0, 1, 3, 0, 1, 3};
    for (int j = 0; j < 10; ++j) {
        EXPECT_EQ(D(7 + j, 3), expectedPRN[j]) << j;
        EXPECT_EQ(D(7 + j, 4), expectedPos[j]) << j;
    }
    // The C1 row of satellite s carries minus the line of sight of the s-th PRN.
    for (int s = 0; s < n; ++s)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(zd.m_results.H(s, c), -e.spp.los[expectedPRN[s] - 1][c]);
}

// Rebuilds H element by element from the layout rules and compares it with the model, zeros
// included, so a stray coefficient fails as well as a missing one. The comparison is exact because
// each expected coefficient is a constant, a stored factor or a stored line-of-sight component, at
// most with its sign changed.
TEST(ZeroDifferencerModel, DesignMatrixPatternAndDescription) {
    Epoch e = makeEpoch(ppprtk_test::spreadSky(6));
    ZeroDifferencer zd;
    const int pivot = zd.process(&e.gps, &e.ssr, &e.spp);
    const auto& r = zd.m_results;
    const int n = 6, ns = 3 * n + 5;
    const double l1 = zd.m_lambda1, l2 = zd.m_lambda2, f1 = zd.m_ionoFactor1, f2 = zd.m_ionoFactor2;
    // The pivot is returned as a PRN, but the layout depends on its position among the kept
    // satellites, so that is looked up here.
    int p = -1;
    for (int s = 0; s < n; ++s)
        if (zd.m_prns[s] == pivot) p = s;
    ASSERT_GE(p, 0);
    const int types[] = {30, 31, 32, 10, 11, 13, 14};
    for (int j = 0; j < ns; ++j) {
        EXPECT_EQ(r.stateVectorDescription(j, 0), j);
        EXPECT_EQ(r.stateVectorDescription(j, 2), 0);
        EXPECT_EQ(r.stateVectorDescription(j, 5), 0);
        const int t = r.stateVectorDescription(j, 1);
        // With n = 6 the ionosphere states take columns 7 to 12, the N1 states 13 to 17 and the N2
        // states 18 to 22. The two ambiguity groups have n - 1 columns each.
        const int expected = j < 7 ? types[j] : j < 7 + n ? 16 : j < 7 + 2 * n - 1 ? 17 : 18;
        EXPECT_EQ(t, expected) << j;
    }
    for (int s = 0; s < n; ++s) {
        const int prn = zd.m_prns[s];
        // Satellites after the pivot move up one place. With the pivot at position 2, satellite 3
        // uses offset 2. For the pivot itself k has no meaning, and the s != p conditions below
        // keep it from being used.
        const int k = s < p ? s : s - 1;  // ambiguity column offset of a non-pivot satellite
        // The rows come in blocks over all satellites: C1, P2, L1, L2, then one ionosphere
        // constraint per satellite. Row b * n + s is thus satellite s in block b.
        for (int b = 0; b < 5; ++b) {
            const int row = b * n + s;
            for (int j = 0; j < ns; ++j) {
                double expected = 0;
                if (b < 4 && j < 3) expected = -e.spp.los[prn - 1][j];
                if (b < 4 && j == 3) expected = 1;
                if (b == 1 && j == 4) expected = 1;
                // Columns 5 and 6 are common to all satellites of one phase block, and for the
                // pivot they are the only phase terms. They therefore take up the pivot's
                // ambiguity, and the other satellites' ambiguity states are relative to it.
                if (b == 2 && j == 5) expected = l1;
                if (b == 3 && j == 6) expected = l2;
                // The ionosphere delays the code and advances the phase by the same amount, hence
                // the opposite signs. The second frequency is scaled by f2, and the constraint row
                // observes the state itself with coefficient 1.
                if (j == 7 + s) expected = b == 0 ? f1 : b == 1 ? f2 : b == 2 ? -f1 : b == 3 ? -f2 : 1.0;
                if (s != p && b == 2 && j == 7 + n + k) expected = l1;
                if (s != p && b == 3 && j == 7 + 2 * n - 1 + k) expected = l2;
                EXPECT_EQ(r.H(row, j), expected) << "row " << row << " col " << j;
            }
            // The constraint pulls each ionosphere state towards 0. The SSR slant value is already
            // taken off in the observation rows, so the state holds only what remains.
            if (b == 4) {
                EXPECT_EQ(r.Z[row], 0.0);
            }
        }
    }
    // All N1 states come before all N2 states in the index, so element n - 1 is the first N2
    // state. With n = 6, element 0 is column 13 and element 5 is column 18.
    EXPECT_EQ(r.ambiguityStateIndex[0], 7 + n);
    EXPECT_EQ(r.ambiguityStateIndex[n - 1], 7 + 2 * n - 1);
    for (int s = 0; s < n; ++s) EXPECT_EQ(r.ionoStateIndex[s], 7 + s);
}

// Compares Z itself, not a difference of two runs. It therefore relies on makeEpoch giving
// observations that equal the model, with the optional terms at zero.
TEST(ZeroDifferencerModel, EachTermEntersZWithItsSign) {
    // Each case sets one term of PRN 7 (position 1 of 3) and gives the change of its C1, P2, L1,
    // L2 rows. Unit values, except where a factor shows the scaling.
    const double l1 = ZeroDifferencer{}.m_lambda1, l2 = ZeroDifferencer{}.m_lambda2;
    // About 1.647, the squared ratio of the L1 and L2 frequencies: one metre of ionosphere on L1
    // is 1.647 m on L2.
    const double g = ZeroDifferencer{}.m_ionoFactor2;
    struct Case {
        const char* name;
        std::function<void(Epoch&)> set;
        double c1, p2, L1, L2;
    };
    // Z is observed minus modelled, so an added metre of observation gives +1 and an added metre
    // of modelled range gives -1. A satellite clock shortens the modelled value and so gives +1.
    // Terms held in cycles appear multiplied by the wavelength, and only in the phase rows. The
    // three orbit components have different factors, so swapped axes would show.
    const Case cases[] = {
        {"C1", [](Epoch& e) { e.gps.PRangeC1[6] += 1; }, 1, 0, 0, 0},
        {"P2", [](Epoch& e) { e.gps.PRangeP2[6] += 1; }, 0, 1, 0, 0},
        {"L1", [](Epoch& e) { e.gps.CPL1[6] += 1; }, 0, 0, 1, 0},
        {"L2", [](Epoch& e) { e.gps.CPL2[6] += 1; }, 0, 0, 0, 1},
        {"range", [](Epoch& e) { e.spp.range[6] += 1; }, -1, -1, -1, -1},
        {"relativistic delay", [](Epoch& e) { e.spp.relativisticDelay[6] = 1; }, -1, -1, -1, -1},
        {"slant hydrostatic delay", [](Epoch& e) { e.spp.slantZHD[6] = 1; }, -1, -1, -1, -1},
        {"satellite clock", [](Epoch& e) { e.spp.satclk[6] = 1; }, 1, 1, 1, 1},
        {"receiver PCV", [](Epoch& e) { e.spp.rcvApv[6] = 1; }, -1, -1, -1, -1},
        {"receiver L1 offset", [](Epoch& e) { e.spp.rcvApc1[6] = 1; }, -1, 0, -1, 0},
        {"receiver L2 offset", [](Epoch& e) { e.spp.rcvApc2[6] = 1; }, 0, -1, 0, -1},
        {"satellite L1 offset", [](Epoch& e) { e.spp.satApc1[6] = 1; }, 1, 0, 1, 0},
        {"satellite L2 offset", [](Epoch& e) { e.spp.satApc2[6] = 1; }, 0, 1, 0, 1},
        {"wind-up (cycles)", [](Epoch& e) { e.spp.windup[6] = 1; }, 0, 0, -l1, -l2},
        {"SSR radial", [](Epoch& e) { e.ssr.radial[6] = 1; }, 0.9, 0.9, 0.9, 0.9},
        {"SSR along", [](Epoch& e) { e.ssr.along[6] = 1; }, -0.3, -0.3, -0.3, -0.3},
        {"SSR cross", [](Epoch& e) { e.ssr.cross[6] = 1; }, 0.2, 0.2, 0.2, 0.2},
        {"SSR clock", [](Epoch& e) { e.ssr.satclk[6] = 1; }, 1, 1, 1, 1},
        {"SSR L1 phase bias (cycles)", [](Epoch& e) { e.ssr.phaseL1[6] = 1; }, 0, 0, l1, 0},
        {"SSR L2 phase bias (cycles)", [](Epoch& e) { e.ssr.phaseL2[6] = 1; }, 0, 0, 0, l2},
        {"SSR slant ionosphere", [](Epoch& e) { e.ssr.iono[6] = 1; }, -1, -g, 1, g},
        {"SSR zenith wet delay x mapping",
         [](Epoch& e) {
             // 0.5 times 2 makes one metre of slant delay. Neither factor is 1, so leaving out the
             // mapping would give -0.5 and fail.
             e.ssr.trop = 0.5;
             e.spp.mfw[6] = 2;
         },
         -1, -1, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Epoch e = makeEpoch(threeSats());
        c.set(e);
        ZeroDifferencer zd;
        ASSERT_EQ(zd.process(&e.gps, &e.ssr, &e.spp), 3);
        const auto& Z = zd.m_results.Z;
        // PRN 7 is the middle satellite of three, so its rows are 1, 4, 7, 10 and 13. A mix-up of
        // satellite and block order would land on another row.
        const int n = 3, s = 1;
        // Near 2e7 m, the size of a GPS range, neighbouring doubles lie almost 4e-9 m apart. A
        // unit term cannot be expected back exactly after such ranges have been subtracted.
        EXPECT_NEAR(Z[s], c.c1, 1e-8);
        EXPECT_NEAR(Z[n + s], c.p2, 1e-8);
        EXPECT_NEAR(Z[2 * n + s], c.L1, 1e-8);
        EXPECT_NEAR(Z[3 * n + s], c.L2, 1e-8);
        EXPECT_EQ(Z[4 * n + s], 0.0);
    }
}

// One satellite at 40 degrees makes s2 about 0.413. In mode 1 the code weight is 11.11 * 0.413,
// about 4.59; in mode 3 the code takes the fourth power of the sine and the phase the square. The
// ionosphere weight follows the square of the sine in each mode tried, even where code and phase
// get no weight.
TEST(ZeroDifferencerModel, WeightModesAndIonosphereWeights) {
    const double el = 40.0;
    const double s2 = std::pow(std::sin(el * 3.141592653589793 / 180.0), 2);
    struct Case {
        int mode;
        double code, phase;  // factors on 1/sigma^2
    };
    const Case cases[] = {{0, 1, 1},        {1, s2, s2}, {2, s2 * s2, s2 * s2},
                          {3, s2 * s2, s2}, {4, 0, 0},   {-1, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Epoch e = makeEpoch({{5, 0, el}});
        ZeroDifferencer zd;
        zd.m_weightMode = c.mode;  // set directly: configure refuses modes outside 0..3
        ASSERT_EQ(zd.process(&e.gps, &e.ssr, &e.spp), 5);
        const auto& W = zd.m_results.W;
        const auto& R = zd.m_results.R;
        const double wc = 1 / (0.3 * 0.3), wp = 1 / (0.003 * 0.003), wi = 1 / (0.1 * 0.1);
        EXPECT_NEAR(W[0], wc * c.code, 1e-9 * wc);
        EXPECT_NEAR(W[1], wc * c.code, 1e-9 * wc);
        EXPECT_NEAR(W[2], wp * c.phase, 1e-9 * wp);
        EXPECT_NEAR(W[3], wp * c.phase, 1e-9 * wp);
        EXPECT_NEAR(W[4], wi * s2, 1e-9 * wi);
        // R holds the variances, the reciprocals of W. A weight of 0 must come out as an infinite
        // variance, and the other entries must match 1 / W.
        for (int k = 0; k < 5; ++k) {
            if (W[k] == 0)
                EXPECT_TRUE(std::isinf(R[k]));
            else
                EXPECT_DOUBLE_EQ(R[k], 1 / W[k]);
        }
    }
}

TEST(ZeroDifferencerModel, ElevationStoredPlus360WeighsAsTheSignedAngle) {
    // A satellite below the horizon (under a mask below it) weighs the same in either convention.
    Epoch a = makeEpoch({{5, 0, 20.0}, {6, 90, 50}});
    ZeroDifferencer za;
    za.configure({.elevationMask = -30.0});
    // Both epochs come from one sky and differ only in how the elevation of PRN 5 is written. The
    // mask of -30 lets that satellite through, and PRN 6 at 50 degrees is the pivot in both.
    Epoch b = a;
    a.spp.elevation[4] = -10.0;
    b.spp.elevation[4] = 350.0;
    ZeroDifferencer zb;
    zb.configure({.elevationMask = -30.0});
    ASSERT_EQ(za.process(&a.gps, &a.ssr, &a.spp), 6);
    ASSERT_EQ(zb.process(&b.gps, &b.ssr, &b.spp), 6);
    // Covers the five rows of both satellites. Equality can be exact because 350 - 360 is exactly
    // -10 in floating point, so both epochs end up with the same angle.
    for (int k = 0; k < 10; ++k) EXPECT_EQ(za.m_results.W[k], zb.m_results.W[k]);
}

// Checks the choice of pivot when lock counts carry over from one epoch to the next. The first
// epoch ignores both limits and takes the highest satellite; later epochs consider only satellites
// that meet the lock and elevation limits. A satellite that is not observed in a step is simply
// absent from its list.
TEST(ZeroDifferencerPivot, RulesOverEpochs) {
    // Each case runs a few epochs; elevations by PRN for every epoch (0 = not observed).
    struct Step {
        std::vector<Satellite> sats;
        // The PRN expected from process, or -1 when no satellite meets the limits.
        int pivot;
    };
    struct Case {
        const char* name;
        unsigned lock;
        double minElevation;
        std::vector<Step> steps;
    };
    // With a lock limit of 1, a satellite is passed over in the epoch where it appears and can be
    // chosen in the next one. So PRN 3 at 80 degrees loses to PRN 1 at first and wins an epoch
    // later. In the gap case PRN 2 misses the third epoch, is treated as new in the fourth and
    // returns as pivot in the fifth.
    const Case cases[] = {
        {"first epoch: highest, even below the pivot elevation limit",
         10,
         30,
         {{{{1, 0, 20}, {2, 90, 25}, {3, 180, 15}}, 2}}},
        {"first epoch tie: the lower PRN", 10, 30, {{{{8, 0, 40}, {4, 90, 40}, {9, 180, 10}}, 4}}},
        {"one satellite", 10, 30, {{{{17, 0, 12}}, 17}}},
        {"later: short lock passed over for long lock",
         1,
         10,
         {{{{1, 0, 40}, {2, 90, 30}}, 1},
          {{{1, 0, 40}, {2, 90, 30}, {3, 180, 80}}, 1},
          {{{1, 0, 40}, {2, 90, 30}, {3, 180, 80}}, 3}}},
        {"later: elevation limit", 0, 35, {{{{1, 0, 40}, {2, 90, 30}}, 1}, {{{1, 0, 34}, {2, 90, 36}}, 2}}},
        {"later: none qualifies", 5, 10, {{{{1, 0, 40}}, 1}, {{{2, 0, 40}}, -1}}},
        {"gap restarts the lock count",
         1,
         10,
         {{{{1, 0, 40}, {2, 90, 60}}, 2},
          {{{1, 0, 40}, {2, 90, 60}}, 2},
          {{{1, 0, 40}}, 1},
          {{{1, 0, 40}, {2, 90, 60}}, 1},
          {{{1, 0, 40}, {2, 90, 60}}, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One object serves all steps of a case, since the lock counts it keeps between calls are
        // what is being tested.
        ZeroDifferencer zd;
        zd.m_pivotMinLock = c.lock;
        zd.m_pivotMinElevation = c.minElevation;
        int i = 0;
        for (const Step& st : c.steps) {
            SCOPED_TRACE(i++);
            Epoch e = makeEpoch(st.sats);
            testing::internal::CaptureStderr();
            EXPECT_EQ(zd.process(&e.gps, &e.ssr, &e.spp), st.pivot);
            const std::string err = testing::internal::GetCapturedStderr();
            // The message belongs to the result -1 alone; a successful choice must leave stderr
            // empty.
            EXPECT_EQ(err, st.pivot < 0 ? "There is no pivot satellite satisfying pivot requirement\n" : "");
        }
    }
}

// Counts are per PRN and run over consecutive epochs. PRN 1 reaches 2 and falls to 0 as soon as it
// is absent, while PRN 2 goes on to 3.
TEST(ZeroDifferencerPivot, LockCountsAndNoSatelliteAtAll) {
    ZeroDifferencer zd;
    zd.m_pivotMinLock = 0;
    Epoch a = makeEpoch({{1, 0, 40}, {2, 90, 60}});
    zd.process(&a.gps, &a.ssr, &a.spp);
    zd.process(&a.gps, &a.ssr, &a.spp);
    EXPECT_EQ(zd.m_results.lockCount[0], 2u);
    EXPECT_EQ(zd.m_results.lockCount[1], 2u);
    Epoch b = makeEpoch({{2, 90, 60}});
    zd.process(&b.gps, &b.ssr, &b.spp);
    EXPECT_EQ(zd.m_results.lockCount[0], 0u);
    EXPECT_EQ(zd.m_results.lockCount[1], 3u);
    // Nothing kept: every count 0, and the next epoch is a first epoch again (result 0).
    Epoch none = makeEpoch({{3, 0, 5}});
    testing::internal::CaptureStderr();
    // The only satellite, at 5 degrees, is under the mask. This call still counts as a later epoch
    // because satellites were tracked before it, so finding no pivot is a failure, -1. It also
    // clears the counts, and that makes the same input a first epoch with result 0 in the next
    // call.
    EXPECT_EQ(zd.process(&none.gps, &none.ssr, &none.spp), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(zd.process(&none.gps, &none.ssr, &none.spp), 0);
    // A failed choice leaves the previous model in place.
    EXPECT_EQ(zd.m_results.nsv, 1);
    // Five rows for one satellite: this is still the model built from epoch b, which had PRN 2
    // alone.
    EXPECT_EQ(zd.m_results.H.size(0), 5);
}

// The matrix is set from outside, and process only checks its rank. In the last case, read row by
// row, the second column is twice the first, so the rank is 1 instead of 2. The finding is
// reported on stdout and does not change the returned pivot.
TEST(ZeroDifferencerModel, RankMessageOnlyForAFilledDeficientAugmentedMatrix) {
    struct Case {
        std::vector<double> A;
        int m, n;
        bool message;
    };
    const Case cases[] = {
        {{}, 0, 0, false},
        {{1, 0, 0, 1, 1, 1}, 3, 2, false},
        {{1, 2, 2, 4, 3, 6}, 3, 2, true},
    };
    for (const Case& c : cases) {
        Epoch e = makeEpoch(threeSats());
        ZeroDifferencer zd;
        // The first case leaves the matrix as constructed. An empty matrix means there is nothing
        // to check and must not be reported as deficient.
        if (c.m > 0) zd.m_augmentedH = ndarray<double>(c.m, c.n, c.A.data());
        testing::internal::CaptureStdout();
        EXPECT_EQ(zd.process(&e.gps, &e.ssr, &e.spp), 3);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  c.message
                      ? "ZeroDifferencer::process: Augmented H matrix rank problem occured... estimation "
                        "process cannot be executed\n"
                      : "");
    }
}

// Values are judged one by one: a bad one is refused with a line on stderr and makes configure
// return false, but it does not hold back the good ones in the same call. A caller that ignores
// the result therefore runs with a mix of new and previous values.
TEST(ZeroDifferencerConfiguration, DefaultsAndRefusals) {
    ZeroDifferencer zd;
    EXPECT_DOUBLE_EQ(zd.m_lambda1, 299792458.0 / 1575.42e6);
    EXPECT_DOUBLE_EQ(zd.m_lambda2, 299792458.0 / 1227.60e6);
    EXPECT_EQ(zd.m_ionoFactor1, 1.0);
    EXPECT_DOUBLE_EQ(zd.m_ionoFactor2, std::pow(1575.42 / 1227.60, 2));
    struct Case {
        const char* name;
        std::function<void(pnt::v2::ZeroDifferencerConfig&)> spoil;
        std::string line;
    };
    const Case cases[] = {
        {"weight mode", [](auto& c) { c.weightMode = 4; },
         "ZeroDifferencer::configure: weightMode = 4 refused (must be 0 to 3); previous value kept\n"},
        {"sigma", [](auto& c) { c.sigmaCode = 0; },
         "ZeroDifferencer::configure: sigmaCode = 0 refused (must be finite and positive); previous value "
         "kept\n"},
        {"sigma NaN", [](auto& c) { c.sigmaIono = kNaN; },
         "ZeroDifferencer::configure: sigmaIono = nan refused (must be finite and positive); previous value "
         "kept\n"},
        {"wavelength", [](auto& c) { c.lambda2 = -0.2; },
         "ZeroDifferencer::configure: lambda2 = -0.2 refused (must be finite and positive); previous value "
         "kept\n"},
        {"wavelength infinite", [](auto& c) { c.lambda1 = std::numeric_limits<double>::infinity(); },
         "ZeroDifferencer::configure: lambda1 = inf refused (must be finite and positive); previous value "
         "kept\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZeroDifferencer z;
        pnt::v2::ZeroDifferencerConfig cfg;
        // Differs from the default mask, so that its acceptance can be seen next to the refused
        // value.
        cfg.elevationMask = 15;
        c.spoil(cfg);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(z.configure(cfg));
        // Compares the whole captured text, so a second line about a value that was not spoiled
        // would fail too.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        EXPECT_EQ(z.m_weightMode, 1);
        EXPECT_EQ(z.m_sigmaCode, 0.3);
        EXPECT_EQ(z.m_sigmaIono, 0.1);
        EXPECT_EQ(z.m_lambda1, ZeroDifferencer{}.m_lambda1);
        EXPECT_EQ(z.m_lambda2, ZeroDifferencer{}.m_lambda2);
        EXPECT_EQ(z.m_elevationMask, 15.0);  // the good values are taken
    }
}

// Compares the geometry alone: weight mode 0 and a code sigma of 1 give each satellite unit
// weight, as in RTKLIB. The skies run from the minimum of four satellites to 32, and the last has
// four low satellites with one near the zenith.
TEST(ZeroDifferencerDOP, AgainstRTKLIBDops) {
    const std::vector<std::vector<Satellite>> skies = {
        {{1, 0, 80}, {2, 60, 30}, {3, 150, 45}, {4, 240, 20}},
        ppprtk_test::spreadSky(12),
        ppprtk_test::spreadSky(32),
        {{5, 10, 15}, {6, 100, 16}, {7, 200, 17}, {8, 300, 18}, {9, 45, 88}},
    };
    for (const auto& sky : skies) {
        SCOPED_TRACE(sky.size());
        Epoch e = makeEpoch(sky);
        ZeroDifferencer zd;
        pnt::v2::ZeroDifferencerConfig cfg;
        cfg.weightMode = 0;
        cfg.sigmaCode = 1.0;
        ASSERT_TRUE(zd.configure(cfg));
        ASSERT_GE(zd.process(&e.gps, &e.ssr, &e.spp), 1);
        zd.calculateDOP();
        // RTKLIB expects azimuth and elevation in radians, in pairs, one pair per satellite.
        std::vector<double> azel;
        for (const Satellite& s : sky) {
            azel.push_back(s.azimuth * 3.141592653589793 / 180.0);
            azel.push_back(s.elevation * 3.141592653589793 / 180.0);
        }
        double dop[4];
        rtk_dops(static_cast<int>(sky.size()), azel.data(), 0.0, dop);
        const auto& r = zd.m_results;
        EXPECT_NEAR(r.gdop, dop[0], 1e-10);
        EXPECT_NEAR(r.pdop, dop[1], 1e-10);
        EXPECT_NEAR(r.hdop, dop[2], 1e-10);
        EXPECT_NEAR(r.vdop, dop[3], 1e-10);
        // dops() gives GDOP, PDOP, HDOP and VDOP but no TDOP. It follows from GDOP squared being
        // PDOP squared plus TDOP squared.
        EXPECT_NEAR(r.tdop, std::sqrt(dop[0] * dop[0] - dop[1] * dop[1]), 1e-10);
    }
}

// Tells two situations apart. Before any model exists, the DOPs are 0. With three satellites there
// is a model, but three directions cannot determine a position and a clock, four unknowns, so the
// results are NaN.
TEST(ZeroDifferencerDOP, NoSatelliteGivesZerosAndTooFewGiveNaN) {
    ZeroDifferencer zd;
    zd.calculateDOP();
    const auto& r = zd.m_results;
    EXPECT_EQ(r.pdop, 0.0);
    EXPECT_EQ(r.tdop, 0.0);
    EXPECT_EQ(r.gdop, 0.0);
    EXPECT_EQ(r.hdop, 0.0);
    EXPECT_EQ(r.vdop, 0.0);
    Epoch e = makeEpoch(threeSats());
    ASSERT_EQ(zd.process(&e.gps, &e.ssr, &e.spp), 3);
    zd.calculateDOP();
    EXPECT_TRUE(std::isnan(r.pdop));
    EXPECT_TRUE(std::isnan(r.gdop));
    EXPECT_TRUE(std::isnan(r.hdop));
    EXPECT_TRUE(std::isnan(r.vdop));
}

// After the failed choice the object holds two counts: m_nsv is 9 from the new screening, while
// the results still describe 5 satellites in 25 rows. calculateDOP must go by the count stored
// with the model, or its rows would no longer match the matrix.
TEST(ZeroDifferencerDOP, AfterAFailedPivotChoiceTheModelsOwnCountIsUsed) {
    ZeroDifferencer zd;
    // The first epoch is free of this limit, and the second cannot reach it, so the second call is
    // sure to fail.
    zd.m_pivotMinLock = 100;
    Epoch a = makeEpoch(ppprtk_test::spreadSky(5));
    ASSERT_GE(zd.process(&a.gps, &a.ssr, &a.spp), 1);
    zd.calculateDOP();
    const double pdop = zd.m_results.pdop;
    Epoch b = makeEpoch(ppprtk_test::spreadSky(9));
    testing::internal::CaptureStderr();
    EXPECT_EQ(zd.process(&b.gps, &b.ssr, &b.spp), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(zd.m_nsv, 9);
    zd.calculateDOP();
    EXPECT_EQ(zd.m_results.pdop, pdop);
}

// A round trip through two separate implementations of the same model. A term that one of them
// leaves out, scales or signs differently stays in Z. An error common to both would cancel here,
// which is why the signs are also checked term by term against written values above.
TEST(ZeroDifferencerModel, ObservationsFormedByTheEngineAtTheTruePositionLeaveZeroResiduals) {
    // The engine's OSR formation makes a station's L1/L2 code and phase from the same geometry, model
    // terms and SSR; observed minus modelled is then zero in every row (phases in metres).
    const auto sky = ppprtk_test::spreadSky(9);
    Epoch e = makeEpoch(sky);
    pnt::v2::PNTSPPSolver::extra_t extra{};
    // A constant seed makes each run use the same numbers, so a failure can be repeated.
    std::mt19937 rng(12);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (size_t i = 0; i < sky.size(); ++i) {
        // Two index schemes meet here: the extra arrays go by position in the sky, i, and the
        // single-point and SSR arrays by PRN - 1, k.
        const int k = sky[i].prn - 1;
        auto& g = e.spp;
        double* pos = extra.satPos[i];
        double* vel = extra.satVel[i];
        for (int c = 0; c < 3; ++c) pos[c] = ppprtk_test::kReceiver[c] + g.range[k] * g.los[k][c];
        // A velocity across the line from the earth's centre, as in an orbit.
        const double axis[3] = {0.3 * u(rng), 0.2 * u(rng), 1.0};
        // The cross product of the axis and the position is perpendicular to the position. That
        // makes the radial axis computed below point exactly along the position vector.
        vel[0] = axis[1] * pos[2] - axis[2] * pos[1];
        vel[1] = axis[2] * pos[0] - axis[0] * pos[2];
        vel[2] = axis[0] * pos[1] - axis[1] * pos[0];
        const double nv = std::sqrt(vel[0] * vel[0] + vel[1] * vel[1] + vel[2] * vel[2]);
        // Scales to 3870 m/s, about the speed of a GPS satellite in its orbit.
        for (int c = 0; c < 3; ++c) vel[c] *= 3870.0 / nv;
        // Radial, along-track and cross-track axes; the geometry stores the line of sight on them negated.
        double ea[3], ec[3], er[3];
        for (int c = 0; c < 3; ++c) ea[c] = vel[c] / 3870.0;
        ec[0] = pos[1] * vel[2] - pos[2] * vel[1];
        ec[1] = pos[2] * vel[0] - pos[0] * vel[2];
        ec[2] = pos[0] * vel[1] - pos[1] * vel[0];
        const double nc = std::sqrt(ec[0] * ec[0] + ec[1] * ec[1] + ec[2] * ec[2]);
        for (double& v : ec) v /= nc;
        // Along-track cross cross-track gives the outward radial direction. Both are unit vectors
        // at right angles, so no further scaling is needed.
        er[0] = ea[1] * ec[2] - ea[2] * ec[1];
        er[1] = ea[2] * ec[0] - ea[0] * ec[2];
        er[2] = ea[0] * ec[1] - ea[1] * ec[0];
        // The order radial, along, cross is that of the second index of losRAC. Another order
        // would pair the SSR orbit corrections with the wrong axes.
        const double* axes[3] = {er, ea, ec};
        for (int a = 0; a < 3; ++a)
            g.losRAC[k][a] =
                -(axes[a][0] * g.los[k][0] + axes[a][1] * g.los[k][1] + axes[a][2] * g.los[k][2]);
        extra.range[i] = g.range[k];
        g.relativisticDelay[k] = 0.01 * (1 + u(rng));
        g.satclk[k] = 1e5 * u(rng);
        g.slantZHD[k] = 2.3 / std::sin(sky[i].elevation * 3.141592653589793 / 180.0);
        g.mfw[k] = 1.0 / std::sin(sky[i].elevation * 3.141592653589793 / 180.0);
        g.rcvApv[k] = 0.005 * u(rng);
        g.rcvApc1[k] = 0.1 * u(rng);
        g.rcvApc2[k] = 0.1 * u(rng);
        g.satApc1[k] = 1.5 * u(rng);
        g.satApc2[k] = 1.5 * u(rng);
        g.windup[k] = 0.3 * u(rng);
        e.ssr.radial[k] = 0.5 * u(rng);
        e.ssr.along[k] = 0.5 * u(rng);
        e.ssr.cross[k] = 0.5 * u(rng);
        e.ssr.satclk[k] = 2.0 * u(rng);
        e.ssr.phaseL1[k] = 5.0 * u(rng);
        e.ssr.phaseL2[k] = 5.0 * u(rng);
        e.ssr.iono[k] = 3.0 * (1 + u(rng));
    }
    e.ssr.trop = 0.12;
    pnt::v2::SSR2OSRConverter converter;
    // Returns the number of satellites formed. All nine are needed, as the loop below copies each
    // one into the observations.
    ASSERT_EQ(converter.process(&e.ssr, &e.spp, &extra), 9);
    const gps_osr_t& osr = converter.m_osr;
    for (const auto& sat : sky) {
        const int k = sat.prn - 1;
        e.gps.PRangeC1[k] = osr.l1pr[k];
        e.gps.PRangeP2[k] = osr.l2pr[k];
        // The converter gives phases in cycles, whereas the zero-differencer takes metres.
        e.gps.CPL1[k] = osr.l1cp[k] * ZeroDifferencer{}.m_lambda1;
        e.gps.CPL2[k] = osr.l2cp[k] * ZeroDifferencer{}.m_lambda2;
    }
    ZeroDifferencer zd;
    ASSERT_GE(zd.process(&e.gps, &e.ssr, &e.spp), 1);
    // Takes in the four observation blocks and the nine constraint rows. The tolerance leaves room
    // for rounding in sums of large ranges and clocks, and in the phases' way through cycles and
    // back.
    for (int r = 0; r < 5 * 9; ++r) EXPECT_NEAR(zd.m_results.Z[r], 0.0, 2e-7) << r;
}

// The two picks start at PRN 0, which means none. A new highest pushes the former one down to
// second: after 30 and 50 degrees, a satellite at 40 takes second place from the one at 30. The
// stored 350 counts as -10 and so does not win, yet it still fills the second place, as no
// elevation mask applies here.
TEST(PivotManagerTest, TwoHighest) {
    struct Case {
        const char* name;
        std::vector<Satellite> sats;
        int highest, second;
    };
    const Case cases[] = {
        {"one satellite", {{4, 0, 30}}, 4, 0},
        {"equal to the highest does not displace it", {{4, 0, 30}, {9, 0, 30}}, 4, 9},
        {"order of arrival", {{4, 0, 30}, {9, 0, 50}, {2, 0, 40}}, 9, 2},
        {"below the horizon stored plus 360", {{4, 0, 30}, {9, 0, 350}}, 4, 9},
        {"none", {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Epoch e = makeEpoch(c.sats);
        PivotManager pm;
        // A marker value that process must leave alone.
        pm.m_reserved = 77;
        pm.process(&e.spp);
        EXPECT_EQ(pm.m_highestPRN, c.highest);
        EXPECT_EQ(pm.m_secondPRN, c.second);
        EXPECT_EQ(pm.m_reserved, 77);
    }
    Epoch e = makeEpoch({{4, 0, 30}, {9, 0, 50}});
    // Adds two entries that are not satellites. PRN 0 is passed over silently, and only PRN 40
    // gets a line, unlike in the zero-differencer, where 0 is reported too.
    e.spp.nsv = 4;
    e.spp.prn[2] = 0;
    e.spp.prn[3] = 40;
    PivotManager pm;
    testing::internal::CaptureStderr();
    pm.process(&e.spp);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "PivotManager::process: PRN 40 outside 1..32 skipped\n");
    EXPECT_EQ(pm.m_highestPRN, 9);
    EXPECT_EQ(pm.m_secondPRN, 4);
}

}  // namespace
