// Test helpers of the legacy engine's tests: a recording epoch's pseudoranges by PRN-1 and the
// legacy time block of a GPS week and seconds of week.
#pragma once

#include <vector>

#include "geometry_fixtures.h"
#include "legacy/spp_solver.h"
#include "solver_epoch.h"

namespace legacy_test {

// The epoch's C1 and P2 by PRN-1 (NaN where absent).
struct ByPrn {
    double C1[MAXGPS];
    double P2[MAXGPS];
    explicit ByPrn(const fixtures::SppEpoch& e) {
        for (int p = 0; p < MAXGPS; ++p) C1[p] = P2[p] = kAbsent;
        for (size_t k = 0; k < e.prn.size(); ++k) {
            C1[e.prn[k] - 1] = e.C1[k];
            P2[e.prn[k] - 1] = e.P2[k];
        }
    }
};

// The legacy time block as the current solver's test helper fills it.
inline void setEpoch(pnt::v1::PNTSPPSolver& s, int week, double tow) {
    pnt::v2::PNTSPPSolver current;
    test::setEpoch(current, week, tow);
    const pnt::v2::ConvertGPSTime& t = current.m_time;
    s.m_time.jd = t.jd;
    s.m_time.mjd = t.mjd;
    s.m_time.doy = t.doy;
    s.m_time.utcJd = t.jdUTC;
    s.m_time.utcMjd = t.mjdUTC;
    s.m_time.ut1Jd = t.jdUT1;
    s.m_time.ut1Mjd = t.mjdUT1;
    s.m_time.week = t.week;
    s.m_time.tow = t.tow;
}

}  // namespace legacy_test
