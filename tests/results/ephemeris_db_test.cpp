// The ephemeris database tools: the store rule, IODE matching, the store saved as ephemeris lines of
// a real navigation file (against the lines of RTKLIB's values) and the difference report.
#include "results/ephemeris_db.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gnss/rinex_nav.h"
#include "results/result_readers.h"
#include "results/results_test_support.h"

namespace {

using results_test::TempDir;

// The index sat is zero-based, one less than the PRN, so eph(5, 17) has sat 4 and eph(0, 3) has
// sat -1. The other fields keep whatever gnss_ephemeris_t starts with.
gnss_ephemeris_t eph(int prn, int iode) {
    gnss_ephemeris_t e;
    e.PRN = prn;
    e.sat = prn - 1;
    e.IODE = iode;
    return e;
}

// The pairs follow list order and then the order inside each list, so one comparison checks which
// entries are filed and in what sequence. List k belongs to PRN k + 1: the pair {4, 17} is PRN 5
// with IODE 17.
std::vector<std::pair<int, int>> contents(const _gnss_ephemeris& s) {
    std::vector<std::pair<int, int>> out;  // (list, IODE) in list order
    for (int k = 0; k < MAXSAT; ++k) {
        for (const auto& e : s.eph[k]) out.emplace_back(k, e.IODE);
    }
    return out;
}

// getline drops the newline, so it is put back to make each element a whole text line. A last line
// without a newline therefore looks the same as one with it, and a file that cannot be opened
// gives an empty vector.
std::vector<std::string> lines(const std::string& path) {
    std::ifstream f(path);
    std::vector<std::string> out;
    for (std::string l; std::getline(f, l);) out.push_back(l + "\n");
    return out;
}

// The store the python reader of the #GPSEPHEMA logs makes of the files, as "prn iode toe A e" lines.
std::vector<std::string> referenceStore(const std::vector<std::string>& files) {
    std::string command =
        "/usr/bin/python3 " CORVANE_SOURCE_DIR "/tests/results/tools/gpsephema_reference.py";
    // The single quotes keep a path with blanks as one shell argument; a path that itself holds a
    // single quote would break the command.
    for (const auto& f : files) command += " '" + f + "'";
    std::vector<std::string> out;
    std::istringstream is(results_test::run(command));
    for (std::string l; std::getline(is, l);) out.push_back(l);
    return out;
}

// Must print the same five columns as the python reference, because the two results are compared
// as text.
std::vector<std::string> describeStore(const _gnss_ephemeris& s) {
    std::vector<std::string> out;
    for (int k = 0; k < MAXSAT; ++k) {
        for (const auto& e : s.eph[k]) {
            char buf[160];
            // 17 significant digits identify a double uniquely, so equal text means equal values
            // rather than nearly equal ones.
            std::snprintf(buf, sizeof(buf), "%d %d %.17g %.17g %.17g", e.PRN, e.IODE, e.toe, e.A, e.e);
            out.push_back(buf);
        }
    }
    return out;
}

std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream is(text);
    for (std::string l; std::getline(is, l);) {
        // rfind with start position 0 can match at the very beginning of the line or not at all,
        // which makes it a prefix test.
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    }
    return out;
}

// Binary mode and getline leave a CR at the end of the line in place, so CR LF input comes out as
// CR LF. Every line written ends in LF, even if the last one had none.
void copyFile(const std::string& from, const std::string& to, const std::string& insertAfterLine10 = "") {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    std::string l;
    for (int n = 0; std::getline(in, l); ++n) {
        out << l << "\n";
        // n counts from zero, so the extra text follows the eleventh line of the file. It is
        // inserted as given and needs its own line ends.
        if (n == 10) out << insertAfterLine10;
    }
}

}  // namespace

