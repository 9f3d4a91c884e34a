// The MAT reader: files of our own writer, of scipy.io.savemat and of Octave read back to the same
// classes, shapes, names and values; compressed and unsupported elements skipped; corrupt files
// refused element by element without reading outside the file.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "results/mat_file.h"
#include "results/results_test_support.h"
#include "results/tmx.h"

namespace {

using results_test::TempDir;

// Values of a numeric or character array as doubles, whatever type stores them.
std::vector<double> values(_tmxArray* a, bool imaginary = false) {
    // The element count comes from the byte count and the width of the stored type, not from the
    // dimensions: 24 bytes of doubles give 3 values. A type without a width or a missing data
    // pointer gives an empty vector.
    std::vector<double> out;
    const void* p = imaginary ? a->pi : a->pr;
    const int width = tmxElementSize(a->dataType);
    const int n = width > 0 && p ? a->nbytes / width : 0;
    for (int i = 0; i < n; ++i) {
        const char* q = static_cast<const char*>(p) + i * width;
        double v = 0;
        // The switch uses the stored type and not the class, because the two may differ: a matrix
        // of class double may hold its values as int32.
        switch (a->dataType) {
            case tmiINT8:
                v = *reinterpret_cast<const int8_t*>(q);
                break;
            case tmiUINT8:
                v = *reinterpret_cast<const uint8_t*>(q);
                break;
            case tmiINT16:
                v = *reinterpret_cast<const int16_t*>(q);
                break;
            case tmiUINT16:
                v = *reinterpret_cast<const uint16_t*>(q);
                break;
            case tmiINT32:
                v = *reinterpret_cast<const int32_t*>(q);
                break;
            case tmiUINT32:
                v = *reinterpret_cast<const uint32_t*>(q);
                break;
            case tmiSINGLE:
                v = *reinterpret_cast<const float*>(q);
                break;
            case tmiDOUBLE:
                v = *reinterpret_cast<const double*>(q);
                break;
            case tmiINT64:
                // A double represents integers exactly up to 2^53; larger 64-bit values are
                // rounded here, so two that differ in their last bits may compare equal.
                v = static_cast<double>(*reinterpret_cast<const int64_t*>(q));
                break;
            case tmiUINT64:
                v = static_cast<double>(*reinterpret_cast<const uint64_t*>(q));
                break;
            default:
                break;
        }
        out.push_back(v);
    }
    return out;
}

// Goes through values(), so 8-bit and 16-bit characters are handled alike, and zero characters
// stay in the string instead of ending it. Codes that do not fit a char lose their upper bits, so
// this suits ASCII text.
std::string text(_tmxArray* a) {
    std::string s;
    for (double v : values(a)) s += static_cast<char>(v);
    return s;
}

std::vector<int> dims(_tmxArray* a) { return std::vector<int>(a->dims, a->dims + a->ndims); }

std::vector<std::string> fieldNames(_tmxArray* a) {
    std::vector<std::string> out;
    for (int f = 0; f < a->nfields; ++f) out.push_back(a->fieldNames[f]);
    return out;
}

// Replaces a null name by a visible marker, since a std::string must not be built from a null
// pointer. Two unnamed arrays then compare equal.
std::string nameOf(_tmxArray* a) { return a->name ? a->name : "<none>"; }

// Loads the file; the arrays are released with the object.
struct Loaded {
    std::vector<_tmxArray*> arrays;
    std::string out, err;
    // Capture starts before the file is opened, so messages from the constructor are caught along
    // with those of load(). The two streams are kept apart because the tests distinguish hints on
    // stdout from errors on stderr.
    explicit Loaded(const std::string& path) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        MATFile f(path, std::ios::in);
        arrays = f.load();
        out = testing::internal::GetCapturedStdout();
        err = testing::internal::GetCapturedStderr();
    }
    ~Loaded() {
        for (_tmxArray* a : arrays) tmxRelease(a);
    }
    // Gives the first array of that name, or nullptr if there is none. Unnamed arrays are passed
    // over and have to be reached through the vector. The pointer is valid only as long as the
    // Loaded object lives.
    _tmxArray* operator[](const std::string& name) const {
        for (_tmxArray* a : arrays) {
            if (a->name && name == a->name) return a;
        }
        return nullptr;
    }
};

