// WGS-84 geodesy checked against GeographicLib (ellipsoid, geocentric and local frames), Eigen
// (rotations, datum shift) and the EPSG worked example of a position-vector transformation.
#include "gnss/geodesy.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <GeographicLib/Constants.hpp>
#include <GeographicLib/Geocentric.hpp>
#include <GeographicLib/Geodesic.hpp>
#include <cmath>
#include <vector>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180.0;

const GeographicLib::Geocentric& wgs84() { return GeographicLib::Geocentric::WGS84(); }

struct GridPoint {
    double lat, lon, h;  // deg, deg, m
    double xyz[3];       // m, ECEF from GeographicLib
};

// Pole to pole (poles included), all around, from 100 m below the ellipsoid to 20,000 km above.
const std::vector<GridPoint>& grid() {
    static const std::vector<GridPoint> points = [] {
        std::vector<GridPoint> g;
        const double heights[] = {-100, 0, 100, 1e3, 1e4, 1e5, 1e6, 5e6, 1e7, 2e7};
        for (int i = -60; i <= 60; ++i) {
            for (int j = -12; j < 12; ++j) {
                for (double h : heights) {
                    GridPoint p{i * 1.5, j * 15.0 + 0.25, h, {}};
                    wgs84().Forward(p.lat, p.lon, p.h, p.xyz[0], p.xyz[1], p.xyz[2]);
                    g.push_back(p);
                }
            }
        }
        return g;
    }();
    return points;
}

// Angle between two longitudes (rad), wrapped.
double lonDiff(double a, double b) { return std::fabs(std::remainder(a - b, 2.0 * kPi)); }

// Longitude difference on the ground (rad of arc); zero weight at the poles, where it is undefined.
double lonArc(double lonA, double lonB, double latDeg) {
    return lonDiff(lonA, lonB) * std::cos(latDeg * kDeg);
}

struct Bound {
    double maxHeight;  // m, applies up to this height
    double rad;        // latitude and longitude-arc tolerance
    double metres;     // height tolerance
};

}  // namespace

TEST(Geodesy, ConstantsMatchWgs84Ellipsoid) {
    const double a = GeographicLib::Constants::WGS84_a();
    const double f = GeographicLib::Constants::WGS84_f();
    const double e2 = f * (2 - f);
    const double b = a * (1 - f);
    const double ep2 = e2 / (1 - e2);
    struct Case {
        const char* name;
        double value, reference;
    } cases[] = {
        {"a", kWgs84A, a},
        {"e2", kWgs84E2, e2},
        {"e2 of xyz2lla", kWgs84E2Lla, e2},
        {"1-e2", kWgs84OneMinusE2, 1 - e2},
        {"b", kWgs84B, b},
        {"a2", kWgs84A2, a * a},
        {"b2", kWgs84B2, b * b},
        {"e4", kWgs84E4, e2 * e2},
        {"2e4", kWgs84TwoE4, 2 * e2 * e2},
        {"e'2 Newton", kWgs84Ep2Newton, ep2},
        {"e'2 closed form", kWgs84Ep2, ep2},
        {"e2 a", kWgs84E2A, e2 * a},
        {"e'2 b", kWgs84Ep2B, ep2 * b},
        {"54 b2", kWgs84B2x54, 54 * b * b},
        {"e2 (a2-b2)", kWgs84E2A2MinusB2, e2 * (a * a - b * b)},
        {"a2/2", kWgs84A2Half, a * a / 2},
    };
    // The literals carry 14 to 17 significant digits of the ellipsoid.
    for (const Case& c : cases) EXPECT_NEAR(c.value / c.reference, 1.0, 1e-12) << c.name;
    // The digits themselves.
    EXPECT_EQ(kWgs84E2, 0.00669437999014);
    EXPECT_EQ(kWgs84E2Lla, 0.0066943799901414);
    EXPECT_EQ(kWgs84Ep2Newton, 0.0067394967422751);
    EXPECT_EQ(kWgs84Ep2, 0.006739496742281132);
    EXPECT_EQ(kMeanEarthRadius, 6371009.0);
}

