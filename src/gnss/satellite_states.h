// Satellite states (position, clock, elevation, azimuth) from broadcast ephemerides, ranges with the
// earth-rotation term and range rates, L1/L2 cycle-metre conversions, and the reduction of
// observation and satellite-state lists to the satellites they have in common.
#pragma once

#include <cmath>

#include "gnss/broadcast_orbit.h"
#include "gnss/gnssdef.h"

// Most records common1epoch takes.
constexpr int MAXSTA = 255;

// GPS carrier frequencies (Hz).
inline constexpr double kFreqL1 = 1575.42e6;
inline constexpr double kFreqL2 = 1227.60e6;

// Satellite states at reception time t (GPS s of week) from pseudoranges: the PRN-list form takes
// P indexed by PRN - 1 and writes out[0] = count, out[1] = 0, out[2] = t and per input position i
// out[3+4i..6+4i] = x, y, z (m, ECEF), clock (m); blocks of skipped satellites stay as they were.
// Returns the number of satellites computed. A PRN outside 1..32 breaks the store's assertion.
int svpcmeph(double t, const int* PRNs, int n, const double* P, const _gnss_ephemeris& eph, double* out);
// The same from an observation epoch: t = tow, P = the L1 pseudorange of each slot, out[1] = week.
int svpcmeph(const _gnss_obs& obs, const _gnss_ephemeris& eph, double* out);
// The same into the satellite-state list of the record (x, y, z and clk of each PRN's entry).
// A 33rd entry throws the C string "full".
int svpcmeph(_gps_data& data, const _gnss_ephemeris& eph);

// State of one satellite seen from rcv (ECEF, m) at reception time t: writes el and az (deg) and
// clk = 0 always; when the elevation reaches mask (radians) also x, y, z (m) and the clock (m), and
// returns 1; otherwise returns 0.
int svnav(const double rcv[3], const gnss_ephemeris_t& eph, double mask, double t, double* x, double* y,
          double* z, double* clk, double* el, double* az);
// States of the requested PRNs at or above mask (degrees) into list (at most 31 stored); returns the
// number at or above the mask, or -1 (with a message) when fewer than 4 ephemerides match.
int svnav(const double rcv[3], const gnss_ephemeris_list_t& ephs, double mask, const int* PRNs, int n,
          double t, gnss_svnav_list& list);
// The same into arrays: nav[131] (count, 0, t, then x, y, z, clock (m) of PRN k at nav[3+4(k-1)]),
// the stored PRNs in order, elevation and azimuth (deg) indexed by PRN - 1.
int svnav(const double rcv[3], const gnss_ephemeris_list_t& ephs, double mask, const int* PRNs, int n,
          double t, double nav[131], int prns[32], double el[32], double az[32]);

// Distance (m) of r1 and r2, with the earth-rotation term when r1 (the satellite) lies at or beyond
// 6378137 m from the centre.
double geodist(const double r1[3], const double r2[3]);

// sat rotated about the z axis by tau * rate (the earth's turn during the signal travel time tau).
// sat and out must be distinct arrays.
void earthrot(const double sat[3], double tau, double out[3], double rate);

// Range (written to range) and range rate (returned, m/s) of a satellite seen from a receiver;
// rcvvel may be null (at rest). Type 1 adds the earth-rotation term to range and rate; type 2 turns
// the satellite by the earth's rotation during tau first. los receives the unit line of sight.
// Any other type prints a message and returns 0 with range and los unwritten.
double rangerate(double tau, const double satpos[3], const double satvel[3], const double rcvpos[3],
                 const double rcvvel[3], double* range, double los[3], int type);

// Type 1 of rangerate, in line for the loops over satellites; rcvvel may be null (at rest).
inline double sagnacRangeRate(const double satpos[3], const double satvel[3], const double rcvpos[3],
                              const double rcvvel[3], double* range, double los[3]) {
    constexpr double kWc = broadcast::kOmegaE / broadcast::kC;
    const double zero[3] = {0.0, 0.0, 0.0};
    const double* vr = rcvvel ? rcvvel : zero;
    double d[3] = {satpos[0] - rcvpos[0], satpos[1] - rcvpos[1], satpos[2] - rcvpos[2]};
    const double rho = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (double& v : d) v /= rho;
    *range = rho + kWc * (satpos[0] * rcvpos[1] - satpos[1] * rcvpos[0]);
    for (int i = 0; i < 3; ++i) los[i] = d[i];
    return d[0] * (satvel[0] - vr[0]) + d[1] * (satvel[1] - vr[1]) + d[2] * (satvel[2] - vr[2]) +
           kWc * (satvel[1] * rcvpos[0] + satpos[1] * vr[0] - satvel[0] * rcvpos[1] - satpos[0] * vr[1]);
}

// Range, range rate and line of sight together.
struct rangerate_t {
    double range = kAbsent;                       // m
    double rate = kAbsent;                        // m/s
    double los[3] = {kAbsent, kAbsent, kAbsent};  // unit vector from receiver to satellite
};
rangerate_t rangerate(double tau, const double satpos[3], const double satvel[3], const double rcvpos[3],
                      const double rcvvel[3], int type);

// L1/L2 carrier cycles <-> metres.
double cycle2meterL1(double x);
double cycle2meterL2(double x);
double meter2cycleL1(double x);
double meter2cycleL2(double x);

// Reduces n records (n <= MAXSTA) to the satellites present in every record's state list and with a
// finite L1 pseudorange in every record's observations; returns their number.
int common1epoch(_gps_data* records, int n);
int common1epoch(_gps_data** records, int n);

// Reduces an observation epoch and a state list to the satellites both hold; returns their number.
int commonlist(_gnss_obs& obs, gnss_svnav_list& svnav);