// Deep comparison of two trees: class, stored type, complexity, dimensions, name, field names, data
// bytes, sparse indices and children.
void expectSame(_tmxArray* a, _tmxArray* b, const std::string& where) {
    // A failed ASSERT leaves just this call of expectSame; the caller and its loop over siblings
    // carry on.
    ASSERT_TRUE(a && b) << where;
    EXPECT_EQ(a->classID, b->classID) << where;
    EXPECT_EQ(nameOf(a), nameOf(b)) << where;
    EXPECT_EQ(fieldNames(a), fieldNames(b)) << where;
    EXPECT_EQ(a->nchildren, b->nchildren) << where;
    if (tmxIsSparse(a)) {
        _tmxArray* ha = tmxGetSparse(a);
        _tmxArray* hb = tmxGetSparse(b);
        EXPECT_EQ(dims(ha), dims(hb)) << where;
        // Compressed column form: jc has one entry per column plus a final one, which is the
        // number of stored elements. Entries in columns 0, 0 and 3 give jc = 0, 2, 2, 2, 3, and
        // column c owns the elements from jc[c] up to jc[c + 1].
        const int n = ha->dims[1];
        EXPECT_EQ(std::vector<int>(ha->jc, ha->jc + n + 1), std::vector<int>(hb->jc, hb->jc + n + 1))
            << where;
        const int nnz = ha->jc[n];
        EXPECT_EQ(std::vector<int>(ha->ir, ha->ir + nnz), std::vector<int>(hb->ir, hb->ir + nnz)) << where;
        EXPECT_EQ(values(ha), values(hb)) << where;
        return;
    }
    EXPECT_EQ(dims(a), dims(b)) << where;
    if (tmxIsNumeric(a) || tmxIsChar(a)) {
        EXPECT_EQ(a->dataType, b->dataType) << where;
        EXPECT_EQ(a->isComplex, b->isComplex) << where;
        EXPECT_EQ(values(a), values(b)) << where;
        if (a->isComplex) {
            EXPECT_EQ(values(a, true), values(b, true)) << where;
        }
    }
    // The child counts were compared with a non-fatal check, so the loop has to stop at the
    // smaller of the two. A null child is accepted only when both trees have it at the same place.
    for (int i = 0; i < a->nchildren && i < b->nchildren; ++i) {
        _tmxArray* ca = a->children[i];
        _tmxArray* cb = b->children[i];
        if (!ca || !cb) {
            EXPECT_EQ(ca == nullptr, cb == nullptr) << where << " child " << i;
            continue;
        }
        if (tmxIsStruct(a)) {
            // struct fields are written without names
            EXPECT_EQ(nameOf(cb), "<none>");
            // The name is copied onto the array that was read so that the name check in the
            // recursive call passes. This changes the tree under test, yet it can be saved again
            // with equal bytes because field names are not written with the children.
            tmxSetName(cb, ca->name);
        }
        expectSame(ca, cb, where + "/" + std::to_string(i));
    }
}

_tmxArray* doubles(const std::vector<double>& v, int m, int n, const char* name) {
    return tmxCreateNumericMatrix<double>(v.data(), m, n, tmxDOUBLE_CLASS, name);
}

