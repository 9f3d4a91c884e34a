// The MAT-file writer: header and element bytes against the level-5 format, every kind of array read
// back by scipy.io.loadmat (and Octave when it is installed), and files created new only (a name
// taken by a file, a link or a FIFO gives the next suffix).
#include "results/mat_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "results_test_support.h"

namespace {

using results_test::num;
using results_test::readFile;
using results_test::scipyDescription;
using results_test::TempDir;

// The bytes after the 128-byte header.
std::string body(const std::string& path) { return readFile(path).substr(MATFile::kHeaderSize); }

// These helpers copy the value's bytes as they lie in memory, so the result is little-endian on a
// little-endian host. There le32(14) is the bytes 0E 00 00 00.
std::string le32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string le16(uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); }
std::string f64(double v) { return std::string(reinterpret_cast<const char*>(&v), 8); }
// The count is passed explicitly, as NUL bytes in a plain literal would end the string at the
// first one.
std::string zeros(size_t n) { return std::string(n, '\0'); }

// The layout checked is 87 bytes of text, a NUL, 28 filler bytes up to 116, eight zero bytes, then
// the version and the byte-order mark, 128 bytes in all.
TEST(MatFile, HeaderOfAnEmptyFile) {
    TempDir dir;
    const std::string path = dir.file("empty.mat");
    {
        // The writer lives in its own scope so that its destructor has closed the file before the
        // bytes are read back. The other tests that inspect a file do the same.
        MATFile f(path, std::ios::out);
        EXPECT_TRUE(f.good());
    }
    const std::string h = readFile(path);
    ASSERT_EQ(h.size(), 128u);
    const std::string text = h.substr(0, 87);
    // The first 48 and the last 11 characters of the text are fixed. The 28 between them hold the
    // creation time, which changes from run to run and is not compared.
    EXPECT_EQ(text.substr(0, 48), "MATLAB 5.0 MAT-file, Platform: PCWIN64, Created ");
    EXPECT_EQ(text.substr(text.size() - 11), " by Quelmar");
    EXPECT_EQ(h[87], '\0');
    for (int i = 88; i < 116; ++i) EXPECT_EQ(h[static_cast<size_t>(i)], '\x02') << i;
    EXPECT_EQ(h.substr(116, 8), zeros(8));
    // The length 4 is given because the literal starts with a NUL. The version 0x0100 is stored
    // low byte first, and the letters read "IM" instead of "MI", which tells a reader that the
    // file is little-endian.
    EXPECT_EQ(h.substr(124, 4), std::string("\x00\x01IM", 4));
}

TEST(MatFile, ScalarDoubleElementBytes) {
    TempDir dir;
    const std::string path = dir.file("x.mat");
    int size = 0;
    {
        MATFile f(path, std::ios::out);
        const double v = 3.25;
        _tmxArray* x = tmxCreateNumericMatrix<double>(&v, 1, 1, tmxDOUBLE_CLASS, "x");
        // The return value is the size of the whole element: the 8-byte tag plus the 56 bytes
        // announced in it.
        size = f.writeNumericArray(x, false);
        tmxRelease(x);
    }
    EXPECT_EQ(size, 64);
    // The 56 bytes are flags 16, dimensions 16, name 8 and data 16. The name "x" uses the small
    // form, where type and length take two bytes each and up to four data bytes share the tag's
    // eight. The value needs eight bytes and so gets a full tag of its own.
    const std::string expected = le32(14) + le32(56) + le32(6) + le32(8) +
                                 std::string("\x06\x00\x00\x01", 4) + zeros(4) + le32(5) + le32(8) + le32(1) +
                                 le32(1) + le16(1) + le16(1) + "x" + zeros(3) + le32(9) + le32(8) + f64(3.25);
    EXPECT_EQ(body(path), expected);
}

