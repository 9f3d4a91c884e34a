// Scattered-data interpolation in the latitude/longitude plane: a normalised quadratic surface
// (minimum-curvature interpolant through fewer than six points, least squares from six on) and
// inverse-distance weighting.
#pragma once

#include <vector>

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
    // The same fit with the system's solution taken as a linear map of the values: the solutions
    // for a unit value at each point, made once per set of positions with its factorisation, then
    // one small matrix product per set of values instead of a substitution through the factors.
    // Equal to update's to a few rounding units (summation order); update's own way where the
    // system has no factors or the map or its product is not finite.
    void updateByMap(const double* x, const double* y, const double* z, int n);

    // Value of the last fitted surface; calling before any update is a caller error (asserts).
    double bilinear(double x, double y) const;
    // What that value is made of: the six surface coefficients, the means and the scales.
    void surface(double coef[6], double mean[3], double scale[3]) const;
    // The value of a surface so described at (x, y): the same arithmetic as bilinear.
    static double bilinear(const double coef[6], const double mean[3], const double scale[3], double x,
                           double y);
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
    // What a fit takes from the point positions alone: their normalisation, the shape of the fit
    // and the factorised system. Successive fits at the same positions (the satellites of one
    // epoch share the nodes) reuse it and repeat only the work that depends on the values.
    struct Geometry {
        enum Shape { kSinglePosition, kAlongLine, kGeneral };
        enum Route { kUnfactored, kLu, kSvd, kNoSolution, kSvdEachTime, kDirect };

        std::vector<double> x, y;  // the positions it describes (compared bit for bit)
        bool valid = false;        // false until the first fit
        double mean[2] = {0, 0};   // as m_mean[0..1]
        double scale[2] = {0, 0};  // as m_scale[0..1]
        Shape shape = kGeneral;
        double alpha = 0, beta = 0;  // direction of the line of a fit along a line
        std::vector<double> u, v;    // normalised positions

        Route route = kUnfactored;   // how the system is solved (kUnfactored: not built yet)
        int rows = 0, cols = 0;      // size of the system matrix
        std::vector<double> H;       // system matrix, rows x cols
        std::vector<double> factor;  // LU factors (kLu) or the left singular vectors (kSvd)
        std::vector<int> pivots;     // pivot order of the LU factors
        std::vector<double> sigma;   // singular values below the cut-off set to 0 (kSvd)
        std::vector<double> right;   // right singular vectors (kSvd)

        enum MapState { kMapNotBuilt, kMapReady, kMapUnusable };
        MapState mapState = kMapNotBuilt;
        int mapFirst = 0;         // row of the right-hand side that holds the first point's value
        std::vector<double> map;  // cols x n: the solution for a unit value at point j in column j
    };

    void prepareGeometry(const double* x, const double* y, int n);
    void fit(const double* x, const double* y, const double* z, int n, bool byMap);
    void buildSystem(int n);
    void buildMap(int n);
    void solveSystem(const std::vector<double>& b, std::vector<double>& s) const;
    bool solveByMap(const double* w, int n, std::vector<double>& s);
    void fitGeneral(const double* w, int n, bool byMap);
    void fitAlongLine(const double* w, int n, bool byMap);
    void setConstant(int n);

    Geometry m_geometry;                  // of the last fitted positions
    std::vector<double> m_w, m_b, m_sol;  // scratch of update: normalised values, right-hand side, solution
};

}  // namespace pnt::v2
