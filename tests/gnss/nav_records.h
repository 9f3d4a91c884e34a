// Test support: the GPS ephemerides of a RINEX navigation file as rinex::NAVReader reads them, each
// paired with the same ephemeris in RTKLIB's layout, and the header's ionosphere parameters.
#pragma once

#include <string>
#include <vector>

#include "gnss/gnssdef.h"
#include "gnss/rinex_nav.h"
#include "gnss/rtklib_reference.h"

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

// RTKLIB's form of a record: toe and toc both in the record's week (as in every record of the shared
// files). ttr and fit stay zero: the reader does not keep them and RTKLIB's orbit and clock do not use them.
inline rtk_eph_t toRtklib(const gnss_ephemeris_t& e) {
    rtk_eph_t x{};
    x.sat = e.PRN;
    x.iode = e.IODE;
    x.iodc = e.IODC;
    x.svh = e.health;
    x.week = e.week;
    x.toe = rtk_gpst2time(e.week, e.toe);
    x.toc = rtk_gpst2time(e.week, e.toc);
    x.A = e.A;
    x.e = e.e;
    x.i0 = e.i0;
    x.OMG0 = e.OMEGA0;
    x.omg = e.omega;
    x.M0 = e.M0;
    x.deln = e.deltan;
    x.OMGd = e.OMEGAdot;
    x.idot = e.idot;
    x.crc = e.crc;
    x.crs = e.crs;
    x.cuc = e.cuc;
    x.cus = e.cus;
    x.cic = e.cic;
    x.cis = e.cis;
    x.toes = e.toe;
    x.f0 = e.af0;
    x.f1 = e.af1;
    x.f2 = e.af2;
    x.tgd[0] = e.tgd;
    return x;
}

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
