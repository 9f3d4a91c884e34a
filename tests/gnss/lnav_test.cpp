// LNAV subframe decoding: real subframes of a u-blox recording against RTKLIB's ephemerides
// (convbin), and subframes built from the IS-GPS-200 word layout for extremes and error paths.
#include "gnss/lnav.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gnss/gtime.h"

namespace {

// The value of pi that IS-GPS-200 prescribes for turning semicircles into radians. The field tests
// compare without tolerance, so a more precise pi here would differ from the decoded angles in the
// last digits.
constexpr double kPi = 3.1415926535898;

// Sets the clock that the broadcast weeks are expanded against for the life of the guard.
class ClockGuard {
  public:
    explicit ClockGuard(const double ep[6]) : ClockGuard(epoch2time(ep)) {}
    // The old clock is read in the initialiser list, which runs before the body calls timeset. The
    // steady clock marks the start because it is unaffected by changes of the system time.
    explicit ClockGuard(gtime now) : m_saved(timeget()), m_start(std::chrono::steady_clock::now()) {
        timeset(now);
    }
    // The time that passed under the guard is added on restoring, otherwise the clock would fall
    // behind with each guard: saved at 12:00:00 and held for 3 s, it goes back to 12:00:03.
    ~ClockGuard() {
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
        timeset(timeadd(m_saved, elapsed));
    }

  private:
    gtime m_saved;
    std::chrono::steady_clock::time_point m_start;
};

const double kRecordingDay[6] = {2008, 5, 26, 6, 0, 0};

// The bytes are the ten words of a subframe with 24 data bits each and the parity removed, 30
// bytes in all, most significant byte first.
struct Subframe {
    int prn;
    std::vector<uint8_t> bytes;
};

// The condition i + 1 < size handles an empty string and drops an odd digit at the end. std::stoul
// throws if a pair does not start with a hex digit.
std::vector<uint8_t> fromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

struct Golden {
    std::vector<Subframe> subframes;
    std::vector<std::map<std::string, double>> ephemerides;
};

// Lines tagged S hold a PRN and a hex subframe, lines tagged E hold name=value pairs, and other
// tags are skipped. gtest's ASSERT can't be used in a function that returns a value, so a missing
// file gives an empty Golden and the callers must assert on the counts themselves.
Golden loadGolden() {
    Golden g;
    std::ifstream in(std::string(CORVANE_TEST_DATA) + "/lnav_ublox_20080526.txt");
    EXPECT_TRUE(in) << "missing golden file lnav_ublox_20080526.txt";
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string tag;
        ls >> tag;
        if (tag == "S") {
            Subframe s;
            std::string hex;
            ls >> s.prn >> hex;
            s.bytes = fromHex(hex);
            g.subframes.push_back(s);
        } else if (tag == "E") {
            std::map<std::string, double> e;
            std::string kv;
            while (ls >> kv) {
                const size_t eq = kv.find('=');
                e[kv.substr(0, eq)] = std::stod(kv.substr(eq + 1));
            }
            g.ephemerides.push_back(e);
        }
    }
    return g;
}

// RINEX prints 12 significant digits.
void expectRinex(double decoded, double rinex, const std::string& what) {
    // Rounding to 12 significant digits changes a value by at most 5e-12 of itself, which 1e-11
    // covers. The constant 1e-25 keeps the tolerance above zero when the printed value is 0.
    EXPECT_NEAR(decoded, rinex, 1e-11 * std::fabs(rinex) + 1e-25) << what;
}

// The RINEX file holds the first broadcast of each ephemeris: later repetitions (every 30 s) of the
// same ephemeris have a later transmission time (repeat > 0).
void compareWithRinex(const gnss_ephemeris_t& eph, const std::map<std::string, double>& r,
                      const std::string& who, int repeat = 0) {
    EXPECT_EQ(eph.week, r.at("week")) << who;
    EXPECT_EQ(eph.IODE, r.at("IODE")) << who;
    EXPECT_EQ(eph.IODC, r.at("IODC")) << who;
    EXPECT_EQ(eph.accuracy, r.at("ura")) << who;
    EXPECT_EQ(eph.health, r.at("health")) << who;
    EXPECT_EQ(eph.code, r.at("code")) << who;
    EXPECT_EQ(eph.flag, r.at("flag")) << who;
    EXPECT_EQ(eph.fit, r.at("fit")) << who;
    EXPECT_EQ(eph.toe, r.at("toe")) << who;
    // The reference holds the transmission time of the first broadcast, so the n-th repetition is
    // expected 30 n seconds later while all the other fields stay the same.
    EXPECT_EQ(eph.ttr, r.at("ttr") + 30.0 * repeat) << who;
    // The decoder stores the semi-major axis itself but the reference has its square root, so the
    // root is taken before comparing.
    expectRinex(std::sqrt(eph.A), r.at("sqrtA"), who + " sqrtA");
    expectRinex(eph.e, r.at("e"), who + " e");
    expectRinex(eph.i0, r.at("i0"), who + " i0");
    expectRinex(eph.OMEGA0, r.at("OMEGA0"), who + " OMEGA0");
    expectRinex(eph.omega, r.at("omega"), who + " omega");
    expectRinex(eph.M0, r.at("M0"), who + " M0");
    expectRinex(eph.deltan, r.at("deltan"), who + " deltan");
    expectRinex(eph.OMEGAdot, r.at("OMEGAdot"), who + " OMEGAdot");
    expectRinex(eph.idot, r.at("idot"), who + " idot");
    expectRinex(eph.crc, r.at("crc"), who + " crc");
    expectRinex(eph.crs, r.at("crs"), who + " crs");
    expectRinex(eph.cuc, r.at("cuc"), who + " cuc");
    expectRinex(eph.cus, r.at("cus"), who + " cus");
    expectRinex(eph.cic, r.at("cic"), who + " cic");
    expectRinex(eph.cis, r.at("cis"), who + " cis");
    expectRinex(eph.af0, r.at("af0"), who + " af0");
    expectRinex(eph.af1, r.at("af1"), who + " af1");
    expectRinex(eph.af2, r.at("af2"), who + " af2");
    expectRinex(eph.tgd, r.at("tgd"), who + " tgd");
    // the moments: toe and toc in the ephemeris week (the recording is mid-week)
    EXPECT_EQ(eph.gtoe.time, gpstime2time(1481, r.at("toe")).time) << who;
    EXPECT_EQ(eph.gttr.time, gpstime2time(1481, r.at("ttr") + 30.0 * repeat).time) << who;
}

// The IODE tells apart successive ephemerides of one satellite. The pointer refers into g and is
// valid as long as g is alive and its vector unchanged; nullptr means that no entry matches.
const std::map<std::string, double>* findRinex(const Golden& g, int prn, int iode) {
    for (const auto& e : g.ephemerides) {
        if (e.at("prn") == prn && e.at("IODE") == iode) return &e;
    }
    return nullptr;
}

// The ID sits in bits 43 to 45 counted from 0. Byte 5 holds bits 40 to 47, so shifting by 2 and
// masking with 7 leaves the ID.
int subframeId(const std::vector<uint8_t>& b) { return (b[5] >> 2) & 7; }

// UBX RXM-SFRB subframes (GPS) of a u-blox recording.
std::vector<Subframe> readSfrb(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Subframe> out;
    size_t i = 0;
    // A UBX frame has 8 bytes around its payload: two sync bytes, class, ID, a two-byte
    // little-endian length and two checksum bytes. With fewer bytes left, no further frame fits,
    // and the reads of d[i + 4] and d[i + 5] below rely on this check.
    while (i + 8 <= d.size()) {
        if (d[i] != 0xB5 || d[i + 1] != 0x62) {
            ++i;
            continue;
        }
        const size_t len = d[i + 4] | (d[i + 5] << 8);
        // The bound is tested before the checksum loop, which would otherwise read beyond the
        // buffer when the recording ends inside a frame.
        if (i + 8 + len > d.size()) break;
        uint8_t a = 0, b = 0;
        // The 8-bit Fletcher checksum covers class, ID, length and payload, but not the sync
        // bytes. The casts keep both sums modulo 256.
        for (size_t k = i + 2; k < i + 6 + len; ++k) {
            a = static_cast<uint8_t>(a + d[k]);
            b = static_cast<uint8_t>(b + a);
        }
        if (a != d[i + 6 + len] || b != d[i + 7 + len]) {
            // After a wrong checksum the search moves on by one byte and not by the claimed
            // length, since the sync pair may have been ordinary data and a real frame may start
            // inside the skipped range.
            ++i;
            continue;
        }
        // Class 0x02 and ID 0x11 select RXM-SFRB. Its 42 bytes are two leading bytes, of which the
        // second is the satellite number, and ten words of 4 bytes.
        if (d[i + 2] == 0x02 && d[i + 3] == 0x11 && len == 42) {
            const uint8_t* p = &d[i + 6];
            Subframe s;
            s.prn = p[1];
            for (int w = 0; w < 10; ++w) {
                const uint8_t* q = p + 2 + 4 * w;  // little-endian word, data in the low 24 bits
                // Reading the three low bytes from the highest down turns the little-endian word
                // into the big-endian order that decodeSubframe and subframeId expect.
                s.bytes.push_back(q[2]);
                s.bytes.push_back(q[1]);
                s.bytes.push_back(q[0]);
            }
            // Numbers outside 1 to 32 are not GPS satellites and are dropped.
            if (s.prn >= 1 && s.prn <= 32) out.push_back(s);
        }
        i += 8 + len;
    }
    return out;
}

