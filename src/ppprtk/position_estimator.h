// The PPP-RTK position estimator: the epoch's model, the previous epoch's state-vector description
// and pivot, and the transfer matrices between the two epochs' layouts.
#pragma once

#include "numeric/ndarray.h"
#include "ppprtk/state_transfer.h"
#include "ppprtk/zero_differencer.h"

namespace pnt::v2 {

class PositionEstimator {
  public:
    const ZeroDifferencer::results_t* m_resultZD = nullptr;  // this epoch's model (not owned)
    ndarray<int> m_prevStateVectorDescription;               // description of the previous epoch
    int m_prevPivotPRN = 0;                                  // pivot PRN of the previous epoch, 0 = none

    // Satellite-set change between the previous description and this epoch's.
    template <typename T>
    bool calculateUTM(ndarray<T>& utm, ndarray<bool>& isNew, ndarray<bool>& kept) {
        return pnt::v2::calculateUTM(m_resultZD->stateVectorDescription, m_prevStateVectorDescription, utm,
                                     isNew, kept);
    }
    // The same between two given descriptions (cur in the role of the current one).
    template <typename T>
    bool calculateUTM(const ndarray<int>& cur, const ndarray<int>& prev, ndarray<T>& utm,
                      ndarray<bool>& isNew, ndarray<bool>& kept) {
        return pnt::v2::calculateUTM(cur, prev, utm, isNew, kept);
    }

    // Pivot change by state identity.
    template <typename T>
    void calculatePTMESTv2(ndarray<T>& ptm, int newPivotPRN, T coefL1, T coefL2) {
        pnt::v2::calculatePTMESTv2(m_resultZD->stateVectorDescription, m_prevStateVectorDescription,
                                   m_prevPivotPRN, ptm, newPivotPRN, coefL1, coefL2, nullptr, nullptr);
    }
    template <typename T>
    void calculatePTMESTv2(ndarray<T>& ptm, int newPivotPRN, T coefL1, T coefL2,
                           const ndarray<bool>& prevMask, const ndarray<bool>& curMask) {
        pnt::v2::calculatePTMESTv2(m_resultZD->stateVectorDescription, m_prevStateVectorDescription,
                                   m_prevPivotPRN, ptm, newPivotPRN, coefL1, coefL2, &prevMask, &curMask);
    }

    // Pivot change by block position (legacy layout); mode 1 or 2.
    template <typename T>
    void calculatePTM(ndarray<T>& ptm, int newPivotPRN, T coefL1, T coefL2, char mode) {
        pnt::v2::calculatePTM(m_resultZD->stateVectorDescription, m_prevStateVectorDescription, ptm,
                              newPivotPRN, coefL1, coefL2, nullptr, nullptr, mode);
    }
    template <typename T>
    void calculatePTM(ndarray<T>& ptm, int newPivotPRN, T coefL1, T coefL2, const ndarray<bool>& prevMask,
                      const ndarray<bool>& curMask, char mode) {
        pnt::v2::calculatePTM(m_resultZD->stateVectorDescription, m_prevStateVectorDescription, ptm,
                              newPivotPRN, coefL1, coefL2, &prevMask, &curMask, mode);
    }
};

}  // namespace pnt::v2
