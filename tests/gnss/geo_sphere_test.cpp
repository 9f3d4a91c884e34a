// Spherical-earth navigation against GeographicLib on a sphere (geodesics, rhumb lines, polygon
// area) and against vector geometry (Eigen) for the path constructions.
#include "gnss/geo_sphere.h"

#include <gtest/gtest.h>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/GeodesicLine.hpp>
#include <GeographicLib/PolygonArea.hpp>
#include <GeographicLib/Rhumb.hpp>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180.0;
constexpr double kRadius = 6371009.0;  // m, mean earth radius

// Latitudes and longitudes are in degrees, since unit() multiplies them by kDeg.
struct Pair {
    double lat1, lon1, lat2, lon2;
};

// Reproducible random position pairs away from the poles.
std::vector<Pair> pairs() {
    // The standard fixes the engine's sequence for this seed but not how the distributions map it
    // to doubles, so another standard library may yield other positions.
    std::mt19937_64 rng(20240611);
    std::uniform_real_distribution<double> lat(-80, 80), lon(-180, 180);
    std::vector<Pair> v;
    // Braced initializers are evaluated left to right, so the draws land in the order lat1, lon1,
    // lat2, lon2. As plain function arguments their order would be unspecified.
    for (int i = 0; i < 300; ++i) v.push_back({lat(rng), lon(rng), lat(rng), lon(rng)});
    // A hop of about 35 km, too short for the 's' comparison in
    // DistancesAndBearingsMatchGeodesics.
    v.push_back({37, 127, 37.2, 127.3});
    // Crosses the antimeridian: the step is 0.3 degrees east, although the plain longitude
    // difference is -359.7.
    v.push_back({-10, 179.9, 5, -179.8});
    return v;
}

// Converts degrees to a vector on the unit sphere, with x towards (0, 0) and z towards the north
// pole. The cross product of two such vectors is the normal of the great circle through them,
// which the plane checks below rely on.
Eigen::Vector3d unit(double lat, double lon) {
    return {std::cos(lat * kDeg) * std::cos(lon * kDeg), std::cos(lat * kDeg) * std::sin(lon * kDeg),
            std::sin(lat * kDeg)};
}

// std::remainder folds the difference into [-180, 180], so 350 and -10 differ by 0 and 179.9 and
// -179.8 by 0.3. This lets bearings in [0, 360] be compared with GeographicLib's azimuths in
// [-180, 180].
double angleDiff(double a, double b) { return std::fabs(std::remainder(a - b, 360.0)); }

// Compares bits because a NaN equals nothing, itself included. It is stricter than std::isnan: a
// NaN with another pattern, such as one produced by a failed acos, does not count as the "no
// point" marker.
bool isNoPoint(double v) { return std::bit_cast<uint64_t>(v) == 0x7FF4000000000000ULL; }

// Zero flattening turns the ellipsoid into a sphere, so geodesics are great circles. The object is
// built on the first call and shared by the tests, and its radius must equal the one passed to the
// geo functions.
const GeographicLib::Geodesic& sphere() {
    static const GeographicLib::Geodesic g(kRadius, 0);
    return g;
}

}  // namespace

