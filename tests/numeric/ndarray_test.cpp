// Shaping, access, ownership, comparison and console layout of the dense array.
#include "numeric/ndarray.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// Every member compiles for every element type the system uses.
template class ndarray<bool>;
template class ndarray<int>;
template class ndarray<float>;
template class ndarray<double>;

namespace {

TEST(NdarrayShape, DefaultIsEmptyAndOwned) {
    ndarray<double> a;
    EXPECT_EQ(a.m_size, 0);
    EXPECT_EQ(a.m_m, 0);
    EXPECT_EQ(a.m_n, 0);
    EXPECT_EQ(a.m_capacity, 0);
    EXPECT_FALSE(a.m_transposed);
    EXPECT_EQ(a.m_array, nullptr);
    EXPECT_FALSE(a.m_external);
    EXPECT_TRUE(a.empty());
}

// A null source means zero fill. With zero rows no buffer is allocated, yet the column count 5 is
// kept, so m_n alone does not show that there are elements.
TEST(NdarrayShape, ConstructorCopiesOrZeroFills) {
    const double src[6] = {1, 2, 3, 4, 5, 6};
    ndarray<double> a(2, 3, src);
    EXPECT_EQ(a.m_size, 6);
    EXPECT_EQ(a(1, 2), 6.0);
    ndarray<double> z(2, 2, nullptr);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(z[k], 0.0);
    ndarray<double> none(0, 5, nullptr);
    EXPECT_EQ(none.m_array, nullptr);
    EXPECT_EQ(none.m_size, 0);
    EXPECT_EQ(none.m_m, 0);
    EXPECT_EQ(none.m_n, 5);
}

TEST(NdarrayShape, ResetKeepsCapacityAndZeroesOnlyTheNewSize) {
    ndarray<double> a(4, 4, nullptr);
    for (int k = 0; k < 16; ++k) a[k] = k + 1;
    double* before = a.m_array;
    // Six elements fit into the capacity of 16, so the buffer must be reused and not reallocated.
    a.reset(2, 3, false);
    EXPECT_EQ(a.m_capacity, 16);
    EXPECT_EQ(a.m_size, 6);
    EXPECT_EQ(a.m_array, before);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(a.m_array[k], 0.0);
    // Read through m_array because operator[] asserts index < m_size, which is now 6.
    for (int k = 6; k < 16; ++k) EXPECT_EQ(a.m_array[k], k + 1);
}

TEST(NdarrayShape, ResetWithKeepReinterpretsElementsInPlace) {
    const int src[6] = {1, 2, 3, 4, 5, 6};
    ndarray<int> a(2, 3, src);
    // Keeping leaves the storage order alone and changes just the shape: 1 2 3 / 4 5 6 becomes 1 2
    // / 3 4 / 5 6, so (2, 0) is stored element 4, with the value 5.
    int* buf = a.reset(3, 2, true);
    EXPECT_EQ(buf, a.m_array);
    EXPECT_EQ(a(2, 0), 5);
    EXPECT_EQ(a(0, 1), 2);
}

TEST(NdarrayShape, ResetGrowsWhenTooSmall) {
    ndarray<float> a(1, 2, nullptr);
    a.reset(3, 3, false);
    EXPECT_EQ(a.m_capacity, 9);
    EXPECT_EQ(a.m_size, 9);
}

TEST(NdarrayShape, NegativeShapeThrowsBadLength) {
    ndarray<double> a(4, 4, nullptr);
    EXPECT_THROW(a.reset(-1, 3, false), std::bad_array_new_length);
    // The rejected reset must leave the array as it was, which means the shape is checked before
    // any member changes.
    EXPECT_EQ(a.m_size, 16);
    EXPECT_THROW(a.create(-2, false, false), std::bad_array_new_length);
}

TEST(NdarrayShape, CreateExactAndGrowOnly) {
    ndarray<double> a(1, 8, nullptr);
    // The last argument asks for an exact capacity, so 8 shrinks to 5. With false, as for b below,
    // a buffer that is large enough stays in place. Either way the shape becomes 1 x 5.
    a.create(5, false, true);
    EXPECT_EQ(a.m_capacity, 5);
    EXPECT_EQ(a.m_size, 5);
    EXPECT_EQ(a.m_m, 1);
    EXPECT_EQ(a.m_n, 5);
    ndarray<double> b(1, 8, nullptr);
    double* before = b.m_array;
    b.create(5, false, false);
    EXPECT_EQ(b.m_capacity, 8);
    EXPECT_EQ(b.m_array, before);
}

TEST(NdarrayShape, DisposeKeepsDimensionsAndRespectsBorrowing) {
    ndarray<double> a(2, 3, nullptr);
    a.dispose();
    EXPECT_EQ(a.m_array, nullptr);
    EXPECT_EQ(a.m_m, 2);
    EXPECT_EQ(a.m_n, 3);
    // After dispose m_size still says 6 while m_array is null, so code that needs elements has to
    // check the pointer, not the size.
    EXPECT_EQ(a.m_size, 6);
    EXPECT_EQ(a.m_capacity, 0);  // no buffer held
    a.reset(2, 2, false);        // a fresh buffer after dispose
    ASSERT_NE(a.m_array, nullptr);
    a(1, 1) = 3;

    double borrowed[4] = {1, 2, 3, 4};
    {
        ndarray<double> b;
        // Borrowing is set up by hand: the pointer, the external flag, the shape, the size and the
        // capacity must agree, because element access checks indices against these fields and
        // dispose looks at the flag to decide about freeing.
        b.m_array = borrowed;
        b.m_external = true;
        b.m_m = b.m_n = 2;
        b.m_size = b.m_capacity = 4;
        EXPECT_EQ(b(1, 0), 3.0);
        b.dispose();
        EXPECT_EQ(b.m_array, nullptr);
    }  // the destructor must not free the borrowed storage either (ASan would report it)
    EXPECT_EQ(borrowed[3], 4.0);
}

TEST(NdarrayShape, DisposedArraysGetFreshBuffersWhateverTheSize) {
    // Every shaping operation after dispose allocates, even when the count equals the old size.
    ndarray<double> exact(1, 5, nullptr);
    exact.dispose();
    // The count asked for equals the stale m_size of 5. Comparing those two would wrongly skip the
    // allocation; the capacity of 0 shows that a buffer is needed.
    exact.create(5, false, true);
    ASSERT_NE(exact.m_array, nullptr);
    EXPECT_EQ(exact.m_capacity, 5);
    EXPECT_EQ(exact[4], 0.0);
    ndarray<double> grow(1, 5, nullptr);
    grow.dispose();
    grow.create(5, true, false);
    ASSERT_NE(grow.m_array, nullptr);

    // A copy of a disposed array has the same shape and flag, a buffer of its own and zeros.
    ndarray<double> src(2, 3, nullptr);
    src.m_transposed = true;
    src.dispose();
    // The source has a shape but no elements to read, so the copy must not touch its null pointer.
    const ndarray<double> copy(src);
    ASSERT_NE(copy.m_array, nullptr);
    EXPECT_EQ(copy.m_m, 2);
    EXPECT_EQ(copy.m_n, 3);
    EXPECT_TRUE(copy.m_transposed);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(copy[k], 0.0);
    std::vector<ndarray<double>> v(2);
    v[1] = src;
    const std::vector<ndarray<double>> w = v;  // containers copy their disposed members too
    EXPECT_EQ(w[1].m_size, 6);
}

TEST(NdarrayShape, CopyFormOfResetCopiesShapeFlagAndElements) {
    const double src[6] = {1, 2, 3, 4, 5, 6};
    ndarray<double> a(2, 3, src);
    a.m_transposed = true;
    ndarray<double> b(5, 5, nullptr);
    b.reset(a);
    // The 5 x 5 buffer is larger than the 6 elements need and is kept.
    EXPECT_EQ(b.m_capacity, 25);
    EXPECT_EQ(b.m_m, 2);
    EXPECT_EQ(b.m_n, 3);
    EXPECT_TRUE(b.m_transposed);
    EXPECT_TRUE(b.isequal(a));
    // The flag was copied too, so (2, 1) means stored (1, 2), element 1*3 + 2 = 5, with the value
    // 6.
    EXPECT_EQ(b(2, 1), 6.0);
}

TEST(NdarrayOwnership, CopiesAreDeepAndMovesTransfer) {
    const double src[4] = {1, 2, 3, 4};
    ndarray<double> a(2, 2, src);
    ndarray<double> b(a);
    EXPECT_NE(b.m_array, a.m_array);
    // Writing through the copy would show up in a if the two shared a buffer.
    b(0, 0) = 9;
    EXPECT_EQ(a(0, 0), 1.0);
    ndarray<double> c;
    c = a;
    EXPECT_TRUE(c.isequal(a));
    EXPECT_NE(c.m_array, a.m_array);

    // Remembered before the move, so the checks can tell a handed-over buffer from a fresh one
    // with equal contents.
    double* buf = a.m_array;
    ndarray<double> d(std::move(a));
    EXPECT_EQ(d.m_array, buf);
    EXPECT_EQ(a.m_array, nullptr);  // NOLINT(bugprone-use-after-move): the moved-from state is defined
    ndarray<double> e;
    e = std::move(d);
    EXPECT_EQ(e.m_array, buf);
    // An assignment that released its own buffer before copying would lose the elements here.
    e = e;  // self-assignment keeps the contents
    EXPECT_EQ(e(1, 1), 4.0);
}

TEST(NdarrayOwnership, VectorsOfArraysSurviveGrowth) {
    std::vector<ndarray<double>> v;
    // No capacity is reserved, so the vector relocates its elements as it grows. Each array must
    // keep its buffer, and none may be freed twice.
    for (int k = 0; k < 50; ++k) {
        const double xyz[3] = {double(k), k + 0.5, k + 0.25};
        v.emplace_back(1, 3, xyz);
    }
    std::vector<ndarray<double>> copy = v;
    // Destroys the originals before the copies are read, so a copy that shared their storage would
    // be caught.
    v.clear();
    for (int k = 0; k < 50; ++k) EXPECT_EQ(copy[k](0, 1), k + 0.5);
}

TEST(NdarrayAccess, TransposedViewReachesStoredElements) {
    const double src[6] = {0, 1, 2, 10, 11, 12};
    ndarray<double> a(2, 3, src);
    a.m_transposed = true;
    // size() gives logical dimensions: the stored 2 x 3 array counts as 3 x 2 while the flag is
    // set.
    EXPECT_EQ(a.size(0), 3);
    EXPECT_EQ(a.size(1), 2);
    EXPECT_EQ(a(2, 1), 12.0);  // stored (1, 2)
    EXPECT_EQ(&a(2, 1), a.m_array + 5);
    // The flat index ignores the flag and counts in storage order: element 4 is stored (1, 1).
    EXPECT_EQ(a[4], 11.0);
}

TEST(NdarrayAccess, DataAndRowFollowStoredLayout) {
    const int src[6] = {1, 2, 3, 4, 5, 6};
    ndarray<int> a(2, 3, src);
    EXPECT_EQ(a.data(1, 2), a.m_array + 5);
    EXPECT_EQ(*a.row(1), 4);
    const ndarray<int>& c = a;
    EXPECT_EQ(*c.data(0, 1), 2);
}

TEST(NdarrayAccess, FillSetsStoredColumnWhateverTheFlag) {
    for (bool flag : {false, true}) {
        ndarray<bool> a(3, 4, nullptr);
        a.m_transposed = flag;
        // The arguments are value, first and last row, first and last column. Bounds are inclusive
        // and -1 stands for the last one, so this sets column 1 in all rows. They refer to the
        // stored layout, and that is why both flag values expect the same cells.
        a.fill(true, 0, -1, 1, 1);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) EXPECT_EQ(a.m_array[r * 4 + c], c == 1) << r << "," << c;
    }
    ndarray<double> b(2, 2, nullptr);
    // Rows 1 to 0 form an empty range, which is accepted and not treated as an error.
    b.fill(5.0, 1, 0, 0, -1);  // empty range sets nothing
    for (int k = 0; k < 4; ++k) EXPECT_EQ(b[k], 0.0);
}