TEST(Geodesy, GeodeticToEcefMatchesGeographicLib) {
    double worst = 0;
    for (const GridPoint& p : grid()) {
        const double lla[3] = {p.lat, p.lon, p.h};
        const double llh[3] = {p.lat * kDeg, p.lon * kDeg, p.h};
        double a[3], b[3];
        const double za = lla2xyz(lla, a);
        const double zb = llh2xyz(llh, b);
        EXPECT_EQ(za, a[2]);
        EXPECT_EQ(zb, b[2]);
        for (int i = 0; i < 3; ++i) {
            worst = std::fmax(worst, std::fabs(a[i] - p.xyz[i]));
            worst = std::fmax(worst, std::fabs(b[i] - p.xyz[i]));
        }
    }
    EXPECT_LT(worst, 1e-3);
}

TEST(Geodesy, EcefToGeodeticMatchesGeographicLib) {
    // Closed form and iterative method: 1 mm and 1e-10 rad everywhere. Newton's five fixed steps
    // start at the surface solution and fall short far out; Bowring's single step in xyz2lla
    // likewise: their bounds grow with height.
    struct Method {
        const char* name;
        int method;  // -1: xyz2lla
        std::vector<Bound> bounds;
    } methods[] = {
        {"closed form", LLH_FERRARI, {{2e7, 1e-10, 1e-3}}},
        {"iterative", LLH_ITERATIVE, {{2e7, 1e-10, 1e-3}}},
        {"Newton", LLH_NEWTON, {{1e7, 1e-10, 1e-3}, {2e7, 3e-10, 2.5}}},
        {"xyz2lla", -1, {{1e5, 1e-10, 1e-3}, {1e6, 1e-9, 1e-2}, {2e7, 1e-8, 0.3}}},
    };
    for (const Method& m : methods) {
        for (const GridPoint& p : grid()) {
            double lat, lon, h;
            if (m.method < 0) {
                double lla[3];
                xyz2lla(p.xyz, lla);
                lat = lla[0] * kDeg, lon = lla[1] * kDeg, h = lla[2];
                EXPECT_GE(lla[1], 0.0);
                EXPECT_LE(lla[1], 360.0);
            } else {
                double llh[3];
                xyz2llh(p.xyz, llh, static_cast<llh_method_t>(m.method), 20);
                lat = llh[0], lon = llh[1], h = llh[2];
            }
            const Bound* b = nullptr;
            for (const Bound& c : m.bounds) {
                if (p.h <= c.maxHeight) {
                    b = &c;
                    break;
                }
            }
            ASSERT_NE(b, nullptr);
            EXPECT_NEAR(lat, p.lat * kDeg, b->rad) << m.name << " " << p.lat << " " << p.lon << " " << p.h;
            EXPECT_LE(lonArc(lon, p.lon * kDeg, p.lat), b->rad) << m.name << " " << p.lat << " " << p.lon;
            EXPECT_NEAR(h, p.h, b->metres) << m.name << " " << p.lat << " " << p.lon << " " << p.h;
        }
    }
}

TEST(Geodesy, PolarAxisGivesThePole) {
    // Exactly on the axis the iterative method and the local frame divide by zero, and the closed
    // form's longitude is 0/0; each reports the pole with longitude 0.
    for (double sign : {1.0, -1.0}) {
        const double xyz[3] = {0, 0, sign * (kWgs84B + 250.0)};
        for (llh_method_t m : {LLH_ITERATIVE, LLH_NEWTON, LLH_FERRARI}) {
            double llh[3];
            xyz2llh(xyz, llh, m, 20);
            EXPECT_DOUBLE_EQ(llh[0], sign * kPi / 2) << m;
            EXPECT_EQ(llh[1], 0.0) << m;
            EXPECT_NEAR(llh[2], 250.0, 1e-3) << m;
        }
        double M[9];
        ecef2enum(xyz, M);
        const double up[3] = {0, 0, sign}, north[3] = {-sign, 0, 0}, east[3] = {0, 1, 0};
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(M[i], east[i], 1e-15);
            EXPECT_NEAR(M[3 + i], north[i], 1e-15);
            EXPECT_NEAR(M[6 + i], up[i], 1e-15);
        }
    }
}

