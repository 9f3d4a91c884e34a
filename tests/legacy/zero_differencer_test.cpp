// The legacy zero-differencer: shapes of the four-block model beside the current model of the same
// epoch, observed minus modelled term by term, the 60 s gap rule, the hinted pivot, screening and
// the pivot manager's record; the shared filters' names.
#include "legacy/zero_differencer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/captured_output.h"
#include "gnss/gtime.h"
#include "legacy/filters.h"
#include "legacy_model_fixture.h"
#include "ppprtk/zero_differencer.h"

namespace {

using corvane_test::capture;
using legacy_test::LegacyEpoch;
using legacy_test::makeLegacyEpoch;
using legacy_test::runArrays;
using ppprtk_test::Satellite;

// The v1 names must be the very same types as in v2, not lookalikes: the configuration test below
// hands a v2 ZeroDifferencerConfig straight to the v1 configure().
static_assert(std::is_same_v<pnt::v1::KalmanFilter, pnt::v2::KalmanFilter>);
static_assert(std::is_same_v<pnt::v1::NEQSolver, pnt::v2::NEQSolver>);
static_assert(std::is_same_v<pnt::v1::Lambda, pnt::v2::Lambda>);
static_assert(std::is_same_v<pnt::v1::ZeroDifferencerConfig, pnt::v2::ZeroDifferencerConfig>);

const char* const kNoPivot = "There is no pivot satellite satisfying pivot requirement\n";

std::vector<Satellite> fiveSats() {
    // Sorted by PRN, with the elevation in degrees last. The tests count on positions and heights:
    // PRN 7 is at position 1 and PRN 12 at 2, 7 is the highest at 70 and 28 the next at 60.
    return {{3, 10, 25}, {7, 100, 70}, {12, 200, 45}, {20, 300, 33}, {28, 45, 60}};
}

// ---- shapes and the shared stages -----------------------------------------------------------------

TEST(LegacyZeroDifferencerModel, ShapesAndTheCurrentModelsReceiverAndAmbiguityColumns) {
    // One satellite is the smallest model: it is its own pivot, so there are 4 rows, 7 columns and
    // no ambiguity. Five satellites give 20 rows and 15 columns.
    const std::vector<std::vector<Satellite>> skies = {{{9, 30, 50}}, fiveSats()};
    for (const auto& sky : skies) {
        const int n = static_cast<int>(sky.size());
        SCOPED_TRACE(n);
        LegacyEpoch e = makeLegacyEpoch(sky);
        pnt::v1::ZeroDifferencer zd;
        pnt::v2::ZeroDifferencer cur;
        const int pivot = runArrays(zd, e);
        const pnt::_gps_blob& g = e.cur.gps;
        cur.m_ssrBlob = &e.cur.ssr;
        cur.m_sppResults = &e.cur.spp;
        ASSERT_EQ(cur.process(g.nsv, g.PRN_SV, g.PRangeC1, g.PRangeP2, g.CPL1, g.CPL2, e.cur.ssr.radial),
                  pivot);
        const auto& r = zd.m_results;
        const auto& c = cur.m_results;
        EXPECT_EQ(r.H.m_m, 4 * n);
        EXPECT_EQ(r.H.m_n, 2 * n + 5);
        EXPECT_EQ(r.Z.size(), 4 * n);
        EXPECT_EQ(r.W.m_n, 4 * n);
        EXPECT_EQ(r.R.m_n, 4 * n);
        ASSERT_EQ(r.stateVectorDescription.m_m, 2 * n + 5);
        ASSERT_EQ(r.ambiguityStateIndex.size(), 2 * (n - 1));
        // For five satellites these are states 7 to 14: one L1 and one L2 ambiguity for each
        // satellite but the pivot.
        for (int k = 0; k < 2 * (n - 1); ++k) EXPECT_EQ(r.ambiguityStateIndex[k], 7 + k);
        // Receiver columns and rows of the four blocks as in the current model; the legacy
        // ambiguity column j is the current column n + j (after the ionosphere states).
        for (int i = 0; i < 4 * n; ++i) {
            for (int j = 0; j < 7; ++j) EXPECT_EQ(r.H(i, j), c.H(i, j)) << i << "," << j;
            for (int j = 7; j < 2 * n + 5; ++j) EXPECT_EQ(r.H(i, j), c.H(i, n + j)) << i << "," << j;
            EXPECT_EQ(r.W[i], c.W[i]);
            EXPECT_EQ(r.R[i], 1.0 / r.W[i]);
            // In the unchanged fixture epoch the observations equal the model, so the later tests
            // can read the effect of a change straight off Z.
            EXPECT_EQ(r.Z[i], 0.0);
        }
        for (int j = 0; j < 2 * n + 5; ++j)
            for (int col = 0; col < 6; ++col) {
                // Column 0 of a description is the state's own index, which differs between the
                // layouts; the other columns must agree. With n = 5, legacy state 7 matches
                // current state 12.
                const int cj = j < 7 ? j : n + j;
                const int want = col == 0 ? j : c.stateVectorDescription(cj, col);
                EXPECT_EQ(r.stateVectorDescription(j, col), want) << j << "," << col;
            }
    }
}

// Observed minus modelled: one term changed at a time on the second of five satellites.
TEST(LegacyZeroDifferencerModel, ObservedMinusModelledTermByTerm) {
    const double l1 = pnt::v2::ZeroDifferencerConfig{}.lambda1, l2 = pnt::v2::ZeroDifferencerConfig{}.lambda2;
    const double f2 = pnt::v2::ZeroDifferencerConfig{}.ionoFactor2;
    struct Case {
        const char* what;
        // k is PRN - 1, the index of the per-satellite arrays, whereas the rows of Z follow the
        // position in the sorted list.
        void (*change)(LegacyEpoch&, int k);
        double c1, p2, L1, L2;  // expected rows of the satellite
    };
    const Case cases[] = {
        {"C1 +1", [](LegacyEpoch& e, int k) { e.cur.gps.PRangeC1[k] += 1; }, 1, 0, 0, 0},
        {"L2 +1", [](LegacyEpoch& e, int k) { e.cur.gps.CPL2[k] += 1; }, 0, 0, 0, 1},
        {"range +2", [](LegacyEpoch& e, int k) { e.spp.range[k] += 2; }, -2, -2, -2, -2},
        {"satclk +2", [](LegacyEpoch& e, int k) { e.spp.satclk[k] += 2; }, 2, 2, 2, 2},
        {"rcvApv +0.5", [](LegacyEpoch& e, int k) { e.spp.rcvApv[k] += 0.5; }, -0.5, -0.5, -0.5, -0.5},
        {"SSR clock +3", [](LegacyEpoch& e, int k) { e.cur.ssr.satclk[k] += 3; }, 3, 3, 3, 3},
        {"phase bias L1 +1 cycle", [](LegacyEpoch& e, int k) { e.cur.ssr.phaseL1[k] += 1; }, 0, 0, l1, 0},
        {"ionosphere +1 m", [](LegacyEpoch& e, int k) { e.cur.ssr.iono[k] += 1; }, -1, -f2, 1, f2},
        {"zenith wet delay 0.3 m", [](LegacyEpoch& e, int) { e.cur.ssr.trop = 0.3; }, 0, 0, 0, 0},
        {"wet mapping 2 and zenith wet delay 0.3 m",
         [](LegacyEpoch& e, int k) {
             // A wet term would enter as 2 x 0.3 = 0.6 m, so four zeros show that neither the
             // delay nor its mapping reaches the model.
             e.spp.mfw[k] = 2;
             e.cur.ssr.trop = 0.3;
         },
         0, 0, 0, 0},
        {"phase bias L2 +1 cycle", [](LegacyEpoch& e, int k) { e.cur.ssr.phaseL2[k] += 1; }, 0, 0, 0, l2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LegacyEpoch e = makeLegacyEpoch(fiveSats());
        c.change(e, 7 - 1);  // PRN 7, position 1 of the sorted list
        pnt::v1::ZeroDifferencer zd;
        ASSERT_GE(runArrays(zd, e), 1);
        const auto& Z = zd.m_results.Z;
        // The blocks follow in the order C1, P2, L1, L2, so the satellite's rows are 1, 6, 11 and
        // 16. Terms that lengthen the modelled range lower Z; the ionosphere changes sign between
        // code and phase and is scaled by f2 on the second frequency.
        const int n = 5, s = 1;
        EXPECT_NEAR(Z[s], c.c1, 1e-9);
        EXPECT_NEAR(Z[n + s], c.p2, 1e-9);
        EXPECT_NEAR(Z[2 * n + s], c.L1, 1e-9);
        EXPECT_NEAR(Z[3 * n + s], c.L2, 1e-9);
        // A change to one satellite must not leak into another, hence the exact zero.
        for (int i = 0; i < 4 * n; ++i)
            if (i % n != s) {
                EXPECT_EQ(Z[i], 0.0) << i;
            }
    }
}

TEST(LegacyZeroDifferencerModel, SSROrbitTermOnTheLineOfSight) {
    LegacyEpoch e = makeLegacyEpoch(fiveSats());
    e.cur.ssr.radial[11] = 1.0;  // PRN 12, position 2
    e.cur.ssr.along[11] = 2.0;
    pnt::v1::ZeroDifferencer zd;
    ASSERT_GE(runArrays(zd, e), 1);
    // o = -0.9 + 0.6 = -0.3, the radial and along corrections weighted by the line of sight. Z is
    // observed minus modelled, so rows 2, 7, 12 and 17 read +0.3, the same for code and phase.
    const double o = -0.9 * 1.0 + 0.3 * 2.0;
    for (int b = 0; b < 4; ++b) EXPECT_NEAR(zd.m_results.Z[b * 5 + 2], -o, 1e-12);
}

// ---- screening ---------------------------------------------------------------------------------

TEST(LegacyZeroDifferencerScreening, Table) {
    struct Case {
        const char* what;
        void (*change)(LegacyEpoch&);
        std::vector<int> kept;
    };
    // The arrays are indexed by PRN - 1, so [6] is PRN 7 and [27] is PRN 28. A single NaN in a
    // used input removes the whole satellite from all four blocks. The elevation must lie strictly
    // above the mask: 10 itself is dropped.
    const Case cases[] = {
        {"all kept", [](LegacyEpoch&) {}, {3, 7, 12, 20, 28}},
        {"NaN receiver variation", [](LegacyEpoch& e) { e.spp.rcvApv[6] = NAN; }, {3, 12, 20, 28}},
        {"NaN range", [](LegacyEpoch& e) { e.spp.range[11] = NAN; }, {3, 7, 20, 28}},
        {"NaN SSR ionosphere", [](LegacyEpoch& e) { e.cur.ssr.iono[2] = NAN; }, {7, 12, 20, 28}},
        {"NaN radial", [](LegacyEpoch& e) { e.cur.ssr.radial[19] = NAN; }, {3, 7, 12, 28}},
        {"NaN P2", [](LegacyEpoch& e) { e.cur.gps.PRangeP2[27] = NAN; }, {3, 7, 12, 20}},
        // the legacy model reads no wet delay: a NaN one screens nothing
        {"NaN zenith wet delay", [](LegacyEpoch& e) { e.cur.ssr.trop = NAN; }, {3, 7, 12, 20, 28}},
        {"elevation 350 (-10) below the mask",
         [](LegacyEpoch& e) { e.spp.elevation[2] = 350; },
         {7, 12, 20, 28}},
        {"elevation at the mask", [](LegacyEpoch& e) { e.spp.elevation[2] = 10; }, {7, 12, 20, 28}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LegacyEpoch e = makeLegacyEpoch(fiveSats());
        c.change(e);
        pnt::v1::ZeroDifferencer zd;
        ASSERT_GE(runArrays(zd, e), 1);
        EXPECT_EQ(std::vector<int>(zd.m_prns, zd.m_prns + zd.m_nsv), c.kept);
        // Each kept satellite has four rows, so losing one of five leaves 16.
        EXPECT_EQ(zd.m_results.H.m_m, 4 * static_cast<int>(c.kept.size()));
    }
}

TEST(LegacyZeroDifferencerScreening, ThirtyTwoSatellitesAccepted) {
    LegacyEpoch e = makeLegacyEpoch(ppprtk_test::spreadSky(32));
    pnt::v1::ZeroDifferencer zd;
    ASSERT_GE(runArrays(zd, e), 1);
    EXPECT_EQ(zd.m_nsv, 32);
    // 2 x 32 + 5 = 69 columns, the largest model the limit allows.
    EXPECT_EQ(zd.m_results.H.m_n, 69);
}

TEST(LegacyZeroDifferencerDeathTest, MoreThanThirtyTwoSatellites) {
    LegacyEpoch e = makeLegacyEpoch(fiveSats());
    pnt::v1::ZeroDifferencer zd;
    zd.m_ssrBlob = &e.cur.ssr;
    zd.m_sppResults = &e.spp;
    int prns[33] = {};
    pnt::_gps_blob& g = e.cur.gps;
    // EXPECT_DEATH runs the call in a child process and matches the pattern against its stderr, so
    // the test program itself goes on.
    EXPECT_DEATH(zd.process(33, prns, g.PRangeC1, g.PRangeP2, g.CPL1, g.CPL2, e.cur.ssr.radial, 0, 0, 0),
                 "nsv<=MAXGPS");
}

// ---- the gap rule of the record overload -----------------------------------------------------------

TEST(LegacyZeroDifferencerGap, FirstEpochSilentSixtySecondsCarryOnSixtyOneRestart) {
    LegacyEpoch e = makeLegacyEpoch(fiveSats());
    pnt::v1::ZeroDifferencer zd;
    zd.m_pivotMinLock = 0;  // a pivot every epoch
    struct Step {
        double dt;          // s after the previous epoch
        const char* out;    // standard output
        unsigned int lock;  // lock count of PRN 7 afterwards
    };
    const Step steps[] = {
        {0, "", 1},  // first epoch: counts restart without a line
        {1, "", 2},
        {60, "", 3},
        {61, "ZeroDifferencer::process :: too large difference in the time (61)\n", 1},
        {-5, "", 2},  // going back changes nothing
        {0.5, "", 3},
    };
    double tow = e.cur.gps.tow;
    for (const Step& s : steps) {
        // The steps add up, so each dt is the gap to the previous epoch. The lock count of PRN 7
        // goes 1, 2, 3, back to 1 after the 61 s gap, then 2 and 3; exactly 60 s still carries on.
        tow += s.dt;
        e.cur.gps.tow = tow;
        // No pivot record is passed, so the pivot is chosen automatically; a negative return would
        // mean none was found and make got.ok false.
        const corvane_test::Captured got =
            capture([&] { return zd.process(&e.cur.gps, &e.cur.ssr, &e.spp, nullptr) >= 0; });
        EXPECT_TRUE(got.ok);
        EXPECT_EQ(got.out, s.out) << s.dt;
        EXPECT_EQ(got.err, "");
        EXPECT_EQ(zd.m_lockCount[6], s.lock) << s.dt;
        // The stored epoch follows the clock backwards too, so the next gap is measured from the
        // latest call, not from the latest time seen.
        EXPECT_EQ(zd.m_epochSeconds, gpstime2seconds(static_cast<int>(e.cur.gps.week), tow));
    }
}

// ---- pivot hints -----------------------------------------------------------------------------------

TEST(LegacyZeroDifferencerPivot, HintsTable) {
    struct Case {
        const char* what;
        int preferred, fallback;
        int pivot;
        const char* err;
    };
    // PRN 3 is the lowest (25 deg) with no lock; PRN 5 is not observed; PRN 20 has NaN P2.
    const Case cases[] = {
        {"kept preferred wins whatever its elevation and lock", 3, 7, 3, ""},
        {"preferred not observed: fallback", 5, 12, 12, ""},
        {"preferred screened out: fallback", 20, 28, 28, ""},
        {"fallback screened out too: no pivot", 5, 20, -1, kNoPivot},
        {"one hint below 1: automatic (first epoch, highest)", 3, 0, 7, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LegacyEpoch e = makeLegacyEpoch(fiveSats());
        e.cur.gps.PRangeP2[19] = NAN;
        pnt::v1::ZeroDifferencer zd;
        // The aggregate order is m_reserved, m_highestPRN, m_secondPRN. process() takes the last
        // two as preferred and fallback hints and writes the pivot it used, or -1, back into
        // m_highestPRN; the other two stay as they were.
        pnt::v1::PivotManager::results_t pm{99, c.preferred, c.fallback};
        int pivot = 0;
        const corvane_test::Captured got = capture([&] {
            pivot = zd.process(&e.cur.gps, &e.cur.ssr, &e.spp, &pm);
            return true;
        });
        EXPECT_EQ(pivot, c.pivot);
        EXPECT_EQ(pm.m_highestPRN, c.pivot);
        EXPECT_EQ(pm.m_secondPRN, c.fallback);
        EXPECT_EQ(pm.m_reserved, 99);
        EXPECT_EQ(got.err, c.err);
        EXPECT_EQ(got.out, "");
        if (c.pivot > 0) {
            // the pivot has no ambiguity state
            for (int j = 7; j < zd.m_results.stateVectorDescription.m_m; ++j)
                EXPECT_NE(zd.m_results.stateVectorDescription(j, 3), c.pivot);
        } else {
            // Without a pivot no model is left behind: H is empty.
            EXPECT_TRUE(zd.m_results.H.empty());
        }
    }
}

TEST(LegacyZeroDifferencerPivot, LockCountsFrozenUnderHintsAndAutomaticAsTheCurrentRule) {
    LegacyEpoch e = makeLegacyEpoch(fiveSats());
    pnt::v1::ZeroDifferencer zd;
    pnt::v2::ZeroDifferencer cur;
    cur.m_ssrBlob = &e.cur.ssr;
    cur.m_sppResults = &e.cur.spp;
    const pnt::_gps_blob& g = e.cur.gps;
    // Automatic: the same pivots and counts as the current rule, over the first-epoch choice, the
    // epochs without a qualifying satellite and the one after the lock threshold.
    for (int epoch = 0; epoch < 13; ++epoch) {
        int mine = 0, theirs = 0;
        // Both models run inside one capture because only pivots and counts are compared; the text
        // they print is not.
        const corvane_test::Captured got = capture([&] {
            mine = runArrays(zd, e);
            theirs = cur.process(g.nsv, g.PRN_SV, g.PRangeC1, g.PRangeP2, g.CPL1, g.CPL2, e.cur.ssr.radial);
            return true;
        });
        EXPECT_EQ(mine, theirs) << epoch;
        for (int k = 0; k < MAXGPS; ++k) EXPECT_EQ(zd.m_lockCount[k], cur.m_results.lockCount[k]);
    }
    unsigned int before[MAXGPS];
    std::copy(zd.m_lockCount, zd.m_lockCount + MAXGPS, before);
    // A hinted pivot bypasses the lock bookkeeping: after three more epochs the counts must still
    // equal the snapshot, so a return to the automatic choice would start from the old counts.
    for (int epoch = 0; epoch < 3; ++epoch) EXPECT_EQ(runArrays(zd, e, 3, 7), 3);
    for (int k = 0; k < MAXGPS; ++k) EXPECT_EQ(zd.m_lockCount[k], before[k]) << k;
}

// ---- configuration -----------------------------------------------------------------------------------

TEST(LegacyZeroDifferencerConfig, CurrentDefaultsAndRefusals) {
    pnt::v1::ZeroDifferencer zd;
    const pnt::v2::ZeroDifferencer cur;
    EXPECT_EQ(zd.m_sigmaCode, cur.m_sigmaCode);
    EXPECT_EQ(zd.m_pivotMinLock, cur.m_pivotMinLock);
    EXPECT_EQ(zd.m_weightMode, cur.m_weightMode);
    pnt::v2::ZeroDifferencerConfig c;
    // The refusal is per field. configure() returns false and keeps weight mode 1, yet the
    // sigmaPhase of the same call is applied, so a false return does not mean that nothing
    // changed.
    c.weightMode = 4;
    c.sigmaPhase = 0.002;
    const corvane_test::Captured got = capture([&] { return zd.configure(c); });
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.err,
              "ZeroDifferencer::configure: weightMode = 4 refused (must be 0 to 3); previous value kept\n");
    EXPECT_EQ(zd.m_sigmaPhase, 0.002);
    EXPECT_EQ(zd.m_weightMode, 1);
}

// ---- pivot manager ------------------------------------------------------------------------------------

TEST(LegacyPivotManager, TwoHighestIntoItsRecordSkippingPRNsAbove32) {
    LegacyEpoch e = makeLegacyEpoch(fiveSats());
    e.spp.elevation[2] = 355;  // -5 deg once normalised
    // A sixth entry just past the last valid PRN; it is reported and skipped, and the ranking of
    // the others goes on.
    e.spp.prn[e.spp.nsv++] = 33;
    pnt::v1::PivotManager pm;
    pm.m_reserved = 5;
    const corvane_test::Captured got = capture([&] {
        pm.process(&e.spp);
        return true;
    });
    EXPECT_EQ(pm.m_highestPRN, 7);
    EXPECT_EQ(pm.m_secondPRN, 28);
    EXPECT_EQ(pm.m_reserved, 5);
    EXPECT_EQ(got.err, "PivotManager::process: PRN 33 outside 1..32 skipped\n");
    // The conversion compiles because results_t is a public base of the manager, which is also
    // what lets a manager be passed to process() as its hint record.
    pnt::v1::PivotManager::results_t* record = &pm;  // the object is its own record
    EXPECT_EQ(record->m_secondPRN, 28);
}

}  // namespace

namespace {

TEST(LegacyZeroDifferencerModel, RankCheckOfTheAugmentedMatrixOnlyWhenOneIsSet) {
    struct Case {
        int rows, cols;
        bool deficient;
        const char* out;
    };
    const Case cases[] = {
        {0, 0, false, ""},
        {3, 2, false, ""},
        {3, 2, true,
         "ZeroDifferencer::process: Augmented H matrix rank problem occured... estimation process cannot be "
         "executed\n"},
    };
    for (const Case& c : cases) {
        LegacyEpoch e = makeLegacyEpoch(fiveSats());
        pnt::v1::ZeroDifferencer zd;
        if (c.rows > 0) {
            zd.m_augmentedH.reset(c.rows, c.cols);
            // Diagonal entries 1 and 1 give the 3 x 2 matrix its full column rank of 2; with (1,
            // 1) at 0 the second column is zero and the rank falls to 1.
            zd.m_augmentedH(0, 0) = 1;
            zd.m_augmentedH(1, 1) = c.deficient ? 0 : 1;
        }
        // A rank problem is only reported on standard output: the run still returns the automatic
        // pivot, PRN 7, as it does without the extra matrix.
        const corvane_test::Captured got = capture([&] { return runArrays(zd, e) == 7; });
        EXPECT_TRUE(got.ok);
        EXPECT_EQ(got.out, c.out);
        EXPECT_EQ(got.err, "");
    }
}

}  // namespace
