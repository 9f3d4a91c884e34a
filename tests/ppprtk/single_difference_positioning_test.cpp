// Single-difference code positioning: pairing of the two buffers, screening, the iteration
// against real broadcast geometry and numpy's least squares, error statistics, threads.
#include "ppprtk/single_difference_positioning.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/captured_output.h"
#include "gnss/broadcast_orbit.h"
#include "gnss/rinex_nav.h"
#include "numeric/inverse.h"
#include "ppprtk/single_difference_positioning_impl.h"
#include "rtklib_reference.h"

using corvane_test::capture;
// The suite also runs under the legacy engine's steps (tests/legacy includes this file with the
// define set); their reference test reads the x coordinate alone.
#ifdef CORVANE_LEGACY_SINGLE_DIFFERENCE_STEPS
using pnt::v1::SingleDifferencePositioning;
constexpr bool kReferenceByXAlone = true;
#else
using pnt::v2::SingleDifferencePositioning;
constexpr bool kReferenceByXAlone = false;
#endif

namespace {

constexpr double kC = 299792458.0;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const char* const kTimeMessage = "SingleDifferencePositioning::trySolve:: time not matched\n";
const char* const kNumStats = "SingleDifferencePositioning::solve : numStats<4\n";
const char* const kNoStation = "SingleDifferencePositioning::solve : no station position\n";

double distance(const double* a, const double* b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

// An ECEF position offset from ref by east/north/up metres (RTKLIB's geodesy).
void offsetEnu(const double ref[3], double e, double n, double u, double out[3]) {
    double llh[3];
    rtk_ecef2pos(ref, llh);
    const double enu[3] = {e, n, u};
    double d[3];
    rtk_enu2ecef(llh, enu, d);
    for (int j = 0; j < 3; ++j) out[j] = ref[j] + d[j];
}

// One satellite state as a record carries it.
struct Sat {
    int prn;
    double pos[3];  // m, ECEF
    double clk;     // m, satellite clock correction
};

// A receiver epoch whose L1 pseudoranges are the Euclidean ranges from rcv plus the receiver clock
// minus the satellite clock; observation slot i and state entry i hold sats[i].
_gps_data makeEpoch(double tow, const double rcv[3], double clock, const std::vector<Sat>& sats) {
    _gps_data d;
    d.week = 2155;
    d.tow = tow;
    d.posValid = true;
    for (int j = 0; j < 3; ++j) d.pos[j] = rcv[j];
    d.obs.week = d.svnav.week = 2155;
    d.obs.tow = d.svnav.tow = tow;
    for (const Sat& s : sats) {
        gnss_obs_sat_t& o = d.obs.next();
        o.sat = s.prn - 1;
        o.prn = s.prn;
        o.freq[0].pr = distance(s.pos, rcv) + clock - s.clk;
        gnss_svnav_t& n = d.svnav.next();
        n.prn = s.prn;
        n.sat = s.prn - 1;
        n.x = s.pos[0];
        n.y = s.pos[1];
        n.z = s.pos[2];
        n.clk = s.clk;
    }
    return d;
}

// ---- reference pairs made by tests/ppprtk/tools/make_single_difference_references.py ----

struct SatPair {
    int prn = 0;
    double rs[5];  // station record: x, y, z, clk, pr (m)
    double rv[5];  // rover record: x, y, z, clk, pr (m)
};

struct ReferenceCase {
    std::string name;
    double tow = 0;
    double station[3], rover[3];  // m, ECEF
    double stationClock = 0, roverClock = 0, sigma = 0;
    std::vector<SatPair> sats;
    double expect[4];  // numpy's solution: x, y, z, clock (m)
    int updates = 0;
};

std::vector<ReferenceCase> loadReferenceCases() {
    std::ifstream in(std::string(CORVANE_TEST_DATA) + "/single_difference_lstsq.txt");
    std::vector<ReferenceCase> cases;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string tag;
        s >> tag;
        if (tag == "case") {
            ReferenceCase c;
            s >> c.name >> c.tow;
            for (double& v : c.station) s >> v;
            for (double& v : c.rover) s >> v;
            s >> c.stationClock >> c.roverClock >> c.sigma;
            cases.push_back(c);
        } else if (tag == "sat") {
            SatPair p;
            s >> p.prn;
            for (double& v : p.rs) s >> v;
            for (double& v : p.rv) s >> v;
            cases.back().sats.push_back(p);
        } else if (tag == "expect") {
            for (double& v : cases.back().expect) s >> v;
            s >> cases.back().updates;
        }
        if (!tag.empty() && tag[0] != '#' && !s) ADD_FAILURE() << "unreadable line: " << line;
    }
    return cases;
}

// The station (rover = false) or rover record of a reference case, its pseudoranges as given.
_gps_data referenceEpoch(const ReferenceCase& c, bool rover) {
    _gps_data d;
    d.week = 2155;
    d.tow = c.tow;
    d.posValid = true;
    for (int j = 0; j < 3; ++j) d.pos[j] = rover ? 0.0 : c.station[j];
    for (const SatPair& p : c.sats) {
        const double* v = rover ? p.rv : p.rs;
        gnss_obs_sat_t& o = d.obs.next();
        o.sat = p.prn - 1;
        o.prn = p.prn;
        o.freq[0].pr = v[4];
        gnss_svnav_t& n = d.svnav.next();
        n.prn = p.prn;
        n.sat = p.prn - 1;
        n.x = v[0];
        n.y = v[1];
        n.z = v[2];
        n.clk = v[3];
    }
    return d;
}

// ---- a fixed geometry for the behavioural cases: the satellites of the first reference case ----

class Scene {
  public:
    Scene() {
        const std::vector<ReferenceCase> cases = loadReferenceCases();
        if (cases.empty()) {
            ADD_FAILURE() << "no reference cases in " << CORVANE_TEST_DATA;
            return;
        }
        const ReferenceCase& c = cases.front();
        for (int j = 0; j < 3; ++j) {
            station[j] = c.station[j];
            rover[j] = c.rover[j];
        }
        for (const SatPair& p : c.sats) sats.push_back({p.prn, {p.rs[0], p.rs[1], p.rs[2]}, p.rs[3]});
    }

