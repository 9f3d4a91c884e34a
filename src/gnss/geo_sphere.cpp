// Navigation on a spherical earth (great circles, rhumb lines, polygon area, angle wrapping).
#include "gnss/geo_sphere.h"

#include <cmath>

#include "gnss/gnssdef.h"
#include "numeric/assertion.h"

namespace geo {

namespace {

// Solves great-circle and rhumb-line problems with closed spherical formulas. The public functions
// take degrees, convert to radians, work with angular distances (length divided by radius) and
// scale back by the radius at the end. Functions that return a position mostly finish in
// setPosition, which converts to degrees and normalises both coordinates. Great-circle results
// come from spherical triangles, while the rhumb functions work on Mercator-stretched latitude,
// where a constant bearing is a straight line. Cases without a unique answer put kAbsent in the
// outputs, and nothing is kept between calls.
constexpr double kPi = 3.141592653589793;
constexpr double kTolerance = 2.2204e-16;

double rad(double deg) { return deg * kPi / 180.0; }
double deg(double rad) { return rad * 180.0 / kPi; }

// Floored remainder x - 360 floor(x / 360).
double mod360(double x) { return x - 360.0 * std::floor(x / 360.0); }

// Keeps the arguments of acos and asin in their domain when rounding pushes them past 1 in
// absolute value. NaN fails both comparisons and passes through unchanged.
double clamp1(double x) { return x < -1.0 ? -1.0 : (x > 1.0 ? 1.0 : x); }

// Haversine central angle (rad) between two positions in radians.
double haversineAngle(double p1, double l1, double p2, double l2) {
    const double sp = std::sin((p2 - p1) / 2.0), sl = std::sin((l2 - l1) / 2.0);
    const double a = sp * sp + std::cos(p1) * std::cos(p2) * sl * sl;
    return 2.0 * std::atan2(std::sqrt(a), std::sqrt(1.0 - a));
}

// Mercator stretch difference ln(tan(p2/2 + pi/4) / tan(p1/2 + pi/4)).
double stretch(double p1, double p2) {
    return std::log(std::tan(p2 / 2.0 + kPi / 4.0) / std::tan(p1 / 2.0 + kPi / 4.0));
}

// Ratio of latitude change to stretch change; cos(p1) on an east-west course.
double rhumbRatio(double dp, double dpsi, double p1) {
    // On an east-west course both differences vanish and the quotient would be 0/0. Its limit is
    // the cosine of the latitude, the factor by which a parallel is shorter than the equator.
    return std::fabs(dpsi) > 1e-11 ? dp / dpsi : std::cos(p1);
}

// Longitude difference brought into [-pi, pi].
double rhumbDeltaLon(double dl) {
    // Picks the shorter way round: +350 degrees becomes -10 and -350 becomes +10.
    if (std::fabs(dl) > kPi) dl = dl > 0 ? -(2.0 * kPi - dl) : dl + 2.0 * kPi;
    return dl;
}

// Callers may pass a longitude beyond half a turn, such as a start longitude plus an offset. 200
// degrees comes out as -160.
void setPosition(double p, double l, double* lat, double* lon) {
    *lat = wrap90(deg(p));
    *lon = wrap180(deg(l));
}

}  // namespace

bool equal(double lat1, double lon1, double lat2, double lon2) {
    // From 1 degree upwards neighbouring doubles lie farther apart than the tolerance, so there
    // the test amounts to exact equality.
    return std::fabs(lat1 - lat2) < kTolerance && std::fabs(lon1 - lon2) < kTolerance;
}

// Folds over the pole instead of jumping: for 100, mod360(10) is 10, and |10 - 180| - 90 gives 80.
// In the same way -100 gives -80.
double wrap90(double x) { return std::fabs(mod360(x - 90.0) - 180.0) - 90.0; }

// 190 gives mod360(10) - 180 = -170. Exactly 180 maps to -180, so the antimeridian has one
// representation.
double wrap180(double x) { return mod360(x - 180.0) - 180.0; }

// The range test leaves 360 as it is, so north can appear as either 0 or 360. Values outside are
// reduced, -10 to 350.
double wrap360(double x) { return (x >= 0.0 && x <= 360.0) ? x : mod360(x); }

double distance(double lat1, double lon1, double lat2, double lon2, char method, double radius) {
    const double p1 = rad(lat1), p2 = rad(lat2);
    const double dp = p2 - p1, dl = rad(lon2 - lon1);
    double delta;
    if (method == 's') {
        delta = std::acos(std::sin(p1) * std::sin(p2) + std::cos(p1) * std::cos(p2) * std::cos(dl));
    } else if (method == 'e') {
        // Treats the surface as flat, with the longitude difference shrunk by the cosine of the
        // mean latitude. This suits short distances.
        const double x = dl * std::cos((p1 + p2) / 2.0);
        delta = std::sqrt(x * x + dp * dp);
    } else {
        delta = haversineAngle(p1, rad(lon1), p2, rad(lon2));
    }
    return delta * radius;
}

double distance(const double* p1, const double* p2, char method, double radius) {
    return distance(p1[0], p1[1], p2[0], p2[1], method, radius);
}

double bearing(double lat1, double lon1, double lat2, double lon2) {
    const double p1 = rad(lat1), p2 = rad(lat2), dl = rad(lon2 - lon1);
    const double y = std::sin(dl) * std::cos(p2);
    const double x = std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dl);
    return wrap360(deg(std::atan2(y, x)));
}

