// Scattered-data interpolation in the latitude/longitude plane: a normalised quadratic surface
// (minimum-curvature interpolant through fewer than six points, least squares from six on) and
// inverse-distance weighting.
#pragma once

#include "numeric/ndarray.h"

namespace pnt::v2 {

// x is latitude, y longitude (degrees, used as plane coordinates), z the value.
class Interpolator2D {
  public:
    ndarray<double> m_coef;         // surface coefficients s0..s5 (u^2, uv, v^2, u, v, 1), then multipliers
    ndarray<double> m_lambda;       // the multipliers alone; empty when six or more points were fitted
    ndarray<double> m_residuals;    // n x 1, value minus surface at each fitted point (unit of z)
    double m_mean[3] = {0, 0, 0};   // means of the fitted x, y, z
    double m_scale[3] = {0, 0, 0};  // 1/(sample standard deviation) of x, y, z; see update for zero spread

    // Fits the surface to n points. Degenerate sets never leave a silent NaN:
    // - all values equal (one point included): the surface is that value (value scale 1);
    // - all points on one line (one latitude, one longitude, any straight line, or two points):
    //   a quadratic along the line, constant across it; a coordinate without spread gets scale 0.
    // A solution that is still not finite is reported on standard error and evaluates to NaN.
    void update(const double* x, const double* y, const double* z, int n);
    void update(const ndarray<double>& x, const ndarray<double>& y, const ndarray<double>& z);

    // Value of the last fitted surface; calling before any update is a caller error (asserts).
    double bilinear(double x, double y) const;
    void bilinear(const double* xi, const double* yi, int m, double* out) const;
    ndarray<double> bilinear(const ndarray<double>& xi, const ndarray<double>& yi) const;

    // Fit, then evaluate.
    double bilinear(const double* x, const double* y, const double* z, int n, double xi, double yi);
    double bilinear(const ndarray<double>& x, const ndarray<double>& y, const ndarray<double>& z, double xi,
                    double yi);
    void bilinear(const double* x, const double* y, const double* z, int n, const double* xi,
                  const double* yi, int m, double* out);
    ndarray<double> bilinear(const ndarray<double>& x, const ndarray<double>& y, const ndarray<double>& z,
                             const ndarray<double>& xi, const ndarray<double>& yi);

    // Inverse-distance weighting with weights 1/d^power; a point closer than 2.2204e-16 gives its
    // value; no points gives NaN.
    static double idw(const double* x, const double* y, const double* z, int n, double xi, double yi,
                      double power);
    static void idw(const double* x, const double* y, const double* z, int n, const double* xi,
                    const double* yi, int m, double* out, double power);
    static double idw(const ndarray<double>& x, const ndarray<double>& y, const ndarray<double>& z, double xi,
                      double yi, double power);
    static ndarray<double> idw(const ndarray<double>& x, const ndarray<double>& y, const ndarray<double>& z,
                               const ndarray<double>& xi, const ndarray<double>& yi, double power);

  private:
    void fitGeneral(const double* u, const double* v, const double* w, int n);
    void fitAlongLine(const double* u, const double* v, const double* w, int n, double alpha, double beta);
    void setConstant(int n);
};

}  // namespace pnt::v2
