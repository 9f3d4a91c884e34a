// NovAtel binary driver: CRC, framer, frame check, the six decoders, epoch completion, commands and
// reply echo on built frames; real recordings against RTKLIB's convbin and the receivers' ASCII twins.
#include "receiver/novatel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/captured_output.h"
#include "gnss/geodesy.h"
#include "io/line_limiter.h"
#include "platform/clock.h"
#include "receiver/novatel_frames.h"
#include "receiver/scripted_stream.h"
#include "stream_stub.h"

namespace {

using corvane_test::Body;
using corvane_test::capture;
using corvane_test::ClockAt;
using corvane_test::novatelFrame;
using corvane_test::ScriptedStream;
using corvane_test::trackingWord;

// The value is above 1024 on purpose: its 10-bit form is 2300 % 1024 = 252, which FrameCheck sends
// to see the full week come back. The clock date of the fixture has to stay near this week for
// that to work.
constexpr uint16_t kWeek = 2300;  // weeks of built frames; tests set the clock to that week
// The trailing slash matters, since recording names are appended directly to this string.
const std::string kNovatelData = std::string(CORVANE_SHARED_DATA) + "/novatel/";

// A driver over an empty recording whose callback records every code; frames go in through
// process(buffer, length).
struct Harness {
    platform::ManualClock clock;  // of the error lines: each kind once per second of it
    ScriptedStream device;
    // Declared after clock and device because it is built with the address of device. Members are
    // destroyed in reverse order, so the driver goes first, while both objects it points to still
    // exist.
    Novatel rx{&device, ""};
    std::vector<gnss_msg_t> codes;
    // Copies of each ephemeris, taken inside the callback, so that a test can compare them after
    // further frames have been fed.
    std::vector<gnss_ephemeris_t> ephemerides;
    Harness() {
        rx.setClock(&clock);
        // The lambda captures this, so a Harness must stay where it was built: a copy or a move
        // would leave the callback writing to the old object.
        rx.m_callback = [this](gnss_msg_t code, void* data, void*) {
            codes.push_back(code);
            // The type behind data depends on the code. It is a gnss_ephemeris_t for GNSS_MSG_EPH,
            // while the recording tests read OBS and POS as a _gps_data, so the cast is valid only
            // behind this check.
            if (code == GNSS_MSG_EPH) ephemerides.push_back(*static_cast<gnss_ephemeris_t*>(data));
        };
    }
    // Takes the string by value because process() wants a pointer to non-const bytes. One call
    // gives one result even when the buffer holds several frames, so tests that need each message
    // look at codes instead. The framer keeps its state between calls, and a frame or sentence may
    // be split over two of them.
    gnss_msg_t feed(std::string bytes) {
        return rx.process(reinterpret_cast<unsigned char*>(bytes.data()),
                          static_cast<unsigned>(bytes.size()));
    }
};

// Fixture for the tests whose built frames carry a week number. Week resolution reads the global
// time, so the date is set before each test body and given back by the ClockAt destructor after
// it.
class NovatelTest : public ::testing::Test {
  protected:
    ClockAt m_clock{2024, 2, 1};  // GPS week 2299-2300
};

// Two independent checks: one fixed value for "abc", and 64 strings against zlib. The generator
// has a fixed seed, so a failure repeats with the same strings. Lengths run from 0 to 1999, which
// lets the empty string occur as well.
TEST(NovatelCrc, CheckValueAndZlibRelation) {
    const uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(Novatel::crc32(abc, 3), 0xCA6598D0u);
    std::mt19937 gen(7);
    for (int i = 0; i < 64; ++i) {
        std::string s(gen() % 2000, '\0');
        for (char& c : s) c = static_cast<char>(gen());
        EXPECT_EQ(Novatel::crc32(reinterpret_cast<const uint8_t*>(s.data()), s.size()),
                  corvane_test::zlibNovatelCrc(s));
    }
}

// One Harness serves all steps, so each step also checks that the one before left the framer ready
// for a new search. The first input ends its garbage with 0xAA 0x44, the start of a sync, directly
// before the real 0xAA: the framer has to give up the false start without losing the byte that
// begins the true one.
TEST_F(NovatelTest, FramerSyncNmeaAndLengthLimit) {
    Harness h;
    // Garbage before the sync is skipped; an undecoded log gives 9.
    EXPECT_EQ(h.feed("\x01\xAA\x44" + novatelFrame(999, kWeek, 1000, "xyz")), GNSS_MSG_OTHER);
    // "#" while searching: -1.
    EXPECT_EQ(h.feed("#"), GNSS_MSG_ERROR);
    // "$" switches to NMEA mode; the sentence goes to the parser.
    const std::string gga = corvane_test::nmeaSentence("GPGGA,1,2,N,3,E,1,08,0.9,545.4,M,46.9,M,,");
    // The sentence is cut after 20 characters to show that NMEA mode lasts across calls.
    EXPECT_EQ(h.feed(gga.substr(0, 20)), GNSS_MSG_NONE);
    // An ASSERT, since the pointer is dereferenced two lines further on.
    ASSERT_NE(h.rx.nmea(), nullptr);
    EXPECT_EQ(h.feed(gga.substr(20)), GNSS_MSG_NONE);
    // A finished GGA sentence still returns GNSS_MSG_NONE, so the parser's own type is the only
    // sign that it was taken. A GSV set, in a later test, does return a code.
    EXPECT_EQ(h.rx.nmea()->m_type, NanoNMEA::NMEA_GGA);
    // The largest body is accepted; one byte more is refused with its message.
    EXPECT_EQ(h.feed(novatelFrame(999, kWeek, 1000, std::string(16352, 'a'))), GNSS_MSG_OTHER);
    // The limit counts the header but not the CRC: 28 + 16352 = 16380 is accepted, and 28 + 16353
    // = 16381 is the length named in the message.
    std::string tooLong = novatelFrame(999, kWeek, 1000, std::string(16353, 'a'));
    gnss_msg_t r = GNSS_MSG_NONE;
    // Ten bytes are enough for the refusal because the body length sits at offsets 8 and 9. The
    // driver must decide as soon as it knows the length, before any body byte is stored.
    auto c = capture([&] { r = h.feed(tooLong.substr(0, 10)); });
    EXPECT_EQ(r, GNSS_MSG_ERROR);
    EXPECT_EQ(
        c.err,
        " Novatel::input::ERROR 16381 exceed the max .msg length(16380); Increase internal buffer size\n");
    // After any frame the next byte starts a new search.
    EXPECT_EQ(h.feed(novatelFrame(999, kWeek, 1000, "") + novatelFrame(998, kWeek, 1000, "q")),
              GNSS_MSG_OTHER);
}

TEST_F(NovatelTest, FrameCheck) {
    Harness h;
    // One changed bit: the CRC message, no callback.
    std::string f = novatelFrame(Novatel::kBestpos, kWeek, 1000, Body().pad(72).bytes);
    const std::string good = f;
    // Offset 40 is byte 12 of the body, behind the 28-byte header. Header and length stay intact,
    // so the frame is collected in full and only the CRC can reject it.
    f[40] ^= 0x04;
    char expect[128];
    // The first hex value is the CRC computed over the damaged frame, the second the one the frame
    // carries, which is still that of the undamaged bytes. Both leave out the last four bytes, the
    // CRC field itself.
    std::snprintf(expect, sizeof expect, "Novatel:parse: CRC Error: id = 42, len = 72, [0x%x =/= 0x%x]\n",
                  corvane_test::zlibNovatelCrc(f.substr(0, f.size() - 4)),
                  corvane_test::zlibNovatelCrc(good.substr(0, good.size() - 4)));
    gnss_msg_t r = GNSS_MSG_NONE;
    auto c = capture([&] { r = h.feed(f); });
    EXPECT_EQ(r, GNSS_MSG_ERROR);
    EXPECT_EQ(c.err, expect);
    EXPECT_EQ(std::cerr.flags() & std::ios::basefield, std::ios::dec);  // the hex stays in the message
    EXPECT_TRUE(h.codes.empty());
    // Week 0: -1 silently. A response (upper bits of the type): 0, nothing changes. Unknown ID: 9.
    auto quiet = capture([&] {
        EXPECT_EQ(h.feed(novatelFrame(Novatel::kBestpos, 0, 1000, Body().pad(72).bytes)), GNSS_MSG_ERROR);
        // The frame says 5000 ms so that a response wrongly taken as a log would show up as a time
        // of 5.0 in the check below.
        EXPECT_EQ(h.feed(novatelFrame(Novatel::kBestpos, kWeek, 5000, Body().pad(72).bytes, 0x80)),
                  GNSS_MSG_NONE);
    });
    EXPECT_EQ(quiet.out + quiet.err, "");
    // Still the initial value: neither the damaged frame, nor the one of week 0, nor the response
    // has stored its time.
    EXPECT_EQ(h.rx.data().tow, 0.0);
    // An undecoded log with a good header still sets week and time, 7500 ms becoming 7.5 s. Other
    // tests use such a frame to put the driver at a known time without calling a decoder.
    EXPECT_EQ(h.feed(novatelFrame(1234, kWeek, 7500, "")), GNSS_MSG_OTHER);
    EXPECT_EQ(h.rx.data().week, kWeek);
    EXPECT_EQ(h.rx.data().tow, 7.5);
    // The week goes through adjustgpsweek: a 10-bit week becomes the full week of the clock.
    EXPECT_EQ(h.feed(novatelFrame(1234, kWeek % 1024, 7500, "")), GNSS_MSG_OTHER);
    // The frame carried 2300 % 1024 = 252. With the clock in early 2024 the nearest full week is
    // 252 + 2 * 1024 = 2300.
    EXPECT_EQ(h.rx.data().week, kWeek);
}

// One RANGE record.
void rangeRecord(Body& b, uint16_t prn, double pr, double adr, float cno, uint32_t status) {
    // Every put() appends exactly sizeof its type, so the explicit types set the layout: 2 + 2 + 8
    // + 4 + 8 + 4 + 4 + 4 + 4 + 4 = 44 bytes. A plain put(0) would append a four-byte int and
    // shift all fields after it.
    b.put(prn)
        .put<uint16_t>(0)
        .put(pr)
        .put<float>(0)
        .put(adr)
        .put<float>(0)
        .put<float>(0)
        .put(cno)
        .put<float>(0)
        .put(status);
}

TEST_F(NovatelTest, RangeRecordsTable) {
    struct Rec {
        uint16_t prn;
        uint32_t system, signal;
        bool phase, code;
    };
    // Kept: L1 C/A and L2 P(Y) of PRN 5 (one slot), L1 without phase lock (PRN 7), L1 without code
    // lock (PRN 9). Dropped: L1 P (5), L5 (14), L2C (17), GLONASS, Galileo, QZSS, PRN 0, PRN 40.
    const Rec recs[] = {
        {5, 0, 0, true, true},  {5, 0, 9, true, true},   {7, 0, 0, false, true},  {9, 0, 0, true, false},
        {11, 0, 5, true, true}, {11, 0, 14, true, true}, {11, 0, 17, true, true}, {3, 1, 0, true, true},
        {4, 3, 2, true, true},  {193, 5, 0, true, true}, {0, 0, 0, true, true},   {40, 0, 0, true, true},
    };
    Body b;
    b.put<uint32_t>(sizeof recs / sizeof recs[0]);
    for (size_t i = 0; i < sizeof recs / sizeof recs[0]; ++i) {
        const Rec& r = recs[i];
        // Each value contains the index i, so the checks can tell which record filled a slot. The
        // L2 record of PRN 5 has index 1 and gives 2.0e7 + 1; PRN 9 has index 3 and gives -1.0e8 -
        // 3.
        rangeRecord(b, r.prn, 2.0e7 + i, -1.0e8 - i, 40.0f + i,
                    trackingWord(r.system, r.signal, r.phase, r.code));
    }
    Harness h;
    gnss_msg_t result = GNSS_MSG_NONE;
    auto c = capture([&] { result = h.feed(novatelFrame(Novatel::kRange, kWeek, 345600000, b.bytes)); });
    EXPECT_EQ(result, GNSS_MSG_OBS);
    // The message is split over two streams: the text up to the system goes to standard output,
    // the PRN to standard error. It appears once, for PRN 0, although PRN 40 is dropped too.
    // System 0 of the tracking word is printed as sys = 1.
    EXPECT_EQ(c.out, "Novatel::gnss_msg_t Novatel::parseRange(uint8_t*):: satellite number error: sys = 1");
    EXPECT_EQ(c.err, ", prn=0\n");
    EXPECT_EQ(h.codes, std::vector<gnss_msg_t>{GNSS_MSG_OBS});
    const _gnss_obs& obs = h.rx.data().obs;
    EXPECT_EQ(obs.week, kWeek);
    EXPECT_EQ(obs.tow, 345600.0);
    // Twelve records leave three satellites, since both records of PRN 5 share a slot. Slots
    // follow the order of first appearance in the log, which the indices below rely on.
    ASSERT_EQ(obs.count, 3);
    EXPECT_EQ(obs.data[0].prn, 5);
    // sat is the zero-based index of the satellite, PRN - 1, so PRN 5 gives 4.
    EXPECT_EQ(obs.data[0].sat, 4);
    EXPECT_EQ(obs.data[0].freq[0].pr, 2.0e7);
    EXPECT_EQ(obs.data[0].freq[0].cp, -1.0e8);  // accumulated Doppler range as received
    EXPECT_FLOAT_EQ(obs.data[0].freq[0].cnr, 40.0f);
    EXPECT_EQ(obs.data[0].freq[1].pr, 2.0e7 + 1);
    EXPECT_EQ(obs.data[0].freq[1].cp, -1.0e8 - 1);
    EXPECT_EQ(obs.data[1].prn, 7);
    EXPECT_EQ(obs.data[1].freq[0].pr, 2.0e7 + 2);
    // A missing lock removes only its own measurement: without phase lock the carrier is NaN and
    // the pseudorange stays, without code lock it is the reverse. NaN also marks a frequency that
    // had no record, as L2 of PRN 7 in the next line.
    EXPECT_TRUE(std::isnan(obs.data[1].freq[0].cp));
    EXPECT_TRUE(std::isnan(obs.data[1].freq[1].pr));
    EXPECT_EQ(obs.data[2].prn, 9);
    EXPECT_TRUE(std::isnan(obs.data[2].freq[0].pr));
    EXPECT_EQ(obs.data[2].freq[0].cp, -1.0e8 - 3);
    // The first slot after the last satellite has PRN -1, the mark of an unused entry.
    EXPECT_EQ(obs.data[3].prn, -1);
    // Bit 1 of the epoch bits stands for a decoded RANGE.
    EXPECT_EQ(h.rx.epochBits() & 1, 1);
}

TEST_F(NovatelTest, RangeErrors) {
    Harness h;
    // System 6 in a tracking status: the record is skipped with its message.
    Body b;
    b.put<uint32_t>(1);
    rangeRecord(b, 3, 1, 1, 1, trackingWord(6, 0, true, true));
    gnss_msg_t r = GNSS_MSG_NONE;
    auto c = capture([&] { r = h.feed(novatelFrame(Novatel::kRange, kWeek, 1000, b.bytes)); });
    EXPECT_EQ(r, GNSS_MSG_OBS);
    EXPECT_EQ(c.err, "Novatel::parseRange::parseTrackingStatus:: unknown system (6)\n");
    // The frame itself is accepted although its only record was unusable, so the result is OBS
    // with an empty list and not an error.
    EXPECT_EQ(h.rx.data().obs.count, 0);
    // A count the frame cannot hold, small and huge (checked without overflow); each frame a second
    // after the last, so each has its own error line.
    for (uint32_t n : {2u, 0x05D1745Eu, 0xFFFFFFFFu}) {
        h.clock.advance(LineLimiter::kIntervalMs);
        Body s;
        // The body always holds one record, 4 + 44 = 48 bytes. A count of 2 needs 92. 0x05D1745E
        // is 97612894, and times 44 that is 2^32 + 40: in 32 bits the product wraps to 40 and
        // would seem to fit. The comparison must therefore not be made on a wrapped product.
        s.put<uint32_t>(n);
        rangeRecord(s, 3, 1, 1, 1, trackingWord(0, 0, true, true));
        auto e = capture([&] { r = h.feed(novatelFrame(Novatel::kRange, kWeek, 1000, s.bytes)); });
        EXPECT_EQ(r, GNSS_MSG_ERROR);
        // The length in the message includes the header: 28 + 4 + 44 = 76. As with the satellite
        // error, the second half of the message goes to standard error.
        EXPECT_EQ(e.out, "Novatel::gnss_msg_t Novatel::parseRange(uint8_t*):: length error: len = 76");
        EXPECT_EQ(e.err, "numObservations = " + std::to_string(n) + "\n");
    }
}

// A GPSEPHEM body with a distinct value in every field.
Body gpsephemBody(uint32_t prn, double ura) {
    Body b;
    // Fields are placed by byte offset, and at() fills gaps with zeros, so each number here is
    // part of the log's layout. The two issue numbers at 16 and 20 differ, 77 and 78, to show
    // which of them the driver takes as IODE.
    b.at<uint32_t>(0, prn).at<double>(4, 1.25).at<uint32_t>(12, 3).at<uint32_t>(16, 77).at<uint32_t>(20, 78);
    b.at<uint32_t>(24, kWeek).at<uint32_t>(28, kWeek).at<double>(32, 302400).at<double>(40, 26560000.5);
    const double v[] = {1e-9, 0.5, 0.01, 1.1, 2e-6, 3e-6, 200.5, -9.5, 4e-8, 5e-8, 0.96, -7e-12, 2.4, -8e-9};
    // The fourteen doubles fill offsets 48 to 159 without a gap, in the order deltan, M0, e,
    // omega, cuc, cus, crc, crs, cic, cis, i0, idot, OMEGA0, OMEGAdot. The test checks them in
    // this same order; a swapped pair would fail because all values differ.
    for (int i = 0; i < 14; ++i) b.at<double>(48 + 8 * i, v[i]);
    b.at<uint32_t>(160, 333).at<double>(164, 302416).at<double>(172, -1.1e-8).at<double>(180, 8e-5);
    b.at<double>(188, 3e-12)
        .at<double>(196, 1e-20)
        .at<uint32_t>(204, 1)
        .at<double>(208, 1.4e-4)
        .at<double>(216, ura);
    return b;
}

TEST_F(NovatelTest, Gpsephem) {
    Harness h;
    EXPECT_EQ(h.feed(novatelFrame(Novatel::kGpsephem, kWeek, 1000, gpsephemBody(7, 2.9).bytes)),
              GNSS_MSG_EPH);
    ASSERT_EQ(h.ephemerides.size(), 1u);
    const gnss_ephemeris_t& e = h.ephemerides[0];
    EXPECT_EQ(e.PRN, 7);
    EXPECT_EQ(e.sat, 6);
    EXPECT_EQ(e.ttr, 1.25);
    EXPECT_EQ(e.health, 3);
    EXPECT_EQ(e.IODE, 77);
    EXPECT_EQ(e.week, kWeek);
    EXPECT_EQ(e.toe, 302400);
    EXPECT_EQ(e.A, 26560000.5);
    EXPECT_EQ(e.deltan, 1e-9);
    EXPECT_EQ(e.M0, 0.5);
    EXPECT_EQ(e.e, 0.01);
    EXPECT_EQ(e.omega, 1.1);
    EXPECT_EQ(e.cuc, 2e-6);
    EXPECT_EQ(e.cus, 3e-6);
    EXPECT_EQ(e.crc, 200.5);
    EXPECT_EQ(e.crs, -9.5);
    EXPECT_EQ(e.cic, 4e-8);
    EXPECT_EQ(e.cis, 5e-8);
    EXPECT_EQ(e.i0, 0.96);
    EXPECT_EQ(e.idot, -7e-12);
    EXPECT_EQ(e.OMEGA0, 2.4);
    EXPECT_EQ(e.OMEGAdot, -8e-9);
    EXPECT_EQ(e.IODC, 333);
    EXPECT_EQ(e.toc, 302416);
    EXPECT_EQ(e.tgd, -1.1e-8);
    EXPECT_EQ(e.af0, 8e-5);
    EXPECT_EQ(e.af1, 3e-12);
    EXPECT_EQ(e.af2, 1e-20);
    // The range accuracy of 2.9 is cut to an integer, not rounded to 3.
    EXPECT_EQ(e.accuracy, 2);
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(e.fit, 0);
    EXPECT_EQ(h.rx.epochBits() & 8, 8);
    // Same satellite replaced, a new one appended; PRNs 0 and 33 refused.
    h.feed(novatelFrame(Novatel::kGpsephem, kWeek, 1000, gpsephemBody(7, 6.0).bytes));
    h.feed(novatelFrame(Novatel::kGpsephem, kWeek, 1000, gpsephemBody(8, 6.0).bytes));
    // Three frames but two entries: the second log of PRN 7 has overwritten slot 0, which the next
    // line shows by its new accuracy of 6.
    EXPECT_EQ(h.rx.data().eph.count, 2);
    EXPECT_EQ(h.rx.data().eph.data[0].accuracy, 6);
    // The values just outside the accepted PRN range of 1 to 32.
    for (uint32_t prn : {0u, 33u}) {
        h.clock.advance(LineLimiter::kIntervalMs);  // a line of its own
        gnss_msg_t r = GNSS_MSG_NONE;
        auto c = capture(
            [&] { r = h.feed(novatelFrame(Novatel::kGpsephem, kWeek, 1000, gpsephemBody(prn, 6).bytes)); });
        EXPECT_EQ(r, GNSS_MSG_ERROR);
        EXPECT_EQ(c.out,
                  "Novatel::gnss_msg_t Novatel::parseGpsephem(uint8_t*):: satellite number error: PRN = " +
                      std::to_string(prn) + "\n");
    }
    EXPECT_EQ(h.rx.data().eph.count, 2);
    // Short bodies: the length errors of every decoder with a minimum.
    struct Short {
        uint16_t id;
        const char* name;
    };
    // RANGE is not in this list because its needed length depends on its record count; RangeErrors
    // covers it.
    for (const Short s : {Short{Novatel::kGpsephem, "Gpsephem"}, Short{Novatel::kRawephem, "Rawephem"},
                          Short{Novatel::kBestpos, "Bestpos"}, Short{Novatel::kIonutc, "Ionutc"},
                          Short{Novatel::kSatxyz2, "Satxyz2"}}) {
        h.clock.advance(LineLimiter::kIntervalMs);  // a line of its own
        gnss_msg_t r = GNSS_MSG_NONE;
        // Twenty bytes are below the minimum of each of these decoders. With the header that makes
        // the 48 of the message.
        auto c = capture([&] { r = h.feed(novatelFrame(s.id, kWeek, 1000, Body().pad(20).bytes)); });
        EXPECT_EQ(r, GNSS_MSG_ERROR);
        EXPECT_EQ(c.out, std::string("Novatel::gnss_msg_t Novatel::parse") + s.name +
                             "(uint8_t*):: length error: len = 48\n");
    }
}

TEST_F(NovatelTest, BestposIonutcSatxyz2AndEpochCompletion) {
    Harness h;
    // BESTPOS: status 0 gives the position of latitude, longitude and height plus undulation.
    Body bp;
    bp.at<uint32_t>(0, 0)
        .at<double>(8, 32.59531729288)
        .at<double>(16, -85.29565627602)
        .at<double>(24, 201.4161);
    // The undulation ends at byte 36, and the padding brings the body to the 72 bytes that the
    // other BESTPOS frames here have too.
    bp.at<float>(32, -29.2f).pad(72 - 36);
    EXPECT_EQ(h.feed(novatelFrame(Novatel::kBestpos, kWeek, 2000, bp.bytes)), GNSS_MSG_POS);
    // The undulation must pass through float here as it does in the log. -29.2f widened to double
    // is not the double -29.2, and the exact comparison of the position would fail with the plain
    // literal.
    const double lla[3] = {32.59531729288, -85.29565627602, 201.4161 + static_cast<double>(-29.2f)};
    double xyz[3];
    lla2xyz(lla, xyz);
    EXPECT_TRUE(h.rx.data().posValid);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(h.rx.data().pos[i], xyz[i]);
    EXPECT_EQ(h.codes.back(), GNSS_MSG_POS);
    // Overwrites the status in place, so the same coordinates now come with a solution that is not
    // valid.
    bp.at<uint32_t>(0, 1);
    h.codes.clear();
    // The return value still says POS, but a log without a solution clears posValid and makes no
    // callback. A caller that looks only at the return value cannot tell the two cases apart.
    EXPECT_EQ(h.feed(novatelFrame(Novatel::kBestpos, kWeek, 3000, bp.bytes)), GNSS_MSG_POS);
    EXPECT_FALSE(h.rx.data().posValid);
    EXPECT_TRUE(h.codes.empty());
    // Bits 2 and 4 are both set here although no satellite-position log has been fed yet.
    EXPECT_EQ(h.rx.epochBits() & 6, 6);

    // IONUTC.
    Body io;
    // Eight coefficients, 1e-8 to 8e-8. The last is the one compared exactly below: multiplying by
    // 8 only changes the exponent, so the product equals the literal 8e-8 bit for bit.
    for (int i = 0; i < 8; ++i) io.at<double>(8 * i, (i + 1) * 1e-8);
    io.at<uint32_t>(64, 2299)
        .at<uint32_t>(68, 405504)
        .at<double>(72, -1.5e-9)
        .at<double>(80, 2.5e-15)
        .pad(108 - 88);
    EXPECT_EQ(h.feed(novatelFrame(Novatel::kIonutc, kWeek, 3000, io.bytes)), GNSS_MSG_IONUTC);
    EXPECT_EQ(h.rx.data().ion[7], 8e-8);
    EXPECT_EQ(h.rx.data().WNt, 2299);
    EXPECT_EQ(h.rx.data().tot, 405504);
    EXPECT_EQ(h.rx.data().A0, -1.5e-9);
    EXPECT_EQ(h.rx.data().A1, 2.5e-15);

    // SATXYZ2: GPS records only, ids 0 and 40 skipped; azimuth and elevation untouched.
    auto satxyz2 = [](std::vector<std::pair<uint32_t, int32_t>> sats) {
        Body b;
        b.put<uint32_t>(static_cast<uint32_t>(sats.size()));
        for (auto [system, id] : sats) {
            b.put(system).put(id);
            for (int k = 0; k < 6; ++k) b.put<double>(id * 1000.0 + k);
            b.pad(16);
        }
        return b.bytes;
    };
    // Of the five records only ids 3 and 5 are kept: the second is of another system, and 0 and 40
    // are no GPS satellites. The kept ones are packed together, so satellite 5 lands in slot 1.
    EXPECT_EQ(h.feed(novatelFrame(Novatel::kSatxyz2, kWeek, 4000,
                                  satxyz2({{0, 3}, {1, 4}, {0, 0}, {0, 40}, {0, 5}}))),
              GNSS_MSG_SATPOS);
    // A reference, not a copy: the later checks of list.count see what the following frames have
    // done to the same list.
    const gnss_svnav_list& list = h.rx.data().svnav;
    EXPECT_EQ(list.tow, 4.0);
    ASSERT_EQ(list.count, 2);
    EXPECT_EQ(list.data[0].prn, 3);
    EXPECT_EQ(list.data[0].x, 3000.0);
    EXPECT_EQ(list.data[1].trop, 5005.0);
    EXPECT_TRUE(std::isnan(list.data[1].az));
    EXPECT_EQ(h.feed(novatelFrame(Novatel::kSatxyz2, kWeek, 4000, satxyz2({{0, 6}}))), GNSS_MSG_SATPOS);
    EXPECT_EQ(list.count, 3);  // same time: same list
    EXPECT_EQ(h.feed(novatelFrame(Novatel::kSatxyz2, kWeek, 5000, satxyz2({{0, 6}}))), GNSS_MSG_SATPOS);
    EXPECT_EQ(list.count, 1);  // a new time starts a new list

    // Epoch completion with mask 3: RANGE and SATXYZ2 of one time give EPOCH once, at the second.
    Body range;
    range.put<uint32_t>(1);
    rangeRecord(range, 3, 2e7, 1e8, 45, trackingWord(0, 0, true, true));
    h.codes.clear();
    h.feed(novatelFrame(Novatel::kRange, kWeek, 9000, range.bytes));
    EXPECT_EQ(h.codes, std::vector<gnss_msg_t>{GNSS_MSG_OBS});
    h.feed(novatelFrame(Novatel::kSatxyz2, kWeek, 9000, satxyz2({{0, 3}})));
    EXPECT_EQ(h.codes, (std::vector<gnss_msg_t>{GNSS_MSG_OBS, GNSS_MSG_SATPOS, GNSS_MSG_EPOCH}));
    // Completing the epoch clears the collected bits. That is why the repeated SATXYZ2 below adds
    // only its own message and no second EPOCH: its RANGE partner is no longer remembered.
    EXPECT_EQ(h.rx.epochBits(), 0);
    h.feed(novatelFrame(Novatel::kSatxyz2, kWeek, 9000, satxyz2({{0, 3}})));
    EXPECT_EQ(h.codes.back(), GNSS_MSG_SATPOS);
    // The application's mask 8 never completes without a satellite-position list.
    Harness app;
    // A second Harness, so that bits and lists left by the frames above cannot take part in the
    // completion.
    app.rx.m_logFlags = 8;
    app.feed(novatelFrame(Novatel::kGpsephem, kWeek, 9000, gpsephemBody(7, 2).bytes));
    app.feed(novatelFrame(Novatel::kRange, kWeek, 9000, range.bytes));
    EXPECT_EQ(app.codes, (std::vector<gnss_msg_t>{GNSS_MSG_EPH, GNSS_MSG_OBS}));
}

TEST_F(NovatelTest, GsvSetBetweenFramesFillsTheList) {
    Harness h;
    // The GSV sentence has no time of its own, so this log supplies the 6.0 s the list is expected
    // to have. Status 1 keeps a position out of the test.
    h.feed(novatelFrame(Novatel::kBestpos, kWeek, 6000, Body().at<uint32_t>(0, 1).pad(68).bytes));
    EXPECT_EQ(h.feed(corvane_test::nmeaSentence("GPGSV,1,1,02,01,40,083,46,02,17,308,41")), GNSS_MSG_GSV);
    const gnss_svnav_list& list = h.rx.data().svnav;
    EXPECT_EQ(list.tow, 6.0);
    ASSERT_EQ(list.count, 2);
    // The sentence gives PRN, elevation, azimuth and signal strength per satellite, so the 308 of
    // PRN 02 is the third number of its group.
    EXPECT_EQ(list.data[1].az, 308.0);
    // Bit 4 is set and bit 2 stays clear, so this list does not count like one from SATXYZ2. In
    // the BESTPOS test, where a log with a valid position came first, both bits were set.
    EXPECT_EQ(h.rx.epochBits() & 6, 4);
}

TEST(NovatelCommands, ExactBytesPerMaskAndPort) {
    struct Case {
        std::string port;
        int flags;
        std::string configure;
        std::string unconfigure;
    };
    // Three logs are common to all masks; 3 adds satxyz2b and gpgsv, 16 adds ionutcb, 8 adds
    // nothing. With a named port the interface mode must be switched before the first log command,
    // and stopping uses one unlogall for the port instead of single unlog lines.
    const Case cases[] = {
        {"", 3,
         "log bestposb ontime 1\r\nlog rangeb ontime 1\r\nlog gpsephemb onchanged\r\nlog satxyz2b ontime "
         "1\r\nlog gpgsv ontime 1\r\n",
         "unlog bestposb\r\nunlog rangeb\r\nunlog gpsephemb\r\nunlog satxyz2b\r\nunlog gpgsv\r\n"},
        {"", 8, "log bestposb ontime 1\r\nlog rangeb ontime 1\r\nlog gpsephemb onchanged\r\n",
         "unlog bestposb\r\nunlog rangeb\r\nunlog gpsephemb\r\n"},
        {"", 16,
         "log bestposb ontime 1\r\nlog rangeb ontime 1\r\nlog gpsephemb onchanged\r\nlog ionutcb "
         "onchanged\r\n",
         "unlog bestposb\r\nunlog rangeb\r\nunlog gpsephemb\r\nunlog ionutcb\r\n"},
        {"COM2", 3,
         "interfacemode COM2 novatel novatel off\r\nlog bestposb ontime 1\r\nlog rangeb ontime 1\r\nlog "
         "gpsephemb "
         "onchanged\r\nlog satxyz2b ontime 1\r\nlog gpgsv ontime 1\r\n",
         "unlogall COM2\r\ninterfacemode COM2 novatel novatel on\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port + std::to_string(c.flags));
        ScriptedStream device(std::string(), true);
        platform::ManualClock clock;
        Novatel rx(&device, c.port);
        rx.setClock(&clock);
        rx.m_logFlags = c.flags;
        auto out = capture([&] { return rx.configure() == 1; });
        EXPECT_TRUE(out.ok);
        EXPECT_EQ(device.written(), c.configure);
        std::string echo;
        std::istringstream lines(c.configure);
        // getline() removes only the line feed, so each l still ends in a carriage return. The
        // expected echo is therefore the command with its full CR LF behind "> ".
        for (std::string l; std::getline(lines, l);) echo += "> " + l + "\n";
        EXPECT_EQ(out.out, echo + "Novatel:: configuration done\n");
        const int commands = device.writes();
        // The driver waits on the given clock, 50 ms for each command written, so no real time
        // passes. Mask 3 without a port has five commands and ends at 250 ms; with a port it has
        // six and ends at 300.
        EXPECT_EQ(clock.nowMs(), 50 * commands);
        auto un = capture([&] { rx.unconfigure(); });
        // written() collects everything since the device was made, hence the comparison with both
        // command lists joined.
        EXPECT_EQ(device.written(), c.configure + c.unconfigure);
        EXPECT_NE(un.out.find("Novatel:: unconfiguration done\n"), std::string::npos);
    }
    // One command, with and without a port.
    ScriptedStream device(std::string(), true);
    platform::ManualClock clock;
    Novatel plain(&device, "");
    plain.setClock(&clock);
    capture([&] { EXPECT_EQ(plain.configure("log gpsephemb ontime 5\r\n"), 1); });
    EXPECT_EQ(device.written(), "log gpsephemb ontime 5\r\n");
    ScriptedStream device2(std::string(), true);
    Novatel ported(&device2, "USB1");
    ported.setClock(&clock);
    capture([&] { EXPECT_EQ(ported.configure("log bestposb ontime 1\r\n"), 1); });
    EXPECT_EQ(device2.written(), "interfacemode USB1 novatel novatel off\r\nlog bestposb ontime 1\r\n");
    // A recording gets nothing; no device gives 0.
    ScriptedStream file("abc");
    Novatel replay(&file, "");
    // A recording counts as success although nothing is written or echoed, so the same calling
    // code can run on a file. Without a device the result is 0, as checked below.
    auto none = capture([&] { return replay.configure() == 1 && replay.configure("x\r\n") == 1; });
    EXPECT_TRUE(none.ok);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(file.writes(), 0);
    Novatel nothing(nullptr, "");
    EXPECT_EQ(nothing.configure(), 0);
    EXPECT_EQ(nothing.configure("x"), 0);
}

TEST(NovatelCommands, StopWithTheApplicationSettingsUnlogsThreeLogs) {
    ScriptedStream device(std::string(), true);
    platform::ManualClock clock;
    Novatel rx(&device, "");
    rx.setClock(&clock);
    rx.m_logFlags = 8;
    auto c = capture([&] {
        // With false no configuration is sent: the written bytes below contain only the unlog
        // commands of stop().
        rx.start(false);
        rx.stop();
    });
    EXPECT_EQ(device.written(), "unlog bestposb\r\nunlog rangeb\r\nunlog gpsephemb\r\n");
    EXPECT_FALSE(rx.running());
    // Without a reader, stop() pauses 500 ms before the commands.
    const int64_t before = clock.nowMs();
    capture([&] { rx.stop(); });
    // 500 + 3 * 50 = 650 ms. A second stop() is allowed and sends the three commands again,
    // although the reader has already ended.
    EXPECT_EQ(clock.nowMs() - before, 500 + 3 * 50);
}

TEST(NovatelDeathTest, StartWithoutDevice) {
    EXPECT_DEATH(
        {
            Novatel rx(nullptr, "");
            rx.start(false);
        },
        "m_device");
}

TEST(NovatelEcho, ErrorRepliesAreEchoed) {
    // Only replies that begin with "<ER" are echoed while the reader runs. The OK and the port
    // prompt around the error must stay silent, and the carriage return is not part of the echoed
    // line.
    ScriptedStream device("junk <OK\r\n<ERROR:Invalid Message ID\r\n[COM1]\r\n", false);
    Novatel rx(&device, "");
    platform::ManualClock clock;
    rx.setClock(&clock);
    auto c = capture([&] { rx.run(); });
    EXPECT_EQ(c.out, "<ERROR:Invalid Message ID\n");
    // The reply echo of printResponse() takes the other starts as well.
    ScriptedStream replies("<OK\r\n\x01[COM1]x\r\n$GPGGA\r\nplain\r\n", false);
    Novatel rx2(&replies, "");
    // This echo takes lines starting with "<", "[" or "$", skips the stray 0x01 before the prompt
    // and ignores "plain", which has no such start.
    auto c2 = capture([&] { rx2.printResponse(200u); });
    EXPECT_EQ(c2.out, "<OK\n[COM1]x\n$GPGGA\n");
    // Two drivers keep their own echo state.
    Novatel a(&device, ""), b(&device, "");
    // Drivers a and b receive the two halves of one error reply. If the partial match were shared
    // between objects, b would complete "<ER" and print "<ERX".
    auto c3 = capture([&] {
        for (char ch : std::string("<E")) a.printResponseError(ch, false);
        for (char ch : std::string("RX\r")) b.printResponseError(ch, false);
    });
    EXPECT_EQ(c3.out, "");
}

// A reply start followed by megabytes of printable bytes without a line end: the reply is written
// and ended at its bounded length, and what follows is not collected for it.
TEST(NovatelEcho, ReplyWithoutLineEndIsBounded) {
    const std::string flood(1 << 20, 'A');
    ScriptedStream device("<ER" + flood + "\r\n<ERROR:next\r\n", false);
    Novatel rx(&device, "");
    platform::ManualClock clock;
    rx.setClock(&clock);
    auto c = capture([&] { rx.run(); });
    // The limit includes the three characters of "<ER", so kMaxReplyLine - 3 characters of the
    // flood are printed. The rest up to the line end is dropped, and the next "<ER" has to be
    // recognised again.
    const std::string first = "<ER" + std::string(Novatel::kMaxReplyLine - 3, 'A') + "\n";
    EXPECT_EQ(c.out, first + "<ERROR:next\n");
    // The same through the echo functions, which the binary and response echoes share.
    Novatel direct(nullptr, "");
    auto c2 = capture([&] {
        for (char ch : std::string("<ER")) direct.printResponse(ch, false);
        for (size_t i = 0; i < (1u << 20); ++i) direct.printResponse('B', false);
    });
    EXPECT_EQ(c2.out, "<ER" + std::string(Novatel::kMaxReplyLine - 3, 'B') + "\n");
}

// The reply echo of the one-byte step around bytes that are not kept (binary bytes, control
// characters): such a byte ends a reply and breaks a "<ER" being formed; white space is kept.
TEST(NovatelEcho, BytesThatAreNotKeptBreakTheReply) {
    struct Case {
        std::string input;
        std::string echoed;
    };
    // A reply that is broken off before its line end is dropped, not printed in part: "<ER", 0x01,
    // "OR" gives nothing. The same holds when the input ends inside a reply. A second "<" starts
    // the match anew, so "<<ER1" still gives "<ER1", and a single CR or LF is a full line end.
    const Case cases[] = {
        {"<E\x01R junk\r\n", ""},
        {"<E\xAAR junk\r\n", ""},
        {"<ER\x01OR\r\n", ""},
        {"\xAA\x44<ERROR:x\r\n", "<ERROR:x\n"},
        {"<ERROR:x\n\x80<ERROR:y\r\n", "<ERROR:x\n<ERROR:y\n"},
        {"\t<ER\tX\r", "<ER\tX\n"},
        {"<<ER1\n<ER\xFF", "<ER1\n"},
        {"\x12<\x7F<ER2\r", "<ER2\n"},
    };
    for (const Case& k : cases) {
        // PrintToString() escapes the control and binary bytes, which keeps the trace of a failing
        // case readable.
        SCOPED_TRACE(testing::PrintToString(k.input));
        ScriptedStream device(k.input, false);
        Novatel rx(&device, "");
        platform::ManualClock clock;
        rx.setClock(&clock);
        auto c = capture([&] { rx.run(); });
        EXPECT_EQ(c.out, k.echoed);
    }
    // Random bytes with reply pieces: the one-byte step echoes what the shared echo function writes
    // for the same characters.
    const std::string pieces[] = {"<ERROR:Invalid Message ID\r\n", "<ER", "<E", "R", "\r\n", "<OK\r\n"};
    std::mt19937 gen(11);
    for (int round = 0; round < 40; ++round) {
        std::string bytes;
        for (int k = 0; k < 60; ++k) {
            if (gen() % 2 == 0) {
                // The 6 must follow the number of entries in pieces. Short fragments such as "<E"
                // and "R" are in it so that matches get formed, broken and joined across random
                // bytes.
                bytes += pieces[gen() % 6];
            } else {
                for (unsigned n = gen() % 8; n > 0; --n) {
                    const auto b = static_cast<char>(gen());
                    bytes += b == '$' ? '%' : b;  // no NMEA sentence, whose parser writes its own lines
                }
            }
        }
        ScriptedStream device(bytes, false);
        Novatel stepped(&device, "");
        platform::ManualClock clock;
        stepped.setClock(&clock);
        Novatel direct(nullptr, "");
        auto viaStep = capture([&] { stepped.run(); });
        auto viaEcho = capture([&] {
            for (char ch : bytes) direct.printResponseError(ch, false);
        });
        // The round number together with the fixed seed identifies a failing input.
        EXPECT_EQ(viaStep.out, viaEcho.out) << "round " << round;
    }
}

// ---- real recordings ----

struct Recording {
    std::string bytes;
    explicit Recording(const std::string& name) : bytes(corvane_test::readBinary(kNovatelData + name)) {
        // ADD_FAILURE() is used because the fatal ASSERT macros return from the function and
        // cannot be used in a constructor. The test is marked as failed but goes on with an empty
        // recording.
        if (bytes.empty()) ADD_FAILURE() << "missing recording " << kNovatelData + name;
    }
};

// Decodes a whole recording byte by byte and hands every callback to f.
template <typename F>
std::string replay(const std::string& bytes, F&& f, std::string* out = nullptr) {
    // Built with one argument, which makes it a recording for the driver, as in the command test.
    ScriptedStream device(bytes);
    platform::ManualClock clock;
    Novatel rx(&device, "");
    rx.setClock(&clock);
    // The driver is handed on as well, so that f can look at its state during the callback. data
    // is used only within the call; callers copy what they want to keep.
    rx.m_callback = [&](gnss_msg_t code, void* data, void*) { f(code, data, rx); };
    // run() is called directly and returns at the end of the recording, so all callbacks happen on
    // this thread and f needs no locking. Standard error is the return value, standard output goes
    // to out when asked for.
    auto c = capture([&] { rx.run(); });
    if (out != nullptr) *out = c.out;
    return c.err;
}

TEST(NovatelRecordings, Test1RangeEqualsConvbinForEveryEpochAndCrcErrorsAreSkipped) {
    ClockAt date(2013, 10, 9);
    Recording rec("gavlab_test1_rcvr1.dat");
    std::map<std::pair<long, int>, std::vector<std::string>> convbin;  // (ms, prn) -> C1 L1 P2 L2
    std::ifstream golden(std::string(CORVANE_TEST_DATA) + "/gavlab_test1_rcvr1_range.csv");
    ASSERT_TRUE(golden.good());
    std::set<long> epochs;
    for (std::string line; std::getline(golden, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        double tow;
        int prn;
        std::vector<std::string> v(4);
        s >> tow >> prn >> v[0] >> v[1] >> v[2] >> v[3];
        // Times are rounded to whole milliseconds for the key, since a time of week read from text
        // and one computed by the driver may differ in the last bits and would not match as
        // doubles.
        convbin[{std::lround(tow * 1000), prn}] = v;
        epochs.insert(std::lround(tow * 1000));
    }
    int compared = 0, obsEpochs = 0, ephs = 0;
    std::set<long> seen;
    auto check = [](const std::string& text, double value) {
        // A dash marks a measurement the reference does not have. The driver may show that as NaN
        // or as zero.
        if (text == "-") {
            EXPECT_TRUE(std::isnan(value) || value == 0);
        } else {
            // 0.0005 covers half a unit of a third printed decimal, the second term the relative
            // precision. For a pseudorange of 2.0e7 the tolerance is 0.0005 + 0.02 = 0.0205.
            EXPECT_NEAR(value, std::stod(text), 0.0005 + 1e-9 * std::fabs(value));
        }
    };
    const std::string err = replay(rec.bytes, [&](gnss_msg_t code, void* data, Novatel&) {
        if (code == GNSS_MSG_EPH) ++ephs;
        if (code != GNSS_MSG_OBS) return;
        const _gps_data& d = *static_cast<_gps_data*>(data);
        EXPECT_EQ(d.week, 1761);
        const long ms = std::lround(d.obs.tow * 1000);
        seen.insert(ms);
        ++obsEpochs;
        int inGolden = 0;
        for (const auto& [key, v] : convbin) inGolden += key.first == ms;
        // The loop below visits only satellites the driver has decoded, so this count is what
        // detects one that it lost.
        EXPECT_EQ(d.obs.count, inGolden) << ms;
        for (int i = 0; i < d.obs.count; ++i) {
            const gnss_obs_sat_t& s = d.obs.data[i];
            auto it = convbin.find({ms, s.prn});
            // A failing ASSERT leaves only this callback, not the test: the replay continues with
            // the next message.
            ASSERT_NE(it, convbin.end()) << ms << " PRN " << s.prn;
            check(it->second[0], s.freq[0].pr);
            check(it->second[1], -s.freq[0].cp);  // RINEX L = -ADR
            check(it->second[2], s.freq[1].pr);
            check(it->second[3], -s.freq[1].cp);
            ++compared;
        }
    });
    // Comparing the sets finds epochs missing on either side, which the checks inside the callback
    // cannot do.
    EXPECT_EQ(seen, epochs);
    EXPECT_EQ(obsEpochs, 545);
    EXPECT_GT(compared, 5000);
    EXPECT_EQ(ephs, 14);
    // The two corrupted frames, a RANGEB and a BESTXYZB, within one second of the replay's clock: the
    // line of the first, and the second counted in the line said when the reader ends.
    std::istringstream lines(err);
    std::vector<std::string> crcLines;
    for (std::string l; std::getline(lines, l);) {
        if (l.rfind("Novatel:parse: CRC Error", 0) == 0) crcLines.push_back(l);
    }
    ASSERT_EQ(crcLines.size(), 2u) << err;
    // The length of 1676 is 4 + 38 * 44, a RANGE body with 38 records.
    EXPECT_EQ(crcLines[0].rfind("Novatel:parse: CRC Error: id = 43, len = 1676, [0x", 0), 0u);
    EXPECT_EQ(crcLines[1].rfind("Novatel:parse: CRC Error ... repeated 1 times in ", 0), 0u) << crcLines[1];
}

// The #GPSEPHEMA twins of a recording, as the receiver printed them.
std::vector<std::vector<double>> asciiEphemerides(const std::string& name) {
    std::vector<std::vector<double>> out;
    std::ifstream f(kNovatelData + name);
    for (std::string line; std::getline(f, line);) {
        if (line.rfind("#GPSEPHEMA", 0) != 0) continue;
        // The values lie between the semicolon that ends the header and the asterisk before the
        // checksum; both ends are cut off so that only fields are split at the commas.
        std::string fields = line.substr(line.find(';') + 1);
        fields = fields.substr(0, fields.find('*'));
        std::vector<double> v;
        std::istringstream s(fields);
        // TRUE and FALSE become 1 and 0 instead of being skipped, which keeps the position of
        // every later field, as the comparison uses fixed indices.
        for (std::string t; std::getline(s, t, ',');)
            v.push_back(t == "TRUE" ? 1 : t == "FALSE" ? 0 : std::stod(t));
        out.push_back(v);
    }
    return out;
}

// The twin prints most values with 10 significant digits and the clock terms with 6.
void expectClose(double value, double printed, double digits = 1e-9) {
    // The small absolute part is needed where the printed value is 0, for which a relative
    // tolerance alone would be zero too.
    EXPECT_NEAR(value, printed, digits * std::fabs(printed) + 1e-25);
}

void checkGpsephem(const std::string& binary, const std::string& ascii, double y, double m, double d,
                   size_t expected) {
    ClockAt date(y, m, d);
    Recording rec(binary);
    std::vector<gnss_ephemeris_t> ephs;
    replay(rec.bytes, [&](gnss_msg_t code, void* data, Novatel&) {
        if (code == GNSS_MSG_EPH) ephs.push_back(*static_cast<gnss_ephemeris_t*>(data));
    });
    const auto twins = asciiEphemerides(ascii);
    // Binary and ASCII logs are paired by their order in the files, so both counts have to match
    // before the loop may index them together.
    ASSERT_EQ(ephs.size(), expected);
    ASSERT_EQ(twins.size(), expected);
    for (size_t i = 0; i < ephs.size(); ++i) {
        const gnss_ephemeris_t& e = ephs[i];
        const std::vector<double>& a = twins[i];
        SCOPED_TRACE("ephemeris " + std::to_string(i) + " PRN " + std::to_string(e.PRN));
        EXPECT_EQ(e.PRN, a[0]);
        EXPECT_EQ(e.ttr, a[1]);
        EXPECT_EQ(e.health, a[2]);
        EXPECT_EQ(e.IODE, a[3]);
        EXPECT_EQ(e.week, a[5]);
        EXPECT_EQ(e.toe, a[7]);
        const double fields[] = {e.A,   e.deltan, e.M0,  e.e,  e.omega, e.cuc,    e.cus,     e.crc,
                                 e.crs, e.cic,    e.cis, e.i0, e.idot,  e.OMEGA0, e.OMEGAdot};
        // Fifteen fields in the order of the log, from A at index 8 to OMEGAdot at index 22. The
        // list must keep this order, because the index into the twin is derived from k.
        for (int k = 0; k < 15; ++k) expectClose(fields[k], a[8 + k]);
        EXPECT_EQ(e.IODC, a[23]);
        EXPECT_EQ(e.toc, a[24]);
        expectClose(e.tgd, a[25]);
        expectClose(e.af0, a[26], 1e-5);
        expectClose(e.af1, a[27], 1e-5);
        expectClose(e.af2, a[28], 1e-5);
        EXPECT_EQ(e.accuracy, static_cast<int>(a[31]));
    }
}

TEST(NovatelRecordings, GpsephemEqualsTheAsciiTwin) {
    checkGpsephem("gavlab_test1_rcvr1.dat", "gavlab_test1_rcvr1.ASC", 2013, 10, 9, 14);
    checkGpsephem("gavlab_OnceEachAgain.GPS", "gavlab_OnceEachAgain.ASC", 2012, 5, 10, 38);
}

TEST(NovatelRecordings, OnceEachAgainOtherLogsAndTheOldSatxyz) {
    ClockAt date(2012, 5, 10);
    Recording rec("gavlab_OnceEachAgain.GPS");
    ScriptedStream device(rec.bytes);
    Novatel rx(&device, "");
    std::map<int, int> results;
    auto c = capture([&] {
        while (true) {
            // process() without arguments is the one-byte step. It is called here instead of run()
            // because undecoded logs make no callback and show only in the return value.
            const gnss_msg_t r = rx.process();
            if (r == GNSS_MSG_EOS) break;
            if (r != GNSS_MSG_NONE) ++results[r];
        }
    });
    EXPECT_EQ(results[GNSS_MSG_EPH], 38);
    EXPECT_EQ(results[GNSS_MSG_POS], 1);
    EXPECT_EQ(results[GNSS_MSG_OBS], 1);
    EXPECT_EQ(results[GNSS_MSG_SATPOS], 0);  // its SATXYZ is message 270
    EXPECT_EQ(results[GNSS_MSG_OTHER], 9);
    EXPECT_EQ(c.err, "");  // the -1 results are the "#" of the receiver's ASCII command echoes
}

// BESTXYZ position of a recording (body offsets 8, 16, 24), read independently of the driver.
std::vector<std::array<double, 3>> bestxyz(const std::string& bytes) {
    std::vector<std::array<double, 3>> out;
    // The bound keeps the 28 header bytes inside the buffer before they are read. The search goes
    // on one byte after each hit, so a sync pattern that occurs by chance in a body does not hide
    // a later frame.
    for (size_t i = bytes.find("\xAA\x44\x12"); i != std::string::npos && i + 28 < bytes.size();
         i = bytes.find("\xAA\x44\x12", i + 1)) {
        uint16_t id = 0, len = 0;
        std::memcpy(&id, &bytes[i + 4], 2);
        std::memcpy(&len, &bytes[i + 8], 2);
        // 241 is the message ID of BESTXYZ. A frame cut off by the end of the file is passed over
        // before its body is read.
        if (id != 241 || i + 28 + len > bytes.size()) continue;
        std::array<double, 3> p;
        std::memcpy(p.data(), &bytes[i + 28 + 8], 24);
        out.push_back(p);
    }
    return out;
}

TEST(NovatelRecordings, BestposHeightPlusUndulationMatchesBestxyz) {
    ClockAt date(2012, 5, 10);
    for (const char* name : {"gavlab_MorePropak.GPS", "gavlab_OnceEachAgain.GPS"}) {
        SCOPED_TRACE(name);
        Recording rec(name);
        std::vector<std::array<double, 3>> positions;
        replay(rec.bytes, [&](gnss_msg_t code, void* data, Novatel&) {
            if (code != GNSS_MSG_POS) return;
            const _gps_data& d = *static_cast<_gps_data*>(data);
            positions.push_back({d.pos[0], d.pos[1], d.pos[2]});
        });
        const auto reference = bestxyz(rec.bytes);
        ASSERT_EQ(positions.size(), 1u);
        ASSERT_FALSE(reference.empty());
        const double dist = std::hypot(positions[0][0] - reference[0][0], positions[0][1] - reference[0][1],
                                       positions[0][2] - reference[0][2]);
        EXPECT_LT(dist, 0.5);
        // The height field alone (above mean sea level) misses by the undulation, about 29 m.
        const size_t at = rec.bytes.find(std::string("\xAA\x44\x12\x1C\x2A\x00", 6));
        ASSERT_NE(at, std::string::npos);
        double lla[3];
        std::memcpy(lla, &rec.bytes[at + 28 + 8], 24);
        double xyz[3];
        lla2xyz(lla, xyz);
        const double miss =
            std::hypot(xyz[0] - reference[0][0], xyz[1] - reference[0][1], xyz[2] - reference[0][2]);
        EXPECT_GT(miss, 25.0);
        EXPECT_LT(miss, 33.0);
    }
}

TEST(NovatelRecordings, RawephemEqualsConvbinNavigation) {
    ClockAt date(2009, 12, 18);
    Recording rec("rtklib_oemv_200911218.gps");
    std::vector<gnss_ephemeris_t> ephs;
    replay(rec.bytes, [&](gnss_msg_t code, void* data, Novatel&) {
        if (code == GNSS_MSG_EPH) ephs.push_back(*static_cast<gnss_ephemeris_t*>(data));
    });
    EXPECT_EQ(ephs.size(), 25u);
    std::ifstream golden(std::string(CORVANE_TEST_DATA) + "/rtklib_oemv_200911218_nav.csv");
    ASSERT_TRUE(golden.good());
    int matched = 0, rows = 0;
    for (std::string line; std::getline(golden, line);) {
        if (line.empty() || line[0] == '#') continue;
        ++rows;
        std::istringstream s(line);
        int prn;
        s >> prn;
        std::vector<double> v;
        for (double x; s >> x;) v.push_back(x);
        for (const gnss_ephemeris_t& e : ephs) {
            // A row belongs to an ephemeris when PRN and issue number agree. The same satellite
            // can appear with different issues, so the PRN alone would compare values of different
            // data sets.
            if (e.PRN != prn || e.IODE != v[3]) continue;
            SCOPED_TRACE("PRN " + std::to_string(prn));
            auto near = [](double a, double b) { EXPECT_NEAR(a, b, 1e-11 * std::fabs(b) + 1e-22); };
            near(e.af0, v[0]);
            near(e.af1, v[1]);
            near(e.af2, v[2]);
            near(e.crs, v[4]);
            near(e.deltan, v[5]);
            near(e.M0, v[6]);
            near(e.cuc, v[7]);
            near(e.e, v[8]);
            near(e.cus, v[9]);
            // The reference holds the square root of the semi-major axis, the driver the axis
            // itself.
            near(std::sqrt(e.A), v[10]);
            EXPECT_EQ(e.toe, v[11]);
            near(e.cic, v[12]);
            near(e.OMEGA0, v[13]);
            near(e.cis, v[14]);
            near(e.i0, v[15]);
            near(e.crc, v[16]);
            near(e.omega, v[17]);
            near(e.OMEGAdot, v[18]);
            near(e.idot, v[19]);
            EXPECT_EQ(e.week, v[21]);
            EXPECT_EQ(e.health, v[24]);
            near(e.tgd, v[25]);
            EXPECT_EQ(e.IODC, v[26]);
            ++matched;
        }
    }
    EXPECT_EQ(rows, 9);
    // Nine rows give 25 matches because repeated ephemerides match the same row. The number equals
    // that of the decoded ones above.
    EXPECT_EQ(matched, 25);
}

TEST(NovatelRecordings, RawephemSubframesOutOfOrder) {
    ClockAt date(2009, 12, 18);
    Recording rec("rtklib_oemv_200911218.gps");
    const size_t at = rec.bytes.find(std::string("\xAA\x44\x12\x1C\x29\x00", 6));
    ASSERT_NE(at, std::string::npos);
    std::string frame = rec.bytes.substr(at, 28 + 102 + 4);
    std::string body = frame.substr(28, 102);
    // The subframes take 30 bytes each from body offset 12, so bytes 12 to 41 and 42 to 71 change
    // places and the third stays at 72 to 101.
    std::swap_ranges(body.begin() + 12, body.begin() + 42, body.begin() + 42);  // subframes 2, 1, 3
    uint16_t week = 0;
    uint32_t ms = 0;
    std::memcpy(&week, &frame[14], 2);
    std::memcpy(&ms, &frame[16], 4);
    Harness h;
    // The frame as recorded must pass first. It shows that the bytes were cut out correctly, so
    // the later refusal comes from the swapped order.
    EXPECT_EQ(h.feed(frame), GNSS_MSG_EPH);
    gnss_msg_t r = GNSS_MSG_NONE;
    // The frame is rebuilt with the recorded week and time and a new CRC. Without the new CRC the
    // frame check would reject it before the subframes are looked at.
    auto c = capture([&] { r = h.feed(novatelFrame(Novatel::kRawephem, week, ms, body)); });
    EXPECT_EQ(r, GNSS_MSG_ERROR);
    EXPECT_EQ(c.out, "Novatel::gnss_msg_t Novatel::parseRawephem(uint8_t*):: subframe error: len = 130\n");
}

// The 10-bit week of RAWEPHEM's subframes is resolved against the header's full week, the
// receiver's own, with the computer's clock in 2045; against the clock only when the header marks the
// receiver's time unknown (time status 20).
TEST(NovatelRecordings, RawephemWeekFromTheHeaderWeek) {
    ClockAt date(2045, 1, 1);
    Recording rec("rtklib_oemv_200911218.gps");
    const size_t at = rec.bytes.find(std::string("\xAA\x44\x12\x1C\x29\x00", 6));
    ASSERT_NE(at, std::string::npos);
    const std::string recorded = rec.bytes.substr(at, 28 + 102 + 4);
    uint16_t week = 0;
    uint32_t ms = 0;
    std::memcpy(&week, &recorded[14], 2);
    std::memcpy(&ms, &recorded[16], 4);
    // Below 1024 the full week and its 10-bit form would be equal and the test would show nothing.
    ASSERT_GT(week, 1024);
    for (const uint8_t status : {uint8_t{180}, uint8_t{100}, uint8_t{20}}) {
        std::string f = novatelFrame(Novatel::kRawephem, week, ms, recorded.substr(28, 102));
        f[13] = static_cast<char>(status);
        // The time status at offset 13 is covered by the CRC, so the old four bytes are cut off
        // and a new value is computed over the changed header.
        f.resize(f.size() - 4);
        const uint32_t crc = corvane_test::zlibNovatelCrc(f);
        f.append(reinterpret_cast<const char*>(&crc), 4);
        // A new driver for each status, so that no week or ephemeris of the previous round can
        // influence the result.
        Harness h;
        ASSERT_EQ(h.feed(f), GNSS_MSG_EPH) << int(status);
        ASSERT_EQ(h.ephemerides.size(), 1u);
        const int got = h.ephemerides[0].week;
        // Both times are counted in seconds from the start of week 0, which makes them comparable
        // even if toe falls in the week before or after that of the header.
        const double tx = week * 604800.0 + ms * 0.001;
        const double toe = got * 604800.0 + h.ephemerides[0].toe;
        if (status != 20) {
            // 302400 s is half a week, the largest distance possible when the week nearest to the
            // header time was chosen.
            EXPECT_LE(std::fabs(toe - tx), 302400.0) << int(status);  // toe's week beside the header's
        } else {
            // 512 weeks is half of the 1024-week cycle, so any week taken from a wrong cycle lies
            // beyond it.
            EXPECT_GT(std::fabs(toe - tx), 512 * 604800.0);  // the clock's week, 1024 weeks on
        }
    }
}

}  // namespace

namespace {

// The one-byte step of the reader thread and the buffer step give the same messages.
TEST(NovatelRecordings, BufferStepAndByteStepAgree) {
    ClockAt date(2013, 10, 9);
    Recording rec("gavlab_test2_rcvr2.dat");
    std::vector<gnss_msg_t> byByte;
    replay(rec.bytes, [&](gnss_msg_t code, void*, Novatel&) { byByte.push_back(code); });
    Harness h;
    std::string bytes = rec.bytes;
    size_t at = 0;
    while (at < bytes.size()) {  // one call per frame, as a caller with its own framing would do
        // The search starts one byte further on so that it does not find the sync of the current
        // frame again. Should a body contain the pattern, its frame is split over two calls, which
        // the framer's kept state allows.
        size_t next = bytes.find("\xAA\x44\x12", at + 1);
        if (next == std::string::npos) next = bytes.size();
        h.feed(bytes.substr(at, next - at));
        at = next;
    }
    // Compared through the callbacks, which record every message in order, while the return value
    // of a call is only one code.
    EXPECT_EQ(h.codes, byByte);
    EXPECT_EQ(std::count(byByte.begin(), byByte.end(), GNSS_MSG_EPH), 13);
    // The same bytes from a link whose one-byte reads are served in line from received chunks.
    const std::vector<uint8_t> raw(rec.bytes.begin(), rec.bytes.end());
    // With chunks of 3 bytes every 28-byte header is spread over several reads; 4096 can hold
    // several frames or parts of them. The messages must not depend on where the link cuts the
    // stream.
    for (size_t chunk : {3, 4096}) {
        HeldLink link(raw, chunk);
        platform::ManualClock clock;
        Novatel rx(&link, "");
        rx.setClock(&clock);
        std::vector<gnss_msg_t> codes;
        rx.m_callback = [&](gnss_msg_t code, void*, void*) { codes.push_back(code); };
        capture([&] { rx.run(); });
        EXPECT_EQ(codes, byByte) << "chunk " << chunk;
    }
}

// A header time that is no millisecond of a week (604800000 ms or more) is refused: no callback, the
// epoch's time stays, one line per second of the host's clock.
TEST_F(NovatelTest, HeaderTimeBeyondAWeekIsRefused) {
    Harness h;
    // Puts a known time of 7.5 s into the driver, against which the loop checks that refused
    // frames change nothing.
    ASSERT_EQ(h.feed(novatelFrame(1234, kWeek, 7500, "")), GNSS_MSG_OTHER);
    for (const uint32_t ms : {604800000u, 604800001u, 4294967295u}) {
        SCOPED_TRACE(ms);
        h.clock.advance(1000);
        gnss_msg_t r = GNSS_MSG_NONE;
        const auto c =
            capture([&] { r = h.feed(novatelFrame(Novatel::kBestpos, kWeek, ms, Body().pad(72).bytes)); });
        EXPECT_EQ(r, GNSS_MSG_ERROR);
        std::ostringstream line;
        // Twelve digits are needed to tell 604800.001 from 604800; the stream's default of six
        // would print both alike.
        line << "Novatel::parse:: receiver time " << std::setprecision(12) << ms * 0.001
             << " s is no second of a week; frame refused\n";
        EXPECT_EQ(c.err, line.str());
        EXPECT_TRUE(h.codes.empty());
        EXPECT_EQ(h.rx.data().tow, 7.5);
    }
    // The clock has not moved since the last refusal, so a further frame of this kind stays
    // without a message.
    const auto held =
        capture([&] { h.feed(novatelFrame(Novatel::kBestpos, kWeek, 604800000u, Body().pad(72).bytes)); });
    EXPECT_EQ(held.err, "");
    // The last millisecond of a week is still valid, so the limit lies exactly between 604799999
    // and 604800000.
    EXPECT_EQ(h.feed(novatelFrame(1234, kWeek, 604799999u, "")), GNSS_MSG_OTHER);
    EXPECT_DOUBLE_EQ(h.rx.data().tow, 604799.999);
}

}  // namespace
