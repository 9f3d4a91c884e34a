// Readers of the geometry test fixtures.
#include "geometry_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

namespace fixtures {

namespace {

// Rows of a CSV file as name -> value maps; fails the running test when the file is missing.
std::vector<std::map<std::string, double>> readCsv(const std::string& file) {
    const std::string path = std::string(CORVANE_TEST_DATA) + "/" + file;
    std::ifstream in(path);
    // A non-fatal check, because gtest's ASSERT macros need a void function. After a failure the
    // first getline below fails and the caller gets an empty vector.
    EXPECT_TRUE(in.good()) << "missing fixture " << path
                           << " (run tests/engine/tools/make_geometry_fixtures.py)";
    std::vector<std::map<std::string, double>> rows;
    std::string line;
    if (!std::getline(in, line)) return rows;
    std::vector<std::string> names;
    std::stringstream header(line);
    for (std::string name; std::getline(header, name, ',');) names.push_back(name);
    while (std::getline(in, line)) {
        // Files with CRLF line ends leave a '\r' on the last cell, and a line holding just that
        // must count as empty.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        std::stringstream s(line);
        std::map<std::string, double> row;
        size_t k = 0;
        // Cells beyond the header are dropped. A short row leaves its last names out of the map,
        // and the loaders' r["..."] then reads them as 0. A cell that is not a number makes
        // std::stod throw.
        for (std::string cell; std::getline(s, cell, ',') && k < names.size(); ++k) {
            row[names[k]] = cell == "nan" ? NAN : std::stod(cell);
        }
        rows.push_back(row);
    }
    return rows;
}

}  // namespace

std::vector<gnss_ephemeris_t> loadEphemerides(const std::string& name) {
    std::vector<gnss_ephemeris_t> out;
    // The rows are taken by non-const reference because std::map's operator[] may insert and so
    // cannot be used on a const map.
    for (auto& r : readCsv("ephemerides_" + name + ".csv")) {
        gnss_ephemeris_t e;
        e.PRN = static_cast<int>(r["prn"]);
        // PRNs count from 1, sat from 0.
        e.sat = e.PRN - 1;
        e.IODE = static_cast<int>(r["iode"]);
        e.IODC = static_cast<int>(r["iodc"]);
        e.health = static_cast<int>(r["health"]);
        e.week = static_cast<int>(r["week"]);
        e.toe = r["toe"];
        e.toc = r["toc"];
        e.ttr = r["ttr"];
        // The file holds the square root of the semi-major axis, the record the axis itself.
        e.A = r["sqrtA"] * r["sqrtA"];
        e.e = r["e"];
        e.i0 = r["i0"];
        e.OMEGA0 = r["OMEGA0"];
        e.omega = r["omega"];
        e.M0 = r["M0"];
        e.deltan = r["deltan"];
        e.OMEGAdot = r["OMEGAdot"];
        e.idot = r["idot"];
        e.crc = r["crc"];
        e.crs = r["crs"];
        e.cuc = r["cuc"];
        e.cus = r["cus"];
        e.cic = r["cic"];
        e.cis = r["cis"];
        e.af0 = r["af0"];
        e.af1 = r["af1"];
        e.af2 = r["af2"];
        e.tgd = r["tgd"];
        e.fit = r["fit"];
        out.push_back(e);
    }
    return out;
}

_gnss_ephemeris makeStore(const std::vector<gnss_ephemeris_t>& ephs) {
    _gnss_ephemeris store;
    for (const auto& e : ephs) {
        // PRN p goes to slot p - 1, so the range check must come first; ephemerides of other PRNs
        // are dropped. Within one PRN the input order is kept.
        if (validPrn(e.PRN)) store.eph[e.PRN - 1].push_back(e);
    }
    return store;
}

std::vector<SppEpoch> loadSppEpochs(const std::string& name) {
    std::vector<SppEpoch> epochs;
    for (auto& r : readCsv("spp_" + name + "_obs.csv")) {
        // Each row is one satellite. A change of week or tow against the row before opens a new
        // epoch, so the rows of an epoch must be adjacent: a time that returns later would start a
        // second one.
        if (epochs.empty() || epochs.back().tow != r["tow"] || epochs.back().week != r["week"]) {
            epochs.push_back({});
            epochs.back().week = static_cast<int>(r["week"]);
            epochs.back().tow = r["tow"];
        }
        epochs.back().prn.push_back(static_cast<int>(r["prn"]));
        epochs.back().C1.push_back(r["C1"]);
        epochs.back().P2.push_back(r["P2"]);
    }
    for (auto& r : readCsv("spp_" + name + "_ref.csv")) {
        for (auto& e : epochs) {
            // Exact comparison of doubles works as long as both files write the time so that it
            // parses to the same value. Reference rows without an observed epoch are ignored.
            if (e.week != r["week"] || e.tow != r["tow"]) continue;
            for (const auto& [key, value] : r) {
                // Column names are <name>_x, _y or _z. Cutting at the last underscore allows
                // underscores in the name: "a_b_y" sets element 1 of ref["a_b"].
                const size_t cut = key.rfind('_');
                if (cut == std::string::npos || key == "week" || key == "tow") continue;
                auto& v = e.ref[key.substr(0, cut)];
                // The three coordinates arrive as separate columns; resize leaves those already
                // stored as they are.
                v.resize(3);
                v[key[cut + 1] - 'x'] = value;
            }
        }
    }
    return epochs;
}

std::vector<double> loadIonosphere(const std::string& name) {
    const auto rows = readCsv("spp_" + name + "_ion.csv");
    if (rows.empty()) return {};
    // A copy, as rows is const and operator[] needs a map it may modify.
    auto r = rows[0];
    return {r["a0"], r["a1"], r["a2"], r["a3"], r["b0"], r["b1"], r["b2"], r["b3"]};
}

}  // namespace fixtures
