// Transfer matrices on the legacy zero-differencer's layout (no ionosphere states): the worked
// 5/12/20 pivot change, a new pivot absent from the previous ambiguities, equal descriptions, and
// the re-referencing of undifferenced integers under pivot and satellite-set changes.
#include "ppprtk/state_transfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "legacy_model_fixture.h"

namespace {

using legacy_test::LegacyEpoch;
using legacy_test::makeLegacyEpoch;
using legacy_test::runArrays;
using pnt::v2::calculatePTM;
using pnt::v2::calculateUTM;

// The legacy zero-differencer's description of the satellites with the pivot as hint.
ndarray<int> legacyDescription(const std::vector<int>& prns, int pivot) {
    std::vector<ppprtk_test::Satellite> sky;
    for (size_t i = 0; i < prns.size(); ++i)
        sky.push_back({prns[i], 40.0 * i, 20.0 + 60.0 * i / prns.size()});
    LegacyEpoch e = makeLegacyEpoch(sky);
    pnt::v1::ZeroDifferencer zd;
    // Both hints are the same PRN, so no other satellite can take its place. The ASSERT macros
    // need a function returning void, hence EXPECT: a wrong pivot is reported and the description
    // still returned.
    EXPECT_EQ(runArrays(zd, e, pivot, pivot), pivot);
    return zd.m_results.stateVectorDescription;
}

TEST(LegacyStateTransfer, WorkedPivotChangeAndAnAbsentNewPivot) {
    const ndarray<int> prev = legacyDescription({5, 12, 20}, 5);
    const ndarray<int> cur = legacyDescription({5, 12, 20}, 12);
    // Seven receiver states plus two ambiguities on each of two frequencies make 11; the fixed
    // indices below rely on it.
    ASSERT_EQ(prev.m_m, 11);
    ndarray<double> want(11, 11);
    for (int i = 0; i < 7; ++i) want(i, i) = 1;
    // Row 5 holds the pivot's L1 integer, so moving from pivot 5 to 12 adds the old N(12) = Nu(12)
    // - Nu(5), scaled by the coefficient. Row 6 does the same on L2.
    want(5, 7) = 2.0;  // coefL1
    want(6, 9) = 3.0;  // coefL2
    // Columns 7 and 8 are the old N(12) and N(20), rows 7 and 8 the new N(5) and N(20). N(5)
    // becomes -N(12), and N(20) becomes N(20) - N(12); rows 9 and 10 repeat that for L2.
    for (auto [i, j] : {std::pair{7, 7}, {8, 7}, {9, 9}, {10, 9}}) want(i, j) = -1;
    want(8, 8) = 1;
    want(10, 10) = 1;
    // 12 is the first previous ambiguity (B = 0); 21 is none of them, which also gives B = 0.
    for (int newPivot : {12, 21}) {
        SCOPED_TRACE(newPivot);
        ndarray<double> ptm;
        calculatePTM<double>(cur, prev, ptm, newPivot, 2.0, 3.0, nullptr, nullptr, 1);
        EXPECT_TRUE(ptm.isequal(want));
        ndarray<int> ones;
        calculatePTM<int>(cur, prev, ones, newPivot, 1, 1, nullptr, nullptr, 1);
        // With unit coefficients the integer matrix keeps the same pattern, so each wanted value
        // is reduced to its sign: the 2 and the 3 become 1.
        for (int k = 0; k < 121; ++k) EXPECT_EQ(ones[k], want[k] == 0 ? 0 : (want[k] < 0 ? -1 : 1)) << k;
    }
}

TEST(LegacyStateTransfer, EqualDescriptionsGiveTheIdentity) {
    const ndarray<int> d = legacyDescription({2, 9, 14, 30}, 9);
    ndarray<bool> utm, isNew, kept;
    EXPECT_FALSE(calculateUTM<bool>(d, d, utm, isNew, kept));
    ASSERT_EQ(utm.m_m, d.m_m);
    ASSERT_EQ(utm.m_n, d.m_m);
    for (int i = 0; i < d.m_m; ++i) {
        for (int j = 0; j < d.m_m; ++j) EXPECT_EQ(utm(i, j), i == j);
        EXPECT_FALSE(isNew[i]);
        EXPECT_TRUE(kept[i]);
    }
}

// The physical state of a description: receiver phase terms hold the pivot's undifferenced
// integer, single-difference ambiguities N(s) = Nu(s) - Nu(pivot), the rest values of their own.
std::vector<long long> physicalState(const ndarray<int>& D, int pivot, const std::map<int, long long>& nu1,
                                     const std::map<int, long long>& nu2) {
    // Only types 13, 14, 17 and 18 depend on the pivot. The other states get a value fixed by
    // their type, so they must come out equal after a change of pivot or satellites. A PRN missing
    // from the maps makes at() throw.
    std::vector<long long> x(D.m_m);
    for (int i = 0; i < D.m_m; ++i) {
        const int t = D(i, 1), p = D(i, 3);
        x[i] = t == 13   ? 1000 + nu1.at(pivot)
               : t == 14 ? -2000 + nu2.at(pivot)
               : t == 17 ? nu1.at(p) - nu1.at(pivot)
               : t == 18 ? nu2.at(p) - nu2.at(pivot)
                         : 100 * t + 11;
    }
    return x;
}

template <typename T>
std::vector<long long> multiply(const ndarray<T>& M, const std::vector<long long>& x) {
    // The sums stay in long long, so the integers are exact. A double matrix must hold whole
    // numbers here, because the cast drops fractions.
    std::vector<long long> y(M.m_m, 0);
    for (int i = 0; i < M.m_m; ++i)
        for (int j = 0; j < M.m_n; ++j) y[i] += static_cast<long long>(M(i, j)) * x[j];
    return y;
}

std::vector<long long> pick(const std::vector<long long>& x, const ndarray<bool>& mask) {
    std::vector<long long> y;
    for (int i = 0; i < static_cast<int>(x.size()); ++i)
        if (mask[i]) y.push_back(x[i]);
    return y;
}

ndarray<bool> maskWithout(const ndarray<int>& D, const std::set<int>& drop) {
    ndarray<bool> m(D.m_m, 1);
    for (int i = 0; i < D.m_m; ++i) m[i] = drop.count(D(i, 3)) == 0;
    return m;
}

TEST(LegacyStateTransfer, ReReferencesUndifferencedIntegers) {
    std::mt19937 rng(9);
    std::uniform_int_distribution<int> u(-5000000, 5000000);
    struct Case {
        std::vector<int> before, after;
        int oldPivot, newPivot;
    };
    // Same set: pivot change alone; different sets: the masks keep the common satellites.
    const Case cases[] = {
        {{5, 12, 20}, {5, 12, 20}, 5, 12},
        {{1, 2, 3, 9, 17, 32}, {1, 2, 3, 9, 17, 32}, 9, 32},
        {{30, 31}, {30, 31}, 31, 30},
        {{4, 8, 15, 16, 23}, {4, 8, 15, 16, 23, 32}, 8, 23},
        {{2, 3, 5, 7, 11}, {2, 3, 5, 11, 13}, 2, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.newPivot);
        std::map<int, long long> nu1, nu2;
        for (int p = 1; p <= 32; ++p) {
            nu1[p] = u(rng);
            nu2[p] = u(rng);
        }
        const ndarray<int> prev = legacyDescription(c.before, c.oldPivot);
        const ndarray<int> cur = legacyDescription(c.after, c.newPivot);
        std::set<int> added, dropped;
        for (int p : c.after)
            if (std::find(c.before.begin(), c.before.end(), p) == c.before.end()) added.insert(p);
        for (int p : c.before)
            if (std::find(c.after.begin(), c.after.end(), p) == c.after.end()) dropped.insert(p);
        // With equal sets both masks are all true and pick() passes everything through, so one
        // comparison below serves both branches. In the last case PRN 7 leaves prev and PRN 13
        // leaves cur: 13 of 15 states remain on each side.
        ndarray<bool> pm = maskWithout(prev, dropped), cm = maskWithout(cur, added);
        // The descriptions go in as current, previous, but the masks as previous, current.
        ndarray<int> ptm;
        if (added.empty() && dropped.empty())
            calculatePTM<int>(cur, prev, ptm, c.newPivot, 1, 1, nullptr, nullptr, 1);
        else
            calculatePTM<int>(cur, prev, ptm, c.newPivot, 1, 1, &pm, &cm, 1);
        // The old state pushed through the matrix has to give the state built directly from the
        // same undifferenced integers with the new pivot.
        EXPECT_EQ(multiply(ptm, pick(physicalState(prev, c.oldPivot, nu1, nu2), pm)),
                  pick(physicalState(cur, c.newPivot, nu1, nu2), cm));
        // The set change alone (same pivot) carries every common state by identity.
        const ndarray<int> samePivot = legacyDescription(c.after, c.oldPivot);
        if (std::find(c.after.begin(), c.after.end(), c.oldPivot) == c.after.end()) continue;
        ndarray<double> utm;
        ndarray<bool> isNew, kept;
        calculateUTM<double>(samePivot, prev, utm, isNew, kept);
        // The full old state goes in without a mask, so a dropped satellite's column must not
        // reach a common row.
        const std::vector<long long> carried = multiply(utm, physicalState(prev, c.oldPivot, nu1, nu2));
        const std::vector<long long> truth = physicalState(samePivot, c.oldPivot, nu1, nu2);
        for (int i = 0; i < samePivot.m_m; ++i) {
            EXPECT_EQ(isNew[i], added.count(samePivot(i, 3)) == 1) << i;
            // Rows of added satellites have no earlier value to carry, so only the common ones are
            // compared.
            if (!isNew[i]) {
                EXPECT_EQ(carried[i], truth[i]) << i;
            }
        }
    }
}

}  // namespace
