// Normalised quadratic surface fit (bordered minimum-curvature system below six points, least
// squares from six on), its degenerate forms, and inverse-distance weighting.
#include "engine/interpolator_2d.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <sstream>
#include <vector>

#include "gnss/gnssdef.h"
#include "numeric/assertion.h"
#include "numeric/la.h"
#include "numeric/structure.h"

namespace pnt::v2 {

namespace {

constexpr double kCoincident = 2.2204e-16;  // distance at which idw takes a point's value as it is
constexpr double kCollinear = 1e-9;         // 1 - |correlation of u and v| below which points form a line
constexpr int kTerms = 6;                   // u^2, uv, v^2, u, v, 1
constexpr int kLineTerms = 3;               // t^2, t, 1 along a line
constexpr double kSolverTolerance = 1e-12;  // la::mldivide's LU pivot tolerance and singular-value cut-off

// The comparison is exact and negated, so a NaN after the first element counts as a difference.
// One element gives true, since the loop does not run.
bool allEqual(const double* a, int n) {
    for (int i = 1; i < n; ++i) {
        if (!(a[i] == a[0])) return false;
    }
    return true;
}

// Mean and sample standard deviation (divisor n-1; 0 for one value).
void meanAndSpread(const double* a, int n, double* mean, double* sd) {
    double s = 0;
    for (int i = 0; i < n; ++i) s += a[i];
    *mean = s / n;
    // The spread needs a second pass because it is taken about the finished mean: 1, 2, 3 give
    // mean 2, q = 2 and a deviation of sqrt(2 / 2) = 1.
    double q = 0;
    for (int i = 0; i < n; ++i) q += (a[i] - *mean) * (a[i] - *mean);
    *sd = n > 1 ? std::sqrt(q / (n - 1)) : 0.0;
}

// Copies in index order into contiguous storage, so that the ndarray overloads can call the
// pointer versions.
std::vector<double> elements(const ndarray<double>& a) {
    std::vector<double> v(static_cast<size_t>(a.size()));
    for (int k = 0; k < a.size(); ++k) v[k] = a[k];
    return v;
}

}  // namespace

// With zero coefficients bilinear reduces to 0 / m_scale[2] + m_mean[2]. The caller therefore puts
// the constant in m_mean[2] and a non-zero value in m_scale[2].
void Interpolator2D::setConstant(int n) {
    m_coef.reset(kTerms, 1, false);
    m_lambda.reset(0, 1, false);
    m_residuals.reset(n, 1, false);
}

// Rebuilds what depends on the positions alone and leaves the values to fit. The system itself is
// not built here but by buildSystem, when a fit first needs it.
void Interpolator2D::prepareGeometry(const double* x, const double* y, int n) {
    Geometry& g = m_geometry;
    const size_t count = static_cast<size_t>(n);
    // The size is compared first so that memcmp stays inside the stored arrays. Order counts as
    // well as content: the same points in another order are a new geometry, and so is -0.0 in
    // place of 0.0.
    if (g.valid && g.x.size() == count && std::memcmp(g.x.data(), x, count * sizeof(double)) == 0 &&
        std::memcmp(g.y.data(), y, count * sizeof(double)) == 0) {
        return;
    }
    // Stays false until the last statement, so an allocation that throws midway cannot leave a
    // half-built geometry that a later call would accept as a match.
    g.valid = false;
    g.x.assign(x, x + n);
    g.y.assign(y, y + n);

    double sd[2];
    meanAndSpread(x, n, &g.mean[0], &sd[0]);
    meanAndSpread(y, n, &g.mean[1], &sd[1]);
    // Flatness is decided on the coordinates, not on sd == 0, because the mean is rounded: three
    // values of 0.1 average to slightly more than 0.1, which leaves a tiny non-zero spread and
    // would give a huge scale.
    const bool xFlat = allEqual(x, n);
    const bool yFlat = allEqual(y, n);
    // The common coordinate replaces the rounded mean, so the differences from it are exactly
    // zero.
    if (xFlat) g.mean[0] = x[0];
    if (yFlat) g.mean[1] = y[0];
    // A zero scale also maps later query coordinates to 0, which is what makes the surface
    // constant in the direction without spread.
    g.scale[0] = xFlat ? 0.0 : 1.0 / sd[0];
    g.scale[1] = yFlat ? 0.0 : 1.0 / sd[1];

    g.u.resize(count);
    g.v.resize(count);
    for (int i = 0; i < n; ++i) {
        g.u[i] = (x[i] - g.mean[0]) * g.scale[0];
        g.v[i] = (y[i] - g.mean[1]) * g.scale[1];
    }

    g.shape = Geometry::kAlongLine;
    if (xFlat && yFlat) {
        g.shape = Geometry::kSinglePosition;
    } else if (xFlat) {
        g.alpha = 0.0;
        g.beta = 1.0;
    } else if (yFlat) {
        g.alpha = 1.0;
        g.beta = 0.0;
    } else {
        // u and v have zero mean and unit sample deviation, so the sum of their products over n -
        // 1 is the correlation. Points (0,0), (1,1), (2,2) give u = v = -1, 0, 1 and r = 2 / 2 =
        // 1.
        double r = 0;
        for (int i = 0; i < n; ++i) r += g.u[i] * g.v[i];
        r /= (n - 1);
        // Two points lie on a line whatever r rounds to, so they are accepted without the
        // threshold.
        if (n == 2 || 1.0 - std::fabs(r) <= kCollinear) {
            const double h = 1.0 / std::sqrt(2.0);
            // After normalisation both coordinates have the same spread, so a sloping line runs
            // along one of the diagonals. Its unit direction is (h, h) for positive correlation
            // and (h, -h) for negative.
            g.alpha = h;
            g.beta = r < 0 ? -h : h;
        } else {
            g.shape = Geometry::kGeneral;
        }
    }
    // Factors and map belong to the previous positions. Resetting both states makes the next fit
    // rebuild them before use.
    g.route = Geometry::kUnfactored;
    g.mapState = Geometry::kMapNotBuilt;
    g.valid = true;
}

void Interpolator2D::update(const double* x, const double* y, const double* z, int n) {
    fit(x, y, z, n, false);
}

void Interpolator2D::updateByMap(const double* x, const double* y, const double* z, int n) {
    fit(x, y, z, n, true);
}

// Runs in a fixed order: geometry, normalised values, system, solution, residuals. The degenerate
// cases leave early with zero coefficients, and byMap changes just the way the system is solved.
void Interpolator2D::fit(const double* x, const double* y, const double* z, int n, bool byMap) {
    if (n <= 0) {
        // Nothing to fit: the surface evaluates to NaN everywhere.
        m_mean[0] = m_mean[1] = m_mean[2] = kAbsent;
        m_scale[0] = m_scale[1] = 0;
        m_scale[2] = 1;
        setConstant(0);
        return;
    }

    // Comes before the test for equal values because a constant surface also publishes the means
    // and scales of x and y.
    prepareGeometry(x, y, n);
    const Geometry& g = m_geometry;
    m_mean[0] = g.mean[0];
    m_mean[1] = g.mean[1];
    m_scale[0] = g.scale[0];
    m_scale[1] = g.scale[1];

    double sd = 0;
    meanAndSpread(z, n, &m_mean[2], &sd);
    if (allEqual(z, n)) {
        // One common value (one point included): the surface is that value.
        m_mean[2] = z[0];
        m_scale[2] = 1;
        setConstant(n);
        return;
    }
    // allEqual returned false, so there are at least two values and the deviation was taken with a
    // divisor n - 1 of at least 1.
    m_scale[2] = 1.0 / sd;

    if (g.shape == Geometry::kSinglePosition) {
        // Every point at one position with different values: their mean.
        setConstant(n);
        for (int i = 0; i < n; ++i) m_residuals[i] = z[i] - m_mean[2];
        return;
    }

    m_w.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) m_w[i] = (z[i] - m_mean[2]) * m_scale[2];
    // The factorisation is made once per set of positions. It must precede the two fit methods,
    // which size their vectors from the rows and cols set there.
    if (g.route == Geometry::kUnfactored) buildSystem(n);
    if (g.shape == Geometry::kAlongLine) {
        fitAlongLine(m_w.data(), n, byMap);
    } else {
        fitGeneral(m_w.data(), n, byMap);
    }

