// libFuzzer target of the ANTEX reader: the input is an ANTEX file, read with open and load (a refused
// line ends the load with the reader's exception), then looked up with find for receiver antennas and
// satellites at several dates and turned into GPS tables with resolveGPS.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz_input_file.h"
#include "gnss/antex.h"

using corvane_fuzz::check;

namespace {

// The all-zero record that find leaves when nothing matched (compared bytewise: the fuzzer's comparison
// hooks on thousands of doubles would slow every run down).
bool allZero(const apcv_t& a) {
    const apcv_t zero{};
    return std::memcmp(&a, &zero, sizeof(apcv_t)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const corvane_fuzz::InputFile file(data, size);
    rinex::ANTEXReader reader;
    check(reader.open(file.path()));
    try {
        reader.load();
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    }
    check(reader.size() >= 0);

    const char* names[] = {
        "TRM59800.00     NONE", "TRM59800.00     SCIS", "AOAD/M_T", "GPS01", "GPS32", "GLO01", "", "NONE"};
    const double dates[] = {0.0, 51544.0, 54000.0, 60000.0, std::numeric_limits<double>::quiet_NaN()};
    for (const char* name : names) {
        for (const double mjd : dates) {
            apcv_t out;
            out.apc1[0] = 1.0;
            const bool found = reader.find(name, mjd, "", out);
            check(out.validFrom == 0 && out.validUntil == 0 && out.name[0] == 0);
            if (!found) check(allZero(out));
        }
    }
    // Short tables: every entry is a fresh 22 kB block, which under the sanitizers' quarantine costs page
    // faults on every run (the unit tests take the full table).
    const std::vector<apcv_t> table = reader.resolveGPS(54000.0, 29, 32);
    check(table.size() == 4);
    check(reader.resolveGPS(55000.0, 7, 3).empty());
    check(reader.resolveGPS(60000.0, 30, 0).size() == 3);
    return 0;
}
