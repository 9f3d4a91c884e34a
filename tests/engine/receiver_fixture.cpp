// Readers of the recording fixture and builders of receiver epochs and TRIVE records.
#include "receiver_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

namespace fixture {

namespace {

std::string dataPath(const char* name) { return std::string(CORVANE_TEST_DATA) + "/" + name; }

}  // namespace

// Both files must open before either is parsed. ADD_FAILURE does not stop the test, so a caller
// has to check that epochs is not empty before using the result.
Recording loadRecording() {
    Recording r;
    std::ifstream obs(dataPath("receiver_epochs.txt"));
    std::ifstream nav(dataPath("receiver_ephemerides.txt"));
    if (!obs || !nav) {
        ADD_FAILURE() << "missing recording fixture in " << CORVANE_TEST_DATA
                      << " (tests/engine/tools/make_receiver_fixture.py)";
        return r;
    }
    std::string line;
    while (std::getline(obs, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream ss(line);
        std::string tag;
        ss >> tag;
        if (tag == "STA") {
            ss >> r.station[0] >> r.station[1] >> r.station[2];
        } else if (tag == "EPOCH") {
            Epoch e;
            int n = 0;
            ss >> e.week >> e.tow >> n;
            r.epochs.push_back(e);
        } else if (!r.epochs.empty()) {
            // Satellite lines have no tag: their first token is the PRN, so the line is parsed
            // again from its start. Each belongs to the latest EPOCH line, and those before the
            // first one are dropped.
            SatObs s;
            std::istringstream vs(line);
            vs >> s.prn >> s.C1 >> s.L1 >> s.P2 >> s.L2;
            r.epochs.back().sats.push_back(s);
        }
    }
    while (std::getline(nav, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream ss(line);
        gnss_ephemeris_t e;
        // The extraction order is the column order of the file, so the two must change together.
        ss >> e.PRN >> e.IODE >> e.IODC >> e.week >> e.health >> e.toe >> e.toc >> e.ttr >> e.A >> e.e >>
            e.i0 >> e.OMEGA0 >> e.omega >> e.M0 >> e.deltan >> e.OMEGAdot >> e.idot >> e.crc >> e.crs >>
            e.cuc >> e.cus >> e.cic >> e.cis >> e.af0 >> e.af1 >> e.af2 >> e.tgd >> e.fit;
        e.sat = e.PRN - 1;
        r.ephemerides.push_back(e);
    }
    return r;
}

_gps_data toGpsData(const Epoch& e, const double* pos) {
    // The time goes in twice, in the record itself and in its obs block.
    _gps_data d = emptyEpoch(e.week, e.tow, pos);
    d.obs.week = e.week;
    d.obs.tow = e.tow;
    for (const SatObs& s : e.sats) {
        gnss_obs_sat_t& o = d.obs.next();
        // Clears the slot, so fields not assigned below are zero rather than left over.
        o = gnss_obs_sat_t{};
        o.prn = s.prn;
        o.sat = s.prn - 1;
        o.freq[0].pr = s.C1;
        o.freq[0].cp = -s.L1;
        o.freq[1].pr = s.P2;
        o.freq[1].cp = -s.L2;
    }
    return d;
}

_gps_data emptyEpoch(int week, double tow, const double* pos) {
    _gps_data d;
    d.week = week;
    d.tow = tow;
    if (pos != nullptr) {
        d.posValid = true;
        for (int j = 0; j < 3; ++j) d.pos[j] = pos[j];
    }
    return d;
}

_gnss_ephemeris makeStore(const std::vector<gnss_ephemeris_t>& ephs) {
    _gnss_ephemeris store;
    // Ephemerides of one PRN keep their input order.
    for (const gnss_ephemeris_t& e : ephs) store(e.PRN).push_back(e);
    return store;
}

_trive_data makeTrive(uint32_t epoch, const std::vector<SsrSat>& sats, double stec0, double zwd0) {
    _trive_data rec;
    rec.reset();
    rec.epoch = epoch;
    for (const SsrSat& s : sats) {
        trive_ssr_t& e = rec.ssr.next();
        e = trive_ssr_t{};
        e.PRN = s.prn;
        e.sat = s.prn - 1;
        e.iode = s.iode;
        e.radial = s.radial;
        e.along = s.along;
        e.cross = s.cross;
        e.iodc = s.iode;
        e.c0 = s.c0;
        e.nbias = 2;  // phase biases of L1 (signal 0) and L2 (signal 11)
        e.bias[0].sigId = 0;
        e.bias[0].phase = s.phaseL1;
        e.bias[1].sigId = 11;
        e.bias[1].phase = s.phaseL2;
        e.nstec = TRIVE_MAXGRID;
        for (int g = 0; g < TRIVE_MAXGRID; ++g) {
            e.stecGrid[g].gridId = static_cast<unsigned>(g + 1);
            // An exact zero works as a switch that also drops the slopes. With stec0 = 1, a node
            // at lat 40, lon 20 gets 1 + 0.4 + 0.4 = 1.8 m.
            e.stecGrid[g].stec =
                stec0 == 0 ? 0.0 : stec0 + 0.01 * trive_grids[g][0] + 0.02 * trive_grids[g][1];
        }
    }
    for (int g = 0; g < TRIVE_MAXGRID; ++g) {
        // The hydrostatic delay stays at 2.3 even when zwd0 is 0, so a zeroTrive record still
        // carries it.
        rec.trop[g].zhd = 2.3;
        rec.trop[g].zwd = zwd0 == 0 ? 0.0 : zwd0 + 0.001 * trive_grids[g][0] + 0.002 * trive_grids[g][1];
    }
    return rec;
}

_trive_data zeroTrive(uint32_t epoch, const std::vector<gnss_ephemeris_t>& ephs) {
    // Points into ephs, which outlives the map; the map's ordering yields satellites by ascending
    // PRN.
    std::map<int, const gnss_ephemeris_t*> chosen;
    for (const gnss_ephemeris_t& e : ephs) {
        // For epoch 100000 the limit is 107200: a toe of 107200 still qualifies, 108000 does not.
        if (e.toe > epoch + 7200.0) continue;
        auto it = chosen.find(e.PRN);
        // The strict comparison keeps the first listed of two equal toes.
        if (it == chosen.end() || e.toe > it->second->toe) chosen[e.PRN] = &e;
    }
    // ephemerides issued after the epoch (the recording's are within 2 h) when none is earlier
    for (const gnss_ephemeris_t& e : ephs) {
        // Fills only PRNs the first pass left out, with the first one listed for each.
        if (chosen.count(e.PRN) == 0) chosen[e.PRN] = &e;
    }
    std::vector<SsrSat> sats;
    // The four zeros are radial, along, cross and c0; the phase biases keep their default of 0.
    for (const auto& [prn, e] : chosen) sats.push_back(SsrSat{prn, e->IODE, 0, 0, 0, 0});
    return makeTrive(epoch, sats, 0.0, 0.0);
}

}  // namespace fixture
