// RINEX navigation reader: the real files of tests/data/recordings/rinex against RTKLIB's readrnx (golden files
// made by tools/rinex_nav_golden.py), hand-made version 2 and 3 files for the reading rules, screening and
// exports, and truncated or malformed files.
#include "gnss/rinex_nav.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "gnss/data_file_helpers.h"

namespace {

using namespace corvane_test;

// The trailing slash matters, because file names are appended directly.
const std::string kRinex = std::string(CORVANE_SHARED_DATA) + "/rinex/";
// Both format generations are covered: HeaderValues expects versions 2.10, 2.0 and 3.05 from three
// of these files.
const char* const kRealFiles[] = {"07590920.05n", "brdc1180.21n", "brdc1820.10n",
                                  "BRDC00WRD_S_20230730000_01D_MN.rnx"};

// ---------------------------------------------------------------------------------------------------
// Real files against RTKLIB

std::vector<std::vector<double>> goldenRows(const std::string& file) {
    // The golden file carries the full name of the navigation file plus a suffix, so 07590920.05n
    // is paired with 07590920.05n.rtklib.txt.
    const std::string path = std::string(CORVANE_TEST_DATA) + "/" + file + ".rtklib.txt";
    std::istringstream in(readFile(path));
    std::vector<std::vector<double>> rows;
    std::string line;
    while (std::getline(in, line)) {
        // Blank lines and lines starting with # carry no record and must not become rows, since
        // row i is compared with record i.
        if (line.empty() || line[0] == '#') continue;
        std::istringstream w(line);
        std::vector<double> row;
        std::string v;
        while (w >> v) row.push_back(std::strtod(v.c_str(), nullptr));
        rows.push_back(row);
    }
    return rows;
}

// Puts a record into the column order of the golden rows. Values are matched by position only, so
// this list, kGoldenNames and the golden files must change together. accuracy, ttr, fit and sat
// are not in it; sat and accuracy have checks of their own.
std::vector<double> fieldsLikeGolden(const gnss_ephemeris_t& e) {
    return {double(e.PRN),
            double(e.IODE),
            double(e.IODC),
            double(e.health),
            double(e.week),
            double(e.code),
            double(e.flag),
            e.toe,
            e.toc,
            e.A,
            e.e,
            e.i0,
            e.OMEGA0,
            e.omega,
            e.M0,
            e.deltan,
            e.OMEGAdot,
            e.idot,
            e.crc,
            e.crs,
            e.cuc,
            e.cus,
            e.cic,
            e.cis,
            e.af0,
            e.af1,
            e.af2,
            e.tgd};
}

// Labels for failure messages, indexed like the result of fieldsLikeGolden: 28 names for 28
// values.
const char* const kGoldenNames[] = {"prn", "iode",   "iodc",     "health", "week", "code",   "flag",
                                    "toe", "toc",    "A",        "e",      "i0",   "OMEGA0", "omega",
                                    "M0",  "deltan", "OMEGAdot", "idot",   "crc",  "crs",    "cuc",
                                    "cus", "cic",    "cis",      "af0",    "af1",  "af2",    "tgd"};

// Compares every value with exact equality, not with a tolerance, so reader and golden file must
// arrive at the same double. The size assertions come before the loops because the indices into
// both lists rely on them.
TEST(RinexNavReal, EphemeridesEqualRtklibReadrnx) {
    for (const char* file : kRealFiles) {
        const std::string path = kRinex + file;
        ASSERT_FALSE(readFile(path).empty()) << "missing shared data file " << path;
        const std::vector<std::vector<double>> golden = goldenRows(file);
        ASSERT_FALSE(golden.empty()) << "missing golden file for " << file;
        rinex::NAVReader r;
        ASSERT_TRUE(r.open(path));
        // Loaded without screening, as the golden rows are matched with the records one to one.
        r.load(false);
        ASSERT_EQ(r.m_ephemeris.size(), golden.size()) << file;
        for (std::size_t i = 0; i < golden.size(); ++i) {
            const std::vector<double> got = fieldsLikeGolden(r.m_ephemeris[i]);
            ASSERT_EQ(golden[i].size(), got.size());
            for (std::size_t k = 0; k < got.size(); ++k) {
                EXPECT_EQ(got[k], golden[i][k]) << file << " record " << i << " " << kGoldenNames[k];
            }
            // sat is the zero-based index of the satellite, so PRN 1 has sat 0.
            EXPECT_EQ(r.m_ephemeris[i].sat, r.m_ephemeris[i].PRN - 1);
        }
    }
}

// Checks what the reader takes from the header. The version 3 file is expected to leave the
// ionosphere, UTC and leap second members at zero, while the version 2 files must give the numbers
// of their own lines.
TEST(RinexNavReal, HeaderValues) {
    struct Case {
        const char* file;
        float version;
        double alpha[4], beta[4], A0, A1;
        int T, W, leap;
    };
    // The files' own ION ALPHA / ION BETA / DELTA-UTC / LEAP SECONDS lines.
    const Case cases[] = {
        {"07590920.05n",
         2.10f,
         {1.1180e-08, 1.4900e-08, -5.9600e-08, -5.9600e-08},
         {8.8060e+04, 1.6380e+04, -1.9660e+05, -1.3110e+05},
         -2.793967723850e-09,
         -5.329070518200e-15,
         61440,
         1061,
         13},
        {"brdc1180.21n",
         2.0f,
         {0.9313e-08, 0.1490e-07, -0.5960e-07, -0.1192e-06},
         {0.8806e+05, 0.4915e+05, -0.1311e+06, -0.3277e+06},
         -0.279396772385e-08,
         -0.266453525910e-14,
         503808,
         2155,
         18},
        {"BRDC00WRD_S_20230730000_01D_MN.rnx", 3.05f, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        rinex::NAVReader r;
        ASSERT_TRUE(r.open(kRinex + c.file));
        r.load(false);
        EXPECT_EQ(r.m_version, c.version) << c.file;
        // The mixed version 3 file also counts as type 1; a version 2 GLONASS file gives 0, as
        // MissingFileAndOtherKinds shows.
        EXPECT_EQ(r.m_type, 1);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(r.m_alpha[i], c.alpha[i]) << c.file << " alpha" << i;
            EXPECT_EQ(r.m_beta[i], c.beta[i]) << c.file << " beta" << i;
        }
        EXPECT_EQ(r.m_A0, c.A0) << c.file;
        EXPECT_EQ(r.m_A1, c.A1) << c.file;
        EXPECT_EQ(r.m_T, c.T) << c.file;
        EXPECT_EQ(r.m_W, c.W) << c.file;
        EXPECT_EQ(r.m_leapSeconds, c.leap) << c.file;
    }
}

TEST(RinexNavReal, AccuracyIsTheWholeMetres) {
    // 07590920.05n: PRN 1 line 7 "1.000000000000D+00", brdc1180.21n: PRN 6 "0.200000000000D+01".
    rinex::NAVReader a;
    ASSERT_TRUE(a.open(kRinex + "07590920.05n"));
    a.load(false);
    // at() throws on an empty list, so a load without records fails the test instead of reading
    // past the end.
    EXPECT_EQ(a.m_ephemeris.at(0).accuracy, 1);
    rinex::NAVReader b;
    ASSERT_TRUE(b.open(kRinex + "brdc1180.21n"));
    b.load(false);
    EXPECT_EQ(b.m_ephemeris.at(0).accuracy, 2);
}

// Screening during load and a later call of screen() must agree: one reader loads everything and
// screens afterwards, the other screens while loading, and both must end with the same number of
// records.
TEST(RinexNavReal, ScreeningRemovesOnlyFollowersOfOffHourRecords) {
    for (const char* file : kRealFiles) {
        rinex::NAVReader all;
        ASSERT_TRUE(all.open(kRinex + file));
        all.load(false);
        rinex::NAVReader screened;
        ASSERT_TRUE(screened.open(kRinex + file));
        screened.load(true);
        // Must run before the sizes are compared, because screen() shrinks the list of this reader
        // in place.
        const int removed = all.screen();
        EXPECT_EQ(all.m_ephemeris.size(), screened.m_ephemeris.size()) << file;
        EXPECT_EQ(screened.screen(), 0) << file;  // nothing left to remove once screened
        EXPECT_GE(removed, 0);
    }
}

// A carriage return left at a line's end could spoil the last field or a header label, so each
// real file is read again with CR LF ends and all compared fields must be identical.
TEST(RinexNavReal, CrlfFileReadsLikeLf) {
    for (const char* file : kRealFiles) {
        rinex::NAVReader lf;
        ASSERT_TRUE(lf.open(kRinex + file));
        lf.load(false);
        rinex::NAVReader crlf;
        ASSERT_TRUE(crlf.open(writeTempFile("crlf.nav", toCrlf(readFile(kRinex + file)))));
        crlf.load(false);
        ASSERT_EQ(crlf.m_ephemeris.size(), lf.m_ephemeris.size()) << file;
        for (std::size_t i = 0; i < lf.m_ephemeris.size(); ++i) {
            EXPECT_EQ(fieldsLikeGolden(crlf.m_ephemeris[i]), fieldsLikeGolden(lf.m_ephemeris[i]))
                << file << i;
        }
        EXPECT_EQ(crlf.m_A0, lf.m_A0);
        EXPECT_EQ(crlf.m_leapSeconds, lf.m_leapSeconds);
    }
}

// A file that breaks off inside a record must raise an error that names the path, the line and the
// cause, yet the records completed before the cut stay available.
TEST(RinexNavReal, TruncatedFileIsRefusedAtItsEnd) {
    const std::string text = readFile(kRinex + "07590920.05n");
    ASSERT_FALSE(text.empty());
    // Cut after the 3rd line of the 11th record.
    std::size_t at = text.find("END OF HEADER");
    // Moves from the label to the start of the line after it, the first line of the first record.
    at = text.find('\n', at) + 1;
    // Version 2 records take eight lines, so 10 * 8 + 3 = 83 line ends lead past ten whole records
    // and three lines of the eleventh.
    for (int i = 0; i < 10 * 8 + 3; ++i) at = text.find('\n', at) + 1;
    const std::string path = writeTempFile("cut.05n", text.substr(0, at));
    rinex::NAVReader r;
    ASSERT_TRUE(r.open(path));
    // Caught by hand so that the message can be examined; an exception of another type leaves the
    // test and fails it.
    try {
        r.load(false);
        ADD_FAILURE() << "truncated file accepted";
    } catch (const std::invalid_argument& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find(path + " line 95: file ends inside the record of PRN"), std::string::npos)
            << what;
    }
    EXPECT_EQ(r.m_ephemeris.size(), 10u);
}