    // The rover moves 10 m east-west per second and the station clock runs 100 m per second, so
    // that the solution tells which two epochs were paired.
    void roverAt(double tow, double out[3]) const {
        for (int j = 0; j < 3; ++j) out[j] = rover[j];
        out[0] += 10.0 * (tow - 100.0);
    }
    static double stationClock(double tow) { return 100.0 * tow; }
    static constexpr double kRoverClock = -42.0;

    _gps_data stationEpoch(double tow) const { return stationEpoch(tow, sats); }
    _gps_data stationEpoch(double tow, const std::vector<Sat>& s) const {
        return makeEpoch(tow, station, stationClock(tow), s);
    }
    _gps_data roverEpoch(double tow) const { return roverEpoch(tow, sats); }
    _gps_data roverEpoch(double tow, const std::vector<Sat>& s) const {
        double r[3];
        roverAt(tow, r);
        return makeEpoch(tow, r, kRoverClock, s);
    }
    std::vector<Sat> first(size_t n) const { return {sats.begin(), sats.begin() + n}; }

    double station[3] = {0, 0, 0};
    double rover[3] = {0, 0, 0};
    std::vector<Sat> sats;
};

// True when the last solution is the rover epoch at roverTow against the station epoch at stationTow.
::testing::AssertionResult solvedPair(const SingleDifferencePositioning& sd, const Scene& scene,
                                      double roverTow, double stationTow) {
    double r[3];
    scene.roverAt(roverTow, r);
    const double clock = Scene::kRoverClock - Scene::stationClock(stationTow);
    const double dp = distance(sd.m_pos, r);
    if (dp < 1e-6 && std::fabs(sd.m_clock - clock) < 1e-6) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "position off by " << dp << " m, clock " << sd.m_clock << " instead of " << clock;
}

size_t stationSize(SingleDifferencePositioning& sd) {
    std::lock_guard<std::recursive_mutex> lock(sd.m_mutex);
    return sd.m_rsBuffer.size();
}
size_t roverSize(SingleDifferencePositioning& sd) {
    std::lock_guard<std::recursive_mutex> lock(sd.m_mutex);
    return sd.m_roverBuffer.size();
}

// ---- pairing -------------------------------------------------------------------------------

struct PairingCase {
    const char* what;
    std::vector<double> station, rover;  // s, times of week of the queued epochs, oldest first
    bool result;
    double pairedRover, pairedStation;  // s, the pair solved when result is true
    std::vector<double> stationLeft, roverLeft;
    std::string out;  // standard output
};

TEST(SingleDifferencePairing, CasesTable) {
    const std::string rs = "  rs first tow: ";
    const std::string rv = "  rv first tow: ";
    const PairingCase cases[] = {
        {"equal times", {100}, {100}, true, 100, 100, {}, {}, ""},
        {"older station epoch dropped",
         {100, 101, 102},
         {101},
         true,
         101,
         101,
         {102},
         {},
         kTimeMessage + rs + "100" + rv + "101\n"},
        {"older rover epoch dropped",
         {101},
         {100, 101, 102},
         true,
         101,
         101,
         {},
         {102},
         kTimeMessage + rs + "101" + rv + "100\n"},
        {"rover buffer wholly older: cleared",
         {100, 101},
         {98, 99},
         false,
         0,
         0,
         {100, 101},
         {},
         kTimeMessage + rs + "100" + rv + "98\n"},
        {"station buffer wholly older: cleared",
         {98, 99},
         {100},
         false,
         0,
         0,
         {},
         {100},
         kTimeMessage + rs + "98" + rv + "100\n"},
        {"no equal time: the two oldest paired",
         {100},
         {99.5, 100.5},
         true,
         99.5,
         100,
         {},
         {100.5},
         kTimeMessage + rs + "100" + rv + "99.5\n"},
        {"no station epoch", {}, {100}, false, 0, 0, {}, {100}, ""},
        {"no rover epoch", {100}, {}, false, 0, 0, {100}, {}, ""},
    };
    const Scene scene;
    for (const PairingCase& c : cases) {
        SCOPED_TRACE(c.what);
        SingleDifferencePositioning sd(false);
        for (double t : c.station) {
            const _gps_data e = scene.stationEpoch(t);
            ASSERT_TRUE(sd.addRSBuffer(&e));
        }
        for (double t : c.rover) {
            const _gps_data e = scene.roverEpoch(t);
            ASSERT_TRUE(sd.addRoverBuffer(&e));  // no auto-solve: only queued
        }
        const corvane_test::Captured got = capture([&] { return sd.trySolve(); });
        EXPECT_EQ(got.ok, c.result);
        EXPECT_EQ(got.out, c.out);
        EXPECT_EQ(got.err, "");
        if (c.result) {
            EXPECT_TRUE(solvedPair(sd, scene, c.pairedRover, c.pairedStation));
        }
        std::vector<double> left;
        for (const _gps_data& e : sd.m_rsBuffer) left.push_back(e.tow);
        EXPECT_EQ(left, c.stationLeft);
        left.clear();
        for (const _gps_data& e : sd.m_roverBuffer) left.push_back(e.tow);
        EXPECT_EQ(left, c.roverLeft);
    }
}

TEST(SingleDifferencePairing, QueuingWithoutAutoSolveOnlyQueues) {
    const Scene scene;
    SingleDifferencePositioning sd(false);
    const _gps_data s = scene.stationEpoch(100), r = scene.roverEpoch(100);
    const corvane_test::Captured got = capture([&] { return sd.addRSBuffer(&s) && sd.addRoverBuffer(&r); });
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(got.out + got.err, "");
    EXPECT_EQ(stationSize(sd), 1u);
    EXPECT_EQ(roverSize(sd), 1u);
    EXPECT_EQ(sd.m_pos[0], 0.0);
    EXPECT_FALSE(sd.addRSBuffer(nullptr));
    EXPECT_FALSE(sd.addRoverBuffer(nullptr));
}

TEST(SingleDifferencePairing, AutoSolveSolvesOnTheRoverEpoch) {
    const Scene scene;
    SingleDifferencePositioning sd(true);
    const _gps_data s = scene.stationEpoch(100), r = scene.roverEpoch(100), later = scene.roverEpoch(101);
    EXPECT_TRUE(sd.addRSBuffer(&s));  // never solves
    EXPECT_EQ(roverSize(sd), 0u);
    EXPECT_TRUE(sd.addRoverBuffer(&r));
    EXPECT_TRUE(solvedPair(sd, scene, 100, 100));
    EXPECT_EQ(stationSize(sd), 0u);
    EXPECT_EQ(roverSize(sd), 0u);
    // no station epoch to pair with: the result of the pairing, the epoch stays queued
    EXPECT_FALSE(sd.addRoverBuffer(&later));
    EXPECT_EQ(roverSize(sd), 1u);
}

TEST(SingleDifferencePairing, ThreeCommonSatellitesAreRefused) {
    const Scene scene;
    ASSERT_GE(scene.sats.size(), 6u);
    SingleDifferencePositioning sd(false);
    // station sees satellites 0..4, rover 2..5: three in common
    const std::vector<Sat> stationSats(scene.sats.begin(), scene.sats.begin() + 5);
    const std::vector<Sat> roverSats(scene.sats.begin() + 2, scene.sats.begin() + 6);
    const _gps_data s = scene.stationEpoch(100, stationSats), r = scene.roverEpoch(100, roverSats);
    sd.addRSBuffer(&s);
    sd.addRoverBuffer(&r);
    const corvane_test::Captured got = capture([&] { return sd.trySolve(); });
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.err, "too small common sv = 3\n");
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(stationSize(sd), 0u);  // the pair is gone
    EXPECT_EQ(roverSize(sd), 0u);
}

