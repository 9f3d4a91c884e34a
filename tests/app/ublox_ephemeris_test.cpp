// The u-blox driver, the application's receiver callback, the ephemeris store and the ephemeris log
// together, with the computer's clock at 1970: an issue the store refused or held in a wrong week (its 10-bit
// week resolved against the clock before the receiver told its own week, or against a week a crafted frame
// claimed) is taken at the next broadcast of the same issue, not at the satellite's next issue; the
// log gets one line per stored issue, and the broadcasts of an issue the store holds pass silently.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/solve_step.h"
#include "engine/captured_output.h"
#include "receiver/ublox_test_support.h"

namespace {

using corvane_test::capture;
using corvane_test::contains;

constexpr int kWeek = 2155;          // the receiver's week
constexpr int kTow = 300000;         // s, the receiver's time of week at the start
constexpr int kPrns[] = {3, 7, 12};  // satellites of the broadcasts
constexpr int kToe = 302400;         // s, toe of their issues (in kWeek)

// The converter with its store open to the test.
struct Converter : pnt::v2::SSR2OSRConverter {
    // Weeks of the entries held for a PRN.
    std::vector<int> heldWeeks(int prn) const {
        std::vector<int> weeks;
        for (const gnss_ephemeris_t& e : m_ephemeris.eph[prn - 1]) weeks.push_back(e.week);
        return weeks;
    }
};

struct Rig {
    const double day1970[6] = {1970, 1, 1, 0, 0, 0};
    ubx_test::ClockGuard clock{day1970};
    std::string dir = testing::TempDir() + "ublox_ephemeris_" +
                      testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                      std::to_string(::getpid()) + "/";
    ResultLog log{std::time_t(1619634600)};
    std::ostringstream out, err;
    SolveContext ctx{&log, nullptr, nullptr, &out, &err, [] { return 1619634600.5; }};
    Converter converter;
    NanoRTCM3Builder encoder;
    UBlox rx{nullptr};
    std::string console;  // standard output and error of the steps

    Rig() {
        std::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str());
        log.setLogPath(dir);
        log.setMode(ResultLog::LOG_TXT);
        capture([&] { log.openTextFiles(); });
        configureGPSReceiver(rx, converter, encoder, ctx);
    }
    ~Rig() { std::system(("rm -rf " + dir).c_str()); }

    void feed(const std::vector<uint8_t>& bytes) {
        const auto c = capture([&] {
            for (uint8_t b : bytes) rx.process(&b, 1);
        });
        console += c.out + c.err;
    }
    // The receiver's time reaches the store as the solve trigger hands its epochs on.
    void storeEpoch(double tow) {
        _gps_data gps;
        gps.week = kWeek;
        gps.tow = tow;
        const auto c = capture([&] { converter.addObservationData(&gps); });
        console += c.out + c.err;
    }
    // Three epochs that confirm the receiver time at the store.
    void confirmStoreTime(double tow) {
        for (int k = 0; k < 3; ++k) storeEpoch(tow + k);
    }
    // The same issue of every satellite, sent in the frame that starts at frameTow.
    void broadcast(int frameTow) {
        for (const int prn : kPrns) {
            for (const ubx_test::Subframe& s : ubx_test::issueSubframes(kWeek, frameTow, kToe, 40 + prn))
                feed(ubx_test::sfrbx(0, prn, s));
        }
    }
    // PRN and week of each line of the ephemeris log.
    std::vector<std::pair<int, int>> logged() const {
        std::vector<std::pair<int, int>> lines;
        std::ifstream f(log.fileName("ephem_", ".txt"));
        for (std::string line; std::getline(f, line);) {
            std::istringstream fields(line);
            std::vector<std::string> v;
            for (std::string x; std::getline(fields, x, '\t');) v.push_back(x);
            if (v.size() > 18) lines.emplace_back(std::stoi(v[0]), std::stoi(v[18]));
        }
        return lines;
    }
    size_t loggedOfWeek(int week) const {
        size_t n = 0;
        for (const auto& [prn, w] : logged()) n += w == week;
        return n;
    }
};

