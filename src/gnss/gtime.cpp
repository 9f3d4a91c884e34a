// GPS time and calendar: moments, GPS week and seconds, UTC through the leap-second table, the
// settable system clock, broadcast-week expansion and the Julian-date family.
#include "gnss/gtime.h"

#include <atomic>
#include <cmath>
#include <ctime>

#include "platform/clock.h"
#include "platform/system_time.h"

namespace {

constexpr double kWeekSeconds = 604800.0;  // s
constexpr double kDaySeconds = 86400.0;    // s
constexpr double kMjdOffset = 2400000.5;   // JD - MJD
constexpr double kGpsEpochJd = 2444244.5;  // JD of 1980-01-06 00:00:00
constexpr int kMinCurrentWeek = 1560;      // lowest current GPS week that adjustgpsweek assumes

// Day of year at the first of each month of a non-leap year.
constexpr int kMonthStartDoy[12] = {1, 32, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335};
// Days of each month of a non-leap year.
constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// GPS-UTC leap-second steps, newest first: the UTC epoch of the step and -(GPS-UTC) after it;
// a row with year 0 ends the table.
const double leaps[19][7] = {
    {2017, 1, 1, 0, 0, 0, -18}, {2015, 7, 1, 0, 0, 0, -17}, {2012, 7, 1, 0, 0, 0, -16},
    {2009, 1, 1, 0, 0, 0, -15}, {2006, 1, 1, 0, 0, 0, -14}, {1999, 1, 1, 0, 0, 0, -13},
    {1997, 7, 1, 0, 0, 0, -12}, {1996, 1, 1, 0, 0, 0, -11}, {1994, 7, 1, 0, 0, 0, -10},
    {1993, 7, 1, 0, 0, 0, -9},  {1992, 7, 1, 0, 0, 0, -8},  {1991, 1, 1, 0, 0, 0, -7},
    {1990, 1, 1, 0, 0, 0, -6},  {1988, 1, 1, 0, 0, 0, -5},  {1985, 7, 1, 0, 0, 0, -4},
    {1983, 7, 1, 0, 0, 0, -3},  {1982, 7, 1, 0, 0, 0, -2},  {1981, 7, 1, 0, 0, 0, -1},
    {0, 0, 0, 0, 0, 0, 0},
};

// Offset added to the system clock by timeget (s); changed only by timeset.
std::atomic<double> timeoffset_{0.0};

// Day, hour, minute and second beyond this magnitude cannot form a moment.
constexpr double kMaxEpochField = 1e9;

}  // namespace

gtime epoch2time(const double ep[6]) {
    gtime t;
    // Truncation of year and month to whole numbers: [1970, 2100) and [1, 13) are 1970..2099, 1..12.
    if (!(ep[0] >= 1970 && ep[0] < 2100) || !(ep[1] >= 1 && ep[1] < 13)) return t;
    for (int i = 2; i < 6; ++i) {
        if (!(std::fabs(ep[i]) < kMaxEpochField)) return t;  // also rejects NaN
    }
    const int year = static_cast<int>(ep[0]);
    const int mon = static_cast<int>(ep[1]);
    const int64_t day = static_cast<int64_t>(ep[2]);
    const int64_t hour = static_cast<int64_t>(ep[3]);
    const int64_t min = static_cast<int64_t>(ep[4]);
    const double sec = std::floor(ep[5]);
    const int64_t days = (year - 1970) * 365 + (year - 1969) / 4 + kMonthStartDoy[mon - 1] + day - 2 +
                         ((year % 4 == 0 && mon >= 3) ? 1 : 0);
    t.time = days * 86400 + hour * 3600 + min * 60 + static_cast<int64_t>(sec);
    t.frac = ep[5] - sec;
    return t;
}

gtime gpstime2time(int week, double sec) {
    gtime t = epoch2time(gpst0);
    if (!(sec >= -1e9 && sec <= 1e9)) sec = 0.0;  // out of range or NaN
    const double whole = std::trunc(sec);
    t.time += static_cast<int64_t>(week) * 604800 + static_cast<int64_t>(whole);
    t.frac = sec - whole;
    return t;
}