TEST(EphemerisDb, FetchFromRecordedNovatelAsciiLogs) {
    const std::string once = CORVANE_SHARED_DATA "/novatel/gavlab_OnceEachAgain.ASC";  // CR LF lines
    const std::string test1 = CORVANE_SHARED_DATA "/novatel/gavlab_test1_rcvr1.ASC";   // LF lines
    ASSERT_TRUE(std::ifstream(once).good() && std::ifstream(test1).good()) << "missing shared recording";
    TempDir dir;
    std::filesystem::create_directories(dir.file("logs"));
    copyFile(once, dir.file("logs/a.ASC"));
    // An empty line and a line with a broken CRC early in the second file do not end the replay.
    copyFile(test1, dir.file("logs/b.ASC"),
             "\n#GPSEPHEMA,COM1,0,53.0,SATTIME,1761,317610.000,0,0,0;1*00000000\n");
    _gnss_ephemeris store;
    testing::internal::CaptureStdout();
    // The result is kept and asserted after the capture has ended: a failing ASSERT leaves the
    // test at once, and stdout would stay captured for the tests that follow.
    const bool ok = fetchEphemsFromFiles(dir.file("logs"), store);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok);
    const auto expected = referenceStore({once, test1});
    EXPECT_EQ(describeStore(store), expected);
    // One message is expected per ephemeris log read, stored or not: 38 from the first recording
    // and 14 from the second.
    EXPECT_EQ(linesStartingWith(out, "Ephem: PRN : ").size(), 38u + 14u);
    // A reference line begins with the PRN, so the text up to its first blank is what the first
    // message must show.
    EXPECT_EQ(linesStartingWith(out, "Ephem: PRN : ").front(),
              "Ephem: PRN : " + expected.front().substr(0, expected.front().find(' ')));
    std::set<int> prns;
    // stoi stops at the first blank and thus reads the PRN column; the set counts a satellite once
    // however many IODEs it has.
    for (const auto& l : expected) prns.insert(std::stoi(l));
    EXPECT_EQ(linesStartingWith(out, " num. of PRNs"),
              std::vector<std::string>{" num. of PRNs in Ephem DB :  " + std::to_string(prns.size())});

    // The same ephemerides in two files: announced twice, stored once; the store is emptied first.
    std::filesystem::remove(dir.file("logs/b.ASC"));
    copyFile(once, dir.file("logs/c.ASC"));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(fetchEphemsFromFiles(dir.file("logs"), store));
    const std::string twice = testing::internal::GetCapturedStdout();
    EXPECT_EQ(linesStartingWith(twice, "Ephem: PRN : ").size(), 2 * 38u);
    EXPECT_EQ(describeStore(store), referenceStore({once}));
}

TEST(EphemerisDb, FetchFromAnEmptyFolderLeavesTheStore) {
    TempDir dir;
    // The store holds one entry beforehand, so a failed fetch that emptied it would show in the
    // last check.
    _gnss_ephemeris store;
    const gnss_ephemeris_t e = eph(3, 4);
    append(store, &e);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(fetchEphemsFromFiles(dir.path(), store));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The text is dropped, but the call is still needed to end the stderr capture.
    testing::internal::GetCapturedStderr();  // the folder stream's own message
    EXPECT_EQ(contents(store), (std::vector<std::pair<int, int>>{{2, 4}}));
}

TEST(EphemerisDb, AppendKeepsOneEntryPerPrnAndIode) {
    _gnss_ephemeris store;
    // Traced in order: 17 and 16 go to list 4 as they come, unsorted, and the second 17 is dropped
    // as a repeat. PRNs 0, -1 and 33 are refused, while the limits 1 and 32 land in lists 0 and
    // 31.
    const gnss_ephemeris_t added[] = {eph(5, 17), eph(5, 16), eph(5, 17), eph(0, 3),
                                      eph(-1, 3), eph(33, 9), eph(1, 17), eph(32, 2)};
    for (const auto& e : added) append(store, &e);
    // PRNs outside 1..32 are not filed (under list 0 they would pass for PRN 1).
    EXPECT_EQ(contents(store), (std::vector<std::pair<int, int>>{{0, 17}, {4, 17}, {4, 16}, {31, 2}}));
}

TEST(EphemerisDb, MatchKeepsTheEntriesOfTheSsrIode) {
    _gnss_ephemeris all, matched;
    for (const auto& e : {eph(5, 16), eph(5, 17), eph(7, 3), eph(9, 200)}) append(all, &e);
    // PRN 7 sits in list 6, whose SSR IODE stays NaN below. If matchEphemeris added to its output
    // instead of replacing it, the pair {6, 3} would turn up in the result.
    append(matched, &all.eph[6][0]);  // replaced by the match
    pnt::_ssr_blob ssr;
    // NaN equals no IODE, so a satellite without an SSR value must end with an empty list. The
    // slots are indexed by PRN - 1, like the lists.
    for (double& v : ssr.iode) v = std::nan("");
    ssr.iode[4] = 17.0;
    ssr.iode[8] = 200.7;  // truncated
    // Far outside the range of int, where a plain conversion is undefined in C++. PRN 11 has no
    // ephemeris here, so the value must simply be passed over.
    ssr.iode[10] = 1e300;
    matchEphemeris(ssr, all, matched);
    EXPECT_EQ(contents(matched), (std::vector<std::pair<int, int>>{{4, 17}, {8, 200}}));
}