// Every kind of array the writer stores, nested.
std::vector<_tmxArray*> everyKind() {
    std::vector<_tmxArray*> out;
    out.push_back(doubles({42.5}, 1, 1, "x"));
    // Class and stored type differ on purpose: the class is double but the values stay int32,
    // including the largest one.
    const int ints[] = {1, -2, 3, 2147483647, -7, 0};
    out.push_back(tmxCreateNumericMatrix<int>(ints, 2, 3, tmxDOUBLE_CLASS, "int32_in_double"));
    // One complex single takes 4 bytes for each part, which the MAT format packs into the tag
    // itself. The double version below needs separate data blocks, so both layouts are covered.
    const std::complex<float> small[] = {{1.5f, -2.0f}};
    out.push_back(tmxCreateNumericMatrix(small, 1, 1, tmxSINGLE_CLASS, "complex_small"));
    const std::complex<double> big[] = {{1, 2}, {3, 4}, {5, 6}};
    out.push_back(tmxCreateNumericMatrix(big, 3, 1, tmxDOUBLE_CLASS, "complex_big"));
    out.push_back(tmxCreateString("hello world", "greeting"));
    const int rows[] = {0, 2, 1}, cols[] = {0, 0, 3};
    const double sv[] = {1.5, -2, 4};
    out.push_back(tmxCreateSparse(rows, cols, sv, 3, tmxDOUBLE_CLASS, "sp"));
    const char* fields[] = {"epoch", "xyz"};
    _tmxArray* st = tmxCreateStructMatrix(1, 1, 2, fields, "st");
    tmxSetFieldByNumber(st, 0, 0, doubles({1.5}, 1, 1, nullptr), true);
    tmxSetFieldByNumber(st, 0, 1, doubles({1, 2, 3}, 1, 3, nullptr), true);
    out.push_back(st);
    out.push_back(tmxCreateStructMatrix(1, 1, 0, nullptr, "nofields"));
    _tmxArray* outer = tmxCreateCellMatrix(1, 2, "cells");
    // Cells within cells, with a number and a string in each inner cell, so that the reader has to
    // return to the right place after every nested element.
    for (int i = 0; i < 2; ++i) {
        _tmxArray* inner = tmxCreateCellMatrix(2, 1, nullptr);
        tmxSetCell(inner, 0, doubles({double(i)}, 1, 1, nullptr), true);
        tmxSetCell(inner, 1, tmxCreateString(i ? "b" : "a", nullptr), true);
        tmxSetCell(outer, i, inner, true);
    }
    out.push_back(outer);
    // 2 x 1 x 2 makes 4 elements, with the values 1, 1001, 2001 and 3001. It is the array here
    // with more than two dimensions.
    const int three[] = {2, 1, 2};
    _tmxArray* cube = tmxCreateNumericArray(3, three, tmxUINT16_CLASS, tmiUINT16, false, "cube");
    for (int i = 0; i < 4; ++i) static_cast<uint16_t*>(cube->pr)[i] = static_cast<uint16_t>(1000 * i + 1);
    out.push_back(cube);
    out.push_back(doubles({7}, 1, 1, nullptr));  // empty name, written in the small form
    return out;
}

// Returns the output of the generator; the tests expect it to be empty before they open any file
// from the folder.
std::string dataFolderScript(const std::string& folder) {
    return results_test::run("/usr/bin/python3 " CORVANE_SOURCE_DIR
                             "/tests/results/tools/make_mat_reader_inputs.py '" +
                             folder + "'");
}

// Replaces the whole file. Binary mode and the explicit length keep zero bytes and line ends as
// they are.
void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

TEST(MatReader, EveryKindWrittenHereReadsBackTheSame) {
    TempDir dir;
    const std::string path = dir.file("every.mat");
    std::vector<_tmxArray*> written = everyKind();
    {
        // The writer must go out of scope before the file is read, so that everything it still
        // buffers is on disk.
        MATFile f(path, std::ios::out);
        for (_tmxArray* a : written) f.save(a);
    }
    Loaded r(path);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.arrays.size(), written.size());
    for (size_t i = 0; i < written.size(); ++i) expectSame(written[i], r.arrays[i], nameOf(written[i]));
    // The named details of the edge cases.
    EXPECT_EQ(r["x"]->dataType, tmiDOUBLE);
    EXPECT_EQ(dims(r["x"]), (std::vector<int>{1, 1}));
    EXPECT_EQ(r["int32_in_double"]->classID, tmxDOUBLE_CLASS);
    EXPECT_EQ(r["int32_in_double"]->dataType, tmiINT32);
    EXPECT_EQ(r["st"]->nfields, 2);
    EXPECT_EQ(r["nofields"]->nchildren, 0);
    // The last array has no name, so operator[] cannot find it and it is reached by position.
    EXPECT_EQ(r.arrays.back()->name, nullptr);
    EXPECT_EQ(values(r.arrays.back()), std::vector<double>{7});
    // Round trip: what was read writes the same bytes again.
    const std::string again = dir.file("again.mat");
    {
        MATFile f(again, std::ios::out);
        for (_tmxArray* a : r.arrays) f.save(a);
    }
    // The first 128 bytes are the descriptive file header and are left out; the comparison is
    // about the elements. It also shows that stored types and small forms survive, since a
    // different choice would change the bytes.
    EXPECT_EQ(results_test::readFile(path).substr(128), results_test::readFile(again).substr(128));
    for (_tmxArray* a : written) tmxRelease(a);
}

