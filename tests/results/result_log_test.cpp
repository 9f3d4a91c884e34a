// The result logger in a temporary folder with a fixed start time: file names, the -x and -z
// files, the position rule of the SSR line (latitude and longitude against GeographicLib), the
// no-overwrite rule for two runs in one minute, and SSR lines from two threads at once.
#include "results/result_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../engine/captured_output.h"
#include "engine/ppprtk_base.h"
#include "gnss/geodesy.h"
#include "gnss/rinex_nav.h"
#include "results/result_lines.h"
#include "results_test_support.h"

namespace {

using corvane_test::capture;
using results_test::readFile;
using results_test::run;
using results_test::scipyDescription;
using results_test::TempDir;

constexpr std::time_t kStart = 1715936700;  // 2024-05-17 09:05:00 UTC
const std::string kTag = "2024-05-17-09-05";

class ResultLogTest : public testing::Test {
  protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }
    static std::vector<gnss_ephemeris_t> ephemerides(size_t n) {
        rinex::NAVReader reader;
        EXPECT_TRUE(reader.open(CORVANE_SHARED_DATA "/rinex/brdc1180.21n")) << "missing shared recording";
        reader.load(false);
        return std::vector<gnss_ephemeris_t>(reader.m_ephemeris.begin(), reader.m_ephemeris.begin() + n);
    }
    static _trive_data record() {
        _trive_data r;
        r.reset();
        r.epoch = 345600;
        for (int prn : {3, 12}) {
            trive_ssr_t& s = r.ssr.next();
            s.PRN = prn;
            s.sat = prn - 1;
            s.iode = prn;
            s.radial = 0.1 * prn;
            s.nstec = TRIVE_MAXGRID;
            for (unsigned k = 0; k < TRIVE_MAXGRID; ++k) s.stecGrid[k] = {k + 1, 2.0 + 0.01 * k};
        }
        for (int k = 0; k < TRIVE_MAXGRID; ++k) r.trop[k].zwd = 0.1 + 0.001 * k;
        return r;
    }
    std::vector<std::string> files(const TempDir& dir) {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
};

const std::vector<int> kNoGrids;

TEST_F(ResultLogTest, TagAndFileNames) {
    ResultLog log(kStart);
    EXPECT_EQ(log.timeTag(), kTag);
    EXPECT_EQ(log.fileName("osr_rtcm_", ".bin"), "osr_rtcm_" + kTag + ".bin");
    log.setLogPath("logs/");
    EXPECT_EQ(log.fileName("gps_", ".gps"), "logs/gps_" + kTag + ".gps");
}

TEST_F(ResultLogTest, NeitherSwitchWritesNothing) {
    TempDir dir;
    ResultLog log(kStart);
    log.setLogPath(dir.path());
    const auto c = capture([&] {
        EXPECT_TRUE(log.openTextFiles());
        const double pos[3] = {-3049062.365124, 4046242.422435, 3861594.536881};
        log.logSSR(pos, record(), '0', kNoGrids);
        log.logEphemeris(ephemerides(1)[0]);
        log.save('0', kNoGrids, true);
    });
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.err, "");
    EXPECT_TRUE(files(dir).empty());
    EXPECT_TRUE(log.ephemerides().empty());
}