TEST(SingleDifferencePairing, CommonSatellitesInDifferentOrders) {
    // the station lists the satellites in reverse order and has two the rover lacks
    const Scene scene;
    std::vector<Sat> stationSats(scene.sats.rbegin(), scene.sats.rend());
    Sat extra = scene.sats[0];
    extra.prn = 32;
    stationSats.insert(stationSats.begin() + 1, extra);
    const std::vector<Sat> roverSats(scene.sats.begin() + 1, scene.sats.end());
    SingleDifferencePositioning sd(false);
    const _gps_data s = scene.stationEpoch(100, stationSats), r = scene.roverEpoch(100, roverSats);
    sd.addRSBuffer(&s);
    sd.addRoverBuffer(&r);
    EXPECT_TRUE(sd.trySolve());
    EXPECT_TRUE(solvedPair(sd, scene, 100, 100));
}

// ---- screening of one pair ------------------------------------------------------------------

struct ScreeningCase {
    const char* what;
    int roverSat, stationSat;  // entry changed in the rover / station record, -1 none
    int coordinate;            // 0..2 a position coordinate, 3 the clock, 4 the pseudorange
    double value;
    size_t satellites;  // satellites of both records
    bool result;
    std::string out;
};

void setValue(_gps_data& d, int entry, int coordinate, double value) {
    gnss_svnav_t& n = d.svnav.data[entry];
    double* fields[5] = {&n.x, &n.y, &n.z, &n.clk, &d.obs.data[entry].freq[0].pr};
    *fields[coordinate] = value;
}

