// The resolver against independent references: RTKLIB's lambda() on random covariances and on the
// ambiguity blocks of a simulated float filter, and a brute-force enumeration for small n; the
// invariants of the decorrelation on the same matrices.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "lambda_cases.h"
#include "ppprtk/lambda.h"
#include "rtklib_reference.h"

namespace {

using lambda_test::Matrix;
using pnt::v2::Lambda;

// Q is n by n and symmetric, so it reads the same by rows and by columns and can go to rtk_lambda
// as it is. The tests build a Problem with an empty a and must push n values before they use it.
struct Problem {
    int n;
    Matrix Q;
    std::vector<double> a;
};

// RTKLIB's two best integer vectors (shift removed and added back; compared after rounding) and
// norms; false when it fails.
bool rtklibBest(const Problem& p, std::vector<double>& F, double s[2]) {
    const int n = p.n;
    std::vector<double> frac(n);
    // Only the remainder enters the search: 2.7 becomes 0.7, whose nearest integer 1 plus the
    // removed 2 gives 3. An integer shift moves all integer vectors alike, so the norms do not
    // change.
    for (int i = 0; i < n; ++i) frac[i] = p.a[i] - std::trunc(p.a[i]);
    F.assign(2 * n, 0.0);
    // Any status other than 0 counts as a failure. F holds the two vectors one after the other,
    // element i of vector j at j * n + i.
    if (rtk_lambda(n, 2, frac.data(), p.Q.data(), F.data(), s) != 0) return false;
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < n; ++i) F[j * n + i] += std::trunc(p.a[i]);
    return true;
}

// defaultConfigure sets ncands from the method, so the method comes before it and NCANDS after it;
// checkOptions is last because it judges the final values.
Lambda resolver(int method, int ncands) {
    Lambda l;
    l.m_options.method = method;
    l.defaultConfigure();
    l.parse("NCANDS", ncands);
    l.checkOptions();
    return l;
}

// Compares methods 1 and 2 (ncands 2) and method 6's ratio with RTKLIB on one problem.
void compareWithRtklib(const Problem& p) {
    std::vector<double> F;
    double s[2];
    ASSERT_TRUE(rtklibBest(p, F, s));
    const ndarray<double> a = lambda_test::column(p.a);
    const ndarray<double> Q = lambda_test::square(p.Q, p.n);
    for (int method : {1, 2}) {
        SCOPED_TRACE(method);
        Lambda l = resolver(method, 2);
        ASSERT_TRUE(l.process(a, Q));
        const auto& r = l.m_results;
        ASSERT_EQ(r.candidates.size(0), p.n);
        ASSERT_EQ(r.candidates.size(1), 2);
        EXPECT_EQ(r.nfixed, p.n);
        for (int j = 0; j < 2; ++j) {
            // The tolerance is relative for norms above 1 and absolute below.
            EXPECT_NEAR(r.sqnorms[j], s[j], 1e-9 * std::max(1.0, s[j])) << "column " << j;
            for (int i = 0; i < p.n; ++i)
                EXPECT_EQ(std::round(r.candidates(i, j)), std::round(F[j * p.n + i])) << i << "," << j;
        }
    }
    // The best norm over the second is at most 1, so mu = 1 accepts the fix whatever the automatic
    // threshold would say. checkOptions runs again because autoMu follows from mu.
    Lambda six = resolver(6, 2);
    six.m_options.mu = 1.0;
    six.checkOptions();
    ASSERT_TRUE(six.process(a, Q));
    EXPECT_NEAR(six.m_results.sqnorms[0] / six.m_results.sqnorms[1], s[0] / s[1], 1e-9);
}

TEST(LambdaReference, RandomCovariancesAgreeWithRtklib) {
    std::mt19937_64 rng(20261212);
    std::uniform_real_distribution<double> cond(0.0, 6.0), scale(-2.0, 1.0), mag(-6.0, 6.0), frac(-1.0, 1.0);
    int done = 0;
    // n runs through 1 to 20. A draw on which RTKLIB fails is not counted, and the cap of 1000
    // trials ends the loop if too many fail; the check on done then reports it.
    for (int trial = 0; done < 120 && trial < 1000; ++trial) {
        const int n = 1 + trial % 20;
        Problem p{
            n, lambda_test::randomSpd(n, std::pow(10.0, cond(rng)), std::pow(10.0, scale(rng)), rng), {}};
        // The exponent is drawn too, so the floats range from about 1e-6 to 1e6 in size and the
        // integer shift is tested with large values.
        for (int i = 0; i < n; ++i) p.a.push_back(frac(rng) * std::pow(10.0, mag(rng)));
        std::vector<double> F;
        double s[2];
        if (!rtklibBest(p, F, s)) continue;  // drawn again
        SCOPED_TRACE(trial);
        compareWithRtklib(p);
        ++done;
    }
    EXPECT_EQ(done, 120);
}

