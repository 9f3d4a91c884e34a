// The shared normal-equation solver on a legacy model record (4n rows, 2n+5 states) against numpy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "legacy/filters.h"
#include "legacy/zero_differencer.h"
#include "ppprtk/matrix_reader.h"

namespace {

// Runs stored H, W and Z through the solver and holds the resulting x and Q to stored values, with
// maxAbs setting the scale of the tolerance.
double maxAbs(const ndarray<double>& a) {
    double m = 0;
    for (int k = 0; k < a.size(); ++k) m = std::max(m, std::fabs(a[k]));
    return m;
}

TEST(LegacyNEQSolver, LegacyModelAgainstNumpy) {
    auto ref = ppprtk_test::readMatrices(std::string(CORVANE_TEST_DATA) + "/legacy_neq_reference.txt");
    // Checked first because ref[name] on a map would insert an empty array for a missing name.
    ASSERT_EQ(ref.size(), 5u) << "reference file missing or short in " << CORVANE_TEST_DATA;
    pnt::v1::ZeroDifferencer::results_t model;
    model.H = ref["H"];
    model.W = ref["W"];
    model.Z = ref["Z"];
    // Six satellites give 24 rows and 17 states.
    const int n = 6;
    ASSERT_EQ(model.H.m_m, 4 * n);
    ASSERT_EQ(model.H.m_n, 2 * n + 5);
    pnt::v1::NEQSolver neq;
    ASSERT_TRUE(neq.process(&model));
    for (const char* name : {"x", "Q"}) {
        const ndarray<double>& want = ref[name];
        const ndarray<double>& got = name[0] == 'x' ? neq.x : neq.Q;
        ASSERT_EQ(got.size(), want.size()) << name;
        // Scaled by the largest entry, so near-zero elements need no relative accuracy: a maximum
        // of 1000 allows 1e-6.
        const double tol = 1e-9 * maxAbs(want);
        for (int k = 0; k < want.size(); ++k) EXPECT_NEAR(got[k], want[k], tol) << name << " " << k;
    }
}

}  // namespace
