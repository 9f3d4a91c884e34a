// Inverses and determinants against Eigen, the option letters, the messages and the
// structure thresholds.
#include "numeric/inverse.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>
#include <vector>

#include "la_cases.h"

namespace {

using latest::fromBuffer;
using latest::Mat;
using latest::relErr;

// Inverts matrices by several routes and compares each result with Eigen, with hand-worked values
// or with another route; determinants, the linear solver and the triangular inverse are checked
// the same way. A letter picks the route: 'd' chooses by the matrix's structure, 'l' is LU, 'j'
// Gauss-Jordan, 'c' Cholesky and 'a' the adjugate. A null X means that the input is overwritten.
// Failure is a false return, and the tests also pin what is left untouched then.
TEST(Inv, EveryLetterMatchesEigenOnRegularMatrices) {
    for (const auto& c : latest::regularSquareCases()) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.A.rows());
        const Mat ref = c.A.fullPivLu().inverse();
        const bool spd = c.name.rfind("spd", 0) == 0;
        for (char opt : {'d', 'l', 'j', 'L', 'J', 'c', 'C', 'a', 'A'}) {
            // The Cholesky route needs a positive definite matrix, and the table marks those only
            // by the prefix of their names.
            if ((opt == 'c' || opt == 'C') && !spd) continue;
            // The adjugate route judges singularity by |det| < 1e-16, absolute.
            if ((opt == 'a' || opt == 'A') && (n > 6 || c.condition > 1e3)) continue;
            SCOPED_TRACE(opt);
            Mat A = c.A;
            std::vector<double> X(n * n);
            ASSERT_TRUE(la::inv(A.data(), n, X.data(), opt));
            // This has to come before the in-place call below, which overwrites A.
            EXPECT_EQ(A, c.A);
            // The allowance grows with size and conditioning: n = 4 and condition 100 give 4e-12.
            EXPECT_LT(relErr(fromBuffer(X.data(), n, n), ref), 1e-14 * c.condition * n);
            // In place: A receives the same inverse.
            ASSERT_TRUE(la::inv(A.data(), n, static_cast<double*>(nullptr), opt));
            EXPECT_EQ(A, fromBuffer(X.data(), n, n));
        }
    }
}

TEST(Inv, AutomaticRouteByStructure) {
    // Diagonal: lower-triangular substitution, exact reciprocals.
    const double D[9] = {2, 0, 0, 0, -4, 0, 0, 0, 8};
    double X[9];
    // The cast relies on a given X leaving A unwritten, since D is a const object and writing to
    // it would be undefined behaviour.
    ASSERT_TRUE(la::inv(const_cast<double*>(D), 3, X, 'd'));
    EXPECT_EQ(X[0], 0.5);
    EXPECT_EQ(X[4], -0.25);
    EXPECT_EQ(X[8], 0.125);
    EXPECT_EQ(X[1], 0.0);

    // An upper element below the threshold is ignored: the lower triangle alone is inverted.
    double nearLower[4] = {2, 1e-13, 1, 4};
    ASSERT_TRUE(la::inv(nearLower, 2, X, 'd'));
    EXPECT_EQ(X[0], 0.5);
    EXPECT_EQ(X[1], 0.0);
    EXPECT_EQ(X[2], -1.0 / 8.0);
    EXPECT_EQ(X[3], 0.25);
    // At 1e-12 the element counts and the full inverse is formed: X(0,1) is about -1e-12 / 8 =
    // -1.25e-13, tiny but not zero.
    double aboveThreshold[4] = {2, 1e-12, 1, 4};
    ASSERT_TRUE(la::inv(aboveThreshold, 2, X, 'd'));
    EXPECT_NE(X[1], 0.0);

    // Upper triangular, negative diagonal, and a zero diagonal element with both triangles.
    struct Case {
        const char* name;
        std::vector<double> A;
    };
    // The signs on the diagonal and the filled triangles differ from case to case, so that the
    // structure test meets different shapes. The matrix with a leading 0 cannot be eliminated
    // without a row swap.
    const Case cases[] = {
        {"upper", {2, 3, 1, 0, 1, 5, 0, 0, 4}},
        {"negative diagonal", {-3, 1, 0.5, 1, -4, 1, 0.5, 1, -5}},
        {"zero on diagonal", {0, 2, 1, 3, 1, 1, 1, 1, 4}},
        {"spd", {4, 1, 0.5, 1, 3, 0.2, 0.5, 0.2, 2}},
    };
    for (const Case& c : cases) {
        std::vector<double> A = c.A, Xv(9);
        ASSERT_TRUE(la::inv(A.data(), 3, Xv.data(), 'd')) << c.name;
        const Mat ref = fromBuffer(c.A.data(), 3, 3).inverse();
        EXPECT_LT(relErr(fromBuffer(Xv.data(), 3, 3), ref), 1e-15) << c.name;
    }
}