TEST(MatReader, StreamedStructuresReadBack) {
    TempDir dir;
    const std::string path = dir.file("streamed.mat");
    {
        MATFile f(path, std::ios::out);
        const char* names[] = {"epoch", "label"};
        const int dims2[] = {1, 2};
        // A 1 x 2 structure with 2 fields takes 4 values, written element by element: epoch and
        // label of the first, then epoch and label of the second. Nothing in the calls names the
        // field, so their order alone decides where a value ends up.
        f.writeStructureStart("log", 2, dims2, names, 2);
        const double e0 = 1, e1 = 2;
        f.writeNumericArray<double>(nullptr, &e0, 0, nullptr, tmxDOUBLE_CLASS);
        const int five[] = {1, 5};
        f.writeCharacterArray(nullptr, "first", 2, five);
        f.writeNumericArray<double>(nullptr, &e1, 0, nullptr, tmxDOUBLE_CLASS);
        // Rows of unequal length become a 2 x 3 character matrix. By column that is a x, b y, then
        // the padding zero of the short row and z. The expected string needs its explicit length 6
        // because of that zero.
        const char* rows[] = {"ab", "xyz"};
        f.writeCharacterArray(nullptr, rows, 2);
        f.writeStructureFinish();
    }
    Loaded r(path);
    ASSERT_EQ(r.arrays.size(), 1u);
    _tmxArray* s = r.arrays[0];
    EXPECT_EQ(fieldNames(s), (std::vector<std::string>{"epoch", "label"}));
    EXPECT_EQ(values(tmxGetField(s, 1, "epoch")), std::vector<double>{2});
    EXPECT_EQ(text(tmxGetField(s, 0, "label")), "first");
    EXPECT_EQ(text(tmxGetField(s, 1, "label")), std::string("axby\0z", 6));  // column-major, zero padded
}

TEST(MatReader, FilesOfScipyReadToTheirValues) {
    TempDir dir;
    ASSERT_EQ(dataFolderScript(dir.path()), "");
    Loaded r(dir.file("scipy_plain.mat"));
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.arrays.size(), 9u);
    EXPECT_EQ(dims(r["d"]), (std::vector<int>{2, 3}));
    // scipy was given the rows 1 2 3 and 4 5 6; MAT files store them by column.
    EXPECT_EQ(values(r["d"]), (std::vector<double>{1, 4, 2, 5, 3, 6}));
    EXPECT_EQ(r["i"]->classID, tmxINT32_CLASS);
    EXPECT_EQ(values(r["i"]), (std::vector<double>{1, 3, -2, 2147483647}));
    EXPECT_TRUE(r["c"]->isComplex);
    EXPECT_EQ(values(r["c"]), (std::vector<double>{1, -3.5}));
    EXPECT_EQ(values(r["c"], true), (std::vector<double>{2, -0.25}));
    EXPECT_EQ(r["u"]->classID, tmxUINT8_CLASS);
    EXPECT_EQ(values(r["u"]), (std::vector<double>{0, 128, 255}));
    // scipy stores characters as UTF-8; they arrive as 16-bit characters
    EXPECT_EQ(r["s"]->classID, tmxCHAR_CLASS);
    EXPECT_EQ(r["s"]->dataType, tmiUINT16);
    EXPECT_EQ(text(r["s"]), "hello");
    EXPECT_EQ(fieldNames(r["st"]), (std::vector<std::string>{"epoch", "xyz"}));
    EXPECT_EQ(values(tmxGetField(r["st"], 0, "epoch")), std::vector<double>{1.5});
    EXPECT_EQ(values(tmxGetField(r["st"], 0, "xyz")), (std::vector<double>{1, 2, 3}));
    ASSERT_EQ(r["ce"]->nchildren, 2);
    EXPECT_EQ(values(r["ce"]->children[0]), std::vector<double>{7});
    EXPECT_EQ(text(r["ce"]->children[1]), "ab");
    _tmxArray* h = tmxGetSparse(r["sp"]);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(dims(h), (std::vector<int>{3, 2}));
    // Column 0 owns elements 0 and 1, in rows 0 and 2 with the values 1.5 and -2. Column 1 owns
    // element 2, in row 1 with the value 4.
    EXPECT_EQ(std::vector<int>(h->jc, h->jc + 3), (std::vector<int>{0, 2, 3}));
    EXPECT_EQ(std::vector<int>(h->ir, h->ir + 3), (std::vector<int>{0, 2, 1}));
    EXPECT_EQ(values(h), (std::vector<double>{1.5, -2, 4}));
    EXPECT_EQ(r["e"]->classID, tmxSTRUCT_CLASS);
    EXPECT_EQ(r["e"]->nchildren, 0);
}