// Data parts of numeric arrays: sizes, small form and padding.
TEST(MatFile, DataElementForms) {
    struct Case {
        const char* what;
        int m, n;
        tmxClass cls;
        tmiDataType type;
        std::string dataPart;  // bytes after the name
    };
    // The byte count decides the form. Six int32 take 24 bytes, already a multiple of 8. Three
    // take 12, and the tag says 12 although four padding bytes follow. One single takes 4 and fits
    // the small form, and an empty array has a small tag of length 0 and nothing else.
    const std::vector<Case> cases = {
        {"2x3 int32", 2, 3, tmxINT32_CLASS, tmiINT32, le32(5) + le32(24)},
        {"1x3 int32", 1, 3, tmxINT32_CLASS, tmiINT32, le32(5) + le32(12)},
        {"1x1 single", 1, 1, tmxSINGLE_CLASS, tmiSINGLE, le16(7) + le16(4)},
        {"0x0 double", 0, 0, tmxDOUBLE_CLASS, tmiDOUBLE, le16(9) + le16(0) + zeros(4)},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir.file("d.mat");
        _tmxArray* a = tmxCreateNumericMatrix(c.m, c.n, c.cls, c.type, false, "abcd");
        // The matrix is created without source data, so it is cleared before being written. The
        // 0x0 case has no bytes to clear and skips the call.
        if (a->nbytes) std::memset(a->pr, 0, static_cast<size_t>(a->nbytes));
        {
            MATFile f(path, std::ios::out);
            f.writeNumericArray(a, false);
        }
        tmxRelease(a);
        const std::string b = body(path);
        // tag 8 + flags 16 + dims 16 + name (small form, 4 characters) 8
        EXPECT_EQ(b.substr(40, 8), le16(1) + le16(4) + "abcd") << c.what;
        // The data part starts at 48, right after the name. Just the leading bytes in the table
        // are compared, not the values.
        EXPECT_EQ(b.substr(48, c.dataPart.size()), c.dataPart) << c.what;
        // Each element must end on an 8-byte boundary, or the next one would start misaligned. For
        // the 1x3 case that is 48 + 8 + 12 + 4 = 72.
        EXPECT_EQ(b.size() % 8, 0u) << c.what;
        uint32_t tagged = 0;
        std::memcpy(&tagged, b.data() + 4, 4);
        // The length in the tag covers the padding but not the tag itself: 64 + 8 = 72 for the 1x3
        // case.
        EXPECT_EQ(tagged + 8, b.size()) << c.what;
    }
}

TEST(MatFile, NamesOfFourAndFiveCharactersAndStructFieldNames) {
    TempDir dir;
    const std::string path = dir.file("n.mat");
    {
        MATFile f(path, std::ios::out);
        const double v = 1;
        // One character more than the small form can hold, which forces the full tag and three
        // bytes of padding.
        _tmxArray* a = tmxCreateNumericMatrix<double>(&v, 1, 1, tmxDOUBLE_CLASS, "abcde");
        f.writeNumericArray(a, false);
        tmxRelease(a);
        const char* names[2] = {"epoch", "xyz"};
        // A single dimension, so the dimension list holds one int32 and needs four bytes of
        // padding.
        const int one = 1;
        _tmxArray* s = tmxCreateStructArray(1, &one, 2, names, "s");
        // The child is given a name on purpose: inside a struct the field name identifies it, and
        // its own name must not reach the file.
        tmxSetFieldByNumber(s, 0, 0, tmxCreateNumericMatrix<double>(&v, 1, 1, tmxDOUBLE_CLASS, "ignored"),
                            true);
        tmxSetFieldByNumber(s, 0, 1, tmxCreateNumericMatrix<double>(&v, 1, 1, tmxDOUBLE_CLASS, nullptr),
                            true);
        f.writeStructArray(s, false);
        tmxRelease(s);
    }
    const std::string b = body(path);
    EXPECT_EQ(b.substr(40, 16), le32(1) + le32(5) + "abcde" + zeros(3));
    // The numeric element before it takes 72 bytes: tag 8, flags 16, dimensions 16, name 16 and
    // data 16.
    const std::string s = b.substr(72);                                   // the struct element
    EXPECT_EQ(s.substr(24, 16), le32(5) + le32(4) + le32(1) + zeros(4));  // one-entry dimension list
    EXPECT_EQ(s.substr(40, 8), le16(1) + le16(1) + "s" + zeros(3));
    // The width of one field-name slot, 64 bytes, in small form. The name table after it is then 2
    // * 64 = 128 bytes long.
    EXPECT_EQ(s.substr(48, 8), le16(5) + le16(4) + le32(64));
    EXPECT_EQ(s.substr(56, 8), le32(1) + le32(128));
    // Each name stands at the start of its slot, closed by a NUL: "epoch" at 64 and "xyz" at 64 +
    // 64 = 128.
    EXPECT_EQ(s.substr(64, 6), std::string("epoch\0", 6));
    EXPECT_EQ(s.substr(128, 4), std::string("xyz\0", 4));
    // First child: its name element is empty.
    EXPECT_EQ(s.substr(192 + 40, 8), le32(1) + le32(0));
}