    // the surface coefficients come first (at least six entries)
    const double* coef = m_coef.data(0, 0);
    // The multipliers are checked along with the six coefficients. A failed solution is reported
    // but kept, so the NaN carries on into the residuals and into bilinear.
    bool finite = true;
    for (int k = 0; k < m_coef.size(); ++k) finite = finite && std::isfinite(coef[k]);
    if (!finite) {
        std::ostringstream msg;
        msg << "Interpolator2D::update:: ERROR: H matrix singular to machine precision\n";
        std::cerr << msg.str();
    }

    double* residuals = m_residuals.reset(n, 1, false);
    const double* u = g.u.data();
    const double* v = g.v.data();
    const double* w = m_w.data();
    for (int i = 0; i < n; ++i) {
        // the terms u^2, uv, v^2, u, v, 1 summed in this order
        double fit = 0;
        fit += u[i] * u[i] * coef[0];
        fit += u[i] * v[i] * coef[1];
        fit += v[i] * v[i] * coef[2];
        fit += u[i] * coef[3];
        fit += v[i] * coef[4];
        fit += coef[5];
        // The difference is in normalised units and dividing by the scale restores those of z:
        // with a deviation of 2 the scale is 0.5, and 0.1 becomes 0.2.
        residuals[i] = (w[i] - fit) / m_scale[2];
    }
}

