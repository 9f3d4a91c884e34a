// Behaviour of the shared GNSS records: list slots, the store accessor and the console dumps.
#include "gnss/gnssdef.h"

#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>

#include "numeric/assertion.h"

// Gives the shared GNSS records their out-of-line behaviour: looking up a satellite's ephemeris
// list, claiming slots in fixed-size arrays, and printing records to standard output. Lookups turn
// a 1-based PRN into a 0-based index and hand back a reference into the store. Slot claims advance
// the record's own count, so the caller fills the returned slot in place. The dumps only read
// their record, and both pass times through one helper so that they appear in the same notation.
std::vector<gnss_ephemeris_t>& _gnss_ephemeris::operator()(int prn) {
    // PRN 1 maps to index 0 and PRN 32 to 31; PRN 0 gives -1, which the lower bound rejects.
    const int idx = prn - 1;
    GNSS_ASSERT(idx >= 0 && idx < MAXSAT, "idx>=0 && idx<MAXSAT");
    return eph[idx];
}

const std::vector<gnss_ephemeris_t>& _gnss_ephemeris::operator()(int prn) const {
    const int idx = prn - 1;
    GNSS_ASSERT(idx >= 0 && idx < MAXSAT, "idx>=0 && idx<MAXSAT");
    return eph[idx];
}

gnss_obs_sat_t& _gnss_obs::next() {
    // The test precedes the increment, so a refused call leaves count at 32. What is thrown is a
    // const char*, which a handler for std::exception does not catch.
    if (count >= MAXSAT) throw "full";
    // With count at 5 this returns data[5] and leaves count at 6. The slot already counts as used
    // before the caller has written it, and it keeps whatever it held before.
    return data[count++];
}

gnss_svnav_t& gnss_svnav_list::next() {
    if (count >= MAXSAT) throw "full";
    return data[count++];
}

namespace {

// A moment as seconds (whole seconds plus fraction) in fixed notation with six decimals.
std::string fixedSeconds(const gtime& t) {
    // A stream of its own keeps the fixed notation from spreading to the other numbers of a dump.
    std::ostringstream s;
    // Default formatting keeps six significant digits, so 1700000000.5 would print as 1.7e+09
    // instead of 1700000000.500000.
    s << std::fixed << std::setprecision(6) << (static_cast<double>(t.time) + t.frac);
    return s.str();
}

}  // namespace

void describeEphemeris(const gnss_ephemeris_t& eph) {
    // Doubles streamed directly use the default six significant digits, so an A of 26559755.1
    // appears as 2.65598e+07.
    std::ostringstream out;
    out << "\n"
        << "Satellite number : " << eph.sat << "\n"
        << "PRN              : " << eph.PRN << "\n"
        << "IODE             : " << eph.IODE << "\n"
        << "IODC             : " << eph.IODC << "\n"
        << "SV accuracy      : " << eph.accuracy << "\n"
        << "SV health        : " << eph.health << "\n"
        << "GPS week         : " << eph.week << "\n"
        << "GPS code         : " << eph.code << "\n"
        << "GPS data flag    : " << eph.flag << "\n"
        << "toe              : " << eph.toe << "\n"
        << "toc              : " << eph.toc << "\n"
        << "ttr              : " << eph.ttr << "\n"
        << "g-toe            : " << fixedSeconds(eph.gtoe) << "\n"
        << "g-toc            : " << fixedSeconds(eph.gtoc) << "\n"
        << "g-trr            : " << fixedSeconds(eph.gttr) << "\n"
        << "A                : " << eph.A << "\n"
        << "e                : " << eph.e << "\n"
        << "i0               : " << eph.i0 << "\n"
        << "OMEGA0           : " << eph.OMEGA0 << "\n"
        << "omega            : " << eph.omega << "\n"
        << "M0               : " << eph.M0 << "\n"
        << "deltan           : " << eph.deltan << "\n"
        << "OMEGAdot         : " << eph.OMEGAdot << "\n"
        << "idot             : " << eph.idot << "\n"
        << "crc              : " << eph.crc << "\n"
        << "crs              : " << eph.crs << "\n"
        << "cuc              : " << eph.cuc << "\n"
        << "cus              : " << eph.cus << "\n"
        << "cic              : " << eph.cic << "\n"
        << "cis              : " << eph.cis << "\n"
        << "fit              : " << eph.fit << "\n"
        << "af0              : " << eph.af0 << "\n"
        << "af1              : " << eph.af1 << "\n"
        << "af2              : " << eph.af2 << "\n"
        << "GPS tgd          : " << eph.tgd << "\n"
        << "\n";
    std::cout << out.str() << std::flush;
}

void describeObservationData(const observation_data_t& obs) {
    std::ostringstream out;
    // The one-byte fields are numbers, not characters.
    out << "\n"
        << "GPS time (s)      : " << fixedSeconds(obs.time) << "\n"
        << "Satellite number  : " << static_cast<int>(obs.sat) << "\n"
        << "Receiver  number  : " << static_cast<int>(obs.rcv) << "\n";
    // The first slot with code 0 ends the loop, so a filled second slot behind an empty first one
    // is not printed.
    for (int i = 0; i < 2 && obs.freq[i].code != 0; ++i) {
        const observation_freq_t& f = obs.freq[i];
        out << "  Frequency number  : " << i << "\n"
            << "  SNR               : " << static_cast<int>(f.SNR) << "\n"
            << "  LLI               : " << static_cast<int>(f.LLI) << "\n"
            << "  Code indicator    : " << f.code << "\n"
            << "  Carrier-phase     : " << f.L << "\n"
            << "  Carrier-phase std : " << f.Lstd << "\n"
            << "  Pseudorange       : " << f.P << "\n"
            << "  Pseudorang std    : " << f.Pstd << "\n"
            << "  Doppler freq.     : " << f.D << "\n";
    }
    out << "\n";
    std::cout << out.str() << std::flush;
}
