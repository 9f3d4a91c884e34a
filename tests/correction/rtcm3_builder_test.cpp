// The RTCM 3 encoder: bit packing, the 1005 and MSM4/MSM5 layouts and lengths, the lock-time
// state, invalid patterns for absent values, the outputs and their order, and the frames decoded
// by RTKLIB's convbin (observations, station position) and gpsd's gpsdecode (1005).
#include "correction/rtcm3_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "correction/crc24q.h"
#include "engine/captured_output.h"
#include "engine/receiver_fixture.h"
#include "engine/ssr2osr_converter.h"
#include "gnss/bits.h"
#include "gnss/gtime.h"
#include "io/stream.h"
#include "rtcm3_test_support.h"

namespace {

using corvane_test::capture;
using corvane_test::Captured;
using rtcm3_test::makeOsr;
using rtcm3_test::MsmFields;
using rtcm3_test::readMsm;
using rtcm3_test::RecordingStream;
using rtcm3_test::RinexObs;

// MSM ranges travel as milliseconds of light travel time; multiplying by this gives metres, so 70
// ms is about 20985 km.
constexpr double kC = 299792.458;  // m per ms
// GPS L1 and L2 wavelengths in metres. The records hold phases in cycles, and these turn them into
// ranges comparable with the decoded ones.
constexpr double kLambda1 = 0.19029367279836;
constexpr double kLambda2 = 0.24421021342457;

// Builds type from osr with the standard output captured (1005 prints a line).
Captured buildQuiet(NanoRTCM3Builder& b, int type, const gps_osr_t& osr) {
    // The lambda's result becomes the ok flag, so ok means that build returned 0; the printed text
    // is kept in out and err.
    return capture([&] { return b.build(type, &osr) == 0; });
}

// Returns a copy, so the bytes stay unchanged whatever the builder does next.
std::vector<uint8_t> frameOf(const NanoRTCM3Builder& b) {
    return std::vector<uint8_t>(b.frame(), b.frame() + b.frameLength());
}

// A write that reaches the first bit of a byte replaces that whole byte, while one that begins
// inside a byte is ORed into it. Fields must therefore be written in ascending order: the earlier
// field has already zeroed the low bits that the next one fills.
TEST(Num2bits, ReplacesTheByteAtItsFirstBitAndAddsTheRest) {
    struct Case {
        int start;  // bit position
        int n;      // bits
        uint64_t value;
        std::vector<uint8_t> expected;  // buffer after the write, from 0xFF bytes
        int end;
    };
    const Case cases[] = {
        {0, 8, 0xA5, {0xA5, 0xFF, 0xFF}, 8},
        {0, 3, 0x5, {0xA0, 0xFF, 0xFF}, 3},                     // rest of the first byte cleared
        {3, 5, 0x1F, {0xFF, 0xFF, 0xFF}, 8},                    // added into the byte it did not start
        {4, 12, 0xABC, {0xFF, 0xBC, 0xFF}, 16},                 // 0xF | 0xA = 0xF, then a replaced byte
        {8, 13, 0x1FFF, {0xFF, 0xFF, 0xF8}, 21},                // a started byte gets zero low bits
        {0, 0, 0xFFFF, {0xFF, 0xFF, 0xFF}, 0},                  // nothing written
        {0, 24, 0x123456789ULL, {0x45, 0x67, 0x89, 0xFF}, 24},  // the low n bits only
    };
    for (const Case& c : cases) {
        // Starting from all ones makes a bit that was wrongly left alone, or wrongly cleared,
        // visible in the result.
        std::vector<uint8_t> buf(4, 0xFF);
        int pos = c.start;
        num2bits<uint64_t>(buf.data(), &pos, c.n, c.value);
        EXPECT_EQ(pos, c.end) << c.start << " " << c.n;
        // Compares as many bytes as the case lists; the 24-bit case lists a fourth to show that
        // the byte after the field is untouched.
        for (size_t k = 0; k < c.expected.size(); ++k)
            EXPECT_EQ(buf[k], c.expected[k]) << c.start << " " << k;
    }
    // signed values in two's complement, 38-bit coordinates
    uint8_t buf[8] = {};
    int pos = 0;
    // -16384 is -2^14, the lowest value of a 15-bit signed field. The 38-bit value then starts in
    // the middle of a byte, at bit 15, so both the sign and the carry over byte borders are
    // exercised.
    num2bits<int32_t>(buf, &pos, 15, -16384);
    num2bits<int64_t>(buf, &pos, 38, int64_t{-30272984019});
    EXPECT_EQ(bits2int(buf, 0, 15), -16384);
    EXPECT_EQ(bit38d(buf, 15), -30272984019.0);
}

TEST(Type1005, LayoutLengthAndPositionLine) {
    NanoRTCM3Builder b;
    gps_osr_t osr;
    osr.stationId = 0x1FA5;  // only the low 12 bits are sent
    osr.x = -3027298.402;
    osr.y = 4073210.5;
    osr.z = -3817453.25;
    const Captured r = buildQuiet(b, 1005, osr);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.out,
              "NanoRTCM3Builder::buildType1005::RS POS x :-3.0273e+06, y: 4.07321e+06, z: -3.81745e+06\n");
    EXPECT_EQ(r.err, "");
    // 12 + 12 + 6 + 4 bits of header, three coordinates of 38 bits and two 2-bit gaps make 152
    // bits, or 19 bytes. Three bytes in front and three of CRC give the 25 of the frame.
    ASSERT_EQ(b.msgLen(), 19);
    const std::vector<uint8_t> f = frameOf(b);
    ASSERT_EQ(f.size(), 25u);
    EXPECT_EQ(f[0], 0xD3);
    EXPECT_EQ(f[1], 0x00);
    EXPECT_EQ(f[2], 19);
    // The payload starts after the preamble byte and the two bytes that carry the 10-bit length.
    const uint8_t* p = f.data() + 3;
    EXPECT_EQ(bits2uint(p, 0, 12), 1005u);
    EXPECT_EQ(bits2uint(p, 12, 12), 0xFA5u);
    EXPECT_EQ(bits2uint(p, 24, 6), 0u);    // ITRF year
    EXPECT_EQ(bits2uint(p, 30, 4), 0x9u);  // GPS 1, GLONASS 0, Galileo 0, computed station 1
    // -3027298.402 x 10000 is -30272984019.999996 as a double: truncated toward zero
    EXPECT_EQ(bit38d(p, 34), -30272984019.0);
    // The first coordinate ends at 34 + 38 = 72; two zero bits follow, so the next one starts at
    // 74. The same step leads from 112 to 114.
    EXPECT_EQ(bits2uint(p, 72, 2), 0u);
    EXPECT_EQ(bit38d(p, 74), 40732105000.0);
    EXPECT_EQ(bits2uint(p, 112, 2), 0u);
    EXPECT_EQ(bit38d(p, 114), -38174532500.0);
    // The CRC is stored most significant byte first and covers the 3 header bytes and the 19 of
    // payload, hence the 22.
    const uint32_t crc = (uint32_t(f[22]) << 16) | (uint32_t(f[23]) << 8) | f[24];
    EXPECT_EQ(crc24q(f.data(), 22), crc);
}

