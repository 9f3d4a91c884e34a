// GPS time and calendar: worked values, the leap-second table, the settable clock and week
// expansion.
#include "gnss/gtime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/system_time.h"

namespace {

// Packs the six fields in the order epoch2time reads them: year, month, day, hour, minute, second.
// The tests pass whole numbers except for the seconds, whose fraction ends up in gtime::frac.
gtime moment(double y, double mo, double d, double h, double mi, double s) {
    const double ep[6] = {y, mo, d, h, mi, s};
    return epoch2time(ep);
}

// The real UTC of the system clock, without the settable offset.
gtime realUtcNow() {
    const platform::SystemTime st = platform::systemTimeUtc();
    // The milliseconds are folded into the seconds, so 12 s and 250 ms go in as 12.25. Reading
    // timeget() here instead would return the shifted clock and make the restore in TearDown
    // pointless.
    return moment(st.year, st.month, st.day, st.hour, st.minute, st.second + st.millisecond * 0.001);
}

// Sets the clock for one test and puts it back to the system time afterwards.
class ClockSet : public ::testing::Test {
  protected:
    // The offset set by timeset outlives the test that set it. gtest runs TearDown even after a
    // failed ASSERT, so a test that stops halfway still leaves the system time to the tests after
    // it.
    void TearDown() override { timeset(realUtcNow()); }
    // Makes the current GPS week `week` (middle of the week).
    static void setGpsWeek(int week) { timeset(timeadd(gpstime2time(week, 302400), -18)); }
};

}  // namespace

TEST(Epoch2Time, WorkedValues) {
    // 1970-01-01 to the GPS epoch is ten years with two leap days (3652 days) plus 5 days, and
    // 3657 x 86400 = 315964800.
    EXPECT_EQ(moment(1980, 1, 6, 0, 0, 0).time, 315964800);
    const gtime t = moment(2016, 12, 31, 23, 59, 59.25);
    EXPECT_EQ(t.time, 1483228799);  // date -u -d 2016-12-31T23:59:59 +%s
    EXPECT_DOUBLE_EQ(t.frac, 0.25);
    // 2000-03-01 (after a leap day) and 2099-12-31: date -u -d ... +%s
    EXPECT_EQ(moment(2000, 3, 1, 0, 0, 0).time, 951868800);
    // 4102358400 is above 2147483647, so the seconds have to be held in more than a signed 32-bit
    // integer. The year after this one is refused in the next test.
    EXPECT_EQ(moment(2099, 12, 31, 0, 0, 0).time, 4102358400);
    // Fields beyond their range carry into the next unit.
    EXPECT_EQ(moment(2020, 1, 32, 0, 0, 0).time, moment(2020, 2, 1, 0, 0, 0).time);
    EXPECT_EQ(moment(2020, 1, 1, 24, 0, 0).time, moment(2020, 1, 2, 0, 0, 0).time);
}

// An epoch that can't be converted gives time 0 and fraction 0, which is the same value as
// 1970-01-01 00:00, so a caller can't tell the two apart from the result. The NaN rows matter
// because NaN compares false with everything: a check of the form x < low || x > high lets it
// through.
TEST(Epoch2Time, InvalidEpochGivesZeroMoment) {
    const double bad[][6] = {
        {2100, 1, 1, 0, 0, 0}, {2020, 13, 1, 0, 0, 0}, {1969, 12, 31, 0, 0, 0},
        {2020, 0, 1, 0, 0, 0}, {NAN, 1, 1, 0, 0, 0},   {2020, 1, NAN, 0, 0, 0},
    };
    for (const auto& ep : bad) {
        const gtime t = epoch2time(ep);
        EXPECT_EQ(t.time, 0) << ep[0] << "-" << ep[1];
        EXPECT_EQ(t.frac, 0.0);
    }
}

