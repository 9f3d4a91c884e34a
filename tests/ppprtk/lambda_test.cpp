// The resolver's options, its documented cases (integer shift, n = 1, reordering, ratio test,
// partial fixing, reuse), its refusals and its assertions.
#include "ppprtk/lambda.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lambda_cases.h"
#include "ppprtk/probability_functions.h"

namespace {

using lambda_test::column;
using lambda_test::square;
using pnt::v2::Lambda;
// As mu it asks for the automatic threshold, as input it must be refused. It is unequal to itself,
// so the tests look for it with isnan.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// An ncands of 0 keeps the method's default. Any other value is set after defaultConfigure, which
// would overwrite it, and before checkOptions, which has to see the final options.
Lambda resolver(int method, int ncands = 0) {
    Lambda l;
    l.m_options.method = method;
    l.defaultConfigure();
    if (ncands > 0) l.m_options.ncands = ncands;
    l.checkOptions();
    return l;
}

// Copies column j, so the values outlive the next process call on the same resolver. A rejected or
// refused fix leaves a single column, where only j = 0 is valid.
std::vector<double> columnOf(const ndarray<double>& c, int j) {
    std::vector<double> v(c.size(0));
    for (int i = 0; i < c.size(0); ++i) v[i] = c(i, j);
    return v;
}

// ------------------------------------------------------------------------------ options ----

TEST(LambdaOptions, DefaultConfigurePerMethod) {
    struct Case {
        int method;
        int ncands;
        double P0;  // NaN: kept
        double mu;  // NaN: NaN
        bool autoMuSet;
    };
    // Methods 0 and 7 do not exist, yet defaultConfigure gives them the general defaults without
    // complaint; refusing them is left to checkOptions.
    const Case cases[] = {{1, 2, kNaN, 1.0, false}, {2, 2, kNaN, 1.0, false},  {3, 1, kNaN, 1.0, false},
                          {4, 1, kNaN, 1.0, false}, {5, 2, 0.995, 1.0, false}, {6, 2, 0.001, kNaN, true},
                          {0, 2, kNaN, 1.0, false}, {7, 2, kNaN, 1.0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        Lambda l;
        // The starting values ncands 9, P0 0.25 and mu 0.5 match no default, so a field that
        // defaultConfigure leaves alone is told from one it writes.
        l.m_options = {c.method, 9, 0.25, 0.5, false, true};
        l.defaultConfigure();
        EXPECT_EQ(l.m_options.method, c.method);
        EXPECT_EQ(l.m_options.ncands, c.ncands);
        EXPECT_EQ(l.m_options.P0, std::isnan(c.P0) ? 0.25 : c.P0);
        if (std::isnan(c.mu))
            EXPECT_TRUE(std::isnan(l.m_options.mu));
        else
            EXPECT_EQ(l.m_options.mu, c.mu);
        EXPECT_EQ(l.m_options.autoMu, c.autoMuSet);
        EXPECT_FALSE(l.m_options.reuse);
    }
    Lambda l;  // a new resolver holds method 6 with its defaults
    EXPECT_EQ(l.m_options.method, 6);
    EXPECT_EQ(l.m_options.ncands, 2);
    EXPECT_EQ(l.m_options.P0, 0.001);
    EXPECT_TRUE(std::isnan(l.m_options.mu));
    EXPECT_TRUE(l.m_options.autoMu);
    // Method 3 has no P0 of its own and keeps what method 5 set: 0.995, not the 0.001 of a new
    // resolver. P0 thus depends on the methods configured before.
    l.m_options.method = 5;
    l.defaultConfigure();
    l.m_options.method = 3;
    l.defaultConfigure();
    EXPECT_EQ(l.m_options.P0, 0.995);
}

TEST(LambdaOptions, CheckOptionsDerivesAutoMu) {
    struct Case {
        int method;
        double P0, mu;
        bool autoMu;
    };
    // autoMu follows from mu being NaN and from nothing else: a mu of 0 is a set threshold, not a
    // request for the automatic one. The mu of 7 passes with method 1, while method 6 refuses
    // values above 1.
    const Case cases[] = {{6, 0.001, 0.0, false},
                          {6, 0.001, 1.0, false},
                          {6, 0.01, kNaN, true},
                          {5, 1.0, kNaN, true},
                          {1, 0.5, 7.0, false}};
    for (const Case& c : cases) {
        Lambda l = resolver(c.method);
        l.m_options.P0 = c.P0;
        l.m_options.mu = c.mu;
        l.checkOptions();
        EXPECT_EQ(l.m_options.autoMu, c.autoMu) << c.method << " " << c.mu;
    }
    Lambda::options_t o;
    o.method = 1;
    o.ncands = 3;
    o.mu = 0.5;
    // configure overrides the autoMu it is given, since mu holds a number, and keeps ncands at 3
    // where the default of method 1 would be 2.
    o.autoMu = true;
    Lambda l;
    l.configure(o);
    EXPECT_EQ(l.m_options.ncands, 3);
    EXPECT_FALSE(l.m_options.autoMu);
}

// GoogleTest runs suites whose names end in DeathTest before the others, so these child processes
// start ahead of the test that creates threads.
TEST(LambdaOptionsDeathTest, CheckOptionsRefusesBadOptions) {
    struct Case {
        int method, ncands;
        double P0, mu;
        const char* text;
    };
    // The texts are regular expressions searched for in the error output, hence the escaped dots.
    // A P0 of 1.1 is refused where the test above lets 1.0 pass, so the limit itself is allowed.
    const Case cases[] = {
        {0, 2, 0.001, 1.0, "unknown method"},
        {7, 2, 0.001, 1.0, "unknown method"},
        {6, 2, 0.005, kNaN, "Fixed failure rate must be either 0\\.01 or 0\\.001\\."},
        {5, 2, 1.1, 1.0, "User-defined success rate P0 cannot be larger than 1"},
        {6, 2, 0.001, 1.0001, "MU must be between 0 and 1"},
        {6, 2, 0.001, -0.1, "MU must be between 0 and 1"},
        {1, 0, 0.001, 1.0, "ncands must be at least 1"},
        {3, 2, 0.001, 1.0, "methods 3 and 4 need ncands 1"},
        {4, 3, 0.001, 1.0, "methods 3 and 4 need ncands 1"},
        {6, 1, 0.001, kNaN, "method 6 needs ncands of at least 2"},
    };
    for (const Case& c : cases) {
        Lambda l;
        l.m_options = {c.method, c.ncands, c.P0, c.mu, false, false};
        EXPECT_DEATH(l.checkOptions(), c.text) << c.method;
    }
}

TEST(LambdaOptions, Parse) {
    struct Case {
        const char* key;
        double value;
        int ncands;
        double P0, mu;
        bool reuse;
    };
    // Keys match in any case. ncands is cut towards zero, 3.9 to 3 and -2.5 to -2, and parse does
    // not check its range. For REUSE any value but 0 means true, NaN included. An unknown key such
    // as NCAND changes nothing.
    const Case cases[] = {{"ncands", 3.9, 3, 0.001, 0.5, false}, {"NCANDS", -2.5, -2, 0.001, 0.5, false},
                          {"Mu", 0.25, 2, 0.001, 0.25, false},   {"p0", 0.01, 2, 0.01, 0.5, false},
                          {"REUSE", kNaN, 2, 0.001, 0.5, true},  {"reuse", 0.0, 2, 0.001, 0.5, false},
                          {"", 7.0, 2, 0.001, 0.5, false},       {"NCAND", 7.0, 2, 0.001, 0.5, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        Lambda l;
        // Replaces the default NaN, which EXPECT_EQ could not compare.
        l.m_options.mu = 0.5;
        l.parse(c.key, c.value);
        EXPECT_EQ(l.m_options.ncands, c.ncands);
        EXPECT_EQ(l.m_options.P0, c.P0);
        EXPECT_EQ(l.m_options.mu, c.mu);
        EXPECT_EQ(l.m_options.reuse, c.reuse);
        EXPECT_EQ(l.m_options.method, 6);
    }
}

// ------------------------------------------------------------------------- small cases ----

TEST(Lambda, IntegerShiftKeepsTheFractionalRemainder) {
    struct Case {
        double a, remainder;
    };
    // The shift is the float cut towards zero, so the remainder keeps its sign and -0.3 stays as
    // it is. The remainders are written as differences because -2.7 + 2.0 need not be the same
    // double as -0.7. The last case is 2^53, up to which a double holds every integer.
    const Case cases[] = {
        {-2.7, -2.7 + 2.0}, {2.7, 2.7 - 2.0}, {5.0, 0.0}, {-0.3, -0.3}, {9007199254740992.0, 0.0}};
    for (const Case& c : cases) {
        Lambda l = resolver(3);
        ASSERT_TRUE(l.process(column({c.a}), square({2.0}, 1)));
        EXPECT_EQ(l.m_ahat[0], c.remainder) << c.a;
        EXPECT_EQ(l.m_results.candidates(0, 0), std::round(c.a)) << c.a;
    }
}

TEST(Lambda, SingleAmbiguity) {
    struct Case {
        double a;
        double first, second, n1, n2;
    };
    // D = 1: the nearest and the second-nearest integer; a half goes away from zero first and
    // the tie keeps the order of the search.
    const Case cases[] = {{0.3, 0, 1, 0.09, 0.49},
                          {-0.3, 0, -1, 0.09, 0.49},
                          {5.3, 5, 6, 0.09, 0.49},
                          {-7.8, -8, -7, 0.04, 0.64},
                          {0.5, 1, 0, 0.25, 0.25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a);
        for (int method : {1, 2, 6}) {
            if (method == 2 && c.a == 0.5) continue;  // the enumeration meets the tie from below
            Lambda l = resolver(method);
            // With mu = 1 method 6 accepts even the tie at 0.5, where both norms are 0.25 and the
            // ratio is exactly 1.
            l.m_options.mu = 1.0;
            l.checkOptions();
            ASSERT_TRUE(l.process(column({c.a}), square({1.0}, 1)));
            EXPECT_EQ(l.m_Z[0], 1.0);
            EXPECT_EQ(l.m_Qzhat[0], 1.0);
            // The search sees the remainder alone: -7.8 becomes -0.8, its candidates -1 and 0 have
            // the norms 0.04 and 0.64, and adding -7 back gives -8 and -7.
            EXPECT_EQ(l.m_zhat[0], c.a - std::trunc(c.a));
            EXPECT_EQ(l.m_results.candidates(0, 0), c.first);
            EXPECT_EQ(l.m_results.candidates(0, 1), c.second);
            EXPECT_NEAR(l.m_results.sqnorms[0], c.n1, 1e-12);
            EXPECT_NEAR(l.m_results.sqnorms[1], c.n2, 1e-12);
            EXPECT_EQ(l.m_results.nfixed, 1);
        }
    }
}

TEST(Lambda, DiagonalPairIsReorderedByDescendingVariance) {
    Lambda l = resolver(1);
    // With no correlation a pair is swapped when the later variance is the larger. Here 4 follows
    // 1, so Z exchanges the two and zhat = Z'a = (-0.4, 0.2). The last level, which is fixed
    // first, then has the smallest variance.
    ASSERT_TRUE(l.process(column({0.2, -0.4}), square({1, 0, 0, 4}, 2)));
    EXPECT_EQ(std::vector<double>(l.m_Z.m_array, l.m_Z.m_array + 4), (std::vector<double>{0, 1, 1, 0}));
    EXPECT_EQ(l.m_D[0], 4.0);
    EXPECT_EQ(l.m_D[1], 1.0);
    EXPECT_EQ(l.m_zhat[0], -0.4);
    EXPECT_EQ(l.m_zhat[1], 0.2);
    Lambda k = resolver(1);
    // These variances already descend, so Z stays the identity.
    ASSERT_TRUE(k.process(column({0.2, -0.4}), square({4, 0, 0, 1}, 2)));
    EXPECT_EQ(std::vector<double>(k.m_Z.m_array, k.m_Z.m_array + 4), (std::vector<double>{1, 0, 0, 1}));
    EXPECT_EQ(k.m_zhat[0], 0.2);
}

TEST(Lambda, RoundingAndBootstrapLeaveTheNormsAndGiveOneColumn) {
    const std::vector<double> a = {1.4, -2.6, 0.45};
    const std::vector<double> Q = {0.5, 0.1, 0.0, 0.1, 0.3, 0.05, 0.0, 0.05, 0.2};
    Lambda l = resolver(1, 3);
    ASSERT_TRUE(l.process(column(a), square(Q, 3)));
    // Copied before the next call. Methods 3 and 4 do not write sqnorms, so after them a caller
    // still reads the norms of the earlier search.
    const std::vector<double> norms(l.m_results.sqnorms.m_array, l.m_results.sqnorms.m_array + 3);
    const std::vector<double> best = columnOf(l.m_results.candidates, 0);
    for (int method : {3, 4}) {
        l.m_options.method = method;
        // Needed after the change of method: it sets ncands to 1, and checkOptions ends the
        // program for methods 3 and 4 with the 3 left from the search.
        l.defaultConfigure();
        l.checkOptions();
        ASSERT_TRUE(l.process(column(a), square(Q, 3)));
        EXPECT_EQ(std::vector<double>(l.m_results.sqnorms.m_array, l.m_results.sqnorms.m_array + 3), norms);
        EXPECT_EQ(l.m_results.candidates.size(1), 1);
        EXPECT_EQ(l.m_results.nfixed, 3);
        // This well-conditioned problem's rounded and bootstrapped solutions are the ILS one.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(std::round(l.m_results.candidates(i, 0)), best[i]) << method;
    }
}

TEST(Lambda, BootstrapConditionsOnTheFixedLevels) {
    // Q = L' diag(D) L with L = [1 0; 0.4 1], D = (1, 0.01): no reduction, no swap. The last level
    // rounds 0.3 to 0; the first is conditioned: c1 = a1 + (0 - 0.3) * 0.4 = 0.68 -> 1 (rounding
    // alone would give 0.8 -> 1 as well, so a1 = 0.55: 0.55 - 0.12 = 0.43 -> 0, not 1).
    const std::vector<double> Q = {1 + 0.16 * 0.01, 0.4 * 0.01, 0.4 * 0.01, 0.01};
    Lambda l = resolver(4);
    ASSERT_TRUE(l.process(column({0.55, 0.3}), square(Q, 2)));
    EXPECT_EQ(l.m_results.candidates(0, 0), 0.0);
    EXPECT_EQ(l.m_results.candidates(1, 0), 0.0);
    // Changing the method alone is enough here, since methods 3 and 4 share ncands 1. Rounding
    // ignores the correlation and takes 0.55 to 1, where the conditioned value 0.43 went to 0.
    l.m_options.method = 3;
    ASSERT_TRUE(l.process(column({0.55, 0.3}), square(Q, 2)));
    EXPECT_EQ(l.m_results.candidates(0, 0), 1.0);
}

// ------------------------------------------------------------------------- ratio test ----

struct RatioProblem {
    // No float is an integer, so the best norm is above zero. In each row of Q the diagonal
    // exceeds the sum of the other elements, which makes the matrix positive definite.
    std::vector<double> a = {3.31, -1.72, 0.48, 2.05};
    std::vector<double> Q = {0.09, 0.02,  0.01, 0.0,  0.02, 0.08, 0.015, 0.01,
                             0.01, 0.015, 0.07, 0.02, 0.0,  0.01, 0.02,  0.06};
};

TEST(Lambda, RatioEqualToMuIsAcceptedJustBelowIsRejected) {
    const RatioProblem p;
    Lambda l = resolver(6);
    // The first call accepts any ratio and serves to measure it. The same input gives the same
    // bits again, so the later calls can put mu exactly on the ratio.
    l.m_options.mu = 1.0;
    l.checkOptions();
    ASSERT_TRUE(l.process(column(p.a), square(p.Q, 4)));
    const double ratio = l.m_results.sqnorms[0] / l.m_results.sqnorms[1];
    const std::vector<double> norms(l.m_results.sqnorms.m_array, l.m_results.sqnorms.m_array + 2);
    ASSERT_GT(ratio, 0.0);
    ASSERT_LT(ratio, 1.0);

    // The test is ratio <= mu: equality still fixes all four and keeps both candidate columns.
    l.m_options.mu = ratio;
    l.checkOptions();
    ASSERT_TRUE(l.process(column(p.a), square(p.Q, 4)));
    EXPECT_EQ(l.m_results.nfixed, 4);
    EXPECT_EQ(l.m_results.candidates.size(1), 2);
    EXPECT_EQ(l.m_results.mu, ratio);

    // The largest double below the ratio is enough to reject. process still returns true, because
    // a rejected fix is a result and not a refusal; the candidates shrink to the float vector,
    // while the norms of the search stay readable.
    const double below = std::nextafter(ratio, 0.0);
    l.m_options.mu = below;
    l.checkOptions();
    ASSERT_TRUE(l.process(column(p.a), square(p.Q, 4)));
    EXPECT_EQ(l.m_results.nfixed, 0);
    EXPECT_EQ(l.m_results.mu, below);
    ASSERT_EQ(l.m_results.candidates.size(1), 1);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(l.m_results.candidates(i, 0), p.a[i], 1e-12);
    EXPECT_EQ(std::vector<double>(l.m_results.sqnorms.m_array, l.m_results.sqnorms.m_array + 2), norms);
}

TEST(Lambda, AutomaticThresholdIsOneWhenTheFailureRateIsSmall) {
    // Tiny variances: 1 - Ps is far below 0.001, the threshold is 1 and every fix is accepted.
    const std::vector<double> Q = {1e-3, 2e-4, 2e-4, 2e-3};
    Lambda l = resolver(6);
    // Both floats lie near a half, so the decision is close: (0, 7) and (1, 8) have norms of about
    // 322.6 and 340.9, a ratio near 0.95. The fix passes because the threshold is 1.
    ASSERT_TRUE(l.process(column({0.49, 7.5001}), square(Q, 2)));
    EXPECT_EQ(l.m_results.mu, 1.0);
    EXPECT_EQ(l.m_results.nfixed, 2);
    // Large variances: the threshold comes from the 0.001 table (a ratio below it is accepted).
    const RatioProblem p;
    Lambda k = resolver(6);
    ASSERT_TRUE(k.process(column(p.a), square(p.Q, 4)));
    double Ps = 1;
    // The success rate of bootstrapping is the product over the levels of 2 Phi(1 / (2 sqrt(D_i)))
    // - 1. A conditional variance of 0.0625 gives 2 Phi(2) - 1, about 0.954.
    for (int i = 0; i < 4; ++i) Ps *= 2 * pnt::v2::normcdf(1 / (2 * std::sqrt(k.m_D[i]))) - 1;
    // Makes sure the problem reaches the table: at a failure rate of 0.001 or less the threshold
    // would be 1 and the comparison below would show nothing.
    ASSERT_GT(1 - Ps, 0.001);
    EXPECT_EQ(k.m_results.mu, k.ratioinv(0.001, 1 - Ps, 4));
    EXPECT_LT(k.m_results.mu, 1.0);
}

// --------------------------------------------------------------------- partial fixing ----

TEST(Lambda, PartialFixingWithSuccessRateExactlyP0FixesNothing) {
    const RatioProblem p;
    Lambda l = resolver(5);
    // This call serves to obtain D, from which the success rate of all four is formed. The product
    // has to run in this order, since it is later compared bit for bit with the resolver's own.
    ASSERT_TRUE(l.process(column(p.a), square(p.Q, 4)));
    double Ps = 1;
    for (int i = 0; i < 4; ++i) Ps *= 2 * pnt::v2::normcdf(1 / (2 * std::sqrt(l.m_D[i]))) - 1;
    l.m_options.P0 = Ps;
    l.checkOptions();
    ASSERT_TRUE(l.process(column(p.a), square(p.Q, 4)));
    // At equality nothing is fixed, not even a smaller set: the success rate has to exceed P0.
    EXPECT_EQ(l.m_results.nfixed, 0);
    ASSERT_EQ(l.m_results.candidates.size(1), 1);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(l.m_results.candidates(i, 0), p.a[i], 1e-12);
    // Just below: everything is fixed and the success rate is Ps.
    l.m_options.P0 = std::nextafter(Ps, 0.0);
    ASSERT_TRUE(l.process(column(p.a), square(p.Q, 4)));
    EXPECT_EQ(l.m_results.nfixed, 4);
    EXPECT_EQ(l.m_results.successRate, Ps);
}

TEST(Lambda, PartialFixingOfOneAmbiguity) {
    // The standard deviation is 0.1, so the success rate is 2 Phi(5) - 1, about 0.9999994. It lies
    // between the two values of P0: the first fixes 2.2 to 2, the second leaves it float.
    for (double P0 : {0.5, 0.9999999}) {
        Lambda l = resolver(5);
        l.m_options.P0 = P0;
        ASSERT_TRUE(l.process(column({2.2}), square({0.01}, 1)));
        if (P0 == 0.5) {
            EXPECT_EQ(l.m_results.nfixed, 1);
            EXPECT_EQ(l.m_results.candidates(0, 0), 2.0);
        } else {
            EXPECT_EQ(l.m_results.nfixed, 0);
            EXPECT_NEAR(l.m_results.candidates(0, 0), 2.2, 1e-14);
        }
    }
}

// Cases worked out with numpy/scipy (tools/make_partial_fixing_references.py): everything, the
// last two, only the last, and nothing fixed.
TEST(Lambda, PartialFixingAgreesWithNumpy) {
    std::ifstream in(std::string(CORVANE_TEST_DATA) + "/partial_fixing_references.txt");
    ASSERT_TRUE(in) << "missing partial_fixing_references.txt";
    std::vector<std::map<std::string, std::vector<double>>> cases;
    std::string line;
    // Each line is a key followed by its numbers; blank lines and lines starting with # are
    // skipped. A line "case" opens a new set and must come before the first key, because the
    // values go to the last set opened.
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string key;
        ls >> key;
        if (key.empty() || key[0] == '#') continue;
        if (key == "case") {
            cases.emplace_back();
            continue;
        }
        double v;
        while (ls >> v) cases.back()[key].push_back(v);
    }
    ASSERT_EQ(cases.size(), 4u);
    for (std::size_t c = 0; c < cases.size(); ++c) {
        auto& e = cases[c];
        SCOPED_TRACE(c);
        const int n = static_cast<int>(e["n"][0]);
        Lambda l = resolver(5);
        l.m_options.P0 = e["P0"][0];
        // A marker no success rate can equal. process does not reset the field, so the marker is
        // still there when nothing was fixed.
        l.m_results.successRate = -1;
        ASSERT_TRUE(l.process(column(e["a"]), square(e["Q"], n)));
        const auto& r = l.m_results;
        const int nfixed = static_cast<int>(e["nfixed"][0]);
        EXPECT_EQ(r.nfixed, nfixed);
        // The record starts with the number of columns k, followed by the values row by row, so
        // candidate (i, j) is at 1 + i * k + j. With k = 2 element (1, 0) is number 3.
        const int k = static_cast<int>(e["candidates"][0]);
        ASSERT_EQ(r.candidates.size(0), n);
        ASSERT_EQ(r.candidates.size(1), k);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < k; ++j)
                EXPECT_NEAR(r.candidates(i, j), e["candidates"][1 + i * k + j], 1e-12) << i << j;
        if (nfixed == 0) {
            EXPECT_EQ(r.successRate, -1);  // not written
            continue;
        }
        EXPECT_NEAR(r.successRate, e["successRate"][0], 1e-13);
        for (int j = 0; j < 2; ++j) EXPECT_NEAR(r.sqnorms[j], e["sqnorms"][j], 1e-9 * e["sqnorms"][j]);
        ASSERT_EQ(r.Qz.size(0), nfixed);
        ASSERT_EQ(r.Qz.size(1), nfixed);
        for (int i = 0; i < nfixed * nfixed; ++i) EXPECT_NEAR(r.Qz[i], e["Qz"][i], 1e-15);
        ASSERT_EQ(r.Z.size(0), n);
        ASSERT_EQ(r.Z.size(1), nfixed);
        // Z is integral and is compared exactly. It has one column for each fixed combination, so
        // a partial fix gives an n by nfixed matrix.
        for (int i = 0; i < n * nfixed; ++i) EXPECT_EQ(r.Z[i], e["Z"][i]);
    }
}

TEST(Lambda, ReuseAfterMethodSixEqualsAFreshMethodFive) {
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(-10.0, 10.0);
    for (int trial = 0; trial < 20; ++trial) {
        const int n = 2 + trial % 8;
        const auto Q = lambda_test::randomSpd(n, 100.0, 0.02 * (1 + trial % 5), rng);
        std::vector<double> a(n);
        for (auto& v : a) v = u(rng);
        Lambda estimator = resolver(6);
        ASSERT_TRUE(estimator.process(column(a), square(Q, n)));
        // The sequence an estimator uses: method 6 first, then method 5 on the kept decomposition.
        // REUSE has to come after defaultConfigure, which clears it.
        estimator.m_options.method = 5;
        estimator.defaultConfigure();
        estimator.parse("REUSE", 1);
        estimator.checkOptions();
        ASSERT_TRUE(estimator.process(column(a), square(Q, n)));
        Lambda fresh = resolver(5);
        ASSERT_TRUE(fresh.process(column(a), square(Q, n)));
        const auto& x = estimator.m_results;
        const auto& y = fresh.m_results;
        EXPECT_EQ(x.nfixed, y.nfixed);
        EXPECT_TRUE(x.candidates.isequal(y.candidates));
        // Qz, Z and successRate are results of a fix only; with nothing fixed there is nothing to
        // compare.
        if (y.nfixed > 0) {
            EXPECT_TRUE(x.Qz.isequal(y.Qz));
            EXPECT_TRUE(x.Z.isequal(y.Z));
            EXPECT_EQ(x.successRate, y.successRate);
        }
    }
}

// --------------------------------------------------------------------------- refusals ----

struct Refusal {
    const char* name;
    std::vector<double> a, Q;
    // The complete error output, line end included, since the tests compare it as a whole.
    const char* message;
};

TEST(Lambda, RefusalsFixNothingAndLeaveTheFloatVector) {
    const double inf = std::numeric_limits<double>::infinity();
    // The indefinite matrix has the eigenvalues 3 and -1, the singular one 2 and 0. A NaN in the
    // covariance must be reported as not finite, not as a lack of symmetry or definiteness.
    const Refusal cases[] = {
        {"mirrors 1e-8 apart",
         {0.3, 1.6},
         {1.0, 0.0, 1e-8, 1.0},
         "Variance-covariance matrix is not symmetric!\n"},
        {"indefinite",
         {0.3, 1.6},
         {1.0, 2.0, 2.0, 1.0},
         "Variance-covariance matrix is not positive definite!\n"},
        {"singular",
         {0.3, 1.6},
         {1.0, 1.0, 1.0, 1.0},
         "Variance-covariance matrix is not positive definite!\n"},
        {"zero variance", {0.3}, {0.0}, "Variance-covariance matrix is not positive definite!\n"},
        {"NaN float",
         {0.3, kNaN},
         {1.0, 0.0, 0.0, 1.0},
         "Float ambiguity vector or covariance is not finite!\n"},
        {"infinite float",
         {inf, 0.1},
         {1.0, 0.0, 0.0, 1.0},
         "Float ambiguity vector or covariance is not finite!\n"},
        {"NaN covariance",
         {0.3, 0.1},
         {1.0, kNaN, kNaN, 1.0},
         "Float ambiguity vector or covariance is not finite!\n"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        for (int method = 1; method <= 6; ++method) {
            Lambda l = resolver(method);
            // a previous successful call of another size must leave nothing behind
            ASSERT_TRUE(l.process(column({0.2, 1.1, -3.4}), square({1, 0, 0, 0, 1, 0, 0, 0, 1}, 3)));
            const int n = static_cast<int>(c.a.size());
            testing::internal::CaptureStderr();
            EXPECT_FALSE(l.process(column(c.a), square(c.Q, n)));
            EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
            EXPECT_EQ(l.m_results.nfixed, 0);
            ASSERT_EQ(l.m_results.candidates.size(0), n);
            ASSERT_EQ(l.m_results.candidates.size(1), 1);
            for (int i = 0; i < n; ++i) {
                const double v = l.m_results.candidates(i, 0);
                // NaN is unequal to itself, so a NaN input is matched by isnan; an infinite one
                // compares equal.
                EXPECT_TRUE(v == c.a[i] || (std::isnan(v) && std::isnan(c.a[i])));
            }
            // the estimator's retry with the kept decomposition is refused the same way
            l.m_options.method = 5;
            l.defaultConfigure();
            // Set after defaultConfigure, which clears it. The message must be the one about the
            // input, although the earlier successful call had three ambiguities: bad input is
            // reported ahead of a size that does not fit.
            l.m_options.reuse = true;
            testing::internal::CaptureStderr();
            EXPECT_FALSE(l.process(column(c.a), square(c.Q, n)));
            EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
            EXPECT_EQ(l.m_results.nfixed, 0);
        }
    }
    // Mirrors a little less than 1e-8 apart pass.
    Lambda l = resolver(1);
    EXPECT_TRUE(l.process(column({0.3, 1.6}), square({1.0, 0.0, 0.99e-8, 1.0}, 2)));
}

TEST(Lambda, ReuseWithAnotherSizeIsRefused) {
    Lambda l = resolver(6);
    ASSERT_TRUE(l.process(column({0.2, 1.1}), square({1, 0, 0, 1}, 2)));
    l.m_options.method = 5;
    l.defaultConfigure();
    l.m_options.reuse = true;
    testing::internal::CaptureStderr();
    // A change of size is refused with a message and the new float vector as the candidate, while
    // reuse without any earlier call ends the program.
    EXPECT_FALSE(l.process(column({0.2, 1.1, 0.7}), square({1, 0, 0, 0, 1, 0, 0, 0, 1}, 3)));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "No kept decomposition for this number of ambiguities!\n");
    EXPECT_EQ(l.m_results.nfixed, 0);
    EXPECT_EQ(l.m_results.candidates.size(0), 3);
}

TEST(Lambda, InitialRadiusOfTheEnumeration) {
    // L = I, D = (1, 1), float (0.2, 0.4): the bootstrapped set (0,0), (0,1), (1,0) has the norms
    // 0.2, 0.4, 0.8; beyond n + 1 candidates the volume formula gives (4 / sqrt(pi))^(2/2).
    Lambda l;
    ndarray<double> L(2, 2), D(1, 2), z(2, 1);
    L[0] = L[3] = D[0] = D[1] = 1.0;
    z[0] = 0.2;
    z[1] = 0.4;
    struct Case {
        int ncands;
        double chi2;
    };
    // The norms are 0.04 + 0.16, 0.04 + 0.36 and 0.64 + 0.16. The added 1e-6 keeps the vector that
    // defines the radius inside it; the volume formula gets no such addition.
    const Case cases[] = {{1, 0.2 + 1e-6}, {2, 0.4 + 1e-6}, {3, 0.8 + 1e-6}, {4, 4 / std::sqrt(M_PI)}};
    for (const Case& c : cases) EXPECT_NEAR(l.chistart(L, D, z, c.ncands, 1.0), c.chi2, 1e-14) << c.ncands;
    // The last argument scales the radius of the volume formula: a factor of 2 doubles it.
    EXPECT_NEAR(l.chistart(L, D, z, 4, 2.0), 8 / std::sqrt(M_PI), 1e-14);
}

TEST(Lambda, TooFewCandidatesOfTheEnumerationAreRefused) {
    // n = 16, Q = I, every float 0.3, 18 candidates: the ellipsoid of the volume formula has the
    // squared radius (18 / sqrt(V16))^(1/8) = 1.57, which holds the origin (1.44) alone.
    const int n = 16;
    std::vector<double> a(n, 0.3), Q(n * n, 0.0);
    for (int i = 0; i < n; ++i) Q[i * n + i] = 1.0;
    Lambda l = resolver(2, 18);
    testing::internal::CaptureStderr();
    // The next vectors differ from the origin in one element, which replaces 0.09 by 0.49 and
    // gives 1.84, beyond 1.57. One candidate out of 18 is found, and even that one is not reported
    // as a fix.
    EXPECT_FALSE(l.process(column(a), square(Q, n)));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Not enough candidates were found!!\n");
    EXPECT_EQ(l.m_results.nfixed, 0);
    ASSERT_EQ(l.m_results.candidates.size(1), 1);
    for (int i = 0; i < n; ++i) EXPECT_EQ(l.m_results.candidates(i, 0), 0.3);
    // 17 = n + 1 candidates take the bootstrapped radius and are found.
    Lambda k = resolver(2, 17);
    // The origin and the 16 vectors with a single 1 make exactly 17 within 1.84 + 1e-6; a second 1
    // would give 2.24.
    EXPECT_TRUE(k.process(column(a), square(Q, n)));
    EXPECT_EQ(k.m_results.candidates.size(1), 17);
}

// -------------------------------------------------------------------------- assertions ----

TEST(LambdaDeathTest, MisuseEndsTheProgram) {
    const ndarray<double> a = column({0.1, 0.2});
    const ndarray<double> Q = square({1, 0, 0, 1}, 2);
    {
        Lambda l = resolver(1);
        // Set after resolver, whose defaultConfigure would clear it. No process call has gone
        // before, so there is no decomposition to reuse.
        l.m_options.reuse = true;
        EXPECT_DEATH(l.process(a, Q), "reuse needs a previous full call");
    }
    {
        Lambda l = resolver(1);
        // EXPECT_DEATH runs its statement in a child process, so l is unchanged here and can serve
        // the following cases.
        EXPECT_DEATH(l.process(column({0.1}), Q), "float ambiguity vector must hold n elements");
        EXPECT_DEATH(l.process(a, ndarray<double>()), "ambiguity covariance must be square and not empty");
        ndarray<double> t = Q;
        t.m_transposed = true;
        EXPECT_DEATH(l.process(a, t), "currently transposed not support");
        // Set without checkOptions, which would end the program itself; process has its own check
        // of the method.
        l.m_options.method = 9;
        EXPECT_DEATH(l.process(a, Q), "LAMBDA::unknown method");
    }
    {
        Lambda l = resolver(1);
        // row has as many elements as D but the wrong shape: ssearch wants a column and checks
        // this itself when called directly.
        ndarray<double> row(1, 2), L(2, 2), D(1, 2);
        EXPECT_DEATH(l.ssearch(row, L, D, 2),
                     "Float ambiguity vector must be a column vector with same dimension as D");
    }
}

// ------------------------------------------------------------------------------ threads ----

TEST(Lambda, TwoResolversOnTwoThreadsGiveWhatEachGivesAlone) {
    std::mt19937_64 rng(11);
    std::vector<std::vector<double>> Qs, as;
    for (int k = 0; k < 2; ++k) {
        const int n = 12 + 6 * k;
        Qs.push_back(lambda_test::randomSpd(n, 1e4, 0.05, rng));
        std::vector<double> a(n);
        for (auto& v : a) v = std::uniform_real_distribution<double>(-5, 5)(rng);
        as.push_back(a);
    }
    std::vector<ndarray<double>> alone(2), together(2);
    // Every repetition builds its own resolver, and the threads only read as and Qs and write to
    // separate outputs. A difference between the runs would therefore point to state shared
    // between resolvers.
    auto run = [&](int k, ndarray<double>& out) {
        const int n = static_cast<int>(as[k].size());
        for (int rep = 0; rep < 50; ++rep) {
            Lambda l = resolver(k == 0 ? 5 : 1);
            l.process(column(as[k]), square(Qs[k], n));
            out = l.m_results.candidates;
        }
    };
    // The reference runs finish before any thread starts, so nothing can disturb them.
    run(0, alone[0]);
    run(1, alone[1]);
    // std::thread copies its arguments, so the output needs std::ref to reach the caller's array.
    // Both joins must come before the results are read.
    std::thread t0(run, 0, std::ref(together[0]));
    std::thread t1(run, 1, std::ref(together[1]));
    t0.join();
    t1.join();
    EXPECT_TRUE(alone[0].isequal(together[0]));
    EXPECT_TRUE(alone[1].isequal(together[1]));
}

}  // namespace