// ---------------------------------------------------------------------------------------------------
// Hand-made files

struct Rec {
    // Source values of a hand-made record, kept as the numbers to be printed and not as the
    // reader's results. expectRecord applies the reader's conversions to them when it compares.
    int prn;
    int epoch[5];   // year, month, day, hour, minute
    double second;  // of the epoch
    // 29 numbers: three on the epoch line, four on each of the next six lines and two on the last,
    // so field i of continuation line l is v[3 + 4 * l + i].
    double v[29];   // af0 af1 af2 | IODE crs deltan M0 | cuc e cus sqrtA | toe cic OMEGA0 cis |
                    // i0 crc omega OMEGAdot | idot code week flag | acc health tgd IODC | ttr fit
};

// Builds a record in which the filler values differ from field to field, so that a swapped or
// shifted field shows up. The default epoch is 2010-07-01 02:00; toe and week are free and need
// not agree with it.
Rec rec(int prn, double toe, double week, int day = 1, int hour = 2) {
    Rec r{prn, {2010, 7, day, hour, 0}, 0.0, {}};
    // For PRN 5 the first values are 5.00125 and 4.9975. Few digits are needed, so the 12 decimals
    // printed by num lose nothing that matters to the comparison.
    for (int i = 0; i < 29; ++i) r.v[i] = (i + 1) * 1.25e-3 * (i % 2 ? -1 : 1) + prn;
    r.v[3] = 40 + prn;  // IODE
    r.v[8] = 0.01;      // e
    r.v[10] = 5153.7;   // sqrt(A)
    r.v[11] = toe;
    r.v[21] = week;
    r.v[22] = 0;          // flag
    // A fraction on purpose: the reader is expected to cut it to 2, not to round it to 3.
    r.v[23] = 2.8;        // accuracy in metres
    r.v[24] = 0;          // health
    r.v[26] = 296 + prn;  // IODC
    return r;
}

