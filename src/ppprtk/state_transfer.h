// Transfer matrices that re-express the previous epoch's state in the current epoch's layout: for a
// change of the satellite set (by state identity), for a change of the pivot satellite (by
// identity, or by block position for the legacy layout). Each takes the current and previous
// state-vector descriptions (one row per state; column 1 type, 2 sub-index, 3 PRN) and fills a
// matrix with one row per current state and one column per previous state.
#pragma once

#include "numeric/assertion.h"
#include "numeric/ndarray.h"

namespace pnt::v2 {

namespace transfer_detail {

// Types that a pivot change touches: receiver phase terms and single-difference ambiguities.
inline constexpr int kL1Term = 13;
inline constexpr int kL2Term = 14;
inline constexpr int kN1 = 17;
inline constexpr int kN2 = 18;

inline bool isVariant(int type) { return type == kL1Term || type == kL2Term || type == kN1 || type == kN2; }

inline bool selected(const ndarray<bool>* mask, int row) { return mask == nullptr || (*mask)[row]; }

// Ends the program with the condition text and explanation of a broken state-vector invariant.
#define PPPRTK_TRANSFER_CHECK(ok, condition, explanation)                                                 \
    do {                                                                                                  \
        if (!(ok))                                                                                        \
            ::numeric::assertionFailed(condition " && \"" explanation "\"", nullptr, __FILE__, __LINE__); \
    } while (0)

}  // namespace transfer_detail

// Update transfer matrix for a change of the satellite set: utm(i, j) = 1 for the first previous row
// j with the identity (columns 1..3) of current row i; isNew(i) for current rows without one,
// kept(j) for previous rows that some current row names. Returns false.
template <typename T>
bool calculateUTM(const ndarray<int>& cur, const ndarray<int>& prev, ndarray<T>& utm, ndarray<bool>& isNew,
                  ndarray<bool>& kept) {
    const int* c = cur.data(0, 0);
    const int* p = prev.data(0, 0);
    const int ncur = cur.size(0);
    const int nprev = prev.size(0);
    const int cc = cur.m_n;
    const int pc = prev.m_n;
    GNSS_ASSERT(cc >= 4 && pc >= 4, "descriptions carry type, sub-index and PRN");
    utm.reset(ncur, nprev);
    isNew.reset(ncur, 1);
    kept.reset(nprev, 1);
    for (int i = 0; i < ncur; ++i) {
        const int* ci = c + i * cc;
        int match = -1;
        for (int j = 0; j < nprev && match < 0; ++j) {
            const int* pj = p + j * pc;
            if (ci[1] == pj[1] && ci[2] == pj[2] && ci[3] == pj[3]) match = j;
        }
        if (match >= 0)
            utm(i, match) = T(1);
        else
            isNew[i] = true;
    }
    for (int j = 0; j < nprev; ++j) {
        const int* pj = p + j * pc;
        for (int i = 0; i < ncur; ++i) {
            const int* ci = c + i * cc;
            if (ci[1] == pj[1] && ci[2] == pj[2] && ci[3] == pj[3]) {
                kept[j] = true;
                break;
            }
        }
    }
    return false;
}

// Pivot transfer matrix by state identity. prevPivotPRN is the previous epoch's pivot, newPivotPRN
// this epoch's. With masks (both given) only the rows whose flag is set take part, numbered in order.
template <typename T>
void calculatePTMESTv2(const ndarray<int>& cur, const ndarray<int>& prev, int prevPivotPRN, ndarray<T>& ptm,
                       int newPivotPRN, T coefL1, T coefL2, const ndarray<bool>* prevMask,
                       const ndarray<bool>* curMask) {
    using namespace transfer_detail;
    const int ncurRows = cur.size(0);
    const int nprevRows = prev.size(0);
    int nivstate = 0, n13 = 0, n17 = 0, nCurrentStates = 0, nPrevStates = 0;
    for (int i = 0; i < ncurRows; ++i) {
        if (!selected(curMask, i)) continue;
        ++nCurrentStates;
        const int t = cur(i, 1);
        if (!isVariant(t)) ++nivstate;
        if (t == kL1Term) ++n13;
        if (t == kN1) ++n17;
    }
    for (int j = 0; j < nprevRows; ++j)
        if (selected(prevMask, j)) ++nPrevStates;
    const int nPTMpart = 2 * n13 + 2 * n17;
    if (curMask == nullptr)
        PPPRTK_TRANSFER_CHECK(cur.size(0) == nivstate + nPTMpart,
                              "m_resultZD->stateVectorDescription.size(0)== (nivstate + nPTMpart)",
                              "Error!: State vector dimension is not complete: check the number of invariant "
                              "state and variant state");
    else
        PPPRTK_TRANSFER_CHECK(nCurrentStates == nivstate + nPTMpart,
                              "nCurrentStates == (nivstate + nPTMpart)",
                              "Error!: State vector dimension is not complete: check the number of invariant "
                              "state and variant state");
    ptm.reset(nCurrentStates, nPrevStates);
    int row = 0;
    for (int i = 0; i < ncurRows; ++i) {
        if (!selected(curMask, i)) continue;
        const int t = cur(i, 1);
        const int s = cur(i, 2);
        const int p = cur(i, 3);
        // One pass over the (selected) previous rows, writing value at each with the identity.
        auto pass = [&](int type, int sub, int prn, T value) {
            int col = 0;
            for (int j = 0; j < nprevRows; ++j) {
                if (!selected(prevMask, j)) continue;
                if (prev(j, 1) == type && prev(j, 2) == sub && prev(j, 3) == prn) ptm(row, col) = value;
                ++col;
            }
        };
        if (t == kN1 || t == kN2) {
            pass(t, s, newPivotPRN, T(-1));
            if (p != prevPivotPRN) pass(t, s, p, T(1));
        } else if (t == kL1Term) {
            pass(kL1Term, s, 0, T(1));
            pass(kN1, s, newPivotPRN, coefL1);
        } else if (t == kL2Term) {
            pass(kL2Term, s, 0, T(1));
            pass(kN2, s, newPivotPRN, coefL2);
        } else {
            pass(t, s, p, T(1));
        }
        ++row;
    }
}

// Pivot transfer matrix by block position, for descriptions laid out as [invariant states][type 13]
// [type 14][k type 17][k type 18]. mode 1: the pivot changed, the satellite set did not; mode 2:
// both changed. At most 32 type-17 rows per description.
template <typename T>
void calculatePTM(const ndarray<int>& cur, const ndarray<int>& prev, ndarray<T>& ptm, int newPivotPRN,
                  T coefL1, T coefL2, const ndarray<bool>* prevMask, const ndarray<bool>* curMask,
                  char mode) {
    using namespace transfer_detail;
    GNSS_ASSERT(mode == 1 || mode == 2, "mode is 1 (pivot changed) or 2 (pivot and satellites changed)");
    const bool masked = curMask != nullptr;
    const int ncurRows = cur.size(0);
    const int nprevRows = prev.size(0);
    int ncurrent = 0, nprevious = 0;
    for (int i = 0; i < ncurRows; ++i) ncurrent += selected(curMask, i);
    for (int j = 0; j < nprevRows; ++j) nprevious += selected(prevMask, j);
    if (mode == 1) {
        if (masked)
            PPPRTK_TRANSFER_CHECK(ncurrent == nprevious, "(ncurrent== nprevious)",
                                  "Error!: Pivot satellite is changed while sat prns changed");
        else
            PPPRTK_TRANSFER_CHECK(
                cur.size(0) == prev.size(0),
                "m_resultZD->stateVectorDescription.size(0)== m_prevStateVectorDescription.size(0)",
                "Error!: Pivot satellite is changed while sat prns changed");
    }
    int nivstate = 0, k = 0, e = 0;
    int Lcur[32], Lprev[32];
    for (int i = 0; i < ncurRows; ++i) {
        if (!selected(curMask, i)) continue;
        const int t = cur(i, 1);
        if (!isVariant(t)) ++nivstate;
        if (t == kN1) {
            GNSS_ASSERT(k < 32, "at most 32 type-17 states");
            Lcur[k++] = cur(i, 3);
        }
    }
    for (int j = 0; j < nprevRows; ++j) {
        if (!selected(prevMask, j)) continue;
        if (prev(j, 1) == kN1) {
            GNSS_ASSERT(e < 32, "at most 32 type-17 states");
            Lprev[e++] = prev(j, 3);
        }
    }
    const int nrPTMpart = 2 * k + 2;
    const int ncur = nivstate + nrPTMpart;
    if (masked)
        PPPRTK_TRANSFER_CHECK(ncurrent == ncur, "ncurrent == (nivstate + nrPTMpart)",
                              "Error!: State vector dimension is not complete: check the number of invariant "
                              "state and variant state");
    else
        PPPRTK_TRANSFER_CHECK(cur.size(0) == ncur,
                              "m_resultZD->stateVectorDescription.size(0)== (nivstate + nrPTMpart)",
                              "Error!: State vector dimension is not complete: check the number of invariant "
                              "state and variant state");
    const int ncPTMpart = mode == 1 ? 2 * k + 2 : 2 * e + 2;
    const int nprev = nivstate + ncPTMpart;
    if (mode == 2) {
        if (masked)
            PPPRTK_TRANSFER_CHECK(nprevious == nprev, "nprevious == (nivstate + ncPTMpart)",
                                  "Error!: State vector dimension is not complete: check the number of "
                                  "invariant state and variant state");
        else
            PPPRTK_TRANSFER_CHECK(prev.size(0) == nprev,
                                  "m_prevStateVectorDescription.size(0)== (nivstate + ncPTMpart)",
                                  "Error!: State vector dimension is not complete: check the number of "
                                  "invariant state and variant state");
    }
    int idx[32];
    for (int j = 0; j < k; ++j) {
        idx[j] = -1;
        for (int l = 0; l < e && idx[j] < 0; ++l)
            if (Lprev[l] == Lcur[j]) idx[j] = l;
    }
    int B = 0;
    for (int l = e - 1; l >= 0; --l)
        if (Lprev[l] == newPivotPRN) B = l;
    const int C = mode == 2 ? e : k;
    const int v = nivstate;
    ptm.reset(ncur, nprev);
    for (int i = 0; i < v; ++i) ptm(i, i) = T(1);
    ptm(v, v) = T(1);
    ptm(v + 1, v + 1) = T(1);
    ptm(v, v + 2 + B) = coefL1;
    ptm(v + 1, v + 2 + C + B) = coefL2;
    if (k > 0 && e > 0)
        for (int j = 0; j < k; ++j) {
            ptm(v + 2 + j, v + 2 + B) = T(-1);
            ptm(v + 2 + k + j, v + 2 + C + B) = T(-1);
        }
    for (int j = 0; j < k; ++j) {
        if (idx[j] < 0) continue;
        ptm(v + 2 + j, v + 2 + idx[j]) = T(1);
        ptm(v + 2 + k + j, v + 2 + C + idx[j]) = T(1);
    }
}

// The transfer matrices as members of an estimator E (a base of E): from E's previous description
// m_prevStateVectorDescription to this epoch's, m_resultZD->stateVectorDescription.
template <typename E>
class EstimatorTransfers {
  public:
    // Satellite-set change between the previous description and this epoch's.
    template <typename T>
    bool calculateUTM(ndarray<T>& utm, ndarray<bool>& isNew, ndarray<bool>& kept) {
        return pnt::v2::calculateUTM(currentDescription(), previousDescription(), utm, isNew, kept);
    }
    // The same between two given descriptions (cur in the role of the current one).
    template <typename T>
    static bool calculateUTM(const ndarray<int>& cur, const ndarray<int>& prev, ndarray<T>& utm,
                             ndarray<bool>& isNew, ndarray<bool>& kept) {
        return pnt::v2::calculateUTM(cur, prev, utm, isNew, kept);
    }
    // Pivot change by block position (legacy layout); mode 1 (pivot changed) or 2 (pivot and
    // satellites changed).
    template <typename T>
    void calculatePTM(ndarray<T>& ptm, int newPivotPRN, T coefL1, T coefL2, char mode) {
        pnt::v2::calculatePTM(currentDescription(), previousDescription(), ptm, newPivotPRN, coefL1, coefL2,
                              nullptr, nullptr, mode);
    }
    template <typename T>
    void calculatePTM(ndarray<T>& ptm, int newPivotPRN, T coefL1, T coefL2, const ndarray<bool>& prevMask,
                      const ndarray<bool>& curMask, char mode) {
        pnt::v2::calculatePTM(currentDescription(), previousDescription(), ptm, newPivotPRN, coefL1, coefL2,
                              &prevMask, &curMask, mode);
    }

  private:
    const ndarray<int>& currentDescription() const {
        return static_cast<const E&>(*this).m_resultZD->stateVectorDescription;
    }
    const ndarray<int>& previousDescription() const {
        return static_cast<const E&>(*this).m_prevStateVectorDescription;
    }
};

}  // namespace pnt::v2
