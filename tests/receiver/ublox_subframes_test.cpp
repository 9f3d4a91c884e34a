// u-blox RXM-SFRBX: GPS subframes encoded here after the IS-GPS-200 word layout from real broadcast
// ephemerides (RTKLIB's reading of brdc1820.10n) and the file's ionosphere and UTC header, sent as
// UBX frames and compared field by field with the ephemeris and parameters decoded by the driver.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/captured_output.h"
#include "gnss/gtime.h"
#include "receiver/ublox.h"
#include "receiver/ublox_test_support.h"

namespace {

using corvane_test::capture;
using ubx_test::ClockGuard;
using ubx_test::frame;
using ubx_test::header;
using ubx_test::issueSubframes;
using ubx_test::rawxEpoch;
using ubx_test::sfrbx;
using ubx_test::Subframe;
using ubx_test::timeGps;

constexpr double kPi = 3.1415926535898;  // IS-GPS-200 semicircle

// Divides by 2^exp and rounds to the nearest integer, so a broadcast field is off by at most half
// a unit, the bound expectField checks. A toe of 302400 s with exp 4 becomes 18900.
int64_t scaled(double v, int exp) { return std::llround(std::ldexp(v, -exp)); }
// Angles are broadcast in semicircles, so radians are divided by kPi before scaling. expectField
// needs the same kPi as its unit for these fields.
int64_t semi(double rad, int exp) { return std::llround(std::ldexp(rad / kPi, -exp)); }

// One ephemeris record keyed by the column names of readRtklibEphemerides. Lookup goes through
// at(), so a misspelt key throws instead of quietly encoding a zero.
struct Rinex {
    std::map<std::string, double> v;
    double operator[](const char* k) const { return v.at(k); }
};

// Builds subframes 1 to 3 of one issue with consecutive time counts, in the order the driver needs
// them. The arguments of field() are word, first bit, length and value; bits count from 1 within
// the 24 data bits of a word.
std::vector<Subframe> ephemerisSubframes(const Rinex& r, int towCount) {
    Subframe s1 = header(1, towCount), s2 = header(2, towCount + 1), s3 = header(3, towCount + 2);
    const int iodc = static_cast<int>(r["iodc"]);
    // The broadcast week has ten bits: week 1590 is sent as 566, and the driver has to restore the
    // missing multiple of 1024.
    s1.field(3, 1, 10, static_cast<int>(r["week"]) % 1024);
    s1.field(3, 11, 2, static_cast<int>(r["code"]));
    s1.field(3, 13, 4, 0);  // URA index
    s1.field(3, 17, 6, static_cast<int>(r["health"]));
    // The ten-bit IODC is split: its upper two bits go here and its lower eight into word 8. An
    // IODC of 0x142 is sent as 1 and 0x42.
    s1.field(3, 23, 2, iodc >> 8);
    s1.field(4, 1, 1, static_cast<int>(r["flag"]));
    s1.field(7, 17, 8, scaled(r["tgd"], -31));
    s1.field(8, 1, 8, iodc & 0xFF);
    s1.field(8, 9, 16, scaled(r["toc"], 4));
    s1.field(9, 1, 8, scaled(r["af2"], -55));
    s1.field(9, 9, 16, scaled(r["af1"], -43));
    s1.field(10, 1, 22, scaled(r["af0"], -31));

    // The file holds A but the broadcast carries its square root. At 2^-19 a GPS value near 5153.6
    // scales to about 2.7e9, beyond a signed 32-bit integer, hence int64_t.
    const int64_t m0 = semi(r["M0"], -31), e = scaled(r["e"], -33), sqrtA = scaled(std::sqrt(r["A"]), -19);
    s2.field(3, 1, 8, static_cast<int>(r["iode"]));
    s2.field(3, 9, 16, scaled(r["crs"], -5));
    s2.field(4, 1, 16, semi(r["deltan"], -43));
    // A 32-bit value starting at bit 17 puts 8 bits in this word and 24 in the next, which is why
    // word 5 has no field call of its own. The other 32-bit fields of subframes 2 and 3 are split
    // alike.
    s2.field(4, 17, 32, m0);
    s2.field(6, 1, 16, scaled(r["cuc"], -29));
    s2.field(6, 17, 32, e);
    s2.field(8, 1, 16, scaled(r["cus"], -29));
    s2.field(8, 17, 32, sqrtA);
    s2.field(10, 1, 16, scaled(r["toe"], 4));
    s2.field(10, 17, 1, 0);  // fit interval flag

    s3.field(3, 1, 16, scaled(r["cic"], -29));
    s3.field(3, 17, 32, semi(r["OMEGA0"], -31));
    s3.field(5, 1, 16, scaled(r["cis"], -29));
    s3.field(5, 17, 32, semi(r["i0"], -31));
    s3.field(7, 1, 16, scaled(r["crc"], -5));
    s3.field(7, 17, 32, semi(r["omega"], -31));
    s3.field(9, 1, 24, semi(r["OMEGAdot"], -43));
    // Subframe 3 repeats the IODE of subframe 2, marking both as parts of the same issue.
    s3.field(10, 1, 8, static_cast<int>(r["iode"]));
    s3.field(10, 9, 14, semi(r["idot"], -43));
    return {s1, s2, s3};
}

// Reads one record per line, skipping blank lines and those starting with '#'. A missing file
// fails the test but still returns an empty list, so callers assert on the size before indexing.
std::vector<Rinex> readRtklibEphemerides(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in) << path;
    // The order must match the columns of the file, because values are assigned by position. A
    // line with too few columns leaves the remaining names at 0 without an error.
    const char* names[] = {"prn", "iode",   "iodc",     "health", "week", "code",   "flag",
                           "toe", "toc",    "A",        "e",      "i0",   "OMEGA0", "omega",
                           "M0",  "deltan", "OMEGAdot", "idot",   "crc",  "crs",    "cuc",
                           "cus", "cic",    "cis",      "af0",    "af1",  "af2",    "tgd"};
    std::vector<Rinex> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream ls(line);
        Rinex r;
        for (const char* n : names) ls >> r.v[n];
        out.push_back(r);
    }
    return out;
}