TEST(MatReader, CompressedElementBetweenPlainOnesIsSkippedWithAHint) {
    TempDir dir;
    ASSERT_EQ(dataFolderScript(dir.path()), "");
    Loaded r(dir.file("scipy_mixed.mat"));
    // Finding z after the compressed element shows that the reader steps over it by its size and
    // keeps going. The hint is expected on stdout, unlike the messages for corrupt elements.
    ASSERT_EQ(r.arrays.size(), 2u);
    EXPECT_EQ(values(r["a"]), std::vector<double>{1});
    EXPECT_EQ(values(r["z"]), (std::vector<double>{5, 6}));
    EXPECT_EQ(r.out,
              "Only support MATRIX type\n"
              "  If the file is the compressed V7 type, convert it to the uncompressed V6 format with 'save "
              "-v6'\n");
}

TEST(MatReader, FilesOfOctaveReadToTheirValues) {
    TempDir dir;
    ASSERT_EQ(dataFolderScript(dir.path()), "");
    const std::string path = dir.file("octave.mat");
    // A missing Octave file means that the tool is not there, so the test is skipped instead of
    // failed. The script itself must still have run without output.
    if (!std::ifstream(path).good()) GTEST_SKIP() << "octave-cli is not installed";
    Loaded r(path);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.arrays.size(), 5u);
    // Octave may store integer-valued doubles in a smaller type: the class stays double.
    EXPECT_EQ(r["od"]->classID, tmxDOUBLE_CLASS);
    EXPECT_EQ(values(r["od"]), (std::vector<double>{1, 3, 2.5, 4}));
    EXPECT_EQ(r["oi"]->classID, tmxINT16_CLASS);
    EXPECT_EQ(values(r["oi"]), (std::vector<double>{-3, 7}));
    EXPECT_EQ(text(r["os"]), "GPS");
    EXPECT_EQ(fieldNames(r["ost"]), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(values(tmxGetField(r["ost"], 0, "a")), std::vector<double>{1});
    EXPECT_EQ(text(tmxGetField(r["ost"], 0, "b")), "x");
    ASSERT_EQ(r["oc"]->nchildren, 2);
    EXPECT_EQ(values(r["oc"]->children[1]), (std::vector<double>{2, 3}));
}

TEST(MatReader, HeaderOnlyAndShortTails) {
    TempDir dir;
    const std::string path = dir.file("header.mat");
    { MATFile f(path, std::ios::out); }
    {
        Loaded r(path);
        EXPECT_TRUE(r.arrays.empty());
        EXPECT_EQ(r.out + r.err, "");
    }
    // 48 bytes of anything after the last element are not read.
    const std::string tail = dir.file("tail.mat");
    {
        MATFile f(tail, std::ios::out);
        _tmxArray* x = doubles({1}, 1, 1, "x");
        f.save(x);
        tmxRelease(x);
    }
    // The element is complete before the tail is appended, so the count of 1 and the silence on
    // both streams are due to the tail being ignored.
    writeBytes(tail, results_test::readFile(tail) + std::string(48, '\x0e'));
    Loaded r(tail);
    EXPECT_EQ(r.arrays.size(), 1u);
    EXPECT_EQ(r.out + r.err, "");
}

TEST(MatReader, ForeignByteOrderIsReportedAndNotRead) {
    TempDir dir;
    const std::string path = dir.file("be.mat");
    {
        MATFile f(path, std::ios::out);
        _tmxArray* x = doubles({1}, 1, 1, "x");
        f.save(x);
        tmxRelease(x);
    }
    std::string bytes = results_test::readFile(path);
    // Bytes 126 and 127 carry the byte-order mark, which reads IM in a little-endian file. Only
    // the mark is swapped and the element stays little-endian, so the refusal has to come from the
    // header alone.
    bytes[126] = 'M';
    bytes[127] = 'I';
    writeBytes(path, bytes);
    Loaded r(path);
    EXPECT_TRUE(r.arrays.empty());
    EXPECT_EQ(r.err, " MATFile::readHeader() :: we only support the little-endian\n");
}

