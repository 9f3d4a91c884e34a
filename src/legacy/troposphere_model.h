// The legacy engine's troposphere model: the engine's model under its legacy names, with the grid
// resolution kept as m_gridRes, and the time block the model reads.
#pragma once

#include "engine/convert_gps_time.h"
#include "engine/troposphere_model.h"

namespace pnt::v1 {

using ConvertGPSTime = pnt::v2::ConvertGPSTime;

// Troposphere model numbers.
inline constexpr int STD_ATOMS = pnt::v2::STD_ATOMS;
inline constexpr int UNB3M = pnt::v2::UNB3M;
inline constexpr int GPT3_5DEG = pnt::v2::GPT3_5DEG;
inline constexpr int GPT3_1DEG = pnt::v2::GPT3_1DEG;

// m_model, m_path and m_grid are the engine model's; a GPT3 grid that cannot be read is reported
// and the model then evaluates with UNB3m.
class TroposhpereDelayModel : public pnt::v2::TroposhpereDelayModel {
  public:
    int m_gridRes = 0;  // deg, grid resolution: 5 for model 2, 1 for the other GPT3 models

    // Loads the grid file "gpt3_<res>.grd" for a GPT3 model (appending it to m_path); nothing for
    // models 0 and 1.
    void init();
};

}  // namespace pnt::v1