TEST_F(ResultLogTest, TextFilesAndTheSsrPositionRule) {
    TempDir dir;
    ResultLog log(kStart);
    log.setLogPath(dir.path());
    log.setMode(ResultLog::LOG_TXT);
    ASSERT_TRUE(log.openTextFiles());
    const std::vector<std::string> expected = {"ephem_" + kTag + ".txt", "gpsData_" + kTag + ".txt",
                                               "pos_" + kTag + ".txt", "ssrData_" + kTag + ".txt"};
    EXPECT_EQ(files(dir), expected);

    const double nan = kAbsent;
    const double zero[3] = {0, 0, 0}, nans[3] = {nan, nan, nan}, mixed[3] = {0, nan, 0};
    const _trive_data r = record();
    for (const double* p : {zero, nans, mixed}) log.logSSR(p, r, '0', kNoGrids);
    EXPECT_EQ(readFile(dir.file("ssrData_" + kTag + ".txt")), "");
    EXPECT_EQ(log.lat(), 0);
    EXPECT_EQ(log.lon(), 0);

    const double pos[3] = {-3051041.123456, 4048897.654321, 3861594.5};
    log.logSSR(pos, r, '0', kNoGrids);
    // Latitude and longitude as GeographicLib's CartConvert gives them.
    std::istringstream geo(run("echo '-3051041.123456 4048897.654321 3861594.5' | CartConvert -r -p 9"));
    double lat = 0, lon = 0;
    geo >> lat >> lon;
    EXPECT_NEAR(log.lat(), lat, 1e-9);
    EXPECT_NEAR(log.lon(), lon, 1e-9);
    pnt::_ssr_blob blob;
    convert(r, log.lat(), log.lon(), blob, '0', kNoGrids);
    EXPECT_EQ(readFile(dir.file("ssrData_" + kTag + ".txt")), ssrLine(345600, blob, true, true));
    // A later zero position keeps the last latitude and longitude.
    log.logSSR(zero, r, '0', kNoGrids);
    EXPECT_NEAR(log.lat(), lat, 1e-9);

    const auto eph = ephemerides(2);
    for (const auto& e : eph) log.logEphemeris(e);
    EXPECT_EQ(readFile(dir.file("ephem_" + kTag + ".txt")), ephemerisLine(eph[0]) + ephemerisLine(eph[1]));
    EXPECT_TRUE(log.ephemerides().empty());  // no LOG_MAT, no copies
    EXPECT_EQ(readFile(dir.file("gpsData_" + kTag + ".txt")), "");
}

// The SSR line taking the surfaces of the engine's conversion of the same record (at the
// engine's own geodetic conversion of the position) is the line of a fresh interpolation, byte
// for byte; in grid cells, along the edge lists and on a list of nodes.
TEST_F(ResultLogTest, SsrLineWithTheEnginesSurfacesIsTheSame) {
    struct Case {
        double pos[3];  // m, ECEF
        char mode;
        std::vector<int> grids;
    };
    const Case cases[] = {
        {{-3051041.123456, 4048897.654321, 3861594.5}, '0', {}},
        {{-3027298.428, 4103289.187, 3818547.016}, '0', {}},
        {{-3027298.428, 4103289.187, 3818547.016}, 'z', {1, 2, 6, 7, 8}},
        {{-3302891.122, 4014957.559, 3682573.655}, '0', {}},
    };
    _trive_data r = record();
    for (int k = 0; k < r.ssr.count; ++k) {
        for (unsigned g = 0; g < TRIVE_MAXGRID; ++g)
            r.ssr.data[k].stecGrid[g].stec += 0.37 * std::sin(g * k + 1.0);
    }
    for (const Case& c : cases) {
        pnt::v2::PPPRTKBase engine;
        engine.m_gridList = c.grids;
        double llh[3];
        xyz2llh(c.pos, llh, LLH_FERRARI, 20);
        pnt::_ssr_blob blob;
        engine.convert(r, llh[0] * 180.0 / M_PI, llh[1] * 180.0 / M_PI, blob, c.mode);
        std::string lines[2];
        for (int withFits = 0; withFits < 2; ++withFits) {
            TempDir dir;
            ResultLog log(kStart);
            log.setLogPath(dir.path());
            log.setMode(ResultLog::LOG_TXT);
            capture([&] {
                ASSERT_TRUE(log.openTextFiles());
                log.logSSR(c.pos, r, c.mode, c.grids, withFits ? &engine.m_fits : nullptr);
                log.logSSR(c.pos, r, c.mode, c.grids, withFits ? &engine.m_fits : nullptr);
            });
            lines[withFits] = readFile(dir.file("ssrData_" + kTag + ".txt"));
        }
        EXPECT_EQ(lines[1], lines[0]) << c.mode;
        EXPECT_GT(lines[0].size(), 100u);
    }
}

TEST_F(ResultLogTest, OnlyMatFilesAtExit) {
    TempDir dir;
    ResultLog log(kStart);
    log.setLogPath(dir.path());
    log.setMode(ResultLog::LOG_MAT);
    const auto eph = ephemerides(3);
    for (const auto& e : eph) log.logEphemeris(e);
    const double pos[3] = {-3051041.123456, 4048897.654321, 3861594.5};
    log.logSSR(pos, record(), '0', kNoGrids);
    EXPECT_EQ(log.lat(), 0);  // no LOG_TXT: logSSR returns at once
    const auto c = capture([&] { log.save('0', kNoGrids, true); });
    EXPECT_EQ(c.out, "# of points = 0\ngps data size 0\n");
    const std::vector<std::string> expected = {"ephem_" + kTag + ".mat", "gpsData_" + kTag + ".mat"};
    EXPECT_EQ(files(dir), expected);
    EXPECT_EQ(readFile(dir.file("gpsData_" + kTag + ".mat")).size(), 128u);
    const std::string d = scipyDescription(dir.file("ephem_" + kTag + ".mat"));
    EXPECT_EQ(d.substr(0, d.find('\n')), "ephems double (3, 25)");
    EXPECT_NE(d.find("  ephems: float64 (3, 25) 6 24 25 "), std::string::npos) << d;

    TempDir other;
    ResultLog none(kStart);
    none.setLogPath(other.path());
    none.setMode(ResultLog::LOG_MAT);
    const auto n = capture([&] { none.save('0', kNoGrids, true); });
    EXPECT_EQ(n.out, "# of points = 0\ngps data size 0\nephem DB length 0\n");
    EXPECT_EQ(readFile(other.file("ephem_" + kTag + ".mat")).size(), 128u);
}

