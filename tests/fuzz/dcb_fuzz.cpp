// libFuzzer target of the DCB reader: the input is a DCB file, read with open and load (a refused line
// ends the load with the reader's exception), then exported with dcb2array for every selector.
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "fuzz_input_file.h"
#include "gnss/dcb.h"

using corvane_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const corvane_fuzz::InputFile file(data, size);
    rinex::DCBReader reader;
    check(reader.open(file.path()));
    try {
        reader.load();
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    }
    const int64_t all = reader.size(SYS_ALL);
    check(all >= 0 && reader.size(SYS_GPS) + reader.size(SYS_GLONASS) == all);
    for (const gnss_system_t sys : {SYS_ALL, SYS_GPS, SYS_GLONASS}) {
        std::vector<double> rows(static_cast<size_t>(3 * reader.size(sys)));
        check(reader.dcb2array(rows.data(), sys) == reader.size(sys));
        // GPS rows carry the PRN (1 on), GLONASS rows PRN + 100
        for (size_t i = 0; i < rows.size(); i += 3) check(rows[i] >= (sys == SYS_GLONASS ? 101 : 1));
    }
    return 0;
}
