// u-blox decoders on frames built here: raw measurements, assistance data, navigation solutions and
// the epoch rules, with the driver's messages pinned.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/captured_output.h"
#include "gnss/geodesy.h"
#include "io/line_limiter.h"
#include "platform/clock.h"
#include "receiver/ublox.h"
#include "receiver/ublox_test_support.h"

namespace {

using corvane_test::capture;
using ubx_test::ClockGuard;
using ubx_test::frame;
using ubx_test::Payload;

// One callback as the driver made it.
struct Call {
    gnss_msg_t code;
    // The pointer as the driver passed it, not a copy: tests compare it with the address of the
    // driver's record, and what it points to changes with later frames.
    const void* data;
};

// A driver without a device that records its callbacks.
struct Rig {
    // Declared before rx, so it is destroyed after the driver that was given its address.
    platform::ManualClock clock;  // of the error lines: each kind once per second of it
    UBlox rx{nullptr};
    std::vector<Call> calls;
    // The callback captures this and the driver gets the address of clock, so a Rig has to stay
    // where it was built; in a copy or a moved one both would still point at the old object.
    Rig() {
        rx.setClock(&clock);
        rx.m_callback = [this](gnss_msg_t code, void* data, void*) { calls.push_back({code, data}); };
    }
    // Hands the driver one byte per call and returns the result of the last one, so the bytes must
    // end with a frame's last checksum byte for the result to be that frame's. Results of earlier
    // frames in the same bytes would be lost, and empty input gives GNSS_MSG_NONE.
    gnss_msg_t feed(const std::vector<uint8_t>& bytes) {
        gnss_msg_t r = GNSS_MSG_NONE;
        for (uint8_t b : bytes) r = rx.process(&b, 1);
        return r;
    }
    // Feeds a frame with output captured; returns the result.
    gnss_msg_t quiet(const std::vector<uint8_t>& bytes, std::string* out = nullptr,
                     std::string* err = nullptr) {
        // Assigned inside the lambda because capture returns the texts. The strings passed in are
        // overwritten, not appended to, so a test can use the same one for several frames.
        gnss_msg_t r = GNSS_MSG_NONE;
        const auto c = capture([&] { r = feed(bytes); });
        if (out) *out = c.out;
        if (err) *err = c.err;
        return r;
    }
};

// ---- RXM-RAWX -------------------------------------------------------------------------------

struct Meas {
    double pr;   // m
    double cp;   // cycles
    int gnssId;  // UBX GNSS identifier
    int svId;    // satellite
    int sigId;   // signal
    int cno;     // dB-Hz
    // Bit 0 makes the pseudorange valid and bit 1 the carrier phase: 3 keeps both, 1 the
    // pseudorange alone, 2 the phase alone.
    int trk;     // tracking status
};

// Builds an RXM-RAWX frame with a correct checksum whatever its contents, so that a refusal comes
// from the decoder and not from the framing. A claimed count of 0 or more replaces the true one in
// the header while the payload keeps its size, which is how a length mismatch is made.
std::vector<uint8_t> rawx(double tow, int week, int leap, int status, const std::vector<Meas>& m,
                          int claimed = -1) {
    // A header of 16 bytes, then 32 for each measurement: one measurement makes 48 bytes, two make
    // 80.
    Payload p(16 + 32 * m.size());
    p.put<double>(0, tow)
        .put<uint16_t>(8, static_cast<uint16_t>(week))
        .put<int8_t>(10, static_cast<int8_t>(leap));
    p.put<uint8_t>(11, static_cast<uint8_t>(claimed >= 0 ? claimed : static_cast<int>(m.size())));
    // Bit 0 of the status tells whether the leap seconds in the header are valid.
    p.put<uint8_t>(12, static_cast<uint8_t>(status));
    for (size_t i = 0; i < m.size(); ++i) {
        // Start of measurement i in the payload: 16 for the first, 48 for the second. The offsets
        // below are relative to it.
        const size_t o = 16 + 32 * i;
        p.put<double>(o, m[i].pr).put<double>(o + 8, m[i].cp);
        p.put<uint8_t>(o + 20, static_cast<uint8_t>(m[i].gnssId))
            .put<uint8_t>(o + 21, static_cast<uint8_t>(m[i].svId));
        p.put<uint8_t>(o + 22, static_cast<uint8_t>(m[i].sigId))
            .put<uint8_t>(o + 26, static_cast<uint8_t>(m[i].cno));
        p.put<uint8_t>(o + 30, static_cast<uint8_t>(m[i].trk));
    }
    return frame(0x02, 0x15, p.bytes);
}

// Finds a satellite by its PRN, so the tests don't depend on the order of the slots. Slots from
// count on are not searched, and a satellite without a slot gives null, which the caller has to
// check before using the result.
const gnss_obs_sat_t* slotOf(const _gps_data& d, int prn) {
    for (int k = 0; k < d.obs.count; ++k)
        if (d.obs.data[k].prn == prn) return &d.obs.data[k];
    return nullptr;
}

// Nine measurements go in and two satellites come out. Signal 0 fills freq[0], signals 3 and 4
// fill freq[1], and the two signals of one satellite share a slot. The other five measurements are
// dropped one by one without failing the frame.
TEST(UBloxRawx, MeasurementsIntoTheEpoch) {
    Rig r;
    const std::vector<Meas> m = {
        {20000000.25, 105000000.5, 0, 5, 0, 45, 3},  // G05 L1, both valid
        {20000007.5, 81800000.25, 0, 5, 3, 40, 3},   // G05 L2 CL
        {21000000.0, 110000000.0, 0, 7, 0, 38, 1},   // G07 L1, pseudorange only
        {22000000.0, 115000000.0, 0, 7, 4, 30, 2},   // G07 L2 CM, phase only
        {23000000.0, 120000000.0, 0, 9, 1, 33, 3},   // G09 signal 1: skipped
        {24000000.0, 125000000.0, 6, 3, 0, 41, 3},   // GLONASS: skipped
        {25000000.0, 126000000.0, 0, 0, 0, 41, 3},   // satellite 0: skipped
        {26000000.0, 127000000.0, 0, 33, 0, 41, 3},  // satellite 33: skipped
        {27000000.0, 128000000.0, 7, 2, 0, 41, 3},   // unknown system
    };
    std::string err;
    EXPECT_EQ(r.quiet(rawx(345600.5, 2100, 18, 0, m), nullptr, &err), GNSS_MSG_OBS);
    // Compared as a whole, so this also shows that the GLONASS measurement, signal 1 and the
    // satellite numbers 0 and 33 are dropped without a line; the unknown system alone is reported.
    EXPECT_EQ(err, "UBloxs::parseTrackingStatus:: unknown system (7)\n");
    const _gps_data& d = r.rx.data();
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0].code, GNSS_MSG_OBS);
    // The callback gets the driver's own record, the same one data() returns, so the checks below
    // read what the callback was given.
    EXPECT_EQ(r.calls[0].data, &d);
    EXPECT_EQ(d.week, 2100);
    EXPECT_EQ(d.obs.week, 2100);
    EXPECT_DOUBLE_EQ(d.tow, 345600.5);
    EXPECT_DOUBLE_EQ(d.obs.tow, 345600.5);
    // The header says 18 leap seconds, but without the status bit they are not taken over.
    EXPECT_EQ(d.leapSec, 0);  // status bit 0 clear
    EXPECT_EQ(r.rx.epochWeek(), 2100);
    EXPECT_DOUBLE_EQ(r.rx.epochTow(), 345600.5);
    ASSERT_EQ(d.obs.count, 2);
    const gnss_obs_sat_t* g5 = slotOf(d, 5);
    const gnss_obs_sat_t* g7 = slotOf(d, 7);
    ASSERT_TRUE(g5 && g7);
    // sat is the zero-based index of the satellite, one less than its PRN.
    EXPECT_EQ(g5->sat, 4);
    EXPECT_EQ(g5->freq[0].pr, 20000000.25);
    // The sign of the phase is turned around on decoding: 105000000.5 cycles in the frame become
    // -105000000.5 in the record.
    EXPECT_EQ(g5->freq[0].cp, -105000000.5);
    EXPECT_EQ(g5->freq[0].cnr, 45.0);
    EXPECT_EQ(g5->freq[1].pr, 20000007.5);
    EXPECT_EQ(g5->freq[1].cp, -81800000.25);
    EXPECT_EQ(g7->freq[0].pr, 21000000.0);
    // NaN marks a missing value. The frame did carry a phase of 110000000 cycles here, but
    // tracking status 1 declares only the pseudorange valid; for the L2 signal below, status 2
    // does the reverse.
    EXPECT_TRUE(std::isnan(g7->freq[0].cp));
    EXPECT_TRUE(std::isnan(g7->freq[1].pr));
    EXPECT_EQ(g7->freq[1].cp, -115000000.0);
}