// Hand-made elements: each case replaces part of a valid 1 x 1 double element.
TEST(MatReader, CorruptElementsAreRefusedAndReadingGoesOn) {
    TempDir dir;
    const std::string path = dir.file("base.mat");
    {
        MATFile f(path, std::ios::out);
        _tmxArray* x = doubles({1}, 1, 1, "x");
        // The element is stored twice and the edits touch the first copy alone. A result of 1
        // array therefore means that the damaged element was dropped and the intact one after it
        // was still found.
        f.save(x);
        f.save(x);
        tmxRelease(x);
    }
    const std::string base = results_test::readFile(path);
    // Layout after the 128-byte header: tag 0..7, flags tag 8..15, flags 16..23, dims tag 24..31,
    // dims 32..39, name (small form) 40..47, data tag 48..55, data 56..63.
    const auto put32 = [](std::string& s, size_t at, uint32_t v) { std::memcpy(&s[128 + at], &v, 4); };
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas in the table cannot capture anything and
        // receive put32 as an argument.
        void (*edit)(std::string&, decltype(put32)&);
        size_t arrays;  // read back
        const char* err;
    };
    const Case cases[] = {
        {"empty name in the normal form",
         [](std::string& s, decltype(put32)& p) {
             // Type 1 with length 0 is a full 8-byte tag without data. It takes the same room as
             // the small form it replaces, so the data tag stays at 48 and the element remains
             // valid.
             p(s, 40, 1);
             p(s, 44, 0);
         },
         2, ""},
        {"object class", [](std::string& s, decltype(put32)&) { s[128 + 16] = 3; }, 1,
         "MATFile::parseArray():: not supported class\n"},
        {"class 16", [](std::string& s, decltype(put32)&) { s[128 + 16] = 16; }, 1,
         "MATFile::parseArray():: not supported class\n"},
        {"data larger than the array", [](std::string& s, decltype(put32)& p) { p(s, 52, 16); }, 1,
         "MATFile::parseArray():: corrupt element skipped\n"},
        {"unknown data type", [](std::string& s, decltype(put32)& p) { p(s, 48, 16); }, 1,
         "MATFile::parseArray():: corrupt element skipped\n"},
        {"huge dimensions",
         [](std::string& s, decltype(put32)& p) {
             // The product is 10^10, more than a 32-bit int can hold, so a size computed in 32
             // bits would wrap to a wrong and possibly small number.
             p(s, 32, 100000);
             p(s, 36, 100000);
         },
         1, "MATFile::parseArray():: corrupt element skipped\n"},
        {"negative dimension", [](std::string& s, decltype(put32)& p) { p(s, 32, 0xFFFFFFFF); }, 1,
         "MATFile::parseArray():: corrupt element skipped\n"},
        {"name of 1024 bytes",
         [](std::string& s, decltype(put32)& p) {
             // The name data would start at 48 and run for 1024 bytes, far past the end of the
             // element at 64 and of the file. The length has to be checked against the element
             // before the name is copied.
             p(s, 40, 1);
             p(s, 44, 1024);
         },
         1, "MATFile::parseArray():: corrupt element skipped\n"},
        {"dimensions beyond the element", [](std::string& s, decltype(put32)& p) { p(s, 28, 4000); }, 1,
         "MATFile::parseArray():: corrupt element skipped\n"},
    };
    for (const Case& c : cases) {
        std::string bytes = base;
        auto p = put32;
        c.edit(bytes, p);
        writeBytes(path, bytes);
        Loaded r(path);
        EXPECT_EQ(r.arrays.size(), c.arrays) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        // Only the case with the empty name expects both arrays, and there the empty name must
        // arrive as a null pointer.
        if (!r.arrays.empty() && c.arrays == 2) {
            EXPECT_EQ(r.arrays[0]->name, nullptr) << c.what;
        }
    }
    // A struct whose field-name length is 0, and a file cut in the middle of its element.
    const std::string spath = dir.file("struct.mat");
    {
        MATFile f(spath, std::ios::out);
        const char* fields[] = {"a"};
        _tmxArray* s = tmxCreateStructMatrix(1, 1, 1, fields, "s");
        tmxSetFieldByNumber(s, 0, 0, doubles({1, 2, 3, 4, 5, 6, 7, 8}, 1, 8, nullptr), true);
        f.save(s);
        tmxRelease(s);
    }
    std::string bytes = results_test::readFile(spath);
    std::string zero = bytes;
    // After the one-letter name in small form at 40, the field-name length has its tag at 48 and
    // its value at 52. The number of fields is the size of the name block divided by this length,
    // so a zero must be refused before the division.
    put32(zero, 52, 0);
    writeBytes(spath, zero);
    {
        Loaded r(spath);
        EXPECT_TRUE(r.arrays.empty());
        EXPECT_EQ(r.err, "MATFile::parseArray():: corrupt element skipped\n");
    }
    // A step of 7 against the 8-byte alignment of the format makes the cuts fall at every position
    // within a tag or a data word. How many arrays survive is left open; any that is returned must
    // be the structure and not a fragment of its field.
    for (size_t cut = 128; cut < bytes.size(); cut += 7) {
        writeBytes(spath, bytes.substr(0, cut));
        Loaded r(spath);
        for (_tmxArray* a : r.arrays) EXPECT_TRUE(tmxIsStruct(a)) << cut;
    }
}

