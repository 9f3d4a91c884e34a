// Weighted least-squares code single-point solution of the geometry solver, with its observable
// combination, elevation/azimuth and weighting helpers.
#include <cmath>
#include <iostream>
#include <sstream>
#include <vector>

#include "engine/satellite_orbit.h"
#include "engine/single_point_positioning.h"
#include "engine/spp_solver.h"
#include "gnss/atmosphere.h"
#include "gnss/geodesy.h"
#include "gnss/satellite_states.h"
#include "numeric/la.h"
#include "numeric/matrix_products.h"
#include "numeric/ndarray.h"

namespace pnt::v2 {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kDegToRad = 3.141592653589793 / 180.0;
constexpr double kRadToDeg = 180.0 / 3.141592653589793;
constexpr double kIfFirst = 2.5457277801631593;    // ionosphere-free factor of the first frequency
constexpr double kIfSecond = 1.5457277801631593;   // ionosphere-free factor of the second frequency
constexpr double kGammaL1L2 = 1.6469444444444448;  // (f1/f2)^2
constexpr double kNanoseconds = 1e-09;             // s/ns
constexpr double kSettledStep = 1e-2;              // m, a step with the models on that ends the iteration

// The weight 1/sigma^2 of a code observation that the solution uses, from the sine s of its
// elevation: 0.3 m / s below 30 deg, 0.3 m / sqrt(s) from there up.
double codeWeight(double s) {
    constexpr double kInverseVariance = 1.0 / (0.3 * 0.3);  // 1/m^2
    return (s < 0.5 ? s * s : s) * kInverseVariance;
}

// The axes of elevazpsr at one receiver position, worked out once for every satellite seen from
// it: east, north and up at the geodetic latitude and longitude llh, up along the ellipsoid normal
// (the troposphere mappings, weights and masks all take the elevation above the local horizon).
class LosFrame {
  public:
    // llh: the geodetic latitude and longitude of rcv; with longitudeOfRcv its longitude's sine and
    // cosine are taken as the quotients of rcv's coordinates instead (off the polar axis), which
    // needs llh[1] to be rcv's own longitude.
    LosFrame(const double rcv[3], const double llh[2], bool longitudeOfRcv = false) {
        const double sp = std::sin(llh[0]), cp = std::cos(llh[0]);
        const double p = longitudeOfRcv ? std::hypot(rcv[0], rcv[1]) : 0.0;
        const bool quotients = p > 0 && std::isfinite(p);
        const double sl = quotients ? rcv[1] / p : std::sin(llh[1]);
        const double cl = quotients ? rcv[0] / p : std::cos(llh[1]);
        m_east[0] = -sl;
        m_east[1] = cl;
        m_east[2] = 0;
        m_north[0] = -sp * cl;
        m_north[1] = -sp * sl;
        m_north[2] = cp;
        // no frame at the earth's centre: every elevation there is absent
        const double r = std::sqrt(rcv[0] * rcv[0] + rcv[1] * rcv[1] + rcv[2] * rcv[2]);
        const bool placed = r > 1e-6;
        m_up[0] = placed ? cp * cl : kAbsent;
        m_up[1] = placed ? cp * sl : kAbsent;
        m_up[2] = placed ? sp : kAbsent;
    }

    // Elevation and azimuth (rad) of the unit line of sight los.
    void elevaz(const double los[3], double* el, double* az) const {
        *el = elevation(los);
        *az = azimuth(los);
    }
    double elevation(const double los[3]) const { return std::asin(sineOfElevation(los)); }
    double sineOfElevation(const double los[3]) const { return dot(los, m_up); }
    double azimuth(const double los[3]) const { return std::atan2(dot(los, m_east), dot(los, m_north)); }

  private:
    static double dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