// A refused frame must leave no trace of itself. The first epoch has 17 leap seconds and one
// satellite while the refused frames carry 18, so a decoder that stored header fields or emptied
// the lists before its checks would show up in leapSec or obs.count.
TEST(UBloxRawx, RejectionsLeaveTheEpochAlone) {
    const std::vector<Meas> one = {{20000000.0, 1.0, 0, 5, 0, 45, 3}};
    struct Case {
        const char* what;
        std::vector<uint8_t> second;
        std::string out;
    };
    // Where the time isn't the point of the case, the second frame is a second later than the
    // first, so the roll-back check can't be what refuses it. The last case claims two
    // measurements, 16 + 2 * 32 = 80 bytes, in a payload of 48.
    const Case cases[] = {
        {"week 0", rawx(345601.0, 0, 18, 1, one), "GNSS invisiable\n"},
        {"same receiver time", rawx(345600.0, 2100, 18, 1, {}),
         "GNSS OBS data roll-back: current=345600, last=345600\n"},
        {"count beyond the payload", rawx(345601.0, 2100, 18, 1, one, 2),
         "UBlox::gnss_msg_t UBlox::parseRmxRawx(const uint8_t*):: length error: len = 48, expected 80\n"},
    };
    for (const Case& c : cases) {
        // A new driver for each case, since both the epoch and the limit on repeated error lines
        // carry over from frame to frame.
        Rig r;
        ASSERT_EQ(r.quiet(rawx(345600.0, 2100, 17, 1, one)), GNSS_MSG_OBS);
        std::string out;
        EXPECT_EQ(r.quiet(c.second, &out), GNSS_MSG_ERROR) << c.what;
        EXPECT_EQ(out, c.out) << c.what;
        EXPECT_EQ(r.calls.size(), 1u) << c.what;
        EXPECT_EQ(r.rx.data().obs.count, 1) << c.what;
        EXPECT_DOUBLE_EQ(r.rx.data().tow, 345600.0) << c.what;
        EXPECT_EQ(r.rx.data().leapSec, 17) << c.what;
    }
}

// The position arrives first and already sets the epoch to 345600 s. The roll-back check of the
// measurements therefore has to compare with the last measurements and not with the epoch's time,
// or it would refuse the observations of a receiver that sends its position first.
TEST(UBloxRawx, PositionOfTheSameEpochDoesNotRejectTheMeasurements) {
    // A position message holds a time of week but no week; with no earlier frame to take it from,
    // the week comes from this clock.
    ClockGuard clock(gpstime2time(2100, 345600.0));
    Rig r;
    Payload pos(20);
    pos.put<uint32_t>(0, 345600000u).put<int32_t>(4, -438712122).put<uint32_t>(16, 200u);
    EXPECT_EQ(r.quiet(frame(0x01, 0x01, pos.bytes)), GNSS_MSG_POS);
    EXPECT_EQ(r.quiet(rawx(345600.0, 2100, 18, 1, {{2.0e7, 1.0, 0, 5, 0, 45, 3}})), GNSS_MSG_OBS);
}

