// The engine's satellite-geometry and error-model solver PNTSPPSolver: its members, the per-slot
// table extra_t and the per-PRN results results_t, and the member functions that compute satellite
// orbits and clocks, wind-up, path delay, antenna terms and the code single-point solution.
#pragma once

#include <string>

#include "engine/blobs.h"
#include "engine/convert_gps_time.h"
#include "engine/troposphere_model.h"
#include "gnss/antex.h"
#include "gnss/broadcast_orbit.h"
#include "gnss/gnssdef.h"

namespace pnt::v2 {

class PNTSPPSolver {
  public:
    // Per-slot tables; slot k is the k-th satellite of results_t::prn.
    struct extra_t {
        double range[MAXGPS];         // m, receiver to the satellite position below
        double tau[MAXGPS];           // s, signal travel time of the light-time iteration
        double satPos[MAXGPS][3];     // m, ECEF at transmission, in the earth-fixed frame of reception
        double satVel[MAXGPS][3];     // m/s, ECEF velocity at transmission
        double sinElevation[MAXGPS];  // sine of the elevation: of the code solution's last iteration,
                                      // else at the position of the satellite computation
    };

    // Per-PRN results of one epoch; every double array is indexed PRN-1 unless noted.
    // An absent value holds kAbsent (NaN).
    struct results_t {
        int nsv = 0;                       // satellites computed this epoch
        int prn[MAXGPS] = {};              // their PRNs in slot order
        double range[MAXGPS];              // m, geometric range from pos to the satellite
        double relativisticDelay[MAXGPS];  // m, relativistic (Shapiro) path delay
        double satclk[MAXGPS];             // m, satellite clock offset times c, with the relativistic term
        double elevation[MAXGPS];          // deg, signed (negative below the horizon)
        double azimuth[MAXGPS];            // deg, 0..360
        double losRAC[MAXGPS][3];          // line of sight on radial/along/cross axes, negated
        double los[MAXGPS][3];             // unit line of sight, satellite minus receiver, ECEF
        double slantZHD[MAXGPS];           // m, zenith hydrostatic delay times its mapping factor
        double mfw[MAXGPS];                // wet mapping factor
        double iode[MAXGPS];               // IODE of the ephemeris used
        double windupState[MAXGPS];        // cycles, wind-up carried from epoch to epoch
        double windup[MAXGPS];             // cycles, wind-up of this epoch
        double rcvApv[MAXGPS];             // m, receiver phase-centre variation, ionosphere-free
        double rcvApc1[MAXGPS];            // m, receiver L1 offset term on the line of sight
        double rcvApc2[MAXGPS];            // m, receiver L2 offset term on the line of sight
        double satApc1[MAXGPS];            // m, satellite L1 offset term on the line of sight
        double satApc2[MAXGPS];            // m, satellite L2 offset term on the line of sight
        double pos[3];                     // m, receiver ECEF position used
        double llh[3];                     // rad, rad, m: latitude, longitude, height of pos

        results_t();
        // Marks the per-epoch values absent; azimuth, windupState, windup and rcvApv carry over.
        void reset();
    };

    double m_ifCoeffL1 = 2.54572778016316;      // f1^2/(f1^2-f2^2)
    double m_ifCoeffL2 = -1.54572778016316;     // -f2^2/(f1^2-f2^2)
    double m_nlWavelength = 0.106953378142147;  // m, c/(f1+f2)
    std::string m_gpt3Path;                     // folder of the GPT3 grid files
    int m_tropoModel = 2;                       // troposphere model number (GPT3_5DEG)
    int m_obsMode = 0;                          // observable mode of the code solution (1..5)
    bool m_stationGeometry = false;             // pseudorange form: terms of the station (see there)
    TroposhpereDelayModel m_troposphere;        // troposphere model
    ConvertGPSTime m_time;                      // time block of the epoch
    double m_satTime = 0;                       // s of week of the last satellite computation
    int m_satCount = 0;                         // satellites in the slot tables after it
    double m_solution[16];                      // code solution (see calculateSPPSolution); NaN when absent
    extra_t m_extra;                            // per-slot tables
    results_t m_results;                        // per-PRN results