double time2gpstime(gtime t, int* week) {
    const int64_t d = t.time - epoch2time(gpst0).time;
    const int64_t w = d / 604800;
    if (week) *week = static_cast<int>(w);
    return static_cast<double>(d - w * 604800) + t.frac;
}

gtime utc2gpstime(gtime t) {
    for (int i = 0; leaps[i][0] > 0; ++i) {
        if (timediff(t, epoch2time(leaps[i])) >= 0.0) return timeadd(t, -leaps[i][6]);
    }
    return t;
}

double utc2gpstime(gtime t, int* week) { return time2gpstime(utc2gpstime(t), week); }

gtime timeadd(gtime t, double sec) {
    const double x = t.frac + sec;
    if (!std::isfinite(x) || std::fabs(x) > 9e18) return t;  // no moment to move to
    const double k = std::floor(x);
    t.time += static_cast<int64_t>(k);
    t.frac = x - k;
    if (t.frac >= 1.0) {  // x just below an integer rounds up to it
        t.time += 1;
        t.frac -= 1.0;
    }
    return t;
}

double timediff(gtime t1, gtime t2) { return static_cast<double>(t1.time - t2.time) + t1.frac - t2.frac; }

gtime timeget() {
    const platform::SystemTime st = platform::systemTimeUtc();
    const double ep[6] = {static_cast<double>(st.year),   static_cast<double>(st.month),
                          static_cast<double>(st.day),    static_cast<double>(st.hour),
                          static_cast<double>(st.minute), st.second + st.millisecond * 0.001};
    return timeadd(epoch2time(ep), timeoffset_.load());
}

void timeset(gtime t) { timeoffset_.store(timeoffset_.load() + timediff(t, timeget())); }

uint32_t tickget() { return platform::tickMs(); }

namespace {
// The current GPS week of the (offset) system clock.
int currentGpsWeek() {
    int week = 0;
    time2gpstime(utc2gpstime(timeget()), &week);
    return week;
}
}  // namespace

int adjustgpsweek(int week) {
    int w = currentGpsWeek();
    if (w < kMinCurrentWeek) w = kMinCurrentWeek;
    return adjustgpsweek(week, w);
}

int adjustgpsweek(int week, int referenceWeek) {
    // The division truncates toward zero: for a 10-bit week and a reference of week 512 or later it is
    // the floor (the nearest congruent week), and no week is ever made negative. In 64 bits, so that
    // no two weeks, however far apart, overflow.
    const int64_t cycles = (int64_t{referenceWeek} - week + 512) / 1024;
    return static_cast<int>(week + cycles * 1024);
}

double gpstime2seconds(int week, double sec) { return week * kWeekSeconds + sec; }

double gpstime2seconds(const _grawtime& t) { return gpstime2seconds(t.week, t.tow); }

double juliandate(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                  unsigned second) {
    double y = year;
    double m = month;
    if (month <= 2) {
        y -= 1;
        m += 12;
    }
    const double a = std::trunc(y / 100);
    const double b = 2 - a + std::floor(a / 4);
    return std::trunc(365.25 * (y + 4716)) + std::trunc(30.6001 * (m + 1)) + day + b - 1524.5 +
           (hour + minute / 60.0 + second / 3600.0) / 24.0;
}

double juliandate(const struct tm* t) {
    if (!t) return 0.0;
    return juliandate(static_cast<unsigned>(t->tm_year + 1900), static_cast<unsigned>(t->tm_mon + 1),
                      static_cast<unsigned>(t->tm_mday), static_cast<unsigned>(t->tm_hour),
                      static_cast<unsigned>(t->tm_min), static_cast<unsigned>(t->tm_sec));
}

double juliandate() {
    const std::tm tm = platform::utcTm(static_cast<std::time_t>(std::floor(platform::unixTimeSeconds())));
    if (tm.tm_mday == 0) return 0.0;  // the conversion failed and left the fields zero
    return juliandate(&tm);
}

double gpst2juliandate(unsigned week, double sec, unsigned rollover) {
    return (week + 1024.0 * rollover) * 7.0 + kGpsEpochJd + sec / kDaySeconds;
}

