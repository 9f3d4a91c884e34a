// The resolver on inputs a filter does not produce but a caller can: searches that meet no
// candidate within their starting radius, enumerations that cannot move on in double precision,
// and searches that would run on for hours. Each is refused as the other refusals are: one line,
// nothing fixed, the float vector as the only candidate.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "lambda_cases.h"
#include "ppprtk/lambda.h"

namespace {

using lambda_test::column;
using lambda_test::Matrix;
using lambda_test::square;
using pnt::v2::Lambda;

constexpr const char* kTooFew = "Not enough candidates were found!!\n";
constexpr const char* kNoProgress = "Integer search cannot progress in double precision!\n";
constexpr const char* kNodeLimit = "Integer search stopped at its node limit!\n";

Matrix diagonal(int n, double v) {
    Matrix Q(static_cast<std::size_t>(n) * n, 0.0);
    for (int i = 0; i < n; ++i) Q[i * n + i] = v;
    return Q;
}

struct Crafted {
    const char* name;
    std::vector<double> a;
    Matrix Q;
    std::vector<int> methods;
    const char* message;
};

// Refused with the message alone, nothing fixed, the input float vector as the candidate; the
// retry with the kept decomposition (the estimator's partial fixing) is refused the same way.
void expectRefused(const Crafted& c) {
    const int n = static_cast<int>(c.a.size());
    for (int method : c.methods) {
        SCOPED_TRACE(std::string(c.name) + ", method " + std::to_string(method));
        Lambda l;
        l.m_options.method = method;
        l.defaultConfigure();
        l.checkOptions();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(l.process(column(c.a), square(c.Q, n)));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(l.m_results.nfixed, 0);
        ASSERT_EQ(l.m_results.candidates.size(0), n);
        ASSERT_EQ(l.m_results.candidates.size(1), 1);
        for (int i = 0; i < n; ++i) EXPECT_EQ(l.m_results.candidates(i, 0), c.a[i]) << i;
        l.m_options.method = 5;
        l.defaultConfigure();
        l.m_options.reuse = true;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(l.process(column(c.a), square(c.Q, n)));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(l.m_results.nfixed, 0);
    }
}

TEST(LambdaCrafted, SearchWithoutCandidatesWithinItsStartingRadiusFixesNothing) {
    // Conditional variances of 1e-20: the nearest integer of a fraction 0.3 away lies at a squared
    // distance of 9e18, beyond the starting radius 1e18. Before, the zeros of the empty candidate
    // list were reported as a fix (0.7 to 0, [2.7, -1.6] to [2, -1]) with the ratio 0/0.
    const Crafted cases[] = {
        {"one ambiguity", {0.7}, diagonal(1, 1e-20), {1, 5, 6}, kTooFew},
        {"two ambiguities", {2.7, -1.6}, diagonal(2, 1e-20), {1, 5, 6}, kTooFew},
    };
    for (const Crafted& c : cases) expectRefused(c);
    // A variance of 1e-18 keeps the nearest integer inside the radius (0.09 / 1e-18 = 9e16).
    Lambda l;
    l.m_options.method = 6;
    l.defaultConfigure();
    l.checkOptions();
    ASSERT_TRUE(l.process(column({2.7, -1.6}), square(diagonal(2, 1e-18), 2)));
    EXPECT_EQ(l.m_results.nfixed, 2);
    EXPECT_EQ(l.m_results.candidates(0, 0), 3.0);
    EXPECT_EQ(l.m_results.candidates(1, 0), -2.0);
}

TEST(LambdaCrafted, EnumerationThatCannotEndIsRefused) {
    // The enumeration's radius carries an absolute 1e-6: with variances of 1e300 its bounds lie
    // near 1e147, where a unit step is lost in rounding (the search stood still for ever); with
    // 1e8 on ten ambiguities or 1e12 on five it would visit some 1e13 nodes.
    const Crafted cases[] = {
        {"variances 1e300", {0.3, 0.4}, diagonal(2, 1e300), {2}, kNoProgress},
        {"variances 1e8, n = 10", std::vector<double>(10, 0.3), diagonal(10, 1e8), {2}, kNodeLimit},
        {"variances 1e12, n = 5", {0.1, 0.2, 0.3, 0.4, -0.3}, diagonal(5, 1e12), {2}, kNodeLimit},
    };
    for (const Crafted& c : cases) expectRefused(c);
}

TEST(LambdaCrafted, SearchPastTheNodeLimitIsRefused) {
    // 64 ambiguities of a random covariance (condition 1e4, variances about 10 cycles^2): far more
    // than the node limit for the search of methods 1 and 6.
    std::mt19937_64 rng(64);
    const int n = 64;
    const Matrix Q = lambda_test::randomSpd(n, 1e4, 10.0, rng);
    std::uniform_real_distribution<double> u(-3.0, 3.0);
    std::vector<double> a(n);
    for (double& v : a) v = u(rng);
    expectRefused({"random n = 64", a, Q, {1, 6}, kNodeLimit});
}

}  // namespace
