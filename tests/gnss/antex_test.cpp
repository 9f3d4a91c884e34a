// ANTEX reader: the real IGS05 file against its own numbers, a hand-written file for the lookup rules
// (radome fallback, NOAZI and azimuth rows, validity windows, duplicates), and malformed files.
#include "gnss/antex.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "gnss/data_file_helpers.h"

namespace {

using namespace corvane_test;

// Both paths are built from directory macros that must expand to string literals at build time.
// The shared file may be absent on a machine, so its users check that readFile returns something
// before they rely on it.
const std::string kIgs05 = std::string(CORVANE_SHARED_DATA) + "/antex/igs05.atx";
const std::string kRules = std::string(CORVANE_TEST_DATA) + "/antex_lookup_rules.atx";

// apcv_t is 22 kB: keep records on the heap.
std::unique_ptr<apcv_t> record() { return std::make_unique<apcv_t>(); }

// A failed open is only a non-fatal expectation here, so load still runs and the caller gets a
// reader either way. An exception from load leaves through this helper and fails the calling test.
std::unique_ptr<rinex::ANTEXReader> loaded(const std::string& path) {
    auto r = std::make_unique<rinex::ANTEXReader>();
    EXPECT_TRUE(r->open(path)) << path;
    r->load();
    return r;
}

// This compares bytes, not values: a field holding -0.0 has its sign bit set and makes the record
// count as non-zero, and so would any stray padding byte.
bool allZero(const apcv_t& a) {
    const apcv_t zero{};
    return std::memcmp(&a, &zero, sizeof(apcv_t)) == 0;
}

// The order of a, b and c depends on the antenna: receiver offsets are stored as up, north, east,
// satellite offsets in the order of the file. Values are metres, while the file gives millimetres.
void expectVec(const double* got, double a, double b, double c, const std::string& what) {
    EXPECT_DOUBLE_EQ(got[0], a) << what;
    EXPECT_DOUBLE_EQ(got[1], b) << what;
    EXPECT_DOUBLE_EQ(got[2], c) << what;
}

// ---------------------------------------------------------------------------------------------------
// cal2mjd and removespace

struct Cal2MjdCase {
    int y, mo, d, h, mi;
    double s;
    double mjd;  // from ERFA cal2jd + tf2d (tests/gnss/tools/cal2mjd_erfa.py)
};

TEST(AntexCalendar, Cal2MjdMatchesErfa) {
    // The rows cover the zero of the MJD scale, leap day 2004 and the century rule: 1900-01-01 is
    // 15020, and 31 + 28 days later comes 15079, so 1900 has no 29 February. The 2008 row lies
    // 1e-7 s before midnight, about 1.2e-12 day, hence the whole number 54756.
    const Cal2MjdCase cases[] = {
        {2000, 1, 1, 0, 0, 0.0, 51544.0},
        {1858, 11, 17, 0, 0, 0.0, 0.0},
        {1980, 1, 6, 0, 0, 0.0, 44244.0},
        {1992, 11, 22, 0, 0, 0.0, 48948.0},
        {2008, 10, 16, 23, 59, 59.9999999, 54756.0},
        {2004, 2, 29, 12, 30, 15.5, 53064.52101273148},
        {2021, 1, 31, 6, 0, 0.0, 59245.25},
        {2024, 3, 1, 18, 45, 30.25, 60370.78160011574},
        {2100, 2, 28, 0, 0, 0.0, 88127.0},
        {1900, 3, 1, 0, 0, 0.0, 15079.0},
    };
    for (const Cal2MjdCase& c : cases) {
        // The tolerance of 1e-9 day is about 86 microseconds.
        EXPECT_NEAR(cal2mjd(c.y, c.mo, c.d, c.h, c.mi, c.s), c.mjd, 1e-9)
            << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi << ":" << c.s;
    }
    // Midnight dates must come out as exact whole numbers, which the tolerance in the loop would
    // not show.
    EXPECT_EQ(cal2mjd(2000, 1, 1, 0, 0, 0.0), 51544.0);
    EXPECT_EQ(cal2mjd(1858, 11, 17, 0, 0, 0.0), 0.0);
}

// One form edits the string in place, the other takes a half-open character range and returns a
// new string. Tabs, line ends and vertical tabs go as well as blanks.
TEST(AntexCalendar, RemoveSpaceBothForms) {
    std::string s = " TRM59800.00 \t  NONE\r\n";
    removespace(s);
    EXPECT_EQ(s, "TRM59800.00NONE");
    const char text[] = "  G 0 1 \v";
    // The array size counts the terminating NUL, so the range ends one character earlier;
    // otherwise the NUL would be part of the input.
    EXPECT_EQ(removespace(text, text + sizeof(text) - 1), "G01");
    EXPECT_EQ(removespace(text, text), "");
}

// ---------------------------------------------------------------------------------------------------
// The real IGS05 file

class AntexIgs05 : public ::testing::Test {
  protected:
    // The real file is parsed once for the whole suite. The fatal assertion returns from this
    // function at once, so s_reader stays null when the data file is absent.
    static void SetUpTestSuite() {
        ASSERT_FALSE(readFile(kIgs05).empty()) << "missing shared data file " << kIgs05;
        // Ownership passes from the unique_ptr to the static pointer, and TearDownTestSuite
        // deletes it.
        s_reader = loaded(kIgs05).release();
    }
    static void TearDownTestSuite() {
        delete s_reader;
        s_reader = nullptr;
    }
    // Shared by the tests of this suite, which only query it; a test that called load or open on
    // it would change what later tests see.
    static rinex::ANTEXReader* s_reader;
};
rinex::ANTEXReader* AntexIgs05::s_reader = nullptr;

TEST_F(AntexIgs05, LoadsEveryBlock) {
    // 323 START OF ANTENNA lines in the file.
    EXPECT_EQ(s_reader->size(), 323);
}

TEST_F(AntexIgs05, ReceiverAntennaAzimuthGrid) {
    // AOAD/M_T NONE: G01 N/E/U 0.60 -0.46 91.24, G02 -0.10 -0.62 120.06 (mm), DAZI 5, zenith 0..90.
    auto a = record();
    ASSERT_TRUE(s_reader->find("AOAD/M_T        NONE", 55000, "", *a));
    // The file lists north, east, up in millimetres, the record holds up, north, east in metres:
    // 0.60, -0.46, 91.24 becomes 0.09124, 0.00060, -0.00046.
    expectVec(a->apc1, 0.09124, 0.00060, -0.00046, "L1 up, north, east");
    expectVec(a->apc2, 0.12006, -0.00010, -0.00062, "L2 up, north, east");
    // Rows step by 5 degrees of azimuth and columns by 5 degrees of zenith angle, so azimuth 180
    // and zenith 90 are row 180 / 5 = 36 and column 90 / 5 = 18. Row 72 is azimuth 360.
    EXPECT_DOUBLE_EQ(a->apv1[0][1], -0.28e-3);    // azimuth 0.0, zenith 5
    EXPECT_DOUBLE_EQ(a->apv1[1][4], -3.48e-3);    // azimuth 5.0, zenith 20
    EXPECT_DOUBLE_EQ(a->apv1[36][18], 14.38e-3);  // azimuth 180.0, zenith 90
    EXPECT_DOUBLE_EQ(a->apv2[0][1], -0.12e-3);
    EXPECT_DOUBLE_EQ(a->apv2[54][18], 10.15e-3);  // azimuth 270.0
    // Zero in both fields means no bounds: the lookup at MJD 55000 above still matched although
    // validUntil is 0.
    EXPECT_EQ(a->validFrom, 0.0);
    EXPECT_EQ(a->validUntil, 0.0);
    EXPECT_EQ(a->name[0], '\0');
}

TEST_F(AntexIgs05, ShortRowsRepeatTheirLastValue) {
    // LEIAT504GG SCIS: NOAZI only, zenith 0..80 (17 values); the last, 4.49 mm, fills columns 16..18.
    auto a = record();
    ASSERT_TRUE(s_reader->find("LEIAT504GG      SCIS", 55000, "", *a));
    expectVec(a->apc1, 0.08674, 0.00150, 0.00124, "L1");
    // With only a NOAZI row in the block, the same values must appear at each azimuth. Column 16
    // is zenith 80, the last one given; columns 17 and 18 are the filled ones.
    for (int r = 0; r < kApcvAzimuths; ++r) {
        EXPECT_DOUBLE_EQ(a->apv1[r][2], -1.12e-3) << r;
        for (int c = 16; c < kApcvZeniths; ++c) EXPECT_DOUBLE_EQ(a->apv1[r][c], 4.49e-3) << r << "," << c;
    }
}

TEST_F(AntexIgs05, RadomeFallback) {
    struct Case {
        const char* query;
        double up;  // mm, L1 up of the block that must answer
    };
    const Case cases[] = {
        {"LEIAR25.R3      LEIT", 161.73},  // its own block
        {"LEIAR25.R3      NONE", 162.23}, {"LEIAR25.R3 NONE", 162.23}, {"LEIAR25.R3", 162.23},
        {"LEIAR25.R3      SCIS", 162.23},  // no SCIS block: the antenna type alone
        {"TRM59800.00     SCIS", 0.0},     // has its own SCIS block (checked below)
    };
    for (const Case& c : cases) {
        auto a = record();
        ASSERT_TRUE(s_reader->find(c.query, 55000, "", *a)) << c.query;
        // An expected value of 0.0 marks a case whose offset is not compared here, only that the
        // lookup succeeds.
        if (c.up != 0.0) {
            EXPECT_DOUBLE_EQ(a->apc1[0], c.up * 1e-3) << c.query;
        }
    }
    // If the query with SCIS had fallen back to the plain antenna type, both records would be byte
    // for byte the same.
    auto own = record();
    auto plain = record();
    ASSERT_TRUE(s_reader->find("TRM59800.00     SCIS", 55000, "", *own));
    ASSERT_TRUE(s_reader->find("TRM59800.00", 55000, "", *plain));
    EXPECT_NE(std::memcmp(own.get(), plain.get(), sizeof(apcv_t)), 0);
}

TEST_F(AntexIgs05, SatelliteValidityWindows) {
    // G01 blocks: 1992-11-22..2008-10-16 (z 2201), 2008-10-23..2009-01-06 (z 2220), 2009-03-24.. (z 700).
    struct Case {
        const char* name;
        double mjd;
        bool found;
        double x, y, z;  // mm
    };
    // The dates fall inside the windows and in the gaps between them. 2008-10-20 lies between the
    // block ending on 10-16 and the one starting on 10-23, so nothing may match, and the nearest
    // block must not be used instead.
    const Case cases[] = {
        {"GPS01", cal2mjd(2000, 1, 1, 0, 0, 0), true, 279.0, 0.0, 2201.0},
        {"GPS01", cal2mjd(2008, 10, 16, 23, 59, 59.0), true, 279.0, 0.0, 2201.0},
        {"GPS01", cal2mjd(2008, 10, 20, 0, 0, 0), false, 0, 0, 0},
        {"GPS01", cal2mjd(2008, 12, 1, 0, 0, 0), true, 279.0, 0.0, 2220.0},
        {"GPS01", cal2mjd(2009, 2, 1, 0, 0, 0), false, 0, 0, 0},
        {"GPS01", cal2mjd(2010, 1, 1, 0, 0, 0), true, 0.0, 0.0, 700.0},
        {"GPS01", cal2mjd(1990, 1, 1, 0, 0, 0), false, 0, 0, 0},
        {"GPS07", cal2mjd(2008, 1, 14, 12, 0, 0), true, 279.0, 0.0, 2220.0},
        {"GPS07", cal2mjd(2008, 3, 15, 0, 0, 0), true, 0.0, 0.0, 700.0},
        {"GLO01", cal2mjd(2009, 12, 13, 0, 0, 0), true, 0.0, 0.0, 1944.4},
    };
    for (const Case& c : cases) {
        auto a = record();
        const bool found = s_reader->find(c.name, c.mjd, "", *a);
        EXPECT_EQ(found, c.found) << c.name << " at " << c.mjd;
        // A miss has no offsets to compare, but the record must still come back all zero.
        if (!found) {
            EXPECT_TRUE(allZero(*a));
            continue;
        }
        // Satellite offsets in file order.
        expectVec(a->apc1, c.x * 1e-3, c.y * 1e-3, c.z * 1e-3, std::string(c.name) + " L1");
        // In these cases the file gives the same offsets for both frequencies, so one triple
        // checks L1 and L2.
        expectVec(a->apc2, c.x * 1e-3, c.y * 1e-3, c.z * 1e-3, std::string(c.name) + " L2");
    }
    // The IIR-M G07 nadir pattern: 15 values 0..14 deg, the last (12.10 mm) repeated.
    auto g07 = record();
    ASSERT_TRUE(s_reader->find("GPS07", cal2mjd(2009, 1, 1, 0, 0, 0), "", *g07));
    // For satellites a column is one degree of nadir angle, so column 8 is 8 degrees, unlike the
    // 5-degree columns of receiver antennas. Column 18 lies past the last value in column 14 and
    // repeats it.
    EXPECT_DOUBLE_EQ(g07->apv1[0][0], 10.70e-3);
    EXPECT_DOUBLE_EQ(g07->apv1[40][8], -10.30e-3);
    EXPECT_DOUBLE_EQ(g07->apv2[72][18], 12.10e-3);
}

TEST_F(AntexIgs05, GpsTableIsKeyedByPrn) {
    const double mjd = cal2mjd(2008, 10, 20, 0, 0, 0);  // G01 has no valid block on this day
    // resolveGPS prints the PRNs without a calibration to stdout, and that text is compared below.
    testing::internal::CaptureStdout();
    // The bounds -1, -1 ask for the whole range of PRNs 1 to 32, and PRN n lands at index n - 1.
    const std::vector<apcv_t> table = s_reader->resolveGPS(mjd, -1, -1);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(table.size(), 32u);
    std::string missing;
    for (int prn = 1; prn <= 32; ++prn) {
        char name[8];
        std::snprintf(name, sizeof(name), "GPS%02d", prn);
        auto a = record();
        // The single lookup serves as the reference for the table. For a PRN with no valid block,
        // find leaves a zero record, and the table entry must be zero too.
        const bool found = s_reader->find(name, mjd, "", *a);
        if (!found) missing += " " + std::to_string(prn);
        EXPECT_EQ(std::memcmp(&table[prn - 1], a.get(), sizeof(apcv_t)), 0) << "PRN " << prn;
    }
    // The message is expected only when some PRN is without a block, so the day must really have
    // one.
    ASSERT_FALSE(missing.empty());
    // The two characters alone would also fit a list starting with PRN 10 to 19; the zero entry at
    // index 0 on the next line settles that it is PRN 1.
    EXPECT_EQ(missing.substr(0, 2), " 1");
    EXPECT_TRUE(allZero(table[0]));
    EXPECT_EQ(out,
              "ANTEXReader::resolveGPS:: no calibration valid at mjd=54759 for GPS PRN" + missing + "\n");
}

// ---------------------------------------------------------------------------------------------------
// Hand-written file: lookup rules

class AntexRules : public ::testing::Test {
  protected:
    // Unlike the IGS05 suite, each test gets its own freshly loaded reader.
    void SetUp() override { m_reader = loaded(kRules); }
    std::unique_ptr<rinex::ANTEXReader> m_reader;
    const double m_2010 = cal2mjd(2010, 1, 1, 0, 0, 0);
};

// The count is of blocks, not of names: two for GPS07, one for GLO01, two for TRM59800.00, and
// LEIAR25.R3 with and without LEIT make seven.
TEST_F(AntexRules, OneRecordPerBlock) { EXPECT_EQ(m_reader->size(), 7); }

TEST_F(AntexRules, SatelliteNoaziRowFillsEveryAzimuth) {
    auto a = record();
    ASSERT_TRUE(m_reader->find("GPS07", m_2010, "", *a));
    expectVec(a->apc1, 0.001, 0.002, 0.300, "L1 in file order");
    expectVec(a->apc2, 0.004, 0.005, 0.600, "L2 in file order (the G05 block is skipped)");
    for (int r = 0; r < kApcvAzimuths; ++r) {
        // The row gives 18 values, 1 to 18 mm, for columns 0 to 17. Column 18 has none of its own
        // and repeats 18 mm, which is checked after this loop.
        for (int c = 0; c < 18; ++c) {
            EXPECT_DOUBLE_EQ(a->apv1[r][c], (c + 1) * 1e-3) << r << "," << c;
            EXPECT_DOUBLE_EQ(a->apv2[r][c], -(c + 1) * 1e-3) << r << "," << c;
        }
        EXPECT_DOUBLE_EQ(a->apv1[r][18], 18e-3);
        EXPECT_DOUBLE_EQ(a->apv2[r][18], -18e-3);
    }
}

TEST_F(AntexRules, ValidityWindowsPickTheBlock) {
    struct Case {
        double mjd;
        bool found;
        double up;  // m, satellite z offset of L1
    };
    // Both ends of a window belong to it, and a block without an end date matches any later day,
    // even 1e9. NaN must match no block, not even the open-ended one.
    const Case cases[] = {
        {cal2mjd(1993, 5, 12, 0, 0, 0), false, 0},
        {cal2mjd(1993, 5, 13, 0, 0, 0), true, 2.220},             // VALID FROM is inclusive
        {cal2mjd(2008, 1, 14, 23, 59, 59.9999999), true, 2.220},  // and so is VALID UNTIL
        {cal2mjd(2008, 2, 1, 0, 0, 0), false, 0},                 // between the two blocks
        {cal2mjd(2008, 3, 15, 0, 0, 0), true, 0.300},             // VALID FROM only: open-ended
        {1e9, true, 0.300},
        {std::numeric_limits<double>::quiet_NaN(), false, 0},
    };
    for (const Case& c : cases) {
        auto a = record();
        EXPECT_EQ(m_reader->find("GPS07", c.mjd, "", *a), c.found) << c.mjd;
        // Misses are checked as well: their expected value is 0, since find leaves no offsets
        // behind.
        EXPECT_DOUBLE_EQ(a->apc1[2], c.up) << c.mjd;
    }
    // The earlier block has an L1 row of three values and no L2 block.
    auto a = record();
    ASSERT_TRUE(m_reader->find("GPS07", cal2mjd(2000, 1, 1, 0, 0, 0), "", *a));
    // The row holds -0.80, -0.90, -0.90, so columns 3 to 18 repeat -0.90 mm. The absent L2 block
    // must stay zero and not borrow the L1 values.
    EXPECT_DOUBLE_EQ(a->apv1[10][18], -0.9e-3);
    EXPECT_DOUBLE_EQ(a->apc2[2], 0.0);
    EXPECT_DOUBLE_EQ(a->apv2[10][18], 0.0);
}

TEST_F(AntexRules, GlonassBlockTakesR01AndR02) {
    auto a = record();
    ASSERT_TRUE(m_reader->find("GLO01", m_2010, "", *a));
    expectVec(a->apc1, -0.545, 0.0, 2.3, "R01");
    expectVec(a->apc2, -0.545, 0.0, 2.4, "R02");
    EXPECT_DOUBLE_EQ(a->apv1[5][18], 1.5e-3);
    EXPECT_DOUBLE_EQ(a->apv2[5][18], 2.5e-3);
}

TEST_F(AntexRules, ReceiverNamesNormaliseToOneBlock) {
    const char* queries[] = {"TRM59800.00     NONE", "TRM59800.00 NONE", "TRM59800.00", " TRM59800.00  ",
                             "TRM59800.00     SCIS"};
    // Blanks do not matter and NONE means the same as no radome. This file has no SCIS block for
    // the antenna, so that query falls back to the antenna type. With two blocks of one name, the
    // earlier in the file answers.
    for (const char* q : queries) {
        auto a = record();
        ASSERT_TRUE(m_reader->find(q, m_2010, "", *a)) << q;
        // First block of the name (the later duplicate holds 11 mm everywhere); up, north, east.
        expectVec(a->apc1, 0.066, 0.0011, 0.0022, q);
        expectVec(a->apc2, 0.057, -0.0012, 0.0033, q);
    }
    EXPECT_TRUE(m_reader->find("TRM59800.00", 0.0, "", *record()));  // no bounds: valid from MJD 0 on
    EXPECT_FALSE(m_reader->find("TRM59800.00", -1.0, "", *record()));
}

TEST_F(AntexRules, AzimuthRowsLandInTheirRows) {
    auto a = record();
    ASSERT_TRUE(m_reader->find("TRM59800.00", m_2010, "", *a));
    struct Case {
        int row;
        double l1, l2;  // mm in column 0; column c holds value + c
    };
    // The row is the azimuth divided by 5 and rounded to the nearest: 2.4 / 5 = 0.48 gives row 0,
    // and 357.6 / 5 = 71.52 gives row 72, which is why row 71 keeps the NOAZI values. An azimuth
    // row replaces NOAZI in its own row only.
    const Case cases[] = {
        {0, 100, 0},                   // 2.4 deg -> row 0; L2 keeps NOAZI
        {1, 0, 0},                     // not reached by the 90-degree rows: NOAZI
        {18, 200, 0},                  // 90 deg
        {36, 300, 0},                  // 180 deg
        {54, 400, 0},                  // 270 deg
        {71, 0, 0},   {72, 500, 600},  // 357.6 deg and 360.0 deg
    };
    for (const Case& c : cases) {
        for (int col = 0; col < kApcvZeniths; ++col) {
            EXPECT_DOUBLE_EQ(a->apv1[c.row][col], (c.l1 + col) * 1e-3) << c.row << "," << col;
            // Zero in l2 marks a row where L2 has no azimuth values of its own. L1 needs no such
            // case, because its NOAZI row is 0, 1, 2 ... and fits the common formula with l1 = 0.
            const double l2 = c.l2 == 0 ? -col : c.l2 + col;  // NOAZI of L2 is 0, -1, -2 ...
            EXPECT_DOUBLE_EQ(a->apv2[c.row][col], l2 * 1e-3) << c.row << "," << col;
        }
    }
}

TEST_F(AntexRules, RadomeFallbackAndWindow) {
    struct Case {
        const char* query;
        double mjd;
        double up, north, east;  // m
    };
    // The LEIT block is valid in 2009 but no longer in 2011, so the same query then answers with
    // the plain antenna type. The fallback thus depends on the date as well as on the name, and a
    // query without the blank between type and radome behaves the same.
    const Case cases[] = {
        {"LEIAR25.R3      LEIT", cal2mjd(2009, 1, 1, 0, 0, 0), 0.16173, 0.00017, 0.00010},
        {"LEIAR25.R3      LEIT", cal2mjd(2011, 1, 1, 0, 0, 0), 0.16223, 0.00041, 0.00011},
        {"LEIAR25.R3LEIT", cal2mjd(2011, 1, 1, 0, 0, 0), 0.16223, 0.00041, 0.00011},
        {"LEIAR25.R3", cal2mjd(2009, 1, 1, 0, 0, 0), 0.16223, 0.00041, 0.00011},
    };
    for (const Case& c : cases) {
        auto a = record();
        ASSERT_TRUE(m_reader->find(c.query, c.mjd, "", *a)) << c.query;
        expectVec(a->apc1, c.up, c.north, c.east, c.query);
    }
}

TEST_F(AntexRules, NoMatchLeavesOutZero) {
    // The empty string and "AB" are shorter than a four-character radome code, so a lookup that
    // splits one off must cope with them.
    const char* queries[] = {"NOSUCHANT       NONE", "GPS08", "GLO02", "", "AB"};
    for (const char* q : queries) {
        auto a = record();
        // The record is filled with a non-zero pattern first, so the zero check below proves that
        // find clears it on a miss; a fresh record would be zero anyway.
        std::memset(static_cast<void*>(a.get()), 0x5a, sizeof(apcv_t));
        EXPECT_FALSE(m_reader->find(q, m_2010, "", *a)) << q;
        EXPECT_TRUE(allZero(*a)) << q;
    }
}

TEST_F(AntexRules, GpsTableRanges) {
    struct Case {
        int first, last;
        std::size_t size;
        int prn7;  // index of PRN 7, -1 when outside
    };
    // Bounds are cut to 1..32, so 0..40 gives all 32 entries, and a reversed or outside range
    // gives none. An entry's index is its PRN less the first one: PRN 7 is at 6 in the full table
    // and at 0 in 7..7, while 8..32 has 25 entries without it.
    const Case cases[] = {
        {-1, -1, 32, 6}, {0, 40, 32, 6}, {7, 7, 1, 0}, {5, 3, 0, -1}, {8, 32, 25, -1}, {33, 33, 0, -1},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        const std::vector<apcv_t> t = m_reader->resolveGPS(m_2010, c.first, c.last);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(t.size(), c.size) << c.first << ".." << c.last;
        for (std::size_t k = 0; k < t.size(); ++k) {
            if (static_cast<int>(k) == c.prn7) {
                EXPECT_DOUBLE_EQ(t[k].apc1[2], 0.3);
            } else {
                EXPECT_TRUE(allZero(t[k])) << k;
            }
        }
        // Only the range 7..7 has one entry, and PRN 7 has a calibration on this day, so nothing
        // may be printed.
        if (c.size == 1) {
            EXPECT_EQ(out, "");
        }
    }
    testing::internal::CaptureStdout();
    // PRN 7 has a block and must be left out of the list of missing ones.
    m_reader->resolveGPS(m_2010, 6, 9);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ANTEXReader::resolveGPS:: no calibration valid at mjd=55197 for GPS PRN 6 8 9\n");
}

TEST(AntexFiles, CrlfFileReadsLikeLf) {
    const std::string path = writeTempFile("rules_crlf.atx", toCrlf(readFile(kRules)));
    auto lf = loaded(kRules);
    auto crlf = loaded(path);
    ASSERT_EQ(crlf->size(), lf->size());
    const char* names[] = {"GPS07", "GLO01", "TRM59800.00", "LEIAR25.R3", "LEIAR25.R3 LEIT"};
    // The dates select different blocks: 2000 the earlier GPS07 block, 2009 the LEIT block, 60000
    // the open-ended ones. Misses must agree between the two files too.
    for (const double mjd : {cal2mjd(2000, 1, 1, 0, 0, 0), cal2mjd(2009, 1, 1, 0, 0, 0), 60000.0}) {
        for (const char* n : names) {
            auto a = record();
            auto b = record();
            EXPECT_EQ(lf->find(n, mjd, "", *a), crlf->find(n, mjd, "", *b)) << n;
            EXPECT_EQ(std::memcmp(a.get(), b.get(), sizeof(apcv_t)), 0) << n;
        }
    }
}

TEST(AntexFiles, MissingFile) {
    rinex::ANTEXReader r;
    expectOpenRefused(r, "none.atx", "ANTEX file not found : ");
    // Calling load after a refused open is allowed and leaves the reader empty.
    r.load();
    EXPECT_EQ(r.size(), 0);
    EXPECT_FALSE(r.find("GPS01", 55000, "", *record()));
}

TEST(AntexFiles, NoAntennaBlocks) {
    const std::string path =
        writeTempFile("empty.atx",
                      "     1.4            M                                       ANTEX "
                      "VERSION / SYST\n                                                    "
                      "        END OF HEADER\n");
    auto r = loaded(path);
    EXPECT_EQ(r->size(), 0);
    testing::internal::CaptureStdout();
    const std::vector<apcv_t> t = r->resolveGPS(55000, -1, -1);
    testing::internal::GetCapturedStdout();
    // The table keeps its full size when there is nothing to fill it with, so callers can index it
    // by PRN without a check.
    ASSERT_EQ(t.size(), 32u);
    for (const apcv_t& a : t) EXPECT_TRUE(allZero(a));
}

TEST(AntexFiles, HeaderLineTooLongAndNamelessBlock) {
    // ANTEX labels start after 60 characters of data, so each line here is padded to that width: "
    // G01" takes 6 characters and 54 blanks follow.
    const std::string end = std::string(60, ' ') + "END OF HEADER\n";
    const std::string block = std::string(60, ' ') + "START OF ANTENNA\n   G01" + std::string(54, ' ') +
                              "START OF FREQUENCY\n      1.00      2.00      3.00" + std::string(30, ' ') +
                              "NORTH / EAST / UP\n   NOAZI    1.00\n";
    {
        // A header line over 127 characters: no block is read.
        rinex::ANTEXReader r;
        const std::string path = writeTempFile("longhead.atx", std::string(130, 'C') + "\n" + end + block);
        ASSERT_TRUE(r.open(path));
        testing::internal::CaptureStderr();
        r.load();
        EXPECT_NE(testing::internal::GetCapturedStderr().find(path + " line 1: header line longer than 127"),
                  std::string::npos);
        // The end of the header and a complete-looking block follow the long line, yet reading
        // stopped before them.
        EXPECT_EQ(r.size(), 0);
    }
    {
        // A block without TYPE / SERIAL NO has no name: neither "" nor a 4-character query finds it.
        auto r = loaded(writeTempFile("nameless.atx", end + block));
        EXPECT_EQ(r->size(), 1);
        // Dropping a four-character radome from "ABCD" or "NONE" leaves an empty name, which must
        // not match the empty name of this block.
        for (const char* q : {"", "ABCD", "NONE", " "}) EXPECT_FALSE(r->find(q, 55000, "", *record())) << q;
    }
}

TEST(AntexFiles, ReadLineRows) {
    rinex::ANTEXReader r;
    double row[kApcvZeniths];
    // The return value is the number of values on the line, not counting the leading NOAZI or
    // azimuth. Values are converted to metres, and the last one fills the rest of the row.
    EXPECT_EQ(r.readLine("   NOAZI    1.00   -2.50", row), 2);
    EXPECT_DOUBLE_EQ(row[0], 1e-3);
    for (int c = 1; c < kApcvZeniths; ++c) EXPECT_DOUBLE_EQ(row[c], -2.5e-3);
    std::string many = "  90.0";
    for (int i = 0; i < 25; ++i) many += " " + std::to_string(i);
    // Of the 25 values only the first 19 fit the row; the others are dropped, so column 18 holds
    // value 18 and not 24.
    EXPECT_EQ(r.readLine(many.c_str(), row), 19);
    EXPECT_DOUBLE_EQ(row[18], 18e-3);
    // A row without values has nothing to repeat and is refused, as is a token that is not a
    // number.
    EXPECT_THROW(r.readLine("   NOAZI", row), std::invalid_argument);
    EXPECT_THROW(r.readLine("   NOAZI   1.0  x", row), std::invalid_argument);
}

// A body line of the hand-written file replaced by a bad one makes load throw with file and line.
TEST(AntexFiles, MalformedLinesNameFileAndLine) {
    const std::string rules = readFile(kRules);
    struct Case {
        const char* good;  // text of the line to replace (first occurrence)
        const char* bad;
        bool outOfRange;
    };
    // The flag tells which exception is expected: 1e999 is a well-formed number too large for a
    // double and gives out_of_range, the other lines give invalid_argument. A missing third offset
    // is an error and not a zero.
    const Case cases[] = {
        {"   NOAZI    1.00    2.00", "   NOAZI    1.0x    2.00", false},
        {"   NOAZI   -0.80   -0.90   -0.90", "   NOAZI", false},
        {"     2.4  100.00", "     abc  100.00", false},
        {"    90.0  200.00", "     nan  200.00", false},
        {"    90.0  200.00", "   1e999  200.00", true},
        {"      1.00      2.00    300.00", "      1.00      2.00          ", false},
        {"  1993     5    13     0     0    0.0000000", "  1993     5    1x     0     0    0.0000000", false},
        {"   -545.00      0.00   2300.00", "   -545.00      0.00   2300.0.0", false},
    };
    for (const Case& c : cases) {
        std::string text = rules;
        const std::size_t at = text.find(c.good);
        ASSERT_NE(at, std::string::npos) << c.good;
        text.replace(at, std::strlen(c.good), c.bad);
        // The line number is one more than the newlines before the replaced text. The replacement
        // holds no newline, so the number is the same in the written file.
        const long line = 1 + static_cast<long>(std::count(text.begin(), text.begin() + at, '\n'));
        const std::string path = writeTempFile("bad.atx", text);
        rinex::ANTEXReader r;
        ASSERT_TRUE(r.open(path));
        expectLoadRefused([&] { r.load(); }, c.outOfRange, path + " line " + std::to_string(line) + ": ",
                          c.bad);
    }
}

TEST(AntexFiles, RecordsBeforeAnErrorStay) {
    std::string text = readFile(kRules);
    const std::string good = "   NOAZI   -0.80   -0.90   -0.90";  // second block
    text.replace(text.find(good), good.size(), "   NOAZI   -0.80   bad");
    rinex::ANTEXReader r;
    ASSERT_TRUE(r.open(writeTempFile("bad.atx", text)));
    EXPECT_THROW(r.load(), std::invalid_argument);
    // The block whose line was refused is not kept. The first block is the open-ended GPS07 one,
    // so the lookup at 60000 still succeeds.
    EXPECT_EQ(r.size(), 1);
    EXPECT_TRUE(r.find("GPS07", 60000, "", *record()));
}

TEST(AntexFiles, LongLineStopsReadingWithAMessage) {
    std::string text = readFile(kRules);
    const std::string good = "     2.4  100.00";
    // The inserted line has 8 + 600 + 3 = 611 characters, over the limit of 511. It sits among the
    // rows of the fourth block. Unlike a malformed number, it ends the reading with a message and
    // no exception.
    text.insert(text.find(good), "   NOAZI" + std::string(600, ' ') + "1.0\n");
    const std::string path = writeTempFile("long.atx", text);
    rinex::ANTEXReader r;
    ASSERT_TRUE(r.open(path));
    testing::internal::CaptureStderr();
    r.load();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(path + " line "), std::string::npos) << err;
    EXPECT_NE(err.find("longer than 511"), std::string::npos) << err;
    // Blocks 1-3 and the receiver block under construction.
    EXPECT_EQ(r.size(), 4);
}

