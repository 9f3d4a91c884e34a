// Shared GNSS records: defaults, full lists, the store accessor and the console dumps.
#include "gnss/gnssdef.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>

namespace {

// Compares the bit pattern because a NaN is unequal even to itself, while std::isnan would also
// accept a quiet NaN. In this pattern the exponent bits are all set and the top fraction bit is
// clear, which makes it a signalling NaN.
bool isAbsent(double v) { return std::bit_cast<uint64_t>(v) == 0x7FF4000000000000ULL; }

// Works for a list type with count, data and next(). Starting at count 31 lets a single next()
// take the last slot, data[31]; the call after it must throw the C string "full" and leave count
// at 32.
template <typename List>
void expectFullAfter32() {
    List list;
    list.count = 31;
    EXPECT_EQ(&list.next(), &list.data[31]);
    EXPECT_EQ(list.count, 32);
    try {
        list.next();
        // ADD_FAILURE records the failure without throwing, so the handler below is not entered
        // and the final count check still runs.
        ADD_FAILURE() << "33rd entry accepted";
    } catch (const char* s) {
        // EXPECT_STREQ compares the text; comparing the pointers would depend on where the literal
        // is stored.
        EXPECT_STREQ(s, "full");
    }
    EXPECT_EQ(list.count, 32);
}

}  // namespace

TEST(Records, FullListsThrowAndKeepCount) {
    expectFullAfter32<_gnss_obs>();
    expectFullAfter32<gnss_svnav_list>();
    _gnss_obs obs;
    // Fills a list from its default count of 0, so the slots must be handed out in index order
    // before the 33rd call throws.
    for (int i = 0; i < MAXSAT; ++i) EXPECT_EQ(&obs.next(), &obs.data[i]);
    EXPECT_THROW(obs.next(), const char*);
}

TEST(Records, AbsentValueIsTheSignallingNanPattern) {
    EXPECT_TRUE(std::isnan(kAbsent));
    EXPECT_TRUE(isAbsent(kAbsent));
    EXPECT_EQ(MAXSAT, 32);
    EXPECT_EQ(MAXGPS, 32);
}

TEST(Records, FreshReceiverEpoch) {
    // Being const, the record can take its values only from its own initialisation, which is what
    // is tested here.
    const _gps_data d;
    EXPECT_EQ(d.pos[0], 0.0);
    EXPECT_EQ(d.pos[1], 0.0);
    EXPECT_EQ(d.pos[2], 0.0);
    EXPECT_EQ(d.obs.count, 0);
    EXPECT_EQ(d.svnav.count, 0);
    EXPECT_EQ(d.eph.count, 0);
    // Walks all the slots although the counts are 0, so that unused slots are known to hold the
    // defaults as well.
    for (int i = 0; i < MAXSAT; ++i) {
        const gnss_obs_sat_t& o = d.obs.data[i];
        EXPECT_EQ(o.sat, -1);
        EXPECT_EQ(o.prn, -1);
        for (const gnss_obs_freq_t& f : o.freq) {
            EXPECT_EQ(f.code, 0);
            EXPECT_EQ(f.lock, 0);
            // Measured values start as absent, while code and lock start at 0. Testing the exact
            // pattern also catches a default that became some other NaN.
            EXPECT_TRUE(isAbsent(f.pr) && isAbsent(f.cp) && isAbsent(f.cnr)) << "slot " << i;
        }
        const gnss_svnav_t& s = d.svnav.data[i];
        EXPECT_EQ(s.prn, -1);
        EXPECT_EQ(s.sat, -1);
        for (double v : {s.x, s.y, s.z, s.clk, s.az, s.el, s.iono, s.trop}) {
            EXPECT_TRUE(isAbsent(v)) << "state " << i;
        }
    }
}

TEST(Records, FreshEphemerisStore) {
    const _gnss_ephemeris store;
    // Here count is 32 from the start although each list is empty, so it does not tell how many
    // ephemerides are held.
    EXPECT_EQ(store.count, 32);
    EXPECT_EQ(store.span, 86400.0);
    for (int prn = 1; prn <= MAXSAT; ++prn) EXPECT_TRUE(store(prn).empty());
}

