// GPT3 grid reading and the model evaluation at sites.
#include "gnss/gpt3.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gnss/gtime.h"
#include "gnss/reader_text.h"
#include "numeric/assertion.h"
#include "platform/files.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The text and its newline are joined first, so the message reaches standard error as one string
// instead of in pieces.
void reportError(const std::string& text) {
    std::ostringstream line;
    line << text << '\n';
    std::cerr << line.str();
}

// Parses the 64 numbers of one grid row into cell; false when the line holds anything else, or a
// value that is not finite (nan, inf, or beyond the range of its type).
bool parseRow(const std::string& line, double* lat, double* lon, gpt3_grid_t* cell) {
    // p marks where the next number starts. strtod and strtof skip leading blanks and set end past
    // the number, so end == p means that nothing could be converted.
    const char* p = line.c_str();
    char* end = nullptr;
    *lat = std::strtod(p, &end);
    if (end == p || !std::isfinite(*lat)) return false;
    p = end;
    *lon = std::strtod(p, &end);
    if (end == p || !std::isfinite(*lon)) return false;
    p = end;
    // The columns go into the cell in declaration order, twelve groups of five plus undu and Hs.
    // The order of the members of gpt3_grid_t is therefore the column order of the file: swapping
    // two members would still pass the size check but load the wrong values.
    float* values = &cell->p[0];
    static_assert(sizeof(gpt3_grid_t) == 62 * sizeof(float), "a grid cell is 62 floats");
    for (int k = 0; k < 62; ++k) {
        values[k] = std::strtof(p, &end);
        if (end == p || !std::isfinite(values[k])) return false;
        p = end;
    }
    while (*p == ' ' || *p == '\t') ++p;
    // Only blanks may follow the last number, so a row with a 65th number is rejected as well.
    return *p == '\0';
}

// Multiplies in double and rounds once, on the way back to float.
void scale(float* group, int count, double factor) {
    for (int k = 0; k < count; ++k) group[k] = static_cast<float>(static_cast<double>(group[k]) * factor);
}

}  // namespace