TEST(GpsTime, WeekAndSeconds) {
    const gtime t0 = gpstime2time(0, 0);
    EXPECT_EQ(t0.time, moment(1980, 1, 6, 0, 0, 0).time);
    EXPECT_EQ(t0.frac, 0.0);
    // The week starts at -1 so that the 0 expected below proves that time2gpstime wrote it.
    int week = -1;
    EXPECT_EQ(time2gpstime(t0, &week), 0.0);
    EXPECT_EQ(week, 0);

    // Seconds of 2e9, -2e9 and NaN count as 0, so all three give the start of week 2000 instead of
    // a moment some 63 years away or an undefined conversion of NaN to an integer.
    const gtime a = gpstime2time(2000, 2e9), b = gpstime2time(2000, 0);
    EXPECT_EQ(a.time, b.time);
    EXPECT_EQ(a.frac, b.frac);
    EXPECT_EQ(gpstime2time(2000, -2e9).time, b.time);
    EXPECT_EQ(gpstime2time(2000, NAN).time, b.time);

    // The seconds are cut toward zero: -1.25 becomes -1 whole second and a fraction of -0.25.
    // timeadd differs, as its results have a fraction from 0 up to but not including 1, so code
    // that reads frac directly must allow for both forms.
    const gtime n = gpstime2time(10, -1.25);  // negative seconds keep a negative fraction
    EXPECT_EQ(n.time, t0.time + 10 * 604800 - 1);
    EXPECT_DOUBLE_EQ(n.frac, -0.25);

    // Week rollovers: 1999-08-22 starts week 1024, 2019-04-07 week 2048.
    const struct {
        double y, m, d;
        int week;
    } rollovers[] = {{1999, 8, 22, 1024}, {2019, 4, 7, 2048}};
    // Around a week start three moments are tried: the start gives 0 s, half a second later gives
    // 0.5 s, and one second earlier gives 604800 - 1 = 604799 s of the week before, for example
    // 1023 for the row of week 1024.
    for (const auto& r : rollovers) {
        EXPECT_EQ(time2gpstime(moment(r.y, r.m, r.d, 0, 0, 0), &week), 0.0);
        EXPECT_EQ(week, r.week);
        EXPECT_DOUBLE_EQ(time2gpstime(moment(r.y, r.m, r.d, 0, 0, 0.5), &week), 0.5);
        EXPECT_EQ(time2gpstime(timeadd(moment(r.y, r.m, r.d, 0, 0, 0), -1), &week), 604799.0);
        EXPECT_EQ(week, r.week - 1);
    }
    EXPECT_EQ(time2gpstime(gpstime2time(2350, 123456.5), &week), 123456.5);
    EXPECT_EQ(week, 2350);
    EXPECT_EQ(time2gpstime(gpstime2time(2350, 1)), 1.0);  // week is optional
}

TEST(GpsTime, ContinuousSeconds) {
    // Weeks and seconds merge into one count from the GPS epoch: 2 x 604800 + 10.5 = 1209610.5.
    // The halves and quarters used here are exact in a double at this size, so exact comparison is
    // justified.
    EXPECT_EQ(gpstime2seconds(2, 10.5), 2 * 604800 + 10.5);
    _grawtime r;
    r.week = 2350;
    r.tow = 302400.25;
    EXPECT_EQ(gpstime2seconds(r), 2350.0 * 604800 + 302400.25);
}

TEST(TimeArithmetic, AddAndDiff) {
    // The sum is brought back to a fraction in [0, 1) by moving whole seconds into time: 0.75 +
    // 0.5 = 1.25 gives one second more and 0.25, while 0.25 - 0.5 = -0.25 gives one second less
    // and 0.75. Adding NaN leaves the moment as it was.
    const struct {
        gtime t;
        double s;
        int64_t time;
        double frac;
    } cases[] = {
        {{100, 0.75}, 0.5, 101, 0.25},      {{100, 0.25}, -0.5, 99, 0.75},
        {{100, 0.0}, -1e-17, 100, 0.0},      // 1 - 1e-17 rounds to 1: the fraction stays below 1
        {{100, 0.5}, 3e9, 3000000100, 0.5},  // more whole seconds than an int32 holds
        {{100, 0.5}, NAN, 100, 0.5},
    };
    for (const auto& c : cases) {
        const gtime r = timeadd(c.t, c.s);
        EXPECT_GE(r.frac, 0.0);
        EXPECT_LT(r.frac, 1.0);
        EXPECT_EQ(r.time, c.time) << c.s;
        EXPECT_DOUBLE_EQ(r.frac, c.frac) << c.s;
    }
    // The result is first minus second, whole seconds and fractions taken separately: (101 - 100)
    // + (0.25 - 0.75) = 0.5. Swapping the arguments flips the sign.
    EXPECT_DOUBLE_EQ(timediff({101, 0.25}, {100, 0.75}), 0.5);
    EXPECT_DOUBLE_EQ(timediff({100, 0.75}, {101, 0.25}), -0.5);
}

