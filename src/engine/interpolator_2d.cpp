// Normalised quadratic surface fit (bordered minimum-curvature system below six points, least
// squares from six on), its degenerate forms, and inverse-distance weighting.
#include "engine/interpolator_2d.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>
#include <vector>

#include "gnss/gnssdef.h"
#include "numeric/assertion.h"
#include "numeric/la.h"

namespace pnt::v2 {

namespace {

constexpr double kCoincident = 2.2204e-16;  // distance at which idw takes a point's value as it is
constexpr double kCollinear = 1e-9;         // 1 - |correlation of u and v| below which points form a line
constexpr int kTerms = 6;                   // u^2, uv, v^2, u, v, 1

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
    double q = 0;
    for (int i = 0; i < n; ++i) q += (a[i] - *mean) * (a[i] - *mean);
    *sd = n > 1 ? std::sqrt(q / (n - 1)) : 0.0;
}

// Solves H s = b: a square H by the square route, a tall one by least squares (SVD). A singular
// square system is solved by SVD as well, which gives its minimum-norm solution. Without a finite
// solution s is NaN (the caller reports it).
void solve(const std::vector<double>& H, int rows, int cols, const std::vector<double>& b,
           std::vector<double>& s) {
    if (la::mldivide(H.data(), rows, cols, b.data(), s.data(), 1, rows == cols ? 'l' : 's')) return;
    if (rows == cols && la::mldivide(H.data(), rows, cols, b.data(), s.data(), 1, 's')) return;
    std::fill(s.begin(), s.end(), kAbsent);
}

std::vector<double> elements(const ndarray<double>& a) {
    std::vector<double> v(static_cast<size_t>(a.size()));
    for (int k = 0; k < a.size(); ++k) v[k] = a[k];
    return v;
}

}  // namespace

void Interpolator2D::setConstant(int n) {
    m_coef.reset(kTerms, 1, false);
    m_lambda.reset(0, 1, false);
    m_residuals.reset(n, 1, false);
}

void Interpolator2D::update(const double* x, const double* y, const double* z, int n) {
    if (n <= 0) {
        // Nothing to fit: the surface evaluates to NaN everywhere.
        m_mean[0] = m_mean[1] = m_mean[2] = kAbsent;
        m_scale[0] = m_scale[1] = 0;
        m_scale[2] = 1;
        setConstant(0);
        return;
    }

    double sd[3];
    meanAndSpread(x, n, &m_mean[0], &sd[0]);
    meanAndSpread(y, n, &m_mean[1], &sd[1]);
    meanAndSpread(z, n, &m_mean[2], &sd[2]);
    const bool xFlat = allEqual(x, n);
    const bool yFlat = allEqual(y, n);
    if (xFlat) m_mean[0] = x[0];
    if (yFlat) m_mean[1] = y[0];
    m_scale[0] = xFlat ? 0.0 : 1.0 / sd[0];
    m_scale[1] = yFlat ? 0.0 : 1.0 / sd[1];

    if (allEqual(z, n)) {
        // One common value (one point included): the surface is that value.
        m_mean[2] = z[0];
        m_scale[2] = 1;
        setConstant(n);
        return;
    }
    m_scale[2] = 1.0 / sd[2];

    std::vector<double> u(n), v(n), w(n);
    for (int i = 0; i < n; ++i) {
        u[i] = (x[i] - m_mean[0]) * m_scale[0];
        v[i] = (y[i] - m_mean[1]) * m_scale[1];
        w[i] = (z[i] - m_mean[2]) * m_scale[2];
    }

    if (xFlat && yFlat) {
        // Every point at one position with different values: their mean.
        setConstant(n);
        for (int i = 0; i < n; ++i) m_residuals[i] = z[i] - m_mean[2];
        return;
    }
    if (xFlat) {
        fitAlongLine(u.data(), v.data(), w.data(), n, 0.0, 1.0);
    } else if (yFlat) {
        fitAlongLine(u.data(), v.data(), w.data(), n, 1.0, 0.0);
    } else {
        double r = 0;
        for (int i = 0; i < n; ++i) r += u[i] * v[i];
        r /= (n - 1);
        if (n == 2 || 1.0 - std::fabs(r) <= kCollinear) {
            const double h = 1.0 / std::sqrt(2.0);
            fitAlongLine(u.data(), v.data(), w.data(), n, h, r < 0 ? -h : h);
        } else {
            fitGeneral(u.data(), v.data(), w.data(), n);
        }
    }

    bool finite = true;
    for (int k = 0; k < m_coef.size(); ++k) finite = finite && std::isfinite(m_coef[k]);
    if (!finite) {
        std::ostringstream msg;
        msg << "Interpolator2D::update:: ERROR: H matrix singular to machine precision\n";
        std::cerr << msg.str();
    }

    m_residuals.reset(n, 1, false);
    for (int i = 0; i < n; ++i) {
        const double a[kTerms] = {u[i] * u[i], u[i] * v[i], v[i] * v[i], u[i], v[i], 1.0};
        double fit = 0;
        for (int c = 0; c < kTerms; ++c) fit += a[c] * m_coef[c];
        m_residuals[i] = (w[i] - fit) / m_scale[2];
    }
}

