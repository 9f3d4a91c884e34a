// Satellite position, velocity and clock from a broadcast ephemeris, and the light-time
// iterations that find where a satellite was when it sent the signal received at an epoch.
#pragma once

#include "gnss/broadcast_orbit.h"
#include "gnss/gnssdef.h"

namespace pnt::v2 {

inline constexpr double kLightSpeed = broadcast::kC;             // m/s
inline constexpr double kInvLightSpeed = 3.3356409519815204e-9;  // s/m
inline constexpr double kLightSpeed2 = 8.987551787368176e16;     // m^2/s^2
inline constexpr int kNavRecord = 11;  // doubles per satellite record of calculateNav

// Position, velocity and clock of one satellite from one ephemeris. t is the reception time
// (GPS seconds of week) and pr the signal path (m), so the transmission time is t - pr/c.
// pos: position at transmission in the earth-fixed frame of reception; vel: earth-fixed velocity
// at transmission (not rotated); clk: clock offset (m) with the relativistic term; rel (may be
// null): the relativistic term (s). PRN numbering: up to 100 and 200 GPS, 101..199 Galileo,
// 201..250 other, 301..399 BeiDou (301..305 and 359..399 geostationary). Returns false and writes
// nothing for PRNs outside these ranges (251..300, 400 and above).
bool calsatpos(int prn, const gnss_ephemeris_t& eph, double t, double pr, const double rcv[3], double pos[3],
               double vel[3], double& clk, double* rel);

// Satellite clock offset (m) from the clock polynomial alone at t - pr/c.
double calsatclkbias(int prn, double t, double pr, double toc, double af0, double af1, double af2);

// Light time from a known receiver position at GPS week and seconds of week t: for each of the
// n PRNs (n <= 32) the 11-value record of loadnav (PRN, x, y, z, vx, vy, vz, clock s, TGD s,
// health, IODE) at t - tau, into rec[11*i], and the travel time into tau[i]. All 32 records are
// first set absent; a PRN that does not converge in 50 steps (or lies outside 1..32) keeps NaN.
// T is _gnss_ephemeris or ndarray<double>.
template <typename T>
void calculateNav(const double rcv[3], int n, int week, double t, const int* prns, const T& ephemerides,
                  double* rec, double* tau, double tau0);

// Light time from pseudoranges pr (m): the record at the transmission time t - pr/c - clock,
// and tau[i] = pr/c + clock. starts, when not null, holds 32 Kepler solutions by PRN-1: each PRN's
// orbit evaluations start from its entry (when it belongs to the same ephemeris) and leave their
// last solution there, so that the next epoch needs fewer Newton steps; the results are the same
// to a few rounding units.
template <typename T>
void calculateNav(int n, int week, double t, const int* prns, const double* pr, const T& ephemerides,
                  double* rec, double* tau, kepler_start_t* starts = nullptr);

// Keeps the satellites whose record of calculateNav has a position and health 0: their records
// (rec[11*i]) and their entries of prns, tau and, when not null, obs and obs2 move to the front in
// their order. Returns how many were kept.
int keepHealthyRecords(int n, double* rec, int* prns, double* tau, double* obs, double* obs2);

}  // namespace pnt::v2
