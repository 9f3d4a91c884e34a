// The MAT input loaders: row and whole-matrix reads, SSR, GPS-data, antenna and table files written
// by scipy from independently parsed ANTEX and DCB files, compared with the ANTEX and DCB readers.
#include "results/mat_input.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gnss/antex.h"
#include "gnss/dcb.h"
#include "gnss/rinex_nav.h"
#include "results/mat_file.h"
#include "results/mat_results.h"
#include "results/results_test_support.h"

namespace {

using results_test::TempDir;

// Runs f with stdout redirected and returns what it printed. Googletest allows one stdout capture
// at a time, so f must not call stdoutOf itself. An expectation that fails inside f prints its
// report into the returned text, so the comparison outside fails with it.
template <typename F>
std::string stdoutOf(F f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

// Returns what the generator run printed. The tests compare that with the empty string before they
// open a file, so a Python error shows up as the text of the failed assertion. The folder stands
// in single quotes for the shell and so must not contain one.
std::string makeInputs(const std::string& folder) {
    return results_test::run("/usr/bin/python3 " CORVANE_SOURCE_DIR
                             "/tests/results/tools/make_mat_loader_inputs.py '" +
                             folder + "' '" CORVANE_SHARED_DATA "'");
}

// columnMajor must hold at least m * n values, since only its data pointer is passed on. The
// caller releases the array.
_tmxArray* matrix(const std::vector<double>& columnMajor, int m, int n, const char* name) {
    return tmxCreateNumericMatrix<double>(columnMajor.data(), m, n, tmxDOUBLE_CLASS, name);
}

}  // namespace

TEST(MatInput, ReadFieldRowsOfAColumnMajorMatrix) {
    // Column by column, {1, 4, 2, 5, 3, 6} with 2 rows is the matrix with rows 1 2 3 and 4 5 6.
    _tmxArray* a = matrix({1, 4, 2, 5, 3, 6}, 2, 3, "m");
    struct Case {
        int row;
        std::vector<double> expected;
    };
    // Row -1 asks for the whole matrix, delivered row by row although it is stored by column. Rows
    // 2 and -2 do not exist and must leave the buffer untouched; -7 occurs nowhere in the matrix,
    // so each element that was not written can be recognised.
    const Case cases[] = {{-1, {1, 2, 3, 4, 5, 6}},
                          {0, {1, 2, 3, -7, -7, -7}},
                          {1, {4, 5, 6, -7, -7, -7}},
                          {2, {-7, -7, -7, -7, -7, -7}},
                          {-2, {-7, -7, -7, -7, -7, -7}}};
    for (const Case& c : cases) {
        std::vector<double> out(6, -7);
        readField<double, double>(a, out.data(), c.row);
        EXPECT_EQ(out, c.expected) << c.row;
    }
    // Another stored type than the one asked for reads nothing.
    int ints[6] = {-7, -7, -7, -7, -7, -7};
    readField<int, int>(a, ints, -1);
    EXPECT_EQ(ints[0], -7);
    tmxRelease(a);

    // Conversion to int drops the fraction toward zero, so -2.9 becomes -2 and not -3, and NaN
    // becomes 0. The buffer starts at 5 so that the 0 is seen to be written and not left over.
    _tmxArray* d = matrix({std::nan(""), 2.9, -2.9}, 1, 3, "d");
    int out[3] = {5, 5, 5};
    readField<int, double>(d, out, 0);
    EXPECT_EQ(std::vector<int>(out, out + 3), (std::vector<int>{0, 2, -2}));
    tmxRelease(d);

    // The second template argument names the stored type and the first the type of the
    // destination, so int32 data can fill doubles.
    const int stored[] = {7, -8};
    _tmxArray* i = tmxCreateNumericMatrix<int>(stored, 1, 2, tmxINT32_CLASS, "i");
    double asDouble[2] = {};
    readField<double, int>(i, asDouble, 0);
    EXPECT_EQ(asDouble[1], -8);
    tmxRelease(i);
}

TEST(MatInput, SsrEpochOfAScipyFile) {
    TempDir dir;
    ASSERT_EQ(makeInputs(dir.path()), "");
    std::vector<_tmxArray*> arrays = loadSSRData(dir.file("ssr.mat"));
    ASSERT_EQ(arrays.size(), 6u);
    pnt::_ssr_blob blob;
    blob.along[0] = 99;  // absent variables leave their destination alone
    double time = 0;
    const std::string out = stdoutOf([&] { readSSREpoch(arrays, 1, &blob, &time, true); });
    // Variables wider than their blob field are cut with a message: the file has 3 trop values for
    // a field of 1 and 40 iono values for a field of 32. The leading values are still copied,
    // which the checks on trop and iono below confirm.
    EXPECT_EQ(out,
              "ssr_blob trop buffer too small:  1<3\n"
              "ssr_blob iono buffer too small:  32<40\n");
    for (int p = 0; p < 32; ++p) {
        EXPECT_EQ(blob.radial[p], 100 + p + 0.5) << p;  // the Kalman-filter set, not the other
        EXPECT_EQ(blob.iono[p], 1000 + p) << p;
        EXPECT_EQ(blob.iode[p], 10 + p) << p;
    }
    EXPECT_EQ(blob.trop, 10);
    EXPECT_EQ(blob.along[0], 99);
    EXPECT_EQ(time, 345601);  // stored as int32

    pnt::_ssr_blob lsq;
    // The same file with the last argument false selects the other solution set, whose radial
    // value is -1 here. The iode values follow the row instead: 10 + p in row 1, 20 + p in row 2.
    // The repeated size messages are captured just to keep them out of the test log.
    stdoutOf([&] { readSSREpoch(arrays, 2, &lsq, false); });
    EXPECT_EQ(lsq.radial[31], -1);
    EXPECT_EQ(lsq.iode[31], 20 + 31);
    destoryArrayVector(arrays);
}

TEST(MatInput, SsrVariablesWiderThanTheBlobAreRefused) {
    // Unlike trop and iono above, a radial variable of 40 columns is not cut to 32 but dropped
    // whole. Its values are all 1, so a single copied element would show against the expected 0.
    std::vector<_tmxArray*> arrays = {matrix(std::vector<double>(40, 1.0), 1, 40, "radial_SolKFSave")};
    pnt::_ssr_blob blob;
    EXPECT_EQ(stdoutOf([&] { readSSREpoch(arrays, 0, &blob, true); }),
              "radial_SolKFSave does not fit: refused\n");
    EXPECT_EQ(blob.radial[0], 0);
    destoryArrayVector(arrays);
}

TEST(MatInput, GpsEpochsOfAScipyFile) {
    TempDir dir;
    ASSERT_EQ(makeInputs(dir.path()), "");
    _tmxArray* gps = loadGPSData(dir.file("gps.mat"));
    ASSERT_NE(gps, nullptr);
    pnt::_gps_blob blob;
    readGPSEpoch(gps, 0, &blob);
    EXPECT_EQ(blob.nsv, 9);
    EXPECT_EQ(blob.week, 2300);
    EXPECT_EQ(blob.tow, 345600);
    EXPECT_EQ(blob.PRN_SV[31], 32);
    // The range arrays are indexed by PRN - 1, so index 3 belongs to PRN 4.
    EXPECT_EQ(blob.PRangeC1[3], 2e7 + 3);
    EXPECT_EQ(blob.PRangeP2[3], 2e7 + 4);
    // The blob holds carrier phase as a length: one cycle becomes the wavelength, the speed of
    // light divided by the carrier frequency.
    EXPECT_DOUBLE_EQ(blob.CPL1[0], 0.19029367279836487);  // 299792458 / 1575420000
    EXPECT_DOUBLE_EQ(blob.CPL2[0], 299792458.0 / 1227600000.0);
    tmxRelease(gps);

    // This overload fills flat arrays for the whole file and is given no sizes, so the caller must
    // provide room for all epochs: 3 time values and 32 satellite slots for each of the 2 epochs.
    // Slot 32 + 5 is therefore PRN 6 in the second epoch.
    std::vector<double> time(6), c1(64), p2(64), l1(64), l2(64);
    std::vector<int> prn(64);
    ASSERT_TRUE(loadGPSData(dir.file("gps.mat"), time.data(), prn.data(), c1.data(), p2.data(), l1.data(),
                            l2.data()));
    EXPECT_EQ(time, (std::vector<double>{9, 2300, 345600, 8, 2300, 345601}));
    EXPECT_EQ(c1[32 + 5], 2e7 + 100 + 5);
    EXPECT_EQ(prn[32 + 5], 6);
    EXPECT_EQ(l1[40], 1);  // cycles: no conversion here
}

TEST(MatInput, GpsEpochsWrittenByTheResultSaverLoadBack) {
    _gps_data g;
    g.week = 2311;
    g.tow = 100.5;
    // The PRNs are deliberately out of order. PRN_SV must keep the order of the observations,
    // while the range and phase arrays are addressed by PRN - 1, so PRN 30 lands at index 29 with
    // 2e7 + 30.5.
    for (int prn : {7, 3, 30}) {
        gnss_obs_sat_t& s = g.obs.data[g.obs.count++];
        s.prn = prn;
        s.sat = prn - 1;
        s.freq[0].pr = 2e7 + prn;
        s.freq[1].pr = 2e7 + prn + 0.5;
        s.freq[0].cp = 1000 + prn;
        s.freq[1].cp = 2000 + prn;
    }
    TempDir dir;
    const std::string path = dir.file("gpsData_x.mat");
    saveGPSDataToMAT(path, {g, g}, false);
    _tmxArray* gps = loadGPSData(path);
    pnt::_gps_blob blob;
    readGPSEpoch(gps, 1, &blob);
    EXPECT_EQ(blob.nsv, 3);
    EXPECT_EQ(blob.week, 2311);
    EXPECT_EQ(blob.tow, 100.5);
    EXPECT_EQ(std::vector<int>(blob.PRN_SV, blob.PRN_SV + 3), (std::vector<int>{7, 3, 30}));
    EXPECT_EQ(blob.PRN_SV[3], 0);  // NaN reads as 0
    EXPECT_EQ(blob.PRangeP2[29], 2e7 + 30.5);
    // Between saving and reading the phase changes sign as well as unit: PRN 7 was stored with
    // 1007 cycles and returns as -1007 wavelengths.
    EXPECT_DOUBLE_EQ(blob.CPL1[6], -1007 * 0.19029367279836487);
    // PRN 1 was not observed. Its range stays NaN in a double field, whereas the unused integer
    // PRN slot above turned into 0.
    EXPECT_TRUE(std::isnan(blob.PRangeC1[0]));
    tmxRelease(gps);
}

TEST(MatInput, AntennaCalibrationEqualsTheAntexReader) {
    TempDir dir;
    ASSERT_EQ(makeInputs(dir.path()), "");
    apcv_t loaded;
    EXPECT_EQ(stdoutOf([&] { EXPECT_TRUE(loadAPCV(dir.file("antenna.mat"), loaded)); }), "");
    rinex::ANTEXReader reader;
    ASSERT_TRUE(reader.open(CORVANE_SHARED_DATA "/antex/igs05.atx")) << "missing shared recording";
    reader.load();
    apcv_t ref;
    // ANTEX pads the antenna type to 16 characters before the radome code, so the blanks in the
    // name are part of the key.
    ASSERT_TRUE(reader.find("TRM59800.00     NONE", 55000, "", ref));
    // The reader gives receiver offsets as up, north, east; the file holds north, east, up.
    const double* offsets[2][2] = {{loaded.apc1, ref.apc1}, {loaded.apc2, ref.apc2}};
    for (const auto& o : offsets) {
        EXPECT_DOUBLE_EQ(o[0][0], o[1][1]);
        EXPECT_DOUBLE_EQ(o[0][1], o[1][2]);
        EXPECT_DOUBLE_EQ(o[0][2], o[1][0]);
    }
    // A fixed number besides the comparison, so that an error of scale common to both loaders
    // would not pass unnoticed.
    EXPECT_NEAR(loaded.apc1[2], 0.09002, 1e-12);
    for (int r = 0; r < kApcvAzimuths; ++r) {
        for (int c = 0; c < kApcvZeniths; ++c) {
            EXPECT_DOUBLE_EQ(loaded.apv1[r][c], ref.apv1[r][c]) << r << " " << c;
            EXPECT_DOUBLE_EQ(loaded.apv2[r][c], ref.apv2[r][c]) << r << " " << c;
        }
    }
    apcv_t partial;
    // A missing variable is reported but is no failure: the load returns true and the tables that
    // are present are still filled.
    EXPECT_EQ(stdoutOf([&] { EXPECT_TRUE(loadAPCV(dir.file("antenna_no_apv2.mat"), partial)); }),
              "apv2 not found\n");
    EXPECT_EQ(partial.apv1[1][18], ref.apv1[1][18]);
}

TEST(MatInput, DcbTableEqualsTheDcbReader) {
    TempDir dir;
    ASSERT_EQ(makeInputs(dir.path()), "");
    const ndarray<double> table = loadDCB(dir.file("dcb.mat"));
    rinex::DCBReader reader;
    ASSERT_TRUE(reader.open(CORVANE_SHARED_DATA "/dcb/P1C12011.DCB")) << "missing shared recording";
    reader.load();
    const int64_t n = reader.size(SYS_ALL);
    std::vector<double> rows(static_cast<size_t>(3 * n));
    reader.dcb2array(rows.data(), SYS_ALL);
    // The shape is asserted before the loop, because the loop indexes the table with the row count
    // of the reader.
    ASSERT_EQ(table.size(0), n);
    ASSERT_EQ(table.size(1), 3);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < 3; ++j) EXPECT_DOUBLE_EQ(table(i, j), rows[static_cast<size_t>(3 * i + j)]) << i;
    }
    // A 3 x 2 matrix comes back row-major with its shape.
    const std::string path = dir.file("m.mat");
    {
        // The inner scope destroys the writer, and so closes the file, before loadDCB opens it.
        MATFile f(path, std::ios::out);
        _tmxArray* m = matrix({1, 2, 3, 4, 5, 6}, 3, 2, "m");
        f.save(m);
        tmxRelease(m);
    }
    const ndarray<double> m = loadDCB(path);
    ASSERT_EQ(m.size(0), 3);
    ASSERT_EQ(m.size(1), 2);
    // The columns 1 2 3 and 4 5 6 make the rows (1, 4), (2, 5) and (3, 6), which is the order
    // expected in m_array.
    EXPECT_EQ(std::vector<double>(m.m_array, m.m_array + 6), (std::vector<double>{1, 4, 2, 5, 3, 6}));
}

