// Tests of the GPT3 grid reader and model: a synthetic grid the model reproduces exactly, the real
// 5-degree grid and refused files.
#include "gnss/gpt3.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kD2R = kPi / 180.0;

// Fields of the synthetic grid, linear in latitude and longitude (degrees) with dyadic
// coefficients, so that every cell value is exact in single precision.
double fieldP(double lat, double lon) { return 100000.0 + 16.0 * lat + 4.0 * lon; }  // Pa
double fieldT(double lat, double lon) { return 280.0 - 0.5 * lat + 0.25 * lon; }     // K
// At 87.5, 2.5 this is 3 + 1.3671875 + 0.009765625 = 4.376953125, which a float holds exactly.
double fieldLa(double lat, double lon) { return 3.0 + lat / 64.0 + lon / 256.0; }
double fieldTm(double lat, double lon) { return 270.0 - lat / 4.0 + lon / 8.0; }  // K
// The reader scales this by 0.001 and stores it as a float. 0.008 has no exact float, so expected
// values must go through the same rounding, as expectField does.
constexpr double kQFile = 8.0;                                                    // g/kg
// Amplitudes in file order after the mean: annual cosine, annual sine, semi-annual cosine,
// semi-annual sine. They are the same in each cell, so interpolation leaves them unchanged.
const double kSeasonP[4] = {150.0, -80.0, 40.0, 20.0};                            // Pa
const double kSeasonT[4] = {5.0, 2.0, 1.0, 0.5};                                  // K

// A folder of this test process for the grid files it writes.
std::string tempDir() {
    // The process id keeps test programs running at the same time out of each other's files.
    // TearDown builds the same name again, so both places must change together.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("gpt3_test_" + std::to_string(::getpid()));
    // An existing folder is not an error here, so each test may call this without caring who was
    // first.
    std::filesystem::create_directories(dir);
    return dir.string();
}

// Removes the folder when the test program ends.
class TempDirCleanup : public testing::Environment {
  public:
    // Runs once after all tests. The error_code overload keeps a failed removal from throwing.
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(
            std::filesystem::temp_directory_path() / ("gpt3_test_" + std::to_string(::getpid())), ec);
    }
};
// Initialised before main, so the environment is registered before the tests run. googletest takes
// ownership of the object, so it must not be deleted here; the pointer exists only for that side
// effect.
[[maybe_unused]] testing::Environment* const kCleanup = testing::AddGlobalTestEnvironment(new TempDirCleanup);

// Writes a 5-degree grid: one header line and 2592 rows in cell order.
std::string writeGrid(const std::string& name, const std::function<void(int, std::string&)>& edit = {},
                      const char* eol = "\n") {
    const std::string path = tempDir() + "/" + name;
    // Binary mode writes eol byte for byte, which the CRLF test needs.
    std::ofstream out(path, std::ios::binary);
    out << "%  lat    lon   p:a0    A1   B1   A2   B2  T:a0 ..." << eol;
    int row = 0;
    // Cell order runs from north to south and, within a latitude, eastward from 2.5: row 0 is
    // 87.5, 2.5, row 71 is 87.5, 357.5 and row 72 is 82.5, 2.5.
    for (int ipod = 0; ipod < 36; ++ipod) {
        for (int ilon = 0; ilon < 72; ++ilon, ++row) {
            const double lat = 90.0 - (ipod + 0.5) * 5.0;
            // Stays within 0 to 360 for the fields, so that they are linear over the whole row;
            // only the printed coordinate is wrapped.
            double lon = (ilon + 0.5) * 5.0;
            std::ostringstream s;
            // 17 significant digits bring a double back unchanged when it is read.
            s.precision(17);
            s << lat << ' ' << (lon > 180 ? lon - 360 : lon);  // the published file writes -2.5 for 357.5
            s << ' ' << fieldP(lat, lon);
            for (double a : kSeasonP) s << ' ' << a;
            s << ' ' << fieldT(lat, lon);
            for (double a : kSeasonT) s << ' ' << a;
            // Without seasonal terms in Q, the vapour pressure changes with the season only
            // through the pressure.
            s << ' ' << kQFile << " 0 0 0 0";                 // Q (g/kg)
            s << " -6.5 0 0 0 0";                             // dT (K/km)
            s << " 0 0";                                      // undu, Hs
            s << ' ' << 1.25 + lat / 1024 << " 0.5 0 0 0";    // ah (x1000)
            s << ' ' << 0.625 << " 0 0 0.25 0";               // aw (x1000)
            // Only the annual cosine is set, so the seasonal test can expect a change of 0.125 *
            // cos(w) alone.
            s << ' ' << fieldLa(lat, lon) << " 0.125 0 0 0";  // lambda
            s << ' ' << fieldTm(lat, lon) << " 2 1 0 0";      // Tm
            s << ' ' << lat * 2 << " 0 0 0 0";                // Gn_h (x1e5)
            s << ' ' << lon << " 0 0 0 0";                    // Ge_h
            // Brings the row to 64 numbers: 2 coordinates, 4 groups of 5, undu and Hs, then 8
            // groups of 5.
            s << " 8 0 0 0 0 -4 0 0 0 0";                     // Gn_w, Ge_w
            std::string line = s.str();
            // edit gets the row index counted from 0 and the line without its end. Clearing the
            // line drops the row, and an embedded line break adds one. With the header in front,
            // row r stands on line r + 2 of the file.
            if (edit) edit(row, line);
            if (!line.empty()) out << line << eol;
        }
    }
    return path;
}

