// Single-difference code positioning with the current revision's steps.
#include "ppprtk/single_difference_positioning.h"

#include "ppprtk/single_difference_positioning_impl.h"

namespace pnt::v2 {

template class BasicSingleDifferencePositioning<SingleDifferenceSteps>;

}  // namespace pnt::v2
