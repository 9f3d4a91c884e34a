// Wall-clock time of the system in UTC and local time, broken down into calendar fields.
#pragma once

#include <cstdint>
#include <ctime>

namespace platform {

struct SystemTime {
    int year = 0;         // calendar year
    int month = 0;        // 1..12
    int day = 0;          // 1..31
    int hour = 0;         // 0..23
    int minute = 0;       // 0..59
    int second = 0;       // 0..60
    int millisecond = 0;  // 0..999
};

// Current UTC time with milliseconds.
SystemTime systemTimeUtc();

// Seconds since 1970-01-01 00:00:00 UTC, with fraction.
double unixTimeSeconds();

// Thread-safe broken-down UTC and local time of a time_t.
std::tm utcTm(std::time_t t);
std::tm localTm(std::time_t t);

}  // namespace platform
