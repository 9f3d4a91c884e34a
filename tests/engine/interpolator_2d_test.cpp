// Reuse of the surface fit across satellites: an Interpolator2D kept over many fits (the factorised
// system of the last positions reused) and the grid and reference-station interpolators kept over
// many satellites and positions give the same bits as a straightforward fit solved afresh each time.
#include "engine/interpolator_2d.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/grid_interpolation.h"
#include "gnss/gnssdef.h"
#include "numeric/la.h"

namespace {

using pnt::v2::GridBasedInterpolator;
using pnt::v2::Interpolator2D;
using pnt::v2::ReferenceStationBasedInteroplator;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The bits of a value; every NaN counts as one (its sign and payload follow the order in which the
// optimiser arranges the operations that made it, which differs between builds).
uint64_t bitsOf(double v) {
    if (std::isnan(v)) v = std::numeric_limits<double>::quiet_NaN();
    uint64_t b = 0;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// ---------------------------------------------------------------- straightforward fit
// The normalised quadratic surface computed from scratch on every call: normalisation, line test,
// the (bordered) system built and handed to la::mldivide, 'l' then 's' for a square system and 's'
// for a tall one.
struct PlainSurface {
    double mean[3] = {0, 0, 0};
    double scale[3] = {0, 0, 0};
    std::vector<double> coef, lambda, residuals;

    static bool allEqual(const double* a, int n) {
        for (int i = 1; i < n; ++i)
            if (!(a[i] == a[0])) return false;
        return true;
    }
    static void meanAndSpread(const double* a, int n, double* m, double* sd) {
        double s = 0;
        for (int i = 0; i < n; ++i) s += a[i];
        *m = s / n;
        double q = 0;
        for (int i = 0; i < n; ++i) q += (a[i] - *m) * (a[i] - *m);
        *sd = n > 1 ? std::sqrt(q / (n - 1)) : 0.0;
    }
    static std::vector<double> solve(const std::vector<double>& H, int rows, int cols,
                                     const std::vector<double>& b) {
        std::vector<double> s(cols, 0.0);
        if (la::mldivide(H.data(), rows, cols, b.data(), s.data(), 1, rows == cols ? 'l' : 's')) return s;
        if (rows == cols && la::mldivide(H.data(), rows, cols, b.data(), s.data(), 1, 's')) return s;
        std::fill(s.begin(), s.end(), kAbsent);
        return s;
    }
    // Quadratic in t = alpha u + beta v (terms 3) or the full surface (terms 6).
    std::vector<double> system(const std::vector<double>& u, const std::vector<double>& v,
                               const std::vector<double>& w, int terms, double alpha, double beta) const {
        const int n = static_cast<int>(u.size());
        const bool bordered = n < terms;
        const int rows = bordered ? n + terms : n, cols = bordered ? n + terms : terms;
        std::vector<double> H(static_cast<size_t>(rows) * cols, 0.0), b(rows, 0.0);
        for (int j = 0; j < n; ++j) {
            const double t = alpha * u[j] + beta * v[j];
            const double full[6] = {u[j] * u[j], u[j] * v[j], v[j] * v[j], u[j], v[j], 1.0};
            const double line[3] = {t * t, t, 1.0};
            for (int c = 0; c < terms; ++c) {
                const double a = terms == 6 ? full[c] : line[c];
                if (bordered) {
                    H[static_cast<size_t>(c) * cols + terms + j] = a;
                    H[static_cast<size_t>(terms + j) * cols + c] = a;
                } else {
                    H[static_cast<size_t>(j) * cols + c] = a;
                }
            }
            b[bordered ? terms + j : j] = w[j];
        }
        if (bordered) {
            H[0] = 1.0;
            if (terms == 6) H[cols + 1] = H[2 * cols + 2] = 1.0;
        }
        return solve(H, rows, cols, b);
    }

    void fit(const double* x, const double* y, const double* z, int n) {
        coef.assign(6, 0.0);
        lambda.clear();
        residuals.assign(std::max(n, 0), 0.0);
        if (n <= 0) {
            mean[0] = mean[1] = mean[2] = kAbsent;
            scale[0] = scale[1] = 0;
            scale[2] = 1;
            return;
        }
        double sd[3];
        meanAndSpread(x, n, &mean[0], &sd[0]);
        meanAndSpread(y, n, &mean[1], &sd[1]);
        meanAndSpread(z, n, &mean[2], &sd[2]);
        const bool xFlat = allEqual(x, n), yFlat = allEqual(y, n);
        if (xFlat) mean[0] = x[0];
        if (yFlat) mean[1] = y[0];
        scale[0] = xFlat ? 0.0 : 1.0 / sd[0];
        scale[1] = yFlat ? 0.0 : 1.0 / sd[1];
        if (allEqual(z, n)) {
            mean[2] = z[0];
            scale[2] = 1;
            return;
        }
        scale[2] = 1.0 / sd[2];
        std::vector<double> u(n), v(n), w(n);
        for (int i = 0; i < n; ++i) {
            u[i] = (x[i] - mean[0]) * scale[0];
            v[i] = (y[i] - mean[1]) * scale[1];
            w[i] = (z[i] - mean[2]) * scale[2];
        }
        if (xFlat && yFlat) {
            for (int i = 0; i < n; ++i) residuals[i] = z[i] - mean[2];
            return;
        }
        double alpha = 0, beta = 0;
        bool line = true;
        if (xFlat) {
            beta = 1.0;
        } else if (yFlat) {
            alpha = 1.0;
        } else {
            double r = 0;
            for (int i = 0; i < n; ++i) r += u[i] * v[i];
            r /= (n - 1);
            line = n == 2 || 1.0 - std::fabs(r) <= 1e-9;
            const double h = 1.0 / std::sqrt(2.0);
            alpha = h;
            beta = r < 0 ? -h : h;
        }
        if (line) {
            const std::vector<double> s = system(u, v, w, 3, alpha, beta);
            coef = {s[0] * alpha * alpha, 2.0 * s[0] * alpha * beta,
                    s[0] * beta * beta,   s[1] * alpha,
                    s[1] * beta,          s[2]};
            for (size_t k = 3; k < s.size(); ++k) {
                coef.push_back(s[k]);
                lambda.push_back(s[k]);
            }
        } else {
            coef = system(u, v, w, 6, 0, 0);
            lambda.assign(coef.begin() + std::min<size_t>(6, coef.size()), coef.end());
        }
        for (int i = 0; i < n; ++i) {
            const double a[6] = {u[i] * u[i], u[i] * v[i], v[i] * v[i], u[i], v[i], 1.0};
            double f = 0;
            for (int c = 0; c < 6; ++c) f += a[c] * coef[c];
            residuals[i] = (w[i] - f) / scale[2];
        }
    }

    double value(double x, double y) const {
        const double u = (x - mean[0]) * scale[0], v = (y - mean[1]) * scale[1];
        const double s =
            coef[0] * u * u + coef[1] * u * v + coef[2] * v * v + coef[3] * u + coef[4] * v + coef[5];
        return s / scale[2] + mean[2];
    }
};

// Every number the fit leaves, bit for bit.
std::string differences(const Interpolator2D& a, const PlainSurface& b) {
    std::ostringstream d;
    for (int k = 0; k < 3; ++k) {
        if (bitsOf(a.m_mean[k]) != bitsOf(b.mean[k])) d << " mean[" << k << "]";
        if (bitsOf(a.m_scale[k]) != bitsOf(b.scale[k])) d << " scale[" << k << "]";
    }
    auto compare = [&d](const char* name, const ndarray<double>& x, const std::vector<double>& y) {
        if (x.size() != static_cast<int>(y.size())) {
            d << ' ' << name << " size " << x.size() << " vs " << y.size();
            return;
        }
        for (int k = 0; k < x.size(); ++k)
            if (bitsOf(x[k]) != bitsOf(y[k])) d << ' ' << name << '[' << k << "] " << x[k] << " vs " << y[k];
    };
    compare("coef", a.m_coef, b.coef);
    compare("lambda", a.m_lambda, b.lambda);
    compare("residuals", a.m_residuals, b.residuals);
    return d.str();
}

struct PointSet {
    std::string name;
    std::vector<double> x, y;
};

// Node sets of every shape a fit meets: lattice cells and their partial corners, caller lists,
// scattered stations, lines, single positions, repeated points and unusable coordinates.
std::vector<PointSet> pointSets(std::mt19937& rng) {
    std::vector<PointSet> sets;
    auto nodes = [](const std::string& name, const std::vector<int>& ids) {
        PointSet p{name, {}, {}};
        for (int id : ids) {
            p.x.push_back(trive_grids[id - 1][0]);
            p.y.push_back(trive_grids[id - 1][1]);
        }
        return p;
    };
    sets.push_back(nodes("cell", {19, 20, 24, 25}));
    sets.push_back(nodes("cell2", {8, 9, 13, 14}));
    sets.push_back(nodes("edgecell", {17, 18, 23, 29}));
    sets.push_back(nodes("threecorners", {5, 10, 11}));
    sets.push_back(nodes("row", {7, 8}));
    sets.push_back(nodes("column", {7, 12}));
    sets.push_back(nodes("diagonal", {7, 13}));
    sets.push_back(nodes("six", {2, 3, 8, 9, 13, 15}));
    sets.push_back(nodes("eight", {2, 3, 4, 8, 9, 13, 14, 19}));
    sets.push_back(nodes("ten", {2, 3, 4, 8, 9, 13, 14, 19, 20, 25}));
    sets.push_back(nodes("repeated", {7, 8, 7, 13}));
    sets.push_back(nodes("single", {9}));
    sets.push_back({"onelatitude", {36, 36, 36, 36}, {125, 126.5, 127, 129}});
    sets.push_back({"onelongitude", {34, 35, 35.5, 38}, {127, 127, 127, 127}});
    sets.push_back({"oneline", {34, 35, 36}, {125, 126, 127}});
    sets.push_back({"onelinefive", {34, 35, 36, 37, 38.5}, {129, 128, 127, 126, 124.5}});
    sets.push_back({"oneposition", {36, 36, 36}, {127, 127, 127}});
    sets.push_back({"nanposition", {35, kNaN, 36, 36}, {126, 127, 126, 127}});
    sets.push_back({"infposition", {35, 35, 36, kInf}, {126, 127, 126, 127}});
    // Square systems whose diagonal has one sign: solved by la::mldivide on every fit.
    sets.push_back({"threeonlatitude", {36, 36, 36}, {125, 128, 129}});
    sets.push_back({"sixonesign", {34, 38, 35, 37.5, 35.5, 36}, {125, 129, 125.5, 126, 128.5, 127}});
    sets.push_back({"nanpositionseven", {35, 36, 37, 35, 36, 37, kNaN}, {126, 126, 126, 127, 128, 129, 127}});
    sets.push_back({"signedzero", {0.0, 1.0, 0.0, 1.0}, {0.0, 0.0, 1.0, 1.0}});
    sets.push_back({"negativezero", {-0.0, 1.0, -0.0, 1.0}, {0.0, 0.0, 1.0, 1.0}});
    // Random node lists and scattered positions of every size up to thirteen.
    std::uniform_int_distribution<int> node(1, TRIVE_MAXGRID);
    std::uniform_real_distribution<double> lat(33.0, 39.0), lon(124.0, 132.0);
    for (int n = 2; n <= 13; ++n) {
        std::vector<int> ids(n);
        for (int& id : ids) id = node(rng);
        sets.push_back(nodes("list" + std::to_string(n), ids));
        PointSet p{"scattered" + std::to_string(n), {}, {}};
        for (int i = 0; i < n; ++i) {
            p.x.push_back(lat(rng));
            p.y.push_back(lon(rng));
        }
        sets.push_back(p);
    }
    return sets;
}

// Values of one satellite at n points: smooth fields, noise, equal values and unusable values.
std::vector<double> satelliteValues(int kind, int n, const PointSet& p, std::mt19937& rng) {
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    std::vector<double> z(n);
    for (int i = 0; i < n; ++i) {
        const double a = std::isfinite(p.x[i]) ? p.x[i] - 36 : 0,
                     b = std::isfinite(p.y[i]) ? p.y[i] - 127 : 0;
        switch (kind % 6) {
            case 0:
                z[i] = 3.0 + 0.05 * kind + 0.4 * a - 0.3 * b + 0.02 * a * b;
                break;
            case 1:
                z[i] = 12.0 * noise(rng);
                break;
            case 2:
                z[i] = 0.187;  // quantised wet delays: all equal
                break;
            case 3:
                z[i] = i == 0 ? kNaN : 1.0 + noise(rng);
                break;
            case 4:
                z[i] = i == n - 1 ? kInf : 1.0 + 1e-3 * noise(rng);
                break;
            default:
                z[i] = 1e6 * noise(rng) + 1e-9 * i;
                break;
        }
    }
    return z;
}

const std::string kSingular = "Interpolator2D::update:: ERROR: H matrix singular to machine precision\n";

// One straightforward fit of a satellite's values on a point set, with the positions to compare at.
struct FitCase {
    const PointSet& p;
    int n;  // nodes of p
    int sat, pass;
    const std::vector<double>& z;
    const PlainSurface& plain;
    const std::vector<std::array<double, 2>>& positions;
    bool finite() const {
        return std::all_of(plain.coef.begin(), plain.coef.end(), [](double c) { return std::isfinite(c); });
    }
};

// Every point set twice, interleaved with the others, so that a kept geometry is both reused and
// replaced; twelve satellites' values on each: check(FitCase) with their straightforward fit. The
// point sets, the forty positions and the values come from one seeded generator, in that order.
template <class Check>
void forEachFit(Check check) {
    std::mt19937 rng(20240611);
    const std::vector<PointSet> sets = pointSets(rng);
    std::uniform_real_distribution<double> lat(32.5, 39.5), lon(123.5, 132.5);
    std::vector<std::array<double, 2>> positions(40);
    for (auto& q : positions) q = {lat(rng), lon(rng)};
    for (int pass = 0; pass < 2; ++pass) {
        for (const PointSet& p : sets) {
            const int n = static_cast<int>(p.x.size());
            for (int sat = 0; sat < 12; ++sat) {
                const std::vector<double> z = satelliteValues(sat + pass, n, p, rng);
                PlainSurface plain;
                plain.fit(p.x.data(), p.y.data(), z.data(), n);
                check(FitCase{p, n, sat, pass, z, plain, positions});
                if (testing::Test::HasFatalFailure()) return;  // a failed ASSERT ends the test
            }
        }
    }
}

TEST(SurfaceReuse, ReusedFitMatchesAFreshStraightforwardFitBitForBit) {
    Interpolator2D reused;  // kept over every satellite and every point set
    int fits = 0, singular = 0;
    forEachFit([&](const FitCase& c) {
        const PointSet& p = c.p;
        const int sat = c.sat;
        Interpolator2D fresh;
        testing::internal::CaptureStderr();
        reused.update(p.x.data(), p.y.data(), c.z.data(), c.n);
        fresh.update(p.x.data(), p.y.data(), c.z.data(), c.n);
        const std::string err = testing::internal::GetCapturedStderr();

        const bool finite = c.finite();
        EXPECT_EQ(err, finite ? "" : kSingular + kSingular) << p.name << " satellite " << sat;
        singular += finite ? 0 : 1;
        EXPECT_EQ(differences(reused, c.plain), "") << p.name << " satellite " << sat << " pass " << c.pass;
        EXPECT_EQ(differences(fresh, c.plain), "") << p.name << " satellite " << sat << " (fresh)";
        for (const auto& q : c.positions) {
            EXPECT_EQ(bitsOf(reused.bilinear(q[0], q[1])), bitsOf(c.plain.value(q[0], q[1])))
                << p.name << " satellite " << sat << " at " << q[0] << " " << q[1];
        }
        ++fits;
    });
    EXPECT_GT(fits, 1000);
    EXPECT_GT(singular, 0);  // the unusable values reach the NaN route as well
}

// The fit by the values' linear map (kept over every satellite and point set) against the
// straightforward fit: the same normalisation, messages and NaN surfaces, and values that differ
// only by the rounding of the summation order, within 1e-10 of the values' spread (some 6e-12 at
// most over these sets, the scattered ones of up to thirteen points included).
TEST(SurfaceReuse, FitByValueMapAgreesWithTheStraightforwardFit) {
    Interpolator2D byMap;
    double worst = 0;
    int compared = 0;
    forEachFit([&](const FitCase& c) {
        const PointSet& p = c.p;
        const PlainSurface& plain = c.plain;
        const int sat = c.sat;
        testing::internal::CaptureStderr();
        byMap.updateByMap(p.x.data(), p.y.data(), c.z.data(), c.n);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, c.finite() ? "" : kSingular) << p.name << " satellite " << sat;
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(bitsOf(byMap.m_mean[k]), bitsOf(plain.mean[k])) << p.name;
            EXPECT_EQ(bitsOf(byMap.m_scale[k]), bitsOf(plain.scale[k])) << p.name;
        }
        ASSERT_EQ(byMap.m_coef.size(), static_cast<int>(plain.coef.size())) << p.name;
        double spread = 0;
        for (double v : c.z) spread = std::max(spread, std::isfinite(v) ? std::fabs(v - plain.mean[2]) : 0.0);
        for (const auto& q : c.positions) {
            const double a = byMap.bilinear(q[0], q[1]), b = plain.value(q[0], q[1]);
            if (!std::isfinite(b)) {
                EXPECT_EQ(std::isnan(a), std::isnan(b)) << p.name << " satellite " << sat;
                continue;
            }
            const double d = std::fabs(a - b) / std::max(spread, 1e-300);
            worst = std::max(worst, d);
            EXPECT_LE(d, 1e-10) << p.name << " satellite " << sat << " at " << q[0] << " " << q[1];
            ++compared;
        }
    });
    EXPECT_GT(compared, 20000);
    std::ostringstream largest;
    largest << worst;
    RecordProperty("largest_relative_difference", largest.str());
}

TEST(SurfaceReuse, NdarrayFormReusesTheSamePositions) {
    ndarray<double> x, y, z;
    x.reset(4, 1);
    y.reset(4, 1);
    z.reset(4, 1);
    const double lat[4] = {36, 36, 37, 37}, lon[4] = {127, 128, 127, 128};
    Interpolator2D reused;
    for (int sat = 0; sat < 5; ++sat) {
        for (int k = 0; k < 4; ++k) {
            x[k] = lat[k];
            y[k] = lon[k];
            z[k] = 2.0 + 0.1 * sat + 0.3 * k * k;
        }
        PlainSurface plain;
        const double zs[4] = {z[0], z[1], z[2], z[3]};
        plain.fit(lat, lon, zs, 4);
        EXPECT_EQ(bitsOf(reused.bilinear(x, y, z, 36.4, 127.7)), bitsOf(plain.value(36.4, 127.7)));
        EXPECT_EQ(differences(reused, plain), "") << "satellite " << sat;
    }
}

// A record whose satellites carry STEC at the nodes of a smooth field, some nodes missing (0.0)
// or unusable for some satellites.
std::vector<trive_ssr_t> satellites(std::mt19937& rng) {
    std::uniform_real_distribution<double> noise(-0.05, 0.05);
    std::uniform_int_distribution<int> node(1, TRIVE_MAXGRID);
    std::vector<trive_ssr_t> sats;
    for (int prn = 1; prn <= 32; ++prn) {
        trive_ssr_t s{};
        s.PRN = prn;
        s.sat = prn - 1;
        s.nstec = TRIVE_MAXGRID;
        for (int g = 0; g < TRIVE_MAXGRID; ++g) {
            s.stecGrid[g].gridId = static_cast<unsigned>(g + 1);
            s.stecGrid[g].stec =
                3.0 + 0.01 * prn + 0.05 * trive_grids[g][0] + 0.03 * trive_grids[g][1] + noise(rng);
        }
        if (prn % 4 == 1) s.stecGrid[node(rng) - 1].stec = 0.0;  // a node without a value
        if (prn % 8 == 2) {
            for (int k = 0; k < 3; ++k) s.stecGrid[node(rng) - 1].stec = 0.0;
        }
        if (prn == 7) s.stecGrid[node(rng) - 1].stec = kNaN;
        if (prn == 11) s.nstec = 20;  // only the first twenty nodes
        sats.push_back(s);
    }
    return sats;
}

TEST(SurfaceReuse, GridInterpolatorKeptOverSatellitesMatchesAFreshOne) {
    std::mt19937 rng(7);
    const std::vector<trive_ssr_t> sats = satellites(rng);
    const std::vector<std::vector<int>> lists = {
        {}, {2, 3, 8, 9, 13, 15}, {19, 20, 24, 25, 18, 23, 29, 30}, {7, 8}};
    GridBasedInterpolator kept;
    std::vector<uint64_t> keptBits, freshBits;
    int values = 0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (double lat = 32.8; lat <= 39.3; lat += 0.43) {
        for (double lon = 123.8; lon <= 132.3; lon += 0.47) {
            for (const auto& ids : lists) {
                for (const trive_ssr_t& s : sats) {
                    GridBasedInterpolator fresh;
                    const int n = static_cast<int>(ids.size());
                    const double a = ids.empty() ? kept.interpolate(s, lat, lon)
                                                 : kept.interpolate(s, lat, lon, ids.data(), n);
                    const double b = ids.empty() ? fresh.interpolate(s, lat, lon)
                                                 : fresh.interpolate(s, lat, lon, ids.data(), n);
                    keptBits.push_back(bitsOf(a));
                    freshBits.push_back(bitsOf(b));
                    values += std::isfinite(a) ? 1 : 0;
                }
            }
        }
    }
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(keptBits, freshBits);
    EXPECT_GT(values, 10000);
}

TEST(SurfaceReuse, GridInterpolatorValuesEqualTheStraightforwardFit) {
    // The lattice cell of 36.6 N 127.3 E for every satellite, a corner dropped for some: the kept
    // interpolator against the straightforward fit of the same nodes.
    std::mt19937 rng(11);
    const std::vector<trive_ssr_t> sats = satellites(rng);
    const int corners[4] = {GridBasedInterpolator::coord2grid(2, 2), GridBasedInterpolator::coord2grid(3, 2),
                            GridBasedInterpolator::coord2grid(2, 3), GridBasedInterpolator::coord2grid(3, 3)};
    GridBasedInterpolator kept;
    for (const trive_ssr_t& s : sats) {
        kept.fill(s);
        std::vector<double> x, y, z;
        for (int e : corners) {
            ASSERT_GE(e, 0);
            if (kept.m_values[e] == 0.0) continue;
            x.push_back(trive_grids[e][0]);
            y.push_back(trive_grids[e][1]);
            z.push_back(kept.m_values[e]);
        }
        ASSERT_GE(x.size(), 2u);
        PlainSurface plain;
        plain.fit(x.data(), y.data(), z.data(), static_cast<int>(x.size()));
        const double expected = plain.value(36.6, 127.3);
        EXPECT_EQ(bitsOf(kept.interpolate(s, 36.6, 127.3)), bitsOf(std::isnan(expected) ? kAbsent : expected))
            << "PRN " << s.PRN;
    }
}

TEST(SurfaceReuse, ReferenceStationInterpolatorKeptOverSatellitesMatchesAFreshOne) {
    std::mt19937 rng(3);
    const std::vector<trive_ssr_t> sats = satellites(rng);
    const std::vector<std::vector<unsigned char>> selections = {
        {1, 2, 3, 4}, {1, 5, 6, 10, 12}, {2, 7, 8, 9, 11, 13}};
    ReferenceStationBasedInteroplator kept;
    std::vector<uint64_t> keptBits, freshBits;
    testing::internal::CaptureStderr();
    for (double lat = 34.5; lat <= 37.6; lat += 0.61) {
        for (double lon = 125.5; lon <= 129.6; lon += 0.73) {
            for (const auto& sel : selections) {
                for (const trive_ssr_t& s : sats) {
                    ReferenceStationBasedInteroplator fresh;
                    const int n = static_cast<int>(sel.size());
                    keptBits.push_back(bitsOf(kept.interpolate(s, lat, lon, sel.data(), n)));
                    freshBits.push_back(bitsOf(fresh.interpolate(s, lat, lon, sel.data(), n)));
                }
            }
        }
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(keptBits, freshBits);
}

}  // namespace
