// The engine's time block of one epoch: GPS week and seconds, Julian dates and MJDs in GPS time,
// UTC and UT1, and the day of year that the troposphere, Sun, tide and wind-up models read.
#pragma once

namespace pnt::v2 {

struct ConvertGPSTime {
    double jd = 0;      // days, Julian date of the epoch in GPS time
    double mjd = 0;     // days, jd - 2400000.5
    double doy = 0;     // days, day of year with fraction
    double jdUTC = 0;   // days, Julian date in UTC: jd - (taiUtc - 19)/86400
    double mjdUTC = 0;  // days, jdUTC - 2400000.5
    double jdUT1 = 0;   // days, Julian date in UT1: jdUTC + ut1Utc/86400
    double mjdUT1 = 0;  // days, jdUT1 - 2400000.5
    int week = 0;       // GPS week
    double tow = 0;     // s, GPS seconds of week
    int rollover = 0;   // week rollover count handed to gpst2juliandate (setting)
    int taiUtc = 0;     // s, TAI - UTC (setting; GPS - UTC = taiUtc - 19)
    double ut1Utc = 0;  // s, UT1 - UTC (setting)

    // Fills the time fields for an epoch given as GPS week and seconds of week; the three settings
    // (rollover, taiUtc, ut1Utc) are kept.
    void update(double gpsWeek, double gpsTow);
};

}  // namespace pnt::v2
