// Atmosphere delay models with their published coefficient tables (UNB3m, Niell, GMF).
#include "gnss/atmosphere.h"

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kLight = 299792458.0;  // m/s

// Height correction of Niell's hydrostatic mapping.
constexpr double kAht = 2.53e-5;
// kHtNorm is worked out from these three constants, so a change here needs a new kHtNorm; with a
// stale one the height correction would no longer be zero at the zenith.
constexpr double kBht = 5.49e-3;
constexpr double kCht = 1.14e-3;
// 1 + kAht/(1 + kBht/(1 + kCht)), kept as stored.
constexpr double kHtNorm = 1.0000251620178218;

// The numerator 1 + a/(1 + b/(1 + c)) of the continued fraction below (its value at s = 1).
double mappingNumerator(double a, double b, double c) { return 1.0 + a / (1.0 + b / (1.0 + c)); }

// The continued fraction (1 + a/(1 + b/(1 + c))) / (s + a/(s + b/(s + c))), given its numerator.
double mapping(double s, double num, double a, double b, double c) { return num / (s + a / (s + b / (s + c))); }

double mapping(double s, double a, double b, double c) { return mapping(s, mappingNumerator(a, b, c), a, b, c); }

// Its derivative with respect to the elevation, given s = sin el and ce = cos el.
double mappingRate(double s, double ce, double a, double b, double c) {
    // Chain rule on num / den: the fraction's slope in s, times ds/del = ce. num is constant, the
    // nested factors are the slope of den, and at the zenith ce = 0 makes the rate vanish.
    const double num = 1.0 + a / (1.0 + b / (1.0 + c));
    const double inner = s + b / (s + c);
    const double den = s + a / inner;
    return -num / (den * den) * ce * (1.0 - a / (inner * inner) * (1.0 - b / ((s + c) * (s + c))));
}

// The fixed continued-fraction coefficients of the Global Mapping Function.
constexpr double kGmfBh = 0.0029;
constexpr double kGmfBw = 0.00146;
constexpr double kGmfCw = 0.04391;

// Height correction of the hydrostatic mapping (per km of height).
double heightTerm(double s) { return 1.0 / s - kHtNorm / (s + kAht / (s + kBht / (s + kCht))); }

// Its derivative with respect to the elevation.
double heightTermRate(double s, double ce) {
    // The first term of the result is the slope of 1/s; the rest repeats the scheme of mappingRate
    // with the height constants. s must not be 0: at the horizon both this and heightTerm divide
    // by zero.
    const double inner = s + kBht / (s + kCht);
    const double den = s + kAht / inner;
    const double dden = 1.0 - kAht / (inner * inner) * (1.0 - kBht / ((s + kCht) * (s + kCht)));
    return -ce / (s * s) + kHtNorm / (den * den) * ce * dden;
}

// ---------------------------------------------------------------------------------------------
// UNB3m tables: latitude (deg), pressure (hPa), temperature (K), relative humidity (%),
// temperature lapse rate (K/1000 m), water-vapour decrease factor.
constexpr double AVG[5][6] = {
    {15.0, 1013.25, 299.65, 75.0, 6.30, 2.77}, {30.0, 1017.25, 294.15, 80.0, 6.05, 3.15},
    {45.0, 1015.75, 283.15, 76.0, 5.58, 2.57}, {60.0, 1011.75, 272.15, 77.5, 5.39, 1.81},
    {75.0, 1013.00, 263.65, 82.5, 4.53, 1.55},
};
// Seasonal amplitudes, taken off the means after scaling with the yearly cosine. The 15 degree row
// is zero, so sites within 15 degrees of the equator see no seasonal change. Column 0 repeats the
// latitude; the interpolation takes it from AVG.
constexpr double AMP[5][6] = {
    {15.0, 0.00, 0.00, 0.0, 0.00, 0.00},    {30.0, -3.75, 7.00, 0.0, 0.25, 0.33},
    {45.0, -2.25, 11.00, -1.0, 0.32, 0.46}, {60.0, -1.75, 15.00, -2.5, 0.81, 0.74},
    {75.0, -0.50, 14.50, 2.5, 0.62, 0.30},
};
// Niell hydrostatic mapping coefficients: latitude (deg), a, b, c (mean and seasonal amplitude).
constexpr double ABC_AVG[5][4] = {
    {15.0, 1.2769934e-3, 2.9153695e-3, 62.610505e-3}, {30.0, 1.2683230e-3, 2.9152299e-3, 62.837393e-3},
    {45.0, 1.2465397e-3, 2.9288445e-3, 63.721774e-3}, {60.0, 1.2196049e-3, 2.9022565e-3, 63.824265e-3},
    {75.0, 1.2045996e-3, 2.9024912e-3, 64.258455e-3},
};
constexpr double ABC_AMP[5][4] = {
    {15.0, 0.0, 0.0, 0.0},
    {30.0, 1.2709626e-5, 2.1414979e-5, 9.0128400e-5},
    {45.0, 2.6523662e-5, 3.0160779e-5, 4.3497037e-5},
    {60.0, 3.4000452e-5, 7.2562722e-5, 84.795348e-5},
    {75.0, 4.1202191e-5, 11.723375e-5, 170.37206e-5},
};
// Niell wet mapping coefficients: latitude (deg), a, b, c.
constexpr double ABC_W2P0[5][4] = {
    {15.0, 5.8021897e-4, 1.4275268e-3, 4.3472961e-2}, {30.0, 5.6794847e-4, 1.5138625e-3, 4.6729510e-2},
    {45.0, 5.8118019e-4, 1.4572752e-3, 4.3908931e-2}, {60.0, 5.9727542e-4, 1.5007428e-3, 4.4626982e-2},
    {75.0, 6.1641693e-4, 1.7599082e-3, 5.4736038e-2},
};

