// Bare-array products checked against Eigen on random operands, plus their edge cases.
#include "numeric/matrix_products.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "numeric/ndarray.h"

namespace {

using Mat = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Fills row by row from a freshly seeded generator, so shape and seed together fix the matrix and
// a failing case can be repeated.
Mat randomMat(int r, int c, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    Mat m(r, c);
    for (int i = 0; i < r; ++i)
        for (int j = 0; j < c; ++j) m(i, j) = u(gen);
    return m;
}

// Reads got as a row-major array with the shape of want, so the buffer must hold at least that
// many elements. The tolerance follows the largest entry but never drops below rel: a maximum of
// 250 allows 2.5e-10, a maximum of 0.3 still allows 1e-12. want must not be empty, since maxCoeff
// needs an element.
void expectNear(const double* got, const Mat& want, double rel = 1e-12) {
    const double scale = std::max(1.0, want.cwiseAbs().maxCoeff());
    for (int i = 0; i < want.rows(); ++i)
        for (int j = 0; j < want.cols(); ++j)
            EXPECT_NEAR(got[i * want.cols() + j], want(i, j), rel * scale) << "(" << i << "," << j << ")";
}

// A is m x n and the second factor has k columns. The quadratic-form tests use m and n alone.
struct Shape {
    int m, n, k;
};
const Shape kShapes[] = {{1, 1, 1}, {2, 3, 4}, {4, 4, 4}, {32, 4, 3}, {5, 3, 7}, {3, 17, 2}, {70, 70, 5}};

TEST(MatrixProducts, PlainAndTransposedAgainstEigen) {
    unsigned seed = 1;
    for (const Shape& s : kShapes) {
        SCOPED_TRACE(testing::Message() << s.m << "x" << s.n << "x" << s.k);
        const Mat A = randomMat(s.m, s.n, seed++);
        const Mat B = randomMat(s.n, s.k, seed++);
        // Starts from -1 and is reused for the second product without clearing, so a routine that
        // added to its output instead of overwriting it would fail.
        std::vector<double> C(s.m * s.k, -1.0);
        matmulnn(A.data(), s.m, s.n, B.data(), s.n, s.k, C.data());
        expectNear(C.data(), A * B);

        // Stored as k x n and passed with those stored sizes; the routine does the transposing,
        // and the result is again m x k.
        const Mat Bt = randomMat(s.k, s.n, seed++);
        matmulnt(A.data(), s.m, s.n, Bt.data(), s.k, s.n, C.data());
        expectNear(C.data(), A * Bt.transpose());

        const Mat D = randomMat(s.m, s.k, seed++);
        std::vector<double> E(s.n * s.k);
        matmultn(A.data(), s.m, s.n, D.data(), s.m, s.k, E.data());
        expectNear(E.data(), A.transpose() * D);
    }
}

TEST(MatrixProducts, QuadraticFormsAgainstEigen) {
    unsigned seed = 100;
    for (const Shape& s : kShapes) {
        SCOPED_TRACE(testing::Message() << s.m << "x" << s.n);
        const Mat A = randomMat(s.m, s.n, seed++);
        const Mat dm = randomMat(s.m, 1, seed++).cwiseAbs();
        const Mat dn = randomMat(s.n, 1, seed++).cwiseAbs();
        const Mat Bm = randomMat(s.m, s.m, seed++);
        const Mat Bn = randomMat(s.n, s.n, seed++);
        // Cn takes the A' . A forms (n x n) and Cm the A . A' forms (m x m). Both are reused from
        // call to call, so each routine has to overwrite what the last one left.
        std::vector<double> Cn(s.n * s.n), Cm(s.m * s.m);

        matquad(A.data(), s.m, s.n, Cn.data());
        expectNear(Cn.data(), A.transpose() * A);
        matquadd(A.data(), s.m, s.n, dm.data(), Cn.data());
        // asDiagonal needs a compile-time vector, which col(0) provides; dm itself has the type of
        // a general matrix.
        expectNear(Cn.data(), A.transpose() * dm.col(0).asDiagonal() * A);
        matspquadd(A.data(), s.m, s.n, dm.data(), Cn.data());
        expectNear(Cn.data(), A.transpose() * dm.col(0).asDiagonal() * A);
        matquad(A.data(), s.m, s.n, Bm.data(), Cn.data());
        expectNear(Cn.data(), A.transpose() * Bm * A);
        matquadnt(A.data(), s.m, s.n, Bn.data(), Cm.data());
        expectNear(Cm.data(), A * Bn * A.transpose());
        matquadndt(A.data(), s.m, s.n, dn.data(), Cm.data());
        expectNear(Cm.data(), A * dn.col(0).asDiagonal() * A.transpose());

        std::vector<double> out(s.m);
        matmulv(A.data(), s.m, s.n, dn.data(), out.data());
        expectNear(out.data(), A * dn);
        std::vector<double> outt(s.n);
        matmultv(A.data(), s.m, s.n, dm.data(), outt.data());
        expectNear(outt.data(), A.transpose() * dm);
        // The scalar v' B v comes back as the return value, not through an output array.
        const double q = matmulvtmv(Bn.data(), s.n, dn.data());
        EXPECT_NEAR(q, (dn.transpose() * Bn * dn)(0, 0), 1e-12 * std::max(1.0, std::abs(q)));
    }
}

TEST(MatrixProducts, QuadraticFormEqualsItsTwoProductsBitForBit) {
    unsigned seed = 900;
    for (const Shape& s : kShapes) {
        const Mat A = randomMat(s.m, s.n, seed++);
        const Mat B = randomMat(s.m, s.m, seed++);
        std::vector<double> S(s.n * s.m), C(s.n * s.n), W(s.n * s.m), D(s.n * s.n);
        // Fixes the order of evaluation as (A' B) A. Grouping it as A' (B A) is equal in exact
        // arithmetic but rounds differently, and the comparisons below are exact.
        matmultn(A.data(), s.m, s.n, B.data(), s.m, s.m, S.data());
        matmulnn(S.data(), s.n, s.m, A.data(), s.m, s.n, C.data());
        // The last argument is caller-supplied scratch of n x m elements. It must end up holding
        // the first product A' B, which is compared with S.
        matquad(A.data(), s.m, s.n, B.data(), D.data(), W.data());
        EXPECT_EQ(C, D) << s.m << "x" << s.n;
        EXPECT_EQ(S, W) << s.m << "x" << s.n;
    }
}

TEST(MatrixProducts, MatquadIsExactlySymmetricAndMatchesUnitWeights) {
    const Mat A = randomMat(5, 3, 7);
    double C[9], D[9];
    // NaN compares unequal even to itself, so an element that is skipped, or added to instead of
    // assigned, fails the checks below.
    for (double& c : C) c = std::numeric_limits<double>::quiet_NaN();
    matquad(A.data(), 5, 3, C);
    const double ones[5] = {1, 1, 1, 1, 1};
    // Multiplying by 1 is exact, so the weighted form must give the same bits as the unweighted
    // one.
    matquadd(A.data(), 5, 3, ones, D);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            EXPECT_EQ(C[i * 3 + j], C[j * 3 + i]);
            EXPECT_EQ(C[i * 3 + j], D[i * 3 + j]);
        }
}