// The table pins the interval ends. wrap360 keeps 360 but takes 725 to 5, wrap180 is half-open so
// that 180 becomes -180, and wrap90 folds back at the pole instead of jumping: 95 gives 85 and 180
// gives 0.
TEST(GeoSphere, Wrapping) {
    struct Case {
        double (*fn)(double);
        double in, out;
    } cases[] = {
        {geo::wrap360, 360, 360},   {geo::wrap360, -10, 350},  {geo::wrap360, 725, 5},
        {geo::wrap360, 0, 0},       {geo::wrap180, 180, -180}, {geo::wrap180, 190, -170},
        {geo::wrap180, -180, -180}, {geo::wrap180, 540, -180}, {geo::wrap90, 95, 85},
        {geo::wrap90, 90, 90},      {geo::wrap90, 100, 80},    {geo::wrap90, -100, -80},
        {geo::wrap90, 180, 0},      {geo::wrap90, -90, -90},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(c.fn(c.in), c.out) << c.in;
}

// The accepted difference ends between 2.2203e-16 and 2.2204e-16, just below DBL_EPSILON (about
// 2.22045e-16). Using DBL_EPSILON as the tolerance would make the last pair equal and fail the
// test.
TEST(GeoSphere, EqualUsesItsOwnTolerance) {
    EXPECT_TRUE(geo::equal(10, 20, 10, 20));
    EXPECT_TRUE(geo::equal(0, 0, 2.2203e-16, -2.2203e-16));
    EXPECT_FALSE(geo::equal(0, 0, DBL_EPSILON, 0));
    EXPECT_FALSE(geo::equal(0, 0, 0, 2.2204e-16));
}

TEST(GeoSphere, DistancesAndBearingsMatchGeodesics) {
    for (const Pair& p : pairs()) {
        double s12, azi1, azi2;
        // azi2 is the forward azimuth on arrival at the second point, not the direction back to
        // the first, and finalbearing has to follow the same convention.
        sphere().Inverse(p.lat1, p.lon1, p.lat2, p.lon2, s12, azi1, azi2);
        EXPECT_NEAR(geo::distance(p.lat1, p.lon1, p.lat2, p.lon2, 'h', kRadius), s12, 1e-9 * s12 + 1e-6);
        const double a[2] = {p.lat1, p.lon1}, b[2] = {p.lat2, p.lon2};
        // Exact equality ties two things together: the array form must compute the same as the
        // scalar form, and an unknown method letter must fall back to 'h'.
        EXPECT_EQ(geo::distance(a, b, 'h', kRadius),
                  geo::distance(p.lat1, p.lon1, p.lat2, p.lon2, 'x', kRadius));
        // The 's' bound is purely relative, with no absolute floor: at 100 km it allows 0.1 mm.
        // Shorter pairs are left out.
        if (s12 > 1e5) {
            EXPECT_NEAR(geo::distance(a, b, 's', kRadius), s12, 1e-9 * s12);
        }
        EXPECT_LE(angleDiff(geo::bearing(p.lat1, p.lon1, p.lat2, p.lon2), azi1), 1e-9);
        EXPECT_EQ(geo::bearing(a, b), geo::bearing(p.lat1, p.lon1, p.lat2, p.lon2));
        EXPECT_LE(angleDiff(geo::finalbearing(p.lat1, p.lon1, p.lat2, p.lon2), azi2), 1e-9);
        const double brg = geo::bearing(a, b);
        EXPECT_GE(brg, 0);
        EXPECT_LE(brg, 360);
    }
    // A quarter of the equator on the unit sphere by every method.
    for (char m : {'s', 'e', 'h', '?'}) EXPECT_NEAR(geo::distance(0, 0, 0, 90, m, 1.0), kPi / 2, 1e-15) << m;
    // Over a short hop the equirectangular distance agrees with the great circle.
    EXPECT_NEAR(geo::distance(45, 7, 45.01, 7.02, 'e', kRadius),
                geo::distance(45, 7, 45.01, 7.02, 'h', kRadius), 1e-3);
}

TEST(GeoSphere, PointsAlongGreatCirclesMatchGeodesics) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> frac(0.0, 1.0);
    for (const Pair& p : pairs()) {
        double s12, azi1, azi2;
        sphere().Inverse(p.lat1, p.lon1, p.lat2, p.lon2, s12, azi1, azi2);
        // Walks dist metres from the first point along azi1 and expects to arrive at (lat, lon).
        // The longitude range is half-open as in wrap180, so a result of exactly 180 fails.
        auto check = [&](double dist, double lat, double lon, const char* what) {
            double elat, elon;
            sphere().Direct(p.lat1, p.lon1, azi1, dist, elat, elon);
            EXPECT_NEAR(lat, elat, 1e-9) << what;
            EXPECT_LE(angleDiff(lon, elon), 1e-9) << what;
            EXPECT_GE(lat, -90);
            EXPECT_LE(lat, 90);
            EXPECT_GE(lon, -180);
            EXPECT_LT(lon, 180);
        };
        double lat, lon;
        geo::midpoint(p.lat1, p.lon1, p.lat2, p.lon2, &lat, &lon);
        check(s12 / 2, lat, lon, "midpoint");
        const double f = frac(rng);
        geo::intermediatepoint(p.lat1, p.lon1, p.lat2, p.lon2, f, &lat, &lon);
        check(f * s12, lat, lon, "intermediate");
        // Up to 3000 km along the starting bearing, independent of the pair's separation, so the
        // destination may lie beyond the second point.
        const double d = 3e6 * frac(rng);
        geo::destinationpoint(p.lat1, p.lon1, azi1, d, &lat, &lon, kRadius);
        check(d, lat, lon, "destination");

        const double a[2] = {p.lat1, p.lon1}, b[2] = {p.lat2, p.lon2};
        double out[2];
        geo::midpoint(a, b, out);
        // lat and lon hold the destination by now, so the scalar midpoint is computed again before
        // the array form is compared with it.
        geo::midpoint(p.lat1, p.lon1, p.lat2, p.lon2, &lat, &lon);
        EXPECT_EQ(out[0], lat);
        EXPECT_EQ(out[1], lon);
        geo::intermediatepoint(a, b, 0.5, out);
        EXPECT_NEAR(out[0], lat, 1e-9);
        EXPECT_LE(angleDiff(out[1], lon), 1e-9);
    }
    // The ends of the path are returned as given.
    double lat, lon;
    // Longitude 190 must come back unwrapped, unlike the interior points above, which are held to
    // [-180, 180).
    geo::intermediatepoint(10, 190, 20, 30, 0.0, &lat, &lon);
    EXPECT_EQ(lat, 10);
    EXPECT_EQ(lon, 190);
    geo::intermediatepoint(10, 190, 20, 30, 1.0, &lat, &lon);
    EXPECT_EQ(lat, 20);
    EXPECT_EQ(lon, 30);
}