TEST(UBloxRawx, EpochEmptiesBothLists) {
    Rig r;
    // The NAV-SAT header of 8 bytes and one block of 12, for satellite 12.
    Payload sat(8 + 12);
    sat.put<uint8_t>(5, 1).put<uint8_t>(9, 12).put<int8_t>(11, 40).put<int16_t>(12, 200);
    ASSERT_EQ(r.quiet(rawx(100.0, 2100, 18, 1, {{2.0e7, 1.0, 0, 5, 0, 45, 3}})), GNSS_MSG_OBS);
    // NAV-SAT fills the satellite list of the current epoch without a callback; the next
    // measurement epoch has to clear it, or old angles would pass for those of the new epoch.
    ASSERT_EQ(r.quiet(frame(0x01, 0x35, sat.bytes)), GNSS_MSG_OTHER);
    ASSERT_EQ(r.rx.data().svnav.count, 1);
    ASSERT_EQ(r.quiet(rawx(101.0, 2100, 18, 1, {{2.0e7, 1.0, 0, 6, 0, 45, 3}})), GNSS_MSG_OBS);
    EXPECT_EQ(r.rx.data().svnav.count, 0);
    // Emptying resets the slots as well as the count: PRN -1 marks a free slot, so code that looks
    // at a slot beyond count finds no leftover satellite.
    EXPECT_EQ(r.rx.data().svnav.data[0].prn, -1);
    ASSERT_EQ(r.rx.data().obs.count, 1);
    EXPECT_EQ(r.rx.data().obs.data[0].prn, 6);
    EXPECT_EQ(r.rx.data().obs.data[1].prn, -1);
}

// ---- NAV-SAT and NAV-TIMEGPS ----------------------------------------------------------------

TEST(UBloxNav, SatelliteAzimuthAndElevation) {
    Rig r;
    struct Block {
        int gnssId, svId, el, az;
    };
    // Six blocks, two satellites kept: the Galileo block and the numbers 0 and 40 are skipped, and
    // the last block, satellite 12 again, overwrites that satellite's first entry in place. Slot 0
    // therefore ends with 41 and 201 degrees instead of 40 and 200, and the count stays 2.
    const Block blocks[] = {{0, 12, 40, 200}, {0, 3, -5, 359}, {2, 12, 10, 10},
                            {0, 0, 1, 1},     {0, 40, 1, 1},   {0, 12, 41, 201}};
    Payload p(8 + 12 * 6);
    p.put<uint8_t>(5, 6);
    for (int i = 0; i < 6; ++i) {
        p.put<uint8_t>(8 + 12 * i, static_cast<uint8_t>(blocks[i].gnssId));
        p.put<uint8_t>(9 + 12 * i, static_cast<uint8_t>(blocks[i].svId));
        // Elevation is a signed byte, as a satellite can be below the horizon (-5 here); azimuth
        // needs 16 bits because it goes up to 359.
        p.put<int8_t>(11 + 12 * i, static_cast<int8_t>(blocks[i].el));
        p.put<int16_t>(12 + 12 * i, static_cast<int16_t>(blocks[i].az));
    }
    EXPECT_EQ(r.quiet(frame(0x01, 0x35, p.bytes)), GNSS_MSG_OTHER);
    const gnss_svnav_list& s = r.rx.data().svnav;
    ASSERT_EQ(s.count, 2);
    EXPECT_EQ(s.data[0].prn, 12);
    EXPECT_EQ(s.data[0].sat, 11);
    EXPECT_EQ(s.data[0].el, 41.0);
    EXPECT_EQ(s.data[0].az, 201.0);
    // NAV-SAT gives angles only, so the satellite's coordinates remain NaN, the mark of a missing
    // value.
    EXPECT_TRUE(std::isnan(s.data[0].x));
    EXPECT_EQ(s.data[1].prn, 3);
    EXPECT_EQ(s.data[1].el, -5.0);
    EXPECT_EQ(s.data[1].az, 359.0);
    EXPECT_TRUE(r.calls.empty());
}

TEST(UBloxNav, TimeGpsOnlyWhenValid) {
    Rig r;
    Payload p(16);
    // The time of week comes in two parts, milliseconds and a signed remainder in nanoseconds:
    // 345600.250 s - 0.000125 s = 345600.249875 s.
    p.put<uint32_t>(0, 345600250u).put<int32_t>(4, -125000).put<int16_t>(8, 2100).put<int8_t>(10, 18);
    EXPECT_EQ(r.quiet(frame(0x01, 0x20, p.bytes)), GNSS_MSG_OTHER);  // validity bit clear
    // -1 stands for no week known yet: the message was recognised but its time not used.
    EXPECT_EQ(r.rx.data().week, -1);
    // Sets the validity bits of time of week, week and leap seconds. The rest of the payload is
    // unchanged, so the validity alone makes the difference.
    p.put<uint8_t>(11, 7);
    EXPECT_EQ(r.quiet(frame(0x01, 0x20, p.bytes)), GNSS_MSG_OTHER);
    EXPECT_EQ(r.rx.data().week, 2100);
    EXPECT_NEAR(r.rx.data().tow, 345600.249875, 1e-9);
    EXPECT_EQ(r.rx.data().leapSec, 18);
    EXPECT_TRUE(r.calls.empty());
}

// ---- navigation solutions -------------------------------------------------------------------

std::vector<uint8_t> posEcef(uint32_t ms, int32_t x, int32_t y, int32_t z, uint32_t acc) {
    // Time in ms, coordinates and accuracy in cm.
    Payload p(20);
    p.put<uint32_t>(0, ms).put<int32_t>(4, x).put<int32_t>(8, y).put<int32_t>(12, z).put<uint32_t>(16, acc);
    return frame(0x01, 0x01, p.bytes);
}

// The coordinates come in cm with a signed remainder in 0.1 mm that is added to them: -438712122
// cm and -67 give -4387121.22 - 0.0067 = -4387121.2267 m. The accuracy is in 0.1 mm, and bit 0 of
// flags marks the position invalid. The time is at offset 4 here, not at 0 as in NAV-POSECEF.
std::vector<uint8_t> hpPosEcef(uint32_t ms, int32_t x, int32_t y, int32_t z, int8_t hx, int8_t hy, int8_t hz,
                               uint8_t flags, uint32_t acc) {
    Payload p(28);
    p.put<uint32_t>(4, ms).put<int32_t>(8, x).put<int32_t>(12, y).put<int32_t>(16, z);
    p.put<int8_t>(20, hx).put<int8_t>(21, hy).put<int8_t>(22, hz).put<uint8_t>(23, flags).put<uint32_t>(24,
                                                                                                        acc);
    return frame(0x01, 0x13, p.bytes);
}

