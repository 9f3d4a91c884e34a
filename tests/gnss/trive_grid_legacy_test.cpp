// Legacy interpolation of TRIVE grid values and the TECU conversions.
#include "gnss/trive_grid_legacy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Node values that tell every node apart: v[k] = 10 k + 1.
std::vector<double> distinctValues() {
    std::vector<double> v(32);
    for (int k = 0; k < 32; ++k) v[k] = 10.0 * k + 1.0;
    return v;
}

}  // namespace

TEST(TriveGridLegacy, OutsideTheBoxIsZeroAndUncoveredCellsHaveNoValue) {
    const auto v = distinctValues();
    for (char mode : {'n', 't', 'b'}) {
        EXPECT_EQ(interpSSR(32.9, 127.0, v.data(), mode), 0.0);
        EXPECT_EQ(interpSSR(36.0, 132.5, v.data(), mode), 0.0);
        EXPECT_EQ(interpSSR(39.1, 127.0, v.data(), mode), 0.0);
        EXPECT_EQ(interpSSR(36.0, 123.9, v.data(), mode), 0.0);
        // inside the box, outside the 20 cells: south row, north row, east columns, west column
        EXPECT_TRUE(std::isnan(interpSSR(33.5, 126.3, v.data(), mode)));
        EXPECT_TRUE(std::isnan(interpSSR(38.5, 129.0, v.data(), mode)));
        EXPECT_TRUE(std::isnan(interpSSR(37.5, 130.8, v.data(), mode)));
        EXPECT_TRUE(std::isnan(interpSSR(36.0, 124.5, v.data(), mode)));
        EXPECT_TRUE(std::isnan(interpSSR(NAN, 127.0, v.data(), mode)));
        EXPECT_TRUE(std::isnan(interpgrid(33.5, 127.0, v.data(), mode)));
    }
}

TEST(TriveGridLegacy, HandCases) {
    const auto v = distinctValues();
    const double w = (v[28] + 0.29999999999999716 * v[22]) / 1.2999999999999972;
    struct Case {
        double lat, lon;
        char mode;
        double expected;
    };
    const Case cases[] = {
        // a node on the lattice, every mode
        {36.0, 127.0, 'n', v[12]},
        {36.0, 127.0, 't', v[12]},
        {36.0, 127.0, 'b', v[12]},
        // cell 0: centre (bilinear) and the lower triangle
        {34.5, 125.5, 'b', (v[0] + v[1] + v[5] + v[6]) / 4},
        {34.2, 125.7, 't', 0.1 * v[0] + 0.7 * v[1] + 0.2 * v[5]},
        {34.8, 125.7, 't', 0.5 * v[6] + 0.2 * v[1] + 0.3 * v[5]},  // upper triangle
        {34.2, 125.7, 'n', v[1]},
        // cell 4 (no node at 34 N 130 E)
        {34.9, 129.9, 'n', v[10]},
        {34.3, 129.6, 'n', v[4]},
        {34.375, 129.625, 'n', v[10]},
        {34.1, 129.2, 'n', v[4]},
        {34.8, 129.1, 'n', v[9]},
        {34.7, 129.2, 't', 0.5 * v[9] + 0.3 * v[4] + 0.2 * v[10]},
        {34.7, 129.2, 'b', 0.5 * v[9] + 0.3 * v[4] + 0.2 * v[10]},
        {34.2, 129.6, 't', 0.6 * v[4] + 0.4 * v[10]},
        // cell 6 (no node at 36 N 125 E)
        {35.2, 125.6, 't', 0.4 * v[6] + 0.4 * v[5] + 0.2 * v[11]},
        {35.6, 125.2, 'b', 0.6 * v[5] + 0.4 * v[11]},
        {35.52, 125.4, 'n', v[5]},  // missing corner nearest, SW nearer than NE
        {35.7, 125.4, 'n', v[11]},  // missing corner nearest, NE nearer
        {35.8, 125.45, 'n', v[11]},
        {35.1, 125.9, 'n', v[6]},
        // cell 12 (no node at 36 N 125 E)
        {36.8, 125.6, 't', 0.4 * v[16] + 0.4 * v[17] + 0.2 * v[11]},
        {36.3, 125.2, 'b', 0.55 * v[16] + 0.45 * v[11]},
        {36.2, 125.4, 'n', v[11]},
        {36.4, 125.1, 'n', v[16]},
        {36.9, 125.9, 'n', v[17]},
        // cell 18: node 29 off the lattice gives the north-west value
        {37.99, 125.01, 'n', w},
        {37.2, 125.1, 'n', v[16]},
        {37.6, 125.7, 'n', v[22]},
        {37.2, 125.3, 't', 0.5 * v[16] + 0.3 * v[17] + 0.2 * w},
        {37.5, 125.5, 'b', (v[16] + v[17] + v[22] + w) / 4},
        // the north and east edges of the lattice
        {38.0, 127.0, 'b', v[23]},
        {35.0, 130.0, 'n', v[10]},
        {38.0, 130.0, 't', v[26]},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(interpSSR(c.lat, c.lon, v.data(), c.mode), c.expected, 1e-9)
            << c.lat << " " << c.lon << " " << c.mode;
    }
}

