// The application's callbacks and solve step in one process, without threads or devices: real
// broadcast ephemerides through the receiver callback, a TRIVE record through the RTCM callback, a
// receiver position that triggers the solve; out come 1005 + 1075 frames that RTKLIB's convbin
// decodes to the values of the osr_ line, and the console and log lines.
#include "app/solve_step.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/console_hold.h"
#include "app/converter_config.h"
#include "correction/crc24q.h"
#include "correction/rtcm3_test_support.h"
#include "engine/captured_output.h"
#include "gnss/gtime.h"
#include "gnss/rinex_nav.h"
#include "receiver_fixture.h"
#include "stream_stub.h"

using corvane_test::capture;
using corvane_test::contains;

namespace {

// 37.01 N, 126.42 E: the example reference position, inside the TRIVE grid.
constexpr double kRef[3] = {-3027298.428, 4103289.187, 3818547.016};
// 2021-04-28 18:30:00 GPST
constexpr int kWeek = 2155;
constexpr double kTow = 3 * 86400 + 18.5 * 3600;

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The broadcast ephemerides of the day nearest to the epoch, one per PRN.
std::vector<gnss_ephemeris_t> dayEphemerides() {
    rinex::NAVReader nav;
    const std::string path = std::string(CORVANE_SHARED_DATA) + "/rinex/brdc1180.21n";
    EXPECT_TRUE(nav.open(path)) << "missing " << path;
    nav.load(false);
    std::vector<gnss_ephemeris_t> best(33);
    for (const gnss_ephemeris_t& e : nav.m_ephemeris) {
        if (e.PRN < 1 || e.PRN > 32) continue;
        gnss_ephemeris_t& b = best[e.PRN];
        if (b.PRN != e.PRN || std::fabs(e.toe - kTow) < std::fabs(b.toe - kTow)) b = e;
    }
    std::vector<gnss_ephemeris_t> out;
    for (int p = 1; p <= 32; ++p)
        if (best[p].PRN == p) out.push_back(best[p]);
    return out;
}

// A context writing into strings and files of the test's own folder.
struct Pipeline {
    // one folder per test and process: ctest runs the tests of this file in parallel, and another
    // build's run may be going on at the same time
    std::string dir = testing::TempDir() + "solve_step_" +
                      testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                      std::to_string(::getpid()) + "/";
    ResultLog log{std::time_t(1619634600)};
    FileStream pos, osrFile, rtcm;
    std::ostringstream out, err;
    SolveContext ctx{&log, &pos, &osrFile, &out, &err, [] { return 1619634600.5; }};
    pnt::v2::SSR2OSRConverter converter;
    NanoRTCM3Builder encoder;

    explicit Pipeline(char timing = 'g') {
        std::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str());
        log.setLogPath(dir);
        log.setMode(ResultLog::LOG_TXT);
        capture([&] { log.openTextFiles(); });
        pos.open(dir + "hppos.txt", std::ios::out);
        osrFile.open(dir + "osr.txt", std::ios::out);
        rtcm.open(dir + "osr.rtcm3", std::ios::out | std::ios::binary);
        encoder.setOutput(&rtcm);
        capture([&] {
            configureConverter(converter, "", dir, '0', 37, 0.0,
                               std::string(CORVANE_SHARED_DATA) + "/antex/igs05.atx", timing);
        });
        converter.m_rsPos = vec3_t<double>{kRef[0], kRef[1], kRef[2]};
    }

    void ephemerides(const std::vector<gnss_ephemeris_t>& ephs) {
        for (gnss_ephemeris_t e : ephs) receiverCallback(ctx, converter, encoder, false, GNSS_MSG_EPH, &e);
    }
    void trive(const std::vector<gnss_ephemeris_t>& ephs, uint32_t epoch) {
        std::vector<fixture::SsrSat> sats;
        for (const auto& e : ephs)
            sats.push_back(fixture::SsrSat{e.PRN, e.IODE, 0.2, -0.1, 0.05, 0.4, 0.0, 0.0});
        _trive_data rec = fixture::makeTrive(epoch, sats, 3.0, 0.1);
        rec.received = rec.expected = 0x7f;
        int status = 0;
        rtcmCallback(ctx, converter, encoder, false, 4055, 0x7f, &rec, &status);
    }
    ~Pipeline() { std::system(("rm -rf " + dir).c_str()); }
    void position(double tow, gnss_msg_t code = GNSS_MSG_POS) {
        _gps_data gps;
        gps.week = kWeek;
        gps.tow = tow;
        gps.posValid = true;
        for (int k = 0; k < 3; ++k) gps.pos[k] = kRef[k] + 1.5;
        receiverCallback(ctx, converter, encoder, false, code, &gps);
    }
};

TEST(SolveStep, RealEphemeridesGiveFramesThatConvbinDecodesToTheOsrLine) {
    const auto ephs = dayEphemerides();
    ASSERT_GE(ephs.size(), 20u);
    Pipeline p;
    capture([&] {
        p.ephemerides(ephs);
        for (int k = 0; k < 3; ++k) {
            p.trive(ephs, static_cast<uint32_t>(kTow + k));
            p.position(kTow + k);
        }
    });
    p.rtcm.flush();
    p.osrFile.flush();

    // console: one "nsv" line per solve, the satellites listed
    const std::string out = p.out.str();
    EXPECT_TRUE(contains(out, "[1619634600.500000]  nsv: ")) << out;
    EXPECT_EQ(p.err.str().find("corvane::main::solve:: SSR2OSR conversion OK, nsv =  "), 0u) << p.err.str();
    const int nsv = p.ctx.osr.nsv;
    ASSERT_GE(nsv, 5);
    EXPECT_EQ(p.ctx.osr.week, kWeek);

    // the osr_ lines: tow, TRIVE epoch, count, then prn and four values per satellite
    std::ifstream osrLines(p.dir + "osr.txt");
    std::string line, last;
    int lines = 0;
    while (std::getline(osrLines, line)) {
        ++lines;
        last = line;
    }
    EXPECT_EQ(lines, 3);
    std::vector<std::string> cols;
    {
        std::stringstream ss(last);
        std::string c;
        while (std::getline(ss, c, '\t')) cols.push_back(c);
    }
    ASSERT_EQ(cols.size(), 3u + 5u * static_cast<size_t>(nsv));
    EXPECT_EQ(cols[0], "325802.000000000");
    EXPECT_EQ(cols[1], "325802");
    EXPECT_EQ(cols[2], std::to_string(nsv));
    EXPECT_EQ(cols[4].size(), 27u);  // right-aligned in 27

    // every frame is CRC-valid: 1005 then 1075, three times
    const std::string bin = readFile(p.dir + "osr.rtcm3");
    std::vector<int> types;
    for (size_t i = 0; i + 6 <= bin.size();) {
        const auto* f = reinterpret_cast<const uint8_t*>(bin.data() + i);
        ASSERT_EQ(f[0], 0xD3);
        const size_t len = ((f[1] & 3u) << 8) | f[2];
        ASSERT_LE(i + len + 6, bin.size());
        const uint32_t crc = (uint32_t(f[len + 3]) << 16) | (uint32_t(f[len + 4]) << 8) | f[len + 5];
        EXPECT_EQ(crc24q(f, len + 3), crc);
        types.push_back((f[3] << 4) | (f[4] >> 4));
        i += len + 6;
    }
    EXPECT_EQ(types, (std::vector<int>{1005, 1075, 1005, 1075, 1005, 1075}));

    // convbin decodes the frames to the last osr_ line's values, and the station to the fixed position
    std::remove((p.dir + "osr.obs").c_str());
    rtcm3_test::run("convbin -r rtcm3 -tr 2021/04/28 18:30:00 -v 3.04 -o " + p.dir + "osr.obs " + p.dir +
                    "osr.rtcm3 2>&1");
    const rtcm3_test::RinexObs r = rtcm3_test::readRinexObs(p.dir + "osr.obs");
    ASSERT_TRUE(r.ok) << "convbin wrote no observation file (is rtklib installed?)";
    ASSERT_EQ(r.epochs.size(), 3u);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(r.approx[k], kRef[k], 1e-4);
    const auto& lastEpoch = r.epochs.back();
    EXPECT_EQ(static_cast<int>(lastEpoch.sats.size()), nsv);
    constexpr double kC = 299792458.0;
    for (int i = 0; i < nsv; ++i) {
        const int prn = std::stoi(cols[3 + 5 * i]);
        const double l1pr = std::stod(cols[4 + 5 * i]), l1cp = std::stod(cols[5 + 5 * i]);
        const double l2pr = std::stod(cols[6 + 5 * i]), l2cp = std::stod(cols[7 + 5 * i]);
        SCOPED_TRACE(prn);
        EXPECT_NEAR(lastEpoch.value(prn, "C1C"), l1pr, std::ldexp(1.0, -24) * kC + 1e-3);
        EXPECT_NEAR(lastEpoch.value(prn, "C2W"), l2pr, std::ldexp(1.0, -24) * kC + 1e-3);
        // RINEX phase grows with the range; the OSR phase is in cycles with the same sign
        EXPECT_NEAR(lastEpoch.value(prn, "L1C"), l1cp, 2e-3);
        EXPECT_NEAR(lastEpoch.value(prn, "L2W"), l2cp, 2e-3);
    }

    // the ssrData_ line was written at the reference position; ephemerides logged once each
    const std::string ssr = readFile(p.dir + "ssrData_" + p.log.timeTag() + ".txt");
    EXPECT_EQ(std::count(ssr.begin(), ssr.end(), '\n'), 3);
    const std::string eph = readFile(p.dir + "ephem_" + p.log.timeTag() + ".txt");
    EXPECT_EQ(static_cast<size_t>(std::count(eph.begin(), eph.end(), '\n')), ephs.size());
    capture([&] { p.ephemerides(ephs); });  // the same again: not new, not logged
    EXPECT_EQ(readFile(p.dir + "ephem_" + p.log.timeTag() + ".txt"), eph);
    // u-blox: code 6 writes no hppos line
    EXPECT_EQ(readFile(p.dir + "hppos.txt"), "");
}