// The largest single allocation made while armed (bytes), seen through the sanitizer's allocation hook;
// builds without AddressSanitizer have no hook and see nothing.
extern "C" __attribute__((weak)) int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, std::size_t), void (*free_hook)(const volatile void*));
std::atomic<bool> g_allocHooked{false};  // the sanitizer keeps a hook for the life of the process
// Allocations made while this is false are ignored, so the hook can stay installed between
// measurements.
std::atomic<bool> g_allocArmed{false};
std::atomic<std::size_t> g_allocLargest{0};

// Runs inside the allocator, so it must not allocate itself; it touches only atomics.
void onAlloc(const volatile void*, std::size_t size) {
    if (!g_allocArmed.load()) return;
    std::size_t seen = g_allocLargest.load();
    // A failed exchange reloads seen with the current maximum, so the loop ends once this size is
    // stored or another thread has stored one at least as large.
    while (size > seen && !g_allocLargest.compare_exchange_weak(seen, size)) {
    }
}
void onFree(const volatile void*) {}

// Measures from construction to destruction. The counters are global, so only one object may live
// at a time: a second one would reset the maximum of the first.
class LargestAllocation {
  public:
    LargestAllocation() {
        // The null test comes first because a weak function that is not linked in has a null
        // address. The exchange lets only the first object install the hook; later ones just arm
        // it.
        if (__sanitizer_install_malloc_and_free_hooks != nullptr && !g_allocHooked.exchange(true))
            __sanitizer_install_malloc_and_free_hooks(onAlloc, onFree);
        // Cleared before arming, so that the maximum of an earlier measurement cannot remain.
        g_allocLargest = 0;
        g_allocArmed = true;
    }
    ~LargestAllocation() { g_allocArmed = false; }
    std::size_t bytes() const { return g_allocLargest.load(); }
};

// Returns what the reader wrote to stderr and hands its result back through ok, so a test can
// check both.
std::string captureRead(const std::string& path, pnt_list_t<gpt3_grid_t>* grid, int nskip, bool* ok) {
    testing::internal::CaptureStderr();
    *ok = readGPT3(path.c_str(), grid, nskip);
    return testing::internal::GetCapturedStderr();
}

struct Site {
    double lat, lon;  // deg
};

// Evaluates one site given in degrees, converting to the radians the model takes. With it set,
// which is the default, the seasonal terms are left out and the date has no effect.
gpt3_output_compact_t at(const pnt_list_t<gpt3_grid_t>& grid, double mjd, double latDeg, double lonDeg,
                         double h = 0.0, bool it = true) {
    const double lat = latDeg * kD2R, lon = lonDeg * kD2R;
    gpt3_output_compact_t out{};
    gpt3(mjd, &lat, &lon, &h, 1, it, &grid, 5.0, &out);
    return out;
}

