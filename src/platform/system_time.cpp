// System wall clock on POSIX (clock_gettime, gmtime_r, localtime_r).
#include "platform/system_time.h"

#include <time.h>

namespace platform {

SystemTime systemTimeUtc() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // Date and milliseconds both come from this one reading, so they cannot straddle a second
    // boundary.
    std::tm tm = utcTm(ts.tv_sec);
    SystemTime st;
    // tm_year counts from 1900 and tm_mon from 0: 124 and 0 become 2024 and 1.
    st.year = tm.tm_year + 1900;
    st.month = tm.tm_mon + 1;
    st.day = tm.tm_mday;
    st.hour = tm.tm_hour;
    st.minute = tm.tm_min;
    st.second = tm.tm_sec;
    // Truncates: 999999999 ns gives 999, never 1000.
    st.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
    return st;
}

double unixTimeSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // Near 1.7e9 a double steps by about 0.24 microseconds, so single nanoseconds are lost.
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::tm utcTm(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    return tm;
}

std::tm localTm(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

}  // namespace platform