// Longitude comes before latitude, both in 1e-7 degrees with a remainder in 1e-9: -458775251 and
// -79 give -45.877525179 degrees. Heights are in mm with a remainder in 0.1 mm, and both
// accuracies are in 0.1 mm.
std::vector<uint8_t> hpPosLlh(uint32_t ms, int32_t lon, int32_t lat, int32_t h, int32_t hmsl, int8_t lonHp,
                              int8_t latHp, int8_t hHp, int8_t hmslHp, uint32_t hacc, uint32_t vacc,
                              uint8_t flags) {
    Payload p(36);
    p.put<uint8_t>(3, flags).put<uint32_t>(4, ms).put<int32_t>(8, lon).put<int32_t>(12, lat);
    p.put<int32_t>(16, h).put<int32_t>(20, hmsl).put<int8_t>(24, lonHp).put<int8_t>(25, latHp);
    p.put<int8_t>(26, hHp).put<int8_t>(27, hmslHp).put<uint32_t>(28, hacc).put<uint32_t>(32, vacc);
    return frame(0x01, 0x14, p.bytes);
}

TEST(UBloxPosition, EcefLinesThresholdAndCallback) {
    ClockGuard clock(gpstime2time(2050, 163200.0));
    struct Case {
        uint32_t accCm;
        bool valid;
    };
    // 150 m is too inaccurate, while exactly 50 m still counts as valid for this message.
    for (const Case& c : {Case{15000, false}, Case{5000, true}}) {
        Rig r;
        std::string out;
        EXPECT_EQ(r.quiet(posEcef(163179000u, -438712122, 73414186, -455580169, c.accCm), &out),
                  GNSS_MSG_POS);
        const std::string acc = c.valid ? "50" : "150";
        EXPECT_EQ(out, "[POSECEF] tow: 163179, x: -4387121.22, y: 734141.86, z: -4555801.69, acc: " + acc +
                           " m\n[POSECEF] tow: 163179, gps.week: 2050, gps.tow: 163179\n");
        // Both cases return GNSS_MSG_POS and print the same two lines; an inaccurate position
        // differs only in posValid and in that the callback isn't called.
        EXPECT_EQ(r.rx.data().posValid, c.valid);
        ASSERT_EQ(r.calls.size(), c.valid ? 1u : 0u);
        if (c.valid) {
            EXPECT_EQ(r.calls[0].code, GNSS_MSG_POS);
            EXPECT_DOUBLE_EQ(r.rx.data().pos[0], -4387121.22);
            EXPECT_DOUBLE_EQ(r.rx.data().pos[2], -4555801.69);
        }
    }
}

TEST(UBloxPosition, HighPrecisionEcefAndItsInvalidFlag) {
    ClockGuard clock(gpstime2time(2050, 163200.0));
    struct Case {
        uint8_t flags;
        uint32_t acc;  // 0.1 mm
        bool valid;
        double x;  // m, as decoded
    };
    // Accuracies of 19.2708 m and 100 m. The second case is accurate enough and fails by its flag
    // alone, the third has a clear flag and fails by its accuracy alone.
    const Case cases[] = {{0, 192708, true, -4387121.2267},
                          {1, 192708, false, -4387121.22},
                          {0, 1000000, false, -4387121.2267}};
    for (const Case& c : cases) {
        Rig r;
        std::string out;
        EXPECT_EQ(
            r.quiet(hpPosEcef(163179000u, -438712122, 73414186, -455580169, -67, 24, -48, c.flags, c.acc),
                    &out),
            GNSS_MSG_POS);
        // Only the start and the end of the line are pinned, which leaves the number format of the
        // coordinates free.
        EXPECT_EQ(out.rfind("[HPPOSECEF] tow: 163179, x: ", 0), 0u) << out;
        EXPECT_NE(out.find(" m, flag: " + std::to_string(c.flags) + "\n"), std::string::npos) << out;
        EXPECT_EQ(r.rx.data().posValid, c.valid);
        ASSERT_EQ(r.calls.size(), c.valid ? 1u : 0u);
        if (!c.valid) continue;
        // The callback is told GNSS_MSG_HPPOS although process returned GNSS_MSG_POS, so a
        // receiver of callbacks can tell the high-precision solution apart and a caller of process
        // can't.
        EXPECT_EQ(r.calls[0].code, GNSS_MSG_HPPOS);
        EXPECT_NEAR(r.rx.data().pos[0], c.x, 1e-9);
        EXPECT_NEAR(r.rx.data().pos[1], 734141.8624, 1e-9);
        EXPECT_NEAR(r.rx.data().pos[2], -4555801.6948, 1e-9);
    }
}

