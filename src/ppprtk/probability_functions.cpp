// Cody's rational approximations of the error functions and of gamma, and the normal distribution.
#include "ppprtk/probability_functions.h"

#include <cmath>
#include <limits>

#include "ppprtk/cody_coefficients.h"

namespace pnt::v2 {

using namespace cody;

// Chooses one of three rational fits by |x|. Near zero the fit gives erf itself; farther out it
// gives exp(y^2) erfc(y) for y = |x|, and kinds 0 and 1 then multiply the scale away.
double erfcore(double x, int kind) {
    if (std::isnan(x)) return x;
    const double y = std::fabs(x);
    double r = 0.0;
    if (y <= kCalerfThresh) {
        const double z = x * x;
        double xnum = kCalerfA[4] * z;
        double xden = z;
        for (int i = 0; i < 3; ++i) {
            xnum = (xnum + kCalerfA[i]) * z;
            xden = (xden + kCalerfB[i]) * z;
        }
        r = x * (xnum + kCalerfA[3]) / (xden + kCalerfB[3]);
        if (kind == 0) return r;
        if (kind == 1) return 1.0 - r;
        return std::exp(z) * (1.0 - r);
    }
    if (y <= 4.0) {
        double xnum = kCalerfC[8] * y;
        double xden = y;
        for (int i = 0; i < 7; ++i) {
            xnum = (xnum + kCalerfC[i]) * y;
            xden = (xden + kCalerfD[i]) * y;
        }
        r = (xnum + kCalerfC[7]) / (xden + kCalerfD[7]);
        if (kind != 2) {
            // Splits y^2 into q^2 + del with q a multiple of 1/16, so that q * q adds no rounding
            // error to the exponent. For y = 1.3, q = 1.25 and del = 0.05 * 2.55 = 0.1275, and
            // 1.5625 + 0.1275 = 1.69.
            const double q = std::floor(y * 16.0) / 16.0;
            const double del = (y - q) * (y + q);
            r = std::exp(-q * q) * std::exp(-del) * r;
        }
    } else {
        const double z = 1.0 / (y * y);
        double xnum = kCalerfP[5] * z;
        double xden = z;
        for (int i = 0; i < 4; ++i) {
            xnum = (xnum + kCalerfP[i]) * z;
            xden = (xden + kCalerfQ[i]) * z;
        }
        r = z * (xnum + kCalerfP[4]) / (xden + kCalerfQ[4]);
        r = (kCalerfSqrPi - r) / y;
        if (kind != 2) {
            const double q = std::floor(y * 16.0) / 16.0;
            const double del = (y - q) * (y + q);
            r = std::exp(-q * q) * std::exp(-del) * r;
        }
        // An infinite y makes del NaN for kinds 0 and 1; a zero tail lets erf and erfc still reach
        // their limits.
        if (!std::isfinite(r) || r > std::numeric_limits<double>::max()) r = 0.0;
    }
    // Here r belongs to |x|, so negative x is restored by symmetry, as in erfc(-y) = 2 - erfc(y).
    if (kind == 0) {
        if (x > kCalerfThresh) return (0.5 - r) + 0.5;
        if (x < -kCalerfThresh) return (r - 0.5) - 0.5;
    } else if (kind == 1) {
        if (x < -kCalerfThresh) return 2.0 - r;
    } else if (x < -kCalerfThresh) {
        const double q = std::trunc(x * 16.0) / 16.0;
        return 2.0 * std::exp(q * q) * std::exp((x - q) * (x + q)) - r;
    }
    return r;
}

double erfc(double x) { return erfcore(x, 1); }

namespace {
constexpr long double kHalfSqrt2 = 0.707106781186547L;  // 15 significant digits, as the success rates use
}

double normcdf(double x) {
    // Negating x keeps the lower tail accurate: a very negative x takes erfc's small value
    // directly, without subtracting from 1.
    return 0.5 * erfcore(static_cast<double>(-static_cast<long double>(x) * kHalfSqrt2), 1);
}

double normcdf(double x, double mu, double sigma) {
    const double t = (x - mu) / sigma;
    return 0.5 * erfcore(static_cast<double>(-static_cast<long double>(t) * kHalfSqrt2), 1);
}

double gamma(double x) {
    constexpr double kPi = 3.141592653589793;
    double f = 1.0;
    double a = x;
    const bool reflected = x <= 0.0;
    if (reflected) {
        const double y = -x;
        const double t = std::trunc(y);
        // Reflection for x <= 0: the result is f / gamma(1 - x), and the last factor is -1 when t
        // is odd. For x = -0.5, f = -pi and gamma(1.5) = 0.8862, giving -3.5449.
        f = -kPi / std::sin(kPi * (y - t)) * (1.0 - 2.0 * (t - 2.0 * std::trunc(t / 2.0)));
        a = 1.0 - x;
    }
    const double a1 = a < 1.0 ? a + 1.0 : a;
    double g;
    if (a1 < 12.0) {
        const int k = static_cast<int>(std::trunc(a1)) - 1;
        // The fit covers w in [1, 2); the recurrence supplies the rest. For 4.5, k = 3 and w =
        // 1.5, so g is multiplied by 1.5, 2.5 and 3.5.
        const double w = a1 - k;
        const double z = w - 1.0;
        double num = 0.0;
        double den = 1.0;
        for (int i = 0; i < 8; ++i) {
            num = (num + kGammaP[i]) * z;
            den = den * z + kGammaQ[i];
        }
        g = num / den + 1.0;
        if (a < 1.0) {
            g /= a;
        } else {
            for (int i = 0; i < k; ++i) g *= w + i;
        }
    } else {
        double s = kGammaC[6];
        const double a2 = a1 * a1;
        for (int i = 0; i < 6; ++i) s = s / a2 + kGammaC[i];
        // Stirling's series in logarithmic form, so only the final exp can overflow for large
        // finite a1.
        g = std::exp((a1 - 0.5) * std::log(a1) + s / a1 - a1 + 0.9189385332046728);
    }
    return reflected ? f / g : g;
}

}  // namespace pnt::v2