// A subframe built field by field at the bit positions of IS-GPS-200 (parity removed).
class SubframeBuilder {
  public:
    // Positions count data bits from 0 with the parity left out, so word n begins at bit 24 (n -
    // 1). Each subframe starts with the preamble 0x8B, the 17-bit TOW count at bit 24 and the ID
    // at bit 43. The default count of 17000 stands for 17000 x 6 = 102000 s.
    SubframeBuilder(int id, int tow = 17000) {
        set(0, 8, 0x8B);
        set(24, 17, tow);
        set(43, 3, id);
    }
    // Writes the low len bits of value at pos (two's complement; wider fields are sign-extended).
    SubframeBuilder& set(int pos, int len, int64_t value) {
        // The field is written from its most significant bit on. pos + len must not exceed 240,
        // the number of bits in m_buf, because the loop does not check it.
        for (int k = 0; k < len; ++k) {
            const int b = len - 1 - k;
            // Shifting a 64-bit number by 64 or more is undefined in C++, so bits beyond the
            // value's own are taken from its sign. A 160-bit field set to -1 thus becomes all
            // ones.
            const bool bit = b >= 64 ? value < 0 : ((static_cast<uint64_t>(value) >> b) & 1u) != 0;
            const int n = pos + k;
            // Zero bits are cleared as well as ones set, so a field can be written a second time
            // with a new value and no bits of the old one remain.
            if (bit) {
                m_buf[n / 8] |= static_cast<uint8_t>(0x80u >> (n % 8));
            } else {
                m_buf[n / 8] &= static_cast<uint8_t>(~(0x80u >> (n % 8)));
            }
        }
        return *this;
    }
    // The pointer leads into the builder itself, so the builder must outlive the decodeSubframe
    // call that reads it.
    const uint8_t* data() const { return m_buf; }

  private:
    uint8_t m_buf[30] = {};
};

}  // namespace

TEST(LnavGolden, RecordedSubframesDecodeToConvbinEphemerides) {
    ClockGuard clock(kRecordingDay);
    const Golden g = loadGolden();
    ASSERT_EQ(g.ephemerides.size(), 18u);
    std::map<int, gnss_ephemeris_t> eph;
    std::map<int, std::vector<int>> results;
    for (const Subframe& s : g.subframes) {
        ASSERT_EQ(s.bytes.size(), 30u);
        const int id = subframeId(s.bytes);
        // Subframes 4 and 5 carry no ephemeris and would add their own IDs to the results, which
        // are expected to be exactly 1, 2, 3 for each satellite.
        if (id > 3) continue;
        // eph[s.prn] creates an empty record on first use, so subframes of different satellites
        // may be interleaved without mixing their data.
        results[s.prn].push_back(
            decodeSubframe(s.bytes.data(), &eph[s.prn], nullptr, nullptr, nullptr, nullptr));
    }
    ASSERT_EQ(eph.size(), 3u);
    for (auto& [prn, e] : eph) {
        // The return value is the ID of the decoded subframe. A 3 also means that the issue
        // numbers of the three subframes agreed; otherwise the result would be 0.
        EXPECT_EQ(results[prn], (std::vector<int>{1, 2, 3})) << prn;
        const auto* r = findRinex(g, prn, e.IODE);
        ASSERT_NE(r, nullptr) << prn;
        compareWithRinex(e, *r, "PRN " + std::to_string(prn));
    }
}

TEST(LnavGolden, WholeRecordingMatchesConvbin) {
    ClockGuard clock(kRecordingDay);
    const Golden g = loadGolden();
    const std::string path = std::string(CORVANE_SHARED_DATA) + "/ubx/rtklib_ubx_20080526.ubx";
    const std::vector<Subframe> sfs = readSfrb(path);
    ASSERT_EQ(sfs.size(), 360u) << "recording missing or changed: " << path;
    std::map<int, gnss_ephemeris_t> eph;
    std::map<int, int> last;
    std::map<std::pair<int, int>, int> matched;
    for (const Subframe& s : sfs) {
        const int id = subframeId(s.bytes);
        if (id < 1 || id > 3) continue;
        // A new subframe 1 starts from an empty record, so nothing of the previous set can stand
        // in for a field that the new one fails to deliver.
        if (id == 1) eph[s.prn] = gnss_ephemeris_t{};
        const int r = decodeSubframe(s.bytes.data(), &eph[s.prn], nullptr, nullptr, nullptr, nullptr);
        const int before = last.count(s.prn) ? last[s.prn] : 0;
        last[s.prn] = r;
        // A set is compared when subframe 3 is accepted right after subframe 2 of the same
        // satellite. The last result is kept per satellite because the recording interleaves them.
        if (r == 3 && before == 2) {
            const gnss_ephemeris_t& e = eph[s.prn];
            const auto* ref = findRinex(g, s.prn, e.IODE);
            ASSERT_NE(ref, nullptr) << "PRN " << s.prn << " IODE " << e.IODE;
            // The counter for this satellite and IODE starts at 0 for the first broadcast and
            // gives compareWithRinex the number of 30 s steps to add to the transmission time. It
            // goes up after the comparison, so the order of the two statements matters.
            int& repeat = matched[{s.prn, e.IODE}];
            compareWithRinex(e, *ref, "PRN " + std::to_string(s.prn) + " IODE " + std::to_string(e.IODE),
                             repeat);
            ++repeat;
        }
    }
    // every ephemeris convbin found is decoded at least once
    for (const auto& e : g.ephemerides) {
        // operator[] creates a count of 0 for an ephemeris that was never matched, so an entry of
        // the reference that the decoder missed makes this check fail.
        EXPECT_GT((matched[{int(e.at("prn")), int(e.at("IODE"))}]), 0) << e.at("prn") << " " << e.at("IODE");
    }
}