double bearing(const double* p1, const double* p2) { return bearing(p1[0], p1[1], p2[0], p2[1]); }

double finalbearing(double lat1, double lon1, double lat2, double lon2) {
    // The arrival direction is the reverse of the initial bearing from point 2 back to point 1. If
    // the way back starts at 270, 270 + 180 = 450 wraps to 90.
    return wrap360(bearing(lat2, lon2, lat1, lon1) + 180.0);
}

void midpoint(double lat1, double lon1, double lat2, double lon2, double* lat, double* lon) {
    const double p1 = rad(lat1), p2 = rad(lat2), l1 = rad(lon1), dl = rad(lon2 - lon1);
    // Adds the unit vectors of both points in axes turned so that point 1 has longitude 0. The sum
    // points at the midpoint, and l1 is added back afterwards. From (0, 0) to (0, 90) bx is 0 and
    // by and cx are 1, giving longitude 45.
    const double bx = std::cos(p2) * std::cos(dl), by = std::cos(p2) * std::sin(dl);
    const double cx = std::cos(p1) + bx;
    const double pm = std::atan2(std::sin(p1) + std::sin(p2), std::sqrt(cx * cx + by * by));
    const double lm = l1 + std::atan2(by, cx);
    setPosition(pm, lm, lat, lon);
}

void midpoint(const double* p1, const double* p2, double* out) {
    midpoint(p1[0], p1[1], p2[0], p2[1], &out[0], &out[1]);
}

void intermediatepoint(double lat1, double lon1, double lat2, double lon2, double alpha, double* lat,
                       double* lon) {
    GNSS_ASSERT(alpha >= 0. && alpha <= 1., "alpha>=0. && alpha<=1.");
    // The end points are returned exactly as given, without rounding or the division by sin(delta)
    // below.
    if (alpha == 0.0) {
        *lat = lat1;
        *lon = lon1;
        return;
    }
    if (alpha == 1.0) {
        *lat = lat2;
        *lon = lon2;
        return;
    }
    const double p1 = rad(lat1), l1 = rad(lon1), p2 = rad(lat2), l2 = rad(lon2);
    const double delta = haversineAngle(p1, l1, p2, l2);
    // A and B weight the unit vectors of the two points so that the sum is again a unit vector on
    // the path. For 90 degrees of separation and alpha 1/3, A is sin 60 and B is sin 30. From (0,
    // 0) towards (0, 90) that yields longitude 30.
    const double A = std::sin((1.0 - alpha) * delta) / std::sin(delta);
    const double B = std::sin(alpha * delta) / std::sin(delta);
    const double x = A * std::cos(p1) * std::cos(l1) + B * std::cos(p2) * std::cos(l2);
    const double y = A * std::cos(p1) * std::sin(l1) + B * std::cos(p2) * std::sin(l2);
    const double z = A * std::sin(p1) + B * std::sin(p2);
    setPosition(std::atan2(z, std::sqrt(x * x + y * y)), std::atan2(y, x), lat, lon);
}

void intermediatepoint(const double* p1, const double* p2, double alpha, double* out) {
    intermediatepoint(p1[0], p1[1], p2[0], p2[1], alpha, &out[0], &out[1]);
}

