// SVD, eigen-decomposition, rank and definiteness against Eigen and worked examples.
#include "numeric/spectral.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "la_cases.h"

namespace {

using latest::fromBuffer;
using latest::Mat;
using latest::relErr;

// Checks the singular value, eigenvalue, rank and definiteness routines of la against Eigen,
// worked matrices and identities such as A = U W V^T. SvdCase pairs a matrix with a name for
// failure traces, and svdCases supplies the matrices that the main SVD test runs through the full,
// values-only and in-place calls. Eigenvalue tests cover two paths whose order of values and
// layout of vectors differ, chosen by how symmetric the input is. Results are compared bit for bit
// where two calls should do the same arithmetic, and within a tolerance where the reference comes
// from Eigen.
struct SvdCase {
    std::string name;
    Mat A;
};

std::vector<SvdCase> svdCases() {
    std::vector<SvdCase> cases;
    cases.push_back({"1x1", Mat::Constant(1, 1, -4.0)});
    cases.push_back({"zero3x2", Mat::Zero(3, 2)});
    const std::pair<int, int> shapes[] = {{2, 2},  {4, 4}, {32, 4},  {16, 16},
                                          {9, 17}, {3, 7}, {70, 70}, {40, 20}};
    // Each shape takes the next seed, so the matrices differ from one another yet repeat from run
    // to run.
    unsigned seed = 2000;
    for (auto [m, n] : shapes)
        cases.push_back(
            {"random" + std::to_string(m) + "x" + std::to_string(n), latest::randomMat(m, n, seed++)});
    cases.push_back({"illcond8", latest::withSingularValues(8, 8, latest::spread(8, 1e12), 2100)});
    std::vector<double> deficient = latest::spread(6, 10.0);
    // Zeroing two of the six singular values leaves rank 4.
    deficient[4] = deficient[5] = 0.0;
    cases.push_back({"rank4of10x6", latest::withSingularValues(10, 6, deficient, 2200)});
    cases.push_back({"spd20", latest::spd(20, 2300)});
    return cases;
}

TEST(Svd, WorkedExample) {
    const double A[4] = {3, 0, 0, -2};
    double U[4], w[2], V[4];
    ASSERT_EQ(la::svd(A, 2, 2, U, w, V), 0);
    EXPECT_EQ(w[0], 3.0);
    EXPECT_EQ(w[1], 2.0);
    // Singular values are not negative, so the sign of -2 has to move into the factors: (-1) * 3 *
    // (-1) = 3 and (-1) * 2 * 1 = -2. Exact comparison fixes which factor carries it.
    const double minusI[4] = {-1, 0, 0, -1}, Vref[4] = {-1, 0, 0, 1};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(U[k], minusI[k]);
        EXPECT_EQ(V[k], Vref[k]);
    }
}