TEST(SolveStep, NoSolutionIsReportedWithItsStamp) {
    Pipeline p;
    capture([&] { p.position(kTow); });  // no ephemeris, no record
    EXPECT_EQ(p.out.str(), "[1619634600.500000]  no solution\n");
    EXPECT_EQ(readFile(p.dir + "osr.rtcm3"), "");
}

TEST(SolveStep, TimingDecidesWhichInputTriggersTheStep) {
    const auto ephs = dayEphemerides();
    {
        Pipeline g('g');
        capture([&] {
            g.ephemerides(ephs);
            g.trive(ephs, static_cast<uint32_t>(kTow));
        });
        EXPECT_EQ(g.out.str(), "");  // a record alone does not solve under 'g'
        capture([&] { g.position(kTow); });
        EXPECT_TRUE(contains(g.out.str(), "nsv: "));
    }
    {
        Pipeline s('s');
        capture([&] {
            s.ephemerides(ephs);
            s.position(kTow);
        });
        EXPECT_EQ(s.out.str(), "");  // a position alone does not solve under 's'
        capture([&] { s.trive(ephs, static_cast<uint32_t>(kTow)); });
        EXPECT_TRUE(contains(s.out.str(), "nsv: "));
    }
}

// A position frame repeated within its epoch (or older than the last solved one) neither solves again
// nor reaches the queue or hppos_: the same steps, the same rover bytes as without the repeats. The
// repeats and the older frames are counted and said once a minute at most, each in its line; a
// receiver time set far back solves once its epochs agree on it, and the jump is said.
TEST(SolveStep, RepeatedPositionFramesSolveOnce) {
    const auto ephs = dayEphemerides();
    const struct {
        char timing;
        bool novatel;
    } cases[] = {{'g', false}, {'g', true}, {'h', false}, {'h', true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(1, c.timing) + (c.novatel ? " NovAtel" : " u-blox"));
        std::string rover[2], console[2], hppos[2];
        for (const int repeats : {0, 1000}) {
            Pipeline p(c.timing);
            double wall = 1619634600.5;
            p.ctx.wallSeconds = [&wall] { return wall; };
            platform::ManualClock host(1000);
            p.ctx.lineClock = &host;
            const auto position = [&](double tow) {
                _gps_data gps;
                gps.week = kWeek;
                gps.tow = tow;
                gps.posValid = true;
                for (int k = 0; k < 3; ++k) gps.pos[k] = kRef[k] + 1.5;
                receiverCallback(p.ctx, p.converter, p.encoder, c.novatel, GNSS_MSG_POS, &gps);
            };
            capture([&] { p.ephemerides(ephs); });
            std::string said;
            for (int epoch = 0; epoch < 3; ++epoch) {
                const double tow = kTow + epoch;
                capture([&] {
                    p.trive(ephs, static_cast<uint32_t>(tow));
                    position(tow);
                    for (int k = 0; k < repeats; ++k) position(tow - (k % 3));  // the same and older
                });
                const std::string err = p.err.str();
                said += err;
                p.err.str("");
                wall += 40;  // a line at the first repeat, the next one at the step 80 s on
                host.advance(40000);
            }
            p.pos.flush();
            p.rtcm.flush();
            const int r = repeats == 0 ? 0 : 1;
            rover[r] = readFile(p.dir + "osr.rtcm3");
            hppos[r] = readFile(p.dir + "hppos.txt");
            console[r] = p.out.str();
            const std::string line = " repeated receiver epochs or OSR times not solved again\n";
            const std::string older =
                " receiver epochs away from the receiver's time not used (a jump is followed once 3 epochs "
                "in a row agree on it)\n";
            if (repeats == 0) {
                EXPECT_FALSE(contains(said, line)) << said;
                EXPECT_FALSE(contains(said, older)) << said;
                continue;
            }
            // Each epoch: 334 copies of its own time, 666 older frames; the first of each kind said at
            // once, the rest at the first one of the third epoch, 80 s on.
            EXPECT_TRUE(contains(said, "corvane::main::solve:: 1" + line)) << said;
            EXPECT_TRUE(contains(said, "corvane::main::solve:: 668" + line)) << said;
            EXPECT_TRUE(contains(said, "corvane::main::solve:: 1" + older)) << said;
            EXPECT_TRUE(contains(said, "corvane::main::solve:: 1332" + older)) << said;
            const auto lines = [&](const std::string& what) {
                size_t n = 0;
                for (size_t at = said.find(what); at != std::string::npos; at = said.find(what, at + 1)) ++n;
                return n;
            };
            EXPECT_EQ(lines(line), 2u) << said;
            EXPECT_EQ(lines(older), 2u) << said;
            // A receiver whose clock is set back an hour solves at the third epoch that agrees on it.
            for (int k = 0; k < 3; ++k) {
                const size_t before = p.out.str().size();
                const auto err = capture([&] { position(kTow - 3600 + k); }).err;
                const std::string step = p.out.str().substr(before);
                EXPECT_EQ(contains(step, "no solution") || contains(step, "nsv: "), k == 2) << k << step;
                said = p.err.str();
            }
            EXPECT_TRUE(contains(said,
                                 "corvane::main::solve:: receiver time jumped by -3600.000 s to week 2155, "
                                 "322202.000 s, agreed on by 3 epochs in a row (jumps since the last such "
                                 "line: 1)\n"))
                << said;
        }
        EXPECT_FALSE(rover[0].empty());
        EXPECT_EQ(rover[1], rover[0]);
        EXPECT_EQ(hppos[1], hppos[0]);
        EXPECT_EQ(console[1], console[0]);
    }
}

