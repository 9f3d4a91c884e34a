// Per-PRN arrays of one receiver epoch and of the SSR corrections of one epoch at one position.
// Arrays have 32 entries, index PRN-1; NaN (kAbsent) marks an absent value.
#pragma once

#include <cstdint>

#include "gnss/gnssdef.h"

namespace pnt {

struct _gps_blob {
    double week = 0;               // GPS week of the epoch
    double tow = 0;                // s, GPS seconds of week
    int nsv = 0;                   // number of satellites kept
    int PRN_SV[MAXGPS] = {};       // kept PRNs in epoch order; entries from nsv on keep old contents
    double PRangeC1[MAXGPS] = {};  // m, L1 pseudorange
    double PRangeP2[MAXGPS] = {};  // m, L2 pseudorange
    double PRangeP1[MAXGPS] = {};  // m, third observable array; written by no conversion
    double CPL1[MAXGPS] = {};      // cycles (or m on request), L1 carrier phase with inverted sign
    double CPL2[MAXGPS] = {};      // cycles (or m on request), L2 carrier phase with inverted sign
};

struct _ssr_blob {
    uint32_t epoch = 0;           // s, GPS seconds of week of the TRIVE record
    double radial[MAXGPS] = {};   // m, radial orbit correction
    double along[MAXGPS] = {};    // m, along-track orbit correction
    double cross[MAXGPS] = {};    // m, cross-track orbit correction
    double satclk[MAXGPS] = {};   // m, clock correction c0
    double phaseL1[MAXGPS] = {};  // cycles, L1 phase bias (signal id 0)
    double phaseL2[MAXGPS] = {};  // cycles, L2 phase bias (signal id 11)
    double trop = 0;              // m, zenith wet delay at the position
    double iono[MAXGPS] = {};     // m, L1 slant ionospheric delay at the position
    double iode[MAXGPS] = {};     // IODE of the correction
};

}  // namespace pnt