TEST(Svd, FactorsAndValuesMatchEigen) {
    for (const SvdCase& c : svdCases()) {
        SCOPED_TRACE(c.name);
        const int m = static_cast<int>(c.A.rows()), n = static_cast<int>(c.A.cols());
        // U keeps the m x n shape of A even when A is wide, so there are n singular values and V
        // is n x n. For 3 x 7 that means a 3 x 7 U and seven values.
        std::vector<double> U(m * n), w(n), V(n * n);
        ASSERT_EQ(la::svd(c.A.data(), m, n, U.data(), w.data(), V.data()), 0);
        const Mat Um = fromBuffer(U.data(), m, n), Vm = fromBuffer(V.data(), n, n);
        const Mat W = Eigen::Map<Eigen::VectorXd>(w.data(), n).asDiagonal();
        // The floor of 1 keeps the division defined for the zero matrix, whose norm is 0.
        const double scale = std::max(1.0, c.A.norm());
        EXPECT_LT((Um * W * Vm.transpose() - c.A).norm() / scale, 1e-13);
        EXPECT_LT((Vm.transpose() * Vm - Mat::Identity(n, n)).norm(), 1e-13);
        // Columns of U that belong to non-zero singular values are orthonormal.
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                if (w[i] > 1e-10 && w[j] > 1e-10) {
                    // Pairs with a zero singular value are skipped because their columns cannot
                    // all be orthonormal: a 3 x 7 U has seven columns of length 3, and at most
                    // three of those can be mutually orthogonal unit vectors.
                    EXPECT_NEAR(Um.col(i).dot(Um.col(j)), i == j ? 1.0 : 0.0, 1e-13);
                }
        for (double v : w) EXPECT_GE(v, 0.0);

        Eigen::JacobiSVD<Mat> ref(c.A);
        // Eigen returns min(m, n) values, so the rest stay zero: a 3 x 7 matrix gets three values
        // and four zeros.
        std::vector<double> want(n, 0.0);
        for (int i = 0; i < ref.singularValues().size(); ++i) want[i] = ref.singularValues()(i);
        std::vector<double> got = w;
        // Eigen lists its values in decreasing order. Sorting a copy through reverse iterators
        // gives the same order and leaves w untouched for the exact comparisons below.
        std::sort(got.rbegin(), got.rend());
        for (int i = 0; i < n; ++i) EXPECT_NEAR(got[i], want[i], 1e-13 * std::max(1.0, want[0])) << i;

        std::vector<double> w2(n);
        // Leaving out U and V must not change the values by a single bit.
        ASSERT_EQ(la::svd(c.A.data(), m, n, w2.data()), 0);
        EXPECT_EQ(w2, w);

        Mat inplace = c.A;  // U may be A itself
        std::vector<double> w3(n), V3(n * n);
        // The matrix is overwritten by U, so the call works on a copy, and the result must equal
        // the separate-buffer one exactly.
        ASSERT_EQ(la::svd(inplace.data(), m, n, inplace.data(), w3.data(), V3.data()), 0);
        EXPECT_EQ(w3, w);
        EXPECT_EQ(fromBuffer(inplace.data(), m, n), Um);
    }
}

TEST(Svd, NonFiniteInputReportsNonConvergence) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double A[4] = {1, nan, 2, 3};
    double w[2];
    // Failure shows in the return value, which is 0 for the successful calls above.
    EXPECT_EQ(la::svd(A, 2, 2, w), 34);
}

TEST(Svd, EmptyMatrixIsTrivial) {
    double w[1] = {5};
    // With no columns there are no singular values, so the null matrix pointer is accepted and w
    // keeps its 5.
    EXPECT_EQ(la::svd(static_cast<const double*>(nullptr), 3, 0, w), 0);
    EXPECT_EQ(w[0], 5.0);
}

TEST(Pythag, ScaledHypotenuse) {
    EXPECT_EQ(la::pythag(3.0, 4.0), 5.0);
    EXPECT_EQ(la::pythag(-4.0, 3.0), 5.0);
    EXPECT_EQ(la::pythag(0.0, 0.0), 0.0);
    // Squaring 1e200 overflows to infinity and squaring 1e-200 underflows to zero, so a plain root
    // of the sum of squares would fail both this check and the next.
    EXPECT_DOUBLE_EQ(la::pythag(1e200, 1e200), 1e200 * std::sqrt(2.0));
    EXPECT_DOUBLE_EQ(la::pythag(1e-200, 1e-200), 1e-200 * std::sqrt(2.0));
    EXPECT_EQ(la::pythag(3.0f, 4.0f), 5.0f);
}

TEST(Tridiag, ReducesSymmetricMatrices) {
    for (int n : {1, 2, 3, 8, 30}) {
        // Taking 2 off eigenvalues between 1 and 4 moves them into [-1, 2], so the input need not
        // be positive definite.
        const Mat A = latest::spd(n, 2400 + n) - Mat::Identity(n, n) * 2.0;
        std::vector<double> d(n), e(n), Z(n * n);
        Mat work = A;
        la::tridiag(work.data(), n, d.data(), e.data(), Z.data());
        EXPECT_EQ(work, A);  // with Z the input is untouched
        Mat T = Mat::Zero(n, n);
        for (int i = 0; i < n; ++i) {
            T(i, i) = d[i];
            // e[i] couples rows i - 1 and i, which leaves e[0] without a partner; it must be zero.
            if (i > 0) T(i, i - 1) = T(i - 1, i) = e[i];
        }
        EXPECT_EQ(e[0], 0.0);
        const Mat Q = fromBuffer(Z.data(), n, n);
        EXPECT_LT(relErr(Q * T * Q.transpose(), A), 1e-13) << n;
        // With a null Z the orthogonal factor replaces the input matrix, so this call has to come
        // after the check that the input survived.
        la::tridiag(work.data(), n, d.data(), e.data(), static_cast<double*>(nullptr));
        EXPECT_EQ(work, Q);
    }
}