// One position message of a stream: GPS week (0: the receiver does not know it) and seconds of week,
// and the host's clock when it arrives (negative: the converter judges the frames alone, the
// library's default; otherwise the converter's step clock is driven to it, as the service's).
struct Frame {
    int week;
    double tow;
    int64_t hostMs = -1;  // ms
};

// Frames count..count+n-1 s on from (week, tow), across the week end when they reach it.
std::vector<Frame> run(int week, double tow, int n) {
    std::vector<Frame> out;
    for (int k = 0; k < n; ++k) {
        const double t = tow + k;
        out.push_back(t >= 604800 ? Frame{week + 1, t - 604800} : Frame{week, t});
    }
    return out;
}

std::vector<Frame> operator+(std::vector<Frame> a, const std::vector<Frame>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The frames arriving on the host's clock from startMs on, stepMs apart.
std::vector<Frame> at(std::vector<Frame> f, int64_t startMs, int64_t stepMs) {
    for (size_t k = 0; k < f.size(); ++k) f[k].hostMs = startMs + static_cast<int64_t>(k) * stepMs;
    return f;
}

// Drives the converter's step clock to the frame's host time when it has one.
void arrive(pnt::v2::SSR2OSRConverter& converter, platform::ManualClock& host, const Frame& f) {
    if (f.hostMs < 0) return;
    converter.setStepClock(&host);
    host.set(f.hostMs);
}

std::vector<Frame> times(const std::vector<Frame>& f, int n) {
    std::vector<Frame> out;
    for (int k = 0; k < n; ++k) out = out + f;
    return out;
}

// Streams of position messages and, per message, whether it runs a solve step ('S') or not ('.').
// Each receiver epoch solves once; a repeated, alternating or odd frame never does, and a jump is
// followed once three epochs in a row agree on it.
struct TriggerCase {
    const char* name;
    std::vector<Frame> frames;
    std::string steps;
};

std::vector<TriggerCase> triggerCases() {
    const int W = kWeek;
    const double T = kTow;
    const double end = 604800;
    return {
        {"steady", run(W, T, 6), "SSSSSS"},
        {"repeats", times({{W, T}}, 3) + times({{W, T + 1}}, 2) + run(W, T + 2, 1), "S..S.S"},
        {"one frame 300 s ahead", run(W, T, 3) + run(W, T + 300, 1) + run(W, T + 3, 3), "SSS.SSS"},
        {"one frame 599 s ahead", run(W, T, 3) + run(W, T + 599, 1) + run(W, T + 3, 3), "SSS.SSS"},
        {"one frame 300 s ahead each third",
         run(W, T, 2) + run(W, T + 300, 1) + run(W, T + 2, 2) + run(W, T + 303, 1) + run(W, T + 4, 2) +
             run(W, T + 306, 1) + run(W, T + 6, 2),
         "SS.SS.SS.SS"},
        {"week 9999", run(W, T, 2) + run(9999, T + 2, 1) + run(W, T + 2, 2), "SS.SS"},
        {"one week on", run(W, T, 2) + run(W + 1, T + 1, 1) + run(W, T + 2, 2), "SS.SS"},
        {"week 0 repeated", run(W, T, 1) + times({{0, T + 1}}, 5) + run(0, T + 2, 1) + run(W, T + 3, 1),
         "SS....SS"},
        {"week 0 from the start", times({{0, T}}, 3) + run(0, T + 1, 2) + times({{0, T + 2}}, 2), "S..SS.."},
        {"t and t + 601 s alternating", run(W, T, 1) + times({{W, T + 601}, {W, T}}, 5) + run(W, T + 1, 1),
         "S..........S"},
        {"week 0, t and t + 601 s alternating",
         run(W, T, 1) + times({{0, T + 601}, {0, T}}, 5) + run(0, T + 1, 1), "S..........S"},
        {"two odd frames that disagree",
         run(W, T, 1) + run(W, T + 300, 1) + run(W, T + 1, 1) + run(W, T - 900, 1) + run(W, T + 2, 1),
         "S.S.S"},
        {"odd frames agreeing between real ones",
         run(W, T, 1) + run(W, T + 300, 1) + run(W, T + 1, 1) + run(W, T + 301, 1) + run(W, T + 2, 1) +
             run(W, T + 302, 1) + run(W, T + 3, 1),
         "S.S.S.S"},
        {"replay of an earlier hour", run(W, T, 3) + run(W, T - 3600, 4), "SSS..SS"},
        {"restarted 5 min back", run(W, T, 3) + run(W, T - 300, 4), "SSS..SS"},
        {"a day forward", run(W, T, 3) + run(W, T + 86400, 4), "SSS..SS"},
        {"week end", run(W, end - 3, 6), "SSSSSS"},
        {"week end without weeks", run(W, end - 2, 1) + run(0, end - 1, 1) + run(0, 0, 2), "SSSS"},
        {"no usable time",
         run(W, T, 1) + run(W, -1, 1) + run(W, 700000, 1) + std::vector<Frame>{{W, std::nan("")}} +
             run(W, T + 1, 1),
         "S...S"},
        // By the host's clock (the service's): real epochs one a second, odd frames half a second
        // after the third, a burst's three within a millisecond.
        {"clock: one frame 5 s ahead",
         at(run(W, T, 3), 0, 1000) + at(run(W, T + 7, 1), 2500, 0) + at(run(W, T + 3, 3), 3000, 1000),
         "SSS.SSS"},
        {"clock: one frame 15 s ahead",
         at(run(W, T, 3), 0, 1000) + at(run(W, T + 17, 1), 2500, 0) + at(run(W, T + 3, 3), 3000, 1000),
         "SSS.SSS"},
        {"clock: a burst of three 200,000 s back",
         at(run(W, T, 3), 0, 1000) + at(run(W, T - 200000, 3), 2500, 0) + at(run(W, T + 3, 3), 3000, 1000),
         "SSS...SSS"},
        {"clock: a burst of three a week on",
         at(run(W, T, 3), 0, 1000) + at(run(W + 1, T + 3, 3), 2500, 0) + at(run(W, T + 3, 3), 3000, 1000),
         "SSS...SSS"},
        {"clock: restarted 5 min back", at(run(W, T, 3), 0, 1000) + at(run(W, T - 300, 4), 3000, 1000),
         "SSS..SS"},
        // Late epochs ('L': followed, never solved; the NovAtel hppos_ line written all the same).
        {"clock: the link held 20 s, then what it held at once",
         at(run(W, T, 3), 0, 1000) + at(run(W, T + 3, 20), 22000, 0) + at(run(W, T + 23, 2), 23000, 1000),
         "SSSLLLLLLLLLLLLLLLLLLSSSS"},
        {"clock: a backlog with a missing epoch",
         at(run(W, T, 2), 0, 1000) + at(run(W, T + 2, 2), 7000, 0) + at(run(W, T + 5, 3), 7000, 0) +
             at(run(W, T + 8, 1), 8000, 0),
         "SSLLLSSS"},
        {"clock: a 5-s receiver's two epochs together after a stall",
         std::vector<Frame>{
             {W, T, 0}, {W, T + 5, 5000}, {W, T + 10, 15300}, {W, T + 15, 15300}, {W, T + 20, 20000}},
         "SSLSS"},
    };
}

// The solve trigger alone: a converter without files, whose every step says "no solution".
struct Trigger {
    std::string dir = testing::TempDir() + "solve_trigger_" + std::to_string(::getpid()) + "/";
    FileStream pos;
    std::ostringstream out, err;
    SolveContext ctx{nullptr, &pos, nullptr, &out, &err, [] { return 1619634600.5; }};
    pnt::v2::SSR2OSRConverter converter;
    NanoRTCM3Builder encoder;

    explicit Trigger(char timing) {
        std::filesystem::create_directories(dir);
        pos.open(dir + "hppos.txt", std::ios::out);
        converter.m_timingRef = timing;
    }
    ~Trigger() { std::filesystem::remove_all(dir); }
};

TEST(SolveStep, EachReceiverEpochSolvesOnce) {
    for (const char timing : {'g', 'h'}) {
        for (const bool novatel : {false, true}) {
            for (const TriggerCase& c : triggerCases()) {
                SCOPED_TRACE(std::string(c.name) + ", timing " + timing +
                             (novatel ? ", NovAtel" : ", u-blox"));
                ASSERT_EQ(c.frames.size(), c.steps.size());
                Trigger p(timing);
                platform::ManualClock host;
                std::string steps, expectedHppos;
                for (const Frame& f : c.frames) {
                    arrive(p.converter, host, f);
                    _gps_data gps;
                    gps.week = f.week;
                    gps.tow = f.tow;
                    gps.posValid = true;
                    for (int k = 0; k < 3; ++k) gps.pos[k] = kRef[k];
                    const size_t before = p.out.str().size();
                    capture([&] {
                        receiverCallback(p.ctx, p.converter, p.encoder, novatel, GNSS_MSG_POS, &gps);
                    });
                    // No ephemeris and no record: a step says "no solution".
                    const std::string step = p.out.str().substr(before);
                    const char expected = c.steps[steps.size()];
                    const bool solved = contains(step, "no solution");
                    steps += solved ? 'S' : (expected == 'L' ? 'L' : '.');
                    EXPECT_TRUE(step.empty() || step == "[1619634600.500000]  no solution\n") << step;
                    if (steps.back() != '.') {
                        char line[160];
                        std::snprintf(line, sizeof line, "%d\t%27.9f\t%27.9f\t%27.9f\n",
                                      static_cast<int>(f.tow), kRef[0], kRef[1], kRef[2]);
                        expectedHppos += line;
                    }
                }
                EXPECT_EQ(steps, c.steps);
                if (c.frames.front().hostMs >= 0 && c.steps.find('.') != std::string::npos) {
                    // Each refusal counted in the line of epochs away from the time; only a restart
                    // spread over the host's time is a jump.
                    const std::string err = p.err.str();
                    EXPECT_EQ(contains(err, "receiver time jumped"), contains(c.name, "restarted")) << err;
                    EXPECT_TRUE(contains(err,
                                         "corvane::main::solve:: 1 receiver epochs away from the receiver's "
                                         "time not used (a jump is followed once 3 epochs in a row agree on "
                                         "it, over 1 s of the host's clock)\n"))
                        << err;
                }
                if (c.steps.find('L') != std::string::npos) {
                    // Each backlog said once, when the live epochs come again; nothing else said.
                    const std::string err = p.err.str();
                    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
                    EXPECT_TRUE(contains(err, " late receiver epochs not solved nor sent: ")) << err;
                    EXPECT_TRUE(
                        contains(err, std::to_string(std::count(c.steps.begin(), c.steps.end(), 'L')) +
                                          " late receiver epochs"))
                        << err;
                }
                // NovAtel writes one hppos_ line per epoch followed, late ones too; u-blox none
                // from its position message.
                p.pos.flush();
                EXPECT_EQ(readFile(p.dir + "hppos.txt"), novatel ? expectedHppos : "");
            }
        }
    }
}

// Under timing s the epochs that move the receiver's time are queued (and none solves); a TRIVE
// record solves with the newest of them.
TEST(SolveStep, UnderTimingSOddFramesNeverReachTheOsr) {
    const auto ephs = dayEphemerides();
    Pipeline p('s');
    capture([&] {
        p.ephemerides(ephs);
        p.position(kTow);
        p.position(kTow + 1);
    });
    EXPECT_EQ(p.converter.gpsQueueSize(), 2u);
    capture([&] {
        p.position(kTow + 300);  // odd: not queued
        p.position(kTow + 1);    // repeated: not queued
    });
    EXPECT_EQ(p.converter.gpsQueueSize(), 2u);
    EXPECT_EQ(p.out.str(), "");
    capture([&] { p.trive(ephs, static_cast<uint32_t>(kTow + 1)); });
    EXPECT_TRUE(contains(p.out.str(), "nsv: ")) << p.out.str();
    EXPECT_EQ(p.ctx.osr.week, kWeek);
    EXPECT_EQ(p.ctx.osr.tow, kTow + 1);
}

// Under timing s, with the records coming before the receiver epochs they belong to (a receiver link
// slower than the corrections) or after them: every epoch gets its OSR once, at the arrival of
// whichever of the two comes last, and no OSR time is sent twice.
TEST(SolveStep, UnderTimingSEachEpochGetsItsOsrWhenItsLastInputComes) {
    const auto ephs = dayEphemerides();
    for (const bool recordFirst : {true, false}) {
        SCOPED_TRACE(recordFirst ? "records first" : "epochs first");
        Pipeline p('s');
        std::vector<double> sent;
        capture([&] { p.ephemerides(ephs); });
        for (int k = 0; k < 6; ++k) {
            const double t = kTow + k;
            const auto solved = [&](const std::function<void()>& input) {
                const size_t before = p.out.str().size();
                capture(input);
                return contains(p.out.str().substr(before), "nsv: ");
            };
            const bool first = solved([&] {
                if (recordFirst) {
                    p.trive(ephs, static_cast<uint32_t>(t));
                } else {
                    p.position(t);
                }
            });
            const bool second = solved([&] {
                if (recordFirst) {
                    p.position(t);
                } else {
                    p.trive(ephs, static_cast<uint32_t>(t));
                }
            });
            EXPECT_FALSE(first) << k;
            EXPECT_TRUE(second) << k;
            if (second) sent.push_back(p.ctx.osr.tow);
        }
        std::vector<double> expected;
        for (int k = 0; k < 6; ++k) expected.push_back(kTow + k);
        EXPECT_EQ(sent, expected);
    }
}

// With ephemerides and a record for each real epoch, the OSRs sent are those of the real epochs, one
// each, whatever odd frames come between them.
TEST(SolveStep, OsrTimesAreThoseOfTheRealEpochs) {
    const auto ephs = dayEphemerides();
    const int W = kWeek;
    const double T = kTow;
    const struct {
        const char* name;
        std::vector<Frame> frames;  // the real epochs have a record, the others none
        std::vector<bool> real;
        std::vector<double> osr;  // seconds of week of the OSRs, in the order sent
    } cases[] = {
        {"one frame 300 s ahead",
         run(W, T, 2) + run(W, T + 302, 1) + run(W, T + 2, 2),
         {true, true, false, true, true},
         {T, T + 1, T + 2, T + 3}},
        {"week 9999 and repeats",
         run(W, T, 1) + run(9999, T + 1, 1) + times({{W, T + 1}}, 3) + run(W, T + 2, 1),
         {true, false, true, false, false, true},
         {T, T + 1, T + 2}},
        {"alternating t and t + 601 s",
         run(W, T, 1) + times({{W, T + 601}, {W, T}}, 3) + run(W, T + 1, 1),
         {true, false, false, false, false, false, false, true},
         {T, T + 1}},
        {"receiver and corrections restarted 5 min back",
         run(W, T, 2) + run(W, T - 300, 4),
         {true, true, true, true, true, true},
         {T, T + 1, T - 298, T - 297}},
        // By the host's clock: no odd time solved, none solved twice, no real epoch lost.
        {"clock: one frame 15 s ahead",
         at(run(W, T, 2), 0, 1000) + at(run(W, T + 16, 1), 1500, 0) + at(run(W, T + 2, 2), 2000, 1000),
         {true, true, false, true, true},
         {T, T + 1, T + 2, T + 3}},
        {"clock: a burst of three 200,000 s back",
         at(run(W, T, 2), 0, 1000) + at(run(W, T - 200000, 3), 1500, 0) + at(run(W, T + 2, 2), 2000, 1000),
         {true, true, false, false, false, true, true},
         {T, T + 1, T + 2, T + 3}},
        {"clock: a burst of three a week on",
         at(run(W, T, 2), 0, 1000) + at(run(W + 1, T + 2, 3), 1500, 0) + at(run(W, T + 2, 2), 2000, 1000),
         {true, true, false, false, false, true, true},
         {T, T + 1, T + 2, T + 3}},
    };
    for (const char timing : {'g', 'h'}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", timing " + timing);
            ASSERT_EQ(c.frames.size(), c.real.size());
            Pipeline p(timing);
            platform::ManualClock host;
            capture([&] {
                p.ephemerides(ephs);
                for (size_t i = 0; i < c.frames.size(); ++i) {
                    arrive(p.converter, host, c.frames[i]);
                    if (c.real[i]) p.trive(ephs, static_cast<uint32_t>(c.frames[i].tow));
                    _gps_data gps;
                    gps.week = c.frames[i].week;
                    gps.tow = c.frames[i].tow;
                    gps.posValid = true;
                    for (int k = 0; k < 3; ++k) gps.pos[k] = kRef[k] + 1.5;
                    receiverCallback(p.ctx, p.converter, p.encoder, false, GNSS_MSG_POS, &gps);
                }
            });
            p.osrFile.flush();
            std::ifstream lines(p.dir + "osr.txt");
            std::vector<double> sent;
            for (std::string line; std::getline(lines, line);) sent.push_back(std::stod(line));
            EXPECT_EQ(sent, c.osr);
        }
    }
}