// Expected compact values of the synthetic field at sea level, no seasonal terms.
void expectField(const gpt3_output_compact_t& o, double lat, double lon, const char* what) {
    // The field is in Pa and K, while the output is in hPa and degrees Celsius, hence the division
    // by 100 and the 273.15.
    const double p0 = fieldP(lat, lon);
    // Rounded to float as the grid stores it. The float next to 0.008 is off by about 4e-10, which
    // moves e by some 6e-7 hPa, far more than the 1e-9 allowed below.
    const double Q = static_cast<float>(kQFile * 0.001);
    EXPECT_NEAR(o.p, p0 / 100.0, 1e-9) << what;
    EXPECT_NEAR(o.T, fieldT(lat, lon) - 273.15, 1e-9) << what;
    EXPECT_NEAR(o.Tm, fieldTm(lat, lon), 1e-9) << what;
    EXPECT_NEAR(o.la, fieldLa(lat, lon), 1e-12) << what;
    EXPECT_NEAR(o.e, Q * p0 / (0.622 + 0.378 * Q) / 100.0, 1e-9) << what;
}

}  // namespace

// Bilinear interpolation reproduces fields linear in latitude and longitude.
TEST(Gpt3, SyntheticLinearFieldIsReproduced) {
    pnt_list_t<gpt3_grid_t> grid;
    bool ok = false;
    const std::string err = captureRead(writeGrid("gpt3_linear.grd"), &grid, 1, &ok);
    ASSERT_TRUE(ok) << err;
    EXPECT_EQ(grid.size, 2592);
    EXPECT_EQ(err, "");

    // Longitudes stay between the first and last column centres, 2.5 and 357.5. Beyond them the
    // neighbours lie on both sides of the seam, where the field jumps and is no longer linear.
    // 12.5, 12.5 is a cell centre.
    const Site sites[] = {{47.3, 11.1}, {-33.9, 151.2}, {0.0, 180.0}, {12.5, 12.5}, {-84.0, 300.7},
                          {87.0, 45.0}, {38.2, 127.5},  {-60.1, 3.0}, {5.0, 356.0}};
    for (const Site& s : sites) expectField(at(grid, 51544.0, s.lat, s.lon), s.lat, s.lon, "site");

    // Western longitudes are the same as those plus 360 degrees.
    const gpt3_output_compact_t west = at(grid, 51544.0, 20.0, -10.0);
    const gpt3_output_compact_t east = at(grid, 51544.0, 20.0, 350.0);
    EXPECT_NEAR(west.p, east.p, 1e-9);
    EXPECT_NEAR(west.Tm, east.Tm, 1e-9);
    // The field has to be evaluated at 350, since its formula is not periodic in longitude.
    expectField(west, 20.0, 350.0, "lon -10");

    // Longitude 1 degree takes its western neighbour from the last column (difflon = -0.3).
    const gpt3_output_compact_t seam = at(grid, 51544.0, 20.0, 1.0);
    // Weights 0.7 and 0.3 follow from (1 - 2.5) / 5 = -0.3. As the field is linear, the longitudes
    // can be mixed instead of the values: 0.7 * 2.5 + 0.3 * 357.5 = 109, which gives 1007.56 hPa.
    EXPECT_NEAR(seam.p, fieldP(20.0, 0.7 * 2.5 + 0.3 * 357.5) / 100.0, 1e-9);

    // Cells touching a pole use the nearest cell alone: 89 degrees takes the cell at 87.5.
    expectField(at(grid, 51544.0, 89.0, 13.0), 87.5, 12.5, "north cap");
    expectField(at(grid, 51544.0, -89.5, 200.0), -87.5, 202.5, "south cap");
    // 87 lies south of the last row centre at 87.5, so the rows at 87.5 and 82.5 are both there to
    // interpolate between.
    expectField(at(grid, 51544.0, 87.0, 13.0), 87.0, 13.0, "87 interpolates");
}