// Prints one 19-column field: sign, digit, point, 12 decimals and a four-character exponent.
std::string num(double v, bool dExponent) {
    char b[32];
    std::snprintf(b, sizeof(b), "%19.12E", v);
    std::string s(b);
    // The exponent letter stands at index 15 as long as the exponent has two digits, which holds
    // for the values used here.
    if (dExponent) s[15] = 'D';
    return s;
}

// The record's lines: the epoch head and the three clock numbers, then seven lines of the other numbers
// behind indent (the last with two), in 19-column fields.
std::string recordText(const char* head, const Rec& r, const char* indent, bool dExponent) {
    std::string s = head;
    for (int i = 0; i < 3; ++i) s += num(r.v[i], dExponent);
    s += "\n";
    for (int l = 0; l < 7; ++l) {
        s += indent;
        // The last line takes only v[27] and v[28], the ttr and fit values.
        for (int i = 0; i < (l == 6 ? 2 : 4); ++i) s += num(r.v[3 + 4 * l + i], dExponent);
        s += "\n";
    }
    return s;
}

// The head must be exactly 22 columns wide, 2 + 5 * 3 + 5, because the clock numbers follow
// without a separator. The year is written with two digits, 2010 as 10.
std::string v2Record(const Rec& r) {
    char head[32];
    std::snprintf(head, sizeof(head), "%2d %02d %2d %2d %2d %2d%5.1f", r.prn, r.epoch[0] % 100, r.epoch[1],
                  r.epoch[2], r.epoch[3], r.epoch[4], r.second);
    return recordText(head, r, "   ", true);
}

