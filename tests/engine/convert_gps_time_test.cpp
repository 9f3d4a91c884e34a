// The engine's time block against ERFA's Julian dates and UTC, and the kept settings.
#include "engine/convert_gps_time.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

using pnt::v2::ConvertGPSTime;

// Checks the time block by setting rollover, taiUtc and ut1Utc first, then calling update(week,
// sow) and reading back the derived dates. The settings made here put UTC 18 s behind GPS time and
// leave UT1 equal to UTC.
ConvertGPSTime configured() {
    ConvertGPSTime t;
    t.rollover = 0;
    t.taiUtc = 37;
    t.ut1Utc = 0;
    return t;
}

TEST(TimeBlock, MatchesErfaJulianDatesAndUtc) {
    std::ifstream in(std::string(CORVANE_TEST_DATA) + "/time_block_references.txt");
    ASSERT_TRUE(in) << "missing tests/engine/data/time_block_references.txt";
    std::string line;
    int cases = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        double week, sow, jd, jdUtc, doy;
        fields >> week >> sow >> jd >> jdUtc >> doy;
        ConvertGPSTime t = configured();
        t.update(week, sow);
        SCOPED_TRACE(line);
        EXPECT_EQ(t.week, static_cast<int>(week));
        EXPECT_EQ(t.tow, sow);
        // Doubles near a Julian date of 2.46 million are about 4.7e-10 day apart, so 1e-9 day (86
        // microseconds) allows roughly two steps.
        EXPECT_NEAR(t.jd, jd, 1e-9);
        EXPECT_NEAR(t.mjd, jd - 2400000.5, 1e-9);
        EXPECT_NEAR(t.jdUTC, jdUtc, 1e-9);
        EXPECT_NEAR(t.mjdUTC, jdUtc - 2400000.5, 1e-9);
        // Exact equality holds only because configured() sets ut1Utc to 0.
        EXPECT_EQ(t.jdUT1, t.jdUTC);
        EXPECT_EQ(t.mjdUT1, t.jdUT1 - 2400000.5);
        EXPECT_NEAR(t.doy, doy, 1e-8);
        ++cases;
    }
    // Without this, a reference file holding only comments would pass with nothing compared.
    EXPECT_GE(cases, 8);
}

TEST(TimeBlock, UtcAndUt1OffsetsFollowTheSettings) {
    const struct {
        int taiUtc;
        double ut1Utc;
    } cases[] = {{37, 0.0}, {19, 0.0}, {38, -0.2}, {37, 0.4}};
    for (const auto& c : cases) {
        ConvertGPSTime t;
        t.taiUtc = c.taiUtc;
        t.ut1Utc = c.ut1Utc;
        t.rollover = 0;
        t.update(2300.0, 12345.5);
        // GPS time runs 19 s behind TAI, so taiUtc 37 must give 18 s and taiUtc 19 must give none.
        EXPECT_NEAR((t.mjd - t.mjdUTC) * 86400.0, c.taiUtc - 19, 1e-4);
        EXPECT_NEAR((t.jdUT1 - t.jdUTC) * 86400.0, c.ut1Utc, 1e-4);
        EXPECT_NEAR((t.mjdUT1 - t.mjdUTC) * 86400.0, c.ut1Utc, 1e-4);
        // The fill keeps the three settings.
        EXPECT_EQ(t.taiUtc, c.taiUtc);
        EXPECT_EQ(t.ut1Utc, c.ut1Utc);
        EXPECT_EQ(t.rollover, 0);
    }
}

TEST(TimeBlock, WeekTakenAsIntegerAndRolloverAddsWeeks) {
    ConvertGPSTime a = configured();
    a.update(2300.9, 0.0);
    // Rounding would give 2301 here; the fraction has to be dropped.
    EXPECT_EQ(a.week, 2300);
    ConvertGPSTime b = configured();
    b.rollover = 1;
    b.update(276.0, 0.0);  // 276 + 1024 = 1300
    ConvertGPSTime c = configured();
    c.update(1300.0, 0.0);
    EXPECT_EQ(b.jd, c.jd);
    // The rollover shifts the dates, while week keeps the number passed in.
    EXPECT_EQ(b.week, 276);
    EXPECT_EQ(b.rollover, 1);
}

}  // namespace