constexpr size_t kSatellites = sizeof kPrns / sizeof kPrns[0];

TEST(UBloxEphemerisStore, RefusedBeforeTheReceiversWeekIsKnownTakenAtTheNextBroadcast) {
    Rig r;
    r.confirmStoreTime(kTow);
    // The driver has no week of the receiver yet: the clock's week (1970, taken as week 1560) puts
    // the issues 1024 weeks back, and the store refuses them.
    r.broadcast(kTow);
    EXPECT_EQ(r.logged().size(), 0u);
    EXPECT_TRUE(contains(r.console, "refused")) << r.console;
    // The receiver's NAV-TIMEGPS, then the next broadcast of the same issues: taken, one log line each.
    r.feed(ubx_test::timeGps(kWeek, kTow + 3, 7));
    r.storeEpoch(kTow + 3);
    r.console.clear();
    r.broadcast(kTow + 30);
    EXPECT_EQ(r.loggedOfWeek(kWeek), kSatellites);
    for (const int prn : kPrns) EXPECT_EQ(r.converter.heldWeeks(prn), std::vector<int>{kWeek}) << prn;
    // Later broadcasts of the held issues: no line anywhere, no second log line.
    r.broadcast(kTow + 60);
    r.broadcast(kTow + 90);
    EXPECT_EQ(r.logged().size(), kSatellites);
    EXPECT_EQ(r.console + r.out.str() + r.err.str(), "");
}

// The store's entries are never dropped by the receiver's time (a confirmed time or a jump): the
// issues placed 1024 weeks back stay until the next broadcast of the same issues, in the receiver's
// week, replaces them (the same IODE, a later toe).
TEST(UBloxEphemerisStore, KeptAtTheFirstConfirmedTimeReplacedAtTheNextBroadcast) {
    Rig r;
    // Before any receiver time the store keeps what it is given: the issues of the clock's week.
    r.broadcast(kTow - 30);
    EXPECT_EQ(r.loggedOfWeek(kWeek - 1024), kSatellites);
    // The receiver's first epochs: its week to the driver, its time confirmed at the store, which
    // deletes nothing and says nothing of the store.
    for (int k = 0; k < 3; ++k) {
        r.feed(ubx_test::timeGps(kWeek, kTow + k, 7));
        r.storeEpoch(kTow + k);
    }
    EXPECT_FALSE(contains(r.console, "dropped")) << r.console;
    for (const int prn : kPrns) EXPECT_EQ(r.converter.heldWeeks(prn), std::vector<int>{kWeek - 1024}) << prn;
    r.broadcast(kTow);
    EXPECT_EQ(r.loggedOfWeek(kWeek), kSatellites);
    for (const int prn : kPrns) EXPECT_EQ(r.converter.heldWeeks(prn), std::vector<int>{kWeek}) << prn;
    r.broadcast(kTow + 30);
    EXPECT_EQ(r.logged().size(), 2 * kSatellites);
}

TEST(UBloxEphemerisStore, RefusedForACraftedWeekTakenAtTheNextBroadcast) {
    Rig r;
    r.feed(ubx_test::timeGps(kWeek, kTow, 7));
    r.confirmStoreTime(kTow);
    // One crafted NAV-TIMEGPS of week 9999 just before a new issue is broadcast: resolved within 512
    // weeks of 9999 and refused. The receiver's next NAV-TIMEGPS puts the week right again, and the
    // next broadcast of the same issue is taken.
    r.feed(ubx_test::timeGps(9999, kTow + 3, 7));
    r.broadcast(kTow);
    EXPECT_EQ(r.logged().size(), 0u);
    EXPECT_TRUE(contains(r.console, "refused")) << r.console;
    r.feed(ubx_test::timeGps(kWeek, kTow + 4, 7));
    r.broadcast(kTow + 30);
    EXPECT_EQ(r.loggedOfWeek(kWeek), kSatellites);
    EXPECT_EQ(r.logged().size(), kSatellites);
    for (const int prn : kPrns) EXPECT_EQ(r.converter.heldWeeks(prn), std::vector<int>{kWeek}) << prn;
}

}  // namespace