// Works in stages: open, skip the header, check and collect the rows, decide whether the reading
// was complete, then scale a private copy and move it into the caller's grid. Each failure returns
// before that move.
bool readGPT3(const char* path, pnt_list_t<gpt3_grid_t>* grid, int nskip) {
    // The file is opened first and checked on its descriptor: a FIFO would block the start for good
    // and a device would never end; a file far larger than any grid is refused before a byte of it
    // is read.
    platform::InputFile file;
    switch (file.open(path, kGPT3MaxFileBytes)) {
        case platform::ReadOpen::ok:
            break;
        case platform::ReadOpen::missing:
            reportError(std::string(path) + "  : file open error");
            return false;
        case platform::ReadOpen::folder:
        case platform::ReadOpen::notRegular:
            reportError(std::string(path) + " : not a regular file");
            return false;
        case platform::ReadOpen::tooLarge: {
            std::ostringstream text;
            text << path << " : " << file.fileSize() << " bytes, more than the " << kGPT3MaxFileBytes
                 << " a grid file may hold";
            reportError(text.str());
            return false;
        }
    }

    std::string line;
    int64_t lineNumber = 0;  // 64 bits: a file may hold more than 2^31 (empty) lines
    bool anyLong = false;    // a line longer than 5 characters anywhere in the file
    bool tooLong = false;    // a line longer than kGPT3MaxLine: the reading stops there
    // The next line, without its LF or CRLF; false at the end of the file or at a line too long.
    const auto next = [&]() {
        // Once a line was too long, each later call fails too. A long line in the header therefore
        // also keeps the row loop below from starting.
        if (tooLong) return false;
        switch (rinex::textfile::nextLine(file, line, kGPT3MaxLine)) {
            case rinex::textfile::LineRead::ok:
                ++lineNumber;
                return true;
            case rinex::textfile::LineRead::tooLong:
                tooLong = true;
                // The long line is counted, so that the message after the loop names it and not
                // the line before.
                ++lineNumber;
                return false;
            case rinex::textfile::LineRead::end:
                break;
        }
        return false;
    };
    // The count is tested before next() is called; the other way round, the first grid row would
    // be consumed with the header. A negative nskip skips nothing.
    for (int k = 0; k < nskip && next(); ++k) {
        if (line.size() > 5) anyLong = true;
    }

    // Cells grow with the rows read: the first row alone must not claim the memory of the grid it announces.
    std::vector<gpt3_grid_t> cells;
    int expected = 0;  // cells of the whole grid, known from the first row
    int nlon = 0;
    double res = 0.0;
    int64_t rows = 0;
    bool failed = false;
    while (next()) {
        // Short lines are passed over without counting as rows, so blank lines between rows or at
        // the end do no harm.
        if (line.size() <= 5) continue;
        anyLong = true;
        // After a bad row the remaining lines are read but no longer parsed, so only the first bad
        // row is reported.
        if (failed) continue;

        gpt3_grid_t cell{};
        double lat = 0.0;
        double lon = 0.0;
        if (!parseRow(line, &lat, &lon, &cell)) {
            std::ostringstream text;
            text << path << " : line " << lineNumber << ": a grid row needs 64 numbers";
            reportError(text.str());
            failed = true;
            continue;
        }
        if (rows == 0) {
            // The first row is the cell next to the north pole at the first longitude.
            res = 2.0 * (90.0 - lat);
            const double npod = std::round(180.0 / res);
            const double nl = std::round(360.0 / res);
            // Whole numbers of cells must span 180 and 360 degrees. A first latitude of 87.5 gives
            // res 5, 36 rings of 72 cells and 2592 rows. A latitude of 90 gives res 0 and fails
            // the first test. The limit of 1e7 cells also keeps the conversions to int below in
            // range.
            if (!(res > 0.0) || std::fabs(npod * res - 180.0) > 1e-6 || std::fabs(nl * res - 360.0) > 1e-6 ||
                npod * nl > 1e7) {
                std::ostringstream text;
                text << path << " : line " << lineNumber << ": first row at latitude " << lat
                     << " does not start a grid";
                reportError(text.str());
                failed = true;
                continue;
            }
            nlon = static_cast<int>(nl);
            expected = static_cast<int>(npod) * nlon;
        }
        // Surplus rows are counted for the final message but not stored, so memory stays bounded
        // by the announced grid.
        if (rows >= expected) {
            ++rows;
            continue;
        }
        // Rows run eastward along a ring, and the rings run from north to south. On a 5-degree
        // grid, rows = 72 is ring 1, longitude 0, with its centre at 82.5, 2.5.
        const int ipod = static_cast<int>(rows / nlon);
        const int ilon = static_cast<int>(rows % nlon);
        const double cellLat = 90.0 - (ipod + 0.5) * res;
        const double cellLon = (ilon + 0.5) * res;
        // The remainder accepts either longitude convention: -177.5 matches a cell centre of
        // 182.5, as they differ by a full turn.
        if (std::fabs(lat - cellLat) > 1e-6 || std::fabs(std::remainder(lon - cellLon, 360.0)) > 1e-6) {
            std::ostringstream text;
            text << path << " : line " << lineNumber << ": row " << rows + 1 << " is not the grid cell at "
                 << cellLat << ", " << cellLon;
            reportError(text.str());
            failed = true;
            continue;
        }
        // A cell is stored only after its position was checked, so its place in the vector equals
        // ring * nlon + longitude index, the index that evaluate uses.
        cells.push_back(cell);
        ++rows;
    }

    // The row loop ends alike at the end of the file, at a long line and at a read error. The
    // causes are told apart here, before the row count is judged, or a broken reading would be
    // reported as missing rows.
    if (tooLong) {
        std::ostringstream text;
        text << path << " : line " << lineNumber << " longer than " << kGPT3MaxLine << " characters";
        reportError(text.str());
        return false;
    }
    if (file.bad()) {
        std::ostringstream text;
        text << path << " : ";
        if (file.beyondBound())
            text << "more than the " << kGPT3MaxFileBytes << " bytes a grid file may hold";
        else
            text << "read error";
        text << " after line " << lineNumber;
        reportError(text.str());
        return false;
    }
    if (!anyLong) {
        reportError(std::string(path) + " the file is empty??");
        return false;
    }
    if (failed) return false;
    // Without any row, expected is still 0 as well, so the comparison below would pass and an
    // empty grid would replace the caller's.
    if (rows == 0) {
        reportError(std::string(path) + " : no grid rows after the header");
        return false;
    }
    if (rows != expected) {
        std::ostringstream text;
        text << path << " : " << rows << " grid rows, expected " << expected;
        reportError(text.str());
        return false;
    }

    // The scaling runs on a separate list, so the caller's grid stays as it was until everything
    // is done.
    pnt_list_t<gpt3_grid_t> read(expected);
    for (int k = 0; k < expected; ++k) {
        gpt3_grid_t& c = read.data[k];
        c = cells[static_cast<std::size_t>(k)];
        // Brings the file values to the units of gpt3_grid_t: a lapse rate of -6.5 in the file
        // becomes -0.0065 K/m. The groups p, T, la and Tm and the two heights are used as read.
        scale(c.Q, 5, 0.001);
        scale(c.dT, 5, 0.001);
        scale(c.ah, 5, 0.001);
        scale(c.aw, 5, 0.001);
        scale(c.Gn_h, 5, 1e-5);
        scale(c.Ge_h, 5, 1e-5);
        scale(c.Gn_w, 5, 1e-5);
        scale(c.Ge_w, 5, 1e-5);
    }
    *grid = std::move(read);
    return true;
}