TEST(MatInput, EphemerisTableOfTheResultSaver) {
    rinex::NAVReader reader;
    ASSERT_TRUE(reader.open(CORVANE_SHARED_DATA "/rinex/brdc1180.21n")) << "missing shared recording";
    reader.load(false);
    TempDir dir;
    const std::string path = dir.file("ephem_x.mat");
    saveEphemeridsDataToMAT(path, reader.m_ephemeris);
    const ndarray<double> table = loadEphemeris(path);
    ASSERT_EQ(table.size(0), static_cast<int>(reader.m_ephemeris.size()));
    ASSERT_EQ(table.size(1), 25);
    for (size_t i = 0; i < reader.m_ephemeris.size(); ++i) {
        double columns[25];
        // The expected row comes from ephemerisColumns, so the test checks that row i of the file
        // holds record i unchanged. Equality is exact because the doubles are not rescaled on the
        // way.
        ephemerisColumns(reader.m_ephemeris[i], columns);
        for (int c = 0; c < 25; ++c) EXPECT_EQ(table(static_cast<int>(i), c), columns[c]) << i << " " << c;
    }
}

TEST(MatInput, UnopenableFilesGiveTheFailureValue) {
    // Each loader prints the same line and then reports failure in the form of its return type: an
    // empty container, a null pointer or false.
    const std::string path = "/nonexistent/x.mat";
    const std::string message = "mat file open error: /nonexistent/x.mat\n";
    EXPECT_EQ(stdoutOf([&] { EXPECT_TRUE(loadSSRData(path).empty()); }), message);
    EXPECT_EQ(stdoutOf([&] { EXPECT_EQ(loadGPSData(path), nullptr); }), message);
    EXPECT_EQ(stdoutOf([&] { EXPECT_EQ(loadPivotPRN(path), nullptr); }), message);
    EXPECT_EQ(stdoutOf([&] { EXPECT_TRUE(loadDCB(path).empty()); }), message);
    apcv_t a;
    EXPECT_EQ(stdoutOf([&] { EXPECT_FALSE(loadAPCV(path, a)); }), message);
    // Three elements are enough here, as nothing is read from a file that did not open.
    double d[3];
    int i[3];
    EXPECT_EQ(stdoutOf([&] { EXPECT_FALSE(loadGPSData(path, d, i, d, d, d, d)); }), message);
}

