// The tmx array records: creation rules, accessors, ownership through moves and duplicates,
// the class/data-type tables and sparse triplets.
#include "results/tmx.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(Tmx, ClassAndDataTypeTablesFollowTheMatFormat) {
    // The index is the class number and the value its data type, 0 where there is none. Class 6,
    // double, gives type 9.
    const int byClass[16] = {0, 0, 0, 0, 4, 0, 9, 7, 1, 2, 3, 4, 5, 6, 12, 13};
    for (int c = 0; c < 16; ++c) EXPECT_EQ(tmxGetDataType(static_cast<tmxClass>(c)), byClass[c]) << c;
    // Not a full inverse of the table above: classes 4 (char) and 11 (uint16) both store type 4,
    // but type 4 leads back to 11 only.
    const int byType[15] = {0, 8, 9, 10, 11, 12, 13, 7, 0, 6, 0, 0, 14, 15, 0};
    for (int t = 0; t < 15; ++t) EXPECT_EQ(tmxGetClassID(static_cast<tmiDataType>(t)), byType[t]) << t;
    // Bytes per element by data type. The zeros stand at the same types that have no class above:
    // 0, 8, 10, 11 and 14.
    const int sizes[15] = {0, 1, 1, 2, 2, 4, 4, 4, 0, 8, 0, 0, 8, 8, 0};
    for (int t = 0; t < 15; ++t) EXPECT_EQ(tmxElementSize(t), sizes[t]) << t;
}

TEST(Tmx, ShapesOfNumericCellAndStructArrays) {
    // A zero dimension leaves no elements and no buffer, yet the other dimension is kept. With
    // tmiUNKNOWN the data type follows from the class.
    _tmxArray* empty = tmxCreateNumericMatrix(0, 5, tmxDOUBLE_CLASS, tmiUNKNOWN, false, "e");
    EXPECT_EQ(empty->nbytes, 0);
    EXPECT_EQ(empty->pr, nullptr);
    EXPECT_EQ(empty->nelem, 0);
    EXPECT_EQ(tmxGetM(empty), 0);
    EXPECT_EQ(tmxGetN(empty), 5);
    EXPECT_EQ(tmxGetDataType(empty), tmiDOUBLE);

    // No dimensions at all means one element, not none, so 8 bytes are held for the double.
    _tmxArray* scalar = tmxCreateNumericArray(0, nullptr, tmxDOUBLE_CLASS, tmiUNKNOWN, false, nullptr);
    EXPECT_EQ(scalar->nelem, 1);
    EXPECT_EQ(scalar->nbytes, 8);
    EXPECT_EQ(tmxGetM(scalar), 1);  // a scalar counts as 1 x 1
    EXPECT_EQ(tmxGetN(scalar), 1);

    const int seven = 7;
    // A single dimension counts as a row: 1 x 7, with 7 * 2 = 14 bytes.
    _tmxArray* line = tmxCreateNumericArray(1, &seven, tmxINT16_CLASS, tmiUNKNOWN, false, nullptr);
    EXPECT_EQ(tmxGetM(line), 1);
    EXPECT_EQ(tmxGetN(line), 7);
    EXPECT_EQ(line->nbytes, 14);

    // A cell array without dimensions has one child slot like the scalar above, but its M and N
    // are 0, not 1.
    _tmxArray* cell = tmxCreateCellArray(0, nullptr, nullptr);
    EXPECT_EQ(cell->nchildren, 1);
    EXPECT_EQ(tmxGetM(cell), 0);
    EXPECT_EQ(tmxGetN(cell), 0);

    const char* names[2] = {"epoch", "xyz"};
    // Children are counted per element and field: 2 * 3 * 2 = 12 slots.
    _tmxArray* s = tmxCreateStructMatrix(2, 3, 2, names, "s");
    EXPECT_EQ(s->nchildren, 12);
    EXPECT_EQ(tmxGetM(s), 2);
    EXPECT_EQ(tmxGetN(s), 3);
    EXPECT_EQ(tmxGetPr(s), nullptr);

    // A result of 1 means that this call dropped the last reference, so nothing else still holds
    // these records.
    for (_tmxArray* a : {empty, scalar, line, cell, s}) EXPECT_EQ(tmxRelease(a), 1);
}

