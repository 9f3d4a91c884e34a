// Factorisations checked on worked examples and against Eigen's LU, Cholesky and QR.
#include "numeric/factorization.h"

#include <gtest/gtest.h>

#include <complex>
#include <vector>

#include "la_cases.h"

namespace {

using latest::fromBuffer;
using latest::Mat;
using latest::relErr;

// Factors small matrices with the la routines and holds the factors to hand-worked numbers, to the
// product that must give the input back, or to Eigen's factors. Matrices pass as flat row-major
// buffers, which fromBuffer turns into Mat for the comparison. The table-driven tests scale their
// tolerance by each case's condition number, while EXPECT_EQ on doubles pins results that must be
// exact. The tests share no state, so they can run in any order.
TEST(Lup, WorkedExamples) {
    double A[4] = {1, 2, 3, 4};
    int P[2];
    double LU[4];
    // Column 0 holds 1 and 3, so row 1 becomes the first pivot row and one swap is counted. P[k]
    // names the row of LU that serves as k-th pivot row; the rows of LU themselves are not moved.
    EXPECT_EQ(la::lup(A, 2, P, LU, 1.1102e-15), 1);
    EXPECT_EQ(P[0], 1);
    EXPECT_EQ(P[1], 0);
    // Row 1 holds U's first row, row 0 holds the multiplier 1/3 and U(1,1) = 2 - 4/3.
    EXPECT_DOUBLE_EQ(LU[2], 3.0);
    EXPECT_DOUBLE_EQ(LU[0], 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(LU[1], 2.0 - 4.0 / 3.0);

    // The pivot row is {2, 4} and the multiplier 1/2, which leaves 2 - 0.5 * 4 = 0. Failure is -1
    // because 0 is a valid count of swaps.
    double S[4] = {1, 2, 2, 4};  // second pivot exactly zero
    EXPECT_EQ(la::lup(S, 2, P, LU, 1.1102e-15), -1);
    EXPECT_EQ(la::lup(S, 2, P, LU, 0.0), -1);  // a zero pivot column fails whatever the tolerance

    double E[4] = {2, 1, -2, 3};  // equal magnitudes keep the upper row
    EXPECT_EQ(la::lup(E, 2, P, LU, 1.1102e-15), 0);
    EXPECT_EQ(P[0], 0);

    // An empty matrix is a success with no swaps, not a failure.
    EXPECT_EQ(la::lup(A, 0, P, LU, 1e-15), 0);
}

TEST(Lup, MatchesEigenPartialPivotingOnTable) {
    for (const auto& c : latest::regularSquareCases()) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.A.rows());
        Mat A = c.A;
        std::vector<double> LU(n * n);
        std::vector<int> P(n);
        const int swaps = la::lup(A.data(), n, P.data(), LU.data(), 1.1102e-15);
        ASSERT_GE(swaps, 0);
        EXPECT_EQ(relErr(A, c.A), 0.0);  // the copying form leaves A alone
        // Rows in pivot order give Eigen's packed factors.
        Eigen::PartialPivLU<Mat> ref(c.A);
        Mat ours(n, n);
        // LU keeps the input's row order, so it has to be read through P before it can be set
        // beside Eigen's factors, whose rows are already permuted.
        for (int k = 0; k < n; ++k)
            for (int j = 0; j < n; ++j) ours(k, j) = LU[P[k] * n + j];
        EXPECT_LT(relErr(ours, ref.matrixLU()), 1e-13 * c.condition);
        // A permutation's determinant is +1 for an even number of swaps and -1 for an odd one, so
        // only the parity is compared: a cycle of three rows takes two swaps and gives +1.
        EXPECT_EQ(swaps % 2 == 1 ? -1 : 1, static_cast<int>(ref.permutationP().determinant()));

        // The form without a pivot vector returns the same count with the rows already ordered.
        Mat B = c.A;
        std::vector<double> LU2(n * n);
        EXPECT_EQ(la::lup(B.data(), n, LU2.data(), 1.1102e-15), swaps);
        // Exact equality holds only while both forms do the same arithmetic in the same order.
        EXPECT_EQ(fromBuffer(LU2.data(), n, n), ours);
    }
}