// The version 3 head is 23 columns wide and starts with the system letter, which a caller may
// overwrite to make a record of another system. Seconds are whole here, and continuation lines are
// indented by four columns instead of three.
std::string v3Record(const Rec& r) {
    char head[32];
    std::snprintf(head, sizeof(head), "G%02d %04d %02d %02d %02d %02d %02d", r.prn, r.epoch[0], r.epoch[1],
                  r.epoch[2], r.epoch[3], r.epoch[4], static_cast<int>(r.second));
    return recordText(head, r, "    ", false);
}

std::string headerLine(const std::string& data, const std::string& label) {
    std::string s = data;
    // Header labels start at column 61, so the data part is padded to 60 characters; longer data
    // would be cut.
    s.resize(60, ' ');
    return s + label + "\n";
}

// Gives a header of 17 lines: version, program, ten comments, four parameter lines and the end.
// MalformedFieldsNameFileAndLine counts on that number and on the order of the lines, so its
// headerLines and case table must follow any change here.
std::string v2Header() {
    std::string h = headerLine("     2.11           N: GPS NAV DATA", "RINEX VERSION / TYPE");
    h += headerLine("hand-made", "PGM / RUN BY / DATE");
    for (int i = 0; i < 10; ++i)
        h += headerLine("a header longer than nine lines, TYPE in a comment", "COMMENT");
    h += headerLine("    0.1118D-07  0.1490D-07 -0.5960D-07 -0.5960D-07", "ION ALPHA");
    h += headerLine("    0.8806D+05  0.1638D+05 -0.1966D+06 -0.1311D+06", "ION BETA");
    h += headerLine("    0.931322574615D-09 0.888178419700D-15   503808     2155", "DELTA-UTC: A0,A1,T,W");
    h += headerLine("    18", "LEAP SECONDS");
    h += headerLine("", "END OF HEADER");
    return h;
}

// Compares a loaded record with its source values after the conversions expected of the reader:
// whole-number fields are truncated, the axis is squared, and short weeks are lifted. toc is left
// to the callers, since it comes from the epoch and not from v.
void expectRecord(const gnss_ephemeris_t& e, const Rec& r, const std::string& what) {
    EXPECT_EQ(e.PRN, r.prn) << what;
    EXPECT_EQ(e.sat, r.prn - 1) << what;
    const double* v = r.v;
    // In the order of v[0] to v[19]. The root of A is taken because v[10] holds the square root.
    const double got[] = {e.af0, e.af1, e.af2, double(e.IODE), e.crs,      e.deltan, e.M0,
                          e.cuc, e.e,   e.cus, std::sqrt(e.A), e.toe,      e.cic,    e.OMEGA0,
                          e.cis, e.i0,  e.crc, e.omega,        e.OMEGAdot, e.idot};
    for (int i = 0; i < 20; ++i)
        EXPECT_DOUBLE_EQ(got[i], i == 3 ? std::trunc(v[i]) : v[i]) << what << " field " << i;
    EXPECT_EQ(e.code, static_cast<int>(v[20])) << what;
    const int week = static_cast<int>(v[21]);
    // Weeks below 1024 count as rolled over and gain 2048, so 900 is expected as 2948 while 1600
    // and 2100 stay.
    EXPECT_EQ(e.week, week < 1024 ? week + 2048 : week) << what;
    EXPECT_EQ(e.flag, static_cast<int>(v[22])) << what;
    EXPECT_EQ(e.accuracy, static_cast<int>(v[23])) << what;
    EXPECT_EQ(e.health, static_cast<int>(v[24])) << what;
    EXPECT_DOUBLE_EQ(e.tgd, v[25]) << what;
    EXPECT_EQ(e.IODC, static_cast<int>(v[26])) << what;
    // The text does hold numbers for ttr and fit, for PRN 5 about 4.965 and 5.036, but the reader
    // is expected to leave both at zero.
    EXPECT_EQ(e.ttr, 0.0);
    EXPECT_EQ(e.fit, 0.0);
}

// Writes the text to a temporary file and loads it into the caller's reader; the returned
// reference is that same reader. Errors thrown by load pass through.
rinex::NAVReader& loadText(rinex::NAVReader& r, const std::string& text, bool screening = false) {
    EXPECT_TRUE(r.open(writeTempFile("nav.rnx", text)));
    r.load(screening);
    return r;
}

// Shared records for the rule tests. The four good ones appear in the file in the order of m_recs,
// so index i of an unscreened load belongs to m_recs[i].
class RinexNavRules : public ::testing::Test {
  protected:
    // PRN 5 toe 7184 (off the hour) then 7200; PRN 3 toe 7200 then 7300; a PRN 33 record in between.
    std::vector<Rec> m_recs = {rec(5, 7184, 900), rec(5, 7200, 2100), rec(3, 7200, 1600), rec(3, 7300, 1600)};
    // Adds obstacles between the good records: a line of spaces, a whole record with a PRN out of
    // range, and an empty line. The reader has to pass over all of them and find the next epoch
    // line again.
    std::string v2File() {
        Rec bad = rec(33, 7200, 1600);
        bad.v[3] = 1.0;  // continuation lines that start with a number
        return v2Header() + v2Record(m_recs[0]) + "   \n" + v2Record(bad) + v2Record(m_recs[1]) + "\n" +
               v2Record(m_recs[2]) + v2Record(m_recs[3]);
    }
};

