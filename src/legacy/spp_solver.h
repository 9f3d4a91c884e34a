// The legacy engine's satellite-geometry and error-model solver PNTSPPSolver: its members and
// per-PRN results, on the engine's solver (light time, weighted code solution, observable
// combination, models), and the legacy antenna-grid interpolation.
#pragma once

#include <string>

#include "engine/blobs.h"
#include "engine/satellite_orbit.h"
#include "engine/spp_solver.h"
#include "gnss/antex.h"
#include "gnss/gnssdef.h"
#include "legacy/troposphere_model.h"

namespace pnt::v1 {

// Value (m) of a 73 x 19 azimuth-by-zenith receiver variation grid at a zenith angle and azimuth
// (deg) by bilinear interpolation; 0 outside the grid and for a NaN angle.
double interpapv(const double* grid, double zenith, double azimuth);

// Light time from pseudoranges: the engine's calculateNav (the GPS week chooses the ephemeris).
using pnt::v2::calculateNav;

class PNTSPPSolver {
  public:
    // Observable modes of the code solution.
    enum : int {
        OBSMODE_RAW = 0,          // first list unchanged; clock - TGD
        OBSMODE_C1 = 1,           // C1 with the Klobuchar delay; clock - TGD
        OBSMODE_C1P2 = 2,         // ionosphere-free C1/P2; clock
        OBSMODE_P1P2 = 3,         // ionosphere-free P1/P2; clock
        OBSMODE_C1P2_IONO = 4,    // C1 and P2 rows with a slant ionosphere delay per satellite
        OBSMODE_RAW_IFCLOCK = 5,  // first list unchanged; clock
    };

    // Time block of the epoch.
    struct time_block_t {
        double jd = 0;      // days, Julian date in GPS time
        double mjd = 0;     // days, jd - 2400000.5
        double doy = 0;     // days, day of year with fraction
        double utcJd = 0;   // days, Julian date in UTC
        double utcMjd = 0;  // days
        double ut1Jd = 0;   // days, Julian date in UT1
        double ut1Mjd = 0;  // days
        int week = 0;       // GPS week
        double tow = 0;     // s, GPS seconds of week
        int rollover = 0;   // GPS week rollover count (setting)
        int taiUtc = 37;    // s, TAI - UTC (setting)
        double ut1Utc = 0;  // s, UT1 - UTC (setting)
    };

    // Per-PRN results of one epoch; arrays indexed PRN-1, NaN where absent.
    struct results_t {
        int nsv = 0;                       // satellites the code solution kept
        int prn[MAXGPS] = {};              // their PRNs in slot order; the rest 0
        double range[MAXGPS];              // m, range with the earth-rotation term at pos
        double relativisticDelay[MAXGPS];  // m, Shapiro path delay
        double satclk[MAXGPS];             // m, satellite clock offset times c (TGD not removed)
        double elevation[MAXGPS];          // deg, signed
        double azimuth[MAXGPS];            // deg, 0..360
        double losRAC[MAXGPS][3];          // line of sight on radial/along/cross axes, negated
        double los[MAXGPS][3];             // unit line of sight, receiver to satellite
        double slantZHD[MAXGPS];           // m, zenith hydrostatic delay times its mapping factor
        double mfw[MAXGPS];                // wet mapping factor
        double iode[MAXGPS];               // IODE of the ephemeris used
        double windupState[MAXGPS];        // rad, wind-up carried from epoch to epoch
        double rcvApv[MAXGPS];             // m, receiver phase-centre variation, ionosphere-free
        double pos[3];                     // m, receiver ECEF position of the terms

        results_t();
        // nsv and prn to 0, every other field NaN except azimuth and windupState.
        void reset();
    };