void destinationpoint(double lat, double lon, double brg, double dist, double* lat2, double* lon2,
                      double radius) {
    // dist and radius must share a unit, as only their ratio enters. From (0, 0) with bearing 90
    // and a quarter turn for delta, the result is (0, 90).
    const double delta = dist / radius, theta = rad(brg);
    const double p1 = rad(lat), l1 = rad(lon);
    const double p2 =
        std::asin(std::sin(p1) * std::cos(delta) + std::cos(p1) * std::sin(delta) * std::cos(theta));
    const double l2 = l1 + std::atan2(std::sin(theta) * std::sin(delta) * std::cos(p1),
                                      std::cos(delta) - std::sin(p1) * std::sin(p2));
    setPosition(p2, l2, lat2, lon2);
}

void intersection(double lat1, double lon1, double bearing1, double lat2, double lon2, double bearing2,
                  double* lat, double* lon) {
    const double p1 = rad(lat1), l1 = rad(lon1), p2 = rad(lat2), l2 = rad(lon2);
    const double t13 = rad(bearing1), t23 = rad(bearing2);
    const double dp = p2 - p1, dl = l2 - l1;
    const double sp = std::sin(dp / 2.0), sl = std::sin(dl / 2.0);
    const double d12 = 2.0 * std::asin(std::sqrt(sp * sp + std::cos(p1) * std::cos(p2) * sl * sl));
    // Coinciding start points are themselves the intersection. Returning here also avoids dividing
    // by sin(d12) = 0 below.
    if (std::fabs(d12) < kTolerance) {
        *lat = lat1;
        *lon = lon1;
        return;
    }
    // ta and tb are the angles at points 1 and 2 between the meridian and the path joining them.
    // acos cannot tell east from west, so the sign of sin(dl) then selects the angle or its
    // complement to a full turn.
    const double ta =
        std::acos(clamp1((std::sin(p2) - std::sin(p1) * std::cos(d12)) / (std::sin(d12) * std::cos(p1))));
    const double tb =
        std::acos(clamp1((std::sin(p1) - std::sin(p2) * std::cos(d12)) / (std::sin(d12) * std::cos(p2))));
    const double t12 = std::sin(dl) > 0 ? ta : 2.0 * kPi - ta;
    const double t21 = std::sin(dl) > 0 ? 2.0 * kPi - tb : tb;
    // Interior angles of the triangle formed by both points and the intersection. For (0, 0) with
    // bearing 45 and (0, 90) with bearing 315, t12 is 90 and t21 is 270, so both are -45 degrees.
    // The result is about latitude 35.26, longitude 45.
    const double a1 = t13 - t12, a2 = t21 - t23;
    const double s1 = std::sin(a1), s2 = std::sin(a2);
    // Both sines zero means both paths run along the same great circle, with infinitely many
    // common points. Opposite signs mean the paths leave on different sides of the joining line,
    // which is ambiguous.
    if ((s1 == 0.0 && s2 == 0.0) || s1 * s2 < 0.0) {
        *lat = kAbsent;
        *lon = kAbsent;
        return;
    }
    const double ca3 = -std::cos(a1) * std::cos(a2) + s1 * s2 * std::cos(d12);
    // d13 is the angular distance from point 1 to the intersection. The rest is the
    // destination-point calculation from point 1 along its own bearing.
    const double d13 = std::atan2(std::sin(d12) * s1 * s2, std::cos(a2) + std::cos(a1) * ca3);
    const double p3 =
        std::asin(clamp1(std::sin(p1) * std::cos(d13) + std::cos(p1) * std::sin(d13) * std::cos(t13)));
    const double l3 = l1 + std::atan2(std::sin(t13) * std::sin(d13) * std::cos(p1),
                                      std::cos(d13) - std::sin(p1) * std::sin(p3));
    setPosition(p3, l3, lat, lon);
}

namespace {

// A point and the great-circle path from point 1 towards point 2, in radians: angular distance from point
// 1 to the point, bearings from point 1 to the point and along the path, and the cross-track angle.
struct TrackAngles {
    // The order of these fields matters: alongtrackdistance unpacks them by position, and since
    // all are doubles a reordering would still compile.
    double d13, t13, t12, dxt;
};

TrackAngles trackAngles(double lat, double lon, double lat1, double lon1, double lat2, double lon2,
                        double radius) {
    TrackAngles a;
    a.d13 = distance(lat1, lon1, lat, lon, 'h', radius) / radius;
    a.t13 = rad(bearing(lat1, lon1, lat, lon));
    a.t12 = rad(bearing(lat1, lon1, lat2, lon2));
    // Positive to the right of the path and negative to the left. Going east along the equator, a
    // point to the north has a bearing below 90 and gets a negative angle.
    a.dxt = std::asin(std::sin(a.d13) * std::sin(a.t13 - a.t12));
    return a;
}

}  // namespace