// Gravity at the site over its mean value: the height and latitude factor of the zenith delays.
double gravityFactor(double lat, double h) { return 1.0 - 0.00266 * std::cos(2.0 * lat) - 2.8e-7 * h; }

// Steps 1-7 of UNB3m: zenith delays and the mapping coefficients of one site and day.
Unb3mCoefficients unb3mZenith(double lat, double h, double doy) {
    // The input latitude is in radians and the tables are in degrees. South of the equator half of
    // 365.25 days is added, which flips the sign of the cosine and so swaps the seasons.
    const double latDeg = lat * 180.0 / kPi;
    double day = doy;
    if (latDeg < 0) day += 182.625;
    const double cs = std::cos((day - 28.0) * 2.0 * kPi / 365.25);
    const double alat = std::fabs(latDeg);

    // Rows and weight of the latitude interpolation.
    int k0 = 0;
    int k1 = 0;
    double w = 0.0;
    // Beyond 15 and 75 degrees both indices name the same edge row, so w does not matter and
    // nothing is extrapolated. At 50 degrees k0 = floor(35 / 15) = 2, k1 = 3 and w = 5 / 15, a
    // third of the way from 45 to 60.
    if (alat >= 75.0) {
        k0 = k1 = 4;
    } else if (alat <= 15.0) {
        k0 = k1 = 0;
    } else {
        k0 = static_cast<int>(std::floor((alat - 15.0) / 15.0));
        k1 = k0 + 1;
        w = (alat - AVG[k0][0]) / (AVG[k1][0] - AVG[k0][0]);
    }
    auto lerp = [&](const double(*tab)[6], int col) {
        return tab[k0][col] + (tab[k1][col] - tab[k0][col]) * w;
    };
    auto lerp4 = [&](const double(*tab)[4], int col) {
        return tab[k0][col] + (tab[k1][col] - tab[k0][col]) * w;
    };

    // Mean minus amplitude, so day 28 (cs = 1) is the cold extreme: at 45 degrees north T0 =
    // 283.15 - 11 = 272.15 K, and half a year later it is 294.15 K.
    const double P0 = lerp(AVG, 1) - lerp(AMP, 1) * cs;
    const double T0 = lerp(AVG, 2) - lerp(AMP, 2) * cs;
    const double RH = lerp(AVG, 3) - lerp(AMP, 3) * cs;
    const double beta = (lerp(AVG, 4) - lerp(AMP, 4) * cs) / 1000.0;  // K/m
    const double lambda = lerp(AVG, 5) - lerp(AMP, 5) * cs;

    Unb3mCoefficients st{};
    st.h = h;
    st.ah = lerp4(ABC_AVG, 1) - lerp4(ABC_AMP, 1) * cs;
    st.bh = lerp4(ABC_AVG, 2) - lerp4(ABC_AMP, 2) * cs;
    st.ch = lerp4(ABC_AVG, 3) - lerp4(ABC_AMP, 3) * cs;
    st.aw = lerp4(ABC_W2P0, 1);
    st.bw = lerp4(ABC_W2P0, 2);
    st.cw = lerp4(ABC_W2P0, 3);
    // Stored now because the numerators do not depend on the elevation, which spares later
    // unb3mFromSine calls from working them out again.
    st.nh = mappingNumerator(st.ah, st.bh, st.ch);
    st.nw = mappingNumerator(st.aw, st.bw, st.cw);

    // Water-vapour pressure at mean sea level.
    const double es =
        0.01 * std::exp(1.2378847e-5 * T0 * T0 - 0.019121316 * T0 + 33.93711047 - 6343.1645 / T0);
    const double fw = 1.00062 + 3.14e-6 * P0 + 5.6e-7 * (T0 - 273.15) * (T0 - 273.15);
    const double e0 = RH / 100.0 * es * fw;

    // Reduction to the site height.
    const double ep = 0.03416308429772796 / beta;
    // q is the ratio of the temperature at h to that at sea level. It has to stay positive: with
    // 283.15 K and 0.00558 K/m it reaches zero near 50.7 km, and above that std::pow returns NaN.
    const double q = (T0 - beta * h) / T0;
    const double P = P0 * std::pow(q, ep);
    const double e = e0 * std::pow(q, ep * (lambda + 1.0));

    constexpr double kRd = 287.0537625498888;
    const double psi = std::atan(0.9933056200098587 * std::tan(lat));
    const double D = gravityFactor(psi, h);
    const double gm = 9.784 * D;
    const double den = (lambda + 1.0) * gm;

    st.zhd = 0.0022768 * P / D;
    // Mean temperature of the water vapour column, lower than at the site. With beta = 0.00558,
    // lambda = 2.57 and D = 1 the second factor is 1 - 1.602 / 34.93, about 0.954.
    const double Tm = (T0 - beta * h) * (1.0 - beta * kRd / den);
    st.zwd = 1e-6 * (16.522071757053496 + 377600.0 / Tm) * kRd * e / den;
    return st;
}