TEST(TriveGridLegacy, RegularCellsAgreeWithScipy) {
    std::ifstream in(std::string(CORVANE_TEST_DATA) + "/trive_grid_interp.txt");
    ASSERT_TRUE(in) << "missing golden file trive_grid_interp.txt";
    std::string line;
    std::getline(in, line);  // comment
    std::getline(in, line);
    std::istringstream nodes(line);
    std::vector<double> v(32);
    for (double& x : v) nodes >> x;
    ASSERT_TRUE(nodes);
    int n = 0;
    double lat, lon, bil, nearest;
    while (in >> lat >> lon >> bil >> nearest) {
        EXPECT_NEAR(interpSSR(lat, lon, v.data(), 'b'), bil, 1e-12) << lat << " " << lon;
        EXPECT_EQ(interpSSR(lat, lon, v.data(), 'n'), nearest) << lat << " " << lon;
        ++n;
    }
    EXPECT_EQ(n, 60);
}

TEST(TriveGridLegacy, BilinearOverAQuadrilateral) {
    const double x[4] = {0, 1, 1, 0};
    const double y[4] = {0, 0, 1, 1};
    const double z[4] = {0, 1, 2, 3};
    EXPECT_DOUBLE_EQ(bilinearinterp(x, y, z, 0.25, 0.75), 2.125);
    EXPECT_DOUBLE_EQ(bilinearinterp(0, 1, 1, 0, 0, 0, 1, 1, 0, 1, 2, 3, 0.25, 0.75), 2.125);
    // a general quadrilateral: the value of a bilinear function of (u, v) mapped through its corners
    const double qx[4] = {0, 4, 5, 1};
    const double qy[4] = {0, 1, 4, 3};
    const double qz[4] = {1, 2, 4, 7};
    for (double u : {0.1, 0.5, 0.8}) {
        for (double vv : {0.2, 0.6, 0.9}) {
            const double px = (qx[0] * (1 - vv) + qx[3] * vv) * (1 - u) + (qx[1] * (1 - vv) + qx[2] * vv) * u;
            const double py = (qy[0] * (1 - vv) + qy[3] * vv) * (1 - u) + (qy[1] * (1 - vv) + qy[2] * vv) * u;
            const double pz = (qz[0] * (1 - vv) + qz[3] * vv) * (1 - u) + (qz[1] * (1 - vv) + qz[2] * vv) * u;
            EXPECT_NEAR(bilinearinterp(qx, qy, qz, px, py), pz, 1e-9) << u << " " << vv;
        }
    }
    // a trapezoid whose non-parallel sides make the equation quadratic
    const double tx[4] = {0, 4, 3, 1};
    const double ty[4] = {0, 0, 2, 2};
    const double u = 0.3, vv = 0.7;
    const double px = (tx[0] * (1 - vv) + tx[3] * vv) * (1 - u) + (tx[1] * (1 - vv) + tx[2] * vv) * u;
    const double py = 2 * vv;
    EXPECT_NEAR(bilinearinterp(tx, ty, qz, px, py),
                (qz[0] * (1 - vv) + qz[3] * vv) * (1 - u) + (qz[1] * (1 - vv) + qz[2] * vv) * u, 1e-9);
}

TEST(TriveGridLegacy, TecuConversions) {
    const double f1 = 1575.42e6;
    EXPECT_NEAR(TECU2Meter(1.0), 40.3e16 / (f1 * f1), 1e-16);
    EXPECT_NEAR(meter2TECU(1.0), f1 * f1 / 40.3e16, 1e-14);
    for (double x : {0.0, 1e-3, 12.5, 987.654, -3.0})
        EXPECT_NEAR(meter2TECU(TECU2Meter(x)), x, 1e-12 * (1 + std::fabs(x)));
}
