// Test helper: sets the solver's time block for a GPS week and seconds of week the way the
// per-epoch computation does (TAI-UTC 37 s, UT1-UTC 0).
#pragma once

#include <chrono>
#include <cmath>

#include "engine/spp_solver.h"

namespace test {

inline void setEpoch(pnt::v2::PNTSPPSolver& solver, int week, double tow) {
    using namespace std::chrono;
    pnt::v2::ConvertGPSTime& t = solver.m_time;
    t.rollover = 0;
    t.taiUtc = 37;
    t.ut1Utc = 0;
    t.week = week;
    t.tow = tow;
    t.jd = 2444244.5 + week * 7.0 + tow / 86400.0;  // GPS time starts at JD 2444244.5
    t.mjd = t.jd - 2400000.5;
    t.jdUTC = t.jd - (t.taiUtc - 19) / 3600.0 / 24.0;
    t.mjdUTC = t.jdUTC - 2400000.5;
    t.jdUT1 = t.jdUTC + t.ut1Utc / 3600.0 / 24.0;
    t.mjdUT1 = t.jdUT1 - 2400000.5;
    // day of year with fraction (1.0 = January 1, 00:00)
    const sys_days day{days{static_cast<int>(std::floor(t.mjd)) - 40587}};
    const year_month_day ymd{day};
    const sys_days jan1{ymd.year() / January / 1};
    t.doy = t.mjd - (jan1.time_since_epoch().count() + 40587) + 1.0;
}

}  // namespace test