TEST(Eig, WorkedExample) {
    const double A[4] = {2, 1, 1, 2};
    double w[2], V[4];
    ASSERT_TRUE(la::eig(A, 2, 2, w, V, 100, 1e-10));
    EXPECT_NEAR(w[0], 1.0, 1e-15);
    EXPECT_NEAR(w[1], 3.0, 1e-15);
    const double r = 1.0 / std::sqrt(2.0);
    // Eigenvectors stand in columns: (r, -r) belongs to 1 and (r, r) to 3.
    const double Vref[4] = {r, r, -r, r};
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(V[k], Vref[k], 1e-15);
}

TEST(Eig, SymmetricMatricesMatchEigen) {
    for (int n : {1, 2, 5, 16, 33, 70}) {
        SCOPED_TRACE(n);
        Mat A = latest::randomMat(n, n, 2500 + n);
        // eval() builds the sum in a temporary first; without it Eigen would read the transpose
        // from entries it had already overwritten.
        A = (A + A.transpose()).eval();
        std::vector<double> w(n), V(n * n);
        // The last argument is a loose 1e-4, yet on symmetric input the values must still agree
        // with Eigen to about 1e-12.
        ASSERT_TRUE(la::eig(A.data(), n, n, w.data(), V.data(), 500, 1e-4));
        Eigen::SelfAdjointEigenSolver<Mat> ref(A);
        std::vector<double> got = w;
        // The solver of Eigen returns ascending values, so a copy is sorted to match; w keeps its
        // order because w[i] belongs to column i of V.
        std::sort(got.begin(), got.end());
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR(got[i], ref.eigenvalues()(i), 1e-12 * std::max(1.0, A.norm()));
        const Mat Vm = fromBuffer(V.data(), n, n);
        const Mat W = Eigen::Map<Eigen::VectorXd>(w.data(), n).asDiagonal();
        EXPECT_LT((A * Vm - Vm * W).norm(), 1e-12 * std::max(1.0, A.norm()));  // vectors in columns
        EXPECT_LT((Vm.transpose() * Vm - Mat::Identity(n, n)).norm(), 1e-12);
    }
}

TEST(Eig, AsymmetryThresholdChoosesPathAndLayout) {
    struct Case {
        double delta;
        bool powerPath;
    };
    // The two deltas lie on either side of the double symmetry limit: a mismatch of 5e-13 still
    // counts as symmetric, one of 2e-12 does not. A caller who reads V must know which path ran.
    for (const Case c : {Case{5e-13, false}, Case{2e-12, true}}) {
        const double A[4] = {2, 1, 1 + c.delta, 2};
        double w[2], V[4];
        EXPECT_TRUE(la::eig(A, 2, 2, w, V, 1000, 1e-12));
        const double r = 1.0 / std::sqrt(2.0);
        if (c.powerPath) {
            // Dominant value first, eigenvectors in the rows.
            EXPECT_NEAR(w[0], 3.0, 1e-9);
            EXPECT_NEAR(w[1], 1.0, 1e-9);
            EXPECT_NEAR(std::abs(V[0]), r, 1e-9);
            // The product cancels an overall sign flip: r * r and (-r) * (-r) are both 0.5.
            EXPECT_NEAR(V[0] * V[1], 0.5, 1e-9);  // row 0 is (1, 1)/sqrt(2) up to sign
        } else {
            EXPECT_NEAR(w[0], 1.0, 1e-12);
            EXPECT_NEAR(w[1], 3.0, 1e-12);
            // In the row-major 2 x 2 array, V[1] and V[3] are the two entries of column 1.
            EXPECT_NEAR(V[1] * V[3], 0.5, 1e-12);  // column 1 is (1, 1)/sqrt(2) up to sign
        }
    }
}