TEST(UBloxPosition, HighPrecisionGeodeticPosition) {
    ClockGuard clock(gpstime2time(2050, 163200.0));
    // lat -45.877525179, lon 170.500132760, h 29.3380 (gpsd's decode of the same receiver)
    const auto llh =
        hpPosLlh(163179000u, 1705001327, -458775251, 29338, 27548, 60, -79, 0, 0, 143600, 128510, 0);
    Rig r;
    std::string out;
    EXPECT_EQ(r.quiet(llh, &out), GNSS_MSG_POS);
    EXPECT_EQ(out,
              "[HPPOSLLH] tow: 163179, lon: 170.50013276, lat: -45.877525179, hgt: 29.338, hmsl: 27.548, "
              "hacc: 14.36, vacc: 12.851 m, flag: 0\n");
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0].code, GNSS_MSG_POS);
    const double lla[3] = {-45.877525179, 170.500132760, 29.338};
    double xyz[3];
    lla2xyz(lla, xyz);
    // The record holds positions in ECEF whatever message they came from; the geodetic solution is
    // converted, and the expected values go through the same lla2xyz.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(r.rx.data().pos[k], xyz[k], 1e-6);
    // gpsd's ECEF of that epoch (from the receiver's own ECEF solution)
    EXPECT_NEAR(r.rx.data().pos[0], -4387121.2267, 2e-3);
    // Two mm of tolerance, since the rounding of the receiver's two separate solutions doesn't
    // agree to the last digit.
    EXPECT_NEAR(r.rx.data().pos[1], 734141.8624, 2e-3);
    EXPECT_NEAR(r.rx.data().pos[2], -4555801.6948, 2e-3);

    // The same epoch after an ECEF solution: nothing changes.
    Rig after;
    // An ECEF solution of the same time of week, with zero remainders so that its x is exactly
    // -4387121.22 and can be told from the geodetic one by 6.7 mm.
    ASSERT_EQ(after.quiet(hpPosEcef(163179000u, -438712122, 73414186, -455580169, 0, 0, 0, 0, 1000)),
              GNSS_MSG_POS);
    // The ECEF solution of an epoch wins: the geodetic one that follows is passed over as
    // GNSS_MSG_OTHER, without a second callback.
    EXPECT_EQ(after.quiet(llh), GNSS_MSG_OTHER);
    EXPECT_EQ(after.calls.size(), 1u);
    EXPECT_EQ(after.rx.data().pos[0], -4387121.22);

    // Horizontal accuracy at 50 m and the invalid flag leave the position invalid.
    for (const auto& bad :
         {hpPosLlh(163180000u, 1705001327, -458775251, 29338, 27548, 0, 0, 0, 0, 500000, 1, 0),
          hpPosLlh(163181000u, 1705001327, -458775251, 29338, 27548, 0, 0, 0, 0, 1000, 1, 1)}) {
        // 500000 * 0.1 mm is exactly 50 m, which is refused here although NAV-POSECEF accepts the
        // same figure; the second frame is accurate to 0.1 m and fails by its flag.
        Rig b;
        EXPECT_EQ(b.quiet(bad), GNSS_MSG_POS);
        EXPECT_FALSE(b.rx.data().posValid);
        EXPECT_TRUE(b.calls.empty());
    }
}

// A position carries no week, so the driver works it out: from the last raw measurements or time
// message if there was one, otherwise from the system clock, moved by one where the time of week
// shows that the week has turned in between.
TEST(UBloxPosition, WeekOfAPositionEpoch) {
    struct Case {
        const char* what;
        gtime clock;                               // system clock (GPS time, converted to UTC below)
        std::vector<std::vector<uint8_t>> before;  // frames before the position
        uint32_t ms;                               // position time of week
        int week;                                  // expected week of the epoch
    };
    Payload tg(16);
    // A valid time message one second before the end of week 2050. The position at 0.5 s that
    // follows it can then only belong to week 2051.
    tg.put<uint32_t>(0, 604799000u).put<int16_t>(8, 2050).put<int8_t>(10, 18).put<uint8_t>(11, 7);
    // At 5 s into week 2300 a position at 604795 s is ten seconds old and belongs to week 2299;
    // taken as week 2300 it would lie almost a week ahead. The third case is the mirror image. In
    // the last two the clock stands in week 2400, so an answer taken from it would be far off.
    const Case cases[] = {
        {"clock week", gpstime2time(2300, 1000.0), {}, 2000u, 2300},
        {"clock just after the week boundary", gpstime2time(2300, 5.0), {}, 604795000u, 2299},
        {"clock just before the week boundary", gpstime2time(2299, 604795.0), {}, 3000u, 2300},
        {"week of the last raw measurements",
         gpstime2time(2400, 0.0),
         {rawx(1000.0, 2100, 18, 1, {})},
         1000000u,
         2100},
        {"week of the last time message, rolled over",
         gpstime2time(2400, 0.0),
         {frame(0x01, 0x20, tg.bytes)},
         500u,
         2051},
    };
    for (const Case& c : cases) {
        int leap = 18;
        // The system clock runs in UTC, 18 s behind GPS time: 5 s into a GPS week it is set to 13
        // s before that week's start.
        ClockGuard clock(timeadd(c.clock, -leap));
        Rig r;
        for (const auto& f : c.before) r.quiet(f);
        r.quiet(posEcef(c.ms, 1, 2, 3, 100));
        EXPECT_EQ(r.rx.data().week, c.week) << c.what;
        EXPECT_DOUBLE_EQ(r.rx.data().tow, c.ms * 0.001) << c.what;
        EXPECT_EQ(r.rx.epochWeek(), c.week) << c.what;
    }
}

// A position starts a new epoch when it is more than about half a second away from the epoch's
// time, in either direction; nearer ones join it and leave its time alone.
TEST(UBloxPosition, NewEpochRule) {
    ClockGuard clock(timeadd(gpstime2time(2050, 302400.0), -18));
    struct Step {
        uint32_t ms;  // position time
        double tow;   // expected epoch time after it
    };
    Rig r;
    // The distance is measured from the epoch, not from the position before: 302399.6 comes 0.8 s
    // before its predecessor 302400.4 but 0.4 s from the epoch at 302400.0, so nothing moves.
    // 302399.4 is 0.6 s away and starts an epoch, and 302400.0 is then 0.6 s from that one and
    // starts another.
    const Step steps[] = {{302400000u, 302400.0}, {302400400u, 302400.0}, {302399600u, 302400.0},
                          {302399400u, 302399.4}, {302400000u, 302400.0}, {302401000u, 302401.0}};
    for (const Step& s : steps) {
        r.quiet(posEcef(s.ms, 1, 2, 3, 100));
        EXPECT_DOUBLE_EQ(r.rx.data().tow, s.tow) << s.ms;
        EXPECT_DOUBLE_EQ(r.rx.epochTow(), s.tow) << s.ms;
    }
}

TEST(UBloxPosition, ShortPayloadIsAnError) {
    struct Case {
        int cls, id;
        size_t n;
        const char* name;
    };
    // Lengths just below what each decoder needs: 19 of the 20 bytes of NAV-POSECEF, 15 of the 16
    // of a RAWX header, and for MGA-GPS not even the byte that tells its kind.
    const Case cases[] = {{0x01, 0x01, 19, "parseNavPosEcef"},  {0x01, 0x13, 27, "parseNavHpPosEcef"},
                          {0x01, 0x14, 35, "parseNavHpPosLlh"}, {0x01, 0x20, 11, "parseNavTimeGps"},
                          {0x01, 0x35, 7, "parseNavSat"},       {0x02, 0x15, 15, "parseRmxRawx"},
                          {0x02, 0x13, 7, "parseRmxSfrbx"},     {0x13, 0x00, 0, "parseMgaGps"}};
    for (const Case& c : cases) {
        Rig r;
        std::string out;
        EXPECT_EQ(r.quiet(frame(c.cls, c.id, std::vector<uint8_t>(c.n, 0)), &out), GNSS_MSG_ERROR) << c.name;
        // Compared up to the length received; what the decoder expected instead differs from
        // message to message.
        EXPECT_EQ(out.rfind(std::string("UBlox::gnss_msg_t UBlox::") + c.name +
                                "(const uint8_t*):: length error: len = " + std::to_string(c.n),
                            0),
                  0u)
            << out;
        EXPECT_TRUE(r.calls.empty());
    }
}

