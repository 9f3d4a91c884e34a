// NovAtel ASCII driver: line ends, prefixes, CRC, dispatch, the five decoders, GPGSV sets, epochs,
// commands and the reader thread on lines built with zlib's CRC-32; the ASCII twins of real recordings
// against the binary driver on the binary files and against RTKLIB's convbin.
#include "receiver/novatel_ascii.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/captured_output.h"
#include "gnss/geodesy.h"
#include "io/file_stream.h"
#include "receiver/novatel.h"
#include "receiver/novatel_frames.h"
#include "receiver/scripted_stream.h"

namespace {

using corvane_test::capture;
using corvane_test::ClockAt;
using corvane_test::nmeaSentence;
using corvane_test::ScriptedStream;
using corvane_test::trackingWord;
using corvane_test::zlibNovatelCrc;

// The trailing slash is part of the constant because the replay helpers append the bare recording
// name straight to it.
const std::string kNovatelData = std::string(CORVANE_SHARED_DATA) + "/novatel/";

// "#" header ";" data "*" CRC (zlib's, eight lower-case digits) CR LF.
std::string asciiLog(const std::string& header, const std::string& data) {
    // The CRC runs over the header, the semicolon and the data, without the leading "#" and the
    // "*". A test that wants a damaged line therefore has to change the finished text, since
    // whatever is passed in here gets a matching CRC.
    const std::string text = header + ";" + data;
    // Eight hex digits and the terminating NUL.
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", zlibNovatelCrc(text));
    return "#" + text + "*" + crc + "\r\n";
}

// Builds the ten header fields, with the week in the sixth and the time of week in the seventh.
// std::fixed prints the time with six decimals, so 10 becomes "10.000000"; the refused-time test
// at the end searches for exactly that form of zero.
std::string header(const std::string& name, int week, double tow) {
    std::ostringstream s;
    s << name << ",COM1,0,80.0,FINESTEERING," << week << "," << std::fixed << tow << ",00000000,0000,1234";
    return s.str();
}

// Status words go into a log as eight zero-padded digits without "0x", so 0x60000 is written as
// "00060000".
std::string hex8(uint32_t v) {
    char b[9];
    std::snprintf(b, sizeof b, "%08x", v);
    return b;
}

// A driver over an empty recording whose callback records codes; lines go in through process(line, n).
struct Harness {
    // Declared before rx because members are built in this order and rx takes the address of
    // device.
    ScriptedStream device;
    NovatelAscii rx{&device, ""};
    std::vector<gnss_msg_t> codes;
    std::vector<gnss_ephemeris_t> ephemerides;
    Harness() {
        // The callback captures this, so a Harness has to stay where it was built: in a copy the
        // callback would still fill the vectors of the first object.
        rx.m_callback = [this](gnss_msg_t code, void* data, void*) {
            codes.push_back(code);
            // What data points to depends on the code: for GNSS_MSG_EPH it is a single
            // gnss_ephemeris_t, for observations and positions the whole _gps_data. The ephemeris
            // is copied here so that later messages cannot change what a test looks at.
            if (code == GNSS_MSG_EPH) ephemerides.push_back(*static_cast<gnss_ephemeris_t*>(data));
        };
    }
    // The line is taken by value because process gets a writable pointer; whatever it does to the
    // characters stays in this copy, and the caller can feed the same string again. The length
    // covers CR LF but not the string's own NUL.
    gnss_msg_t feed(std::string line) { return rx.process(line.data(), line.size()); }
};

// Checks that CR, LF and CR LF, with or without a NUL behind them, are brought to one form: text,
// CR, LF, NUL. The result counts all of that, so "abcd" with any of the endings gives 4 + 2 + 1 =
// 7, and 0 means that no line end was found. A tab at the end is a control character but no line
// end.
TEST(NovatelAsciiHelpers, CheckCrlfTable) {
    struct Case {
        std::string bytes;
        std::string line;  // the buffer after checkCRLF, up to the NUL
        unsigned long long result;
    };
    // The inputs with a NUL give their length explicitly, since a std::string built from a plain
    // literal would stop at the NUL and the case would repeat an earlier one.
    const Case cases[] = {
        {"abcd\r", "abcd\r\n", 7},
        {"abcd\r\n", "abcd\r\n", 7},
        {"abcd\n", "abcd\r\n", 7},
        {std::string("abcd\r\0", 6), "abcd\r\n", 7},
        {std::string("abcd\r\n\0", 7), "abcd\r\n", 7},
        {std::string("abcd\n\0", 6), "abcd\r\n", 7},
        {"abcd", "", 0},
        {"abc\t", "", 0},
    };
    ScriptedStream device;
    NovatelAscii rx(&device, "");
    for (const Case& c : cases) {
        // Just the bytes of the case are copied, with no terminator added, so the length argument
        // is what tells checkCRLF where the line stops.
        std::memcpy(rx.buffer(), c.bytes.data(), c.bytes.size());
        const unsigned long long r = rx.checkCRLF(c.bytes.size());
        EXPECT_EQ(r, c.result) << c.bytes;
        if (r != 0) {
            EXPECT_EQ(std::string(rx.buffer()), c.line);
            // The last counted character is the NUL: for a result of 7 it sits at index 6, right
            // behind the LF.
            EXPECT_EQ(rx.buffer()[r - 1], '\0');
        }
    }
}

// Covers the small text helpers. erase skips leading white space and one bracketed port name and
// returns a pointer into the same buffer, shortening n by what it skipped. A bracket that is not
// closed is left alone, as is one further into the text.
TEST(NovatelAsciiHelpers, EraseHexAndSplit) {
    struct Case {
        std::string text;
        std::string rest;
    };
    const Case cases[] = {{"  [COM1]  #RANGEA", "#RANGEA"}, {"[USB2]#X", "#X"}, {"\t#X", "#X"},
                          {"[COM1 #X", "[COM1 #X"},         {"#X]", "#X]"},     {"   ", ""}};
    for (const Case& c : cases) {
        std::string t = c.text;
        // Passed by reference: it goes in as the full length and comes back as the length of the
        // rest, so pointer and count have to be used together.
        unsigned long long n = t.size();
        const char* p = erase(t.data(), n);
        EXPECT_EQ(std::string(p, n), c.rest) << c.text;
    }
    char digits[] = "70a7cC7F";
    EXPECT_EQ(hex2uint32(digits), 0x70a7cc7fu);
    // The bad digit "g" prints the message and counts as zero, while the second digit is still
    // used: 0 * 16 + 1 = 0x01.
    char bad[] = "g1";
    auto c = capture([&] { EXPECT_EQ(hex2byte(bad), 0x01); });
    EXPECT_EQ(c.out, "hex2nibble: error\n");
    using V = std::vector<std::string>;
    // An empty field in the middle or at the front is kept, but a delimiter at the very end adds
    // no empty field, so "a,,b," has three fields and not four. The decoders' field counts depend
    // on this rule.
    EXPECT_EQ(NovatelAscii::split("a,,b,", ','), (V{"a", "", "b"}));
    EXPECT_EQ(NovatelAscii::split(",a", ','), (V{"", "a"}));
    EXPECT_EQ(NovatelAscii::split("", ','), V{});
}

TEST(NovatelAscii, CrcPrefixAndDispatch) {
    // A line as the receiver printed it (its own CRC), behind a port prefix and white space.
    const std::string real =
        "#BESTPOSA,COM1,0,74.0,FINESTEERING,1687,420221.000,00000000,6145,3153;SOL_COMPUTED,SINGLE,"
        "32.59536697319,-85.29568091247,199.8451,-29.2000,WGS84,1.2596,1.1674,2.6585,\"\",0.000,0.000,12,"
        "11,0,0,0,06,00,03*703fb123\r\n";
    struct Case {
        std::string line;
        gnss_msg_t result;
        std::string out;
    };
    // Index 60 is the first digit of the header field 6145. Changing it leaves the layout of the
    // line intact, so the CRC comparison is the one thing that can refuse it.
    std::string flipped = real;
    flipped[60] = '8';
    char expected[200];
    // The computed CRC covers the line without 12 characters: "#", "*", the eight CRC digits, CR
    // and LF. The expected value is the one still printed in the line.
    std::snprintf(expected, sizeof expected,
                  "NovatelAscii::parse:: checksum error, expected = 0x703fb123, computed =  0x%x\n",
                  zlibNovatelCrc(flipped.substr(1, flipped.size() - 12)));
    // Separates three outcomes. A good line that has no decoder gives GNSS_MSG_NONE silently, as
    // do command replies and blank lines. A line that should decode but cannot gives
    // GNSS_MSG_ERROR and says why. The length reported for an ill-formed line includes its line
    // end: "hello world" has 11 characters, and CR LF makes it 13.
    const Case cases[] = {
        {"  [COM1]" + real, GNSS_MSG_POS, ""},
        {flipped, GNSS_MSG_ERROR, expected},
        {"#ABCDEFG\r\n", GNSS_MSG_ERROR, ""},                               // shorter than 12: no message
        {asciiLog(header("RANGECMPA", 1761, 10), "0"), GNSS_MSG_NONE, ""},  // names match whole
        {asciiLog(header("SENDA", 1761, 10), "x"), GNSS_MSG_NONE, ""},
        {asciiLog("RANGEA,COM1", "0"), GNSS_MSG_ERROR, "NovatelAscii::parse:: format error: no header\n"},
        {asciiLog(header("RANGEA", 1761, 10), "x"), GNSS_MSG_ERROR,
         "NovatelAscii::parse:: number error: \"x\"\n"},
        {"<OK\r\n", GNSS_MSG_NONE, ""},
        {"[COM1]<ERROR:Invalid Message ID\r\n", GNSS_MSG_NONE, ""},
        {"    \r\n", GNSS_MSG_NONE, ""},
        {"hello world\r\n", GNSS_MSG_ERROR, "ill-formated message : 13\nhello world\n"},
        {"hello", GNSS_MSG_ERROR, ""},  // no line end
    };
    for (const Case& c : cases) {
        // A fresh driver per line, so that no case can lean on state left behind by the one
        // before.
        Harness h;
        gnss_msg_t r{};
        auto out = capture([&] { r = h.feed(c.line); });
        EXPECT_EQ(r, c.result) << c.line;
        EXPECT_EQ(out.out, c.out) << c.line;
        EXPECT_EQ(out.err, "") << c.line;
    }
}

// Follows RANGE groups from text to the stored observations: which signals are kept, how two
// signals of one satellite share an entry, and what a missing lock does to the values.
TEST(NovatelAscii, RangeRecordsTable) {
    // Per group: PRN, frequency, pseudorange, sd, ADR, sd, Doppler, C/N0, lock time, status.
    auto group = [](int prn, double pr, double adr, double cn0, uint32_t word) {
        std::ostringstream s;
        // Twelve significant digits are just enough for -118424118.662. The stream's default of
        // six would round the ranges, and the exact comparisons below would fail.
        s << prn << ",0," << std::setprecision(12) << pr << ",0.05," << adr << ",0.01,-123.4," << cn0
          << ",100.0," << hex8(word);
        return s.str();
    };
    // The arguments of trackingWord are system, signal, phase lock and code lock, as the lines
    // marked below show. Both groups of PRN 4 belong to one satellite: signal 0 fills freq[0] and
    // signal 9 fills freq[1].
    const std::vector<std::string> groups = {
        group(4, 21200994.237, -118424118.662, 45.5, trackingWord(0, 0, true, true)),
        group(4, 21200998.120, -92298105.743, 40.25, trackingWord(0, 9, true, true)),
        group(7, 22000000.5, -1.5, 30, trackingWord(0, 0, false, true)),  // no phase lock
        group(9, 23000000.5, -2.5, 31, trackingWord(0, 0, true, false)),  // no code lock
        group(10, 1, 2, 3, trackingWord(0, 5, true, true)),               // L1 P: dropped
        group(11, 1, 2, 3, trackingWord(0, 14, true, true)),              // L5: dropped
        group(12, 1, 2, 3, trackingWord(0, 17, true, true)),              // L2C: dropped
        group(13, 1, 2, 3, trackingWord(1, 0, true, true)),               // GLONASS: dropped
        group(14, 1, 2, 3, trackingWord(3, 2, true, true)),               // Galileo: dropped
        group(40, 1, 2, 3, trackingWord(0, 0, true, true)),               // PRN 40: not stored
        group(0, 1, 2, 3, trackingWord(0, 0, true, true)),                // PRN 0: not stored
    };
    // The data starts with the number of groups and ten fields follow for each, so these 11 groups
    // make 1 + 110 fields.
    std::string data = std::to_string(groups.size());
    for (const auto& g : groups) data += "," + g;
    Harness h;
    auto c =
        capture([&] { EXPECT_EQ(h.feed(asciiLog(header("RANGEA", 1761, 317655), data)), GNSS_MSG_OBS); });
    // Dropped signals and PRNs outside the GPS range are normal input and leave no message.
    EXPECT_EQ(c.out + c.err, "");
    const _gps_data& d = h.rx.data();
    EXPECT_EQ(d.week, 1761);
    EXPECT_EQ(d.tow, 317655);
    EXPECT_EQ(d.obs.week, 1761);
    EXPECT_EQ(d.obs.tow, 317655);
    // Of the 11 groups seven are dropped, and the two of PRN 4 share an entry: 11 - 7 - 1 = 3
    // satellites, in the order of their first group.
    ASSERT_EQ(d.obs.count, 3);
    EXPECT_EQ(d.obs.data[0].prn, 4);
    // sat is the zero-based index, PRN - 1.
    EXPECT_EQ(d.obs.data[0].sat, 3);
    EXPECT_EQ(d.obs.data[0].freq[0].pr, 21200994.237);
    EXPECT_EQ(d.obs.data[0].freq[0].cp, -118424118.662);
    EXPECT_EQ(d.obs.data[0].freq[0].cnr, 45.5);
    EXPECT_EQ(d.obs.data[0].freq[1].pr, 21200998.120);
    EXPECT_EQ(d.obs.data[0].freq[1].cp, -92298105.743);
    EXPECT_EQ(d.obs.data[1].prn, 7);
    EXPECT_EQ(d.obs.data[1].freq[0].pr, 22000000.5);
    // Without phase lock the carrier phase becomes NaN and the pseudorange stays; without code
    // lock it is the other way round, as for PRN 9 below. A frequency with no group at all is NaN
    // too, so a reader has to test each value and not just the presence of the satellite.
    EXPECT_TRUE(std::isnan(d.obs.data[1].freq[0].cp));
    EXPECT_TRUE(std::isnan(d.obs.data[1].freq[1].pr));
    EXPECT_EQ(d.obs.data[2].prn, 9);
    EXPECT_TRUE(std::isnan(d.obs.data[2].freq[0].pr));
    EXPECT_EQ(d.obs.data[2].freq[0].cp, -2.5);
    EXPECT_EQ(h.codes, std::vector<gnss_msg_t>{GNSS_MSG_OBS});
    // Bit 1 stands for RANGE. Alone it does not complete an epoch, which is why the callback saw
    // no GNSS_MSG_EPOCH.
    EXPECT_EQ(h.rx.epochBits(), 1);

    // Fewer fields than the count needs, and system 6.
    Harness e;
    // A count of 2 needs 1 + 20 fields and just 11 are there, so the log is refused as a whole. An
    // unknown system number in one group is reported on standard error instead, and the log still
    // counts as observations.
    auto c2 = capture([&] {
        EXPECT_EQ(e.feed(asciiLog(header("RANGEA", 1761, 1), "2," + groups[0])), GNSS_MSG_ERROR);
        // The system number sits in the status word from bit 16 upwards, so 6u << 16 is system 6
        // with every other bit zero.
        EXPECT_EQ(e.feed(asciiLog(header("RANGEA", 1761, 2), "1," + group(3, 1, 2, 3, 6u << 16))),
                  GNSS_MSG_OBS);
    });
    // The expected text spells out the method's name and parameter type, so changing the signature
    // of parseRange may call for a new text here.
    EXPECT_EQ(c2.out,
              "NovatelAscii::gnss_msg_t NovatelAscii::parseRange(std::string&):: field count error: n = 2, "
              "fields = 11\n");
    EXPECT_EQ(c2.err, "Novatel::parseRange::parseTrackingStatus:: unknown system (6)\n");
}

// GPSEPHEMA data with a distinct value in every field.
std::string gpsephemData(int prn, int iode, double ura = 2.9) {
    std::ostringstream s;
    // Seventeen significant digits let a double survive the trip through text unchanged. The time
    // 317610.75 has a fraction on purpose, and toe and toc differ by 16 s, so that mixing up the
    // two fields shows in the mapping test.
    s << std::setprecision(17) << prn << ",317610.75,3," << iode << "," << iode << ",1761,1761,324000.0,"
      << "26560424.96,5.0e-09,2.2,0.0024,0.408,-4.2e-07,6.4e-06,255.1875,-8.9375,-7.2e-08,2.7e-08,0.96,-7.5e-"
         "12,"
      << "2.43,-8.1e-09,300,324016.0,8.3e-09,8.3e-05,3.7e-12,1.0e-20,TRUE,1.4585e-04," << ura;
    return s.str();
}

// Checks where every decoded field of the log ends up, then how the store behaves on a repeated, a
// new and an impossible satellite.
TEST(NovatelAscii, GpsephemMappingAndStore) {
    Harness h;
    EXPECT_EQ(h.feed(asciiLog(header("GPSEPHEMA", 1761, 317610), gpsephemData(5, 46))), GNSS_MSG_EPH);
    ASSERT_EQ(h.ephemerides.size(), 1u);
    const gnss_ephemeris_t& e = h.ephemerides[0];
    EXPECT_EQ(e.PRN, 5);
    EXPECT_EQ(e.sat, 4);
    EXPECT_EQ(e.ttr, 317610.0);  // the integer part
    EXPECT_EQ(e.health, 3);
    EXPECT_EQ(e.IODE, 46);
    EXPECT_EQ(e.week, 1761);
    EXPECT_EQ(e.toe, 324000.0);
    // Exact comparison is right here: both sides are the nearest double to the same decimal text,
    // with no arithmetic in between.
    const std::pair<double, double> v[] = {
        {e.A, 26560424.96}, {e.deltan, 5.0e-09}, {e.M0, 2.2},        {e.e, 0.0024},    {e.omega, 0.408},
        {e.cuc, -4.2e-07},  {e.cus, 6.4e-06},    {e.crc, 255.1875},  {e.crs, -8.9375}, {e.cic, -7.2e-08},
        {e.cis, 2.7e-08},   {e.i0, 0.96},        {e.idot, -7.5e-12}, {e.OMEGA0, 2.43}, {e.OMEGAdot, -8.1e-09},
        {e.toc, 324016.0},  {e.tgd, 8.3e-09},    {e.af0, 8.3e-05},   {e.af1, 3.7e-12}, {e.af2, 1.0e-20}};
    for (const auto& [got, want] : v) EXPECT_EQ(got, want);
    EXPECT_EQ(e.IODC, 300);
    EXPECT_EQ(e.accuracy, 2);
    // Bit 8 marks an ephemeris; it is no part of the mask 3 that completes an epoch further down.
    EXPECT_EQ(h.rx.epochBits(), 8);
    // The same satellite again replaces the entry; another is appended.
    h.feed(asciiLog(header("GPSEPHEMA", 1761, 317640), gpsephemData(5, 47)));
    h.feed(asciiLog(header("GPSEPHEMA", 1761, 317640), gpsephemData(6, 12)));
    // Three logs but two entries: PRN 5 was overwritten in place, with IODE 46 becoming 47, and
    // PRN 6 went behind it.
    ASSERT_EQ(h.rx.data().eph.count, 2);
    EXPECT_EQ(h.rx.data().eph.data[0].IODE, 47);
    EXPECT_EQ(h.rx.data().eph.data[1].PRN, 6);
    // PRNs outside 1..32 and short logs are refused.
    for (int prn : {0, -3, 33}) {
        Harness b;
        auto c = capture([&] {
            EXPECT_EQ(b.feed(asciiLog(header("GPSEPHEMA", 1761, 1), gpsephemData(prn, 1))), GNSS_MSG_ERROR);
        });
        EXPECT_EQ(c.out,
                  "NovatelAscii::gnss_msg_t NovatelAscii::parseGpsephem(std::string&):: satellite number "
                  "error: PRN = " +
                      std::to_string(prn) + "\n");
        // process(line, n) reports an error through its return value and does not call the
        // callback. The callback hears of errors when run() drives the driver, as the thread test
        // shows.
        EXPECT_TRUE(b.codes.empty());
        EXPECT_EQ(b.rx.data().eph.count, 0);
    }
    Harness s;
    auto c =
        capture([&] { EXPECT_EQ(s.feed(asciiLog(header("GPSEPHEMA", 1761, 1), "5,1,2")), GNSS_MSG_ERROR); });
    EXPECT_EQ(c.out,
              "NovatelAscii::gnss_msg_t NovatelAscii::parseGpsephem(std::string&):: field count error: "
              "fields = 3\n");
}

TEST(NovatelAscii, IonutcBestposSatxyz2AndEpochCompletion) {
    Harness h;
    // The eight ionosphere coefficients come first and in order, then the reference week and time,
    // then A0 and A1. The five fields after these are not looked at here.
    EXPECT_EQ(h.feed(asciiLog(header("IONUTCA", 1761, 5),
                              "1.1e-08,2.2e-08,-5.9e-08,-1.1e-07,90112,16384,-196608,-65536,1761,405504,"
                              "9.3e-10,8.8e-15,1929,7,16,16,0")),
              GNSS_MSG_IONUTC);
    const double ion[8] = {1.1e-08, 2.2e-08, -5.9e-08, -1.1e-07, 90112, 16384, -196608, -65536};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(h.rx.data().ion[i], ion[i]);
    EXPECT_EQ(h.rx.data().WNt, 1761);
    EXPECT_EQ(h.rx.data().tot, 405504);
    EXPECT_EQ(h.rx.data().A0, 9.3e-10);
    EXPECT_EQ(h.rx.data().A1, 8.8e-15);
    EXPECT_EQ(h.rx.epochBits(), 16);

    // BESTPOS: a computed solution gives the ellipsoidal position; another status only the bits.
    const std::string pos = ",SINGLE,32.59536697319,-85.29568091247,199.8451,-29.2000,WGS84,1.2,1.1,2.6";
    Harness p;
    // A log without a computed solution still returns GNSS_MSG_POS and sets its bits, so that an
    // epoch waiting for it is not held up. The position stays invalid and the callback is not
    // called.
    EXPECT_EQ(p.feed(asciiLog(header("BESTPOSA", 1687, 420221), "INSUFFICIENT_OBS" + pos)), GNSS_MSG_POS);
    EXPECT_FALSE(p.rx.data().posValid);
    EXPECT_TRUE(p.codes.empty());
    // 6 is 2 + 4: BESTPOS sets the bits that SATXYZ2 and GPGSV set as well.
    EXPECT_EQ(p.rx.epochBits(), 6);
    EXPECT_EQ(p.feed(asciiLog(header("BESTPOSA", 1687, 420221), "SOL_COMPUTED" + pos)), GNSS_MSG_POS);
    EXPECT_TRUE(p.rx.data().posValid);
    // The log gives the height above the geoid and the undulation; their sum is the ellipsoidal
    // height that lla2xyz needs, here 199.8451 - 29.2 = 170.6451 m.
    const double lla[3] = {32.59536697319, -85.29568091247, 199.8451 - 29.2};
    double xyz[3];
    lla2xyz(lla, xyz);
    // Equal to the last bit because the driver is expected to form the same sum and pass it
    // through the same lla2xyz.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(p.rx.data().pos[k], xyz[k]);
    EXPECT_EQ(p.codes, std::vector<gnss_msg_t>{GNSS_MSG_POS});

    // SATXYZ2 with a RANGE of the same time completes the epoch (mask 3) once, with "ok".
    Harness s;
    // Three groups of ten fields, of which one may be stored. The GLONASS satellite shares number
    // 5 with the GPS one, so the nines would show up if the system name were ignored, and GPS 40
    // is outside the PRN range.
    const std::string sats =
        "3,GPS,5,1.5,2.5,3.5,4.5,5.5,6.5,0,0,GLONASS,5,9,9,9,9,9,9,0,0,GPS,40,9,9,9,9,9,9,0,0";
    const std::string obs = "1,5,0,21000000.5,0.1,-1.5,0.1,0,40,10," + hex8(trackingWord(0, 0, true, true));
    std::string out;
    // SATXYZ2 sets bit 2 and RANGE of the same time adds bit 1, giving 3, so GNSS_MSG_EPOCH
    // follows right after the observation callback. The repeated RANGE finds the epoch already
    // reported and brings just its own callback, with no second "ok".
    auto c = capture([&] {
        EXPECT_EQ(s.feed(asciiLog(header("SATXYZ2A", 1761, 100), sats)), GNSS_MSG_SATPOS);
        EXPECT_EQ(s.feed(asciiLog(header("RANGEA", 1761, 100), obs)), GNSS_MSG_OBS);
        EXPECT_EQ(s.feed(asciiLog(header("RANGEA", 1761, 100), obs)), GNSS_MSG_OBS);
    });
    EXPECT_EQ(c.out, "ok\n");
    EXPECT_EQ(s.codes,
              (std::vector<gnss_msg_t>{GNSS_MSG_SATPOS, GNSS_MSG_OBS, GNSS_MSG_EPOCH, GNSS_MSG_OBS}));
    const gnss_svnav_list& list = s.rx.data().svnav;
    ASSERT_EQ(list.count, 1);
    EXPECT_EQ(list.data[0].prn, 5);
    const double want[6] = {1.5, 2.5, 3.5, 4.5, 5.5, 6.5};
    const double got[6] = {list.data[0].x,   list.data[0].y,    list.data[0].z,
                           list.data[0].clk, list.data[0].iono, list.data[0].trop};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(got[k], want[k]);
    // SATXYZ2 carries no angles, so azimuth is NaN; a list from GPGSV has the angles and lacks the
    // coordinates. Users of svnav have to expect either half to be missing.
    EXPECT_TRUE(std::isnan(list.data[0].az));
    // A later SATXYZ2 starts a new list.
    s.feed(asciiLog(header("SATXYZ2A", 1761, 101), "1,GPS,7,1,2,3,4,5,6,0,0"));
    ASSERT_EQ(s.rx.data().svnav.count, 1);
    EXPECT_EQ(s.rx.data().svnav.data[0].prn, 7);
    EXPECT_EQ(s.rx.data().svnav.tow, 101);
}

TEST(NovatelAscii, GpgsvSetsLostSentencesAndChecksum) {
    Harness h;
    // A GPGSV sentence has no time of its own, so the list takes that of the last log header. This
    // shortened BESTPOS is fed first to supply it; its status NONE means no position is decoded.
    h.feed(asciiLog(header("BESTPOSA", 1761, 50), "NONE,NONE,0,0,0,0"));  // header time 50
    // With mask 4 the GPGSV bit alone would be enough, which leaves the missing epoch time as the
    // reason why no epoch is reported below.
    h.rx.m_logFlags = 4;
    // The three sentences announce nine satellites in groups of PRN, elevation, azimuth and C/N0.
    // An empty C/N0, as for PRN 4, does not drop the satellite; an empty group does. Nine groups
    // less PRN 40 and the empty one leave seven.
    const std::string s1 = nmeaSentence("GPGSV,3,1,09,03,10,111,40,04,15,270,,06,01,010,00,40,45,180,30");
    const std::string s2 = nmeaSentence("GPGSV,3,2,09,07,20,020,31,,,,,08,30,030,32,09,40,040,33");
    const std::string s3 = nmeaSentence("GPGSV,3,3,09,10,50,050,34");
    // Sentences inside a set return GNSS_MSG_NONE; the last one returns GNSS_MSG_GSV, when the
    // list is complete.
    EXPECT_EQ(h.feed(s1), GNSS_MSG_NONE);
    EXPECT_EQ(h.feed(s2), GNSS_MSG_NONE);
    EXPECT_EQ(h.feed(s3), GNSS_MSG_GSV);
    const gnss_svnav_list& list = h.rx.data().svnav;
    EXPECT_EQ(list.tow, 50);
    ASSERT_EQ(list.count, 7);  // PRN 40 skipped, the empty group reads as PRN 0 and is skipped
    EXPECT_EQ(list.data[0].prn, 3);
    EXPECT_EQ(list.data[0].el, 10);
    EXPECT_EQ(list.data[0].az, 111);
    EXPECT_EQ(list.data[6].prn, 10);
    EXPECT_TRUE(std::isnan(list.data[0].x));
    EXPECT_EQ(h.rx.epochBits() & 4, 4);
    EXPECT_TRUE(h.codes.empty());  // no epoch: no RANGE set the epoch time

    // A lost second sentence: the third is refused, and the next set's first sentence starts over.
    Harness l;
    // This driver has seen no BESTPOS, which would set bit 4 too, so here the bit can come from a
    // complete GPGSV set and from nothing else.
    EXPECT_EQ(l.feed(s1), GNSS_MSG_NONE);
    EXPECT_EQ(l.feed(s3), GNSS_MSG_ERROR);
    EXPECT_EQ(l.feed(s3), GNSS_MSG_ERROR);
    EXPECT_EQ(l.rx.epochBits() & 4, 0);
    EXPECT_EQ(l.feed(s1), GNSS_MSG_NONE);  // a first sentence always starts a new set
    EXPECT_EQ(l.feed(s2), GNSS_MSG_NONE);
    EXPECT_EQ(l.feed(s3), GNSS_MSG_GSV);
    EXPECT_EQ(l.rx.epochBits() & 4, 4);

    // Checksum, and other sentences.
    Harness c;
    // One character of the sentence changes while the checksum digits at its end stay as they
    // were.
    std::string bad = s3;
    bad[8] = '4';
    auto out = capture([&] {
        EXPECT_EQ(c.feed(bad), GNSS_MSG_ERROR);
        EXPECT_EQ(c.feed(nmeaSentence("GPGGA,1,2,3")), GNSS_MSG_NONE);
    });
    int x = 0;
    // The NMEA checksum is the XOR of the characters between "$" and "*". The loop starts behind
    // the "$" and leaves out the last five characters: "*", two digits, CR and LF.
    for (size_t i = 1; i + 5 < bad.size(); ++i) x ^= static_cast<unsigned char>(bad[i]);
    // The two digits in front of CR LF are the checksum as sent; the message names that one as
    // expected. Both numbers are printed without padding, so 0x0a would read 0xa.
    const long sent = std::strtol(bad.substr(bad.size() - 4, 2).c_str(), nullptr, 16);
    char want[120];
    std::snprintf(want, sizeof want,
                  "NovatelAscii::parseNmea:: checksum error, expected = 0x%lx, computed =  0x%x\n", sent, x);
    EXPECT_EQ(out.out, want);
}

// The second route for sentences: after createNMEAParser the same input has to give the same
// result, with the time again taken from the last header and the same epoch bit set.
TEST(NovatelAscii, NmeaParserPathGivesGsv) {
    Harness h;
    h.rx.createNMEAParser();
    h.feed(asciiLog(header("BESTPOSA", 1761, 60), "NONE,NONE,0,0,0,0"));
    EXPECT_EQ(h.feed(nmeaSentence("GPGSV,1,1,02,03,10,111,40,04,15,270,41")), GNSS_MSG_GSV);
    EXPECT_EQ(h.rx.data().svnav.count, 2);
    EXPECT_EQ(h.rx.data().svnav.tow, 60);
    EXPECT_EQ(h.rx.epochBits() & 4, 4);
}

// Pins the bytes sent to the receiver for several log masks and the echo on standard output. In
// these cases rangea and gpsephema are requested whatever the mask; 2 adds satxyz2a and gpgsv, and
// 16 adds ionutca.
TEST(NovatelAsciiCommands, ExactTexts) {
    struct Case {
        std::string port;
        int mask;
        std::string written;
        std::string echoed;
    };
    // configure first cancels the old logs and then requests the new ones, so the
    // "unconfiguration" line stands between the two groups of commands. Without a port name the
    // logs are cancelled one by one; with one, a single unlogall for that port does it.
    const std::string done = "NovatelAscii:: configuration done\n";
    const std::string undone = "NovatelAscii:: unconfiguration done\n";
    const Case cases[] = {
        {"", 1, "unlog rangea\nunlog gpsephema\nlog rangea ontime 1\r\nlog gpsephema onchanged\r\n",
         "> unlog rangea\n> unlog gpsephema\n" + undone +
             "> log rangea ontime 1\r\n> log gpsephema onchanged\r\n" + done},
        {"", 2 | 16,
         "unlog rangea\nunlog gpsephema\nunlog satxyz2a\nunlog gpgsv\nunlog ionutca\nlog rangea ontime 1\r\n"
         "log satxyz2a ontime 1\r\nlog gpgsv ontime 1\r\nlog ionutca onchanged\r\nlog gpsephema "
         "onchanged\r\n",
         "> unlog rangea\n> unlog gpsephema\n> unlog satxyz2a\n> unlog gpgsv\n> unlog ionutca\n" + undone +
             "> log rangea ontime 1\r\n> log satxyz2a ontime 1\r\n> log gpgsv ontime 1\r\n"
             "> log ionutca onchanged\r\n> log gpsephema onchanged\r\n" +
             done},
        {"COM2", 3,
         "interfacemode COM2 novatel novatel off\r\nunlogall COM2\ninterfacemode COM2 novatel novatel on\n"
         "log rangea ontime 1\r\nlog satxyz2a ontime 1\r\nlog gpgsv ontime 1\r\nlog gpsephema onchanged\r\n",
         "> unlogall COM2\n> interfacemode COM2 novatel novatel on\n" + undone +
             "> log rangea ontime 1\r\n> log satxyz2a ontime 1\r\n> log gpgsv ontime 1\r\n"
             "> log gpsephema onchanged\r\n" +
             done},
    };
    for (const Case& c : cases) {
        // The second argument makes the stream act as a live device. Without it the stream is a
        // recording, to which configure writes nothing, as the end of this test shows.
        ScriptedStream device("", true);
        platform::ManualClock clock;
        NovatelAscii rx(&device, c.port);
        rx.setClock(&clock);
        rx.m_logFlags = c.mask;
        auto out = capture([&] { EXPECT_EQ(rx.configure(), 1); });
        // Written and echoed texts are compared separately because they differ: with a port name
        // the first interfacemode command is sent but not echoed. Line ends count as well, since
        // some commands end in LF and others in CR LF.
        EXPECT_EQ(device.written(), c.written);
        EXPECT_EQ(out.out, c.echoed);
    }
    // configure(command), a recording and no device.
    ScriptedStream live("", true);
    platform::ManualClock clock;
    NovatelAscii rx(&live, "COM1");
    rx.setClock(&clock);
    // A command given by the caller replaces the usual set of logs: the driver switches the port's
    // interface mode first and then sends the text as it stands, and this time both are echoed.
    auto out = capture([&] { EXPECT_EQ(rx.configure("log bestposa once\r\n"), 1); });
    EXPECT_EQ(live.written(), "interfacemode COM1 novatel novatel off\nlog bestposa once\r\n");
    EXPECT_EQ(out.out, "> interfacemode COM1 novatel novatel off\n> log bestposa once\r\n");
    ScriptedStream recording("");
    NovatelAscii r2(&recording, "");
    // For a recording there is nothing to configure, so the call succeeds without writing. With no
    // device at all both forms return 0.
    EXPECT_EQ(r2.configure(), 1);
    EXPECT_EQ(recording.written(), "");
    NovatelAscii r3(nullptr, "");
    EXPECT_EQ(r3.configure(), 0);
    EXPECT_EQ(r3.configure("x"), 0);
}

// No mask is set here, so the list of cancelled logs shows the default flags: satxyz2a and gpgsv
// are included, ionutca is not.
TEST(NovatelAsciiCommands, StopCancelsTheLogs) {
    ScriptedStream device("", true);
    platform::ManualClock clock;
    NovatelAscii rx(&device, "");
    rx.setClock(&clock);
    auto out = capture([&] { rx.stop(); });
    EXPECT_EQ(device.written(), "unlog rangea\nunlog gpsephema\nunlog satxyz2a\nunlog gpgsv\n");
    EXPECT_EQ(
        out.out,
        "> unlog rangea\n> unlog gpsephema\n> unlog satxyz2a\n> unlog gpgsv\nNovatelAscii:: unconfiguration "
        "done\n");
}

TEST(NovatelAscii, RawLogGetsLogsAndSentencesWithoutTheTerminator) {
    const std::string log = asciiLog(header("RANGEA", 1761, 1), "0");
    const std::string gsv = nmeaSentence("GPGSV,1,1,01,03,10,111,40");
    // The port prefix and the command reply are in the input so that the comparison below can show
    // that neither reaches the copy.
    ScriptedStream device("  [COM1]" + log + "<OK\r\n" + gsv);
    ScriptedStream raw;
    NovatelAscii rx(&device, "");
    rx.m_rawLog = &raw;
    // process() without arguments reads the next line from the device; the results in between do
    // not matter here, just that the input is used up.
    while (rx.process() != GNSS_MSG_EOS) {
    }
    EXPECT_EQ(raw.written(), log + gsv);  // no NUL, so a replay of the copy reads every line
    // One flush for the log and one for the sentence, so a copy cut short by a crash still holds
    // the lines before it.
    EXPECT_EQ(raw.flushes(), 2);
}

// A recording that reports its end only after a read found nothing more, as a device link that
// closes does.
class LateEndStream : public ScriptedStream {
  public:
    using ScriptedStream::ScriptedStream;
    // The end is noted after the empty read, so the reader loop meets one read of 0 bytes while
    // eos() still says false. It has to take that as nothing new, not as a bad line.
    int64_t readline(char* buf, size_t n, char delim) override {
        const int64_t r = ScriptedStream::readline(buf, n, delim);
        if (r == 0) m_ended = true;
        return r;
    }
    bool eos() override { return m_ended; }

