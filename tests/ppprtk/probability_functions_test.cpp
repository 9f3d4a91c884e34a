// The error, normal-distribution and gamma functions against values computed to 60 digits (mpmath) and Cody's published coefficients, and the
// ratio-test thresholds against the published tables and their stated values.
#include "ppprtk/probability_functions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ppprtk/cody_coefficients.h"
#include "ppprtk/lambda.h"
#include "ppprtk/ratio_tables.h"

namespace {

using pnt::v2::Lambda;
namespace cody = pnt::v2::cody;

// A missing file is recorded as a non-fatal failure and the unopened stream is still returned, so
// the callers' getline loops end at once and their size or count checks fail too. ADD_FAILURE is
// used because the fatal gtest macros need a function returning void.
std::ifstream openOrFail(const std::string& path) {
    std::ifstream in(path);
    if (!in) ADD_FAILURE() << "missing file " << path;
    return in;
}

// ---------------------------------------------------------------------- Cody's constants ----

// "routine NAME" -> set name -> values, from the shared copy of the DATA statements of Cody's
// routines (the one *_coefficients.txt file of the shared cody folder).
std::map<std::string, std::map<std::string, std::vector<double>>> readCodyCoefficients() {
    std::map<std::string, std::map<std::string, std::vector<double>>> sets;
    std::string path;
    const std::string folder = std::string(CORVANE_SHARED_DATA) + "/cody";
    // directory_iterator throws on a folder that does not exist, so the check turns that case into
    // the ordinary missing-file failure below.
    if (std::filesystem::is_directory(folder))
        for (const auto& e : std::filesystem::directory_iterator(folder))
            if (e.path().filename().string().ends_with("_coefficients.txt")) path = e.path().string();
    // With no match the path is a placeholder that cannot be confused with a real name, so the
    // failure message still shows which folder was searched.
    std::ifstream in = openOrFail(path.empty() ? folder + "/(coefficients file)" : path);
    std::string line, routine;
    // Fortran writes double exponents with D, where strtod would stop reading: 3.2D-3 would come
    // out as 3.2. The parameter is a copy, so the caller's text keeps its D.
    auto number = [](std::string t) {
        for (char& c : t)
            if (c == 'D') c = 'E';
        return std::strtod(t.c_str(), nullptr);
    };
    // The routine name persists over the lines that follow it, so every const and set is filed
    // under the last routine line read.
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string word;
        if (!(ls >> word) || word[0] == '#') continue;
        if (word == "routine") {
            ls >> routine;
        } else if (word == "const") {
            std::string name, value;
            ls >> name >> value;
            // A constant is kept as a one-element vector so that expectSet can compare scalars and
            // arrays in the same way.
            sets[routine][name] = {number(value)};
        } else if (word == "set") {
            std::string name;
            int count = 0;
            ls >> name >> count;
            auto& v = sets[routine][name];
            // The count is tested before getline; in the other order the line after a complete set
            // would be swallowed. A file that ends early leaves the vector short, which the size
            // check in expectSet reports.
            for (int i = 0; i < count && std::getline(in, line); ++i) v.push_back(number(line));
        }
    }
    return sets;
}

TEST(ProbabilityFunctions, CodyCoefficientsAreThePublishedOnes) {
    auto sets = readCodyCoefficients();
    // Indexing the maps creates an empty vector for an unknown name, so a missing set fails on its
    // size. The ASSERT leaves only this lambda, so the remaining sets are still compared. The
    // count must not exceed the array behind v, which is a bare pointer.
    auto expectSet = [&](const char* routine, const char* name, const double* v, std::size_t count) {
        const auto& ref = sets[routine][name];
        ASSERT_EQ(ref.size(), count) << routine << " " << name;
        for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(v[i], ref[i]) << routine << " " << name << i;
    };
    expectSet("CALERF", "A", cody::kCalerfA, 5);
    expectSet("CALERF", "B", cody::kCalerfB, 4);
    expectSet("CALERF", "C", cody::kCalerfC, 9);
    expectSet("CALERF", "D", cody::kCalerfD, 8);
    expectSet("CALERF", "P", cody::kCalerfP, 6);
    expectSet("CALERF", "Q", cody::kCalerfQ, 5);
    // The address of a scalar serves as an array of length 1.
    expectSet("CALERF", "SQRPI", &cody::kCalerfSqrPi, 1);
    expectSet("CALERF", "THRESH", &cody::kCalerfThresh, 1);
    expectSet("GAMMA", "P", cody::kGammaP, 8);
    expectSet("GAMMA", "Q", cody::kGammaQ, 8);
    expectSet("GAMMA", "C", cody::kGammaC, 7);
    expectSet("GAMMA", "SQRTPI", &cody::kGammaSqrtPi, 1);
    expectSet("GAMMA", "PI", &cody::kGammaPi, 1);
    // These literals are checked independently of the shared file, so an error common to that file
    // and the header would still show for these entries.
    EXPECT_EQ(cody::kGammaC[6], 0.0057083835261);
    EXPECT_EQ(cody::kGammaC[0], -0.001910444077728);
    EXPECT_EQ(cody::kGammaC[5], 0.08333333333333333);
    EXPECT_EQ(cody::kGammaSqrtPi, 0.9189385332046728);
    EXPECT_EQ(cody::kCalerfSqrPi, 0.5641895835477563);
}