// The success flag can be dropped because the local grid starts empty and is replaced only on
// success; callers recognise a failure by size 0.
pnt_list_t<gpt3_grid_t> readGPT3(const char* path, int nskip) {
    pnt_list_t<gpt3_grid_t> grid;
    readGPT3(path, &grid, nskip);
    return grid;
}

namespace {

// Seasonal factors of a five-coefficient group.
struct Season {
    // With the zero defaults a group evaluates to its mean g[0] alone, which evaluate relies on
    // when it is true.
    double ca = 0, sa = 0, cb = 0, sb = 0;

    double operator()(const float* g) const { return g[0] + g[1] * ca + g[2] * sa + g[3] * cb + g[4] * sb; }
};

// Values of one corner cell at the site height.
void cornerValues(const gpt3_grid_t& c, const Season& s, double h, gpt3_output_t* v) {
    // Height of the site above the cell's orography: subtracting undu turns the ellipsoidal height
    // into one above the geoid. With h 600, undu 48 and Hs 500 it is 52 m; it is negative for a
    // site below the cell.
    const double redh = h - c.undu - c.Hs;
    const double T0 = s(c.T);
    const double p0 = s(c.p);
    const double Q = s(c.Q);
    const double dT = s(c.dT);
    v->T = T0 + dT * redh - 273.15;
    // Virtual temperature, which accounts for the lighter moist air: 288.15 K with Q 0.008 gives
    // about 289.55 K.
    const double Tv = T0 * (1.0 + 0.6077 * Q);
    const double k = 0.28404961725 / (8.3143 * Tv);  // gravity times molar mass of dry air over R
    // Pressure falls exponentially with height at the constant temperature Tv; p0 is in Pa and the
    // division makes it hPa.
    v->p = p0 * std::exp(-k * redh) / 100.0;
    v->la = s(c.la);
    v->Tm = s(c.Tm);
    // Vapour pressure at the cell's own height, in hPa: Q 0.01 and p0 100000 Pa give about 15.98.
    const double e0 = Q * p0 / (0.622 + 0.378 * Q) / 100.0;
    // Needs v->p and v->la set above. The factor 100 takes v->p back to Pa to match p0.
    v->e = e0 * std::pow(100.0 * v->p / p0, v->la + 1.0);
    v->dT = dT;
    v->undu = c.undu;
    v->ah = s(c.ah);
    v->aw = s(c.aw);
    v->Gn_h = s(c.Gn_h);
    v->Ge_h = s(c.Ge_h);
    v->Gn_w = s(c.Gn_w);
    v->Ge_w = s(c.Ge_w);
}

// Gives -1, 0 or 1. At 0 the neighbour is the cell itself, and its weight is 0 too.
int signOf(double x) { return (x > 0) - (x < 0); }

// The full result of every site (dT in K/m).
template <typename Store>
void evaluate(double mjd, const double* lat, const double* lon, const double* h, unsigned n, bool it,
              const pnt_list_t<gpt3_grid_t>* grid, double res, Store store) {
    Season season;
    if (!it) {
        const double d = mjd2doy(mjd);
        season.ca = std::cos(2.0 * kPi * d / 365.25);
        season.sa = std::sin(2.0 * kPi * d / 365.25);
        season.cb = std::cos(4.0 * kPi * d / 365.25);
        season.sb = std::sin(4.0 * kPi * d / 365.25);
    }
    const int Npod = static_cast<int>(180.0 / res);
    const int Nlon = static_cast<int>(360.0 / res);
    // Checked before any site is computed, since the indices below are derived from res and not
    // from the grid.
    GNSS_ASSERT(grid != nullptr && Npod * Nlon == grid->size, "Npod*Nlon == gridlist->size");

    for (unsigned i = 0; i < n; ++i) {
        gpt3_output_t r{};
        const double latDeg = lat[i] * 180.0 / kPi;
        // Such a site gets NaN in all fields and the loop goes on with the others. A latitude
        // beyond a pole would lead to an index outside the grid.
        if (!std::isfinite(latDeg) || !std::isfinite(lon[i]) || std::fabs(latDeg) > 90.0) {
            const double nan = std::nan("");
            r = {nan, nan, nan, nan, nan, nan, nan, nan, nan, nan, nan, nan, nan};
            store(i, r);
            continue;
        }
        double plon = lon[i] * 180.0 / kPi;
        // Brings the longitude into one turn from 0: -10 becomes 350. fmod keeps the sign, so -370
        // is still -10 after it and needs the second correction.
        if (lon[i] < 0) plon += 360.0;
        plon = std::fmod(plon, 360.0);
        if (plon < 0) plon += 360.0;
        const double ppod = 90.0 - latDeg;

        int ipod = static_cast<int>(std::floor(ppod / res));
        int ilon = static_cast<int>(std::floor(plon / res));
        // Offsets from the cell centre in units of a cell, about -0.5 to 0.5. For latitude 48,
        // longitude 11 and res 5, ppod 42 lies in ring 8 with centre 42.5, so diffpod is -0.1;
        // longitude cell 2 has centre 12.5, so difflon is -0.3.
        const double diffpod = (ppod - ((ipod + 1) * res - res / 2.0)) / res;
        const double difflon = (plon - ((ilon + 1) * res - res / 2.0)) / res;
        // The south pole has ppod 180, which would be ring 36 of 36 at 5 degrees, and belongs to
        // the last ring. Both corrections must follow the offsets: a plon rounded to 360 gives
        // difflon -0.5 with the unwrapped index, but 71.5 with index 0.
        if (ipod == Npod) ipod = Npod - 1;
        if (ilon == Nlon) ilon = 0;

        const int index0 = ipod * Nlon + ilon;
        // Within half a cell of a pole there is no further ring to interpolate with, so the
        // nearest cell is used alone. Elsewhere ipod1 stays inside the grid.
        if (ppod > res / 2.0 && ppod < 180.0 - res / 2.0) {
            const int ipod1 = ipod + signOf(diffpod);
            int ilon1 = ilon + signOf(difflon);
            if (ilon1 == Nlon) ilon1 = 0;
            if (ilon1 == -1) ilon1 = Nlon - 1;
            // The order is the site's cell, its latitude neighbour, its longitude neighbour and
            // the diagonal one, and mix depends on it. The example above gives cells 578, 506, 577
            // and 505 with weights 0.63, 0.07, 0.27 and 0.03.
            const int index[4] = {index0, ipod1 * Nlon + ilon, ipod * Nlon + ilon1, ipod1 * Nlon + ilon1};
            gpt3_output_t v[4];
            // Each corner is brought to the site height before the mixing, because each has its
            // own orography and undulation.
            for (int k = 0; k < 4; ++k) cornerValues(grid->data[index[k]], season, h[i], &v[k]);
            const double a = std::fabs(diffpod);
            const double b = std::fabs(difflon);
            auto mix = [a, b](double x0, double x1, double x2, double x3) {
                return (1.0 - b) * ((1.0 - a) * x0 + a * x1) + b * ((1.0 - a) * x2 + a * x3);
            };
// A field of gpt3_output_t missing from this list would stay 0 away from the poles.
#define GPT3_MIX(field) r.field = mix(v[0].field, v[1].field, v[2].field, v[3].field)
            GPT3_MIX(p);
            GPT3_MIX(T);
            GPT3_MIX(dT);
            GPT3_MIX(Tm);
            GPT3_MIX(e);
            GPT3_MIX(ah);
            GPT3_MIX(aw);
            GPT3_MIX(la);
            GPT3_MIX(undu);
            GPT3_MIX(Gn_h);
            GPT3_MIX(Ge_h);
            GPT3_MIX(Gn_w);
            GPT3_MIX(Ge_w);
#undef GPT3_MIX
        } else {
            cornerValues(grid->data[index0], season, h[i], &r);
        }
        store(i, r);
    }
}

}  // namespace