TEST(MatFile, ComplexAndCharacterMatrices) {
    TempDir dir;
    const std::string path = dir.file("c.mat");
    {
        MATFile f(path, std::ios::out);
        const std::complex<double> z[2] = {{1, 2}, {3, -4}};
        _tmxArray* a = tmxCreateNumericMatrix<std::complex<double>>(z, 1, 2, tmxDOUBLE_CLASS, "z");
        f.writeNumericArray(a, false);
        tmxRelease(a);
        const char* strings[2] = {"ab", "xyz"};
        // Strings of unequal length form a rectangle as wide as the longest: two rows of three,
        // hence 6 characters.
        EXPECT_EQ(f.writeCharacterArray("t", strings, 2), 6);
    }
    const std::string b = body(path);
    // Byte 16 of the element is the array class and byte 17 holds the flag bits, where 0x08 marks
    // complex data.
    EXPECT_EQ(b[17], '\x08');
    // Real and imaginary values go into two separate data elements instead of alternating as in
    // std::complex. Each has two doubles, so the second starts at 48 + 8 + 16 = 72 and the next
    // array at 96.
    EXPECT_EQ(b.substr(48, 8), le32(9) + le32(16));
    EXPECT_EQ(b.substr(72, 8), le32(9) + le32(16));
    const std::string t = b.substr(96);
    EXPECT_EQ(t.substr(24, 16), le32(5) + le32(8) + le32(2) + le32(3));
    // Characters are stored as 16-bit units column by column: a and x, b and y, then the NUL that
    // pads "ab" and z. That makes 12 bytes.
    EXPECT_EQ(t.substr(48, 20), le32(4) + le32(12) + std::string("a\0x\0b\0y\0\0\0z\0", 12));
}