// ------------------------------------------------------- against 60-digit values ----

TEST(ProbabilityFunctions, AgreeWithHighPrecisionValues) {
    std::ifstream in = openOrFail(std::string(CORVANE_TEST_DATA) + "/probability_function_references.txt");
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream ls(line);
        std::string f;
        double x = 0, ref = 0;
        ls >> f >> x;
        std::string v;
        ls >> v;
        // strtod also accepts inf and subnormal numbers, which stream extraction may reject.
        ref = std::strtod(v.c_str(), nullptr);
        double got = 0, tol = 0;
        if (f == "erf" || f == "erfc" || f == "erfcx") {
            // The second argument picks the function: 0 for erf, 1 for erfc, 2 for erfcx.
            got = pnt::v2::erfcore(x, f == "erf" ? 0 : (f == "erfc" ? 1 : 2));
            tol = std::abs(x) <= 20 ? 1e-14 : 1e-13;
        } else if (f == "gamma") {
            got = pnt::v2::gamma(x);
            // Relative tolerance by range: 1e-14 between 0 and 12, 1e-13 from 12 up to 60, and
            // 5e-13 for the rest, which includes zero and negative arguments.
            tol = (x > 0 && x < 12) ? 1e-14 : (x >= 12 && x < 60 ? 1e-13 : 5e-13);
        } else if (f == "normcdf") {
            got = pnt::v2::normcdf(x);
            tol = 1e-14;
        } else if (f == "ndtr") {
            got = pnt::v2::normcdf(x);
            tol = 1e-13;  // the 15-digit constant
        } else {
            ADD_FAILURE() << line;
            continue;
        }
        ++count;
        // The difference of two equal infinities is NaN, which EXPECT_NEAR would reject, so
        // infinities are compared for equality.
        if (std::isinf(ref)) {
            EXPECT_EQ(got, ref) << line;
        } else if (std::abs(ref) < std::numeric_limits<double>::min()) {
            // Below the smallest normal double a relative tolerance would round to zero or nearly
            // so and demand an exact match.
            EXPECT_NEAR(got, ref, 1e-300) << line;  // subnormal or 0: absolute
        } else {
            EXPECT_NEAR(got, ref, tol * std::abs(ref)) << line;
        }
    }
    // Guards against a pass on an empty or truncated reference file, where the loop would check
    // little or nothing.
    EXPECT_GT(count, 200);
}

TEST(ProbabilityFunctions, StatedValues) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(pnt::v2::erfcore(0, 0), 0.0);
    EXPECT_EQ(pnt::v2::erfcore(0, 1), 1.0);
    EXPECT_EQ(pnt::v2::erfcore(0, 2), 1.0);
    EXPECT_EQ(pnt::v2::erfcore(-1, 1), 2 - pnt::v2::erfcore(1, 1));
    EXPECT_EQ(pnt::v2::erfcore(30, 1), 0.0);
    EXPECT_EQ(pnt::v2::erfcore(30, 0), 1.0);
    EXPECT_EQ(pnt::v2::erfcore(inf, 1), 0.0);
    EXPECT_EQ(pnt::v2::erfcore(-inf, 0), -1.0);
    EXPECT_EQ(pnt::v2::erfc(0.7), pnt::v2::erfcore(0.7, 1));
    for (int kind : {0, 1, 2}) EXPECT_TRUE(std::isnan(pnt::v2::erfcore(std::nan(""), kind)));
    EXPECT_EQ(pnt::v2::normcdf(0), 0.5);
    // The probability outside five standard deviations is formed by subtracting nearly equal
    // numbers, so the bound is absolute and close to the rounding of a double near 1.
    EXPECT_NEAR(1 - (2 * pnt::v2::normcdf(5) - 1), 5.733031438470704e-7, 1e-16);
    // Mean 1.5 and standard deviation 2 reduce 3.5 to (3.5 - 1.5) / 2 = 1 exactly, so equality can
    // be required.
    EXPECT_EQ(pnt::v2::normcdf(3.5, 1.5, 2.0), pnt::v2::normcdf(1.0));
    EXPECT_NEAR(pnt::v2::gamma(0.5), std::sqrt(M_PI), 1e-15 * std::sqrt(M_PI));
    EXPECT_EQ(pnt::v2::gamma(5), 24.0);
    EXPECT_NEAR(pnt::v2::gamma(-0.5), -2 * std::sqrt(M_PI), 1e-15 * 2 * std::sqrt(M_PI));
    EXPECT_EQ(pnt::v2::gamma(0), -inf);
    // This is 199!, far beyond the double range, where 170! is the last factorial that fits.
    EXPECT_EQ(pnt::v2::gamma(200), inf);
}

