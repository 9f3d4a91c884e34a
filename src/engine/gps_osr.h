// The observation-space record of one virtual reference station and epoch: L1/L2 pseudoranges and
// carrier phases that a GPS station at the reference position would observe.
#pragma once

#include <cstdint>

#include "gnss/gnssdef.h"

// Per-PRN arrays have 32 entries, index PRN-1; kAbsent (NaN) marks an absent value.
struct gps_osr_t {
    int week = 0;            // GPS week of the epoch
    double tow = 0;          // s, GPS seconds of week of the epoch
    uint16_t stationId = 0;  // reference station id (the converter writes 4004)
    double x = 0;            // m, ECEF x of the reference position
    double y = 0;            // m, ECEF y
    double z = 0;            // m, ECEF z
    int nsv = 0;             // number of PRNs in prn
    int prn[MAXGPS] = {};    // PRNs with an L1 pseudorange, in the solver's slot order; rest 0
    double l1pr[MAXGPS];     // m, L1 pseudorange
    double l2pr[MAXGPS];     // m, L2 pseudorange
    double l1cp[MAXGPS];     // cycles, L1 carrier phase
    double l2cp[MAXGPS];     // cycles, L2 carrier phase

    gps_osr_t() {
        for (int i = 0; i < MAXGPS; ++i) l1pr[i] = l2pr[i] = l1cp[i] = l2cp[i] = kAbsent;
    }
};