    PNTSPPSolver();

    // --- per-epoch geometry and models -----------------------------------------------------

    // Hands the troposphere model and grid folder to m_troposphere (reloading it when they
    // changed) and clears the carried wind-up. Called after the configuration.
    void init();
    // Every per-satellite term of the epoch time (GPS week, seconds of week) at the position
    // approxPos (ECEF m) for the n PRNs of prns: satellite orbits and clocks, ranges, elevations,
    // azimuths, orbit-frame projections, troposphere mapping, wind-up, path delay and the antenna
    // terms of rcvCal (may be null) and satCal (32 entries by PRN-1; may be null). T is
    // _gnss_ephemeris or ndarray<double>. Always true; the caller checks m_results.nsv.
    template <typename T>
    bool process(const double* approxPos, const double* time, int n, const int* prns, const T& ephemerides,
                 const apcv_t* rcvCal, const apcv_t* satCal);
    // The same after a code position from the pseudoranges c1 and p2 (by PRN-1; third is not
    // read); a and b go to calculateSPPSolution; ecc is an antenna eccentricity up, east, north (m)
    // or null. The terms are those at approxPos with the code solution's satellite geometry; with
    // m_stationGeometry every line-of-sight term is that of the station at approxPos at the epoch's
    // GPS time instead (light time, satellite states, elevations and azimuths there, for the code
    // solution's satellites): the form of a station that the receiver only stands near, with a
    // clock of its own. False when fewer than 4 satellites remain after the code solution.
    template <typename T>
    bool process(const double* approxPos, const double* time, int n, const int* prns, const double* c1,
                 const double* p2, const double* third, const T& ephemerides, const double* a,
                 const double* b, const apcv_t* rcvCal, const apcv_t* satCal, const double* ecc);
    // The pseudorange form on a receiver epoch's arrays.
    template <typename T>
    bool process(const double* approxPos, const pnt::_gps_blob& blob, const T& ephemerides, const double* a,
                 const double* b, const apcv_t* rcvCal, const apcv_t* satCal, const double* ecc);
    template <typename T>
    bool process(const double* approxPos, const pnt::_gps_blob* blob, const T& ephemerides, const double* a,
                 const double* b, const apcv_t* rcvCal, const apcv_t* satCal, const double* ecc);

    // --- satellite orbit and clock ---------------------------------------------------------

    // Satellite positions, clocks, ranges, elevations and azimuths at the epoch m_time.tow for
    // a known receiver position rcv, by a light-time iteration over the orbit of calsatpos (one or
    // two evaluations per satellite; each PRN starts from its travel time of the last epoch when
    // that was found with the same ephemeris). PRNs outside 1..32 and PRNs without an ephemeris
    // are left out.
    template <typename T>
    void calculateSatellitePosition2(const double rcv[3], int n, const int* prns, const T& ephemerides);
    // The same through calculateNav and loadnav; the PRN list is compacted in place to the
    // healthy satellites that have a record.
    template <typename T>
    void calculateSatellitePosition(const double rcv[3], int n, int* prns, const T& ephemerides);

    // --- wind-up, path delay, antenna and tide --------------------------------------------

    // The Sun's ECEF position (m) at the epoch of m_time, computed once per epoch by the callers.
    void sunPosition(double sun[3]) const;
    // Wind-up of every satellite of the epoch in cycles, kept continuous through windupState;
    // out (32 values by PRN-1) may be null.
    void calculatePhaseWindUpError2(const double rcv[3], double* out);
    // Earlier variant that keeps windupState in radians.
    void calculatePhaseWindUpError(const double rcv[3], double* out);
    // Relativistic (Shapiro) path delay of every satellite into results_t::relativisticDelay;
    // returns the last value computed (0 without satellites).
    double calculateRelativisticPathDelayError(const double rcv[3]);
    // Ionosphere-free phase-centre variation of two grids at a zenith angle and azimuth (deg).
    double calculateAntennaPhaseCenterCorrection(const double* grid1, const double* grid2, double zenith,
                                                 double azimuth) const;
    // Solid-earth-tide displacement of rcv at the epoch of m_time.
    void calculateSolidTideError(const double rcv[3], double out[3]) const;

