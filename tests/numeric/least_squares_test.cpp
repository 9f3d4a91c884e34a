// Least-squares routes, pseudo-inverses, division, norms and condition numbers against
// Eigen (computed here) and numpy (golden file).
#include "numeric/least_squares.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <vector>

#include "golden.h"
#include "la_cases.h"

namespace {

using latest::fromBuffer;
using latest::Mat;
using latest::relErr;

// Calls la::lstsq with tolerance 0 between starting and ending a stdout capture, so the caller
// gets the printed text as the return value, the success flag through ok and the n x k solution in
// X. Sizes come from A and B; both must be row-major, as Mat is.
std::string capturedLstsq(const Mat& A, const Mat& B, std::vector<double>& X, char opt, bool* ok) {
    const int m = static_cast<int>(A.rows()), n = static_cast<int>(A.cols()), k = static_cast<int>(B.cols());
    // The -7 prefill makes an element that the solver leaves unwritten show up as an error against
    // the reference, where a zero could pass unnoticed.
    X.assign(static_cast<std::size_t>(n) * k, -7.0);
    testing::internal::CaptureStdout();
    *ok = la::lstsq(A.data(), m, n, B.data(), X.data(), k, opt, 0.0);
    return testing::internal::GetCapturedStdout();
}

// Carries the condition number beside the matrix because the allowed error is scaled by it. Unlike
// SquareCase, A may be rectangular here.
struct RouteCase {
    std::string name;
    Mat A;
    double condition;
};

std::vector<RouteCase> routeCases() {
    std::vector<RouteCase> cases;
    // The 1e3 limit drops the 1e9 cases. The 'n' tolerance grows with the squared condition, and
    // 1e9 squared is 1e18, which would leave a bound that checks nothing.
    for (const auto& c : latest::regularSquareCases())
        if (c.condition < 1e3) cases.push_back({c.name, c.A, c.condition});
    // Tall, wide, single-row and single-column shapes, so both least-squares and minimum-norm
    // solutions occur.
    const std::pair<int, int> shapes[] = {{6, 4}, {32, 4}, {70, 12}, {1, 3}, {3, 7}, {12, 40}, {5, 1}};
    unsigned seed = 4000;
    for (auto [m, n] : shapes) {
        // A matrix has min(m, n) singular values: 6x4 gets four, running from 1 down to 1/20. None
        // is zero, so these shapes have full rank and a condition of 20.
        const int r = std::min(m, n);
        cases.push_back({"shape" + std::to_string(m) + "x" + std::to_string(n),
                         latest::withSingularValues(m, n, latest::spread(r, 20.0), seed++), 20.0});
    }
    return cases;
}

TEST(Lstsq, EveryRouteMatchesEigenMinimumNormSolution) {
    for (const RouteCase& c : routeCases()) {
        const int m = static_cast<int>(c.A.rows()), n = static_cast<int>(c.A.cols());
        for (int k : {1, 3}) {
            const Mat B = latest::randomMat(m, k, 4100 + m * 7 + n + k);
            // The complete orthogonal decomposition gives the least-squares solution for tall A
            // and the minimum-norm one for wide A, so one reference serves all shapes and letters.
            const Mat ref = c.A.completeOrthogonalDecomposition().solve(B);
            for (char opt : {'d', 'D', 'l', 's', 'q', 'n'}) {
                SCOPED_TRACE(testing::Message() << c.name << " k=" << k << " opt=" << opt);
                std::vector<double> X;
                bool ok = false;
                const std::string out = capturedLstsq(c.A, B, X, opt, &ok);
                EXPECT_TRUE(ok);
                // The 'n' route is allowed the squared condition. For the 6x4 shape that is 1e-13
                // * 400 * 10 = 4e-10, against 1e-13 * 20 * 10 = 2e-11 for the other letters.
                const double tol = 1e-13 * (opt == 'n' ? c.condition * c.condition : c.condition) * (n + m);
                EXPECT_LT(relErr(fromBuffer(X.data(), n, k), ref), tol);
                // On a non-square matrix 'l' must print this notice, matched character for
                // character, and still return the right solution, as the checks above have already
                // required. The other combinations must print nothing.
                if (opt == 'l' && m != n) {
                    EXPECT_EQ(
                        out,
                        "lstsq:: `l` option is only avialable for a square matrix; change to use SVD-based "
                        "method\n");
                } else {
                    EXPECT_EQ(out, "");
                }
            }
        }
    }
}

TEST(Lstsq, WorkedExamples) {
    // Minimum-norm solution of one equation in three unknowns: a' b / (a a').
    const double a[3] = {1, 2, 2}, b[1] = {9};
    double x[3];
    ASSERT_TRUE(la::lstsq(a, 1, 3, b, x, 1, 'd', 0.0));
    // Here a a' = 1 + 4 + 4 = 9 and b = 9, so the factor is 1 and the solution is a itself: (1, 2,
    // 2).
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], a[i] * 9.0 / 9.0, 1e-15);

    // SVD with the default cutoff drops the zero singular value.
    const double D[4] = {2, 0, 0, 0}, rhs[2] = {2, 5};
    double y[2];
    ASSERT_TRUE(la::lstsq(D, 2, 2, rhs, y, 1, 's', 0.0));
    // 2 * y0 = 2 gives 1. The second row is all zeros, so its right-hand side 5 cannot be reached,
    // and y1 must be exactly 0 instead of 5 / 0.
    EXPECT_EQ(y[0], 1.0);
    EXPECT_EQ(y[1], 0.0);

    // A negative tolerance selects the relative cutoff 1e-5 of the largest value.
    const double D2[4] = {1, 0, 0, 1e-6}, r2[2] = {1, 1};
    ASSERT_TRUE(la::lstsq(D2, 2, 2, r2, y, 1, 's', -1.0));
    // The cutoff is 1e-5 * 1, and the singular value 1e-6 lies below it, so its component becomes
    // 0. With 1e-9 in the next call the value is kept and y1 = 1 / 1e-6 = 1e6.
    EXPECT_EQ(y[1], 0.0);
    ASSERT_TRUE(la::lstsq(D2, 2, 2, r2, y, 1, 's', 1e-9));
    EXPECT_NEAR(y[1], 1e6, 1e-4);
}

