// Interpolation of TRIVE grid values within the cells of the node lattice.
#include "gnss/trive_grid_legacy.h"

#include <algorithm>
#include <cmath>

#include "gnss/gnssdef.h"
#include "gnss/trive.h"
#include "numeric/assertion.h"

namespace {

// Lattice origin (south-west corner) and extent of the covered cells.
constexpr double kLat0 = 34.0;
constexpr double kLon0 = 125.0;
constexpr int kCellRows = 4;  // 34..38 N
constexpr int kCellCols = 5;  // 125..130 E

// The off-lattice node 29 (38.0 N, 124.7 E) carries the lattice position 38 N 125 E: its value there
// is interpolated along 38 N towards node 23 (38.0 N, 126.0 E).
constexpr double kNode29Weight = 0.29999999999999716;  // 125 - 124.7
constexpr double kNode29Span = 1.2999999999999972;     // 126 - 124.7

struct Vec2 {
    double x, y;
};
Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
double cross(Vec2 a, Vec2 b) { return a.x * b.y - a.y * b.x; }

// Cell coordinates (u, v) of p in the quadrilateral a, b, c, d (corners in order around it, order 'c').
void invbilinear(double x0, double x1, double x2, double x3, double y0, double y1, double y2, double y3,
                 double px, double py, double* out, char order) {
    GNSS_ASSERT(order == 'c', "order == 'c'");
    const Vec2 a{x0, y0}, b{x1, y1}, c{x2, y2}, d{x3, y3}, p{px, py};
    const Vec2 e = b - a;
    const Vec2 f = d - a;
    const Vec2 g = (a - b) + (c - d);
    const Vec2 h = p - a;
    const double k2 = cross(g, f);
    const double k1 = cross(e, f) + cross(h, g);
    const double k0 = cross(h, e);
    double u = 0;
    double v = 0;
    if (std::fabs(k2) < 0.001) {
        // opposite edges parallel: the equation in v is linear
        v = -k0 / k1;
        u = (h.x * k1 + f.x * k0) / (e.x * k1 - g.x * k0);
    } else {
        const double D = k1 * k1 - 4.0 * k0 * k2;
        if (D < 0) {
            u = v = -1;
        } else {
            const double w = std::sqrt(D);
            v = (-k1 - w) / (2.0 * k2);
            u = (h.x - f.x * v) / (e.x + g.x * v);
            if (u < 0 || u > 1 || v < 0 || v > 1) {
                v = (-k1 + w) / (2.0 * k2);
                u = (h.x - f.x * v) / (e.x + g.x * v);
            }
        }
    }
    out[0] = u;
    out[1] = v;
}

double nodeLat(int idx) { return trive_grids[idx][0]; }
double nodeLon(int idx) { return trive_grids[idx][1]; }

// Triangle rule on the square with corners SW, SE, NW, NE at offsets dx, dy in [0, 1].
double triangles(double dx, double dy, double sw, double se, double nw, double ne) {
    if (dx + dy < 1) return (1 - dx - dy) * sw + dx * se + dy * nw;
    return (dx + dy - 1) * ne + (1 - dy) * se + (1 - dx) * nw;
}

double bilinear(double dx, double dy, double sw, double se, double nw, double ne) {
    return (1 - dx) * ((1 - dy) * sw + dy * nw) + dx * ((1 - dy) * se + dy * ne);
}

// Cell row and column of a position, or false when no covered cell holds it. Positions on the north
// and east edges of the lattice belong to the last row and column of cells.
bool cellOf(double lat, double lon, int* row, int* col) {
    if (!(lat >= kLat0 && lat <= kLat0 + kCellRows && lon >= kLon0 && lon <= kLon0 + kCellCols)) return false;
    *row = std::min(static_cast<int>(std::floor(lat - kLat0)), kCellRows - 1);
    *col = std::min(static_cast<int>(std::floor(lon - kLon0)), kCellCols - 1);
    return true;
}

}  // namespace