// Every kind of array, nested, as scipy reads it back.
TEST(MatFile, EveryKindOfArrayLoadsInScipy) {
    TempDir dir;
    const std::string path = dir.file("all.mat");
    {
        MATFile f(path, std::ios::out);
        // The NaN and the tiny negative number must come through as they are; the values are read
        // back in the order given here.
        const double d[6] = {1, 2, 3, 4.5, std::nan(""), -1e-300};
        _tmxArray* a = tmxCreateNumericMatrix<double>(d, 2, 3, tmxDOUBLE_CLASS, "dbl");
        f.save(a);
        tmxRelease(a);
        const float s1[1] = {0.5f};
        a = tmxCreateNumericMatrix<float>(s1, 1, 1, tmxSINGLE_CLASS, "sgl");
        f.save(a);
        tmxRelease(a);
        const int8_t i8[3] = {-1, 2, 127};
        a = tmxCreateNumericMatrix<signed char>(reinterpret_cast<const signed char*>(i8), 3, 1, tmxINT8_CLASS,
                                                "i8");
        f.save(a);
        tmxRelease(a);
        const uint16_t u16[2] = {1, 65535};
        a = tmxCreateNumericMatrix<unsigned short>(u16, 1, 2, tmxUINT16_CLASS, "u16");
        f.save(a);
        tmxRelease(a);
        // 1LL << 40 does not fit 32 bits, so a narrowed value would show as something other than
        // 1099511627776.
        const long long i64[2] = {-5, 1LL << 40};
        a = tmxCreateNumericMatrix<long long>(i64, 1, 2, tmxINT64_CLASS, "i64");
        f.save(a);
        tmxRelease(a);
        // The largest 32-bit unsigned value, which would come back as -1 if it were stored as
        // signed.
        const unsigned u32[1] = {4294967295u};
        a = tmxCreateNumericMatrix<unsigned>(u32, 1, 1, tmxUINT32_CLASS, "u32");
        f.save(a);
        tmxRelease(a);
        a = tmxCreateNumericMatrix(0, 0, tmxDOUBLE_CLASS, tmiUNKNOWN, false, "empty");
        f.save(a);
        tmxRelease(a);
        const int stored = 7;
        // The storage type may differ from the class: the data is an int32, and a reader must
        // still present the array as double, here float64 with the value 7.
        a = tmxCreateNumericMatrix<int>(&stored, 1, 1, tmxDOUBLE_CLASS, "asint");  // int32 under double
        f.save(a);
        tmxRelease(a);
        const std::string longText(300, 'q');
        a = tmxCreateString(longText.c_str(), "longchars");
        f.save(a);
        tmxRelease(a);
        // Zero-based (row, column, value) triplets, deliberately out of order. They read back
        // sorted by column and then row: (0,0)=8, (1,1)=9, (2,1)=7. No size is passed, so the 3x2
        // shape follows from the largest indices plus one.
        const int rows[3] = {2, 0, 1}, cols[3] = {1, 0, 1};
        const double values[3] = {7, 8, 9};
        a = tmxCreateSparse<double>(rows, cols, values, 3, tmxDOUBLE_CLASS, "sp");
        f.save(a);
        tmxRelease(a);
        // A cell holding a struct (with a null field), a string and a nested cell.
        const char* names[2] = {"alpha", "beta"};
        // Element 0 gets no "beta". The writer has to put an array in its place, since fields are
        // found by position, and it reads back as an empty 0x0 double.
        _tmxArray* st = tmxCreateStructMatrix(1, 2, 2, names, nullptr);
        const double one = 1, two = 2;
        tmxSetField(st, 0, "alpha", tmxCreateNumericMatrix<double>(&one, 1, 1, tmxDOUBLE_CLASS, nullptr),
                    true);
        tmxSetField(st, 1, "alpha", tmxCreateNumericMatrix<double>(&two, 1, 1, tmxDOUBLE_CLASS, nullptr),
                    true);
        tmxSetField(st, 1, "beta", tmxCreateString("hi", nullptr), true);
        _tmxArray* inner = tmxCreateCellMatrix(1, 1, nullptr);
        tmxSetCell(inner, 0, tmxCreateNumericMatrix<double>(&two, 1, 1, tmxDOUBLE_CLASS, nullptr), true);
        _tmxArray* c = tmxCreateCellMatrix(1, 3, "cel");
        // From here on c holds st, the string and inner. They are not released one by one; the
        // single tmxRelease(c) below ends the whole tree.
        tmxSetCell(c, 0, tmxMove(st), false);
        tmxSetCell(c, 1, tmxCreateString("abc", nullptr), true);
        tmxSetCell(c, 2, inner, true);
        f.save(c);
        tmxRelease(c);
        // A struct inside a struct, duplicated (field names kept).
        const char* outerNames[1] = {"in"};
        const char* innerNames[1] = {"v"};
        _tmxArray* o = tmxCreateStructMatrix(1, 1, 1, outerNames, "nest");
        _tmxArray* i = tmxCreateStructMatrix(1, 1, 1, innerNames, nullptr);
        tmxSetField(i, 0, "v", tmxCreateNumericMatrix<double>(&one, 1, 1, tmxDOUBLE_CLASS, nullptr), true);
        tmxSetField(o, 0, "in", i, true);
        // The copy is made once the inner struct is in place, so it has to cover the nested level
        // too. It gets its own name because both go into the same file, and it is released
        // separately from the original.
        _tmxArray* dup = tmxDuplicateArray(o);
        tmxSetName(dup, "dup");
        f.save(o);
        f.save(dup);
        tmxRelease(o);
        tmxRelease(dup);
        // A streamed struct with two elements and streamed fields.
        const char* sn[2] = {"num", "txt"};
        const int dims[2] = {1, 2};
        // After the start call the fields must follow element by element in the order of the
        // names: num and txt of element 0, then num and txt of element 1. Two elements with two
        // fields need exactly four writes before writeStructureFinish.
        EXPECT_GT(f.writeStructureStart("streamed", 2, dims, sn, 2), 0);
        const double x[2] = {5, 6};
        const int xd[2] = {2, 1};
        // The field writers take a null name, as the field name is already in the struct's table,
        // and return the number of values written rather than bytes.
        EXPECT_EQ(f.writeNumericArray<double>(nullptr, x, 2, xd, tmxDOUBLE_CLASS), 2);
        const int td[2] = {1, 2};
        EXPECT_EQ(f.writeCharacterArray(nullptr, "ok", 2, td), 2);
        const int16_t sh = -9;
        // With no dimensions given, a numeric value is written as a 1x1 array.
        EXPECT_EQ(f.writeNumericArray<short>(nullptr, &sh, 0, nullptr, tmxINT16_CLASS), 1);
        // With no dimensions given, the length comes from the string itself. The UTF-16 literal
        // checks that a character beyond ASCII survives as one character.
        EXPECT_EQ(f.writeCharacterArray(nullptr, u"\u00e9", 0, nullptr), 1);
        f.writeStructureFinish();
    }
    // The first part is the listing of names, classes and shapes, and the indented part the loaded
    // contents. The tiny number goes through num() so that it is formatted in the same way as in
    // the description.
    const std::string expected =
        "dbl double (2, 3)\n"
        "sgl single (1, 1)\n"
        "i8 int8 (3, 1)\n"
        "u16 uint16 (1, 2)\n"
        "i64 int64 (1, 2)\n"
        "u32 uint32 (1, 1)\n"
        "empty double (0, 0)\n"
        "asint double (1, 1)\n"
        "longchars char (1,)\n"  // whosmat lists a char row as one string
        "sp sparse (3, 2)\n"
        "cel cell (1, 3)\n"
        "nest struct (1, 1)\n"
        "dup struct (1, 1)\n"
        "streamed struct (1, 2)\n"
        "  dbl: float64 (2, 3) 1 2 3 4.5 nan " +
        num(-1e-300) +
        "\n"
        "  sgl: float32 (1, 1) 0.5\n"
        "  i8: int8 (3, 1) -1 2 127\n"
        "  u16: uint16 (1, 2) 1 65535\n"
        "  i64: int64 (1, 2) -5 1099511627776\n"
        "  u32: uint32 (1, 1) 4294967295\n"
        "  empty: float64 (0, 0)\n"
        "  asint: float64 (1, 1) 7\n"
        "  longchars: char (1, 300) '" +
        std::string(300, 'q') +
        "'\n"
        "  sp: sparse float64 (3, 2) (0,0)=8 (1,1)=9 (2,1)=7\n"
        "  cel: cell (1, 3)\n"
        "    {0}: struct (1, 2) fields=alpha,beta\n"
        "      alpha[0, 0]: float64 (1, 1) 1\n"
        "      beta[0, 0]: float64 (0, 0)\n"
        "      alpha[0, 1]: float64 (1, 1) 2\n"
        "      beta[0, 1]: char (1, 2) 'hi'\n"
        "    {1}: char (1, 3) 'abc'\n"
        "    {2}: cell (1, 1)\n"
        "      {0}: float64 (1, 1) 2\n"
        "  nest: struct (1, 1) fields=in\n"
        "    in[0, 0]: struct (1, 1) fields=v\n"
        "      v[0, 0]: float64 (1, 1) 1\n"
        "  dup: struct (1, 1) fields=in\n"
        "    in[0, 0]: struct (1, 1) fields=v\n"
        "      v[0, 0]: float64 (1, 1) 1\n"
        "  streamed: struct (1, 2) fields=num,txt\n"
        "    num[0, 0]: float64 (2, 1) 5 6\n"
        "    txt[0, 0]: char (1, 2) 'ok'\n"
        "    num[0, 1]: int16 (1, 1) -9\n"
        "    txt[0, 1]: char (1, 1) '\u00e9'\n";
    EXPECT_EQ(scipyDescription(path), expected);
    EXPECT_EQ(results_test::octaveComparison(path), "same\n");
    // A further reader, independent of scipy. It reports the text as 1x300, where the listing
    // above shows a single string, and the closing status 0 says that it reached the end without
    // an error.
    EXPECT_EQ(
        results_test::matioListing(path),
        "dbl 2x3 mxDOUBLE_CLASS\nsgl 1x1 mxSINGLE_CLASS\ni8 3x1 mxINT8_CLASS\nu16 1x2 mxUINT16_CLASS\n"
        "i64 1x2 mxINT64_CLASS\nu32 1x1 mxUINT32_CLASS\nempty 0x0 mxDOUBLE_CLASS\nasint 1x1 mxDOUBLE_CLASS\n"
        "longchars 1x300 mxCHAR_CLASS\nsp 3x2 mxSPARSE_CLASS\ncel 1x3 mxCELL_CLASS\nnest 1x1 mxSTRUCT_CLASS\n"
        "dup 1x1 mxSTRUCT_CLASS\nstreamed 1x2 mxSTRUCT_CLASS\nstatus 0\n");
}

