// Polynomial fit and evaluation against numpy, and table interpolation against scipy.
#include "numeric/polynomial.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "golden.h"

namespace {

// Checks polynomial fitting, evaluation and table interpolation in la against hand-worked numbers,
// golden reference blocks and exact bit patterns. Coefficients run from the highest power down in
// both polyfit and polyval, so tests pass the output of one straight to the other. Most
// single-point table checks go through interp, which queries kTable once and pre-fills the result
// to reveal an output left alone. Points outside the table are compared by their bits through
// bitsOf, since a NaN compares unequal even to itself.
TEST(Polyfit, WorkedExample) {
    const double x[3] = {0, 1, 2}, y[3] = {2, 0, 0};
    double c[3];
    double* out = la::polyfit(x, y, 3, 2, c, 's');
    EXPECT_EQ(out, c);
    // The parabola x^2 - 3x + 2 meets the three points: 2 at 0, then 1 - 3 + 2 = 0 and 4 - 6 + 2 =
    // 0.
    EXPECT_NEAR(c[0], 1.0, 1e-14);
    EXPECT_NEAR(c[1], -3.0, 1e-14);
    EXPECT_NEAR(c[2], 2.0, 1e-14);
    // polyval takes the number of coefficients, 3, where polyfit took the degree, 2.
    EXPECT_NEAR(la::polyval(c, 3, 0.0), 2.0, 1e-14);

    // With a null output polyfit allocates the array itself and the caller owns it, to be released
    // with delete[]. The letter may be upper case here, and the result must equal the first fit
    // exactly.
    std::unique_ptr<double[]> fresh(la::polyfit(x, y, 3, 2, static_cast<double*>(nullptr), 'S'));
    for (int k = 0; k < 3; ++k) EXPECT_EQ(fresh[k], c[k]);
}

TEST(Polyfit, EveryLetterMatchesNumpy) {
    const auto& x = latest::goldenBlock("poly_x");
    const auto& y = latest::goldenBlock("poly_y");
    for (int deg : {1, 2, 3}) {
        const auto& ref = latest::goldenBlock("polyfit_deg" + std::to_string(deg));
        for (char opt : {'s', 'n', 'q', 'l'}) {
            std::vector<double> c(deg + 1);
            // gtest allows one stdout capture at a time, so each pass closes its own before the
            // next begins.
            testing::internal::CaptureStdout();
            la::polyfit(x.values.data(), y.values.data(), x.cols, deg, c.data(), opt);
            const std::string out = testing::internal::GetCapturedStdout();
            EXPECT_EQ(out.empty(), opt != 'l');  // 'l' on a non-square system explains itself
            // Letter 'n' gets a looser tolerance than the rest. The max below makes it relative
            // for references above 1 in magnitude and absolute under that, so a coefficient near
            // zero does not demand an impossible match.
            const double tol = opt == 'n' ? 1e-6 : 1e-9;
            for (int k = 0; k <= deg; ++k)
                EXPECT_NEAR(c[k], ref.values[k], tol * std::max(1.0, std::abs(ref.values[k])))
                    << "deg " << deg << " opt " << opt << " k " << k;
        }
    }
    // The cycle-slip detector's case: three points ending at the epoch, evaluated at 0.
    const auto& x2 = latest::goldenBlock("poly2_x");
    const auto& y2 = latest::goldenBlock("poly2_y");
    double c[3];
    la::polyfit(x2.values.data(), y2.values.data(), 3, 2, c, 's');
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(c[k], latest::goldenBlock("polyfit2_deg2").values[k], 1e-14);
    // At 0 the powers vanish and the constant term c[2] is what remains.
    EXPECT_NEAR(la::polyval(c, 3, 0.0), latest::goldenBlock("polyval2_at0").values[0], 1e-14);
}

TEST(Polyfit, UnderdeterminedFitWarnsOnceAndInterpolates) {
    const double x[3] = {0, 1, 2}, y[3] = {1, 3, 2};
    double c[4];
    testing::internal::CaptureStdout();
    la::polyfit(x, y, 3, 3, c, 's');
    // Comparing the whole captured text, not a part of it, is what proves the warning is printed
    // once.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "warnning:: polyfit(): polynomials not unique : degree>=m\n");
    // Many cubics pass through three points, so the test checks the values at the points and
    // leaves the four coefficients open.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(la::polyval(c, 4, x[i]), y[i], 1e-12);

    // No points at all: a warning and non-finite coefficients, nothing worse.
    double none[2];
    // The capture keeps the expected warning out of the test log; its text is dropped.
    testing::internal::CaptureStdout();
    la::polyfit(x, y, 0, 1, none, 's');
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(std::isfinite(none[0]));
}

TEST(Polyfit, UnsolvedFitGivesNaNNotStaleCoefficients) {
    // An infinite abscissa makes the scaled system non-finite and the SVD does not converge.
    const double x[3] = {0, std::numeric_limits<double>::infinity(), 2}, y[3] = {2, 0, 0};
    // The sevens stand for an earlier result: a fit that returned without writing would leave them
    // finite and fail the check.
    double c[3] = {7, 7, 7};
    la::polyfit(x, y, 3, 2, c, 's');
    for (double v : c) EXPECT_TRUE(std::isnan(v));
    // The allocating form must report failure in the same way, with an array filled with NaN
    // rather than a null pointer.
    std::unique_ptr<double[]> fresh(la::polyfit(x, y, 3, 2, static_cast<double*>(nullptr), 's'));
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(std::isnan(fresh[k]));
}

TEST(Polyfit, FloatTwin) {
    const float x[4] = {0, 1, 2, 3}, y[4] = {1, 3, 7, 13};  // x^2 + x + 1
    float c[3];
    la::polyfit(x, y, 4, 2, c, 's');
    EXPECT_NEAR(c[0], 1.0f, 1e-4);
    EXPECT_NEAR(c[1], 1.0f, 1e-4);
    EXPECT_NEAR(c[2], 1.0f, 1e-4);
}

TEST(Polyval, ScalarVectorAndIntegerForms) {
    const int ci[2] = {2, 3};
    EXPECT_EQ(la::polyval(ci, 2, 4), 11);
    // A single coefficient is a constant, so even a huge argument must not change it.
    const double c1[1] = {-2.5};
    EXPECT_EQ(la::polyval(c1, 1, 1e10), -2.5);
    // At 3 the polynomial gives 9 - 9 + 2 = 2; small integers are exact in double, which allows
    // equality checks.
    const double c[3] = {1, -3, 2}, xs[3] = {0, 1, 3};
    double ys[3];
    la::polyval(c, 3, xs, 3, ys);
    EXPECT_EQ(ys[0], 2.0);
    EXPECT_EQ(ys[1], 0.0);
    EXPECT_EQ(ys[2], 2.0);
    const int xi[2] = {0, 1};
    int yi[2];
    la::polyval(ci, 2, xi, 2, yi);
    EXPECT_EQ(yi[1], 5);
}

// memcpy reads the representation without breaking the aliasing rules that a pointer cast would
// violate.
std::uint64_t bitsOf(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

std::uint32_t bitsOf(float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// The 3 x 4 table z = 10 iy + ix on x = ix, y = iy.
const double kTable[12] = {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23};

double interp(double u, double v, char method) {
    // The table holds no negative number, so a result of -1 means that the call wrote nothing.
    double z = -1;
    la::qinterp2(0.0, 1.0, 0.0, 1.0, kTable, 3, 4, &u, &v, &z, 1, 1, method);
    return z;
}

TEST(Qinterp2, WorkedExamples) {
    EXPECT_EQ(interp(1.5, 0.0, 'n'), 2.0);  // halves round away from zero
    EXPECT_EQ(interp(1.4, 1.6, 'n'), 21.0);
    // -0.5 rounds to -1, left of the table, and 3.5 below rounds to 4, past the last column index
    // 3. Both must give the NaN with exactly these bits.
    EXPECT_EQ(bitsOf(interp(-0.5, 0.0, 'n')), 0x7FF4000000000000ULL);
    EXPECT_EQ(bitsOf(interp(3.5, 0.0, 'n')), 0x7FF4000000000000ULL);
    EXPECT_EQ(interp(2.0, 1.0, 'b'), 12.0);                // an interior node
    EXPECT_EQ(interp(1.5, 0.5, 't'), (1.0 + 12.0) / 2.0);  // cell centre: (z00 + z11) / 2
    // On the plane 10y + x this is 10 * 0.5 + 1.25 = 6.25.
    EXPECT_EQ(interp(1.25, 0.5, 'b'), 6.25);
    EXPECT_EQ(bitsOf(interp(-0.1, 1.0, 'b')), 0x7FF4000000000000ULL);
    EXPECT_EQ(bitsOf(interp(1.0, -0.1, 't')), 0x7FF4000000000000ULL);
    // The method letter is case-sensitive, unlike the one of polyfit, and an unknown letter leaves
    // the output as it was.
    for (char other : {'N', 'T', 'B', 'x'}) EXPECT_EQ(interp(1.0, 1.0, other), -1.0) << other;
}

TEST(Qinterp2, LastColumnAndRowNeverReadPastTheTable) {
    struct Case {
        double u, v;
        bool inside;
        double value;
    };
    // At u = 3, v = 1 a right-hand neighbour would have index 1 * 4 + 4 = 8, already the first
    // node of row 2; at the last node it would be 12, past the array. As the table is a plane, 't'
    // and 'b' share each expected value.
    const Case cases[] = {
        {3.0, 1.0, true, 13.0},   // exactly the last column
        {3.0, 1.5, true, 18.0},   // along the last column
        {2.5, 2.0, true, 22.5},   // along the last row
        {3.0, 2.0, true, 23.0},   // the last node
        {3.25, 1.0, false, 0.0},  // beyond the last column
        {1.0, 2.5, false, 0.0},   // beyond the last row
        {3.0, 2.000001, false, 0.0},
    };
    for (const Case& c : cases)
        for (char m : {'t', 'b'}) {
            const double z = interp(c.u, c.v, m);
            if (c.inside) {
                EXPECT_DOUBLE_EQ(z, c.value) << c.u << "," << c.v << " " << m;
            } else {
                EXPECT_EQ(bitsOf(z), 0x7FF4000000000000ULL) << c.u << "," << c.v << " " << m;
            }
        }
}

TEST(Qinterp2, MatchesScipyGridInterpolator) {
    const auto& Z = latest::goldenBlock("table");
    const auto& qx = latest::goldenBlock("query_x");
    const auto& qy = latest::goldenBlock("query_y");
    const int q = qx.cols;
    // Grid-array form: X and Y repeat the abscissae and ordinates of x = 10 + 0.5 ix, y = -3 + 2 iy.
    std::vector<double> X(Z.rows * Z.cols), Y(Z.rows * Z.cols);
    for (int i = 0; i < Z.rows; ++i)
        for (int j = 0; j < Z.cols; ++j) {
            X[i * Z.cols + j] = 10.0 + 0.5 * j;
            Y[i * Z.cols + j] = -3.0 + 2.0 * i;
        }
    std::vector<double> lin(q), linOrigin(q);
    la::qinterp2(X.data(), Y.data(), Z.values.data(), Z.rows, Z.cols, qx.values.data(), qy.values.data(),
                 lin.data(), 3, 4, 'b');
    // The scalar form takes the x origin, y step, y origin and x step, in that order: the steps
    // are crossed with respect to the origins. Equal steps, as in interp, would hide a swap; 2.0
    // and 0.5 do not.
    la::qinterp2(10.0, 2.0, -3.0, 0.5, Z.values.data(), Z.rows, Z.cols, qx.values.data(), qy.values.data(),
                 linOrigin.data(), 3, 4, 'b');
    const auto& ref = latest::goldenBlock("interp_linear");
    for (int e = 0; e < q; ++e) {
        EXPECT_NEAR(lin[e], ref.values[e], 1e-12) << e;
        EXPECT_EQ(lin[e], linOrigin[e]) << e;
    }
    std::vector<double> nearest(q);
    // The same queries go in as one row of q points instead of a 3 x 4 block.
    la::qinterp2(X.data(), Y.data(), Z.values.data(), Z.rows, Z.cols, qx.values.data(), qy.values.data(),
                 nearest.data(), 1, q, 'n');
    const auto& nref = latest::goldenBlock("interp_nearest");
    // The nearest reference starts at the fourth query, so element 3 is compared with reference
    // value 0.
    for (int e = 3; e < q; ++e) EXPECT_EQ(nearest[e], nref.values[e - 3]) << e;
}

TEST(Qinterp2, FloatMarkerAndValues) {
    const float Z[4] = {0, 1, 2, 3};
    const float xi[3] = {0.5f, -1.0f, 0.0f}, yi[3] = {0.5f, 0.0f, 1.0f};
    float zi[3];
    // The table is 2y + x: (0.5, 0.5) gives 1.5, x = -1 lies outside, and (0, 1) is the node
    // holding 2.
    la::qinterp2(0.0f, 1.0f, 0.0f, 1.0f, Z, 2, 2, xi, yi, zi, 1, 3, 'b');
    EXPECT_EQ(zi[0], 1.5f);
    // The float marker has its quiet bit set, whereas the double marker has it clear, so each type
    // needs its own pattern.
    EXPECT_EQ(bitsOf(zi[1]), 0x7FC00000U);
    EXPECT_EQ(zi[2], 2.0f);
}

TEST(PolynomialDeathTest, FitRejectsOtherLetters) {
    // The threadsafe style runs the death test in a freshly started process instead of continuing
    // from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const double x[3] = {0, 1, 2}, y[3] = {2, 0, 0};
    double c[3];
    // The pattern is a regular expression, so the parentheses and bars of the condition text are
    // escaped to match literally.
    EXPECT_DEATH(la::polyfit(x, y, 3, 2, c, 'd'),
                 "std::tolower\\(opt\\)=='s' \\|\\| std::tolower\\(opt\\)=='n' \\|\\| "
                 "std::tolower\\(opt\\)=='q' \\|\\| std::tolower\\(opt\\)=='l'");
}

}  // namespace