// Seasonal terms: day of year 1 at MJD 51544 and 60.25 at MJD 51603.25; with it set they vanish.
TEST(Gpt3, SeasonalTerms) {
    pnt_list_t<gpt3_grid_t> grid;
    bool ok = false;
    captureRead(writeGrid("gpt3_season.grd"), &grid, 1, &ok);
    ASSERT_TRUE(ok);
    struct Case {
        double mjd, doy;
    } cases[] = {{51544.0, 1.0}, {51603.25, 60.25}, {51969.5, 60.5}};
    for (const Case& c : cases) {
        const double w = 2 * kPi * c.doy / 365.25;
        // Same order as the amplitudes in kSeasonP and kSeasonT, which the sums below rely on.
        const double f[4] = {std::cos(w), std::sin(w), std::cos(2 * w), std::sin(2 * w)};
        double dp = 0, dT = 0;
        for (int k = 0; k < 4; ++k) {
            dp += kSeasonP[k] * f[k];
            dT += kSeasonT[k] * f[k];
        }
        const gpt3_output_compact_t o = at(grid, c.mjd, 30.0, 40.0, 0.0, false);
        EXPECT_NEAR(o.p, (fieldP(30, 40) + dp) / 100.0, 1e-9) << c.mjd;
        EXPECT_NEAR(o.T, fieldT(30, 40) + dT - 273.15, 1e-9) << c.mjd;
        EXPECT_NEAR(o.la, fieldLa(30, 40) + 0.125 * f[0], 1e-9) << c.mjd;
    }
    const gpt3_output_compact_t a = at(grid, 51544.0, 30.0, 40.0, 0.0, true);
    const gpt3_output_compact_t b = at(grid, 59000.7, 30.0, 40.0, 0.0, true);
    // Exact equality is intended: with it set, the date must not enter the calculation at all.
    EXPECT_EQ(a.p, b.p);
    EXPECT_EQ(a.e, b.e);
}

