// WGS-84 geodesy: ECEF <-> geodetic conversions, local east/north/up and radial/along/cross frames,
// axis rotations, elevation and azimuth, great-circle distance and a seven-parameter datum shift.
// Angles are radians except in xyz2lla, lla2xyz and lldistm, which work in degrees.
#pragma once

#include "gnss/gnssdef.h"

// WGS-84 constants, each with the exact digits the functions use.
inline constexpr double kWgs84A = 6378137;                       // m, semi-major axis a
inline constexpr double kWgs84E2 = 0.00669437999014;             // first eccentricity squared e^2
inline constexpr double kWgs84E2Lla = 0.0066943799901414;        // e^2 as xyz2lla uses it
inline constexpr double kWgs84OneMinusE2 = 0.99330562000986;     // 1 - e^2
inline constexpr double kWgs84B = 6356752.314245179;             // m, semi-minor axis b
inline constexpr double kWgs84A2 = 40680631590769;               // m^2, a^2
inline constexpr double kWgs84B2 = 40408299984661.445;           // m^2, b^2
inline constexpr double kWgs84E4 = 4.4814723452386825e-5;        // e^4
inline constexpr double kWgs84TwoE4 = 8.962944690477365e-5;      // 2 e^4
inline constexpr double kWgs84Ep2Newton = 0.0067394967422751;    // e'^2, Newton method
inline constexpr double kWgs84Ep2 = 0.006739496742281132;        // e'^2, closed form
inline constexpr double kWgs84E2A = 42697.6727071805;            // m, e^2 a (Bowring)
inline constexpr double kWgs84Ep2B = 42841.311513313565;         // m, e'^2 b (Bowring)
inline constexpr double kWgs84B2x54 = 2182048199171718;          // m^2, 54 b^2 (closed form)
inline constexpr double kWgs84E2A2MinusB2 = 1823091254.6091022;  // m^2, e^2 (a^2 - b^2) (closed form)
inline constexpr double kWgs84A2Half = 20340315795384.5;         // m^2, a^2 / 2 (closed form)
inline constexpr double kMeanEarthRadius = 6371009;              // m, mean earth radius of lldistm

// Method of xyz2llh. Any value other than 0 and 1 selects the closed form.
enum llh_method_t { LLH_ITERATIVE = 0, LLH_NEWTON = 1, LLH_FERRARI = 2 };

// ECEF (m) -> latitude, longitude (degrees, longitude in [0, 360)) and ellipsoidal height (m).
void xyz2lla(double x, double y, double z, double* lat, double* lon, double* h);
void xyz2lla(const double* xyz, double* lla);
void xyz2lla(const vec3_t<double>& xyz, vec3_t<double>& lla);
vec3_t<double> xyz2lla(const vec3_t<double>& xyz);

// {latitude, longitude (degrees), height (m)} -> ECEF (m); returns z.
double lla2xyz(const double* lla, double* xyz);
void lla2xyz(const vec3_t<double>& lla, vec3_t<double>& xyz);
vec3_t<double> lla2xyz(const vec3_t<double>& lla);

// ECEF (m) -> {latitude, longitude (rad), height (m)} by the chosen method. The iterative method
// makes at most limit steps and returns its last height change (m); the other methods ignore limit
// and their result means nothing.
double xyz2llh(const double* xyz, double* llh, llh_method_t method, int limit);
void xyz2llh(const vec3_t<double>& xyz, vec3_t<double>& llh, llh_method_t method, int limit);
vec3_t<double> xyz2llh(const vec3_t<double>& xyz, llh_method_t method, int limit);

// {latitude, longitude (rad), height (m)} -> ECEF (m); returns z.
double llh2xyz(const double* llh, double* xyz);
void llh2xyz(const vec3_t<double>& llh, vec3_t<double>& xyz);
vec3_t<double> llh2xyz(const vec3_t<double>& llh);

// East/north/up (m) of pos - ref at the geodetic latitude and longitude of ref; returns up.
double xyz2enu(const double* pos, const double* ref, double* enu);
void xyz2enu(const vec3_t<double>& pos, const vec3_t<double>& ref, vec3_t<double>& enu);
vec3_t<double> xyz2enu(const vec3_t<double>& pos, const vec3_t<double>& ref);