void setIf(double* p, double v) {
    if (p) *p = v;
}

// ---------------------------------------------------------------------------------------------
// Global Mapping Function coefficients, index n(n+1)/2 + m for degree n = 0..9, order m = 0..n.
// clang-format off
constexpr double ah_mean[55] = {
    +1.2517e+02,  +8.503e-01,  +6.936e-02,  -6.760e+00,  +1.771e-01,
     +1.130e-02,  +5.963e-01,  +1.808e-02,  +2.801e-03,  -1.414e-03,
     -1.212e+00,  +9.300e-02,  +3.683e-03,  +1.095e-03,  +4.671e-05,
     +3.959e-01,  -3.867e-02,  +5.413e-03,  -5.289e-04,  +3.229e-04,
     +2.067e-05,  +3.000e-01,  +2.031e-02,  +5.900e-03,  +4.573e-04,
     -7.619e-05,  +2.327e-06,  +3.845e-06,  +1.182e-01,  +1.158e-02,
     +5.445e-03,  +6.219e-05,  +4.204e-06,  -2.093e-06,  +1.540e-07,
     -4.280e-08,  -4.751e-01,  -3.490e-02,  +1.758e-03,  +4.019e-04,
     -2.799e-06,  -1.287e-06,  +5.468e-07,  +7.580e-08,  -6.300e-09,
     -1.160e-01,  +8.301e-03,  +8.771e-04,  +9.955e-05,  -1.718e-06,
     -2.012e-06,  +1.170e-08,  +1.790e-08,  -1.300e-09,  +1.000e-10,
};
// Sine terms, multiplied by W. Entries with m = 0 are zero, as W[n][0] is too. The index of n = 2,
// m = 1 is 2 x 3 / 2 + 1 = 4, here 3.324e-02.
constexpr double bh_mean[55] = {
     +0.000e+00,  +0.000e+00,  +3.249e-02,  +0.000e+00,  +3.324e-02,
     +1.850e-02,  +0.000e+00,  -1.115e-01,  +2.519e-02,  +4.923e-03,
     +0.000e+00,  +2.737e-02,  +1.595e-02,  -7.332e-04,  +1.933e-04,
     +0.000e+00,  -4.796e-02,  +6.381e-03,  -1.599e-04,  -3.685e-04,
     +1.815e-05,  +0.000e+00,  +7.033e-02,  +2.426e-03,  -1.111e-03,
     -1.357e-04,  -7.828e-06,  +2.547e-06,  +0.000e+00,  +5.779e-03,
     +3.133e-03,  -5.312e-04,  -2.028e-05,  +2.323e-07,  -9.100e-08,
     -1.650e-08,  +0.000e+00,  +3.688e-02,  -8.638e-04,  -8.514e-05,
     -2.828e-05,  +5.403e-07,  +4.390e-07,  +1.350e-08,  +1.800e-09,
     +0.000e+00,  -2.736e-02,  -2.977e-04,  +8.113e-05,  +2.329e-07,
     +8.451e-07,  +4.490e-08,  -8.100e-09,  -1.500e-09,  +2.000e-10,
};
constexpr double ah_amp[55] = {
     -2.738e-01,  -2.837e+00,  +1.298e-02,  -3.588e-01,  +2.413e-02,
     +3.427e-02,  -7.624e-01,  +7.272e-02,  +2.160e-02,  -3.385e-03,
     +4.424e-01,  +3.722e-02,  +2.195e-02,  -1.503e-03,  +2.426e-04,
     +3.013e-01,  +5.762e-02,  +1.019e-02,  -4.476e-04,  +6.790e-05,
     +3.227e-05,  +3.123e-01,  -3.535e-02,  +4.840e-03,  +3.025e-06,
     -4.363e-05,  +2.854e-07,  -1.286e-06,  -6.725e-01,  -3.730e-02,
     +8.964e-04,  +1.399e-04,  -3.990e-06,  +7.431e-06,  -2.796e-07,
     -1.601e-07,  +4.068e-02,  -1.352e-02,  +7.282e-04,  +9.594e-05,
     +2.070e-06,  -9.620e-08,  -2.742e-07,  -6.370e-08,  -6.300e-09,
     +8.625e-02,  -5.971e-03,  +4.705e-04,  +2.335e-05,  +4.226e-06,
     +2.475e-07,  -8.850e-08,  -3.600e-08,  -2.900e-09,  +0.000e+00,
};
constexpr double bh_amp[55] = {
     +0.000e+00,  +0.000e+00,  -1.136e-01,  +0.000e+00,  -1.868e-01,
     -1.399e-02,  +0.000e+00,  -1.043e-01,  +1.175e-02,  -2.240e-03,
     +0.000e+00,  -3.222e-02,  +1.333e-02,  -2.647e-03,  -2.316e-05,
     +0.000e+00,  +5.339e-02,  +1.107e-02,  -3.116e-03,  -1.079e-04,
     -1.299e-05,  +0.000e+00,  +4.861e-03,  +8.891e-03,  -6.448e-04,
     -1.279e-05,  +6.358e-06,  -1.417e-07,  +0.000e+00,  +3.041e-02,
     +1.150e-03,  -8.743e-04,  -2.781e-05,  +6.367e-07,  -1.140e-08,
     -4.200e-08,  +0.000e+00,  -2.982e-02,  -3.000e-03,  +1.394e-05,
     -3.290e-05,  -1.705e-07,  +7.440e-08,  +2.720e-08,  -6.600e-09,
     +0.000e+00,  +1.236e-02,  -9.981e-04,  -3.792e-05,  -1.355e-05,
     +1.162e-06,  -1.789e-07,  +1.470e-08,  -2.400e-09,  -4.000e-10,
};
// Wet counterpart of the hydrostatic means, in units of 1e-5: the leading 56.40 contributes
// 5.64e-4 to the a coefficient, close to the values in ABC_W2P0.
constexpr double aw_mean[55] = {
     +5.640e+01,  +1.555e+00,  -1.011e+00,  -3.975e+00,  +3.171e-02,
     +1.065e-01,  +6.175e-01,  +1.376e-01,  +4.229e-02,  +3.028e-03,
     +1.688e+00,  -1.692e-01,  +5.478e-02,  +2.473e-02,  +6.059e-04,
     +2.278e+00,  +6.614e-03,  -3.505e-04,  -6.697e-03,  +8.402e-04,
     +7.033e-04,  -3.236e+00,  +2.184e-01,  -4.611e-02,  -1.613e-02,
     -1.604e-03,  +5.420e-05,  +7.922e-05,  -2.711e-01,  -4.406e-01,
     -3.376e-02,  -2.801e-03,  -4.090e-04,  -2.056e-05,  +6.894e-06,
     +2.317e-06,  +1.941e+00,  -2.562e-01,  +1.598e-02,  +5.449e-03,
     +3.544e-04,  +1.148e-05,  +7.503e-06,  -5.667e-07,  -3.660e-08,
     +8.683e-01,  -5.931e-02,  -1.864e-03,  -1.277e-04,  +2.029e-04,
     +1.269e-05,  +1.629e-06,  +9.660e-08,  -1.015e-07,  -5.000e-10,
};
constexpr double bw_mean[55] = {
     +0.000e+00,  +0.000e+00,  +2.592e-01,  +0.000e+00,  +2.974e-02,
     -5.471e-01,  +0.000e+00,  -5.926e-01,  -1.030e-01,  -1.567e-02,
     +0.000e+00,  +1.710e-01,  +9.025e-02,  +2.689e-02,  +2.243e-03,
     +0.000e+00,  +3.439e-01,  +2.402e-02,  +5.410e-03,  +1.601e-03,
     +9.669e-05,  +0.000e+00,  +9.502e-02,  -3.063e-02,  -1.055e-03,
     -1.067e-04,  -1.130e-04,  +2.124e-05,  +0.000e+00,  -3.129e-01,
     +8.463e-03,  +2.253e-04,  +7.413e-05,  -9.376e-05,  -1.606e-06,
     +2.060e-06,  +0.000e+00,  +2.739e-01,  +1.167e-03,  -2.246e-05,
     -1.287e-04,  -2.438e-05,  -7.561e-07,  +1.158e-06,  +4.950e-08,
     +0.000e+00,  -1.344e-01,  +5.342e-03,  +3.775e-04,  -6.756e-05,
     -1.686e-06,  -1.184e-06,  +2.768e-07,  +2.730e-08,  +5.700e-09,
};
constexpr double aw_amp[55] = {
     +1.023e-01,  -2.695e+00,  +3.417e-01,  -1.405e-01,  +3.175e-01,
     +2.116e-01,  +3.536e+00,  -1.505e-01,  -1.660e-02,  +2.967e-02,
     +3.819e-01,  -1.695e-01,  -7.444e-02,  +7.409e-03,  -6.262e-03,
     -1.836e+00,  -1.759e-02,  -6.256e-02,  -2.371e-03,  +7.947e-04,
     +1.501e-04,  -8.603e-01,  -1.360e-01,  -3.629e-02,  -3.706e-03,
     -2.976e-04,  +1.857e-05,  +3.021e-05,  +2.248e+00,  -1.178e-01,
     +1.255e-02,  +1.134e-03,  -2.161e-04,  -5.817e-06,  +8.836e-07,
     -1.769e-07,  +7.313e-01,  -1.188e-01,  +1.145e-02,  +1.011e-03,
     +1.083e-04,  +2.570e-06,  -2.140e-06,  -5.710e-08,  +2.000e-08,
     -1.632e+00,  -6.948e-03,  -3.893e-03,  +8.592e-04,  +7.577e-05,
     +4.539e-06,  -3.852e-07,  -2.213e-07,  -1.370e-08,  +5.800e-09,
};
// One index counter in gmfCoefficients walks the eight tables together, so they must keep 55
// entries in the same order.
constexpr double bw_amp[55] = {
     +0.000e+00,  +0.000e+00,  -8.865e-02,  +0.000e+00,  -4.309e-01,
     +6.340e-02,  +0.000e+00,  +1.162e-01,  +6.176e-02,  -4.234e-03,
     +0.000e+00,  +2.530e-01,  +4.017e-02,  -6.204e-03,  +4.977e-03,
     +0.000e+00,  -1.737e-01,  -5.638e-03,  +1.488e-04,  +4.857e-04,
     -1.809e-04,  +0.000e+00,  -1.514e-01,  -1.685e-02,  +5.333e-03,
     -7.611e-05,  +2.394e-05,  +8.195e-06,  +0.000e+00,  +9.326e-02,
     -1.275e-02,  -3.071e-04,  +5.374e-05,  -3.391e-05,  -7.436e-06,
     +6.747e-07,  +0.000e+00,  -8.637e-02,  -3.807e-03,  -6.833e-04,
     -3.861e-05,  -2.268e-05,  +1.454e-06,  +3.860e-07,  -1.068e-07,
     +0.000e+00,  -2.658e-02,  -1.947e-03,  +7.131e-04,  -3.506e-05,
     +1.885e-07,  +5.792e-07,  +3.990e-08,  +2.000e-08,  -5.700e-09,
};
// clang-format on

}  // namespace