void Interpolator2D::buildSystem(int n) {
    // General surface: u^2, uv, v^2, u, v, 1. Along a line: the quadratic c2 t^2 + c1 t + c0 in the
    // coordinate t = alpha u + beta v, with the smallest curvature through fewer than three points.
    // Below as many points as terms the system is bordered by the multipliers.
    Geometry& g = m_geometry;
    // Four points in general position give a bordered 10 x 10 system, six a square 6 x 6 and eight
    // a tall 8 x 6. Along a line, two points give 5 x 5, three 3 x 3 and five 5 x 3.
    const bool general = g.shape == Geometry::kGeneral;
    const int terms = general ? kTerms : kLineTerms;
    const bool bordered = n < terms;
    const int rows = bordered ? n + terms : n;
    const int cols = bordered ? n + terms : terms;
    g.rows = rows;
    g.cols = cols;
    g.H.assign(static_cast<size_t>(rows) * cols, 0.0);
    double* H = g.H.data();
    for (int j = 0; j < n; ++j) {
        const double u = g.u[j], v = g.v[j];
        // alpha and beta describe the current points only when they lie along a line. In the
        // general case the terms built from t are overwritten below.
        const double t = g.alpha * u + g.beta * v;
        double a[kTerms] = {t * t, t, 1.0};
        if (general) {
            const double full[kTerms] = {u * u, u * v, v * v, u, v, 1.0};
            std::copy(full, full + kTerms, a);
        }
        for (int c = 0; c < terms; ++c) {
            // Each point's terms go into both a row and a column, which makes the bordered matrix
            // symmetric. The block where multiplier rows and columns meet stays zero, so the point
            // rows demand exact interpolation.
            if (bordered) {
                H[static_cast<size_t>(c) * cols + terms + j] = a[c];
                H[static_cast<size_t>(terms + j) * cols + c] = a[c];
            } else {
                H[static_cast<size_t>(j) * cols + c] = a[c];
            }
        }
    }
    if (bordered) {
        // The ones penalise the second-degree coefficients alone; slope and constant stay free.
        // Two points along a line at t = -1 and 1 with values -0.7 and 0.7 thus give c2 = 0, c1 =
        // 0.7, c0 = 0, a straight line.
        H[0] = 1.0;
        if (general) H[cols + 1] = H[2 * cols + 2] = 1.0;
    }

    // Factorise once the way la::mldivide solves these shapes: a square system with mixed diagonal
    // signs by LU with partial pivoting ('l'), a singular one by SVD per right-hand side, a tall
    // one by SVD ('s'). Other square systems are left to la::mldivide each time.
    if (rows == cols) {
        if (numeric::detail::classify(H, rows) != numeric::detail::Structure::Mixed) {
            g.route = Geometry::kDirect;
            return;
        }
        g.factor.assign(static_cast<size_t>(rows) * cols, 0.0);
        g.pivots.assign(static_cast<size_t>(rows), 0);
        // H is kept beside its factors because solveSystem returns to it when substitution fails
        // or the matrix is singular.
        const bool singular = la::lup(H, rows, g.pivots.data(), g.factor.data(), kSolverTolerance) < 0;
        g.route = singular ? Geometry::kSvdEachTime : Geometry::kLu;
        return;
    }
    // Bordered systems are square, so this point is reached only with more points than terms.
    g.factor.assign(static_cast<size_t>(rows) * cols, 0.0);
    g.sigma.assign(static_cast<size_t>(cols), 0.0);
    g.right.assign(static_cast<size_t>(cols) * cols, 0.0);
    if (la::svd(H, rows, cols, g.factor.data(), g.sigma.data(), g.right.data()) != 0) {
        g.route = Geometry::kNoSolution;
        return;
    }
    double largest = 0;
    for (double s : g.sigma) largest = std::max(largest, s);
    // The cut-off is relative, so it follows the size of the entries of H: a largest singular
    // value of 10 gives 1e-11.
    const double cutoff = largest * kSolverTolerance;
    for (double& s : g.sigma) {
        if (s < cutoff) s = 0;
    }
    g.route = Geometry::kSvd;
}