TEST(Geodesy, LatitudeIterationStopsOnAbsoluteChange) {
    // North of the equator and far out the first step moves the latitude down; a signed stop test
    // would end there, 1e-6 rad off. Stopping on |change| keeps the frame within 1e-8 rad.
    for (const GridPoint& p : grid()) {
        if (std::fabs(p.lat) == 90) continue;  // east and north at a pole: see PolarAxisGivesThePole
        double M[9];
        ecef2enum(p.xyz, M);
        std::vector<double> G(9);
        double x, y, z;
        wgs84().Forward(p.lat, p.lon, p.h, x, y, z, G);
        // GeographicLib's matrix takes ENU to ECEF: its columns are our rows.
        const double tol = std::fabs(p.h) <= 100 ? 3e-10 : 1e-8;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                EXPECT_NEAR(M[3 * i + j], G[3 * j + i], tol) << p.lat << " " << p.lon << " " << p.h;
            }
        }
    }
}

TEST(Geodesy, LatitudeIterationEndsInsideTheEarth) {
    // Deep inside the earth the fixed-point iteration can oscillate; it must still return.
    const double pos[3] = {-21587.48779963491, -23800.475589066227, 19732.353684292859};
    double M[9];
    ecef2enum(pos, M);
    double enu[3];
    ecef2enu(pos, pos, enu);
    SUCCEED();
}

TEST(Geodesy, LocalFramesMatchGeographicLib) {
    // References on the ground and in orbit; targets anywhere from 1 m to 40,000 km away.
    const double offsets[][3] = {{1, 0, 0}, {0, -350, 20}, {1500, 2500, -900}, {-2e7, 1.5e7, 1e7}};
    for (const GridPoint& ref : grid()) {
        if (ref.h > 1e6 || std::fabs(ref.lat) == 90) continue;
        // GeographicLib's matrix takes ENU to ECEF at the reference: its columns are the axes.
        std::vector<double> G(9);
        double gx, gy, gz;
        wgs84().Forward(ref.lat, ref.lon, ref.h, gx, gy, gz, G);
        for (const auto& o : offsets) {
            const double pos[3] = {ref.xyz[0] + o[0], ref.xyz[1] + o[1], ref.xyz[2] + o[2]};
            double expect[3] = {0, 0, 0};
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) expect[i] += G[3 * j + i] * o[j];
            }
            double enu[3];
            const double up = xyz2enu(pos, ref.xyz, enu);
            EXPECT_EQ(up, enu[2]);
            const double tol = 1e-3 + 1e-10 * std::sqrt(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]);
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(enu[i], expect[i], tol) << ref.lat << " " << ref.lon;

            double back[3];
            enu2xyz(enu, ref.xyz, back);
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], pos[i], 1e-3);

            double llh[3], d[3], enu2[3];
            xyz2llh(ref.xyz, llh, LLH_FERRARI, 20);
            enu2xyz2(enu, llh, d);
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(d[i], o[i], 1e-3);
            xyz2enu2(o, llh[0], llh[1], enu2);
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(enu2[i], enu[i], 1e-3);
        }
    }
}

TEST(Geodesy, EcefToEnuAtThePositionMatchesGeographicLib) {
    // ecef2enu rotates pos - ref at the latitude and longitude of pos (not of ref).
    for (const GridPoint& p : grid()) {
        if (p.h > 1e5 || std::fabs(p.lat) == 90) continue;
        const double ref[3] = {p.xyz[0] - 3000, p.xyz[1] + 12000, p.xyz[2] - 7000};
        std::vector<double> G(9);
        double x, y, z;
        wgs84().Forward(p.lat, p.lon, p.h, x, y, z, G);
        const double d[3] = {3000, -12000, 7000};
        double enu[3];
        const double up = ecef2enu(p.xyz, ref, enu);
        EXPECT_EQ(up, enu[2]);
        for (int i = 0; i < 3; ++i) {
            double expect = 0;
            for (int j = 0; j < 3; ++j) expect += G[3 * j + i] * d[j];
            EXPECT_NEAR(enu[i], expect, 1e-3) << p.lat << " " << p.lon << " " << p.h;
        }
    }
}

