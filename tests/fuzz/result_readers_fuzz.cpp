// libFuzzer target of the result text readers: the input is a text log read as SSR lines, osr_ lines
// and ephemeris lines. Each reader keeps one record per line, so none returns more records than the
// input has lines; the OSR records and their epochs stay aligned and hold only PRNs 1..32.
#include <cstdint>
#include <vector>

#include "fuzz_input_file.h"
#include "results/result_readers.h"

using corvane_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const corvane_fuzz::InputFile file(data, size);
    // Lines end at LF, CR LF or a lone CR; a last line may have no end.
    size_t lines = size > 0 ? 1 : 0;
    for (size_t i = 0; i < size; ++i) lines += data[i] == '\n' || data[i] == '\r' ? 1 : 0;

    const std::vector<pnt::_ssr_blob> ssr = readSSRDataFromFile(file.path());
    check(ssr.size() <= lines);

    std::vector<unsigned> epochs = {1, 2, 3};
    const std::vector<gps_osr_t> osr = readOSRData(file.path(), epochs);
    check(osr.size() <= lines && epochs.size() == osr.size());
    for (const gps_osr_t& o : osr) {
        check(o.nsv >= 1 && o.nsv <= MAXGPS);
        for (int i = 0; i < o.nsv; ++i) check(validPrn(o.prn[i]));
        check(o.week == 0 && o.x == 0 && o.y == 0 && o.z == 0);
    }

    const _gnss_ephemeris store = readEphemeridsDataFromFile(file.path());
    size_t stored = 0;
    for (int k = 0; k < MAXSAT; ++k) {
        for (const gnss_ephemeris_t& e : store.eph[k]) {
            check(e.PRN == k + 1 && e.sat == k);
            ++stored;
        }
    }
    check(stored <= lines);
    return 0;
}
