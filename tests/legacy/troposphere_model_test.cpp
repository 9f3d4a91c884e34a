// The legacy troposphere model: which grid file it reads, its messages, and its values against the
// current model's on the shared GPT3 grid.
#include "legacy/troposphere_model.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "captured_output.h"

using pnt::v1::TroposhpereDelayModel;

namespace {

constexpr double kHalfPi = 1.5707963267948966;
// Latitude and longitude in radians, then height in metres; the sites lie on both sides of the
// equator.
const double kSites[][3] = {{0.6, 2.2, 120.0}, {-0.6, -1.2, 40.0}, {1.2, 0.3, 800.0}};

std::string sharedGrid() {
    const std::string path = std::string(CORVANE_SHARED_DATA) + "/gpt3/gpt3_5.grd";
    // The failure is recorded but the path is still returned, so copy_file then throws on the
    // missing file.
    if (!std::filesystem::exists(path)) ADD_FAILURE() << "missing shared data file " << path;
    return path;
}

std::filesystem::path tempFolder(const std::string& name) {
    const auto dir = std::filesystem::temp_directory_path() / ("legacy_tropo_" + name);
    // Leftovers of an earlier run have to go first: copy_file without an overwrite option throws
    // if the target is already there.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace

TEST(LegacyTroposphere, FiveDegreeGridEqualsTheCurrentModel) {
    const auto dir = tempFolder("grid");
    std::filesystem::copy_file(sharedGrid(), dir / "gpt3_5.grd");
    TroposhpereDelayModel legacy;
    legacy.m_model = pnt::v1::GPT3_5DEG;
    legacy.m_path = dir.string();  // no trailing '/'
    const auto c = corvane_test::capture([&] { legacy.init(); });
    EXPECT_EQ(c.out + c.err, "");
    // init() turns the folder in m_path into the full file name and adds the '/' it lacks.
    EXPECT_EQ(legacy.m_path, (dir / "gpt3_5.grd").string());
    EXPECT_EQ(legacy.m_gridRes, 5);
    // Cells of 5 degrees: 360 / 5 = 72 by 180 / 5 = 36 gives 2592.
    ASSERT_EQ(legacy.m_grid.size, 2592);

    pnt::v2::TroposhpereDelayModel current;
    current.m_model = pnt::v2::GPT3_5DEG;
    current.m_path = dir.string() + "/";
    current.init();
    pnt::v1::ConvertGPSTime t;
    t.taiUtc = 37;
    t.update(2300, 302400.0);
    for (const auto& llh : kSites) {
        // EXPECT_EQ asks for identical values, not close ones, so both models have to do the same
        // arithmetic on the same grid.
        EXPECT_EQ(legacy.calculateZHD(t, llh), current.calculateZHD(t, llh));
        EXPECT_EQ(legacy.calculateZHD(t.mjd, llh, t.doy), current.calculateZHD(t.mjd, llh, t.doy));
        for (double el : {0.25, 0.9, kHalfPi}) {
            EXPECT_EQ(legacy.process(t.mjd, llh, el, t.doy), current.process(t.mjd, llh, el, t.doy));
            const vec3_t<double> v{llh[0], llh[1], llh[2]};
            EXPECT_EQ(legacy.process(t, v, el), current.process(t, v, el));
        }
    }

    // a second init appends the file name again: that file does not exist, so UNB3m serves
    const std::string twice = (dir / "gpt3_5.grd" / "gpt3_5.grd").string();
    const auto again = corvane_test::capture([&] { legacy.init(); });
    EXPECT_EQ(legacy.m_path, twice);
    EXPECT_EQ(again.out, "TroposhpereDelayModel::init:: GPT3 file error:: " + twice + "\n");
    const std::string warning = "TroposhpereDelayModel::init:: WARNING: no usable GPT3 grid in " + twice +
                                "; the UNB3M model is used instead\n";
    // Guards the substr below: with a shorter text the unsigned subtraction would wrap and substr
    // would throw. Only the tail is compared, so other text may stand before the warning.
    ASSERT_GE(again.err.size(), warning.size());
    EXPECT_EQ(again.err.substr(again.err.size() - warning.size()), warning);
    // No init() here, since UNB3M reads no grid file.
    pnt::v2::TroposhpereDelayModel unb3m;
    unb3m.m_model = pnt::v2::UNB3M;
    for (const auto& llh : kSites) {
        EXPECT_EQ(legacy.process(t.mjd, llh, 0.5, t.doy), unb3m.process(t.mjd, llh, 0.5, t.doy));
        EXPECT_EQ(legacy.calculateZHD(t.mjd, llh, t.doy), unb3m.calculateZHD(t.mjd, llh, t.doy));
    }
}

// Models 3 and 7 name the 1-degree file; models 0 and 1 read nothing.
TEST(LegacyTroposphere, GridFileOfEachModel) {
    // The folder stays empty, so both GPT3 cases fail to find their grid. m_path and m_gridRes are
    // set all the same, which lets the naming be tested without a 1-degree file.
    const auto dir = tempFolder("names");
    struct Case {
        int model;
        std::string folder;
        std::string path;  // m_path after init
        int gridRes;
        bool message;
    };
    const Case cases[] = {
        {pnt::v1::GPT3_1DEG, dir.string(), (dir / "gpt3_1.grd").string(), 1, true},
        {7, dir.string() + "/", (dir / "gpt3_1.grd").string(), 1, true},
        {pnt::v1::UNB3M, dir.string(), dir.string(), 0, false},
        {pnt::v1::STD_ATOMS, dir.string(), dir.string(), 0, false},
    };
    for (const Case& c : cases) {
        // Each case needs a fresh object, because init() rewrites m_path and a second call would
        // append the name again.
        TroposhpereDelayModel m;
        m.m_model = c.model;
        m.m_path = c.folder;
        const auto out = corvane_test::capture([&] { m.init(); });
        EXPECT_EQ(m.m_path, c.path) << c.model;
        EXPECT_EQ(m.m_gridRes, c.gridRes) << c.model;
        EXPECT_EQ(out.out,
                  c.message ? "TroposhpereDelayModel::init:: GPT3 file error:: " + c.path + "\n" : "")
            << c.model;
        // The wording of the warning is checked above for the 5-degree grid; here only its
        // presence counts.
        EXPECT_EQ(out.err.empty(), !c.message) << c.model;
    }
}