// A run in the host's time: the service's clocks driven by the test, each input at a host time, and
// the OSRs sent noted with the host time they left at.
struct TimedRun {
    Pipeline p;
    platform::ManualClock host{0};
    std::vector<gnss_ephemeris_t> ephs = dayEphemerides();
    struct Sent {
        double tow;      // s, the OSR's seconds of week
        int64_t hostMs;  // ms, when it was sent
    };
    std::vector<Sent> sent;
    std::string engineErr;  // what the engine wrote on standard error

    explicit TimedRun(char timing) : p(timing) {
        p.converter.setStepClock(&host);
        p.converter.setClock(host);
        p.ctx.lineClock = &host;
        capture([&] { p.ephemerides(ephs); });
    }
    // s of the host's clock that stand for receiver epoch kTow + s (the host clock at 0 is kTow).
    void at(double s) { host.set(static_cast<int64_t>(std::llround(s * 1000))); }
    void note(const std::function<void()>& input) {
        const size_t before = p.out.str().size();
        engineErr += capture(input).err;
        if (contains(p.out.str().substr(before), "nsv: ")) sent.push_back({p.ctx.osr.tow, host.nowMs()});
    }
    void epoch(int k) {
        note([&] { p.position(kTow + k); });
    }
    void record(int k) {
        note([&] { p.trive(ephs, static_cast<uint32_t>(kTow + k)); });
    }
    // Records and epochs from..to-1 each in time: the record 0.3 s after its second, the epoch 0.4 s.
    void onTime(int from, int to) {
        for (int k = from; k < to; ++k) {
            at(k + 0.3);
            record(k);
            at(k + 0.4);
            epoch(k);
        }
    }
    // s, the largest age of an OSR when it left (its time against the host's).
    double oldest() const {
        double worst = 0;
        for (const Sent& x : sent)
            worst = std::max(worst, static_cast<double>(x.hostMs) / 1000.0 - (x.tow - kTow));
        return worst;
    }
    bool sentTow(int k) const {
        return std::any_of(sent.begin(), sent.end(), [k](const Sent& x) { return x.tow == kTow + k; });
    }
};