TEST(GeoSphereDeathTest, IntermediateFractionOutsidePath) {
    double lat, lon;
    // EXPECT_DEATH needs the call to end the process and its stderr to match the pattern. The
    // spelling of the condition is therefore part of the test: rewording it in the library, even
    // its spacing, breaks the match.
    EXPECT_DEATH(geo::intermediatepoint(0, 0, 10, 10, 1.5, &lat, &lon), "alpha>=0\\. && alpha<=1\\.");
    EXPECT_DEATH(geo::intermediatepoint(0, 0, 10, 10, -0.1, &lat, &lon), "alpha>=0\\. && alpha<=1\\.");
}

TEST(GeoSphere, CrossAndAlongTrackMatchVectorGeometry) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> lat(-70, 70), lon(-180, 180);
    for (const Pair& p : pairs()) {
        const double lat3 = lat(rng), lon3 = lon(rng);
        const Eigen::Vector3d a = unit(p.lat1, p.lon1), b = unit(p.lat2, p.lon2), c = unit(lat3, lon3);
        // The normal exists because the two ends are neither equal nor opposite; for such pairs
        // the cross product would vanish.
        const Eigen::Vector3d n = a.cross(b).normalized();
        // Positive to the right of the path (the normal points left).
        const double xt = -std::asin(n.dot(c)) * kRadius;
        // Removing the component along n and rescaling gives the foot of the perpendicular from
        // the third point onto the great circle.
        const Eigen::Vector3d proj = (c - n.dot(c) * n).normalized();
        // Signed angle from the start to the foot, counted about n: positive towards the second
        // point, negative behind the start.
        const double at = std::atan2(a.cross(proj).dot(n), a.dot(proj)) * kRadius;
        EXPECT_NEAR(geo::crosstrackdistance(lat3, lon3, p.lat1, p.lon1, p.lat2, p.lon2, kRadius), xt, 1e-6);
        // The along-track sign follows the cosine of the bearing difference, i.e. the side of p1.
        const double along = geo::alongtrackdistance(lat3, lon3, p.lat1, p.lon1, p.lat2, p.lon2, kRadius);
        if (std::fabs(std::fabs(at) - kPi / 2 * kRadius) > 1.0) {
            EXPECT_NEAR(along, at, 1e-6) << lat3 << " " << lon3;
        }
    }
    // On the path itself (rounding may not lift the acos argument above 1 into NaN).
    for (double f : {0.1, 0.37, 0.5, 0.9}) {
        double lat3, lon3;
        geo::intermediatepoint(12, 34, 56, 78, f, &lat3, &lon3);
        const double along = geo::alongtrackdistance(lat3, lon3, 12, 34, 56, 78, kRadius);
        EXPECT_NEAR(along, f * geo::distance(12, 34, 56, 78, 'h', kRadius), 1e-3) << f;
        EXPECT_NEAR(geo::crosstrackdistance(lat3, lon3, 12, 34, 56, 78, kRadius), 0, 1e-3);
    }
    // At the start of the path the bearing to the point is undefined, yet both results must be
    // exactly zero; a NaN would fail here.
    EXPECT_EQ(geo::crosstrackdistance(12, 34, 12, 34, 56, 78, kRadius), 0);
    EXPECT_EQ(geo::alongtrackdistance(12, 34, 12, 34, 56, 78, kRadius), 0);
}