TEST(Geodesy, ElevationAndAzimuthMatchGeographicLib) {
    const double sats[][3] = {{15600e3, 7540e3, 20140e3},  {18760e3, 2750e3, 18610e3},
                              {17610e3, 14630e3, 13480e3}, {19170e3, 610e3, 18390e3},
                              {-2e7, -1e7, 1e7},           {1e6, -2.6e7, -3e6}};
    for (const GridPoint& rcv : grid()) {
        if (rcv.h > 1e4) continue;
        std::vector<double> G(9);
        double x, y, z;
        wgs84().Forward(rcv.lat, rcv.lon, rcv.h, x, y, z, G);
        for (const auto& s : sats) {
            const double d[3] = {s[0] - rcv.xyz[0], s[1] - rcv.xyz[1], s[2] - rcv.xyz[2]};
            double enu[3] = {0, 0, 0};
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) enu[i] += G[3 * j + i] * d[j];
            }
            const double rho = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            double el, az;
            elevaz(rcv.xyz, s, &el, &az);
            EXPECT_NEAR(el, std::asin(enu[2] / rho), 1e-10) << rcv.lat << " " << rcv.lon;
            if (std::fabs(rcv.lat) < 90) {
                EXPECT_LE(lonDiff(az, std::atan2(enu[0], enu[1])), 1e-10) << rcv.lat << " " << rcv.lon;
            }
            EXPECT_GT(az, -kPi);
            EXPECT_LE(az, kPi);
        }
    }
}

