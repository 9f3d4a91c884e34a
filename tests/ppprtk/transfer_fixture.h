// The estimator's transfer of the previous epoch's prediction to this epoch's a-priori state, on
// hand-made state-vector descriptions, shared by the estimator tests of both models: the previous
// prediction holds a value per state (the test's own table) and a covariance with a distinct value
// per state pair; the NEQ solution is -5000 - row, with covariance 2 on and 0.1 off the diagonal.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "numeric/ndarray.h"

namespace estimator_test {

// The row of a state (type, PRN) in a description, or -1.
inline int rowOf(const ndarray<int>& D, int type, int prn) {
    for (int i = 0; i < D.m_m; ++i)
        if (D(i, 1) == type && D(i, 3) == prn) return i;
    return -1;
}

template <class Estimator, class ZDResults, class NEQ>
struct TransferFixture {
    ZDResults zd;
    NEQ neq;
    Estimator est;
    ndarray<double> x0, P0;

    // value(type, PRN) of each state of the previous description prevD (pivot prevPivot); cur is
    // this epoch's description.
    TransferFixture(const ndarray<int>& prevD, int prevPivot, const ndarray<int>& cur, double (*value)(int, int)) {
        est.init();
        est.m_prevStateVectorDescription = prevD;
        est.m_prevPivotPRN = prevPivot;
        est.m_initialised = true;
        const int np = prevD.m_m;
        ndarray<double>& xp = est.m_kalmanFilter.m_predictedState;
        ndarray<double>& Pp = est.m_kalmanFilter.m_predictedCovariance;
        xp.reset(np, 1);
        Pp.reset(np, np);
        for (int i = 0; i < np; ++i) {
            xp[i] = value(prevD(i, 1), prevD(i, 3));
            for (int j = 0; j < np; ++j) Pp(i, j) = (i == j) ? 10.0 + i : 0.01 * (i + j);
        }
        zd.stateVectorDescription = cur;
        const int n = zd.stateVectorDescription.m_m;
        neq.x.reset(n, 1);
        neq.Q.reset(n, n);
        for (int i = 0; i < n; ++i) {
            neq.x[i] = -5000.0 - i;
            for (int j = 0; j < n; ++j) neq.Q(i, j) = (i == j) ? 2.0 : 0.1;
        }
        est.m_resultZD = &zd;
        est.m_resultNEQ = &neq;
    }

    double x(int type, int prn) const { return x0[rowOf(zd.stateVectorDescription, type, prn)]; }
    bool fromNEQ(int type, int prn) const {
        const int r = rowOf(zd.stateVectorDescription, type, prn);
        return x0[r] == neq.x[r] && P0(r, r) == 8.0;
    }
    // No covariance between a state taken from the NEQ solution and a carried-over state.
    bool decoupled(int type, int prn, const std::vector<int>& neqRows) const {
        const int r = rowOf(zd.stateVectorDescription, type, prn);
        for (int j = 0; j < P0.m_m; ++j) {
            if (std::find(neqRows.begin(), neqRows.end(), j) != neqRows.end()) continue;
            if (P0(r, j) != 0.0 || P0(j, r) != 0.0) return false;
        }
        return true;
    }
};

// A pivot change on integers: N(s) - N(q) for the others, -N(q) for the old pivot (when it stays),
// the phase terms gain N(q); the receiver states stay. T::value is the previous prediction's table.
template <class T>
void expectPivotChange(const T& t, int q, int oldPivot, const std::vector<int>& others) {
    for (int type : {17, 18}) {
        const double Nq = T::value(type, q);
        if (oldPivot > 0) {
            EXPECT_EQ(t.x(type, oldPivot), -Nq) << type;
        }
        for (int s : others) EXPECT_EQ(t.x(type, s), T::value(type, s) - Nq) << type << ' ' << s;
    }
    EXPECT_EQ(t.x(13, 0), 1013.0 + T::value(17, q));
    EXPECT_EQ(t.x(14, 0), 1014.0 + T::value(18, q));
    for (int type : {30, 31, 32, 10, 11}) EXPECT_EQ(t.x(type, 0), 1000.0 + type);
}

}  // namespace estimator_test