// ------------------------------------------------------------------ threshold tables ----

std::vector<std::vector<double>> readCsv(const char* name) {
    std::vector<std::vector<double>> rows;
    std::ifstream in = openOrFail(std::string(CORVANE_SHARED_DATA) + "/ratio/" + name);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::vector<double> row;
        std::istringstream ls(line);
        std::string cell;
        while (std::getline(ls, cell, ',')) row.push_back(std::strtod(cell.c_str(), nullptr));
        rows.push_back(row);
    }
    return rows;
}

// The data are row-major, so the entry at row r and column c is data[r * cols + c]; cols must
// therefore equal the array's second dimension. Column 0 holds the failure rates that label the
// rows, the other columns the thresholds.
struct Table {
    const char* csv;
    const float* data;
    int cols;
    double Pf;
    std::vector<double> column0;
};

std::vector<Table> tables() {
    return {{"ratiotab_table10.csv",
             &pnt::v2::table10[0][0],
             41,
             0.01,
             {0,     0.01,  0.011, 0.016, 0.021, 0.026, 0.031, 0.036, 0.041, 0.046, 0.051,
              0.056, 0.061, 0.066, 0.071, 0.076, 0.081, 0.086, 0.091, 0.096, 0.12,  0.15,
              0.2,   0.25,  0.3,   0.35,  0.4,   0.45,  0.499, 0.5,   1}},
            {"ratiotab_table1.csv",
             &pnt::v2::table1[0][0],
             64,
             0.001,
             {0,     0.001, 0.0012, 0.0015, 0.002, 0.005, 0.01,  0.015, 0.02,  0.025, 0.03,
              0.035, 0.04,  0.045,  0.05,   0.055, 0.06,  0.065, 0.07,  0.075, 0.08,  0.085,
              0.09,  0.095, 0.1,    0.12,   0.15,  0.2,   0.25,  0.26,  1}}};
}

TEST(RatioTables, ArePublishedTablesInSinglePrecision) {
    for (const Table& t : tables()) {
        SCOPED_TRACE(t.csv);
        const auto rows = readCsv(t.csv);
        // Fatal, because the loop below indexes 31 rows without further checks; the same holds for
        // the column count of each row.
        ASSERT_EQ(rows.size(), 31u);
        for (int r = 0; r < 31; ++r) {
            ASSERT_EQ(static_cast<int>(rows[r].size()), t.cols);
            // The CSV value is rounded to float before the exact comparison, since a decimal such
            // as 0.011 differs between float and double.
            for (int c = 0; c < t.cols; ++c)
                EXPECT_EQ(t.data[r * t.cols + c], static_cast<float>(rows[r][c]));
            EXPECT_EQ(t.data[r * t.cols], static_cast<float>(t.column0[r])) << r;
        }
        // Starts at 1 because column 0 holds failure rates, not thresholds.
        for (int c = 1; c < t.cols; ++c) {
            EXPECT_EQ(t.data[c], 1.0f);           // failure rate 0
            EXPECT_EQ(t.data[t.cols + c], 1.0f);  // the fixed failure rate itself
            // Row 29 is failure rate 0.5 in table10 and 0.26 in table1; from there on the
            // threshold is 0.
            EXPECT_EQ(t.data[29 * t.cols + c], 0.0f);
            EXPECT_EQ(t.data[30 * t.cols + c], 0.0f);
            // Thresholds may not rise as the allowed failure rate grows down a column.
            for (int r = 0; r + 1 < 31; ++r)
                EXPECT_GE(t.data[r * t.cols + c], t.data[(r + 1) * t.cols + c]) << r << "," << c;
        }
    }
}