TEST(GeoSphere, IntersectionLiesOnBothPaths) {
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> brg(0, 360);
    // Counts the pairs that do meet. Without the minimum checked after the loop, a function that
    // always answered "no point" would pass.
    int found = 0;
    for (const Pair& p : pairs()) {
        const double b1 = brg(rng), b2 = brg(rng);
        double lat, lon;
        geo::intersection(p.lat1, p.lon1, b1, p.lat2, p.lon2, b2, &lat, &lon);
        if (std::isnan(lat)) {
            EXPECT_TRUE(isNoPoint(lat));
            EXPECT_TRUE(isNoPoint(lon));
            continue;
        }
        ++found;
        const Eigen::Vector3d r = unit(lat, lon);
        for (int k = 0; k < 2; ++k) {
            const double la = k ? p.lat2 : p.lat1, lo = k ? p.lon2 : p.lon1, b = k ? b2 : b1;
            double qlat, qlon;
            // A second point 1000 km along the bearing fixes the plane of the path. The
            // intersection lies on that great circle when its vector is perpendicular to the
            // plane's normal; 1e-12 corresponds to about 6 micrometres on the ground.
            sphere().Direct(la, lo, b, 1e6, qlat, qlon);
            const Eigen::Vector3d n = unit(la, lo).cross(unit(qlat, qlon)).normalized();
            EXPECT_NEAR(n.dot(r), 0, 1e-12) << k;
        }
    }
    EXPECT_GT(found, 50);

    double lat, lon;
    // Two paths leaving one position meet there.
    geo::intersection(20, 30, 45, 20, 30, 100, &lat, &lon);
    EXPECT_EQ(lat, 20);
    EXPECT_EQ(lon, 30);
    // Both heading north from the equator meet at the pole.
    geo::intersection(0, 0, 0, 0, 10, 0, &lat, &lon);
    // The longitude is not checked, since it has no meaning at the pole.
    EXPECT_NEAR(lat, 90, 1e-9);
    // North from one, south from the other: ambiguous.
    geo::intersection(0, 0, 0, 0, 10, 180, &lat, &lon);
    EXPECT_TRUE(isNoPoint(lat));
    EXPECT_TRUE(isNoPoint(lon));
    // Along one great circle: any point of it will do (sin(pi) is not exactly 0).
    geo::intersection(0, 0, 90, 0, 10, 90, &lat, &lon);
    EXPECT_NEAR(lat, 0, 1e-12);
}

