// Displacement of a station by the solid earth tide (IERS Conventions 2010: in-phase and
// out-of-phase step-1 corrections, step-2 diurnal and long-period frequency corrections).
// The permanent tide is not removed.
#pragma once

inline constexpr double kTideEarthRadius = 6378136.55;        // m, RE of the tide model
inline constexpr double kTideSunFactor = 2123574688617.961;   // m, Sun/earth mass ratio times RE
inline constexpr double kTideMoonFactor = 78451.29642164269;  // m, Moon/earth mass ratio times RE
inline constexpr double kLoveH20 = 0.6078;                    // nominal degree-2 Love number h2
inline constexpr double kShidaL20 = 0.0847;                   // nominal degree-2 Shida number l2
inline constexpr double kLoveH3 = 0.292;                      // degree-3 Love number h3
inline constexpr double kShidaL3 = 0.015;                     // degree-3 Shida number l3

// ECEF tide displacement (m) of the station xsta (ECEF, m) at GPS week and seconds of week, with
// TAI - UTC (s) and UT1 - UTC (s). The Sun and Moon come from the analytic ephemerides.
void solidtide(const double* xsta, int week, double sow, int taiutc, double dut1, double* out);

// The Sun and Moon (ECEF, m) and the epoch (MJD in TT) of the tide at GPS week and seconds of week,
// with TAI - UTC (s) and UT1 - UTC (s): what the first solidtide hands the second.
struct TideBodies {
    double sun[3];
    double moon[3];
    double mjdtt;
};
TideBodies tideBodies(int week, double sow, int taiutc, double dut1);

// The same displacement for given Sun and Moon positions (ECEF, m) at the epoch mjdtt (MJD in TT).
void solidtide(const double* xsta, const double* rsun, const double* rmoon, double mjdtt, double* out);
