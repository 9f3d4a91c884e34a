// Cycle-slip detector: ring buffer, slip rules, quadratic prediction against numpy, and a
// geometry-free series with one injected slip.
#include "engine/cycle_slip_detector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace pnt::v2 {
namespace {

constexpr double kLambda1 = 0.19029367279836487;
constexpr double kLambda2 = 0.24421021342456825;

CycleSlipDetector makeDetector() {
    CycleSlipDetector d;
    d.init();
    return d;
}

// Buffer of the detector's window whose elements (oldest first) are the given history followed by
// the newest sample.
CircularBuffer<double> history(const std::vector<double>& older, double newest, long long head = 3) {
    CircularBuffer<double> b;
    b.allocate(static_cast<long long>(older.size()) + 1, kAbsent);
    b.m_head = head % b.m_size;
    for (size_t i = 0; i < older.size(); ++i) b[static_cast<long long>(i)] = older[i];
    b[b.m_size - 1] = newest;
    return b;
}

TEST(CircularBufferTest, ElementsFollowTheHeadAndAssertOutsideTheWindow) {
    CircularBuffer<double> b;
    b.allocate(4, 0.0);
    for (int i = 0; i < 4; ++i) b.m_data[i] = i;
    b.m_head = 2;
    EXPECT_EQ(b[0], 2.0);
    EXPECT_EQ(b[1], 3.0);
    EXPECT_EQ(b[2], 0.0);
    EXPECT_EQ(b[3], 1.0);
    EXPECT_EQ(b[-1], 1.0);  // a negative sum wraps once
    EXPECT_DEATH(b[4], "index<m_size");
}

TEST(CycleSlipDetectorTest, InitAndResetEmptyEveryBufferAndFlag) {
    CycleSlipDetector d = makeDetector();
    for (const auto& b : d.m_buffers) {
        ASSERT_EQ(b.m_size, 10);
        for (double v : b.m_data) EXPECT_TRUE(std::isnan(v));
    }
    double l1[MAXGPS], l2[MAXGPS];
    for (int i = 0; i < MAXGPS; ++i) l1[i] = l2[i] = 1.0;
    d.process(l1, l2);
    d.reset();
    for (int i = 0; i < MAXGPS; ++i) {
        EXPECT_EQ(d.m_flags[i], -1);
        EXPECT_EQ(d.m_buffers[i].m_head, 0);
        for (double v : d.m_buffers[i].m_data) EXPECT_TRUE(std::isnan(v));
    }
    d.dispose();
    EXPECT_EQ(d.process(l1, l2)[0], -1);  // released buffers report no data
}

TEST(CycleSlipDetectorTest, Rules) {
    CycleSlipDetector d = makeDetector();
    const double T1 = d.m_a0 - d.m_a1 * std::exp(-1.0 / d.m_tau);  // last good sample one epoch back
    EXPECT_NEAR(T1, 0.0411058, 1e-7);
    const double nan = kAbsent;
    const std::vector<double> none(9, nan);
    struct Case {
        const char* name;
        std::vector<double> older;
        double newest;
        int flag;
    };
    const Case cases[] = {
        {"no sample", none, nan, -1},
        {"no history", none, 5.0, 1},
        {"one sample within the threshold", {nan, nan, nan, nan, nan, nan, nan, nan, 5.0}, 5.0 + 0.9 * T1, 0},
        {"one sample beyond the threshold", {nan, nan, nan, nan, nan, nan, nan, nan, 5.0}, 5.0 - 1.1 * T1, 1},
        {"error exactly the threshold is a slip", {nan, nan, nan, nan, nan, nan, nan, nan, 0.0}, T1, 1},
        {"gap of two is allowed", {nan, nan, nan, nan, nan, nan, nan, 5.0, nan}, 5.0, 0},
        {"gap of three is a slip", {nan, nan, nan, nan, nan, nan, 5.0, nan, nan}, 5.0, 1},
        // three good samples predict with the last one: a steep ramp ends within T of it
        {"three samples use the last", {nan, nan, nan, nan, nan, nan, 1.0, 2.0, 3.0}, 3.0 + 0.5 * T1, 0},
        // four samples on the same ramp predict 4.0, far from the last value
        {"four samples use the fit", {nan, nan, nan, nan, nan, 0.0, 1.0, 2.0, 3.0}, 4.0, 0},
        {"four samples, last value is a slip", {nan, nan, nan, nan, nan, 0.0, 1.0, 2.0, 3.0}, 3.0, 1},
    };
    for (const Case& c : cases) {
        CircularBuffer<double> b = history(c.older, c.newest);
        EXPECT_EQ(d.checkCycleSlip(b), c.flag) << c.name;
    }
}

TEST(CycleSlipDetectorTest, ThresholdGrowsWithTheAgeOfTheLastGoodSample) {
    CycleSlipDetector d = makeDetector();
    const double nan = kAbsent;
    const double T2 = d.m_a0 - d.m_a1 * std::exp(-2.0 / d.m_tau);
    CircularBuffer<double> within = history({nan, nan, nan, nan, nan, nan, nan, 0.0, nan}, 0.999 * T2);
    CircularBuffer<double> beyond = history({nan, nan, nan, nan, nan, nan, nan, 0.0, nan}, 1.001 * T2);
    EXPECT_EQ(d.checkCycleSlip(within), 0);
    EXPECT_EQ(d.checkCycleSlip(beyond), 1);
}

// Quadratic prediction against numpy's polyfit/polyval: a sample just inside the threshold around
// numpy's prediction is no slip, one just outside is.
TEST(CycleSlipDetectorTest, QuadraticPredictionMatchesNumpy) {
    const std::string path = std::string(CORVANE_TEST_DATA) + "/cycle_slip_predictions.txt";
    std::ifstream in(path);
    ASSERT_TRUE(in) << "missing " << path;
    CycleSlipDetector d = makeDetector();
    std::string line;
    int cases = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream ss(line);
        std::vector<double> older(9);
        std::string word;
        for (double& v : older) {
            ss >> word;
            v = word == "nan" ? kAbsent : std::stod(word);
        }
        double prediction = 0;
        ss >> prediction;
        const double T = d.m_a0 - d.m_a1 * std::exp(-1.0 / d.m_tau);
        for (double sign : {-1.0, 1.0}) {
            CircularBuffer<double> inside = history(older, prediction + sign * (T - 1e-9), cases);
            CircularBuffer<double> outside = history(older, prediction + sign * (T + 1e-9), cases);
            EXPECT_EQ(d.checkCycleSlip(inside), 0) << line;
            EXPECT_EQ(d.checkCycleSlip(outside), 1) << line;
        }
        ++cases;
    }
    EXPECT_EQ(cases, 24);
}

