// Protection levels: rotation matrices, the local frame against RTKLIB's xyz2enu, and the levels
// against numpy's evaluation of RTCA DO-229's semi-major axis of the horizontal error ellipse.
#include "ppprtk/protection_level.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "matrix_reader.h"
#include "numeric/ndarray.h"
#include "rtklib_reference.h"

namespace {

using pnt::v2::PNTSPPSolver;
using pnt::v2::ProtectionLevel;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::map<std::string, ndarray<double>> readReference() {
    return ppprtk_test::readMatrices(std::string(CORVANE_TEST_DATA) + "/estimator_references.txt");
}

TEST(ProtectionLevelRotatem, AxesUnitsAndIdentity) {
    const double s = std::sqrt(0.5);
    struct Case {
        double angle;
        int axis;
        char unit;
        double R[9];
    };
    const Case cases[] = {
        {90, 2, 'd', {0, 1, 0, -1, 0, 0, 0, 0, 1}},
        {90, 1, 'd', {0, 0, -1, 0, 1, 0, 1, 0, 0}},
        {90, 0, 'd', {1, 0, 0, 0, 0, 1, 0, -1, 0}},
        {90, 7, 'd', {1, 0, 0, 0, 0, 1, 0, -1, 0}},  // any other axis: about x
        {M_PI / 4, 2, 'r', {s, s, 0, -s, s, 0, 0, 0, 1}},
        {45, 2, 'x', {s, s, 0, -s, s, 0, 0, 0, 1}},  // anything but 'r' means degrees
        {0, 1, 'r', {1, 0, 0, 0, 1, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        double R[9];
        ProtectionLevel::rotatem(R, c.angle, c.axis, c.unit);
        for (int k = 0; k < 9; ++k) EXPECT_NEAR(R[k], c.R[k], 1e-15) << c.axis << ' ' << c.unit << ' ' << k;
    }
}

// The local frame of the levels: rotatem(pi/2 - lat, x) rotatem(pi/2 + lon, z) against xyz2enu.
TEST(ProtectionLevelRotatem, LocalFrameEqualsRtklibXyz2enu) {
    const double sites[][2] = {{0, 0}, {0.6458, 2.2166}, {-0.7, -1.2}, {1.5, 3.0}, {-1.3, 0.1}};
    for (const auto& site : sites) {
        double Rx[9], Rz[9], R[9] = {};
        ProtectionLevel::rotatem(Rx, 1.5707963267948966 - site[0], 0, 'r');
        ProtectionLevel::rotatem(Rz, 1.5707963267948966 + site[1], 2, 'r');
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k) R[i * 3 + j] += Rx[i * 3 + k] * Rz[k * 3 + j];
        const double pos[3] = {site[0], site[1], 0.0};
        double E[9];
        rtk_xyz2enu(pos, E);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(R[i * 3 + j], E[i + 3 * j], 1e-15) << i << ' ' << j;
    }
    // At latitude 0 and longitude 0: east is ECEF y, north ECEF z, up ECEF x.
    double Rx[9], Rz[9], R[9] = {};
    ProtectionLevel::rotatem(Rx, 1.5707963267948966, 0, 'r');
    ProtectionLevel::rotatem(Rz, 1.5707963267948966, 2, 'r');
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) R[i * 3 + j] += Rx[i * 3 + k] * Rz[k * 3 + j];
    const double want[9] = {0, 1, 0, 0, 0, 1, 1, 0, 0};
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(R[k], want[k], 1e-15) << k;
}

PNTSPPSolver::results_t geometryOf(const std::map<std::string, ndarray<double>>& ref, const std::string& name,
                                   double* sigma, double* bias) {
    PNTSPPSolver::results_t g;
    const ndarray<double>& site = ref.at(name + "_site");
    const ndarray<double>& prn = ref.at(name + "_prn");
    const ndarray<double>& los = ref.at(name + "_los");
    g.llh[0] = site[0];
    g.llh[1] = site[1];
    g.llh[2] = 0;
    g.nsv = prn.size();
    for (int k = 0; k < 32; ++k) sigma[k] = bias[k] = kNaN;
    for (int i = 0; i < g.nsv; ++i) {
        const int p = static_cast<int>(prn[i]);
        g.prn[i] = p;
        for (int c = 0; c < 3; ++c) g.los[p - 1][c] = los(i, c);
        sigma[p - 1] = ref.at(name + "_sigma")[i];
        bias[p - 1] = ref.at(name + "_bias")[i];
    }
    return g;
}

TEST(ProtectionLevelProcess, LevelsEqualNumpySemiMajorAxisFormula) {
    const auto ref = readReference();
    for (const std::string name : {"pl_five", "pl_nine", "pl_twelve"}) {
        double sigma[32], bias[32];
        const PNTSPPSolver::results_t g = geometryOf(ref, name, sigma, bias);
        const ProtectionLevel::levels_t l = ProtectionLevel::process(sigma, bias, &g);
        const ndarray<double>& want = ref.at(name + "_levels");
        EXPECT_NEAR(l.hpl, want[0], 1e-9 * std::abs(want[0])) << name;
        EXPECT_NEAR(l.vpl, want[1], 1e-9 * std::abs(want[1])) << name;
    }
}

TEST(ProtectionLevelProcess, ZeroBiasScalarFormAndNaNCases) {
    const auto ref = readReference();
    double sigma[32], bias[32];
    PNTSPPSolver::results_t g = geometryOf(ref, "pl_nine", sigma, bias);
    // Scalar first value 2: unit weights; second 0: no bias term. Then both levels are 5.16 times
    // the standard deviations of the doubled geometry, and weighting by 2/a scales them by sqrt(a/2).
    const ProtectionLevel::levels_t unit = ProtectionLevel::process(2.0, 0.0, &g);
    const ProtectionLevel::levels_t eight = ProtectionLevel::process(8.0, 0.0, &g);
    EXPECT_NEAR(eight.hpl, 2.0 * unit.hpl, 1e-12);
    EXPECT_NEAR(eight.vpl, 2.0 * unit.vpl, 1e-12);
    // A common bias c over every satellite: beta = sum of (G'G)^-1 G' c 1, added to both levels.
    const ProtectionLevel::levels_t biased = ProtectionLevel::process(2.0, 0.01, &g);
    EXPECT_NEAR(biased.hpl - unit.hpl, biased.vpl - unit.vpl, 1e-12);

    double nanSigma[32], nanBias[32];
    std::copy(sigma, sigma + 32, nanSigma);
    std::copy(bias, bias + 32, nanBias);
    nanSigma[g.prn[3] - 1] = kNaN;
    ProtectionLevel::levels_t l = ProtectionLevel::process(nanSigma, bias, &g);
    EXPECT_TRUE(std::isnan(l.hpl) && std::isnan(l.vpl));
    nanBias[g.prn[0] - 1] = kNaN;
    l = ProtectionLevel::process(sigma, nanBias, &g);
    EXPECT_TRUE(std::isnan(l.hpl) && std::isnan(l.vpl));

    // No satellite, or one line of sight only (singular normal matrix): NaN levels.
    PNTSPPSolver::results_t none = g;
    none.nsv = 0;
    l = ProtectionLevel::process(2.0, 0.0, &none);
    EXPECT_TRUE(std::isnan(l.hpl) && std::isnan(l.vpl));
    PNTSPPSolver::results_t one = g;
    one.nsv = 1;
    l = ProtectionLevel::process(2.0, 0.0, &one);
    EXPECT_TRUE(std::isnan(l.hpl) && std::isnan(l.vpl));
}

}  // namespace
