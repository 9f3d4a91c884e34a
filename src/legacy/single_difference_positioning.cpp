// Single-difference code positioning with the legacy engine's steps.
#include "legacy/single_difference_positioning.h"

#include "ppprtk/single_difference_positioning_impl.h"

namespace pnt::v2 {

template class BasicSingleDifferencePositioning<pnt::v1::LegacySingleDifferenceSteps>;

}  // namespace pnt::v2