// The ECEF difference d rotated into east/north/up at latitude and longitude (rad); returns up.
// The llh forms take the latitude and longitude from llh[0] and llh[1].
double xyz2enu2(const double* d, double lat, double lon, double* enu);
double xyz2enu2(const double* d, const double* llh, double* enu);
void xyz2enu2(const vec3_t<double>& d, const vec3_t<double>& llh, vec3_t<double>& enu);
vec3_t<double> xyz2enu2(const vec3_t<double>& d, const vec3_t<double>& llh);

// ref plus the east/north/up offset rotated back to ECEF (m); returns z.
double enu2xyz(const double* enu, const double* ref, double* xyz);
void enu2xyz(const vec3_t<double>& enu, const vec3_t<double>& ref, vec3_t<double>& xyz);
vec3_t<double> enu2xyz(const vec3_t<double>& enu, const vec3_t<double>& ref);

// The ECEF difference of an east/north/up offset at latitude and longitude (rad); returns dz.
double enu2xyz2(const double* enu, double lat, double lon, double* d);
double enu2xyz2(const double* enu, const double* llh, double* d);
void enu2xyz2(const vec3_t<double>& enu, const vec3_t<double>& llh, vec3_t<double>& d);
vec3_t<double> enu2xyz2(const vec3_t<double>& enu, const vec3_t<double>& llh);

// East/north/up (m) of pos - ref at the latitude and longitude of pos; returns up.
double ecef2enu(const double* pos, const double* ref, double* enu);

// The ECEF-to-ENU rotation (3 x 3, row-major) at pos.
void ecef2enum(const double* pos, double* M);

// The ECEF-to-radial/along-track/cross-track rotation (3 x 3, row-major) of a satellite at pos
// moving with vel. Option 'r' or 'R' takes the radial axis from pos, any other letter the
// along-track axis from vel.
void racframe(const double* pos, const double* vel, double* R, char option);

// Elevation and azimuth (rad, azimuth in (-pi, pi]) of sat seen from rcv (ECEF, m).
void elevaz(const double* rcv, const double* sat, double* el, double* az);

// The east/north/up frame of elevaz at one receiver position, worked out once for the many
// satellites seen from it: the receiver (ECEF, m) and the sines and cosines of its geodetic
// latitude and longitude.
struct enu_frame_t {
    double rcv[3];  // m, ECEF receiver position
    double sinLat;  // sine of the geodetic latitude
    double cosLat;  // cosine of the geodetic latitude
    double sinLon;  // sine of the longitude
    double cosLon;  // cosine of the longitude
};

// The frame of elevaz at rcv (ECEF, m).
enu_frame_t enuframe(const double* rcv);

// Elevation and azimuth of sat seen from the frame's receiver: the same values as elevaz.
void elevaz(const enu_frame_t& frame, const double* sat, double* el, double* az);
// The sine of that elevation (the value whose arcsine elevaz takes).
double sinelev(const enu_frame_t& frame, const double* sat);

// Great-circle distance (m) on the mean earth sphere between two positions in degrees; writes the
// equirectangular distance (m) into flat when given.
double lldistm(double lat1, double lon1, double lat2, double lon2, double* flat = nullptr);
double lldistm(const double* ll1, const double* ll2, double* flat = nullptr);

// Seven-parameter datum shift of an ECEF position (m): params = {Tx, Ty, Tz (m), D (scale
// difference), Rx, Ry, Rz (rad)}, small-rotation form; returns out z.
double dynmic2kgd2002(const double* xyz, const double* params, double* out);
void dynmic2kgd2002(const vec3_t<double>& xyz, const double* params, vec3_t<double>& out);
vec3_t<double> dynmic2kgd2002(const vec3_t<double>& xyz, const double* params);

// Axis rotation matrix (3 x 3, row-major). unit 'r' means radians, every other letter degrees.
// axis 1 rotates about y, axis 2 about z, any other axis about x.
void rotatem(double* M, double angle, int axis, char unit);
