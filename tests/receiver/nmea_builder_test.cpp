// NMEA conversions and formatters, and GGA sentences: the builder's text against sentences formatted
// by coreutils printf with a Python XOR checksum, decoded back by gpsd's gpsdecode and by our parser.
#include "receiver/nmea_builder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/captured_output.h"
#include "receiver/nmea.h"
#include "receiver/ublox_test_support.h"

namespace {

using corvane_test::capture;
using ubx_test::ClockGuard;
using ubx_test::MemoryStream;

// Packed numbers hold their parts as decimal digit pairs: 123456.75 is 12:34:56.75, and 170524 is
// day 17, month 05, year 24, read as 2024.
TEST(NmeaConversions, PackedNotations) {
    int h = 0, m = 0, y = 0, mo = 0, d = 0;
    double s = 0;
    NanoNMEA::toTime(123456.75, h, m, s);
    EXPECT_EQ(h, 12);
    EXPECT_EQ(m, 34);
    EXPECT_NEAR(s, 56.75, 1e-9);
    NanoNMEA::toDate(170524, y, mo, d);
    EXPECT_EQ(y, 2024);
    EXPECT_EQ(mo, 5);
    EXPECT_EQ(d, 17);
    EXPECT_EQ(NanoNMEA::toUTC(1, 2, 3.5), 10203.5);

    // One packed angle with the values its conversions must give. The degrees sit above the last
    // two integer digits: 3723.456 is 37 degrees and 23.456 minutes.
    struct Case {
        double dmm;
        char hemisphere;
        double dd;   // signed decimal degrees
        // The minute fraction becomes seconds: 0.456 * 60 = 27.36, so 3723.456 gives 372327.36.
        double dms;  // ddmmss.sss
    };
    // Either letter case is accepted, S and W turn the sign negative, and any other letter such as
    // 'x' gives 0 degrees. The last form has no hemisphere, so its value is the same across the
    // 3723.456 rows.
    const Case cases[] = {
        {3723.456, 'N', 37.0 + 23.456 / 60, 372327.36},
        {3723.456, 's', -(37.0 + 23.456 / 60), 372327.36},
        {12345.678, 'W', -(123.0 + 45.678 / 60), 1234540.68},
        {12345.678, 'e', 123.0 + 45.678 / 60, 1234540.68},
        {3723.456, 'x', 0.0, 372327.36},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(NanoNMEA::dmmToDD(c.dmm, c.hemisphere), c.dd, 1e-12) << c.dmm << c.hemisphere;
        EXPECT_NEAR(NanoNMEA::dmmToDMS(c.dmm), c.dms, 1e-8) << c.dmm;
        // Without a hemisphere the result is the unsigned angle. The 'x' row expects 0 above, so
        // its true angle is put in here; this holds only while every row with dd == 0 uses
        // 3723.456.
        EXPECT_NEAR(NanoNMEA::dmmToDD(c.dmm), std::fabs(c.dd == 0 ? 37.0 + 23.456 / 60 : c.dd), 1e-12);
    }
    int dd = 0;
    double mm = 0;
    NanoNMEA::dmmToDMM(12345.678, dd, mm);
    EXPECT_EQ(dd, 123);
    EXPECT_NEAR(mm, 45.678, 1e-9);
    // The sign survives this conversion: -37.5 is 37 degrees 30 minutes, packed as 3730 and
    // negated.
    EXPECT_EQ(NanoNMEA::ddToDMM(-37.5), -3730.0);
    EXPECT_EQ(NanoNMEA::ddToDMM(127.25), 12715.0);
}

// The two-argument form takes seconds of the GPS week and the leap seconds to subtract, then keeps
// only the time of day. 5 - 19 = -14 must wrap to 23:59:46 rather than come out negative.
TEST(NmeaConversions, TimesOfDay) {
    EXPECT_NEAR(NanoNMEA::toUTC(5.0, 19), 235946.0, 1e-9);  // previous UTC day
    EXPECT_NEAR(NanoNMEA::toUTC(19.0, 19), 0.0, 1e-9);
    EXPECT_NEAR(NanoNMEA::toUTC(18.0, 18), 0.0, 1e-9);
    // 163179 - 18 = 163161; less one whole day of 86400 that leaves 76761 s, which is 21 h 19 min
    // 21 s.
    EXPECT_NEAR(NanoNMEA::toUTC(163179.0, 18), 211921.0, 1e-9);  // Monday 21:19:21 UTC
    const double ep[6] = {2019, 4, 12, 1, 2, 3.25};
    ClockGuard clock(ep);
    EXPECT_NEAR(NanoNMEA::toUTC(), 10203.25, 0.5);  // the clock runs on after it was set
}

TEST(NmeaConversions, DisplayTexts) {
    struct Case {
        std::string got, want;
    };
    // \xC2\xB0 is the degree sign in UTF-8. Whole seconds are padded to two digits ("05") but
    // fractional ones are not ("5.25"). 10100 is 010100 with its leading zero lost, so day and
    // month must still come out as 1. Unlike hemispheres, mode letters are case sensitive: 'a' is
    // invalid.
    const Case cases[] = {
        {NanoNMEA::dmmToDMSString(3723.456, 'n'), "37\xC2\xB0 23' 27.360000\" N"},
        {NanoNMEA::dmmToDDString(3723.456, 's'), "37.390933\xC2\xB0 S"},
        {NanoNMEA::dmmToString(12345.678, 'w'), "123\xC2\xB0 45.678000' W"},
        {NanoNMEA::toDateTimeString(170524, 123456.7), "2024-05-17 12:34:56.7"},
        {NanoNMEA::toTimeString(123405.25), "12:34:5.25"},
        {NanoNMEA::toTimeString(123405.0), "12:34:05"},
        {NanoNMEA::toDateString(10100), "2000-01-01"},
        {NanoNMEA::toQualityString(0), "Fix not available or invalid"},
        {NanoNMEA::toQualityString(1), "Single point"},
        {NanoNMEA::toQualityString(2), "Pseudorange differential"},
        {NanoNMEA::toQualityString(3), "Unknown Quality Indicators"},
        {NanoNMEA::toQualityString(4), "RTK fixed ambiguity solution"},
        {NanoNMEA::toQualityString(5), "RTK floating ambiguity solution"},
        {NanoNMEA::toQualityString(6), "Dead reckoning mode"},
        {NanoNMEA::toQualityString(7), "Manual input mode (fixed position)"},
        {NanoNMEA::toQualityString(8), "Simulator mode"},
        {NanoNMEA::toQualityString(9), "WAAS (SBAS)"},
        {NanoNMEA::toQualityString(-1), "Unknown Quality Indicators"},
        {NanoNMEA::toSystemString(NanoNMEA::TALKER_GP), "GP: GPS only"},
        {NanoNMEA::toSystemString(NanoNMEA::TALKER_GL), "GL: GLONASS only"},
        {NanoNMEA::toSystemString(NanoNMEA::TALKER_GA), "GA: Galileo only"},
        {NanoNMEA::toSystemString(NanoNMEA::TALKER_GB), "GB/BD: BeiDou Only"},
        {NanoNMEA::toSystemString(NanoNMEA::TALKER_GQ), "GQ: QZSS only"},
        {NanoNMEA::toSystemString(NanoNMEA::TALKER_GI), "GI: NavIC Only"},
        {NanoNMEA::toSystemString(NanoNMEA::TALKER_GN), "GN: GPS and GLONASS"},
        {NanoNMEA::toSystemString(NanoNMEA::TALKER_NONE), "unknown satellite system"},
        {NanoNMEA::toSystemString(static_cast<NanoNMEA::system_t>(8)), "unknown satellite system"},
        {NanoNMEA::toPositioningSystemModeString('A'), "Autonomous"},
        {NanoNMEA::toPositioningSystemModeString('D'), "Differential"},
        {NanoNMEA::toPositioningSystemModeString('E'), "Estimated (dead reckoning) mode"},
        {NanoNMEA::toPositioningSystemModeString('M'), "Manual input"},
        {NanoNMEA::toPositioningSystemModeString('N'), "Data not valid"},
        {NanoNMEA::toPositioningSystemModeString('a'), "Invalid positioning system mode"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

// ---- GGA sentences --------------------------------------------------------------------------

struct GoldenSentence {
    std::string fields;    // the case as written in the file
    std::string sentence;  // without CR LF
    double lat, lon, alt;  // gpsdecode's reading (NaN without a fix)
};

// Reads one case per line in the form "fields | sentence | lat lon alt", skipping blank lines and
// lines starting with '#'. Both separators must be present on a data line.
std::vector<GoldenSentence> loadSentences() {
    std::ifstream in(std::string(CORVANE_TEST_DATA) + "/gga_sentences.txt");
    // ASSERT_TRUE cannot be used in a function that returns a value. With the file missing, the
    // loop reads nothing and the caller's check of the count stops the test.
    EXPECT_TRUE(in) << "missing gga_sentences.txt";
    std::vector<GoldenSentence> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        // The separator is three characters long, hence the a + 3 and b + 3 offsets that follow.
        const size_t a = line.find(" | "), b = line.find(" | ", a + 3);
        GoldenSentence g;
        g.fields = line.substr(0, a);
        g.sentence = line.substr(a + 3, b - a - 3);
        std::istringstream gs(line.substr(b + 3));
        std::string v[3];
        gs >> v[0] >> v[1] >> v[2];
        double* f[3] = {&g.lat, &g.lon, &g.alt};
        for (int k = 0; k < 3; ++k) *f[k] = v[k] == "nan" ? NAN : std::stod(v[k]);
        out.push_back(g);
    }
    return out;
}

// The GGA record our parser reads from a sentence.
NanoNMEA::gga_t parseBack(const std::string& sentence) {
    NanoNMEA parser;
    NanoNMEA::gga_t gga;
    bool seen = false;
    // The callback fills the two locals by reference, so the record outlives the call. The void
    // pointer may be cast only after the type has been checked.
    parser.m_callback = [&](NanoNMEA::system_t, NanoNMEA::msg_t type, void* record, void*) {
        if (type == NanoNMEA::NMEA_GGA) {
            gga = *static_cast<NanoNMEA::gga_t*>(record);
            seen = true;
        }
        return true;
    };
    // The stored sentences lack their line ending, and it is put back before the parser is fed one
    // character at a time.
    const std::string text = sentence + "\r\n";
    for (char c : text) parser.process(c);
    EXPECT_TRUE(seen) << sentence;
    return gga;
}

// Each case goes through one of the builder's forms; its text is compared byte for byte, then the
// position is checked against gpsdecode's reading and our own parser's.
TEST(NanoNMEABuilder, SentencesMatchPrintfAndDecodeToTheirPosition) {
    const std::vector<GoldenSentence> golden = loadSentences();
    // The exact count keeps a missing or shortened file from passing with an empty loop. Change it
    // when cases are added or removed.
    ASSERT_EQ(golden.size(), 11u);
    MemoryStream out1, out2;
    NanoNMEABuilder b;
    b.m_output = &out1;
    b.m_output2 = &out2;
    // Collects every returned sentence in order, to compare with what both outputs received.
    std::string written;
    for (const GoldenSentence& g : golden) {
        std::istringstream fs(g.fields);
        std::string kind;
        fs >> kind;
        NanoNMEABuilder::sentence_t s{nullptr, 0};
        double inLat = 0, inLon = 0, inAlt = 0;  // the position the sentence must carry, degrees
        // A leading "R" means the line spells out a whole record; any other word means a position
        // in degrees with time of week.
        if (kind == "R") {
            int talker = 0, hasSep = 0, hasDiff = 0;
            NanoNMEABuilder::gga_t gga;
            std::string station;
            fs >> talker >> gga.time >> gga.lat >> gga.ns >> gga.lon >> gga.ew >> gga.quality >> gga.numSV >>
                gga.hdop >> gga.alt >> gga.sep >> hasSep >> hasDiff >> gga.age >> station;
            gga.hasSeparation = hasSep != 0;
            gga.hasDifferential = hasDiff != 0;
            // A station beginning with a digit is set as a number, anything else as text. The cast
            // is needed because isdigit is undefined for negative char values.
            if (std::isdigit(static_cast<unsigned char>(station[0])))
                gga.setStationNumber(std::stoi(station));
            else
                gga.setStationText(station.c_str());
            b.m_system = static_cast<NanoNMEA::system_t>(talker);
            s = b.build(gga);
            // Record cases hold packed angles, so they are converted to signed degrees for the
            // checks shared with the other branch.
            inLat = NanoNMEA::dmmToDD(gga.lat, gga.ns);
            inLon = NanoNMEA::dmmToDD(gga.lon, gga.ew);
            inAlt = gga.alt;
        } else {
            double tow = 0, hdop = 0, a = 0, c = 0;
            int q = 0, nsv = 0;
            fs >> tow >> inLat >> inLon >> inAlt >> q >> nsv >> hdop;
            // One builder serves all cases, so the talker left by an earlier record case has to be
            // reset.
            b.m_system = NanoNMEA::TALKER_GP;
            // The last two numbers are optional. If either cannot be read, the shorter overload is
            // called.
            if (fs >> a >> c)
                s = b.build(tow, inLat, inLon, inAlt, q, nsv, hdop, a, c);
            else
                s = b.build(tow, inLat, inLon, inAlt, q, nsv, hdop);
        }
        // Stops here on null, since the std::string built next would read through the pointer.
        ASSERT_NE(s.first, nullptr);
        EXPECT_EQ(std::string(s.first, s.second), g.sentence + "\r\n") << g.fields;
        // The returned pointer refers to the builder's own buffer, which the next build reuses, so
        // the text has to be copied before then, as the next line does.
        EXPECT_EQ(s.first, b.m_buffer);
        written += std::string(s.first, s.second);
        if (!std::isnan(g.lat)) {
            EXPECT_NEAR(g.lat, inLat, 1e-7) << g.fields;
            // Longitudes are compared modulo a full turn: 181 and -179 differ by 360, and the
            // remainder is 0.
            EXPECT_NEAR(std::remainder(g.lon - inLon, 360.0), 0.0, 1e-7) << g.fields;
            EXPECT_NEAR(g.alt, inAlt, 1e-3) << g.fields;
        }
        if (g.sentence.compare(1, 2, "xx") == 0) continue;  // no talker: our parser refuses it
        const NanoNMEA::gga_t back = parseBack(g.sentence);
        EXPECT_NEAR(NanoNMEA::dmmToDD(back.lat, back.ns), inLat, 1e-7) << g.fields;
        EXPECT_NEAR(std::remainder(NanoNMEA::dmmToDD(back.lon, back.ew) - inLon, 360.0), 0.0, 1e-7)
            << g.fields;
        EXPECT_NEAR(back.alt, inAlt, 1e-3) << g.fields;
    }
    EXPECT_EQ(out1.m_written, written);
    EXPECT_EQ(out2.m_written, written);
}

TEST(NanoNMEABuilder, UpdateFromDegrees) {
    const double ep[6] = {2019, 4, 12, 1, 2, 3};
    ClockGuard clock(ep);
    NanoNMEABuilder b;
    NanoNMEABuilder::gga_t g;
    // Values left over from earlier use, set so the checks below can show that update clears them.
    g.age = 9;
    g.hasSeparation = true;
    b.update(g, -37.5, 127.25, 12.5, 4, 11, 0.9);
    // The record keeps magnitude and hemisphere apart: -37.5 becomes 3730.0 with 'S', not a
    // negative number.
    EXPECT_EQ(g.lat, 3730.0);
    EXPECT_EQ(g.ns, 'S');
    EXPECT_EQ(g.lon, 12715.0);
    EXPECT_EQ(g.ew, 'E');
    EXPECT_NEAR(g.time, 10203.0, 0.5);
    EXPECT_EQ(g.quality, 4);
    EXPECT_EQ(g.numSV, 11);
    EXPECT_EQ(g.alt, 12.5);
    EXPECT_EQ(g.age, 0);
    EXPECT_FALSE(g.hasSeparation);
    EXPECT_FALSE(g.hasDifferential);
    // Exactly zero counts as south and west; only positive values give 'N' and 'E'.
    b.update(g, 0.0, 0.0, 0, 1, 5, 1);
    EXPECT_EQ(g.ns, 'S');
    EXPECT_EQ(g.ew, 'W');
    // The degree forms take the time from the clock.
    // (the clock runs on after it was set: allow half a second for a loaded machine)
    const auto s = b.build(-37.5, 127.25, 100.0, 1, 8, 1.0);
    // "$GPGGA," fills characters 0 to 6 and the time 7 to 16, so 7 to 10 are hhmm, the seconds
    // start at 11 and the comma is at 17. Only the seconds are compared with a tolerance.
    const std::string head(s.first, 18);
    EXPECT_EQ(head.substr(0, 11), "$GPGGA,0102");
    EXPECT_EQ(head[17], ',');
    EXPECT_NEAR(std::stod(head.substr(11, 6)), 3.0, 0.5) << head;
}

TEST(NanoNMEABuilder, RefusedRecords) {
    MemoryStream out;
    NanoNMEABuilder b;
    b.m_output = &out;
    NanoNMEABuilder::gga_t g;
    const unsigned char bad[4] = {0xD0, 0x07, 0x00, 0x01};  // neither 0..1023 nor letters and digits
    std::memcpy(g.stationId, bad, 4);
    // Starts with a null pointer and length 1, so the checks prove that a refusal returns a
    // non-null empty string of length 0.
    NanoNMEABuilder::sentence_t s{nullptr, 1};
    auto c = capture([&] { s = b.build(g); });
    EXPECT_EQ(c.out, "NanoNMEABuilder::build: not valid station ID\n");
    EXPECT_EQ(s.second, 0u);
    EXPECT_STREQ(s.first, "");
    EXPECT_EQ(out.m_writes, 0);

    // A sentence that would exceed 255 characters.
    g = NanoNMEABuilder::gga_t{};
    // The fresh record drops the bad station ID, so the length check is reached. Written out in
    // full, 1e200 alone takes 201 digits before the point, and the other fields push the sentence
    // past 255.
    g.hdop = 1e200;
    c = capture([&] { s = b.build(g); });
    EXPECT_EQ(c.out, "NanoNMEABuilder::build: sentence longer than 255 characters\n");
    EXPECT_EQ(s.second, 0u);
    EXPECT_STREQ(s.first, "");
    // g still carries the huge hdop here, and the first extra argument is oversized as well. The
    // overload must refuse in the same way and write nothing.
    c = capture([&] { s = b.build(g, 1e250, 1.0); });
    EXPECT_EQ(s.second, 0u);
    EXPECT_EQ(out.m_writes, 0);

    // Without outputs the sentence is only returned.
    NanoNMEABuilder quiet;
    // This also shows that a default record is valid as it stands, station ID included.
    EXPECT_GT(quiet.build(NanoNMEABuilder::gga_t{}).second, 0u);
}

}  // namespace