TEST(Lu, DoolittleRebuildsDiagonallyDominantMatrices) {
    for (int n : {1, 3, 8, 20}) {
        Mat A = latest::randomMat(n, n, 40 + n);
        // This factorisation hands back no row order, so the input must not need swaps; 2n added
        // to the diagonal keeps the pivots away from zero.
        A += Mat::Identity(n, n) * (2.0 * n);
        std::vector<double> LU(n * n);
        la::lu(A.data(), n, LU.data());
        Mat L = Mat::Identity(n, n), U = Mat::Zero(n, n);
        // The packed result holds U on and above the diagonal and L's multipliers below it; L's
        // unit diagonal is implied. {4, 2, 2, 4} packs to {4, 2, 0.5, 3}. The conditional yields a
        // reference, so the assignment goes straight into L or U.
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) (j < i ? L(i, j) : U(i, j)) = LU[i * n + j];
        EXPECT_LT(relErr(L * U, A), 1e-14);
        Mat inplace = A;
        // A null LU makes the routine overwrite its input, and the packed result must match the
        // copying form to the last bit.
        la::lu(inplace.data(), n, static_cast<double*>(nullptr));
        EXPECT_EQ(fromBuffer(LU.data(), n, n), inplace);
    }
}

TEST(Chol, WorkedExamples) {
    const double A[4] = {4, 2, 2, 3};
    double L[4];
    // By hand: L(0,0) = sqrt(4) = 2, L(1,0) = 2 / 2 = 1 and L(1,1) = sqrt(3 - 1 * 1). The unused
    // triangle is written as zeros, so L needs no clearing beforehand.
    ASSERT_TRUE(la::chol(A, 2, L, false));
    EXPECT_EQ(L[0], 2.0);
    EXPECT_EQ(L[1], 0.0);
    EXPECT_EQ(L[2], 1.0);
    EXPECT_DOUBLE_EQ(L[3], std::sqrt(2.0));
    // With true the factor comes out transposed, as the upper triangle, so the 1 moves from L[2]
    // to L[1].
    ASSERT_TRUE(la::chol(A, 2, L, true));
    EXPECT_EQ(L[1], 1.0);
    EXPECT_EQ(L[2], 0.0);

    // Just the lower triangle is read: the 99 above the diagonal must not change a bit of the
    // factor.
    const double upperIgnored[4] = {4, 99, 2, 3};
    double L2[4];
    ASSERT_TRUE(la::chol(upperIgnored, 2, L2, false));
    ASSERT_TRUE(la::chol(A, 2, L, false));
    for (int k = 0; k < 4; ++k) EXPECT_EQ(L2[k], L[k]);
}

TEST(Chol, DefinitenessTable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        double A[4];
        bool ok;
    };
    // A zero pivot is accepted only when the rest of its column is zero too, so semi-definite
    // input passes. {1, 2, 2, 1} fails because its second pivot is 1 - 2 * 2 = -3. The NaN row
    // matters because comparisons with NaN are false, so a plain test for a negative pivot would
    // let it through.
    const Case cases[] = {
        {"indefinite", {1, 2, 2, 1}, false},
        {"zero pivot, zero column", {0, 0, 0, 1}, true},
        {"zero pivot, negative rest", {0, 0, 0, -1}, false},
        {"zero pivot, coupled", {0, 1, 1, 1}, false},
        {"negative first pivot", {-1, 0, 0, 1}, false},
        {"NaN pivot", {nan, 0, 0, 1}, false},
        {"zero matrix", {0, 0, 0, 0}, true},
    };
    for (const Case& c : cases) {
        double L[4];
        const bool ok = la::chol(c.A, 2, L, false);
        EXPECT_EQ(ok, c.ok) << c.name;
        if (ok) {
            // An accepted zero pivot must not be divided by: 0 / 0 would put NaN into the factor
            // while the call still reported success.
            for (double v : L) EXPECT_TRUE(std::isfinite(v)) << c.name;
        }
    }
}

