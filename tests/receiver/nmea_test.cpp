// NMEA sentence parser: framing, checksum, talkers, the seven sentence readers, GSV sets, the stream
// reader, and real receiver output against what gpsd decoded from the same files.
#include "receiver/nmea.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "engine/captured_output.h"
#include "receiver/scripted_stream.h"

namespace {

using corvane_test::capture;
using corvane_test::ScriptedStream;

// A whole sentence: "$" body "*" checksum (two upper-case digits) CR LF, checksum by plain XOR.
std::string sentence(const std::string& body) {
    // The sum covers the bytes between "$" and "*", neither of them included. An int holds it
    // because "%02X" takes an int-sized argument.
    int x = 0;
    // Without the cast a byte of 0x80 or above could be sign-extended, and the printed sum would
    // grow past two digits.
    for (char c : body) x ^= static_cast<unsigned char>(c);
    char tail[8];
    // The text takes six bytes: "*", two digits, CR, LF and the NUL, so the array of eight is
    // enough.
    std::snprintf(tail, sizeof tail, "*%02X\r\n", x);
    return "$" + body + tail;
}

// Feeds text to a parser and returns the result of the last character.
int feed(NanoNMEA& p, const std::string& text) {
    // An empty text gives 0. When the text holds several sentences the results of the earlier ones
    // are lost, so tests that need them look at the recorded calls or feed one sentence at a time.
    int r = 0;
    for (char c : text) r = p.process(c);
    return r;
}

// One callback invocation, without its record. The order and number of these show what was
// delivered, apart from what process() returned.
struct Delivery {
    NanoNMEA::system_t system;
    NanoNMEA::msg_t type;
};

// A parser whose callback records every delivery and keeps a copy of the last record of each type.
struct Recorder {
    NanoNMEA parser;
    std::vector<Delivery> calls;
    NanoNMEA::gga_t gga;
    NanoNMEA::gll_t gll;
    NanoNMEA::gsv_t gsv;
    NanoNMEA::gsa_t gsa;
    NanoNMEA::gst_t gst;
    NanoNMEA::grs_t grs;
    NanoNMEA::rmc_t rmc;
    Recorder() {
        // The callback holds the address of this Recorder, so a copied or moved one would have a
        // parser that still writes into the original. The tests construct it in place and leave it
        // there.
        parser.m_callback = [this](NanoNMEA::system_t s, NanoNMEA::msg_t t, void* rec, void*) {
            calls.push_back({s, t});
            // The record arrives as a void pointer, so the type tag alone decides the cast.
            // Copying the record lets a test read it after the call, and lets a later sentence of
            // the same type replace it.
            switch (t) {
                case NanoNMEA::NMEA_GGA:
                    gga = *static_cast<NanoNMEA::gga_t*>(rec);
                    break;
                case NanoNMEA::NMEA_GLL:
                    gll = *static_cast<NanoNMEA::gll_t*>(rec);
                    break;
                case NanoNMEA::NMEA_GSV:
                    gsv = *static_cast<NanoNMEA::gsv_t*>(rec);
                    break;
                case NanoNMEA::NMEA_GSA:
                    gsa = *static_cast<NanoNMEA::gsa_t*>(rec);
                    break;
                case NanoNMEA::NMEA_GST:
                    gst = *static_cast<NanoNMEA::gst_t*>(rec);
                    break;
                case NanoNMEA::NMEA_GRS:
                    grs = *static_cast<NanoNMEA::grs_t*>(rec);
                    break;
                case NanoNMEA::NMEA_RMC:
                    rmc = *static_cast<NanoNMEA::rmc_t*>(rec);
                    break;
                // Other types, such as NMEA_EOS at the end of a stream, are listed in calls but
                // have no record to copy.
                default:
                    break;
            }
            return false;
        };
    }
};

// Widely published example sentences and their fields.
TEST(NanoNMEA, PublishedExampleSentences) {
    // The sentences below share one parser, so its stored type carries over from one to the next;
    // the last check of this test depends on that.
    Recorder r;
    // 2 is the result for a sentence that was read and delivered, -1 the result for one that was
    // refused.
    EXPECT_EQ(feed(r.parser, "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n"), 2);
    // Time and position stay in the sentence's own notation: 123519 is 12:35:19 as one number, and
    // 4807.038 is 48 degrees 7.038 minutes.
    EXPECT_EQ(r.gga.time, 123519);
    EXPECT_EQ(r.gga.lat, 4807.038);
    EXPECT_EQ(r.gga.ns, 'N');
    EXPECT_EQ(r.gga.lon, 1131.0);
    EXPECT_EQ(r.gga.ew, 'E');
    EXPECT_EQ(r.gga.quality, 1);
    EXPECT_EQ(r.gga.numSV, 8);
    EXPECT_EQ(r.gga.hdop, 0.9);
    EXPECT_EQ(r.gga.alt, 545.4);
    EXPECT_EQ(r.gga.altUnit, 'M');
    EXPECT_EQ(r.gga.sep, 46.9);
    EXPECT_EQ(r.gga.sepUnit, 'M');
    // Both fields are empty here. The age falls back to 0 but the station to -1, because 0000 is a
    // station number that can really be sent.
    EXPECT_EQ(r.gga.age, 0);
    EXPECT_EQ(r.gga.stationId, -1);
    EXPECT_FALSE(r.gga.stationValid);
    EXPECT_TRUE(r.gga.separationValid);
    EXPECT_EQ(r.parser.m_type, NanoNMEA::NMEA_GGA);
    EXPECT_EQ(r.parser.m_system, NanoNMEA::TALKER_GP);
    // The parser also keeps the latest position in members of its own, beside the record given to
    // the callback.
    EXPECT_EQ(r.parser.m_latitude, 4807.038);
    EXPECT_EQ(r.parser.m_altitude, 545.4);
    EXPECT_EQ(r.parser.m_ew, 'E');
    ASSERT_TRUE(std::holds_alternative<NanoNMEA::gga_t>(r.parser.m_result));

    // RMC without its mode field: the mode stays unset instead of taking a checksum digit.
    EXPECT_EQ(feed(r.parser, "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n"), 2);
    EXPECT_EQ(r.rmc.time, 123519);
    EXPECT_EQ(r.rmc.status, 'A');
    EXPECT_EQ(r.rmc.speed, 22.4);
    EXPECT_EQ(r.rmc.course, 84.4);
    EXPECT_EQ(r.rmc.date, 230394);
    EXPECT_EQ(r.rmc.magVar, 3.1);
    EXPECT_EQ(r.rmc.magVarDir, 'W');
    EXPECT_EQ(r.rmc.mode, 0);
    EXPECT_EQ(r.parser.m_type, NanoNMEA::NMEA_RMC);

    EXPECT_EQ(feed(r.parser, "$GPGLL,4916.45,N,12311.12,W,225444,A*31\r\n"), 2);
    EXPECT_EQ(r.gll.lat, 4916.45);
    EXPECT_EQ(r.gll.ns, 'N');
    EXPECT_EQ(r.gll.lon, 12311.12);
    EXPECT_EQ(r.gll.ew, 'W');
    EXPECT_EQ(r.gll.time, 225444);
    EXPECT_EQ(r.gll.status, 'A');
    EXPECT_EQ(r.gll.mode, 0);
    // One more comma than in the sentence before it, so an empty mode field instead of none. The
    // comma is 0x2C, which turns the checksum 0x31 into 0x1D.
    EXPECT_EQ(feed(r.parser, "$GPGLL,4916.45,N,12311.12,W,225444,A,*1D\r\n"), 2);
    EXPECT_EQ(r.gll.mode, 0);
    EXPECT_EQ(feed(r.parser, sentence("GPGLL,4916.45,N,12311.12,W,225444,A,D")), 2);
    EXPECT_EQ(r.gll.mode, 'D');

    EXPECT_EQ(feed(r.parser, "$GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1*39\r\n"), 2);
    EXPECT_EQ(r.gsa.mode, 'A');
    EXPECT_EQ(r.gsa.fixType, 3);
    // Seven of the twelve satellite fields are empty and are dropped, not stored as 0, so an index
    // in the list is not the field's position in the sentence.
    EXPECT_EQ(r.gsa.prns, (std::vector<int>{4, 5, 9, 12, 24}));
    EXPECT_FLOAT_EQ(r.gsa.pdop, 2.5f);
    EXPECT_FLOAT_EQ(r.gsa.hdop, 1.3f);
    EXPECT_FLOAT_EQ(r.gsa.vdop, 2.1f);
    EXPECT_EQ(r.gsa.systemId, 0);

    // The first of two sentences is accepted and delivered by itself, with the four satellites
    // collected so far out of the eight announced.
    EXPECT_EQ(feed(r.parser, "$GPGSV,2,1,08,01,40,083,46,02,17,308,41,12,07,344,39,14,22,228,45*75\r\n"), 2);
    EXPECT_EQ(r.gsv.numMsg, 2);
    EXPECT_EQ(r.gsv.msgNo, 1);
    EXPECT_EQ(r.gsv.numSV, 8);
    ASSERT_EQ(r.gsv.sats.size(), 4u);
    EXPECT_EQ(r.gsv.sats[3].prn, 14);
    EXPECT_EQ(r.gsv.sats[3].elevation, 22);
    EXPECT_EQ(r.gsv.sats[3].azimuth, 228);
    EXPECT_EQ(r.gsv.sats[3].snr, 45);
    EXPECT_EQ(r.parser.m_type, NanoNMEA::NMEA_GSA);  // an incomplete set changes nothing
}

TEST(NanoNMEA, GgaEdgeCases) {
    struct Case {
        std::string body;
        int age;
        int stationId;
        bool stationValid;
        bool timeNaN;
    };
    // An age of "1.2" is cut to 1, and "0012" is read as decimal 12. Station 0000 counts as valid;
    // 2000 is stored as sent but marked invalid.
    const Case cases[] = {
        {"GPGGA,", 0, -1, false, true},  // only the checksum follows
        {"GPGGA,123519,4807.038,N,01131.000,E,2,08,0.9,545.4,M,46.9,M,3,0000", 3, 0, true, false},
        {"GPGGA,123519,4807.038,N,01131.000,E,2,08,0.9,545.4,M,46.9,M,1.2,0012", 1, 12, true, false},
        {"GPGGA,123519,4807.038,N,01131.000,E,2,08,0.9,545.4,M,46.9,M,3,2000", 3, 2000, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // A new parser for each case, so that no field can keep a value from the case before.
        Recorder r;
        ASSERT_EQ(feed(r.parser, sentence(c.body)), 2);
        EXPECT_EQ(r.gga.age, c.age);
        EXPECT_EQ(r.gga.stationId, c.stationId);
        EXPECT_EQ(r.gga.stationValid, c.stationValid);
        // NaN is unequal even to itself, so the test compares the outcome of isnan with the flag
        // instead of comparing times.
        EXPECT_EQ(std::isnan(r.gga.time), c.timeNaN);
        // These two hold for the bare "GPGGA," as well, which carries neither a separation nor its
        // unit.
        EXPECT_TRUE(r.gga.separationValid);
        EXPECT_EQ(r.gga.sepUnit, 'M');
    }
}

TEST(NanoNMEA, FramingLimits) {
    Recorder r;
    // 256 characters with "$" and the line feed: parsed. One more: the overflow message.
    std::string body = "GPGST,1," + std::string(250 - 8, '0');
    // The body has 250 characters; "$", "*", two digits, CR and LF add six, which makes 256.
    std::string s = sentence(body);
    ASSERT_EQ(s.size(), 256u);
    EXPECT_EQ(feed(r.parser, s), 2);
    std::string longer = sentence(body + "0");
    ASSERT_EQ(longer.size(), 257u);
    // The last character fed is the 257th, the line feed, and it is the one that returns -1.
    auto c = capture([&] { return feed(r.parser, longer) == -1; });
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(c.err, "NMEA message length exceed 256. Reset....\n");
    // The overflow empties the buffer, so the parser is again looking for a start character.
    EXPECT_EQ(r.parser.m_length, 0);

    // Junk before the start is dropped; "!" starts a sentence; "$" inside a sentence is ordinary.
    EXPECT_EQ(r.parser.process('x'), 0);
    EXPECT_EQ(r.parser.process('!'), 1);
    // The "!" above opened a sentence. Emptying the buffer by hand closes it; otherwise the "$"
    // fed next would be taken as ordinary content.
    r.parser.m_length = 0;
    // A line feed right after the start does not end the sentence: the next one is absorbed and rejected.
    auto c2 = capture([&] { return feed(r.parser, "$\n" + sentence("GPGLL,1,N,2,E,3,A,A")) == -1; });
    EXPECT_TRUE(c2.ok);
    // The one delivery is the 256-character sentence at the top; neither the overlong nor the
    // absorbed one reached the callback.
    EXPECT_EQ(r.calls.size(), 1u);
}

TEST(NanoNMEA, ChecksumTalkersAndDispatch) {
    struct Case {
        std::string text;
        int result;
        // For a refused sentence TALKER_NONE means that the system is not compared at all.
        NanoNMEA::system_t system;
        std::string out;
        std::string err;
    };
    // The digit "G" is reported on standard output and counts as 0, so "*G1" is received as 0x1.
    // The reports print without padding, hence 0xa for "*0A". An unknown talker such as XX does
    // not stop delivery, while an unknown sentence such as GPXYZ is refused after its talker was
    // stored. The AIVDM case swaps "$" for "!", which the checksum does not cover.
    const Case cases[] = {
        {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*48\r\n", -1, NanoNMEA::TALKER_NONE,
         "", "Checksum Error : expected: 0x47, received: 0x48\n"},
        {"$GPGLL,1,N,2,E,3,A,A*0A\r\n", -1, NanoNMEA::TALKER_NONE, "",
         "Checksum Error : expected: 0x47, received: 0xa\n"},
        {"$GPGLL,4916.45,N,12311.12,W,225444,A,*1d\r\n", 2, NanoNMEA::TALKER_GP, "",
         ""},                                                                          // lower-case digits
        {"$GLGLL,4916.45,N,12311.12,W,225444,A\r\n", 2, NanoNMEA::TALKER_GL, "", ""},  // no "*": no test
        {"$GPGLL,4916.45,N,12311.12,W,225444,A,*G1\r\n", -1, NanoNMEA::TALKER_NONE, "hex2nibble: error\n",
         "Checksum Error : expected: 0x1d, received: 0x1\n"},
        {sentence("GNGGA,1,2,N,3,E,1,08,0.9,545.4,M,46.9,M,,"), 2, NanoNMEA::TALKER_GN, "", ""},
        {sentence("BDGSV,1,1,00"), 2, NanoNMEA::TALKER_GB, "", ""},
        {sentence("GAGST,1,2,3,4,5,6,7,8"), 2, NanoNMEA::TALKER_GA, "", ""},
        {sentence("XXRMC,1,A,2,N,3,E,4,5,6,7,E,A"), 2, NanoNMEA::TALKER_NONE, "", ""},
        {sentence("PUBX,00,1"), -1, NanoNMEA::TALKER_NONE, "", ""},
        {"!" + sentence("AIVDM,1,1,,A,13aEOK?P00PD2wVMdLDRhgvL289?,0").substr(1), -1, NanoNMEA::TALKER_NONE,
         "", ""},
        {sentence("GPXYZ,1"), -1, NanoNMEA::TALKER_GP, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Recorder r;
        int result = 0;
        auto cap = capture([&] { result = feed(r.parser, c.text); });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(cap.out, c.out);
        EXPECT_EQ(cap.err, c.err);
        // Here a sentence reaches the callback exactly when the result is 2. A GSV set with a
        // wrong count behaves differently, see GsvSets.
        EXPECT_EQ(r.calls.empty(), c.result != 2);
        if (c.result == 2 || c.system != NanoNMEA::TALKER_NONE) {
            EXPECT_EQ(r.parser.m_system, c.system);
        }
        // Accepted or refused, the end of a sentence leaves the buffer empty for the next one.
        EXPECT_EQ(r.parser.m_length, 0);
    }
}

TEST(NanoNMEA, GsaGstGrsReaders) {
    Recorder r;
    // Gives the stored type a known value other than GSA, so that the check after the next
    // sentence can show it was left alone.
    feed(r.parser, sentence("GPGGA,1,2,N,3,E,1,08,0.9,545.4,M,46.9,M,,"));
    // Fix type 1: mode and fix type only, the stored type unchanged.
    EXPECT_EQ(feed(r.parser, sentence("GNGSA,A,1,,,,,,,,,,,,,,,,1")), 2);
    EXPECT_EQ(r.gsa.mode, 'A');
    EXPECT_EQ(r.gsa.fixType, 1);
    EXPECT_TRUE(r.gsa.prns.empty());
    // The sentence ends in system id 1, but with fix type 1 the reader does not get that far and
    // the default stays.
    EXPECT_EQ(r.gsa.systemId, 0);
    EXPECT_EQ(r.parser.m_type, NanoNMEA::NMEA_GGA);
    // A system id after the DOPs.
    EXPECT_EQ(feed(r.parser, "$GNGSA,A,3,13,16,21,15,10,29,27,20,,,,,1.05,0.64,0.83,1*03\r\n"), 2);
    EXPECT_EQ(r.gsa.prns, (std::vector<int>{13, 16, 21, 15, 10, 29, 27, 20}));
    EXPECT_FLOAT_EQ(r.gsa.vdop, 0.83f);
    EXPECT_EQ(r.gsa.systemId, 1);
    EXPECT_EQ(r.parser.m_type, NanoNMEA::NMEA_GSA);

    EXPECT_EQ(feed(r.parser, sentence("GPGST,024603.00,3.2,6.6,4.7,47.3,5.8,5.6,22.0")), 2);
    // 024603.00 is 02:46:03; read as a number it loses its leading zero.
    EXPECT_EQ(r.gst.time, 24603.0);
    EXPECT_FLOAT_EQ(r.gst.rms, 3.2f);
    EXPECT_FLOAT_EQ(r.gst.orientation, 47.3f);
    EXPECT_FLOAT_EQ(r.gst.altError, 22.0f);
    EXPECT_EQ(r.parser.m_type, NanoNMEA::NMEA_GST);

    EXPECT_EQ(feed(r.parser, sentence("GPGRS,024603.00,1,-1.8,,0.7,,,,,,,,,-0.25,1,7")), 2);
    EXPECT_EQ(r.grs.mode, 1);
    // Empty residuals are dropped as well: -0.25 stands in the twelfth residual field but is the
    // third entry of the list.
    EXPECT_EQ(r.grs.residuals, (std::vector<float>{-1.8f, 0.7f, -0.25f}));
    EXPECT_EQ(r.grs.systemId, 1);
    EXPECT_EQ(r.grs.signalId, 7);
    EXPECT_EQ(feed(r.parser, sentence("GPGRS,024603.00,1,-1.8,,0.7,,,,,,,,,")), 2);
    EXPECT_EQ(r.grs.residuals.size(), 2u);
    // The system id 1 of the sentence before does not carry over when the field is absent.
    EXPECT_EQ(r.grs.systemId, 0);
    EXPECT_EQ(r.parser.m_type, NanoNMEA::NMEA_GRS);
}

TEST(NanoNMEA, SixteenDigitHexadecimalFieldsOfGsaAndGrs) {
    // Sentences of about 80 bytes whose hexadecimal fields hold 16 digits: read as the C library's
    // strtol reads them (saturated at the largest long, then converted to int), delivered like any
    // other. In the sanitizer build an overflow while reading them would stop the test.
    const int saturated = static_cast<int>(std::strtol("FFFFFFFFFFFFFFFF", nullptr, 16));
    Recorder r;
    EXPECT_EQ(feed(r.parser,
                   sentence("GNGSA,A,3,01,02,03,04,05,06,07,08,09,10,11,12,1.0,1.0,1.0,FFFFFFFFFFFFFFFF")),
              2);
    EXPECT_EQ(r.gsa.prns.size(), 12u);
    EXPECT_EQ(r.gsa.systemId, saturated);
    EXPECT_EQ(feed(r.parser,
                   sentence("GPGRS,024603.00,1,-1.8,,0.7,,,,,,,,,-0.25,FFFFFFFFFFFFFFFF,7FFFFFFFFFFFFFFF")),
              2);
    EXPECT_EQ(r.grs.residuals, (std::vector<float>{-1.8f, 0.7f, -0.25f}));
    EXPECT_EQ(r.grs.systemId, saturated);
    // This value fits a 64-bit long exactly and needs no saturation, yet its low 32 bits are the
    // same as those of the saturated one.
    EXPECT_EQ(r.grs.signalId, static_cast<int>(std::strtol("7FFFFFFFFFFFFFFF", nullptr, 16)));
}

TEST(NanoNMEA, GsvSets) {
    const std::string s1 = sentence("GPGSV,3,1,09,01,40,083,46,02,17,308,41,12,07,344,39,14,22,228,45");
    const std::string s2 = sentence("GPGSV,3,2,09,15,40,083,46,16,17,308,41,17,07,344,39,18,22,228,45");
    // The ninth satellite completes the announced count (4 + 4 + 1), and its signal strength is
    // left empty.
    const std::string s3 = sentence("GPGSV,3,3,09,19,05,010,");
    {
        Recorder r;
        EXPECT_EQ(feed(r.parser, s1), 2);
        EXPECT_EQ(feed(r.parser, s2), 2);
        // The stored type changes with the sentence that completes the set, not with the ones
        // leading up to it.
        EXPECT_NE(r.parser.m_type, NanoNMEA::NMEA_GSV);
        EXPECT_EQ(feed(r.parser, s3), 2);
        EXPECT_EQ(r.calls.size(), 3u);
        EXPECT_EQ(r.parser.m_type, NanoNMEA::NMEA_GSV);
        // The record grows from sentence to sentence, so the last delivery holds the satellites of
        // the whole set.
        ASSERT_EQ(r.gsv.sats.size(), 9u);
        EXPECT_EQ(r.gsv.sats[8].prn, 19);
        EXPECT_EQ(r.gsv.sats[8].azimuth, 10);
        EXPECT_EQ(r.gsv.sats[8].snr, 0);
        EXPECT_EQ(r.gsv.signalId, 0);
    }
    {  // the second sentence lost: the third restarts the list and fails its count
        Recorder r;
        feed(r.parser, s1);
        int result = 0;
        // Number 3 arrives where number 2 was due. The four satellites of the first sentence are
        // discarded and satellite 19 alone is counted against nine.
        auto c = capture([&] { result = feed(r.parser, s3); });
        EXPECT_EQ(result, -1);
        EXPECT_EQ(c.err, "GSV: num. satellite mismatch : expected 9, received:1\n");
        EXPECT_EQ(r.calls.size(), 2u);  // still delivered
        EXPECT_NE(r.parser.m_type, NanoNMEA::NMEA_GSV);
        // the next set is read normally
        EXPECT_EQ(feed(r.parser, s1 + s2 + s3), 2);
        EXPECT_EQ(r.parser.m_type, NanoNMEA::NMEA_GSV);
    }
    {  // a count that disagrees at the last sentence; a signal id after the satellites
        Recorder r;
        // Satellites take four fields apiece; the single field left after two of them is read as
        // the signal id.
        auto c = capture(
            [&] { return feed(r.parser, sentence("GPGSV,1,1,03,01,40,083,46,02,17,308,41,1")) == -1; });
        EXPECT_TRUE(c.ok);
        EXPECT_EQ(c.err, "GSV: num. satellite mismatch : expected 3, received:2\n");
        EXPECT_EQ(r.gsv.signalId, 1);
        EXPECT_EQ(feed(r.parser, sentence("GPGSV,1,1,02,01,40,083,46,02,17,308,41,1")), 2);
        EXPECT_EQ(r.parser.m_type, NanoNMEA::NMEA_GSV);
        EXPECT_EQ(r.gsv.signalId, 1);
    }
    {  // two parsers keep their own sets
        // Both sets are open at the same time. A list shared between parsers would mix their
        // satellites and break the count of nine.
        Recorder a, b;
        feed(a.parser, s1);
        feed(b.parser, s1);
        EXPECT_EQ(feed(a.parser, s2 + s3), 2);
        EXPECT_EQ(feed(b.parser, s2 + s3), 2);
        EXPECT_EQ(a.gsv.sats.size(), 9u);
        EXPECT_EQ(b.gsv.sats.size(), 9u);
    }
}

// A set announced with more sentences than a set can have, continued without end: the sentence
// after the ninth is out of sequence, so the collected satellites never exceed nine sentences'
// worth, however long the input.
TEST(NanoNMEAGsv, SetIsBoundedToNineSentences) {
    Recorder r;
    size_t largest = 0;
    std::vector<int> results;
    // Replaces the callback set by Recorder, so calls and gsv stay empty in this test and the
    // largest list size is tracked instead.
    r.parser.m_callback = [&](NanoNMEA::system_t, NanoNMEA::msg_t t, void* rec, void*) {
        if (t == NanoNMEA::NMEA_GSV)
            largest = std::max(largest, static_cast<NanoNMEA::gsv_t*>(rec)->sats.size());
        return false;
    };
    // Without a limit the list would reach 20000 * 4 = 80000 satellites, the very count the
    // sentences announce.
    for (int n = 1; n <= 20000; ++n) {
        results.push_back(
            feed(r.parser, sentence("GPGSV,99999," + std::to_string(n) +
                                    ",80000,01,40,083,46,02,17,308,41,03,07,344,39,04,22,228,45")));
    }
    EXPECT_EQ(largest, 9u * 4u);
    for (int n = 1; n <= 9; ++n) EXPECT_EQ(results[n - 1], 2) << n;
    EXPECT_EQ(results[9], -1);  // the tenth sentence
    // A regular nine-sentence set still completes.
    std::string set;
    // One satellite per sentence matches the announced 09, and stopping at nine keeps the number
    // after the "0" to a single digit. The set follows directly on the refused run, so it also
    // shows that the parser recovers.
    for (int n = 1; n <= 9; ++n) {
        set += sentence("GPGSV,9," + std::to_string(n) + ",09,0" + std::to_string(n) + ",40,083,46");
    }
    EXPECT_EQ(feed(r.parser, set), 2);
    EXPECT_EQ(r.parser.m_type, NanoNMEA::NMEA_GSV);
}

TEST(NanoNMEA, BufferAndStreamProcessing) {
    Recorder r;
    const std::string s = sentence("GPGLL,4916.45,N,12311.12,W,225444,A,D");
    EXPECT_EQ(r.parser.process(s.data(), static_cast<unsigned short>(s.size())), 2);
    EXPECT_EQ(r.parser.process(s.data(), static_cast<unsigned short>(s.size() - 1)), 0);  // no line feed yet
    // The characters of the call before are still buffered, so a sentence may be split over calls
    // at any point; this line feed completes it.
    EXPECT_EQ(r.parser.process("\n", 1), 2);
    EXPECT_EQ(r.parser.process(nullptr, 0), 0);

    ScriptedStream stream(s + s);
    platform::ManualClock clock;
    // The clock has to be in place before run(), which waits on it between sentences. With the
    // manual clock the wait shows up as a number: 2 * 50 = 100.
    r.parser.setClock(&clock);
    r.parser.m_stream = &stream;
    // Drops the two deliveries of the buffer calls above, so the count below belongs to run()
    // alone.
    r.calls.clear();
    r.parser.run();  // ends at the end of the stream
    EXPECT_EQ(r.calls.size(), 2u);
    EXPECT_EQ(clock.nowMs(), 100);  // 50 ms after each sentence of a recording
    // The end of the stream is announced twice, as the return value and as a delivery to the
    // callback.
    EXPECT_EQ(r.parser.process(), NanoNMEA::NMEA_EOS);
    EXPECT_EQ(r.calls.back().type, NanoNMEA::NMEA_EOS);
    EXPECT_EQ(r.parser.m_status, -2);
}

TEST(NanoNMEA, ReaderThreadStopsOnALiveStream) {
    Recorder r;
    ScriptedStream stream(sentence("GPGLL,4916.45,N,12311.12,W,225444,A,D"), true);
    r.parser.m_stream = &stream;
    r.parser.start();
    // A second reader would take characters from the same stream and feed the same parser, tearing
    // sentences apart.
    r.parser.start();  // refused while running
    while (stream.available() > 0) std::this_thread::yield();
    // The stream is declared after the Recorder and is therefore destroyed before it, so the
    // reader must be stopped while both still exist.
    r.parser.stop();
    EXPECT_FALSE(r.parser.m_running.load());
    EXPECT_EQ(r.calls.size(), 1u);
}

TEST(NanoNMEA, StaticHelpers) {
    unsigned char p[] = {'G', 'P', 'G'};
    EXPECT_EQ(NanoNMEA::checksum(p, 1), 'G');
    EXPECT_EQ(NanoNMEA::checksum(p, 3), 'G' ^ 'P' ^ 'G');
    // The dots are markers: a refused system must leave the output as it was.
    char out[2] = {'.', '.'};
    EXPECT_FALSE(NanoNMEA::system2TalkerId(NanoNMEA::TALKER_NONE, out));
    // One past TALKER_GN, which is 7, the highest value in the table below.
    EXPECT_FALSE(NanoNMEA::system2TalkerId(static_cast<NanoNMEA::system_t>(8), out));
    EXPECT_EQ(out[0], '.');
    // The order is that of the enum values, so entry s - 1 belongs to system s.
    const char* names[] = {"GP", "GL", "GA", "GB", "GQ", "GI", "GN"};
    for (int s = 1; s <= 7; ++s) {
        ASSERT_TRUE(NanoNMEA::system2TalkerId(static_cast<NanoNMEA::system_t>(s), out));
        // Two letters are written and no NUL, so the length has to be given.
        EXPECT_EQ(std::string(out, 2), names[s - 1]);
        EXPECT_EQ(NanoNMEA::talkerId(names[s - 1]), s);
    }
    // BD is a second spelling that works in one direction only: the system it gives is written
    // back as GB.
    EXPECT_EQ(NanoNMEA::talkerId("BD"), NanoNMEA::TALKER_GB);
    EXPECT_EQ(NanoNMEA::talkerId("XX"), NanoNMEA::TALKER_NONE);
}

TEST(NanoNMEADeathTest, StartWithoutStream) {
    // The statement runs in a child process, which must die with "m_stream" in its error output;
    // the test program itself goes on.
    EXPECT_DEATH(
        {
            NanoNMEA p;
            p.start();
        },
        "m_stream");
}

std::string sharedFile(const std::string& name) {
    const std::string path = std::string(CORVANE_SHARED_DATA) + "/nmea/" + name;
    std::ifstream f(path, std::ios::binary);
    // A missing file fails the test but does not stop it. The caller goes on with an empty text.
    if (!f) ADD_FAILURE() << "missing recording " << path;
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

double jsonNumber(const std::string& json, const std::string& key) {
    std::smatch m;
    // Takes the first match in the text. A missing key gives NaN, and since NaN is near nothing,
    // the caller's EXPECT_NEAR fails instead of passing unnoticed.
    if (!std::regex_search(json, m, std::regex("\"" + key + "\":(-?[0-9.]+)"))) return std::nan("");
    return std::stod(m[1]);
}

double dmmToDegrees(double dmm, char hemisphere) {
    // 4807.038 N gives 48 + 7.038 / 60 = 48.1173. The input must not be negative, because floor
    // would round it away from zero; the sign comes from the hemisphere alone.
    const double deg = std::floor(dmm / 100.0);
    const double v = deg + (dmm - 100.0 * deg) / 60.0;
    return (hemisphere == 'S' || hemisphere == 'W') ? -v : v;
}

// Each GGA sentence and complete GP GSV set against the JSON gpsd wrote for the same sentence.
void checkAgainstGpsd(const std::string& name, int minGga, int minGsvSets) {
    const std::string text = sharedFile(name + ".chk");
    Recorder r;
    int gga = 0, gsvSets = 0;
    // gpsd reports a cycle's fix and sky view after the cycle's sentences: a GGA is checked against the
    // next TPV with an altitude, a complete GP GSV set against the next SKY with satellites.
    bool pendingGga = false, pendingGsv = false;
    // A copy, because GSV sentences of other systems may overwrite r.gsv before the matching SKY
    // line arrives.
    NanoNMEA::gsv_t lastSet;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        const std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        if (line.empty()) continue;
        if (line[0] == '$') {
            const size_t before = r.calls.size();
            // The split removed the line feed, and that is the character which ends a sentence for
            // the parser.
            const int result = feed(r.parser, line + "\n");
            if (result != 2 || r.calls.size() == before) continue;
            const Delivery d = r.calls.back();
            if (d.type == NanoNMEA::NMEA_GGA) pendingGga = true;
            // The last sentence of a GP set whose count was right; the stored type is what tells a
            // completed set from a partial one.
            if (d.type == NanoNMEA::NMEA_GSV && d.system == NanoNMEA::TALKER_GP &&
                r.gsv.msgNo == r.gsv.numMsg && r.parser.m_type == NanoNMEA::NMEA_GSV) {
                pendingGsv = true;
                lastSet = r.gsv;
            }
            continue;
        }
        if (line[0] != '{') continue;
        // A TPV without an altitude leaves the flag set, so the GGA waits for a later one. If
        // another GGA comes first, it replaces the waiting one.
        if (pendingGga && line.find("\"TPV\"") != std::string::npos &&
            line.find("altMSL") != std::string::npos) {
            SCOPED_TRACE(line);
            std::smatch m;
            ASSERT_TRUE(std::regex_search(line, m, std::regex("T([0-9]{2}):([0-9]{2}):([0-9.]+)Z")));
            // Rebuilds the sentence's notation from the JSON time: 02:46:03 becomes 2 * 10000 + 46
            // * 100 + 3 = 24603.
            EXPECT_NEAR(r.gga.time, std::stod(m[1]) * 10000 + std::stod(m[2]) * 100 + std::stod(m[3]), 1e-6);
            EXPECT_NEAR(dmmToDegrees(r.gga.lat, r.gga.ns), jsonNumber(line, "lat"), 1e-8);
            EXPECT_NEAR(dmmToDegrees(r.gga.lon, r.gga.ew), jsonNumber(line, "lon"), 1e-8);
            EXPECT_NEAR(r.gga.alt, jsonNumber(line, "altMSL"), 1e-4);
            ++gga;
            pendingGga = false;
        } else if (pendingGsv && line.find("\"satellites\"") != std::string::npos) {
            for (const auto& s : lastSet.sats) {
                // The pattern below asks for gnssid 0, which is GPS with satellites 1 to 32. Other
                // numbers, such as those of augmentation satellites, would not be found under it.
                if (s.prn < 1 || s.prn > 32) continue;
                SCOPED_TRACE(line + " PRN " + std::to_string(s.prn));
                // "[^}]*" cannot cross a closing brace, so azimuth and elevation come from the
                // object of this satellite and not from a later one.
                const std::string sat = "\\{\"PRN\":" + std::to_string(s.prn) +
                                        ",\"gnssid\":0,[^}]*\"az\":([0-9.]+),\"el\":(-?[0-9.]+)";
                std::smatch m;
                ASSERT_TRUE(std::regex_search(line, m, std::regex(sat)));
                EXPECT_EQ(s.azimuth, std::stod(m[1]));
                EXPECT_EQ(s.elevation, std::stod(m[2]));
            }
            ++gsvSets;
            pendingGsv = false;
        }
    }
    // Without these minimums a recording in which no sentence met its JSON line would pass with
    // nothing compared.
    EXPECT_GE(gga, minGga);
    EXPECT_GE(gsvSets, minGsvSets);
}

TEST(NanoNMEARecordings, ZedF9pAgainstGpsd) { checkAgainstGpsd("gpsd_ublox-zed-f9p-nmea.log", 25, 25); }
TEST(NanoNMEARecordings, NeoM9nAgainstGpsd) { checkAgainstGpsd("gpsd_ublox-neo-m9n-nmea.log", 55, 55); }

TEST(NanoNMEARecordings, WrongChecksumFileIsRefused) {
    const std::string good = sharedFile("gnsslibpy_nmea_w_correct_checksum.nmea");
    const std::string bad = sharedFile("gnsslibpy_nmea_w_wrong_checksum.nmea");
    Recorder g, b;
    auto cg = capture([&] { feed(g.parser, good); });
    EXPECT_EQ(cg.err, "");
    EXPECT_EQ(g.calls.size(), 4u);
    auto cb = capture([&] { feed(b.parser, bad); });
    // The search stops before the two values, since they differ from sentence to sentence.
    EXPECT_NE(cb.err.find("Checksum Error : expected: 0x"), std::string::npos);
    // At least one of the sentences must be missing from the deliveries, measured against the four
    // of the good file.
    EXPECT_LT(b.calls.size(), 4u);
}

}  // namespace