// A driver without a stream, fed through the buffer entry, plus a record of what it reports. The
// callback captures this, so a Rig must stay where it was constructed; a copy would still write to
// the original's lists.
struct Rig {
    UBlox rx{nullptr};
    std::vector<gnss_ephemeris_t> ephs;
    std::vector<std::vector<double>> ionutc;
    Rig() {
        rx.m_callback = [this](gnss_msg_t code, void* data, void*) {
            // Stored by value, so a test can compare an earlier report with a later one.
            if (code == GNSS_MSG_EPH) ephs.push_back(*static_cast<gnss_ephemeris_t*>(data));
            if (code == GNSS_MSG_IONUTC) {
                const double* d = static_cast<const double*>(data);
                // Eight doubles are taken: the four alpha coefficients, then the four beta.
                ionutc.emplace_back(d, d + 8);
            }
        };
    }
    // Passes the bytes one at a time and returns the status of the last one, which is where a
    // complete frame gives its result. Pass one frame per call, or earlier results are lost; empty
    // input returns GNSS_MSG_NONE. Console text is captured, and handed over where a pointer is
    // given.
    gnss_msg_t feed(const std::vector<uint8_t>& bytes, std::string* out = nullptr,
                    std::string* err = nullptr) {
        gnss_msg_t r = GNSS_MSG_NONE;
        const auto c = capture([&] {
            for (uint8_t b : bytes) r = rx.process(&b, 1);
        });
        if (out) *out = c.out;
        if (err) *err = c.err;
        return r;
    }
};

