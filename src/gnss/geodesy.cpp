// WGS-84 geodesy: ECEF <-> geodetic conversions, local frames, rotations, elevation and azimuth,
// great-circle distance and the seven-parameter datum shift.
#include "gnss/geodesy.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDeg2Rad = kPi / 180.0;
constexpr double kRad2Deg = 180.0 / kPi;

// Prime-vertical radius of curvature N(lat).
double primeVerticalRadius(double lat) {
    const double s = std::sin(lat);
    return kWgs84A / std::sqrt(1.0 - kWgs84E2 * s * s);
}

// Newton iteration on the latitude parameter k (five steps).
void xyz2llh_newton(const double* xyz, double* llh) {
    const double x = xyz[0], y = xyz[1], z = xyz[2];
    const double p2 = x * x + y * y;
    const double P = p2 / kWgs84A2;
    const double Zf = z * z / kWgs84A2;
    const double Z = kWgs84OneMinusE2 * Zf;
    const double L = P + Z - kWgs84E4;
    double k = kWgs84Ep2Newton;
    for (int i = 0; i < 5; ++i) {
        const double k2 = k * k;
        const double k3 = k2 * k;
        const double F = Z * k3 * k + 2.0 * Z * k3 + L * k2 - kWgs84TwoE4 * k - kWgs84E4;
        const double dF = 4.0 * Z * k3 + 6.0 * Z * k2 + 2.0 * L * k - kWgs84TwoE4;
        k -= F / dF;
    }
    const double p = std::sqrt(p2);
    llh[0] = std::atan2(z * (1.0 + k), p);
    llh[1] = std::atan2(y, x);
    llh[2] = (1.0 - k / kWgs84Ep2Newton) * kWgs84A * std::sqrt(P / ((1.0 + k) * (1.0 + k)) + Zf);
}

// Closed form (Ferrari's solution of the quartic in Heikkinen's arrangement).
void xyz2llh_ferrari(const double* xyz, double* llh) {
    const double x = xyz[0], y = xyz[1], z = xyz[2];
    const double p2 = x * x + y * y;
    const double p = std::sqrt(p2);
    const double z2 = z * z;
    const double F = kWgs84B2x54 * z2;
    const double G = p2 + kWgs84OneMinusE2 * z2 - kWgs84E2A2MinusB2;
    const double c = kWgs84E4 * F * p2 / (G * G * G);
    const double s = std::pow(1.0 + c + std::sqrt(c * c + 2.0 * c), 0.3333333333333333);
    const double sk = s + 1.0 / s + 1.0;
    const double P = F / (3.0 * sk * sk * G * G);
    const double Q = std::sqrt(1.0 + kWgs84TwoE4 * P);
    // On and near the polar axis rounding can push the radicand a hair below zero; the true value
    // there is zero or positive, so it is clamped instead of yielding NaN.
    const double radicand =
        kWgs84A2Half * (1.0 + 1.0 / Q) - P * kWgs84OneMinusE2 * z2 / (Q * (1.0 + Q)) - P * p2 / 2.0;
    const double r0 = -P * kWgs84E2 * p / (1.0 + Q) + std::sqrt(std::fmax(radicand, 0.0));
    const double pr = p - kWgs84E2 * r0;
    const double U = std::sqrt(pr * pr + z2);
    const double V = std::sqrt(pr * pr + kWgs84OneMinusE2 * z2);
    const double z0 = kWgs84B2 * z / (kWgs84A * V);
    llh[2] = U * (1.0 - kWgs84B2 / (kWgs84A * V));
    llh[0] = std::atan((z + kWgs84Ep2 * z0) / p);
    double lon = std::atan(y / x);
    if (x < 0) lon += (y >= 0) ? kPi : -kPi;
    // On the polar axis y / x is 0 / 0; the longitude there is taken as 0.
    if (x == 0 && y == 0) lon = 0.0;
    llh[1] = lon;
}

// Latitude of pos by the fixed-point iteration of the local frames: stops when the change is at
// most 1e-6 rad (three steps at most from the surface to beyond the Moon). Deep inside the earth
// the iteration can oscillate for ever, so it gives up after kEnuLatitudeSteps steps.
constexpr int kEnuLatitudeSteps = 10;