TEST(LeapSeconds, WorkedValues) {
    // The rows sit on both sides of a table step: the last second before it still gets 17 and the
    // next one 18. Before the first step nothing is added, even ahead of the GPS epoch, and after
    // the last step its 18 s go on applying.
    const struct {
        gtime utc;
        double added;
    } cases[] = {
        {moment(2017, 1, 1, 0, 0, 0), 18},    {moment(2016, 12, 31, 23, 59, 59), 17},
        {moment(1981, 6, 30, 23, 59, 59), 0}, {moment(1981, 7, 1, 0, 0, 0), 1},
        {moment(1975, 1, 1, 0, 0, 0), 0},     {moment(2030, 1, 1, 0, 0, 0.5), 18},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(timediff(utc2gpstime(c.utc), c.utc), c.added) << c.utc.time;
    }
    // Week form: 2019-04-06 23:59:42 UTC is the start of GPS week 2048.
    int week = 0;
    // 23:59:42 plus 18 leap seconds is exactly midnight, so the week turns while UTC is still on
    // the day before. Half a second earlier the result is 604799.5, and there a null week pointer
    // shows that the week output may be left out.
    EXPECT_DOUBLE_EQ(utc2gpstime(moment(2019, 4, 6, 23, 59, 42), &week), 0.0);
    EXPECT_EQ(week, 2048);
    EXPECT_DOUBLE_EQ(utc2gpstime(moment(2019, 4, 6, 23, 59, 41.5), nullptr), 604799.5);
}

TEST_F(ClockSet, TimesetMovesTimeget) {
    const gtime target = moment(2005, 6, 1, 12, 0, 0);
    timeset(target);
    // The clock keeps running after timeset, so the tolerance of 1 s covers the time that passes
    // between setting it and reading it back.
    EXPECT_NEAR(timediff(timeget(), target), 0.0, 1.0);
    timeset(realUtcNow());
    EXPECT_NEAR(timediff(timeget(), realUtcNow()), 0.0, 1.0);
}

TEST_F(ClockSet, AdjustGpsWeek) {
    // The 10-bit week is expanded to the full week nearest to the current one. In week 2400 a
    // broadcast 0 could be 2048 (352 weeks back) or 3072 (672 ahead), and 2048 wins. At exactly
    // 512 weeks either way the later week is taken.
    const struct {
        int current;
        int broadcast;
        int full;
    } cases[] = {
        {2350, 300, 2348},         {2400, 0, 2048},    {2560, 0, 3072},  // 2560: half a cycle from both
        {2350, 2350 % 1024, 2350}, {2047, 1023, 2047}, {2048, 1023, 2047}, {2049, 0, 2048},
    };
    for (const auto& c : cases) {
        setGpsWeek(c.current);
        EXPECT_EQ(adjustgpsweek(c.broadcast), c.full) << c.current << " " << c.broadcast;
    }
    // A clock set to 2005 (week ~1300) is taken as week 1560.
    timeset(moment(2005, 1, 1, 0, 0, 0));
    // 600 + 1024 = 1624 lies 64 weeks after 1560, well inside half a cycle. The rollover count is
    // the whole number of 1024-week cycles, here 1.
    EXPECT_EQ(adjustgpsweek(600), 1624);
    EXPECT_EQ(gpsrollover(), 1u);
}

// Against a week another source knows (the receiver's own), the clock plays no part: a clock at 1970
// (taken as week 1560) or in 2045 gives the same full weeks.
TEST_F(ClockSet, AdjustGpsWeekAgainstAReferenceWeek) {
    const struct {
        int reference;
        int broadcast;
        int full;
    } cases[] = {
        {2155, 2155 % 1024, 2155},  // the receiver's week itself
        {2156, 2155 % 1024, 2155},  // sent before the week end, resolved just after it
        {2155, 2156 % 1024, 2156},  // a week on
        {2048, 1023, 2047},         // across a rollover, both ways
        {2047, 0, 2048},
        {2560, 0, 3072},            // half a cycle from both: the later one, as against the clock
        {1480, 1480 % 1024, 1480},  // a receiver replaying 2008: below the clock's floor of 1560
        {2400, 2400 % 1024, 2400},
        {9999, 2400 % 1024, 9568},  // a wrong reference moves the week by whole cycles only
    };
    // In 2045 the clock stands at week 3391 and would turn the broadcast 107 of the first row into
    // 3179, not 2155. Equal results under both clocks therefore show that a given reference
    // replaces the clock entirely.
    for (const gtime clock : {moment(1970, 1, 1, 0, 0, 0), moment(2045, 1, 1, 0, 0, 0)}) {
        timeset(clock);
        for (const auto& c : cases) {
            EXPECT_EQ(adjustgpsweek(c.broadcast, c.reference), c.full) << c.reference << " " << c.broadcast;
            // These two checks test the table itself: the full week may differ from the broadcast
            // one by whole cycles only, and may lie at most half a cycle from the reference. In
            // the last row 352 + 9 x 1024 = 9568 is 431 weeks from 9999.
            EXPECT_EQ((c.full - c.broadcast) % 1024, 0);
            EXPECT_LE(std::abs(c.full - c.reference), 512);
        }
    }
}