// Solves H s = b with the factors of the geometry; without a finite solution s is NaN (the caller
// reports it).
void Interpolator2D::solveSystem(const std::vector<double>& b, std::vector<double>& s) const {
    const Geometry& g = m_geometry;
    // s is captured by reference, so each call tests what the latest attempt wrote. s must already
    // hold cols entries and b rows entries.
    const auto finite = [&s] {
        return std::all_of(s.begin(), s.end(), [](double a) { return std::isfinite(a); });
    };
    switch (g.route) {
        case Geometry::kLu:
            la::backsub(g.factor.data(), g.pivots.data(), b.data(), g.rows, s.data(), 1);
            if (finite()) return;
            // Substitution can overflow with a nearly singular matrix, so the same right-hand side
            // is tried again by SVD on H itself.
            if (la::mldivide(g.H.data(), g.rows, g.cols, b.data(), s.data(), 1, 's')) return;
            break;
        case Geometry::kSvd:
            la::backsub(g.factor.data(), g.sigma.data(), g.right.data(), b.data(), g.rows, g.cols, s.data(),
                        1);
            if (finite()) return;
            break;
        case Geometry::kSvdEachTime:
            if (la::mldivide(g.H.data(), g.rows, g.cols, b.data(), s.data(), 1, 's')) return;
            break;
        case Geometry::kDirect:
            if (la::mldivide(g.H.data(), g.rows, g.cols, b.data(), s.data(), 1, 'l')) return;
            if (la::mldivide(g.H.data(), g.rows, g.cols, b.data(), s.data(), 1, 's')) return;
            break;
        case Geometry::kNoSolution:
        case Geometry::kUnfactored:
            break;
    }
    std::fill(s.begin(), s.end(), kAbsent);
}

// The map of the factorised system: column j solves for the right-hand side that holds 1 at point j
// (the row of its multiplier in a bordered system) and 0 elsewhere.
void Interpolator2D::buildMap(int n) {
    Geometry& g = m_geometry;
    // Set first so that each early return below leaves it in place. solveByMap then stops asking
    // for a map until the positions change.
    g.mapState = Geometry::kMapUnusable;
    if (g.route != Geometry::kLu && g.route != Geometry::kSvd) return;
    // A bordered system has its point rows after the term rows: 10 rows for 4 points give 6.
    // Otherwise row j is point j and the offset is 0.
    g.mapFirst = g.rows > n ? g.rows - n : 0;
    g.map.assign(static_cast<size_t>(g.cols) * n, 0.0);
    std::vector<double> b(static_cast<size_t>(g.rows), 0.0), s(static_cast<size_t>(g.cols), 0.0);
    for (int j = 0; j < n; ++j) {
        std::fill(b.begin(), b.end(), 0.0);
        b[static_cast<size_t>(g.mapFirst + j)] = 1.0;
        solveSystem(b, s);
        for (int k = 0; k < g.cols; ++k) {
            if (!std::isfinite(s[k])) return;
            // Stored by rows, so solveByMap reads the factors of one unknown contiguously.
            g.map[static_cast<size_t>(k) * n + j] = s[k];
        }
    }
    g.mapState = Geometry::kMapReady;
}

// s = map w; false (s untouched) when the system has no map or the product is not finite.
bool Interpolator2D::solveByMap(const double* w, int n, std::vector<double>& s) {
    Geometry& g = m_geometry;
    if (g.mapState == Geometry::kMapNotBuilt) buildMap(n);
    if (g.mapState != Geometry::kMapReady) return false;
    bool finite = true;
    // The solution is linear in the right-hand side, whose other entries are zero, so it is the
    // sum of the map's columns weighted by the values. That is why n columns are enough.
    for (int k = 0; k < g.cols; ++k) {
        const double* row = g.map.data() + static_cast<size_t>(k) * n;
        double sum = 0;
        for (int j = 0; j < n; ++j) sum += row[j] * w[j];
        s[k] = sum;
        finite = finite && std::isfinite(sum);
    }
    return finite;
}

