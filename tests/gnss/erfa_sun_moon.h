// Reference Sun and Moon positions in the earth-fixed frame from ERFA (IAU 2006/2000A rotation,
// VSOP87-based Earth ephemeris, ELP-based Moon), for the tests of the analytic ephemerides and the tide.
#pragma once

#include <erfa.h>
#include <erfam.h>

// Sun and Moon (m, earth-fixed, polar motion ignored) at a UTC calendar instant with the given
// TAI - UTC and UT1 - UTC (s); writes the MJD in TT of that instant.
inline void erfaSunMoonEcef(int year, int month, int day, double hours, int taiutc, double dut1, double* sun,
                            double* moon, double* mjdtt) {
    double u1, u2;
    eraDtf2d("UTC", year, month, day, 0, 0, 0.0, &u1, &u2);
    u2 += hours / 24.0;
    const double tt2 = u2 + (taiutc + 32.184) / 86400.0;
    const double ut2 = u2 + dut1 / 86400.0;
    double rc2t[3][3];
    eraC2t06a(u1, tt2, u1, ut2, 0.0, 0.0, rc2t);
    double pvh[2][3], pvb[2][3], pm[2][3];
    eraEpv00(u1, tt2, pvh, pvb);
    eraMoon98(u1, tt2, pm);
    double s[3], m[3];
    for (int i = 0; i < 3; ++i) {
        s[i] = -pvh[0][i] * ERFA_DAU;
        m[i] = pm[0][i] * ERFA_DAU;
    }
    eraRxp(rc2t, s, sun);
    eraRxp(rc2t, m, moon);
    *mjdtt = (u1 - 2400000.5) + tt2;
}