TEST(Eig, PowerIterationMatchesEigenOnNonSymmetricMatrix) {
    // A similarity transform of diag(9, 4, 1) with a non-orthogonal basis.
    Mat S = latest::randomMat(3, 3, 2600) + Mat::Identity(3, 3) * 2.0;
    // S D S^-1 keeps the eigenvalues 9, 4 and 1 of D, while the non-orthogonal S makes A
    // non-symmetric.
    const Mat A = S * Eigen::Vector3d(9, 4, 1).asDiagonal() * S.inverse();
    double w[3], V[9];
    la::eig(A.data(), 3, 3, w, V, 2000, 1e-12);
    EXPECT_NEAR(w[0], 9.0, 1e-8);
    // The first row is the dominant eigenvector.
    const Eigen::Vector3d v(V[0], V[1], V[2]);
    // The residual test holds for either sign of the eigenvector, so no reference vector is
    // needed.
    EXPECT_LT((A * v - 9.0 * v).norm(), 1e-8);
}

TEST(Eig, NonConvergenceIsReported) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double A[4] = {1, nan, nan, 1};
    double w[2], V[4];
    testing::internal::CaptureStderr();
    EXPECT_FALSE(la::eig(A, 2, 2, w, V, 10, 1e-4));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ql:tqli:Too many iterations in tqli\n");
    testing::internal::CaptureStderr();
    // When the eigenvalues cannot be found the answer is false, and the captured message is
    // dropped to keep the log quiet.
    EXPECT_FALSE(la::isposdef(A, 2));
    testing::internal::GetCapturedStderr();
}

TEST(Definiteness, WorkedExamples) {
    // The eigenvalues are 1 and 3 for pd, 3 and -1 for indef, and 0 twice for zero, which is
    // semidefinite but not definite.
    const double pd[4] = {2, 1, 1, 2}, indef[4] = {1, 2, 2, 1}, zero[4] = {0, 0, 0, 0};
    EXPECT_TRUE(la::isposdef(pd, 2));
    EXPECT_FALSE(la::isposdef(indef, 2));
    EXPECT_FALSE(la::isposdef(zero, 2));
    EXPECT_TRUE(la::ispossemidef(zero, 2));
    EXPECT_FALSE(la::ispossemidef(indef, 2));
    const Mat I8 = Mat::Identity(8, 8);
    EXPECT_TRUE(la::ispossemidef(I8.data(), 8));
    // Both leading minors of this matrix are 0, so a test of leading minors alone would accept it
    // in spite of its eigenvalue -1.
    const double negsemi[4] = {0, 0, 0, -1};
    EXPECT_FALSE(la::ispossemidef(negsemi, 2));
    for (int n : {3, 7, 20}) {
        const Mat S = latest::spd(n, 2700 + n);
        EXPECT_TRUE(la::isposdef(S.data(), n));
        // The shift by 10 moves the eigenvalues into [-9, -6], so both tests must refuse.
        const Mat T = S - Mat::Identity(n, n) * 10.0;  // eigenvalues of spd() lie in [1, 4]
        EXPECT_FALSE(la::isposdef(T.data(), n));
        EXPECT_FALSE(la::ispossemidef(T.data(), n));
    }
}

TEST(Eig, ValuesAloneEqualTheValuesWithVectors) {
    std::vector<Mat> cases = {latest::spd(1, 2800), latest::spd(5, 2801), latest::spd(30, 2802)};
    const Mat R = latest::randomMat(12, 12, 2803);
    cases.push_back((R + R.transpose()) / 2);  // indefinite
    const Mat B = latest::randomMat(9, 10, 2804);
    cases.push_back(B.transpose() * B);  // singular, rank 9
    for (const Mat& A : cases) {
        const int n = static_cast<int>(A.rows());
        std::vector<double> w(n), V(n * n), e(n), w2(n), work((n + 2) * n);
        ASSERT_TRUE(la::eig(A.data(), n, n, w.data(), V.data(), 500, 1e-4, e.data()));
        ASSERT_TRUE(la::eigvals(A.data(), n, w2.data(), work.data()));
        EXPECT_EQ(w, w2) << n;  // bit for bit
        // The expected answer is derived from w, not fixed per matrix, because for the singular
        // matrix rounding decides the sign of the eigenvalue near zero.
        EXPECT_EQ(la::isposdef(A.data(), n, work.data()),
                  std::all_of(w.begin(), w.end(), [](double v) { return v > 0; }));
    }
}

