// Epochs for the legacy observation-model tests: the current model fixture's epoch with the legacy
// geometry record, and one run of the legacy zero-differencer's array form on it.
#pragma once

#include <vector>

#include "legacy/spp_solver.h"
#include "legacy/zero_differencer.h"
#include "model_fixture.h"

namespace legacy_test {

using ppprtk_test::Satellite;

// The current fixture's epoch with the legacy geometry record (the fields both records share).
struct LegacyEpoch {
    ppprtk_test::Epoch cur;
    pnt::v1::PNTSPPSolver::results_t spp;
};

inline LegacyEpoch makeLegacyEpoch(const std::vector<Satellite>& sats) {
    LegacyEpoch e{ppprtk_test::makeEpoch(sats), {}};
    const auto& g = e.cur.spp;
    auto& l = e.spp;
    l.nsv = g.nsv;
    for (int k = 0; k < MAXGPS; ++k) {
        l.prn[k] = g.prn[k];
        l.range[k] = g.range[k];
        l.relativisticDelay[k] = g.relativisticDelay[k];
        l.satclk[k] = g.satclk[k];
        l.elevation[k] = g.elevation[k];
        l.azimuth[k] = g.azimuth[k];
        l.slantZHD[k] = g.slantZHD[k];
        l.mfw[k] = g.mfw[k];
        l.rcvApv[k] = g.rcvApv[k];
        for (int i = 0; i < 3; ++i) {
            l.losRAC[k][i] = g.losRAC[k][i];
            l.los[k][i] = g.los[k][i];
        }
    }
    for (int i = 0; i < 3; ++i) l.pos[i] = g.pos[i];
    return e;
}

inline int runArrays(pnt::v1::ZeroDifferencer& zd, LegacyEpoch& e, int preferred = 0, int fallback = 0) {
    zd.m_ssrBlob = &e.cur.ssr;
    zd.m_sppResults = &e.spp;
    pnt::_gps_blob& g = e.cur.gps;
    return zd.process(g.nsv, g.PRN_SV, g.PRangeC1, g.PRangeP2, g.CPL1, g.CPL2, e.cur.ssr.radial, 0, preferred,
                      fallback);
}

}  // namespace legacy_test