TEST(MatrixProducts, StackAndHeapScratchGiveIdenticalResults) {
    // Up to 128 elements (32 x 4) the intermediate stays on the stack, 33 x 4 and 129 x 1 go to
    // the heap; compare with a plain loop.
    for (const Shape s : {Shape{4, 4, 0}, Shape{17, 1, 0}, Shape{1, 17, 0}, Shape{32, 4, 0}, Shape{33, 4, 0},
                          Shape{129, 1, 0}}) {
        const Mat A = randomMat(s.m, s.n, 11);
        const Mat d = randomMat(s.m, 1, 12);
        std::vector<double> C(s.n * s.n), ref(s.n * s.n);
        matquadd(A.data(), s.m, s.n, d.data(), C.data());
        for (int i = 0; i < s.n; ++i)
            for (int j = 0; j < s.n; ++j) {
                double sum = 0;
                // The grouping (A(k,i) * d(k)) * A(k,j) and the summing by rising k are part of
                // the check. Another order could change the last bits and break the exact
                // comparison.
                for (int k = 0; k < s.m; ++k) sum += (A(k, i) * d(k)) * A(k, j);
                ref[i * s.n + j] = sum;
            }
        EXPECT_EQ(C, ref);
    }
}

TEST(MatrixProducts, SparseFormSkipsZeroTimesNonFinite) {
    const double A[6] = {1, 0, 2, 3, 0, 4};  // 3 x 2, A(0,1) = 0, A(2,0) = 0
    const double inf = std::numeric_limits<double>::infinity();
    // With finite weights skipping zeros changes nothing: C(0,0) is 2*1 + 3*4 = 14 in both forms.
    const double finite[3] = {2, 3, 4};
    double C1[4], C2[4];
    matquadd(A, 3, 2, finite, C1);
    matspquadd(A, 3, 2, finite, C2);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(C1[k], C2[k]);
    const double d[3] = {1, 2, inf};  // A(2,0) = 0 meets an infinite weight
    matquadd(A, 3, 2, d, C1);
    matspquadd(A, 3, 2, d, C2);
    // The last row adds 0 * inf, which is NaN. The sparse form leaves that term out and gets 1 +
    // 2*4 = 9. C(1,1) is infinite there because A(2,1) = 4 really does meet the infinite weight.
    EXPECT_TRUE(std::isnan(C1[0]));
    EXPECT_EQ(C2[0], 1.0 + 2.0 * 4.0);
    EXPECT_TRUE(std::isinf(C2[3]));
}