    double m_east[3];
    double m_north[3];
    double m_up[3];
};

// N (m x m) = H' diag(w) H and rhs (m) = H' wv for H of rows x m, each element summed over the
// rows in their order (as matquadd and matmultn do), the rows taken in the outer loop so that the
// sums of all elements advance together.
void normalEquations(const double* H, int rows, int m, const double* w, const double* wv, double* N,
                     double* rhs) {
    if (m == 4) {
        // position and clock only: the sums held in registers
        // (the upper triangle, mirrored after)
        double n00 = 0, n01 = 0, n02 = 0, n03 = 0, n11 = 0, n12 = 0, n13 = 0, n22 = 0, n23 = 0, n33 = 0;
        double r4[4] = {};
        for (int k = 0; k < rows; ++k) {
            const double* h = H + k * 4;
            const double a0 = h[0] * w[k], a1 = h[1] * w[k], a2 = h[2] * w[k], a3 = h[3] * w[k];
            n00 += a0 * h[0];
            n01 += a0 * h[1];
            n02 += a0 * h[2];
            n03 += a0 * h[3];
            n11 += a1 * h[1];
            n12 += a1 * h[2];
            n13 += a1 * h[3];
            n22 += a2 * h[2];
            n23 += a2 * h[3];
            n33 += a3 * h[3];
            for (int i = 0; i < 4; ++i) r4[i] += h[i] * wv[k];
        }
        const double n4[16] = {n00, n01, n02, n03, n01, n11, n12, n13,
                               n02, n12, n22, n23, n03, n13, n23, n33};
        for (int i = 0; i < 16; ++i) N[i] = n4[i];
        for (int i = 0; i < 4; ++i) rhs[i] = r4[i];
        return;
    }
    for (int i = 0; i < m * m; ++i) N[i] = 0.0;
    for (int i = 0; i < m; ++i) rhs[i] = 0.0;
    for (int k = 0; k < rows; ++k) {
        const double* h = H + k * m;
        for (int i = 0; i < m; ++i) {
            const double hw = h[i] * w[k];
            double* n = N + i * m;
            for (int j = 0; j < m; ++j) n[j] += hw * h[j];
        }
        for (int i = 0; i < m; ++i) rhs[i] += h[i] * wv[k];
    }
}

bool finite(const double* a, int n) {
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(a[i])) return false;
    }
    return true;
}

// x = A^-1 b for the symmetric positive definite 4 x 4 normal matrix of the position and clock
// by its Cholesky factor; anything else through la::lstsq.
void solve4(const double* A, const double* b, double* x) {
    double L[16], y[4];
    if (la::chol(A, 4, L, false)) {
        la::backsubchol(L, b, 4, x, 1, y);
        if (finite(x, 4)) return;
    }
    la::lstsq(A, 4, 4, b, x, 1, 'l', 0.0);
}

// X = A^-1 of a symmetric positive definite 4 x 4 matrix by its Cholesky factor; anything else
// through la::inv. False where no inverse is found.
bool inverse4(double* A, double* X) {
    constexpr double kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    double L[16], y[4];
    if (la::chol(A, 4, L, false)) {
        la::backsubchol(L, kIdentity, 4, X, 4, y);
        if (finite(X, 16)) return true;
    }
    return la::inv(A, 4, X, 'd');
}

}  // namespace

void PNTSPPSolver::combination(int n, const int* prns, double* C1, const double* P2, const double* P1,
                               const double* dcb, double* out) {
    double* target = out != nullptr ? out : C1;
    if (m_obsMode == 3 && P1 == nullptr) {
        std::cout << "PNTSPPSolver::combination: PRangeP1 is null\n" << std::flush;
        m_obsMode = 1;
        return;
    }
    if ((m_obsMode == 2 || m_obsMode == 3) && P2 == nullptr) return;  // nothing to combine with
    if (m_obsMode == 2) {
        for (int i = 0; i < n; ++i) {
            if (dcb != nullptr && validPrn(prns[i])) C1[i] += dcb[prns[i] - 1] * kNanoseconds * kLightSpeed;
            target[i] = C1[i] * kIfFirst - P2[i] * kIfSecond;
        }
    } else if (m_obsMode == 3) {
        for (int i = 0; i < n; ++i) target[i] = P1[i] * kIfFirst - P2[i] * kIfSecond;
    }
}

void PNTSPPSolver::elevazpsr(const double rcv[3], const double los[3], double* el, double* az) {
    double llh[3];
    xyz2llh(rcv, llh, LLH_FERRARI, 20);
    elevazpsr(rcv, llh, los, el, az);
}

void PNTSPPSolver::elevazpsr(const double rcv[3], const double llh[2], const double los[3], double* el,
                             double* az) {
    LosFrame(rcv, llh).elevaz(los, el, az);
}