TEST(SingleDifferenceSolve, ScreeningTable) {
    const double inf = std::numeric_limits<double>::infinity();
    const ScreeningCase cases[] = {
        {"clean", -1, -1, 0, 0, 6, true, ""},
        {"rover satellite x NaN: left out", 2, -1, 0, kNaN, 6, true, "rv pos nan\n"},
        {"rover satellite z NaN: left out", 2, -1, 2, kNaN, 6, true, "rv pos nan\n"},
        {"station satellite y NaN: left out", -1, 4, 1, kNaN, 6, true, "rs pos nan\n"},
        {"rover clock NaN: reported, still used", 1, -1, 3, kNaN, 6, true, "rv clk nan\n"},
        {"station clock NaN: reported, still used", -1, 1, 3, kNaN, 6, true, "rs clk nan\n"},
        {"NaN position leaves 4", 0, -1, 0, kNaN, 5, true, "rv pos nan\n"},
        {"NaN position leaves 3", 0, -1, 1, kNaN, 4, false, std::string("rv pos nan\n") + kNumStats},
        {"NaN rover clock leaves 3", 3, -1, 3, kNaN, 4, false, std::string("rv clk nan\n") + kNumStats},
        {"three satellites", -1, -1, 0, 0, 3, false, kNumStats},
        {"NaN rover pseudorange: no finite step", 1, -1, 4, kNaN, 6, false, ""},
        {"infinite station pseudorange: no finite step", -1, 2, 4, inf, 6, false, ""},
    };
    const Scene scene;
    const double previous[3] = {1, 2, 3};
    for (const ScreeningCase& c : cases) {
        SCOPED_TRACE(c.what);
        SingleDifferencePositioning sd(false);
        for (int j = 0; j < 3; ++j) sd.m_pos[j] = previous[j];
        sd.m_clock = 7;
        _gps_data s = scene.stationEpoch(100, scene.first(c.satellites));
        _gps_data r = scene.roverEpoch(100, scene.first(c.satellites));
        if (c.roverSat >= 0) setValue(r, c.roverSat, c.coordinate, c.value);
        if (c.stationSat >= 0) setValue(s, c.stationSat, c.coordinate, c.value);
        const corvane_test::Captured got = capture([&] { return sd.solve(&r, &s); });
        EXPECT_EQ(got.ok, c.result);
        EXPECT_EQ(got.out, c.out);
        EXPECT_EQ(got.err, "");
        if (c.result) {
            EXPECT_TRUE(solvedPair(sd, scene, 100, 100));
        } else {  // the previous solution stays
            for (int j = 0; j < 3; ++j) EXPECT_EQ(sd.m_pos[j], previous[j]);
            EXPECT_EQ(sd.m_clock, 7);
        }
    }
}