double crosstrackdistance(double lat, double lon, double lat1, double lon1, double lat2, double lon2,
                          double radius) {
    // A point at the start has no defined bearing from it, so the answer is given directly.
    if (equal(lat, lon, lat1, lon1)) return 0.0;
    return trackAngles(lat, lon, lat1, lon1, lat2, lon2, radius).dxt * radius;
}

double alongtrackdistance(double lat, double lon, double lat1, double lon1, double lat2, double lon2,
                          double radius) {
    if (equal(lat, lon, lat1, lon1)) return 0.0;
    const auto [d13, t13, t12, dxt] = trackAngles(lat, lon, lat1, lon1, lat2, lon2, radius);
    // Rounding can lift the ratio a hair above 1 for a point on the path; the angle there is 0.
    const double dat = std::acos(clamp1(std::cos(d13) / std::fabs(std::cos(dxt))));
    // acos gives only a magnitude. The cosine is negative when the point lies behind point 1,
    // which makes the distance negative.
    const double c = std::cos(t12 - t13);
    const double sign = c > 0 ? 1.0 : (c < 0 ? -1.0 : 0.0);
    return sign * dat * radius;
}

// The absolute value of sin(bearing) * cos(latitude) is constant along a great circle and equals
// the cosine of its highest latitude. From the equator with bearing 30 it is 0.5, giving 60
// degrees.
double maxlatitude(double lat, double brg) {
    return wrap90(deg(std::acos(std::fabs(std::sin(rad(brg)) * std::cos(rad(lat))))));
}

void crossingparallels(double lat1, double lon1, double lat2, double lon2, double latitude, double* lon1out,
                       double* lon2out) {
    if (equal(lat1, lon1, lat2, lon2)) {
        *lon1out = kAbsent;
        *lon2out = kAbsent;
        return;
    }
    const double p = rad(latitude), p1 = rad(lat1), p2 = rad(lat2);
    const double l1 = rad(lon1), dl = rad(lon2 - lon1);
    const double x = std::sin(p1) * std::cos(p2) * std::cos(p) * std::sin(dl);
    const double y =
        std::sin(p1) * std::cos(p2) * std::cos(p) * std::cos(dl) - std::cos(p1) * std::sin(p2) * std::cos(p);
    const double z = std::cos(p1) * std::cos(p2) * std::sin(p) * std::sin(dl);
    // The great circle meets the parallel only if |z| does not exceed the length of (x, y). This
    // also keeps the acos argument below within its domain.
    if (z * z > x * x + y * y) {
        *lon1out = kAbsent;
        *lon2out = kAbsent;
        return;
    }
    // lm is the offset from lon1 to the meridian about which both crossings lie symmetrically, dli
    // half their separation. For (0, 0), (60, 90) and latitude 30 these are 90 and about 70.53
    // degrees, so the crossings are near 19.47 and 160.53.
    const double lm = std::atan2(-y, x);
    const double dli = std::acos(z / std::sqrt(x * x + y * y));
    *lon1out = wrap180(deg(l1 + lm - dli));
    *lon2out = wrap180(deg(l1 + lm + dli));
}

double rhumbdistance(double lat1, double lon1, double lat2, double lon2, double radius) {
    const double p1 = rad(lat1), p2 = rad(lat2);
    const double dp = p2 - p1;
    const double dl = rhumbDeltaLon(rad(lon2 - lon1));
    const double q = rhumbRatio(dp, stretch(p1, p2), p1);
    // Pythagoras with the east-west leg scaled by q. Along latitude 60 over 10 degrees of
    // longitude, dp is 0 and q is 0.5, so the path spans 5 degrees of arc.
    return std::sqrt(dp * dp + q * q * dl * dl) * radius;
}

double rhumbbearing(double lat1, double lon1, double lat2, double lon2) {
    const double p1 = rad(lat1), p2 = rad(lat2);
    const double dl = rhumbDeltaLon(rad(lon2 - lon1));
    // The Mercator projection preserves angles, so the bearing is the direction of the straight
    // line over longitude and stretched latitude.
    return wrap360(deg(std::atan2(dl, stretch(p1, p2))));
}

void rhumbdestinationpoint(double lat, double lon, double brg, double dist, double* lat2, double* lon2,
                           double radius) {
    const double delta = dist / radius, theta = rad(brg);
    const double p1 = rad(lat), l1 = rad(lon);
    const double dp = delta * std::cos(theta);
    double p2 = p1 + dp;
    // A course running past a pole is folded back, 95 degrees to 85. This must precede stretch,
    // whose tangent turns negative beyond the pole and would leave no real logarithm.
    if (std::fabs(p2) > kPi / 2.0) p2 = p2 > 0 ? kPi - p2 : -kPi - p2;
    const double q = rhumbRatio(dp, stretch(p1, p2), p1);
    const double l2 = l1 + delta * std::sin(theta) / q;
    setPosition(p2, l2, lat2, lon2);
}

