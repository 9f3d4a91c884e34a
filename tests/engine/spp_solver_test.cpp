// The geometry solver's records: initial values and the per-epoch reset.
#include "engine/spp_solver.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

using namespace pnt::v2;

namespace {

// Compares the bit pattern, not the value: == is false for every NaN, and isnan would also accept
// a NaN with a different payload.
bool absent(double v) { return std::bit_cast<uint64_t>(v) == kAbsentBits; }

}  // namespace

TEST(SppSolverRecords, InitialMembers) {
    PNTSPPSolver s;
    const double f1 = 1575.42e6, f2 = 1227.60e6, c = 299792458.0;
    // With these frequencies the pair is about 2.5457 and -1.5457. They sum to 1, so combining the
    // two ranges leaves the geometric part unscaled.
    EXPECT_NEAR(s.m_ifCoeffL1, f1 * f1 / (f1 * f1 - f2 * f2), 1e-13);
    EXPECT_NEAR(s.m_ifCoeffL2, -f2 * f2 / (f1 * f1 - f2 * f2), 1e-13);
    EXPECT_NEAR(s.m_nlWavelength, c / (f1 + f2), 1e-15);
    EXPECT_TRUE(s.m_gpt3Path.empty());
    EXPECT_EQ(s.m_tropoModel, 2);
    EXPECT_EQ(s.m_satTime, 0.0);
    EXPECT_EQ(s.m_satCount, 0);
    EXPECT_EQ(s.m_results.nsv, 0);
    // Any NaN passes here, whereas the result arrays below must hold the exact absent pattern.
    for (double v : s.m_solution) EXPECT_TRUE(std::isnan(v));
    for (int p = 0; p < MAXGPS; ++p) {
        EXPECT_EQ(s.m_extra.range[p], 0.0);
        EXPECT_TRUE(absent(s.m_results.range[p]));
        // reset() leaves this array alone, so the absent start value has to come from
        // construction.
        EXPECT_TRUE(absent(s.m_results.windupState[p])) << "no wind-up history yet";
    }
}

// reset marks exactly the per-epoch values absent and keeps azimuth, windupState, windup, rcvApv.
TEST(SppSolverRecords, ResetKeepsTheCarriedValues) {
    PNTSPPSolver::results_t r;
    r.nsv = 5;
    for (int p = 0; p < MAXGPS; ++p) {
        // Runs from 1 to MAXGPS, so no slot already holds the 0 expected after the reset.
        r.prn[p] = p + 1;
        r.range[p] = r.relativisticDelay[p] = r.satclk[p] = r.elevation[p] = 1;
        r.slantZHD[p] = r.mfw[p] = r.iode[p] = r.rcvApc1[p] = r.rcvApc2[p] = r.satApc1[p] = r.satApc2[p] = 1;
        // The kept arrays get 2 to 5, distinct from each other and from the 1 used elsewhere, so a
        // mix-up between them would show.
        r.azimuth[p] = 2;
        r.windupState[p] = 3;
        r.windup[p] = 4;
        r.rcvApv[p] = 5;
        for (int j = 0; j < 3; ++j) r.losRAC[p][j] = r.los[p][j] = 1;
    }
    for (int j = 0; j < 3; ++j) r.pos[j] = r.llh[j] = 1;
    r.reset();
    EXPECT_EQ(r.nsv, 0);
    for (int p = 0; p < MAXGPS; ++p) {
        // Cleared to 0 like nsv, not to the absent pattern.
        EXPECT_EQ(r.prn[p], 0);
        for (double v : {r.range[p], r.relativisticDelay[p], r.satclk[p], r.elevation[p], r.slantZHD[p],
                         r.mfw[p], r.iode[p], r.rcvApc1[p], r.rcvApc2[p], r.satApc1[p], r.satApc2[p]}) {
            EXPECT_TRUE(absent(v));
        }
        for (int j = 0; j < 3; ++j) {
            EXPECT_TRUE(absent(r.losRAC[p][j]));
            EXPECT_TRUE(absent(r.los[p][j]));
        }
        EXPECT_EQ(r.azimuth[p], 2.0);
        EXPECT_EQ(r.windupState[p], 3.0);
        EXPECT_EQ(r.windup[p], 4.0);
        EXPECT_EQ(r.rcvApv[p], 5.0);
    }
    for (int j = 0; j < 3; ++j) {
        EXPECT_TRUE(absent(r.pos[j]));
        EXPECT_TRUE(absent(r.llh[j]));
    }
}