// ---------------------------------------------------------------------------------------------
double klobuchar(double lat, double lon, double el, double az, double t, const double alpha[4],
                 const double beta[4]) {
    constexpr double kCosLimit = 0.260841506289897;  // cos(0.416 pi)
    // Angles come in as radians and are worked on in semicircles (1 = 180 degrees), so the cosines
    // of phi and lam multiply by kPi again. psi is the Earth-centred angle to the pierce point:
    // overhead, E = 0.5 gives 0.0137 / 0.61 - 0.022 = 0.00046.
    const double E = el / kPi;                       // semicircles
    const double psi = 0.0137 / (E + 0.11) - 0.022;

    double phi = lat / kPi + psi * std::cos(az);
    double cosPhi = 0.0;
    // The limit of 0.416 semicircles, about 74.9 degrees, keeps cosPhi from falling below 0.2608,
    // so the division by it for lam stays bounded near the poles. The cosine is even, hence one
    // constant for both signs.
    if (phi > 0.416) {
        phi = 0.416;
        cosPhi = kCosLimit;
    } else if (phi < -0.416) {
        phi = -0.416;
        cosPhi = kCosLimit;
    } else {
        cosPhi = std::cos(phi * kPi);
    }
    const double lam = lon / kPi + psi * std::sin(az) / cosPhi;
    const double phim = phi + 0.064 * std::cos((lam - 1.617) * kPi);

    // Local time at the pierce point: one semicircle of longitude is 43200 s. t may run past one
    // day, as seconds of week do, because the next line folds the sum into a single day.
    double tl = 43200.0 * lam + t;
    tl -= std::floor(tl / 86400.0) * 86400.0;
    // Rounding can break the fold: for a tiny negative tl the floor is -1 and the sum rounds to
    // 86400 exactly, which this line turns into 0.
    if (tl >= 86400.0) tl -= 86400.0;
    if (tl < 0.0) tl += 86400.0;

    const double phim2 = phim * phim;
    const double phim3 = phim2 * phim;
    double amp = alpha[0] + alpha[1] * phim + alpha[2] * phim2 + alpha[3] * phim3;
    if (amp < 0.0) amp = 0.0;
    double per = beta[0] + beta[1] * phim + beta[2] * phim2 + beta[3] * phim3;
    if (per < 72000.0) per = 72000.0;

    // Phase of the daily wave, zero at its peak at 50400 s = 14:00 local time. With the shortest
    // period, 72000 s, |x| passes 1.57 about 17991 s or 5 hours either side, so the day part runs
    // from about 9:00 to 19:00.
    const double x = 2.0 * kPi * (tl - 50400.0) / per;
    const double F = 1.0 + 16.0 * std::pow(0.53 - E, 3.0);
    double delay = 0.0;
    if (std::fabs(x) > 1.57) {
        // Night level of 5 ns, about 1.5 m of range when F is 1.
        delay = F * 5e-9;
    } else {
        const double x2 = x * x;
        // The bracket is the cosine series up to the fourth power of x. At the switch point 1.57
        // it is about 0.02, so the step between the day and night branches is small.
        delay = F * (5e-9 + amp * (1.0 - x2 / 2.0 + x2 * x2 / 24.0));
    }
    return delay * kLight;
}

