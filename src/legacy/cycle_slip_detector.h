// The legacy engine's cycle-slip detector: the engine's detector and ring buffer, with its
// parameters (window 10, largest gap 2 epochs, threshold terms 0.0808748109393051 and
// 0.0404374054696525, decay 60 epochs, 4 samples for the quadratic prediction).
#pragma once

#include "engine/cycle_slip_detector.h"

namespace pnt::v1 {

template <typename T>
using CircularBuffer = pnt::v2::CircularBuffer<T>;
using CycleSlipDetector = pnt::v2::CycleSlipDetector;

}  // namespace pnt::v1