TEST(Rank, WorkedExamples) {
    struct Case {
        const char* name;
        std::vector<double> A;
        int m, n, rank;
    };
    // In "inexact residue", 3 * 0.1 is not exactly 0.3 in binary, so the second row is not an
    // exact multiple of the first and the rank is 2. "wide zero pivot" begins with a column of
    // zeros, which must be passed over without using up a row.
    const Case cases[] = {
        {"dependent columns", {1, 2, 2, 4, 3, 6}, 3, 2, 1},
        {"zero 3x2", {0, 0, 0, 0, 0, 0}, 3, 2, 0},
        {"exchange", {0, 1, 1, 0}, 2, 2, 2},
        {"inexact residue", {1, 0.1, 3, 0.3}, 2, 2, 2},
        {"wide dependent rows", {1, 2, 3, 2, 4, 6}, 2, 3, 1},
        {"wide full", {1, 0, 0, 0, 1, 0}, 2, 3, 2},
        {"wide zero pivot", {0, 0, 1, 0, 1, 0}, 2, 3, 2},
        {"single row", {0, 0, 5}, 1, 3, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(la::rank(c.A.data(), c.m, c.n), c.rank) << c.name;

    // 7 x 6 (beyond the small copy): unit rows for columns 0..4, column 5 repeats column 0.
    std::vector<double> big(42, 0.0);
    for (int i = 0; i < 5; ++i) big[i * 6 + i] = 1.0;
    big[0 * 6 + 5] = 1.0;
    // Row 6 is three times row 2 and row 5 stays zero, so neither adds to the five independent
    // rows.
    big[6 * 6 + 2] = 3.0;
    EXPECT_EQ(la::rank(big.data(), 7, 6), 5);
    std::vector<double> copy = big;
    // A copy is passed so that big stays intact whatever happens to the argument.
    EXPECT_EQ(la::rank_iid(copy.data(), 7, 6), 5);
}

TEST(Rank, FullRankShapesMatchEigen) {
    // The elimination tests exact zeros, so rank deficiency is only exact on crafted inputs
    // (above); random matrices of every shape have full rank, as Eigen confirms.
    const std::pair<int, int> shapes[] = {{7, 6}, {6, 6},  {32, 4}, {70, 70},
                                          {5, 9}, {4, 12}, {1, 1},  {36, 1}};
    unsigned seed = 2800;
    for (auto [m, n] : shapes) {
        const Mat A = latest::randomMat(m, n, seed++);
        // FullPivLU judges pivots against a threshold rather than exact zero, which makes it an
        // independent witness of full rank.
        Eigen::FullPivLU<Mat> ref(A);
        EXPECT_EQ(la::rank(A.data(), m, n), ref.rank()) << m << "x" << n;
    }
}

TEST(SpectralFloat, FloatTwinAgreesWithDouble) {
    const Mat A = latest::randomMat(6, 4, 2900);
    const latest::MatF Af = A.cast<float>();
    std::vector<float> wf(4);
    std::vector<double> w(4);
    ASSERT_EQ(la::svd(Af.data(), 6, 4, wf.data()), 0);
    ASSERT_EQ(la::svd(A.data(), 6, 4, w.data()), 0);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(wf[i], w[i], 1e-5);
    // The float symmetry test tolerates 1e-6, the double one does not.
    const float Sf[4] = {2, 1, 1.000001f, 2};
    float ef[2], Vf[4];
    // The order of the values shows which path ran: the symmetric one gives 1 before 3, while the
    // power iteration would put the dominant 3 first.
    EXPECT_TRUE(la::eig(Sf, 2, 2, ef, Vf, 100, 1e-4));
    EXPECT_NEAR(ef[0], 1.0f, 1e-5);
    EXPECT_NEAR(ef[1], 3.0f, 1e-5);
    EXPECT_TRUE(la::isposdef(Sf, 2));
    EXPECT_EQ(la::rank(Af.data(), 6, 4), 4);
}

TEST(SpectralDeathTest, EigNeedsSquare) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const double A[6] = {1, 2, 3, 4, 5, 6};
    double w[3], V[9];
    // The 2 x 3 shape must end the process with this message; V has room for 3 x 3, so the shape
    // is what the call objects to.
    EXPECT_DEATH(la::eig(A, 2, 3, w, V, 10, 1e-4), "eig:: currently only support real-symmetric matrix");
}

}  // namespace