// The 1005 record lists PRN 7 instead of PRN 5 at a later time. If building it updated the lock
// state, PRN 5 would be dropped and PRN 7 would start at 200; -1 means that no lock is running.
TEST(Type1005, DoesNotTouchTheLockState) {
    NanoRTCM3Builder b;
    const gps_osr_t osr = makeOsr(100.0, {5});
    buildQuiet(b, 1075, osr);
    EXPECT_EQ(b.lockStart(5, 0), 100.0);
    const gps_osr_t other = makeOsr(200.0, {7});
    buildQuiet(b, 1005, other);
    EXPECT_EQ(b.lockStart(5, 0), 100.0);
    EXPECT_EQ(b.lockStart(7, 0), -1.0);
}

// A 38-bit signed field in units of 0.1 mm reaches about 13743895 m, so 1e30 does not fit and is
// sent as zero just like NaN. The remaining coordinate is still encoded, and the printed line
// shows the input values, not the sent ones.
TEST(Type1005, CoordinateThatIsNotANumberIsSentAsZero) {
    NanoRTCM3Builder b;
    gps_osr_t osr;
    osr.x = std::nan("");
    osr.y = 1e30;
    osr.z = -1.5;
    const Captured r = buildQuiet(b, 1005, osr);
    EXPECT_EQ(r.out, "NanoRTCM3Builder::buildType1005::RS POS x :nan, y: 1e+30, z: -1.5\n");
    const uint8_t* p = b.frame() + 3;
    EXPECT_EQ(bit38d(p, 34), 0.0);
    EXPECT_EQ(bit38d(p, 74), 0.0);
    EXPECT_EQ(bit38d(p, 114), -15000.0);
}