TEST(LnavGolden, RecordedAlmanacAgreesWithTheEphemeris) {
    ClockGuard clock(kRecordingDay);
    const Golden g = loadGolden();
    std::vector<const Subframe*> health, almanac;
    for (const Subframe& s : g.subframes) {
        const int id = subframeId(s.bytes);
        // Byte 6 holds the data ID in its top two bits and the page's SV ID in the low six. SV ID
        // 51 in subframe 5 is the health page that carries the almanac week and reference time.
        const int svid = s.bytes[6] & 0x3F;
        if (id == 5 && svid == 51) {
            health.push_back(&s);
        } else if (id >= 4) {
            almanac.push_back(&s);
        }
    }
    ASSERT_EQ(health.size(), 1u);
    ASSERT_EQ(almanac.size(), 3u);  // subframe 4 page 25 and the pages of PRN 26 and 5
    gnss_almanac_t alm[32];
    // almanac pages count only after a health page gave the entries their week
    for (const Subframe* s : almanac) {
        // The pages are recognised and return their IDs, yet the entries stay empty: sat is still
        // 0 afterwards. The return value alone therefore does not show that an almanac entry was
        // stored.
        EXPECT_EQ(decodeSubframe(s->bytes.data(), nullptr, alm, nullptr, nullptr, nullptr),
                  subframeId(s->bytes));
    }
    EXPECT_EQ(alm[4].sat, 0);
    EXPECT_EQ(alm[25].sat, 0);
    EXPECT_EQ(decodeSubframe(health[0]->bytes.data(), nullptr, alm, nullptr, nullptr, nullptr), 5);
    // WNa 201 is week 1481 in 2008
    for (const gnss_almanac_t& a : alm) {
        EXPECT_EQ(a.week, 1481);
        EXPECT_EQ(a.toas, 57 * 4096.0);
        EXPECT_EQ(a.toa.time, gpstime2time(1481, 57 * 4096.0).time);
    }
    // The same pages are decoded a second time, and now they are stored because the entries have a
    // week.
    for (const Subframe* s : almanac)
        decodeSubframe(s->bytes.data(), nullptr, alm, nullptr, nullptr, nullptr);
    for (int prn : {5, 26}) {
        const gnss_almanac_t& a = alm[prn - 1];
        ASSERT_EQ(a.sat, prn);
        EXPECT_EQ(a.week, 1481);
        EXPECT_EQ(a.toa.time, gpstime2time(1481, a.toas).time);
        // Any ephemeris of the satellite will do here, since the almanac is compared with wide
        // tolerances. The pointer refers into g, which lives until the end of the test.
        const auto* r = [&]() -> const std::map<std::string, double>* {
            for (const auto& e : g.ephemerides) {
                if (e.at("prn") == prn) return &e;
            }
            return nullptr;
        }();
        ASSERT_NE(r, nullptr);
        // the almanac is a coarse copy of the same orbit
        EXPECT_NEAR(std::sqrt(a.A), r->at("sqrtA"), 0.5) << prn;
        EXPECT_NEAR(a.e, r->at("e"), 1e-5) << prn;
        EXPECT_NEAR(a.i0, r->at("i0"), 1e-4) << prn;
        EXPECT_NEAR(a.OMEGAdot, r->at("OMEGAdot"), 5e-10) << prn;
        EXPECT_NEAR(a.omega, r->at("omega"), 1e-3) << prn;
        EXPECT_NEAR(a.OMEGA0, r->at("OMEGA0"), 5e-3) << prn;
        EXPECT_NEAR(a.af0, r->at("af0"), 1e-5) << prn;
        EXPECT_EQ(a.svh, 0u) << prn;
    }
}

namespace {

// ldexp gives exact powers of two. Multiplying a raw integer of up to 32 bits by one is exact too,
// which is why the field tests can use EXPECT_EQ.
double P2(int n) { return std::ldexp(1.0, n); }

// One scaled field of subframes 1-3 at its IS-GPS-200 position.
struct EphField {
    const char* name;
    int subframe;
    int pos;
    int len;
    bool isSigned;
    double scale;
    double (*get)(const gnss_ephemeris_t&);
};

// Angles are sent in semicircles, hence the factor kPi. toc and toe count units of 16 s. For sqrtA
// the getter takes the root of the stored A, and the root of a correctly rounded square gives back
// the original number, so exact comparison holds there as well.
const EphField kEphFields[] = {
    {"toc", 1, 176, 16, false, 16.0, [](const gnss_ephemeris_t& e) { return e.toc; }},
    {"af2", 1, 192, 8, true, P2(-55), [](const gnss_ephemeris_t& e) { return e.af2; }},
    {"af1", 1, 200, 16, true, P2(-43), [](const gnss_ephemeris_t& e) { return e.af1; }},
    {"af0", 1, 216, 22, true, P2(-31), [](const gnss_ephemeris_t& e) { return e.af0; }},
    {"code", 1, 58, 2, false, 1.0, [](const gnss_ephemeris_t& e) { return double(e.code); }},
    {"accuracy", 1, 60, 4, false, 1.0, [](const gnss_ephemeris_t& e) { return double(e.accuracy); }},
    {"health", 1, 64, 6, false, 1.0, [](const gnss_ephemeris_t& e) { return double(e.health); }},
    {"flag", 1, 72, 1, false, 1.0, [](const gnss_ephemeris_t& e) { return double(e.flag); }},
    {"crs", 2, 56, 16, true, P2(-5), [](const gnss_ephemeris_t& e) { return e.crs; }},
    {"deltan", 2, 72, 16, true, P2(-43) * kPi, [](const gnss_ephemeris_t& e) { return e.deltan; }},
    {"M0", 2, 88, 32, true, P2(-31) * kPi, [](const gnss_ephemeris_t& e) { return e.M0; }},
    {"cuc", 2, 120, 16, true, P2(-29), [](const gnss_ephemeris_t& e) { return e.cuc; }},
    {"e", 2, 136, 32, false, P2(-33), [](const gnss_ephemeris_t& e) { return e.e; }},
    {"cus", 2, 168, 16, true, P2(-29), [](const gnss_ephemeris_t& e) { return e.cus; }},
    {"sqrtA", 2, 184, 32, false, P2(-19), [](const gnss_ephemeris_t& e) { return std::sqrt(e.A); }},
    {"toe", 2, 216, 16, false, 16.0, [](const gnss_ephemeris_t& e) { return e.toe; }},
    {"cic", 3, 48, 16, true, P2(-29), [](const gnss_ephemeris_t& e) { return e.cic; }},
    {"OMEGA0", 3, 64, 32, true, P2(-31) * kPi, [](const gnss_ephemeris_t& e) { return e.OMEGA0; }},
    {"cis", 3, 96, 16, true, P2(-29), [](const gnss_ephemeris_t& e) { return e.cis; }},
    {"i0", 3, 112, 32, true, P2(-31) * kPi, [](const gnss_ephemeris_t& e) { return e.i0; }},
    {"crc", 3, 144, 16, true, P2(-5), [](const gnss_ephemeris_t& e) { return e.crc; }},
    {"omega", 3, 160, 32, true, P2(-31) * kPi, [](const gnss_ephemeris_t& e) { return e.omega; }},
    {"OMEGAdot", 3, 192, 24, true, P2(-43) * kPi, [](const gnss_ephemeris_t& e) { return e.OMEGAdot; }},
    {"idot", 3, 224, 14, true, P2(-43) * kPi, [](const gnss_ephemeris_t& e) { return e.idot; }},
};

// For a signed 16-bit field the three kinds are -32768, 32767 and (-1) / 3 = 0; for an unsigned
// one they are 0, 65535 and 21845. The 64-bit type is needed because 1 << 32 does not fit an int.
int64_t rawOf(const EphField& f, int kind) {
    const int64_t lo = f.isSigned ? -(int64_t{1} << (f.len - 1)) : 0;
    const int64_t hi = f.isSigned ? (int64_t{1} << (f.len - 1)) - 1 : (int64_t{1} << f.len) - 1;
    return kind == 0 ? lo : kind == 1 ? hi : (lo + hi) / 3;
}

// Subframes 1-3 of one ephemeris with IODE/IODC iod, the TOW count and week given; the fields of the
// table take raw values of kind (0 minimum, 1 maximum, 2 between).
std::vector<SubframeBuilder> ephemerisSubframes(int kind, int iod, int towCount, int week10) {
    std::vector<SubframeBuilder> sf = {SubframeBuilder(1, towCount), SubframeBuilder(2, towCount + 1),
                                       SubframeBuilder(3, towCount + 2)};
    // The table fields go in first, then the week and the issue numbers, none of which are in the
    // table. A field added to the table must not overlap those positions, or the lines below would
    // overwrite it.
    for (const EphField& f : kEphFields) sf[f.subframe - 1].set(f.pos, f.len, rawOf(f, kind));
    // The 10-bit IODC is split: 0x2A5 puts 2 at bit 70 and 0xA5 at bit 168. Subframes 2 and 3
    // repeat the low eight bits as their IODE, which is how the decoder knows that the three
    // belong together. The 5 at bit 160 is the raw group delay.
    sf[0].set(48, 10, week10).set(70, 2, iod >> 8).set(168, 8, iod & 0xFF).set(160, 8, 5);
    sf[1].set(48, 8, iod & 0xFF);
    sf[2].set(216, 8, iod & 0xFF);
    return sf;
}

}  // namespace