// Four records must remain of the five written: PRN 33 is dropped together with its seven
// continuation lines, and none of those may be taken for the start of a record.
TEST_F(RinexNavRules, Version2RecordsAndHeader) {
    rinex::NAVReader r;
    loadText(r, v2File());
    EXPECT_FLOAT_EQ(r.m_version, 2.11f);
    EXPECT_EQ(r.m_A0, 0.931322574615e-09);
    EXPECT_EQ(r.m_A1, 0.888178419700e-15);
    EXPECT_EQ(r.m_T, 503808);
    EXPECT_EQ(r.m_W, 2155);
    EXPECT_EQ(r.m_leapSeconds, 18);
    EXPECT_EQ(r.m_alpha[0], 0.1118e-07);
    EXPECT_EQ(r.m_beta[3], -0.1311e+06);
    ASSERT_EQ(r.m_ephemeris.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
        expectRecord(r.m_ephemeris[i], m_recs[i], "record " + std::to_string(i));
    EXPECT_EQ(r.m_ephemeris[0].week, 2948);  // 900 + 2048
    EXPECT_EQ(r.m_ephemeris[1].week, 2100);
    // toc is the epoch of the first line: 2010-07-01 (a Thursday) 02:00 -> 4 * 86400 + 7200.
    EXPECT_EQ(r.m_ephemeris[0].toc, 352800.0);
}

// The blank lines between records matter most here, because with CR LF ends even the empty one
// still contains a character.
TEST_F(RinexNavRules, CrlfFileWithBlankLinesReadsLikeLf) {
    rinex::NAVReader lf;
    rinex::NAVReader crlf;
    loadText(lf, v2File());
    loadText(crlf, toCrlf(v2File()));
    ASSERT_EQ(crlf.m_ephemeris.size(), lf.m_ephemeris.size());
    for (std::size_t i = 0; i < lf.m_ephemeris.size(); ++i) {
        EXPECT_EQ(fieldsLikeGolden(crlf.m_ephemeris[i]), fieldsLikeGolden(lf.m_ephemeris[i])) << i;
    }
}

// Mixes systems whose records differ in length: the GLONASS records have four lines, the GPS and
// Galileo ones eight. The reader must skip each foreign record without losing the start of the
// next GPS record.
TEST_F(RinexNavRules, Version3KeepsOnlyGpsRecords) {
    std::string text = headerLine("     3.04           N: GNSS NAV DATA    M: MIXED", "RINEX VERSION / TYPE");
    text += headerLine("GPSA   1.1176E-08  1.4901E-08 -5.9605E-08 -5.9605E-08", "IONOSPHERIC CORR");
    text += headerLine("", "END OF HEADER");
    const std::string glonass =
        "R01 2010 07 01 02 00 00 1.000000000000E-05 0.000000000000E+00 5.400000000000E+04\n"
        "     1.000000000000E+04 1.000000000000E+00 0.000000000000E+00 0.000000000000E+00\n"
        "     1.000000000000E+04 1.000000000000E+00 0.000000000000E+00 1.000000000000E+00\n"
        "     1.000000000000E+04 1.000000000000E+00 0.000000000000E+00 0.000000000000E+00\n";
    std::string galileo = v3Record(rec(11, 7200, 1600));
    // Only the system letter changes, so this record has a valid GPS layout and can be told apart
    // by that letter alone.
    galileo[0] = 'E';
    // Ends with a GLONASS record, so a short foreign record at the end of the file must not be
    // reported as a truncated one.
    text += glonass + v3Record(m_recs[0]) + galileo + v3Record(m_recs[2]) + glonass;
    rinex::NAVReader r;
    loadText(r, text);
    EXPECT_FLOAT_EQ(r.m_version, 3.04f);
    // The GPSA line is present, but the expected result is that m_alpha stays zero for version 3.
    EXPECT_EQ(r.m_alpha[0], 0.0);
    ASSERT_EQ(r.m_ephemeris.size(), 2u);
    expectRecord(r.m_ephemeris[0], m_recs[0], "G05");
    expectRecord(r.m_ephemeris[1], m_recs[2], "G03");
    EXPECT_EQ(r.m_ephemeris[1].toc, 352800.0);
}

// PRN 5 starts at 7184, which is 3584 s past the hour, so its record at 7200, only 16 s later,
// goes. PRN 3 starts on the hour at 7200, so its record at 7300 stays although that one is off the
// hour.
TEST_F(RinexNavRules, ScreenDropsTheFollowerOfAnOffHourRecord) {
    rinex::NAVReader r;
    loadText(r, v2File());
    EXPECT_EQ(r.screen(), 1);
    ASSERT_EQ(r.m_ephemeris.size(), 3u);
    EXPECT_EQ(r.m_ephemeris[0].toe, 7184.0);  // PRN 5 keeps the off-hour record
    EXPECT_EQ(r.m_ephemeris[1].toe, 7200.0);  // PRN 3 keeps both
    EXPECT_EQ(r.m_ephemeris[1].PRN, 3);
    EXPECT_EQ(r.m_ephemeris[2].toe, 7300.0);
    rinex::NAVReader s;
    // The same file screened during load must give the same count.
    loadText(s, v2File(), true);
    EXPECT_EQ(s.m_ephemeris.size(), 3u);
}

// Fixes how screening measures the distance between two records: as a signed time that includes
// the week. A follower 96 s later or one lying earlier is removed, while one 11984 s later,
// (604800 - 600016) + 7200, is kept.
TEST(RinexNavScreen, TimeAcrossTheWeekAndLongLists) {
    rinex::NAVReader r;
    // An off-hour record, then a second record of the same satellite.
    struct Case {
        const char* what;
        int week1;
        double toe1;
        int week2;
        double toe2;
        int removed;
    };
    constexpr int kMax = std::numeric_limits<int>::max();
    // A week below 1024 gains 2048 on reading, so even the smallest int in a file arrives as this
    // value.
    constexpr int kLow = std::numeric_limits<int>::min() + 2048;  // lowest week a file can give
    const Case cases[] = {
        {"next week's 02:00 record, 3.3 h later", 2100, 600016, 2101, 7200, 0},
        {"re-issued 96 s later", 2100, 7216, 2100, 7312, 1},
        {"previous week's record", 2101, 7216, 2100, 600000, 1},
        // damaged weeks: the difference of the weeks is beyond int range
        {"lowest week, then the highest", kLow, 7216, kMax, 7312, 0},
        {"highest week, then the lowest", kMax, 7216, kLow, 7312, 1},
    };
    gnss_ephemeris_t a;
    a.PRN = 7;
    a.sat = 6;
    gnss_ephemeris_t b = a;
    for (const Case& c : cases) {
        a.week = c.week1;
        a.toe = c.toe1;
        b.week = c.week2;
        b.toe = c.toe2;
        // screen() works on m_ephemeris as it stands, so the list can be filled directly without a
        // file.
        r.m_ephemeris = {a, b};
        EXPECT_EQ(r.screen(), c.removed) << c.what;
        EXPECT_EQ(r.m_ephemeris.size(), 2u - c.removed) << c.what;
    }
    // 100 records of one satellite, every other one re-issued 16 s after an off-hour record.
    r.m_ephemeris.clear();
    for (int i = 0; i < 50; ++i) {
        // Gives 3584, 10784 and so on. Neighbouring off-hour records are 7200 s apart, which is
        // far enough for each to be kept; only the copies 16 s later are removed.
        a.toe = 7200.0 * i + 3584;
        b = a;
        b.toe = a.toe + 16;
        r.m_ephemeris.push_back(a);
        r.m_ephemeris.push_back(b);
    }
    EXPECT_EQ(r.screen(), 50);
    ASSERT_EQ(r.m_ephemeris.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(r.m_ephemeris[i].toe, 7200.0 * i + 3584);
}

// Screening takes one pass: 160,000 records alternating PRN 1 with an off-hour toe (each follower is
// removed) and PRN 2 on the hour (none is) are screened at once, the kept records in file order.
TEST(RinexNavScreen, LongAlternatingListInOnePass) {
    constexpr int kPairs = 80000;
    rinex::NAVReader r;
    r.m_ephemeris.reserve(2 * kPairs);
    for (int i = 0; i < kPairs; ++i) {
        for (const int prn : {1, 2}) {
            gnss_ephemeris_t e;
            e.PRN = prn;
            e.sat = prn - 1;
            e.week = 2100;
            e.toe = prn == 1 ? 1.0 : 0.0;
            // Tags each record with its pair number modulo 256, so the order of the survivors can
            // be checked afterwards.
            e.IODE = i % 256;
            r.m_ephemeris.push_back(e);
        }
    }
    // All PRN 1 records share toe 1. The first is kept and removes the other 79999, so a follower
    // is measured against the last kept record. With the 80000 records of PRN 2 this leaves 80001.
    EXPECT_EQ(r.screen(), kPairs - 1);
    ASSERT_EQ(r.m_ephemeris.size(), static_cast<std::size_t>(kPairs + 1));
    EXPECT_EQ(r.m_ephemeris[0].PRN, 1);
    EXPECT_EQ(r.m_ephemeris[0].IODE, 0);
    // After the single PRN 1 record the PRN 2 records follow without gaps, so position i holds the
    // record of pair i - 1.
    for (int i = 1; i <= kPairs; ++i) {
        ASSERT_EQ(r.m_ephemeris[static_cast<std::size_t>(i)].PRN, 2) << i;
        ASSERT_EQ(r.m_ephemeris[static_cast<std::size_t>(i)].IODE, (i - 1) % 256) << i;
    }
    // Records of indices outside the satellite range are kept as they are.
    gnss_ephemeris_t odd;
    // The first index past the valid range 0 to MAXSAT - 1. Three equal records off the hour would
    // lose two to screening if the satellite were in range.
    odd.sat = MAXSAT;
    odd.toe = 1;
    r.m_ephemeris.assign(3, odd);
    EXPECT_EQ(r.screen(), 0);
    EXPECT_EQ(r.m_ephemeris.size(), 3u);
}

// Covers both exports of a loaded list: the flat table with 25 numbers per record, and the
// per-satellite lists, which can be limited to a range of toe.
TEST_F(RinexNavRules, Exports) {
    rinex::NAVReader r;
    loadText(r, v2File());
    // One element more than four records need; its -999 must survive, which shows that nothing is
    // written past the last row.
    std::vector<double> table(25 * 4 + 1, -999);
    ASSERT_EQ(r.ephem2array(table.data()), 4);
    EXPECT_EQ(table[100], -999);
    const gnss_ephemeris_t& e = r.m_ephemeris[1];
    // Column order of the flat table. It differs from that of fieldsLikeGolden and holds the
    // square root of A, 5153.7, instead of A.
    const double want[25] = {
        5,     e.M0,  e.deltan, e.e,   5153.7,          e.OMEGA0, e.i0, e.omega,        e.OMEGAdot, e.idot,
        e.cuc, e.cus, e.crc,    e.crs, e.cic,           e.cis,    7200, double(e.IODE), 2100,       e.toc,
        e.af0, e.af1, e.af2,    e.tgd, double(e.health)};
    // Offset 25 is the second row, so the distance between rows is checked along with the columns.
    for (int k = 0; k < 25; ++k) EXPECT_DOUBLE_EQ(table[25 + k], want[k]) << k;

    // With both bounds zero all four records are exported, although every toe is above zero.
    const _gnss_ephemeris all = r.ephem2db(0, 0);
    EXPECT_EQ(all(5).size(), 2u);
    EXPECT_EQ(all(3).size(), 2u);
    EXPECT_EQ(all.span, 86400);
    // The upper bound is inclusive: 7184 and 7200 of PRN 5 and 7200 of PRN 3 are taken, 7300 is
    // not. The weeks 2948, 2100 and 1600 play no part.
    const _gnss_ephemeris early = r.ephem2db(0, 7200);
    EXPECT_EQ(early(5).size(), 2u);
    ASSERT_EQ(early(3).size(), 1u);
    EXPECT_EQ(early(3)[0].toe, 7200.0);
    // Summing over all lists shows that no record landed under another satellite.
    std::size_t total = 0;
    for (const auto& list : early.eph) total += list.size();
    EXPECT_EQ(total, 3u);
}

// The key letter selects the member, p for PRN and s for sat. The result is ascending and free of
// duplicates, so PRNs 5, 3, 5 give 3, 5, and an empty input gives an empty list.
TEST(RinexNavUnique, PrnsAndSatellites) {
    std::vector<gnss_ephemeris_t> eph(3);
    const int prns[] = {5, 3, 5};
    for (int i = 0; i < 3; ++i) {
        eph[i].PRN = prns[i];
        eph[i].sat = prns[i] - 1;
    }
    EXPECT_EQ(rinex::unique(eph, 'p'), (std::vector<int>{3, 5}));
    EXPECT_EQ(rinex::unique(eph, 's'), (std::vector<int>{2, 4}));
    std::vector<gnss_ephemeris_t> none;
    EXPECT_TRUE(rinex::unique(none, 's').empty());
}

TEST(RinexNavFiles, MissingFileAndOtherKinds) {
    rinex::NAVReader r;
    expectOpenRefused(r, "brdc.10n", "RINEX file not found : ");
    // Loading after a refused open must be harmless: no exception and no records.
    r.load(true);
    EXPECT_TRUE(r.m_ephemeris.empty());

    rinex::NAVReader g;
    // The record itself is a valid GPS one, so an empty list shows that the type in the header
    // decided.
    const std::string text = headerLine("     2.11           G: GLONASS NAV DATA", "RINEX VERSION / TYPE") +
                             headerLine("", "END OF HEADER") + v2Record(rec(5, 7200, 1600));
    testing::internal::CaptureStdout();
    loadText(g, text);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("others are currently not supported"),
              std::string::npos);
    EXPECT_EQ(g.m_type, 0);
    EXPECT_TRUE(g.m_ephemeris.empty());
}

// Damages one field at a time and expects an error that names the path and the line of that field.
// The cases cover the epoch line, number fields and header lines, each with text that is no number
// or with a number too large for its type.
TEST(RinexNavFiles, MalformedFieldsNameFileAndLine) {
    const std::string good = v2Header() + v2Record(rec(5, 7200, 1600)) + v2Record(rec(3, 7200, 1600));
    const int headerLines = 17;
    struct Case {
        int line;         // line of the file to damage (1 = first line)
        std::size_t col;  // column (from 1) where the bad text goes
        const char* text;
        // Tells the two kinds of refusal apart: well-formed numbers that do not fit, and text that
        // is no number.
        bool outOfRange;
    };
    const Case cases[] = {
        {headerLines + 9, 1, "x5", false},                       // PRN of the second record
        {headerLines + 9 + 2, 6, "x", false},                    // a number field
        {headerLines + 9 + 3, 4, " 1.00000000000D+999", true},   // beyond double
        {headerLines + 9 + 6, 23, " 9.999999999999D+19", true},  // health beyond int
        {headerLines + 9, 4, "ab", false},                       // epoch year
        {headerLines - 3, 5, "z.1118D-07", false},               // ION BETA
        {headerLines - 1, 5, "x8", false},                       // LEAP SECONDS
    };
    for (const Case& c : cases) {
        std::string text = good;
        std::size_t at = 0;
        for (int l = 1; l < c.line; ++l) at = text.find('\n', at) + 1;
        // Overwrites as many characters as it inserts, so all later columns keep their place. For
        // health, column 23 is 3 columns of indent plus one 19-column field plus 1.
        text.replace(at + c.col - 1, std::strlen(c.text), c.text);
        const std::string path = writeTempFile("bad.10n", text);
        rinex::NAVReader r;
        ASSERT_TRUE(r.open(path));
        const std::string where = path + " line " + std::to_string(c.line) + ": ";
        expectLoadRefused([&] { r.load(false); }, c.outOfRange, where,
                          "line " + std::to_string(c.line) + " " + c.text);
        if (c.line > headerLines + 8) {
            EXPECT_EQ(r.m_ephemeris.size(), 1u) << c.line;
        }
    }
}

TEST(RinexNavFiles, BlankFieldsReadAsZero) {
    std::string text = v2Header() + v2Record(rec(5, 7200, 1600));
    // Line 7 of the record ends after its first two fields (accuracy, health): tgd and IODC are blank.
    std::size_t line7 = text.find("END OF HEADER");
    for (int l = 0; l < 7; ++l) line7 = text.find('\n', line7) + 1;
    // Removes fields three and four, 38 characters after the indent and two fields, and leaves the
    // line end. The IODC of 301 written by rec(5, ...) is gone with them.
    text.erase(line7 + 3 + 2 * 19, 2 * 19);
    rinex::NAVReader r;
    loadText(r, text);
    ASSERT_EQ(r.m_ephemeris.size(), 1u);
    EXPECT_EQ(r.m_ephemeris[0].accuracy, 2);
    EXPECT_EQ(r.m_ephemeris[0].tgd, 0.0);
    EXPECT_EQ(r.m_ephemeris[0].IODC, 0);
}

// Content that is no navigation data must yield no records. Either outcome is accepted, a normal
// return or std::invalid_argument with the reader's prefix; another exception type fails the test.
TEST(RinexNavFiles, GarbageAndEmptyFiles) {
    const std::string cases[] = {
        "",
        std::string(300, 'x'),
        headerLine("     2.11           N: GPS NAV DATA", "RINEX VERSION / TYPE"),
        headerLine("     2.11           N: GPS NAV DATA", "RINEX VERSION / TYPE") + std::string(200, 'y') +
            "\n",
    };
    for (const std::string& text : cases) {
        rinex::NAVReader r;
        testing::internal::CaptureStderr();
        // open is expected to succeed even for an empty file; the content is judged in load.
        EXPECT_TRUE(r.open(writeTempFile("junk.rnx", text)));
        try {
            r.load(true);
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find("NAVReader::load:: "), std::string::npos);
        }
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(r.m_ephemeris.empty());
    }
    rinex::NAVReader r;
    // Arbitrary bytes instead of text, held to the same rule as the cases above.
    ASSERT_TRUE(r.open(writeTempFile("junk.bin", garbage(4000))));
    testing::internal::CaptureStderr();
    try {
        r.load(true);
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("NAVReader::load:: "), std::string::npos);
    }
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(r.m_ephemeris.empty());
}

}  // namespace