// Record-timed steps obey the late rule whatever runs them: after the service was paused 120 s (the
// receiver's and the caster's backlogs handed on at once, in either order) and after the caster's link
// stalled 10 s and then handed on its backlog, no OSR leaves more than 3 s after its time, and the
// epochs after the event get their OSRs again. Records that trail their epoch by 3 s each get their
// OSR under timing s.
TEST(SolveStep, RecordTimedStepsSendNothingLate) {
    enum class Event { pauseReceiverFirst, pauseRecordsFirst, casterStall, recordsThreeSecondsLate };
    const struct {
        const char* name;
        Event event;
    } cases[] = {
        {"paused 120 s, the receiver's backlog first", Event::pauseReceiverFirst},
        {"paused 120 s, the records' backlog first", Event::pauseRecordsFirst},
        {"the caster's link stalled 10 s", Event::casterStall},
        {"records 3 s after their epochs", Event::recordsThreeSecondsLate},
    };
    for (const char timing : {'s', 'h'}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", timing " + timing);
            TimedRun r(timing);
            // Each second k: the receiver epoch at k + 0.1 s, its record at k + 0.3 s.
            const auto second = [&](int k) {
                r.at(k + 0.1);
                r.epoch(k);
                r.at(k + 0.3);
                r.record(k);
            };
            if (c.event == Event::recordsThreeSecondsLate) {
                // A caster whose records trail their epochs by 3 s from the start: each gets its OSR
                // under timing s (at the epoch the record comes with), one epoch later under h.
                for (int k = 0; k < 40; ++k) {
                    r.at(k + 0.1);
                    r.epoch(k);
                    if (k >= 3) {
                        r.at(k + 0.3);
                        r.record(k - 3);
                    }
                }
                for (int k = 0; k < 36; ++k) EXPECT_TRUE(r.sentTow(k)) << "the record of " << k;
                EXPECT_LT(r.oldest(), timing == 's' ? 3.5 : 4.5);
                continue;
            }
            for (int k = 0; k < 10; ++k) second(k);
            int resume = 0;  // the first second after the event
            switch (c.event) {
                case Event::pauseReceiverFirst:
                case Event::pauseRecordsFirst: {
                    r.at(130.05);
                    const bool receiverFirst = c.event == Event::pauseReceiverFirst;
                    for (int pass = 0; pass < 2; ++pass) {
                        for (int k = 10; k <= 130; ++k) {
                            if ((pass == 0) == receiverFirst)
                                r.epoch(k);
                            else if (k < 130)
                                r.record(k);
                        }
                    }
                    r.at(130.3);
                    r.record(130);
                    resume = 131;
                    break;
                }
                case Event::casterStall:
                    for (int k = 10; k < 20; ++k) {
                        r.at(k + 0.1);
                        r.epoch(k);
                    }
                    r.at(20.05);
                    for (int k = 10; k < 20; ++k) r.record(k);
                    r.at(20.1);
                    r.epoch(20);
                    r.at(20.3);
                    r.record(20);
                    resume = 21;
                    break;
                case Event::recordsThreeSecondsLate:
                    break;
            }
            for (int k = resume; k < resume + 10; ++k) second(k);
            EXPECT_LT(r.oldest(), 3.0) << r.p.err.str();
            // Under timing h a record's OSR comes with the next receiver epoch.
            for (int k = resume + 1; k < resume + 9; ++k)
                EXPECT_TRUE(r.sentTow(k)) << k << "\n" << r.p.err.str();
        }
    }
}