// The fixed part is 169 bits, masks for satellites and signals included. An MSM5 satellite adds 36
// bits of its own, 2 cell mask bits and two signals of 63 bits: 36 + 2 + 126 = 164. For MSM4 it is
// 18 + 2 + 2 x 48 = 116.
TEST(Msm, LengthsOfTheMessages) {
    struct Case {
        int type;
        int nsv;
        int bits;
    };
    const Case cases[] = {
        {1075, 0, 169}, {1075, 1, 169 + 164}, {1075, 8, 1481}, {1075, 32, 169 + 32 * 164},
        {1074, 0, 169}, {1074, 1, 169 + 116}, {1074, 8, 1097}, {1074, 32, 169 + 32 * 116},
    };
    for (const Case& c : cases) {
        std::vector<int> prns;
        for (int k = 0; k < c.nsv; ++k) prns.push_back(k + 1);
        NanoRTCM3Builder b;
        const Captured r = buildQuiet(b, c.type, makeOsr(1000.0, prns));
        EXPECT_EQ(r.out + r.err, "") << c.type << " " << c.nsv;
        // The payload is rounded up to whole bytes: 1481 bits give (1481 + 7) / 8 = 186.
        EXPECT_EQ(b.msgLen(), (c.bits + 7) / 8) << c.type << " " << c.nsv;
        EXPECT_EQ(b.frameLength(), size_t((c.bits + 7) / 8 + 6)) << c.type << " " << c.nsv;
        const MsmFields m = readMsm(b.frame());
        EXPECT_EQ(m.type, c.type);
        EXPECT_EQ(m.bits, c.bits) << c.type << " " << c.nsv;
        EXPECT_EQ(m.prns.size(), size_t(c.nsv));
        // Two cells per satellite, all present: one satellite gives (1 << 2) - 1 = 3. With 32
        // satellites the shift would be by 64, which is undefined for a 64-bit value, so that case
        // is spelled out.
        EXPECT_EQ(m.cellMask, c.nsv == 32 ? ~uint64_t{0} : (uint64_t{1} << (2 * c.nsv)) - 1);
    }
    // One builder makes a long message and then a shorter one; the length must follow the latest
    // build.
    NanoRTCM3Builder b;
    buildQuiet(b, 1075, makeOsr(1000.0, {1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(b.msgLen(), 186);
    EXPECT_EQ(b.frameLength(), 192u);
    buildQuiet(b, 1074, makeOsr(1000.0, {1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(b.msgLen(), 138);
}

TEST(Msm, HeaderFieldsAndSignalMask) {
    NanoRTCM3Builder b;
    // PRNs are given in descending order, so the ascending result below also shows that the list
    // order does not matter.
    gps_osr_t osr = makeOsr(345678.25, {32, 1});
    osr.stationId = 4004;
    buildQuiet(b, 1075, osr);
    const MsmFields m = readMsm(b.frame());
    EXPECT_EQ(m.type, 1075);
    EXPECT_EQ(m.stationId, 4004u);
    EXPECT_EQ(m.epochMs, 345678250u);
    EXPECT_EQ(m.flags, 0u);  // multiple message, IODS, reserved, clock steering, external clock, smoothing
    // PRN n is bit 64 - n: PRN 1 sets bit 63 and PRN 32 sets bit 32.
    EXPECT_EQ(m.satMask, 0x8000000100000000ULL);
    // Signal n is bit 32 - n: bits 30 and 22 are signals 2 and 10, the ones convbin names 1C and
    // 2W.
    EXPECT_EQ(m.sigMask, 0x40400000u);
    ASSERT_EQ(m.prns, (std::vector<int>{1, 32}));
    for (int cnr : m.cnr) EXPECT_EQ(cnr, 40);
    for (int v : m.extInfo) EXPECT_EQ(v, 0);
    for (int v : m.roughRate) EXPECT_EQ(v, 0);
    for (int v : m.fineRate) EXPECT_EQ(v, 0);
    for (int v : m.halfCycle) EXPECT_EQ(v, 0);
}

// The expected length comes from nsv, the generated one from the satellites really written. Of the
// four entries just PRN 5 counts once, so for 1075 the message reads 169 + 4 x 164 = 825 expected
// against 333 generated.
TEST(Msm, ListThatIsNotDistinctPrnsIsReportedNotEncoded) {
    NanoRTCM3Builder b;
    gps_osr_t osr = makeOsr(1000.0, {5, 6});
    osr.nsv = 4;
    osr.prn[1] = 5;   // twice
    osr.prn[2] = 0;   // no PRN
    osr.prn[3] = 33;  // beyond GPS
    for (int type : {1074, 1075}) {
        const Captured r = buildQuiet(b, type, osr);
        const int expected = 169 + 4 * (type == 1075 ? 164 : 116);
        const int generated = 169 + (type == 1075 ? 164 : 116);
        EXPECT_EQ(r.err, std::string(type == 1075 ? "buildMSM5" : "buildMSM4") +
                             ":: wrong message length: tow=1000, expected: " + std::to_string(expected) +
                             ", generated: " + std::to_string(generated) + "\n");
        const MsmFields m = readMsm(b.frame());
        EXPECT_EQ(m.prns, std::vector<int>{5});
        EXPECT_EQ(b.msgLen(), (generated + 7) / 8);  // the frame still goes out
    }
}

// 604799.9996 s rounds up to 604800000 ms, a full week, and must wrap to 0 because the epoch field
// counts within the week. Truncating instead of rounding would turn 100.9999999 into 100999.
TEST(Msm, EpochTimeRoundsToTheNearestMillisecond) {
    const struct {
        double tow;
        uint32_t ms;
    } cases[] = {{100.9999999, 101000}, {100.0004, 100000}, {100.0006, 100001}, {604799.9996, 0}, {0.0, 0}};
    for (const auto& c : cases) {
        NanoRTCM3Builder b;
        buildQuiet(b, 1074, makeOsr(c.tow, {3}));
        EXPECT_EQ(readMsm(b.frame()).epochMs, c.ms) << c.tow;
    }
}

TEST(Msm, SatellitesInAscendingPrnOrder) {
    NanoRTCM3Builder b;
    const gps_osr_t osr = makeOsr(1000.0, {12, 3, 25});
    buildQuiet(b, 1075, osr);
    const MsmFields m = readMsm(b.frame());
    ASSERT_EQ(m.prns, (std::vector<int>{3, 12, 25}));
    for (int k = 0; k < 3; ++k) {
        const int prn = m.prns[k];
        // The rough range is whole milliseconds plus 1/1024 ms steps; the fine value adds steps of
        // 2^-24 ms. Cell 2 * k is L1 of the k-th satellite in the message, while the record's
        // arrays are indexed by PRN - 1.
        const double rough = m.roughInt[k] + m.roughMod[k] / 1024.0;
        EXPECT_NEAR(rough + m.finePr[2 * k] * std::ldexp(1.0, -24), osr.l1pr[prn - 1] / kC,
                    std::ldexp(1.0, -25));
    }
}

TEST(Msm, RoundTripWithinHalfAResolutionStep) {
    NanoRTCM3Builder b;
    // Values straddling the rounding points of every field.
    gps_osr_t osr = makeOsr(1000.0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    for (int prn = 1; prn <= 16; ++prn) {
        // Sixteen fractions spread the values over about one resolution step: 2^-24 ms is 0.0179 m
        // for the pseudorange, and 2^-29 ms is roughly 0.003 cycles of L1 phase.
        const double frac = prn / 17.0;
        osr.l1pr[prn - 1] = 2.1e7 + prn * 137.0 + frac * 0.0179;
        osr.l2pr[prn - 1] = osr.l1pr[prn - 1] + 3.0 + frac * 0.02;
        // Phases are offset by 1000 and 2000 cycles, about 190 m and 488 m, which stays inside the
        // 1171 m that the fine phase can span.
        osr.l1cp[prn - 1] = osr.l1pr[prn - 1] / kLambda1 - 1000.0 + frac * 0.003;
        osr.l2cp[prn - 1] = osr.l2pr[prn - 1] / kLambda2 + 2000.0 - frac * 0.003;
    }
    for (int type : {1074, 1075}) {
        buildQuiet(b, type, osr);
        const MsmFields m = readMsm(b.frame());
        for (size_t k = 0; k < m.prns.size(); ++k) {
            const int p = m.prns[k] - 1;
            const double rough = m.roughInt[k] + m.roughMod[k] / 1024.0;  // ms
            const double pr[2] = {osr.l1pr[p], osr.l2pr[p]};
            // Phase goes from cycles to metres, because the message carries it as a range relative
            // to the same rough range as the pseudorange.
            const double ph[2] = {osr.l1cp[p] * kLambda1, osr.l2cp[p] * kLambda2};
            for (int j = 0; j < 2; ++j) {
                const double gotPr = (rough + m.finePr[2 * k + j] * std::ldexp(1.0, -24)) * kC;
                const double gotPh = (rough + m.finePhase[2 * k + j] * std::ldexp(1.0, -29)) * kC;
                // Half a step is about 8.9 mm for the pseudorange and, below, 0.28 mm for the
                // phase; a truncating encoder would exceed both.
                EXPECT_LE(std::fabs(gotPr - pr[j]), std::ldexp(1.0, -25) * kC * (1 + 1e-9))
                    << type << " " << p;
                EXPECT_LE(std::fabs(gotPh - ph[j]), std::ldexp(1.0, -30) * kC * (1 + 1e-9))
                    << type << " " << p;
            }
        }
    }
}

// The invalid pattern is the lowest value of the signed field: -2^14 = -16384 in the 15-bit
// pseudorange and -2^21 = -2097152 in the 22-bit phase. The 8-bit whole-millisecond range uses
// 255.
TEST(Msm, AbsentValuesGetTheInvalidPatterns) {
    NanoRTCM3Builder b;
    gps_osr_t osr = makeOsr(1000.0, {4, 9, 17});
    osr.l2pr[4 - 1] = std::nan("");  // absent L2 pseudorange and phase of PRN 4
    osr.l2cp[4 - 1] = std::nan("");
    osr.l1cp[9 - 1] = std::nan("");   // absent L1 phase of PRN 9
    osr.l1pr[17 - 1] = std::nan("");  // no L1 pseudorange of PRN 17: no rough range
    for (int type : {1074, 1075}) {
        const Captured r = buildQuiet(b, type, osr);
        EXPECT_EQ(r.err, "");
        const MsmFields m = readMsm(b.frame());
        ASSERT_EQ(m.prns, (std::vector<int>{4, 9, 17}));
        // Absent values do not remove a cell: three satellites with two signals each keep all 6
        // bits, so the cell indices below stay 2 * k plus the signal.
        EXPECT_EQ(m.cellMask, 0x3Fu);    // every cell stays
        EXPECT_NE(m.finePr[0], -16384);  // PRN 4, L1
        EXPECT_NE(m.finePhase[0], -2097152);
        EXPECT_EQ(m.finePhase[1], -2097152);  // PRN 4, L2
        EXPECT_EQ(m.finePr[1], -16384);
        EXPECT_EQ(m.finePhase[2], -2097152);  // PRN 9, L1 phase
        EXPECT_NE(m.finePr[2], -16384);
        // The fine values are relative to the rough range, which comes from the L1 pseudorange.
        // Without it all four fine values of PRN 17 are invalid, although its L2 measurements are
        // present.
        EXPECT_EQ(m.roughInt[2], 255);  // PRN 17
        EXPECT_EQ(m.finePr[4], -16384);
        EXPECT_EQ(m.finePr[5], -16384);
        EXPECT_EQ(m.finePhase[4], -2097152);
        EXPECT_EQ(m.finePhase[5], -2097152);
        for (int cnr : m.cnr) EXPECT_EQ(cnr, 40);
    }
}

// The first build at 100 s starts the locks, the second has one bad phase and the third is good
// again. Both signals of the satellite restart even though just its L2 phase is out of range; the
// other satellite is unaffected.
TEST(Msm, PhaseTooFarFromTheRoughRangeIsInvalidAndRestartsTheLock) {
    NanoRTCM3Builder b;
    gps_osr_t osr = makeOsr(100.0, {6, 7});
    buildQuiet(b, 1075, osr);
    osr.tow = 200.0;
    osr.l2cp[6 - 1] += 5000.0 / kLambda2;  // 5 km off: beyond the 1171 m of the fine phase
    buildQuiet(b, 1075, osr);
    MsmFields m = readMsm(b.frame());
    EXPECT_EQ(m.finePhase[1], -2097152);
    EXPECT_NE(m.finePhase[0], -2097152);
    EXPECT_EQ(m.lock[0], 0);
    EXPECT_EQ(m.lock[1], 0);
    // 100 s is 100000 ms, which lies between 65536 and 131072 and so gives indicator 12.
    EXPECT_EQ(m.lock[2], 12);  // PRN 7 keeps its 100 s
    EXPECT_EQ(b.lockStart(6, 0), 200.0);
    EXPECT_EQ(b.lockStart(6, 1), 200.0);
    osr.tow = 201.0;
    osr.l2cp[6 - 1] -= 5000.0 / kLambda2;
    buildQuiet(b, 1075, osr);
    m = readMsm(b.frame());
    EXPECT_EQ(m.lock[0], 5);  // 1 s since the restart
}

// From 1 to 15, indicator i starts at 2^(i + 4) ms: 1000 ms lies between 512 and 1024 and gives 5.
// Below 32 ms it is 0, and from 524288 ms on it stays at 15. The pairs around each limit show that
// the lower bound belongs to the higher indicator.
TEST(LockTime, IndicatorTable) {
    const struct {
        double ms;
        int indicator;
    } cases[] = {{0, 0},      {31.999, 0},  {32, 1},      {63.999, 1},  {64, 2},      {1000, 5}, {2000, 6},
                 {64000, 11}, {262143, 13}, {262144, 14}, {524287, 14}, {524288, 15}, {1e9, 15}, {-1, 15}};
    for (const auto& c : cases) EXPECT_EQ(NanoRTCM3Builder::lockTimeIndicator(c.ms), c.indicator) << c.ms;
}

// PRN 20 is missing at 165 s, which clears the start of both its signals to -1. At 166 s it counts
// from zero again, so 167 s gives the indicator of 1 s and not that of 67 s.
TEST(LockTime, CountsFromTheFirstEpochOfUninterruptedPresence) {
    NanoRTCM3Builder b;
    const struct {
        double tow;
        bool listed;
        int indicator;
    } steps[] = {{100.0, true, 0},   {101.0, true, 5}, {164.0, true, 11},
                 {165.0, false, -1}, {166.0, true, 0}, {167.0, true, 5}};
    for (const auto& s : steps) {
        // PRN 2 is listed at each step and sorts first, so PRN 20 is the second satellite and its
        // cells are 2 and 3.
        const gps_osr_t osr = s.listed ? makeOsr(s.tow, {20, 2}) : makeOsr(s.tow, {2});
        buildQuiet(b, 1074, osr);
        if (!s.listed) {
            EXPECT_EQ(b.lockStart(20, 0), -1.0);
            EXPECT_EQ(b.lockStart(20, 1), -1.0);
            continue;
        }
        const MsmFields m = readMsm(b.frame());
        ASSERT_EQ(m.prns.back(), 20);
        EXPECT_EQ(m.lock[2], s.indicator) << s.tow;
        EXPECT_EQ(m.lock[3], s.indicator) << s.tow;
    }
}

// The difference 1 - 604799 is negative and has to be taken modulo the week of 604800 s, which
// gives 2 s. The stored start stays the original second of week.
TEST(LockTime, AcrossTheWeekEnd) {
    NanoRTCM3Builder b;
    buildQuiet(b, 1075, makeOsr(604799.0, {11}));
    buildQuiet(b, 1075, makeOsr(1.0, {11}));
    const MsmFields m = readMsm(b.frame());
    EXPECT_EQ(m.lock[0], 6);  // 2000 ms
    EXPECT_EQ(m.lock[1], 6);
    EXPECT_EQ(b.lockStart(11, 0), 604799.0);
}

// The null record shows that the type is checked before the record is read. A refused type returns
// -1 and reaches neither output.
TEST(Build, UnsupportedTypeWritesNothing) {
    std::vector<std::string> order;
    RecordingStream out("out", &order);
    RecordingStream log("log", &order);
    NanoRTCM3Builder b;
    b.setOutput(&out);
    b.setLogOutput(&log);
    int result = 0;
    const Captured r = capture([&] { result = b.build(1006, nullptr); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(r.err, "NanoRTCM3Builder::build:: not supported messasge type: 1006\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(order.empty());
}

// Both streams append their name to one shared list, which makes the order across the two visible:
// each build writes to the output and then to the log.
TEST(Build, OneWholeFramePerOutputOutputFirst) {
    std::vector<std::string> order;
    RecordingStream out("out", &order);
    RecordingStream log("log", &order);
    NanoRTCM3Builder b;
    b.setOutput(&out);
    b.setLogOutput(&log);
    const gps_osr_t osr = makeOsr(1000.0, {1, 5, 9});
    buildQuiet(b, 1005, osr);
    buildQuiet(b, 1075, osr);
    EXPECT_EQ(order, (std::vector<std::string>{"out", "log", "out", "log"}));
    // One write per frame: a frame split over several writes would give more than two entries.
    ASSERT_EQ(out.writes.size(), 2u);
    EXPECT_EQ(out.writes, log.writes);
    EXPECT_EQ(out.writes[0].size(), 25u);
    EXPECT_EQ(out.writes[1], std::string(reinterpret_cast<const char*>(b.frame()), b.frameLength()));
    // no outputs: nothing to write to, the frame is still built
    NanoRTCM3Builder quiet;
    EXPECT_TRUE(buildQuiet(quiet, 1074, osr).ok);
    EXPECT_GT(quiet.msgLen(), 0);
}

// The frame log is a file: each epoch (1005, then the MSM frame) is flushed to it once, after its
// last frame, so that the log is complete while the service runs.
TEST(Build, TheLogIsFlushedOncePerEpoch) {
    RecordingStream out("out", nullptr);
    RecordingStream log("log", nullptr);
    NanoRTCM3Builder b;
    b.setOutput(&out);
    b.setLogOutput(&log);
    // The counts are cumulative. A 1005 leaves the count as it was, and the MSM frame that closes
    // the epoch raises it by one.
    const struct {
        int type;
        int flushes;  // of the log after the frame
    } steps[] = {{1005, 0}, {1075, 1}, {1005, 1}, {1074, 2}};
    for (const auto& s : steps) {
        buildQuiet(b, s.type, makeOsr(1000.0, {1, 5, 9}));
        EXPECT_EQ(log.flushes, s.flushes) << s.type;
    }
    EXPECT_EQ(log.writes.size(), 4u);
}

// The two threads build frames of different sizes, 89 bytes for 3 satellites of MSM5 and 173 for
// 10 of MSM4. A frame mixed from both would fail the length or the CRC check.
TEST(Build, CallsFromTwoThreadsGiveWholeFrames) {
    std::vector<std::string> order;
    RecordingStream out("out", nullptr);
    NanoRTCM3Builder b;
    b.setOutput(&out);
    const gps_osr_t a = makeOsr(1000.0, {1, 2, 3});
    const gps_osr_t c = makeOsr(1000.0, {4, 5, 6, 7, 8, 9, 10, 11, 12, 13});
    // One capture spans both threads, because gtest allows a single stdout capture at a time.
    testing::internal::CaptureStdout();
    std::thread t1([&] {
        for (int k = 0; k < 200; ++k) b.build(1075, &a);
    });
    std::thread t2([&] {
        for (int k = 0; k < 200; ++k) b.build(1074, &c);
    });
    t1.join();
    t2.join();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(out.writes.size(), 400u);
    for (const std::string& w : out.writes) {
        const auto* f = reinterpret_cast<const uint8_t*>(w.data());
        // The length is 10 bits: the low two bits of the second byte and the whole third byte. It
        // excludes the 3 header and 3 CRC bytes, hence the + 6.
        const size_t len = ((f[1] & 3u) << 8) | f[2];
        ASSERT_EQ(w.size(), len + 6);
        const uint32_t crc = (uint32_t(f[len + 3]) << 16) | (uint32_t(f[len + 4]) << 8) | f[len + 5];
        EXPECT_EQ(crc24q(f, len + 3), crc);
    }
}

// "YYYY/MM/DD hh:mm:ss" of a GPS week and second, the approximate time convbin needs to place
// the epochs of MSM messages (which carry no week).
std::string approxTime(int week, double tow) {
    const gtime t = gpstime2time(week, tow);
    const time_t tt = static_cast<time_t>(t.time);
    std::tm u{};
    gmtime_r(&tt, &u);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", u.tm_year + 1900, u.tm_mon + 1, u.tm_mday,
                  u.tm_hour, u.tm_min, u.tm_sec);
    return buf;
}

// GPS seconds of week of a RINEX epoch.
double towOf(const double ep[6]) {
    // The whole seconds go through the calendar conversion and the fraction is added afterwards,
    // so an epoch at 20.5 s is converted as 20 and gets its 0.5 back.
    double whole[6] = {ep[0], ep[1], ep[2], ep[3], ep[4], std::floor(ep[5])};
    return time2gpstime(epoch2time(whole)) + (ep[5] - whole[5]);
}

// One decoding case. The name goes into the file names and failure texts, so it must be unique;
// the list must not be empty, since its first record gives the start time and the expected
// position.
struct Epochs {
    const char* name;
    int week;  // of the first epoch
    std::vector<gps_osr_t> osr;
};

// The engine's OSR records of five epochs: the live solve step at a reference position in Korea
// with the real orbits of the engine tests' recording (moved to the epochs) and a TRIVE record
// with zero orbit and clock corrections, a planar ionosphere and wet delay.
std::vector<gps_osr_t> engineOsrs() {
    // Derived just to make m_mjd accessible, which is set by hand below.
    class Converter : public pnt::v2::SSR2OSRConverter {
      public:
        using SSR2OSRConverter::m_mjd;
    };
    constexpr double kRef[3] = {-3069300.5391, 4073099.3864, 3817453.3419};
    constexpr int kWeek = 2300;
    constexpr double kTow = 1000;
    const fixture::Recording rec = fixture::loadRecording();
    Converter c;
    c.m_sppSolver.m_tropoModel = 1;  // no grid file needed
    c.m_sppSolver.init();
    c.m_sppSolver.m_time.rollover = 0;
    c.m_sppSolver.m_time.taiUtc = 37;
    c.m_sppSolver.m_time.ut1Utc = 0;
    c.m_rsPos = vec3_t<double>{kRef[0], kRef[1], kRef[2]};
    // 44244 is the Modified Julian Date of the GPS epoch, 6 January 1980. Here 44244 + 2300 x 7
    // plus a small part of a day floors to 60344.
    c.m_mjd = std::floor(44244 + kWeek * 7 + kTow / 86400.0);  // calibrations of the day already loaded
    std::vector<gnss_ephemeris_t> ephs;
    std::vector<fixture::SsrSat> sats;
    for (const gnss_ephemeris_t& e : rec.ephemerides) {
        // Keeps the first ephemeris of each PRN and skips the later ones.
        bool seen = false;
        for (const auto& o : ephs) seen = seen || o.PRN == e.PRN;
        if (seen) continue;
        gnss_ephemeris_t m = e;
        m.week = kWeek;  // the store judges an ephemeris by the receiver's time
        // Both reference times move to the epoch, so the orbit is evaluated close to its reference
        // time as in the recording.
        m.toe = m.toc = kTow;
        ephs.push_back(m);
        // The correction entry carries the issue number of the same ephemeris, which ties the two
        // together.
        sats.push_back(fixture::SsrSat{m.PRN, m.IODE});
    }
    for (const auto& e : ephs) c.addEphemeris(&e);
    const _trive_data record = fixture::makeTrive(static_cast<uint32_t>(kTow), sats, 2.0, 0.1);
    c.addTriveData(&record, false);
    std::vector<gps_osr_t> out;
    for (int k = 0; k < 5; ++k) {
        const _gps_data d = fixture::emptyEpoch(kWeek, kTow + k, nullptr);
        c.addObservationData(&d);
        // Records are kept for the epochs that were solved, so the list can be shorter than five.
        if (capture([&] { return c.solveWithApproxPosition(); }).ok) out.push_back(c.osr());
    }
    return out;
}

std::vector<Epochs> convbinCases() {
    std::vector<Epochs> cases;
    cases.push_back({"engine", 2300, engineOsrs()});
    std::vector<int> all;
    for (int p = 1; p <= 32; ++p) all.push_back(p);
    cases.push_back({"one", 2300, {makeOsr(1000.0, {7}), makeOsr(1001.0, {7})}});
    // Half-second epochs check that the fraction of a second survives the encoding and the
    // decoding.
    cases.push_back(
        {"eight",
         2300,
         {makeOsr(2000.5, {2, 5, 9, 12, 15, 21, 26, 31}), makeOsr(2001.5, {2, 5, 9, 12, 15, 21, 26, 31})}});
    cases.push_back({"thirty-two", 2300, {makeOsr(3000.0, all), makeOsr(3001.0, all)}});
    // an epoch without satellites between two others
    cases.push_back({"none", 2300, {makeOsr(4000.0, {3, 4}), makeOsr(4001.0, {}), makeOsr(4002.0, {3, 4})}});
    // (convbin takes the station position for its header only from a 1005 after the first epoch)
    std::vector<gps_osr_t> noL2 = {makeOsr(5000.0, {6, 10, 14, 18, 22}),
                                   makeOsr(5001.0, {6, 10, 14, 18, 22})};
    for (gps_osr_t& o : noL2) {
        // PRN 10 loses both L2 values and PRN 18 just its L2 phase, so whole and partial gaps are
        // both decoded.
        o.l2pr[10 - 1] = o.l2cp[10 - 1] = std::nan("");
        o.l2cp[18 - 1] = std::nan("");
    }
    cases.push_back({"absent-l2", 2300, noL2});
    // The same satellites come in a different list order at the second epoch.
    cases.push_back({"order", 2300, {makeOsr(6000.0, {12, 3, 25}), makeOsr(6001.0, {25, 12, 3})}});
    // The week given is that of the first record; the second of week falls from 604799 to 0 within
    // the case.
    cases.push_back({"week-end",
                     2300,
                     {makeOsr(604798.0, {8, 16}), makeOsr(604799.0, {8, 16}), makeOsr(0.0, {8, 16}),
                      makeOsr(1.0, {8, 16})}});
    return cases;
}

// Writes the frames of a case (1005 and the MSM at each epoch) to a file and decodes them with
// convbin.
rtcm3_test::RinexObs convbin(const Epochs& c, int type) {
    std::vector<std::string> order;
    RecordingStream out("out", &order);
    NanoRTCM3Builder b;
    b.setOutput(&out);
    for (const gps_osr_t& o : c.osr) {  // as the service sends them after each solve
        buildQuiet(b, 1005, o);
        buildQuiet(b, type, o);
    }
    // The type is part of the name, so the 1074 and 1075 runs of one case do not overwrite each
    // other.
    const std::string base = testing::TempDir() + "rtcm3_builder_" + c.name + "_" + std::to_string(type);
    {
        // The inner block closes the file, and so writes out its buffer, before convbin reads it.
        std::ofstream f(base + ".rtcm3", std::ios::binary);
        for (const std::string& w : out.writes) f.write(w.data(), static_cast<std::streamsize>(w.size()));
    }
    // Removes the result of an earlier run; otherwise a convbin that fails would leave old data to
    // be read as new.
    std::remove((base + ".obs").c_str());
    rtcm3_test::run("convbin -r rtcm3 -tr " + approxTime(c.week, c.osr.front().tow) + " -v 3.04 -o " + base +
                    ".obs " + base + ".rtcm3 2>&1");
    return rtcm3_test::readRinexObs(base + ".obs");
}

TEST(Convbin, DecodesOurFramesToTheOsrValues) {
    // 2^-25 ms is 8.9 mm, and half of the third decimal that RINEX prints adds 0.5 mm.
    const double prTol = std::ldexp(1.0, -25) * kC + 0.0005 + 1e-6;  // half an LSB + RINEX digits
    // For phases the half step is divided by the wavelength: about 0.0015 cycles on L1 and 0.0011
    // on L2, plus the same 0.0005 for the printed digits.
    const double phTol[2] = {std::ldexp(1.0, -30) * kC / kLambda1 + 0.0005 + 1e-6,  // cycles
                             std::ldexp(1.0, -30) * kC / kLambda2 + 0.0005 + 1e-6};
    for (const Epochs& c : convbinCases()) {
        for (int type : {1074, 1075}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(type));
            const rtcm3_test::RinexObs r = convbin(c, type);
            ASSERT_TRUE(r.ok) << "convbin wrote no observation file (is rtklib installed?)";
            for (int k = 0; k < 3; ++k) {
                const double xyz[3] = {c.osr.front().x, c.osr.front().y, c.osr.front().z};
                // The 1005 coordinates are truncated to steps of 0.1 mm, so they may differ by up
                // to one full step.
                EXPECT_NEAR(r.approx[k], xyz[k], 0.0001 + 1e-9);
            }
            EXPECT_EQ(r.gpsTypes, (std::vector<std::string>{"C1C", "L1C", "C2W", "L2W"}));
            // Every epoch with satellites comes out once at its time. RTKLIB repeats the previous
            // epoch when a message holds no satellite, so epochs are matched on their time.
            size_t found = 0;
            for (const gps_osr_t& o : c.osr) {
                if (o.nsv == 0) continue;
                const RinexObs::Epoch* got = nullptr;
                for (const auto& g : r.epochs) {
                    if (std::fabs(towOf(g.ep) - o.tow) < 1e-6) got = &g;
                }
                // Must stop here on a miss, because the pointer is used right below.
                ASSERT_NE(got, nullptr) << o.tow;
                ++found;
                ASSERT_EQ(got->sats.size(), size_t(o.nsv));
                for (int k = 0; k < o.nsv; ++k) {
                    const int p = o.prn[k];
                    const double want[4] = {o.l1pr[p - 1], o.l1cp[p - 1], o.l2pr[p - 1], o.l2cp[p - 1]};
                    const char* codes[4] = {"C1C", "L1C", "C2W", "L2W"};
                    for (int q = 0; q < 4; ++q) {
                        const double v = got->value(p, codes[q]);
                        // A value that is NaN in the record was sent as an invalid pattern, so it
                        // has to be absent from the decoded file too.
                        if (std::isnan(want[q])) {
                            EXPECT_TRUE(std::isnan(v)) << p << " " << codes[q] << " " << v;
                            continue;
                        }
                        // Even q is a pseudorange and odd q a phase; q / 2 picks the frequency, so
                        // q = 3 takes the L2 phase tolerance.
                        const double tol = q % 2 == 0 ? prTol : phTol[q / 2];
                        EXPECT_NEAR(v, want[q], tol) << o.tow << " " << p << " " << codes[q];
                    }
                }
            }
            EXPECT_GT(found, 0u);
            // Each record with satellites must be found: the case with an empty middle epoch has 3
            // - 1 = 2.
            EXPECT_EQ(found,
                      c.osr.size() - size_t(std::count_if(c.osr.begin(), c.osr.end(),
                                                          [](const gps_osr_t& o) { return o.nsv == 0; })));
            // Now the other way round: a decoded epoch whose time belongs to no record with
            // satellites must repeat the satellites of the epoch before it.
            for (const auto& g : r.epochs) {
                bool known = false;
                for (const gps_osr_t& o : c.osr)
                    known = known || (o.nsv > 0 && std::fabs(towOf(g.ep) - o.tow) < 1e-6);
                if (!known) {  // only the repeat of an earlier epoch
                    EXPECT_EQ(&g, &r.epochs.front() + (&g - &r.epochs.front()));
                    // The first epoch has no predecessor to repeat, and the comparison below reads
                    // the element before.
                    EXPECT_NE(&g, &r.epochs.front());
                    EXPECT_EQ((&g - 1)->sats, g.sats) << towOf(g.ep);
                }
            }
        }
    }
}

// A number after "key": in a line of gpsdecode's JSON; NaN when missing.
double jsonNumber(const std::string& line, const std::string& key) {
    const size_t at = line.find("\"" + key + "\":");
    if (at == std::string::npos) return std::nan("");
    // Skips the key, its two quotes and the colon: for "x" that is 1 + 3 = 4 characters. atof then
    // stops at the first character that is not part of the number.
    return std::atof(line.c_str() + at + key.size() + 3);
}

// The cases cover an id with more than 12 bits (0x1FA5 arrives as 4005), the lowest and highest
// ids, a coordinate below one step (0.00004 m becomes 0) and values near the limit of the field.
TEST(Gpsdecode, DecodesOurStationPositions) {
    const struct {
        uint16_t id;
        double x, y, z;
    } cases[] = {
        {4004, -3069300.5391, 4073099.3864, 3817453.3419},  // the service's station id
        {0x1FA5, -3027298.402, -4255089.24019, 3898009.68841},
        {0, 6378137.0, 0.00004, -6356752.3142},
        {4095, -13000000.99999, 13000000.99999, 0.0},  // beyond the Earth, inside 38 bits
    };
    std::vector<std::string> order;
    RecordingStream out("out", &order);
    NanoRTCM3Builder b;
    b.setOutput(&out);
    for (const auto& c : cases) {
        gps_osr_t osr;
        osr.stationId = c.id;
        osr.x = c.x;
        osr.y = c.y;
        osr.z = c.z;
        buildQuiet(b, 1005, osr);
    }
    const std::string path = testing::TempDir() + "rtcm3_builder_1005.rtcm3";
    {
        std::ofstream f(path, std::ios::binary);
        for (const std::string& w : out.writes) f.write(w.data(), static_cast<std::streamsize>(w.size()));
    }
    std::istringstream lines(rtcm3_test::run("gpsdecode -j < " + path));
    std::string line;
    size_t k = 0;
    while (std::getline(lines, line)) {
        // Lines are matched to cases by position, so an extra decoded line has to stop the test
        // before it indexes past the array.
        ASSERT_LT(k, std::size(cases)) << line;
        const auto& c = cases[k++];
        EXPECT_EQ(jsonNumber(line, "type"), 1005) << line;
        EXPECT_EQ(jsonNumber(line, "station_id"), c.id & 0xFFF) << line;
        // GPS must be the one system listed, which agrees with the indicator bits checked in the
        // layout test.
        EXPECT_NE(line.find("\"system\":[\"GPS\"]"), std::string::npos) << line;
        const double want[3] = {c.x, c.y, c.z};
        const char* keys[3] = {"x", "y", "z"};
        for (int q = 0; q < 3; ++q) {
            // truncated toward zero to 0.1 mm
            EXPECT_NEAR(jsonNumber(line, keys[q]), std::trunc(want[q] * 10000.0) / 10000.0, 1e-9) << line;
        }
    }
    // Catches the opposite error: with no output at all the loop body does not run and checks
    // nothing.
    EXPECT_EQ(k, std::size(cases)) << "gpsdecode decoded too few messages (is gpsd-clients installed?)";
}

}  // namespace
