// Interpolation of TRIVE node values (slant ionosphere per satellite, zenith wet delay) to one
// position: over the fixed 32-node grid, and over a selection of built-in reference stations.
#pragma once

#include <vector>

#include "engine/interpolator_2d.h"
#include "gnss/gnssdef.h"
#include "gnss/trive.h"

namespace pnt::v2 {

// A surface fitted to grid nodes, kept so that a later evaluation over the same nodes and values
// (the same satellite's ionosphere at a nearby position, in another part of the system) needs no
// second fit: its value anywhere equals that of a fresh fit.
struct GridFit {
    static constexpr int kMaxNodes = 8;
    int count = 0;             // nodes fitted; 0: no surface kept
    double x[kMaxNodes] = {};  // deg, node latitudes
    double y[kMaxNodes] = {};  // deg, node longitudes
    double z[kMaxNodes] = {};  // node values (unit of the values)
    double coef[6] = {};       // surface coefficients (Interpolator2D::surface)
    double mean[3] = {};       // means of x, y, z
    double scale[3] = {};      // scales of x, y, z
};

// The fits of one conversion of a TRIVE record: per PRN-1 the ionosphere, and the troposphere.
struct GridFits {
    GridFit iono[MAXGPS];
    GridFit trop;
};

// Node values are present when not exactly 0.0 (NaN counts as present). Positions are geodetic
// degrees; node distances are plane distances in degrees. Results without a value are kAbsent.
class GridBasedInterpolator {
  public:
    explicit GridBasedInterpolator(int method = 0) : m_method(method) {}

    int m_method = 0;                     // 0: quadratic surface; otherwise inverse distance (power 1)
    double m_values[TRIVE_MAXGRID] = {};  // node values, index id-1
    Interpolator2D m_surface;             // surface of the last fit
    GridFit m_lastFit;                    // the surface of the last evaluation (count 0 when it fitted none)
    const GridFit* m_known = nullptr;     // a fit to take instead of fitting when its nodes and values match

    // Node values from one satellite's STEC entries (others NaN); ids outside 1..32 are reported.
    void fill(const trive_ssr_t& ssr);
    // Node values from the record's zenith wet (wet) or hydrostatic delays.
    void fill(const _trive_data& rec, bool wet);

    // Single node (gridId 1..32, asserted): the satellite's STEC there (printing the node id), or
    // the record's zenith wet delay there.
    double interpolate(const trive_ssr_t& ssr, int gridId);
    double interpolate(const _trive_data& rec, int gridId);
    // Automatic selection by position.
    double interpolate(double lat, double lon, const double* values);
    double interpolate(const trive_ssr_t& ssr, double lat, double lon);
    double interpolate(const _trive_data& rec, double lat, double lon);
    // The first eight present nodes of a list of node ids.
    double interpolate(double lat, double lon, const double* values, const int* ids, int n);
    double interpolate(const trive_ssr_t& ssr, double lat, double lon, const int* ids, int n);
    double interpolate(const _trive_data& rec, double lat, double lon, const int* ids, int n);

    // The corners of the one-degree lattice cell of the position; positions beyond the lattice's
    // cells use the nearest cell, whose surface is evaluated at the position.
    double interpolateEquiSpaced4Grids(double lat, double lon, const double* values);
    // Value of the nearest present node of a list.
    double nearest(double lat, double lon, const double* values, const int* ids, int n);
    // 0-based node row at lattice column col (longitude - 125) and row (latitude - 34); -1 where no
    // node stands or outside the lattice.
    static int coord2grid(int col, int row);

  private:
    double evaluate(double lat, double lon, const double* x, const double* y, const double* z, int k);
};

// The same evaluation over selected reference stations (numbers 1-based, matched against node ids).
class ReferenceStationBasedInteroplator {
  public:
    ReferenceStationBasedInteroplator();

    std::vector<double> m_rsLat;            // deg, latitude of station k+1
    std::vector<double> m_rsLon;            // deg, longitude of station k+1
    std::vector<unsigned char> m_selected;  // selected station numbers in the caller's order
    std::vector<double> m_selLat;           // deg, their latitudes
    std::vector<double> m_selLon;           // deg, their longitudes
    double m_values[TRIVE_MAXGRID] = {};    // gathered values
    Interpolator2D m_surface;               // surface of the last fit

    // Replaces the station positions by those of n ECEF positions (x, y, z triples, metres).
    void setRSPosition(const double* xyz, int n);
    // Selects the stations; returns the selection size (unchanged when the ids are the same).
    int update(const unsigned char* ids, int n);
    // Ionosphere of one satellite, and zenith wet delay, at the position from the selected stations.
    double interpolate(const trive_ssr_t& ssr, double lat, double lon, const unsigned char* ids, int n);
    double interpolate(const _trive_data& rec, double lat, double lon, const unsigned char* ids, int n);

  private:
    double evaluate(double lat, double lon, int count, int n);
};

}  // namespace pnt::v2