double lear(double lat, double lon, double el, double t, const double alpha[4], const double beta[4]) {
    const double Iz = klobuchar(lat, lon, kPi / 2.0, 0.0, t, alpha, beta);
    const double s = std::sin(el);
    return Iz * 2.037 / (s + std::sqrt(s * s + 0.0076));
}

// Pressure in hPa for h in metres. The base turns negative above 1 / 2.2557e-5 = 44332 m, and the
// result is then NaN.
double standardatmos(double h) { return 1013.25 * std::pow(1.0 - 2.2557e-5 * h, 5.2568); }

double saastamoinen(double lat, double h, double P, double T, double e) {
    // T is in degrees Celsius here, unlike Tm in asknewet, which goes in as kelvin; P and e are in
    // hPa.
    return 0.0022767 * (P + (1255.0 / (T + 273.15) + 0.05) * e) / gravityFactor(lat, h);
}

double saastamoinen(double lat, double h, double P) { return 0.0022767 * P / gravityFactor(lat, h); }

// Same form as the overload above, but with the pressure first and a slightly larger constant. As
// all three arguments are doubles, a swapped order still compiles.
double sassthyd(double P, double lat, double h) { return 0.0022768 * P / gravityFactor(lat, h); }

double asknewet(double e, double Tm, double lambda) {
    // Gravity is a fixed 9.80665 here, where unb3mZenith lets it follow latitude and height.
    // lambda = -1 would divide by zero.
    return 1e-6 * (16.522071757053496 + 377600.0 / Tm) * 287.0464353530122 / (lambda + 1.0) / 9.80665 * e;
}

