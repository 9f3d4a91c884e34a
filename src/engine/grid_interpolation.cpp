// Node selection over the 32-node TRIVE grid (lattice cells, edge lists, caller lists) and over the
// built-in reference stations, evaluated with Interpolator2D.
#include "engine/grid_interpolation.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <iostream>
#include <sstream>

#include "gnss/geodesy.h"
#include "gnss/gnssdef.h"
#include "numeric/assertion.h"

namespace pnt::v2 {

namespace {

// Edge lists (node ids) for positions outside the lattice cells, searched in this order.
constexpr int kWest[] = {1, 6, 12, 17, 29};
// Used for longitudes from 131 up to 132 at latitudes 34 to 38, where no cell is tried.
constexpr int kEast[] = {11, 16, 22, 27, 31, 32};
// Used from latitude 38 up to 39 outside longitudes 125 to 131, ahead of the east and west lists.
constexpr int kNorth[] = {26, 27, 28, 31, 32};
// Used for the whole band from latitude 33 up to 34, whatever the longitude.
constexpr int kSouth[] = {1, 2, 3, 4, 5, 11, 30};

// Equal to GridFit::kMaxNodes. If only this one were raised, longer lists would go through the fit
// in evaluate that is not kept and could not reuse m_known.
constexpr int kMaxListNodes = 8;  // nodes taken from a caller's list
constexpr double kTooFar = 2.0;   // deg^2, squared distance beyond which the nearest node is far
constexpr double kNearestStart = 100000.0;

// Built-in reference stations, ECEF metres (WGS-84); station number = row + 1.
constexpr int kStationCount = 13;
constexpr double kStations[kStationCount * 3] = {
    -3020237.414,   4136468.349,   3788431.815,    //
    -3076512.264,   4115564.187,   3766161.908,    //
    -3029437.552,   4174489.602,   3739474.501,    //
    -3064945.7,     4170122.172,   3715473.774,    //
    -3020140.363,   4079806.873,   3849130.463,    //
    -2992034.49,    4106494.014,   3842923.153,    //
    -2876284.316,   4149428.135,   3884508.311,    //
    -3029725.766,   4009393.456,   3914601.394,    //
    -3083540.986,   4047892.091,   3832798.607,    //
    -2949480.43,    4106693.71,    3875137.167,    //
    -3287391.93508, 3978484.33695, 3735218.94647,  //
    -3302891.122,   4014957.559,   3682573.655,    //
    -3246323.851,   4019477.211,   3727470.464,    //
};

bool validGrid(long id) { return id >= 1 && id <= TRIVE_MAXGRID; }

// floor as an int; NaN (and values beyond int) give INT_MIN, which no rule serves.
int floorToInt(double v) {
    const double f = std::floor(v);
    // The negated form matters: NaN fails both comparisons and so lands here, while a test for
    // "below or above" would let it through to the cast.
    if (!(f >= INT_MIN && f <= INT_MAX)) return INT_MIN;
    return static_cast<int>(f);
}

// The surface value v at the position; a degenerate surface that still gives no finite value while
// all inputs are finite falls back to inverse distance, so a fit never silently yields NaN.
double finishSurfaceValue(double v, const double* x, const double* y, const double* z, int k, double lat,
                          double lon) {
    // The fallback needs finite inputs, because inverse distance could not repair a NaN node or
    // position either.
    if (!std::isfinite(v) && std::isfinite(lat) && std::isfinite(lon) &&
        std::all_of(z, z + k, [](double a) { return std::isfinite(a); })) {
        v = Interpolator2D::idw(x, y, z, k, lat, lon, 1.0);
    }
    return std::isnan(v) ? kAbsent : v;
}

// Whether a kept fit was made over these nodes and values (bit for bit).
bool sameFit(const GridFit& f, const double* x, const double* y, const double* z, int k) {
    // Comparing bytes lets a NaN match the same NaN, which == would not. It also tells 0.0 from
    // -0.0, which costs no more than a new fit. The count is compared first, so unused entries of
    // the kept fit are not read as nodes.
    const size_t bytes = static_cast<size_t>(k) * sizeof(double);
    return f.count == k && std::memcmp(f.x, x, bytes) == 0 && std::memcmp(f.y, y, bytes) == 0 &&
           std::memcmp(f.z, z, bytes) == 0;
}

// Surface value at the position (see finishSurfaceValue).
double surfaceValue(Interpolator2D& surface, const double* x, const double* y, const double* z, int k,
                    double lat, double lon) {
    surface.update(x, y, z, k);
    return finishSurfaceValue(surface.bilinear(lat, lon), x, y, z, k, lat, lon);
}

}  // namespace

// ---------------------------------------------------------------- GridBasedInterpolator

void GridBasedInterpolator::fill(const trive_ssr_t& ssr) {
    // A node without an entry stays NaN, not 0.0, so the selections below take it as present
    // instead of skipping it.
    std::fill(std::begin(m_values), std::end(m_values), kAbsent);
    // Keeps the loop inside the entry array: a count of -1 becomes 0 and 40 becomes 32.
    const int count = std::clamp(ssr.nstec, 0, TRIVE_MAXGRID);
    for (int k = 0; k < count; ++k) {
        const long id = static_cast<long>(ssr.stecGrid[k].gridId);
        if (validGrid(id)) {
            // When an id occurs twice, the later entry replaces the earlier one.
            m_values[id - 1] = ssr.stecGrid[k].stec;
        } else {
            std::ostringstream msg;
            msg << "GridBasedInterpolator::fill: STEC invalid idx=" << k << ", id=" << id << '\n';
            std::cerr << msg.str();
        }
    }
}

void GridBasedInterpolator::fill(const _trive_data& rec, bool wet) {
    // The interpolate forms that take a record all pass wet as true. Hydrostatic delays are loaded
    // only by calling fill directly.
    for (int k = 0; k < TRIVE_MAXGRID; ++k) m_values[k] = wet ? rec.trop[k].zwd : rec.trop[k].zhd;
}

double GridBasedInterpolator::interpolate(const trive_ssr_t& ssr, int gridId) {
    GNSS_ASSERT(gridId > 0 && gridId <= TRIVE_MAXGRID, "grid_id>0 && grid_id<=TRIVE_MAXGRID");
    fill(ssr);
    // Once per satellite and epoch: formatted on the stack.
    static constexpr char kText[] = "IONO-Single: ";
    // 13 characters of text, at most 11 for an int and the newline make 25, so the line fits. The
    // limit given to to_chars keeps the last byte free for the newline, and no terminator is
    // needed because write takes a length.
    char line[32];
    std::memcpy(line, kText, sizeof kText - 1);
    char* end = std::to_chars(line + sizeof kText - 1, line + sizeof line - 1, gridId).ptr;
    *end++ = '\n';
    std::cout.write(line, end - line);
    return m_values[gridId - 1];
}

double GridBasedInterpolator::interpolate(const _trive_data& rec, int gridId) {
    GNSS_ASSERT(gridId > 0 && gridId <= TRIVE_MAXGRID, "grid_id>0 && grid_id<=TRIVE_MAXGRID");
    fill(rec, true);
    return m_values[gridId - 1];
}

double GridBasedInterpolator::interpolate(double lat, double lon, const double* values) {
    // NaN passes this test, since its comparisons are false. It still ends as kAbsent, because
    // floorToInt gives INT_MIN, which matches no range, and nearest finds no distance smaller than
    // its start.
    if (lat > 39 || lat < 33 || lon < 124 || lon > 132) return kAbsent;
    const int P = floorToInt(lat);
    const int L = floorToInt(lon);
    if (P >= 34 && P <= 38) {
        // Longitudes from 130 up to 131 are included although the last cell ends at 130; the clamp
        // in interpolateEquiSpaced4Grids gives them that cell.
        if (L >= 125 && L <= 130) return interpolateEquiSpaced4Grids(lat, lon, values);
        if (P == 38) return nearest(lat, lon, values, kNorth, std::size(kNorth));
    } else if (P == 33) {
        return nearest(lat, lon, values, kSouth, std::size(kSouth));
    }
    // Latitude 36.2 and longitude 131.4 give P = 36 and L = 131 and come here; longitude 124.6
    // gives L = 124 and takes the west list.
    if (L >= 130 && L <= 131) return nearest(lat, lon, values, kEast, std::size(kEast));
    if (L == 124) return nearest(lat, lon, values, kWest, std::size(kWest));
    // Positions on the closed upper edge can get this far, such as latitude 36 with longitude
    // exactly 132, which passed the first test.
    std::ostringstream msg;
    msg << "GridBasedInterpolator::interpolate:: Not in the coverage (" << lat << ", " << lon << ")\n";
    std::cerr << msg.str();
    return kAbsent;
}

double GridBasedInterpolator::interpolate(const trive_ssr_t& ssr, double lat, double lon) {
    fill(ssr);
    return interpolate(lat, lon, m_values);
}

double GridBasedInterpolator::interpolate(const _trive_data& rec, double lat, double lon) {
    fill(rec, true);
    return interpolate(lat, lon, m_values);
}

double GridBasedInterpolator::interpolate(double lat, double lon, const double* values, const int* ids,
                                          int n) {
    double x[kMaxListNodes], y[kMaxListNodes], z[kMaxListNodes];
    int k = 0;
    // Only accepted nodes use up places, so ids that are skipped do not shorten the selection
    // while the list still has others. An id listed twice is taken twice.
    for (int i = 0; i < n && k < kMaxListNodes; ++i) {
        const int id = ids[i];
        // The id is checked first because it forms the index in the second test.
        if (!validGrid(id) || values[id - 1] == 0.0) continue;
        x[k] = trive_grids[id - 1][0];
        y[k] = trive_grids[id - 1][1];
        z[k] = values[id - 1];
        ++k;
    }
    return evaluate(lat, lon, x, y, z, k);
}

double GridBasedInterpolator::interpolate(const trive_ssr_t& ssr, double lat, double lon, const int* ids,
                                          int n) {
    fill(ssr);
    return interpolate(lat, lon, m_values, ids, n);
}

double GridBasedInterpolator::interpolate(const _trive_data& rec, double lat, double lon, const int* ids,
                                          int n) {
    fill(rec, true);
    return interpolate(lat, lon, m_values, ids, n);
}

double GridBasedInterpolator::interpolateEquiSpaced4Grids(double lat, double lon, const double* values) {
    // Cells exist for rows 0..3 and columns 0..4; positions beyond them take the nearest cell.
    const int row = std::clamp(floorToInt(lat - 34), 0, kGridmapRows - 2);
    // Latitude 38.4 and longitude 130.5 give row 4 and column 5, clamped to 3 and 4. The corners
    // are then at 37 and 38 degrees north and 129 and 130 east, and the surface is extended to the
    // position.
    const int col = std::clamp(floorToInt(lon - 125), 0, kGridmapCols - 2);
    const int corners[4][2] = {{col, row}, {col + 1, row}, {col, row + 1}, {col + 1, row + 1}};
    double x[4], y[4], z[4];
    int k = 0;
    for (const auto& c : corners) {
        // This is already a 0-based row, unlike the node ids in the lists, so it indexes without
        // subtracting 1. It must be tested for -1 before values is read.
        const int e = coord2grid(c[0], c[1]);
        if (e < 0 || values[e] == 0.0) continue;
        x[k] = trive_grids[e][0];
        y[k] = trive_grids[e][1];
        z[k] = values[e];
        ++k;
    }
    return evaluate(lat, lon, x, y, z, k);
}

double GridBasedInterpolator::nearest(double lat, double lon, const double* values, const int* ids, int n) {
    int best = -1;
    double bestDistance = kNearestStart;
    for (int i = 0; i < n; ++i) {
        const int id = ids[i];
        if (!validGrid(id) || values[id - 1] == 0.0) continue;
        const double dlat = trive_grids[id - 1][0] - lat;
        const double dlon = trive_grids[id - 1][1] - lon;
        const double d = dlat * dlat + dlon * dlon;
        // The strict comparison keeps the earlier id of the list on a tie, and a NaN distance is
        // not chosen.
        if (d < bestDistance) {
            bestDistance = d;
            best = id;
        }
    }
    if (best < 0) {
        std::cout << "GridBasedInterpolator::nearest::WARNING: There are no valid grids\n";
        return kAbsent;
    }
    // Only a warning: the value is still returned. A node 1.5 degrees away gives 2.25 and warns,
    // one 1.4 degrees away gives 1.96 and does not.
    if (bestDistance > kTooFar) {
        std::cout << "GridBasedInterpolator::nearest::WARNING: too FAR from the nearest grid square\n";
    }
    return values[best - 1];
}

int GridBasedInterpolator::coord2grid(int col, int row) {
    if (col < 0 || col >= kGridmapCols || row < 0 || row >= kGridmapRows) return -1;
    // Columns run fastest: column 2 of row 1 is entry 2 + kGridmapCols.
    return gridmap[col + kGridmapCols * row];
}

double GridBasedInterpolator::evaluate(double lat, double lon, const double* x, const double* y,
                                       const double* z, int k) {
    if (k == 0) {
        std::cout << "GridBasedInterpolator::interpolate::WARNING: There are no valid grids\n";
        return kAbsent;
    }
    // One node fixes no slope, so its value holds at whatever position was asked for.
    if (k == 1) return z[0];
    if (m_method != 0) {
        const double v = Interpolator2D::idw(x, y, z, k, lat, lon, 1.0);
        return std::isnan(v) ? kAbsent : v;
    }
    // A GridFit has room for kMaxNodes nodes, so a larger set is evaluated without being kept.
    if (k > GridFit::kMaxNodes) return surfaceValue(m_surface, x, y, z, k, lat, lon);
    // m_known is a plain pointer that is not freed here; what it points to must outlive its use.
    // Its nodes must also agree in order, since the arrays are compared entry by entry.
    if (m_known != nullptr && sameFit(*m_known, x, y, z, k)) {
        m_lastFit = *m_known;
    } else {
        m_surface.updateByMap(x, y, z, k);
        GridFit& f = m_lastFit;
        // The nodes and values are stored beside the coefficients because sameFit needs them when
        // this fit is later offered as m_known.
        f.count = k;
        std::copy(x, x + k, f.x);
        std::copy(y, y + k, f.y);
        std::copy(z, z + k, f.z);
        m_surface.surface(f.coef, f.mean, f.scale);
    }
    const GridFit& f = m_lastFit;
    // Evaluated from the kept coefficients and not from m_surface, which was not updated when the
    // fit came from m_known.
    return finishSurfaceValue(Interpolator2D::bilinear(f.coef, f.mean, f.scale, lat, lon), x, y, z, k, lat,
                              lon);
}

// ---------------------------------------------------------------- ReferenceStationBasedInteroplator

ReferenceStationBasedInteroplator::ReferenceStationBasedInteroplator() {
    setRSPosition(kStations, kStationCount);
}

void ReferenceStationBasedInteroplator::setRSPosition(const double* xyz, int n) {
    m_rsLat.clear();
    m_rsLon.clear();
    for (int k = 0; k < n; ++k) {
        double lla[3];
        // Station k + 1 starts at element 3 * k, so station 3 at element 6. The height is computed
        // but dropped, as the interpolation is in latitude and longitude only.
        xyz2lla(xyz + 3 * k, lla);
        m_rsLat.push_back(lla[0]);
        m_rsLon.push_back(lla[1]);
    }
}

int ReferenceStationBasedInteroplator::update(const unsigned char* ids, int n) {
    // A negative n would become a huge size in the comparison below.
    n = std::max(n, 0);
    // The order counts too: the same stations listed differently are selected anew.
    if (static_cast<size_t>(n) == m_selected.size() && std::equal(ids, ids + n, m_selected.begin())) {
        return static_cast<int>(m_selected.size());
    }
    m_selected.clear();
    m_selLat.clear();
    m_selLon.clear();
    for (int i = 0; i < n; ++i) {
        const unsigned id = ids[i];
        // With the 13 built-in stations, 0 and 14 are dropped without a message, so the result can
        // be smaller than n.
        if (id < 1 || id > m_rsLat.size()) continue;
        m_selected.push_back(ids[i]);
        m_selLat.push_back(m_rsLat[id - 1]);
        m_selLon.push_back(m_rsLon[id - 1]);
    }
    return static_cast<int>(m_selected.size());
}

double ReferenceStationBasedInteroplator::interpolate(const trive_ssr_t& ssr, double lat, double lon,
                                                      const unsigned char* ids, int n) {
    std::fill(std::begin(m_values), std::end(m_values), kAbsent);
    const int N = update(ids, n);
    GNSS_ASSERT(N != 0, "ngrids != 0");
    int M = 0;
    const int count = std::clamp(ssr.nstec, 0, TRIVE_MAXGRID);
    for (int k = 0; k < count; ++k) {
        const long id = static_cast<long>(ssr.stecGrid[k].gridId);
        if (!validGrid(id)) {
            std::ostringstream msg;
            msg << "ReferenceStationBasedInteroplator::interpolate: invalid STEC idx=" << k << ", id=" << id
                << '\n';
            std::cerr << msg.str();
            continue;
        }
        for (unsigned char s : m_selected) {
            if (s != id) continue;
            // M goes on counting when the array is full, so the check after the loop can see the
            // overflow.
            if (M < TRIVE_MAXGRID) m_values[M] = ssr.stecGrid[k].stec;
            ++M;
        }
    }
    // A selected station without a STEC entry makes the result absent instead of fitting the rest:
    // four selected and three matched give kAbsent.
    if (M != N || M > TRIVE_MAXGRID) {
        std::ostringstream msg;
        msg << "ReferenceStationBasedInteroplator::interpolate: IONO rslist ngrids=" << N
            << ", matched grids=" << M << '\n';
        std::cerr << msg.str();
        return kAbsent;
    }
    return evaluate(lat, lon, M, n);
}

double ReferenceStationBasedInteroplator::interpolate(const _trive_data& rec, double lat, double lon,
                                                      const unsigned char* ids, int n) {
    std::fill(std::begin(m_values), std::end(m_values), kAbsent);
    const int N = update(ids, n);
    GNSS_ASSERT(N != 0, "ngrids != 0");
    int M = 0;
    for (int j = 1; j <= TRIVE_MAXGRID; ++j) {
        for (unsigned char s : m_selected) {
            if (s != j) continue;
            if (M < TRIVE_MAXGRID) m_values[M] = rec.trop[j - 1].zwd;
            ++M;
        }
    }
    // Each number from 1 to 32 has a delay in the record, so this takes a station number above 32
    // or more than 32 selections.
    if (M != N || M > TRIVE_MAXGRID) {
        std::ostringstream msg;
        msg << "ReferenceStationBasedInteroplator::interpolate: ZHD rslist ngrids=" << N
            << ", matched grids=" << M << '\n';
        std::cerr << msg.str();
        return kAbsent;
    }
    return evaluate(lat, lon, M, n);
}

double ReferenceStationBasedInteroplator::evaluate(double lat, double lon, int count, int n) {
    if (n == 1) return m_values[0];
    // One NaN value rules out the whole result before a surface is fitted.
    for (int k = 0; k < count; ++k) {
        if (std::isnan(m_values[k])) return kAbsent;
    }
    return surfaceValue(m_surface, m_selLat.data(), m_selLon.data(), m_values, count, lat, lon);
}

}  // namespace pnt::v2