TEST(Records, StoreAccessorReachesTheListOfThePrn) {
    _gnss_ephemeris store;
    gnss_ephemeris_t e;
    // The record carries PRN 32 but is also stored under 1 below: the argument picks the list, not
    // the PRN inside the record. Argument 32 reaches eph[31] and argument 1 reaches eph[0].
    e.PRN = 32;
    e.sat = 31;
    store(32).push_back(e);
    store(1).push_back(e);
    store(1).push_back(e);
    EXPECT_EQ(store.eph[31].size(), 1u);
    EXPECT_EQ(store.eph[0].size(), 2u);
    const _gnss_ephemeris copy = store;
    // The const object selects the const accessor, which must find the record that was copied
    // along with the store.
    EXPECT_EQ(copy(32).front().PRN, 32);
}

TEST(RecordsDeathTest, StoreAccessorRefusesPrnOutside1To32) {
    _gnss_ephemeris store;
    // PRN 0 gives idx -1 and PRN 33 gives idx 32, the first values outside on either side. The
    // statement runs in a child process, so the loop goes on in this one, and the pattern is
    // searched for in the child's stderr.
    for (int prn : {0, 33, -1}) {
        EXPECT_DEATH(store(prn), "idx>=0 && idx<MAXSAT") << prn;
    }
    // The const reference selects the const accessor, which must make the same check.
    const _gnss_ephemeris& cstore = store;
    EXPECT_DEATH(cstore(0), "idx>=0 && idx<MAXSAT");
}

TEST(Records, ValidPrn) {
    EXPECT_FALSE(validPrn(0));
    EXPECT_TRUE(validPrn(1));
    EXPECT_TRUE(validPrn(32));
    EXPECT_FALSE(validPrn(33));
    EXPECT_FALSE(validPrn(-1));
}

TEST(Records, VectorAny) {
    // any() is true when at least one component is neither zero nor NaN. The case with 1e-300
    // shows that there is no tolerance around zero, and the one with std::nan that a quiet NaN
    // counts as absent too.
    const double nan = kAbsent;
    const struct {
        vec3_t<double> v;
        bool any;
    } cases[] = {
        {{0, 0, 0}, false},     {{nan, 0, nan}, false}, {{nan, nan, nan}, false},
        {{0, 0, 1e-300}, true}, {{nan, -5, 0}, true},   {{std::nan(""), 0, 7}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.v.any(), c.any) << c.v.x << " " << c.v.y << " " << c.v.z;
    }
    EXPECT_FALSE((vec3_t<int>{}.any()));
    // The extra parentheses keep the preprocessor from splitting the macro argument at the commas
    // inside the braces.
    EXPECT_TRUE((vec3_t<int>{0, 0, -1}.any()));
}

TEST(Describe, Ephemeris) {
    gnss_ephemeris_t e;
    e.PRN = 7;
    e.sat = 6;
    e.IODE = 45;
    e.IODC = 301;
    e.accuracy = 2;
    e.health = 0;
    e.week = 2350;
    e.code = 1;
    e.flag = 0;
    e.toe = 345600;
    e.toc = 345600;
    e.ttr = 338400.5;
    // The two parts are whole seconds and a fraction, printed as one number with six decimals:
    // {1737590400, 0.25} below appears as 1737590400.250000.
    e.gtoe = {1737590400, 0.0};
    e.gtoc = {1737590400, 0.25};
    e.gttr = {1737583200, 0.5};
    // Plain doubles come out with six significant digits, so this value is expected as
    // 2.65598e+07.
    e.A = 26559755.123456;
    e.e = 0.0123;
    e.i0 = 0.95;
    e.OMEGA0 = -2.5;
    e.omega = 1.25;
    e.M0 = 3.0;
    e.deltan = 4.5e-9;
    e.OMEGAdot = -8.1e-9;
    e.idot = 1e-10;
    e.crc = 250.5;
    e.crs = -10.25;
    e.cuc = 1.5e-6;
    e.cus = 2.5e-6;
    e.cic = -3e-8;
    e.cis = 4e-8;
    e.fit = 4;
    e.af0 = -1.2e-4;
    e.af1 = 3.4e-12;
    e.af2 = 0;
    e.tgd = -5.5879354476929e-09;
    testing::internal::CaptureStdout();
    describeEphemeris(e);
    const std::string out = testing::internal::GetCapturedStdout();
    // The whole text is compared at once, so the order of the lines, the padding of the labels and
    // the blank lines at both ends are fixed too.
    EXPECT_EQ(out,
              "\n"
              "Satellite number : 6\n"
              "PRN              : 7\n"
              "IODE             : 45\n"
              "IODC             : 301\n"
              "SV accuracy      : 2\n"
              "SV health        : 0\n"
              "GPS week         : 2350\n"
              "GPS code         : 1\n"
              "GPS data flag    : 0\n"
              "toe              : 345600\n"
              "toc              : 345600\n"
              "ttr              : 338400\n"
              "g-toe            : 1737590400.000000\n"
              "g-toc            : 1737590400.250000\n"
              "g-trr            : 1737583200.500000\n"
              "A                : 2.65598e+07\n"
              "e                : 0.0123\n"
              "i0               : 0.95\n"
              "OMEGA0           : -2.5\n"
              "omega            : 1.25\n"
              "M0               : 3\n"
              "deltan           : 4.5e-09\n"
              "OMEGAdot         : -8.1e-09\n"
              "idot             : 1e-10\n"
              "crc              : 250.5\n"
              "crs              : -10.25\n"
              "cuc              : 1.5e-06\n"
              "cus              : 2.5e-06\n"
              "cic              : -3e-08\n"
              "cis              : 4e-08\n"
              "fit              : 4\n"
              "af0              : -0.00012\n"
              "af1              : 3.4e-12\n"
              "af2              : 0\n"
              "GPS tgd          : -5.58794e-09\n"
              "\n");
}

