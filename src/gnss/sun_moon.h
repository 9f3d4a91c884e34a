// Low-precision analytic Sun and Moon positions, Greenwich sidereal time and the rotations between
// the inertial (ECI) and earth-fixed (ECEF) frames by that angle. Positions in metres, angles in
// radians; JD is a Julian date, MJD = JD - 2400000.5.
#pragma once

inline constexpr double kAstronomicalUnit = 149597870691;  // m
inline constexpr double kTTMinusGps = 51.184;              // s, TT - GPS

// The Sun's position (m) in the inertial equatorial frame at the MJD.
void sunposition(double mjd, double* r);
// The Moon's position (m) in the inertial equatorial frame at the MJD.
void moonposition(double mjd, double* r);

// Greenwich mean sidereal time (rad, [0, 2pi)) at the UT1 Julian date.
double gstime(double jd);
// Greenwich hour angle (rad, [0, 2pi]) at the MJD less the seconds.
double ghar(double mjd, double seconds);
// ghar of the same arguments.
double gmst(double mjd, int seconds);
// GPS seconds -> TT seconds.
double gps2tt(double seconds);

// v rotated from ECEF to ECI by the angle (rad). out may be v.
void ecef2eci(const double* v, double angle, double* out);
// The same with the angle ghar(mjd, seconds truncated to a whole number).
void ecef2eci(const double* v, double mjd, double seconds, double* out);
// The ECI-to-ECEF rotation (3 x 3, row-major) at the UT1 Julian date.
void eci2ecefm(double jd, double* M);
// M v with M = eci2ecefm(jd), written into out, or back into v when out is null.
void eci2ecef(double jd, double* v, double* out);