TEST_F(ResultLogTest, TextAndMatHoldTheSameEphemerides) {
    TempDir dir;
    ResultLog log(kStart);
    log.setLogPath(dir.path());
    log.setMode(ResultLog::LOG_TXT | ResultLog::LOG_MAT);
    ASSERT_TRUE(log.openTextFiles());
    const auto eph = ephemerides(4);
    for (const auto& e : eph) log.logEphemeris(e);
    capture([&] { log.save('0', kNoGrids, true); });
    std::istringstream text(readFile(dir.file("ephem_" + kTag + ".txt")));
    std::string firstColumn;
    for (std::string line; std::getline(text, line);) firstColumn += " " + line.substr(0, line.find('\t'));
    EXPECT_EQ(firstColumn, " 6 24 25 1");
    const std::string d = scipyDescription(dir.file("ephem_" + kTag + ".mat"));
    EXPECT_NE(d.find("  ephems: float64 (4, 25) 6 24 25 1 "), std::string::npos) << d;
}

TEST_F(ResultLogTest, UnopenableFilesAreReported) {
    ResultLog log(kStart);
    log.setLogPath("/nonexistent-folder/logs");
    log.setMode(ResultLog::LOG_TXT);
    const auto c = capture([&] { return log.openTextFiles(); });
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.err,
              "Logging: can't open the result log files\n"
              "Logging: log folder /nonexistent-folder/logs: No such file or directory\n");
    log.logEphemeris(ephemerides(1)[0]);  // dropped, no failure
}

TEST_F(ResultLogTest, ASecondRunInTheSameMinuteGetsItsOwnTag) {
    TempDir dir;
    {
        ResultLog first(kStart);
        first.setLogPath(dir.path());
        first.setMode(ResultLog::LOG_TXT);
        ASSERT_TRUE(first.openTextFiles());
        first.logEphemeris(ephemerides(1)[0]);
    }
    ResultLog second(kStart);
    const auto c = capture([&] { second.setLogPath(dir.path()); });
    EXPECT_EQ(second.timeTag(), kTag + "_2");
    EXPECT_EQ(c.err, "Logging: files of the tag " + kTag + " exist in " + dir.path() +
                         ", this run uses the tag " + kTag + "_2\n");
    second.setMode(ResultLog::LOG_TXT);
    ASSERT_TRUE(second.openTextFiles());
    EXPECT_FALSE(readFile(dir.file("ephem_" + kTag + ".txt")).empty());  // the first run's file is kept

    // Any file of the run's name stem counts (here the application's raw receiver log).
    TempDir raw;
    std::ofstream(raw.file("gps_" + kTag + ".gps")) << "x";
    std::ofstream(raw.file("log_" + kTag + "_2.txt")) << "x";
    ResultLog third(kStart);
    capture([&] { third.setLogPath(raw.path()); });
    EXPECT_EQ(third.timeTag(), kTag + "_3");
}