// A file that cannot be created: the writes do nothing, and closing says which file and why, once.
TEST(MatFile, UnwritableFileIsReportedOnce) {
    testing::internal::CaptureStderr();
    {
        MATFile f("/nonexistent-folder/x.mat", std::ios::out);
        EXPECT_FALSE(f.good());
        const double v = 1;
        _tmxArray* a = tmxCreateNumericMatrix<double>(&v, 1, 1, tmxDOUBLE_CLASS, "x");
        // Written twice so that a message per failed write would show up as extra lines in the
        // captured text.
        f.writeNumericArray(a, false);
        f.writeNumericArray(a, false);
        tmxRelease(a);
    }
    // The ending is the system's text for a missing folder, so the reason of the failed open must
    // be kept until the file is closed.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "MATFile:: can't save /nonexistent-folder/x.mat: No such file or directory\n");
}

// A written file is created new: whatever stands under its name (another file, a link to a file
// elsewhere, a dangling link, a FIFO, a folder) is neither truncated, followed nor opened (a FIFO
// would block the writer for good); the file takes the first free suffix, said in one line.
TEST(MatFile, ANameTakenByAnyEntryGivesTheNextSuffix) {
    namespace fs = std::filesystem;
    // Each case puts a different kind of entry under the wanted name. The second path stands for a
    // target elsewhere, which just the two link cases use.
    const struct {
        const char* what;
        std::function<void(const std::string& name, const std::string& outside)> make;
    } cases[] = {
        {"file", [](const std::string& n, const std::string&) { std::ofstream(n) << "kept"; }},
        {"link to a file",
         [](const std::string& n, const std::string& o) {
             std::ofstream(o) << "kept";
             fs::create_symlink(o, n);
         }},
        {"dangling link", [](const std::string& n, const std::string& o) { fs::create_symlink(o, n); }},
        {"fifo", [](const std::string& n, const std::string&) { ASSERT_EQ(::mkfifo(n.c_str(), 0600), 0); }},
        {"folder", [](const std::string& n, const std::string&) { fs::create_directory(n); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string name = dir.file("ephem_tag.mat"), outside = dir.file("outside.bin");
        c.make(name, outside);
        // True in the "link to a file" case alone. For the dangling link it records that the
        // target is absent, and it must still be absent afterwards.
        const bool hadOutside = fs::exists(outside);
        testing::internal::CaptureStderr();
        std::string path;
        {
            MATFile f(name, std::ios::out);
            EXPECT_TRUE(f.good());
            // Taken while the writer is alive, because the name really used is known from the
            // writer and may differ from the one asked for.
            path = f.path();
            const double v = 1;
            f.writeNumericArray<double>("x", &v, 0, nullptr, tmxDOUBLE_CLASS);
        }
        // Nothing but this line may appear, so closing the renamed file must be silent as well.
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "MATFile:: " + name + " is taken, saving " + dir.file("ephem_tag_2.mat") + " instead\n");
        EXPECT_EQ(path, dir.file("ephem_tag_2.mat"));
        // The 128-byte header plus the 64 bytes of one scalar double with a one-character name, so
        // the whole array went to the new file.
        EXPECT_EQ(readFile(path).size(), 128u + 64u);
        // Opening through the dangling link would have created its target; this shows that the
        // link was not followed.
        EXPECT_EQ(fs::exists(outside), hadOutside);
        if (hadOutside) {
            EXPECT_EQ(readFile(outside), "kept");
        }
        // The content is read back under the name for the plain file alone: reading the FIFO here
        // would block, and the link's target is checked above.
        if (std::string(c.what) == "file") {
            EXPECT_EQ(readFile(name), "kept");
        }
    }
    // The suffixes taken too: the first free one; a free name says nothing.
    TempDir dir;
    // Numbering begins at _2, so with the plain name, _2 and _3 taken the file must become _4.
    for (const char* n : {"pos_tag.mat", "pos_tag_2.mat", "pos_tag_3.mat"}) std::ofstream(dir.file(n)) << "x";
    testing::internal::CaptureStderr();
    { MATFile f(dir.file("pos_tag.mat"), std::ios::out); }
    { MATFile f(dir.file("free.mat"), std::ios::out); }
    // Two files were written under this capture and one line is expected, which shows that the
    // free name caused no message.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "MATFile:: " + dir.file("pos_tag.mat") +
                                                          " is taken, saving " + dir.file("pos_tag_4.mat") +
                                                          " instead\n");
    EXPECT_EQ(readFile(dir.file("pos_tag_4.mat")).size(), 128u);
    EXPECT_EQ(readFile(dir.file("free.mat")).size(), 128u);
}

