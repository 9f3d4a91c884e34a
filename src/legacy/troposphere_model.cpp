// The legacy troposphere model's preparation.
#include "legacy/troposphere_model.h"

namespace pnt::v1 {

void TroposhpereDelayModel::init() {
    pnt::v2::TroposhpereDelayModel::init();
    if (m_model >= GPT3_5DEG) m_gridRes = m_resolution;
}

}  // namespace pnt::v1