double enuLatitude(const double* pos) {
    const double p = std::hypot(pos[0], pos[1]);
    // On the polar axis the iteration divides zero by zero; the latitude there is a pole.
    if (p == 0) return std::copysign(kPi / 2.0, pos[2]);
    const double t = pos[2] / p;
    double lat = std::atan(t / (1.0 - kWgs84E2));
    double next = lat;
    for (int i = 0; i < kEnuLatitudeSteps; ++i) {
        const double N = primeVerticalRadius(lat);
        const double h = p / std::cos(lat) - N;
        next = std::atan(t / (1.0 - kWgs84E2 * N / (N + h)));
        if (!(std::fabs(next - lat) > 1e-6)) break;
        lat = next;
    }
    return next;
}

// ECEF-to-ENU rotation rows from the sines and cosines of latitude and longitude.
void enuRows(double sp, double cp, double sl, double cl, double* M) {
    M[0] = -sl;
    M[1] = cl;
    M[2] = 0.0;
    M[3] = -sp * cl;
    M[4] = -sp * sl;
    M[5] = cp;
    M[6] = cp * cl;
    M[7] = cp * sl;
    M[8] = sp;
}

// ECEF-to-ENU rotation rows at latitude and longitude.
void enuRotation(double lat, double lon, double* M) {
    enuRows(std::sin(lat), std::cos(lat), std::sin(lon), std::cos(lon), M);
}

void cross(const double* a, const double* b, double* c) {
    c[0] = a[1] * b[2] - a[2] * b[1];
    c[1] = a[2] * b[0] - a[0] * b[2];
    c[2] = a[0] * b[1] - a[1] * b[0];
}

double norm(const double* a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }

const double* toArray(const vec3_t<double>& v, double* buf) {
    buf[0] = v.x;
    buf[1] = v.y;
    buf[2] = v.z;
    return buf;
}

vec3_t<double> vec(const double* a) { return {a[0], a[1], a[2]}; }

// The vector form of a local-frame rotation f(in, lat, lon, out) at the position llh (rad, rad, m).
vec3_t<double> atLatLon(double (*f)(const double*, double, double, double*), const vec3_t<double>& v,
                        const vec3_t<double>& llh) {
    double in[3], out[3];
    f(toArray(v, in), llh.x, llh.y, out);
    return vec(out);
}

}  // namespace

void xyz2lla(double x, double y, double z, double* lat, double* lon, double* h) {
    const double p = std::sqrt(x * x + y * y);
    const double theta = std::atan2(z * kWgs84A, p * kWgs84B);
    double lam = std::atan2(y, x);
    const double st = std::sin(theta), ct = std::cos(theta);
    const double phi = std::atan2(z + kWgs84Ep2B * st * st * st, p - kWgs84E2A * ct * ct * ct);
    const double sp = std::sin(phi);
    double height = p / std::cos(phi) - kWgs84A / std::sqrt(1.0 - kWgs84E2Lla * sp * sp);
    lam -= 2.0 * kPi * std::floor(lam / (2.0 * kPi));
    if (std::fabs(x) < 1.0 && std::fabs(y) < 1.0) height = std::fabs(z) - kWgs84B;
    double latDeg = phi * kRad2Deg;
    // A latitude of 180 degrees only arises near the earth's centre and is reported as 0. A
    // longitude of 180 degrees is a point on the antimeridian and is reported as such.
    if (latDeg == 180.0) latDeg = 0.0;
    *lat = latDeg;
    *lon = lam * kRad2Deg;
    *h = height;
}

void xyz2lla(const double* xyz, double* lla) { xyz2lla(xyz[0], xyz[1], xyz[2], &lla[0], &lla[1], &lla[2]); }

void xyz2lla(const vec3_t<double>& xyz, vec3_t<double>& lla) {
    xyz2lla(xyz.x, xyz.y, xyz.z, &lla.x, &lla.y, &lla.z);
}

vec3_t<double> xyz2lla(const vec3_t<double>& xyz) {
    vec3_t<double> lla;
    xyz2lla(xyz, lla);
    return lla;
}

double lla2xyz(const double* lla, double* xyz) {
    const double llh[3] = {lla[0] * kDeg2Rad, lla[1] * kDeg2Rad, lla[2]};
    return llh2xyz(llh, xyz);
}

void lla2xyz(const vec3_t<double>& lla, vec3_t<double>& xyz) { xyz = lla2xyz(lla); }

vec3_t<double> lla2xyz(const vec3_t<double>& lla) {
    double in[3], out[3];
    lla2xyz(toArray(lla, in), out);
    return vec(out);
}