TEST(LambdaReference, FloatFilterBlocksAgreeWithRtklib) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-50.0, 50.0);
    for (int nsat = 10; nsat <= 15; ++nsat) {
        for (int epochs : {2, 10}) {
            // A block of nsat satellites has 2 * nsat ambiguities, here 20 to 30. No problem is
            // drawn again: compareWithRtklib requires RTKLIB to succeed on each.
            Problem p{2 * nsat, lambda_test::filterBlock(nsat, epochs, rng), {}};
            for (int i = 0; i < p.n; ++i) p.a.push_back(u(rng));
            SCOPED_TRACE(nsat);
            compareWithRtklib(p);
        }
    }
}

// All integer vectors in the box |z_i - a_i| <= sqrt(chi2 Q_ii), ordered by the test's own norm.
std::vector<std::pair<long double, std::vector<double>>> enumerateBox(const Problem& p, double chi2) {
    const auto Qi = lambda_test::inverse(p.Q, p.n);
    std::vector<double> lo(p.n), hi(p.n), z(p.n);
    // A vector of squared norm chi2 or less cannot leave this box, so the enumeration misses none
    // of them. For a = 2.3, Q_ii = 1 and chi2 = 4 the radius is 2 and z runs from ceil(0.3) = 1 to
    // floor(4.3) = 4.
    for (int i = 0; i < p.n; ++i) {
        const double r = std::sqrt(chi2 * p.Q[i * p.n + i]);
        lo[i] = std::ceil(p.a[i] - r);
        hi[i] = std::floor(p.a[i] + r);
    }
    std::vector<std::pair<long double, std::vector<double>>> all;
    z = lo;
    // Counts like an odometer with the first element fastest: (0,0), (1,0), (0,1), (1,1) for
    // bounds 0 and 1. It ends when every element wraps. Each interval must hold an integer, which
    // is so when chi2 is the norm of a vector already found.
    for (;;) {
        all.emplace_back(lambda_test::quadratic(Qi, p.n, p.a, z), z);
        int i = 0;
        while (i < p.n && z[i] == hi[i]) {
            z[i] = lo[i];
            ++i;
        }
        if (i == p.n) break;
        z[i] += 1;
    }
    std::stable_sort(all.begin(), all.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    return all;
}

// An interval of length 2r holds at most 2r + 1 integers, so the product bounds the number of
// vectors enumerateBox would list for this chi2. With chi2 Q_ii = 4 one element counts 2 * 2 + 1 =
// 5.
double boxVolume(const Problem& p, double chi2) {
    double v = 1;
    for (int i = 0; i < p.n; ++i) v *= 2 * std::sqrt(chi2 * p.Q[i * p.n + i]) + 1;
    return v;
}

TEST(LambdaReference, SmallProblemsEqualBruteForce) {
    std::mt19937_64 rng(99);
    std::uniform_real_distribution<double> cond(0.0, 4.0), scale(-1.0, 0.5), u(-20.0, 20.0);
    int checked = 0;
    for (int trial = 0; trial < 400 && checked < 100; ++trial) {
        const int n = 1 + trial % 4;
        Problem p{
            n, lambda_test::randomSpd(n, std::pow(10.0, cond(rng)), std::pow(10.0, scale(rng)), rng), {}};
        for (int i = 0; i < n; ++i) p.a.push_back(u(rng));
        const ndarray<double> a = lambda_test::column(p.a);
        const ndarray<double> Q = lambda_test::square(p.Q, n);
        bool used = false;
        for (int ncands : {1, 2, 3, 5}) {
            Lambda one = resolver(1, ncands);
            ASSERT_TRUE(one.process(a, Q));
            // The largest norm method 1 returns sets the box. Had the search missed a better
            // vector, that vector would have a smaller norm and still lie in the box, so the
            // comparison would show it.
            const double chi2 = one.m_results.sqnorms[ncands - 1];
            if (boxVolume(p, chi2) > 1e6) continue;
            used = true;
            // The small widening keeps the last candidate itself inside the box despite rounding.
            const auto all = enumerateBox(p, chi2 * (1 + 1e-9));
            ASSERT_GE(static_cast<int>(all.size()), ncands);
            SCOPED_TRACE(testing::Message() << "trial " << trial << " n " << n << " ncands " << ncands);
            for (int method : {1, 2}) {
                Lambda l = resolver(method, ncands);
                testing::internal::CaptureStderr();
                const bool ok = l.process(a, Q);
                const std::string err = testing::internal::GetCapturedStderr();
                // The enumeration may come up short only beyond n + 1 candidates, where its radius
                // comes from a volume formula and not from vectors already known.
                if (method == 2 && !ok) {
                    EXPECT_GT(ncands, n + 1);
                    EXPECT_EQ(err, "Not enough candidates were found!!\n");
                    EXPECT_EQ(l.m_results.nfixed, 0);
                    continue;
                }
                ASSERT_TRUE(ok);
                for (int j = 0; j < ncands; ++j) {
                    EXPECT_NEAR(l.m_results.sqnorms[j], static_cast<double>(all[j].first),
                                1e-9 * std::max(1.0L, all[j].first));
                    for (int i = 0; i < n; ++i)
                        EXPECT_EQ(std::round(l.m_results.candidates(i, j)), all[j].second[i]);
                }
            }
        }
        // Adds 1 for a problem compared with at least one ncands, however many of them fitted the
        // volume limit.
        checked += used;
    }
    EXPECT_GE(checked, 100);
}

TEST(LambdaReference, DecorrelationInvariants) {
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> cond(0.0, 6.0), scale(-2.0, 1.0), u(-3.0, 3.0);
    for (int trial = 0; trial < 80; ++trial) {
        const int n = 1 + trial % 30;
        const Matrix Qm = trial % 3 == 2 && n >= 4 ? lambda_test::filterBlock(n / 2, 3, rng)
                                                   : lambda_test::randomSpd(n, std::pow(10.0, cond(rng)),
                                                                            std::pow(10.0, scale(rng)), rng);
        // A filter block has an even size, so an odd n gives one less: n = 15 takes 7 satellites
        // and 14 ambiguities. The size is therefore read back from the matrix.
        const int nn = static_cast<int>(std::lround(std::sqrt(Qm.size())));
        std::vector<double> av(nn);
        for (auto& v : av) v = u(rng);
        SCOPED_TRACE(trial);
        Lambda l = resolver(1, 2);
        ASSERT_TRUE(l.process(lambda_test::column(av), lambda_test::square(Qm, nn)));
        const auto& Z = l.m_Z;
        const auto& iZt = l.m_iZt;
        const auto& L = l.m_L;
        const auto& D = l.m_D;
        // Z integral and unimodular, Z iZt' = I.
        Matrix Zm(Z.m_array, Z.m_array + nn * nn);
        // Compared without tolerance: sums and products of integers are exact in double while they
        // stay below 2^53.
        for (double z : Zm) EXPECT_EQ(z, std::round(z));
        for (int i = 0; i < nn; ++i)
            for (int j = 0; j < nn; ++j) {
                double s = 0;
                for (int k = 0; k < nn; ++k) s += Z(i, k) * iZt(j, k);
                EXPECT_EQ(s, i == j ? 1.0 : 0.0);
            }
        const auto Zi = lambda_test::inverse(Zm, nn);  // |det Z| = 1: the inverse is integral too
        for (long double v : Zi)
            EXPECT_NEAR(static_cast<double>(v), std::round(static_cast<double>(v)), 1e-6);
        // L unit lower with |L(j,i)| <= 0.5 below the diagonal; L' diag(D) L = Z'QZ = Qzhat.
        double qmax = 0;
        // No element of a covariance exceeds its largest variance in size, so qmax sets the scale
        // of the tolerance below.
        for (int i = 0; i < nn; ++i) qmax = std::max(qmax, std::abs(l.m_Qzhat(i, i)));
        for (int i = 0; i < nn; ++i)
            for (int j = 0; j < nn; ++j) {
                if (i == j) {
                    EXPECT_EQ(L(i, j), 1.0);
                } else if (j > i) {
                    EXPECT_EQ(L(i, j), 0.0);
                } else {
                    EXPECT_LE(std::abs(L(i, j)), 0.5 + 1e-12);
                }
                // Summed in long double to keep the rounding of the check itself small beside the
                // tolerance.
                long double ldl = 0, zqz = 0;
                for (int k = 0; k < nn; ++k) ldl += static_cast<long double>(L(k, i)) * D[k] * L(k, j);
                for (int k = 0; k < nn; ++k)
                    for (int m = 0; m < nn; ++m)
                        zqz += static_cast<long double>(Z(k, i)) * Qm[k * nn + m] * Z(m, j);
                EXPECT_NEAR(static_cast<double>(ldl), l.m_Qzhat(i, j), 1e-9 * qmax);
                EXPECT_NEAR(static_cast<double>(zqz), l.m_Qzhat(i, j), 1e-9 * qmax);
            }
        // No pair is left for a swap.
        for (int i = 0; i + 1 < nn; ++i) {
            // delta is the conditional variance that level i + 1 would have after a swap with
            // level i. With D = (1, 4) and L(i+1,i) = 0.5 it is 0.25 * 4 + 1 = 2, less than 4, so
            // that pair would still need swapping.
            const double delta = L(i + 1, i) * L(i + 1, i) * D[i + 1] + D[i];
            EXPECT_FALSE(D[i + 1] > delta) << i;
        }
    }
}

}  // namespace