TEST(GeoSphere, MaxLatitudeAndParallelCrossings) {
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> brg(0, 360), par(-80, 80);
    for (const Pair& p : pairs()) {
        const double b = brg(rng);
        const GeographicLib::GeodesicLine line(sphere(), p.lat1, p.lon1, b);
        // The sine of the azimuth at the equator crossing equals the cosine of the highest
        // latitude reached. A meridian crosses at 0 degrees and reaches 90; the equator itself has
        // 90 and reaches 0.
        const double expect = std::acos(std::fabs(std::sin(line.EquatorialAzimuth() * kDeg))) / kDeg;
        EXPECT_NEAR(geo::maxlatitude(p.lat1, b), expect, 1e-9);

        const double latitude = par(rng);
        double l1, l2;
        geo::crossingparallels(p.lat1, p.lon1, p.lat2, p.lon2, latitude, &l1, &l2);
        const Eigen::Vector3d n = unit(p.lat1, p.lon1).cross(unit(p.lat2, p.lon2)).normalized();
        const double top = std::acos(std::fabs(n.z())) / kDeg;  // highest latitude of the circle
        // The circle reaches as far south as north, hence the absolute value. Parallels within the
        // narrow band around the top latitude are not judged, because there rounding decides
        // whether the circle touches them.
        if (std::fabs(latitude) > top + 1e-9) {
            EXPECT_TRUE(isNoPoint(l1)) << latitude << " " << top;
            EXPECT_TRUE(isNoPoint(l2));
        } else if (std::fabs(latitude) < top - 1e-6) {
            EXPECT_NEAR(n.dot(unit(latitude, l1)), 0, 1e-12);
            EXPECT_NEAR(n.dot(unit(latitude, l2)), 0, 1e-12);
            EXPECT_GE(l1, -180);
            EXPECT_LT(l2, 180);
        }
    }
    double l1, l2;
    // Two equal points define no great circle, so there is nothing to cross.
    geo::crossingparallels(10, 20, 10, 20, 5, &l1, &l2);
    EXPECT_TRUE(isNoPoint(l1));
    EXPECT_TRUE(isNoPoint(l2));
}

TEST(GeoSphere, RhumbLinesMatchGeographicLib) {
    const GeographicLib::Rhumb rhumb(kRadius, 0);
    for (const Pair& p : pairs()) {
        double s12, azi12;
        rhumb.Inverse(p.lat1, p.lon1, p.lat2, p.lon2, s12, azi12);
        EXPECT_NEAR(geo::rhumbdistance(p.lat1, p.lon1, p.lat2, p.lon2, kRadius), s12, 1e-9 * s12 + 1e-6);
        EXPECT_LE(angleDiff(geo::rhumbbearing(p.lat1, p.lon1, p.lat2, p.lon2), azi12), 1e-9);
        double lat, lon, elat, elon;
        // Uses the reference bearing and distance, so an error in rhumbbearing or rhumbdistance
        // cannot hide or cause a failure here. The route must end at the second point.
        geo::rhumbdestinationpoint(p.lat1, p.lon1, azi12, s12, &lat, &lon, kRadius);
        EXPECT_NEAR(lat, p.lat2, 1e-9);
        // Meridians converge, so at 80 degrees latitude a given ground error is 1/cos(80), about
        // 5.8, times larger in longitude than in latitude; the longitude bound is wider
        // accordingly.
        EXPECT_LE(angleDiff(lon, p.lon2), 1e-8);
        geo::rhumbmidpoint(p.lat1, p.lon1, p.lat2, p.lon2, &lat, &lon);
        // The midpoint is halfway by distance at constant bearing. Its latitude is the mean of the
        // two ends, but its longitude in general is not.
        rhumb.Direct(p.lat1, p.lon1, azi12, s12 / 2, elat, elon);
        EXPECT_NEAR(lat, elat, 1e-9);
        EXPECT_LE(angleDiff(lon, elon), 1e-8) << p.lat1 << " " << p.lon1 << " " << p.lat2 << " " << p.lon2;
    }
    // Along a parallel the stretch difference is zero and cos(lat) scales the longitude.
    EXPECT_NEAR(geo::rhumbdistance(40, 10, 40, 20, kRadius), kRadius * std::cos(40 * kDeg) * 10 * kDeg, 1e-6);
    EXPECT_DOUBLE_EQ(geo::rhumbbearing(40, 10, 40, 20), 90);
    double lat, lon;
    geo::rhumbmidpoint(40, 10, 40, 20, &lat, &lon);
    EXPECT_DOUBLE_EQ(lat, 40);
    EXPECT_NEAR(lon, 15, 1e-12);
    // Ten degrees west along the 40th parallel is about 851.8 km, so the route ends at longitude
    // 0.
    geo::rhumbdestinationpoint(40, 10, 270, kRadius * std::cos(40 * kDeg) * 10 * kDeg, &lat, &lon, kRadius);
    EXPECT_NEAR(lat, 40, 1e-12);
    EXPECT_NEAR(lon, 0, 1e-9);
}