// Validity dates outside the years 1900..2500 or off the calendar are refused with file and line (a
// year of INT_MIN reached the calendar conversion before); the conversion itself takes any int.
TEST(AntexFiles, ValidityDateOutsideTheCalendar) {
    const std::string head =
        std::string(60, ' ') + "END OF HEADER\n" + std::string(60, ' ') + "START OF ANTENNA\n";
    const char* dates[] = {"-2147483648 1 1 0 0 0", "2147483647 12 31 0 0 0", "1899 12 31 0 0 0",
                           "2501 1 1 0 0 0",        "2010 13 1 0 0 0",        "2010 0 1 0 0 0",
                           "2010 1 0 0 0 0",        "2010 1 1 25 0 0",        "2010 1 1 0 61 0",
                           "2010 1 1 0 0 -1",       "2010 1 1 0 0 nan"};
    for (const char* date : dates) {
        char line[128];
        // Padding to 60 characters puts the label where the reader looks for it, however long the
        // date text is.
        std::snprintf(line, sizeof(line), "%-60sVALID FROM\n", date);
        const std::string path = writeTempFile("date.atx", head + line);
        rinex::ANTEXReader r;
        ASSERT_TRUE(r.open(path));
        try {
            r.load();
            ADD_FAILURE() << date << " accepted";
        } catch (const std::out_of_range& e) {
            EXPECT_NE(std::string(e.what()).find(path + " line 3: "), std::string::npos) << e.what();
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(path + " line 3: "), std::string::npos) << e.what();
        }
    }
    EXPECT_TRUE(std::isfinite(cal2mjd(std::numeric_limits<int>::min(), 1, 1, 0, 0, 0)));
    EXPECT_EQ(cal2mjd(1900, 1, 1, 0, 0, 0), 15020.0);  // the edges of the range still read
    // Hour 24, minute 60 and second 61 are simply added up: 24 hours make a day, 60 minutes 1/24
    // of a day, and 61 seconds 61/86400.
    EXPECT_DOUBLE_EQ(cal2mjd(2500, 12, 31, 24, 60, 61), 234530.0 + 1 + 1.0 / 24 + 61.0 / 86400);
}