TEST(RatioTables, TellingRows) {
    struct Row {
        const float* data;
        int cols, row;
        std::vector<double> first;  // columns 1, 2, ...
        int flatFrom, flatTo;       // a run of equal values
        double flat;
    };
    const Row rows[] = {
        {&pnt::v2::table10[0][0],
         41,
         2,
         {0.963491, 0.966249, 0.969008, 0.971383, 0.973229},
         32,
         40,
         0.995808},
        {&pnt::v2::table10[0][0],
         41,
         10,
         {0.387972, 0.418676, 0.44938, 0.475448, 0.495979},
         32,
         40,
         0.866629},
        {&pnt::v2::table10[0][0], 41, 28, {0.00863438, 0.0483684, 0.0881024, 0.127851}, 32, 40, 0.792384},
        {&pnt::v2::table1[0][0], 64, 2, {0.94, 0.94, 0.94, 0.94, 0.94, 0.94, 0.94, 0.94, 0.96}, 9, 24, 0.96},
        {&pnt::v2::table1[0][0], 64, 10, {0.17, 0.2, 0.22, 0.24, 0.26, 0.32}, 61, 63, 0.86},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.row);
        // The expected values carry about six significant digits, so the tolerance grows with
        // them: 0.00863438 gets 5e-7, while 0.963491 gets about 4.8e-6.
        for (std::size_t c = 0; c < r.first.size(); ++c)
            EXPECT_NEAR(r.data[r.row * r.cols + c + 1], r.first[c], 5e-7 * std::max(1.0, 10 * r.first[c]));
        for (int c = r.flatFrom; c <= r.flatTo; ++c) EXPECT_NEAR(r.data[r.row * r.cols + c], r.flat, 1e-6);
    }
    for (int c = 40; c <= 63; ++c) EXPECT_EQ(pnt::v2::table1[2][c], 0.99f);
}

TEST(RatioTables, RatioInv) {
    const Lambda l;
    EXPECT_NEAR(l.ratioinv(0.001, 0.001, 5), 1.0, 2e-8);
    EXPECT_EQ(l.ratioinv(0.01, 0.5, 12), 0.0);
    EXPECT_EQ(l.ratioinv(0.01, 1.0, 3), 0.0);
    // A failure rate just below the last row whose single-precision value is that row: the last
    // interval, not NaN.
    EXPECT_NEAR(l.ratioinv(0.01, 1.0 - 1e-9, 3), 0.0, 1e-8);
    EXPECT_NEAR(l.ratioinv(0.001, 1.0 - 1e-9, 8), 0.0, 1e-8);
    EXPECT_TRUE(std::isnan(l.ratioinv(0.01, 1.5, 3)));
    EXPECT_TRUE(std::isnan(l.ratioinv(0.01, -0.1, 3)));
    // 0.0105 lies midway between the rows 0.01 (threshold 1.0) and 0.011 (threshold 0.963491), so
    // linear interpolation gives their mean, about 0.98175.
    EXPECT_NEAR(l.ratioinv(0.01, 0.0105, 1), (1.0 + 0.963491) / 2, 2e-7);
    EXPECT_EQ(l.ratioinv(0.01, 0.0, 7), 1.0);
    // column clamps: n = 100 uses column 40 of table10; 63 and 64 column 63 of table1
    EXPECT_EQ(l.ratioinv(0.01, 0.051, 100), l.ratioinv(0.01, 0.051, 40));
    // Both sizes lie below the clamp at 40, so they must still read different columns.
    EXPECT_NE(l.ratioinv(0.01, 0.051, 31), l.ratioinv(0.01, 0.051, 33));
    EXPECT_EQ(l.ratioinv(0.001, 0.03, 64), l.ratioinv(0.001, 0.03, 63));
    EXPECT_NEAR(l.ratioinv(0.001, 0.03, 63), 0.86, 1e-6);
    // 0.0011 selects table1 (round(1.1) = 1): the row at 0.0012 of table1, not of table10
    EXPECT_NEAR(l.ratioinv(0.0011, 0.0012, 3), 0.94, 1e-6);
    EXPECT_NEAR(l.ratioinv(0.01, 0.051, 1), 0.387972, 1e-6);
}

// EXPECT_DEATH runs the call in a child process and matches its stderr against a regular
// expression, hence the escaped full stop. The DeathTest suffix makes gtest run this suite ahead
// of the ordinary ones.
TEST(RatioTablesDeathTest, RatioInvRefusesBadArguments) {
    const Lambda l;
    EXPECT_DEATH(l.ratioinv(0.005, 0.1, 3), "Incorrect value for Pf");
    EXPECT_DEATH(l.ratioinv(0.01, 0.1, 0), "n must be larger than 0\\.");
}

}  // namespace