TEST(Inv, FloatStructureThreshold) {
    // For float the limit lies higher, between 1e-6 and 1e-5, where double's lies between 1e-13
    // and 1e-12. A threshold shared by both types would fail one of the two tests.
    float A[4] = {2, 1e-6f, 1, 4};
    float X[4];
    ASSERT_TRUE(la::inv(A, 2, X, 'd'));
    EXPECT_EQ(X[1], 0.0f);
    float B[4] = {2, 1e-5f, 1, 4};
    ASSERT_TRUE(la::inv(B, 2, X, 'd'));
    EXPECT_NE(X[1], 0.0f);
}

TEST(Inv, UnknownLettersComputeNothingAndFail) {
    double A[4] = {2, 1, 1, 2};
    // 'D' is refused although 'L', 'J', 'C' and 'A' work in upper case: the automatic route has
    // just its lower-case letter.
    for (char opt : {'D', 'x', '\0'}) {
        double X[4] = {7, 7, 7, 7};
        EXPECT_FALSE(la::inv(A, 2, X, opt)) << opt;
        // The fill of 7 shows that a refused letter leaves X alone.
        for (double v : X) EXPECT_EQ(v, 7.0);
        EXPECT_FALSE(la::inv(A, 2, static_cast<double*>(nullptr), opt));
        EXPECT_EQ(A[0], 2.0);
    }
}

