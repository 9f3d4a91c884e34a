// Satellite position, velocity and clock correction from GPS broadcast ephemerides, and the choice
// of the ephemeris to use for a PRN at a time.
#pragma once

#include "gnss/gnssdef.h"
#include "numeric/ndarray.h"

// Constants of the broadcast orbit and clock model.
namespace broadcast {
inline constexpr double kGM = 3.986005e14;          // m^3/s^2, earth's gravitational constant
inline constexpr double kOmegaE = 7.2921151467e-5;  // rad/s, earth rotation rate
inline constexpr double kF = -4.442807633e-10;      // s/sqrt(m), relativistic clock constant
inline constexpr double kC = 299792458.0;           // m/s, speed of light
inline constexpr double kHalfWeek = 302400.0;       // s
inline constexpr double kWeek = 604800.0;           // s
inline constexpr double kKeplerTolerance = 1e-12;   // rad
inline constexpr int kKeplerMaxIterations = 30;     // Newton steps at most
inline constexpr double kLookAhead = 7200.0;        // s, window of ephemerides ahead of the time
}  // namespace broadcast

// A difference of GPS times of week brought into [-302400, 302400]: one week is added or removed
// when it lies beyond half a week (exactly +-302400 stays).
inline double wrapHalfWeek(double dt) {
    if (dt > broadcast::kHalfWeek) return dt - broadcast::kWeek;
    if (dt < -broadcast::kHalfWeek) return dt + broadcast::kWeek;
    return dt;
}

// Eccentric anomaly (rad) of mean anomaly M (rad) and eccentricity e by Newton's method.
double solveKeplerEquation(double M, double e);

// ECEF position (m) at transmission time t (GPS s of week), expressed in the earth-fixed frame of
// t + tau (tau the signal travel time, s), from the orbital elements.
void svpeph(double t, double toe, double A, double e, double i0, double OMEGA0, double omega, double M0,
            double OMEGAdot, double deltan, double idot, double cic, double cis, double crc, double crs,
            double cuc, double cus, double tau, double out[3]);
void svpeph(double t, const gnss_ephemeris_t& eph, double tau, double out[3]);

// Satellite clock correction at t (GPS s of week) in metres, the group delay TGD subtracted.
double svcbeph(double t, const gnss_ephemeris_t& eph);
double svcbeph(double t, const gnss_ephemeris_t* eph);

// ECEF position (m) and velocity (m/s) at t (GPS s of week); returns the clock correction (s) with the
// relativistic term and without TGD. The row form reads one row of an ephemeris table of 25 columns
// (PRN, M0, deltan, e, sqrtA, OMEGA0, i0, omega, OMEGAdot, idot, cuc, cus, crc, crs, cic, cis, toe,
// IODE, GPS week, toc, af0, af1, af2, TGD, health) and writes x, y, z, vx, vy, vz to out.
double bcvelo(const double* row, double t, double out[6]);
double bcvelo(const gnss_ephemeris_t& eph, double t, double pos[3], double vel[3]);

// The Kepler solution of an evaluation of bcvelo, kept to start the next evaluation of the same
// ephemeris at a nearby time from it (one Newton step instead of several), with the sine and
// cosine of the ephemeris' argument of perigee.
struct kepler_start_t {
    bool valid = false;  // false: no solution kept yet
    double toe = 0;      // s, toe of the ephemeris evaluated
    double M0 = 0;       // rad, its mean anomaly at toe
    double tk = 0;       // s, time from toe of the evaluation
    double E = 0;        // rad, eccentric anomaly there
    double Edot = 0;     // rad/s, its rate
    double Eddot = 0;    // rad/s^2, the rate's rate
    double omega = 0;    // rad, argument of perigee of the ephemeris
    double sinw = 0;     // sine of omega
    double cosw = 0;     // cosine of omega
};

// bcvelo starting the Kepler iteration from start (when it holds a solution of the same
// ephemeris) and leaving this evaluation's solution in it; start may be null. The results equal
// those of bcvelo to a few rounding units of the eccentric anomaly.
double bcvelo(const gnss_ephemeris_t& eph, double t, double pos[3], double vel[3], kepler_start_t* start);

// The clock correction of bcvelo alone (s), for when the position is not needed: its relativistic
// term -2 r.v/c^2 taken as -2 r (dr/dt)/c^2, the same quantity (the orbit plane's turning moves the
// satellite normal to r), to a few units in the last place. start as for bcvelo.
double bcclock(const gnss_ephemeris_t& eph, double t, kepler_start_t* start);

// The ephemeris of PRN (1..32) to use at GPS week and seconds of week t: of those whose toe lies from
// t up to (not including) t + 2 h the one with the latest toe, else the one with toe nearest to t.
// Times are compared as full GPS times (week and seconds); an ephemeris whose time is not finite is
// never chosen. Null when the store has none for the PRN.
const gnss_ephemeris_t* findcloset(const _gnss_ephemeris& store, int week, double t, int PRN);
// Table form: never chooses an ephemeris (always null).
const gnss_ephemeris_t* findcloset(const ndarray<double>& table, int week, double t, int PRN);

// Satellite record of PRN at GPS week and seconds of week t: out[0..10] = PRN, ECEF x, y, z (m),
// vx, vy, vz (m/s), clock correction (s), TGD (s), health, IODE. Returns 1 when filled, else 0 with
// all 11 values NaN.
int loadnav(const _gnss_ephemeris& store, int week, double t, int PRN, double out[11]);
// Table form over the rows of an ephemeris table (25 columns as for bcvelo) whose PRN column is PRN;
// the GPS week column dates their toe.
int loadnav(const ndarray<double>& table, int week, double t, int PRN, double out[11]);