double xyz2llh(const double* xyz, double* llh, llh_method_t method, int limit) {
    if (method == LLH_NEWTON) {
        xyz2llh_newton(xyz, llh);
        return 0.0;
    }
    if (method != LLH_ITERATIVE) {
        xyz2llh_ferrari(xyz, llh);
        return 0.0;
    }
    const double x = xyz[0], y = xyz[1], z = xyz[2];
    const double p = std::sqrt(x * x + y * y);
    llh[1] = std::atan2(y, x);
    if (p == 0) {
        // On the polar axis the iteration divides by zero; the position is a pole.
        llh[0] = std::copysign(kPi / 2.0, z);
        llh[2] = std::fabs(z) - kWgs84B;
        return 0.0;
    }
    const double t = z / p;
    double lat = std::atan2(t, 0.01);
    double N = primeVerticalRadius(lat);
    double h = p / std::cos(lat) - N;
    llh[0] = lat;
    llh[2] = h;
    double change = std::fabs(h + 1e-9);
    for (unsigned i = 0; change > 1e-4 && i < static_cast<unsigned>(limit); ++i) {
        lat = std::atan2(t, 1.0 - kWgs84E2 * N / (N + h));
        N = primeVerticalRadius(lat);
        const double next = p / std::cos(lat) - N;
        change = std::fabs(next - h);
        h = next;
        llh[0] = lat;
        llh[2] = h;
    }
    return change;
}

void xyz2llh(const vec3_t<double>& xyz, vec3_t<double>& llh, llh_method_t method, int limit) {
    llh = xyz2llh(xyz, method, limit);
}

vec3_t<double> xyz2llh(const vec3_t<double>& xyz, llh_method_t method, int limit) {
    double in[3], out[3];
    xyz2llh(toArray(xyz, in), out, method, limit);
    return vec(out);
}

double llh2xyz(const double* llh, double* xyz) {
    const double sp = std::sin(llh[0]), cp = std::cos(llh[0]);
    const double sl = std::sin(llh[1]), cl = std::cos(llh[1]);
    const double N = primeVerticalRadius(llh[0]);
    const double h = llh[2];
    xyz[0] = (N + h) * cp * cl;
    xyz[1] = (N + h) * cp * sl;
    xyz[2] = (N * kWgs84OneMinusE2 + h) * sp;
    return xyz[2];
}

void llh2xyz(const vec3_t<double>& llh, vec3_t<double>& xyz) { xyz = llh2xyz(llh); }

vec3_t<double> llh2xyz(const vec3_t<double>& llh) {
    double in[3], out[3];
    llh2xyz(toArray(llh, in), out);
    return vec(out);
}

double xyz2enu2(const double* d, double lat, double lon, double* enu) {
    const double sp = std::sin(lat), cp = std::cos(lat);
    const double sl = std::sin(lon), cl = std::cos(lon);
    const double e = -sl * d[0] + cl * d[1];
    const double n = -sp * (cl * d[0] + sl * d[1]) + cp * d[2];
    const double u = cp * (cl * d[0] + sl * d[1]) + sp * d[2];
    enu[0] = e;
    enu[1] = n;
    enu[2] = u;
    return u;
}

double xyz2enu2(const double* d, const double* llh, double* enu) { return xyz2enu2(d, llh[0], llh[1], enu); }

void xyz2enu2(const vec3_t<double>& d, const vec3_t<double>& llh, vec3_t<double>& enu) {
    enu = xyz2enu2(d, llh);
}

vec3_t<double> xyz2enu2(const vec3_t<double>& d, const vec3_t<double>& llh) {
    return atLatLon(xyz2enu2, d, llh);
}

double xyz2enu(const double* pos, const double* ref, double* enu) {
    double llh[3];
    xyz2llh_ferrari(ref, llh);
    const double d[3] = {pos[0] - ref[0], pos[1] - ref[1], pos[2] - ref[2]};
    return xyz2enu2(d, llh[0], llh[1], enu);
}

void xyz2enu(const vec3_t<double>& pos, const vec3_t<double>& ref, vec3_t<double>& enu) {
    enu = xyz2enu(pos, ref);
}

vec3_t<double> xyz2enu(const vec3_t<double>& pos, const vec3_t<double>& ref) {
    double p[3], r[3], out[3];
    xyz2enu(toArray(pos, p), toArray(ref, r), out);
    return vec(out);
}

