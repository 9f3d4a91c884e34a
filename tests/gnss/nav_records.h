// Test support: the GPS ephemerides of a RINEX navigation file as rinex::NAVReader reads them, each
// paired with the same ephemeris in RTKLIB's layout, and the header's ionosphere parameters.
#pragma once

#include <string>
#include <vector>

#include "gnss/gnssdef.h"
#include "gnss/rinex_nav.h"
#include "rtklib_reference.h"

struct NavRecord {
    gnss_ephemeris_t eph;  // project record
    rtk_eph_t ref;         // the same ephemeris for RTKLIB
};

struct NavFile {
    bool ok = false;
    double alpha[4] = {0, 0, 0, 0};  // ION ALPHA
    double beta[4] = {0, 0, 0, 0};   // ION BETA
    std::vector<NavRecord> records;
};

// All GPS records of the file in file order (no screening); ok is false when the file is missing or holds
// no record.
inline NavFile readNavFile(const std::string& path) {
    NavFile nav;
    rinex::NAVReader reader;
    if (!reader.open(path)) return nav;
    reader.load(false);
    for (int k = 0; k < 4; ++k) {
        nav.alpha[k] = reader.m_alpha[k];
        nav.beta[k] = reader.m_beta[k];
    }
    for (const gnss_ephemeris_t& e : reader.m_ephemeris) nav.records.push_back({e, toRtklib(e)});
    nav.ok = !nav.records.empty();
    return nav;
}