double PNTSPPSolver::weightmodel(double a, double b, double elevation, int type, double threshold) {
    const double s = std::sin(elevation * kDegToRad);
    double sigma = 0;
    switch (type) {
        case 1:
            sigma = a + b * std::cos(elevation * kDegToRad);
            break;
        case 2:
            sigma = a + b / s;
            break;
        case 3:
            sigma = elevation > threshold ? a + b / std::sqrt(s) : a + b / s;
            break;
        default:
            return 1.0;
    }
    return 1.0 / (sigma * sigma);
}

void PNTSPPSolver::weightmodel(double a, double b, const double* elevation, int n, double* w, int type,
                               double threshold) {
    if (type < 1 || type > 3) return;
    for (int i = 0; i < n; ++i) w[i] = weightmodel(a, b, elevation[i], type, threshold);
}

void PNTSPPSolver::weightmodel(double a, double b, const int* prns, const double* elevation, int n, double* w,
                               int type, double threshold) {
    if (type < 1 || type > 3) return;
    for (int i = 0; i < n; ++i) {
        if (!validPrn(prns[i])) {
            w[i] = kAbsent;
            continue;
        }
        const double e = elevation[prns[i] - 1];
        if (type == 3) {
            const double s = std::sin(e * kDegToRad);
            const double sigma = e >= threshold ? a + b / std::sqrt(s) : a + b / s;
            w[i] = 1.0 / (sigma * sigma);
        } else {
            w[i] = weightmodel(a, b, e, type, threshold);
        }
    }
}