TEST(MatReader, UnopenableFileLeavesTheStreamFailed) {
    MATFile f("/nonexistent/folder/x.mat", std::ios::in);
    EXPECT_FALSE(f.good());
    // Captured just to keep a possible message out of the log; what counts is that load() on a
    // failed stream returns no arrays.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(f.load().empty());
    testing::internal::GetCapturedStdout();
}

namespace {

// Little-endian words of crafted elements.
void u32(std::string& s, uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }

// The size in the tag counts the body alone and not the 8 bytes of the tag itself.
std::string element(const std::string& body) {
    std::string s;
    u32(s, 14);
    u32(s, static_cast<uint32_t>(body.size()));
    return s + body;
}

// Array flags of a class, dimensions 1 x n and the empty name in the normal form.
std::string arrayHead(uint8_t cls, uint32_t n) {
    // The result is 40 bytes long: 16 for the flags with their tag, 16 for the dimensions with
    // theirs and 8 for the empty name. The class is the first byte of the flags, as in the offsets
    // of the corrupt-element test.
    std::string s;
    u32(s, 6);
    u32(s, 8);
    s += std::string(1, static_cast<char>(cls)) + std::string(7, '\0');
    u32(s, 5);
    u32(s, 8);
    u32(s, 1);
    u32(s, n);
    u32(s, 1);
    u32(s, 0);
    return s;
}

std::string fileHeader() {
    std::string h = "MATLAB 5.0 MAT-file, crafted by the reader tests";
    // 116 bytes of text, 8 zero bytes and 4 bytes of version and byte-order mark make up the
    // 128-byte header. The last string needs its explicit length because it begins with a zero
    // byte.
    h.resize(116, ' ');
    h += std::string(8, '\0');
    h += std::string("\x00\x01IM", 4);
    return h;
}

// A 1 x 1 double 42 wrapped in levels - 1 cells (or structs of one field "a"): levels arrays deep.
// Written outside in: each level's head, with its size, then the next level.
std::string nestedFile(bool structs, int levels) {
    // The innermost array is 56 bytes, the 40-byte head plus a data tag and one double, and 64
    // bytes with its own tag.
    std::string inner = arrayHead(6, 1);
    u32(inner, 9);
    u32(inner, 8);
    const double v = 42;
    inner.append(reinterpret_cast<const char*>(&v), 8);
    std::string head = arrayHead(structs ? 2 : 1, 1);
    if (structs) {
        // In the small form the low half of the word is the type and the high half the byte count,
        // here type 5 with 4 bytes. The names block that follows is 8 bytes long, so at 8 bytes
        // per name there is exactly one field.
        u32(head, 5 | 4 << 16);  // field-name length 8, small form
        u32(head, 8);
        u32(head, 1);
        u32(head, 8);
        head += std::string("a") + std::string(7, '\0');
    }
    std::string s = fileHeader();
    // Since every size can be computed in advance, the file is appended in one pass. Wrapping from
    // the inside out would copy the whole string once per level, which is too slow for 100000
    // levels.
    s.reserve(s.size() + static_cast<size_t>(levels) * (head.size() + 8) + inner.size() + 8);
    for (int k = levels - 1; k >= 1; --k) {
        // the element of level k holds its head and the k levels below it
        u32(s, 14);
        // Example with 3 levels of cells and a 40-byte head: the outer size is 40 + 1 * 48 + 64 =
        // 152 and the next one 40 + 0 + 64 = 104. The outer body is indeed its head of 40 plus an
        // element of 8 + 104.
        u32(s, static_cast<uint32_t>(head.size() + static_cast<size_t>(k - 1) * (head.size() + 8) +
                                     inner.size() + 8));
        s += head;
    }
    return s + element(inner);
}

// A null child counts 0 and an array without children 1, so the double alone has depth 1. The
// recursion goes only as deep as the tree the reader built.
int depthOf(const _tmxArray* a) {
    if (!a) return 0;
    int deepest = 0;
    for (int i = 0; i < a->nchildren; ++i) deepest = std::max(deepest, depthOf(a->children[i]));
    return deepest + 1;
}

}  // namespace