void Interpolator2D::fitGeneral(const double* u, const double* v, const double* w, int n) {
    const bool bordered = n < kTerms;
    const int rows = bordered ? n + kTerms : n;
    const int cols = bordered ? n + kTerms : kTerms;
    std::vector<double> H(static_cast<size_t>(rows) * cols, 0.0), b(rows, 0.0), s(cols, 0.0);
    for (int j = 0; j < n; ++j) {
        const double a[kTerms] = {u[j] * u[j], u[j] * v[j], v[j] * v[j], u[j], v[j], 1.0};
        for (int c = 0; c < kTerms; ++c) {
            if (bordered) {
                H[static_cast<size_t>(c) * cols + kTerms + j] = a[c];
                H[static_cast<size_t>(kTerms + j) * cols + c] = a[c];
            } else {
                H[static_cast<size_t>(j) * cols + c] = a[c];
            }
        }
        b[bordered ? kTerms + j : j] = w[j];
    }
    if (bordered) H[0] = H[cols + 1] = H[2 * cols + 2] = 1.0;
    solve(H, rows, cols, b, s);

    double* coef = m_coef.reset(cols, 1, false);
    for (int k = 0; k < cols; ++k) coef[k] = s[k];
    if (bordered) {
        double* lambda = m_lambda.reset(n, 1, false);
        for (int k = 0; k < n; ++k) lambda[k] = s[kTerms + k];
    } else {
        m_lambda.reset(0, 1, false);
    }
}

void Interpolator2D::fitAlongLine(const double* u, const double* v, const double* w, int n, double alpha,
                                  double beta) {
    // Quadratic c2 t^2 + c1 t + c0 in the coordinate t = alpha u + beta v along the line, with the
    // smallest curvature through fewer than three points.
    constexpr int kLineTerms = 3;
    const bool bordered = n < kLineTerms;
    const int rows = bordered ? n + kLineTerms : n;
    const int cols = bordered ? n + kLineTerms : kLineTerms;
    std::vector<double> H(static_cast<size_t>(rows) * cols, 0.0), b(rows, 0.0), s(cols, 0.0);
    for (int j = 0; j < n; ++j) {
        const double t = alpha * u[j] + beta * v[j];
        const double a[kLineTerms] = {t * t, t, 1.0};
        for (int c = 0; c < kLineTerms; ++c) {
            if (bordered) {
                H[static_cast<size_t>(c) * cols + kLineTerms + j] = a[c];
                H[static_cast<size_t>(kLineTerms + j) * cols + c] = a[c];
            } else {
                H[static_cast<size_t>(j) * cols + c] = a[c];
            }
        }
        b[bordered ? kLineTerms + j : j] = w[j];
    }
    if (bordered) H[0] = 1.0;
    solve(H, rows, cols, b, s);

    const int multipliers = bordered ? n : 0;
    double* coef = m_coef.reset(kTerms + multipliers, 1, false);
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
    GNSS_ASSERT(x.size() == y.size() && x.size() == z.size(), "x.size() == y.size() && x.size() == z.size()");
    const std::vector<double> vx = elements(x), vy = elements(y), vz = elements(z);
    update(vx.data(), vy.data(), vz.data(), x.size());
}

double Interpolator2D::bilinear(double x, double y) const {
    const double u = (x - m_mean[0]) * m_scale[0];
    const double v = (y - m_mean[1]) * m_scale[1];
    const double s =
        m_coef[0] * u * u + m_coef[1] * u * v + m_coef[2] * v * v + m_coef[3] * u + m_coef[4] * v + m_coef[5];
    return s / m_scale[2] + m_mean[2];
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
        if (d <= kCoincident) return z[i];
        if (power != 1.0) d = std::pow(d, power);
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
    const int m = x.size();
    GNSS_ASSERT(m == y.size() && m == z.size(), "m == y.size() && m == z.size()");
    const int n = xi.size();
    GNSS_ASSERT(n == yi.size(), "n == yi.size()");
    const std::vector<double> vx = elements(x), vy = elements(y), vz = elements(z);
    ndarray<double> out;
    double* o = out.reset(n, 1, false);
    for (int i = 0; i < n; ++i) o[i] = idw(vx.data(), vy.data(), vz.data(), m, xi[i], yi[i], power);
    return out;
}

}  // namespace pnt::v2
