// The decoders of the standard RTCM 3 messages: real recordings against what RTKLIB's convbin
// writes to RINEX for the same files (1004, 1005, 1006, 1013, 1019, MSM4 of several systems) and
// gpsd's expected decode (MSM7 headers, 1007); frames built bit by bit for the edge cases and error
// lines; the encoder's frames decoded back to the OSR record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "correction/nano_rtcm3.h"
#include "correction/rtcm3_builder.h"
#include "correction/rtcm3_messages.h"
#include "engine/captured_output.h"
#include "gnss/bits.h"
#include "rtcm3_recordings.h"
#include "rtcm3_test_support.h"

namespace {

using corvane_test::capture;
using corvane_test::Captured;
using rtcm3_test::ClockAt;
using rtcm3_test::Packer;
using rtcm3_test::Parser;

// Metres that light travels in one millisecond. The unit suits both message families: 1002 and
// 1004 count whole light-milliseconds in their ambiguity field, and MSM rough and fine ranges are
// fractions of a millisecond, so a decoded field times kC is a length in metres.
constexpr double kC = 299792.458;
// Metres per carrier cycle on GPS L1, and below it on L2; an expected phase in cycles is a range
// in metres divided by one of these. Several tests compare with EXPECT_DOUBLE_EQ, which allows 4
// units in the last place, so the digits have to agree with the decoder's own wavelengths.
constexpr double kLambda1 = 0.19029367279836;
constexpr double kLambda2 = 0.24421021342457;

// Runs convbin on a recording; the paths of its observation and navigation files.
struct Converted {
    rtcm3_test::RinexObs obs;
    std::vector<rtcm3_test::RinexEph> nav;
};

// The outputs of an earlier run are removed first, because a convbin that is missing or fails
// would otherwise leave old files to be read as if they were new. The tag keeps the tests' files
// apart in the shared temporary directory. The MSM test builds the same .obs path again by hand,
// so the naming scheme here has to stay in step with it.
Converted convbin(const std::string& file, const std::string& approx, const std::string& tag) {
    const std::string base = testing::TempDir() + "rtcm3_messages_" + tag;
    std::remove((base + ".obs").c_str());
    std::remove((base + ".nav").c_str());
    // The time fields of the messages give no full date, so -tr tells convbin roughly when the
    // recording was made. The tests set ClockAt to the same moment, which makes both decoders
    // resolve weeks from the same date.
    rtcm3_test::run("convbin -r rtcm3 -tr " + approx + " -v 3.04 -o " + base + ".obs -n " + base + ".nav " +
                    file + " > /dev/null 2>&1");
    Converted c;
    c.obs = rtcm3_test::readRinexObs(base + ".obs");
    c.nav = rtcm3_test::readRinexNav(base + ".nav");
    return c;
}

// Seconds of the GPS week of a calendar epoch. The fraction of a second is cut off before the
// conversion and added back afterwards: 30.5 s is converted as 30, then 0.5 is added. The epoch is
// taken as GPS time already, as RINEX writes it, so no leap seconds are applied.
double towOf(const double ep[6]) {
    const double whole[6] = {ep[0], ep[1], ep[2], ep[3], ep[4], std::floor(ep[5])};
    return time2gpstime(epoch2time(whole)) + (ep[5] - whole[5]);
}

// The first observation code of a band ('1', '2') in a list of RINEX codes for a kind ('C', 'L').
std::string codeOf(const std::vector<std::string>& types, char kind, char band) {
    // The order of the list decides: with C1C, L1C, C2W, C2X the kind 'C' and band '2' give C2W.
    // Each entry needs at least two characters, since both are read without a length check.
    for (const std::string& t : types) {
        if (t[0] == kind && t[1] == band) return t;
    }
    return "";
}

// Our ephemerides against convbin's RINEX navigation records, field by field (URA as RINEX's
// nominal metres, fit as RTKLIB writes it: 4 h when the fit flag is 0). The week is the message's
// 10-bit week resolved near the clock; RTKLIB moves an ephemeris whose toe lies more than half a
// week from the data's time into the neighbouring week, so the RINEX week may differ by one, in the
// direction of toe's half of the week.
void compareEphemerides(const std::vector<gnss_ephemeris_t>& ephs,
                        const std::vector<rtcm3_test::RinexEph>& nav) {
    // Indexed by the accuracy field of the ephemeris, which message 1019 sends in 4 bits, so the
    // 16 entries cover its whole range. Index 3, for example, stands for 5.7 m.
    const double ura[16] = {2.0,  2.8,   4.0,   5.7,   8.0,    11.3,   16.0,   32.0,
                            64.0, 128.0, 256.0, 512.0, 1024.0, 2048.0, 4096.0, 8192.0};
    // readRinexNav returns an empty list when the file cannot be opened, and the loop below would
    // then pass without comparing anything. A failed ASSERT leaves just this helper; the calling
    // test goes on with its next statement.
    ASSERT_FALSE(nav.empty());
    for (const rtcm3_test::RinexEph& r : nav) {
        // The RINEX record is matched on satellite, IODE (field 3) and toe (field 11). The search
        // does not stop at the first hit, so of several equal broadcasts the last one is compared.
        // Comparing toe with == works because it is a whole number of seconds, which a double
        // holds exactly.
        const gnss_ephemeris_t* e = nullptr;
        for (const auto& d : ephs) {
            if (d.PRN == r.prn && d.IODE == static_cast<int>(r.v[3]) && d.toe == r.v[11]) e = &d;
        }
        ASSERT_NE(e, nullptr) << "G" << r.prn;
        // Field 21 is the RINEX week. 302400 s is half a week: an ephemeris with toe late in the
        // week may have been put one week earlier by RTKLIB, one with an early toe one week later.
        // Our week 1562 with a Saturday toe against RINEX 1561 gives moved = -1 and passes.
        const int moved = static_cast<int>(r.v[21]) - e->week;
        EXPECT_TRUE(moved == 0 || (moved == 1 && e->toe < 302400) || (moved == -1 && e->toe >= 302400))
            << "G" << r.prn << " week " << e->week << " RINEX " << r.v[21];
        // The week was judged above with its allowed shift, so the RINEX value itself fills that
        // place in the table. Field 27, the transmission time, is filled the same way because
        // message 1019 does not carry it. Both keep the 29 indices in line with RinexEph::v.
        const double week = r.v[21];
        // The order is that of RinexEph::v: the three clock terms, then the orbit lines four at a
        // time. Units have to be RINEX's as well, which is why the root of A is taken (the record
        // keeps A itself) and the accuracy index is turned into metres.
        const double ours[29] = {e->af0,
                                 e->af1,
                                 e->af2,
                                 double(e->IODE),
                                 e->crs,
                                 e->deltan,
                                 e->M0,
                                 e->cuc,
                                 e->e,
                                 e->cus,
                                 std::sqrt(e->A),
                                 e->toe,
                                 e->cic,
                                 e->OMEGA0,
                                 e->cis,
                                 e->i0,
                                 e->crc,
                                 e->omega,
                                 e->OMEGAdot,
                                 e->idot,
                                 double(e->code),
                                 week,
                                 double(e->flag),
                                 ura[e->accuracy],
                                 double(e->health),
                                 e->tgd,
                                 double(e->IODC),
                                 r.v[27],
                                 e->fit == 0 ? 4.0 : 0.0};
        // The tolerance is relative because the fields span many orders of magnitude, from clock
        // drift rates to the root of the semi-major axis. The added 1e-30 matters for fields that
        // are exactly zero, where the relative part vanishes.
        for (int q = 0; q < 29; ++q) {
            EXPECT_NEAR(ours[q], r.v[q], std::fabs(r.v[q]) * 1e-11 + 1e-30) << "G" << r.prn << " field " << q;
        }
        // Adding a week before fmod brings the result into 0 to 604800 even if towOf were slightly
        // negative, so it can be compared with the toc of the message, which counts from the start
        // of the week.
        EXPECT_NEAR(std::fmod(towOf(r.toc) + 604800.0, 604800.0), e->toc, 1e-6);
        EXPECT_EQ(e->sat, e->PRN - 1);
    }
}

// ---- real recordings against convbin ----

TEST(Recordings, ObservationsStationAndEphemeridesOf1004And1005And1019) {
    const std::string file = rtcm3_test::sharedFile("rtklib_testglo.rtcm3");
    const double date[6] = {2009, 1, 2, 23, 0, 0};
    ClockAt clock(date);
    Parser parser;
    std::vector<_gnss_obs> epochs;
    std::vector<gnss_ephemeris_t> ephs;
    std::vector<std::vector<double>> stations;
    // What data points to depends on the message number: an epoch of observations for 1004, an
    // ephemeris for 1019, three doubles x, y, z for 1005. A wrong pairing of number and cast would
    // compile and read garbage. The records are copied out here so that they can be compared after
    // the whole file has been pushed.
    parser.extra = [&](int type, int, void* data, void*, void*) {
        if (type == 1004) epochs.push_back(*static_cast<_gnss_obs*>(data));
        if (type == 1019) ephs.push_back(*static_cast<gnss_ephemeris_t*>(data));
        if (type == 1005) {
            const auto* p = static_cast<const double*>(data);
            stations.push_back({p[0], p[1], p[2]});
        }
        return true;
    };
    const Captured out = capture([&] { parser.push(rtcm3_test::readBytes(file)); });
    EXPECT_EQ(out.err, "");
    ASSERT_EQ(epochs.size(), 186u);
    ASSERT_EQ(stations.size(), 19u);
    ASSERT_EQ(ephs.size(), 19u);
    EXPECT_EQ(parser.p->week(), 1562);  // 538 resolved near the clock (weeks before 1560 count as 1560)

    const Converted ref = convbin(file, "2009/01/02 23:00:00", "testglo");
    ASSERT_TRUE(ref.obs.ok) << "convbin wrote no observation file (is rtklib installed?)";
    // RINEX prints the approximate position with four decimals, so half of the last digit, 0.00005
    // m, is the largest rounding difference; 1e-9 covers floating-point noise.
    for (const auto& s : stations) {
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(s[k], ref.obs.approx[k], 0.00005 + 1e-9);
    }
    // observations, epoch by epoch
    const auto& types = ref.obs.gpsTypes;
    // The order C1, L1, C2, L2 has to match the array ours in the loop below, which pairs the two
    // by index. The codes are looked up in the header instead of fixed, because convbin chooses
    // them from the signals it finds.
    const std::string codes[4] = {codeOf(types, 'C', '1'), codeOf(types, 'L', '1'), codeOf(types, 'C', '2'),
                                  codeOf(types, 'L', '2')};
    // Epochs are paired by index from here on, so equal counts are a precondition of the loop. The
    // time check at its start shows that the pairs belong together.
    ASSERT_EQ(ref.obs.epochs.size(), epochs.size());
    size_t compared = 0;
    for (size_t e = 0; e < epochs.size(); ++e) {
        const auto& got = ref.obs.epochs[e];
        EXPECT_NEAR(towOf(got.ep), epochs[e].tow, 1e-6);
        int gps = 0;
        for (const auto& s : got.sats) gps += s.first > 0 ? 1 : 0;
        for (int k = 0; k < epochs[e].count; ++k) {
            const gnss_obs_sat_t& s = epochs[e].data[k];
            const double ours[4] = {s.freq[0].pr, s.freq[0].cp, s.freq[1].pr, s.freq[1].cp};
            for (int q = 0; q < 4; ++q) {
                const double v = got.value(s.prn, codes[q]);
                // NaN on our side has to be NaN in the reference too. The opposite case needs no
                // branch: if we hold a value and the reference is NaN, the difference is NaN and
                // EXPECT_NEAR fails.
                if (std::isnan(ours[q])) {
                    EXPECT_TRUE(std::isnan(v)) << s.prn << " " << codes[q];
                    continue;
                }
                // The RINEX file has three decimals, for metres and for cycles alike, so half a
                // step is 0.0005; the remaining 1e-5 absorbs the rounding of the two programs'
                // arithmetic.
                EXPECT_NEAR(ours[q], v, 0.0005 + 1e-5) << e << " G" << s.prn << " " << codes[q];
                ++compared;
            }
        }
    }
    // A floor against a test that passes by comparing nothing: 186 epochs with four values for
    // more than six satellites on average, that is more than 4464 values.
    EXPECT_GT(compared, 186u * 4 * 6);
    // ephemerides, field by field; the recording's 10-bit week (538, toe on a Saturday) is 50 weeks
    // off its observation dates: 538 + 1024, RTKLIB moves it back to 1561
    compareEphemerides(ephs, ref.nav);
    for (const auto& e : ephs) EXPECT_EQ(e.week, 1562);
}

// MSM pseudoranges of every system against convbin, through the decoders' records; GPS also
// through the OSR record of the event.
struct MsmRecording {
    const char* file;
    // The same moment as date, in the text form convbin expects. The two entries have to be
    // changed together, or the parser and convbin would resolve times from different dates.
    const char* approx;
    double date[6];
    int leap;  // s, GPS - UTC on the recording's date (for GLONASS time of day)
};

// RINEX letter of a system code and the RINEX satellite number of an MSM satellite id.
char systemLetter(int system) {
    switch (system) {
        case 1:
            return 'G';
        case 2:
            return 'S';
        case 4:
            return 'R';
        case 8:
            return 'E';
        case 16:
            return 'J';
        case 32:
            return 'C';
        default:
            return 'I';
    }
}

// RINEX observation code of an MSM signal id (the signal tables of the RTCM 3 standard).
std::string rinexCode(int system, int id) {
    static const std::map<int, std::string> gps = {
        {2, "1C"},  {3, "1P"},  {4, "1W"},  {8, "2C"},  {9, "2P"},  {10, "2W"}, {15, "2S"}, {16, "2L"},
        {17, "2X"}, {22, "5I"}, {23, "5Q"}, {24, "5X"}, {30, "1S"}, {31, "1L"}, {32, "1X"}};
    static const std::map<int, std::string> glo = {{2, "1C"}, {3, "1P"}, {8, "2C"}, {9, "2P"}};
    static const std::map<int, std::string> gal = {{2, "1C"},  {3, "1A"},  {4, "1B"},  {5, "1X"},  {6, "1Z"},
                                                   {8, "6C"},  {9, "6A"},  {10, "6B"}, {11, "6X"}, {12, "6Z"},
                                                   {14, "7I"}, {15, "7Q"}, {16, "7X"}, {18, "8I"}, {19, "8Q"},
                                                   {20, "8X"}, {22, "5I"}, {23, "5Q"}, {24, "5X"}};
    static const std::map<int, std::string> bds = {{2, "2I"},  {3, "2Q"},  {4, "2X"},  {8, "6I"}, {9, "6Q"},
                                                   {10, "6X"}, {14, "7I"}, {15, "7Q"}, {16, "7X"}};
    static const std::map<int, std::string> qzs = {{2, "1C"},  {9, "6S"},  {10, "6L"}, {11, "6X"}, {15, "2S"},
                                                   {16, "2L"}, {17, "2X"}, {22, "5I"}, {23, "5Q"}, {24, "5X"},
                                                   {30, "1S"}, {31, "1L"}, {32, "1X"}};
    static const std::map<int, std::string> none;
    const std::map<int, std::string>* t = system == 1    ? &gps
                                          : system == 4  ? &glo
                                          : system == 8  ? &gal
                                          : system == 16 ? &qzs
                                          : system == 32 ? &bds
                                                         : &none;
    const auto it = t->find(id);
    return it == t->end() ? "" : it->second;
}

TEST(Recordings, MsmPseudorangesAndGpsOsrAgainstConvbin) {
    const MsmRecording recordings[] = {
        {"swift_trimble.rtcm", "2021/01/01 20:00:00", {2021, 1, 1, 20, 0, 0}, 18},
        {"swift_week-rollover-STR24.rtcm3", "2020/12/31 23:00:00", {2020, 12, 31, 23, 0, 0}, 18},
    };
    for (const MsmRecording& rec : recordings) {
        SCOPED_TRACE(rec.file);
        ClockAt clock(rec.date);
        const std::string file = rtcm3_test::sharedFile(rec.file);
        const std::vector<uint8_t> bytes = rtcm3_test::readBytes(file);
        const Converted ref = convbin(file, rec.approx, std::string("msm_") + rec.file);
        ASSERT_TRUE(ref.obs.ok) << "convbin wrote no observation file";
        // RINEX epochs and values by GPS time, satellite ("G05") and code
        std::map<long, std::map<std::string, std::map<std::string, double>>> rinex;
        {
            // Read the file again with the satellite letters kept.
            FILE* f =
                std::fopen((testing::TempDir() + "rtcm3_messages_msm_" + rec.file + ".obs").c_str(), "r");
            // This path is put together from the same pieces as in convbin(), with the tag "msm_"
            // and the recording's name. A difference between the two spellings shows up here as a
            // file that cannot be opened.
            ASSERT_NE(f, nullptr);
            char buf[1024];
            bool header = true;
            std::map<char, std::vector<std::string>> types;
            long now = 0;
            while (std::fgets(buf, sizeof buf, f) != nullptr) {
                std::string l(buf);
                while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
                if (header) {
                    // The system letter stands in column 0, the number of codes in columns 3 to 5,
                    // and the codes follow every 4 characters from column 7, up to 13 on a line:
                    // the third one starts at 7 + 4 * 2 = 15.
                    if (l.find("SYS / # / OBS TYPES") != std::string::npos) {
                        const int n = std::atoi(l.substr(3, 3).c_str());
                        for (int k = 0; k < n && k < 13; ++k) types[l[0]].push_back(l.substr(7 + 4 * k, 3));
                    }
                    // Updated after the line has been looked at, so the END OF HEADER line itself
                    // still counts as header and the next line is the first one read as data.
                    header = l.find("END OF HEADER") == std::string::npos;
                    continue;
                }
                if (l[0] == '>') {
                    double ep[6];
                    std::sscanf(l.c_str() + 1, "%lf %lf %lf %lf %lf %lf", &ep[0], &ep[1], &ep[2], &ep[3],
                                &ep[4], &ep[5]);
                    // Whole milliseconds serve as the map key, rounded in the same way here and at
                    // the lookup, so tiny differences between two doubles cannot make an epoch go
                    // missing. 72000.5 s becomes 72000500. The satellite lines that follow are
                    // filed under this key until the next '>' line.
                    now = std::lround(towOf(ep) * 1000);
                    continue;
                }
                const auto& t = types[l[0]];
                for (size_t k = 0; k < t.size(); ++k) {
                    // After the three characters of the satellite, each observation takes 16
                    // columns: 14 for the value and 2 for its flags. The second value therefore
                    // starts at 3 + 16 = 19. A line may end early when its last values are absent.
                    const size_t at = 3 + 16 * k;
                    if (at >= l.size()) break;
                    const std::string field = l.substr(at, 14);
                    // A blank field is an observation that was not made. Leaving it out of the
                    // map, instead of storing the 0 that atof would give, lets the lookups below
                    // tell absent from zero.
                    if (field.find_first_not_of(' ') == std::string::npos) continue;
                    rinex[now][l.substr(0, 3)][t[k]] = std::atof(field.c_str());
                }
            }
            std::fclose(f);
        }
        ASSERT_FALSE(rinex.empty());
        size_t compared = 0, osrCompared = 0;
        // Time of week, in seconds, of the latest GPS message seen; -1 until there is one. GLONASS
        // messages give just a time of day and take their day from it.
        int lastTow = -1;
        for (const auto& payload : rtcm3_test::payloads(bytes)) {
            const int type = rtcm3_test::messageNumber(payload);
            // Keeps the MSM4 message of each system. Every system owns a block of ten numbers, so
            // 1084 gives (1084 - 1071) / 10 = 1, which the table below turns into system code 4,
            // GLONASS.
            if (type < 1071 || type > 1137 || type % 10 != 4) continue;
            const int block = (type - 1071) / 10;
            const int systems[7] = {1, 4, 8, 2, 16, 32, 64};
            const int system = systems[block];
            msm_msg4_t m;
            ASSERT_EQ(capture([&] { return decodeMSM4(system, payload.data(), payload.size(), &m) == 0; }).ok,
                      true);
            const msm_header_t& h = m.header;
            double tow = h.epochTime;
            if (system == 4 && lastTow < 0) continue;  // no GPS epoch yet to place the day
            if (system == 4) {  // GLONASS time of day (UTC + 3 h) to GPS seconds of week
                // Example: GPS time Friday 20:00:00 is 504000 s, and GLONASS then shows 22:59:42,
                // or 82782 s. The day start 432000 + 82782 - 10800 + 18 gives 504000 again. The
                // added week keeps the argument of fmod from going negative on the first day of
                // the week.
                tow = std::fmod(
                    std::floor(lastTow / 86400.0) * 86400.0 + h.gloTod - 10800.0 + rec.leap + 604800.0,
                    604800.0);
                // The Moscow day changes three hours before the UTC day, so the day taken from GPS
                // may be one off. At GPS 22:00:00 on that Friday, GLONASS shows 3582 s and the
                // formula gives 424800, a day less than 511200; the difference exceeds half a day,
                // so a day is added.
                if (tow - lastTow > 43200) tow -= 86400;
                if (lastTow - tow > 43200) tow += 86400;
            } else if (system == 1) {
                // Dropping the fraction does no harm, since lastTow is used just to find the day
                // and to measure a distance against half a day.
                lastTow = static_cast<int>(h.epochTime);
            }
            const auto epoch = rinex.find(std::lround(tow * 1000));
            if (epoch == rinex.end()) {
                ADD_FAILURE() << type << " epoch " << tow << " not in the RINEX file";
                continue;
            }
            int cell = 0;
            for (uint32_t j = 0; j < h.nsat; ++j) {
                char sat[8];
                std::snprintf(sat, sizeof sat, "%c%02d", systemLetter(system), h.satIds[j]);
                for (uint32_t k = 0; k < h.nsig; ++k) {
                    if (!h.cellFlags[j * h.nsig + k]) continue;
                    // The fine values are stored for present cells alone, without gaps, so the
                    // index has to advance for every set flag, before the checks below that may
                    // skip the cell. With flags 1, 0, 1, 1 for two satellites and two signals, the
                    // last cell is number 3 in the mask but number 2 in finePr.
                    const int n = cell++;
                    const std::string code = rinexCode(system, h.sigIds[k]);
                    // Three reasons to have no reference: a signal without a RINEX code in the
                    // table, a satellite without a rough range (NaN), or a fine range marked
                    // invalid. Whatever passes must exist in the RINEX file, which the two ASSERTs
                    // below insist on.
                    if (code.empty() || std::isnan(m.rough[j]) || m.finePr[n] == kMsmInvalid) continue;
                    const auto s = epoch->second.find(sat);
                    ASSERT_NE(s, epoch->second.end()) << sat << " at " << tow;
                    const auto v = s->second.find("C" + code);
                    ASSERT_NE(v, s->second.end()) << sat << " C" << code << " at " << tow;
                    // Both parts are in metres already: the rough range belongs to the satellite
                    // j, the fine correction to the cell n, and their sum is the full pseudorange.
                    EXPECT_NEAR(m.rough[j] + m.finePr[n], v->second, 0.0005 + 1e-6) << sat << " C" << code;
                    ++compared;
                }
            }
            if (system != 1) continue;
            // the OSR record of the GPS event: L1 from 1C, L2 from the last L2 signal of the mask
            Parser parser;
            gps_osr_t osr;
            parser.extra = [&](int, int, void* data, void*, void*) {
                osr = *static_cast<gps_osr_t*>(data);
                return true;
            };
            // A new parser for each payload keeps its event list to this one message, so the check
            // of types() below can ask for exactly one 1074.
            parser.pushPayload(payload);
            ASSERT_EQ(parser.types(), std::vector<int>{1074});
            EXPECT_EQ(osr.tow, h.epochTime);
            for (int k = 0; k < osr.nsv; ++k) {
                const int p = osr.prn[k];
                char sat[8];
                std::snprintf(sat, sizeof sat, "G%02d", p);
                const auto s = epoch->second.find(sat);
                if (s == epoch->second.end()) continue;
                // Gives NaN for a code the satellite lacks, so that absence can be compared with
                // the NaN the OSR record uses for it.
                const auto value = [&](const char* code) {
                    const auto v = s->second.find(code);
                    return v == s->second.end() ? std::nan("") : v->second;
                };
                // Follows the rule of the OSR record that the later valid L2 signal of the mask
                // wins: 2X is signal 17 and 2W signal 10, so 2X is preferred and 2W fills in when
                // 2X is missing.
                const double l2c = !std::isnan(value("C2X")) ? value("C2X") : value("C2W");
                const double l2l = !std::isnan(value("L2X")) ? value("L2X") : value("L2W");
                const double want[4] = {value("C1C"), value("L1C"), l2c, l2l};
                // The OSR arrays are indexed by PRN - 1, whereas prn[k] lists the satellites
                // present. Satellite G05 is found in slot 4, wherever it stands in the list.
                const double got[4] = {osr.l1pr[p - 1], osr.l1cp[p - 1], osr.l2pr[p - 1], osr.l2cp[p - 1]};
                for (int q = 0; q < 4; ++q) {
                    if (std::isnan(want[q])) {
                        EXPECT_TRUE(std::isnan(got[q])) << sat << " " << q;
                        continue;
                    }
                    EXPECT_NEAR(got[q], want[q], 0.0005 + 1e-5) << sat << " " << q << " at " << tow;
                    ++osrCompared;
                }
            }
        }
        // As absent values are skipped above, these floors make sure that a good number of ranges
        // and phases were really compared in each recording.
        EXPECT_GT(compared, 1000u);
        EXPECT_GT(osrCompared, 500u);
    }
}

TEST(Recordings, StationSystemParametersAndEphemeridesOf1006And1013And1019) {
    const struct {
        const char* file;
        const char* approx;
        double date[6];
        // Expected numbers of 1006, 1013 and 1019 events. The second recording has no ephemerides,
        // which is why the ephemeris checks at the end of the loop depend on ephs not being empty.
        size_t stations, weeks, ephemerides;
    } recordings[] = {
        // (both recordings were moved in time: their 1013 messages carry their original dates,
        // MJD 58313 (2018-07-11) on and 58116 (2017-12-26) on)
        {"swift_week-rollover-STR24.rtcm3", "2020/12/31 23:00:00", {2020, 12, 31, 23, 0, 0}, 113, 113, 314},
        {"swift_trimble.rtcm", "2021/01/01 20:00:00", {2021, 1, 1, 20, 0, 0}, 15, 15, 0},
    };
    for (const auto& rec : recordings) {
        SCOPED_TRACE(rec.file);
        ClockAt clock(rec.date);
        const std::string file = rtcm3_test::sharedFile(rec.file);
        Parser parser;
        std::vector<std::vector<double>> stations;
        std::vector<int> weeks;
        std::vector<gnss_ephemeris_t> ephs;
        parser.extra = [&](int type, int, void* data, void*, void*) {
            if (type == 1006) {
                const auto* p = static_cast<const double*>(data);
                stations.push_back({p[0], p[1], p[2]});
            }
            if (type == 1013) weeks.push_back(*static_cast<int*>(data));
            if (type == 1019) ephs.push_back(*static_cast<gnss_ephemeris_t*>(data));
            return true;
        };
        const Captured out = capture([&] { parser.push(rtcm3_test::readBytes(file)); });
        EXPECT_EQ(out.err, "");
        EXPECT_EQ(stations.size(), rec.stations);
        EXPECT_EQ(weeks.size(), rec.weeks);
        EXPECT_EQ(ephs.size(), rec.ephemerides);
        const Converted ref = convbin(file, rec.approx, std::string("station_") + rec.file);
        ASSERT_TRUE(ref.obs.ok);
        ASSERT_FALSE(ref.obs.epochs.empty());
        for (const auto& st : stations) {
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(st[k], ref.obs.approx[k], 0.00005 + 1e-9);
        }
        // the week of each 1013: (MJD - 44244) / 7 with the MJD read from the frame (DF051, bits 24-39)
        std::vector<int> mjdWeeks;
        for (const auto& payload : rtcm3_test::payloads(rtcm3_test::readBytes(file))) {
            if (rtcm3_test::messageNumber(payload) == 1013) {
                // The division drops the days within the week: MJD 58313 is 14069 days after
                // 44244, and 14069 / 7 gives week 2009. Reading the field straight from the
                // payload makes the expected weeks independent of the parser's own 1013 decoder.
                mjdWeeks.push_back(static_cast<int>((bits2uint(payload.data(), 24, 16) - 44244) / 7));
            }
        }
        EXPECT_EQ(weeks, mjdWeeks);
        if (!weeks.empty()) {
            EXPECT_EQ(parser.p->week(), weeks.back());
        }
        if (!ephs.empty()) {
            compareEphemerides(ephs, ref.nav);
            // one entry per satellite, the latest of each
            const gnss_ephemeris_list_t& list = parser.p->ephemeris();
            for (int k = 0; k < list.count; ++k) {
                // Compares each entry with those before it, which is enough to find a PRN stored
                // twice. The search after it runs through all received ephemerides without
                // stopping, so last ends as the newest one of this satellite.
                for (int q = 0; q < k; ++q) EXPECT_NE(list.data[q].PRN, list.data[k].PRN);
                const gnss_ephemeris_t* last = nullptr;
                for (const auto& e : ephs) {
                    if (e.PRN == list.data[k].PRN) last = &e;
                }
                ASSERT_NE(last, nullptr);
                EXPECT_EQ(list.data[k].IODE, last->IODE);
                EXPECT_EQ(list.data[k].toe, last->toe);
            }
        }
    }
}

// A field of a line of gpsd's JSON as an unsigned integer (quoted or not); -1 when missing.
long long jsonField(const std::string& line, const std::string& key) {
    // The key is searched with its quotes and colon, so "tow" does not match inside a longer name.
    // The value starts key.size() + 3 characters further on: two quotes and the colon.
    const size_t at = line.find("\"" + key + "\":");
    if (at == std::string::npos) return -1;
    const char* v = line.c_str() + at + key.size() + 3;
    if (*v == '"') ++v;
    // Parsed as unsigned because the masks use all 64 bits: with satellite 1 present, bit 63 is
    // set and the returned long long is negative. The callers cast it back to uint64_t, which
    // restores the bits.
    return static_cast<long long>(std::strtoull(v, nullptr, 10));
}

TEST(Recordings, MsmHeadersAndDescriptorsAsGpsdDecodesThem) {
    const std::string file = rtcm3_test::sharedFile("gpsd_rtcm3.2.log");
    std::map<int, std::vector<std::string>> expected;  // gpsd's lines per message number, in order
    {
        std::ifstream chk(file + ".chk");
        ASSERT_TRUE(chk) << "missing " << file << ".chk";
        std::string line;
        while (std::getline(chk, line)) {
            const long long type = jsonField(line, "type");
            if (type == 1007 || (type >= 1071 && type <= 1137))
                expected[static_cast<int>(type)].push_back(line);
        }
    }
    std::map<int, size_t> seen;
    size_t compared = 0;
    for (const auto& payload : rtcm3_test::payloads(rtcm3_test::readBytes(file))) {
        const int type = rtcm3_test::messageNumber(payload);
        if (expected.count(type) == 0) continue;
        // The n-th message of a type is compared with gpsd's n-th line of that type. The counts
        // collected in seen are checked against gpsd's at the end, so a frame lost on our side
        // cannot go unnoticed.
        const size_t n = seen[type]++;
        ASSERT_LT(n, expected[type].size()) << type;
        const std::string& want = expected[type][n];
        EXPECT_EQ(jsonField(want, "length"), static_cast<long long>(payload.size()));
        Parser parser;
        // Starts at a value that none of the checks below accept, so a result that was not set
        // would fail them.
        int result = -2;
        const Captured r = capture([&] { result = parser.pushPayload(payload); });
        EXPECT_EQ(r.err, "") << type;
        if (type == 1007) {
            EXPECT_EQ(result, 0);
            ++compared;
            continue;
        }
        const int systems[7] = {1, 4, 8, 2, 16, 32, 64};
        const int system = systems[(type - 1071) / 10];
        msm_header_t h;
        int pos = 0;
        ASSERT_EQ(parseMSMHeader(system, payload.data(), payload.size(), &h, &pos), 0);
        // The 30-bit GLONASS epoch field holds the day of the week in its upper 3 bits and the
        // milliseconds of the day in the lower 27. gpsd prints the field whole, while gloTod has
        // the time of day alone, so the day is masked off.
        const long long tow = system == 4 ? jsonField(want, "tow") & 0x7FFFFFF : jsonField(want, "tow");
        EXPECT_EQ(std::llround((system == 4 ? h.gloTod : h.epochTime) * 1000), tow) << want;
        EXPECT_EQ(h.staid, jsonField(want, "station_id"));
        EXPECT_EQ(h.multipleMessage, jsonField(want, "sync"));
        // The return value tells whether the epoch is complete: 1 when no further message follows
        // for it, 0 when the multiple message flag announces more.
        EXPECT_EQ(result, h.multipleMessage == 0 ? 1 : 0);
        EXPECT_EQ(h.iods, jsonField(want, "IODS"));
        EXPECT_EQ(h.clockSteering, jsonField(want, "steering"));
        EXPECT_EQ(h.externalClock, jsonField(want, "extclk"));
        EXPECT_EQ(h.smoothing, jsonField(want, "smoothing"));
        EXPECT_EQ(h.smoothingInterval, jsonField(want, "interval"));
        uint64_t satMask = 0, cellMask = 0;
        uint32_t sigMask = 0;
        // Rebuilds the transmitted masks from the decoded lists. The first id is the most
        // significant bit: satellite 1 is bit 63 and satellite 64 bit 0, signal 1 is bit 31. Cell
        // flags are shifted in one after another, so 1, 0, 1, 1 becomes binary 1011. The 64 cells
        // a header may have at most fit the integer.
        for (uint32_t k = 0; k < h.nsat; ++k) satMask |= uint64_t{1} << (64 - h.satIds[k]);
        for (uint32_t k = 0; k < h.nsig; ++k) sigMask |= uint32_t{1} << (32 - h.sigIds[k]);
        for (uint32_t c = 0; c < h.nsat * h.nsig; ++c) cellMask = (cellMask << 1) | uint64_t(h.cellFlags[c]);
        EXPECT_EQ(satMask, static_cast<uint64_t>(jsonField(want, "MaskSat")));
        EXPECT_EQ(sigMask, static_cast<uint64_t>(jsonField(want, "MaskSig")));
        EXPECT_EQ(cellMask, static_cast<uint64_t>(jsonField(want, "MaskCell")));
        EXPECT_EQ(h.nsat, jsonField(want, "NSat"));
        EXPECT_EQ(h.nsig, jsonField(want, "NSig"));
        EXPECT_EQ(h.nsat * h.nsig, jsonField(want, "NCell"));  // gpsd counts the mask's bits
        EXPECT_EQ(h.ncell, __builtin_popcountll(static_cast<uint64_t>(jsonField(want, "MaskCell"))));
        // MSM7 is decoded into the same record type as MSM5; the finer resolution of its fields
        // needs no type of its own.
        msm_msg5_t body;
        EXPECT_EQ(decodeMSM7(system, payload.data(), payload.size(), &body), 0) << type;
        ++compared;
    }
    // The other direction of the comparison: each line gpsd wrote must have found its frame. The
    // total below also fixes how many messages of the five types the recording holds.
    for (const auto& e : expected) EXPECT_EQ(seen[e.first], e.second.size()) << e.first;
    EXPECT_EQ(compared, 3u + 23 + 24 + 24 + 24);
}

// ---- frames built bit by bit ----

// The 64-bit header of 1001-1004.
Packer obsHeader(int type, int staid, uint32_t towMs, int sync, int nsat) {
    // The fields add up to 12 + 12 + 30 + 1 + 5 + 1 + 3 = 64 bits, so the first satellite starts
    // on a byte boundary. nsat is merely announced; the caller appends the satellites and may
    // append fewer.
    Packer p;
    p.put(12, type).put(12, staid).put(30, towMs).put(1, sync).put(5, nsat).put(1, 0).put(3, 0);
    return p;
}

// Raw field values as they go into the frame, before scaling. Besides the units given below, amb
// counts light-milliseconds and cnr quarters of a dB-Hz, so 180 stands for 45.0.
struct L1Fields {
    int prn, code;
    uint32_t pr;  // 0.02 m
    int32_t ppr;  // 0.0005 m
    int lock, amb, cnr;
};

void putL1(Packer& p, const L1Fields& f) {
    // One satellite takes 74 bits, so the ones after the first do not start on byte boundaries.
    // Negative values need no special care: put() writes the low bits of the two's complement
    // form.
    p.put(6, f.prn).put(1, f.code).put(24, f.pr).put(20, f.ppr).put(7, f.lock).put(8, f.amb).put(8, f.cnr);
}

TEST(Observations, Type1002ValuesSkipsAndShortMessage) {
    Packer p = obsHeader(1002, 77, 123456789, 0, 5);  // announces 5, holds 4
    putL1(p, {5, 1, 15000000, -1000, 100, 70, 180});  // 0.02 x DF011 = 300000 m, above one light-ms
    putL1(p, {0, 0, 1000, 0, 0, 70, 0});              // PRN 0: no slot
    putL1(p, {40, 0, 1000, 0, 0, 70, 0});             // no GPS PRN: no slot
    putL1(p, {7, 0, 2000000, -524288, 3, 68, 160});   // DF012 0x80000: no phase
    Parser parser;
    _gnss_obs obs;
    parser.extra = [&](int, int, void* data, void* extra, void*) {
        obs = *static_cast<_gnss_obs*>(data);
        EXPECT_EQ(extra, nullptr);
        return true;
    };
    // The fifth satellite announced is not in the payload. The message still counts as decoded,
    // and the satellites that are there are kept.
    EXPECT_EQ(parser.pushPayload(p.bytes()), 1);
    ASSERT_EQ(parser.types(), std::vector<int>{1002});
    EXPECT_EQ(parser.events[0].id, 77);
    EXPECT_EQ(obs.count, 2);
    EXPECT_EQ(obs.week, 0);
    EXPECT_DOUBLE_EQ(obs.tow, 123456.789);
    const gnss_obs_sat_t& a = obs.data[0];
    EXPECT_EQ(a.prn, 5);
    EXPECT_EQ(a.sat, 4);
    // 15000000 * 0.02 m is 300000 m, which is 207.542 m more than one light-millisecond. The
    // expected range shows that the decoder takes this surplus modulo kC before it adds the 70
    // whole milliseconds.
    const double P = 70 * kC + (300000.0 - kC);
    EXPECT_DOUBLE_EQ(a.freq[0].pr, P);
    // The phase field is a difference to the pseudorange: -1000 * 0.0005 m = -0.5 m, added to P
    // and then turned into cycles.
    EXPECT_DOUBLE_EQ(a.freq[0].cp, (P - 0.5) / kLambda1);
    EXPECT_EQ(a.freq[0].code, 1);
    EXPECT_EQ(a.freq[0].lock, 100);
    EXPECT_DOUBLE_EQ(a.freq[0].cnr, 45.0);
    const gnss_obs_sat_t& b = obs.data[1];
    EXPECT_EQ(b.prn, 7);
    EXPECT_DOUBLE_EQ(b.freq[0].pr, 68 * kC + 40000.0);
    EXPECT_TRUE(std::isnan(b.freq[0].cp));
    // PRN -1 marks a slot without a satellite. The two skipped satellites leave no gap: PRN 7, the
    // fourth in the message, stands in slot 1.
    EXPECT_EQ(obs.data[2].prn, -1);
}

TEST(Observations, Type1004L2ValuesAndInvalidMarkers) {
    Packer p = obsHeader(1004, 3, 1000, 1, 3);
    const struct {
        L1Fields l1;
        int code2;
        // Both are differences to the L1 pseudorange: dpr for the L2 pseudorange in steps of 0.02
        // m, ppr2 for the L2 phase in steps of 0.0005 m. The smallest value of each field, -8192
        // in 14 bits and -524288 in 20 bits, means that there is no measurement.
        int32_t dpr, ppr2;
        int lock2, cnr2;
    } sats[] = {{{12, 0, 1000000, 2000, 50, 72, 170}, 1, -150, 3000, 40, 150},
                {{13, 0, 1000000, 2000, 50, 72, 170}, 0, -8192, -524288, 0, 0},  // no L2 pseudorange or phase
                {{33, 0, 1000000, 2000, 50, 72, 170}, 0, 0, 0, 0, 0}};           // skipped
    for (const auto& s : sats) {
        putL1(p, s.l1);
        p.put(2, s.code2).put(14, s.dpr).put(20, s.ppr2).put(7, s.lock2).put(8, s.cnr2);
    }
    Parser parser;
    // The sync flag of this message is set, yet the expected result is 1. The cases of 1001 and
    // 1003 in the next test give 0 for the same flag.
    const Captured r = capture([&] { return parser.pushPayload(p.bytes()) == 1; });
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.err, "");  // no station known: no station epoch, no line
    ASSERT_EQ(parser.types(), std::vector<int>{1004});
    EXPECT_TRUE(parser.events[0].hasExtra);  // the ephemeris list
    const _gnss_obs& obs = parser.p->gpsData().obs;
    ASSERT_EQ(obs.count, 2);
    // 1000000 * 0.02 m on top of 72 light-milliseconds. The L2 values follow from it: -150 * 0.02
    // = -3.0 m for the pseudorange and 3000 * 0.0005 = 1.5 m for the phase.
    const double P = 72 * kC + 20000.0;
    EXPECT_DOUBLE_EQ(obs.data[0].freq[1].pr, P - 3.0);
    EXPECT_DOUBLE_EQ(obs.data[0].freq[1].cp, (P + 1.5) / kLambda2);
    EXPECT_EQ(obs.data[0].freq[1].code, 1);
    EXPECT_EQ(obs.data[0].freq[1].lock, 40);
    EXPECT_DOUBLE_EQ(obs.data[0].freq[1].cnr, 37.5);
    EXPECT_TRUE(std::isnan(obs.data[1].freq[1].pr));
    EXPECT_TRUE(std::isnan(obs.data[1].freq[1].cp));
    EXPECT_DOUBLE_EQ(obs.data[1].freq[0].pr, P);
    EXPECT_EQ(obs.data[2].prn, -1);
}