template <typename T>
void PNTSPPSolver::calculateSPPSolution(const double pos0[3], int n, int* prns, double* C1, double* P2,
                                        double* P1, const T& ephemerides, const double* ion,
                                        const double* dcb) {
    const double t = m_time.tow;
    if (n > MAXGPS) n = MAXGPS;
    if (n < 0) n = 0;

    combination(n, prns, C1, P2, nullptr, dcb, nullptr);
    const int mode = m_obsMode;
    const bool dual = mode == 4;
    double* obs = dual ? P1 : C1;
    if (obs == nullptr || ((dual || mode == 2) && P2 == nullptr) || (mode == 1 && ion == nullptr)) {
        // the mode's observables or the ionosphere coefficients it needs are missing
        failSolution(t);
        return;
    }

    double rec[MAXSAT * kNavRecord];
    double tau[MAXSAT];
    calculateNav(n, m_time.week, t, prns, obs, ephemerides, rec, tau, m_codeKeplerStart);

    n = keepHealthyRecords(n, rec, prns, tau, obs, dual ? P2 : nullptr);
    m_results.nsv = n;

    double clockTerm[MAXSAT];
    for (int k = 0; k < n; ++k) {
        const double* r = rec + kNavRecord * k;
        const int p = prns[k] - 1;
        m_results.prn[k] = prns[k];
        m_results.iode[p] = r[10];
        m_extra.tau[k] = tau[k];
        m_results.satclk[p] = r[7] * kLightSpeed;
        const bool noTgd = mode == 2 || mode == 3 || mode == 5;
        clockTerm[k] = noTgd ? r[7] * kLightSpeed : (r[7] - r[8]) * kLightSpeed;
    }

    const int m = dual ? n + 4 : 4;
    const int rows = dual ? 2 * n : n;
    if (n <= 3) {
        failSolution(t);
        return;
    }

    // at most 4 + 32 unknowns and 2 x 32 observations
    constexpr int kMaxUnknowns = 4 + MAXSAT, kMaxRows = 2 * MAXSAT;
    double x[kMaxUnknowns], dx[kMaxUnknowns], H[kMaxRows * kMaxUnknowns], v[kMaxRows], w[kMaxRows];
    double N[kMaxUnknowns * kMaxUnknowns], rhs[kMaxUnknowns], wv[kMaxRows];
    for (int j = 0; j < m; ++j) {
        x[j] = 0.0;
        dx[j] = 10000.0;
    }
    for (int j = 0; j < 3; ++j) x[j] = pos0[j];
    double trop[MAXSAT] = {}, iono[MAXSAT] = {};
    auto norm = [](const double* a, int len) {
        double s = 0;
        for (int i = 0; i < len; ++i) s += a[i] * a[i];
        return std::sqrt(s);
    };

    for (int k = 0; k < n; ++k) {
        const double* r = rec + kNavRecord * k;
        for (int j = 0; j < 3; ++j) {
            m_extra.satPos[k][j] = r[1 + j];
            m_extra.satVel[k][j] = r[4 + j];
        }
    }

    // The elevations and azimuths are kept from the last iteration only; they are worked out after
    // it from its lines of sight and axes, except where the models need them on the way.
    double lastLos[MAXSAT][3];
    double llh[3];
    xyz2llh(x, llh, LLH_FERRARI, 20);
    LosFrame frame(x, llh, true);
    bool converged = false;
    for (int iter = 0; iter < 500; ++iter) {
        if (!(norm(dx, m) > 1e-6)) break;
        const bool models = norm(dx, 4) < 100.0;
        if (iter > 0) {
            xyz2llh(x, llh, LLH_FERRARI, 20);
            frame = LosFrame(x, llh, true);
        }
        TroposphereSite tropoSite;
        if (models) tropoSite = m_troposphere.site(m_time.mjd, llh, m_time.doy);
        for (int k = 0; k < n; ++k) {
            const double* r = rec + kNavRecord * k;
            double range = 0, los[3];
            const double rate = sagnacRangeRate(r + 1, r + 4, x, nullptr, &range, los);
            m_extra.range[k] = range;
            double* row = &H[k * m];
            for (int j = 0; j < m; ++j) row[j] = 0;
            row[0] = -los[0];
            row[1] = -los[1];
            row[2] = -los[2];
            row[3] = 1.0 - rate * kInvLightSpeed;

            // The weights and the UNB3m mapping take the sine of the elevation, which is the up
            // component of the line of sight; the angle itself only where a model needs it (the
            // elevations kept are those of the last iteration, worked out after it).
            const double sinEl = frame.sineOfElevation(los);
            const bool angle = models && (tropoSite.form != UNB3M || mode == 1);
            const double el = angle ? std::asin(sinEl) : 0.0;
            for (int j = 0; j < 3; ++j) lastLos[k][j] = los[j];

            if (models) {
                trop[k] = m_troposphere.process(tropoSite, el, sinEl);
                if (mode == 1) {
                    double az = frame.azimuth(los);
                    if (az < 0) az += kTwoPi;
                    iono[k] = klobuchar(llh[0], llh[1], el, az, t, ion, ion + 4);
                } else if (dual) {
                    iono[k] = x[4 + k];
                } else {
                    iono[k] = 0;
                }
            }
            v[k] = obs[k] - (range - clockTerm[k] + x[3] + trop[k] + iono[k]);
            w[k] = codeWeight(sinEl);
            if (dual) {
                double* row2 = &H[(n + k) * m];
                for (int j = 0; j < m; ++j) row2[j] = j < 4 ? row[j] : 0.0;
                row[4 + k] = 1.0;
                row2[4 + k] = kGammaL1L2;
                v[n + k] = P2[k] - (range - clockTerm[k] + x[3] + trop[k] + kGammaL1L2 * iono[k]);
                w[n + k] = w[k];  // the second frequency is weighted like the first
            }
        }

        double wsum = 0;
        for (int i = 0; i < rows; ++i) wsum += w[i];
        if (wsum == 0) {
            for (int i = 0; i < rows; ++i) wv[i] = v[i];
            matquad(H, rows, m, N);
            matmultn(H, rows, m, wv, rows, 1, rhs);
        } else {
            for (int i = 0; i < rows; ++i) wv[i] = w[i] * v[i];
            normalEquations(H, rows, m, w, wv, N, rhs);
        }
        if (m == 4) {
            solve4(N, rhs, dx);
        } else {
            la::lstsq(N, m, m, rhs, dx, 1, 'l', 0.0);
        }
        for (int j = 0; j < m; ++j) x[j] += dx[j];
        const double step = norm(dx, m);
        converged = !(step > 1e-6) && !std::isnan(step);
        if (models && step < kSettledStep) {
            // A step this short with the models on leaves a next one below a micrometre (the
            // models change by about 1e-4 of a metre's move, the geometry by far less): settled.
            converged = true;
            break;
        }
    }

    for (int k = 0; k < n; ++k) {
        double az = frame.azimuth(lastLos[k]);
        if (az < 0) az += kTwoPi;
        m_results.azimuth[prns[k] - 1] = az * kRadToDeg;
        m_extra.sinElevation[k] = frame.sineOfElevation(lastLos[k]);
        m_results.elevation[prns[k] - 1] = std::asin(m_extra.sinElevation[k]) * kRadToDeg;  // signed
    }

    bool finite = true;
    for (int j = 0; j < 4; ++j) finite = finite && std::isfinite(x[j]);
    if (!converged || !finite) {
        // no convergence or a NaN solution is a failed solution, never a position
        failSolution(t);
        return;
    }

    // precision figures from the first n rows and four columns of the last design matrix
    double G[MAXSAT * 4];
    for (int k = 0; k < n; ++k) {
        for (int j = 0; j < 4; ++j) G[k * 4 + j] = H[k * m + j];
    }
    m_satCount = n;
    m_satTime = t;
    for (int j = 0; j < 4; ++j) m_solution[j] = x[j];
    codeSolutionFigures(G, n, w, x, m_solution + 4);
}

