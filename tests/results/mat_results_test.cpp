// MAT result files read back by scipy (and Octave and matio): variable names, order, shapes, classes and
// values of the SSR, GPS data, position, ephemeris and mixed files; empty inputs and short side lists.
#include "results/mat_results.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>

#include "../engine/captured_output.h"
#include "gnss/rinex_nav.h"
#include "results_test_support.h"

namespace {

using corvane_test::capture;
using results_test::num;
using results_test::readFile;
using results_test::scipyDescription;
using results_test::TempDir;

// The description split into its lines: the whosmat list first, then one value line per variable.
struct Described {
    // Kept in file order, so comparing it with an expected list also checks the order in which the
    // variables were written.
    std::vector<std::string> listing;           // "name class (shape)"
    std::map<std::string, std::string> values;  // "name" -> "dtype (shape) v v v"
};

// Also checks that Octave reads the file as scipy does and that matio lists it without error.
Described describe(const std::string& path) {
    // EXPECT rather than ASSERT, because a googletest ASSERT returns without a value and cannot
    // stand in a function that returns Described.
    EXPECT_EQ(results_test::octaveComparison(path), "same\n") << path;
    const std::string matio = results_test::matioListing(path);
    // "status 0\n" is nine characters long, so only the end of the matio output is compared; the
    // whole output is shown on a mismatch.
    EXPECT_EQ(matio.substr(matio.size() - 9), "status 0\n") << matio;
    Described d;
    std::istringstream in(scipyDescription(path));
    for (std::string l; std::getline(in, l);) {
        // Lines that do not begin with two spaces belong to the listing; the indented ones carry
        // values.
        if (l.rfind("  ", 0) != 0) {
            d.listing.push_back(l);
            continue;
        }
        size_t start = l.find_first_not_of(' ');
        // The key ends at the first ": ". A line such as "  GPSTime[0]: float64 (1, 3) ..." is
        // stored under "GPSTime[0]", index included, and the tests must look it up by that name.
        const size_t colon = l.find(": ", start);
        if (colon == std::string::npos) continue;
        d.values[l.substr(start, colon - start)] = l.substr(colon + 2);
    }
    return d;
}

// "float64 (rows, cols) " followed by the values column-major.
std::string matrix(int rows, int cols, const std::vector<double>& columnMajor) {
    // The shape is taken from the arguments and not checked against the number of values.
    // matrix(2, 1, {4, 5}) gives "float64 (2, 1)" followed by num(4) and num(5); the comparison is
    // textual, so the number format has to match the description's.
    std::string s = "float64 (" + std::to_string(rows) + ", " + std::to_string(cols) + ")";
    for (double v : columnMajor) s += " " + num(v);
    return s;
}

// A TRIVE record with corrections for the given PRNs; every value is distinct and known, the
// ionosphere sits at node 5 (read with the single-node letter '5').
_trive_data recordFor(uint32_t epoch, std::initializer_list<int> prns) {
    _trive_data r;
    r.reset();
    r.epoch = epoch;
    for (int prn : prns) {
        trive_ssr_t& s = r.ssr.next();
        s.PRN = prn;
        s.sat = prn - 1;
        s.iode = 100 + prn;
        // Depends on both PRN and epoch, so a swapped row or column changes the result: PRN 5 in
        // epoch 100 gives 100.05, PRN 2 in epoch 3 gives 3.02.
        s.radial = 0.01 * prn + epoch;
        s.along = 0.5;
        s.cross = -0.25;
        s.c0 = 1.5;
        s.nbias = 1;
        // The single bias has the value zero, which lets the tests tell a zero that is present
        // (phaseL1) from a phase that is absent (phaseL2).
        s.bias[0] = {0, 0, 0.0};
        s.nstec = 1;
        s.stecGrid[0] = {5, 2.0 + prn};
    }
    // Node 5 again, but counted from zero here, while stecGrid above names the node by its number.
    // The tests read this value back as trop with the letter '5'.
    r.trop[4].zwd = 0.125;
    return r;
}

// The vector type selects the overload that takes a grid list; the death tests pass a plain 0 in
// this place and reach a different one.
const std::vector<int> kNoGrids;

TEST(MatResults, SsrFileOfOneRecordHasNanOutsideItsPrns) {
    TempDir dir;
    const std::string path = dir.file("ssrData_x.mat");
    capture([&] { saveSSRDataToMAT(path, {recordFor(100, {5, 12})}, {4242}, 37.5, 127.5, '5', kNoGrids); });
    const Described d = describe(path);
    const std::vector<std::string> listing = {
        "epoch double (1, 1)",   "radial double (1, 32)",  "along double (1, 32)",   "cross double (1, 32)",
        "satclk double (1, 32)", "phaseL1 double (1, 32)", "phaseL2 double (1, 32)", "iono double (1, 32)",
        "trop double (1, 1)",    "iode double (1, 32)"};
    EXPECT_EQ(d.listing, listing);
    EXPECT_EQ(d.values.at("epoch"), matrix(1, 1, {4242}));  // the side list, not the record's epoch
    // One column per PRN at index PRN - 1, so PRNs 5 and 12 land at 4 and 11 and the other 30
    // columns stay absent.
    std::vector<double> radial(32, kAbsent), iode(32, kAbsent), phase2(32, kAbsent), p1(32, kAbsent);
    radial[4] = 100.05;
    radial[11] = 100.12;
    iode[4] = 105;
    iode[11] = 112;
    p1[4] = p1[11] = 0;
    EXPECT_EQ(d.values.at("radial"), matrix(1, 32, radial));
    EXPECT_EQ(d.values.at("iode"), matrix(1, 32, iode));
    EXPECT_EQ(d.values.at("phaseL1"), matrix(1, 32, p1));
    EXPECT_EQ(d.values.at("phaseL2"), matrix(1, 32, phase2));  // no signal-11 bias
    EXPECT_EQ(d.values.at("trop"), matrix(1, 1, {0.125}));
}

TEST(MatResults, SsrFileIsColumnMajorOverRecords) {
    TempDir dir;
    const std::string path = dir.file("ssr3.mat");
    // The third record lacks PRN 1, which leaves a gap inside a column that is otherwise filled.
    const std::vector<_trive_data> records = {recordFor(1, {1, 2}), recordFor(2, {1, 2}), recordFor(3, {2})};
    // The epoch list is one longer than the records; the surplus 99 must not reach the file.
    capture([&] { saveSSRDataToMAT(path, records, {10, 20, 30, 99}, '5', kNoGrids); });
    const Described d = describe(path);
    // The index is (PRN - 1) * 3 + record, with records counted from 0. PRN 2 in the last record
    // is 1 * 3 + 2 = 5, and index 2, PRN 1 in that record, stays absent.
    std::vector<double> radial(3 * 32, kAbsent);
    radial[0] = 1.01;  // PRN 1 of the three records first
    radial[1] = 2.01;
    radial[3] = 1.02;  // then PRN 2
    radial[4] = 2.02;
    radial[5] = 3.02;
    EXPECT_EQ(d.values.at("radial"), matrix(3, 32, radial));
    EXPECT_EQ(d.values.at("epoch"), matrix(3, 1, {10, 20, 30}));
}

TEST(MatResults, EmptyOrShortListsWriteNoFile) {
    TempDir dir;
    const std::string path = dir.file("none.mat");
    // The three calls share one path, so a single check afterwards shows that none of them created
    // a file.
    saveSSRDataToMAT(path, {}, {}, 1.0, 2.0, '0', kNoGrids);
    savePositionToMAT(path, {}, {}, {});
    saveResultToMAT(path, std::vector<ndarray<double>>{}, {}, 0);
    EXPECT_FALSE(std::filesystem::exists(path));
    const auto c = capture([&] {
        saveSSRDataToMAT(path, {recordFor(1, {1}), recordFor(2, {1})}, {1}, '5', kNoGrids);
    });
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(c.err, "saveSSRDataToMAT:: epoch list shorter than the records: 1 < 2, no file written\n");
    ndarray<double> p(3, 1);
    // Only the third argument is short, so the message has to name that list and give both
    // lengths.
    const auto q = capture([&] { savePosition2ToMAT(path, {p, p}, {1, 2}, {5}, {0, 0}); });
    EXPECT_EQ(q.err, "savePosition2ToMAT:: ephSize list shorter than the records: 1 < 2, no file written\n");
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(MatResults, GpsDataFile) {
    TempDir dir;
    const std::string empty = dir.file("gpsData_empty.mat");
    const auto c = capture([&] { saveGPSDataToMAT(empty, std::vector<_gps_data>{}, true); });
    EXPECT_EQ(c.out, "gps data size 0\n");
    // Unlike the savers in the test above, this one still creates a file when there is no data:
    // just the 128-byte header of a MAT 5 file.
    EXPECT_EQ(readFile(empty).size(), 128u);
    const auto b = capture([&] { saveGPSDataToMAT(empty, std::vector<pnt::_gps_blob>{}); });
    EXPECT_EQ(b.out, "gps blobs size 0\n");

    _gps_data g;
    g.week = 2311;
    g.tow = 100.5;
    // Deliberately out of order: PRN_SV keeps the order of observation, whereas the ranges and
    // phases are placed by PRN.
    const int prns[3] = {7, 3, 30};
    for (int prn : prns) {
        gnss_obs_sat_t& s = g.obs.data[g.obs.count++];
        s.prn = prn;
        s.sat = prn - 1;
        s.freq[0].pr = 2e7 + prn;
        // The half metre separates the two frequencies, so a PRangeC1 filled from the second one
        // would not match.
        s.freq[1].pr = 2e7 + prn + 0.5;
        s.freq[0].cp = 1000 + prn;
        s.freq[1].cp = 2000 + prn;
    }
    const std::string path = dir.file("gpsData_x.mat");
    // With false the phases are expected in cycles; the run over a recording passes true and
    // expects metres.
    saveGPSDataToMAT(path, {g}, false);
    const Described d = describe(path);
    // The struct is written with a one-entry dimension list {1}, which scipy reads as shape (1,).
    EXPECT_EQ(d.listing, std::vector<std::string>{"gpsorva struct (1,)"});
    EXPECT_EQ(d.values.at("gpsorva"), "struct (1,) fields=GPSTime,PRN_SV,PRangeC1,PRangeP2,CPL1,CPL2");
    // The number of satellites comes first, then the week and the time of week.
    EXPECT_EQ(d.values.at("GPSTime[0]"), matrix(1, 3, {3, 2311, 100.5}));
    std::vector<double> prnSv(32, kAbsent), c1(32, kAbsent), l1(32, kAbsent);
    prnSv[0] = 7;
    prnSv[1] = 3;
    prnSv[2] = 30;
    // PRN 7 goes to index 6 with a range of 20000007 and a phase of -1007, although it was
    // observed first.
    for (int prn : prns) {
        c1[static_cast<size_t>(prn - 1)] = 2e7 + prn;
        l1[static_cast<size_t>(prn - 1)] = -(1000.0 + prn);  // cycles, sign inverted
    }
    EXPECT_EQ(d.values.at("PRN_SV[0]"), matrix(1, 32, prnSv));
    EXPECT_EQ(d.values.at("PRangeC1[0]"), matrix(1, 32, c1));
    EXPECT_EQ(d.values.at("CPL1[0]"), matrix(1, 32, l1));
}

TEST(MatResults, PositionFilesOfTheFourSavers) {
    TempDir dir;
    std::vector<ndarray<double>> pos;
    const double a[3] = {-3027298.4, 4063356.2, 3851045.7}, b[3] = {1, 2, 3};
    // One position is a column and the other a row; both have to come out as one row of xyz.
    pos.emplace_back(3, 1, a);
    pos.emplace_back(1, 3, b);
    struct Case {
        std::string file;
        std::vector<std::string> names;
    };
    const std::string p1 = dir.file("p1.mat"), p2 = dir.file("p2.mat"), p3 = dir.file("p3.mat"),
                      p4 = dir.file("p4.mat");
    savePositionToMAT(p1, pos, {10, 11}, {4, 5});
    savePositionToMAT(p2, pos, {10, 11}, {20, 21}, {4, 5});
    savePosition2ToMAT(p3, pos, {10, 11}, {30, 31}, {4, 5});
    // The quality list has one entry too many, and the 6 must be dropped. The three lists before
    // it use separate number ranges, so exchanged arguments would show up in the values.
    savePosition2ToMAT(p4, pos, {10, 11}, {20, 21}, {30, 31}, {4, 5, 6});
    const std::vector<Case> cases = {{p1, {"epoch", "quality", "xyz"}},
                                     {p2, {"epoch", "ssrEpoch", "quality", "xyz"}},
                                     {p3, {"epoch", "ephSize", "quality", "xyz"}},
                                     {p4, {"epoch", "ssrEpoch", "ephSize", "quality", "xyz"}}};
    for (const Case& c : cases) {
        const Described d = describe(c.file);
        std::vector<std::string> listing;
        for (const auto& n : c.names) listing.push_back(n + " double (2, " + (n == "xyz" ? "3)" : "1)"));
        EXPECT_EQ(d.listing, listing) << c.file;
        // Column-major order puts x of both positions first, then y, then z.
        EXPECT_EQ(d.values.at("xyz"), matrix(2, 3, {a[0], 1, a[1], 2, a[2], 3})) << c.file;
        EXPECT_EQ(d.values.at("quality"), matrix(2, 1, {4, 5})) << c.file;
    }
    EXPECT_EQ(describe(p4).values.at("ephSize"), matrix(2, 1, {30, 31}));
}

TEST(MatResults, EphemerisFileOfARealNavigationFile) {
    rinex::NAVReader reader;
    ASSERT_TRUE(reader.open(CORVANE_SHARED_DATA "/rinex/brdc1180.21n")) << "missing shared recording";
    reader.load(false);
    // Taking three records needs at least three in the file; the ASSERT on open above keeps an
    // unopened reader from getting here.
    std::vector<gnss_ephemeris_t> list(reader.m_ephemeris.begin(), reader.m_ephemeris.begin() + 3);
    list.push_back(list[0]);
    // A negative A has no real square root, so column 4 of this row has to be NaN, and the file
    // must carry that NaN through.
    list.back().A = -1;
    TempDir dir;
    const std::string path = dir.file("ephem_x.mat");
    saveEphemeridsDataToMAT(path, list);
    const Described d = describe(path);
    EXPECT_EQ(d.listing, std::vector<std::string>{"ephems double (4, 25)"});
    std::vector<double> expected;
    double row[4][25];
    // The expected rows come from ephemerisColumns itself, so the file comparison proves layout
    // and storage only. The checks on row[0] below tie two columns to known values.
    for (size_t j = 0; j < 4; ++j) ephemerisColumns(list[j], row[j]);
    // Columns in the outer loop give the column-major order that matrix expects.
    for (int c = 0; c < 25; ++c) {
        for (size_t j = 0; j < 4; ++j) expected.push_back(row[j][c]);
    }
    EXPECT_EQ(d.values.at("ephems"), matrix(4, 25, expected));
    EXPECT_TRUE(std::isnan(row[3][4]));
    EXPECT_EQ(row[0][0], 6);
    EXPECT_NEAR(row[0][4], 5153.75527, 1e-9);  // the file's sqrt(A)

    // The store form lists PRN by PRN.
    _gnss_ephemeris store;
    // Slots are indexed by PRN - 1. PRN 24 is stored before PRN 6, yet the file must list 6 first.
    store.eph[23].push_back(list[1]);
    store.eph[5].push_back(list[0]);
    const std::string storePath = dir.file("ephem_store.mat");
    saveEphemeridsDataToMAT(storePath, store);
    const Described s = describe(storePath);
    EXPECT_EQ(s.listing, std::vector<std::string>{"ephems double (2, 25)"});
    // These 21 characters cover the shape and the whole first column, the PRNs 6 and 24.
    EXPECT_EQ(s.values.at("ephems").substr(0, 21), "float64 (2, 25) 6 24 ");

    const std::string emptyPath = dir.file("ephem_empty.mat");
    const auto c = capture([&] { saveEphemeridsDataToMAT(emptyPath, _gnss_ephemeris{}); });
    EXPECT_EQ(c.out, "ephem DB length 0\n");
    EXPECT_EQ(readFile(emptyPath).size(), 128u);
}

// A file that cannot grow (a file-size limit of 64 bytes refuses every write past it, as a full disk
// would) or a missing folder: each saver's file is named in one line with the system's reason; a file
// written whole says nothing.
TEST(MatResults, AFailedSaveNamesTheFile) {
    std::vector<gnss_ephemeris_t> list(3);
    for (int i = 0; i < 3; ++i) list[i].PRN = i + 1;
    const std::vector<int> noGrids;
    TempDir dir;
    // Read before anything is changed, because each case restores the limit from this copy.
    struct rlimit unlimited {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &unlimited), 0);
    // The default action of SIGXFSZ would end the test process. The previous handler is kept and
    // put back after the last case.
    const auto ignored = signal(SIGXFSZ, SIG_IGN);  // the write fails instead (EFBIG)
    const struct {
        const char* what;
        std::string path;
        std::function<void(const std::string&)> save;
        std::string out;
        std::string reason;  // empty: written whole
    } cases[] = {
        {"ephemerides, file cannot grow", dir.file("limited_ephem.mat"),
         [&](const std::string& p) { saveEphemeridsDataToMAT(p, list); }, "", "File too large"},
        {"header only, file cannot grow", dir.file("limited_gps.mat"),
         [](const std::string& p) { saveGPSDataToMAT(p, std::vector<_gps_data>{}, true); },
         "gps data size 0\n", "File too large"},
        {"position file, file cannot grow", dir.file("limited_pos.mat"),
         [](const std::string& p) {
             std::vector<ndarray<double>> xyz;
             const double a[3] = {1, 2, 3};
             xyz.emplace_back(3, 1, a);
             savePositionToMAT(p, xyz, {1}, {0});
         },
         "", "File too large"},
        {"ephemerides, no folder", dir.path() + "/missing/ephem.mat",
         [&](const std::string& p) { saveEphemeridsDataToMAT(p, list); }, "", "No such file or directory"},
        {"ephemerides, written whole", dir.file("ephem.mat"),
         [&](const std::string& p) { saveEphemeridsDataToMAT(p, list); }, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The streams are taken into memory: no file may grow while the limit holds.
        std::ostringstream out, err;
        std::streambuf* const savedOut = std::cout.rdbuf(out.rdbuf());
        std::streambuf* const savedErr = std::cerr.rdbuf(err.rdbuf());
        struct rlimit limit = unlimited;
        // Only the soft limit is lowered. With the hard limit untouched, the process may raise it
        // again without privileges.
        if (c.reason == "File too large") limit.rlim_cur = 64;
        const bool limited = setrlimit(RLIMIT_FSIZE, &limit) == 0;
        // If the limit could not be set, the save is skipped and the ASSERT below reports it once
        // everything is restored.
        if (limited) c.save(c.path);
        // The limit and both stream buffers are restored before any check. A failed ASSERT returns
        // at once, and std::cout and std::cerr would otherwise keep pointing at the destroyed
        // local buffers.
        setrlimit(RLIMIT_FSIZE, &unlimited);
        std::cout.rdbuf(savedOut);
        std::cerr.rdbuf(savedErr);
        ASSERT_TRUE(limited);
        const corvane_test::Captured r{true, out.str(), err.str()};
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.reason.empty() ? "" : "MATFile:: can't save " + c.path + ": " + c.reason + "\n");
    }
    signal(SIGXFSZ, ignored);
    EXPECT_EQ(describe(dir.file("ephem.mat")).listing, std::vector<std::string>{"ephems double (3, 25)"});
}

TEST(MatResults, MixedFiles) {
    TempDir dir;
    const auto old = std::filesystem::current_path();
    // This overload takes a number instead of a path and writes to data/ssr_<number>.mat under the
    // current folder, so the test moves into the temporary folder and creates data first.
    std::filesystem::current_path(dir.path());
    std::filesystem::create_directory("data");
    pnt::_ssr_blob blob;
    std::fill(std::begin(blob.radial), std::end(blob.radial), 0.5);
    std::fill(std::begin(blob.iode), std::end(blob.iode), 9);
    saveSSRDataToMAT(7, {blob});
    saveSSRDataToMAT(-3, {blob, blob});
    // The working folder belongs to the whole process; left unrestored, later tests would run
    // inside the temporary folder.
    std::filesystem::current_path(old);
    const Described seven = describe(dir.file("data/ssr_7.mat"));
    // ASSERT, because the checks below index the listing up to 8.
    ASSERT_EQ(seven.listing.size(), 9u);
    EXPECT_EQ(seven.listing[0], "startEpochX double (1, 1)");
    EXPECT_EQ(seven.values.at("startEpochX"), matrix(1, 1, {7}));
    EXPECT_EQ(seven.listing[8], "iode double (1, 32)");
    EXPECT_EQ(describe(dir.file("data/ssr_-3.mat")).listing[1], "radial double (2, 32)");
    // int32 storage under the double class.
    EXPECT_EQ(readFile(dir.file("data/ssr_7.mat")).substr(128 + 64, 8),
              std::string("\x05\x00\x04\x00\x07\x00\x00\x00", 8));

    const std::string mixed = dir.file("mixed.mat");
    ndarray<double> p(3, 1);
    p[0] = 1;
    saveResultToMAT(mixed, {p}, {blob}, 5);
    const Described m = describe(mixed);
    ASSERT_EQ(m.listing.size(), 9u);
    EXPECT_EQ(m.listing[1], "posfixed double (1, 3)");
    EXPECT_EQ(m.listing[8], "iono double (1, 32)");

    const std::string arrays = dir.file("arrays.mat");
    const double xyz[6] = {1, 2, 3, 4, 5, 6};  // 3 rows (x, y, z) by 2 epochs
    // The file turns the array into one row per epoch: x is 1, 2, y is 3, 4 and z is 5, 6, so the
    // column-major values read 1 to 6 again. The empty flag array adds no variable.
    saveResultToMAT(arrays, ndarray<double>(3, 2, xyz), ndarray<int>());
    const Described a = describe(arrays);
    EXPECT_EQ(a.listing, std::vector<std::string>{"posfixed double (2, 3)"});
    EXPECT_EQ(a.values.at("posfixed"), matrix(2, 3, {1, 2, 3, 4, 5, 6}));
    const int flags[4] = {1, 0, -1, 2};
    const std::string withFlags = dir.file("arrays_flags.mat");
    // The 2 by 2 flags are flattened into a single column of four, in the order given.
    saveResultToMAT(withFlags, ndarray<double>(3, 2, xyz), ndarray<int>(2, 2, flags));
    EXPECT_EQ(describe(withFlags).values.at("cschk"), matrix(4, 1, {1, 0, -1, 2}));
}

// EXPECT_DEATH runs the statement in a child process and searches its stderr for the pattern. The
// DeathTest suffix makes googletest run this suite ahead of the ordinary ones.
TEST(MatResultsDeathTest, ReferenceStationPreconditions) {
    TempDir dir;
    // The form with a station number in last place accepts only mode 'd', so 's' must abort; the
    // form with a latitude and longitude must abort when it is given 'd'.
    EXPECT_DEATH(saveSSRDataToMAT(dir.file("x.mat"), {recordFor(1, {1})}, {1}, 's', 0), "ssrMode=='d'");
    EXPECT_DEATH(saveSSRDataToMAT(dir.file("x.mat"), {recordFor(1, {1})}, {1}, 0.0, 127.0, 'd', 0), "false");
}

}  // namespace
