// Signal delay models of the atmosphere: the broadcast ionosphere model, standard atmosphere,
// Saastamoinen and Askne-Nordius zenith delays, the UNB3m and Niell troposphere models and the
// Global Mapping Function.
#pragma once

// Units throughout: angles in radians, heights in metres above the ellipsoid, pressures in hPa,
// temperatures in kelvin unless stated, delays in metres, GPS time in seconds.

// L1 ionospheric delay (m) of the broadcast model at the receiver latitude/longitude for a satellite
// at elevation el and azimuth az; t is GPS time (s), alpha/beta the broadcast coefficients.
double klobuchar(double lat, double lon, double el, double az, double t, const double alpha[4],
                 const double beta[4]);
// The vertical broadcast delay at the receiver mapped to elevation el (m).
double lear(double lat, double lon, double el, double t, const double alpha[4], const double beta[4]);

// Pressure (hPa) of the standard atmosphere at height h.
double standardatmos(double h);

// Zenith total delay (m) from pressure P, temperature T (deg C) and water-vapour pressure e (hPa).
double saastamoinen(double lat, double h, double P, double T, double e);
// Zenith hydrostatic delay (m) from pressure P.
double saastamoinen(double lat, double h, double P);
// Zenith hydrostatic delay (m) from pressure P (the engine's form).
double sassthyd(double P, double lat, double h);
// Zenith wet delay (m) from water-vapour pressure e (hPa), mean temperature Tm (K) and the
// water-vapour decrease factor lambda.
double asknewet(double e, double Tm, double lambda);

// UNB3m: slant delay zhd*hmf + zwd*wmf (m) at latitude lat, height h, day of year doy and elevation el.
// Each output (zenith delays in m, mapping factors) may be null.
double unb3m(double lat, double h, double doy, double el, double* zhd, double* hmf, double* zwd, double* wmf);
// UNB3m with the mapping outputs replaced by their derivatives per radian of elevation;
// the result is zhd*dhmf/del + zwd*dwmf/del (m per radian).
double unb3mr(double lat, double h, double doy, double el, double* zhd, double* hmf, double* zwd,
              double* wmf);

// The part of UNB3m that depends on the site and the day only: the zenith delays and the mapping
// coefficients. Callers that map many satellites at one site and day compute it once and pass it
// to the overload below, which gives the same results, bit for bit, as the call with lat/h/doy.
struct Unb3mCoefficients {
    double zhd = 0;  // zenith hydrostatic delay, m
    double zwd = 0;  // zenith wet delay, m
    double ah = 0, bh = 0, ch = 0;  // hydrostatic continued-fraction coefficients
    double aw = 0, bw = 0, cw = 0;  // wet continued-fraction coefficients
    double nh = 0;   // hydrostatic numerator 1 + ah/(1 + bh/(1 + ch))
    double nw = 0;   // wet numerator 1 + aw/(1 + bw/(1 + cw))
    double h = 0;    // site height, m
};
Unb3mCoefficients unb3mCoefficients(double lat, double h, double doy);
double unb3m(const Unb3mCoefficients& coef, double el, double* zhd, double* hmf, double* zwd, double* wmf);
// The same from sinEl = std::sin(el), for callers that have that sine at hand.
double unb3mFromSine(const Unb3mCoefficients& coef, double sinEl, double* zhd, double* hmf, double* zwd,
                     double* wmf);

// Niell mapping of a nominal zenith delay: 2.3 m hydrostatic reduced with height plus 0.1 m + d wet;
// returns the slant delay (m).
double niell(double lat, double el, double h, unsigned int doy, double d);

// Global Mapping Function at the Modified Julian Date mjd, site lat/lon/h and zenith distance zd.
// Returns the hydrostatic factor, writes the wet factor to gmfw (required) and, when given, the
// derivatives of both factors with respect to the zenith distance (per radian).
double gmf(double mjd, double lat, double lon, double h, double zd, double* gmfw, double* dgmfh = nullptr,
           double* dgmfw = nullptr);

// The part of the Global Mapping Function that depends on the site and the day only. Callers that
// map many satellites at one site and epoch compute it once and pass it to the overload below,
// which gives the same factors, bit for bit, as the call with mjd/lat/lon/h.
struct GmfCoefficients {
    double ah = 0;   // hydrostatic continued-fraction coefficient a
    double ch = 0;   // hydrostatic continued-fraction coefficient c (b is fixed)
    double aw = 0;   // wet continued-fraction coefficient a (b and c are fixed)
    double hkm = 0;  // site height, km
    double nh = 0;   // hydrostatic numerator 1 + ah/(1 + b/(1 + ch))
    double nw = 0;   // wet numerator 1 + aw/(1 + b/(1 + c))
};
GmfCoefficients gmfCoefficients(double mjd, double lat, double lon, double h);
double gmf(const GmfCoefficients& coef, double zd, double* gmfw, double* dgmfh = nullptr,
           double* dgmfw = nullptr);
// The hydrostatic and (into gmfw) wet factors of those coefficients from the sine of the elevation.
double gmfFromSine(const GmfCoefficients& coef, double sinElevation, double* gmfw);