void rhumbmidpoint(double lat1, double lon1, double lat2, double lon2, double* lat, double* lon) {
    const double p1 = rad(lat1), p2 = rad(lat2);
    double l1 = rad(lon1);
    const double l2 = rad(lon2);
    // Across the antimeridian the start longitude is moved by a full turn towards the end one.
    if (l2 - l1 > kPi) l1 += 2.0 * kPi;
    if (l1 - l2 > kPi) l1 -= 2.0 * kPi;
    const double pm = (p1 + p2) / 2.0;
    const double f1 = std::tan(kPi / 4.0 + p1 / 2.0);
    const double f2 = std::tan(kPi / 4.0 + p2 / 2.0);
    const double fm = std::tan(kPi / 4.0 + pm / 2.0);
    // Interpolates longitude linearly in stretched latitude, evaluated at the mean latitude.
    double lm = ((l2 - l1) * std::log(fm) + l1 * std::log(f2) - l2 * std::log(f1)) / std::log(f2 / f1);
    // Equal latitudes make the divisor log(1) = 0, and the midpoint is then the mean longitude.
    // For 170 and -170 the start was moved to -190, so the mean is -180.
    if (!std::isfinite(lm)) lm = (l1 + l2) / 2.0;
    setPosition(pm, lm, lat, lon);
}

double LatLon::areaOf(const std::vector<LatLon>& polygon, double radius) {
    if (polygon.empty()) return 0.0;
    size_t n = polygon.size();
    // Dropping the repeated closing vertex avoids a zero-length edge, which has no bearing. The
    // modulo in the loops closes the ring instead.
    if (n > 1 && equal(polygon[n - 1].lat, polygon[n - 1].lon, polygon[0].lat, polygon[0].lon)) --n;
    // Fewer than three distinct vertices enclose nothing.
    if (n < 3) return 0.0;
    double S = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const LatLon& a = polygon[i];
        const LatLon& b = polygon[(i + 1) % n];
        const double dl = rad(b.lon - a.lon);
        const double ta = std::tan(rad(a.lat) / 2.0), tb = std::tan(rad(b.lat) / 2.0);
        // Adds the signed area, on a unit sphere, between the edge and the equator; edges running
        // east and west cancel except for the enclosed part. tan(dl / 2) repeats every 360
        // degrees, so an edge across the antimeridian needs no wrapping. For (0, 0), (0, 90), (90,
        // 0) only the second edge counts, with -pi/2, an eighth of the sphere.
        S += 2.0 * std::atan2(std::tan(dl / 2.0) * (ta + tb), 1.0 + ta * tb);
    }
    // Sum of the turning angles: close to +-360 degrees around an ordinary polygon, close to 0
    // around one that encloses a pole.
    const double first = bearing(polygon[0].lat, polygon[0].lon, polygon[1].lat, polygon[1].lon);
    double prev = first;
    double turn = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const LatLon& a = polygon[i];
        const LatLon& b = polygon[(i + 1) % n];
        const double initial = bearing(a.lat, a.lon, b.lat, b.lon);
        const double final = finalbearing(a.lat, a.lon, b.lat, b.lon);
        // Adding 540 before the remainder and removing 180 after it brings a heading change into
        // [-180, 180): 340 becomes -20. The first term is the turn at the vertex, the second the
        // change of heading along the edge.
        turn += mod360(initial - prev + 540.0) - 180.0;
        turn += mod360(final - initial + 540.0) - 180.0;
        prev = final;
    }
    turn += mod360(first - prev + 540.0) - 180.0;
    // Around a pole, S measures the band between polygon and equator, so it is taken from the
    // hemisphere's 2 pi. Three vertices spread round the equator give S = 0 and hence the full
    // hemisphere.
    if (std::fabs(turn) < 90.0) S = std::fabs(S) - 2.0 * kPi;
    return std::fabs(S * radius * radius);
}

double DMS::parse(const std::string& text) {
    const double v = std::stod(text);
    // std::stod accepts texts such as "inf" and "nan", which is why the value is tested after a
    // successful conversion.
    return std::isfinite(v) ? v : 0.0;
}

}  // namespace geo
