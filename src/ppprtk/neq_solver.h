// Weighted least squares over the undifferenced model of one epoch (normal equations).
#pragma once

#include "numeric/ndarray.h"
#include "ppprtk/zero_differencer.h"

namespace pnt::v2 {

class NEQSolver {
  public:
    // The solver is its own result: x and Q, in this order.
    using results_t = NEQSolver;

    ndarray<double> x;  // n x 1 weighted least-squares state
    ndarray<double> Q;  // n x n inverse of the normal matrix

    // x and Q from the model's H, W and Z (any model record with these three members). False (x
    // and Q NaN) when the normal matrix cannot be inverted.
    template <typename Model>
    bool process(const Model* zd) {
        return solve(zd->H, zd->W, zd->Z);
    }
    bool solve(const ndarray<double>& H, const ndarray<double>& W, const ndarray<double>& Z);

  private:
    ndarray<double> m_HtW;   // n x m, H' diag(W)
    ndarray<double> m_N;     // n x n normal matrix
    ndarray<double> m_b;     // n x 1, H' diag(W) Z
    ndarray<double> m_work;  // workspace of the inverse
    ndarray<int> m_iwork;    // pivot workspace of the inverse
};

}  // namespace pnt::v2