TEST(Geodesy, EdgeCases) {
    double xyz[3];
    const double equator[3] = {0, 0, 0};
    EXPECT_EQ(lla2xyz(equator, xyz), 0.0);
    EXPECT_EQ(xyz[0], 6378137.0);
    EXPECT_EQ(xyz[1], 0.0);
    const double pole[3] = {90, 0, 0};
    lla2xyz(pole, xyz);
    EXPECT_NEAR(xyz[2], 6356752.3142, 1e-4);

    double lat, lon, h;
    xyz2lla(0, 0, 6356752.314245179, &lat, &lon, &h);
    EXPECT_DOUBLE_EQ(lat, 90.0);
    EXPECT_EQ(h, 0.0);
    // A point on the antimeridian is reported at longitude 180.
    xyz2lla(-6378137, 0, 0, &lat, &lon, &h);
    EXPECT_EQ(lon, 180.0);
    EXPECT_NEAR(lat, 0.0, 1e-12);
    EXPECT_NEAR(h, 0.0, 1e-6);
    xyz2lla(-6378137, -0.0, 0, &lat, &lon, &h);
    EXPECT_EQ(lon, 180.0);
    xyz2lla(0, -6378137, 0, &lat, &lon, &h);
    EXPECT_DOUBLE_EQ(lon, 270.0);

    // Iterative method, no steps: the first estimate and its change.
    const double lla0[3] = {37, 127, 100};
    double p[3];
    lla2xyz(lla0, p);
    double llh[3];
    const double change = xyz2llh(p, llh, LLH_ITERATIVE, 0);
    const double rho = std::hypot(p[0], p[1]);
    EXPECT_DOUBLE_EQ(llh[0], std::atan2(p[2] / rho, 0.01));
    EXPECT_DOUBLE_EQ(change, std::fabs(llh[2] + 1e-9));
    // With 20 steps it agrees with the closed form.
    double closed[3];
    EXPECT_LE(xyz2llh(p, llh, LLH_ITERATIVE, 20), 1e-4);
    xyz2llh(p, closed, LLH_FERRARI, 20);
    EXPECT_NEAR(llh[2], closed[2], 1e-4);
    // Newton and closed form agree; any other method is the closed form.
    double newton[3], other[3];
    xyz2llh(p, newton, LLH_NEWTON, 20);
    xyz2llh(p, other, static_cast<llh_method_t>(5), 20);
    EXPECT_NEAR(newton[0], closed[0], 1e-9);
    EXPECT_NEAR(newton[1], closed[1], 1e-9);
    EXPECT_NEAR(newton[2], closed[2], 1e-3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(other[i], closed[i]);

    // 100 m east.
    const double east[3] = {100, 0, 0};
    double moved[3], enu[3];
    enu2xyz(east, p, moved);
    xyz2enu(moved, p, enu);
    EXPECT_NEAR(enu[0], 100, 1e-9);
    EXPECT_NEAR(enu[1], 0, 1e-9);
    EXPECT_NEAR(enu[2], 0, 1e-9);

    // Satellite straight above.
    const double up[3] = {p[0] + 2e7 * std::cos(closed[0]) * std::cos(closed[1]),
                          p[1] + 2e7 * std::cos(closed[0]) * std::sin(closed[1]),
                          p[2] + 2e7 * std::sin(closed[0])};
    double el, az;
    elevaz(p, up, &el, &az);
    EXPECT_NEAR(el, kPi / 2, 3e-8);  // asin near 1 magnifies rounding
}

TEST(Geodesy, DistanceOnMeanEarthSphereMatchesGeographicLib) {
    const GeographicLib::Geodesic sphere(kMeanEarthRadius, 0);
    const double pairs[][4] = {{37, 127, 37, 128},  {0, 0, 0, 90},           {-33.9, 18.4, 51.5, -0.1},
                               {89, 10, -89, -170}, {10, 179.5, -5, -179.2}, {45, 7, 45.001, 7.001}};
    for (const auto& q : pairs) {
        double s12;
        sphere.Inverse(q[0], q[1], q[2], q[3], s12);
        double flat = -1;
        EXPECT_NEAR(lldistm(q[0], q[1], q[2], q[3], &flat), s12, 1e-6 + 1e-12 * s12);
        const double ll1[2] = {q[0], q[1]}, ll2[2] = {q[2], q[3]};
        EXPECT_EQ(lldistm(ll1, ll2, nullptr), lldistm(q[0], q[1], q[2], q[3]));
        EXPECT_GE(flat, 0.0);
    }
    double flat;
    EXPECT_NEAR(lldistm(37, 127, 37, 128, &flat), 88803.9, 0.1);
    // Over a short hop the equirectangular distance equals the great-circle one.
    EXPECT_NEAR(flat, 88803.9, 1.0);
    EXPECT_EQ(lldistm(37, 127, 37, 127, &flat), 0.0);
    EXPECT_EQ(flat, 0.0);
}

TEST(Geodesy, RacFrame) {
    struct Case {
        double pos[3], vel[3];
    } cases[] = {
        {{26560e3, 0, 0}, {0, 3873.9, 0}},                 // circular
        {{15600e3, 7540e3, 20140e3}, {-1200, 2900, 400}},  // general
        {{-7e6, 1e6, 2e5}, {1000, 7000, 300}},
    };
    for (const Case& c : cases) {
        double r1[9], r2[9], a[9];
        racframe(c.pos, c.vel, r1, 'r');
        racframe(c.pos, c.vel, r2, 'R');
        racframe(c.pos, c.vel, a, 'a');
        for (int i = 0; i < 9; ++i) EXPECT_EQ(r1[i], r2[i]);
        const Eigen::Vector3d pos(c.pos), vel(c.vel);
        const Eigen::Matrix3d R = Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(r1);
        const Eigen::Matrix3d A = Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(a);
        EXPECT_TRUE((R * R.transpose()).isApprox(Eigen::Matrix3d::Identity(), 1e-14));
        EXPECT_TRUE((A * A.transpose()).isApprox(Eigen::Matrix3d::Identity(), 1e-14));
        EXPECT_NEAR(R.determinant(), 1.0, 1e-14);
        EXPECT_NEAR(A.determinant(), 1.0, 1e-14);
        // 'r': the position is purely radial; other: the velocity purely along-track.
        const Eigen::Vector3d rp = R * pos, av = A * vel;
        EXPECT_NEAR(rp(0), pos.norm(), 1e-6);
        EXPECT_NEAR(rp(1), 0, 1e-6);
        EXPECT_NEAR(av(1), vel.norm(), 1e-9);
        EXPECT_NEAR(av(0), 0, 1e-9);
        // Both: the cross-track axis is the orbit normal, and the orbit moves forward along-track.
        const Eigen::Vector3d normal = pos.cross(vel).normalized();
        EXPECT_TRUE(R.row(2).transpose().isApprox(normal, 1e-14));
        EXPECT_TRUE(A.row(2).transpose().isApprox(normal, 1e-14));
        EXPECT_GT((R * vel)(1), 0);
    }
    // On a circular orbit both options give the same frame.
    double r[9], a[9];
    racframe(cases[0].pos, cases[0].vel, r, 'r');
    racframe(cases[0].pos, cases[0].vel, a, 'x');
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(r[i], a[i], 1e-15);
}

TEST(Geodesy, RotationsMatchEigen) {
    struct Case {
        int axis;
        Eigen::Vector3d about;
    } cases[] = {{1, Eigen::Vector3d::UnitY()},
                 {2, Eigen::Vector3d::UnitZ()},
                 {3, Eigen::Vector3d::UnitX()},
                 {0, Eigen::Vector3d::UnitX()},
                 {-7, Eigen::Vector3d::UnitX()}};
    for (const Case& c : cases) {
        for (double angle : {0.3, -1.2, 2.5}) {
            // The matrix turns the frame, i.e. the transpose of the vector rotation.
            const Eigen::Matrix3d expect = Eigen::AngleAxisd(angle, c.about).toRotationMatrix().transpose();
            double M[9];
            rotatem(M, angle, c.axis, 'r');
            for (int i = 0; i < 9; ++i) EXPECT_NEAR(M[i], expect(i / 3, i % 3), 1e-15) << c.axis;
            // Every unit other than 'r' (upper case included) means degrees.
            for (char unit : {'d', 'R', 'x'}) {
                double D[9];
                rotatem(D, angle / kDeg, c.axis, unit);
                for (int i = 0; i < 9; ++i) EXPECT_NEAR(D[i], M[i], 1e-15) << unit;
            }
        }
    }
}

TEST(Geodesy, DatumShiftMatchesEpsgExample) {
    // EPSG Guidance Note 7-2, position-vector transformation WGS 72 -> WGS 84:
    // tz = 4.5 m, rz = 0.554", scale +0.219 ppm.
    const double arcsec = kPi / 180 / 3600;
    const double params[7] = {0, 0, 4.5, 0.219e-6, 0, 0, 0.554 * arcsec};
    const double in[3] = {3657660.66, 255768.55, 5201382.11};
    double out[3];
    EXPECT_EQ(dynmic2kgd2002(in, params, out), out[2]);
    EXPECT_NEAR(out[0], 3657660.78, 0.01);
    EXPECT_NEAR(out[1], 255778.43, 0.01);
    EXPECT_NEAR(out[2], 5201387.75, 0.01);

    // All seven parameters against the small-angle form x + T + D x + r x x.
    const double p7[7] = {-115.8, 474.99, 674.11, -5.62e-6, 5.6e-6, -7.1e-6, 3.9e-6};
    dynmic2kgd2002(in, p7, out);
    const Eigen::Vector3d x(in), t(p7[0], p7[1], p7[2]), w(p7[4], p7[5], p7[6]);
    const Eigen::Vector3d expect = x + t + p7[3] * x + w.cross(x);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], expect(i), 1e-8);
}