double interpgrid(double lat, double lon, const double* v, char mode) {
    int row = 0;
    int col = 0;
    if (!cellOf(lat, lon, &row, &col)) return kAbsent;
    const double c = lon - kLon0;
    const double r = lat - kLat0;
    const int cell = kGridmapCols * row + col;
    // nearest lattice position
    const int nrow = static_cast<int>(std::floor(r + 0.5));
    const int ncol = static_cast<int>(std::floor(c + 0.5));
    const int nearest = gridmap[kGridmapCols * nrow + ncol];

    switch (cell) {
        case 4: {  // 34-35 N, 129-130 E: no node at 34 N 130 E
            const double dx = lon - nodeLon(4);
            const double dy = lat - nodeLat(4);
            if (mode == 'n') {
                if (nearest >= 0) return v[nearest];
                return dx * dx + dy * dy < (1 - dx) * (1 - dx) + (1 - dy) * (1 - dy) ? v[4] : v[10];
            }
            if (dy >= dx) return (dy - dx) * v[9] + (1 - dy) * v[4] + dx * v[10];
            const double t = (dx + dy) / 2;
            return (1 - t) * v[4] + t * v[10];
        }
        case 6: {  // 35-36 N, 125-126 E: no node at 36 N 125 E
            const double dx = lon - nodeLon(5);
            const double dy = lat - nodeLat(5);
            if (mode == 'n') {
                if (nearest >= 0) return v[nearest];
                return dx * dx + dy * dy < (1 - dx) * (1 - dx) + (1 - dy) * (1 - dy) ? v[5] : v[11];
            }
            if (dx > dy) return (dx - dy) * v[6] + (1 - dx) * v[5] + dy * v[11];
            const double t = (dx + dy) / 2;
            return (1 - t) * v[5] + t * v[11];
        }
        case 12: {  // 36-37 N, 125-126 E: no node at 36 N 125 E
            const double dx = lon - 125.0;
            const double dy = lat - 36.0;
            if (mode == 'n') {
                if (nearest >= 0) return v[nearest];
                return dx * dx + (1 - dy) * (1 - dy) > (1 - dx) * (1 - dx) + dy * dy ? v[11] : v[16];
            }
            if (dx >= 1 - dy) return (1 - dx) * v[16] + (dx + dy - 1) * v[17] + (1 - dy) * v[11];
            const double t = (dx - dy + 1) / 2;
            return (1 - t) * v[16] + t * v[11];
        }
        case 18: {  // 37-38 N, 125-126 E: the north-west corner comes from the off-lattice node 29
            const double dx = lon - nodeLon(16);
            const double dy = lat - nodeLat(16);
            const double w = (v[28] + kNode29Weight * v[22]) / kNode29Span;
            if (mode == 'n') return nrow == 4 && ncol == 0 ? w : v[nearest];
            if (mode == 't') return triangles(dx, dy, v[16], v[17], w, v[22]);
            return bilinear(dx, dy, v[16], v[17], w, v[22]);
        }
        default: {
            const int sw = gridmap[cell];
            const int se = gridmap[cell + 1];
            const int nw = gridmap[cell + kGridmapCols];
            const int ne = gridmap[cell + kGridmapCols + 1];
            const double dx = lon - nodeLon(sw);
            const double dy = lat - nodeLat(sw);
            if (mode == 'n') return v[nearest];
            if (mode == 't') return triangles(dx, dy, v[sw], v[se], v[nw], v[ne]);
            return bilinear(dx, dy, v[sw], v[se], v[nw], v[ne]);
        }
    }
}

double interpSSR(double lat, double lon, const double* values, char mode) {
    if (std::isnan(lat) || std::isnan(lon)) return kAbsent;
    if (lat > 39 || lat < 33 || lon < 124 || lon > 132) return 0;
    return interpgrid(lat, lon, values, mode);
}

double bilinearinterp(const double* x, const double* y, const double* z, double px, double py) {
    double uv[2];
    invbilinear(x[0], x[1], x[2], x[3], y[0], y[1], y[2], y[3], px, py, uv, 'c');
    const double u = uv[0];
    const double v = uv[1];
    return (z[0] * (1 - v) + z[3] * v) * (1 - u) + (z[1] * (1 - v) + z[2] * v) * u;
}

double bilinearinterp(double x0, double x1, double x2, double x3, double y0, double y1, double y2, double y3,
                      double z0, double z1, double z2, double z3, double px, double py) {
    const double x[4] = {x0, x1, x2, x3};
    const double y[4] = {y0, y1, y2, y3};
    const double z[4] = {z0, z1, z2, z3};
    return bilinearinterp(x, y, z, px, py);
}

double meter2TECU(double metres) { return metres * kL1MetresToTecu; }

double TECU2Meter(double tecu) { return tecu * kTecuToL1Metres; }