// Within half a unit of the last place of the broadcast field.
void expectField(double decoded, double rinex, int exp, const std::string& what, double unit = 1.0) {
    // The tolerance is half a broadcast step plus a small relative term for floating-point
    // rounding. For crc with exp -5 the step is 0.03125 m, so the error may reach about 0.0156 m;
    // angles pass kPi as unit because their step is in semicircles.
    EXPECT_NEAR(decoded, rinex, std::ldexp(unit, exp) * 0.5 + 1e-12 * std::fabs(rinex)) << what;
}

TEST(UBloxSubframes, BroadcastEphemeridesDecodeFieldByField) {
    const double day[6] = {2010, 7, 1, 12, 0, 0};
    ClockGuard clock(day);
    const std::vector<Rinex> all =
        readRtklibEphemerides(std::string(CORVANE_SOURCE_DIR) + "/tests/gnss/data/brdc1820.10n.rtklib.txt");
    ASSERT_GE(all.size(), 100u);
    Rig r;
    int tested = 0;
    // Takes one record in four; with at least 100 records that is 25 or more, which satisfies the
    // lower limit on tested at the end.
    for (size_t k = 0; k < all.size(); k += 4) {
        const Rinex& e = all[k];
        const int prn = static_cast<int>(e["prn"]);
        // The time count runs in 6 s steps, so the subframes are sent at about toe itself. That
        // keeps toe in the week of transmission, and the decoded week can be compared directly
        // with the file's.
        const auto sf = ephemerisSubframes(e, static_cast<int>(e["toe"]) / 6);
        const size_t before = r.ephs.size();
        // Subframes 1 and 2 are accepted without a report; the ephemeris is complete with the
        // third.
        EXPECT_EQ(r.feed(sfrbx(0, prn, sf[0])), GNSS_MSG_OTHER);
        EXPECT_EQ(r.feed(sfrbx(0, prn, sf[1])), GNSS_MSG_OTHER);
        std::string out;
        const gnss_msg_t res = r.feed(sfrbx(0, prn, sf[2]), &out);
        EXPECT_EQ(res, GNSS_MSG_EPH) << out;
        ASSERT_EQ(r.ephs.size(), before + 1);
        const gnss_ephemeris_t d = r.ephs.back();  // a copy: the list grows below
        const std::string who = "G" + std::to_string(prn) + " toe " + std::to_string(e["toe"]);
        EXPECT_EQ(d.PRN, prn) << who;
        EXPECT_EQ(d.sat, prn - 1) << who;
        EXPECT_EQ(d.IODE, e["iode"]) << who;
        EXPECT_EQ(d.IODC, e["iodc"]) << who;
        EXPECT_EQ(d.health, e["health"]) << who;
        EXPECT_EQ(d.week, e["week"]) << who;
        EXPECT_EQ(d.code, e["code"]) << who;
        EXPECT_EQ(d.flag, e["flag"]) << who;
        // Exact equality works for toe and toc because both are sent as whole counts of 16 s, so
        // scaling loses nothing.
        EXPECT_EQ(d.toe, e["toe"]) << who;
        EXPECT_EQ(d.toc, e["toc"]) << who;
        // Compared as a root because the rounding happened on the root; the half-step bound would
        // not hold for A itself.
        expectField(std::sqrt(d.A), std::sqrt(e["A"]), -19, who + " sqrtA");
        expectField(d.e, e["e"], -33, who + " e");
        expectField(d.i0, e["i0"], -31, who + " i0", kPi);
        expectField(d.OMEGA0, e["OMEGA0"], -31, who + " OMEGA0", kPi);
        expectField(d.omega, e["omega"], -31, who + " omega", kPi);
        expectField(d.M0, e["M0"], -31, who + " M0", kPi);
        expectField(d.deltan, e["deltan"], -43, who + " deltan", kPi);
        expectField(d.OMEGAdot, e["OMEGAdot"], -43, who + " OMEGAdot", kPi);
        expectField(d.idot, e["idot"], -43, who + " idot", kPi);
        expectField(d.crc, e["crc"], -5, who + " crc");
        expectField(d.crs, e["crs"], -5, who + " crs");
        expectField(d.cuc, e["cuc"], -29, who + " cuc");
        expectField(d.cus, e["cus"], -29, who + " cus");
        expectField(d.cic, e["cic"], -29, who + " cic");
        expectField(d.cis, e["cis"], -29, who + " cis");
        expectField(d.af0, e["af0"], -31, who + " af0");
        expectField(d.af1, e["af1"], -43, who + " af1");
        expectField(d.af2, e["af2"], -55, who + " af2");
        expectField(d.tgd, e["tgd"], -31, who + " tgd");
        // The driver's list holds it under the satellite's index.
        bool stored = false;
        // The IODE is matched too, since an entry for the satellite alone could be left from an
        // earlier issue.
        for (int i = 0; i < r.rx.data().eph.count; ++i)
            stored |= r.rx.data().eph.data[i].sat == prn - 1 && r.rx.data().eph.data[i].IODE == d.IODE;
        EXPECT_TRUE(stored) << who;
        ++tested;

        // The same three subframes again (the next broadcast): reported again, the same record; the
        // store decides whether it holds the issue already.
        const size_t now = r.ephs.size();
        for (const Subframe& s : sf) r.feed(sfrbx(0, prn, s));
        ASSERT_EQ(r.ephs.size(), now + 1) << who;
        EXPECT_EQ(r.ephs.back().IODE, d.IODE) << who;
        EXPECT_EQ(r.ephs.back().week, d.week) << who;
        EXPECT_EQ(r.ephs.back().toe, d.toe) << who;
        EXPECT_EQ(r.ephs.back().M0, d.M0) << who;
    }
    EXPECT_GE(tested, 20);
    // However many issues are fed, the list may not outgrow the 32 GPS satellites.
    EXPECT_LE(r.rx.data().eph.count, 32);
}

