// GPS time and calendar: the moment type gtime, GPS week/seconds, UTC through the leap-second
// table, the settable system clock and the Julian-date family.
#pragma once

#include <cstdint>


// A moment: whole seconds since 1970-01-01 00:00:00 of the time scale in use (GPS or UTC by
// context) plus a fraction. The zero moment {0, 0} doubles as "invalid".
struct gtime {
    int64_t time = 0;  // whole seconds since 1970-01-01 00:00:00
    double frac = 0;   // fraction of a second, [0, 1) after normalising operations
};

// GPS time as full week and seconds of week.
struct _grawtime {
    int week = 0;    // full GPS week
    double tow = 0;  // GPS seconds of week
};
