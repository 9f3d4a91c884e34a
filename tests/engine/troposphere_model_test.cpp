// Troposphere model selection: each model equals the atmosphere functions it selects, the grid
// file name, the zenith delay against RTKLIB, and the UNB3m fallback of a GPT3 model without grid.
#include "engine/troposphere_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "captured_output.h"
#include "gnss/atmosphere.h"
#include "rtklib_reference.h"

namespace {

using corvane_test::capture;
using corvane_test::Captured;
using pnt::v2::ConvertGPSTime;
using pnt::v2::TroposhpereDelayModel;

constexpr double kD2R = 3.141592653589793 / 180.0;
constexpr double kHalfPi = 1.5707963267948966;

// A missing file only records a failure; the path is still returned, so the calling test goes on
// and its own use of the file then decides what happens.
std::string sharedGrid() {
    const std::string path = std::string(CORVANE_SHARED_DATA) + "/gpt3/gpt3_5.grd";
    if (!std::filesystem::exists(path)) ADD_FAILURE() << "missing shared data file " << path;
    return path;
}

// A fresh folder under the temporary directory.
std::filesystem::path tempFolder(const std::string& name) {
    // The name is the same on each run, and a test that leaves early through an ASSERT skips its
    // final clean-up, so leftovers are cleared before the folder is made.
    const auto dir = std::filesystem::temp_directory_path() / ("engine_tropo_" + name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// Sets only the choice and the folder. The caller still has to run init(), which for the GPT3
// models turns m_path from a folder into a file name.
TroposhpereDelayModel model(int number, const std::string& folder) {
    TroposhpereDelayModel m;
    m.m_model = number;
    m.m_path = folder;
    return m;
}

// Latitude and longitude in radians, height in metres. The sites span both hemispheres, a western
// longitude, a near-equatorial point and heights from 10 to 2500 m.
const double kSites[][3] = {
    {37.5 * kD2R, 127.0 * kD2R, 50.0}, {35.1 * kD2R, 129.0 * kD2R, 850.0}, {-33.9 * kD2R, 151.2 * kD2R, 20.0},
    {64.1 * kD2R, -21.9 * kD2R, 10.0}, {0.5 * kD2R, 10.0 * kD2R, 2500.0},
};

TEST(Troposphere, ConstructedAsUnb3mWithTheDefaultFolder) {
    const TroposhpereDelayModel m;
    EXPECT_EQ(m.m_model, pnt::v2::UNB3M);
    EXPECT_EQ(m.m_path, "../cfgs/");
    EXPECT_EQ(m.m_grid.size, 0);
}

TEST(Troposphere, StandardAtmosphereModel) {
    TroposhpereDelayModel m = model(pnt::v2::STD_ATOMS, "/nonexistent");
    const Captured c = capture([&] { m.init(); });
    EXPECT_EQ(c.out + c.err, "") << "models 0 and 1 read no file";
    EXPECT_EQ(m.m_path, "/nonexistent");
    // The two agree: MJD 60000 is 25 February 2023, day 56 of the year, and both carry a quarter
    // of a day.
    const double mjd = 60000.25, doy = 56.25;
    for (const auto& llh : kSites) {
        const double zhd = m.calculateZHD(mjd, llh, doy);
        EXPECT_EQ(zhd, sassthyd(standardatmos(llh[2]), llh[0], llh[2]));
        // RTKLIB's Saastamoinen model at the zenith without humidity.
        const double azel[2] = {0.0, kHalfPi};
        EXPECT_NEAR(zhd, rtk_tropmodel(rtk_gtime_t{0, 0}, llh, azel, 0.0), 1e-9);
        double gmfw = 0;
        // gmf takes the zenith distance, not the elevation, so 0.0 here matches the elevation
        // kHalfPi given to process. The wet factor in gmfw goes unused because this model's slant
        // delay is hydrostatic only.
        EXPECT_NEAR(m.process(mjd, llh, kHalfPi, doy), zhd * gmf(mjd, llh[0], llh[1], llh[2], 0.0, &gmfw),
                    1e-12);
        // Elevations in radians: 0.2 is about 11.5 degrees, which reaches gmf as a zenith distance
        // of about 1.371.
        for (double el : {0.2, 0.7, 1.2}) {
            EXPECT_EQ(m.process(mjd, llh, el, doy),
                      gmf(mjd, llh[0], llh[1], llh[2], kHalfPi - el, &gmfw) * zhd);
        }
        // The hydrostatic delay does not depend on the longitude.
        const double moved[3] = {llh[0], llh[1] + 1.0, llh[2]};
        EXPECT_EQ(m.calculateZHD(mjd, moved, doy), zhd);
    }
}

TEST(Troposphere, Unb3mModel) {
    TroposhpereDelayModel m = model(pnt::v2::UNB3M, "/nonexistent/");
    const Captured c = capture([&] { m.init(); });
    EXPECT_EQ(c.out + c.err, "");
    // Published UNB3m values (lat, h, doy, el -> slant delay).
    const struct {
        // Latitude and elevation are in degrees here and converted below; h is in metres and slant
        // in metres of delay.
        double lat, h, doy, el, slant;
    } published[] = {{40, 1300, 32.5, 45, 2.8567}, {-10, 0, 180.5, 20, 7.4942}, {75, 0, 50.5, 10, 12.90073}};
    for (const auto& p : published) {
        const double llh[3] = {p.lat * kD2R, 0.3, p.h};
        // The tolerance is half a unit of the fourth decimal, the precision to which the first two
        // delays are given.
        EXPECT_NEAR(m.process(51544.0, llh, p.el * kD2R, p.doy), p.slant, 5e-5);
    }
    for (const auto& llh : kSites) {
        double zhd = 0;
        // Day 120.5 deliberately does not belong to MJD 60000, which is day 56, so equality shows
        // that the day of year drives the result.
        EXPECT_EQ(m.process(60000.0, llh, 0.6, 120.5),
                  unb3m(llh[0], llh[2], 120.5, 0.6, nullptr, nullptr, nullptr, nullptr));
        // The zenith hydrostatic delay comes back through the first pointer; the returned slant
        // delay is dropped.
        unb3m(llh[0], llh[2], 120.5, kHalfPi, &zhd, nullptr, nullptr, nullptr);
        EXPECT_EQ(m.calculateZHD(60000.0, llh, 120.5), zhd);
        const double moved[3] = {llh[0], llh[1] - 2.0, llh[2]};
        EXPECT_EQ(m.calculateZHD(12345.0, moved, 120.5), zhd) << "no dependence on MJD or longitude";
    }
}

TEST(Troposphere, Gpt3ModelOnTheFiveDegreeGrid) {
    const auto dir = tempFolder("grid");
    std::filesystem::copy_file(sharedGrid(), dir / "gpt3_5.grd");
    TroposhpereDelayModel m = model(pnt::v2::GPT3_5DEG, dir.string());  // folder without '/'
    const Captured c = capture([&] { m.init(); });
    EXPECT_EQ(c.out + c.err, "");
    EXPECT_EQ(m.m_path, (dir / "gpt3_5.grd").string());
    EXPECT_EQ(m.m_resolution, 5);
    // 180/5 = 36 latitude bands times 360/5 = 72 longitudes gives 2592 cells. This is an ASSERT
    // because the gpt3 calls below read the grid.
    ASSERT_EQ(m.m_grid.size, 2592);

    ConvertGPSTime t;
    t.taiUtc = 37;
    // 302400 s is three and a half days, so the epoch is Wednesday noon of GPS week 2300.
    t.update(2300, 302400.0);
    for (const auto& llh : kSites) {
        gpt3_output_compact_t g;
        gpt3(t.mjd, &llh[0], &llh[1], &llh[2], 1, false, &m.m_grid, 5, &g);
        const double zhd = sassthyd(g.p, llh[0], llh[2]);
        EXPECT_EQ(m.calculateZHD(t, llh), zhd);
        for (double el : {0.25, 0.9, kHalfPi}) {
            double mw = 0;
            // One call yields both factors: the hydrostatic one is returned, the wet one written
            // to mw, so it has to finish before the sum below reads mw.
            const double mh = gmf(t.mjd, llh[0], llh[1], llh[2], kHalfPi - el, &mw);
            // Each zenith delay is scaled by its own mapping factor. The comparisons are exact, so
            // a change in the order of the arithmetic can fail them through rounding alone.
            const double slant = asknewet(g.e, g.Tm, g.la) * mw + zhd * mh;
            EXPECT_EQ(m.process(t, llh, el), slant);
            // The same site as a vec3_t, to show that the overloads taking a vector, or MJD and
            // day of year instead of the time object, give identical results.
            const vec3_t<double> v{llh[0], llh[1], llh[2]};
            EXPECT_EQ(m.process(t, v, el), slant);
            EXPECT_EQ(m.process(t.mjd, v, el, t.doy), slant);
        }
        // A zenith hydrostatic delay of about 2.3 m at sea level and a plausible wet part.
        EXPECT_GT(zhd, 1.5);
        EXPECT_LT(zhd, 2.4);
        const vec3_t<double> v{llh[0], llh[1], llh[2]};
        EXPECT_EQ(m.calculateZHD(t.mjd, v, t.doy), zhd);
        EXPECT_EQ(m.calculateZHD(t, v), zhd);
    }
    std::filesystem::remove_all(dir);
}

TEST(Troposphere, MissingOrShortGridFallsBackToUnb3m) {
    const auto dir = tempFolder("short");
    {
        // At most 100 lines are copied, far short of 2592 cells. The inner scope closes the
        // output, so the lines are on disk before init() reads them.
        std::ifstream in(sharedGrid());
        std::ofstream out(dir / "gpt3_5.grd");
        std::string line;
        for (int k = 0; k < 100 && std::getline(in, line); ++k) out << line << '\n';
    }
    // file is the path that init() has to build: a folder with or without a trailing slash gives
    // the same form, and an empty one gives the bare file name. That case counts on the working
    // directory holding no such grid.
    const struct {
        int number;
        std::string folder;
        std::string file;
    } cases[] = {
        {pnt::v2::GPT3_5DEG, dir.string() + "/", (dir / "gpt3_5.grd").string()},  // short grid
        {pnt::v2::GPT3_1DEG, dir.string(), (dir / "gpt3_1.grd").string()},        // no file
        {pnt::v2::GPT3_5DEG, "", "gpt3_5.grd"},            // empty folder: current folder
        {7, dir.string(), (dir / "gpt3_1.grd").string()},  // numbers above 3: the 1-degree file
    };
    for (const auto& k : cases) {
        TroposhpereDelayModel m = model(k.number, k.folder);
        const Captured c = capture([&] { m.init(); });
        EXPECT_EQ(m.m_path, k.file);
        // The read error goes to standard output and the fallback warning to standard error, so
        // each stream is searched for its own line; other text around it is allowed.
        EXPECT_NE(c.out.find("TroposhpereDelayModel::init:: GPT3 file error:: " + k.file + "\n"),
                  std::string::npos)
            << c.out;
        EXPECT_NE(c.err.find("TroposhpereDelayModel::init:: WARNING: no usable GPT3 grid in " + k.file +
                             "; the UNB3M model is used instead\n"),
                  std::string::npos)
            << c.err;
        EXPECT_EQ(m.m_model, k.number) << "the model number stays as set";
        // With the number unchanged, the empty grid is what shows that the fallback is in force.
        EXPECT_EQ(m.m_grid.size, 0);
        for (const auto& llh : kSites) {
            double zhd = 0;
            const double slant = unb3m(llh[0], llh[2], 200.5, 0.4, nullptr, nullptr, nullptr, nullptr);
            unb3m(llh[0], llh[2], 200.5, kHalfPi, &zhd, nullptr, nullptr, nullptr);
            // Exact equality with unb3m shows that both the slant and the zenith path switch over,
            // not just one of them.
            EXPECT_EQ(m.process(60000.0, llh, 0.4, 200.5), slant);
            EXPECT_EQ(m.calculateZHD(60000.0, llh, 200.5), zhd);
        }
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