TEST_F(ClockSet, Rollover) {
    const struct {
        int current;
        unsigned rollovers;
    } cases[] = {{1023, 0}, {1024, 1}, {2047, 1}, {2048, 2}, {3072, 3}};
    // The count is the week divided by 1024, rounded down: 2047 still gives 1 and 2048 gives 2.
    // Week 1023 gives 0, so the floor of 1560 used for expanding weeks does not apply here.
    for (const auto& c : cases) {
        setGpsWeek(c.current);
        EXPECT_EQ(gpsrollover(), c.rollovers) << c.current;
    }
}

TEST(Tick, Advances) {
    const uint32_t a = tickget();
    const uint32_t b = tickget();
    // The unsigned difference stays right when the counter wraps between the two reads: a =
    // 4294967290 and b = 5 give 11.
    EXPECT_LE(b - a, 1000u);
}

TEST(JulianDate, GpsWeekForms) {
    EXPECT_EQ(gpst2juliandate(0, 0, 0), 2444244.5);
    EXPECT_EQ(gpst2mjd(0, 0, 0), 44244.0);
    // The arguments are the 10-bit week, the seconds of the week and the number of completed
    // cycles. Week 1 of cycle 2 is 1 + 2 x 1024 = 2049 weeks after the GPS epoch, and 43200 s add
    // half a day.
    EXPECT_EQ(gpst2juliandate(1, 43200, 2), (1 + 2048) * 7 + 2444244.5 + 0.5);
    // Rollovers: week 0 of cycle 1 is 1999-08-22, of cycle 2 2019-04-07 (JD 2458580.5).
    EXPECT_EQ(gpst2juliandate(0, 0, 1), juliandate(1999, 8, 22, 0, 0, 0));
    EXPECT_EQ(gpst2juliandate(0, 0, 2), 2458580.5);
    EXPECT_EQ(jd2mjd(2451545.0), 51544.5);
    EXPECT_EQ(mjd2jd(51544.5), 2451545.0);
}

TEST(JulianDate, Calendar) {
    EXPECT_EQ(juliandate(2000, 1, 1, 12, 0, 0), 2451545.0);
    EXPECT_EQ(juliandate(1980, 1, 6, 0, 0, 0), 2444244.5);
    // std::tm counts years from 1900 and months from 0, so 100 and 0 mean January 2000. A null
    // pointer gives 0.0 instead of a date.
    std::tm tm{};
    tm.tm_year = 100;
    tm.tm_mon = 0;
    tm.tm_mday = 1;
    tm.tm_hour = 12;
    EXPECT_EQ(juliandate(&tm), 2451545.0);
    EXPECT_EQ(juliandate(nullptr), 0.0);

    const double now = juliandate();
    EXPECT_NEAR(now, 2440587.5 + static_cast<double>(std::time(nullptr)) / 86400.0, 2.0 / 86400.0);

    // The Julian dates 2299159.5 and 2299160.5 are one day apart but ten calendar dates are
    // skipped between them, since the Julian calendar ends there and the Gregorian one begins.
    const struct {
        double jd;
        int y, m, d;
    } dates[] = {
        {2451545.0, 2000, 1, 1}, {2299160.5, 1582, 10, 15}, {2299159.5, 1582, 10, 4},
        {2444244.5, 1980, 1, 6}, {2451603.5, 2000, 2, 29},  {2458580.5, 2019, 4, 7},
    };
    for (const auto& c : dates) {
        int y = 0, m = 0, d = 0;
        juliandate2calendardate(c.jd, &y, &m, &d);
        EXPECT_EQ(y, c.y) << c.jd;
        EXPECT_EQ(m, c.m) << c.jd;
        EXPECT_EQ(d, c.d) << c.jd;
    }
}

