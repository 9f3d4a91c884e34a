// DCB reader: the CODE monthly files of Debian's rtklib package, small tables for the reading rules,
// and malformed files.
#include "gnss/dcb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "gnss/data_file_helpers.h"

namespace {

using namespace corvane_test;

// Installed by Debian's rtklib package (dpkg -L rtklib).
const std::string kRtklibData = "/usr/share/rtklib/";

const char* kHeader =
    "CODE'S MONTHLY GNSS P1-P2 DCB SOLUTION, YEAR 2020, MONTH 11      04-DEC-20 06:46\n"
    "--------------------------------------------------------------------------------\n"
    "\n"
    "DIFFERENTIAL (P1-P2) CODE BIASES FOR SATELLITES AND RECEIVERS:\n"
    "\n"
    "PRN / STATION NAME        VALUE (NS)  RMS (NS)\n"
    "***   ****************    *****.***   *****.***\n";

// The id is a double like the other two because dcb2array hands rows out as triples in one flat
// array of doubles.
struct Row {
    double id, value, rms;
};

// Rows of the satellite table as a plain word split gives them: "G01 -6.858 0.008" -> {1, -6.858, 0.008},
// R.. -> id + 100, other systems left out; the table ends at the first empty line.
std::vector<Row> wordSplitRows(const std::string& text, char system) {
    std::istringstream in(text);
    std::string line;
    // The empty body skips everything up to and including the asterisks. In a text without them
    // the stream runs out here, the second loop reads nothing and the result is empty.
    while (std::getline(in, line) && line.find("***") == std::string::npos) {
    }
    std::vector<Row> rows;
    // Pass LF text only: getline leaves the '\r' of a CRLF file in place, so its blank line would
    // not count as empty.
    while (std::getline(in, line) && !line.empty()) {
        std::istringstream w(line);
        std::string sat;
        Row r{};
        w >> sat >> r.value >> r.rms;
        // The number must stand right behind the letter. A blank-padded "G 5" would split into "G"
        // and "5", and stoi would throw on the empty rest. The conversion runs before the system
        // filter, so it applies to rows that are then dropped too.
        r.id = std::stoi(sat.substr(1)) + (sat[0] == 'R' ? 100 : 0);
        if ((sat[0] == 'G' || sat[0] == 'R') && (system == 'A' || system == sat[0])) rows.push_back(r);
    }
    return rows;
}

std::vector<Row> exported(const rinex::DCBReader& r, gnss_system_t sys) {
    // The buffer has room for one row more than size() reports, filled with -999. With 53 rows it
    // holds 162 doubles, and out[159], the first one behind the rows, must still be -999 after the
    // call.
    std::vector<double> out(3 * static_cast<std::size_t>(r.size(sys)) + 3, -999.0);
    const int64_t n = r.dcb2array(out.data(), sys);
    EXPECT_EQ(n, r.size(sys));
    EXPECT_EQ(out[3 * n], -999.0) << "wrote past its rows";
    std::vector<Row> rows;
    for (int64_t i = 0; i < n; ++i) rows.push_back({out[3 * i], out[3 * i + 1], out[3 * i + 2]});
    return rows;
}

// Values are compared exactly, so both sides must turn the same decimal text into the same double.
// A size mismatch leaves only this helper, which keeps the indexing in range; the calling test
// goes on.
void expectRows(const std::vector<Row>& got, const std::vector<Row>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].id, want[i].id) << i;
        EXPECT_EQ(got[i].value, want[i].value) << i;
        EXPECT_EQ(got[i].rms, want[i].rms) << i;
    }
}