// A FIFO, a dangling link, a link to a file elsewhere or a folder under a log name takes the tag as a
// file does: the run starts at once on the next free tag, and nothing is opened, followed or created
// outside the log folder. A name that appears after the tag was chosen does not open either.
TEST_F(ResultLogTest, AnyEntryUnderALogNameTakesTheTag) {
    const char* kinds[] = {"fifo", "dangling link", "link to a file", "folder"};
    // The log folder and a folder beside it, which must stay as it is.
    const auto names = [](const std::string& folder) {
        std::vector<std::string> found;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            found.push_back(e.path().filename());
        std::sort(found.begin(), found.end());
        return found;
    };
    const auto folder = [](const TempDir& base, const char* name) {
        std::filesystem::create_directories(base.file(name));
        return base.file(name);
    };
    for (const char* prefix : {"gpsData_", "ssrData_", "pos_", "ephem_", "hppos_", "osr_", "log_"}) {
        for (const std::string kind : kinds) {
            SCOPED_TRACE(std::string(prefix) + " " + kind);
            TempDir base;
            const std::string dir = folder(base, "logs"), outside = folder(base, "outside");
            const std::string name = dir + "/" + prefix + kTag + ".txt";
            const std::string target = outside + "/target.txt";
            if (kind == "fifo") {
                ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
            }
            if (kind == "dangling link") std::filesystem::create_symlink(target, name);
            if (kind == "link to a file") {
                std::ofstream(target) << "kept";
                std::filesystem::create_symlink(target, name);
            }
            if (kind == "folder") std::filesystem::create_directory(name);
            ResultLog log(kStart);
            const auto c = capture([&] { log.setLogPath(dir); });
            EXPECT_EQ(log.timeTag(), kTag + "_2");
            EXPECT_EQ(c.err, "Logging: files of the tag " + kTag + " exist in " + dir +
                                 ", this run uses the tag " + kTag + "_2\n");
            log.setMode(ResultLog::LOG_TXT);
            ASSERT_TRUE(log.openTextFiles());
            log.logEphemeris(ephemerides(1)[0]);
            EXPECT_EQ(names(outside), kind == "link to a file" ? std::vector<std::string>{"target.txt"}
                                                               : std::vector<std::string>{});
            if (kind == "link to a file") {
                EXPECT_EQ(readFile(target), "kept");
            }
        }
    }
    // Entries placed under the chosen names after the tag was taken: the files do not open (and a
    // FIFO does not block), the dangling link is not followed.
    TempDir base;
    const std::string dir = folder(base, "logs"), outside = folder(base, "outside");
    ResultLog log(kStart);
    log.setLogPath(dir);
    ASSERT_EQ(log.timeTag(), kTag);
    ASSERT_EQ(::mkfifo(log.fileName("gpsData_", ".txt").c_str(), 0600), 0);
    std::filesystem::create_symlink(outside + "/target.txt", log.fileName("ephem_", ".txt"));
    log.setMode(ResultLog::LOG_TXT);
    const auto c = capture([&] { return log.openTextFiles(); });
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.err,
              "Logging: can't open the result log files\n"
              "Logging: log folder " +
                  dir + ": File exists\n");
    EXPECT_TRUE(names(outside).empty());
}

// Runs with only MAT files write nothing until they stop: a second run of the same minute, started
// while the first still runs, must still take its own tag (whether it looks before or after the
// first claimed it), and the two runs' MAT files must both be kept.
TEST_F(ResultLogTest, TwoRunsWithOnlyMatFilesInTheSameMinuteKeepTheirFiles) {
    for (bool secondLooksFirst : {false, true}) {
        SCOPED_TRACE(secondLooksFirst ? "the second run looks before the first claims"
                                      : "one after the other");
        TempDir dir;
        ResultLog first(kStart);
        ResultLog second(kStart);
        first.setLogPath(dir.path());
        const auto c = capture([&] {
            if (secondLooksFirst) second.setLogPath(dir.path());
            first.setMode(ResultLog::LOG_MAT);
            if (!secondLooksFirst) second.setLogPath(dir.path());
            second.setMode(ResultLog::LOG_MAT);
        });
        EXPECT_EQ(first.timeTag(), kTag);
        EXPECT_EQ(second.timeTag(), kTag + "_2");
        EXPECT_EQ(c.err, "Logging: files of the tag " + kTag + " exist in " + dir.path() +
                             ", this run uses the tag " + kTag + "_2\n");
        const auto eph = ephemerides(3);
        first.logEphemeris(eph[0]);
        second.logEphemeris(eph[1]);
        second.logEphemeris(eph[2]);
        capture([&] { second.save('0', kNoGrids, true); });  // the second stops first
        capture([&] { first.save('0', kNoGrids, true); });
        const std::vector<std::string> expected = {"ephem_" + kTag + ".mat", "ephem_" + kTag + "_2.mat",
                                                   "gpsData_" + kTag + ".mat", "gpsData_" + kTag + "_2.mat"};
        EXPECT_EQ(files(dir), expected);
        const std::string a = scipyDescription(dir.file("ephem_" + kTag + ".mat"));
        const std::string b = scipyDescription(dir.file("ephem_" + kTag + "_2.mat"));
        EXPECT_EQ(a.substr(0, a.find('\n')), "ephems double (1, 25)");
        EXPECT_EQ(b.substr(0, b.find('\n')), "ephems double (2, 25)");
    }
}

