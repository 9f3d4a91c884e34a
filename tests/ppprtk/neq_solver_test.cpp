// Normal-equation solver against numpy's weighted least squares; a zero-weight row; a singular
// normal matrix.
#include "ppprtk/neq_solver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "matrix_reader.h"
#include "model_fixture.h"

namespace {

using pnt::v2::NEQSolver;
using pnt::v2::ZeroDifferencer;

// Feeds NEQSolver with models from three sources: numpy's reference file, small singular matrices
// and a ZeroDifferencer run on a synthetic epoch. In each, H, W and Z go in through a results_t,
// and process leaves the solution in x and its matrix in Q, returning false if the normal matrix
// cannot be inverted.
std::map<std::string, ndarray<double>> readReference() {
    return ppprtk_test::readMatrices(std::string(CORVANE_TEST_DATA) + "/neq_reference.txt");
}

// Largest absolute difference over the largest absolute entry of b, so small entries are judged on
// the scale of the whole matrix. b needs a non-zero entry, and a at least as many entries as b.
double relativeDifference(const ndarray<double>& a, const ndarray<double>& b) {
    double diff = 0, norm = 0;
    for (int k = 0; k < b.size(); ++k) {
        diff = std::max(diff, std::abs(a[k] - b[k]));
        norm = std::max(norm, std::abs(b[k]));
    }
    return diff / norm;
}

TEST(NEQSolverTest, AgainstNumpy) {
    auto ref = readReference();
    for (const char* name : {"small", "sparse", "large", "zero_weight"}) {
        SCOPED_TRACE(name);
        const std::string n(name);
        // Indexing the map with an unknown name would insert an empty matrix, so a missing
        // reference has to stop the test here.
        ASSERT_TRUE(ref.count(n + "_H"));
        ZeroDifferencer::results_t model;
        model.H = ref[n + "_H"];
        model.W = ref[n + "_W"];
        model.Z = ref[n + "_Z"];
        // The file holds Z as a single row; its m_n entries become the column that the solver is
        // given.
        model.Z.reset(model.Z.m_n, 1, true);
        NEQSolver neq;
        EXPECT_TRUE(neq.process(&model));
        EXPECT_EQ(neq.x.size(0), model.H.m_n);
        EXPECT_EQ(neq.Q.size(1), model.H.m_n);
        EXPECT_LT(relativeDifference(neq.x, ref[n + "_x"]), 1e-10);
        EXPECT_LT(relativeDifference(neq.Q, ref[n + "_Q"]), 1e-10);
    }
}

TEST(NEQSolverTest, ZeroWeightRowGivesTheSolutionWithoutIt) {
    auto ref = readReference();
    ZeroDifferencer::results_t with;
    with.H = ref["zero_weight_H"];
    with.W = ref["zero_weight_W"];
    with.Z = ref["zero_weight_Z"];
    // The copy below leaves out row 0, so the test means something only if that is the row without
    // weight.
    ASSERT_EQ(with.W[0], 0.0);
    ZeroDifferencer::results_t without;
    const int m = with.H.m_m, n = with.H.m_n;
    without.H.reset(m - 1, n);
    without.W.reset(1, m - 1);
    without.Z.reset(m - 1, 1);
    for (int r = 1; r < m; ++r) {
        for (int j = 0; j < n; ++j) without.H(r - 1, j) = with.H(r, j);
        without.W[r - 1] = with.W[r];
        without.Z[r - 1] = with.Z[r];
    }
    with.Z[0] = 1e9;  // an observation without weight does not count, whatever its value
    NEQSolver a, b;
    ASSERT_TRUE(a.process(&with));
    ASSERT_TRUE(b.process(&without));
    // Equality is exact, without a tolerance: the weightless row may not even change the rounding.
    for (int k = 0; k < n; ++k) EXPECT_EQ(a.x[k], b.x[k]);
    for (int k = 0; k < n * n; ++k) EXPECT_EQ(a.Q[k], b.Q[k]);
}

TEST(NEQSolverTest, SingularNormalMatrixGivesFalseAndNaN) {
    // Three satellites cannot fix position and clock: the model's normal matrix is singular.
    struct Case {
        const char* name;
        std::vector<double> H;
        int m, n;
    };
    // With unit weights the normal matrices are {14, 0; 0, 0} and {14, 14; 14, 14}, both of
    // determinant 0.
    const Case cases[] = {
        {"zero column", {1, 0, 2, 0, 3, 0}, 3, 2},
        {"equal columns", {1, 1, 2, 2, 3, 3}, 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZeroDifferencer::results_t model;
        model.H = ndarray<double>(c.m, c.n, c.H.data());
        model.W.reset(1, c.m);
        model.W.fill(1.0);
        model.Z.reset(c.m, 1);
        model.Z.fill(2.0);
        NEQSolver neq;
        // The failure has to be silent: it is reported by the return value and the NaNs alone, so
        // both streams are captured around the call.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(neq.process(&model));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        for (int k = 0; k < c.n; ++k) EXPECT_TRUE(std::isnan(neq.x[k]));
        for (int k = 0; k < c.n * c.n; ++k) EXPECT_TRUE(std::isnan(neq.Q[k]));
    }
}

TEST(NEQSolverTest, ZeroDifferencerModelRecoversTheStateThatMadeTheObservations) {
    // Observations made from a known receiver offset, clock, P2 bias, phase terms and ambiguities.
    const auto sky = ppprtk_test::spreadSky(8);
    ppprtk_test::Epoch e = ppprtk_test::makeEpoch(sky);
    ZeroDifferencer zd;
    const double dpos[3] = {1.5, -2.0, 0.7}, clock = 30.0, bias = 2.5, t1 = 3.0, t2 = -4.0;
    // For eight satellites this ends at PRN 2, at 80.625 degrees.
    int pivot = sky[0].prn;  // the highest satellite: pivot of a first epoch
    for (const auto& sat : sky)
        if (sat.elevation > e.spp.elevation[pivot - 1]) pivot = sat.prn;
    const double l1 = zd.m_lambda1, l2 = zd.m_lambda2;
    for (int i = 0; i < 8; ++i) {
        const int k = e.spp.prn[i] - 1;
        double g = 0;
        // los points from receiver to satellite, so moving the receiver along it shortens the
        // range; hence the minus sign.
        for (int c = 0; c < 3; ++c) g -= e.spp.los[k][c] * dpos[c];
        // The pivot's ambiguities are 0 because a constant common to all ambiguities could not be
        // told from t1 and t2. PRN 5 gets N1 = 15 and N2 = -10.
        const double n1 = k + 1 == pivot ? 0 : (k + 1) * 3.0, n2 = k + 1 == pivot ? 0 : -(k + 1) * 2.0;
        e.gps.PRangeC1[k] += g + clock;
        e.gps.PRangeP2[k] += g + clock + bias;
        // Phases are in metres while t1, t2 and the ambiguities are in cycles, so the wavelength
        // scales their sum.
        e.gps.CPL1[k] += g + clock + l1 * (t1 + n1);
        e.gps.CPL2[k] += g + clock + l2 * (t2 + n2);
    }
    // The expected ambiguities hold only relative to this pivot, so another choice ends the test.
    ASSERT_EQ(zd.process(&e.gps, &e.ssr, &e.spp), pivot);
    NEQSolver neq;
    ASSERT_TRUE(neq.process(&zd.m_results));
    const double expected[7] = {dpos[0], dpos[1], dpos[2], clock, bias, t1, t2};
    for (int j = 0; j < 7; ++j) EXPECT_NEAR(neq.x[j], expected[j], 1e-6) << j;
    for (int k = 0; k < 7; ++k) {
        const int j = 7 + 8 + k;  // N1 of the k-th non-pivot satellite
        // The PRN comes from the state's own description, so the check does not depend on the
        // order of the satellites. N1 fills entries 15..21 and N2 follows 7 later, in 22..28;
        // entries 7..14 are not compared.
        const int prn = zd.m_results.stateVectorDescription(j, 3);
        EXPECT_NEAR(neq.x[j], prn * 3.0, 1e-6);
        EXPECT_NEAR(neq.x[j + 7], -prn * 2.0, 1e-6);
    }
}

}  // namespace
