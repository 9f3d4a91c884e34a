// Judging a solver's run over a simulated rover against the simulation's truth, shared by the
// convergence tests of both models: local errors, the windows after simulated slips, and the checks
// of a slip (flagged, then fixed again) and of pivot changes (the fix and its integers kept). The
// per-epoch results are each test's own; they carry status, pivot, slipLine, slipped, ambChecked,
// ambWrong and fixedPrns.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "ppprtk/rover_fixture.h"

namespace rover {

// Local east, north, up of an ECEF difference at geodetic latitude and longitude (degrees).
inline void toEnu(const double* llh, const double* d, double& e, double& n, double& u) {
    constexpr double kPi = 3.14159265358979323846;
    const double la = llh[0] * kPi / 180, lo = llh[1] * kPi / 180;
    const double sla = std::sin(la), cla = std::cos(la), slo = std::sin(lo), clo = std::cos(lo);
    e = -slo * d[0] + clo * d[1];
    n = -sla * clo * d[0] - sla * slo * d[1] + cla * d[2];
    u = cla * clo * d[0] + cla * slo * d[1] + sla * d[2];
}

// Keeps the reported position pos in kept and its error against the truth in local e, n, u.
inline void positionError(const Truth& truth, const double* pos, double* kept, double& e, double& n, double& u) {
    double d[3];
    for (int j = 0; j < 3; ++j) {
        kept[j] = pos[j];
        d[j] = pos[j] - truth.position[j];
    }
    toEnu(truth.llh, d, e, n, u);
}

inline bool contains(const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// Epoch k lies within the 120 epochs from a simulated slip on.
inline bool afterSlip(const std::vector<Slip>& slips, size_t k) {
    for (const Slip& s : slips)
        if (static_cast<int>(k) >= s.epoch && static_cast<int>(k) < s.epoch + 120) return true;
    return false;
}

// A slip of PRN at epoch e: flagged in that epoch; a fixed epoch within 120 epochs after it
// resolves the satellite's ambiguities again (for the pivot, one with it as pivot whose integers are
// all right). fixed tells a fixed epoch; the line printed starts with label.
template <class Result, class Fixed>
void checkSlip(const std::vector<Result>& rs, const Slip& slip, Fixed fixed, const std::string& label) {
    ASSERT_LT(static_cast<size_t>(slip.epoch), rs.size());
    const Result& at = rs[static_cast<size_t>(slip.epoch)];
    EXPECT_TRUE(at.slipLine) << "PRN " << slip.prn << " epoch " << slip.epoch;
    EXPECT_TRUE(contains(at.slipped, slip.prn)) << "PRN " << slip.prn << " epoch " << slip.epoch;
    const bool pivot = at.pivot == slip.prn;
    int refix = -1;
    for (int k = slip.epoch; k <= slip.epoch + 120 && k < static_cast<int>(rs.size()) && refix < 0; ++k) {
        const Result& r = rs[static_cast<size_t>(k)];
        if (!fixed(r) || r.ambWrong != 0) continue;
        if (pivot ? r.pivot == slip.prn && r.ambChecked > 0 : contains(r.fixedPrns, slip.prn)) refix = k;
    }
    EXPECT_GE(refix, 0) << "PRN " << slip.prn << " epoch " << slip.epoch;
    std::printf("%sslip of PRN %d%s at epoch %d: flagged %d, fixed again at epoch %d\n", label.c_str(),
                slip.prn, pivot ? " (pivot)" : "", slip.epoch, at.slipLine ? 1 : 0, refix);
}

// The hour's slips: each checked, one of them of the pivot and one of another satellite.
template <class Result, class Fixed>
void checkSlips(const std::vector<Result>& rs, const std::vector<Slip>& slips, Fixed fixed,
                const std::string& label) {
    bool pivotSlip = false, otherSlip = false;
    for (const Slip& slip : slips) {
        checkSlip(rs, slip, fixed, label);
        (rs[static_cast<size_t>(slip.epoch)].pivot == slip.prn ? pivotSlip : otherSlip) = true;
    }
    EXPECT_TRUE(pivotSlip);
    EXPECT_TRUE(otherSlip);
}

// Every pivot change from epoch 11 on keeps the fix and its integers; there is at least one.
template <class Result, class Fixed>
void checkPivotChanges(const std::vector<Result>& rs, Fixed fixed) {
    int changes = 0;
    for (size_t k = 11; k < rs.size(); ++k) {
        if (rs[k].pivot == rs[k - 1].pivot || rs[k - 1].pivot <= 0) continue;
        ++changes;
        EXPECT_TRUE(fixed(rs[k])) << "pivot change at epoch " << k << " status " << rs[k].status;
        EXPECT_EQ(rs[k].ambWrong, 0) << "pivot change at epoch " << k;
    }
    EXPECT_GE(changes, 1);
}

}  // namespace rover