// The MAT files of the exit are created new: a link to a file outside the log folder put under a
// run's MAT name (over its claim) leaves that file as it was, a FIFO there does not block the save,
// and each of the two files is written under the next suffix, said in one line.
TEST_F(ResultLogTest, MatFilesAtExitFollowNoLinkAndOpenNoFifo) {
    TempDir base;
    const std::string dir = base.file("logs"), outside = base.file("outside");
    std::filesystem::create_directories(dir);
    std::filesystem::create_directories(outside);
    std::ofstream(outside + "/target") << "kept";
    ResultLog log(kStart);
    log.setLogPath(dir);
    log.setMode(ResultLog::LOG_MAT);
    const std::string gps = log.fileName("gpsData_", ".mat"), eph = log.fileName("ephem_", ".mat");
    ASSERT_TRUE(std::filesystem::remove(gps));  // the claims, replaced
    ASSERT_TRUE(std::filesystem::remove(eph));
    std::filesystem::create_symlink(outside + "/target", gps);
    ASSERT_EQ(::mkfifo(eph.c_str(), 0600), 0);
    for (const auto& e : ephemerides(2)) log.logEphemeris(e);
    const auto c = capture([&] { log.save('0', kNoGrids, true); });
    EXPECT_EQ(c.err, "MATFile:: " + gps + " is taken, saving " + log.fileName("gpsData_", "_2.mat") +
                         " instead\nMATFile:: " + eph + " is taken, saving " +
                         log.fileName("ephem_", "_2.mat") + " instead\n");
    EXPECT_EQ(readFile(outside + "/target"), "kept");
    EXPECT_EQ(readFile(log.fileName("gpsData_", "_2.mat")).size(), 128u);
    const std::string d = scipyDescription(log.fileName("ephem_", "_2.mat"));
    EXPECT_EQ(d.substr(0, d.find('\n')), "ephems double (2, 25)");
    EXPECT_TRUE(std::filesystem::is_symlink(gps));
    EXPECT_EQ(std::filesystem::status(eph).type(), std::filesystem::file_type::fifo);
}

// A run that ends before its save (its receiver did not open) leaves no empty MAT file behind.
TEST_F(ResultLogTest, ClaimedMatFilesOfARunThatNeverSavedAreRemoved) {
    TempDir dir;
    {
        ResultLog log(kStart);
        log.setLogPath(dir.path());
        log.setMode(ResultLog::LOG_MAT);
        EXPECT_EQ(files(dir).size(), 2u);
    }
    EXPECT_TRUE(files(dir).empty());
}

TEST_F(ResultLogTest, SsrLinesFromTwoThreads) {
    TempDir dir;
    ResultLog log(kStart);
    log.setLogPath(dir.path());
    log.setMode(ResultLog::LOG_TXT);
    ASSERT_TRUE(log.openTextFiles());
    const _trive_data r = record();
    const double a[3] = {-3051041.123456, 4048897.654321, 3861594.5};
    const double b[3] = {-3049062.365124, 4046242.422435, 3861594.536881};
    constexpr int kLines = 200;
    auto writer = [&](const double* pos) {
        for (int i = 0; i < kLines; ++i) log.logSSR(pos, r, '0', kNoGrids);
    };
    std::thread t1(writer, a), t2(writer, b);
    t1.join();
    t2.join();
    pnt::_ssr_blob ba, bb;
    double lla[3];
    xyz2lla(a, lla);
    convert(r, lla[0], lla[1], ba, '0', kNoGrids);
    const std::string lineA = ssrLine(r.epoch, ba, true, true);
    xyz2lla(b, lla);
    convert(r, lla[0], lla[1], bb, '0', kNoGrids);
    const std::string lineB = ssrLine(r.epoch, bb, true, true);
    ASSERT_NE(lineA, lineB);
    std::istringstream in(readFile(dir.file("ssrData_" + kTag + ".txt")));
    int na = 0, nb = 0;
    for (std::string line; std::getline(in, line);) {
        line += "\n";
        na += line == lineA;
        nb += line == lineB;
        EXPECT_TRUE(line == lineA || line == lineB) << line;
    }
    EXPECT_EQ(na, kLines);
    EXPECT_EQ(nb, kLines);
}

}  // namespace