  private:
    bool m_ended = false;
};

TEST(NovatelAsciiThread, ErrorsAndTheEndReachTheCallbackWithoutData) {
    // Line by line this gives an error, nothing and an observation: the blank line decodes to
    // GNSS_MSG_NONE, which run() does not pass on.
    LateEndStream device("garbage line\r\n\r\n" + asciiLog(header("RANGEA", 1761, 1), "0"));
    platform::ManualClock clock;
    NovatelAscii rx(&device, "");
    rx.setClock(&clock);
    std::vector<std::pair<gnss_msg_t, bool>> seen;
    // Just whether data is set gets recorded. Errors and the end come with a null pointer, so a
    // callback must look at the code before it uses data.
    rx.m_callback = [&](gnss_msg_t code, void* data, void*) { seen.emplace_back(code, data != nullptr); };
    auto out = capture([&] { rx.run(); });
    EXPECT_EQ(out.out, "ill-formated message : 14\ngarbage line\n");
    // The exact list also shows that the end is reported once and that the empty read before it
    // adds no further error.
    EXPECT_EQ(seen, (std::vector<std::pair<gnss_msg_t, bool>>{
                        {GNSS_MSG_ERROR, false}, {GNSS_MSG_OBS, true}, {GNSS_MSG_EOS, false}}));
    EXPECT_FALSE(rx.running());
}

TEST(NovatelAscii, OverlongLinesAreRefused) {
    // With "#" and CR LF the line is kMaxLineLength + 13 characters long, so it cannot be read in
    // one go.
    const std::string longLine = "#" + std::string(NovatelAscii::kMaxLineLength + 10, 'A') + "\r\n";
    ScriptedStream device(longLine + asciiLog(header("RANGEA", 1761, 1), "0"));
    NovatelAscii rx(&device, "");
    std::vector<gnss_msg_t> r;
    auto out = capture([&] {
        // Four calls: the piece that hits the limit, the rest of the same line, the good log and
        // the end. The good log shows that the driver finds the next line start again after an
        // overlong line.
        for (int i = 0; i < 4; ++i) r.push_back(rx.process());
    });
    EXPECT_EQ(r[0], GNSS_MSG_ERROR);
    EXPECT_EQ(r[1], GNSS_MSG_ERROR);  // the rest of the long line
    EXPECT_EQ(r[2], GNSS_MSG_OBS);
    EXPECT_EQ(r[3], GNSS_MSG_EOS);
    // rfind with position 0 tests for a prefix; what the rest of the line prints behind it is left
    // open. The limit is written out as a number here and not taken from the constant.
    EXPECT_EQ(out.out.rfind("NovatelAscii::process:: line too long: more than 32764 characters\n", 0), 0u);
    Harness h;
    // One character over the limit, this time handed in directly and not read from the device.
    std::string big(NovatelAscii::kMaxLineLength + 1, 'x');
    capture([&] { EXPECT_EQ(h.rx.process(big.data(), big.size()), GNSS_MSG_ERROR); });
}

// ---- the ASCII twins of real recordings ----

// Every callback of an ASCII recording read line by line from a FileStream.
template <typename F>
std::string replayAscii(const std::string& name, F&& f) {
    FileStream file;
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function returns a
    // string. After a missing file the replay still runs, and the size checks in the tests fail as
    // well.
    EXPECT_TRUE(file.open(kNovatelData + name, std::ios::in)) << "missing recording " << kNovatelData + name;
    platform::ManualClock clock;
    NovatelAscii rx(&file, "");
    rx.setClock(&clock);
    rx.m_callback = [&](gnss_msg_t code, void* data, void*) { f(code, data); };
    auto c = capture([&] { rx.run(); });
    // Returns everything the driver printed, so a test can demand an empty string and notice a
    // line that was refused.
    return c.out + c.err;
}

template <typename F>
void replayBinary(const std::string& name, F&& f) {
    // The binary file is loaded whole and played from memory. What the binary driver prints is
    // captured and dropped, since one recording has a damaged message.
    ScriptedStream device(corvane_test::readBinary(kNovatelData + name));
    platform::ManualClock clock;
    Novatel rx(&device, "");
    rx.setClock(&clock);
    rx.m_callback = [&](gnss_msg_t code, void* data, void*) { f(code, data); };
    capture([&] { rx.run(); });
}

struct Decoded {
    // Time in whole milliseconds as the key: a double parsed from text and one read from binary
    // may differ in their last bits, and rounding makes them meet. A second RANGE of the same time
    // would replace the first.
    std::map<long, _gnss_obs> obs;  // by ms of week
    std::vector<gnss_ephemeris_t> eph;
    std::vector<std::array<double, 3>> pos;
    template <typename Source>
    void collect(gnss_msg_t code, void* data) {
        // The cast depends on the code, as in Harness. Everything is copied, because the driver
        // lives inside the replay function and is gone when the comparison starts.
        if (code == GNSS_MSG_OBS) {
            const _gps_data& d = *static_cast<_gps_data*>(data);
            obs[std::lround(d.obs.tow * 1000)] = d.obs;
        } else if (code == GNSS_MSG_EPH) {
            eph.push_back(*static_cast<gnss_ephemeris_t*>(data));
        } else if (code == GNSS_MSG_POS) {
            const _gps_data& d = *static_cast<_gps_data*>(data);
            pos.push_back({d.pos[0], d.pos[1], d.pos[2]});
        }
    }
};

void expectNear(double a, double b, double tol, const char* what) {
    // NaN has to be matched by NaN, which EXPECT_NEAR cannot express because comparisons with NaN
    // are false. For the same reason a NaN in a against a number in b fails in the other branch,
    // as it should.
    if (std::isnan(b)) {
        EXPECT_TRUE(std::isnan(a)) << what;
    } else {
        EXPECT_NEAR(a, b, tol) << what;
    }
}

TEST(NovatelAsciiRecordings, Test1ObservationsAndEphemeridesEqualTheBinaryTwinAndConvbin) {
    ClockAt date(2013, 10, 9);
    Decoded ascii, binary;
    const std::string messages = replayAscii(
        "gavlab_test1_rcvr1.ASC", [&](gnss_msg_t c, void* d) { ascii.collect<NovatelAscii>(c, d); });
    replayBinary("gavlab_test1_rcvr1.dat", [&](gnss_msg_t c, void* d) { binary.collect<Novatel>(c, d); });
    EXPECT_EQ(messages, "");
    EXPECT_EQ(ascii.obs.size(), 545u);
    // The binary file lost one RANGEB to corruption; every other epoch is the same field by field.
    int compared = 0;
    // The loop runs over the binary epochs because the ASCII side holds more; the other way round
    // the lost message would count as a failure.
    for (const auto& [ms, b] : binary.obs) {
        auto it = ascii.obs.find(ms);
        ASSERT_NE(it, ascii.obs.end()) << ms;
        const _gnss_obs& a = it->second;
        // Asserted before the loop, since the index runs over both arrays.
        ASSERT_EQ(a.count, b.count) << ms;
        for (int i = 0; i < a.count; ++i) {
            EXPECT_EQ(a.data[i].prn, b.data[i].prn);
            for (int f = 0; f < 2; ++f) {
                // The ASCII log prints pseudoranges with 3 decimals and ADR with 3.
                expectNear(a.data[i].freq[f].pr, b.data[i].freq[f].pr, 0.0006, "pr");
                expectNear(a.data[i].freq[f].cp, b.data[i].freq[f].cp, 0.0006, "cp");
                expectNear(a.data[i].freq[f].cnr, b.data[i].freq[f].cnr, 0.06, "cnr");
                ++compared;
            }
        }
    }
    EXPECT_GE(binary.obs.size(), 543u);
    // Guards against a comparison that passes because it had nothing to compare. The counter goes
    // up twice per satellite and epoch, once for each frequency.
    EXPECT_GT(compared, 10000);
    // convbin's observations of the binary file, for the epochs the ASCII twin has.
    std::ifstream golden(std::string(CORVANE_TEST_DATA) + "/gavlab_test1_rcvr1_range.csv");
    ASSERT_TRUE(golden.good());
    int goldenCompared = 0;
    // "-" marks a value that the reference does not have; NaN and 0 are both taken as absent on
    // our side.
    auto check = [&](const std::string& text, double value) {
        if (text == "-") {
            EXPECT_TRUE(std::isnan(value) || value == 0);
        } else {
            // The relative part grows with the value: for a pseudorange of 21200994 m the
            // tolerance is 0.0006 + 0.0212 = 0.0218 m. A NaN against a number in the reference
            // fails here.
            EXPECT_NEAR(value, std::stod(text), 0.0006 + 1e-9 * std::fabs(value));
        }
        ++goldenCompared;
    };
    for (std::string line; std::getline(golden, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        double tow;
        int prn;
        std::string v[4];
        s >> tow >> prn >> v[0] >> v[1] >> v[2] >> v[3];
        auto it = ascii.obs.find(std::lround(tow * 1000));
        ASSERT_NE(it, ascii.obs.end()) << tow;
        // Stays null if the epoch lacks the satellite, and the assertion below stops before it is
        // used. It points into the map entry, which does not change during the loop.
        const gnss_obs_sat_t* sat = nullptr;
        for (int i = 0; i < it->second.count; ++i) {
            if (it->second.data[i].prn == prn) sat = &it->second.data[i];
        }
        ASSERT_NE(sat, nullptr) << tow << " PRN " << prn;
        check(v[0], sat->freq[0].pr);
        check(v[1], -sat->freq[0].cp);  // RINEX L = -ADR
        check(v[2], sat->freq[1].pr);
        check(v[3], -sat->freq[1].cp);
    }
    // Each line of the reference makes four checks, so this asks for more than 5000 lines.
    EXPECT_GT(goldenCompared, 20000);

    // Both sizes are asserted first because the loop pairs the two lists by index; both drivers
    // have to deliver the ephemerides in the same order.
    ASSERT_EQ(ascii.eph.size(), 14u);
    ASSERT_EQ(binary.eph.size(), 14u);
    for (size_t i = 0; i < ascii.eph.size(); ++i) {
        const gnss_ephemeris_t& a = ascii.eph[i];
        const gnss_ephemeris_t& b = binary.eph[i];
        SCOPED_TRACE("ephemeris " + std::to_string(i));
        EXPECT_EQ(a.PRN, b.PRN);
        EXPECT_EQ(a.sat, b.sat);
        // The ASCII driver keeps the whole seconds of this time while the binary one keeps the
        // fraction: 317610.75 in the log is 317610 here.
        EXPECT_EQ(a.ttr, std::trunc(b.ttr));
        EXPECT_EQ(a.health, b.health);
        EXPECT_EQ(a.IODE, b.IODE);
        EXPECT_EQ(a.IODC, b.IODC);
        EXPECT_EQ(a.week, b.week);
        EXPECT_EQ(a.accuracy, b.accuracy);
        // Compared with a relative tolerance, as the magnitudes reach from tiny clock drift terms
        // to an orbit axis of some 26 million metres. The small constant added to it leaves some
        // room when the binary value is zero.
        const std::pair<double, double> v[] = {{a.toe, b.toe},
                                               {a.toc, b.toc},
                                               {a.A, b.A},
                                               {a.deltan, b.deltan},
                                               {a.M0, b.M0},
                                               {a.e, b.e},
                                               {a.omega, b.omega},
                                               {a.cuc, b.cuc},
                                               {a.cus, b.cus},
                                               {a.crc, b.crc},
                                               {a.crs, b.crs},
                                               {a.cic, b.cic},
                                               {a.cis, b.cis},
                                               {a.i0, b.i0},
                                               {a.idot, b.idot},
                                               {a.OMEGA0, b.OMEGA0},
                                               {a.OMEGAdot, b.OMEGAdot},
                                               {a.tgd, b.tgd},
                                               {a.af0, b.af0},
                                               {a.af1, b.af1},
                                               {a.af2, b.af2}};
        // The ASCII log prints about 10 significant digits, the clock terms 6.
        for (const auto& [x, y] : v) EXPECT_NEAR(x, y, 1e-5 * std::fabs(y) + 1e-25);
    }
}

TEST(NovatelAsciiRecordings, EphemeridesAndPositionsOfTheSmallRecordingsEqualTheBinaryTwins) {
    ClockAt date(2012, 5, 10);
    struct Case {
        const char* ascii;
        const char* binary;
        size_t ephemerides;
    };
    // The second recording holds no ephemeris, so its loop below runs zero times and just position
    // and observations are compared.
    for (const Case& c : {Case{"gavlab_OnceEachAgain.ASC", "gavlab_OnceEachAgain.GPS", 38},
                          Case{"gavlab_MorePropak.ASC", "gavlab_MorePropak.GPS", 0}}) {
        SCOPED_TRACE(c.ascii);
        Decoded ascii, binary;
        const std::string messages =
            replayAscii(c.ascii, [&](gnss_msg_t k, void* d) { ascii.collect<NovatelAscii>(k, d); });
        replayBinary(c.binary, [&](gnss_msg_t k, void* d) { binary.collect<Novatel>(k, d); });
        EXPECT_EQ(messages, "");
        ASSERT_EQ(ascii.eph.size(), c.ephemerides);
        ASSERT_EQ(binary.eph.size(), c.ephemerides);
        for (size_t i = 0; i < ascii.eph.size(); ++i) {
            EXPECT_EQ(ascii.eph[i].PRN, binary.eph[i].PRN);
            EXPECT_EQ(ascii.eph[i].IODE, binary.eph[i].IODE);
            EXPECT_NEAR(ascii.eph[i].A, binary.eph[i].A, 1e-9 * binary.eph[i].A);
            EXPECT_NEAR(ascii.eph[i].af0, binary.eph[i].af0, 1e-5 * std::fabs(binary.eph[i].af0));
        }
        // The single entry is asserted before index 0 is read. The two heights are each rounded to
        // four decimals and then added, so they may be off by 0.0001 m together, which the
        // tolerance of 2e-4 below covers.
        ASSERT_EQ(ascii.pos.size(), 1u);
        ASSERT_EQ(binary.pos.size(), 1u);
        // Latitude and longitude with 11 decimals, height and undulation with 4.
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(ascii.pos[0][k], binary.pos[0][k], 2e-4);
        ASSERT_EQ(ascii.obs.size(), 1u);
        ASSERT_EQ(binary.obs.size(), 1u);
        const _gnss_obs& a = ascii.obs.begin()->second;
        const _gnss_obs& b = binary.obs.begin()->second;
        // The keys are the epochs in milliseconds of the week, so this compares the time itself
        // before the contents.
        EXPECT_EQ(ascii.obs.begin()->first, binary.obs.begin()->first);
        ASSERT_EQ(a.count, b.count);
        for (int i = 0; i < a.count; ++i) {
            EXPECT_EQ(a.data[i].prn, b.data[i].prn);
            for (int f = 0; f < 2; ++f) {
                expectNear(a.data[i].freq[f].pr, b.data[i].freq[f].pr, 0.0006, "pr");
                expectNear(a.data[i].freq[f].cp, b.data[i].freq[f].cp, 0.0006, "cp");
            }
        }
    }
}

TEST(NovatelAsciiRecordings, LfOnlyCopyReadsTheSame) {
    // The same recording with LF line ends (as a Linux tool would write it) decodes identically.
    const std::string crlf = corvane_test::readBinary(kNovatelData + "gavlab_OnceEachAgain.ASC");
    // An empty string would mean that the recording is missing, and the test would go on with an
    // empty copy.
    ASSERT_FALSE(crlf.empty());
    std::string lf;
    for (char c : crlf) {
        if (c != '\r') lf += c;
    }
    const std::string path = testing::TempDir() + "novatel_ascii_lf.ASC";
    {
        // Binary mode keeps the LF from being turned into CR LF on platforms that do so. The inner
        // block closes the file before the driver opens it, so the whole text has reached the
        // disk.
        std::ofstream f(path, std::ios::binary);
        f << lf;
    }
    FileStream file;
    ASSERT_TRUE(file.open(path, std::ios::in));
    NovatelAscii rx(&file, "");
    platform::ManualClock clock;
    rx.setClock(&clock);
    int eph = 0, pos = 0;
    rx.m_callback = [&](gnss_msg_t code, void*, void*) {
        // The comparison yields 0 or 1, so each sum counts the callbacks with that code.
        eph += code == GNSS_MSG_EPH;
        pos += code == GNSS_MSG_POS;
    };
    auto c = capture([&] { rx.run(); });
    EXPECT_EQ(c.out + c.err, "");
    // The same numbers of ephemerides and positions as the CR LF recording gives in the test
    // above.
    EXPECT_EQ(eph, 38);
    EXPECT_EQ(pos, 1);
    std::remove(path.c_str());
}

// A header time that is no second of a week (a week or more, negative, NaN) is refused: no callback,
// the epoch's time stays, a line on standard error.
TEST(NovatelAscii, HeaderTimeNoSecondOfAWeekIsRefused) {
    // A valid time satisfies 0 <= tow < 604800, so 604800 itself is the first value refused. The
    // second text is how the message prints the number: without trailing zeros and without an
    // exponent.
    const struct {
        std::string tow;
        const char* shown;
    } cases[] = {{"604800.000", "604800"}, {"-1.000", "-1"}, {"nan", "nan"}, {"1e9", "1000000000"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tow);
        Harness h;
        // A good log first puts 50 into the driver, so that the check at the end can tell an
        // untouched time from one overwritten by the refused header.
        const auto first = capture([&] { h.feed(asciiLog(header("RANGEA", 1761, 50), "0")); });
        ASSERT_EQ(h.rx.data().tow, 50.0) << first.out << first.err;
        std::string head = header("RANGEA", 1761, 0);
        // header prints the zero time as "0.000000", eight characters, and that text occurs first
        // at the time field. The change is made before asciiLog computes the CRC, so the line
        // passes the checksum and it is the time that gets it refused.
        head.replace(head.find("0.000000"), 8, c.tow);
        gnss_msg_t r = GNSS_MSG_NONE;
        const auto out = capture([&] { r = h.feed(asciiLog(head, "0")); });
        EXPECT_EQ(r, GNSS_MSG_ERROR);
        EXPECT_EQ(out.err, std::string("NovatelAscii::parse:: receiver time ") + c.shown +
                               " s is no second of a week; frame refused\n");
        EXPECT_EQ(h.rx.data().tow, 50.0);
    }
}

}  // namespace