void gpt3(double mjd, const double* lat, const double* lon, const double* h, unsigned n, bool it,
          const pnt_list_t<gpt3_grid_t>* grid, double res, gpt3_output_compact_t* out) {
    evaluate(mjd, lat, lon, h, n, it, grid, res, [out](unsigned i, const gpt3_output_t& r) {
        // The values are matched by position, so they must follow the member order of
        // gpt3_output_compact_t.
        out[i] = {r.p, r.T, r.Tm, r.e, r.la};
    });
}

void gpt3(double mjd, const double* lat, const double* lon, const double* h, unsigned n, bool it,
          const pnt_list_t<gpt3_grid_t>* grid, double res, gpt3_output_t* out) {
    evaluate(mjd, lat, lon, h, n, it, grid, res, [out](unsigned i, const gpt3_output_t& r) {
        out[i] = r;
        // Converts K/m to K/km, so -0.0065 is returned as -6.5.
        out[i].dT = r.dT * 1000.0;
    });
}

namespace {
int checkedCount(unsigned n) {
    // List sizes are int; a larger count is refused here instead of being converted to a wrong
    // size.
    if (n > static_cast<unsigned>(INT_MAX)) throw std::bad_array_new_length();
    return static_cast<int>(n);
}
}  // namespace

pnt_list_t<gpt3_output_compact_t> gpt3compact(double mjd, const double* lat, const double* lon,
                                              const double* h, unsigned n, bool it,
                                              const pnt_list_t<gpt3_grid_t>* grid, double res) {
    pnt_list_t<gpt3_output_compact_t> result(checkedCount(n));
    gpt3(mjd, lat, lon, h, n, it, grid, res, result.data);
    return result;
}

pnt_list_t<gpt3_output_t> gpt3(double mjd, const double* lat, const double* lon, const double* h, unsigned n,
                               bool it, const pnt_list_t<gpt3_grid_t>* grid, double res) {
    pnt_list_t<gpt3_output_t> result(checkedCount(n));
    // The element type of result.data selects the overload that fills the full records.
    gpt3(mjd, lat, lon, h, n, it, grid, res, result.data);
    return result;
}