TEST(MatrixProducts, ZeroSizedOperands) {
    double C[4] = {7, 7, 7, 7};
    const double A[2] = {1, 2};
    // With k = 0 the result is 1 x 0 and has no elements, so C must stay untouched. In the next
    // product the inner size is 0 instead: the result is 2 x 2 and its empty sums must be written
    // as 0.
    matmultn(A, 2, 1, A, 2, 0, C);
    for (double c : C) EXPECT_EQ(c, 7.0);
    // The element type is spelled out because it cannot be deduced from nullptr.
    matmulnn<double>(nullptr, 2, 0, nullptr, 0, 2, C);
    for (double c : C) EXPECT_EQ(c, 0.0);
    double F[3];
    fill(F, 3, 2.5);
    for (double f : F) EXPECT_EQ(f, 2.5);
}

TEST(MatrixProducts, PrintmMatchesArrayLayout) {
    const double A[4] = {1, 2, 3, 4};
    testing::internal::CaptureStdout();
    // An empty name is printed as "m".
    printm(A, 2, 2, "", false, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "m : 2 x 2 =\n\t         1           2\n\t         3           4\n");
    ndarray<double> a(2, 2, A);
    for (bool wide : {false, true})
        for (bool index : {false, true}) {
            // One capture has to end before the next begins, so the two outputs are taken in turn
            // and then compared.
            testing::internal::CaptureStdout();
            printm(A, 2, 2, "x", wide, index);
            const std::string bare = testing::internal::GetCapturedStdout();
            testing::internal::CaptureStdout();
            a.print("x", wide, index);
            EXPECT_EQ(bare, testing::internal::GetCapturedStdout());
        }
}

TEST(MatrixProductsDeathTest, DimensionAndAliasingAssertions) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    double A[12] = {}, B[12] = {}, C[12];
    EXPECT_DEATH(matmulnn(A, 2, 3, B, 4, 2, C), "n==mb");
    EXPECT_DEATH(matmulnt(A, 2, 3, B, 2, 2, C), "n==nb");
    EXPECT_DEATH(matmultn(A, 2, 3, B, 3, 2, C), "m==mb");
    // Input and output are the same array here; writing an element would change a value still
    // needed for later rows.
    EXPECT_DEATH(matmulv(A, 2, 2, B, B), "v!=out");
    EXPECT_DEATH(matmultv(A, 2, 2, B, B), "v!=out");
}

}  // namespace