void Interpolator2D::fitGeneral(const double* w, int n, bool byMap) {
    const bool bordered = n < kTerms;
    const int cols = m_geometry.cols;
    // Sized before solving because both solvers write into it by index.
    m_sol.assign(static_cast<size_t>(cols), 0.0);
    if (!byMap || !solveByMap(w, n, m_sol)) {
        m_b.assign(static_cast<size_t>(m_geometry.rows), 0.0);
        // In a bordered system the term rows stay zero and the values start after them: with four
        // points w[0] goes to row 6.
        for (int j = 0; j < n; ++j) m_b[bordered ? kTerms + j : j] = w[j];
        solveSystem(m_b, m_sol);
    }

    // Holds the whole solution: six entries for a least-squares or square fit, n + 6 for a
    // bordered one, whose multipliers are also copied to m_lambda.
    double* coef = m_coef.reset(cols, 1, false);
    for (int k = 0; k < cols; ++k) coef[k] = m_sol[k];
    if (bordered) {
        double* lambda = m_lambda.reset(n, 1, false);
        for (int k = 0; k < n; ++k) lambda[k] = m_sol[kTerms + k];
    } else {
        m_lambda.reset(0, 1, false);
    }
}

void Interpolator2D::fitAlongLine(const double* w, int n, bool byMap) {
    const bool bordered = n < kLineTerms;
    const double alpha = m_geometry.alpha, beta = m_geometry.beta;
    m_sol.assign(static_cast<size_t>(m_geometry.cols), 0.0);
    if (!byMap || !solveByMap(w, n, m_sol)) {
        m_b.assign(static_cast<size_t>(m_geometry.rows), 0.0);
        for (int j = 0; j < n; ++j) m_b[bordered ? kLineTerms + j : j] = w[j];
        solveSystem(m_b, m_sol);
    }

    const double* s = m_sol.data();
    const int multipliers = bordered ? n : 0;
    double* coef = m_coef.reset(kTerms + multipliers, 1, false);
    // Expands s0 t^2 + s1 t + s2 with t = alpha u + beta v into the six general terms, so
    // evaluation needs no special case. With alpha = beta = sqrt(1/2), s0 = 2 gives 1, 2, 1 for
    // u^2, uv, v^2.
    coef[0] = s[0] * alpha * alpha;
    coef[1] = 2.0 * s[0] * alpha * beta;
    coef[2] = s[0] * beta * beta;
    coef[3] = s[1] * alpha;
    coef[4] = s[1] * beta;
    coef[5] = s[2];
    double* lambda = m_lambda.reset(multipliers, 1, false);
    for (int k = 0; k < multipliers; ++k) coef[kTerms + k] = lambda[k] = s[kLineTerms + k];
}

void Interpolator2D::update(const ndarray<double>& x, const ndarray<double>& y, const ndarray<double>& z) {
    // Only the size of x is passed on, so y and z must match it before the pointer version reads
    // them.
    GNSS_ASSERT(x.size() == y.size() && x.size() == z.size(), "x.size() == y.size() && x.size() == z.size()");
    const std::vector<double> vx = elements(x), vy = elements(y), vz = elements(z);
    update(vx.data(), vy.data(), vz.data(), x.size());
}

double Interpolator2D::bilinear(double x, double y) const {
    // The query goes through the same normalisation as the fitted points, and the last step undoes
    // that of the values.
    const double u = (x - m_mean[0]) * m_scale[0];
    const double v = (y - m_mean[1]) * m_scale[1];
    const double s =
        m_coef[0] * u * u + m_coef[1] * u * v + m_coef[2] * v * v + m_coef[3] * u + m_coef[4] * v + m_coef[5];
    return s / m_scale[2] + m_mean[2];
}

void Interpolator2D::surface(double coef[6], double mean[3], double scale[3]) const {
    // Multipliers after the sixth entry are left out, since evaluation does not need them. The
    // copy stays usable after this object is fitted to other data.
    for (int c = 0; c < kTerms; ++c) coef[c] = m_coef[c];
    for (int j = 0; j < 3; ++j) {
        mean[j] = m_mean[j];
        scale[j] = m_scale[j];
    }
}

