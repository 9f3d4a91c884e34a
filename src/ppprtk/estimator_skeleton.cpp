// The position estimators' shared non-template steps: message lines, the solve of the fixed
// ambiguities' system and the PRN set of a state-vector description.
#include "ppprtk/estimator_skeleton.h"

#include <iostream>
#include <string>

#include "numeric/factorization.h"
#include "numeric/least_squares.h"
#include "numeric/structure.h"

namespace pnt::v2::estimator_detail {

void writeLine(const char* text) {
    const std::string line = std::string(text) + "\n";
    std::cout << line << std::flush;
}

void setSharedStateDefaults(KalmanFilter::_system_params& tau, KalmanFilter::_system_params& sigma) {
    tau.state0 = tau.state1 = tau.state2 = 600;
    sigma.state0 = sigma.state1 = sigma.state2 = 10;
    tau.state4 = 10800;
    sigma.state4 = 1e-6;
    // With dt = 1 the filter's transition exp(-dt / tau) is 0.819 here and each step adds sigma
    // squared, 10000, to the variance, so little of the past value survives.
    tau.state5 = 5;
    sigma.state5 = 100;
    tau.state6and7 = 86400;
    sigma.state6and7 = 1e-6;
}

void solveAmbiguitySystem(const double* Q, int n, const double* a, double* d, std::vector<double>& scratch) {
    const std::size_t count = static_cast<std::size_t>(n) * n;
    if (n > 1 && numeric::detail::classify(Q, n) == numeric::detail::Structure::Positive) {
        // The buffer holds the n x n factor followed by n work values for the substitution: 9 + 3
        // = 12 doubles for n = 3.
        if (scratch.size() < count + n) scratch.resize(count + n);
        double* L = scratch.data();
        bool usable = la::chol(Q, n, L, false);
        // The substitution divides by the diagonal, so a zero there, like a failed factorization,
        // falls through to the general solve below.
        for (int i = 0; usable && i < n; ++i) usable = L[i * n + i] != 0.0;
        if (usable) {
            la::backsubchol(L, a, n, d, 1, L + count);
            return;
        }
    }
    la::mldivide(Q, n, n, a, d, 1, 'l');
}

void prnSet(int pivotPRN, const ndarray<int>& description, ndarray<int>& set) {
    bool marked[kPRNs] = {};
    if (pivotPRN >= 1 && pivotPRN <= kPRNs) marked[pivotPRN - 1] = true;
    for (int i = 0; i < description.size(0); ++i) {
        const int prn = description(i, 3);
        // Marks merge the several rows of one satellite, and the range test keeps other numbers
        // from indexing outside the array.
        if (prn >= 1 && prn <= kPRNs) marked[prn - 1] = true;
    }
    int k = 0;
    for (bool m : marked) k += m ? 1 : 0;
    int* out = set.reset(1, k, true);
    set.m_transposed = false;
    // Ascending order lets prepare compare two epochs' sets with isequal: pivot 5 and rows 12, 5,
    // 0, 3 give 3, 5, 12.
    for (int p = 0, j = 0; p < kPRNs; ++p)
        if (marked[p]) out[j++] = p + 1;
}

}  // namespace pnt::v2::estimator_detail
