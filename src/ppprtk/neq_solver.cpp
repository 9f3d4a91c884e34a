// Weighted least squares of the undifferenced model: N = H' diag(W) H, Q = N^-1, x = Q H' diag(W) Z.
#include "ppprtk/neq_solver.h"

#include <limits>

#include "numeric/inverse.h"

namespace pnt::v2 {

bool NEQSolver::solve(const ndarray<double>& H, const ndarray<double>& Wv, const ndarray<double>& Zv) {
    const int m = H.m_m;
    const int n = H.m_n;
    GNSS_ASSERT(Wv.size() >= m && Zv.size() >= m, "one weight and one observation per row of H");
    Q.reset(n, n, true);
    x.reset(n, 1, true);
    const double* h = H.data(0, 0);
    const double* W = Wv.m_array;
    const double* Z = Zv.m_array;
    // H' diag(W), n x m; 0 where H is exactly 0.
    m_HtW.reset(n, m);
    double* HtW = m_HtW.m_array;
    for (int i = 0; i < m; ++i) {
        const double* hi = h + i * n;
        for (int j = 0; j < n; ++j)
            if (hi[j] != 0.0) HtW[j * m + i] = W[i] * hi[j];
    }
    // N = (H' diag(W)) H, accumulated over the non-zeros of each row of H.
    m_N.reset(n, n);
    double* N = m_N.m_array;
    m_b.reset(n, 1);
    double* b = m_b.m_array;
    for (int i = 0; i < m; ++i) {
        const double* hi = h + i * n;
        for (int j = 0; j < n; ++j) {
            const double a = HtW[j * m + i];
            if (hi[j] == 0.0) continue;
            double* Nj = N + j * n;
            for (int k = 0; k < n; ++k)
                if (hi[k] != 0.0) Nj[k] += a * hi[k];
            b[j] += a * Z[i];
        }
    }
    m_work.reset(1, n * n + 3 * n, true);
    m_iwork.reset(1, n, true);
    if (!la::inv(N, n, Q.m_array, m_work.m_array, m_iwork.m_array)) {
        Q.fill(std::numeric_limits<double>::quiet_NaN());
        x.fill(std::numeric_limits<double>::quiet_NaN());
        return false;
    }
    for (int j = 0; j < n; ++j) {
        const double* qj = Q.m_array + j * n;
        double sum = 0;
        for (int k = 0; k < n; ++k) sum += qj[k] * b[k];
        x.m_array[j] = sum;
    }
    return true;
}

}  // namespace pnt::v2