TEST(Tmx, MovedChildIsOwnedByTheStructAlone) {
    const char* names[3] = {"a", "b", "c"};
    _tmxArray* s = tmxCreateStructMatrix(1, 1, 3, names, nullptr);
    _tmxArray* m = tmxCreateNumericMatrix(2, 2, tmxDOUBLE_CLASS, tmiUNKNOWN, false, nullptr);
    // tmxMove passes the caller's reference to the struct, so the count stays 1. From here on m is
    // valid only while s lives and must not be released separately.
    EXPECT_EQ(tmxSetFieldByNumber(s, 0, 1, tmxMove(m), false), 0);
    EXPECT_EQ(tmxGetRefCount(m), 1);
    EXPECT_EQ(tmxGetField(s, 0, "b"), m);
    EXPECT_EQ(tmxGetField(s, 0, "c"), nullptr);             // slot left null
    EXPECT_EQ(tmxSetField(s, 0, "B", m, false), -1);        // names compare case-sensitively
    EXPECT_EQ(tmxSetFieldByNumber(s, 1, 0, m, false), -1);  // beyond the children
    // Storing the child already in the slot is safe.
    EXPECT_EQ(tmxSetField(s, 0, "b", m, false), 0);
    // Neither the two refused calls nor the repeated store changed the count; a leftover reference
    // would keep m alive after s is released.
    EXPECT_EQ(tmxGetRefCount(m), 1);
    EXPECT_EQ(tmxRelease(s), 1);  // frees m too (checked by the leak sanitizer)
}

TEST(Tmx, DuplicateSharesChildrenAndKeepsFieldNames) {
    const char* names[2] = {"x", "y"};
    _tmxArray* s = tmxCreateStructMatrix(1, 1, 2, names, "orig");
    _tmxArray* v = tmxCreateString("abc", nullptr);
    // With true the struct takes over the caller's reference. The count of 2 after the duplication
    // is therefore s and d, and the test never releases v itself.
    tmxSetField(s, 0, "y", v, true);
    _tmxArray* d = tmxDuplicateArray(s);
    EXPECT_EQ(tmxGetRefCount(v), 2);
    ASSERT_EQ(d->nfields, 2);
    EXPECT_EQ(tmxGetField(d, 0, "y"), v);
    EXPECT_STREQ(d->name, "orig");
    // Releasing the original must not free v, because d still points to it; the count drops to 1.
    EXPECT_EQ(tmxRelease(s), 1);
    EXPECT_EQ(tmxGetRefCount(v), 1);
    EXPECT_EQ(tmxRelease(d), 1);
}

TEST(Tmx, AssignAndReleaseCounts) {
    _tmxArray* a = tmxCreateNumericMatrix(1, 1, tmxDOUBLE_CLASS, tmiUNKNOWN, false, nullptr);
    // Must start as null, since tmxAssign releases whatever the slot holds before, as the last
    // assignment shows.
    _tmxArray* slot = nullptr;
    EXPECT_EQ(tmxAssign(&slot, a), 0);
    EXPECT_EQ(tmxGetRefCount(a), 2);
    // The result is 0 because the slot still holds a reference. The record is alive, now through
    // slot alone.
    EXPECT_EQ(tmxRelease(a), 0);
    EXPECT_EQ(tmxAssign(&slot, nullptr), 1);  // the last reference goes
    EXPECT_EQ(tmxRelease(nullptr), 0);
}