Unb3mCoefficients unb3mCoefficients(double lat, double h, double doy) { return unb3mZenith(lat, h, doy); }

double unb3m(const Unb3mCoefficients& coef, double el, double* zhd, double* hmf, double* zwd, double* wmf) {
    return unb3mFromSine(coef, std::sin(el), zhd, hmf, zwd, wmf);
}

double unb3mFromSine(const Unb3mCoefficients& st, double s, double* zhd, double* hmf, double* zwd,
                     double* wmf) {
    const double mh = mapping(s, st.nh, st.ah, st.bh, st.ch) + heightTerm(s) * st.h / 1000.0;
    const double mw = mapping(s, st.nw, st.aw, st.bw, st.cw);
    setIf(zhd, st.zhd);
    setIf(hmf, mh);
    setIf(zwd, st.zwd);
    setIf(wmf, mw);
    return st.zhd * mh + st.zwd * mw;
}

double unb3m(double lat, double h, double doy, double el, double* zhd, double* hmf, double* zwd,
             double* wmf) {
    return unb3m(unb3mZenith(lat, h, doy), el, zhd, hmf, zwd, wmf);
}

double unb3mr(double lat, double h, double doy, double el, double* zhd, double* hmf, double* zwd,
              double* wmf) {
    const Unb3mCoefficients st = unb3mZenith(lat, h, doy);
    const double s = std::sin(el);
    const double ce = std::cos(el);
    // In this function hmf and wmf receive the rates with elevation, not the mapping factors,
    // while zhd and zwd are still the zenith delays. The return value is in metres per radian.
    const double dmh = mappingRate(s, ce, st.ah, st.bh, st.ch) + heightTermRate(s, ce) * h / 1000.0;
    const double dmw = mappingRate(s, ce, st.aw, st.bw, st.cw);
    setIf(zhd, st.zhd);
    setIf(hmf, dmh);
    setIf(zwd, st.zwd);
    setIf(wmf, dmw);
    return st.zhd * dmh + st.zwd * dmw;
}