TEST(MatReader, NestingIsBoundedWithOneLine) {
    TempDir dir;
    const std::string path = dir.file("nested.mat");
    // Kept in a named string because the cases below store pointers into it, so it must outlive
    // them.
    const std::string line =
        "MATFile::parseArray():: nesting deeper than 64 levels, deeper elements skipped\n";
    // 64 levels are the last to be read in full and without a message; 65 is the first to be cut.
    // At every greater depth the outer array is still returned, with 64 levels in it.
    const struct {
        bool structs;
        int levels;
        int depthRead;  // levels read back
        const char* err;
    } cases[] = {
        {false, 64, 64, ""},
        {true, 64, 64, ""},
        {false, 65, 64, line.c_str()},
        {true, 100, 64, line.c_str()},
        // Deep enough to exhaust the stack of an unbounded recursion.
        {false, 100000, 64, line.c_str()},
        {true, 100000, 64, line.c_str()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.structs ? "structs " : "cells ") + std::to_string(c.levels));
        writeBytes(path, nestedFile(c.structs, c.levels));
        Loaded r(path);
        ASSERT_EQ(r.arrays.size(), 1u);
        EXPECT_EQ(depthOf(r.arrays[0]), c.depthRead);
        // Exact equality also means that the line appears once, however many levels were skipped.
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        // At the limit itself the innermost array must still be the number and not an emptied
        // cell, so the walk goes down to it and checks its value.
        if (c.levels == 64) {
            const _tmxArray* a = r.arrays[0];
            while (a->nchildren > 0) a = a->children[0];
            ASSERT_TRUE(tmxIsNumeric(a));
            EXPECT_EQ(*static_cast<const double*>(a->pr), 42.0);
        }
    }
}

// A sparse element whose column count asks for more column starts than the file holds is refused
// before anything of that size is allocated: a 200-byte file must not cost 512 MB.
TEST(MatReader, SparseColumnCountIsCheckedBeforeAllocation) {
    TempDir dir;
    const std::string path = dir.file("sparse.mat");
    // 2^27 columns need 2^27 + 1 column starts of 4 bytes, that is 536870916 bytes or about 512
    // MB. This still fits the 32-bit size field, so the claim is well formed as a number and has
    // to be refused by comparing it with the bytes present.
    const uint32_t n = 1u << 27;
    std::string body = arrayHead(5, n);
    u32(body, 5);  // row indices: none
    u32(body, 0);
    u32(body, 5);  // column starts: n + 1 claimed, none present
    u32(body, 4 * (n + 1));
    body += std::string(64, '\0');
    writeBytes(path, fileHeader() + element(body));
    // The child below exits with 0 only if no array came back, the one error line was printed and
    // the peak memory grew by less than 64 MB. On Linux ru_maxrss is in kilobytes, hence the limit
    // of 64 * 1024. Being a peak, it also shows memory that was used and freed again before the
    // second reading.
    ASSERT_LT(results_test::readFile(path).size(), 300u);
    // In a child process, whose peak resident size starts from what it holds at the fork.
    EXPECT_EXIT(
        {
            rusage before{};
            getrusage(RUSAGE_SELF, &before);
            std::ostringstream captured;
            std::streambuf* const saved = std::cerr.rdbuf(captured.rdbuf());
            MATFile f(path, std::ios::in);
            const std::vector<_tmxArray*> arrays = f.load();
            std::cerr.rdbuf(saved);
            const std::string err = captured.str();
            rusage after{};
            getrusage(RUSAGE_SELF, &after);
            const long grownKb = after.ru_maxrss - before.ru_maxrss;
            std::exit(arrays.empty() && err == "MATFile::parseArray():: corrupt element skipped\n" &&
                              grownKb < 64 * 1024
                          ? 0
                          : 1);
        },
        testing::ExitedWithCode(0), "");
}
