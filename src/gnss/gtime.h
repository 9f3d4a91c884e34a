// GPS time and calendar: the moment type gtime, GPS week/seconds, UTC through the leap-second
// table, the settable system clock and the Julian-date family.
#pragma once

#include <cstdint>


// A moment: whole seconds since 1970-01-01 00:00:00 of the time scale in use (GPS or UTC by
// context) plus a fraction. The zero moment {0, 0} doubles as "invalid".
struct gtime {
    int64_t time = 0;  // whole seconds since 1970-01-01 00:00:00
    double frac = 0;   // fraction of a second, [0, 1) after normalising operations
};

// GPS time as full week and seconds of week.
struct _grawtime {
    int week = 0;    // full GPS week
    double tow = 0;  // GPS seconds of week
};

// Calendar epoch {year, month, day, hour, minute, second} -> moment (zero moment when invalid).
gtime epoch2time(const double ep[6]);
// GPS week and seconds of week -> moment in GPS time.
gtime gpstime2time(int week, double sec);
// Moment in GPS time -> seconds of week; writes the week when given.
double time2gpstime(gtime t, int* week = nullptr);
// UTC moment -> the same moment in GPS time.
gtime utc2gpstime(gtime t);
// UTC moment -> GPS seconds of week; writes the GPS week when given.
double utc2gpstime(gtime t, int* week);
// t shifted by sec seconds.
gtime timeadd(gtime t, double sec);
// t1 - t2 in seconds.
double timediff(gtime t1, gtime t2);
// Current UTC from the system clock plus the settable offset.
gtime timeget();
// Makes timeget report t now.
void timeset(gtime t);
// Millisecond tick counter (wraps at 2^32 ms).
uint32_t tickget();
// Truncated broadcast week -> full GPS week within 512 weeks of the current week (>= 1560).
int adjustgpsweek(int week);
// Continuous GPS seconds week * 604800 + sec.
double gpstime2seconds(int week, double sec);
double gpstime2seconds(const _grawtime& t);

struct tm;
// Julian dates and days.
double juliandate(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute, double second);
double juliandate(const struct tm* t);
double juliandate();
double gpst2juliandate(unsigned week, double sec, unsigned rollover);
double gpst2mjd(unsigned week, double sec, unsigned rollover);
unsigned gpsrollover();
double jd2mjd(double jd);
double mjd2jd(double mjd);
double mjd2doy(double mjd);
void calendardate2gpst(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                       double second, int* week, double* sec);
_grawtime calendardate2gpst(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                            double second);
void juliandate2calendardate(double jd, int* year, int* month, int* day);
double jd2utc(double jd, int leap);
double mjd2utc(double mjd, int leap);
double utc2jd(double jd, int leap);
double utc2mjd(double jd, int leap);
int tuleap2gpsleap(int taiutc);
double gpsjd2utcjd(double jd, int taiutc);
double gpsjd2utcmjd(double jd, int taiutc);
double gpsmjd2utcmjd(double mjd, int taiutc);
double utc2ut1(double date, double ut1utc);
