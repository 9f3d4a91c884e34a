// libFuzzer target of the GPT3 grid reader: the input is a grid file, read with readGPT3 after one
// header line (as the troposphere model reads it) and with none. A refused file leaves the grid as it
// was; an accepted one is a whole grid of (180/res) x (360/res) cells.
#include <cmath>
#include <cstdint>

#include "fuzz_input_file.h"
#include "gnss/gpt3.h"

using corvane_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const corvane_fuzz::InputFile file(data, size);
    for (const int nskip : {1, 0}) {
        pnt_list_t<gpt3_grid_t> grid(3);
        const bool ok = readGPT3(file.path().c_str(), &grid, nskip);
        if (!ok) {
            check(grid.size == 3);
            continue;
        }
        check(grid.size > 0 && grid.data != nullptr);
        // 64800 / res^2 cells, res dividing 180
        const double res = std::sqrt(64800.0 / grid.size);
        const long npod = std::lround(180.0 / res);
        check(npod > 0 && 2 * npod * npod == grid.size);
    }
    return 0;
}