// ---- MGA-GPS --------------------------------------------------------------------------------

TEST(UBloxMga, EphemerisScaledByTheBroadcastUnits) {
    constexpr double pi = 3.14159265359;  // semicircles to radians as the assistance data use it
    Payload p(68);
    // Byte 0 selects the kind of assistance data: 1 is an ephemeris, 5 the UTC parameters, 6 the
    // ionosphere. Byte 2 is the satellite number.
    p.put<uint8_t>(0, 1).put<uint8_t>(2, 17).put<uint8_t>(4, 1).put<uint8_t>(5, 3).put<uint8_t>(6, 0);
    p.put<int8_t>(7, -12).put<uint16_t>(8, 0x1A5).put<uint16_t>(10, 22500).put<int8_t>(13, -3);
    p.put<int16_t>(14, -1234).put<int32_t>(16, -567890).put<int16_t>(20, 2345).put<int16_t>(22, 13000);
    p.put<int32_t>(24, -1700000000)
        .put<int16_t>(28, -9000)
        .put<int16_t>(30, 8000)
        .put<uint32_t>(32, 40000000u);
    p.put<uint32_t>(36, 2702000000u)
        .put<uint16_t>(40, 22500)
        .put<int16_t>(42, -300)
        .put<int32_t>(44, 1200000000);
    p.put<int16_t>(48, 400).put<int16_t>(50, 7000).put<int32_t>(52, 650000000).put<int32_t>(56, -900000000);
    p.put<int32_t>(60, -25000).put<int16_t>(64, -600);
    Rig r;
    EXPECT_EQ(r.quiet(frame(0x13, 0x00, p.bytes)), GNSS_MSG_EPH);
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0].code, GNSS_MSG_EPH);
    const gnss_ephemeris_t& e = r.rx.data().eph.data[0];
    ASSERT_EQ(r.rx.data().eph.count, 1);
    EXPECT_EQ(e.PRN, 17);
    EXPECT_EQ(e.sat, 16);
    EXPECT_EQ(e.IODC, 0x1A5);
    // 0x1A5 & 0xFF = 0xA5.
    EXPECT_EQ(e.IODE, 0xA5);  // the broadcast IODE is the low byte of the IODC
    EXPECT_EQ(e.fit, 1.0);
    EXPECT_EQ(e.accuracy, 3);
    EXPECT_EQ(e.health, 0);
    // The message has no week and no transmission time, so both stay 0 and a user of the ephemeris
    // has to find the week elsewhere.
    EXPECT_EQ(e.week, 0);
    EXPECT_EQ(e.ttr, 0.0);
    EXPECT_EQ(e.tgd, -12 * std::pow(2.0, -31));
    // Sent in units of 16 s: 22500 * 16 = 360000.
    EXPECT_EQ(e.toc, 360000.0);
    EXPECT_EQ(e.toe, 360000.0);
    EXPECT_EQ(e.af2, -3 * std::pow(2.0, -55));
    EXPECT_EQ(e.af1, -1234 * std::pow(2.0, -43));
    EXPECT_EQ(e.af0, -567890 * std::pow(2.0, -31));
    EXPECT_EQ(e.crs, 2345 / 32.0);
    EXPECT_EQ(e.crc, 7000 / 32.0);
    // Angles are compared with a tolerance of a few units in the last place, because the product
    // with pi is rounded and depends on the order of the factors. Scaling by a power of two alone
    // is exact, hence EXPECT_EQ for the other fields.
    EXPECT_DOUBLE_EQ(e.deltan, 13000 * std::pow(2.0, -43) * pi);
    EXPECT_DOUBLE_EQ(e.M0, -1700000000 * std::pow(2.0, -31) * pi);
    EXPECT_DOUBLE_EQ(e.OMEGA0, 1200000000 * std::pow(2.0, -31) * pi);
    EXPECT_DOUBLE_EQ(e.i0, 650000000 * std::pow(2.0, -31) * pi);
    EXPECT_DOUBLE_EQ(e.omega, -900000000 * std::pow(2.0, -31) * pi);
    EXPECT_DOUBLE_EQ(e.OMEGAdot, -25000 * std::pow(2.0, -43) * pi);
    EXPECT_DOUBLE_EQ(e.idot, -600 * std::pow(2.0, -43) * pi);
    EXPECT_EQ(e.cuc, -9000 * std::pow(2.0, -29));
    EXPECT_EQ(e.cus, 8000 * std::pow(2.0, -29));
    EXPECT_EQ(e.cic, -300 * std::pow(2.0, -29));
    EXPECT_EQ(e.cis, 400 * std::pow(2.0, -29));
    EXPECT_EQ(e.e, 40000000 * std::pow(2.0, -33));
    // The message holds the square root of the semi-major axis and the record the axis itself.
    // 2702000000 / 2^19 is about 5153.66, in square roots of a metre.
    EXPECT_DOUBLE_EQ(std::sqrt(e.A), 2702000000.0 * std::pow(2.0, -19));

    // A second ephemeris of the satellite replaces the first.
    p.put<uint16_t>(8, 0x0A6);
    // Same satellite, new issue of data: the entry is replaced where it is and the count stays 1.
    EXPECT_EQ(r.quiet(frame(0x13, 0x00, p.bytes)), GNSS_MSG_EPH);
    EXPECT_EQ(r.rx.data().eph.count, 1);
    EXPECT_EQ(r.rx.data().eph.data[0].IODE, 0xA6);

    // Satellite 0 and 33 are refused, each in a second of its own (its own line).
    for (int sv : {0, 33}) {
        r.clock.advance(LineLimiter::kIntervalMs);
        p.put<uint8_t>(2, static_cast<uint8_t>(sv));
        std::string out;
        EXPECT_EQ(r.quiet(frame(0x13, 0x00, p.bytes), &out), GNSS_MSG_ERROR);
        EXPECT_EQ(out,
                  "UBlox::gnss_msg_t UBlox::parseGpsEphem(const uint8_t*):: satellite number error: PRN = " +
                      std::to_string(sv) + "\n");
    }
    // A refused satellite number neither adds an entry nor removes the one of satellite 17.
    EXPECT_EQ(r.rx.data().eph.count, 1);
}