TEST(UBloxSubframes, SubframeThreeWithoutItsPredecessors) {
    const double day[6] = {2010, 7, 1, 12, 0, 0};
    ClockGuard clock(day);
    const std::vector<Rinex> all =
        readRtklibEphemerides(std::string(CORVANE_SOURCE_DIR) + "/tests/gnss/data/brdc1820.10n.rtklib.txt");
    ASSERT_FALSE(all.empty());
    const auto sf = ephemerisSubframes(all[0], 1000);
    const int prn = static_cast<int>(all[0]["prn"]);
    Rig r;
    std::string out;
    EXPECT_EQ(r.feed(sfrbx(0, prn, sf[2]), &out), GNSS_MSG_ERROR);
    // This text is expected on standard output, whereas the preamble error in the next test is
    // expected on standard error. The number printed is the zero-based satellite index, one less
    // than the PRN.
    EXPECT_EQ(out,
              "UBlox::int UBlox::decodeNav(int, uint8_t*, int, gnss_ephemeris_t*, double*):: subframe error: "
              "stano = " +
                  std::to_string(prn - 1) + "\n");
    EXPECT_TRUE(r.ephs.empty());
}

TEST(UBloxSubframes, PreambleSystemAndSatelliteChecks) {
    Subframe s = header(1, 100);
    Rig r;
    std::string err;
    EXPECT_EQ(r.feed(sfrbx(2, 5, s)), GNSS_MSG_OTHER);   // Galileo
    EXPECT_EQ(r.feed(sfrbx(0, 0, s)), GNSS_MSG_OTHER);   // satellite 0
    EXPECT_EQ(r.feed(sfrbx(0, 33, s)), GNSS_MSG_OTHER);  // beyond the GPS slots
    std::vector<uint8_t> f = sfrbx(0, 5, s);
    // Offset 6 skips the UBX header; payload byte 11 is the top byte of the first little-endian
    // subframe word, after 8 bytes of message header. In a 30-bit word held in the low bits,
    // preamble 0x8B would show there as 0x22.
    f[6 + 11] = 0x8B;  // words carried without the two-bit offset
    // The payload is cut out of the old frame and framed again because the changed byte
    // invalidates the two checksum bytes at the end.
    f = frame(0x02, 0x13, std::vector<uint8_t>(f.begin() + 6, f.end() - 2));
    EXPECT_EQ(r.feed(f), GNSS_MSG_OTHER);
    f[6 + 11] = 0x12;
    f = frame(0x02, 0x13, std::vector<uint8_t>(f.begin() + 6, f.end() - 2));
    EXPECT_EQ(r.feed(f, nullptr, &err), GNSS_MSG_ERROR);
    EXPECT_EQ(err, "UBlox::decodeNav :: Error:: unknonw subframe preamble :: 0x12\n");
    // A subframe ID outside 1..5 is refused silently.
    std::string out;
    // feed overwrites both strings, so the preamble message from the step before cannot leak into
    // the check for silence.
    EXPECT_EQ(r.feed(sfrbx(0, 5, header(7, 100)), &out, &err), GNSS_MSG_ERROR);
    EXPECT_EQ(out + err, "");
    EXPECT_TRUE(r.ephs.empty());
}

