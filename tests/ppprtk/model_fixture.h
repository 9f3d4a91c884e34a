// Synthetic epochs for the observation-model tests: a receiver, satellites at chosen azimuths and
// elevations, every model term and SSR value set to a chosen constant, and observations equal to
// the geometric range (so that every row of Z is 0 until a test changes one term).
#pragma once

#include <vector>

#include "engine/blobs.h"
#include "engine/spp_solver.h"

namespace ppprtk_test {

struct Satellite {
    int prn;
    double azimuth;    // deg
    double elevation;  // deg
};

struct Epoch {
    pnt::v2::PNTSPPSolver::results_t spp;
    pnt::_ssr_blob ssr;
    pnt::_gps_blob gps;  // phases in metres
};

// A receiver in Korea (ECEF m), where the service runs.
extern const double kReceiver[3];

// Line of sight (ECEF unit vector, satellite minus receiver) at kReceiver.
void lineOfSight(double azimuthDeg, double elevationDeg, double* los);

// The epoch of the satellites: ranges 20200 km, every other term 0, observations = range.
Epoch makeEpoch(const std::vector<Satellite>& sats);

// n satellites spread over the sky (PRNs 1..n, elevations between 15 and 85 degrees).
std::vector<Satellite> spreadSky(int n);

}  // namespace ppprtk_test