double Interpolator2D::bilinear(const double coef[6], const double mean[3], const double scale[3], double x,
                                double y) {
    const double u = (x - mean[0]) * scale[0];
    const double v = (y - mean[1]) * scale[1];
    const double s =
        coef[0] * u * u + coef[1] * u * v + coef[2] * v * v + coef[3] * u + coef[4] * v + coef[5];
    return s / scale[2] + mean[2];
}

void Interpolator2D::bilinear(const double* xi, const double* yi, int m, double* out) const {
    for (int i = 0; i < m; ++i) out[i] = bilinear(xi[i], yi[i]);
}

ndarray<double> Interpolator2D::bilinear(const ndarray<double>& xi, const ndarray<double>& yi) const {
    GNSS_ASSERT(xi.size() == yi.size(), "x.size() == y.size()");
    ndarray<double> out;
    out.reset(xi);
    for (int k = 0; k < xi.size(); ++k) out[k] = bilinear(xi[k], yi[k]);
    return out;
}

double Interpolator2D::bilinear(const double* x, const double* y, const double* z, int n, double xi,
                                double yi) {
    // The fit replaces the object's state, so later calls that take just a position evaluate this
    // surface.
    update(x, y, z, n);
    return bilinear(xi, yi);
}

double Interpolator2D::bilinear(const ndarray<double>& x, const ndarray<double>& y, const ndarray<double>& z,
                                double xi, double yi) {
    update(x, y, z);
    return bilinear(xi, yi);
}

void Interpolator2D::bilinear(const double* x, const double* y, const double* z, int n, const double* xi,
                              const double* yi, int m, double* out) {
    update(x, y, z, n);
    bilinear(xi, yi, m, out);
}

ndarray<double> Interpolator2D::bilinear(const ndarray<double>& x, const ndarray<double>& y,
                                         const ndarray<double>& z, const ndarray<double>& xi,
                                         const ndarray<double>& yi) {
    update(x, y, z);
    return bilinear(xi, yi);
}

double Interpolator2D::idw(const double* x, const double* y, const double* z, int n, double xi, double yi,
                           double power) {
    if (n <= 0) return kAbsent;
    double sumWeights = 0, sumValues = 0;
    for (int i = 0; i < n; ++i) {
        double d = std::sqrt((x[i] - xi) * (x[i] - xi) + (y[i] - yi) * (y[i] - yi));
        // Returning here avoids a division by zero. When several points share the position, the
        // first in the array decides.
        if (d <= kCoincident) return z[i];
        if (power != 1.0) d = std::pow(d, power);
        // Distances 1 and 2 with power 2 weigh 1 and 0.25, so values 10 and 20 give (10 + 5) /
        // 1.25 = 12.
        const double w = 1.0 / d;
        sumValues += w * z[i];
        sumWeights += w;
    }
    return sumValues / sumWeights;
}

void Interpolator2D::idw(const double* x, const double* y, const double* z, int n, const double* xi,
                         const double* yi, int m, double* out, double power) {
    for (int i = 0; i < m; ++i) out[i] = idw(x, y, z, n, xi[i], yi[i], power);
}

double Interpolator2D::idw(const ndarray<double>& x, const ndarray<double>& y, const ndarray<double>& z,
                           double xi, double yi, double power) {
    const int m = x.size();
    GNSS_ASSERT(m == y.size() && m == z.size(), "m == y.size() && m == z.size()");
    const std::vector<double> vx = elements(x), vy = elements(y), vz = elements(z);
    return idw(vx.data(), vy.data(), vz.data(), m, xi, yi, power);
}

ndarray<double> Interpolator2D::idw(const ndarray<double>& x, const ndarray<double>& y,
                                    const ndarray<double>& z, const ndarray<double>& xi,
                                    const ndarray<double>& yi, double power) {
    // Here m counts the data points and n the queries, the reverse of the pointer overload.
    const int m = x.size();
    GNSS_ASSERT(m == y.size() && m == z.size(), "m == y.size() && m == z.size()");
    const int n = xi.size();
    GNSS_ASSERT(n == yi.size(), "n == yi.size()");
    // Copied once before the loop, so the queries share the same arrays.
    const std::vector<double> vx = elements(x), vy = elements(y), vz = elements(z);
    ndarray<double> out;
    // The result is an n x 1 column whatever the shape of xi.
    double* o = out.reset(n, 1, false);
    for (int i = 0; i < n; ++i) o[i] = idw(vx.data(), vy.data(), vz.data(), m, xi[i], yi[i], power);
    return out;
}

}  // namespace pnt::v2