TEST(SingleDifferenceSolve, EachReportOncePerCall) {
    const Scene scene;
    _gps_data s = scene.stationEpoch(100), r = scene.roverEpoch(100);
    for (int e : {0, 3}) {
        r.svnav.data[e].x = kNaN;
        r.svnav.data[e].clk = kNaN;
        s.svnav.data[e + 1].clk = kNaN;
    }
    SingleDifferencePositioning sd(false);
    const corvane_test::Captured got = capture([&] { return sd.solve(&r, &s); });
    EXPECT_TRUE(got.ok);  // 8 satellites, 2 left out
    EXPECT_EQ(got.out, "rv clk nan\nrv pos nan\nrs clk nan\n");
}

TEST(SingleDifferenceSolve, SatelliteMissingFromTheStationIsLeftOut) {
    const Scene scene;
    const std::vector<Sat> stationSats(scene.sats.begin() + 1, scene.sats.end());
    _gps_data s = scene.stationEpoch(100, stationSats), r = scene.roverEpoch(100);
    SingleDifferencePositioning sd(false);
    const corvane_test::Captured got = capture([&] { return sd.solve(&r, &s); });
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(got.out + got.err, "");
    EXPECT_TRUE(solvedPair(sd, scene, 100, 100));
}

TEST(SingleDifferenceSolve, StationPositionRequired) {
    const Scene scene;
    const double positions[][3] = {
        {0, 0, 0}, {kNaN, scene.station[1], scene.station[2]}, {scene.station[0], scene.station[1], kNaN}};
    for (const auto& p : positions) {
        _gps_data s = scene.stationEpoch(100), r = scene.roverEpoch(100);
        for (int j = 0; j < 3; ++j) s.pos[j] = p[j];
        SingleDifferencePositioning sd(false);
        sd.m_pos[0] = 5;
        // through the pairing as well: the pair is refused there too
        sd.addRSBuffer(&s);
        sd.addRoverBuffer(&r);
        const corvane_test::Captured got = capture([&] { return sd.trySolve(); });
        EXPECT_FALSE(got.ok);
        EXPECT_EQ(got.out, kNoStation);
        EXPECT_EQ(got.err, "");
        EXPECT_EQ(sd.m_pos[0], 5);
    }
}

TEST(SingleDifferenceSolve, SingularGeometryKeepsThePreviousSolution) {
    // every satellite at the same place: the normal matrix has rank 2
    Scene scene;
    for (Sat& s : scene.sats)
        s = {s.prn, {scene.sats[0].pos[0], scene.sats[0].pos[1], scene.sats[0].pos[2]}, 0};
    _gps_data s = scene.stationEpoch(100), r = scene.roverEpoch(100);
    SingleDifferencePositioning sd(false);
    sd.m_pos[1] = 9;
    const corvane_test::Captured got = capture([&] { return sd.solve(&r, &s); });
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(sd.m_pos[1], 9);
}

