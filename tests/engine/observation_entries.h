// Test helper: one satellite's entry of a receiver epoch, its two pseudoranges and two carrier phases.
#pragma once

#include "gnss/gnssdef.h"

namespace corvane_test {

inline void addObservation(_gps_data& d, int prn, double pr1, double pr2, double cp1, double cp2) {
    gnss_obs_sat_t& s = d.obs.next();
    s.prn = prn;
    s.sat = prn - 1;
    s.freq[0].pr = pr1;
    s.freq[1].pr = pr2;
    s.freq[0].cp = cp1;
    s.freq[1].cp = cp2;
}

}  // namespace corvane_test