TEST(Tmx, NonZeroCountsSkipNanAndInfinity) {
    // Only 2.5 counts: the zero, the NaN and the infinity are all left out.
    const double v[4] = {0, std::nan(""), std::numeric_limits<double>::infinity(), 2.5};
    EXPECT_EQ(noneZeros(v, 4), 1);
    EXPECT_EQ(noneZeros(v, 0), 0);
    _tmxArray* a = tmxCreateNumericMatrix<double>(v, 2, 2, tmxDOUBLE_CLASS, nullptr);
    EXPECT_EQ(tmxGetNzmax(a), 1);
    // A complex value counts when either part is non-zero, so the three with real part 0 are
    // counted and {0, 0} is not.
    const std::complex<double> c[4] = {{0, 1}, {0, 2}, {0, 3}, {0, 0}};
    _tmxArray* z = tmxCreateNumericMatrix<std::complex<double>>(c, 1, 4, tmxDOUBLE_CLASS, nullptr);
    EXPECT_EQ(tmxGetNzmax(z), 3);
    // int32 data under the double class is counted at its stored width.
    const int i[3] = {0, 5, -1};
    _tmxArray* n = tmxCreateNumericMatrix<int>(i, 3, 1, tmxDOUBLE_CLASS, nullptr);
    EXPECT_EQ(tmxGetNzmax(n), 2);
    for (_tmxArray* x : {a, z, n}) tmxRelease(x);
}

TEST(Tmx, SparseFromTripletsKeepsInputOrderWithinAColumn) {
    // Indices are zero-based and the size comes from the largest ones: row 2 and column 1 give a 3
    // x 2 matrix.
    const int rows[3] = {2, 0, 1}, cols[3] = {1, 0, 1};
    const double values[3] = {7, 8, 9};
    _tmxArray* s = tmxCreateSparse<double>(rows, cols, values, 3, tmxDOUBLE_CLASS, "sp");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(tmxGetM(s), 3);
    EXPECT_EQ(tmxGetN(s), 2);
    const int* ir = tmxGetIr(s);
    const int* jc = tmxGetJc(s);
    const auto* pr = static_cast<const double*>(tmxGetPr(s));
    // Column 0 holds row 0. Column 1 holds rows 2 and 1 in the order given, so code that uses ir
    // must not expect sorted rows within a column.
    EXPECT_EQ((std::vector<int>{ir[0], ir[1], ir[2]}), (std::vector<int>{0, 2, 1}));
    EXPECT_EQ((std::vector<double>{pr[0], pr[1], pr[2]}), (std::vector<double>{8, 7, 9}));
    // Entries of column k run from jc[k] up to but not including jc[k + 1]: one entry in column 0,
    // two in column 1, and the last element is the total.
    EXPECT_EQ((std::vector<int>{jc[0], jc[1], jc[2]}), (std::vector<int>{0, 1, 3}));
    EXPECT_EQ(tmxGetNzmax(s), 3);
    // No triplets give null, not an empty record, so callers have to check the result.
    EXPECT_EQ(tmxCreateSparse<double>(rows, cols, values, 0, tmxDOUBLE_CLASS, nullptr), nullptr);
    tmxRelease(s);
}

TEST(Tmx, StringsRoundTrip) {
    _tmxArray* s = tmxCreateString("abc", "t");
    EXPECT_EQ(tmxGetM(s), 1);
    EXPECT_EQ(tmxGetN(s), 3);
    char* back = tmxArray2String(s);
    EXPECT_STREQ(back, "abc");
    // The text is a separate array that the caller owns and frees with delete[]; releasing s does
    // not free it.
    delete[] back;
    _tmxArray* w = tmxCreateString(u"\u00e9x", nullptr);
    char16_t* back16 = tmxArray2String16(w);
    EXPECT_EQ(std::u16string(back16), u"\u00e9x");
    delete[] back16;
    // An empty string has no buffer, so code that reads pr must look at the length first.
    _tmxArray* e = tmxCreateString("", nullptr);
    EXPECT_EQ(tmxGetN(e), 0);
    EXPECT_EQ(e->pr, nullptr);
    for (_tmxArray* x : {s, w, e}) tmxRelease(x);
}

