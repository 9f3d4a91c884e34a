// GPS legacy navigation message (LNAV): decoding of subframes 1 to 5, delivered as 30 bytes
// (ten 24-bit words, parity removed; word k in bits 24(k-1) .. 24k-1), into the broadcast
// ephemeris, the almanac, the Klobuchar ionosphere parameters, the UTC parameters and the leap seconds.
#pragma once

#include <cstdint>

#include "gnss/gnssdef.h"
#include "gnss/gtime.h"

// One GPS almanac entry. An almanac argument is an array of 32 entries, entry k for PRN k+1.
struct gnss_almanac_t {
    int sat = 0;           // PRN of the entry; 0 until an almanac page was decoded
    unsigned int svh = 0;  // SV health (8 bits from an almanac page, 6 bits from a health page)
    int svconf = 0;        // A-S flag and SV configuration (4 bits)
    int week = 0;          // almanac reference week (full GPS week); 0 until a health page of subframe 5
    double toas = 0;       // s, almanac reference time of week
    gtime toa;             // almanac reference time as a moment in GPS time; {0, 0} when none
    double A = 0;          // m, semi-major axis
    double e = 0;          // eccentricity
    double i0 = 0;         // rad, inclination
    double OMEGA0 = 0;     // rad, longitude of the ascending node
    double omega = 0;      // rad, argument of perigee
    double M0 = 0;         // rad, mean anomaly
    double OMEGAdot = 0;   // rad/s, rate of right ascension
    double af0 = 0;        // s, clock bias
    double af1 = 0;        // s/s, clock drift
    int healthWeek = 0;    // almanac reference week of the last health page; 0 when none
    gtime healthToa;       // almanac reference time of the last health page; {0, 0} when none
};

// Number of almanac entries of an almanac argument.
constexpr int kAlmanacEntries = 32;

// Decodes one subframe by its ID (HOW bits 43-45) and returns the ID 1..5, or 0 when nothing was
// taken: an ID of 0, 6 or 7, subframes 1-3 without eph, or a subframe 3 whose IODE does not match
// the IODE of subframe 2 and the low byte of the IODC of subframe 1 (its fields are stored, the week
// and the moments are not settled). Subframes 1-3 write eph (call them in order on one record);
// subframes 4 and 5 write only the outputs that are given: alm (32 entries), ion (alpha0..3,
// beta0..3), utc (A0, A1, tot, WNt) and leaps (delta t LS). The truncated broadcast weeks (the
// transmission week of subframe 1, the almanac week) become full weeks nearest to referenceWeek, the
// receiver's own full week, when it is 1..65535; else nearest to the computer's clock.
int decodeSubframe(const uint8_t* buf, gnss_ephemeris_t* eph, gnss_almanac_t* alm, double* ion, double* utc,
                   int* leaps, int referenceWeek = 0);
