// Readers of the geometry test fixtures in tests/engine/data (made by
// tools/make_geometry_fixtures.py from real recordings) and their conversion to the project's
// ephemeris records (RTKLIB's record of an ephemeris: toRtklib in rtklib_reference.h).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "gnss/gnssdef.h"

namespace fixtures {

// The GPS ephemerides of ephemerides_<name>.csv; fails the running test when the file is missing.
std::vector<gnss_ephemeris_t> loadEphemerides(const std::string& name);

// A per-PRN store holding the given ephemerides.
_gnss_ephemeris makeStore(const std::vector<gnss_ephemeris_t>& ephs);

// One epoch of a code recording with its reference positions.
struct SppEpoch {
    int week = 0;                                    // GPS week
    double tow = 0;                                  // s, GPS seconds of week
    std::vector<int> prn;                            // GPS PRNs observed
    std::vector<double> C1, P2;                      // m, pseudoranges by entry (NaN when absent)
    std::map<std::string, std::vector<double>> ref;  // named ECEF reference positions (m)
};

// Epochs of spp_<name>_obs.csv with the positions of spp_<name>_ref.csv.
std::vector<SppEpoch> loadSppEpochs(const std::string& name);

// Klobuchar alpha0..3 and beta0..3 of spp_<name>_ion.csv.
std::vector<double> loadIonosphere(const std::string& name);

}  // namespace fixtures
