// Per-satellite correction models of the geometry solver: antenna phase-centre variation and
// offsets, carrier-phase wind-up, and the Sun direction they need.
#pragma once

#include "gnss/antex.h"

namespace pnt::v2 {

// Value (m) of a 73 x 19 azimuth-by-zenith variation grid (5-degree steps, azimuth-major) at a
// zenith angle and azimuth in degrees, by bilinear interpolation; 0 outside the grid, NaN for a
// NaN angle. For receiver grids only: a satellite grid of the ANTEX reader keeps the file's own
// nadir spacing (often 1 degree) in its columns, which this 5-degree reading would misplace.
double interpapv(const double* grid, double zenith, double azimuth);
// c1 * interpapv(grid1, ...) + c2 * interpapv(grid2, ...) with the cell found once.
double interpapvIonosphereFree(const double* grid1, const double* grid2, double c1, double c2, double zenith,
                               double azimuth);

// The Sun's ECEF position (m) from the UT1 Modified Julian and Julian dates.
void sunecef(double mjd, double jd, double sun[3]);

// The unit vectors of a satellite's body frame that its antenna offsets and its wind-up share: ez
// towards the earth's centre, es towards the Sun and ey = unit(ez x es), normal to the
// Sun-satellite-earth plane (NaN when the Sun lies on the line through the earth's centre and
// the satellite).
struct SatelliteAxes {
    double ey[3];
    double ez[3];
};
SatelliteAxes satelliteAxes(const double sun[3], const double sat[3]);

// A satellite's antenna phase-centre offsets in ECEF (m): ionosphere-free, L1 and L2, from the
// body-frame offsets of its calibration (null: no offsets) and the body axes that the Sun
// direction sun defines. Axes, and so offsets, are NaN when the Sun lies on the line through the
// earth's centre and the satellite.
void satantoff(const double sun[3], const double sat[3], const apcv_t* calibration, double ifOut[3],
               double l1Out[3], double l2Out[3]);
// The same from the satellite's axes (satelliteAxes with the same Sun).
void satantoff(const SatelliteAxes& axes, const apcv_t* calibration, double ifOut[3], double l1Out[3],
               double l2Out[3]);
// The same with the Sun computed from the UT1 dates.
void satantoff(double mjd, double jd, const double sat[3], const apcv_t* calibration, double ifOut[3],
               double l1Out[3], double l2Out[3]);

// Carrier-phase wind-up (cycles) of a satellite seen from rcv, the whole number of cycles chosen
// so that the value lies nearest to previous.
double windupcorr(const double sun[3], const double sat[3], const double rcv[3], double previous);

class PNTSPPSolver;

// The wind-up of every satellite of the solver's epoch as PNTSPPSolver::calculatePhaseWindUpError2
// forms it, with the Sun's position already at hand (sun, as sunPosition gives it).
void epochWindUp(PNTSPPSolver& s, const double sun[3], const double rcv[3], double* out);
// The same from each slot's satellite axes (axes[k] for slot k: satelliteAxes with that Sun) and
// the epoch's unit lines of sight from rcv (results_t::los, satellite minus rcv over its norm).
void epochWindUp(PNTSPPSolver& s, const SatelliteAxes* axes, const double rcv[3], double* out);

}  // namespace pnt::v2