TEST(SingleDifferenceSolve, GeodeticPositionOfTheSolution) {
    const Scene scene;
    _gps_data s = scene.stationEpoch(100), r = scene.roverEpoch(100);
    SingleDifferencePositioning sd(false);
    ASSERT_TRUE(sd.solve(&r, &s));
    double llh[3];
    rtk_ecef2pos(sd.m_pos, llh);
    EXPECT_NEAR(sd.m_llh[0], llh[0] * 180 / M_PI, 1e-9);
    EXPECT_NEAR(sd.m_llh[1], llh[1] * 180 / M_PI, 1e-9);
    EXPECT_NEAR(sd.m_llh[2], llh[2], 1e-4);
}

// ---- the iteration on real geometry -----------------------------------------------------------

// Broadcast states of brdc1180.21n evaluated by this library at each receiver's transmission time,
// Euclidean ranges plus receiver clocks minus satellite clocks: the rover 10 km from the station
// comes out exact.
TEST(SingleDifferenceSolve, NoiseFreeBroadcastPairGivesTheRover) {
    const std::string path = std::string(CORVANE_SHARED_DATA) + "/rinex/brdc1180.21n";
    rinex::NAVReader nav;
    ASSERT_TRUE(nav.open(path)) << "missing " << path;
    nav.load(false);
    const _gnss_ephemeris store = nav.ephem2db(0, 0);

    const double station[3] = {-3027298.402, 4103289.187, 3818547.015};
    double rover[3];
    offsetEnu(station, -8000, 6000, -12, rover);
    ASSERT_NEAR(distance(station, rover), 10000.0, 0.01);
    double llh[3];
    rtk_ecef2pos(station, llh);
    const double stationClock = -2.5e4, roverClock = 3.75e3;  // m

    for (double tow : {259230.0, 280000.0, 302400.0, 345570.0}) {
        SCOPED_TRACE(tow);
        std::vector<Sat> rs, rv;
        for (int prn = 1; prn <= 32; ++prn) {
            const gnss_ephemeris_t* eph = findcloset(store, 2155, tow, prn);
            if (eph == nullptr || eph->health != 0) continue;
            Sat at[2] = {{prn, {0, 0, 0}, 0}, {prn, {0, 0, 0}, 0}};
            const double* rcv[2] = {station, rover};
            for (int k = 0; k < 2; ++k) {
                double tau = 0.075;
                for (int it = 0; it < 5; ++it) {
                    svpeph(tow - tau, *eph, tau, at[k].pos);
                    tau = distance(at[k].pos, rcv[k]) / kC;
                }
                at[k].clk = svcbeph(tow - tau, *eph);
            }
            double e[3], azel[2];
            rtk_geodist(at[0].pos, station, e);
            if (rtk_satazel(llh, e, azel) < 10 * M_PI / 180) continue;
            rs.push_back(at[0]);
            rv.push_back(at[1]);
        }
        ASSERT_GE(rs.size(), 6u);
        const _gps_data s = makeEpoch(tow, station, stationClock, rs),
                        r = makeEpoch(tow, rover, roverClock, rv);
        SingleDifferencePositioning sd(false);
        sd.addRSBuffer(&s);
        sd.addRoverBuffer(&r);
        const corvane_test::Captured got = capture([&] { return sd.trySolve(); });
        ASSERT_TRUE(got.ok);
        EXPECT_EQ(got.out + got.err, "");
        EXPECT_LT(distance(sd.m_pos, rover), 1e-6);
        EXPECT_NEAR(sd.m_clock, roverClock - stationClock, 1e-6);
    }
}

