// GPS time and calendar: the moment type gtime, GPS week/seconds, UTC through the leap-second
// table, the settable system clock and the Julian-date family.
#pragma once

#include <cstdint>

struct tm;

// A moment: whole seconds since 1970-01-01 00:00:00 of the time scale in use (GPS or UTC by
// context) plus a fraction. The zero moment {0, 0} doubles as "invalid".
struct gtime {
    int64_t time = 0;  // s, whole seconds since 1970-01-01 00:00:00
    double frac = 0;   // s, fraction of a second, [0, 1) after normalising operations
};

// GPS time as full week and seconds of week.
struct _grawtime {
    int week = 0;    // full GPS week
    double tow = 0;  // s, GPS seconds of week
};

// The GPS time origin as a calendar epoch {year, month, day, hour, minute, second}: JD 2444244.5.
inline constexpr double gpst0[6] = {1980, 1, 6, 0, 0, 0};

// s, TAI - GPS: the constant offset of the two atomic scales.
inline constexpr int kTaiMinusGps = 19;

// Calendar epoch {year, month, day, hour, minute, second} -> moment (zero moment when the year is
// outside 1970..2099 or the month outside 1..12).
gtime epoch2time(const double ep[6]);
// GPS week and seconds of week -> moment in GPS time (seconds beyond +-1e9 count as 0).
gtime gpstime2time(int week, double sec);
// Moment in GPS time -> seconds of week; writes the week when given.
double time2gpstime(gtime t, int* week = nullptr);
// UTC moment -> the same moment in GPS time (unchanged before 1981-07-01).
gtime utc2gpstime(gtime t);
// UTC moment -> GPS seconds of week; writes the GPS week when given.
double utc2gpstime(gtime t, int* week);
// t shifted by sec seconds.
gtime timeadd(gtime t, double sec);
// t1 - t2 in seconds.
double timediff(gtime t1, gtime t2);
// Current UTC from the system clock plus the settable offset.
gtime timeget();
// Makes timeget report t now (adjusts the offset).
void timeset(gtime t);
// Millisecond tick counter (wraps at 2^32 ms).
uint32_t tickget();
// Truncated broadcast week (modulo 1024) -> the full GPS week within 512 weeks of the current
// GPS week (taken as at least 1560).
int adjustgpsweek(int week);
// Truncated broadcast week (modulo 1024) -> the full GPS week nearest to referenceWeek (a full week
// some other source knows, such as the receiver's own), within 512 weeks of it; the computer's clock
// plays no part. Half a cycle from both candidates gives the later one.
int adjustgpsweek(int week, int referenceWeek);
// Continuous GPS seconds week * 604800 + sec.
double gpstime2seconds(int week, double sec);
double gpstime2seconds(const _grawtime& t);

// Julian date of a Gregorian calendar epoch.
double juliandate(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                  unsigned second);
// Julian date of a broken-down C library time (year + 1900, month + 1); 0 for a null argument.
double juliandate(const struct tm* t);
// Julian date of the current UTC time of the system clock (whole seconds); 0 when it cannot be
// broken down.
double juliandate();
// (week + 1024 * rollover) * 7 + 2444244.5 + sec / 86400.
double gpst2juliandate(unsigned week, double sec, unsigned rollover);
// gpst2juliandate - 2400000.5.
double gpst2mjd(unsigned week, double sec, unsigned rollover);
// Completed 1024-week cycles at the current GPS week.
unsigned gpsrollover();
double jd2mjd(double jd);
double mjd2jd(double mjd);
// Day of year (1 = 1 January) of the date of an MJD plus the fraction of that day.
double mjd2doy(double mjd);
// GPS week and seconds of week (to the half second) of a calendar epoch taken as GPS time.
void calendardate2gpst(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                       unsigned second, int* week, double* sec);
_grawtime calendardate2gpst(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                            unsigned second);
// Calendar date of a Julian date (Julian calendar before 1582-10-15).
void juliandate2calendardate(double jd, int* year, int* month, int* day);
// GPS date (JD or MJD) -> UTC date of the same scale: date - leap / 86400 (leap = GPS-UTC, s).
double jd2utc(double jd, int leap);
double mjd2utc(double mjd, int leap);
// UTC JD -> GPS JD / GPS MJD: date + leap / 86400 (leap = GPS-UTC, s).
double utc2jd(double jd, int leap);
double utc2mjd(double jd, int leap);
// TAI-UTC -> GPS-UTC (TAI-UTC - 19).
int tuleap2gpsleap(int taiutc);
// GPS JD -> UTC JD / UTC MJD, GPS MJD -> UTC MJD, given TAI-UTC in seconds.
double gpsjd2utcjd(double jd, int taiutc);
double gpsjd2utcmjd(double jd, int taiutc);
double gpsmjd2utcmjd(double mjd, int taiutc);
// UTC date -> UT1 date, given UT1-UTC in seconds.
double utc2ut1(double date, double ut1utc);