TEST(Chol, MatchesEigenLltOnSpdCases) {
    for (const auto& c : latest::regularSquareCases()) {
        // rfind with position 0 is a prefix test, so the case's name decides whether it runs here.
        // Renaming the spd cases in the table would make this test pass without checking them.
        if (c.name.rfind("spd", 0) != 0) continue;
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.A.rows());
        std::vector<double> L(n * n);
        ASSERT_TRUE(la::chol(c.A.data(), n, L.data(), false));
        const Mat ref = c.A.llt().matrixL();
        EXPECT_LT(relErr(fromBuffer(L.data(), n, n), ref), 1e-14 * c.condition);
        ASSERT_TRUE(la::chol(c.A.data(), n, L.data(), true));
        EXPECT_LT(relErr(fromBuffer(L.data(), n, n), ref.transpose()), 1e-14 * c.condition);
    }
}

TEST(Chol, RankOneUpdateMatchesRefactorisation) {
    // The update turns the factor of A into that of A + x x' without refactoring. For n = 1 with
    // factor 3 and x = 4, the new factor is sqrt(9 + 16) = 5.
    for (int n : {1, 4, 16, 70}) {
        const Mat A = latest::spd(n, 500 + n);
        const Mat x = latest::randomMat(n, 1, 600 + n);
        std::vector<double> L(n * n);
        ASSERT_TRUE(la::chol(A.data(), n, L.data(), false));
        // The update gets its own copy of x, so the reference below is built from the original
        // values whatever the call does to its vector.
        std::vector<double> xv(x.data(), x.data() + n);
        la::cholupate(L.data(), n, xv.data());
        const Mat ref = Mat(A + x * x.transpose()).llt().matrixL();
        EXPECT_LT(relErr(fromBuffer(L.data(), n, n), ref), 1e-13) << n;
    }
}

TEST(Householder, WorkedExampleAndZeroTail) {
    double x[3] = {0, 3, 4};
    double H[9];
    // x is replaced by the reflection vector: {0, 3, 4} over its norm 5, with 1 added to the
    // leading element. Then v'v = 1 + 0.36 + 0.64 = 2, so H = I - v v' needs no further scaling,
    // and it maps {0, 3, 4} to {-5, 0, 0}.
    la::householder(x, 3, 0, H);
    EXPECT_EQ(x[0], 1.0);
    EXPECT_DOUBLE_EQ(x[1], 0.6);
    EXPECT_DOUBLE_EQ(x[2], 0.8);
    const double v[3] = {1, 0.6, 0.8};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(H[i * 3 + j], (i == j) - v[i] * v[j], 1e-15);

    double z[3] = {7, 0, 0};
    // The fill of -1 makes cells that the call leaves alone visible, such as Hz[0] before the
    // start index 1.
    double Hz[9] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
    la::householder(z, 3, 1, Hz);  // all-zero tail: identity block, nothing outside it written
    EXPECT_EQ(Hz[4], 1.0);
    EXPECT_EQ(Hz[5], 0.0);
    EXPECT_EQ(Hz[8], 1.0);
    EXPECT_EQ(Hz[0], -1.0);
    EXPECT_EQ(z[0], 7.0);
}