namespace {

// Each call opens and closes its own capture, so a test can call it repeatedly and gets only the
// text of that call.
std::string describeObs(const observation_data_t& o) {
    testing::internal::CaptureStdout();
    describeObservationData(o);
    return testing::internal::GetCapturedStdout();
}

// Leaves the frequency slots as constructed; the test without frequencies relies on these counting
// as unused.
observation_data_t sampleObservation() {
    observation_data_t o;
    o.time = {1737590400, 0.5};
    o.sat = 5;
    o.rcv = 1;
    return o;
}

const char* const kObsHeader =
    "\n"
    "GPS time (s)      : 1737590400.500000\n"
    "Satellite number  : 5\n"
    "Receiver  number  : 1\n";

const char* const kObsSlot0 =
    "  Frequency number  : 0\n"
    "  SNR               : 45\n"
    "  LLI               : 1\n"
    "  Code indicator    : 1\n"
    "  Carrier-phase     : 1.23457e+08\n"
    "  Carrier-phase std : 0.004\n"
    "  Pseudorange       : 2.34568e+07\n"
    "  Pseudorang std    : 0.3\n"
    "  Doppler freq.     : -1234.5\n";

void fillSlot0(observation_data_t& o) {
    // The values follow the member order: SNR, LLI, code, phase, phase std, pseudorange,
    // pseudorange std, Doppler. Reordering the members would put them under the wrong labels.
    o.freq[0] = {45, 1, 1, 123456789.25, 0.004, 23456789.5, 0.3, -1234.5f};
}

}  // namespace

TEST(Describe, ObservationWithoutFrequencies) {
    observation_data_t o = sampleObservation();
    o.freq[1].code = 2;  // slot 1 follows an empty slot 0: not printed
    // The closing blank line is printed even when no slot is.
    EXPECT_EQ(describeObs(o), std::string(kObsHeader) + "\n");
}

TEST(Describe, ObservationWithOneAndTwoFrequencies) {
    observation_data_t o = sampleObservation();
    fillSlot0(o);
    EXPECT_EQ(describeObs(o), std::string(kObsHeader) + kObsSlot0 + "\n");

    // With six digits this pseudorange prints the same as that of slot 0, so the other values have
    // to tell the two blocks apart.
    o.freq[1] = {38, 0, 2, -42.5, 0.01, 23456790, 0.6, 12.25f};
    EXPECT_EQ(describeObs(o), std::string(kObsHeader) + kObsSlot0 +
                                  "  Frequency number  : 1\n"
                                  "  SNR               : 38\n"
                                  "  LLI               : 0\n"
                                  "  Code indicator    : 2\n"
                                  "  Carrier-phase     : -42.5\n"
                                  "  Carrier-phase std : 0.01\n"
                                  "  Pseudorange       : 2.34568e+07\n"
                                  "  Pseudorang std    : 0.6\n"
                                  "  Doppler freq.     : 12.25\n"
                                  "\n");
}
