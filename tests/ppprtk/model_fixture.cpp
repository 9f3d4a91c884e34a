// Synthetic epochs for the observation-model tests.
#include "model_fixture.h"

#include <cmath>

#include "gnss/geodesy.h"

namespace ppprtk_test {

// Builds epochs whose observations equal the geometric range, so that a test can disturb one term
// and see only its effect. spreadSky supplies satellites, and makeEpoch turns them into solver
// results, SSR values and observations, calling lineOfSight for the directions. Lists run by
// position in the epoch, model values by PRN - 1, so PRNs must lie in 1..MAXGPS.
const double kReceiver[3] = {-3027298.428, 4103289.187, 3818547.016};

void lineOfSight(double azimuthDeg, double elevationDeg, double* los) {
    const double d2r = 3.141592653589793 / 180.0;
    const double az = azimuthDeg * d2r, el = elevationDeg * d2r;
    const double enu[3] = {std::cos(el) * std::sin(az), std::cos(el) * std::cos(az), std::sin(el)};
    double E[9];
    ecef2enum(kReceiver, E);
    // The rows of E are the east, north and up axes in ECEF, so the way back to ECEF multiplies by
    // its transpose, hence the index j * 3 + i.
    for (int i = 0; i < 3; ++i)
        los[i] = E[0 * 3 + i] * enu[0] + E[1 * 3 + i] * enu[1] + E[2 * 3 + i] * enu[2];
}

Epoch makeEpoch(const std::vector<Satellite>& sats) {
    Epoch e;
    auto& g = e.spp;
    g.nsv = static_cast<int>(sats.size());
    // NaN goes into every slot first, so that a value read for a satellite outside the epoch shows
    // up instead of passing as a plausible 0.
    for (int k = 0; k < MAXGPS; ++k) {
        g.elevation[k] = g.azimuth[k] = std::nan("");
        g.range[k] = g.relativisticDelay[k] = g.satclk[k] = g.slantZHD[k] = g.mfw[k] = std::nan("");
        g.windup[k] = g.rcvApv[k] = g.rcvApc1[k] = g.rcvApc2[k] = g.satApc1[k] = g.satApc2[k] = std::nan("");
        e.ssr.radial[k] = std::nan("");
        e.gps.PRangeC1[k] = e.gps.PRangeP2[k] = e.gps.CPL1[k] = e.gps.CPL2[k] = std::nan("");
    }
    for (int i = 0; i < 3; ++i) g.pos[i] = kReceiver[i];
    e.gps.week = 2155;
    e.gps.tow = 345600;
    e.gps.nsv = g.nsv;
    e.ssr.trop = 0.0;
    for (int i = 0; i < g.nsv; ++i) {
        const Satellite& s = sats[i];
        const int k = s.prn - 1;
        g.prn[i] = s.prn;
        e.gps.PRN_SV[i] = s.prn;
        g.elevation[k] = s.elevation;
        g.azimuth[k] = s.azimuth;
        lineOfSight(s.azimuth, s.elevation, g.los[k]);
        g.losRAC[k][0] = -0.9;
        g.losRAC[k][1] = 0.3;
        g.losRAC[k][2] = -0.2;
        g.range[k] = 20200e3 + 1000.0 * s.prn;
        g.relativisticDelay[k] = g.satclk[k] = g.slantZHD[k] = 0.0;
        g.mfw[k] = 1.0;
        g.windup[k] = g.rcvApv[k] = g.rcvApc1[k] = g.rcvApc2[k] = g.satApc1[k] = g.satApc2[k] = 0.0;
        e.ssr.radial[k] = e.ssr.along[k] = e.ssr.cross[k] = e.ssr.satclk[k] = 0.0;
        e.ssr.phaseL1[k] = e.ssr.phaseL2[k] = e.ssr.iono[k] = 0.0;
        // PRN 7 gets 20207000 m in all four observations.
        e.gps.PRangeC1[k] = e.gps.PRangeP2[k] = e.gps.CPL1[k] = e.gps.CPL2[k] = g.range[k];
    }
    return e;
}

std::vector<Satellite> spreadSky(int n) {
    std::vector<Satellite> sats;
    for (int i = 0; i < n; ++i) {
        const double az = std::fmod(137.5 * i, 360.0);
        // The step of 7 mixes the elevations against the azimuths. They are all distinct only if n
        // is no multiple of 7; for n = 8, i = 0 gives 19.375 and i = 1 gives 80.625 degrees.
        const double el = 15.0 + 70.0 * ((i * 7) % n + 0.5) / n;
        sats.push_back({i + 1, az, el});
    }
    return sats;
}

}  // namespace ppprtk_test