// Checks one factorisation by properties that hold whatever the signs. Option 'h' gives the full
// form, Q m x m and R m x n; 's' gives the thin form, Q m x n and R n x n. For 32x4 input, R is
// thus 32x4 or 4x4.
void checkQr(const Mat& A, char opt) {
    const int m = static_cast<int>(A.rows()), n = static_cast<int>(A.cols());
    const bool house = std::tolower(opt) == 'h';
    const int qc = house ? m : n, rr = house ? m : n;
    std::vector<double> Q(m * qc), R(rr * n);
    la::qr(A.data(), m, n, Q.data(), R.data(), opt);
    const Mat Qm = fromBuffer(Q.data(), m, qc), Rm = fromBuffer(R.data(), rr, n);
    EXPECT_LT(relErr(Qm * Rm, A), 1e-13);
    // Q'Q is the product to test: a thin Q has orthonormal columns, but Q Q' is not the identity
    // when m > n.
    EXPECT_LT((Qm.transpose() * Qm - Mat::Identity(qc, qc)).norm(), 1e-13);
    // Entries below the diagonal must be exact zeros, not rounding residue. The bound min(i, n)
    // keeps j inside R in the rows beyond column n of a tall R.
    for (int i = 0; i < rr; ++i)
        for (int j = 0; j < std::min(i, n); ++j) EXPECT_EQ(Rm(i, j), 0.0);
    // The Gram-Schmidt route fixes its signs so that R's diagonal is never positive; the
    // Householder route is not held to this.
    if (!house) {
        for (int i = 0; i < n; ++i) EXPECT_LE(Rm(i, i), 0.0);
    }
    // |R| agrees with Eigen's Householder QR row by row (the signs are conventions).
    Eigen::HouseholderQR<Mat> ref(A);
    const Mat Rref = ref.matrixQR().triangularView<Eigen::Upper>();
    for (int i = 0; i < std::min(rr, std::min(m, n)); ++i)
        for (int j = i; j < n; ++j) EXPECT_NEAR(std::abs(Rm(i, j)), std::abs(Rref(i, j)), 1e-12);
}

TEST(Qr, BothMethodsFactorTallAndSquareMatrices) {
    const std::pair<int, int> shapes[] = {{1, 1}, {2, 2}, {4, 4}, {32, 4}, {16, 16}, {9, 5}};
    unsigned seed = 700;
    for (auto [m, n] : shapes) {
        SCOPED_TRACE(testing::Message() << m << "x" << n);
        const Mat A = latest::randomMat(m, n, seed++);
        checkQr(A, 'h');
        checkQr(A, 'H');
        checkQr(A, 's');
    }
    // Gram-Schmidt would need n orthonormal columns of length m, and six of them cannot exist in
    // three dimensions.
    checkQr(latest::randomMat(3, 6, 777), 'h');  // wide: Householder only
    const Mat A = latest::randomMat(5, 3, 778);
    std::vector<double> Q1(25), R1(15), Q2(25), R2(15);
    la::qr(A.data(), 5, 3, Q1.data(), R1.data(), 'h');
    la::qr(A.data(), 5, 3, Q2.data(), R2.data(), 'H');
    // The option's case must make no difference at all, hence the exact comparison.
    EXPECT_EQ(Q1, Q2);
    EXPECT_EQ(R1, R2);
}

TEST(Qr, GramSchmidtOfIdentityIsMinusIdentity) {
    const double I[4] = {1, 0, 0, 1};
    double Q[4], R[4];
    la::qr(I, 2, 2, Q, R, 's');
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(Q[k], k == 0 || k == 3 ? -1.0 : 0.0);
        EXPECT_EQ(R[k], k == 0 || k == 3 ? -1.0 : 0.0);
    }
}

TEST(Qr, RankDeficientColumnKeepsHouseholderFinite) {
    const double A[6] = {1, 0, 2, 0, 3, 0};  // second column all zero
    double Q[9], R[6];
    // Reflecting the zero column leaves it zero, so the second step meets a tail of norm 0.
    // Normalising by that norm would spread NaN through Q.
    la::qr(A, 3, 2, Q, R, 'h');
    for (double v : Q) EXPECT_TRUE(std::isfinite(v));
    const Mat Qm = fromBuffer(Q, 3, 3), Rm = fromBuffer(R, 3, 2);
    EXPECT_LT(relErr(Qm * Rm, fromBuffer(A, 3, 2)), 1e-15);
}

