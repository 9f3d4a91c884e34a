// Membership test in element, row and column mode.
#include "ppprtk/membership.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using pnt::v2::ismember;

// Runs ismember over a table of small row-major matrices, each case once with loc and once
// without, then checks that options not fitting the shapes end the process. Expected positions
// count from 0, name the first match in B and are -1 where there is none.
TEST(Membership, Modes) {
    struct Case {
        const char* name;
        std::vector<int> A;
        int m, n;
        std::vector<int> B;
        int mb, nb;
        int first, last;
        char opt;
        std::vector<bool> tf;
        std::vector<int> loc;
    };
    // The range limits which columns (mode r) or rows (mode c) are compared, and a last of -1 runs
    // to the end. On columns 1..2, A's row {0, 16, 4} matches B's rows 1 and 2 through 16, 4, so
    // loc is 1.
    const Case cases[] = {
        {"elements, opt a", {3, 7, 9, 3}, 2, 2, {9, 1, 3, 3}, 1, 4, 0, -1, 'a', {1, 0, 1, 1}, {2, -1, 0, 2}},
        {"elements, both single rows", {5, 6}, 1, 2, {6, 8, 5}, 1, 3, 0, -1, 'r', {1, 1}, {2, 0}},
        {"elements, both single columns", {5, 6}, 2, 1, {7, 5}, 2, 1, 0, -1, 'c', {1, 0}, {1, -1}},
        {"elements, empty B", {5}, 1, 1, {}, 1, 0, 0, -1, 'a', {0}, {-1}},
        {"rows on columns 1..2",
         {0, 16, 4, 1, 17, 4, 2, 17, 5},
         3,
         3,
         {9, 17, 4, 8, 16, 4, 7, 16, 4},
         3,
         3,
         1,
         2,
         'r',
         {1, 1, 0},
         {1, 0, -1}},
        {"rows, last -1", {1, 2, 1, 3}, 2, 2, {1, 3, 1, 2}, 2, 2, 0, -1, 'r', {1, 1}, {1, 0}},
        {"columns on rows 0..0", {1, 2, 5, 6}, 2, 2, {2, 1, 0, 0}, 2, 2, 0, 0, 'c', {1, 1}, {1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool tf[8] = {};
        int loc[8] = {};
        int found = 0;
        // The return value counts entries of A, duplicates included: the first case expects 3,
        // from 3 twice and 9 once.
        for (bool t : c.tf) found += t;
        EXPECT_EQ(
            ismember<int>(c.A.data(), c.m, c.n, c.B.data(), c.mb, c.nb, tf, loc, c.first, c.last, c.opt),
            found);
        for (size_t i = 0; i < c.tf.size(); ++i) {
            EXPECT_EQ(tf[i], c.tf[i]) << i;
            EXPECT_EQ(loc[i], c.loc[i]) << i;
        }
        // loc may be left out.
        bool tf2[8] = {};
        ismember<int>(c.A.data(), c.m, c.n, c.B.data(), c.mb, c.nb, tf2, nullptr, c.first, c.last, c.opt);
        for (size_t i = 0; i < c.tf.size(); ++i) EXPECT_EQ(tf2[i], c.tf[i]) << i;
    }
}

TEST(MembershipDeathTest, OptionThatDoesNotFitTheShapes) {
    const int A[6] = {1, 2, 3, 4, 5, 6};
    bool tf[6];
    // The column counts 3 and 2 rule out r; below, the row counts 2 and 3 rule out c, and x fails
    // although the shapes agree.
    EXPECT_DEATH(ismember<int>(A, 2, 3, A, 3, 2, tf, nullptr, 0, -1, 'r'),
                 "opt=='a' \\|\\| \\(opt=='r' && n==nb\\) \\|\\| \\(opt=='c' && m==mb\\)");
    EXPECT_DEATH(ismember<int>(A, 2, 3, A, 3, 2, tf, nullptr, 0, -1, 'c'), "opt=='a'");
    EXPECT_DEATH(ismember<int>(A, 2, 3, A, 2, 3, tf, nullptr, 0, -1, 'x'), "opt=='a'");
}

}  // namespace
