// Result text readers: round trips of every line kind the writers make (ephemeris lines of a real
// navigation file, SSR lines with absent values, osr_ lines as the solve step writes them), CR LF
// files, "nan" fields, the dropping rules and the open-error messages.
#include "results/result_readers.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <limits>
#include <sstream>

#include "../engine/captured_output.h"
#include "gnss/rinex_nav.h"
#include "results/result_lines.h"
#include "results_test_support.h"

namespace {

using corvane_test::capture;
using results_test::TempDir;

// Binary mode keeps the bytes as given, so the CR of a CR LF text reaches the reader unchanged. An
// existing file is replaced, which lets a test reuse one path for several texts. The stream closes
// at the return, so a reader called next sees the whole text.
void writeText(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// Expects text with bare LF: an existing CR LF would become CR CR LF. A last line without LF gets
// no CR either.
std::string toCrLf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Equal values, NaN equal to NaN; within the 10 significant digits of the scientific lines.
void expectSame(double read, double written, const char* what) {
    // NaN is unequal to itself, so the near comparison below would fail on two absent values.
    if (std::isnan(written)) {
        EXPECT_TRUE(std::isnan(read)) << what;
    } else {
        // Nine decimals of a mantissa round by at most 5e-10 of the value, so 1e-9 leaves a margin
        // of two. The added 1e-300 keeps the tolerance above zero when the written value is 0.
        EXPECT_NEAR(read, written, 1e-9 * std::fabs(written) + 1e-300) << what;
    }
}

TEST(ResultReaders, EphemerisLinesOfARealNavigationFileReadBackWithTheirDuplicatesDropped) {
    rinex::NAVReader reader;
    ASSERT_TRUE(reader.open(CORVANE_SHARED_DATA "/rinex/brdc1180.21n")) << "missing shared recording";
    reader.load(false);
    // With no or few records the comparisons below would pass while checking next to nothing, so
    // the test stops here instead.
    ASSERT_GT(reader.m_ephemeris.size(), 100u);
    TempDir dir;
    for (bool crlf : {false, true}) {
        SCOPED_TRACE(crlf ? "CR LF" : "LF");
        std::ostringstream os;
        for (const gnss_ephemeris_t& e : reader.m_ephemeris) writeEphemeridsDataToFile(os, e);
        const std::string path = dir.file("ephem.txt");
        writeText(path, crlf ? toCrLf(os.str()) : os.str());
        _gnss_ephemeris expected;
        // The expected lists are built apart from the reader under test: the first record of a PRN
        // and IODE wins and file order is kept. PRN - 1 is used as an index with no range check,
        // so the recording must hold only PRNs that have a list.
        for (const gnss_ephemeris_t& e : reader.m_ephemeris) {
            auto& list = expected.eph[e.PRN - 1];
            bool known = false;
            for (const auto& x : list) known = known || x.IODE == e.IODE;
            if (!known) list.push_back(e);
        }
        // An ASSERT that fails inside the lambda leaves the lambda alone, so the output check
        // after it still runs.
        auto c = capture([&] {
            const _gnss_ephemeris store = readEphemeridsDataFromFile(path);
            EXPECT_EQ(store.count, 32);
            EXPECT_EQ(store.span, 86400);
            for (int k = 0; k < MAXSAT; ++k) {
                // Sizes are asserted first because the loop below indexes both lists by the size
                // of the one read.
                ASSERT_EQ(store.eph[k].size(), expected.eph[k].size()) << "PRN " << k + 1;
                for (size_t i = 0; i < store.eph[k].size(); ++i) {
                    const gnss_ephemeris_t& r = store.eph[k][i];
                    const gnss_ephemeris_t& w = expected.eph[k][i];
                    EXPECT_EQ(r.PRN, w.PRN);
                    // sat is the zero-based list index while PRN starts at 1, so PRN 5 has sat 4.
                    EXPECT_EQ(r.sat, k);
                    EXPECT_EQ(r.IODE, w.IODE);
                    EXPECT_EQ(r.week, w.week);
                    EXPECT_EQ(r.health, w.health);
                    // These values went through rounded text and need the tolerance of expectSame;
                    // the whole numbers above must match exactly.
                    const std::pair<double, double> v[] = {
                        {r.M0, w.M0},       {r.deltan, w.deltan},     {r.e, w.e},
                        {r.A, w.A},         {r.OMEGA0, w.OMEGA0},     {r.i0, w.i0},
                        {r.omega, w.omega}, {r.OMEGAdot, w.OMEGAdot}, {r.idot, w.idot},
                        {r.cuc, w.cuc},     {r.cus, w.cus},           {r.crc, w.crc},
                        {r.crs, w.crs},     {r.cic, w.cic},           {r.cis, w.cis},
                        {r.toe, w.toe},     {r.toc, w.toc},           {r.af0, w.af0},
                        {r.af1, w.af1},     {r.af2, w.af2},           {r.tgd, w.tgd}};
                    for (const auto& [a, b] : v) expectSame(a, b, "field");
                }
            }
        });
        // Duplicates are dropped silently: the real file holds nothing the reader should report.
        EXPECT_EQ(c.out + c.err, "");
    }
}

// Five lines go in and two records come out. Each variant differs from e in one member, so a wrong
// result points at one rule.
TEST(ResultReaders, EphemerisRules) {
    TempDir dir;
    gnss_ephemeris_t e;
    e.PRN = 5;
    e.IODE = 17;
    e.A = 2.656e7;
    gnss_ephemeris_t again = e;
    again.M0 = 1.0;  // same PRN and IODE: dropped
    gnss_ephemeris_t other = e;
    other.IODE = 18;
    gnss_ephemeris_t prn40 = e;
    prn40.PRN = 40;
    gnss_ephemeris_t prn0 = e;
    prn0.PRN = 0;
    std::ostringstream os;
    // The order matters: again follows e to show that the first of two equals stays, and other
    // comes last to show that reading goes on after the dropped lines.
    for (const auto& x : {e, again, prn40, prn0, other}) writeEphemeridsDataToFile(os, x);
    writeText(dir.file("e.txt"), os.str());
    const _gnss_ephemeris store = readEphemeridsDataFromFile(dir.file("e.txt"));
    ASSERT_EQ(store.eph[4].size(), 2u);
    // The dropped duplicate carried M0 = 1, so 0 proves that it did not replace the first record.
    EXPECT_EQ(store.eph[4][0].M0, 0.0);
    EXPECT_EQ(store.eph[4][1].IODE, 18);
    // Column 5 is the rounded root: 5.153639491e+03 squared.
    EXPECT_EQ(store.eph[4][0].A, 5.153639491e+03 * 5.153639491e+03);
    // The line holds the root of A to 10 digits, so squaring it gives about 26560000.003 for the
    // 26560000 written. Exact equality with the original A cannot be expected.
    EXPECT_NEAR(store.eph[4][0].A, 2.6560000003e+07, 0.001);
    // Records of PRN 40 and PRN 0 must leave no trace in any other list, whatever index their PRN
    // would lead to.
    for (int k = 0; k < MAXSAT; ++k) {
        // PRN 40 does not land in PRN 1's list
        if (k != 4) {
            EXPECT_TRUE(store.eph[k].empty()) << "list " << k;
        }
    }
}

// An SSR record with absent values: PRN 3 full, PRN 17 with NaN phase biases, PRN 32 last.
pnt::_ssr_blob sampleBlob(uint32_t epoch, double scale) {
    pnt::_ssr_blob b;
    double* arrays[] = {b.radial, b.along, b.cross, b.satclk, b.phaseL1, b.phaseL2, b.iono, b.iode};
    // Everything starts as absent, so PRNs not set below must come back as NaN.
    for (double* a : arrays) std::fill(a, a + MAXGPS, kAbsent);
    b.epoch = epoch;
    b.trop = 0.123456789 * scale;
    for (int prn : {3, 17, 32}) {
        const int k = prn - 1;
        // Each array gets its own value, so two swapped columns would show. For PRN 3 and scale 1
        // radial is 3.0, along is 3.1 * -1e-3 = -0.0031 and cross is 3.2, which mixes signs and
        // magnitudes.
        for (int i = 0; i < 8; ++i) arrays[i][k] = scale * (prn + 0.1 * i) * (i % 2 ? -1e-3 : 1.0);
        // Replaces the value the loop just gave iode, its last array, with an unscaled whole
        // number: 43 for PRN 3.
        b.iode[k] = prn + 40;
    }
    // Index 16 is PRN 17. Its other values stay set, so the group is still written, with NaN
    // fields inside it.
    b.phaseL1[16] = kAbsent;
    b.phaseL2[16] = -std::numeric_limits<double>::quiet_NaN();  // prints "-nan"
    return b;
}

TEST(ResultReaders, SsrLinesRoundTripWithNanAndCrLf) {
    TempDir dir;
    const pnt::_ssr_blob written[] = {sampleBlob(345600, 1.0), sampleBlob(345605, -2.5)};
    // Its radial values alone are cleared below while the other arrays keep theirs, so an absent
    // radial is enough to leave a satellite out of the line.
    pnt::_ssr_blob empty = sampleBlob(345610, 1.0);
    std::fill(empty.radial, empty.radial + MAXGPS, kAbsent);  // no group: the line is dropped
    // The record without groups stands between the two full ones, so the second blob read must be
    // written[1] and not a blank one.
    std::string text = ssrLine(written[0].epoch, written[0], true, true) +
                       ssrLine(empty.epoch, empty, true, true) +
                       ssrLine(written[1].epoch, written[1], true, true);
    // Makes sure the text really holds NaN fields; otherwise the round trip would not test how
    // they are read.
    ASSERT_NE(text.find("nan"), std::string::npos);
    // The line of epoch 345610 has just the epoch and the troposphere, 0.123456789 with nine
    // decimals, and ends in a tab. The reader therefore meets a trailing separator with no field
    // after it.
    ASSERT_NE(text.find("345610\t1.234567890e-01\t\n"), std::string::npos);
    for (bool crlf : {false, true}) {
        SCOPED_TRACE(crlf ? "CR LF" : "LF");
        writeText(dir.file("ssr.txt"), crlf ? toCrLf(text) : text);
        const auto blobs = readSSRDataFromFile(dir.file("ssr.txt"));
        ASSERT_EQ(blobs.size(), 2u);
        for (int i = 0; i < 2; ++i) {
            const pnt::_ssr_blob& r = blobs[i];
            const pnt::_ssr_blob& w = written[i];
            EXPECT_EQ(r.epoch, w.epoch);
            expectSame(r.trop, w.trop, "trop");
            const std::pair<const double*, const double*> arrays[] = {
                {r.radial, w.radial},   {r.along, w.along},     {r.cross, w.cross}, {r.satclk, w.satclk},
                {r.phaseL1, w.phaseL1}, {r.phaseL2, w.phaseL2}, {r.iono, w.iono},   {r.iode, w.iode}};
            for (const auto& [a, b] : arrays) {
                // The loop covers all the slots, not just PRNs 3, 17 and 32, so a value stored
                // under a wrong PRN fails where NaN is expected.
                for (int k = 0; k < MAXGPS; ++k) expectSame(a[k], b[k], "per PRN");
            }
        }
    }
}

TEST(ResultReaders, SsrGroupsOfOtherPrnsAreSkippedAndABadLineIsSkippedWithOneLine) {
    TempDir dir;
    const std::string path = dir.file("ssr.txt");
    // A group is a PRN and eight values. In the first line the reader must step over the nine
    // fields of PRN 40 to find PRN 2 at the right place.
    writeText(path,
              "100\t0.5\t40\t1\t2\t3\t4\t5\t6\t7\t8\t2\t1.5\t2\t3\t4\t5\t6\t7\t9\n"
              "101\t0.5\t40\t1\t2\t3\t4\t5\t6\t7\t8\n"  // only an invalid PRN: dropped
              "102\t0.5\t4\t1.25\t2\tx\t4\t5\t6\t7\t8\n"
              "103\t0.5\t5\t1\t2\t3\t4\t5\t6\t7\t8\n");
    auto c = capture([&] {
        const auto blobs = readSSRDataFromFile(path);
        ASSERT_EQ(blobs.size(), 2u);
        EXPECT_EQ(blobs[0].epoch, 100u);
        // Index 1 is PRN 2: the first value after the PRN goes to radial and the eighth to iode.
        EXPECT_EQ(blobs[0].radial[1], 1.5);
        EXPECT_EQ(blobs[0].iode[1], 9);
        EXPECT_TRUE(std::isnan(blobs[0].radial[0]));  // nothing of PRN 40 lands in PRN 1 or elsewhere
        EXPECT_EQ(blobs[1].epoch, 103u);              // the bad line is skipped, reading goes on
        EXPECT_EQ(blobs[1].radial[4], 1);
        EXPECT_EQ(blobs[1].iode[4], 8);
        // Index 3 is PRN 4 of the bad line. Its 1.25 was readable before the "x", so this shows
        // that a partly read line leaves nothing behind.
        EXPECT_TRUE(std::isnan(blobs[1].radial[3]));
    });
    EXPECT_EQ(c.err, "readSSRDataFromFile:: " + path + " line 3: field 6 is not a number, line skipped\n");
    EXPECT_EQ(c.out, "");
}

// Each line is one record: a line that does not hold a whole record is skipped with one line, and
// never takes fields of the next line.
TEST(ResultReaders, SsrLinesAreReadOneRecordPerLine) {
    TempDir dir;
    const std::string path = dir.file("ssr.txt");
    // One whole group of PRN 5 with radial 1 and iode 8. The kept lines of the cases all use it,
    // so a single set of checks fits them.
    const std::string group5 = "5\t1\t2\t3\t4\t5\t6\t7\t8";
    // The bad lines stand next to whole ones, so a reader that runs on into the next line would
    // lose or shift a good record. In the first case the group of PRN 7 has 6 of its 9 fields, and
    // the next line would supply the missing three. The blank-line case ends without LF, so the
    // last record must also be read at the end of the file.
    const struct {
        const char* what;
        std::string text;
        std::vector<unsigned> epochs;  // of the blobs read
        std::string err;               // after "readSSRDataFromFile:: <path> "
    } cases[] = {
        {"a short group between two whole lines",
         "200\t0.5\t" + group5 + "\n201\t0.5\t7\t1\t2\t3\t4\t5\n202\t0.5\t" + group5 + "\n",
         {200, 202},
         "line 2: 6 fields after the troposphere, not groups of 9, line skipped\n"},
        {"a line of an epoch only",
         "200\n201\t0.5\t" + group5 + "\n",
         {201},
         "line 1: field 2 is not a number, line skipped\n"},
        {"a negative epoch",
         "-200\t0.5\t" + group5 + "\n201\t0.5\t" + group5 + "\n",
         {201},
         "line 1: field 1 is not an epoch, line skipped\n"},
        {"a PRN that is not an integer",
         "200\t0.5\t5.5\t1\t2\t3\t4\t5\t6\t7\t8\n201\t0.5\t" + group5 + "\n",
         {201},
         "line 1: field 3 is not a PRN, line skipped\n"},
        {"blank lines and a lone CR",
         "\n200\t0.5\t" + group5 + "\r  \t\n201\t0.5\t" + group5,
         {200, 201},
         ""},
        {"a line of 70000 characters",
         "200\t0.5\t" + group5 + "\n" + std::string(70000, '7') + "\n201\t0.5\t" + group5 + "\n",
         {200, 201},
         "line 2: longer than 65536 characters, line skipped\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeText(path, c.text);
        auto out = capture([&] {
            std::vector<unsigned> epochs;
            for (const auto& b : readSSRDataFromFile(path)) {
                epochs.push_back(b.epoch);
                EXPECT_EQ(b.radial[4], 1);
                EXPECT_EQ(b.iode[4], 8);
                // PRN 7 occurs in the short group alone, so a value here would come from a skipped
                // line.
                EXPECT_TRUE(std::isnan(b.radial[6]));
            }
            EXPECT_EQ(epochs, c.epochs);
        });
        // The whole error text is compared, so a second message for the same line would fail too.
        // An empty err means that the reader must stay silent.
        EXPECT_EQ(out.err, c.err.empty() ? "" : "readSSRDataFromFile:: " + path + " " + c.err);
    }
}

// An osr_ line as the solve step writes it: tow, SSR epoch, nsv, then per satellite the PRN and four
// values in fixed notation with 9 decimals, 27 wide, each followed by a tab.
std::string osrLine(double tow, unsigned epoch,
                    const std::vector<std::pair<int, std::array<double, 4>>>& sats) {
    std::ostringstream line;
    // The fixed format and precision stay set for the whole line and also apply to tow: 345600
    // prints as 345600.000000000. The epoch and the satellite count are integers and print
    // plainly.
    line << std::fixed << std::setprecision(9) << tow << "\t" << epoch << "\t" << sats.size() << "\t";
    for (const auto& [prn, v] : sats) {
        line << prn << "\t";
        // The width holds for one output only and must be set again for each value. Shorter values
        // get leading spaces, so a reader must accept blanks between the tab and the number.
        for (double x : v) line << std::setw(27) << x << "\t";
    }
    line << "\n";
    return line.str();
}

TEST(ResultReaders, OsrLinesRoundTripWithNanTheNoRecordEpochAndCrLf) {
    TempDir dir;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::string text = osrLine(345600.0, 345595,
                               {{5, {21000000.123456789, -1.5, 21000003.25, nan}},
                                {32, {22000000.5, 115000000.125, 22000002.75, 89000000.5}}});
    text += osrLine(345601.0, 345595, {});                                            // nsv 0: skipped
    // This epoch is the largest 32-bit unsigned value. It must survive unchanged instead of being
    // refused or turned negative.
    text += osrLine(345602.0, 4294967295u, {{40, {1, 2, 3, 4}}, {7, {5, 6, 7, 8}}});  // no SSR record
    ASSERT_NE(text.find("nan"), std::string::npos);
    for (bool crlf : {false, true}) {
        SCOPED_TRACE(crlf ? "CR LF" : "LF");
        writeText(dir.file("osr.txt"), crlf ? toCrLf(text) : text);
        // Filled beforehand to show that the reader replaces the content of epochs and does not
        // append to it.
        std::vector<unsigned> epochs = {1, 2, 3};
        const auto osr = readOSRData(dir.file("osr.txt"), epochs);
        ASSERT_EQ(osr.size(), 2u);
        // epochs runs parallel to the returned records: entry i belongs to osr[i], so the skipped
        // line must add no epoch.
        ASSERT_EQ(epochs, (std::vector<unsigned>{345595, 4294967295u}));
        EXPECT_EQ(osr[0].tow, 345600.0);
        // The line has no field for these three members, so they must read as 0.
        EXPECT_EQ(osr[0].week, 0);
        EXPECT_EQ(osr[0].stationId, 0);
        EXPECT_EQ(osr[0].x, 0);
        EXPECT_EQ(osr[0].nsv, 2);
        // prn is packed in line order, while the value arrays are indexed by PRN - 1: prn[0] is 5
        // and its values are at index 4.
        EXPECT_EQ(osr[0].prn[0], 5);
        EXPECT_EQ(osr[0].prn[1], 32);
        // Exact comparison works here: doubles near 2.1e7 lie about 3.7e-9 apart, and nine
        // decimals are off by at most 5e-10, so the nearest double is the one written.
        EXPECT_EQ(osr[0].l1pr[4], 21000000.123456789);
        EXPECT_EQ(osr[0].l1cp[4], -1.5);
        EXPECT_EQ(osr[0].l2pr[4], 21000003.25);
        EXPECT_TRUE(std::isnan(osr[0].l2cp[4]));
        EXPECT_EQ(osr[0].l2cp[31], 89000000.5);
        // nsv counts the satellites kept, not the 2 given in the line, and PRN 7 moves up to
        // prn[0].
        EXPECT_EQ(osr[1].nsv, 1);  // the PRN 40 group is read and dropped
        EXPECT_EQ(osr[1].prn[0], 7);
        EXPECT_EQ(osr[1].l1pr[6], 5);
        EXPECT_EQ(osr[1].l2cp[6], 8);
        // A satellite missing from the line reads as NaN, not as 0, which could pass for a
        // measurement.
        EXPECT_TRUE(std::isnan(osr[1].l1pr[0]));
    }
}

TEST(ResultReaders, OsrLinesAreReadOneRecordPerLine) {
    TempDir dir;
    const std::string path = dir.file("osr.txt");
    // The two good lines have different PRNs, times and values, so the checks below can tell which
    // line a record came from.
    const std::string good7 = osrLine(345600.0, 345595, {{7, {1, 2, 3, 4}}});
    const std::string good9 = osrLine(345601.0, 345596, {{9, {5, 6, 7, 8}}});
    // A satellite takes 5 fields, so a count of 2 needs 10 after it. Fields are numbered from tow,
    // which makes the "x" field 7. Unlike an SSR line, a line with no usable PRN is reported here.
    const struct {
        const char* what;
        std::string text;
        std::vector<double> tows;  // of the records read
        std::string err;           // after "readOSRData:: <path> "
    } cases[] = {
        {"a negative satellite count",
         good7 + "345600.5\t345595\t-1\t3\t1\t2\t3\t4\n" + good9,
         {345600.0, 345601.0},
         "line 2: negative satellite count -1, line skipped\n"},
        {"fewer groups than the count",
         good7 + "345600.5\t345595\t2\t3\t1\t2\t3\t4\n" + good9,
         {345600.0, 345601.0},
         "line 2: 5 fields after the satellite count 2, not 10, line skipped\n"},
        {"more groups than the count",
         good7 + "345600.5\t345595\t1\t3\t1\t2\t3\t4\t5\t1\t2\t3\t4\n" + good9,
         {345600.0, 345601.0},
         "line 2: 10 fields after the satellite count 1, not 5, line skipped\n"},
        {"a value that is not a number",
         good7 + "345600.5\t345595\t1\t3\t1\t2\tx\t4\n" + good9,
         {345600.0, 345601.0},
         "line 2: field 7 is not a number, line skipped\n"},
        {"a line whose only PRN is 0",
         good7 + "345600.5\t345595\t1\t0\t1\t2\t3\t4\n" + good9,
         {345600.0, 345601.0},
         "line 2: no satellite of PRN 1 to 32, line skipped\n"},
        {"a line of PRNs outside 1 to 32 only",
         good7 + "345600.5\t345595\t2\t40\t1\t2\t3\t4\t-3\t1\t2\t3\t4\n" + good9,
         {345600.0, 345601.0},
         "line 2: no satellite of PRN 1 to 32, line skipped\n"},
        {"a cut last line",
         good7 + good9 + "345602\t345597\t1\t3\t1\t2",
         {345600.0, 345601.0},
         "line 3: 3 fields after the satellite count 1, not 5, line skipped\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeText(path, c.text);
        auto out = capture([&] {
            std::vector<unsigned> epochs;
            const auto osr = readOSRData(path, epochs);
            // These sizes are asserted because the loop and the two checks after it index the
            // records directly.
            ASSERT_EQ(osr.size(), c.tows.size());
            ASSERT_EQ(epochs.size(), c.tows.size());
            for (size_t i = 0; i < osr.size(); ++i) {
                EXPECT_EQ(osr[i].tow, c.tows[i]);
                EXPECT_EQ(osr[i].nsv, 1);
                EXPECT_EQ(epochs[i], 345595u + i);
                // Index 2 is PRN 3, which the bad lines use and the good ones do not.
                EXPECT_TRUE(std::isnan(osr[i].l1pr[2]));  // nothing of the skipped PRN 3 line
            }
            // The last value of the first record and the first value of the second lie on either
            // side of most bad lines, so shifted fields would show here.
            EXPECT_EQ(osr[0].l2cp[6], 4);
            EXPECT_EQ(osr[1].l1pr[8], 5);
        });
        EXPECT_EQ(out.err, "readOSRData:: " + path + " " + c.err);
    }
}

TEST(ResultReaders, EphemerisLinesAreReadOneRecordPerLine) {
    TempDir dir;
    const std::string path = dir.file("e.txt");
    gnss_ephemeris_t e;
    e.PRN = 5;
    e.IODE = 17;
    gnss_ephemeris_t f = e;
    f.PRN = 6;
    const std::string line5 = ephemerisLine(e);
    const std::string line6 = ephemerisLine(f);
    // A line cut after 10 columns followed by a whole one: the cut line is skipped, the whole one kept.
    std::string cut = line5;
    size_t at = 0;
    // Each turn finds the start of the next column and then the blank after it, so after 10 turns
    // at is the end of the tenth column.
    for (int k = 0; k < 10; ++k) at = cut.find_first_of(" \t", cut.find_first_not_of(" \t", at));
    // The line feed is put back, otherwise the cut line and line6 would join into one.
    cut = cut.substr(0, at) + "\n";
    writeText(path, cut + line6);
    auto out = capture([&] {
        const _gnss_ephemeris store = readEphemeridsDataFromFile(path);
        // A reader that filled the missing 15 columns from the next line would store a PRN 5
        // record here and lose PRN 6.
        EXPECT_TRUE(store.eph[4].empty());
        ASSERT_EQ(store.eph[5].size(), 1u);
        EXPECT_EQ(store.eph[5][0].IODE, 17);
    });
    EXPECT_EQ(out.err, "readEphemeridsDataFromFile:: " + path + " line 1: 10 fields, not 25, line skipped\n");
}

TEST(ResultReaders, OpenErrorsAndEmptyFiles) {
    TempDir dir;
    const std::string missing = dir.file("missing.txt");
    // Starts with an entry to show that readOSRData clears epochs even when the file cannot be
    // opened.
    std::vector<unsigned> epochs = {7};
    // Each call has its own capture, so a message can be matched to the reader that printed it.
    auto c1 = capture([&] { EXPECT_TRUE(readSSRDataFromFile(missing).empty()); });
    auto c2 = capture([&] { EXPECT_TRUE(readOSRData(missing, epochs).empty()); });
    auto c3 = capture([&] {
        const auto store = readEphemeridsDataFromFile(missing);
        for (const auto& l : store.eph) EXPECT_TRUE(l.empty());
    });
    EXPECT_EQ(c1.err, "readSSRDataFromFile:: file open error - " + missing + "\n");
    EXPECT_EQ(c2.err, "readOSRData:: file open error - " + missing + "\n");
    EXPECT_EQ(c3.err, "readEphemeridsDataFromFile:: file open error - " + missing + "\n");
    EXPECT_TRUE(epochs.empty());
    EXPECT_EQ(c1.out + c2.out + c3.out, "");

    // An existing file without content is no error: the results are empty as for a missing file,
    // but nothing is printed.
    writeText(dir.file("empty.txt"), "");
    auto c4 = capture([&] {
        EXPECT_TRUE(readSSRDataFromFile(dir.file("empty.txt")).empty());
        EXPECT_TRUE(readOSRData(dir.file("empty.txt"), epochs).empty());
        const auto store = readEphemeridsDataFromFile(dir.file("empty.txt"));
        for (const auto& l : store.eph) EXPECT_TRUE(l.empty());
    });
    EXPECT_EQ(c4.out + c4.err, "");
}

}  // namespace
