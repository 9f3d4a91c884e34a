// Horizontal and vertical protection levels from the satellite geometry of one epoch and two
// per-satellite quality values (a weighting value and a bias value).
#pragma once

#include "engine/spp_solver.h"

namespace pnt::v2 {

class ProtectionLevel {
  public:
    struct levels_t {
        double hpl;  // m
        double vpl;  // m
    };

    // 3 x 3 row-major rotation about y (axis 1), z (axis 2) or x (any other axis); angle in
    // radians for unit 'r', else degrees.
    static void rotatem(double* R, double angle, int axis, char unit);
    // first and second are 32 values indexed by PRN-1: the weighting values (each weighs by 2/value)
    // and the bias values. NaN levels when no satellite is given or a normal matrix cannot be inverted.
    static levels_t process(const double* first, const double* second,
                            const PNTSPPSolver::results_t* geometry);
    // The same with one value of each kind for every satellite.
    static levels_t process(double first, double second, const PNTSPPSolver::results_t* geometry);
};

}  // namespace pnt::v2