TEST(Geodesy, VectorFormsEqualArrayForms) {
    const double a[3] = {-3869297.5138, 3436571.3345, 3717369.3757};
    const double b[3] = {-3869290.1, 3436580.2, 3717360.9};
    const vec3_t<double> va{a[0], a[1], a[2]}, vb{b[0], b[1], b[2]};
    auto same = [](const vec3_t<double>& v, const double* w, const char* what) {
        EXPECT_EQ(v.x, w[0]) << what;
        EXPECT_EQ(v.y, w[1]) << what;
        EXPECT_EQ(v.z, w[2]) << what;
    };
    double w[3], llh[3], lla[3];
    vec3_t<double> out;

    xyz2lla(a, lla);
    same(xyz2lla(va), lla, "xyz2lla");
    xyz2lla(va, out);
    same(out, lla, "xyz2lla&");
    const vec3_t<double> vlla{lla[0], lla[1], lla[2]};
    lla2xyz(lla, w);
    same(lla2xyz(vlla), w, "lla2xyz");
    lla2xyz(vlla, out);
    same(out, w, "lla2xyz&");

    for (llh_method_t m : {LLH_ITERATIVE, LLH_NEWTON, LLH_FERRARI}) {
        xyz2llh(a, llh, m, 20);
        same(xyz2llh(va, m, 20), llh, "xyz2llh");
        xyz2llh(va, out, m, 20);
        same(out, llh, "xyz2llh&");
    }
    const vec3_t<double> vllh{llh[0], llh[1], llh[2]};
    llh2xyz(llh, w);
    same(llh2xyz(vllh), w, "llh2xyz");
    llh2xyz(vllh, out);
    same(out, w, "llh2xyz&");

    xyz2enu(b, a, w);
    same(xyz2enu(vb, va), w, "xyz2enu");
    xyz2enu(vb, va, out);
    same(out, w, "xyz2enu&");
    const vec3_t<double> venu{w[0], w[1], w[2]};
    double enu[3] = {w[0], w[1], w[2]};
    enu2xyz(enu, a, w);
    same(enu2xyz(venu, va), w, "enu2xyz");
    enu2xyz(venu, va, out);
    same(out, w, "enu2xyz&");

    const double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const vec3_t<double> vd{d[0], d[1], d[2]};
    EXPECT_EQ(xyz2enu2(d, llh, w), w[2]);
    same(xyz2enu2(vd, vllh), w, "xyz2enu2");
    xyz2enu2(vd, vllh, out);
    same(out, w, "xyz2enu2&");
    EXPECT_EQ(enu2xyz2(enu, llh, w), w[2]);
    same(enu2xyz2(venu, vllh), w, "enu2xyz2");
    enu2xyz2(venu, vllh, out);
    same(out, w, "enu2xyz2&");

    const double params[7] = {1, -2, 3, 1e-6, 1e-6, -2e-6, 3e-6};
    dynmic2kgd2002(a, params, w);
    same(dynmic2kgd2002(va, params), w, "dynmic2kgd2002");
    dynmic2kgd2002(va, params, out);
    same(out, w, "dynmic2kgd2002&");
}