// The broadcast week of subframe 1 is resolved against the receiver's own week (RXM-RAWX, or
// NAV-TIMEGPS with a valid week) whatever the computer's clock says; the clock only before the
// receiver told one. A wrong week the receiver claims misleads one broadcast, not the next.
TEST(UBloxSubframes, BroadcastWeekResolvedAgainstTheReceiversWeek) {
    const struct {
        const char* what;
        double clock[6];                           // computer's clock, UTC
        std::vector<std::vector<uint8_t>> before;  // receiver frames before the broadcast
        // txWeek is the full week, of which ten bits are sent; toe may belong to the week after
        // it. Sent at 604770 with toe 3600, toe would lie 601170 s in the past, so it is read as
        // the next week, 2156.
        int txWeek, frameTow, toe;                 // the broadcast
        // Week 2155 is sent as 107. Near the clock's week 1560 the candidates are 1131 (429 away)
        // and 2155 (595 away), so the cases without a valid receiver week expect 1131, which is
        // 2155 - 1024.
        int week;                                  // expected week of toe
    } cases[] = {
        {"no receiver week yet: the clock's (a clock at 1970 is taken as week 1560)",
         {1970, 1, 1, 0, 0, 0},
         {},
         2155,
         300000,
         302400,
         2155 - 1024},
        {"NAV-TIMEGPS with a valid week",
         {1970, 1, 1, 0, 0, 0},
         {timeGps(2155, 299990, 7)},
         2155,
         300000,
         302400,
         2155},
        {"NAV-TIMEGPS whose week is not valid yet",
         {1970, 1, 1, 0, 0, 0},
         {timeGps(2155, 299990, 1)},
         2155,
         300000,
         302400,
         2155 - 1024},
        {"RXM-RAWX", {1970, 1, 1, 0, 0, 0}, {rawxEpoch(2155, 299990)}, 2155, 300000, 302400, 2155},
        {"a clock far ahead", {2045, 1, 1, 0, 0, 0}, {timeGps(2155, 299990, 7)}, 2155, 300000, 302400, 2155},
        {"sent before the week end, toe in the next week, receiver already in it",
         {1970, 1, 1, 0, 0, 0},
         {timeGps(2156, 5, 7)},
         2155,
         604770,
         3600,
         2156},
        {"sent before the week end, toe in the next week",
         {1970, 1, 1, 0, 0, 0},
         {timeGps(2155, 597000, 7)},
         2155,
         597600,
         0,
         2156},
        {"the last valid week counts",
         {1970, 1, 1, 0, 0, 0},
         {rawxEpoch(1000, 1), timeGps(2155, 299990, 7), timeGps(3000, 299991, 1)},
         2155,
         300000,
         302400,
         2155},
    };
    for (const auto& c : cases) {
        ClockGuard clock(c.clock);
        // A fresh driver per case, so that a receiver week learned in one case cannot resolve the
        // broadcast of the next.
        Rig r;
        for (const auto& f : c.before) r.feed(f);
        for (const Subframe& s : issueSubframes(c.txWeek, c.frameTow, c.toe, 0x42)) r.feed(sfrbx(0, 7, s));
        ASSERT_EQ(r.ephs.size(), 1u) << c.what;
        EXPECT_EQ(r.ephs[0].week, c.week) << c.what;
        EXPECT_EQ(r.ephs[0].toe, c.toe) << c.what;
        // The absolute time has to be built from the resolved week, not from the ten-bit one.
        EXPECT_EQ(r.ephs[0].gtoe.time, gpstime2time(c.week, c.toe).time) << c.what;
    }

    // A crafted NAV-TIMEGPS of week 9999 misleads the broadcast after it (its week lands within 512
    // weeks of 9999, where a store refuses it); the receiver's next NAV-TIMEGPS sets the week right and
    // the next broadcast of the same issue is offered again with the right week.
    const double day[6] = {1970, 1, 1, 0, 0, 0};
    ClockGuard clock(day);
    Rig r;
    const auto sf = issueSubframes(2155, 300000, 302400, 0x42);
    r.feed(timeGps(2155, 299999, 7));
    r.feed(timeGps(9999, 299999, 7));
    for (const Subframe& s : sf) r.feed(sfrbx(0, 7, s));
    r.feed(timeGps(2155, 300030, 7));
    for (const Subframe& s : sf) r.feed(sfrbx(0, 7, s));
    ASSERT_EQ(r.ephs.size(), 2u);
    // Of the weeks that leave 107 modulo 1024, the nearest to 9999 is 10347, 348 away; it differs
    // from 2155 by 8192, eight full cycles.
    EXPECT_EQ((r.ephs[0].week - 2155) % 1024, 0);
    EXPECT_LE(std::abs(r.ephs[0].week - 9999), 512);
    EXPECT_EQ(r.ephs[1].week, 2155);
    EXPECT_EQ(r.ephs[1].IODE, r.ephs[0].IODE);
}