TEST(Lnav, EphemerisFieldsRoundTripAtTheirExtremes) {
    const double day[6] = {2024, 3, 1, 0, 0, 0};  // GPS week 2303
    ClockGuard clock(day);
    for (int kind = 0; kind < 3; ++kind) {
        // 2303 % 1024 = 255 is the week as broadcast, and the guard's clock lets the decoder turn
        // it back into 2303. The TOW count of 50000 means 300000 s.
        auto sf = ephemerisSubframes(kind, 0x2A5, 50000, 2303 % 1024);
        gnss_ephemeris_t eph;
        ASSERT_EQ(decodeSubframe(sf[0].data(), &eph, nullptr, nullptr, nullptr, nullptr), 1);
        ASSERT_EQ(decodeSubframe(sf[1].data(), &eph, nullptr, nullptr, nullptr, nullptr), 2);
        // toe far from the transmission time would move the week; keep it for the field check
        const double toe = eph.toe;
        ASSERT_EQ(decodeSubframe(sf[2].data(), &eph, nullptr, nullptr, nullptr, nullptr), 3);
        // Settling the week in subframe 3 may change eph.week but must leave toe alone. At the raw
        // maximum toe is 65535 x 16 = 1048560 s, longer than a week, and it is still stored as
        // sent.
        EXPECT_EQ(eph.toe, toe);
        for (const EphField& f : kEphFields) {
            EXPECT_EQ(f.get(eph), static_cast<double>(rawOf(f, kind)) * f.scale)
                << f.name << " kind " << kind;
        }
        EXPECT_EQ(eph.IODC, 0x2A5);
        EXPECT_EQ(eph.IODE, 0xA5);
        EXPECT_EQ(eph.ttr, 50000 * 6.0);
        EXPECT_EQ(eph.tgd, 5 * P2(-31));
        EXPECT_EQ(eph.fit, 4.0);
    }
}

// The raw group delay 0x80 would be -128 but yields 0, so it can't be told from a delay of 0 in
// the result. 0x81 is the lowest value that counts, -127 x 2^-31 s.
TEST(Lnav, TgdFitAndIodcCodes) {
    const double day[6] = {2024, 3, 1, 0, 0, 0};
    ClockGuard clock(day);
    struct Case {
        int tgdRaw;
        double tgd;
    };
    const Case cases[] = {
        {0x80, 0.0}, {0x7F, 127 * P2(-31)}, {0x81, -127 * P2(-31)}, {0xFF, -P2(-31)}, {0, 0.0}};
    for (const Case& c : cases) {
        SubframeBuilder sf1(1);
        // The high bits 3 and the low byte 0xFF make IODC 3 x 256 + 255 = 1023, the largest 10-bit
        // value.
        sf1.set(160, 8, c.tgdRaw).set(70, 2, 3).set(168, 8, 0xFF);
        gnss_ephemeris_t eph;
        ASSERT_EQ(decodeSubframe(sf1.data(), &eph, nullptr, nullptr, nullptr, nullptr), 1);
        EXPECT_EQ(eph.tgd, c.tgd) << c.tgdRaw;
        EXPECT_EQ(eph.IODC, 1023);
    }
    // The flag at bit 232 of subframe 2 chooses the fit interval: 0 gives 4 hours, 1 gives 0.0.
    // Subframe 2 decodes without a subframe 1 before it; the consistency check comes with subframe
    // 3.
    for (int flag : {0, 1}) {
        SubframeBuilder sf2(2);
        sf2.set(232, 1, flag);
        gnss_ephemeris_t eph;
        ASSERT_EQ(decodeSubframe(sf2.data(), &eph, nullptr, nullptr, nullptr, nullptr), 2);
        EXPECT_EQ(eph.fit, flag ? 0.0 : 4.0);
    }
}

TEST(Lnav, SubframeThreeSettlesTheWeekOnlyWhenConsistent) {
    const double day[6] = {2024, 3, 1, 0, 0, 0};
    ClockGuard clock(day);
    struct Case {
        const char* what;
        int towCount;      // of subframe 1: ttr = 6 x count
        int toeRaw;        // toe / 16
        int iode2, iode3;  // IODE of subframes 2 and 3 (IODC low byte 0x33)
        int result;
        int weekShift;
    };
    const Case cases[] = {
        {"consistent", 50000, 300000 / 16, 0x33, 0x33, 3, 0},
        {"next week", 100799, 0, 0x33, 0x33, 3, 1},            // ttr 604794, toe 0
        {"previous week", 2, 604784 / 16, 0x33, 0x33, 3, -1},  // ttr 12, toe 604784
        {"IODE of subframe 3 differs", 50000, 300000 / 16, 0x33, 0x34, 0, 0},
        {"IODC low byte differs", 50000, 300000 / 16, 0x34, 0x34, 0, 0},
    };
    for (const Case& c : cases) {
        // Subframes 2 and 3 keep the default TOW count of 17000, so a decoder that took the
        // transmission time from them would give 102000 s instead of the value expected from
        // subframe 1.
        SubframeBuilder sf1(1, c.towCount), sf2(2), sf3(3);
        // IODC is 1 x 256 + 0x33 = 0x133, of which the low byte 0x33 is compared with the IODE of
        // the other two subframes. The raw toc of 100 means 1600 s.
        sf1.set(48, 10, 2303 % 1024).set(70, 2, 1).set(168, 8, 0x33).set(176, 16, 100);
        sf2.set(48, 8, c.iode2).set(216, 16, c.toeRaw);
        sf3.set(216, 8, c.iode3).set(64, 32, 12345);
        gnss_ephemeris_t eph;
        ASSERT_EQ(decodeSubframe(sf1.data(), &eph, nullptr, nullptr, nullptr, nullptr), 1);
        ASSERT_EQ(decodeSubframe(sf2.data(), &eph, nullptr, nullptr, nullptr, nullptr), 2);
        // Up to here the week is that of the transmission. The shift expected further down can
        // therefore come from subframe 3 alone.
        ASSERT_EQ(eph.week, 2303);
        const gtime gttr = eph.gttr;
        EXPECT_EQ(decodeSubframe(sf3.data(), &eph, nullptr, nullptr, nullptr, nullptr), c.result) << c.what;
        // The fields of subframe 3 are written before or regardless of the consistency check, so a
        // caller that gets 0 has a record with mixed contents and has to go by the return value.
        EXPECT_EQ(eph.OMEGA0, 12345 * P2(-31) * kPi) << c.what;  // stored in every case
        // toe is put within half a week of the transmission time: 604794 s against toe 0 is more
        // than 302400 s, so toe belongs to the next week. With 12 s against 604784 s it is the
        // week before.
        EXPECT_EQ(eph.week, 2303 + c.weekShift) << c.what;
        EXPECT_EQ(eph.ttr, c.towCount * 6.0) << c.what;
        if (c.result == 3) {
            EXPECT_EQ(eph.gtoe.time, gpstime2time(eph.week, eph.toe).time) << c.what;
            EXPECT_EQ(eph.gtoc.time, gpstime2time(eph.week, 1600).time) << c.what;
            EXPECT_EQ(eph.gttr.time, gpstime2time(2303, c.towCount * 6.0).time)
                << c.what;  // the moment stays
        } else {
            // When the issue numbers disagree, the week is not shifted and the moments are left as
            // they were, gtoe still being zero.
            EXPECT_EQ(eph.gtoe.time, 0) << c.what;
            EXPECT_EQ(eph.gttr.time, gttr.time) << c.what;
        }
    }
}

// Subframe 3 decoded again and again against the same record (no new subframe 1) keeps the week it
// settled the first time, in each of the three week cases.
TEST(Lnav, RepeatedSubframeThreeKeepsTheWeek) {
    const double day[6] = {2024, 3, 1, 0, 0, 0};
    ClockGuard clock(day);
    const struct {
        int towCount, toeRaw, week;
    } cases[] = {{50000, 300000 / 16, 2303}, {100799, 0, 2304}, {2, 604784 / 16, 2302}};
    for (const auto& c : cases) {
        SubframeBuilder sf1(1, c.towCount), sf2(2), sf3(3);
        sf1.set(48, 10, 2303 % 1024).set(70, 2, 1).set(168, 8, 0x33).set(176, 16, 100);
        sf2.set(48, 8, 0x33).set(216, 16, c.toeRaw);
        sf3.set(216, 8, 0x33);
        gnss_ephemeris_t eph;
        ASSERT_EQ(decodeSubframe(sf1.data(), &eph, nullptr, nullptr, nullptr, nullptr), 1);
        ASSERT_EQ(decodeSubframe(sf2.data(), &eph, nullptr, nullptr, nullptr, nullptr), 2);
        // If the shift were applied to the already shifted week, it would grow by one with each
        // call: 2304, 2305 and so on. The many repetitions bring out such a drift.
        for (int k = 0; k < 5000; ++k) {
            ASSERT_EQ(decodeSubframe(sf3.data(), &eph, nullptr, nullptr, nullptr, nullptr), 3);
            ASSERT_EQ(eph.week, c.week) << "after " << k + 1 << " subframes 3";
        }
        EXPECT_EQ(eph.gtoe.time, gpstime2time(c.week, c.toeRaw * 16.0).time);
        // The transmission moment stays in week 2303 even when eph.week has moved to 2302 or 2304.
        // It is the fixed point from which the week is settled again.
        EXPECT_EQ(eph.gttr.time, gpstime2time(2303, c.towCount * 6.0).time);
        // A new subframe 2 settles the week afresh from the same transmission time.
        sf2.set(216, 16, c.toeRaw + 1);
        ASSERT_EQ(decodeSubframe(sf2.data(), &eph, nullptr, nullptr, nullptr, nullptr), 2);
        ASSERT_EQ(decodeSubframe(sf3.data(), &eph, nullptr, nullptr, nullptr, nullptr), 3);
        EXPECT_EQ(eph.week, c.week);
        EXPECT_EQ(eph.gtoe.time, gpstime2time(c.week, (c.toeRaw + 1) * 16.0).time);
    }
}