double enu2xyz2(const double* enu, double lat, double lon, double* d) {
    const double sp = std::sin(lat), cp = std::cos(lat);
    const double sl = std::sin(lon), cl = std::cos(lon);
    const double e = enu[0], n = enu[1], u = enu[2];
    d[0] = -sl * e - sp * cl * n + cp * cl * u;
    d[1] = cl * e - sp * sl * n + cp * sl * u;
    d[2] = cp * n + sp * u;
    return d[2];
}

double enu2xyz2(const double* enu, const double* llh, double* d) { return enu2xyz2(enu, llh[0], llh[1], d); }

void enu2xyz2(const vec3_t<double>& enu, const vec3_t<double>& llh, vec3_t<double>& d) {
    d = enu2xyz2(enu, llh);
}

vec3_t<double> enu2xyz2(const vec3_t<double>& enu, const vec3_t<double>& llh) {
    return atLatLon(enu2xyz2, enu, llh);
}

double enu2xyz(const double* enu, const double* ref, double* xyz) {
    double llh[3], d[3];
    xyz2llh_ferrari(ref, llh);
    enu2xyz2(enu, llh[0], llh[1], d);
    xyz[0] = ref[0] + d[0];
    xyz[1] = ref[1] + d[1];
    xyz[2] = ref[2] + d[2];
    return xyz[2];
}

void enu2xyz(const vec3_t<double>& enu, const vec3_t<double>& ref, vec3_t<double>& xyz) {
    xyz = enu2xyz(enu, ref);
}

vec3_t<double> enu2xyz(const vec3_t<double>& enu, const vec3_t<double>& ref) {
    double e[3], r[3], out[3];
    enu2xyz(toArray(enu, e), toArray(ref, r), out);
    return vec(out);
}

double ecef2enu(const double* pos, const double* ref, double* enu) {
    double M[9];
    ecef2enum(pos, M);
    const double d[3] = {pos[0] - ref[0], pos[1] - ref[1], pos[2] - ref[2]};
    double out[3];
    for (int i = 0; i < 3; ++i) out[i] = M[3 * i] * d[0] + M[3 * i + 1] * d[1] + M[3 * i + 2] * d[2];
    enu[0] = out[0];
    enu[1] = out[1];
    enu[2] = out[2];
    return out[2];
}

void ecef2enum(const double* pos, double* M) {
    // enuLatitude's iteration carried on the tangent of the latitude, so that the sines and
    // cosines of the frame come from square roots and quotients instead of trigonometric calls
    const double p = std::hypot(pos[0], pos[1]);
    if (p > 0) {
        const double t = pos[2] / p;
        double tanLat = t / (1.0 - kWgs84E2);
        for (int i = 0; i < kEnuLatitudeSteps; ++i) {
            const double sec2 = 1.0 + tanLat * tanLat;  // 1 / cos^2
            const double sin2 = tanLat * tanLat / sec2;
            const double N = kWgs84A / std::sqrt(1.0 - kWgs84E2 * sin2);
            const double h = p * std::sqrt(sec2) - N;
            const double next = t / (1.0 - kWgs84E2 * N / (N + h));
            const double change = std::fabs(next - tanLat) / sec2;  // in the latitude, to first order
            tanLat = next;
            if (!(change > 1e-6)) break;
        }
        const double cp = 1.0 / std::sqrt(1.0 + tanLat * tanLat);
        const double sp = tanLat * cp;
        const double sl = pos[1] / p, cl = pos[0] / p;
        if (std::isfinite(sp) && std::isfinite(cp)) {
            enuRows(sp, cp, sl, cl, M);
            return;
        }
    }
    // on the polar axis (and where the tangent overflows) by the angles
    const double lon = std::atan2(pos[1], pos[0]);
    enuRotation(enuLatitude(pos), lon, M);
}

void racframe(const double* pos, const double* vel, double* R, char option) {
    double h[3], r[3], a[3], c[3];
    cross(pos, vel, h);
    // unit vectors by one reciprocal of the length each
    const double ih = 1.0 / norm(h);
    for (int i = 0; i < 3; ++i) c[i] = h[i] * ih;
    if (option == 'r' || option == 'R') {
        const double ip = 1.0 / norm(pos);
        for (int i = 0; i < 3; ++i) r[i] = pos[i] * ip;
        cross(c, r, a);
    } else {
        const double iv = 1.0 / norm(vel);
        for (int i = 0; i < 3; ++i) a[i] = vel[i] * iv;
        cross(a, c, r);
    }
    for (int i = 0; i < 3; ++i) {
        R[i] = r[i];
        R[3 + i] = a[i];
        R[6 + i] = c[i];
    }
}