// Subframe 4 page 18 from the RINEX header of the same file.
Subframe page18(const double alpha[4], const double beta[4], const double utc[4], int leap) {
    Subframe s = header(4, 200);
    s.field(3, 1, 2, 1);   // data ID
    s.field(3, 3, 6, 56);  // page 18
    // The ionosphere coefficients are already in semicircle-based units in the RINEX header, so
    // they are scaled without the kPi conversion. The exponents must agree with aexp and bexp in
    // IonosphereAndUtcPage.
    s.field(3, 9, 8, scaled(alpha[0], -30));
    s.field(3, 17, 8, scaled(alpha[1], -27));
    s.field(4, 1, 8, scaled(alpha[2], -24));
    s.field(4, 9, 8, scaled(alpha[3], -24));
    s.field(4, 17, 8, scaled(beta[0], 11));
    s.field(5, 1, 8, scaled(beta[1], 14));
    s.field(5, 9, 8, scaled(beta[2], 16));
    s.field(5, 17, 8, scaled(beta[3], 16));
    s.field(6, 1, 24, scaled(utc[1], -50));
    // A0 takes 32 bits, all of word 7 and the first 8 of word 8, so the next field starts at bit
    // 9. The utc array holds A0 before A1, while the page sends A1 first.
    s.field(7, 1, 32, scaled(utc[0], -30));
    s.field(8, 9, 8, scaled(utc[2], 12));
    // Eight bits of the week are sent: 1590 becomes 54. The test therefore compares WNt modulo
    // 256.
    s.field(8, 17, 8, static_cast<int>(utc[3]) & 0xFF);
    s.field(9, 1, 8, leap);
    s.field(9, 9, 8, static_cast<int>(utc[3]) & 0xFF);
    s.field(9, 17, 8, 7);
    // The leap count after the change equals the current one in word 9, so the expected value is
    // the same before and after the change date.
    s.field(10, 1, 8, leap);
    return s;
}