TEST(UBloxMga, IonosphereAndUtc) {
    Rig r;
    Payload ion(16);
    ion.put<uint8_t>(0, 6);
    const int8_t raw[8] = {10, -3, 4, -120, 5, -6, 7, 127};
    for (int k = 0; k < 8; ++k) ion.put<int8_t>(4 + k, raw[k]);
    EXPECT_EQ(r.quiet(frame(0x13, 0x00, ion.bytes)), GNSS_MSG_IONUTC);
    ASSERT_EQ(r.calls.size(), 1u);
    // For the ionosphere the callback gets the array of eight coefficients, not the whole record
    // as for a position or an epoch; a callback has to choose its cast by the code.
    EXPECT_EQ(r.calls[0].data, r.rx.data().ion);
    const int scale[8] = {-30, -27, -24, -24, 11, 14, 16, 16};  // IS-GPS-200 Klobuchar scale factors
    // Exact comparison, as ldexp changes only the exponent: the fifth coefficient, 5 with scale
    // 11, becomes 5 * 2048 = 10240.
    for (int k = 0; k < 8; ++k) EXPECT_EQ(r.rx.data().ion[k], std::ldexp(raw[k], scale[k])) << k;

    Payload utc(20);
    utc.put<uint8_t>(0, 5).put<int32_t>(4, -9).put<int32_t>(8, -3).put<uint8_t>(13, 123).put<uint8_t>(14, 94);
    EXPECT_EQ(r.quiet(frame(0x13, 0x00, utc.bytes)), GNSS_MSG_IONUTC);
    // The UTC parameters return the same code as the ionosphere but are only stored, so the count
    // is still that of the ionosphere frame.
    EXPECT_EQ(r.calls.size(), 1u);  // no callback
    EXPECT_EQ(r.rx.data().A0, -9 * std::pow(2.0, -30));
    EXPECT_EQ(r.rx.data().A1, -3 * std::pow(2.0, -50));
    // Sent in units of 4096 s: 123 * 4096 = 503808 s.
    EXPECT_EQ(r.rx.data().tot, 123 * 4096.0);
    // Kept as the 8-bit week that was sent, not extended to a full GPS week.
    EXPECT_EQ(r.rx.data().WNt, 94.0);

    // As long as an ephemeris but of another kind: byte 0 decides, not the length, and an
    // unhandled kind is no error.
    Payload other(68);
    other.put<uint8_t>(0, 2);
    EXPECT_EQ(r.quiet(frame(0x13, 0x00, other.bytes)), GNSS_MSG_OTHER);
}

TEST(UBloxMisc, AcknowledgementsAndUnknownMessages) {
    Rig r;
    // Identifier 1 is an acknowledgement and 0 a refusal; the payload names the message answered,
    // here CFG-VALSET. Both give the same result, so a caller can't tell from it whether a
    // configuration was accepted.
    EXPECT_EQ(r.quiet(frame(0x05, 0x01, {0x06, 0x8A})), GNSS_MSG_OTHER);
    EXPECT_EQ(r.quiet(frame(0x05, 0x00, {0x06, 0x8A})), GNSS_MSG_OTHER);
    EXPECT_EQ(r.quiet(frame(0x02, 0x10, std::vector<uint8_t>(24, 1))), GNSS_MSG_OTHER);
    EXPECT_TRUE(r.calls.empty());
}

