// Behaviour of the shared GNSS records: list slots, the store accessor.
#include "gnss/gnssdef.h"

#include "numeric/assertion.h"

std::vector<gnss_ephemeris_t>& _gnss_ephemeris::operator()(int prn) {
    const int idx = prn - 1;
    GNSS_ASSERT(idx >= 0 && idx < MAXSAT, "idx>=0 && idx<MAXSAT");
    return eph[idx];
}

const std::vector<gnss_ephemeris_t>& _gnss_ephemeris::operator()(int prn) const {
    const int idx = prn - 1;
    GNSS_ASSERT(idx >= 0 && idx < MAXSAT, "idx>=0 && idx<MAXSAT");
    return eph[idx];
}

gnss_obs_sat_t& _gnss_obs::next() {
    if (count >= MAXSAT) throw "full";
    return data[count++];
}

gnss_svnav_t& gnss_svnav_list::next() {
    if (count >= MAXSAT) throw "full";
    return data[count++];
}