// RINEX writes Fortran exponents such as 0.1118D-07. std::stod would stop at the D and return
// 0.1118, so the letter is replaced first.
double rinexNumber(const std::string& text) {
    std::string t = text;
    for (char& c : t)
        if (c == 'D') c = 'E';
    return std::stod(t);
}

TEST(UBloxSubframes, IonosphereAndUtcPage) {
    std::ifstream in(std::string(CORVANE_SHARED_DATA) + "/rinex/brdc1820.10n");
    ASSERT_TRUE(in) << "missing rinex/brdc1820.10n";
    double alpha[4] = {}, beta[4] = {}, utc[4] = {};
    int leap = 0;
    std::string line;
    while (std::getline(in, line) && line.find("END OF HEADER") == std::string::npos) {
        // RINEX header labels start at column 61. A header line shorter than 60 characters would
        // make substr throw.
        const std::string label = line.substr(60);
        for (int k = 0; k < 4; ++k) {
            // Two blanks, then four numbers of 12 characters each: k = 1 reads from offset 14.
            // Fixed columns are used because neighbouring numbers need not be separated by a
            // blank.
            if (label.rfind("ION ALPHA", 0) == 0) alpha[k] = rinexNumber(line.substr(2 + 12 * k, 12));
            if (label.rfind("ION BETA", 0) == 0) beta[k] = rinexNumber(line.substr(2 + 12 * k, 12));
        }
        if (label.rfind("DELTA-UTC", 0) == 0) {
            utc[0] = rinexNumber(line.substr(3, 19));
            utc[1] = rinexNumber(line.substr(22, 19));
            utc[2] = std::stod(line.substr(41, 9));
            utc[3] = std::stod(line.substr(50, 9));
        }
        if (label.rfind("LEAP SECONDS", 0) == 0) leap = std::stoi(line.substr(0, 6));
    }
    // Also shows that the header was really parsed; with everything left at zero the later
    // comparisons would prove little.
    ASSERT_EQ(leap, 15);
    const double day[6] = {2010, 7, 1, 12, 0, 0};
    ClockGuard clock(day);
    Rig r;
    const auto f = sfrbx(0, 9, page18(alpha, beta, utc, leap));
    EXPECT_EQ(r.feed(f), GNSS_MSG_IONUTC);
    ASSERT_EQ(r.ionutc.size(), 1u);
    const int aexp[4] = {-30, -27, -24, -24}, bexp[4] = {11, 14, 16, 16};
    for (int k = 0; k < 4; ++k) {
        expectField(r.ionutc[0][k], alpha[k], aexp[k], "alpha" + std::to_string(k));
        expectField(r.ionutc[0][4 + k], beta[k], bexp[k], "beta" + std::to_string(k));
        // The callback's values and the driver's stored ones must be identical, hence no
        // tolerance.
        EXPECT_EQ(r.ionutc[0][k], r.rx.data().ion[k]);
    }
    expectField(r.rx.data().A0, utc[0], -30, "A0");
    expectField(r.rx.data().A1, utc[1], -50, "A1");
    EXPECT_EQ(r.rx.data().tot, utc[2]);
    EXPECT_EQ(static_cast<int>(r.rx.data().WNt) % 256, static_cast<int>(utc[3]) % 256);
    EXPECT_EQ(r.rx.data().leapSec, 15);
    // The same page again: 5 without a report; another satellite's copy likewise.
    EXPECT_EQ(r.feed(f), GNSS_MSG_IONUTC);
    EXPECT_EQ(r.feed(sfrbx(0, 10, page18(alpha, beta, utc, leap))), GNSS_MSG_IONUTC);
    EXPECT_EQ(r.ionutc.size(), 1u);
    // Subframes 1, 2 and 5 alone give 9.
    EXPECT_EQ(r.feed(sfrbx(0, 9, header(5, 300))), GNSS_MSG_OTHER);
}

}  // namespace