// Under timing s, a receiver link 4 s slower than the corrections (each record comes 4 s before its
// receiver epoch): a record's wait counts from the moment the receiver reached it, so every epoch

// Record timing takes a caster link's latency for what it is: a link that became 1.8 s slower for
// good, or one whose records jitter by up to 2.5 s, is served (no run of more than 3 epochs without
// an OSR, no record refused as late); a steady lag of the records beyond the bound behind the
// receiver's time is a delay of the corrections, said when it begins and when it ends.
TEST(SolveStep, RecordTimingServesASlowerOrJitteringCasterLink) {
    enum class Link { slower, jitter, delayed };
    const struct {
        const char* name;
        Link link;
    } cases[] = {
        {"the caster's link 1.8 s slower from epoch 20", Link::slower},
        {"the caster's records jittering by up to 2.5 s", Link::jitter},
        {"the caster's link 12 s slower from epoch 20 to 60", Link::delayed},
    };
    for (const char timing : {'s', 'h'}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", timing " + timing);
            TimedRun r(timing);
            struct Arrival {
                double at;    // s of the host
                bool record;  // else a receiver epoch
                int k;
            };
            std::vector<Arrival> arrivals;
            std::mt19937 rng(20261214);
            std::uniform_real_distribution<double> jitter(0, 2.5);
            double lastRecord = 0;
            for (int k = 0; k < 90; ++k) {
                arrivals.push_back({k + 0.1, false, k});
                double at = k + 0.3;
                if (c.link == Link::slower && k >= 20) at += 1.8;
                if (c.link == Link::jitter) at += jitter(rng);
                if (c.link == Link::delayed && k >= 20 && k < 60) at += 12;
                if (c.link == Link::delayed && k >= 60 && at < lastRecord)
                    continue;                                // the backlog is dropped
                lastRecord = at = std::max(at, lastRecord);  // a stream keeps its order
                arrivals.push_back({at, true, k});
            }
            std::stable_sort(arrivals.begin(), arrivals.end(),
                             [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
            for (const Arrival& a : arrivals) {
                r.at(a.at);
                if (a.record)
                    r.record(a.k);
                else
                    r.epoch(a.k);
            }
            int run = 0, longest = 0, served = 0;
            for (int k = 5; k < 85; ++k) {
                if (c.link == Link::delayed && k >= 20 && k < 75) continue;
                const bool sent = r.sentTow(k);
                served += sent ? 1 : 0;
                run = sent ? 0 : run + 1;
                longest = std::max(longest, run);
            }
            EXPECT_LT(r.oldest(), c.link == Link::delayed ? 3.0 : 4.0);
            if (c.link == Link::slower) {
                EXPECT_LE(longest, 3) << r.engineErr;
                EXPECT_FALSE(contains(r.engineErr, "came late")) << r.engineErr;
            }
            if (c.link == Link::jitter) {
                // A step takes the newest record reached and needs a new receiver epoch: with the
                // records' order shifting against the epochs' some epochs get none (more under timing
                // h, whose step comes only with a receiver epoch).
                EXPECT_GE(served, timing == 's' ? 60 : 48) << served << "\n" << r.engineErr;
                EXPECT_FALSE(contains(r.engineErr, "came late")) << r.engineErr;
            }
            if (c.link == Link::delayed) {
                EXPECT_TRUE(
                    contains(r.engineErr, "PPPRTKBase::addTriveData:: the correction records arrive 12."))
                    << r.engineErr;
                EXPECT_TRUE(contains(r.engineErr,
                                     "(a delay of the correction link): none gives an OSR its time "
                                     "while it lasts; "))
                    << r.engineErr;
                EXPECT_TRUE(contains(r.engineErr,
                                     "the correction records are current again after a delay of "
                                     "their link: "))
                    << r.engineErr;
                EXPECT_EQ(served, 25) << r.engineErr;  // 5..19 and 75..84
            }
        }
    }
}

// still gets its OSR when it comes.
TEST(SolveStep, UnderTimingSRecordsAheadOfASlowReceiverLinkStillServe) {
    TimedRun r('s');
    for (int k = 0; k < 30; ++k) {
        r.at(k + 0.3);
        r.record(k);
        if (k >= 4) {
            r.at(k + 0.4);
            r.epoch(k - 4);
        }
    }
    for (int k = 0; k < 26; ++k) EXPECT_TRUE(r.sentTow(k)) << k << "\n" << r.p.err.str();
    EXPECT_FALSE(contains(r.p.err.str(), "gives no OSR its time")) << r.p.err.str();
}

// A receiver link whose delay rose to 13 s for good while the corrections come in time: nothing of it
// is solved, the delay is said once within 10 s (not as a backlog) and its end when the epochs are
// current again; no record is dropped or refused meanwhile.
TEST(SolveStep, ADelayBeyondTheBoundIsSaidAndSendsNothing) {
    TimedRun r('g');
    r.onTime(0, 10);
    const size_t before = r.sent.size();
    // Epochs 10.. arrive 13 s late; the records go on.
    for (int t = 10; t < 70; ++t) {
        r.at(t + 0.3);
        r.record(t);
        if (t >= 23) {
            r.at(t + 0.4);
            r.epoch(t - 13);
        }
    }
    EXPECT_EQ(r.sent.size(), before) << "an epoch of the delay was solved";
    const std::string err = r.p.err.str();
    const std::string said =
        "corvane::main::solve:: the receiver's epochs and the corrections' time lie 13.1 s apart, "
        "more than 10 s: none solved nor sent while it lasts; ";
    // Said once the window (after the 13-s silence, the two epochs since) held none current.
    EXPECT_TRUE(contains(err, said + "2 epochs so far\n")) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;  // with the first OSR's line
    EXPECT_FALSE(contains(err, "late receiver epochs")) << err;
    // The delay gone (the link current again): solved at once, its end said.
    r.onTime(70, 75);
    EXPECT_TRUE(r.sentTow(71));
    EXPECT_TRUE(contains(r.p.err.str(),
                         "corvane::main::solve:: the receiver's epochs are current again after a delay: 47 "
                         "epochs not solved nor sent\n"))
        << r.p.err.str();
    EXPECT_FALSE(contains(r.p.err.str(), "refused"));
    EXPECT_FALSE(contains(r.p.err.str(), "dropped"));
}