// A site above the orography at a cell centre, by hand from the cell's values; the full form.
TEST(Gpt3, HeightReductionAndFullOutput) {
    pnt_list_t<gpt3_grid_t> grid;
    bool ok = false;
    captureRead(writeGrid("gpt3_full.grd"), &grid, 1, &ok);
    ASSERT_TRUE(ok);
    const double lat = 42.5 * kD2R, lon = 12.5 * kD2R, h = 800.0;
    // Row (90 - 45) / 5 = 9 holds the centre 90 - 9.5 * 5 = 42.5, and column 2 holds 2.5 * 5 =
    // 12.5, so the index is 9 * 72 + 2 = 650.
    const gpt3_grid_t& c = grid.data[(90 - 45) / 5 * 72 + 2];  // cell 42.5 N, 12.5 E
    // The reader turns file units into model units: g/kg and K/km are scaled by 0.001, ah by 0.001
    // and the gradients by 1e-5.
    EXPECT_FLOAT_EQ(c.Q[0], 0.008f);
    EXPECT_FLOAT_EQ(c.dT[0], -0.0065f);
    EXPECT_FLOAT_EQ(c.ah[0], static_cast<float>((1.25 + 42.5 / 1024) * 0.001));
    EXPECT_FLOAT_EQ(c.Gn_h[0], static_cast<float>(85 * 1e-5));
    EXPECT_FLOAT_EQ(c.Ge_w[0], static_cast<float>(-4 * 1e-5));

    // Taken from the stored floats and not from the field formulas, so that their rounding is the
    // same as in the model.
    const double T0 = c.T[0], p0 = c.p[0], Q = c.Q[0], dT = c.dT[0];
    // Virtual temperature: it accounts for moist air being lighter than dry air at the same
    // pressure.
    const double Tv = T0 * (1 + 0.6077 * Q);
    // Pressure falls exponentially with height above the cell's surface, which is 0 here because
    // Hs is 0. With Tv near 263.15 K, 800 m bring 1007.3 hPa down to about 907.9.
    const double p = p0 * std::exp(-9.80665 * 0.028965 / (8.3143 * Tv) * h) / 100.0;
    // Surface vapour pressure from the humidity, then reduced by the pressure ratio to the power
    // la + 1. The factor 100 turns p back into Pa to match p0.
    const double e = Q * p0 / (0.622 + 0.378 * Q) / 100.0 * std::pow(100.0 * p / p0, c.la[0] + 1.0);

    gpt3_output_t full{};
    gpt3(51544.0, &lat, &lon, &h, 1, true, &grid, 5.0, &full);
    EXPECT_NEAR(full.p, p, 1e-9);
    // 261.875 K less 0.0065 * 800 = 5.2 K is 256.675 K, or -16.475 degrees Celsius.
    EXPECT_NEAR(full.T, T0 + dT * h - 273.15, 1e-9);
    // The tolerance is wider here because -0.0065 is rounded to float before it is scaled back to
    // K/km.
    EXPECT_NEAR(full.dT, -6.5, 1e-6);  // K/km
    EXPECT_NEAR(full.e, e, 1e-9);
    // At the cell centre the interpolation returns the cell's own values, so these can be compared
    // directly.
    EXPECT_NEAR(full.ah, c.ah[0], 1e-12);
    EXPECT_NEAR(full.aw, c.aw[0], 1e-12);
    EXPECT_NEAR(full.Gn_h, c.Gn_h[0], 1e-15);
    EXPECT_NEAR(full.Ge_h, c.Ge_h[0], 1e-15);
    EXPECT_NEAR(full.Gn_w, static_cast<float>(8e-5), 1e-15);
    EXPECT_EQ(full.undu, 0.0);

    // The by-value forms give the same numbers for several sites.
    const double lats[3] = {lat, -0.5, 1.2}, lons[3] = {lon, 2.0, -1.0}, hs[3] = {h, 10.0, 3000.0};
    pnt_list_t<gpt3_output_t> all = gpt3(51603.25, lats, lons, hs, 3, false, &grid, 5.0);
    pnt_list_t<gpt3_output_compact_t> compact = gpt3compact(51603.25, lats, lons, hs, 3, false, &grid, 5.0);
    ASSERT_EQ(all.size, 3);
    ASSERT_EQ(compact.size, 3);
    for (int k = 0; k < 3; ++k) {
        // One site at a time must give exactly the numbers of the calls with three sites, so no
        // state may carry over from one site to the next.
        gpt3_output_compact_t one{};
        gpt3(51603.25, &lats[k], &lons[k], &hs[k], 1, false, &grid, 5.0, &one);
        EXPECT_EQ(compact.data[k].p, one.p);
        EXPECT_EQ(compact.data[k].e, one.e);
        EXPECT_EQ(all.data[k].p, one.p);
        EXPECT_EQ(all.data[k].Tm, one.Tm);
    }

    // No sites: nothing is written.
    gpt3_output_compact_t untouched{1, 2, 3, 4, 5};
    gpt3(51544.0, &lat, &lon, &h, 0, true, &grid, 5.0, &untouched);
    EXPECT_EQ(untouched.p, 1.0);
    EXPECT_EQ(gpt3compact(51544.0, &lat, &lon, &h, 0, true, &grid, 5.0).size, 0);
}

