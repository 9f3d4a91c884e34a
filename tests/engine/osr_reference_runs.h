// Fixed runs of the SSR-to-OSR converter over the test recordings (every solve mode and timing
// reference, a 32-satellite sky, real broadcast ephemerides) and the text form of their OSRs, as
// pinned in tests/engine/data/osr_reference.txt.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace osr_reference {

// One satellite of an OSR.
struct Sat {
    int prn = 0;
    double l1pr = 0, l2pr = 0;  // m
    double l1cp = 0, l2cp = 0;  // cycles
};

// One OSR of a run.
struct Epoch {
    std::string run;
    int week = 0;
    double tow = 0;            // s
    double pos[3] = {0, 0, 0};  // m, ECEF
    int nsv = 0;
    std::vector<Sat> sats;  // in the OSR's order
};

// Runs every run, in a fixed order, with the engine's console output discarded. Returns false with
// a message in error when an input file is missing.
bool runAll(std::vector<Epoch>& out, std::string& error);

// Text form: per epoch one line "epoch <run> <week> <tow> <x> <y> <z> <nsv>", then one line
// "sat <run> <week> <tow> <x> <y> <z> <prn> <l1pr> <l2pr> <l1cp> <l2cp>" per satellite.
void write(std::ostream& os, const std::vector<Epoch>& epochs);

// Reads the text form (lines starting with '#' and empty lines skipped). False with a message
// naming the line on a malformed line.
bool read(std::istream& is, std::vector<Epoch>& out, std::string& error);

}  // namespace osr_reference
