// Slant and zenith hydrostatic troposphere delays by model number (standard atmosphere, UNB3m,
// GPT3 on the 5- or 1-degree grid), with the GPT3 grid loaded from its file.
#pragma once

#include <string>

#include "engine/convert_gps_time.h"
#include "gnss/atmosphere.h"
#include "gnss/gnssdef.h"
#include "gnss/gpt3.h"

namespace pnt::v2 {

// Troposphere model numbers.
enum : int {
    STD_ATOMS = 0,  // Saastamoinen with standard-atmosphere pressure, GMF hydrostatic mapping
    UNB3M = 1,      // UNB3m
    GPT3_5DEG = 2,  // GPT3 on the 5-degree grid, GMF mapping
    GPT3_1DEG = 3,  // GPT3 on the 1-degree grid, GMF mapping
};

// The part of a model's slant delay that depends on the site and the epoch only: the zenith
// delays and the mapping coefficients. TroposhpereDelayModel::site computes it once for many
// satellites seen from one site at one epoch.
struct TroposphereSite {
    int form = UNB3M;  // the model it maps with: STD_ATOMS, UNB3M or GPT3_5DEG (any GPT3 grid)
    Unb3mCoefficients unb3m;   // UNB3m
    GmfCoefficients gmf;       // GMF mapping of the standard atmosphere and GPT3
    double zhd = 0, zwd = 0;   // m, zenith delays of the standard atmosphere and GPT3
};

// Positions are geodetic latitude and longitude (rad) and ellipsoidal height (m); elevations in
// rad; time as MJD and day of year; delays in metres. A GPT3 model whose grid did not load (or is
// short) evaluates with UNB3m after one warning from init.
class TroposhpereDelayModel {
  public:
    int m_model = UNB3M;              // model number
    std::string m_path = "../cfgs/";  // folder of the grid files; the loaded file's name after a load
    pnt_list_t<gpt3_grid_t> m_grid;   // the loaded GPT3 grid; empty for models 0 and 1
    int m_resolution = 0;             // deg, grid spacing: 5 for model 2, 1 for the other GPT3 models

    // Loads the grid file "gpt3_<res>.grd" from m_path for a GPT3 model; nothing for models 0 and 1.
    void init();

    // Slant delay towards a satellite at the elevation.
    double process(double mjd, const double* llh, double elevation, double doy) const;
    double process(double mjd, const vec3_t<double>& llh, double elevation, double doy) const;
    double process(const ConvertGPSTime& t, const vec3_t<double>& llh, double elevation) const;
    double process(const ConvertGPSTime& t, const double* llh, double elevation) const;
    // The same slant delay in two steps: the site's part once, then each satellite's elevation.
    TroposphereSite site(double mjd, const double* llh, double doy) const;
    double process(const TroposphereSite& site, double elevation) const;
    // The same with sinElevation = std::sin(elevation) at hand (the UNB3m form maps with it).
    double process(const TroposphereSite& site, double elevation, double sinElevation) const;

    // Zenith hydrostatic delay.
    double calculateZHD(double mjd, const double* llh, double doy) const;
    double calculateZHD(double mjd, const vec3_t<double>& llh, double doy) const;
    double calculateZHD(const ConvertGPSTime& t, const vec3_t<double>& llh) const;
    double calculateZHD(const ConvertGPSTime& t, const double* llh) const;

  private:
    // True when the model evaluates with the GPT3 grid (a GPT3 model with a complete grid).
    bool usesGrid() const;
};

}  // namespace pnt::v2