double gpst2mjd(unsigned week, double sec, unsigned rollover) {
    return gpst2juliandate(week, sec, rollover) - kMjdOffset;
}

unsigned gpsrollover() {
    const int w = currentGpsWeek();
    return w > 0 ? static_cast<unsigned>(w / 1024) : 0u;
}

double jd2mjd(double jd) { return jd - kMjdOffset; }

double mjd2jd(double mjd) { return mjd + kMjdOffset; }

double mjd2doy(double mjd) {
    const double f = mjd - std::floor(mjd);
    const int64_t j = static_cast<int64_t>(std::floor(kMjdOffset + mjd + 0.5));
    const int64_t a = j + 32044;
    const int64_t b = (4 * a + 3) / 146097;
    const int64_t c = a - 146097 * b / 4;
    const int64_t d = (4 * c + 3) / 1461;
    const int64_t e = c - 1461 * d / 4;
    const int64_t m = (5 * e + 2) / 153;
    const int64_t day = e - (153 * m + 2) / 5 + 1;
    const int64_t month = m + 3 - 12 * (m / 10);
    const int64_t year = 100 * b + d - 4800 + m / 10;
    int64_t doy = day;
    for (int64_t i = 0; i < month - 1; ++i) doy += kMonthDays[i];
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (leap && month >= 3) doy += 1;
    return static_cast<double>(doy) + f;
}

void calendardate2gpst(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                       unsigned second, int* week, double* sec) {
    const double g = (juliandate(year, month, day, hour, minute, second) - kGpsEpochJd) / 7.0;
    double w = std::floor(g);
    double s = std::round(2.0 * kWeekSeconds * (g - w)) / 2.0;
    if (s >= kWeekSeconds) {  // rounded up to the end of the week: the start of the next one
        w += 1;
        s -= kWeekSeconds;
    }
    if (week) *week = static_cast<int>(w);
    if (sec) *sec = s;
}

_grawtime calendardate2gpst(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                            unsigned second) {
    _grawtime t;
    calendardate2gpst(year, month, day, hour, minute, second, &t.week, &t.tow);
    return t;
}

void juliandate2calendardate(double jd, int* year, int* month, int* day) {
    const double z = std::trunc(jd + 0.5);
    const double f = (jd + 0.5) - z;
    double a = z;
    if (z >= 2299161) {
        const double alpha = std::trunc((z - 1867216.25) / 36524.25);
        a = z + 1 + alpha - std::trunc(alpha / 4);
    }
    const double b = a + 1524;
    const double c = std::trunc((b - 122.1) / 365.25);
    const double d = std::trunc(365.25 * c);
    const double e = std::trunc((b - d) / 30.6001);
    const int dd = static_cast<int>(std::trunc(b - d - std::trunc(30.6001 * e) + f));
    const int mm = static_cast<int>(e < 14 ? e - 1 : e - 13);
    const int yy = static_cast<int>(mm > 2 ? c - 4716 : c - 4715);
    if (year) *year = yy;
    if (month) *month = mm;
    if (day) *day = dd;
}

double jd2utc(double jd, int leap) { return jd - leap / kDaySeconds; }

double mjd2utc(double mjd, int leap) { return mjd - leap / kDaySeconds; }

double utc2jd(double jd, int leap) { return jd + leap / kDaySeconds; }

double utc2mjd(double jd, int leap) { return jd + leap / kDaySeconds - kMjdOffset; }

int tuleap2gpsleap(int taiutc) { return taiutc - kTaiMinusGps; }

double gpsjd2utcjd(double jd, int taiutc) { return jd - tuleap2gpsleap(taiutc) / kDaySeconds; }

double gpsjd2utcmjd(double jd, int taiutc) { return gpsjd2utcjd(jd, taiutc) - kMjdOffset; }

double gpsmjd2utcmjd(double mjd, int taiutc) { return mjd - tuleap2gpsleap(taiutc) / kDaySeconds; }

double utc2ut1(double date, double ut1utc) { return date + ut1utc / kDaySeconds; }