TEST(Tmx, TypedViewsAndPlainCharAsInt8) {
    const double d[2] = {1.5, -2};
    _tmxArray* a = tmxCreateNumericMatrix<double>(d, 1, 2, tmxDOUBLE_CLASS, nullptr);
    // A view is the record's own buffer, not a copy, so it ends with the record. A type that does
    // not match the stored one gives null instead of a conversion.
    EXPECT_EQ(tmxView<double>(a, false), a->pr);
    EXPECT_EQ(tmxView<double>(a, true), nullptr);
    EXPECT_EQ(tmxView<float>(a, false), nullptr);
    const char text[3] = {'a', 'b', -3};
    _tmxArray* c = tmxCreateNumericMatrix<char>(text, 1, 3, tmxINT8_CLASS, nullptr);
    EXPECT_EQ(c->dataType, tmiINT8);
    ASSERT_NE(tmxView<signed char>(c, false), nullptr);
    // The byte of the plain char comes back as -3, so its sign is kept under the int8 class.
    EXPECT_EQ(tmxView<signed char>(c, false)[2], -3);
    EXPECT_EQ(tmxGuessDataType<char16_t>(), 4);
    // Types without a data type number of their own give 0, also the complex one whose parts are
    // plain doubles.
    EXPECT_EQ(tmxGuessDataType<long double>(), 0);
    EXPECT_EQ(tmxGuessDataType<std::complex<double>>(), 0);
    tmxRelease(a);
    tmxRelease(c);
}

// 63 characters is the longest name accepted. At 64 the whole struct is refused with null; the
// name is not cut short.
TEST(Tmx, LongFieldNamesAreRefused) {
    const std::string longName(64, 'f');
    const char* names[1] = {longName.c_str()};
    EXPECT_EQ(tmxCreateStructMatrix(1, 1, 1, names, nullptr), nullptr);
    const std::string fits(63, 'f');
    names[0] = fits.c_str();
    _tmxArray* s = tmxCreateStructMatrix(1, 1, 1, names, nullptr);
    EXPECT_NE(s, nullptr);
    tmxRelease(s);
}

TEST(Tmx, SparseConversionOfAFullMatrix) {
    // Column 0 is {0, 3, 0} and column 1 is {NaN, 4, 0}. The NaN is not stored, so each column
    // keeps one entry, both in row 1, and jc runs 0, 1, 2.
    const double d[6] = {0, 3, 0, std::nan(""), 4, 0};  // 3 x 2 column-major
    _tmxArray* a = tmxCreateNumericMatrix<double>(d, 3, 2, tmxDOUBLE_CLASS, "f");
    _tmxArray* s = tmxSparse(a);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(tmxGetNzmax(s), 2);
    EXPECT_EQ(tmxGetJc(s)[2], 2);
    EXPECT_EQ(tmxGetIr(s)[0], 1);
    EXPECT_EQ(tmxGetIr(s)[1], 1);
    tmxRelease(a);
    tmxRelease(s);
}

TEST(TmxDeathTest, AccessorsCheckTheClass) {
    _tmxArray* cell = tmxCreateCellMatrix(1, 1, nullptr);
    // The statement runs in a child process, which is the one that dies, so cell is still intact
    // here and has to be released. The pattern is a regular expression, hence the escaped
    // parentheses.
    EXPECT_DEATH(tmxSetField(cell, 0, "a", nullptr, false), "tmxIsStruct\\(array\\)");
    EXPECT_DEATH(tmxArray2String(cell), "tmxIsChar\\(array\\)");
    EXPECT_DEATH(tmxGetIr(cell), "tmxIsSparse\\(array\\)");
    tmxRelease(cell);
}

}  // namespace