TEST(Lstsq, SingularSquareSystemIsReported) {
    // The second row is twice the first, so the rank is 2.
    const double S[9] = {1, 2, 3, 2, 4, 6, 1, 1, 1}, b[3] = {1, 2, 3};
    double x[3];
    for (char opt : {'d', 'l'}) {
        EXPECT_FALSE(la::lstsq(S, 3, 3, b, x, 1, opt, 0.0)) << opt;
        // A failed 'd' or 'l' solve must fill the whole solution with NaN, so a caller who ignores
        // the return value cannot mistake it for a result. The SVD route differs: see
        // SvdFailureLeavesSolutionUnwritten.
        for (double v : x) EXPECT_TRUE(std::isnan(v));
    }
    // Semi-definite with a one-signed diagonal: the Cholesky step cannot finish, nor can LU.
    const double P[4] = {1, 1, 1, 1}, c[2] = {1, 1};
    double y[2];
    EXPECT_FALSE(la::lstsq(P, 2, 2, c, y, 1, 'l', 0.0));
    // A triangular system with a zero diagonal gives a non-finite result.
    const double T[4] = {1, 0, 1, 0};
    EXPECT_FALSE(la::lstsq(T, 2, 2, c, y, 1, 'd', 0.0));
}

TEST(Lstsq, RankDeficientSystemsGiveEigenMinimumNormSolution) {
    // Singular square, tall and wide matrices: the SVD route and the SVD pseudo-inverse drop the
    // zero singular values and agree with Eigen's complete orthogonal decomposition.
    struct Case {
        int m, n, rank;
    };
    unsigned seed = 4500;
    for (const Case c : {Case{6, 6, 4}, Case{10, 6, 4}, Case{4, 9, 3}, Case{70, 70, 60}}) {
        SCOPED_TRACE(testing::Message() << c.m << "x" << c.n << " rank " << c.rank);
        std::vector<double> s = latest::spread(c.rank, 20.0);
        // Appends exact zeros up to min(m, n). For 6x6 with rank 4 the values are about 1, 0.37,
        // 0.14, 0.05, 0, 0.
        s.resize(std::min(c.m, c.n), 0.0);
        const Mat A = latest::withSingularValues(c.m, c.n, s, seed++);
        const Mat B = latest::randomMat(c.m, 2, seed++);
        Eigen::CompleteOrthogonalDecomposition<Mat> cod;
        // Must be set before compute, which uses it to decide the rank. 1e-10 lies far below the
        // smallest kept value 0.05 and far above the rounding noise that stands in for the zeros.
        cod.setThreshold(1e-10);
        cod.compute(A);
        // Guards the reference: with another rank Eigen would solve a different problem and the
        // comparisons below would mean nothing.
        ASSERT_EQ(cod.rank(), c.rank);
        std::vector<double> X(c.n * 2);
        ASSERT_TRUE(la::lstsq(A.data(), c.m, c.n, B.data(), X.data(), 2, 's', 0.0));
        EXPECT_LT(relErr(fromBuffer(X.data(), c.n, 2), cod.solve(B)), 1e-12);
        // The pseudo-inverse has the transposed shape, n x m.
        std::vector<double> P(c.n * c.m);
        ASSERT_TRUE(la::pinv(A.data(), c.m, c.n, P.data(), 's', 0.0));
        EXPECT_LT(relErr(fromBuffer(P.data(), c.n, c.m), cod.pseudoInverse()), 1e-12);
    }
}