// Subframe 1 carries the week of transmission; the week of toe is the one that puts toe within half
// a week of the transmission time (IS-GPS-200's rule for t - toe across the week end). Subframes as a
// satellite sends them (frames start at multiples of 30 s, the HOW counts the next subframe's start),
// the 10-bit week resolved against the receiver's week with the computer's clock at 1970.
TEST(Lnav, ToeWeekFollowsTheTransmissionTimeAcrossTheWeekEnd) {
    const double day[6] = {1970, 1, 1, 0, 0, 0};
    ClockGuard clock(day);
    const struct {
        const char* what;
        int txWeek;    // full week of transmission
        int frameTow;  // s, start of the frame that carries subframes 1-3
        int toe;       // s of its own week
        int receiver;  // the receiver's full week when it decodes the set
    } cases[] = {
        {"toe 0 of the next week, sent two hours before the week end", 2155, 597600, 0, 2155},
        {"toe 01:00 of the next week, sent in the last frame of the week", 2155, 604770, 3600, 2155},
        {"the same decoded once the receiver's week has turned", 2155, 604770, 3600, 2156},
        {"toe 23:59:44 of the week before, sent after the week start", 2156, 30, 604784, 2156},
        {"toe later in the same week", 2155, 597600, 604784, 2155},
        {"toe earlier in the same week", 2155, 3600, 0, 2155},
        {"toe of the next week across the 10-bit rollover", 2047, 604770, 0, 2047},
        {"the same with the receiver in week 2048", 2047, 604770, 0, 2048},
    };
    for (const auto& c : cases) {
        // Subframes last 6 s and the HOW counts the start of the next one. A frame that starts at
        // 604770 s gives the counts 100796, 100797 and 100798 for its first three subframes.
        SubframeBuilder sf1(1, (c.frameTow + 6) / 6), sf2(2, (c.frameTow + 12) / 6),
            sf3(3, (c.frameTow + 18) / 6);
        // toc gets the same raw value as toe, so that gtoc and gtoe can be compared directly at
        // the end and a shift applied to one of them alone would show.
        sf1.set(48, 10, c.txWeek % 1024).set(70, 2, 0).set(168, 8, 0x21).set(176, 16, c.toe / 16);
        sf2.set(48, 8, 0x21).set(216, 16, c.toe / 16);
        sf3.set(216, 8, 0x21);
        gnss_ephemeris_t eph;
        // The receiver's week replaces the clock when the 10 bits are expanded. By the clock of
        // 1970, taken as week 1560, the broadcast 107 would become 1131 instead of 2155.
        ASSERT_EQ(decodeSubframe(sf1.data(), &eph, nullptr, nullptr, nullptr, nullptr, c.receiver), 1)
            << c.what;
        ASSERT_EQ(decodeSubframe(sf2.data(), &eph, nullptr, nullptr, nullptr, nullptr, c.receiver), 2)
            << c.what;
        ASSERT_EQ(decodeSubframe(sf3.data(), &eph, nullptr, nullptr, nullptr, nullptr, c.receiver), 3)
            << c.what;
        // The standard's rule in continuous seconds: of the toe of every week, the one nearest to the
        // transmission time (the HOW time of subframe 1).
        const double tx = c.txWeek * 604800.0 + c.frameTow + 6;
        // The expected value is found without the decoder's own steps. In the first row (tx - 0) /
        // 604800 is about 2155.988, which rounds to 2156, so toe is the start of week 2156.
        const double toe = c.toe + 604800.0 * std::round((tx - c.toe) / 604800.0);
        EXPECT_EQ(eph.week * 604800.0 + eph.toe, toe) << c.what;
        EXPECT_EQ(eph.gtoe.time, gpstime2time(0, 0).time + static_cast<int64_t>(toe)) << c.what;
        // The transmission moment keeps the week in which the subframe was sent, whatever week toe
        // ends up in.
        EXPECT_EQ(eph.gttr.time, gpstime2time(c.txWeek, c.frameTow + 6).time) << c.what;
        EXPECT_EQ(eph.gtoc.time, eph.gtoe.time) << c.what;
    }
}

TEST(Lnav, SubframeIdsWithoutContentAndMissingRecord) {
    gnss_ephemeris_t eph;
    eph.IODE = 77;
    for (int id : {0, 6, 7}) {
        SubframeBuilder sf(id);
        // The 1 lands in the byte that holds the IODE of a subframe 2. If an ID without content
        // were decoded as one, IODE would change from 77 to 1.
        sf.set(48, 8, 1);
        double ion[8] = {1, 1, 1, 1, 1, 1, 1, 1};
        EXPECT_EQ(decodeSubframe(sf.data(), &eph, nullptr, ion, nullptr, nullptr), 0) << id;
        EXPECT_EQ(eph.IODE, 77);
        EXPECT_EQ(ion[0], 1.0);
    }
    // Subframes 1 to 3 have nowhere to go without an ephemeris record, so a null pointer gives 0.
    // Subframes 4 and 5 do return their ID when all their outputs are null.
    for (int id : {1, 2, 3}) {
        SubframeBuilder sf(id);
        EXPECT_EQ(decodeSubframe(sf.data(), nullptr, nullptr, nullptr, nullptr, nullptr), 0) << id;
    }
}

TEST(Lnav, IonosphereUtcAndLeapSecondsPage) {
    struct Case {
        int dataId;
        int8_t a[4], b[4];
        int32_t A0;
        int32_t A1;  // 24 bits
        int tot, wnt, dtls;
    };
    const Case cases[] = {
        {1, {-128, 127, -1, 0}, {127, -128, 1, -1}, INT32_MIN, -(1 << 23), 0xFF, 0xFF, -128},
        {1, {1, 2, 3, 4}, {-5, 6, -7, 8}, INT32_MAX, (1 << 23) - 1, 0, 0, 127},
        {3, {9, -9, 0, 1}, {2, 3, 4, 5}, -7, 7, 18, 200, 18},  // QZSS page: no leap seconds
    };
    for (const Case& c : cases) {
        SubframeBuilder sf(4);
        sf.set(48, 2, c.dataId).set(50, 6, 56);
        // Four signed bytes of alpha start at bit 56 and four of beta at bit 88. A1 comes before
        // A0 in the page, with 24 bits against 32.
        for (int k = 0; k < 4; ++k) sf.set(56 + 8 * k, 8, c.a[k]).set(88 + 8 * k, 8, c.b[k]);
        sf.set(120, 24, c.A1).set(144, 32, c.A0).set(176, 8, c.tot).set(184, 8, c.wnt).set(192, 8, c.dtls);
        double ion[8] = {}, utc[4] = {};
        // 99 is none of the broadcast values, so it shows whether the decoder wrote to leaps. For
        // data ID 3 it has to survive, while ion and utc are filled as usual.
        int leaps = 99;
        ASSERT_EQ(decodeSubframe(sf.data(), nullptr, nullptr, ion, utc, &leaps), 4);
        // Exponents of the scale units, one per coefficient. A raw alpha of -128 in the first
        // place is -128 x 2^-30, and a raw beta of 127 is 127 x 2^11.
        const int aExp[4] = {-30, -27, -24, -24}, bExp[4] = {11, 14, 16, 16};
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(ion[k], c.a[k] * P2(aExp[k])) << k;
            EXPECT_EQ(ion[4 + k], c.b[k] * P2(bExp[k])) << k;
        }
        EXPECT_EQ(utc[0], c.A0 * P2(-30));
        EXPECT_EQ(utc[1], c.A1 * P2(-50));
        EXPECT_EQ(utc[2], c.tot * 4096.0);
        EXPECT_EQ(utc[3], c.wnt);
        EXPECT_EQ(leaps, c.dataId == 1 ? c.dtls : 99);
        // each output only when given
        double ion2[8] = {};
        EXPECT_EQ(decodeSubframe(sf.data(), nullptr, nullptr, ion2, nullptr, nullptr), 4);
        EXPECT_EQ(ion2[1], ion[1]);
    }
    // subframe 5 carries no ionosphere page; data IDs 0 and 2 are ignored
    for (auto [id, dataId] : {std::pair{5, 1}, {4, 0}, {4, 2}}) {
        SubframeBuilder sf(id);
        // The raw alpha of 1 would come out as 2^-30, so a zero shows that the page was not read
        // as ionosphere data. The subframe ID is returned all the same.
        sf.set(48, 2, dataId).set(50, 6, 56).set(56, 8, 1);
        double ion[8] = {};
        EXPECT_EQ(decodeSubframe(sf.data(), nullptr, nullptr, ion, nullptr, nullptr), id);
        EXPECT_EQ(ion[0], 0.0);
    }
}

