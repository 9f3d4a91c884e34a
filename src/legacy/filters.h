// The legacy engine's names of the filters it shares with the current estimator: the Kalman
// filter, the normal-equation solver and the integer ambiguity resolver are the same classes.
#pragma once

#include "ppprtk/kalman_filter.h"
#include "ppprtk/lambda.h"
#include "ppprtk/neq_solver.h"

namespace pnt::v1 {

using KalmanFilter = pnt::v2::KalmanFilter;
using NEQSolver = pnt::v2::NEQSolver;
using Lambda = pnt::v2::Lambda;

}  // namespace pnt::v1