// Receiver and caster restarted 300 s back together (they agree: served at that time), then the receiver
// alone back on the true time while the caster stays behind: under record timing no OSR takes the time
// of a record 300 s behind the receiver's, whichever stream moved.
TEST(SolveStep, RecordsFarBehindTheReceiverGiveNoOsrItsTime) {
    for (const char timing : {'s', 'h'}) {
        SCOPED_TRACE(std::string("timing ") + timing);
        TimedRun r(timing);
        r.onTime(0, 20);
        for (int k = 23; k < 120; ++k) {
            r.at(k + 0.3);
            r.record(k - 300);
            r.at(k + 0.4);
            r.epoch(k < 60 ? k - 300 : k);
        }
        size_t back = 0;
        for (const TimedRun::Sent& x : r.sent) {
            const double hostS = static_cast<double>(x.hostMs) / 1000.0;
            if (hostS >= 30 && hostS < 60 && x.tow < kTow) ++back;  // both back: served at their time
            if (hostS < 60) continue;
            EXPECT_LE(hostS - (x.tow - kTow), 10.5) << "an OSR at " << x.tow - kTow << " s sent at " << hostS;
        }
        EXPECT_GT(back, 20u);
        EXPECT_TRUE(contains(r.engineErr, "gives no OSR its time")) << r.engineErr;
    }
}

// A receiver link that hands its epochs on four at once every 4 s, the newest of each 2.4 s old, while
// the corrections come in time: its floor rose (the newest epoch of each hand-on lies on it), so once
// every epoch of 6 s has come behind the live time, the live time follows the floor, said in one line,
// and from then on the newest epoch or two of each hand-on are solved and sent, the older ones not; no
// delay is said. Prompt again: each epoch is sent.
TEST(SolveStep, ABurstyLinkWhoseFloorRoseIsServed) {
    TimedRun r('g');
    r.onTime(0, 10);
    for (int t = 10; t < 46; ++t) {
        r.at(t + 0.3);
        r.record(t);
        if (t % 4 != 1) continue;
        r.at(t + 0.4);
        for (int e = t - 5; e <= t - 2; ++e) r.epoch(e);
    }
    const std::string err = r.p.err.str();
    for (int t = 21; t < 46; t += 4) {
        EXPECT_TRUE(r.sentTow(t - 2)) << "the newest epoch of the hand-on at " << t << "\n" << err;
        EXPECT_FALSE(r.sentTow(t - 5)) << "the oldest epoch of the hand-on at " << t << "\n" << err;
    }
    const std::string followed =
        "s behind its live time: the live time follows them (the link's delay rose)\n";
    size_t n = 0;
    for (size_t at = err.find(followed); at != std::string::npos; at = err.find(followed, at + 1)) ++n;
    EXPECT_EQ(n, 1u) << err;
    EXPECT_FALSE(contains(err, "a delay of the receiver's link")) << err;
    EXPECT_FALSE(contains(err, " apart")) << err;
    // The link prompt again: sent at once.
    r.onTime(46, 50);
    EXPECT_TRUE(r.sentTow(47));
}

// A receiver link whose delay rises 3 s for 15 s of every 20 s, for three minutes, with the records on
// time: the follow line and the delay lines of a lasting condition are said when it begins, then at
// most once a minute with the count, not at every rise.
TEST(SolveStep, LinesOfARecurringDelayAtMostOnceAMinute) {
    TimedRun r('g');
    r.onTime(0, 10);
    for (int t = 10; t < 190; ++t) {
        r.at(t + 0.3);
        r.record(t);
        r.at(t + 0.4 + (t % 20 < 15 ? 3 : 0));
        r.epoch(t);
    }
    const std::string err = r.p.err.str();
    const auto count = [&err](const std::string& text) {
        size_t n = 0;
        for (size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) ++n;
        return n;
    };
    const size_t follows = count("the live time follows them (the link's delay rose");
    EXPECT_GE(follows, 1u) << err;
    EXPECT_LE(follows, 4u) << err;  // nine rises in 180 s
    EXPECT_LE(count(" s behind its live time: the live time follows them (the link's delay rose; "), 3u)
        << err;
    EXPECT_LE(count("late receiver epochs not solved nor sent"), 4u) << err;
}

// A peer whose epochs alternate between late and current many times a second (time steps of a
// millisecond on a loaded host), as a link that hands its bytes on in bursts has late epochs at every
// burst: the backlog lines come when it begins and then at most once a minute, with the count.
TEST(SolveStep, BacklogLinesAtMostOnceAMinute) {
    Trigger p('g');
    platform::ManualClock host(0);
    p.converter.setStepClock(&host);
    p.ctx.lineClock = &host;
    double t = kTow;
    const auto offer = [&](double tow) {
        _gps_data gps;
        gps.week = kWeek;
        gps.tow = tow;
        capture([&] { receiverCallback(p.ctx, p.converter, p.encoder, false, GNSS_MSG_POS, &gps); });
    };
    offer(t);
    host.set(1470);
    offer(t += 0.001);  // 1.47 s behind the live time: current
    // Every 60 ms for 5 s: a step of 1 ms (1.529 s behind: late), then one of 59 ms (1.47 s: current).
    for (int i = 0; i < 83; ++i) {
        host.advance(60);
        offer(t += 0.001);
        offer(t += 0.059);
    }
    // Once every epoch of the window (the last 6 s) lay behind the live time, at 6.03 s, the live time
    // follows the link's floor, and the epochs 1.53 s behind the time before are current: that delay is
    // said, once.
    std::string err = p.err.str();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
    EXPECT_TRUE(contains(err, "corvane::main::solve:: 1 late receiver epochs not solved nor sent")) << err;
    EXPECT_TRUE(contains(err, "the receiver's epochs keep arriving 1.5 s behind its live time")) << err;
    // A minute on, a current epoch: every late epoch since the first line, in one line: 74 late epochs
    // after the first, up to the follow.
    host.advance(60000);
    offer(t += 60);
    err = p.err.str();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3) << err;
    EXPECT_TRUE(contains(err, "corvane::main::solve:: 74 late receiver epochs not solved nor sent")) << err;
}

// The u-blox high-precision position message: one hppos_ line per epoch, whatever its copies, and none
// for an odd frame among them.
TEST(ReceiverCallback, OneHighPrecisionLinePerEpoch) {
    Pipeline p;
    const std::vector<Frame> frames = times({{kWeek, kTow}}, 3) + run(kWeek, kTow + 300, 1) +
                                      times({{kWeek, kTow + 1}}, 2) + times({{0, kTow + 2}}, 4) +
                                      run(kWeek, kTow + 3, 1);
    std::string expected;
    for (const double tow : {kTow, kTow + 1, kTow + 2, kTow + 3}) {
        char line[160];
        std::snprintf(line, sizeof line, "%d\t%27.9f\t%27.9f\t%27.9f\n", static_cast<int>(tow), kRef[0],
                      kRef[1], kRef[2]);
        expected += line;
    }
    for (const Frame& f : frames) {
        _gps_data gps;
        gps.week = f.week;
        gps.tow = f.tow;
        for (int k = 0; k < 3; ++k) gps.pos[k] = kRef[k];
        receiverCallback(p.ctx, p.converter, p.encoder, false, GNSS_MSG_HPPOS, &gps);
    }
    p.pos.flush();
    EXPECT_EQ(readFile(p.dir + "hppos.txt"), expected);
    EXPECT_EQ(p.out.str(), "");  // no step
}

// The rover's side of the OSR device: notes, at each frame, how much console text was out by then.
class FrameProbe : public StreamStub {
  public:
    explicit FrameProbe(const std::string& console) : m_console(console) {}
    int64_t write(const char*, size_t n) override {
        consoleAtFrame.push_back(m_console.size());
        return static_cast<int64_t>(n);
    }

    std::vector<size_t> consoleAtFrame;  // console characters out when each frame was written