// Receiver times that are no second of a week (iTOW or rcvTow at or beyond a week, NaN) are refused
// where they are decoded: no callback, the epoch's time stays, and one line of the kind per second
// of the host's clock, the ones held back counted.
TEST(UBloxTimes, NoSecondOfAWeekIsRefused) {
    ClockGuard clock(gpstime2time(2100, 345600.0));
    const double nan = std::nan("");
    const struct {
        const char* what;
        std::vector<uint8_t> frame;
        const char* line;
    } cases[] = {
        {"RAWX a week", rawx(604800.0, 2100, 18, 1, {}),
         "UBlox::parseRmxRawx:: receiver time 604800 s is no second of a week; frame refused\n"},
        {"RAWX NaN", rawx(nan, 2100, 18, 1, {}),
         "UBlox::parseRmxRawx:: receiver time nan s is no second of a week; frame refused\n"},
        {"RAWX negative", rawx(-1.0, 2100, 18, 1, {}),
         "UBlox::parseRmxRawx:: receiver time -1 s is no second of a week; frame refused\n"},
        {"POSECEF a week", posEcef(604800000u, -438712122, 73414186, -455580169, 200),
         "UBlox::parseNavPosEcef:: receiver time 604800 s is no second of a week; frame refused\n"},
        {"POSECEF largest iTOW", posEcef(4294967295u, -438712122, 73414186, -455580169, 200),
         "UBlox::parseNavPosEcef:: receiver time 4294967.295 s is no second of a week; frame refused\n"},
        {"HPPOSECEF a week and a ms",
         hpPosEcef(604800001u, -438712122, 73414186, -455580169, 0, 0, 0, 0, 1000),
         "UBlox::parseNavHpPosEcef:: receiver time 604800.001 s is no second of a week; frame refused\n"},
        {"HPPOSLLH a week",
         hpPosLlh(604800000u, 1705001327, -458775251, 29338, 27548, 0, 0, 0, 0, 1000, 1000, 0),
         "UBlox::parseNavHpPosLlh:: receiver time 604800 s is no second of a week; frame refused\n"},
        {"TIMEGPS a week", ubx_test::timeGps(2100, 604800.5, 7),
         "UBlox::parseNavTimeGps:: receiver time 604800.5 s is no second of a week; frame refused\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r;
        // A good position first, so the checks after the refused frame have an epoch that could
        // have been disturbed.
        ASSERT_EQ(r.quiet(posEcef(345600000u, -438712122, 73414186, -455580169, 200)), GNSS_MSG_POS);
        ASSERT_EQ(r.calls.size(), 1u);
        std::string err;
        EXPECT_EQ(r.quiet(c.frame, nullptr, &err), GNSS_MSG_ERROR);
        EXPECT_EQ(err, c.line);
        EXPECT_EQ(r.calls.size(), 1u);
        EXPECT_EQ(r.rx.data().week, 2100);
        EXPECT_EQ(r.rx.data().tow, 345600.0);
        // The same within the second: held back; a second of the host's clock later, counted.
        EXPECT_EQ(r.quiet(c.frame, nullptr, &err), GNSS_MSG_ERROR);
        // quiet overwrites err, so an empty string means that this second refusal wrote nothing.
        EXPECT_EQ(err, "");
        // Just enough for the next second of the limiter. The one refusal held back is then
        // reported, and standard error holds that count in place of the full line.
        r.clock.advance(1000);
        EXPECT_EQ(r.quiet(c.frame, nullptr, &err), GNSS_MSG_ERROR);
        EXPECT_EQ(
            err,
            "GNSSReceiver:: receiver time no second of a week ... repeated 1 times in 1.0 s, not shown\n");
        // The last second of a week is one.
        EXPECT_EQ(r.quiet(posEcef(604799999u, -438712122, 73414186, -455580169, 200)), GNSS_MSG_POS);
    }
}

// A receiver time a fraction of a second before the start of a week (iTOW 0 with a negative fTOW,
// a RAWX receiver time just short of the week's turn) is the end of the week before, taken without a
// line, its leap seconds with it; a second or more before it, or without a week, it is still refused.
TEST(UBloxTimes, AFractionOfASecondBeforeAWeekIsTheEndOfTheWeekBefore) {
    ClockGuard clock(gpstime2time(2101, 0.0));
    // Takes the two parts of the time as the message has them, so a case can put the negative
    // nanoseconds beside iTOW 0: 0 ms and -200000 ns are -0.0002 s, which becomes 604799.9998 s of
    // week 2100.
    const auto timeGps = [](uint32_t iTow, int32_t fTow, int week) {
        Payload p(16);
        p.put<uint32_t>(0, iTow).put<int32_t>(4, fTow).put<int16_t>(8, static_cast<int16_t>(week));
        p.put<int8_t>(10, 19).put<uint8_t>(11, 7);
        return frame(0x01, 0x20, p.bytes);
    };
    // In the case of -1e-13 s, doubles near 604800 are about 1.2e-10 apart, so adding a week would
    // round to 604800 itself, no second of a week; the time is taken as 0 of week 2101 instead.
    // With week 0 there is no week before to move into, so the same small negative time is
    // refused.
    const struct {
        const char* what;
        std::vector<uint8_t> frame;
        gnss_msg_t result;
        // -1 for a refused frame: the driver is new in each case, so its record has no week yet.
        int week;          // of the record afterwards
        double tow;        // s, of the record afterwards
        bool epoch;        // an observation epoch was handed on
        const char* line;  // standard error
    } cases[] = {
        {"TIMEGPS 0.2 ms before", timeGps(0, -200000, 2101), GNSS_MSG_OTHER, 2100, 604799.9998, false, ""},
        {"TIMEGPS 0.5 ms before", timeGps(0, -500000, 2101), GNSS_MSG_OTHER, 2100, 604799.9995, false, ""},
        {"TIMEGPS 1 ns before", timeGps(0, -1, 2101), GNSS_MSG_OTHER, 2100, 604799.999999999, false, ""},
        {"TIMEGPS 0.2 ms after", timeGps(0, 200000, 2101), GNSS_MSG_OTHER, 2101, 0.0002, false, ""},
        {"TIMEGPS 0.1 ms before the week's second 1", timeGps(1000, -100000, 2101), GNSS_MSG_OTHER, 2101,
         0.9999, false, ""},
        {"RAWX 0.2 ms before", rawx(-0.0002, 2101, 19, 1, {}), GNSS_MSG_OBS, 2100, 604799.9998, true, ""},
        {"RAWX 0.9 s before", rawx(-0.9, 2101, 19, 1, {}), GNSS_MSG_OBS, 2100, 604799.1, true, ""},
        {"RAWX nearer the start than the week's end can hold", rawx(-1e-13, 2101, 19, 1, {}), GNSS_MSG_OBS,
         2101, 0.0, true, ""},
        {"RAWX a second before", rawx(-1.0, 2101, 19, 1, {}), GNSS_MSG_ERROR, -1, 0.0, false,
         "UBlox::parseRmxRawx:: receiver time -1 s is no second of a week; frame refused\n"},
        {"TIMEGPS before a week without a week", timeGps(0, -200000, 0), GNSS_MSG_ERROR, -1, 0.0, false,
         "UBlox::parseNavTimeGps:: receiver time -0.0002 s is no second of a week; frame refused\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r;
        std::string err;
        EXPECT_EQ(r.quiet(c.frame, nullptr, &err), c.result);
        EXPECT_EQ(err, c.line);
        const _gps_data& d = r.rx.data();
        EXPECT_EQ(d.week, c.week);
        if (c.result != GNSS_MSG_ERROR) {
            EXPECT_NEAR(d.tow, c.tow, 1e-9);
            // Strictly below, so that a time rounded up to the full week can't pass.
            EXPECT_LT(d.tow, 604800.0);
            EXPECT_EQ(d.leapSec, 19);
        }
        ASSERT_EQ(r.calls.size(), c.epoch ? 1u : 0u);
        if (c.epoch) {
            EXPECT_EQ(r.calls[0].code, GNSS_MSG_OBS);
            EXPECT_EQ(d.obs.week, c.week);
            // Exactly equal: the observations and the record must carry the same moved time, or a
            // user of one would place the epoch a week away from the other.
            EXPECT_EQ(d.obs.tow, d.tow);
        }
    }
}

}  // namespace