TEST(GeoSphere, PolygonAreaMatchesGeographicLib) {
    const std::vector<std::vector<geo::LatLon>> polygons = {
        {{0, 0}, {0, 1}, {1, 1}, {1, 0}},
        {{37, 127}, {37.5, 127.2}, {37.3, 128.1}},
        {{-30, 170}, {-35, -175}, {-20, -170}, {-15, 175}, {-22, 168}},
        {{10, 10}, {40, 80}, {-20, 60}},
    };
    for (const auto& poly : polygons) {
        GeographicLib::PolygonArea ref(sphere());
        for (const auto& v : poly) ref.AddPoint(v.lat, v.lon);
        double perimeter, area;
        // The arguments ask for the given vertex order and a signed area, so a clockwise polygon
        // comes out negative rather than as the rest of the sphere. areaOf ignores the direction,
        // hence the absolute values.
        ref.Compute(false, true, perimeter, area);
        EXPECT_NEAR(geo::LatLon::areaOf(poly, kRadius), std::fabs(area), 1e-9 * std::fabs(area));
        std::vector<geo::LatLon> closed = poly;
        // Repeating the first vertex must not add an edge or change the sum.
        closed.push_back(poly.front());
        EXPECT_DOUBLE_EQ(geo::LatLon::areaOf(closed, kRadius), geo::LatLon::areaOf(poly, kRadius));
        std::vector<geo::LatLon> reversed(poly.rbegin(), poly.rend());
        EXPECT_NEAR(geo::LatLon::areaOf(reversed, kRadius), std::fabs(area), 1e-9 * std::fabs(area));
    }
    // A ring around the north pole encloses the polar cap.
    const std::vector<geo::LatLon> ring = {{80, 0}, {80, 90}, {80, 180}, {80, -90}};
    // The longitudes wind a full 360 degrees, whereas those of the polygons above return without a
    // full turn. The edges are great circles that bend towards the pole, so the area is smaller
    // than that of the cap bounded by the 80th parallel.
    GeographicLib::PolygonArea ref(sphere());
    for (const auto& v : ring) ref.AddPoint(v.lat, v.lon);
    double perimeter, area;
    ref.Compute(false, true, perimeter, area);
    EXPECT_NEAR(geo::LatLon::areaOf(ring, kRadius), std::fabs(area), 1e-9 * std::fabs(area));
    // Fewer than three distinct vertices enclose nothing.
    EXPECT_EQ(geo::LatLon::areaOf({}, kRadius), 0.0);
    EXPECT_EQ(geo::LatLon::areaOf({{1, 2}, {3, 4}}, kRadius), 0.0);
    // Three entries, but the last one just closes the ring, leaving two distinct vertices.
    EXPECT_EQ(geo::LatLon::areaOf({{1, 2}, {3, 4}, {1, 2}}, kRadius), 0.0);
}

TEST(GeoSphere, DmsParse) {
    EXPECT_EQ(geo::DMS::parse("12.5"), 12.5);
    // Leading blanks are skipped and text after the number is ignored, as std::stod does.
    EXPECT_EQ(geo::DMS::parse("  -7.25deg"), -7.25);
    // Text that spells a non-finite value yields 0 and does not throw, in contrast to a number too
    // large for a double, tested below.
    EXPECT_EQ(geo::DMS::parse("inf"), 0.0);
    EXPECT_EQ(geo::DMS::parse("nan"), 0.0);
    try {
        geo::DMS::parse("abc");
        FAIL() << "no throw";
    } catch (const std::invalid_argument& e) {
        // The message is the one libstdc++ uses; other standard libraries word it differently, so
        // this check ties the test to that library.
        EXPECT_STREQ(e.what(), "stod");
    }
    try {
        // 1e999 is beyond the largest double, about 1.8e308, so the conversion reports a range
        // error instead of returning infinity or 0.
        geo::DMS::parse("1e999");
        FAIL() << "no throw";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "stod");
    }
}