// The frame worked out once per receiver gives, for every satellite, the elevation and azimuth of
// the receiver's geodetic coordinates (Newton method) and the east/north/up rotation at them.
TEST(Geodesy, ReceiverFrameGivesTheElevationAndAzimuthOfItsCoordinates) {
    const double sats[][3] = {{15600e3, 7540e3, 20140e3}, {-2e7, -1e7, 1e7}, {1e6, -2.6e7, -3e6}};
    for (const GridPoint& rcv : grid()) {
        if (rcv.h > 1e4) continue;
        const enu_frame_t frame = enuframe(rcv.xyz);
        double llh[3];
        xyz2llh(rcv.xyz, llh, LLH_NEWTON, 0);
        for (const auto& s : sats) {
            const double d[3] = {s[0] - rcv.xyz[0], s[1] - rcv.xyz[1], s[2] - rcv.xyz[2]};
            const double rho = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            double enu[3];
            xyz2enu2(d, llh, enu);
            double el, az;
            elevaz(frame, s, &el, &az);
            EXPECT_NEAR(el, std::asin(enu[2] / rho), 1e-12) << rcv.lat << " " << rcv.lon;
            EXPECT_NEAR(az, std::atan2(enu[0], enu[1]), 1e-12) << rcv.lat << " " << rcv.lon;
        }
    }
}