    double m_alpha = 2.5457277801631593;  // f1^2/(f1^2-f2^2)
    double m_beta = -1.5457277801631593;  // -f2^2/(f1^2-f2^2)
    std::string m_gpt3Path;               // folder of the GPT3 grid files
    int m_tropoModel = UNB3M;             // troposphere model number
    int m_obsMode = 0;                    // observable mode of the code solution
    TroposhpereDelayModel m_tropo;        // troposphere model
    time_block_t m_time;                  // time block of the epoch
    double m_sppTow;                      // s, seconds of week of the last code solution; NaN before
    int m_sppNsv = 0;                     // satellites of the last code solution; 0 when it failed
    double m_sppState[4];                 // m, ECEF x, y, z and receiver clock; NaN when failed
    double m_pdop, m_tdop, m_gdop;        // geometry figures; NaN when failed or singular
    double m_sppSigma[4];                 // m, standard deviations of x, y, z, clock
    double m_sppSigmaEnu[3];              // m, standard deviations east, north, up
    double m_slotRange[MAXGPS];           // m, per slot: range at the last iterate
    double m_travelTime[MAXGPS];          // s, per slot: travel time plus satellite clock
    double m_satPos[MAXGPS][3];           // m, per slot: ECEF position at transmission
    double m_satVel[MAXGPS][3];           // m/s, per slot: ECEF velocity
    results_t m_results;                  // the epoch's output

    PNTSPPSolver();

    // Hands the troposphere model and folder to m_tropo (loading it when they changed) and clears
    // the carried wind-up.
    void init();

    // One epoch: code solution from c1 and p2 (by PRN-1; third is not read), then every term at the
    // approximate position moved by the solid tide, the antenna offset arp (up, east, north, m, or
    // null) and the calibration rcvCal (or null). ion: Klobuchar alpha0..3, beta0..3; dcb: C1-P1
    // biases (ns, by PRN-1) or null. False when the code solution failed or kept fewer than four
    // satellites, or when arp is not finite.
    template <typename T>
    bool process(const double* approxPos, const double* weekTow, int n, const int* prns, const double* c1,
                 const double* p2, const double* third, const T& ephemerides, const double* ion,
                 const double* dcb, const apcv_t* rcvCal, const double* arp);
    template <typename T>
    bool process(const double* approxPos, const pnt::_gps_blob& blob, const T& ephemerides, const double* ion,
                 const double* dcb, const apcv_t* rcvCal, const double* arp);
    template <typename T>
    bool process(const double* approxPos, const pnt::_gps_blob* blob, const T& ephemerides, const double* ion,
                 const double* dcb, const apcv_t* rcvCal, const double* arp);

    // Weighted least-squares code position at m_time from lists in slot order (compacted in place
    // to the satellites kept); third holds the navigation pseudoranges of mode 4.
    template <typename T>
    void calculateSPPSolution(const double* approxPos, int n, int* prns, double* C1, double* P2,
                              double* third, const T& ephemerides, const double* ion, const double* dcb);
    // Observable of m_obsMode into out, or over C1 when out is null.
    void combination(int n, const int* prns, double* C1, const double* P2, const double* P1,
                     const double* dcb, double* out);

    // --- per-satellite models --------------------------------------------------------------
    static void elevazpsr(const double rcv[3], const double llh[3], const double los[3], double* el,
                          double* az);
    static void elevazpsr(const double rcv[3], const double los[3], double* el, double* az);
    // Wind-up (rad) of the slots' satellites into windupState; out (cycles by PRN-1) may be null.
    void calculatePhaseWindUpError(const double rcv[3], double* out);
    // Shapiro delay of the slots' satellites into relativisticDelay.
    void calculateRelativisticPathDelayError(const double rcv[3]);
    // m_alpha * interpapv(grid1, ...) + m_beta * interpapv(grid2, ...).
    double calculateAntennaPhaseCenterCorrection(const double* grid1, const double* grid2, double zenith,
                                                 double azimuth) const;
    // Solid-tide displacement of pos at the epoch of m_time.
    void calculateSolidTideError(const double pos[3], double out[3]) const;
    // Elevation-dependent weights 1/sigma^2 (elevations in degrees): by PRN, by slot, one value.
    static void weightmodel(double a, double b, const int* prns, const double* elevation, int n, double* w,
                            int model, double threshold);
    static void weightmodel(double a, double b, const double* elevation, int n, double* w, int model,
                            double threshold);
    static double weightmodel(double a, double b, double elevation, int model, double threshold);

  private:
    void timeToCore() const;
    void slotsToCore();
    void solutionFromCore();

    mutable pnt::v2::PNTSPPSolver m_core;  // the engine's solver that does the arithmetic
};

}  // namespace pnt::v1
