// u-blox driver on real recordings: raw measurements against RTKLIB's convbin RINEX output, ECEF
// positions against gpsd's decode (.chk), and legacy messages that are ignored without an error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/captured_output.h"
#include "gnss/gtime.h"
#include "io/line_limiter.h"
#include "platform/clock.h"
#include "receiver/ublox.h"
#include "receiver/ublox_test_support.h"

namespace {

using corvane_test::capture;
using ubx_test::ClockGuard;
using ubx_test::MemoryStream;
using ubx_test::recording;

struct GoldenSat {
    int prn;
    double c1, l1, c2, l2;  // m, cycles; NaN when blank
};
struct GoldenEpoch {
    int week;
    double tow;
    std::vector<GoldenSat> sats;
};

std::vector<GoldenEpoch> loadConvbin(const std::string& name) {
    std::ifstream in(std::string(CORVANE_TEST_DATA) + "/" + name + ".convbin.txt");
    EXPECT_TRUE(in) << name;
    std::vector<GoldenEpoch> out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string tag;
        ls >> tag;
        if (tag == "E") {
            out.push_back({});
            ls >> out.back().week >> out.back().tow;
        } else if (tag == "G") {
            GoldenSat s;
            std::string v[4];
            ls >> s.prn >> v[0] >> v[1] >> v[2] >> v[3];
            double* f[4] = {&s.c1, &s.l1, &s.c2, &s.l2};
            for (int k = 0; k < 4; ++k) *f[k] = v[k] == "nan" ? NAN : std::stod(v[k]);
            out.back().sats.push_back(s);
        }
    }
    return out;
}

// Every byte of a recording through the one-byte step; returns the count of each result. The UBX
// side of the stream must be free of errors: every -1 comes from the NMEA sentences between the
// frames (sentence types the NMEA parser does not read, such as VTG and ZDA, and the cut sentence
// or binary remainder at the start of a recording).
std::map<int, int> replay(UBlox& rx, MemoryStream& s, int ubxErrors = 0) {
    std::map<int, int> results;
    const auto c = capture([&] {
        while (s.available() > 0) ++results[rx.process()];
    });
    int messages = 0;  // lines of the driver's error messages
    std::istringstream lines(c.out + c.err);
    for (std::string line; std::getline(lines, line);) messages += line.find("UBlox") != std::string::npos;
    EXPECT_EQ(messages, ubxErrors) << c.out << c.err;
    return results;
}

void compareWithConvbin(const std::string& name, size_t epochs, int values) {
    const std::vector<GoldenEpoch> golden = loadConvbin(name);
    ASSERT_EQ(golden.size(), epochs);
    MemoryStream stream(recording("ubx/" + name), true);
    ASSERT_GT(stream.size(), 0) << "missing recording ubx/" << name;
    UBlox rx(&stream);
    size_t epoch = 0;
    int compared = 0, phases = 0;
    rx.m_callback = [&](gnss_msg_t code, void* data, void*) {
        if (code != GNSS_MSG_OBS) return;
        ASSERT_LT(epoch, golden.size());
        const _gps_data& d = *static_cast<const _gps_data*>(data);
        const GoldenEpoch& g = golden[epoch++];
        EXPECT_EQ(d.week, g.week);
        EXPECT_NEAR(d.tow, g.tow, 1e-6);
        int held = 0;
        for (int k = 0; k < d.obs.count; ++k) held += d.obs.data[k].prn > 0;
        EXPECT_EQ(held, static_cast<int>(g.sats.size())) << "epoch " << g.tow;
        for (const GoldenSat& s : g.sats) {
            const gnss_obs_sat_t* slot = nullptr;
            for (int k = 0; k < d.obs.count; ++k)
                if (d.obs.data[k].prn == s.prn) slot = &d.obs.data[k];
            ASSERT_TRUE(slot) << "G" << s.prn << " at " << g.tow;
            const double want[4] = {s.c1, s.l1, s.c2, s.l2};
            // RINEX phase is the negated carrier phase of the record; three decimals in the file.
            const double have[4] = {slot->freq[0].pr, -slot->freq[0].cp, slot->freq[1].pr, -slot->freq[1].cp};
            for (int f = 0; f < 4; ++f) {
                if (std::isnan(want[f])) continue;
                EXPECT_NEAR(have[f], want[f], 0.0006) << "G" << s.prn << " field " << f << " at " << g.tow;
                ++compared;
                phases += f % 2;
            }
        }
    };
    replay(rx, stream);
    EXPECT_EQ(epoch, epochs);
    EXPECT_EQ(compared, values);
    EXPECT_GT(phases, 0);
}

TEST(UBloxRecordings, F9pRawMeasurementsMatchConvbin) {
    compareWithConvbin("gpsd_ublox-zed-f9p_hpg1.11.log", 654, 6572);
}