TEST(Observations, HeaderResultsAndLengthError) {
    const struct {
        int type, sync;
        // The sync flag is bit 54 of the payload, so 7 bytes (56 bits) still contain it and 6
        // bytes (48 bits) do not. That is the border between the accepted lengths and the length
        // errors here.
        size_t len;  // payload bytes kept
        int result;
        const char* err;
    } cases[] = {
        {1001, 0, 8, 1, ""},
        {1001, 1, 8, 0, ""},
        {1003, 0, 8, 1, ""},
        {1003, 1, 7, 0, ""},
        {1001, 0, 6, -1, "NanoRTCM3::parseHeader1001to4::  length error\n"},
        {1002, 0, 6, -1, "NanoRTCM3::parseHeader1001to4::  length error\n"},
        {1004, 0, 6, -1, "NanoRTCM3::parseHeader1001to4::  length error\n"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> payload = obsHeader(c.type, 1, 0, c.sync, 0).bytes();
        payload.resize(c.len);
        Parser parser;
        int result = 0;
        const Captured r = capture([&] { result = parser.pushPayload(payload); });
        EXPECT_EQ(result, c.result) << c.type << " " << c.len;
        EXPECT_EQ(r.err, c.err) << c.type << " " << c.len;
    }
}

TEST(Observations, StationEpochNeedsTheStationsPosition) {
    // The recording's ephemerides and first 1004 (station 0), with or without a 1005.
    const double date[6] = {2009, 1, 2, 23, 0, 0};
    ClockAt clock(date);
    std::vector<std::vector<uint8_t>> ephs;
    std::vector<uint8_t> obs;
    for (const auto& p :
         rtcm3_test::payloads(rtcm3_test::readBytes(rtcm3_test::sharedFile("rtklib_testglo.rtcm3")))) {
        if (rtcm3_test::messageNumber(p) == 1019) ephs.push_back(p);
        if (rtcm3_test::messageNumber(p) == 1004 && obs.empty()) obs = p;
    }
    ASSERT_GE(ephs.size(), 9u);
    auto station = [](int id) {
        Packer p;
        // The coordinates are signed 38-bit numbers in steps of 0.0001 m, so -38692975138 is the X
        // of -3869297.5138 m checked below. Just the station id varies, which decides whether the
        // position belongs to the station of the observations.
        p.put(12, 1005).put(12, id).put(6, 0).put(4, 0x8);
        p.put(38, -38692975138LL).put(2, 0).put(38, 34365713345LL).put(2, 0).put(38, 37173693757LL);
        return p.bytes();
    };
    // Station 0 is the one in the observations. With no 1005 there is nothing but the 1004 event;
    // with a position for station 8 there is an error line as well; with station 0 known, the 1004
    // is followed by event 9999, which carries the combined station epoch.
    const struct {
        int station;  // -1: no 1005
        std::vector<int> types;
        const char* err;
    } cases[] = {
        {-1, {1004}, ""}, {8, {1005, 1004}, "STATION position not received\n"}, {0, {1005, 1004, 9999}, ""}};
    for (const auto& c : cases) {
        Parser parser;
        _gps_data epoch;
        parser.extra = [&](int type, int, void* data, void*, void*) {
            if (type == 9999) epoch = *static_cast<_gps_data*>(data);
            return true;
        };
        const Captured r = capture([&] {
            // The order matters: the 1004 triggers the station epoch, so ephemerides and position
            // have to be in the parser before it arrives.
            for (const auto& e : ephs) parser.pushPayload(e);
            if (c.station >= 0) parser.pushPayload(station(c.station));
            return parser.pushPayload(obs) == 1;
        });
        EXPECT_TRUE(r.ok);
        std::vector<int> types;
        for (int t : parser.types()) {
            if (t != 1019) types.push_back(t);
        }
        EXPECT_EQ(types, c.types) << c.station;
        EXPECT_EQ(r.err, c.err) << c.station;
        if (c.station != 0) continue;
        EXPECT_EQ(parser.events.back().id, 0);
        EXPECT_EQ(epoch.week, parser.p->week());
        // 515220 s is Friday, 23:07:00: five days of 86400 s and 83220 s.
        EXPECT_DOUBLE_EQ(epoch.tow, 515220.0);
        EXPECT_NEAR(epoch.pos[0], -3869297.5138, 1e-6);
        EXPECT_FALSE(epoch.posValid);
        // commonlist keeps the satellites with an ephemeris, in both lists
        EXPECT_GT(epoch.svnav.count, 4);
        EXPECT_EQ(epoch.svnav.count, epoch.obs.count);
        for (int k = 0; k < epoch.obs.count; ++k) {
            bool found = false;
            for (int q = 0; q < epoch.svnav.count; ++q)
                found = found || epoch.svnav.data[q].prn == epoch.obs.data[k].prn;
            EXPECT_TRUE(found) << epoch.obs.data[k].prn;
        }
    }
}

TEST(Stations, PositionsLengthsAndDescriptor) {
    Packer p1005;
    p1005.put(12, 1005).put(12, 4095).put(6, 0).put(4, 0x8);
    p1005.put(38, -30272984019LL).put(2, 0).put(38, 1).put(2, 0).put(38, -1);
    Packer p1006 = p1005;
    std::vector<uint8_t> b1006 = p1006.put(16, 12345).bytes();  // antenna height
    // Turns the 1005 payload into a 1006, whose layout differs by the number and the 16-bit
    // antenna height at the end. The number fills the first byte and the upper half of the second;
    // the lower half holds the top bits of the station id and is kept. 1006 is 0x3EE, so the bytes
    // become 0x3E and 0xEF.
    b1006[0] = static_cast<uint8_t>(1006 >> 4);
    b1006[1] = static_cast<uint8_t>(((1006 & 0xF) << 4) | (b1006[1] & 0x0F));
    Parser parser;
    std::vector<std::vector<double>> pos;
    parser.extra = [&](int, int, void* data, void*, void*) {
        const auto* d = static_cast<const double*>(data);
        pos.push_back({d[0], d[1], d[2]});
        return true;
    };
    EXPECT_EQ(parser.pushPayload(p1005.bytes()), 0);
    EXPECT_EQ(parser.pushPayload(b1006), 0);
    ASSERT_EQ(parser.types(), (std::vector<int>{1005, 1006}));
    EXPECT_EQ(parser.events[0].id, 4095);
    EXPECT_DOUBLE_EQ(pos[0][0], -3027298.4019);
    EXPECT_DOUBLE_EQ(pos[0][1], 0.0001);
    EXPECT_DOUBLE_EQ(pos[0][2], -0.0001);
    ASSERT_EQ(parser.p->stations().size(), 1u);  // replaced
    EXPECT_DOUBLE_EQ(parser.p->stations().at(4095).x, -3027298.4019);

    // The 1005 needs 19 bytes and the 1006 needs 21, so each is cut by one byte. A 1007 states the
    // length of its descriptor: 4 characters announced with 3 present leave the payload one byte
    // short, and the message names the announced length.
    const struct {
        std::vector<uint8_t> payload;
        int result;
        const char* err;
    } cases[] = {
        {std::vector<uint8_t>(p1005.bytes().begin(), p1005.bytes().begin() + 18), -1,
         "NanoRTCM3::parseType1005::  length error\n"},
        {std::vector<uint8_t>(b1006.begin(), b1006.begin() + 20), -1,
         "NanoRTCM3::parseType1006::  length error\n"},
        {Packer().put(12, 1007).put(12, 5).put(8, 4).put(32, 0x41424344).put(8, 0).bytes(), 0, ""},
        {Packer().put(12, 1007).put(12, 5).put(8, 4).put(24, 0x414243).put(8, 0).bytes(), -1,
         "NanoRTCM3::parseType1007::  length error (4)\n"},
        {Packer().put(12, 1007).put(12, 5).bytes(), -1, "NanoRTCM3::parseType1007::  length error\n"},
    };
    for (const auto& c : cases) {
        Parser q;
        int result = 0;
        const Captured r = capture([&] { result = q.pushPayload(c.payload); });
        EXPECT_EQ(result, c.result) << c.payload.size();
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(q.events.empty());
    }
}

TEST(SystemParameters, WeekFromTheModifiedJulianDay) {
    const struct {
        int mjd;
        size_t len;
        int result;
        int week;  // -1: no event
        const char* err;
    } cases[] = {
        {60000, 9, 0, 2250, ""},  // (60000 - 44244) / 7
        {44244, 9, 0, 0, ""},     // the GPS origin
        {44243, 9, -1, -1, "NanoRTCM3::parseType1013:: MJD before the GPS epoch: 44243\n"},
        {60000, 8, -1, -1, "NanoRTCM3::parseType1013::  length error\n"},
    };
    for (const auto& c : cases) {
        Packer p;
        // The fields take 70 bits and the packer pads them to 9 bytes; the case with len 8
        // therefore cuts into the last field.
        p.put(12, 1013).put(12, 21).put(16, c.mjd).put(17, 3600).put(5, 0).put(8, 18);
        std::vector<uint8_t> payload = p.bytes();
        payload.resize(c.len);
        Parser parser;
        int week = -1;
        parser.extra = [&](int, int, void* data, void*, void*) {
            week = *static_cast<int*>(data);
            return true;
        };
        int result = 0;
        const Captured r = capture([&] { result = parser.pushPayload(payload); });
        EXPECT_EQ(result, c.result) << c.mjd;
        EXPECT_EQ(week, c.week) << c.mjd;
        EXPECT_EQ(r.err, c.err);
        // A refused message leaves the parser's week as it was, here the initial 0. The case of
        // MJD 44244 also ends at 0, but by way of an event, and the check of week above tells them
        // apart.
        EXPECT_EQ(parser.p->week(), c.week < 0 ? 0 : c.week);
        if (c.week >= 0) {
            EXPECT_EQ(parser.events[0].id, 21);
        }
    }
}

// A 1019 payload with the given PRN and 10-bit week; the other fields fixed non-zero values.
std::vector<uint8_t> ephemeris1019(int prn, int week, int iode = 17) {
    Packer p;
    // The fields have to stay in this order and width, 488 bits or 61 bytes in all. Signed fields
    // get negative values in several places so that a missing sign extension in the decoder would
    // show.
    p.put(12, 1019).put(6, prn).put(10, week).put(4, 3).put(2, 1).put(14, -100).put(8, iode).put(16, 450);
    p.put(8, -2)
        .put(16, 300)
        .put(22, -200000)
        .put(10, 500)
        .put(16, -1000)
        .put(16, 20000)
        .put(32, -1000000000);
    p.put(16, 123).put(32, 85899345).put(16, -321).put(32, 2702008320LL).put(16, 450).put(16, 77);
    p.put(32, 1500000000).put(16, -88).put(32, 660000000).put(16, 9000).put(32, -400000000).put(24, -30000);
    p.put(8, -12).put(6, 0).put(1, 1).put(1, 1);
    return p.bytes();
}

TEST(Ephemeris, FieldsWeekAndStore) {
    const double date[6] = {2023, 3, 14, 12, 0, 0};  // GPS week 2253
    ClockAt clock(date);
    Parser parser;
    std::vector<gnss_ephemeris_t> ephs;
    parser.extra = [&](int, int id, void* data, void* extra, void*) {
        ephs.push_back(*static_cast<gnss_ephemeris_t*>(data));
        EXPECT_EQ(id, -1);
        EXPECT_NE(extra, nullptr);
        return true;
    };
    const std::vector<uint8_t> first = ephemeris1019(9, 203);
    ASSERT_EQ(first.size(), 61u);
    EXPECT_EQ(parser.pushPayload(first), 2);
    ASSERT_EQ(ephs.size(), 1u);
    const gnss_ephemeris_t& e = ephs[0];
    // The value of pi that GPS fixes for turning semicircles into radians. M_PI differs from it by
    // more than the 4 units in the last place that EXPECT_DOUBLE_EQ allows, so it cannot be used
    // here.
    const double pi = 3.1415926535898;
    EXPECT_EQ(e.PRN, 9);
    EXPECT_EQ(e.sat, 8);
    EXPECT_EQ(e.week, 2251);  // 203 near the clock's week, as 203 + 2048
    EXPECT_EQ(parser.p->week(), 2251);
    EXPECT_EQ(e.accuracy, 3);
    EXPECT_EQ(e.code, 1);
    EXPECT_DOUBLE_EQ(e.idot, -100 * std::ldexp(1.0, -43) * pi);
    EXPECT_EQ(e.IODE, 17);
    EXPECT_DOUBLE_EQ(e.toc, 7200.0);
    EXPECT_DOUBLE_EQ(e.af2, -2 * std::ldexp(1.0, -55));
    EXPECT_DOUBLE_EQ(e.af1, 300 * std::ldexp(1.0, -43));
    EXPECT_DOUBLE_EQ(e.af0, -200000 * std::ldexp(1.0, -31));
    EXPECT_EQ(e.IODC, 500);
    EXPECT_DOUBLE_EQ(e.crs, -1000 / 32.0);
    EXPECT_DOUBLE_EQ(e.deltan, 20000 * std::ldexp(1.0, -43) * pi);
    EXPECT_DOUBLE_EQ(e.M0, -1000000000 * std::ldexp(1.0, -31) * pi);
    EXPECT_DOUBLE_EQ(e.cuc, 123 * std::ldexp(1.0, -29));
    EXPECT_DOUBLE_EQ(e.e, 85899345 * std::ldexp(1.0, -33));
    EXPECT_DOUBLE_EQ(e.cus, -321 * std::ldexp(1.0, -29));
    // The message has the square root of the semi-major axis in steps of 2^-19, while the record
    // keeps the axis itself, hence the square.
    EXPECT_DOUBLE_EQ(e.A, std::pow(2702008320.0 * std::ldexp(1.0, -19), 2));
    EXPECT_DOUBLE_EQ(e.toe, 7200.0);
    EXPECT_DOUBLE_EQ(e.cic, 77 * std::ldexp(1.0, -29));
    EXPECT_DOUBLE_EQ(e.OMEGA0, 1500000000 * std::ldexp(1.0, -31) * pi);
    EXPECT_DOUBLE_EQ(e.cis, -88 * std::ldexp(1.0, -29));
    EXPECT_DOUBLE_EQ(e.i0, 660000000 * std::ldexp(1.0, -31) * pi);
    EXPECT_DOUBLE_EQ(e.crc, 9000 / 32.0);
    EXPECT_DOUBLE_EQ(e.omega, -400000000 * std::ldexp(1.0, -31) * pi);
    EXPECT_DOUBLE_EQ(e.OMEGAdot, -30000 * std::ldexp(1.0, -43) * pi);
    EXPECT_DOUBLE_EQ(e.tgd, -12 * std::ldexp(1.0, -31));
    EXPECT_EQ(e.health, 0);
    EXPECT_EQ(e.flag, 1);
    EXPECT_EQ(e.fit, 1.0);
    EXPECT_EQ(e.ttr, 0.0);

    // the same PRN again replaces its entry; PRN 0 and 33-40 are reported, not kept; 41 is ignored
    EXPECT_EQ(parser.pushPayload(ephemeris1019(9, 203, 18)), 2);
    EXPECT_EQ(parser.pushPayload(ephemeris1019(0, 203)), 2);
    EXPECT_EQ(parser.pushPayload(ephemeris1019(40, 203)), 2);
    EXPECT_EQ(parser.pushPayload(ephemeris1019(41, 203)), 0);
    EXPECT_EQ(ephs.size(), 4u);
    EXPECT_EQ(ephs[2].sat, -1);
    ASSERT_EQ(parser.p->ephemeris().count, 1);
    EXPECT_EQ(parser.p->ephemeris().data[0].IODE, 18);
    // every satellite: 32 entries, no more
    for (int prn = 1; prn <= 32; ++prn) parser.pushPayload(ephemeris1019(prn, 203));
    EXPECT_EQ(parser.p->ephemeris().count, 32);
    for (int k = 0; k < 32; ++k)
        EXPECT_EQ(parser.p->ephemeris().data[k].PRN, k == 0 ? 9 : (k <= 8 ? k : k + 1));

    std::vector<uint8_t> shortOne = ephemeris1019(5, 203);
    // One byte less than the 61 the message needs.
    shortOne.resize(60);
    int result = 0;
    const Captured r = capture([&] { result = parser.pushPayload(shortOne); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(r.err, "NanoRTCM3::parseType1019::  length error\n");
}

// An MSM payload: header of the type with the satellites, signals and cell flags (all cells when
// empty), then the body of its member (4 to 7) with the per-satellite and per-cell values given
// (0 for the rest).
struct MsmSpec {
    int type = 1075;
    int staid = 0;
    uint32_t epoch = 0;  // the 30-bit epoch field
    int multiple = 0;
    // sats (1 to 64) and sigs (1 to 32) must be ascending and without duplicates. They are sent as
    // bit masks, which have no order and count a duplicate once, while the body is written from
    // the lists. cells is either empty or has one flag per satellite and signal, satellite by
    // satellite.
    std::vector<int> sats, sigs, cells;
    std::vector<int> roughInt, roughMod, roughRate, extInfo;
    // One value per present cell, in the order of the set flags, not per position in the mask.
    // With cells 1, 0, 1, 1 the second value belongs to the second satellite's first signal.
    std::vector<int> finePr, finePhase, lock, half, cnr, fineRate;
};

std::vector<uint8_t> msmPayload(const MsmSpec& m) {
    // The last digit of the type selects the layout: 5 and 7 add extended info and range rates, 6
    // and 7 use wider fields for the fine values. Members 1 to 3 get the MSM4 body too, so tests
    // of their headers have to cut the payload.
    const int member = m.type % 10;
    const bool full = member == 5 || member == 7;
    const bool high = member >= 6;
    Packer p;
    p.put(12, m.type)
        .put(12, m.staid)
        .put(30, m.epoch)
        .put(1, m.multiple)
        .put(3, 0)
        .put(7, 0)
        .put(2, 0)
        .put(2, 0);
    p.put(1, 0).put(3, 0);
    uint64_t satMask = 0;
    for (int s : m.sats) satMask |= uint64_t{1} << (64 - s);
    uint32_t sigMask = 0;
    for (int s : m.sigs) sigMask |= uint32_t{1} << (32 - s);
    // With satellite 1 the top bit is set and the cast gives a negative number; put() casts it
    // back to unsigned, so the bits arrive unchanged. The header up to here is 169 bits long, and
    // the cell flags follow.
    p.put(64, static_cast<int64_t>(satMask)).put(32, sigMask);
    const size_t cells = m.sats.size() * m.sigs.size();
    int ncell = 0;
    for (size_t c = 0; c < cells; ++c) {
        const int flag = m.cells.empty() ? 1 : m.cells[c];
        p.put(1, flag);
        ncell += flag;
    }
    // A list that is shorter than needed is filled up with zeros, and surplus values are ignored,
    // because the loops below run over the satellites and the present cells.
    auto at = [](const std::vector<int>& v, size_t k) { return k < v.size() ? v[k] : 0; };
    for (size_t k = 0; k < m.sats.size(); ++k) p.put(8, at(m.roughInt, k));
    if (full) {
        for (size_t k = 0; k < m.sats.size(); ++k) p.put(4, at(m.extInfo, k));
    }
    for (size_t k = 0; k < m.sats.size(); ++k) p.put(10, at(m.roughMod, k));
    if (full) {
        for (size_t k = 0; k < m.sats.size(); ++k) p.put(14, at(m.roughRate, k));
    }
    // MSM bodies are ordered by field, not by cell: the fine pseudoranges of all cells come first,
    // then all phases and so on. That is why each field has its own loop.
    for (int c = 0; c < ncell; ++c) p.put(high ? 20 : 15, at(m.finePr, c));
    for (int c = 0; c < ncell; ++c) p.put(high ? 24 : 22, at(m.finePhase, c));
    for (int c = 0; c < ncell; ++c) p.put(high ? 10 : 4, at(m.lock, c));
    for (int c = 0; c < ncell; ++c) p.put(1, at(m.half, c));
    for (int c = 0; c < ncell; ++c) p.put(high ? 10 : 6, at(m.cnr, c));
    if (full) {
        for (int c = 0; c < ncell; ++c) p.put(15, at(m.fineRate, c));
    }
    return p.bytes();
}

TEST(MsmDecoding, GpsSignalsIntoTheOsrRecord) {
    const struct {
        const char* name;
        std::vector<int> sigs;
        std::vector<int> finePr;  // per cell of the one satellite
        // Pseudorange and phase are chosen separately. In the third case the 1P pseudorange is
        // invalid, so 100 from 1C stays, but the 1P phase is valid and its 2000 still replaces the
        // 1000 of 1C.
        double l1, l2;            // expected fine pseudorange (units of 2^-24 ms) in the OSR
        double phase1;            // expected fine L1 phase (units of 2^-29 ms)
    } cases[] = {
        {"1C 2W 5I", {2, 10, 22}, {100, 200, 300}, 100, 200, 1000},  // L5 ignored
        {"1C 1P", {2, 3}, {100, 150}, 150, NAN, 2000},               // the later L1 signal wins
        {"1C 1P invalid", {2, 3}, {100, -16384}, 100, NAN, 2000},    // but an invalid one does not
        {"2S 2L", {15, 16}, {10, 20}, NAN, 20, NAN},
    };
    for (const auto& c : cases) {
        MsmSpec m;
        m.type = 1075;
        m.staid = 55;
        m.epoch = 345600500;
        m.sats = {17};
        m.sigs = c.sigs;
        m.roughInt = {70};
        m.roughMod = {512};
        m.finePr = c.finePr;
        m.finePhase = {1000, 2000, 3000};
        Parser parser;
        gps_osr_t osr;
        parser.extra = [&](int, int, void* data, void* extra, void*) {
            osr = *static_cast<gps_osr_t*>(data);
            EXPECT_EQ(static_cast<msm_msg5_t*>(extra)->header.nsig, c.sigs.size());
            return true;
        };
        EXPECT_EQ(parser.pushPayload(msmPayload(m)), 1) << c.name;
        ASSERT_EQ(parser.types(), std::vector<int>{1075}) << c.name;
        EXPECT_EQ(parser.events[0].id, 55);
        EXPECT_DOUBLE_EQ(osr.tow, 345600.5);
        EXPECT_EQ(osr.nsv, 1);
        EXPECT_EQ(osr.prn[0], 17);
        EXPECT_EQ(osr.stationId, 0);
        EXPECT_EQ(osr.x, 0.0);
        // The rough range is 70 whole milliseconds plus 512 / 1024 ms. The fine value is added to
        // it: 100 steps of 2^-24 ms are about 1.79 m.
        const double rough = (70 + 0.5) * kC;
        const double want[2] = {c.l1, c.l2};
        const double got[2] = {osr.l1pr[16], osr.l2pr[16]};
        for (int b = 0; b < 2; ++b) {
            if (std::isnan(want[b])) {
                EXPECT_TRUE(std::isnan(got[b])) << c.name << " " << b;
            } else {
                EXPECT_DOUBLE_EQ(got[b], rough + want[b] * std::ldexp(1.0, -24) * kC) << c.name << " " << b;
            }
        }
        if (std::isnan(c.phase1)) {
            EXPECT_TRUE(std::isnan(osr.l1cp[16])) << c.name;
        } else {
            // The OSR keeps phases in cycles, so the value is multiplied by the wavelength and
            // compared in metres. In the fine phase one step is 2^-29 ms.
            EXPECT_DOUBLE_EQ(osr.l1cp[16] * kLambda1, rough + c.phase1 * std::ldexp(1.0, -29) * kC) << c.name;
        }
    }
}

TEST(MsmDecoding, InvalidMarkersAndIdsBeyondGpsBecomeAbsent) {
    MsmSpec m;
    m.type = 1074;
    m.sats = {3, 8, 40};  // satellite 40 has no OSR slot
    m.sigs = {2, 10};
    m.roughInt = {255, 70, 71};  // satellite 3: no rough range
    m.roughMod = {0, 1, 2};
    // Two cells per satellite, L1 then L2. Satellite 8 has the third and fourth: its L1
    // pseudorange is the invalid marker of the 15-bit field and its L2 phase that of the 22-bit
    // field, while its L2 pseudorange and L1 phase are good.
    m.finePr = {5, 5, -16384, 7, 1, 1};
    m.finePhase = {9, 9, 9, -2097152, 1, 1};
    Parser parser;
    gps_osr_t osr;
    msm_msg4_t rec;
    parser.extra = [&](int, int, void* data, void* extra, void*) {
        osr = *static_cast<gps_osr_t*>(data);
        rec = *static_cast<msm_msg4_t*>(extra);
        return true;
    };
    EXPECT_EQ(parser.pushPayload(msmPayload(m)), 1);
    EXPECT_EQ(osr.nsv, 2);  // the satellites kept
    EXPECT_EQ(osr.prn[0], 3);
    EXPECT_EQ(osr.prn[1], 8);
    EXPECT_EQ(osr.prn[2], 0);
    // Index 2 is PRN 3, which loses all four values with its rough range; index 7 is PRN 8, which
    // loses just the two marked ones.
    for (double v : {osr.l1pr[2], osr.l1cp[2], osr.l2pr[2], osr.l2cp[2], osr.l1pr[7], osr.l2cp[7]}) {
        EXPECT_TRUE(std::isnan(v));
    }
    EXPECT_FALSE(std::isnan(osr.l1cp[7]));
    EXPECT_FALSE(std::isnan(osr.l2pr[7]));
    EXPECT_TRUE(std::isnan(rec.rough[0]));
    // The decoder's own record marks an invalid fine value with a number that compares equal to
    // itself, unlike the NaN used for the rough range; code that reads it has to test for each in
    // its own way.
    EXPECT_EQ(rec.finePr[2], kMsmInvalid);
    EXPECT_EQ(rec.finePhase[3], kMsmInvalid);
    EXPECT_DOUBLE_EQ(rec.rough[1], (70 + 1 / 1024.0) * kC);
}

MsmSpec spec(int type, int multiple, std::vector<int> sats, std::vector<int> sigs) {
    MsmSpec m;
    m.type = type;
    m.staid = 1;
    m.multiple = multiple;
    m.sats = std::move(sats);
    m.sigs = std::move(sigs);
    return m;
}

TEST(MsmDecoding, ResultsEventsAndErrorLines) {
    const struct {
        const char* name;
        MsmSpec m;
        // The borders follow from the header's 169 bits: 21 bytes hold 168 and are too short, 22
        // bytes hold 176 and leave room for up to 7 cell flags, so the nine flags of 3 satellites
        // and 3 signals are cut. Nine satellites with eight signals give 72 cells, above the limit
        // of 64.
        int keep;  // payload bytes kept (0: all)
        int result;
        std::vector<int> events;
        const char* err;
    } cases[] = {
        {"GLONASS MSM5, no event", spec(1085, 0, {1, 2}, {2}), 0, 1, {}, ""},
        {"GPS MSM4, more to come", spec(1074, 1, {1, 2}, {2}), 0, 0, {1074}, ""},
        {"Galileo MSM6", spec(1096, 0, {1, 2}, {2, 8}), 0, 1, {}, ""},
        {"BeiDou MSM7, more to come", spec(1127, 1, {1}, {2}), 0, 0, {}, ""},
        {"GPS MSM1", spec(1071, 0, {1, 2}, {2}), 22, 1, {}, ""},
        {"QZSS MSM2, more to come", spec(1112, 1, {1}, {2}), 22, 0, {}, ""},
        {"SBAS MSM3", spec(1103, 0, {1}, {2}), 22, 1, {}, ""},
        {"NavIC MSM3 header too short",
         spec(1133, 0, {1}, {2}),
         21,
         -1,
         {},
         "NanoRTCM3::parseMSMHeader::  length error\n"},
        {"72 cells",
         spec(1077, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 5, 6, 7, 8}),
         0,
         -1,
         {},
         "NanoRTCM3::parseMSMHeader:: numbeer of sats and signs error : nsat=9, nsigs=8\n"},
        {"cell mask cut",
         spec(1075, 0, {1, 2, 3}, {2, 10, 22}),
         22,
         -1,
         {},
         "NanoRTCM3::parseMSMHeader:: numbeer of sats and signs error : nsat=3, nsigs=3\n"},
        {"MSM4 body cut", spec(1074, 0, {1, 2}, {2}), 30, -1, {}, "NanoRTCM3::parseMSM4::  length error\n"},
        {"MSM5 body cut", spec(1085, 0, {1, 2}, {2}), 40, -1, {}, "NanoRTCM3::parseMSM5::  length error\n"},
        {"MSM6 body cut", spec(1116, 0, {1, 2}, {2}), 35, -1, {}, "NanoRTCM3::parseMSM6::  length error\n"},
        {"MSM7 body cut", spec(1137, 0, {1, 2}, {2}), 45, -1, {}, "NanoRTCM3::parseMSM7::  length error\n"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> payload = msmPayload(c.m);
        if (c.keep > 0) payload.resize(static_cast<size_t>(c.keep));
        Parser parser;
        int result = 0;
        const Captured r = capture([&] { result = parser.pushPayload(payload); });
        // Result and events are independent: a message of another system can complete an epoch (1)
        // without an event, and a GPS message can raise one although more follow (0).
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(parser.types(), c.events) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
    }
}

TEST(MsmDecoding, EpochTimesOfBeidouAndGlonass) {
    const struct {
        int system;
        uint32_t field;
        double epoch, tod;
    } cases[] = {
        {1, 604799999, 604799.999, 0},
        {32, 100000, 114.0, 0},
        {32, 604790000, 4.0, 0},  // the last 14 s of a BeiDou week are the next GPS week's
        {4, (5u << 27) | 3600500u, 0, 3600.5},
        {8, 1000, 1.0, 0},
    };
    for (const auto& c : cases) {
        MsmSpec m;
        // The type stays 1071 for all cases: parseMSMHeader takes the system from its argument,
        // and that argument decides how the epoch field is read.
        m.type = 1071;
        m.epoch = c.field;
        m.sats = {1};
        m.sigs = {2};
        const std::vector<uint8_t> payload = msmPayload(m);
        msm_header_t h;
        int pos = 0;
        ASSERT_EQ(parseMSMHeader(c.system, payload.data(), payload.size(), &h, &pos), 0);
        // BeiDou time is 14 s behind GPS time: 100000 ms become 114 s, and 604790 + 14 passes the
        // end of the week at 604800 and leaves 4. For GLONASS epochTime is 0 and the time of day
        // goes to gloTod.
        EXPECT_NEAR(h.epochTime, c.epoch, 1e-9) << c.system;
        EXPECT_NEAR(h.gloTod, c.tod, 1e-9) << c.system;
        // The position after the header: 169 fixed bits and one cell flag, the bit where the body
        // starts.
        EXPECT_EQ(pos, 170);
        EXPECT_EQ(h.nsat, 1u);
        EXPECT_EQ(h.satIds[0], 1);
        EXPECT_EQ(h.sigIds[0], 2);
        EXPECT_EQ(h.ncell, 1);
    }
}

TEST(MsmDecoding, SignalHelpers) {
    const struct {
        // freq is the frequency slot of the signal in the decoded records, -1 when it has none.
        // The expected wavelength is 1 for systems other than GPS and for GPS signals without a
        // slot.
        int system, id, freq;
        double lambda;
    } cases[] = {
        {1, 2, 0, kLambda1},
        {1, 4, 0, kLambda1},
        {1, 30, 0, kLambda1},
        {1, 32, 0, kLambda1},
        {1, 8, 1, kLambda2},
        {1, 10, 1, kLambda2},
        {1, 15, 1, kLambda2},
        {1, 17, 1, kLambda2},
        {1, 22, 2, 0.25482804879085},
        {1, 24, 2, 0.25482804879085},
        {1, 5, -1, 1},
        {1, 29, -1, 1},
        {2, 2, 0, 1},
        {2, 3, -1, 1},
        {2, 23, 2, 1},
        {4, 3, 0, 1},
        {4, 9, 1, 1},
        {4, 10, -1, 1},
        {8, 6, 0, 1},
        {8, 12, 1, 1},
        {8, 14, 2, 1},
        {8, 24, 2, 1},
        {8, 7, -1, 1},
        {16, 2, 0, 1},
        {16, 3, -1, 1},
        {16, 31, 0, 1},
        {16, 16, 1, 1},
        {16, 23, 2, 1},
        {16, 10, 3, 1},
        {32, 4, 0, 1},
        {32, 15, 1, 1},
        {32, 9, 2, 1},
        {32, 10, -1, 1},
        {64, 2, -1, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sig2freq(c.system, c.id), c.freq) << c.system << " " << c.id;
        EXPECT_DOUBLE_EQ(wavelength(c.system, c.id), c.lambda) << c.system << " " << c.id;
    }
    // Slots outside 0 to 2 give 0 here, whereas wavelength() gives 1 for a GPS signal without a
    // slot, as the cases with ids 5 and 29 show. The two functions cannot be swapped for one
    // another.
    EXPECT_EQ(gpswavelength(3), 0.0);
    EXPECT_EQ(gpswavelength(-1), 0.0);
    const std::pair<int, std::string> names[] = {{1, "GPS"},   {2, "SBAS"},    {4, "GLONASS"}, {8, "Galileo"},
                                                 {16, "QZSS"}, {32, "BeiDou"}, {64, "IRN"},    {128, "LEO"},
                                                 {255, "ALL"}, {3, "NONE"}};
    for (const auto& n : names) EXPECT_EQ(toSystemString(n.first), n.second);

    MsmSpec m;
    m.type = 1074;
    m.sats = {3, 12};
    m.sigs = {2, 10};
    // The second signal of satellite 3 is absent. The values passed to the printer are therefore
    // three, not four: the absent cell prints as x and uses up no value, so 2.0 goes to the first
    // signal of satellite 12.
    m.cells = {1, 0, 1, 1};
    const std::vector<uint8_t> payload = msmPayload(m);
    msm_header_t h;
    int pos = 0;
    ASSERT_EQ(parseMSMHeader(1, payload.data(), payload.size(), &h, &pos), 0);
    const double values[3] = {1.5, 2.0, -3.25};
    const Captured r = capture([&] { printMSMCells(h, values); });
    EXPECT_EQ(r.out, "     3: 1.5, x, \n     12: 2, -3.25, \n");
    const int ints[3] = {7, 8, 9};
    EXPECT_EQ(capture([&] { printMSMCells(h, ints); }).out, "     3: 7, x, \n     12: 8, 9, \n");
}

// ---- the encoder's frames decoded back ----

TEST(RoundTrip, BuildThenDecodeGivesTheOsrWithinHalfAStep) {
    NanoRTCM3Builder builder;
    std::vector<std::string> order;
    rtcm3_test::RecordingStream out("out", &order);
    builder.setOutput(&out);
    // The satellites are given out of order on purpose of the check further down: an MSM names
    // them by mask bits, so they come back in ascending order whatever order they were sent in.
    gps_osr_t sent = rtcm3_test::makeOsr(250000.123, {30, 2, 17, 9, 24});
    // Missing values in three places, to see that the encoder's invalid markers are decoded back
    // to NaN without disturbing the other values of the same satellite.
    sent.l2pr[17 - 1] = sent.l2cp[17 - 1] = std::nan("");
    sent.l1cp[9 - 1] = std::nan("");
    for (int type : {1074, 1075}) {
        out.writes.clear();
        capture([&] { return builder.build(type, &sent) == 0; });
        Parser parser;
        gps_osr_t got;
        parser.extra = [&](int, int, void* data, void*, void*) {
            got = *static_cast<gps_osr_t*>(data);
            return true;
        };
        // The builder hands a frame to its output in a single write, so writes[0] is the complete
        // frame with header and CRC, and the parser can take it as it is.
        ASSERT_EQ(out.writes.size(), 1u);
        EXPECT_EQ(parser.push(std::vector<uint8_t>(out.writes[0].begin(), out.writes[0].end())), 1);
        ASSERT_EQ(parser.types(), std::vector<int>{type});
        EXPECT_NEAR(got.tow, 250000.123, 1e-9);
        ASSERT_EQ(got.nsv, 5);
        const int ascending[5] = {2, 9, 17, 24, 30};
        for (int k = 0; k < 5; ++k) {
            const int p = ascending[k];
            EXPECT_EQ(got.prn[k], p);
            const double sentV[4] = {sent.l1pr[p - 1], sent.l1cp[p - 1], sent.l2pr[p - 1], sent.l2cp[p - 1]};
            const double gotV[4] = {got.l1pr[p - 1], got.l1cp[p - 1], got.l2pr[p - 1], got.l2cp[p - 1]};
            // Rounding to the nearest step errs by half a step at most. The steps are 2^-24 ms for
            // pseudoranges and 2^-29 ms for phases, so the limits are about 8.9 mm and, on L1,
            // about 0.0015 cycles.
            const double half[4] = {std::ldexp(1.0, -25) * kC, std::ldexp(1.0, -30) * kC / kLambda1,
                                    std::ldexp(1.0, -25) * kC, std::ldexp(1.0, -30) * kC / kLambda2};
            for (int q = 0; q < 4; ++q) {
                if (std::isnan(sentV[q])) {
                    EXPECT_TRUE(std::isnan(gotV[q])) << type << " " << p << " " << q;
                } else {
                    // The factor leaves a millionth of the limit for floating-point noise, so a
                    // value that falls exactly between two steps does not fail.
                    EXPECT_LE(std::fabs(gotV[q] - sentV[q]), half[q] * (1 + 1e-6))
                        << type << " " << p << " " << q;
                }
            }
        }
    }
}

}  // namespace