TEST(Lstsq, SvdFailureLeavesSolutionUnwritten) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double A[6] = {1, nan, 2, 3, 4, 5}, b[3] = {1, 2, 3};
    // The 7s are sentinels. The NaN in A makes the decomposition fail, and the solution must then
    // be left as it was.
    double x[2] = {7, 7};
    EXPECT_FALSE(la::lstsq(A, 3, 2, b, x, 1, 's', 0.0));
    EXPECT_EQ(x[0], 7.0);
    EXPECT_EQ(x[1], 7.0);
}

TEST(Pinv, EveryLetterMatchesNumpy) {
    for (const char* name : {"mat_square", "mat_tall", "mat_wide"}) {
        const auto& A = latest::goldenBlock(name);
        const auto& P = latest::goldenBlock(std::string(name) + "_pinv");
        for (char opt : {'s', 'S', 'q', 'n'}) {
            std::vector<double> X(A.rows * A.cols);
            EXPECT_TRUE(la::pinv(A.values.data(), A.rows, A.cols, X.data(), opt, 0.0)) << name << opt;
            // Both sides hold the n x m result in the same element order, so a flat index is
            // enough.
            for (std::size_t i = 0; i < X.size(); ++i)
                EXPECT_NEAR(X[i], P.values[i], 1e-11) << name << opt << i;
        }
    }
}

TEST(Pinv, WorkedExamples) {
    const double D[4] = {2, 0, 0, 0};
    double X[4];
    EXPECT_TRUE(la::pinv(D, 2, 2, X, 's', 0.0));
    EXPECT_EQ(X[0], 0.5);
    EXPECT_EQ(X[1], 0.0);
    EXPECT_EQ(X[2], 0.0);
    EXPECT_EQ(X[3], 0.0);

    const Mat A = latest::randomMat(2, 3, 4200);
    double Pn[6];
    EXPECT_TRUE(la::pinvn(A.data(), 2, 3, Pn));
    // With full row rank the pseudo-inverse of a wide matrix is A' (A A')^-1, which gives a
    // reference independent of any decomposition.
    const Mat ref = A.transpose() * (A * A.transpose()).inverse();
    EXPECT_LT(relErr(fromBuffer(Pn, 3, 2), ref), 1e-14);

    // A square matrix with an unknown letter keeps the automatic inverse.
    const double S[4] = {4, 1, 1, 3};
    double Y[4];
    EXPECT_TRUE(la::pinv(S, 2, 2, Y, 'z', 0.0));
    EXPECT_LT(relErr(fromBuffer(Y, 2, 2), fromBuffer(S, 2, 2).inverse()), 1e-15);
    // A rectangular matrix has no plain inverse to fall back on, so the same unknown letter has to
    // return false.
    EXPECT_FALSE(la::pinv(A.data(), 2, 3, Pn, 'z', 0.0));
}