// A file may ask for little memory per line: antenna blocks without variations hold no tables, and
// what one file may hold is bounded (blocks, tables) with a message naming file and line.
TEST(AntexFiles, ManyBlocksAndTablesAreBounded) {
    const std::string end = std::string(60, ' ') + "END OF HEADER\n";
    const std::string start = std::string(60, ' ') + "START OF ANTENNA\n";
    // This is the peak of the process so far and never falls, so the difference taken at the end
    // shows only growth beyond what earlier tests had already reached.
    const auto maxRss = [] {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return u.ru_maxrss;  // kB
    };
    const long before = maxRss();
    {
        std::string text = end;
        // Reserving the full length avoids repeated regrowth of the text, whose old and new
        // buffers would add to the measured peak.
        text.reserve(end.size() + (rinex::ANTEXReader::kMaxBlocks + 1) * start.size());
        for (long i = 0; i <= rinex::ANTEXReader::kMaxBlocks; ++i) text += start;
        const std::string path = writeTempFile("blocks.atx", text);
        rinex::ANTEXReader r;
        ASSERT_TRUE(r.open(path));
        testing::internal::CaptureStderr();
        r.load();
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "ANTEXReader::load:: " + path + " line " +
                      std::to_string(rinex::ANTEXReader::kMaxBlocks + 2) +
                      ": more than 100000 antenna blocks, reading stopped\n");
        EXPECT_EQ(r.size(), rinex::ANTEXReader::kMaxBlocks);
    }
    {
        // A block is seven lines long and holds two tables, one for G01 and one for G02. It breaks
        // off after the last row, and the next START OF ANTENNA follows directly.
        const std::string block = start + "BLOCK IIA           G01" + std::string(37, ' ') +
                                  "TYPE / SERIAL NO\n   G01" + std::string(54, ' ') +
                                  "START OF FREQUENCY\n   NOAZI    1.00    2.00\n   G01" +
                                  std::string(54, ' ') + "END OF FREQUENCY\n   G02" + std::string(54, ' ') +
                                  "START OF FREQUENCY\n   NOAZI    3.00\n";
        std::string text = end;
        for (long i = 0; i < rinex::ANTEXReader::kMaxTables / 2 + 1; ++i) text += block;
        const std::string path = writeTempFile("tables.atx", text);
        rinex::ANTEXReader r;
        ASSERT_TRUE(r.open(path));
        testing::internal::CaptureStderr();
        r.load();
        // The header is one line, then come 5000 blocks of seven lines with 10000 tables. The next
        // table begins at the NOAZI row, the fourth line of block 5001: 1 + 35000 + 4 = 35005.
        const long line = 1 + 7 * (rinex::ANTEXReader::kMaxTables / 2) + 4;
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "ANTEXReader::load:: " + path + " line " + std::to_string(line) +
                      ": more than 10000 calibration tables, reading stopped\n");
        // The block being read when the limit was hit still counts, hence one more than the full
        // blocks.
        EXPECT_EQ(r.size(), rinex::ANTEXReader::kMaxTables / 2 + 1);
        const std::unique_ptr<apcv_t> out = record();
        // Blocks read before the stop stay usable: the two values 1 and 2 mm fill the L1 rows, and
        // the single L2 value of 3 mm fills its whole table.
        ASSERT_TRUE(r.find("GPS01", 55000, "", *out));
        EXPECT_DOUBLE_EQ(out->apv1[72][0], 1e-3);
        EXPECT_DOUBLE_EQ(out->apv1[0][18], 2e-3);
        EXPECT_DOUBLE_EQ(out->apv2[36][5], 3e-3);
    }
    // Loose: far below the 2.2 GB that 22 kB per block would take.
    EXPECT_LT(maxRss() - before, 600L * 1024);
}