TEST(MatFile, LongFieldNamesAreRefusedWhenStreaming) {
    TempDir dir;
    const std::string path = dir.file("s.mat");
    {
        MATFile f(path, std::ios::out);
        // A slot in the field-name table is 64 bytes including the closing NUL, so 63 characters
        // is the longest name that fits and 64 is the first that does not.
        const std::string name(64, 'n');
        const char* names[1] = {name.c_str()};
        const int dims[2] = {1, 1};
        // The refusal must come before any byte of the struct is written: the file then still
        // holds its bare header instead of a broken element.
        EXPECT_EQ(f.writeStructureStart("s", 2, dims, names, 1), -1);
    }
    EXPECT_EQ(readFile(path).size(), 128u);
}

TEST(MatFileDeathTest, RecordWritersCheckTheClass) {
    TempDir dir;
    MATFile f(dir.file("d.mat"), std::ios::out);
    // A cell is neither numeric, character, struct nor sparse, so one array is the wrong class for
    // all three writers.
    _tmxArray* c = tmxCreateCellMatrix(1, 1, nullptr);
    // The expected text is a regular expression, hence the escaped parentheses and bars. Each call
    // dies in a child process, so c is still valid in this one for the next check and the release.
    EXPECT_DEATH(f.writeNumericArray(c, false), "tmxIsNumeric\\(array\\) \\|\\| tmxIsChar\\(array\\)");
    EXPECT_DEATH(f.writeStructArray(c, false), "tmxIsStruct\\(array\\)");
    EXPECT_DEATH(f.writeSparseArray(c, false), "tmxIsSparse\\(sparse\\)");
    tmxRelease(c);
}

}  // namespace