TEST(Division, LeftAndRightDivisionAgreeWithEigen) {
    const Mat A = latest::withSingularValues(5, 5, latest::spread(5, 10.0), 4300);
    const Mat B = latest::randomMat(5, 3, 4301);
    std::vector<double> X(15), Y(15);
    ASSERT_TRUE(la::mldivide(A.data(), 5, 5, B.data(), X.data(), 3, 'l'));
    ASSERT_TRUE(la::lstsq(A.data(), 5, 5, B.data(), Y.data(), 3, 'l', 0.0));
    // Exact equality: both calls must take the same route with the same arithmetic, not just agree
    // within a tolerance.
    EXPECT_EQ(X, Y);
    EXPECT_LT(relErr(fromBuffer(X.data(), 5, 3), A.fullPivLu().solve(B)), 1e-13);

    // Right division X A = B for a tall A (m x n = 6 x 4) and B of k x n rows.
    const Mat T = latest::withSingularValues(6, 4, latest::spread(4, 10.0), 4302);
    const Mat Bk = latest::randomMat(3, 4, 4303);
    // X A = B is the same as A' X' = B', so the reference solves the transposed system and turns
    // the answer back. X is k x m = 3 x 6, hence the 18 elements.
    const Mat ref = T.transpose().completeOrthogonalDecomposition().solve(Bk.transpose()).transpose();
    std::vector<double> R(18), Rt(18);
    ASSERT_TRUE(la::mrdivide(T.data(), 6, 4, Bk.data(), R.data(), 3, 'd'));
    EXPECT_LT(relErr(fromBuffer(R.data(), 3, 6), ref), 1e-13);
    ASSERT_TRUE(la::mrdivide("ttt", T.data(), 6, 4, Bk.data(), Rt.data(), 3, 'd'));
    EXPECT_EQ(R, Rt);
    // Operands held transposed: A as n x m, B as n x k, X as m x k.
    const Mat Tt = T.transpose(), Bt = Bk.transpose();
    std::vector<double> Xt(18);
    // The sizes passed are still those of the untransposed A, 6 and 4, although Tt is stored as 4
    // x 6.
    ASSERT_TRUE(la::mrdivide("nnn", Tt.data(), 6, 4, Bt.data(), Xt.data(), 3, 'd'));
    EXPECT_LT(relErr(fromBuffer(Xt.data(), 6, 3), ref.transpose()), 1e-13);

    // A single row: m = 1 and k = 3 still writes all three elements.
    const double row[2] = {2, 4}, Bs[6] = {1, 2, 3, 6, 5, 10};
    double Xs[3] = {0, 0, 0};
    ASSERT_TRUE(la::mrdivide(row, 1, 2, Bs, Xs, 3, 's'));
    // X = B a' / (a a') with a a' = 4 + 16 = 20. The rows of Bs give 10/20, 30/20 and 50/20.
    EXPECT_NEAR(Xs[0], 0.5, 1e-15);
    EXPECT_NEAR(Xs[1], 1.5, 1e-15);
    EXPECT_NEAR(Xs[2], 2.5, 1e-15);

    // "ntt" with a symmetric A gives the plain result.
    const Mat S = latest::spd(4, 4304);
    const Mat Bs2 = latest::randomMat(2, 4, 4305);
    std::vector<double> P1(8), P2(8);
    ASSERT_TRUE(la::mrdivide(S.data(), 4, 4, Bs2.data(), P1.data(), 2, 'l'));
    ASSERT_TRUE(la::mrdivide("ntt", S.data(), 4, 4, Bs2.data(), P2.data(), 2, 'l'));
    EXPECT_EQ(P1, P2);

    double M[4] = {2, 4, 6, 8}, Q[4];
    la::mldivide(2.0, M, 2, 2, Q);
    EXPECT_EQ(Q[3], 4.0);
    EXPECT_EQ(M[3], 8.0);
    // A null output means the division is done in place: M becomes 2/4 = 0.5 up to 8/4 = 2. The
    // call before it had its own output and left M alone.
    la::mrdivide(4.0, M, 2, 2, static_cast<double*>(nullptr));
    EXPECT_EQ(M[0], 0.5);
    EXPECT_EQ(M[3], 2.0);
}

