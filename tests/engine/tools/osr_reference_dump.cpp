// Writes the OSRs of the fixed converter runs (tests/engine/osr_reference_runs.h) to a file: the
// reference that tests/engine/osr_reference_test.cpp compares the engine with.
// Usage: osr_reference_dump <output file> [<source revision>]
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "osr_reference_runs.h"

// Runs all the converter epochs in memory first, then writes a header and the epochs to the file
// named by the first argument, and reports the totals on stdout. Exit status is 2 for a missing
// argument, 1 for a failed run or write, and 0 only once the file has closed without error.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: osr_reference_dump <output file> [<source revision>]\n";
        return 2;
    }
    std::vector<osr_reference::Epoch> epochs;
    std::string error;
    if (!osr_reference::runAll(epochs, error)) {
        std::cerr << "osr_reference_dump: " << error << "\n";
        return 1;
    }
    size_t sats = 0;
    for (const auto& e : epochs) sats += e.sats.size();
    // Opening truncates an existing file, so it comes after runAll has succeeded: a failed run
    // leaves the previous reference intact.
    std::ofstream out(argv[1]);
    if (!out) {
        std::cerr << "osr_reference_dump: cannot write " << argv[1] << "\n";
        return 1;
    }
    const std::string revision = argc > 2 ? argv[2] : "unknown";
    out << "# OSRs of the fixed SSR-to-OSR converter runs of tests/engine/osr_reference_runs.cpp, as the\n"
           "# engine of source revision " << revision << " forms them: they pin its results, and\n"
           "# tests/engine/osr_reference_test.cpp requires the engine to reproduce them (within 0.1 mm).\n"
           "# Written by tests/engine/tools/make_osr_reference.sh; regenerate with it (only when a change\n"
           "# of results is intended).\n"
           "# epoch <run> <week> <tow s> <x m> <y m> <z m> <nsv>\n"
           "# sat <run> <week> <tow s> <x m> <y m> <z m> <prn> <l1pr m> <l2pr m> <l1cp cycles> <l2cp cycles>\n";
    osr_reference::write(out, epochs);
    // Closing flushes the buffered text, so a late write error such as a full disk shows in the
    // stream state only after this call; testing earlier could miss it.
    out.close();
    if (!out) {
        std::cerr << "osr_reference_dump: cannot write " << argv[1] << "\n";
        return 1;
    }
    std::cout << "osr_reference_dump: " << epochs.size() << " epochs, " << sats << " satellite lines\n";
    return 0;
}