// The same iteration done by numpy.linalg.lstsq on the same numbers (noise-free and with 0.3 m of
// pseudorange noise), from tests/ppprtk/tools/make_single_difference_references.py.
TEST(SingleDifferenceSolve, EqualsNumpyLeastSquares) {
    const std::vector<ReferenceCase> cases = loadReferenceCases();
    ASSERT_EQ(cases.size(), 4u);
    for (const ReferenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GE(c.sats.size(), 6u);
        const _gps_data s = referenceEpoch(c, false), r = referenceEpoch(c, true);
        SingleDifferencePositioning sd(false);
        sd.addRSBuffer(&s);
        sd.addRoverBuffer(&r);
        const corvane_test::Captured got = capture([&] { return sd.trySolve(); });
        ASSERT_TRUE(got.ok);
        EXPECT_EQ(got.out + got.err, "");
        EXPECT_LT(distance(sd.m_pos, c.expect), 1e-6);
        EXPECT_NEAR(sd.m_clock, c.expect[3], 1e-6);
        if (c.sigma == 0) {
            EXPECT_LT(distance(sd.m_pos, c.rover), 1e-6);
            EXPECT_NEAR(sd.m_clock, c.roverClock - c.stationClock, 1e-6);
        } else {
            // the noise moves the solution by decimetres, not more
            EXPECT_GT(distance(sd.m_pos, c.rover), 1e-3);
            EXPECT_LT(distance(sd.m_pos, c.rover), 5.0);
        }
    }
}

// ---- error statistics against a reference position ----------------------------------------------

TEST(SingleDifferenceMetric, MseLineEvery500Solutions) {
    const Scene scene;
    const _gps_data s = scene.stationEpoch(100), r = scene.roverEpoch(100);
    double truth[3], reference[3];
    scene.roverAt(100, truth);
    offsetEnu(truth, 0, 0, 40, reference);  // 40 m above the rover

    SingleDifferencePositioning sd(false);
    sd.setReferencePosition(reference);
    const std::regex mse(R"(MSE:: (\d+) samples, horizontal : (\S+), height: (\S+))");
    std::vector<std::string> lines;
    const corvane_test::Captured got = capture([&] {
        for (int k = 0; k < 1001; ++k) {
            if (!sd.solve(&r, &s)) return false;
        }
        return true;
    });
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.err, "");
    std::istringstream in(got.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u) << got.out;
    const char* const counts[] = {"500", "1000"};
    for (int k = 0; k < 2; ++k) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[k], m, mse)) << lines[k];
        EXPECT_EQ(m[1].str(), counts[k]);
        EXPECT_LT(std::stod(m[2].str()), 1e-6);          // straight above: no horizontal error
        EXPECT_NEAR(std::stod(m[3].str()), 40.0, 1e-4);  // six significant digits
    }
    EXPECT_EQ(sd.m_metric.m_samples, 1001u);

    // by the vec3_t form, as a set reference
    SingleDifferencePositioning byVector(false);
    byVector.setReferencePosition(vec3_t<double>{reference[0], reference[1], reference[2]});
    ASSERT_TRUE(byVector.solve(&r, &s));
    EXPECT_EQ(byVector.m_metric.m_samples, 1u);
}

TEST(SingleDifferenceMetric, ReferenceUnsetOrNaNAccumulatesNothing) {
    const Scene scene;
    const _gps_data s = scene.stationEpoch(100), r = scene.roverEpoch(100);
    const double unset[][3] = {{0, 0, 0}, {kNaN, kNaN, kNaN}, {kNaN, 0, 0}};
    for (const auto& ref : unset) {
        SingleDifferencePositioning sd(false);
        sd.setReferencePosition(ref);
        const corvane_test::Captured got = capture([&] {
            for (int k = 0; k < 500; ++k)
                if (!sd.solve(&r, &s)) return false;
            return true;
        });
        EXPECT_TRUE(got.ok);
        EXPECT_EQ(got.out + got.err, "");
        EXPECT_EQ(sd.m_metric.m_samples, 0u);
    }
    // one set coordinate is enough (the x coordinate under the legacy steps)
    SingleDifferencePositioning sd(false);
    const double zOnly[3] = {0, 0, scene.rover[2]};
    sd.setReferencePosition(zOnly);
    ASSERT_TRUE(sd.solve(&r, &s));
    EXPECT_EQ(sd.m_metric.m_samples, kReferenceByXAlone ? 0u : 1u);
}

// ---- replaceable steps ------------------------------------------------------------------------