TEST(CycleSlipDetectorTest, CheckListsTheFlaggedPrns) {
    CycleSlipDetector d = makeDetector();
    double l1[MAXGPS], l2[MAXGPS];
    for (int i = 0; i < MAXGPS; ++i) {
        l1[i] = 100.0;
        l2[i] = 103.0;
    }
    d.process(l1, l2);  // first samples: every PRN flags "no history"
    d.process(l1, l2);
    EXPECT_EQ(d.check(nullptr), 0);
    l2[2] += 0.1;
    l2[16] -= 0.1;
    l1[5] = kAbsent;
    const int* flags = d.process(l1, l2);
    int prns[MAXGPS] = {};
    EXPECT_EQ(d.check(prns), 2);
    EXPECT_EQ(prns[0], 3);
    EXPECT_EQ(prns[1], 17);
    EXPECT_EQ(flags[5], -1);
    EXPECT_EQ(flags[0], 0);
}

// A geometry-free series L2 - L1 with a slow quadratic drift (ionosphere) and a jump of one L2
// cycle minus one L1 cycle at epoch 40: only that epoch is flagged; the history restarts after it.
TEST(CycleSlipDetectorTest, GeometryFreeSeriesFlagsOnlyTheInjectedSlip) {
    CycleSlipDetector d = makeDetector();
    double l1[MAXGPS], l2[MAXGPS];
    for (int i = 0; i < MAXGPS; ++i) l1[i] = l2[i] = kAbsent;
    const double jump = kLambda2 - kLambda1;  // 0.0539 m
    for (int t = 0; t < 80; ++t) {
        const double gf = 2.5 + 4e-3 * t + 2e-5 * t * t;
        l1[6] = 2.0e7 + 100.0 * t;
        l2[6] = l1[6] + gf + (t >= 40 ? jump : 0.0);
        const int* flags = d.process(l1, l2);
        const int expected = (t == 0 || t == 40) ? 1 : 0;
        EXPECT_EQ(flags[6], expected) << "epoch " << t;
        EXPECT_EQ(flags[7], -1);
    }
}

}  // namespace
}  // namespace pnt::v2
