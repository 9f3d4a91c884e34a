// libFuzzer target of the reference-station list: the input is a station file, read with load, then
// asked for the nearest stations of a few positions.
#include <cstdint>
#include <vector>

#include "fuzz_input_file.h"
#include "gnss/station_list.h"

using corvane_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const corvane_fuzz::InputFile file(data, size);
    ReferenceStationList list;
    check(list.load(file.path()));
    const double positions[][3] = {{0, 0, 0}, {-3052000.5, 4045000.25, 3858000}, {1e300, -1e300, 0}};
    for (const auto& pos : positions) {
        const std::vector<station> near = list.nearest(pos);
        check(near.size() <= 5);
        for (const station& s : near) check(s.name.size() <= 15);
    }
    return 0;
}