TEST(MatInput, PivotPrnRowsByStoredType) {
    // Stored by column, the rows are 5 7 and 9 11, so row 1 gives 9 and 11. The double matrix
    // further down shows that the reader follows the stored type by itself and turns NaN into 0.
    const int stored[] = {5, 9, 7, 11};
    _tmxArray* a = tmxCreateNumericMatrix<int>(stored, 2, 2, tmxINT32_CLASS, "pivot");
    int prn[2] = {};
    readPivotPRNEpoch(a, 1, prn);
    EXPECT_EQ(std::vector<int>(prn, prn + 2), (std::vector<int>{9, 11}));
    tmxRelease(a);
    _tmxArray* d = matrix({3.0, std::nan("")}, 1, 2, "pivot");
    readPivotPRNEpoch(d, 0, prn);
    EXPECT_EQ(std::vector<int>(prn, prn + 2), (std::vector<int>{3, 0}));
    tmxRelease(d);
}

TEST(MatInputDeathTest, MissingArraysBreakTheReadersPreconditions) {
    // Null arrays must end the process instead of returning an error. The quoted word is a pattern
    // sought in what the dying process writes to stderr. The extra parentheses around the
    // readField call keep the comma of its template arguments from splitting the macro argument.
    double out[4];
    int prn[4];
    EXPECT_DEATH((readField<double, double>(nullptr, out, 0)), "field");
    EXPECT_DEATH(readPivotPRNEpoch(nullptr, 0, prn), "array");
    EXPECT_DEATH(readGPSEpoch(nullptr, 0, out, prn, out, out, out, out), "array");
}
