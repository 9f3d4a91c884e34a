// Troposphere model selection and the GPT3 grid load with its UNB3m fallback.
#include "engine/troposphere_model.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "gnss/atmosphere.h"

namespace pnt::v2 {

namespace {

constexpr double kHalfPi = 1.5707963267948966;

// Cells of a complete GPT3 grid of the resolution (degrees).
int gridCells(int resolution) {
    // A resolution of 0, its value before init, would divide by zero below; -1 matches no grid
    // size, not even that of an empty grid.
    if (resolution <= 0) return -1;
    // The 5-degree grid has 36 * 72 = 2592 cells, the 1-degree grid 180 * 360 = 64800.
    return (180 / resolution) * (360 / resolution);
}

}  // namespace

// On entry m_path is a folder, on return from a GPT3 load the full file name, even when the load
// failed. Set the folder again before another call, or the file name is appended to the old one.
void TroposhpereDelayModel::init() {
    if (m_model < GPT3_5DEG) return;
    m_resolution = m_model == GPT3_5DEG ? 5 : 1;
    char file[32];
    std::snprintf(file, sizeof(file), "gpt3_%d.grd", m_resolution);
    // An empty folder means the current folder.
    if (!m_path.empty() && m_path.back() != '/') m_path += '/';
    m_path += file;

    m_grid.reset(0);
    const bool read = readGPT3(m_path.c_str(), &m_grid, 1);
    // A successful read is not enough: a file cut short can still parse, so the cell count must
    // match the resolution too.
    if (read && m_grid.size == gridCells(m_resolution)) return;

    // With size 0, usesGrid() is false and the delays come from UNB3m, while m_model keeps its
    // GPT3 number.
    m_grid.reset(0);  // a grid of another size is not usable
    std::ostringstream error;
    error << "TroposhpereDelayModel::init:: GPT3 file error:: " << m_path << '\n';
    std::cout << error.str();
    std::ostringstream warning;
    warning << "TroposhpereDelayModel::init:: WARNING: no usable GPT3 grid in " << m_path
            << "; the UNB3M model is used instead\n";
    std::cerr << warning.str();
}

bool TroposhpereDelayModel::usesGrid() const {
    return m_model >= GPT3_5DEG && m_grid.size > 0 && m_grid.size == gridCells(m_resolution);
}

double TroposhpereDelayModel::process(double mjd, const double* llh, double elevation, double doy) const {
    return process(site(mjd, llh, doy), elevation);
}

// Fills just the fields its form needs. The form records the model really used, so a GPT3 model
// without its grid yields UNB3M, and the slant step must branch on form, not on m_model.
TroposphereSite TroposhpereDelayModel::site(double mjd, const double* llh, double doy) const {
    const double lat = llh[0], lon = llh[1], h = llh[2];
    TroposphereSite s;
    if (m_model == STD_ATOMS) {
        s.form = STD_ATOMS;
        s.zhd = sassthyd(standardatmos(h), lat, h);
        s.gmf = gmfCoefficients(mjd, lat, lon, h);
    } else if (m_model == UNB3M || !usesGrid()) {
        s.form = UNB3M;
        s.unb3m = unb3mCoefficients(lat, h, doy);
    } else {
        // Stands for both grids: the resolution matters only in the gpt3 call below, and the
        // mapping afterwards is the same.
        s.form = GPT3_5DEG;
        gpt3_output_compact_t g;
        gpt3(mjd, &lat, &lon, &h, 1, false, &m_grid, m_resolution, &g);
        s.zhd = sassthyd(g.p, lat, h);
        s.zwd = asknewet(g.e, g.Tm, g.la);
        s.gmf = gmfCoefficients(mjd, lat, lon, h);
    }
    return s;
}

double TroposhpereDelayModel::process(const TroposphereSite& site, double elevation) const {
    if (site.form == UNB3M) return unb3m(site.unb3m, elevation, nullptr, nullptr, nullptr, nullptr);
    // The sine can be a dummy 0.0 because the UNB3M form, its sole user, has already returned.
    return process(site, elevation, 0.0);
}

// Both arguments must describe the same angle: UNB3M reads only the sine, the other forms only the
// elevation.
double TroposhpereDelayModel::process(const TroposphereSite& site, double elevation, double sinElevation) const {
    if (site.form == UNB3M) return unb3mFromSine(site.unb3m, sinElevation, nullptr, nullptr, nullptr, nullptr);
    // GMF takes the zenith distance: an elevation of 0.5236 rad (30 degrees) gives 1.0472 rad (60
    // degrees).
    const double zd = kHalfPi - elevation;
    double mw = 0;
    const double mh = gmf(site.gmf, zd, &mw, nullptr, nullptr);
    // Hydrostatic part only; site() leaves zwd at 0 for this form.
    if (site.form == STD_ATOMS) return mh * site.zhd;
    return site.zwd * mw + site.zhd * mh;
}

double TroposhpereDelayModel::process(double mjd, const vec3_t<double>& llh, double elevation,
                                      double doy) const {
    const double v[3] = {llh.x, llh.y, llh.z};
    return process(mjd, v, elevation, doy);
}

double TroposhpereDelayModel::process(const ConvertGPSTime& t, const vec3_t<double>& llh,
                                      double elevation) const {
    return process(t.mjd, llh, elevation, t.doy);
}

double TroposhpereDelayModel::process(const ConvertGPSTime& t, const double* llh, double elevation) const {
    return process(t.mjd, llh, elevation, t.doy);
}

// Chooses the model by the same tests as site(), so both agree on when UNB3m replaces GPT3.
double TroposhpereDelayModel::calculateZHD(double mjd, const double* llh, double doy) const {
    const double lat = llh[0], lon = llh[1], h = llh[2];
    if (m_model == STD_ATOMS) return sassthyd(standardatmos(h), lat, h);
    if (m_model == UNB3M || !usesGrid()) {
        double zhd = 0;
        // Evaluated at the zenith for its hydrostatic output; the returned slant delay is dropped.
        unb3m(lat, h, doy, kHalfPi, &zhd, nullptr, nullptr, nullptr);
        return zhd;
    }
    gpt3_output_compact_t g;
    gpt3(mjd, &lat, &lon, &h, 1, false, &m_grid, m_resolution, &g);
    return sassthyd(g.p, lat, h);
}

double TroposhpereDelayModel::calculateZHD(double mjd, const vec3_t<double>& llh, double doy) const {
    const double v[3] = {llh.x, llh.y, llh.z};
    return calculateZHD(mjd, v, doy);
}

double TroposhpereDelayModel::calculateZHD(const ConvertGPSTime& t, const vec3_t<double>& llh) const {
    return calculateZHD(t.mjd, llh, t.doy);
}

double TroposhpereDelayModel::calculateZHD(const ConvertGPSTime& t, const double* llh) const {
    return calculateZHD(t.mjd, llh, t.doy);
}

}  // namespace pnt::v2
