// The empirical troposphere model GPT3: its global grid of 1- or 5-degree cells read from the text
// file "gpt3_<res>.grd", and the pressure, temperature and humidity it gives at a site and time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>

// An owning counted array: grids and per-site results. A default list has size 0 and no data.
template <typename T>
struct pnt_list_t {
    int size = 0;       // number of elements
    T* data = nullptr;  // the elements (array new), released with the list

    pnt_list_t() = default;
    // n elements; a negative n throws std::bad_array_new_length.
    explicit pnt_list_t(int n) { reset(n); }
    pnt_list_t(const pnt_list_t& other) { *this = other; }
    pnt_list_t(pnt_list_t&& other) noexcept : size(other.size), data(other.data) {
        other.size = 0;
        other.data = nullptr;
    }
    pnt_list_t& operator=(const pnt_list_t& other) {
        if (this != &other) {
            reset(other.size);
            if (size > 0) std::copy(other.data, other.data + size, data);
        }
        return *this;
    }
    pnt_list_t& operator=(pnt_list_t&& other) noexcept {
        if (this != &other) {
            delete[] data;
            size = other.size;
            data = other.data;
            other.size = 0;
            other.data = nullptr;
        }
        return *this;
    }
    ~pnt_list_t() { delete[] data; }

    // Releases the elements and allocates n new ones (contents undefined).
    void reset(int n) {
        if (n < 0) throw std::bad_array_new_length();
        T* fresh = n > 0 ? new T[n] : nullptr;
        delete[] data;
        data = fresh;
        size = n;
    }
};

// One grid cell. Groups of five coefficients hold mean, annual cosine, annual sine, semi-annual
// cosine and semi-annual sine, in the units after the read scaling.
struct gpt3_grid_t {
    float p[5];     // Pa, pressure
    float T[5];     // K, temperature
    float Q[5];     // kg/kg, specific humidity
    float dT[5];    // K/m, temperature lapse rate
    float undu;     // m, geoid undulation
    float Hs;       // m, orography height of the cell
    float ah[5];    // hydrostatic mapping coefficient a
    float aw[5];    // wet mapping coefficient a
    float la[5];    // water-vapour decrease factor
    float Tm[5];    // K, mean temperature of the water vapour
    float Gn_h[5];  // hydrostatic north gradient
    float Ge_h[5];  // hydrostatic east gradient
    float Gn_w[5];  // wet north gradient
    float Ge_w[5];  // wet east gradient
};

// Compact model result of one site.
struct gpt3_output_compact_t {
    double p;   // hPa, pressure
    double T;   // deg C, temperature
    double Tm;  // K, mean temperature of the water vapour
    double e;   // hPa, water-vapour pressure
    double la;  // water-vapour decrease factor
};

// Full model result of one site.
struct gpt3_output_t {
    double p;     // hPa, pressure
    double T;     // deg C, temperature
    double dT;    // K/km, temperature lapse rate
    double Tm;    // K, mean temperature of the water vapour
    double e;     // hPa, water-vapour pressure
    double ah;    // hydrostatic mapping coefficient a
    double aw;    // wet mapping coefficient a
    double la;    // water-vapour decrease factor
    double undu;  // m, geoid undulation
    double Gn_h;  // hydrostatic north gradient
    double Ge_h;  // hydrostatic east gradient
    double Gn_w;  // wet north gradient
    double Ge_w;  // wet east gradient
};

// Longest line of a grid file, in characters (a grid row holds about 450).
constexpr std::size_t kGPT3MaxLine = 65536;
// Largest grid file, in bytes: four times the one-degree grid (64800 rows of about 450 characters),
// over a hundred times the five-degree one.
constexpr std::uintmax_t kGPT3MaxFileBytes = std::uintmax_t{128} << 20;

// Reads a grid file, skipping nskip header lines. The grid is replaced only when the file holds a
// complete grid (every row 64 numbers, rows in cell order, all cells present); otherwise one line on
// standard error says why, the grid is left as it was and the result is false. A path that is no
// regular file (a FIFO, a device, a folder), a file larger than kGPT3MaxFileBytes and a line longer
// than kGPT3MaxLine are refused the same way, before the rest of the file is read.
bool readGPT3(const char* path, pnt_list_t<gpt3_grid_t>* grid, int nskip);
// The grid by value; empty when reading failed.
pnt_list_t<gpt3_grid_t> readGPT3(const char* path, int nskip);

// Model values at n sites (latitude/longitude in radians, ellipsoidal height in m) for the Modified
// Julian Date mjd; it drops the seasonal terms. res is the cell size of the grid in degrees; a grid
// of another size breaks an assertion.
void gpt3(double mjd, const double* lat, const double* lon, const double* h, unsigned n, bool it,
          const pnt_list_t<gpt3_grid_t>* grid, double res, gpt3_output_compact_t* out);
pnt_list_t<gpt3_output_compact_t> gpt3compact(double mjd, const double* lat, const double* lon,
                                              const double* h, unsigned n, bool it,
                                              const pnt_list_t<gpt3_grid_t>* grid, double res);
void gpt3(double mjd, const double* lat, const double* lon, const double* h, unsigned n, bool it,
          const pnt_list_t<gpt3_grid_t>* grid, double res, gpt3_output_t* out);
pnt_list_t<gpt3_output_t> gpt3(double mjd, const double* lat, const double* lon, const double* h, unsigned n,
                               bool it, const pnt_list_t<gpt3_grid_t>* grid, double res);
