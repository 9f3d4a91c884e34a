// Filling the engine's time block from GPS week and seconds of week.
#include "engine/convert_gps_time.h"

#include "gnss/gtime.h"

namespace pnt::v2 {

namespace {
constexpr double kMjdOffset = 2400000.5;  // days, Julian date of MJD 0
constexpr int kGpsMinusTai = 19;          // s, TAI - GPS
}  // namespace

void ConvertGPSTime::update(double gpsWeek, double gpsTow) {
    tow = gpsTow;
    week = static_cast<int>(gpsWeek);
    jd = gpst2juliandate(static_cast<unsigned>(week), tow, static_cast<unsigned>(rollover));
    mjd = jd - kMjdOffset;
    doy = mjd2doy(mjd);
    jdUTC = jd - (taiUtc - kGpsMinusTai) / 3600.0 / 24.0;
    mjdUTC = jdUTC - kMjdOffset;
    jdUT1 = jdUTC + ut1Utc / 3600.0 / 24.0;
    mjdUT1 = jdUT1 - kMjdOffset;
}

}  // namespace pnt::v2