void elevaz(const double* rcv, const double* sat, double* el, double* az) {
    elevaz(enuframe(rcv), sat, el, az);
}

enu_frame_t enuframe(const double* rcv) {
    double llh[3];
    xyz2llh_newton(rcv, llh);
    enu_frame_t f;
    for (int j = 0; j < 3; ++j) f.rcv[j] = rcv[j];
    f.sinLat = std::sin(llh[0]);
    f.cosLat = std::cos(llh[0]);
    f.sinLon = std::sin(llh[1]);
    f.cosLon = std::cos(llh[1]);
    return f;
}

namespace {

// The sine of sat's elevation seen from the frame's receiver, with the receiver-to-sat vector in d.
double sineOfElevation(const enu_frame_t& frame, const double* sat, double d[3]) {
    const double* rcv = frame.rcv;
    for (int i = 0; i < 3; ++i) d[i] = sat[i] - rcv[i];
    const double rho = norm(d);
    // the up row of xyz2enu2's rotation, term for term
    const double u = frame.cosLat * (frame.cosLon * d[0] + frame.sinLon * d[1]) + frame.sinLat * d[2];
    return u / rho;
}

}  // namespace

void elevaz(const enu_frame_t& frame, const double* sat, double* el, double* az) {
    double d[3];
    *el = std::asin(sineOfElevation(frame, sat, d));
    const double sp = frame.sinLat, cp = frame.cosLat;
    const double sl = frame.sinLon, cl = frame.cosLon;
    // the rotation of xyz2enu2, term for term
    const double e = -sl * d[0] + cl * d[1];
    *az = std::atan2(e, -sp * (cl * d[0] + sl * d[1]) + cp * d[2]);
}

double sinelev(const enu_frame_t& frame, const double* sat) {
    double d[3];
    return sineOfElevation(frame, sat, d);
}

double lldistm(double lat1, double lon1, double lat2, double lon2, double* flat) {
    const double p1 = lat1 * kDeg2Rad, p2 = lat2 * kDeg2Rad;
    const double dp = p2 - p1;
    const double dl = (lon2 - lon1) * kDeg2Rad;
    const double sp = std::sin(dp / 2.0), sl = std::sin(dl / 2.0);
    const double h = sp * sp + std::cos(p1) * std::cos(p2) * sl * sl;
    if (flat != nullptr) {
        const double x = dl * std::cos((p1 + p2) / 2.0);
        *flat = kMeanEarthRadius * std::sqrt(dp * dp + x * x);
    }
    return 2.0 * kMeanEarthRadius * std::atan2(std::sqrt(h), std::sqrt(1.0 - h));
}

double lldistm(const double* ll1, const double* ll2, double* flat) {
    return lldistm(ll1[0], ll1[1], ll2[0], ll2[1], flat);
}

double dynmic2kgd2002(const double* xyz, const double* params, double* out) {
    const double x = xyz[0], y = xyz[1], z = xyz[2];
    const double tx = params[0], ty = params[1], tz = params[2], D = params[3];
    const double rx = params[4], ry = params[5], rz = params[6];
    out[0] = x + tx + D * x - rz * y + ry * z;
    out[1] = y + ty + rz * x + D * y - rx * z;
    out[2] = z + tz - ry * x + rx * y + D * z;
    return out[2];
}

void dynmic2kgd2002(const vec3_t<double>& xyz, const double* params, vec3_t<double>& out) {
    out = dynmic2kgd2002(xyz, params);
}

vec3_t<double> dynmic2kgd2002(const vec3_t<double>& xyz, const double* params) {
    double in[3], out[3];
    dynmic2kgd2002(toArray(xyz, in), params, out);
    return vec(out);
}

void rotatem(double* M, double angle, int axis, char unit) {
    const double a = (unit == 'r') ? angle : angle * kDeg2Rad;
    const double c = std::cos(a), s = std::sin(a);
    const double aboutY[9] = {c, 0, -s, 0, 1, 0, s, 0, c};
    const double aboutZ[9] = {c, s, 0, -s, c, 0, 0, 0, 1};
    const double aboutX[9] = {1, 0, 0, 0, c, s, 0, -s, c};
    const double* m = axis == 1 ? aboutY : (axis == 2 ? aboutZ : aboutX);
    std::copy(m, m + 9, M);
}