TEST(DcbFiles, CodeMonthlyFilesLoadTheirSatelliteRows) {
    struct Case {
        const char* file;
        int64_t all, gps, glonass;
        Row first, lastGlonass;
    };
    // In the first file 32 GPS and 21 GLONASS rows make the 53, and the last row is R24, exported
    // as 124. The second has no GLONASS rows, so its zero row is a filler that the check on
    // c.glonass below never compares.
    const Case cases[] = {
        {"P1P22011.DCB", 53, 32, 21, {1, -6.858, 0.008}, {124, 0.794, 0.007}},
        {"P1C12011.DCB", 32, 32, 0, {1, 1.496, 0.005}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        const std::string path = kRtklibData + c.file;
        const std::string text = readFile(path);
        ASSERT_FALSE(text.empty()) << "missing " << path << " (Debian package rtklib)";
        rinex::DCBReader r;
        ASSERT_TRUE(r.open(path));
        r.load();
        EXPECT_EQ(r.size(SYS_ALL), c.all) << c.file;
        EXPECT_EQ(r.size(SYS_GPS), c.gps) << c.file;
        EXPECT_EQ(r.size(SYS_GLONASS), c.glonass) << c.file;
        EXPECT_EQ(r.size(SYS_GALILEO), 0);
        expectRows(exported(r, SYS_ALL), wordSplitRows(text, 'A'));
        expectRows(exported(r, SYS_GPS), wordSplitRows(text, 'G'));
        expectRows(exported(r, SYS_GLONASS), wordSplitRows(text, 'R'));
        const std::vector<Row> all = exported(r, SYS_ALL);
        EXPECT_EQ(all.front().id, c.first.id);
        EXPECT_EQ(all.front().value, c.first.value);
        EXPECT_EQ(all.front().rms, c.first.rms);
        if (c.glonass > 0) {
            EXPECT_EQ(all.back().id, c.lastGlonass.id);
            EXPECT_EQ(all.back().value, c.lastGlonass.value);
        }
    }
}

// Within one test each call writes the same path and replaces the earlier file, so a reader filled
// before must already hold its rows in memory.
rinex::DCBReader* loadText(rinex::DCBReader& r, const std::string& text) {
    EXPECT_TRUE(r.open(writeTempFile("table.DCB", text)));
    r.load();
    return &r;
}

// Of six rows three are kept. E11 is passed over and reading goes on, "G 5" counts as PRN 5, and
// R01 becomes 101. The station row with no satellite number ends the table, which is why G02
// behind it is missing from the counts.
TEST(DcbRules, TableRowsAndSelectors) {
    rinex::DCBReader r;
    loadText(r, std::string(kHeader) +
                    "G01                          -6.858       0.008\n"
                    "E11                           1.000       0.100\n"
                    "G 5                           7.799       0.009\n"
                    "R01                          -5.816       0.009\n"
                    "G    ALIC 50137M001           1.234       0.010\n"
                    "G02                           2.000       0.001\n");
    EXPECT_EQ(r.size(SYS_ALL), 3);
    EXPECT_EQ(r.size(SYS_GPS), 2);
    EXPECT_EQ(r.size(SYS_GLONASS), 1);
    expectRows(exported(r, SYS_ALL), {{1, -6.858, 0.008}, {5, 7.799, 0.009}, {101, -5.816, 0.009}});
    expectRows(exported(r, SYS_GLONASS), {{101, -5.816, 0.009}});
    // A selector without rows must leave the output untouched, hence the -1 check. That includes
    // Galileo, although the text has an E11 row.
    for (const gnss_system_t other : {SYS_GALILEO, SYS_NONE, SYS_SBAS, SYS_BEIDOU}) {
        double out[3] = {-1, -1, -1};
        EXPECT_EQ(r.size(other), 0);
        EXPECT_EQ(r.dcb2array(out, other), 0);
        EXPECT_EQ(out[0], -1.0);
    }
}

TEST(DcbRules, ReadingEndsAtTheFirstEmptyLine) {
    rinex::DCBReader r;
    loadText(r, std::string(kHeader) +
                    "G01                          -6.858       0.008\n"
                    "\n"
                    "G02                           2.000       0.001\n");
    expectRows(exported(r, SYS_ALL), {{1, -6.858, 0.008}});
}

TEST(DcbRules, NoAsterisksNoRows) {
    rinex::DCBReader r;
    loadText(r, "G01                          -6.858       0.008\n");
    EXPECT_EQ(r.size(SYS_ALL), 0);
}

TEST(DcbRules, CrlfFileReadsLikeLf) {
    const std::string path = kRtklibData + "P1P22011.DCB";
    const std::string text = readFile(path);
    ASSERT_FALSE(text.empty()) << "missing " << path;
    rinex::DCBReader lf;
    rinex::DCBReader crlf;
    loadText(lf, text);
    loadText(crlf, toCrlf(text));
    expectRows(exported(crlf, SYS_ALL), exported(lf, SYS_ALL));
    // The fixed count keeps two equally empty loads from passing as a match.
    EXPECT_EQ(crlf.size(SYS_ALL), 53);
}

TEST(DcbRules, MissingFile) {
    rinex::DCBReader r;
    expectOpenRefused(r, "P1P22011.DCB", "RINEX DCB file not found : ");
    // Loading after a refused open must neither throw nor add rows.
    r.load();
    EXPECT_EQ(r.size(SYS_ALL), 0);
}

TEST(DcbRules, MalformedRowsNameFileAndLine) {
    struct Case {
        const char* row;
        bool outOfRange;
    };
    // The flag picks the exception: true for numbers too large to represent, such as 1e999 or the
    // 13-digit PRN, false for text that is no number, absent fields and PRN 0.
    const Case cases[] = {
        {"G02                          -6.8x8       0.008", false},
        {"G02                          -6.858       abc", false},
        {"G02                          -6.858", false},              // RMS missing
        {"G02                                       0.008", false},  // value missing
        {"G02                          1e999        0.008", true},
        {"G00                          -6.858       0.008", false},
        {"G01x                         -6.858       0.008", false},
        {"G1234567890123               -6.858       0.008", true},
        {"G02", false},     // ends before the name columns
        {"G02   ", false},  // ends inside them
    };
    for (const Case& c : cases) {
        const std::string path =
            writeTempFile("bad.DCB", std::string(kHeader) +
                                         "G01                          -6.858       0.008\n" + c.row + "\n");
        rinex::DCBReader r;
        ASSERT_TRUE(r.open(path));
        expectLoadRefused([&] { r.load(); }, c.outOfRange, path + " line 9: ", c.row);
        EXPECT_EQ(r.size(SYS_ALL), 1) << c.row;
    }
}

TEST(DcbRules, LongLineAndGarbageStopReading) {
    rinex::DCBReader r;
    testing::internal::CaptureStderr();
    // The G02 line has 3 + 200 + 7 = 210 characters, beyond the limit of 127. Unlike a malformed
    // row it does not throw: a message goes to stderr and reading stops, so G01 stays and G03 is
    // not reached.
    loadText(r, std::string(kHeader) + "G01                          -6.858       0.008\nG02" +
                    std::string(200, ' ') + "1.0 1.0\nG03                          -6.858       0.008\n");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("line 9: line longer than 127"), std::string::npos);
    EXPECT_EQ(r.size(SYS_ALL), 1);

    rinex::DCBReader g;
    testing::internal::CaptureStderr();
    loadText(g, garbage(3000));
    // This ends the capture and drops the text; only the absence of rows matters for garbage.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(g.size(SYS_ALL), 0);
}

}  // namespace