// Files that are not a whole grid are refused with one line; the grid keeps what it held.
TEST(Gpt3, BadFilesAreRefused) {
    const std::string dir = tempDir();
    struct Case {
        const char* what;
        std::string path;
        int nskip;
        std::string message;
    };
    const std::string shortLines = dir + "/gpt3_short_lines.grd";
    {
        std::ofstream out(shortLines);
        // The file is not empty, but none of its lines is long enough to count as a row, so the
        // reader reports it as empty.
        out << "12345\n\n  1 2\n";
    }
    // A FIFO would block the start for good; a folder is no file; a sparse file of 2 GB must not be
    // read; a line without end must not be held whole.
    const std::string fifo = dir + "/gpt3_fifo.grd";
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = dir + "/gpt3_folder.grd";
    std::filesystem::create_directories(folder);
    const std::string sparse = dir + "/gpt3_sparse.grd";
    { std::ofstream(sparse).flush(); }
    // Sets the length without writing data. Making the 2 an off_t before the shift avoids overflow
    // of a 32-bit int; the result is the 2147483648 in the message.
    EXPECT_EQ(::truncate(sparse.c_str(), off_t{2} << 30), 0);
    const std::string oversized = dir + "/gpt3_oversized.grd";
    { std::ofstream(oversized).flush(); }
    EXPECT_EQ(::truncate(oversized.c_str(), static_cast<off_t>(kGPT3MaxFileBytes) + 1), 0);
    const std::string longLine = dir + "/gpt3_long_line.grd";
    {
        std::ofstream out(longLine);
        out << "header\n" << std::string(kGPT3MaxLine + 1, '7') << "\n";
    }
    const std::string longestLine = dir + "/gpt3_longest_line.grd";
    {
        std::ofstream out(longestLine);
        // Exactly at the bound, with a CR behind it. The expected message is about the missing
        // numbers, so the CR must not count towards the length.
        out << "header\n" << std::string(kGPT3MaxLine, ' ') << "\r\n";
    }
    const Case cases[] = {
        {"FIFO", fifo, 1, fifo + " : not a regular file\n"},
        {"folder", folder, 1, folder + " : not a regular file\n"},
        {"sparse 2 GB", sparse, 1,
         sparse + " : 2147483648 bytes, more than the 134217728 a grid file may hold\n"},
        {"a byte beyond the bound", oversized, 1,
         oversized + " : 134217729 bytes, more than the 134217728 a grid file may hold\n"},
        {"line too long", longLine, 1, longLine + " : line 2 longer than 65536 characters\n"},
        {"longest line", longestLine, 1, longestLine + " : line 2: a grid row needs 64 numbers\n"},
        {"missing file", dir + "/no_such_gpt3.grd", 1, dir + "/no_such_gpt3.grd  : file open error\n"},
        {"only short lines", shortLines, 0, shortLines + " the file is empty??\n"},
        {"last row missing",
         writeGrid("gpt3_cut.grd",
                   [](int row, std::string& l) {
                       if (row == 2591) l.clear();
                   }),
         1, dir + "/gpt3_cut.grd : 2591 grid rows, expected 2592\n"},
        {"extra row",
         writeGrid("gpt3_extra.grd",
                   [](int row, std::string& l) {
                       // Appends a copy of the last row, which gives 2593 rows.
                       if (row == 2591) l += "\n" + l;
                   }),
         1, dir + "/gpt3_extra.grd : 2593 grid rows, expected 2592\n"},
        {"short row",
         writeGrid("gpt3_63.grd",
                   [](int row, std::string& l) {
                       if (row == 100) l.erase(l.rfind(' '));
                   }),
         1, dir + "/gpt3_63.grd : line 102: a grid row needs 64 numbers\n"},
        {"garbage number",
         writeGrid("gpt3_bad.grd",
                   [](int row, std::string& l) {
                       // Puts an x in front of the longitude, so that the second field no longer
                       // reads as a number.
                       if (row == 7) l.replace(l.find(' '), 1, " x");
                   }),
         1, dir + "/gpt3_bad.grd : line 9: a grid row needs 64 numbers\n"},
        {"not a number",
         writeGrid("gpt3_nan.grd",
                   [](int row, std::string& l) {
                       // Number parsers such as strtod accept "nan", so this needs a refusal of
                       // its own.
                       if (row == 9) l.replace(l.rfind(' '), std::string::npos, " nan");
                   }),
         1, dir + "/gpt3_nan.grd : line 11: a grid row needs 64 numbers\n"},
        {"value beyond float",
         writeGrid("gpt3_inf.grd",
                   [](int row, std::string& l) {
                       // 1e39 fits in a double but exceeds the largest float, about 3.4e38.
                       if (row == 20) l.replace(l.rfind(' '), std::string::npos, " 1e39");
                   }),
         1, dir + "/gpt3_inf.grd : line 22: a grid row needs 64 numbers\n"},
        {"rows out of order",
         writeGrid("gpt3_order.grd",
                   [](int row, std::string& l) {
                       // Row 80 is 72 + 8, which is latitude 82.5 and longitude 42.5. The row
                       // still has 64 valid numbers, so only the comparison with the expected cell
                       // can find it; the message counts rows from 1.
                       if (row == 80) l.replace(0, l.find(' '), "77.5");
                   }),
         1, dir + "/gpt3_order.grd : line 82: row 81 is not the grid cell at 82.5, 42.5\n"},
        {"header not skipped", writeGrid("gpt3_header.grd"), 0,
         dir + "/gpt3_header.grd : line 1: a grid row needs 64 numbers\n"},
        {"everything skipped", writeGrid("gpt3_skipped.grd"), 5000,
         dir + "/gpt3_skipped.grd : no grid rows after the header\n"},
        // one row at the corner of a grid of 2236 x 4472 cells (2.5 GB) and nothing after it
        {"first row of a huge grid",
         writeGrid("gpt3_huge.grd",
                   [](int row, std::string& l) {
                       // Replaces both coordinates, up to the second space. The latitude lies half
                       // a cell from the pole: 180 / 2236 / 2 = 0.04025 degrees, which implies
                       // 2236 * 4472 = 9999392 rows. The allocation bound below fails if memory
                       // for all of them is reserved on the word of this first row.
                       if (row == 0) l.replace(0, l.find(' ', l.find(' ') + 1), "89.9597495528 0.0402504472");
                       if (row > 0) l.clear();
                   }),
         1, dir + "/gpt3_huge.grd : 1 grid rows, expected 9999392\n"},
    };
    for (const Case& c : cases) {
        // Starts with three entries, so the size check below shows that a refused file leaves the
        // list alone.
        pnt_list_t<gpt3_grid_t> grid(3);
        // Starts as true, so that a false can only come from the reader.
        bool ok = true;
        // Created after the list, so that the list's own allocation is not measured.
        const LargestAllocation largest;
        const std::string err = captureRead(c.path, &grid, c.nskip, &ok);
        // a refused file claims no more memory than its rows need
        EXPECT_LT(largest.bytes(), std::size_t{16} << 20) << c.what;
        EXPECT_FALSE(ok) << c.what;
        EXPECT_EQ(err, c.message) << c.what;
        EXPECT_EQ(grid.size, 3) << c.what;
        testing::internal::CaptureStderr();
        // The form returning a list has no status, so an empty list is its sign of failure; it
        // must print the same line.
        EXPECT_EQ(readGPT3(c.path.c_str(), c.nskip).size, 0) << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.what;
    }
}