TEST(EphemerisDb, StoreOfARealNavigationFileSavedAsRtklibLines) {
    rinex::NAVReader reader;
    ASSERT_TRUE(reader.open(CORVANE_SHARED_DATA "/rinex/brdc1180.21n")) << "missing shared recording";
    reader.load(false);
    const auto reference = lines(CORVANE_TEST_DATA "/ephemeris_lines_brdc1180.txt");
    // Line i of the reference belongs to ephemeris i of the reader. The loop below pairs them by
    // index and needs equal counts.
    ASSERT_EQ(reference.size(), reader.m_ephemeris.size());
    _gnss_ephemeris store;
    for (const auto& e : reader.m_ephemeris) append(store, &e);
    // Expected: the reference lines PRN by PRN in file order, a repeated PRN and IODE once.
    std::vector<std::string> expected;
    // The store is written list by list, so the file order has to be regrouped by PRN.
    // insert().second is false for an IODE already seen for this PRN, which keeps the first of the
    // repeats just as append does.
    for (int prn = 1; prn <= 32; ++prn) {
        std::set<int> seen;
        for (size_t i = 0; i < reference.size(); ++i) {
            const auto& e = reader.m_ephemeris[i];
            if (e.PRN == prn && seen.insert(e.IODE).second) expected.push_back(reference[i]);
        }
    }
    TempDir dir;
    const std::string path = dir.file("ephem.txt");
    writeEphemeridsDataToFile(path, store);
    EXPECT_EQ(lines(path), expected);
    // Keeps the comparison from passing on a nearly empty list.
    EXPECT_GT(expected.size(), 30u);
    // Read back by the ephemeris text reader: the same lists in the same order.
    const _gnss_ephemeris again = readEphemeridsDataFromFile(path);
    EXPECT_EQ(contents(again), contents(store));
    // Writing what was read back must give the same text, so the reader loses nothing that the
    // file format holds.
    writeEphemeridsDataToFile(dir.file("again.txt"), again);
    EXPECT_EQ(lines(dir.file("again.txt")), expected);

    // The parent folder does not exist, so the open fails; the writer must report it on stderr and
    // return.
    testing::internal::CaptureStderr();
    writeEphemeridsDataToFile(dir.file("no/such/folder.txt"), store);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "writeEphemeridsDataToFile:: file open error - " + dir.file("no/such/folder.txt") + "\n");
}

// Each report line reads difference(relative difference), the latter divided by the value in the
// second store: toe gives 16 / 324000 = 4.93827e-05 and A gives 1 / 2.656e7 = 3.76506e-08. Fields
// equal in both must print 0(0) even where the value is negative, not -0. All compared fields but
// tgd are nonzero in b, because 0 / 0 would give nan.
TEST(EphemerisDb, DifferenceReport) {
    gnss_ephemeris_t b = eph(5, 17);
    b.toe = 324000;
    b.toc = 324000;
    b.A = 2.656e7;
    b.e = 0.01;
    b.i0 = 0.96;
    b.OMEGA0 = 1;
    b.omega = -1;
    b.M0 = 0.5;
    b.deltan = 4e-9;
    b.OMEGAdot = -8e-9;
    b.idot = 1e-10;
    b.crc = 200;
    b.crs = -50;
    b.cuc = 1e-6;
    b.cus = 2e-6;
    b.cic = 1e-7;
    b.cis = -1e-7;
    b.af0 = 1e-4;
    b.af1 = 1e-11;
    b.af2 = 1e-18;
    b.tgd = 0;
    gnss_ephemeris_t a = b;
    a.toe = 324016;
    a.A = 2.656e7 + 1;
    // b.tgd is zero, so the relative part becomes a division by zero and prints inf.
    a.tgd = 1e-9;
    a.week = 9;  // not compared
    _gnss_ephemeris sa, sb;
    append(sa, &a);
    append(sb, &b);
    // PRN 6 has two entries in sa and one in sb. Such lists are not paired up, and the report says
    // there is no ephemeris.
    gnss_ephemeris_t six = eph(6, 1), sixAgain = eph(6, 2);
    append(sa, &six);
    append(sa, &sixAgain);
    append(sb, &six);
    int prns[] = {5, 6, 7};
    testing::internal::CaptureStdout();
    printError(3, prns, sa, sb);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nPRN: 5\n-----------------------\n"
              "toe: 16(4.93827e-05)\ntoc: 0(0)\nA: 1(3.76506e-08)\ne: 0(0)\ni0: 0(0)\nOMEGA0: 0(0)\n"
              "omega: 0(0)\nM0: 0(0)\ndeltan: 0(0)\nOMEGAdot: 0(0)\nidot: 0(0)\ncrc: 0(0)\ncrs: 0(0)\n"
              "cuc: 0(0)\ncus: 0(0)\ncic: 0(0)\ncis: 0(0)\naf0: 0(0)\naf1: 0(0)\naf2: 0(0)\n"
              "tgd: 1e-09(inf)\n"
              "\nPRN: 6\n-----------------------\nNo ephem for PRN \n"
              // both lists empty: nothing to compare either
              "\nPRN: 7\n-----------------------\nNo ephem for PRN \n");
}

TEST(EphemerisDbDeathTest, PrnOutsideTheStoreBreaksItsIndex) {
    _gnss_ephemeris a, b;
    // PRN 33 would need list index 32, one past the last. EXPECT_DEATH runs the call in a child
    // process and looks for the condition's text on its stderr.
    int prns[] = {33};
    EXPECT_DEATH(printError(1, prns, a, b), "idx>=0 && idx<MAXSAT");
}