  private:
    const std::string& m_console;
};

// A buffer that keeps what reaches it in one string.
class TextSink : public std::streambuf {
  public:
    std::string text;

  protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        text.append(s, static_cast<size_t>(n));
        return n;
    }
    int_type overflow(int_type c) override {
        text += traits_type::to_char_type(c);
        return c;
    }
};

// With the console held, the epoch's frames reach the rover before any console line of the step,
// though the converter's and the encoder's lines are written on the way to them; the console then
// gets every line in the order of the console of an unheld step.
TEST(SolveStep, FramesLeaveBeforeTheConsoleLinesOfTheirStep) {
    const auto ephs = dayEphemerides();
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held);
        Pipeline p;
        TextSink sink;
        FrameProbe rover(sink.text);
        p.encoder.setOutput(&rover);
        std::streambuf* savedOut = std::cout.rdbuf(&sink);
        std::streambuf* savedErr = std::cerr.rdbuf(&sink);
        {
            ConsoleHold console(std::cout, std::cerr);
            p.ctx.console = held ? &console : nullptr;
            p.ctx.out = &std::cout;
            p.ctx.err = &std::cerr;
            p.ephemerides(ephs);
            p.trive(ephs, static_cast<uint32_t>(kTow));
            const size_t before = sink.text.size();
            p.position(kTow);
            p.ctx.console = nullptr;
            ASSERT_EQ(rover.consoleAtFrame.size(), 2u);  // 1005 and 1075
            const std::string step = sink.text.substr(before);
            if (held) {
                EXPECT_EQ(rover.consoleAtFrame[0], before);
                EXPECT_EQ(rover.consoleAtFrame[1], before);
            } else {
                EXPECT_GT(rover.consoleAtFrame[0], before);  // what the hold takes off the frames' way
            }
            const size_t tried = step.find("::try to solve ==>");
            const size_t first = step.find("corvane::main::solve:: SSR2OSR conversion OK");
            const size_t station = step.find("NanoRTCM3Builder::buildType1005::RS POS");
            const size_t nsv = step.find("[1619634600.500000]  nsv: ");
            EXPECT_LT(tried, first) << step;
            EXPECT_LT(first, station) << step;
            EXPECT_LT(station, nsv) << step;
            EXPECT_NE(nsv, std::string::npos) << step;
        }
        std::cout.rdbuf(savedOut);
        std::cerr.rdbuf(savedErr);
    }
}

TEST(RtcmCallback, ReportsTheLostSubtypesAndIgnoresOtherMessages) {
    Pipeline p;
    _trive_data rec;
    rec.reset();
    rec.received = 0x1f;
    rec.expected = 0x7f;
    int status = 1;
    EXPECT_TRUE(rtcmCallback(p.ctx, p.converter, p.encoder, false, 4055, 0x1f, &rec, &status));
    EXPECT_EQ(p.out.str(), " SMTs lost: 0x1f: 6, 7, \n");
    EXPECT_EQ(p.converter.triveQueueSize(), 0u);
    EXPECT_TRUE(rtcmCallback(p.ctx, p.converter, p.encoder, false, 1019, 0, &rec, &status));
    EXPECT_TRUE(rtcmCallback(p.ctx, p.converter, p.encoder, false, 9998, 0, nullptr, nullptr));
    EXPECT_EQ(p.out.str(), " SMTs lost: 0x1f: 6, 7, \n");
}

// A stream of incomplete TRIVE epochs: their line at most once a second of the host's clock, the count
// of the others said with the next one or by the next complete epoch once its second has passed.
TEST(RtcmCallback, LostSubtypesOnceASecondWithTheCountOfTheOthers) {
    Pipeline p;
    platform::ManualClock clock(1000);
    p.ctx.lostLines.setClock(&clock);
    _trive_data rec;
    rec.reset();
    rec.received = 0x1f;
    rec.expected = 0x7f;
    int status = 1;
    for (int i = 0; i < 20000; ++i) {
        rtcmCallback(p.ctx, p.converter, p.encoder, false, 4055, 0x1f, &rec, &status);
        if (i % 10 == 9) clock.advance(1);  // ten a millisecond
    }
    const std::string line = " SMTs lost: 0x1f: 6, 7, \n";
    EXPECT_EQ(p.out.str(), line + " SMTs lost ... repeated 9999 times in 1.0 s, not shown\n" + line);
    clock.advance(1000);
    p.trive(dayEphemerides(), static_cast<uint32_t>(kTow));  // a complete epoch
    EXPECT_EQ(p.out.str(), line + " SMTs lost ... repeated 9999 times in 1.0 s, not shown\n" + line +
                               " SMTs lost ... repeated 9999 times in 2.0 s, not shown\n");
    EXPECT_EQ(p.converter.triveQueueSize(), 1u);
}

TEST(ReceiverCallback, HighPrecisionPositionLineOfEachDriver) {
    Pipeline p;
    _gps_data gps;
    gps.week = kWeek;
    gps.tow = 325800.75;  // truncated, not rounded
    gps.pos[0] = -3027298.428;
    gps.pos[1] = 4103289.187;
    gps.pos[2] = 3818547.016;
    receiverCallback(p.ctx, p.converter, p.encoder, false, GNSS_MSG_HPPOS, &gps);
    p.pos.flush();
    char expectedLine[160];
    std::snprintf(expectedLine, sizeof expectedLine, "325800\t%27.9f\t%27.9f\t%27.9f\n", gps.pos[0],
                  gps.pos[1], gps.pos[2]);
    const std::string expected = expectedLine;
    EXPECT_EQ(expected.size(), 7u + 3u * 27u + 2u + 1u);
    EXPECT_EQ(readFile(p.dir + "hppos.txt"), expected);
    // NovAtel: the position message writes the line (after its solve step)
    capture([&] { receiverCallback(p.ctx, p.converter, p.encoder, true, GNSS_MSG_POS, &gps); });
    p.pos.flush();
    EXPECT_EQ(readFile(p.dir + "hppos.txt"), expected + expected);
}

TEST(RTCM3StreamAdapter, FeedsItsParserAndSaysWhenTheLastByteWasAnError) {
    NanoRTCM3 parser(nullptr);
    RTCM3Stream adapter(&parser);
    EXPECT_TRUE(adapter.good());
    EXPECT_EQ(adapter.available(), 1);
    EXPECT_EQ(adapter.possible(), 256);
    EXPECT_EQ(adapter.size(), 256);
    EXPECT_FALSE(adapter.live());
    EXPECT_FALSE(adapter.eos());
    char buf[4];
    EXPECT_EQ(adapter.read(buf, 4, 100), 0);
    const std::vector<uint8_t> good = {0xD3, 0x00, 0x02, 0xFA, 0x00};  // message 4000, not decoded
    std::vector<uint8_t> frame = good;
    const uint32_t crc = crc24q(frame.data(), frame.size());
    frame.push_back(static_cast<uint8_t>(crc >> 16));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    frame.push_back(static_cast<uint8_t>(crc));
    EXPECT_EQ(adapter.write(reinterpret_cast<const char*>(frame.data()), frame.size()),
              static_cast<int64_t>(frame.size()));
    frame.back() ^= 1;  // a CRC error on the last byte
    const auto out = capture(
        [&] { EXPECT_EQ(adapter.write(reinterpret_cast<const char*>(frame.data()), frame.size()), 0); });
    EXPECT_TRUE(contains(out.err, "crc check error"));
    RTCM3Stream none(nullptr);
    EXPECT_FALSE(none.good());
}

}  // namespace