double niell(double lat, double el, double h, unsigned int doy, double d) {
    const double s = std::sin(el);
    const double alat = std::fabs(lat * 180.0 / kPi);
    int lo = 0;
    int hi = 0;
    double g = 0.0;
    if (alat <= 15.0) {
        lo = hi = 0;
    } else if (alat >= 75.0) {
        lo = hi = 4;
    } else {
        // Row k - 1 holds latitude 15 k. At 50 degrees k = 3 and g = 5 / 15, so lo = 2 (45
        // degrees) weighs 2/3 and hi = 3 (60 degrees) 1/3. The branches above keep k within 1 to
        // 4.
        const int k = static_cast<int>(std::floor(alat / 15.0));
        g = (alat - 15.0 * k) / 15.0;
        lo = k - 1;
        hi = k;
    }
    // Columns 1..3 of Niell's tables (column 0 is the latitude).
    auto interp = [&](const double(*tab)[4], int col) { return tab[lo][col] * (1.0 - g) + tab[hi][col] * g; };

    const double cs = std::cos((static_cast<double>(doy) - 28.0) * 2.0 * kPi / 365.25);
    const double a = interp(ABC_AVG, 1) - interp(ABC_AMP, 1) * cs;
    const double b = interp(ABC_AVG, 2) - interp(ABC_AMP, 2) * cs;
    const double c = interp(ABC_AVG, 3) - interp(ABC_AMP, 3) * cs;
    const double hmf = mapping(s, a, b, c) + heightTerm(s) * h * 0.001;
    const double wmf = mapping(s, interp(ABC_W2P0, 1), interp(ABC_W2P0, 2), interp(ABC_W2P0, 3));
    // Built-in zenith delays take the place of weather data: 2.3 m at sea level, falling to about
    // 2.05 m at 1000 m, and a wet part of 0.1 m plus the caller's d.
    return 2.3 * std::exp(-1.16e-4 * h) * hmf + (0.1 + d) * wmf;
}