// The CR stays behind the last number of each row when lines are split at LF, and must not spoil
// that number.
TEST(Gpt3, CrlfFileReads) {
    pnt_list_t<gpt3_grid_t> grid;
    bool ok = false;
    const std::string err = captureRead(writeGrid("gpt3_crlf.grd", {}, "\r\n"), &grid, 1, &ok);
    EXPECT_TRUE(ok) << err;
    EXPECT_EQ(grid.size, 2592);
    expectField(at(grid, 51544.0, 47.3, 11.1), 47.3, 11.1, "crlf");
}

TEST(Gpt3DeathTest, GridOfAnotherResolutionEndsTheProgram) {
    pnt_list_t<gpt3_grid_t> grid;
    bool ok = false;
    captureRead(writeGrid("gpt3_res.grd"), &grid, 1, &ok);
    ASSERT_TRUE(ok);
    const double lat = 0.5, lon = 0.5, h = 0;
    gpt3_output_compact_t out;
    // A spacing of 1 degree asks for 180 * 360 = 64800 cells, but the grid has 2592. The pattern
    // is a regular expression, so the asterisk has to be escaped.
    EXPECT_DEATH(gpt3(51544.0, &lat, &lon, &h, 1, true, &grid, 1.0, &out), "Npod\\*Nlon == gridlist->size");
    pnt_list_t<gpt3_grid_t> empty;
    // Even with no sites an empty grid ends the program, so the size check must come before any
    // return for zero sites.
    EXPECT_DEATH(gpt3(51544.0, &lat, &lon, &h, 0, true, &empty, 5.0, &out), "Npod\\*Nlon == gridlist->size");
}

