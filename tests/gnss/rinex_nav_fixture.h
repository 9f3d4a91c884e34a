// Test support: GPS ephemerides of a RINEX 2 navigation file, as project records and as RTKLIB
// records, with the epoch of clock converted to GPS time by RTKLIB itself.
#pragma once

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "gnss/gnssdef.h"
#include "gnss/rtklib_reference.h"

// Holds one ephemeris in both layouts. readRinexNav parses the text once, fills eph from it and
// then copies ref from eph, so a difference between results computed from the two cannot come from
// parsing. Only the times differ in form: seconds of week in eph, RTKLIB time values in ref.
struct NavRecord {
    gnss_ephemeris_t eph;  // project record
    rtk_eph_t ref;         // the same ephemeris for RTKLIB
};

struct NavFile {
    // Starts false, so the early return for a file that does not open already reports failure.
    bool ok = false;
    double alpha[4] = {0, 0, 0, 0};  // ION ALPHA
    double beta[4] = {0, 0, 0, 0};   // ION BETA
    std::vector<NavRecord> records;
};

// Reads a fixed-width field. A field that starts past the end of the line gives 0, which covers
// lines whose last fields were left out.
inline double rinexNumber(const std::string& line, size_t pos, size_t width) {
    if (line.size() <= pos) return 0.0;
    std::string s = line.substr(pos, width);
    // std::stod knows no D exponent and would stop there: 0.1118D-07 would read as 0.1118.
    for (char& c : s)
        if (c == 'D' || c == 'd') c = 'E';
    return std::stod(s);
}

inline NavFile readRinexNav(const std::string& path) {
    NavFile nav;
    std::ifstream in(path);
    if (!in) return nav;
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("ION ALPHA") != std::string::npos)
            for (int k = 0; k < 4; ++k) nav.alpha[k] = rinexNumber(line, 2 + 12 * k, 12);
        if (line.find("ION BETA") != std::string::npos)
            for (int k = 0; k < 4; ++k) nav.beta[k] = rinexNumber(line, 2 + 12 * k, 12);
        if (line.find("END OF HEADER") != std::string::npos) break;
    }
    std::string l[8];
    while (std::getline(in, l[0])) {
        // An epoch line has 22 columns before its first clock number, so anything shorter, such as
        // a blank line, starts no record.
        if (l[0].size() < 22) continue;
        for (int k = 1; k < 8; ++k) std::getline(in, l[k]);
        double v[8][4];
        // Fields start at columns 3, 22, 41 and 60, counted from 0.
        for (int k = 1; k < 8; ++k)
            for (int j = 0; j < 4; ++j) v[k][j] = rinexNumber(l[k], 3 + 19 * j, 19);
        const int prn = std::stoi(l[0].substr(0, 2));
        double ep[6];
        for (int j = 0; j < 5; ++j) ep[j] = std::stod(l[0].substr(2 + 3 * j, 3));
        ep[5] = std::stod(l[0].substr(17, 5));
        // Two-digit years below 80 belong to 2000: 5 becomes 2005, 99 becomes 1999.
        ep[0] += ep[0] < 80 ? 2000 : 1900;

        // Value-initialised, so members not assigned below are zero.
        NavRecord r{};
        gnss_ephemeris_t& e = r.eph;
        e.PRN = prn;
        e.sat = prn - 1;
        e.af0 = rinexNumber(l[0], 22, 19);
        e.af1 = rinexNumber(l[0], 41, 19);
        e.af2 = rinexNumber(l[0], 60, 19);
        e.IODE = static_cast<int>(v[1][0]);
        e.crs = v[1][1];
        e.deltan = v[1][2];
        e.M0 = v[1][3];
        e.cuc = v[2][0];
        e.e = v[2][1];
        e.cus = v[2][2];
        // The file gives the square root of the semi-major axis; both records hold the axis
        // itself.
        e.A = v[2][3] * v[2][3];
        e.toe = v[3][0];
        e.cic = v[3][1];
        e.OMEGA0 = v[3][2];
        e.cis = v[3][3];
        e.i0 = v[4][0];
        e.crc = v[4][1];
        e.omega = v[4][2];
        e.OMEGAdot = v[4][3];
        e.idot = v[5][0];
        e.code = static_cast<int>(v[5][1]);
        e.week = static_cast<int>(v[5][2]);
        e.flag = static_cast<int>(v[5][3]);
        e.accuracy = static_cast<int>(v[6][0]);
        e.health = static_cast<int>(v[6][1]);
        e.tgd = v[6][2];
        e.IODC = static_cast<int>(v[6][3]);
        e.ttr = v[7][0];
        e.fit = v[7][1];
        int tocWeek = 0;
        // Only the seconds of week are kept; tocWeek is needed for the call alone.
        e.toc = rtk_time2gpst(rtk_epoch2time(ep), &tocWeek);

        rtk_eph_t& x = r.ref;
        x.sat = prn;
        x.iode = e.IODE;
        x.iodc = e.IODC;
        x.svh = e.health;
        x.week = e.week;
        // toe counts seconds within e.week, so both are needed for an RTKLIB time; toes below
        // keeps the plain seconds.
        x.toe = rtk_gpst2time(e.week, e.toe);
        x.toc = rtk_epoch2time(ep);
        x.ttr = rtk_gpst2time(e.week, e.ttr);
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
        x.fit = e.fit;
        x.f0 = e.af0;
        x.f1 = e.af1;
        x.f2 = e.af2;
        x.tgd[0] = e.tgd;
        nav.records.push_back(r);
    }
    nav.ok = !nav.records.empty();
    return nav;
}