TEST(Lnav, ConfigurationAndHealthPages) {
    const double day[6] = {2024, 3, 1, 0, 0, 0};  // week 2303
    ClockGuard clock(day);
    SubframeBuilder p25(4);
    p25.set(48, 2, 1).set(50, 6, 63);
    // The configuration page packs 32 codes of 4 bits from bit 56 and the health of satellites 25
    // to 32 in 6 bits each from bit 186. The values differ between neighbours, so an entry shifted
    // by one would show up.
    for (int k = 1; k <= 32; ++k) p25.set(56 + 4 * (k - 1), 4, k % 16);
    for (int k = 25; k <= 32; ++k) p25.set(186 + 6 * (k - 25), 6, 64 - k);
    double ion[8] = {};
    // without an almanac the page changes nothing
    EXPECT_EQ(decodeSubframe(p25.data(), nullptr, nullptr, ion, nullptr, nullptr), 4);
    gnss_almanac_t alm[32];
    EXPECT_EQ(decodeSubframe(p25.data(), nullptr, alm, nullptr, nullptr, nullptr), 4);
    for (int k = 1; k <= 32; ++k) {
        EXPECT_EQ(alm[k - 1].svconf, k % 16) << k;
        // This page has health bits for satellites 25 to 32 alone, and the other entries keep
        // their initial 0.
        EXPECT_EQ(alm[k - 1].svh, k >= 25 ? unsigned(64 - k) : 0u) << k;
    }
    SubframeBuilder p51(5);
    p51.set(48, 2, 1).set(50, 6, 51).set(56, 8, 147).set(64, 8, 2303 % 256);
    // The health page holds the first 24 satellites in 6-bit fields from bit 72, with values 31 to
    // 54 here.
    for (int k = 1; k <= 24; ++k) p51.set(72 + 6 * (k - 1), 6, k + 30);
    EXPECT_EQ(decodeSubframe(p51.data(), nullptr, nullptr, nullptr, nullptr, nullptr), 5);
    EXPECT_EQ(decodeSubframe(p51.data(), nullptr, alm, nullptr, nullptr, nullptr), 5);
    for (int k = 1; k <= 32; ++k) {
        EXPECT_EQ(alm[k - 1].week, 2303) << k;
        EXPECT_EQ(alm[k - 1].toas, 147 * 4096.0) << k;
        EXPECT_EQ(alm[k - 1].toa.time, gpstime2time(2303, 147 * 4096.0).time) << k;
        // The two pages complement each other: decoding the one for satellites 1 to 24 must not
        // wipe the health of 25 to 32 that came from the other.
        EXPECT_EQ(alm[k - 1].svh, k <= 24 ? unsigned(k + 30) : unsigned(64 - k)) << k;
    }
    // QZSS almanac and health pages leave the GPS entries alone
    gnss_almanac_t before[32];
    std::copy(alm, alm + 32, before);
    for (int svid : {1, 5, 51}) {
        for (int id : {4, 5}) {
            SubframeBuilder q(id);
            // All 160 bits after the SV ID are ones, so a page wrongly taken for GPS would change
            // health, week or eccentricity of an entry. SV IDs 1 and 5 are almanac pages and 51 a
            // health page.
            q.set(48, 2, 3).set(50, 6, svid).set(56, 160, -1);
            EXPECT_EQ(decodeSubframe(q.data(), nullptr, alm, nullptr, nullptr, nullptr), id);
        }
    }
    for (int k = 0; k < 32; ++k) {
        EXPECT_EQ(alm[k].sat, before[k].sat);
        EXPECT_EQ(alm[k].svh, before[k].svh);
        EXPECT_EQ(alm[k].week, before[k].week);
        EXPECT_EQ(alm[k].e, before[k].e);
    }
}

TEST(Lnav, EightBitAlmanacWeekExpandsAroundTheCurrentWeek) {
    struct Case {
        int currentWeek;
        int wna;
        int week;
    };
    const Case cases[] = {
        {2350, 100, 2404},                     // 2350 = 9 x 256 + 46: 100 is 54 weeks ahead
        {2350, 255, 2303},                     // 47 weeks behind
        {2350, 46, 2350},  {2350, 173, 2477},  // 127 ahead
        {2350, 174, 2222},                     // 128 either way: behind
        {1481, 201, 1481},  // a clock before week 1560 counts as week 1560: 201 is 79 weeks before it
    };
    for (const Case& c : cases) {
        // The clock takes UTC and the GPS moment is passed without the leap seconds, which are too
        // few to matter in the middle of a week.
        ClockGuard clock(gpstime2time(c.currentWeek, 302400));
        SubframeBuilder p51(5);
        p51.set(48, 2, 1).set(50, 6, 51).set(56, 8, 1).set(64, 8, c.wna);
        gnss_almanac_t alm[32];
        ASSERT_EQ(decodeSubframe(p51.data(), nullptr, alm, nullptr, nullptr, nullptr), 5);
        // The 8-bit week expands to the nearest week with the same low byte. On a tie of 128 weeks
        // the earlier one is taken, 2222 rather than 2478 for week 2350, unlike the 10-bit week,
        // where a tie goes to the later one.
        EXPECT_EQ(alm[0].week, c.week) << c.currentWeek << " " << c.wna;
        EXPECT_EQ(alm[0].week % 256, c.wna);
    }
}