void codeSolutionFigures(const double* G, int n, const double* w, const double pos[3], double* figures) {
    // G'G and G'WG together, the sums of the upper triangles held in registers
    double a[10] = {}, b[10] = {};
    for (int k = 0; k < n; ++k) {
        const double* g = G + 4 * k;
        const double g0 = g[0], g1 = g[1], g2 = g[2], g3 = g[3];
        const double v0 = g0 * w[k], v1 = g1 * w[k], v2 = g2 * w[k], v3 = g3 * w[k];
        a[0] += g0 * g0;
        a[1] += g0 * g1;
        a[2] += g0 * g2;
        a[3] += g0 * g3;
        a[4] += g1 * g1;
        a[5] += g1 * g2;
        a[6] += g1 * g3;
        a[7] += g2 * g2;
        a[8] += g2 * g3;
        a[9] += g3 * g3;
        b[0] += v0 * g0;
        b[1] += v0 * g1;
        b[2] += v0 * g2;
        b[3] += v0 * g3;
        b[4] += v1 * g1;
        b[5] += v1 * g2;
        b[6] += v1 * g3;
        b[7] += v2 * g2;
        b[8] += v2 * g3;
        b[9] += v3 * g3;
    }
    double GtG[16], GtWG[16];
    constexpr int kUpper[16] = {0, 1, 2, 3, 1, 4, 5, 6, 2, 5, 7, 8, 3, 6, 8, 9};  // element to its sum
    for (int e = 0; e < 16; ++e) {
        GtG[e] = a[kUpper[e]];
        GtWG[e] = b[kUpper[e]];
    }
    double Q[16], P[16];
    const bool okQ = inverse4(GtG, Q);
    const bool okP = inverse4(GtWG, P);
    for (int j = 0; j < 16; ++j) {
        if (!okQ) Q[j] = kAbsent;
        if (!okP) P[j] = kAbsent;
    }
    double Penu[9];
    positionBlockEnu(pos, P, Penu);
    figures[0] = std::sqrt(Q[0] + Q[5] + Q[10]);
    figures[1] = std::sqrt(Q[15]);
    figures[2] = std::sqrt(Q[0] + Q[5] + Q[10] + Q[15]);
    figures[3] = std::sqrt(Penu[0] + Penu[4]);
    figures[4] = std::sqrt(Penu[8]);
    figures[5] = std::sqrt(P[0]);
    figures[6] = std::sqrt(P[5]);
    figures[7] = std::sqrt(P[10]);
    figures[8] = std::sqrt(P[15]);
    figures[9] = std::sqrt(Penu[0]);
    figures[10] = std::sqrt(Penu[4]);
    figures[11] = std::sqrt(Penu[8]);
}

template void PNTSPPSolver::calculateSPPSolution<_gnss_ephemeris>(const double*, int, int*, double*, double*,
                                                                  double*, const _gnss_ephemeris&,
                                                                  const double*, const double*);
template void PNTSPPSolver::calculateSPPSolution<ndarray<double>>(const double*, int, int*, double*, double*,
                                                                  double*, const ndarray<double>&,
                                                                  const double*, const double*);

}  // namespace pnt::v2