// Reference L'DL of an SPD matrix: reverse the order, take the Cholesky factor, scale it.
void referenceLdl(const Mat& A, Mat& L, Eigen::VectorXd& D) {
    const int n = static_cast<int>(A.rows());
    // J reverses the order. From J A J = G G' and G = L1 sqrt(D) follows A = L'DL with L = J L1'
    // J, which is lower triangular again. For {4, 2, 2, 3} this gives D = {8/3, 3} and L(1,0) =
    // 2/3.
    const Mat J = Mat::Identity(n, n).rowwise().reverse();
    const Mat G = Mat(J * A * J).llt().matrixL();
    Mat L1 = G;
    D.resize(n);
    for (int j = 0; j < n; ++j) {
        D(j) = G(j, j) * G(j, j);
        // The divisor comes from G, not from L1, whose diagonal element changes in this very step.
        L1.col(j) /= G(j, j);
    }
    L = J * L1.transpose() * J;
    // Eigen evaluates a matrix product into a temporary before assigning it, so D may stand on
    // both sides.
    D = J * D;
}

TEST(Ldl, MatchesReversedCholesky) {
    for (int n : {1, 3, 6, 16}) {
        const Mat A = latest::spd(n, 900 + n);
        // 42 marks cells the routine must not write, which the loop over the upper triangle checks
        // below.
        std::vector<double> L(n * n, 42.0), D(n);
        la::ldl(A.data(), n, L.data(), D.data());
        Mat Lref;
        Eigen::VectorXd Dref;
        referenceLdl(A, Lref, Dref);
        for (int i = 0; i < n; ++i) {
            EXPECT_NEAR(D[i], Dref(i), 1e-13 * Dref.cwiseAbs().maxCoeff());
            for (int j = 0; j <= i; ++j) EXPECT_NEAR(L[i * n + j], Lref(i, j), 1e-13);
            for (int j = i + 1; j < n; ++j) EXPECT_EQ(L[i * n + j], 42.0);  // upper triangle untouched
        }
    }
    const double a[1] = {2.5};
    double L[1], D[1];
    la::ldl(a, 1, L, D);
    EXPECT_EQ(D[0], 2.5);
    EXPECT_EQ(L[0], 1.0);
}

TEST(Ldm, RebuildsGeneralAndSymmetricMatrices) {
    for (int n : {1, 4, 12}) {
        Mat A = latest::randomMat(n, n, 950 + n);
        A += Mat::Identity(n, n) * (2.0 * n);
        std::vector<double> L(n * n), D(n), M(n * n);
        // The factors satisfy A = L D M' with unit diagonals in L and M, so D alone carries the
        // scale.
        la::ldm(A.data(), n, L.data(), D.data(), M.data());
        const Mat Lm = fromBuffer(L.data(), n, n), Mm = fromBuffer(M.data(), n, n);
        const Mat Dm = Eigen::Map<Eigen::VectorXd>(D.data(), n).asDiagonal();
        EXPECT_LT(relErr(Lm * Dm * Mm.transpose(), A), 1e-14);
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(Lm(i, i), 1.0);
            EXPECT_EQ(Mm(i, i), 1.0);
            for (int j = i + 1; j < n; ++j) EXPECT_EQ(Lm(i, j), 0.0);
        }
        // In place: the diagonal is d, and a null M is allowed.
        Mat W = A;
        std::vector<double> d(n);
        la::ldm(W.data(), n, d.data());
        for (int i = 0; i < n; ++i) EXPECT_EQ(W(i, i), D[i]);
        la::ldm(A.data(), n, L.data(), D.data(), static_cast<double*>(nullptr));
        Mat V = A;
        // The array for d may be null as well, since the diagonal of the overwritten matrix
        // already holds the same values.
        la::ldm(V.data(), n, static_cast<double*>(nullptr));
        EXPECT_EQ(V, W);
    }
    // For an SPD matrix M = L and D matches the scaled Cholesky factor.
    const Mat S = latest::spd(5, 990);
    std::vector<double> L(25), D(5), M(25);
    la::ldm(S.data(), 5, L.data(), D.data(), M.data());
    const Mat G = S.llt().matrixL();
    for (int i = 0; i < 5; ++i) {
        // S = G G' with G = L sqrt(D), so D(i) is G(i,i) squared and L(i,j) is G(i,j) / G(j,j).
        EXPECT_NEAR(D[i], G(i, i) * G(i, i), 1e-13);
        for (int j = 0; j < i; ++j) {
            EXPECT_NEAR(L[i * 5 + j], G(i, j) / G(j, j), 1e-13);
            EXPECT_NEAR(M[i * 5 + j], L[i * 5 + j], 1e-13);
        }
    }
}