TEST(Lnav, AlmanacPageFieldsAndWeekSettling) {
    ClockGuard clock(gpstime2time(2303, 302400));
    struct Case {
        int prn;
        int subframe;
        int64_t e, dI, odot, svh, sqrtA, om0, omega, m0, af0, af1;
        int toa;
    };
    const Case cases[] = {
        {1, 5, 0, -32768, -32768, 0, 0, -(1 << 23), -(1 << 23), -(1 << 23), -1024, -1024, 0},
        {24, 5, 65535, 32767, 32767, 255, (1 << 24) - 1, (1 << 23) - 1, (1 << 23) - 1, (1 << 23) - 1, 1023,
         1023, 255},
        {25, 4, 1234, -5, 6, 63, 10560000, 1000, -1000, 77, 0b10000000101, -3, 147},
        {32, 4, 1, 1, 1, 1, 1, 1, 1, 1, 5, 1, 147},
    };
    for (const Case& c : cases) {
        gnss_almanac_t alm[32];
        SubframeBuilder p51(5);
        // The health page has the same reference time as the almanac page that follows, so the
        // week stays 2303 and the case checks the fields alone.
        p51.set(48, 2, 1).set(50, 6, 51).set(56, 8, c.toa).set(64, 8, 2303 % 256);
        ASSERT_EQ(decodeSubframe(p51.data(), nullptr, alm, nullptr, nullptr, nullptr), 5);
        SubframeBuilder pg(c.subframe);
        // af0 has 11 bits sent in two pieces around af1: the upper eight at bit 216 and the lower
        // three at bit 235. The raw value 1029 is split into 128 and 5.
        const int64_t af0 = c.af0 & 0x7FF;
        pg.set(48, 2, 1)
            .set(50, 6, c.prn)
            .set(56, 16, c.e)
            .set(72, 8, c.toa)
            .set(80, 16, c.dI)
            .set(96, 16, c.odot);
        pg.set(112, 8, c.svh)
            .set(120, 24, c.sqrtA)
            .set(144, 24, c.om0)
            .set(168, 24, c.omega)
            .set(192, 24, c.m0);
        pg.set(216, 8, af0 >> 3).set(224, 11, c.af1).set(235, 3, af0 & 7);
        ASSERT_EQ(decodeSubframe(pg.data(), nullptr, alm, nullptr, nullptr, nullptr), c.subframe);
        const gnss_almanac_t& a = alm[c.prn - 1];
        // Raw values from 1024 up have the sign bit of 11 bits set, so 1029 stands for 1029 - 2048
        // = -1019.
        const int64_t af0s = c.af0 >= 1024 ? c.af0 - 2048 : c.af0;
        EXPECT_EQ(a.sat, c.prn);
        EXPECT_EQ(a.e, c.e * P2(-21));
        EXPECT_EQ(a.toas, c.toa * 4096.0);
        // The page sends the inclination as an offset from 0.3 semicircles, and 0.3 x kPi =
        // 0.94247779607694 rad.
        EXPECT_EQ(a.i0, 0.94247779607694 + c.dI * P2(-19) * kPi);
        EXPECT_EQ(a.OMEGAdot, c.odot * P2(-38) * kPi);
        EXPECT_EQ(a.svh, unsigned(c.svh));
        EXPECT_EQ(std::sqrt(a.A), c.sqrtA * P2(-11));
        EXPECT_EQ(a.OMEGA0, c.om0 * P2(-23) * kPi);
        EXPECT_EQ(a.omega, c.omega * P2(-23) * kPi);
        EXPECT_EQ(a.M0, c.m0 * P2(-23) * kPi);
        EXPECT_EQ(a.af0, af0s * P2(-20)) << c.prn;
        EXPECT_EQ(a.af1, c.af1 * P2(-38));
        EXPECT_EQ(a.week, 2303);
        EXPECT_EQ(a.toa.time, gpstime2time(2303, c.toa * 4096.0).time);
    }
    // a reference time more than half a week from the stored one lies in the neighbouring week
    struct Settle {
        int healthToa, pageToa, week;
    };
    // Reference times count 4096 s. From 147 down to 1 is 146 x 4096 = 598016 s, more than 302400,
    // so the page's time lies in the next week. From 100 to 30 is 286720 s and the week stays.
    const Settle settle[] = {{147, 147, 2303}, {147, 1, 2304}, {1, 147, 2302}, {100, 30, 2303}};
    for (const Settle& s : settle) {
        gnss_almanac_t alm[32];
        SubframeBuilder p51(5);
        p51.set(48, 2, 1).set(50, 6, 51).set(56, 8, s.healthToa).set(64, 8, 2303 % 256);
        decodeSubframe(p51.data(), nullptr, alm, nullptr, nullptr, nullptr);
        SubframeBuilder pg(5);
        pg.set(48, 2, 1).set(50, 6, 3).set(72, 8, s.pageToa);
        decodeSubframe(pg.data(), nullptr, alm, nullptr, nullptr, nullptr);
        // The week is settled for the satellite of the page alone. The entry next to it keeps week
        // 2303.
        EXPECT_EQ(alm[2].week, s.week) << s.healthToa << " " << s.pageToa;
        EXPECT_EQ(alm[2].toa.time, gpstime2time(s.week, s.pageToa * 4096.0).time);
        EXPECT_EQ(alm[3].week, 2303);  // other entries keep the health page's week
    }
    // an entry given a week without a reference time keeps its week
    gnss_almanac_t alm[32];
    // The entry has a week but no reference time to compare with, so the page's time must not
    // shift it, and the page is stored.
    alm[6].week = 2000;
    SubframeBuilder pg(5);
    pg.set(48, 2, 1).set(50, 6, 7).set(72, 8, 10);
    decodeSubframe(pg.data(), nullptr, alm, nullptr, nullptr, nullptr);
    EXPECT_EQ(alm[6].week, 2000);
    EXPECT_EQ(alm[6].sat, 7);
}

// Almanac pages whose reference time cycles around the week keep the week the health page gave
// (shifted by one only for a reference time more than half a week from the health page's).
TEST(Lnav, CyclingAlmanacReferenceTimeKeepsTheWeek) {
    ClockGuard clock(gpstime2time(2303, 302400));
    gnss_almanac_t alm[32];
    SubframeBuilder p51(5);
    p51.set(48, 2, 1).set(50, 6, 51).set(56, 8, 74).set(64, 8, 2303 % 256);
    ASSERT_EQ(decodeSubframe(p51.data(), nullptr, alm, nullptr, nullptr, nullptr), 5);
    // Both 1 and 147 are 73 x 4096 = 299008 s from the health page's 74, just under half a week.
    // They are 146 steps from each other, so a decoder that compared with the previous page
    // instead of the health page would move the week here.
    const int toas[] = {1, 74, 147, 110, 1, 147, 74};
    for (int cycle = 0; cycle < 1000; ++cycle) {
        for (const int toa : toas) {
            SubframeBuilder pg(5);
            pg.set(48, 2, 1).set(50, 6, 3).set(72, 8, toa);
            ASSERT_EQ(decodeSubframe(pg.data(), nullptr, alm, nullptr, nullptr, nullptr), 5);
            ASSERT_EQ(alm[2].week, 2303) << "cycle " << cycle << " toa " << toa;
        }
    }
    // Against a health page at the start of the week: a reference time near its end is the week before.
    SubframeBuilder early(5);
    early.set(48, 2, 1).set(50, 6, 51).set(56, 8, 1).set(64, 8, 2303 % 256);
    decodeSubframe(early.data(), nullptr, alm, nullptr, nullptr, nullptr);
    for (int cycle = 0; cycle < 100; ++cycle) {
        for (const int toa : {1, 147, 100, 147, 1}) {
            SubframeBuilder pg(5);
            pg.set(48, 2, 1).set(50, 6, 3).set(72, 8, toa);
            decodeSubframe(pg.data(), nullptr, alm, nullptr, nullptr, nullptr);
            // The expected week comes from the distance to the health page's 4096 s: 100 x 4096 -
            // 4096 = 405504 s is beyond half a week and gives 2302, while a toa of 1 gives 2303
            // again. The order of the pages has no part in it.
            const int week = toa * 4096.0 - 4096.0 > 302400.0 ? 2302 : 2303;
            ASSERT_EQ(alm[2].week, week) << "cycle " << cycle << " toa " << toa;
            ASSERT_EQ(alm[2].toa.time, gpstime2time(week, toa * 4096.0).time);
        }
    }
}

// RTKLIB's LNAV frame decoder (Debian librtklib, 2.4.3 b34) as an independent reference for the
// ionosphere and UTC page: the frame is subframes 1..5 of 30 bytes each (parity removed); utc gets
// A0, A1, tot, WNt, delta t LS, WN LSF, DN, delta t LSF. Nonzero when the page was found.
extern "C" int rtk_decode_frame(const uint8_t* frame, void* eph, void* alm, double* ion,
                                double* utc) __asm__("decode_frame");