TEST(NdarrayCompare, IsequalUsesLogicalShapes) {
    const double s23[6] = {1, 2, 3, 4, 5, 6};
    const double s32t[6] = {1, 4, 2, 5, 3, 6};  // stored 3 x 2, logically the 2 x 3 above
    ndarray<double> a(2, 3, s23);
    ndarray<double> b(3, 2, s32t);
    EXPECT_FALSE(a.isequal(b));
    b.m_transposed = true;
    EXPECT_TRUE(a.isequal(b));
    EXPECT_TRUE(b.isequal(a));
    // Logical (1, 2) is stored (2, 1), so this changes the 6 to 7. One differing element must be
    // enough.
    b(1, 2) = 7;
    EXPECT_FALSE(a.isequal(b));
    // The same six numbers in the same storage order as a, but with another logical shape, must
    // not compare equal.
    ndarray<double> c(3, 2, s23);
    EXPECT_FALSE(a.isequal(c));
}

// Captures one print call so that the layout tests can compare whole strings.
std::string printed(const ndarray<double>& a, const char* name, bool wide, bool index) {
    testing::internal::CaptureStdout();
    a.print(name, wide, index);
    return testing::internal::GetCapturedStdout();
}

TEST(NdarrayPrint, LayoutOfHeaderRowsAndIndex) {
    const double src[6] = {1, 2.5, -3, 4, 5, 0.125};
    ndarray<double> a(2, 3, src);
    struct Case {
        const char* name;
        bool wide, index;
        const char* expected;
    };
    // The narrow form gives the first column ten characters and later ones twelve. An empty name
    // prints as "m". The strings are compared whole, so a change to a width or separator breaks
    // these cases.
    const Case cases[] = {
        {"", false, false,
         "m : 2 x 3 =\n"
         "\t         1         2.5          -3\n"
         "\t         4           5       0.125\n"},
        {"A", false, true,
         "A : 2 x 3 =\n"
         "\t  \\            0              1              2\n"
         "\t  0            1            2.5             -3\n"
         "\t  1            4              5          0.125\n"},
        {"w", true, false,
         "w : 2 x 3 =\n"
         "\t                   1                   2.5                    -3\n"
         "\t                   4                     5                 0.125\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(printed(a, c.name, c.wide, c.index), c.expected) << c.name;
    a.m_transposed = true;
    // The header must show the logical shape 3 x 2. Its twelve characters, newline included, are
    // the part compared.
    EXPECT_EQ(printed(a, "t", false, false).substr(0, 12), "t : 3 x 2 =\n");
}

TEST(NdarrayPrint, ElementTypesAndPrecision) {
    const bool bits[2] = {true, false};
    ndarray<bool> b(1, 2, bits);
    testing::internal::CaptureStdout();
    b.print("b", false, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "b : 1 x 2 =\n\t         1           0\n");
    const float f[1] = {0.1f};
    ndarray<float> x(1, 1, f);
    testing::internal::CaptureStdout();
    x.print("f", true, false);
    // 0.1f is not exactly 0.1. The wide form prints 16 significant digits and so shows the float's
    // real value, where the narrow form would round it away.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "f : 1 x 1 =\n\t  0.1000000014901161\n");
}

TEST(NdarrayPrint, ClearsFixedAndScientificFlagsAndRejectsNullName) {
    ndarray<double> a(1, 1, nullptr);
    // Set on the shared std::cout before the call. print must clear the flag and leave it cleared,
    // so later output falls back to the default number format.
    std::cout << std::fixed;
    testing::internal::CaptureStdout();
    a.print("a", false, false);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::cout.flags() & std::ios_base::floatfield, std::ios_base::fmtflags(0));
    const char* none = nullptr;
    EXPECT_THROW(a.print(none, false, false), std::logic_error);
}

using NdarrayDeathTest = testing::Test;

TEST_F(NdarrayDeathTest, AssertionsEndTheProgram) {
    // The threadsafe style starts the test program again for each death check, so the setup lines
    // above a check run again in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const double src[6] = {1, 2, 3, 4, 5, 6};
    ndarray<double> a(2, 3, src);
    EXPECT_DEATH(a.data(2, 0), "i<m_m && j<m_n");
    EXPECT_DEATH(a(0, 3), "m_array && i<m_m && j<m_n");
    EXPECT_DEATH(a[6], "m_array && index<m_size");
    EXPECT_DEATH(a.row(2), "r<m_m");
    ndarray<double> t(a);
    t.m_transposed = true;
    // The pattern joins the asserted condition and its message with .* because other text may
    // stand between them.
    EXPECT_DEATH(t.data(0, 0), "m_transposed==false.*currently transposed not support");
    EXPECT_DEATH(t.row(0), "currently transposed not support");
    // With the flag set the limits are swapped: logical columns are checked against m_m = 2, so
    // column 2 is out of range although the array stores three columns.
    EXPECT_DEATH(t(0, 2), "m_array && i<m_n && j<m_m");
    ndarray<double> d(2, 2, nullptr);
    d.dispose();
    // The shape is still 2 x 2 after dispose, so (0, 0) passes the index limits and it is the null
    // pointer that has to stop the access.
    EXPECT_DEATH(d(0, 0), "m_array && i<m_m && j<m_n");
    EXPECT_DEATH(d.fill(1.0, 0, -1, 0, -1), "fill range outside the array");
}

}  // namespace
