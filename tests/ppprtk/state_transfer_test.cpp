// Transfer matrices: the physics of re-referencing undifferenced integer ambiguities to a new
// pivot and a new satellite set, the worked 5/12/20 example, the set-change cases, the block-
// position form against the identity form, and the broken invariants.
#include "ppprtk/state_transfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <type_traits>
#include <vector>

#include "ppprtk/position_estimator.h"

namespace {

using namespace pnt::v2;

// Description in the zero-differencer's layout: X, Y, Z, clock, P2 bias, L1 and L2 terms, one
// ionosphere state per satellite, N1 and N2 per non-pivot satellite (ascending PRNs).
ndarray<int> zdDescription(const std::vector<int>& prns, int pivot) {
    // Seven receiver rows come first, so n satellites give 7 + n + 2(n - 1) rows: 14 for PRNs 5,
    // 12, 20. The row and column numbers written out in the tests below depend on this order.
    std::vector<std::pair<int, int>> rows = {{30, 0}, {31, 0}, {32, 0}, {10, 0}, {11, 0}, {13, 0}, {14, 0}};
    for (int p : prns) rows.push_back({16, p});
    // The type is the outer loop, so the whole N1 block precedes the N2 block. For PRNs 5, 12, 20
    // and pivot 5 the rows are N1(12), N1(20), N2(12), N2(20).
    for (int t : {17, 18})
        for (int p : prns)
            if (p != pivot) rows.push_back({t, p});
    // Only columns 0 (row index), 1 (state type) and 3 (PRN, 0 for a receiver state) are written.
    // The other three are left as ndarray creates them, the same in each description built here.
    ndarray<int> D(static_cast<int>(rows.size()), 6);
    for (int i = 0; i < D.m_m; ++i) {
        D(i, 0) = i;
        D(i, 1) = rows[i].first;
        D(i, 3) = rows[i].second;
    }
    return D;
}

// Description in the legacy block layout: X, Y, Z, clock, L1 and L2 terms, N1 block, N2 block.
ndarray<int> blockDescription(const std::vector<int>& prns, int pivot) {
    // There is no P2 bias (type 11) and no ionosphere state (type 16) here, so six rows precede
    // the ambiguities and n satellites give 6 + 2(n - 1) rows: 10 for PRNs 5, 12, 20.
    std::vector<std::pair<int, int>> rows = {{30, 0}, {31, 0}, {32, 0}, {10, 0}, {13, 0}, {14, 0}};
    for (int t : {17, 18})
        for (int p : prns)
            if (p != pivot) rows.push_back({t, p});
    ndarray<int> D(static_cast<int>(rows.size()), 6);
    for (int i = 0; i < D.m_m; ++i) {
        D(i, 0) = i;
        D(i, 1) = rows[i].first;
        D(i, 3) = rows[i].second;
    }
    return D;
}

// The physical state of a description: receiver terms hold the pivot's undifferenced integer,
// single-difference ambiguities N(s) = Nu(s) - Nu(pivot); everything else a value of its own.
std::vector<long long> physicalState(const ndarray<int>& D, int pivot, const std::map<int, long long>& nu1,
                                     const std::map<int, long long>& nu2) {
    std::vector<long long> x(D.m_m);
    for (int i = 0; i < D.m_m; ++i) {
        const int t = D(i, 1), p = D(i, 3);
        switch (t) {
            // The pivot's integer sits in the receiver term, so a pivot change moves it. With
            // integers 40 for PRN 5 and 100 for PRN 12, pivot 5 gives 1040 and N1(12) = 60; pivot
            // 12 gives 1100, which is 1040 + 60. The transfer matrix has to reproduce exactly this
            // sum.
            case 13:
                x[i] = 1000 + nu1.at(pivot);
                break;
            case 14:
                x[i] = -2000 + nu2.at(pivot);
                break;
            // The lookups use at(), which throws for a PRN that was not drawn, so a description
            // passed here may only name satellites that drawIntegers covers.
            case 17:
                x[i] = nu1.at(p) - nu1.at(pivot);
                break;
            case 18:
                x[i] = nu2.at(p) - nu2.at(pivot);
                break;
            // The value depends on the PRN alone: it survives a pivot change, and it differs
            // between satellites, so a state carried to the wrong satellite's row shows up.
            case 16:
                x[i] = 7 * p + 3;
                break;
            default:
                x[i] = 100 * t + 11;
                break;
        }
    }
    return x;
}

// Compacts the state in its original order, the way a masked transfer matrix numbers its rows and
// columns: only the selected states count. The mask needs one flag for each entry of x.
std::vector<long long> pickMasked(const std::vector<long long>& x, const ndarray<bool>& mask) {
    std::vector<long long> y;
    for (int i = 0; i < static_cast<int>(x.size()); ++i)
        if (mask[i]) y.push_back(x[i]);
    return y;
}

// T x with the int form (signed sums) and the double form.
template <typename T>
std::vector<long long> applyMatrix(const ndarray<T>& M, const std::vector<long long>& x) {
    EXPECT_EQ(M.m_n, static_cast<int>(x.size()));
    // bool entries stand for ones
    using Acc = std::conditional_t<std::is_same_v<T, bool>, long long, T>;
    // The entries used with this helper are 0, 1 and -1 and the states are integers of at most
    // about ten million, so the int sums do not overflow and the double sums are exact; the cast
    // back loses nothing.
    std::vector<long long> y(M.m_m, 0);
    for (int i = 0; i < M.m_m; ++i) {
        Acc sum = Acc(0);
        for (int j = 0; j < M.m_n; ++j) sum += static_cast<Acc>(M(i, j)) * static_cast<Acc>(x[j]);
        y[i] = static_cast<long long>(sum);
    }
    return y;
}

// Flags of the states whose PRN is in a set (states of no satellite: always set).
ndarray<bool> maskWithout(const ndarray<int>& D, const std::set<int>& drop) {
    ndarray<bool> m(D.m_m, 1);
    // Receiver rows carry PRN 0, which the callers never put into drop, so they stay set. Dropping
    // a non-pivot satellite clears three rows (ionosphere, N1, N2); dropping the pivot clears only
    // its ionosphere row.
    for (int i = 0; i < D.m_m; ++i) m[i] = drop.count(D(i, 3)) == 0;
    return m;
}

// The undifferenced integers behind one case, by PRN. Both epochs of a case are built from the
// same draw, because the true integers do not change when the pivot or the satellite set does.
struct Draw {
    std::map<int, long long> nu1, nu2;
};

// Takes the generator by reference so that successive cases get different integers, while the
// fixed seeds in the callers keep a failure repeatable.
Draw drawIntegers(std::mt19937& rng) {
    // The bound keeps a single difference within 10,000,000 in size, far inside the range of int,
    // which applyMatrix uses for the int form.
    std::uniform_int_distribution<int> u(-5000000, 5000000);
    Draw d;
    for (int p = 1; p <= 32; ++p) {
        d.nu1[p] = u(rng);
        d.nu2[p] = u(rng);
    }
    return d;
}

// Maps the physical state under the old pivot through the matrix and expects the state built
// directly under the new pivot. The expected values thus come from the definition of the
// ambiguities, not from a second matrix.
template <typename T>
void checkPivotChange(const char* form) {
    SCOPED_TRACE(form);
    std::mt19937 rng(4);
    struct Case {
        std::vector<int> prns;
        int oldPivot, newPivot;
    };
    // The pivot moves up and down the PRN order, which shifts the ambiguity rows differently. An
    // unchanged pivot (3 to 3) must leave the state as it is, and two satellites leave one
    // ambiguity per block, whose sign simply flips.
    const Case cases[] = {{{5, 12, 20}, 5, 12},
                          {{5, 12, 20}, 20, 5},
                          {{1, 2, 3, 9, 17, 32}, 9, 32},
                          {{1, 2, 3, 9, 17, 32}, 3, 3},
                          {{30, 31}, 31, 30}};
    for (const Case& c : cases) {
        const Draw d = drawIntegers(rng);
        const ndarray<int> prev = zdDescription(c.prns, c.oldPivot);
        const ndarray<int> cur = zdDescription(c.prns, c.newPivot);
        ndarray<T> ptm;
        // Both coefficients are 1 because physicalState adds the pivot's integer to the receiver
        // terms unscaled; another value would break the equality. No masks are needed, since both
        // descriptions hold the same satellites.
        calculatePTMESTv2<T>(cur, prev, c.oldPivot, ptm, c.newPivot, T(1), T(1), nullptr, nullptr);
        EXPECT_EQ(applyMatrix(ptm, physicalState(prev, c.oldPivot, d.nu1, d.nu2)),
                  physicalState(cur, c.newPivot, d.nu1, d.nu2))
            << c.oldPivot << " -> " << c.newPivot;
    }
}

TEST(StateTransferPhysics, PivotChangeReReferencesTheAmbiguities) {
    checkPivotChange<int>("int");
    checkPivotChange<double>("double");
}

// The pivot stays the same here, so the ambiguities keep their reference and each common state is
// carried over unchanged. A state without a predecessor must come out as 0.
template <typename T>
void checkSetChange(const char* form) {
    SCOPED_TRACE(form);
    std::mt19937 rng(5);
    struct Case {
        std::vector<int> before, after;
        int pivot;
    };
    const Case cases[] = {{{3, 7, 11, 19}, {3, 7, 19, 25}, 7},
                          {{3, 7}, {3, 7, 8, 9, 10}, 3},
                          {{1, 2, 3, 4, 5, 6}, {2, 4, 6}, 4}};
    for (const Case& c : cases) {
        const Draw d = drawIntegers(rng);
        const ndarray<int> prev = zdDescription(c.before, c.pivot);
        const ndarray<int> cur = zdDescription(c.after, c.pivot);
        ndarray<T> utm;
        ndarray<bool> isNew, kept;
        // The result is false here although the set changed, and the test of equal descriptions
        // below expects false as well, so the return value does not tell whether satellites came
        // or went.
        EXPECT_FALSE(calculateUTM<T>(cur, prev, utm, isNew, kept));
        const auto got = applyMatrix(utm, physicalState(prev, c.pivot, d.nu1, d.nu2));
        const auto want = physicalState(cur, c.pivot, d.nu1, d.nu2);
        for (int i = 0; i < cur.m_m; ++i) {
            // The test on PRN 0 is needed because receiver rows are in no satellite list and would
            // otherwise count as added. In the first case only the three rows of PRN 25 are new.
            const bool added = std::count(c.before.begin(), c.before.end(), cur(i, 3)) == 0 && cur(i, 3) != 0;
            EXPECT_EQ(isNew[i], added) << i;
            EXPECT_EQ(got[i], added ? 0 : want[i]) << i;
        }
        // kept runs over the previous rows, whereas isNew runs over the current ones; the two
        // differ in length when the set grows or shrinks. In the first case the three previous
        // rows of PRN 11 are not kept.
        for (int j = 0; j < prev.m_m; ++j) {
            const bool dropped =
                std::count(c.after.begin(), c.after.end(), prev(j, 3)) == 0 && prev(j, 3) != 0;
            EXPECT_EQ(kept[j], !dropped) << j;
        }
    }
}

TEST(StateTransferPhysics, SetChangeCarriesCommonStates) {
    checkSetChange<double>("double");
    checkSetChange<bool>("bool");
}

// Combines both changes by restricting the matrix to the satellites common to both epochs: the
// masks remove lost satellites from the columns and added ones from the rows.
template <typename T>
void checkBothChange(const char* form) {
    SCOPED_TRACE(form);
    std::mt19937 rng(6);
    struct Case {
        const char* name;
        std::vector<int> before, after;
        int oldPivot, newPivot;
    };
    // In each case the new pivot was already in the previous set, because re-referencing subtracts
    // its previous ambiguity. The old pivot may vanish, as no current state needs a value of its
    // own from it.
    const Case cases[] = {
        {"old pivot kept", {3, 7, 11, 19}, {3, 7, 19, 25}, 7, 19},
        {"old pivot gone", {3, 7, 11, 19}, {3, 19, 25, 26}, 7, 3},
        {"a satellite added only", {3, 7}, {3, 7, 8}, 3, 7},
        {"a satellite dropped only", {1, 2, 3, 4, 5}, {1, 3, 4, 5}, 1, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Draw d = drawIntegers(rng);
        const ndarray<int> prev = zdDescription(c.before, c.oldPivot);
        const ndarray<int> cur = zdDescription(c.after, c.newPivot);
        std::set<int> lost, added;
        for (int p : c.before)
            if (std::count(c.after.begin(), c.after.end(), p) == 0) lost.insert(p);
        for (int p : c.after)
            if (std::count(c.before.begin(), c.before.end(), p) == 0) added.insert(p);
        const ndarray<bool> prevMask = maskWithout(prev, lost);
        const ndarray<bool> curMask = maskWithout(cur, added);
        ndarray<T> ptm;
        // The masked matrix need not be square. For "old pivot gone", the previous 17 states lose
        // 4 (ionosphere of 7, three states of 11) and the current 17 lose 6 (three each of 25 and
        // 26), which gives 11 rows by 13 columns.
        calculatePTMESTv2<T>(cur, prev, c.oldPivot, ptm, c.newPivot, T(1), T(1), &prevMask, &curMask);
        const auto got =
            applyMatrix(ptm, pickMasked(physicalState(prev, c.oldPivot, d.nu1, d.nu2), prevMask));
        EXPECT_EQ(got, pickMasked(physicalState(cur, c.newPivot, d.nu1, d.nu2), curMask));
    }
}

TEST(StateTransferPhysics, PivotAndSetChangeOnTheCommonSatellites) {
    checkBothChange<int>("int");
    checkBothChange<double>("double");
}

TEST(StateTransferPTMESTv2, WorkedExampleThroughTheEstimator) {
    // Satellites 5, 12, 20; pivot 5 before, 12 now.
    const ndarray<int> prev = zdDescription({5, 12, 20}, 5);
    const ndarray<int> cur = zdDescription({5, 12, 20}, 12);
    ZeroDifferencer::results_t zd;
    zd.stateVectorDescription = cur;
    PositionEstimator est;
    // The estimator's form takes the current description, the previous one and the previous pivot
    // from its members, so all three are set before the call. It holds only a pointer to zd, which
    // has to outlive the calls.
    est.m_resultZD = &zd;
    est.m_prevStateVectorDescription = prev;
    est.m_prevPivotPRN = 5;
    ndarray<double> ptm;
    // Two unequal coefficients, neither of them 1, make a swap between the L1 and L2 rows or a
    // missing factor visible.
    est.calculatePTMESTv2<double>(ptm, 12, 2.5, -1.5);
    ASSERT_EQ(ptm.m_m, 14);
    ASSERT_EQ(ptm.m_n, 14);
    // Rows (current): 0..6 receiver, 7..9 iono 5, 12, 20, 10 N1(5), 11 N1(20), 12 N2(5), 13 N2(20).
    // Columns (previous): ... 10 N1(12), 11 N1(20), 12 N2(12), 13 N2(20).
    ndarray<double> want(14, 14);
    // Receiver and ionosphere states have the same row in both descriptions, so they map to
    // themselves; the L1 and L2 terms keep this 1 beside their coefficient.
    for (int i = 0; i < 10; ++i) want(i, i) = 1;
    want(5, 10) = 2.5;   // L1 term gains coefL1 x previous N1(12)
    want(6, 12) = -1.5;  // L2 term gains coefL2 x previous N2(12)
    want(10, 10) = -1;   // N1(5) = -N1(12)
    want(11, 10) = -1;   // N1(20) = N1(20) - N1(12)
    want(11, 11) = 1;
    want(12, 12) = -1;
    want(13, 12) = -1;
    want(13, 13) = 1;
    EXPECT_TRUE(ptm.isequal(want));
    // The same pivot on unchanged descriptions: the identity.
    est.m_prevStateVectorDescription = cur;
    // The previous pivot must change together with the previous description: cur has no ambiguity
    // for PRN 12, so it only fits pivot 12.
    est.m_prevPivotPRN = 12;
    ndarray<int> same;
    est.calculatePTMESTv2<int>(same, 12, 1, 1);
    ndarray<int> identity(14, 14);
    for (int i = 0; i < 14; ++i) identity(i, i) = 1;
    EXPECT_TRUE(same.isequal(identity));
}

TEST(StateTransferPTMESTv2, MasksSelectRowsAndColumns) {
    const ndarray<int> prev = zdDescription({5, 12, 20}, 5);
    const ndarray<int> cur = zdDescription({5, 12, 20}, 12);
    ndarray<bool> prevMask(prev.m_m, 1), curMask(cur.m_m, 1);
    prevMask.fill(true);
    curMask.fill(true);
    prevMask[0] = false;                             // previous X not taken: every column one to the left
    for (int i = 0; i < 3; ++i) curMask[i] = false;  // current X, Y, Z not taken: every row three up
    ndarray<int> full;
    calculatePTMESTv2<int>(cur, prev, 5, full, 12, 1, 1, nullptr, nullptr);
    ndarray<int> masked;
    calculatePTMESTv2<int>(cur, prev, 5, masked, 12, 1, 1, &prevMask, &curMask);
    ASSERT_EQ(masked.m_m, 11);
    ASSERT_EQ(masked.m_n, 13);
    // Masking must only cut rows and columns out, not change entries. For example masked(2, 9) is
    // full(5, 10), the L1 term's coefficient for the previous N1(12).
    for (int i = 0; i < 11; ++i)
        for (int j = 0; j < 13; ++j) EXPECT_EQ(masked(i, j), full(i + 3, j + 1)) << i << "," << j;
}

TEST(StateTransferUTM, Cases) {
    // Rows 0 to 6 are the receiver, 7 to 9 the ionosphere of 3, 7 and 11, and 10 to 13 N1(3),
    // N1(11), N2(3), N2(11). The cases below address rows by these numbers.
    const ndarray<int> a = zdDescription({3, 7, 11}, 7);
    {
        SCOPED_TRACE("equal descriptions");
        ZeroDifferencer::results_t zd;
        zd.stateVectorDescription = a;
        PositionEstimator est;
        est.m_resultZD = &zd;
        est.m_prevStateVectorDescription = a;
        ndarray<bool> utm, isNew, kept;
        EXPECT_FALSE(est.calculateUTM<bool>(utm, isNew, kept));
        for (int i = 0; i < a.m_m; ++i) {
            EXPECT_FALSE(isNew[i]);
            EXPECT_TRUE(kept[i]);
            for (int j = 0; j < a.m_m; ++j) EXPECT_EQ(utm(i, j), i == j);
        }
    }
    {
        SCOPED_TRACE("duplicate previous identity");
        ndarray<int> prev = a;
        prev(9, 1) = 16;  // row 9 (ionosphere of 11) now duplicated by row 8? make it equal to row 8
        prev(9, 3) = 7;
        ndarray<double> utm;
        ndarray<bool> isNew, kept;
        calculateUTM<double>(a, prev, utm, isNew, kept);
        // Of two previous rows with the same identity the first one supplies the value. A second 1
        // in this row would add both values together, yet both previous rows still count as kept.
        EXPECT_EQ(utm(8, 8), 1.0);
        EXPECT_EQ(utm(8, 9), 0.0);
        EXPECT_TRUE(kept[8]);
        EXPECT_TRUE(kept[9]);
        EXPECT_TRUE(isNew[9]);  // the current ionosphere of 11 has no previous row any more
    }
    {
        SCOPED_TRACE("column 2 is part of the identity");
        ndarray<int> prev = a;
        // Type and PRN still agree with current row 7; the difference in column 2 alone makes that
        // state both new and not kept.
        prev(7, 2) = 1;
        ndarray<double> utm;
        ndarray<bool> isNew, kept;
        calculateUTM<double>(a, prev, utm, isNew, kept);
        EXPECT_TRUE(isNew[7]);
        EXPECT_FALSE(kept[7]);
    }
}

// calculatePTM is not given the old pivot and works from block positions, while calculatePTMESTv2
// matches identities. On block layouts the two must agree entry for entry, which lets each check
// the other.
TEST(StateTransferPTM, EqualsTheIdentityFormOnBlockLayouts) {
    struct Case {
        std::vector<int> before, after;
        int oldPivot, newPivot;
        // Holds the number 1 or 2, not a digit character: 1 for an unchanged satellite set, 2 for
        // a changed one. The failure message casts it to int so that it prints as a number.
        char mode;
    };
    const Case cases[] = {
        {{5, 12, 20}, {5, 12, 20}, 5, 12, 1},
        {{1, 4, 9, 16, 25}, {1, 4, 9, 16, 25}, 16, 1, 1},
        {{5, 12, 20}, {5, 12, 20, 23}, 5, 20, 2},
        {{2, 3, 5, 7, 11}, {3, 5, 8, 11}, 2, 11, 2},
    };
    for (const Case& c : cases) {
        const ndarray<int> prev = blockDescription(c.before, c.oldPivot);
        const ndarray<int> cur = blockDescription(c.after, c.newPivot);
        for (int form = 0; form < 2; ++form) {
            ndarray<int> byPosition, byIdentity;
            if (form == 0) {
                calculatePTM<int>(cur, prev, byPosition, c.newPivot, 1, 1, nullptr, nullptr, c.mode);
                calculatePTMESTv2<int>(cur, prev, c.oldPivot, byIdentity, c.newPivot, 1, 1, nullptr, nullptr);
            } else {
                // Masks that select everything must give the same matrix as no masks at all, so
                // the second form covers the masked path with the same expectation.
                ndarray<bool> pm(prev.m_m, 1), cm(cur.m_m, 1);
                pm.fill(true);
                cm.fill(true);
                calculatePTM<int>(cur, prev, byPosition, c.newPivot, 1, 1, &pm, &cm, c.mode);
                calculatePTMESTv2<int>(cur, prev, c.oldPivot, byIdentity, c.newPivot, 1, 1, &pm, &cm);
            }
            EXPECT_TRUE(byPosition.isequal(byIdentity)) << "mode " << int(c.mode) << " form " << form;
        }
    }
}

TEST(StateTransferPTM, PivotNotAmongThePreviousAmbiguitiesTakesTheFirstColumn) {
    // Previous pivot 5 (no ambiguity); the new pivot 5 again, so it is not among 12, 20: B = 0.
    const ndarray<int> prev = blockDescription({5, 12, 20}, 5);
    const ndarray<int> cur = blockDescription({5, 12, 20}, 5);
    ndarray<double> ptm;
    calculatePTM<double>(cur, prev, ptm, 5, 2.0, 3.0, nullptr, nullptr, 1);
    // v = 4; columns 6, 7 previous N1(12), N1(20); 8, 9 N2(12), N2(20). The coefficients and the -1
    // entries go to column B = 0 of each block; the +1 of satellite 12 (at position B itself)
    // then overwrites its -1.
    ndarray<double> want(10, 10);
    // These six ones are the block layout's receiver states; the ambiguity columns start at 6.
    for (int i = 0; i < 6; ++i) want(i, i) = 1;
    want(4, 6) = 2.0;
    want(5, 8) = 3.0;
    want(6, 6) = 1;
    want(7, 6) = -1;
    want(7, 7) = 1;
    want(8, 8) = 1;
    want(9, 8) = -1;
    want(9, 9) = 1;
    EXPECT_TRUE(ptm.isequal(want));
}

// Leaves a description one N2 state short of its N1 block. Copying by flat index works because the
// array is stored row by row and the column count stays 6.
ndarray<int> withoutLastRow(const ndarray<int>& D) {
    ndarray<int> E(D.m_m - 1, 6);
    for (int k = 0; k < E.size(); ++k) E[k] = D[k];
    return E;
}

TEST(StateTransferDeathTest, BrokenInvariants) {
    const ndarray<int> prev = zdDescription({5, 12, 20}, 5);
    const ndarray<int> cur = zdDescription({5, 12, 20}, 12);
    const ndarray<int> incomplete = withoutLastRow(cur);
    ndarray<int> ptm;
    // EXPECT_DEATH runs the call in a child process, so ptm here stays untouched. The pattern
    // quotes the failed condition with its exact spacing, so rewording a check in the library
    // means changing it here too.
    EXPECT_DEATH(calculatePTMESTv2<int>(incomplete, prev, 5, ptm, 12, 1, 1, nullptr, nullptr),
                 "m_resultZD->stateVectorDescription.size\\(0\\)== \\(nivstate \\+ nPTMpart\\) && \"Error!: "
                 "State vector dimension is not complete: check the number of invariant state and variant "
                 "state\"");
    // With masks the selected states are counted instead of the rows, and a separate check with
    // its own text fires, even though these masks select everything.
    ndarray<bool> pm(prev.m_m, 1), cm(incomplete.m_m, 1);
    pm.fill(true);
    cm.fill(true);
    EXPECT_DEATH(calculatePTMESTv2<int>(incomplete, prev, 5, ptm, 12, 1, 1, &pm, &cm),
                 "nCurrentStates == \\(nivstate \\+ nPTMpart\\) && \"Error!: State vector dimension");
    const ndarray<int> bprev = blockDescription({5, 12, 20}, 5);
    const ndarray<int> bcur = blockDescription({5, 12, 20, 23}, 12);
    // Mode 1 requires equal sizes, but the added PRN 23 makes 12 current rows against 10 previous
    // ones.
    EXPECT_DEATH(
        calculatePTM<int>(bcur, bprev, ptm, 12, 1, 1, nullptr, nullptr, 1),
        "m_resultZD->stateVectorDescription.size\\(0\\)== m_prevStateVectorDescription.size\\(0\\) && "
        "\"Error!: Pivot satellite is changed while sat prns changed\"");
    ndarray<bool> bpm(bprev.m_m, 1), bcm(bcur.m_m, 1);
    bpm.fill(true);
    bcm.fill(true);
    EXPECT_DEATH(calculatePTM<int>(bcur, bprev, ptm, 12, 1, 1, &bpm, &bcm, 1),
                 "\\(ncurrent== nprevious\\) && \"Error!: Pivot satellite is changed");
    // Mode 2 accepts different sizes but still requires each description to be complete: here 11
    // current rows instead of 12, and in the next check 9 previous rows instead of 10.
    EXPECT_DEATH(calculatePTM<int>(withoutLastRow(bcur), bprev, ptm, 12, 1, 1, nullptr, nullptr, 2),
                 "m_resultZD->stateVectorDescription.size\\(0\\)== \\(nivstate \\+ nrPTMpart\\) && \"Error!: "
                 "State vector dimension");
    EXPECT_DEATH(calculatePTM<int>(bcur, withoutLastRow(bprev), ptm, 12, 1, 1, nullptr, nullptr, 2),
                 "m_prevStateVectorDescription.size\\(0\\)== \\(nivstate \\+ ncPTMpart\\) && \"Error!: State "
                 "vector dimension");
    // No previous ambiguity: the coefficient entry lies beyond the matrix.
    const ndarray<int> single = blockDescription({5}, 5);
    EXPECT_DEATH(calculatePTM<int>(bcur, single, ptm, 12, 1, 1, nullptr, nullptr, 2),
                 "m_array && i<m_m && j<m_n");
    EXPECT_DEATH(calculatePTM<int>(bcur, bprev, ptm, 12, 1, 1, nullptr, nullptr, 3),
                 "mode == 1 \\|\\| mode == 2");
    std::vector<int> most;
    for (int p = 1; p <= 32; ++p) most.push_back(p);
    // Pivot 0 matches no PRN, so no satellite is left out of the ambiguity blocks.
    ndarray<int> full = blockDescription(most, 0);  // 32 ambiguity states per block: the limit
    // Called outside EXPECT_DEATH because exactly 32 must still be accepted; the result has 6 + 32
    // + 32 = 70 rows.
    calculatePTM<int>(full, full, ptm, 1, 1, 1, nullptr, nullptr, 1);
    EXPECT_EQ(ptm.m_m, 6 + 64);
    std::vector<int> many;
    for (int p = 1; p <= 33; ++p) many.push_back(p);
    ndarray<int> big = blockDescription(many, 0);  // 33 ambiguity states per block
    EXPECT_DEATH(calculatePTM<int>(big, big, ptm, 1, 1, 1, nullptr, nullptr, 1), "at most 32 type-17 states");
    // An empty description.
    ndarray<double> utm;
    ndarray<bool> isNew, kept;
    // An empty current description is stopped by the array's own index check when an element is
    // read, not by a message about states.
    EXPECT_DEATH(calculateUTM<double>(ndarray<int>(), prev, utm, isNew, kept), "i<m_m && j<m_n");
}

}  // namespace