TEST(NormCond, MatchNumpy) {
    for (const char* name : {"mat_square", "mat_tall", "mat_wide"}) {
        const auto& A = latest::goldenBlock(name);
        const auto& N = latest::goldenBlock(std::string(name) + "_norms");
        // The first two are the character values 1 and 2, not the digits '1' and '2', which are
        // rejected. The order matches that of the _norms block.
        const char letters[4] = {1, 2, 'i', 'f'};
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(norm(A.values.data(), A.rows, A.cols, letters[k]), N.values[k], 1e-13) << name << k;
        EXPECT_NEAR(norm(A.values.data(), A.rows, A.cols, 'I'), N.values[2], 1e-13);
        EXPECT_NEAR(norm(A.values.data(), A.rows, A.cols, 'F'), N.values[3], 1e-13);
        const auto& C = latest::goldenBlock(std::string(name) + "_conds");
        EXPECT_NEAR(la::cond(A.values.data(), A.rows, A.cols, 2), C.values[0], 1e-11 * C.values[0]);
        // The _conds block starts with the 2-norm value, so the others are read from k + 1. They
        // need a square matrix; a rectangular one ends in an assertion.
        if (A.rows == A.cols) {
            const char others[3] = {1, 'i', 'f'};
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(la::cond(A.values.data(), A.rows, A.cols, others[k]), C.values[k + 1],
                            1e-11 * C.values[k + 1]);
        }
    }
}

TEST(NormCond, SmallestSingularValueAndSingularMatrices) {
    const double D[4] = {1, 0, 0, 5};  // unsorted singular values (1, 5)
    EXPECT_DOUBLE_EQ(la::cond(D, 2, 2, 2), 5.0);
    const double S[4] = {4, 0, 0, 0};
    EXPECT_EQ(la::cond(S, 2, 2, 2), std::numeric_limits<double>::infinity());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double N[4] = {1, nan, 0, 1};
    EXPECT_TRUE(std::isnan(la::cond(N, 2, 2, 2)));
    const float F[4] = {1, 0, 0, 4};
    EXPECT_DOUBLE_EQ(la::cond(F, 2, 2, 2), 4.0);
}

TEST(NormCond, DigitOptionThrows) {
    const double A[4] = {1, -2, 3, 4};
    // Largest absolute column sum: 1 + 3 = 4 and 2 + 4 = 6.
    EXPECT_EQ(norm(A, 2, 2, 1), 6.0);
    try {
        norm(A, 2, 2, '1');
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "norm::not support options");
    }
    EXPECT_THROW(la::cond(A, 2, 2, '2'), std::invalid_argument);
    // Compared exactly, so eps must return this rounded literal and not the full machine epsilon
    // 2.220446049250313e-16.
    EXPECT_EQ(eps<double>(), 2.2204e-16);
    EXPECT_EQ(eps<float>(), 1.1921e-7f);
}

TEST(SolverFloat, FloatTwinSolves) {
    const Mat A = latest::spd(4, 4400);
    const Mat b = latest::randomMat(4, 1, 4401);
    const latest::MatF Af = A.cast<float>(), bf = b.cast<float>();
    float x[4];
    ASSERT_TRUE(la::lstsq(Af.data(), 4, 4, bf.data(), x, 1, 'l', 0.0f));
    // The reference is solved in double, so the tolerances below measure the float routes alone;
    // the SVD route is allowed ten times more error than 'l'.
    const Eigen::VectorXd ref = A.llt().solve(b);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(x[i], ref(i), 1e-5);
    float y[4];
    ASSERT_TRUE(la::lstsq(Af.data(), 4, 4, bf.data(), y, 1, 's', 0.0f));
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(y[i], ref(i), 1e-4);
}

TEST(SolverDeathTest, LetterAndTypeAssertions) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const double A[4] = {1, 0, 0, 1}, B[2] = {1, 1};
    double X[4];
    // EXPECT_DEATH takes a regular expression, so the parentheses and bars are escaped. It matches
    // the source text of the assertion, which ties this string to the spelling in the solver.
    const char* solverText = "std::tolower\\(opt\\)=='d' \\|\\| std::tolower\\(opt\\)=='s'";
    EXPECT_DEATH(la::lstsq(A, 2, 2, B, X, 1, 'x', 0.0), solverText);
    EXPECT_DEATH(la::mldivide(A, 2, 2, B, X, 1, 'h'), solverText);
    EXPECT_DEATH(la::mrdivide(A, 2, 2, B, X, 1, 'c'), solverText);
    EXPECT_DEATH(la::mrdivide("tt", A, 2, 2, B, X, 1, 'd'), "strlen\\(type\\)==3");
    const double R[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_DEATH(la::cond(R, 2, 3, 'f'), "not a square; use p=2");
}

}  // namespace