TEST(UBloxRecordings, RawxRecordingMatchesConvbin) {
    compareWithConvbin("pyubx2_pygpsdata-RXMRAWX.log", 14, 87);
}

TEST(UBloxRecordings, LegacyMessagesAreIgnoredWithoutError) {
    MemoryStream stream(recording("ubx/rtklib_ubx_20080526.ubx"), false);
    ASSERT_GT(stream.size(), 0) << "missing recording ubx/rtklib_ubx_20080526.ubx";
    UBlox rx(&stream);
    int calls = 0;
    rx.m_callback = [&](gnss_msg_t, void*, void*) { ++calls; };
    const std::map<int, int> results = replay(rx, stream);
    EXPECT_EQ(calls, 0);
    // RXM-RAW 242 and RXM-SFRB 842, minus a frame cut by the end of the recording at most.
    EXPECT_GE(results.at(GNSS_MSG_OTHER), 1083);
}

// GPS seconds of week of a gpsd TPV time "YYYY-MM-DDTHH:MM:SS.sssZ" (UTC).
double towOf(const std::string& text, int* week) {
    double ep[6] = {};
    std::sscanf(text.c_str(), "%lf-%lf-%lfT%lf:%lf:%lf", &ep[0], &ep[1], &ep[2], &ep[3], &ep[4], &ep[5]);
    return time2gpstime(utc2gpstime(epoch2time(ep)), week);
}

double jsonNumber(const std::string& line, const std::string& key) {
    const size_t at = line.find("\"" + key + "\":");
    if (at == std::string::npos) return NAN;
    return std::stod(line.substr(at + key.size() + 3));
}

struct Tpv {
    int week;
    double tow, x, y, z;
};

std::vector<Tpv> loadTpv(const std::string& chk) {
    std::ifstream in(std::string(CORVANE_SHARED_DATA) + "/ubx/" + chk);
    EXPECT_TRUE(in) << chk;
    std::vector<Tpv> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("\"class\":\"TPV\"") == std::string::npos) continue;
        const size_t t = line.find("\"time\":\"");
        Tpv p;
        p.tow = towOf(line.substr(t + 8), &p.week);
        p.x = jsonNumber(line, "ecefx");
        p.y = jsonNumber(line, "ecefy");
        p.z = jsonNumber(line, "ecefz");
        out.push_back(p);
    }
    return out;
}

// Positions reported with a code, by epoch time, compared with gpsd's TPV of the same second.
void comparePositions(const std::string& log, gnss_msg_t code, double tolerance, int expected,
                      const double day[6], int errors = 0) {
    const std::vector<Tpv> tpv = loadTpv(log + ".chk");
    ASSERT_FALSE(tpv.empty());
    ClockGuard clock(day);
    MemoryStream stream(recording("ubx/" + log), true);
    ASSERT_GT(stream.size(), 0);
    UBlox rx(&stream);
    int matched = 0;
    rx.m_callback = [&](gnss_msg_t c, void* data, void*) {
        if (c != code) return;
        const _gps_data& d = *static_cast<const _gps_data*>(data);
        EXPECT_TRUE(d.posValid);
        for (const Tpv& p : tpv) {
            if (p.week != d.week || std::fabs(p.tow - d.tow) > 1e-3) continue;
            EXPECT_NEAR(d.pos[0], p.x, tolerance) << d.tow;
            EXPECT_NEAR(d.pos[1], p.y, tolerance) << d.tow;
            EXPECT_NEAR(d.pos[2], p.z, tolerance) << d.tow;
            ++matched;
        }
    };
    replay(rx, stream, errors);
    EXPECT_EQ(matched, expected) << log;
}

TEST(UBloxRecordings, HighPrecisionPositionsMatchGpsd) {
    const double day[6] = {2019, 4, 22, 21, 19, 0};
    // gpsd prints the high-precision ECEF with four decimals (0.1 mm).
    comparePositions("gpsd_ublox-zed-f9p-hp.log", GNSS_MSG_HPPOS, 0.5e-4 + 1e-9, 28, day);
    // NAV-POSECEF of the same epochs, in centimetres.
    comparePositions("gpsd_ublox-zed-f9p-hp.log", GNSS_MSG_POS, 0.005 + 0.5e-4, 28, day);
}

TEST(UBloxRecordings, EcefPositionsAndSubframesOfOtherSystems) {
    const double day[6] = {2020, 6, 10, 21, 27, 0};
    // One GPS subframe 3 (G25) arrives before its subframes 1 and 2: the subframe error.
    comparePositions("gpsd_ublox-zed-f9p-sfrbx.log", GNSS_MSG_POS, 0.5e-4 + 1e-9, 18, day, 1);
    MemoryStream stream(recording("ubx/gpsd_ublox-zed-f9p-sfrbx.log"), true);
    UBlox rx(&stream);
    int ephemerides = 0;
    rx.m_callback = [&](gnss_msg_t c, void*, void*) { ephemerides += c == GNSS_MSG_EPH; };
    replay(rx, stream, 1);
    EXPECT_EQ(ephemerides, 0);  // the recording's subframes are GLONASS, Galileo and BeiDou
}

