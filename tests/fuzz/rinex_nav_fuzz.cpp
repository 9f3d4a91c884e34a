// libFuzzer target of the RINEX navigation reader: the input is a navigation file, read with open and
// load (a refused line ends the load with the reader's exception), screened, and exported with
// ephem2array, ephem2db and unique.
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "fuzz_input_file.h"
#include "gnss/rinex_nav.h"

using corvane_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const corvane_fuzz::InputFile file(data, size);
    rinex::NAVReader reader;
    check(reader.open(file.path()));
    try {
        reader.load(false);
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    }
    for (const gnss_ephemeris_t& e : reader.m_ephemeris)
        check(e.PRN >= 1 && e.PRN <= 32 && e.sat == e.PRN - 1);

    const size_t before = reader.m_ephemeris.size();
    const int removed = reader.screen();
    check(removed >= 0 && before - static_cast<size_t>(removed) == reader.m_ephemeris.size());

    std::vector<double> rows(25 * reader.m_ephemeris.size());
    check(reader.ephem2array(rows.data()) == static_cast<int64_t>(reader.m_ephemeris.size()));

    for (const double t : {0.0, 302400.0}) {
        const _gnss_ephemeris db = reader.ephem2db(0.0, t);
        size_t stored = 0;
        for (const std::vector<gnss_ephemeris_t>& list : db.eph) stored += list.size();
        check(stored <= reader.m_ephemeris.size());
    }
    check(rinex::unique(reader.m_ephemeris, 's').size() == rinex::unique(reader.m_ephemeris, 'p').size());

    // The same file read again, screening as part of the load.
    rinex::NAVReader screened;
    check(screened.open(file.path()));
    try {
        screened.load(true);
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    }
    return 0;
}