    // --- code single-point solution -------------------------------------------------------

    // Weighted least-squares receiver position and clock from pseudoranges. prns and the
    // observables (C1; P1 and P2 in mode 4) are compacted in place to the satellites used. m_solution
    // receives x, y, z, clock (m), PDOP, TDOP, GDOP, horizontal and vertical sigma, sigma x, y, z, clock and
    // sigma east, north, up; all NaN and m_satCount 0 when the solution failed (fewer than four
    // satellites, no convergence, NaN).
    template <typename T>
    void calculateSPPSolution(const double pos0[3], int n, int* prns, double* C1, double* P2, double* P1,
                              const T& ephemerides, const double* ion, const double* dcb);
    // Observable combination by m_obsMode, written to out or, when out is null, over C1.
    void combination(int n, const int* prns, double* C1, const double* P2, const double* P1,
                     const double* dcb, double* out);
    // Elevation and azimuth (rad) of a unit line of sight los seen from rcv (up = ellipsoid normal).
    static void elevazpsr(const double rcv[3], const double los[3], double* el, double* az);
    static void elevazpsr(const double rcv[3], const double llh[2], const double los[3], double* el,
                          double* az);
    // Elevation-dependent weights 1/sigma^2 (elevations in degrees); types 1 (cos), 2 (1/sin),
    // 3 (1/sqrt(sin) above the threshold, else 1/sin).
    static void weightmodel(double a, double b, const int* prns, const double* elevation, int n, double* w,
                            int type, double threshold);
    static void weightmodel(double a, double b, const double* elevation, int n, double* w, int type,
                            double threshold);
    static double weightmodel(double a, double b, double elevation, int type, double threshold);

  private:
    // The light-time solution of a GPS PRN (index PRN-1) at its last epoch, from which the next
    // epoch's iteration of calculateSatellitePosition2 starts.
    struct light_time_start_t {
        bool valid = false;  // false: none yet
        double toe = 0;      // s, toe of the ephemeris it was found with
        double M0 = 0;       // rad, that ephemeris' mean anomaly at toe
        double tau = 0;      // s, travel time found
        double ts = 0;       // s, transmission time of its first orbit evaluation
        double E = 0;        // rad, eccentric anomaly there
        double Edot = 0;     // rad/s, its rate
        double omega = 0;    // rad, that ephemeris' argument of perigee
        double sinw = 0;     // its sine
        double cosw = 0;     // its cosine
        double sini0 = 0;    // sine of that ephemeris' inclination at toe
        double cosi0 = 0;    // its cosine
        double Oa = 0;       // rad, a grid point of the node's sine and cosine, kept
        double sinOa = 0;    // its sine
        double cosOa = 1;    // its cosine
    };

    // Marks a failed satellite computation or code solution.
    void failSolution(double t);
    // calculateSatellitePosition2, with the elevations and azimuths left out unless angles (the
    // sines of the elevations are kept in m_extra either way).
    template <typename T>
    void satellitePositions(const double rcv[3], int n, const int* prns, const T& ephemerides, bool angles);

    light_time_start_t m_lightTimeStart[MAXGPS];  // by PRN-1
    // The Kepler solution of the last orbit evaluation of the code solution's satellites (by
    // PRN-1), from which the next epoch's evaluations of the same ephemeris start.
    kepler_start_t m_codeKeplerStart[MAXGPS];
};

// Precision figures of a code solution at the ECEF position pos from its n design rows G (n x 4,
// row-major: the negated line of sight and the clock column) and their weights w: PDOP, TDOP and
// GDOP of (G'G)^-1, then from C = (G'WG)^-1 the horizontal and vertical sigma, the sigmas of x, y,
// z and clock, and the east, north and up sigmas of R C R' (R rows east, north, up); 12 values,
// NaN where a normal matrix is singular.
void codeSolutionFigures(const double* G, int n, const double* w, const double pos[3], double* figures);

}  // namespace pnt::v2