TEST(AntexFiles, TruncatedAndGarbageFiles) {
    const std::string igs = readFile(kIgs05);
    ASSERT_FALSE(igs.empty()) << "missing shared data file " << kIgs05;
    // Cut in the middle of a grid row of the 10th block.
    std::size_t at = 0;
    // Each search starts one character past the last hit, so ten rounds end at the tenth block.
    for (int i = 0; i < 10; ++i) at = igs.find("START OF ANTENNA", at + 1);
    // Twenty characters from the start of NOAZI is past the label but still within the row's
    // numbers.
    at = igs.find("NOAZI", at) + 20;
    {
        rinex::ANTEXReader r;
        ASSERT_TRUE(r.open(writeTempFile("cut.atx", igs.substr(0, at))));
        testing::internal::CaptureStderr();
        r.load();
        EXPECT_NE(testing::internal::GetCapturedStderr().find("file ends inside an antenna block"),
                  std::string::npos);
        // A file that just ends keeps its last, unfinished block, whereas a malformed line
        // discards the block it is in.
        EXPECT_EQ(r.size(), 10);
    }
    {
        // Cut inside the header.
        rinex::ANTEXReader r;
        ASSERT_TRUE(r.open(writeTempFile("head.atx", igs.substr(0, 500))));
        testing::internal::CaptureStderr();
        r.load();
        EXPECT_NE(testing::internal::GetCapturedStderr().find("no END OF HEADER"), std::string::npos);
        EXPECT_EQ(r.size(), 0);
    }
    {
        rinex::ANTEXReader r;
        ASSERT_TRUE(r.open(writeTempFile("junk.atx", garbage(5000))));
        testing::internal::CaptureStderr();
        r.load();
        // Which check stops the reading depends on the junk, so only the presence of a message is
        // required, not its wording.
        EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
        EXPECT_EQ(r.size(), 0);
    }
}

}  // namespace