TEST(JulianDate, DayOfYear) {
    const struct {
        double mjd;
        double doy;
    } cases[] = {
        {51544.0, 1.0},      // 2000-01-01
        {51603.25, 60.25},   // 2000-02-29
        {51969.5, 60.5},     // 2001-03-01
        {51909.75, 366.75},  // 2000-12-31
        {58580.0, 97.0},     // 2019-04-07
    };
    // Day 1.0 is midnight at the start of the year and the fraction is the time of day. 1 March at
    // noon is 31 + 28 + 1.5 = 60.5 in a common year, while 60.25 is still February in a leap year.
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(mjd2doy(c.mjd), c.doy) << c.mjd;
}

TEST(JulianDate, CalendarToGpsWeek) {
    const struct {
        unsigned y, m, d, h, mi, s;
        int week;
        double sec;
    } cases[] = {
        {1980, 1, 6, 0, 0, 0, 0, 0},
        {1980, 1, 13, 0, 0, 1, 1, 1},
        {1999, 8, 22, 0, 0, 0, 1024, 0},
        {2019, 4, 7, 0, 0, 0, 2048, 0},
        {2019, 4, 6, 23, 59, 59, 2047, 604799},
        {2024, 2, 29, 13, 14, 15, 2303, 4 * 86400 + 13 * 3600 + 14 * 60 + 15},
    };
    // The fields are taken as GPS time and no leap seconds are added: midnight on a Sunday gives 0
    // s. Both forms of the function must agree, and the -1 start values show that the pointer form
    // writes its outputs.
    for (const auto& c : cases) {
        int week = -1;
        double sec = -1;
        calendardate2gpst(c.y, c.m, c.d, c.h, c.mi, c.s, &week, &sec);
        EXPECT_EQ(week, c.week) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(sec, c.sec) << c.y << "-" << c.m << "-" << c.d;
        const _grawtime r = calendardate2gpst(c.y, c.m, c.d, c.h, c.mi, c.s);
        EXPECT_EQ(r.week, c.week);
        EXPECT_EQ(r.tow, c.sec);
    }
}

TEST(JulianDate, TimeScaleOffsets) {
    const double jd = 2458580.5;
    // GPS time runs 19 s behind TAI, so TAI-UTC 37 becomes GPS-UTC 18. The gpsjd2utc and
    // gpsmjd2utc functions take the TAI offset, whereas jd2utc, mjd2utc and the utc2 functions for
    // Julian dates take the GPS offset; swapping them would be 19 s wrong.
    EXPECT_EQ(tuleap2gpsleap(37), 18);
    EXPECT_EQ(gpsjd2utcjd(jd, 37), jd - 18 / 86400.0);
    EXPECT_EQ(gpsjd2utcmjd(jd, 37), jd - 18 / 86400.0 - 2400000.5);
    EXPECT_EQ(gpsmjd2utcmjd(58580.0, 37), 58580.0 - 18 / 86400.0);
    EXPECT_EQ(jd2utc(jd, 18), jd - 18 / 86400.0);
    EXPECT_EQ(mjd2utc(58580.0, 18), 58580.0 - 18 / 86400.0);
    EXPECT_EQ(utc2ut1(jd, -0.25), jd - 0.25 / 86400.0);
    // UTC -> GPS adds GPS-UTC and undoes jd2utc.
    EXPECT_EQ(utc2jd(jd, 18), jd + 18 / 86400.0);
    // Doubles near 2458580 are about 4.7e-10 apart, so a tolerance of 1e-10 demands that the round
    // trip returns the very same number.
    EXPECT_NEAR(utc2jd(jd2utc(jd, 18), 18), jd, 1e-10);
    EXPECT_NEAR(utc2mjd(jd2utc(jd, 18), 18), 58580.0, 1e-10);
}

// Values from ERFA and the Python calendar modules (tests/gnss/tools/make_time_references.py).
class TimeReferences : public ::testing::Test {
  protected:
    // A failed ASSERT in SetUp keeps gtest from running the test body. The minimum line count
    // stops a truncated file from passing as loops over almost nothing.
    void SetUp() override {
        std::ifstream f(std::string(CORVANE_TEST_DATA) + "/time_references.txt");
        ASSERT_TRUE(f.is_open()) << "missing time_references.txt";
        std::string line;
        while (std::getline(f, line)) {
            if (line.empty() || line[0] == '#') continue;
            lines.push_back(line);
        }
        ASSERT_GT(lines.size(), 100u);
    }
    std::vector<std::string> of(const std::string& kind) const {
        std::vector<std::string> r;
        for (const auto& l : lines) {
            // rfind with position 0 is a prefix test. The added space makes the whole first word
            // match, and the row is returned without that word and the space.
            if (l.rfind(kind + " ", 0) == 0) r.push_back(l.substr(kind.size() + 1));
        }
        return r;
    }
    std::vector<std::string> lines;
};