// Other steps of the same form: the closed-form 4 x 4 inverse and a reference set by its x alone.
struct ClosedFormSteps {
    using Metric = pnt::v2::EvaluationMetric;
    static bool invert(double* N, double* Q) { return la::inv4(N, Q); }
    static bool referenceSet(const vec3_t<double>& ref) { return ref.x != 0 && !std::isnan(ref.x); }
};

TEST(SingleDifferenceSteps, OtherStepsGiveTheSameSolution) {
    const Scene scene;
    const _gps_data s = scene.stationEpoch(100), r = scene.roverEpoch(100);
    pnt::v2::BasicSingleDifferencePositioning<ClosedFormSteps> sd(false);
    const double yzOnly[3] = {0, scene.rover[1], scene.rover[2]};
    sd.setReferencePosition(yzOnly);
    const corvane_test::Captured got = capture([&] { return sd.solve(&r, &s); });
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.out + got.err, "");
    double truth[3];
    scene.roverAt(100, truth);
    EXPECT_LT(distance(sd.m_pos, truth), 1e-6);
    EXPECT_EQ(sd.m_metric.m_samples, 0u);  // these steps look at x alone
    sd.setReferencePosition(truth);
    ASSERT_TRUE(sd.solve(&r, &s));
    EXPECT_EQ(sd.m_metric.m_samples, 1u);
}

// ---- threads --------------------------------------------------------------------------------

// Station and rover epochs arrive on two threads while a third pairs and solves (run it under the
// tsan preset to have ThreadSanitizer watch the buffers and the lock).
TEST(SingleDifferenceThreads, TwoFeedersAndASolver) {
    constexpr int kEpochs = 200;
    const Scene scene;
    std::vector<_gps_data> stations, rovers;
    for (int k = 0; k < kEpochs; ++k) {
        stations.push_back(scene.stationEpoch(100 + k));
        rovers.push_back(scene.roverEpoch(100 + k));
    }
    SingleDifferencePositioning sd(false);
    std::atomic<int> fed{0};
    testing::internal::CaptureStdout();
    std::thread stationFeeder([&] {
        for (const _gps_data& e : stations) sd.addRSBuffer(&e);
        ++fed;
    });
    std::thread roverFeeder([&] {
        for (const _gps_data& e : rovers) sd.addRoverBuffer(&e);
        ++fed;
    });
    int solved = 0, wrong = 0;
    std::thread solver([&] {
        // the k-th pair solved is the pair at 100 + k: both feeders add every time in order
        while (true) {
            if (sd.trySolve()) {
                if (!solvedPair(sd, scene, 100 + solved, 100 + solved)) ++wrong;
                ++solved;
                continue;
            }
            if (fed.load() == 2 && stationSize(sd) == 0 && roverSize(sd) == 0) break;
            std::this_thread::yield();
        }
    });
    stationFeeder.join();
    roverFeeder.join();
    solver.join();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(solved, kEpochs);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(out, "");
}

// Epochs of both receivers added from two threads with auto-solve: every solve runs under the lock
// taken by the rover's thread.
TEST(SingleDifferenceThreads, AutoSolveFromTheRoverThread) {
    constexpr int kEpochs = 100;
    const Scene scene;
    std::vector<_gps_data> stations, rovers;
    for (int k = 0; k < kEpochs; ++k) {
        stations.push_back(scene.stationEpoch(100 + k));
        rovers.push_back(scene.roverEpoch(100 + k));
    }
    SingleDifferencePositioning sd(true);
    int solved = 0;
    testing::internal::CaptureStdout();
    std::thread stationFeeder([&] {
        for (const _gps_data& e : stations) sd.addRSBuffer(&e);
    });
    std::thread roverFeeder([&] {
        for (const _gps_data& e : rovers)
            if (sd.addRoverBuffer(&e)) ++solved;
    });
    stationFeeder.join();
    roverFeeder.join();
    // rover epochs that came before their station epoch wait in the buffer; solve them now
    while (sd.trySolve()) ++solved;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(solved, kEpochs);
    EXPECT_EQ(stationSize(sd), 0u);
    EXPECT_EQ(roverSize(sd), 0u);
    EXPECT_EQ(out, "");
}

}  // namespace