// The published 5-degree grid: read whole, scaled, and sensible values at real places.
TEST(Gpt3, PublishedFiveDegreeGrid) {
    const std::string path = std::string(CORVANE_SHARED_DATA) + "/gpt3/gpt3_5.grd";
    pnt_list_t<gpt3_grid_t> grid;
    bool ok = false;
    const std::string err = captureRead(path, &grid, 1, &ok);
    // A missing data file fails the test and does not skip it.
    ASSERT_TRUE(ok) << "missing or unreadable " << path << ": " << err;
    ASSERT_EQ(grid.size, 2592);

    // The first row as the file writes it, scaled as the model needs it.
    std::ifstream in(path);
    std::string header, row;
    // Drops the header line, matching the nskip of 1 given to the reader.
    std::getline(in, header);
    std::getline(in, row);
    std::istringstream s(row);
    double v[64];
    // Positions in v: coordinates 0-1, p 2-6, T 7-11, Q 12-16, dT 17-21, undu 22, Hs 23, ah 24-28,
    // aw 29-33, lambda 34-38, Tm 39-43, then the four gradient groups from 44 to 63.
    for (double& x : v) s >> x;
    const gpt3_grid_t& c = grid.data[0];
    EXPECT_FLOAT_EQ(c.p[0], static_cast<float>(v[2]));
    EXPECT_FLOAT_EQ(c.Q[1], static_cast<float>(v[13] * 0.001));
    EXPECT_FLOAT_EQ(c.dT[0], static_cast<float>(v[17] * 0.001));
    EXPECT_FLOAT_EQ(c.undu, static_cast<float>(v[22]));
    EXPECT_FLOAT_EQ(c.Hs, static_cast<float>(v[23]));
    EXPECT_FLOAT_EQ(c.ah[0], static_cast<float>(v[24] * 0.001));
    EXPECT_FLOAT_EQ(c.aw[4], static_cast<float>(v[33] * 0.001));
    EXPECT_FLOAT_EQ(c.Tm[0], static_cast<float>(v[39]));
    EXPECT_FLOAT_EQ(c.Ge_w[4], static_cast<float>(v[63] * 1e-5));

    // Angles are in degrees, heights in metres, pressures in hPa and temperatures in degrees
    // Celsius. The ranges are wide plausibility bounds, not reference values.
    struct Place {
        const char* name;
        double lat, lon, h, mjd;
        double pMin, pMax, tMin, tMax;
    } places[] = {
        {"Vienna, January", 48.2, 16.37, 200, 58849.5, 980, 1010, -8, 8},
        {"Vienna, July", 48.2, 16.37, 200, 59031.5, 975, 1005, 12, 28},
        {"Singapore", 1.35, 103.8, 20, 58900.0, 1000, 1015, 22, 32},
        {"La Paz", -16.5, -68.15, 3650, 58900.0, 630, 680, -5, 15},
        {"South Pole", -89.99, 0.0, 2835, 58849.5, 650, 720, -45, -15},
    };
    for (const Place& p : places) {
        // Seasonal terms are on. The two Vienna temperature ranges do not overlap, so a model that
        // ignored the date would fail one of them.
        const gpt3_output_compact_t o = at(grid, p.mjd, p.lat, p.lon, p.h, false);
        EXPECT_GT(o.p, p.pMin) << p.name;
        EXPECT_LT(o.p, p.pMax) << p.name;
        EXPECT_GT(o.T, p.tMin) << p.name;
        EXPECT_LT(o.T, p.tMax) << p.name;
        EXPECT_GT(o.e, 0.0) << p.name;
        EXPECT_LT(o.e, 40.0) << p.name;
        EXPECT_GT(o.Tm, 200.0) << p.name;
        EXPECT_LT(o.Tm, 310.0) << p.name;
        EXPECT_GT(o.la, 1.0) << p.name;
        EXPECT_LT(o.la, 5.0) << p.name;
    }
}