// Every byte of a recording through the reader thread's one-byte step (the stream read straight
// into the frame for most bytes) and through the framer fed one byte at a time by the buffer entry:
// byte for byte the same status, and the same callbacks and console text in the end.
struct ByteSteps {
    std::vector<int> statuses;       // one per byte
    std::vector<std::string> calls;  // callback code and the epoch time
    std::string console;             // standard output, then standard error
};

std::string callText(gnss_msg_t code, void* data) {
    std::ostringstream s;
    s.precision(17);
    s << code;
    if (code == GNSS_MSG_OBS || code == GNSS_MSG_POS || code == GNSS_MSG_HPPOS) {
        const auto& d = *static_cast<const _gps_data*>(data);
        s << ' ' << d.week << ' ' << d.tow << ' ' << d.obs.count << ' ' << d.pos[0] << ' ' << d.pos[2];
    }
    return s.str();
}

// Every byte through the driver's one-byte step, from a stream that hands out one byte per read
// (chunk 0) or from a link whose one-byte reads are served in line from chunks of received bytes.
// The error lines' clock stands still: the first line of each kind, and the counts of the others
// said when the driver ends.
ByteSteps oneByteStep(const std::vector<uint8_t>& bytes, size_t chunk = 0) {
    ByteSteps r;
    MemoryStream memory(bytes, true);
    HeldLink link(bytes, chunk == 0 ? 1 : chunk);
    Stream& stream = chunk == 0 ? static_cast<Stream&>(memory) : link;
    platform::ManualClock clock;
    const auto c = capture([&] {
        UBlox rx(&stream);
        rx.setClock(&clock);
        rx.m_callback = [&r](gnss_msg_t code, void* data, void*) { r.calls.push_back(callText(code, data)); };
        for (size_t i = 0; i < bytes.size(); ++i) r.statuses.push_back(rx.process());
    });
    EXPECT_EQ(stream.available(), 0);  // one byte per step
    r.console = c.out + c.err;
    return r;
}

ByteSteps framerBytes(std::vector<uint8_t> bytes) {
    ByteSteps r;
    platform::ManualClock clock;
    const auto c = capture([&] {
        UBlox rx(nullptr);
        rx.setClock(&clock);
        rx.m_callback = [&r](gnss_msg_t code, void* data, void*) { r.calls.push_back(callText(code, data)); };
        for (uint8_t& b : bytes) r.statuses.push_back(rx.process(&b, 1));
    });
    r.console = c.out + c.err;
    return r;
}

TEST(UBloxRecordings, OneByteStepMatchesTheFramerByteForByte) {
    const double day[6] = {2021, 4, 28, 12, 0, 0};
    ClockGuard clock(day);
    const char* names[] = {"gpsd_ublox-zed-f9p_hpg1.11.log", "gpsd_ublox-glo.log",
                           "rtklib_ubx_20080526.ubx",        "gpsd_ublox-zed-f9p-hp.log",
                           "gpsd_ublox-zed-f9p-sfrbx.log",   "pyubx2_pygpsdata-RXMRAWX.log"};
    for (const char* name : names) {
        const std::vector<uint8_t> clean = recording(std::string("ubx/") + name);
        ASSERT_FALSE(clean.empty()) << "missing recording ubx/" << name;
        // The recording as it is, and with one byte in 300 changed: broken checksums, lengths beyond
        // the limit, cut sentences and frames, false sync bytes.
        std::vector<uint8_t> damaged = clean;
        uint32_t seed = 2026;
        for (size_t i = 0; i < damaged.size(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            if (seed % 300 == 0) damaged[i] = static_cast<uint8_t>(seed >> 24);
        }
        for (const std::vector<uint8_t>* bytes :
             {&clean, static_cast<const std::vector<uint8_t>*>(&damaged)}) {
            const ByteSteps framer = framerBytes(*bytes);
            // Chunks of received bytes: one byte, a few (frames cut everywhere), a socket's read.
            for (size_t chunk : {0, 1, 5, 4096}) {
                SCOPED_TRACE(chunk);
                const ByteSteps ours = oneByteStep(*bytes, chunk);
                ASSERT_EQ(ours.statuses.size(), framer.statuses.size()) << name;
                for (size_t i = 0; i < ours.statuses.size(); ++i)
                    ASSERT_EQ(ours.statuses[i], framer.statuses[i]) << name << " byte " << i;
                EXPECT_EQ(ours.calls, framer.calls) << name;
                EXPECT_EQ(ours.console, framer.console) << name;
                // Something was completed: frames, sentences or errors.
                EXPECT_GT(
                    std::count_if(ours.statuses.begin(), ours.statuses.end(), [](int r) { return r != 0; }),
                    10)
                    << name;
            }
        }
    }
}

}  // namespace