TEST_F(TimeReferences, LeapSecondsMatchErfa) {
    const auto rows = of("leap");
    ASSERT_GE(rows.size(), 54u);
    for (const auto& row : rows) {
        std::istringstream in(row);
        double ep[6];
        int gpsMinusUtc = 0;
        for (double& v : ep) in >> v;
        in >> gpsMinusUtc;
        const gtime utc = epoch2time(ep);
        // Both moments are whole seconds, so the difference is an exact integer and needs no
        // tolerance.
        EXPECT_EQ(timediff(utc2gpstime(utc), utc), gpsMinusUtc) << row;
    }
}

TEST_F(TimeReferences, CalendarMatchesErfa) {
    const auto rows = of("date");
    ASSERT_GE(rows.size(), 50u);
    for (const auto& row : rows) {
        std::istringstream in(row);
        unsigned y, m, d, h, mi, s;
        double jd, doy;
        int64_t unix;
        int week;
        double sow;
        in >> y >> m >> d >> h >> mi >> s >> jd >> doy >> unix >> week >> sow;
        ASSERT_FALSE(in.fail()) << row;

        // 1e-9 day is about 86 microseconds, roughly two steps between neighbouring doubles at
        // this size.
        EXPECT_NEAR(juliandate(y, m, d, h, mi, s), jd, 1e-9) << row;
        EXPECT_NEAR(mjd2doy(jd2mjd(jd)), doy, 1e-6) << row;
        int cy = 0, cm = 0, cd = 0;
        juliandate2calendardate(jd, &cy, &cm, &cd);
        EXPECT_EQ(cy, static_cast<int>(y)) << row;
        EXPECT_EQ(cm, static_cast<int>(m)) << row;
        EXPECT_EQ(cd, static_cast<int>(d)) << row;

        const _grawtime g = calendardate2gpst(y, m, d, h, mi, s);
        EXPECT_EQ(g.week, week) << row;
        EXPECT_EQ(g.tow, sow) << row;

        if (unix < 0) continue;  // beyond the moment's calendar
        const double ep[6] = {double(y), double(m), double(d), double(h), double(mi), double(s)};
        const gtime t = epoch2time(ep);
        EXPECT_EQ(t.time, unix) << row;
        int w = -1;
        EXPECT_EQ(time2gpstime(t, &w), sow) << row;
        EXPECT_EQ(w, week) << row;
        EXPECT_EQ(gpstime2time(week, sow).time, unix) << row;
        // gpst2juliandate wants the week split into its 10-bit part and the completed cycles, so
        // 2350 goes in as 302 and 2.
        EXPECT_NEAR(
            gpst2juliandate(static_cast<unsigned>(week % 1024), sow, static_cast<unsigned>(week / 1024)), jd,
            1e-9)
            << row;
    }
}

TEST_F(TimeReferences, UtcAndGpsJulianDatesMatchErfa) {
    const auto rows = of("utc");
    ASSERT_GE(rows.size(), 20u);
    for (const auto& row : rows) {
        std::istringstream in(row);
        double jdUtc, jdGps;
        int taiUtc;
        in >> jdUtc >> taiUtc >> jdGps;
        ASSERT_FALSE(in.fail()) << row;
        // One conversion from TAI-UTC to GPS-UTC lets the same row check both families of
        // functions, those that take the GPS offset and those that take the TAI offset.
        const int gpsUtc = tuleap2gpsleap(taiUtc);
        EXPECT_NEAR(utc2jd(jdUtc, gpsUtc), jdGps, 1e-9) << row;
        EXPECT_NEAR(utc2mjd(jdUtc, gpsUtc), jdGps - 2400000.5, 1e-9) << row;
        EXPECT_NEAR(jd2utc(jdGps, gpsUtc), jdUtc, 1e-9) << row;
        EXPECT_NEAR(gpsjd2utcjd(jdGps, taiUtc), jdUtc, 1e-9) << row;
        EXPECT_NEAR(gpsjd2utcmjd(jdGps, taiUtc), jdUtc - 2400000.5, 1e-9) << row;
        EXPECT_NEAR(gpsmjd2utcmjd(jdGps - 2400000.5, taiUtc), jdUtc - 2400000.5, 1e-9) << row;
    }
}