namespace {

// RTKLIB fills eight UTC values where decodeSubframe has four and a separate leap-second output.
// The counterpart of that output is utc[4].
struct IonUtc {
    double ion[8] = {};
    double utc[8] = {};
};

// The page at subframe 4 of a frame otherwise filled with the subframe IDs 1, 2, 3 and 5.
IonUtc rtklibIonUtc(const uint8_t* page) {
    uint8_t frame[150] = {};
    // Byte 5 of each 30-byte subframe carries the ID shifted left by 2. The frame decoder
    // recognises the subframes by it, so even the otherwise empty ones need it.
    for (int k = 0; k < 5; ++k) frame[30 * k + 5] = static_cast<uint8_t>((k + 1) << 2);
    // Subframe 4 starts at 3 x 30 = 90. The copy replaces the ID byte set by the loop, so the page
    // has to bring its own ID of 4.
    std::copy(page, page + 30, frame + 90);
    IonUtc r;
    // The two outputs are requested in separate calls, so each nonzero return shows that the page
    // was found for that output.
    EXPECT_NE(rtk_decode_frame(frame, nullptr, nullptr, r.ion, nullptr), 0);
    EXPECT_NE(rtk_decode_frame(frame, nullptr, nullptr, nullptr, r.utc), 0);
    return r;
}

// RINEX 2 navigation header values of the broadcast ionosphere and UTC page.
struct RinexIonUtc {
    double alpha[4] = {}, beta[4] = {};
    double A0 = 0, A1 = 0;
    int tot = 0, week = 0, leaps = 0;
};

// Fortran writes exponents with D, as in 0.1118D-07. std::stod would stop at the D and return
// 0.1118, so the letter becomes E first.
double rinexNumber(const std::string& line, size_t from, size_t width) {
    std::string f = line.substr(from, width);
    for (char& ch : f) {
        if (ch == 'D' || ch == 'd') ch = 'E';
    }
    return std::stod(f);
}

RinexIonUtc readRinexIonUtc(const std::string& path) {
    RinexIonUtc r;
    std::ifstream in(path);
    EXPECT_TRUE(in) << "missing recording " << path;
    int found = 0;
    std::string line;
    // The header ends the search, so the ephemeris records after it are not scanned. A file
    // without that line is read to its end.
    while (std::getline(in, line) && line.find("END OF HEADER") == std::string::npos) {
        if (line.find("ION ALPHA") != std::string::npos) {
            // The four coefficients are 12 columns wide and start at column 2 counted from 0, so
            // at 2, 14, 26 and 38.
            for (int k = 0; k < 4; ++k) r.alpha[k] = rinexNumber(line, 2 + 12 * k, 12);
            ++found;
        } else if (line.find("ION BETA") != std::string::npos) {
            for (int k = 0; k < 4; ++k) r.beta[k] = rinexNumber(line, 2 + 12 * k, 12);
            ++found;
        } else if (line.find("DELTA-UTC") != std::string::npos) {
            r.A0 = rinexNumber(line, 3, 19);
            r.A1 = rinexNumber(line, 22, 19);
            r.tot = std::stoi(line.substr(41, 9));
            r.week = std::stoi(line.substr(50, 9));
            ++found;
        } else if (line.find("LEAP SECONDS") != std::string::npos) {
            r.leaps = std::stoi(line.substr(0, 6));
            ++found;
        }
    }
    // All four header lines must have been found, otherwise the zeros of the defaults would pass
    // as broadcast values.
    EXPECT_EQ(found, 4) << path;
    return r;
}

}  // namespace

TEST(LnavRtklib, IonosphereUtcPageAgreesWithRtklib) {
    // The seed is constant and the standard prescribes the sequence of mt19937, so the number
    // printed with a failure identifies the same page in the next run.
    std::mt19937 rng(18);
    for (int n = 0; n < 4000; ++n) {
        uint8_t page[30];
        for (uint8_t& b : page) b = static_cast<uint8_t>(rng());
        const int dataId = n % 4 == 3 ? 3 : 1;  // a QZSS page now and then
        // The three ID bits, mask 0x1C, are replaced by 4 and the random bits around them stay.
        // Byte 6 is set whole, with the data ID on top and SV ID 56 below.
        page[5] = static_cast<uint8_t>((page[5] & ~0x1C) | (4 << 2));
        page[6] = static_cast<uint8_t>((dataId << 6) | 56);
        if (n == 0) {
            // All ones is -1 in the signed fields and the largest code in the unsigned ones, which
            // separates the two kinds of field at a single glance: tot becomes 255 x 4096 =
            // 1044480 s.
            for (int k = 7; k < 30; ++k) page[k] = 0xFF;  // every field at its all-ones code
        }
        double ion[8] = {}, utc[4] = {};
        int leaps = 999;
        ASSERT_EQ(decodeSubframe(page, nullptr, nullptr, ion, utc, &leaps), 4);
        const IonUtc ref = rtklibIonUtc(page);
        // Both decoders multiply integers by powers of two, so the results have to agree to the
        // last bit.
        for (int k = 0; k < 8; ++k) EXPECT_EQ(ion[k], ref.ion[k]) << "page " << n << " ion " << k;
        for (int k = 0; k < 4; ++k) EXPECT_EQ(utc[k], ref.utc[k]) << "page " << n << " utc " << k;
        // For data ID 3 the decoder leaves the leap seconds alone, so 999 must remain even though
        // RTKLIB reports a value.
        EXPECT_EQ(leaps, dataId == 1 ? ref.utc[4] : 999) << "page " << n;
        if (n == 0) {
            EXPECT_EQ(utc[2], 1044480.0);  // tot 0xFF
            EXPECT_EQ(utc[3], 255.0);      // WNt 0xFF
        }
    }
}

TEST(LnavRtklib, IonosphereUtcPageOfRealBroadcasts) {
    // Broadcast values printed into the headers of real navigation files; each is a whole number of
    // its IS-GPS-200 scale unit (to the print precision), and the page built from those numbers
    // decodes back to them.
    const char* files[] = {"rinex/07590920.05n", "rinex/brdc1820.10n", "rinex/brdc1180.21n"};
    const int alphaExp[4] = {-30, -27, -24, -24}, betaExp[4] = {11, 14, 16, 16};
    for (const char* f : files) {
        const RinexIonUtc r = readRinexIonUtc(std::string(CORVANE_SHARED_DATA) + "/" + f);
        // Turns a printed value back into the integer that was broadcast. A printed 0.1118D-07
        // divided by 2^-30 is about 12.004, which rounds to 12. The first check demands that the
        // quotient is close to a whole number, the second that it is no larger than a signed field
        // of that width allows.
        auto raw = [&](double value, double scale, int bits, const char* what) {
            const double q = value / scale;
            const int64_t n = std::llround(q);
            EXPECT_NEAR(q, static_cast<double>(n), 1e-3 * std::fabs(q) + 1e-6) << f << " " << what;
            EXPECT_LE(std::abs(n), int64_t{1} << (bits - 1)) << f << " " << what;
            return n;
        };
        SubframeBuilder page(4);
        page.set(48, 2, 1).set(50, 6, 56);
        for (int k = 0; k < 4; ++k) {
            page.set(56 + 8 * k, 8, raw(r.alpha[k], P2(alphaExp[k]), 8, "alpha"));
            page.set(88 + 8 * k, 8, raw(r.beta[k], P2(betaExp[k]), 8, "beta"));
        }
        page.set(120, 24, raw(r.A1, P2(-50), 24, "A1")).set(144, 32, raw(r.A0, P2(-30), 32, "A0"));
        // The page holds tot in units of 4096 s, so any remainder would be lost in the division
        // below.
        EXPECT_EQ(r.tot % 4096, 0) << f;
        page.set(176, 8, r.tot / 4096).set(184, 8, r.week % 256).set(192, 8, r.leaps);
        double ion[8] = {}, utc[4] = {};
        int leaps = 0;
        ASSERT_EQ(decodeSubframe(page.data(), nullptr, nullptr, ion, utc, &leaps), 4);
        for (int k = 0; k < 4; ++k) {
            // The headers print these coefficients with four digits, where rounding costs at most
            // 5e-4 of the value. A0 and A1 have twelve digits and get 1e-11.
            EXPECT_NEAR(ion[k], r.alpha[k], 5e-4 * std::fabs(r.alpha[k])) << f << " alpha" << k;
            EXPECT_NEAR(ion[4 + k], r.beta[k], 5e-4 * std::fabs(r.beta[k])) << f << " beta" << k;
        }
        EXPECT_NEAR(utc[0], r.A0, 1e-11 * std::fabs(r.A0)) << f;
        EXPECT_NEAR(utc[1], r.A1, 1e-11 * std::fabs(r.A1)) << f;
        EXPECT_EQ(utc[2], r.tot) << f;
        EXPECT_EQ(utc[3], r.week % 256) << f;  // the broadcast week is 8 bits
        EXPECT_EQ(leaps, r.leaps) << f;
        // The page was built by SubframeBuilder from the positions used in these tests. Decoding
        // it with RTKLIB as well shows that the layout is right, and not merely the same in
        // builder and decoder.
        const IonUtc ref = rtklibIonUtc(page.data());
        for (int k = 0; k < 8; ++k) EXPECT_EQ(ion[k], ref.ion[k]) << f << " ion " << k;
        for (int k = 0; k < 4; ++k) EXPECT_EQ(utc[k], ref.utc[k]) << f << " utc " << k;
    }
}