TEST(Inv, SingularMatricesFailUnderEveryLetter) {
    struct Case {
        const char* name;
        std::vector<double> A;
    };
    // {1, 1, 1, 1} has eigenvalues 2 and 0, so it is semi-definite yet has no inverse. In the 3x3
    // case, twice the second row minus the first gives the third.
    const Case cases[] = {
        {"rank one", {1, 2, 2, 4}},
        {"zero diagonal entry", {1, 0, 0, 0}},
        {"zero matrix", {0, 0, 0, 0}},
        {"semi-definite", {1, 1, 1, 1}},
        {"dependent 3x3", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    for (const Case& c : cases) {
        const int n = c.A.size() == 4 ? 2 : 3;
        for (char opt : {'d', 'l', 'j', 'c', 'a'}) {
            // Gauss-Jordan's absolute pivot threshold cannot see a rounding-level pivot.
            if (opt == 'j' && n == 3) continue;
            std::vector<double> A = c.A, X(n * n);
            // The routes report singular input on different streams, so both are captured to keep
            // the test log quiet. Each capture must be ended before the next begins, because
            // googletest allows one capturer per stream at a time.
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            const bool ok = la::inv(A.data(), n, X.data(), opt);
            testing::internal::GetCapturedStdout();
            testing::internal::GetCapturedStderr();
            EXPECT_FALSE(ok) << c.name << " " << opt;
            // In place, a failure leaves A as it was.
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            EXPECT_FALSE(la::inv(A.data(), n, static_cast<double*>(nullptr), opt)) << c.name << " " << opt;
            testing::internal::GetCapturedStdout();
            testing::internal::GetCapturedStderr();
            // Checked after both calls, so neither form may leave a half-eliminated matrix behind.
            EXPECT_EQ(A, c.A);
        }
    }
}

TEST(Inv, MessagesOfCholeskyAndAdjugateLetters) {
    // The second pivot would be -1 - 0.5 * 0.5 = -1.25, so no real Cholesky factor exists.
    double mixed[4] = {1, 0.5, 0.5, -1};
    double X[4];
    testing::internal::CaptureStderr();
    EXPECT_FALSE(la::inv(mixed, 2, X, 'c'));
    // The text is compared whole, wording and newline included; any rewording in the library has
    // to be made here too.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Matrix is not a positive semi-definitive; use option 'd' or 'l'\n");
    double indefinite[4] = {1, 2, 2, 1};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(la::inv(indefinite, 2, X, 'C'));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Matrix is not a positive semi-definitive; use option 'd' or 'l'\n");

    double one[1] = {4};
    double Y[1];
    // The adjugate of a 1x1 matrix is 1, so the inverse is 1 / 4.
    ASSERT_TRUE(la::inv(one, 1, Y, 'a'));
    EXPECT_EQ(Y[0], 0.25);
    // This matrix is invertible, but its determinant 1e-17 lies under the absolute limit 1e-16.
    // The adjugate route therefore depends on the scale of its input.
    double tiny[4] = {1e-17, 0, 0, 1};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(la::inv(tiny, 2, X, 'a'));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Matrix is singular to working precision\n");
}

TEST(Inv4, ClosedFormMatchesLuAndEigen) {
    for (unsigned seed = 3000; seed < 3010; ++seed) {
        Mat A = latest::randomMat(4, 4, seed);
        double X[16], Y[16];
        ASSERT_TRUE(la::inv4(A.data(), X));
        ASSERT_TRUE(la::inv(A.data(), 4, Y, 'l'));
        const Mat ref = A.inverse();
        // The product of the Frobenius norms bounds the usual condition number from above and sets
        // the tolerance for each random matrix.
        const double cond = A.norm() * ref.norm();
        EXPECT_LT(relErr(fromBuffer(X, 4, 4), ref), 1e-15 * cond);
        EXPECT_LT(relErr(fromBuffer(X, 4, 4), fromBuffer(Y, 4, 4)), 1e-15 * cond);
        EXPECT_NEAR(la::det4(A.data()), A.determinant(), 1e-14);
        // With input and output the same array, no input element may be overwritten while it is
        // still needed. This comes last because it destroys A.
        ASSERT_TRUE(la::inv4(A.data(), A.data()));  // X may be A
        EXPECT_EQ(A, fromBuffer(X, 4, 4));
    }
    // The second row is twice the first, so the determinant is 0; the 9s in X must survive the
    // failed call.
    double S[16] = {1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 1, 5, 0, 5, 0};
    double X[16];
    std::fill(X, X + 16, 9.0);
    EXPECT_FALSE(la::inv4(S, X));
    for (double v : X) EXPECT_EQ(v, 9.0);
}

TEST(Det, LettersAgreeWithEigen) {
    for (const auto& c : latest::regularSquareCases()) {
        const int n = static_cast<int>(c.A.rows());
        if (n > 16) continue;
        SCOPED_TRACE(c.name);
        const double ref = c.A.fullPivLu().determinant();
        // The tolerance follows the determinant's own size, which varies widely with n and the
        // scale of the entries.
        const double tol = 1e-14 * std::abs(ref) * n * c.condition;
        EXPECT_NEAR(la::det(c.A.data(), n, 'L'), ref, tol);
        EXPECT_NEAR(la::detlup(c.A.data(), n), ref, tol);
        // Fraction-free elimination and cofactor expansion only suit small, tame matrices.
        if (n <= 7 && c.condition < 1e3) {
            EXPECT_NEAR(la::det(c.A.data(), n, 'n'), ref, tol);
            EXPECT_NEAR(la::det(c.A.data(), n, 'x'), ref, tol);
            // The last argument is the size of the leading block; 0 stands for the whole matrix.
            EXPECT_NEAR(la::deta(c.A.data(), n, 0), ref, tol);
        }
    }
}

TEST(Det, WorkedExamples) {
    const double J[9] = {0, 0, 1, 0, 1, 0, 1, 0, 0};
    // detn gets a copy in a writable buffer, so J stays intact for the next check.
    double Jc[9];
    std::copy(J, J + 9, Jc);
    // Exchanging rows 0 and 2 turns J into the identity, and that one swap gives the sign -1.
    EXPECT_EQ(la::detn(Jc, 3), -1.0);
    EXPECT_EQ(la::detlup(J, 3), -1.0);
    const double B[4] = {0, 2, 3, 4};
    // The leading 0 forces a swap, whose sign must enter the product: 0 * 4 - 2 * 3 = -6.
    EXPECT_EQ(la::detlup(B, 2), -6.0);
    const double S[4] = {1, 2, 2, 4};
    EXPECT_EQ(la::detlup(S, 2), 0.0);
    const double tri[9] = {2, 0, 0, 5, 3, 0, 1, 1, 4};
    // For a triangular matrix the determinant is the product of the diagonal, 2 * 3 * 4 = 24.
    EXPECT_EQ(la::det(tri, 3, 'q'), 24.0);
    const double one[1] = {-7};
    EXPECT_EQ(la::det(one, 1, 'n'), -7.0);
    double big[9] = {1e200, 1, 1, 1, 1, 1, 1, 1, 2};  // the scale overflows after the first column
    // The exact value is 1e200 - 1, so a 0 from detn does not by itself prove that a matrix is
    // singular.
    EXPECT_EQ(la::detn(big, 3), 0.0);
    // deta of a leading block with a larger row stride.
    const double A[9] = {1, 2, 9, 3, 4, 9, 9, 9, 9};
    // The block is {1, 2, 3, 4} with determinant 4 - 6 = -2. The 9s lie in the third row and
    // column, so a wrong stride or size would draw them in.
    EXPECT_EQ(la::deta(A, 3, 2), -2.0);
    EXPECT_EQ(la::trace(A, 3), 14.0);
    const float F[4] = {3, 1, 2, 4};
    EXPECT_EQ(la::det(F, 2, 'n'), 10.0f);
}

TEST(Adjoint, TimesMatrixIsDeterminantTimesIdentity) {
    for (int n : {1, 2, 3, 5}) {
        Mat A = latest::randomMat(n, n, 3100 + n);
        std::vector<double> X(n * n);
        la::adjoint(A.data(), n, X.data());
        const Mat adj = fromBuffer(X.data(), n, n);
        EXPECT_LT((A * adj - A.determinant() * Mat::Identity(n, n)).norm(), 1e-14) << n;
    }
    const double A[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    double C[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    // What comes out is the remaining submatrix {1, 2; 7, 8}, not a signed minor. Its second row
    // starts at C[3] because the output stride is 3.
    la::cofactor(A, 3, 1, 2, 3, C);  // drop row 1 and column 2, stride 3
    EXPECT_EQ(C[0], 1.0);
    EXPECT_EQ(C[1], 2.0);
    EXPECT_EQ(C[3], 7.0);
    EXPECT_EQ(C[4], 8.0);
}

TEST(Gaussjm, SolvesAndReportsSingularPivots) {
    const Mat A = latest::randomMat(5, 5, 3200) + Mat::Identity(5, 5) * 3;
    const Mat B = latest::randomMat(5, 2, 3201);
    // The solver gets copies, so the reference solution below uses the original A and B.
    Mat Ac = A, Bc = B;
    std::vector<double> X(10);
    ASSERT_TRUE(la::gaussjm(Ac.data(), Bc.data(), 5, 2, X.data()));
    EXPECT_LT(relErr(fromBuffer(X.data(), 5, 2), A.fullPivLu().solve(B)), 1e-14);
    EXPECT_EQ(Ac, A);
    // m = 0 means n right-hand columns; a null X writes into B.
    Mat I = Mat::Identity(5, 5);
    // With the identity on the right, the solution is the inverse. Ac can be used again because
    // the check above showed it unchanged.
    ASSERT_TRUE(la::gaussjm(Ac.data(), I.data(), 5, 0, static_cast<double*>(nullptr)));
    EXPECT_LT(relErr(I, A.inverse()), 1e-14);

    double S[4] = {1, 2, 2, 4}, R[2] = {1, 1}, Y[2];
    testing::internal::CaptureStdout();
    // After the pivot 2, what remains is 2 - 0.5 * 4 = 0. This message goes to stdout, unlike
    // those of the Cholesky and adjugate letters.
    EXPECT_FALSE(la::gaussjm(S, R, 2, 1, Y));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Matrix is singular to working precision\n");
    double Z[1] = {9};
    // An empty system counts as solved, and the output is not touched.
    EXPECT_TRUE(la::gaussjm(S, R, 0, 1, Z));
    EXPECT_EQ(Z[0], 9.0);
}

TEST(Invtr, LowerAndUpperIgnoreTheOtherTriangle) {
    // The 99s would spoil the result if they were read. The comparison covers all nine elements,
    // so the other triangle of X must come out as zeros.
    const double A[9] = {2, 99, 99, 1, 4, 99, 3, 5, 8};
    double X[9];
    la::invtr(const_cast<double*>(A), 3, X, false);
    Mat L = fromBuffer(A, 3, 3).triangularView<Eigen::Lower>();
    EXPECT_LT(relErr(fromBuffer(X, 3, 3), L.inverse()), 1e-15);
    const double U[9] = {2, 1, 3, 99, 4, 5, 99, 99, 8};
    la::invtr(const_cast<double*>(U), 3, X, true);
    Mat Um = fromBuffer(U, 3, 3).triangularView<Eigen::Upper>();
    EXPECT_LT(relErr(fromBuffer(X, 3, 3), Um.inverse()), 1e-15);
}

TEST(Inv, ConcurrentCallsKeepTheirOwnScratch) {
    // Small sizes run on stack scratch: threads inverting different matrices never mix results.
    std::vector<Mat> inputs, expected;
    // Sizes 4, 5, 6 and 4 mix equal and different dimensions. The expected inverses are computed
    // here, before a second thread exists.
    for (int t = 0; t < 4; ++t) {
        inputs.push_back(latest::spd(4 + t % 3, 3300 + t));
        const int n = static_cast<int>(inputs.back().rows());
        std::vector<double> X(n * n);
        EXPECT_TRUE(la::inv(inputs.back().data(), n, X.data(), 'd'));
        expected.push_back(fromBuffer(X.data(), n, n));
    }
    // Each thread counts in its own element, which is no data race, and the counts are read only
    // after the joins.
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            const int n = static_cast<int>(inputs[t].rows());
            for (int rep = 0; rep < 2000; ++rep) {
                Mat A = inputs[t];
                // Two in-place inversions bring A back to about its input. The result is not
                // looked at: these calls put another route's scratch to use right before the call
                // that is checked.
                la::inv(A.data(), n, static_cast<double*>(nullptr), 'l');
                la::inv(A.data(), n, static_cast<double*>(nullptr), 'l');
                std::vector<double> X(n * n);
                la::inv(inputs[t].data(), n, X.data(), 'd');
                // Exact comparison is right here, because the same route on the same input must
                // repeat its bits; a single foreign value in the scratch would show.
                if (fromBuffer(X.data(), n, n) != expected[t]) ++mismatches[t];
            }
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(mismatches[t], 0) << t;
}

TEST(Invlup, ReportsSingularPivot) {
    // The second row is twice the first. Cholesky, reading the lower triangle, gets the pivot 4 -
    // 2 * 2 = 0 with 1 - 1 * 2 = -1 still below it, and must refuse.
    double S[9] = {1, 2, 3, 2, 4, 6, 1, 1, 1};
    double X[9];
    EXPECT_FALSE(la::invlup(S, 3, X));
    EXPECT_FALSE(la::invchol(S, 3, X));
    double Z[4] = {0, 0, 0, 1};  // passes the factorisation with a zero pivot, but has no inverse
    EXPECT_FALSE(la::invchol(Z, 2, X));
}

}  // namespace

namespace {

TEST(Inv, WorkspaceFormGivesTheAutomaticRoutesResultsBitForBit) {
    struct Case {
        const char* name;
        std::vector<double> A;
        int n;
    };
    // The cases steer the automatic route through its branches. In the LU fallback case the
    // diagonal is all ones, but the second Cholesky pivot is 1 - 3 * 3 = -8, so that attempt fails
    // and LU has to take over.
    const Case cases[] = {
        {"upper", {2, 3, 1, 0, 1, 5, 0, 0, 4}, 3},
        {"lower", {2, 0, 0, 3, 1, 0, 1, 5, 4}, 3},
        {"positive definite", {4, 1, 0.5, 1, 3, 0.2, 0.5, 0.2, 2}, 3},
        {"negative diagonal", {-3, 1, 0.5, 1, -4, 1, 0.5, 1, -5}, 3},
        {"positive diagonal, not definite (LU fallback)", {1, 3, 0, 3, 1, 2, 0, 2, 1}, 3},
        {"mixed diagonal", {0, 1, 2, 1, 0, 3, 4, 5, 1}, 3},
        {"one element", {-2.5}, 1},
        {"singular", {1, 2, 2, 4}, 2},
        {"singular and positive", {1, 1, 1, 1}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = c.n;
        // The caller supplies the scratch: n * n + 3n doubles and n ints, which for n = 3 makes 18
        // and 3.
        std::vector<double> A = c.A, X(n * n, -7.0), Y(n * n, -7.0), work(n * n + 3 * n);
        std::vector<int> iwork(n);
        const bool ok = la::inv(A.data(), n, X.data(), 'd');
        EXPECT_EQ(la::inv(static_cast<const double*>(c.A.data()), n, Y.data(), work.data(), iwork.data()), ok);
        // After a failure only the return values have to agree; the contents of X and Y are then
        // left out of the comparison.
        if (ok) {
            EXPECT_EQ(X, Y);
        }
    }
    for (const auto& c : latest::regularSquareCases()) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.A.rows());
        Mat A = c.A;
        std::vector<double> X(n * n), Y(n * n), work(n * n + 3 * n);
        std::vector<int> iwork(n);
        ASSERT_TRUE(la::inv(A.data(), n, X.data(), 'd'));
        ASSERT_TRUE(la::inv(static_cast<const double*>(c.A.data()), n, Y.data(), work.data(), iwork.data()));
        // Bit equality ties the two forms together: a change to the order of operations in one has
        // to be made in the other as well.
        EXPECT_EQ(X, Y);
    }
}

}  // namespace