TEST(ComplexFactor, QrhessAndGivens) {
    using C = std::complex<double>;
    C A[4] = {1, 2, 3, 4}, Q[4] = {9, 9, 9, 9}, R[4] = {9, 9, 9, 9};
    EXPECT_EQ(la::qrhess(A, 2, Q, R), -1);
    EXPECT_EQ(Q[0], C(9));
    C c, s;
    // A zero first element needs a plain exchange: c = 0 and s = 1 map (0, b) to (b, 0), so b
    // keeps its phase and s stays real.
    la::givens(C(0), C(2, 1), c, s);
    EXPECT_EQ(c, C(0));
    EXPECT_EQ(s, C(1));
    const C a(3, 4), b(1, -2);
    la::givens(a, b, c, s);
    // The rotation [c s; -conj(s) c] maps (a, b) to (r, 0).
    EXPECT_NEAR(std::abs(-std::conj(s) * a + c * b), 0.0, 1e-15);
    EXPECT_NEAR(std::norm(c) + std::norm(s), 1.0, 1e-15);
    std::complex<float> cf, sf;
    // Next to 1, 1e-8 lies below float's rounding step of about 1.2e-7, and it must be treated
    // like a zero first element: c is exactly 0, not about 1e-8.
    la::givens(std::complex<float>(1e-8f), std::complex<float>(1), cf, sf);
    EXPECT_EQ(cf, std::complex<float>(0));
}

TEST(FactorFloat, FloatTwinAgreesWithDouble) {
    const Mat A = latest::spd(6, 1234);
    const latest::MatF Af = A.cast<float>();
    std::vector<float> Lf(36);
    std::vector<double> L(36);
    ASSERT_TRUE(la::chol(Af.data(), 6, Lf.data(), false));
    ASSERT_TRUE(la::chol(A.data(), 6, L.data(), false));
    for (int k = 0; k < 36; ++k) EXPECT_NEAR(Lf[k], L[k], 1e-5);
}

TEST(FactorDeathTest, OptionAndIndexAssertions) {
    // The threadsafe style starts the test binary afresh for each death check instead of going on
    // from a forked copy of this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const double A[4] = {1, 0, 0, 1};
    double Q[4], R[4];
    // The pattern is the source text of the asserted condition with its regex characters escaped,
    // so even a change of spacing in that condition breaks the match.
    EXPECT_DEATH(la::qr(A, 2, 2, Q, R, 'x'), "std::tolower\\(opt\\)=='h' \\|\\|std::tolower\\(opt\\)=='s'");
    double x[2] = {1, 2}, H[4];
    // Index 2 is the first one out of range for a vector of two elements.
    EXPECT_DEATH(la::householder(x, 2, 2, H), "householder: out of range index");
}

}  // namespace