GmfCoefficients gmfCoefficients(double mjd, double lat, double lon, double h) {
    constexpr double kPiShort = 3.14159265359;
    // Days since 28 January 1980 (MJD 44239 is 1 January), so tau counts years from the same day
    // 28 on which the UNB3m cosine peaks.
    const double doy = mjd - 44239.0 + 1.0 - 28.0;
    const double tau = doy / 365.25;

    // Legendre terms up to degree and order 9 (cosine terms V, sine terms W).
    const double cosLat = std::cos(lat);
    const double x = cosLat * std::cos(lon);
    const double y = cosLat * std::sin(lon);
    const double z = std::sin(lat);
    double V[10][10] = {};
    double W[10][10] = {};
    // the recursions' divisors 1..9 as multipliers
    constexpr double kInverse[10] = {0.0,       1.0,       1.0 / 2.0, 1.0 / 3.0, 1.0 / 4.0,
                                     1.0 / 5.0, 1.0 / 6.0, 1.0 / 7.0, 1.0 / 8.0, 1.0 / 9.0};
    // Start of the recursions. W[n][0] stays at zero from the initialisation; order 0 then builds
    // on the two lower degrees, for n = 2 giving (3 z z - 1) / 2.
    V[0][0] = 1.0;
    V[1][0] = z;
    for (int n = 2; n <= 9; ++n) {
        V[n][0] = ((2 * n - 1) * z * V[n - 1][0] - (n - 1) * V[n - 2][0]) * kInverse[n];
    }
    for (int m = 1; m <= 9; ++m) {
        V[m][m] = (2 * m - 1) * (x * V[m - 1][m - 1] - y * W[m - 1][m - 1]);
        W[m][m] = (2 * m - 1) * (x * W[m - 1][m - 1] + y * V[m - 1][m - 1]);
        // For m = 9 the element below the diagonal would be row 10, outside the arrays.
        if (m < 9) {
            V[m + 1][m] = (2 * m + 1) * z * V[m][m];
            W[m + 1][m] = (2 * m + 1) * z * W[m][m];
        }
        // The divisor n - m is at least 2 here, and both lower degrees are ready: the diagonal and
        // the element set just above.
        for (int n = m + 2; n <= 9; ++n) {
            V[n][m] = ((2 * n - 1) * z * V[n - 1][m] - (n + m - 1) * V[n - 2][m]) * kInverse[n - m];
            W[n][m] = ((2 * n - 1) * z * W[n - 1][m] - (n + m - 1) * W[n - 2][m]) * kInverse[n - m];
        }
    }

    double ahm = 0.0, aha = 0.0, awm = 0.0, awa = 0.0;
    int i = 0;
    for (int n = 0; n <= 9; ++n) {
        for (int m = 0; m <= n; ++m, ++i) {
            ahm += ah_mean[i] * V[n][m] + bh_mean[i] * W[n][m];
            aha += ah_amp[i] * V[n][m] + bh_amp[i] * W[n][m];
            awm += aw_mean[i] * V[n][m] + bw_mean[i] * W[n][m];
            awa += aw_amp[i] * V[n][m] + bw_amp[i] * W[n][m];
        }
    }

    GmfCoefficients c;
    // Hydrostatic coefficients.
    double phh = 0.0, c11h = 0.005, c10h = 0.001;
    // South of the equator the phase of pi shifts the season by half a year, and the amplitudes
    // differ. On the equator 1 - cosLat = 0, so ch is 0.062 whichever branch ran.
    if (lat < 0.0) {
        phh = kPiShort;
        c11h = 0.007;
        c10h = 0.002;
    }
    c.ch = 0.062 + ((std::cos(2.0 * kPiShort * tau + phh) + 1.0) * c11h / 2.0 + c10h) * (1.0 - cosLat);
    c.ah = (ahm + aha * std::cos(2.0 * kPi * tau)) * 1e-5;
    // Wet coefficient.
    c.aw = (awm + awa * std::cos(2.0 * kPiShort * tau)) * 1e-5;
    c.hkm = h / 1000.0;
    c.nh = mappingNumerator(c.ah, kGmfBh, c.ch);
    c.nw = mappingNumerator(c.aw, kGmfBw, kGmfCw);
    return c;
}

// gmfw has to point to a double, as it is written without a test; dgmfh and dgmfw may be null. zd
// is in radians and becomes the elevation pi/2 - zd inside.
double gmf(const GmfCoefficients& coef, double zd, double* gmfw, double* dgmfh, double* dgmfw) {
    constexpr double bh = kGmfBh;
    constexpr double bw = kGmfBw;
    constexpr double cw = kGmfCw;
    const double s = std::sin(1.570796326795 - zd);
    const double gmfh = mapping(s, coef.nh, coef.ah, bh, coef.ch) + heightTerm(s) * coef.hkm;
    *gmfw = mapping(s, coef.nw, coef.aw, bw, cw);
    if (!dgmfh && !dgmfw) return gmfh;
    const double ce = std::cos(1.570796326795 - zd);

    // Derivatives with respect to the zenith distance (the negative of those in elevation).
    if (dgmfh) *dgmfh = -(mappingRate(s, ce, coef.ah, bh, coef.ch) + heightTermRate(s, ce) * coef.hkm);
    if (dgmfw) *dgmfw = -mappingRate(s, ce, coef.aw, bw, cw);
    return gmfh;
}

double gmfFromSine(const GmfCoefficients& coef, double s, double* gmfw) {
    *gmfw = mapping(s, coef.nw, coef.aw, kGmfBw, kGmfCw);
    return mapping(s, coef.nh, coef.ah, kGmfBh, coef.ch) + heightTerm(s) * coef.hkm;
}

double gmf(double mjd, double lat, double lon, double h, double zd, double* gmfw, double* dgmfh,
           double* dgmfw) {
    // Works out the coefficient sums, 55 terms over 8 tables, on each call. For several satellites
    // at one site and time, one gmfCoefficients call followed by the shorter gmf gives the same
    // results for less work.
    return gmf(gmfCoefficients(mjd, lat, lon, h), zd, gmfw, dgmfh, dgmfw);
}
