// NanoNMEA's number conversions between NMEA's packed notations (hhmmss.ss, ddmmyy, ddmm.mmmm) and
// ordinary units, and its formatters of NMEA values into display texts.
#include <cctype>
#include <cmath>
#include <iomanip>
#include <sstream>
#include <string>

#include "gnss/gtime.h"
#include "receiver/nmea.h"

namespace {

constexpr const char* kDegree = "\xC2\xB0 ";  // UTF-8 degree sign and a space
constexpr double kDay = 86400.0;

// Seconds into a day -> hhmmss.sss.
double dayToHhmmss(double s) {
    // The floor division also wraps negative input into 0 to 86400: -8 s becomes 86392 s, so a
    // time just before midnight belongs to the previous day.
    s -= std::floor(s / kDay) * kDay;
    const double h = std::floor(s / 3600.0);
    s -= 3600.0 * h;
    const double m = std::floor(s / 60.0);
    // Hours and minutes are packed as integers and only the seconds carry a fraction: 45296.5 s
    // gives h = 12, m = 34 and 56.5 s left, hence 123456.5.
    return static_cast<double>(static_cast<long long>(h) * 10000 + static_cast<long long>(m) * 100) +
           (s - 60.0 * m);
}

// std::toupper is undefined for negative values other than EOF, and a plain char above 0x7F may be
// negative, hence the cast.
char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

}  // namespace

double NanoNMEA::toUTC() {
    const gtime now = timeget();
    // The day is cut off in whole seconds before the fraction is added, so the double holds a
    // small number and keeps the fraction's precision.
    return dayToHhmmss(static_cast<double>(now.time % 86400) + now.frac);
}

double NanoNMEA::toUTC(int h, int m, double s) { return h * 10000.0 + m * 100.0 + s; }

// The day of the week drops out in dayToHhmmss, and a tow smaller than leap wraps back: tow 10
// with leap 18 gives 235952.
double NanoNMEA::toUTC(double tow, int leap) { return dayToHhmmss(tow - leap); }

void NanoNMEA::toTime(double hhmmss, int& h, int& m, double& s) {
    // Truncating a hundredth of the value strips the seconds: 123456.5 gives hhmm = 1234, then h =
    // 12, m = 34 and s = 56.5.
    const int hhmm = static_cast<int>(std::trunc(0.01 * hhmmss));
    h = hhmm / 100;
    m = hhmm - 100 * h;
    s = hhmmss - 100.0 * hhmm;
}

void NanoNMEA::toDate(int ddmmyy, int& year, int& month, int& day) {
    // The two-digit year is placed in 2000 to 2099. A day below 10 has no leading zero in the
    // integer, yet the divisions still fit: 10203 is 1 February 2003.
    year = ddmmyy % 100 + 2000;
    month = (ddmmyy / 100) % 100;
    day = ddmmyy / 10000;
}

double NanoNMEA::dmmToDMS(double dmm, int& d, int& m, double& s) {
    // Truncation goes toward zero, so a negative angle gives negative parts throughout: -4807.038
    // yields d = -48, m = -7, s = -2.28 and returns about -480702.28.
    d = static_cast<int>(std::trunc(0.01 * dmm));
    const double r = dmm - 100.0 * d;
    m = static_cast<int>(std::trunc(r));
    s = 60.0 * (r - m);
    return d * 10000.0 + m * 100.0 + s;
}

double NanoNMEA::dmmToDMS(double dmm) {
    int d = 0, m = 0;
    double s = 0;
    return dmmToDMS(dmm, d, m, s);
}

double NanoNMEA::dmmToDD(double dmm) {
    const double d = std::trunc(0.01 * dmm);
    // 4807.038 splits into 48 degrees and 7.038 minutes, giving 48.1173. The sign of the input
    // carries through both terms.
    return d + (dmm - 100.0 * d) / 60.0;
}

double NanoNMEA::dmmToDD(double dmm, char hemisphere) {
    // Lower-case letters count too. South and west negate the result, so dmm itself is expected
    // without a sign.
    switch (upper(hemisphere)) {
        case 'N':
        case 'E':
            return dmmToDD(dmm);
        case 'S':
        case 'W':
            return -dmmToDD(dmm);
        default:
            // Any other letter, NUL included, gives 0.0, the same value as a point on the equator
            // or the prime meridian.
            return 0.0;
    }
}

void NanoNMEA::dmmToDMM(double dmm, int& d, double& m) {
    d = static_cast<int>(std::trunc(0.01 * dmm));
    m = dmm - 100.0 * d;
}

double NanoNMEA::ddToDMM(double dd) {
    // Inverse of dmmToDD: 48.1173 has the fraction 0.1173, which is 7.038 minutes, so the result
    // is 4807.038.
    const double a = std::trunc(dd);
    return (dd - a) * 60.0 + a * 100.0;
}

std::string NanoNMEA::toQualityString(int q) {
    switch (q) {
        case 0:
            return "Fix not available or invalid";
        case 1:
            return "Single point";
        case 2:
            return "Pseudorange differential";
        case 4:
            return "RTK fixed ambiguity solution";
        case 5:
            return "RTK floating ambiguity solution";
        case 6:
            return "Dead reckoning mode";
        case 7:
            return "Manual input mode (fixed position)";
        case 8:
            return "Simulator mode";
        case 9:
            return "WAAS (SBAS)";
        // Indicator 3 has no case of its own and ends here with the other unlisted values.
        default:
            return "Unknown Quality Indicators";
    }
}

std::string NanoNMEA::toSystemString(system_t s) {
    switch (s) {
        case TALKER_GP:
            return "GP: GPS only";
        case TALKER_GL:
            return "GL: GLONASS only";
        case TALKER_GA:
            return "GA: Galileo only";
        case TALKER_GB:
            return "GB/BD: BeiDou Only";
        case TALKER_GQ:
            return "GQ: QZSS only";
        case TALKER_GI:
            return "GI: NavIC Only";
        case TALKER_GN:
            return "GN: GPS and GLONASS";
        default:
            return "unknown satellite system";
    }
}

std::string NanoNMEA::toPositioningSystemModeString(char c) {
    // The letters are matched in upper case only, unlike the hemisphere letters in dmmToDD.
    switch (c) {
        case 'A':
            return "Autonomous";
        case 'D':
            return "Differential";
        case 'E':
            return "Estimated (dead reckoning) mode";
        case 'M':
            return "Manual input";
        case 'N':
            return "Data not valid";
        default:
            return "Invalid positioning system mode";
    }
}

std::string NanoNMEA::toDateString(int ddmmyy) {
    int year = 0, month = 0, day = 0;
    toDate(ddmmyy, year, month, day);
    std::ostringstream os;
    // setw holds for the next item only and is repeated, while setfill stays in force: 130225
    // becomes "2025-02-13".
    os << std::setfill('0') << std::setw(4) << year << '-' << std::setw(2) << month << '-' << std::setw(2)
       << day;
    return os.str();
}

std::string NanoNMEA::toTimeString(double hhmmss) {
    int h = 0, m = 0;
    double s = 0;
    toTime(hhmmss, h, m, s);
    std::ostringstream os;
    os << std::setfill('0') << std::setw(2) << h << ':' << std::setw(2) << m << ':' << std::setw(2) << s;
    return os.str();
}

std::string NanoNMEA::toDateTimeString(int ddmmyy, double hhmmss) {
    return toDateString(ddmmyy) + " " + toTimeString(hhmmss);
}

std::string NanoNMEA::dmmToDMSString(double dmm, char hemisphere) {
    int d = 0, m = 0;
    double s = 0;
    dmmToDMS(dmm, d, m, s);
    std::ostringstream os;
    // The precision affects only the seconds, as d and m are integers. The hemisphere letter
    // stands for the sign, so dmm should not be negative.
    os << std::fixed << std::setprecision(6) << d << kDegree << m << "' " << s << "\" " << upper(hemisphere);
    return os.str();
}

std::string NanoNMEA::dmmToDDString(double dmm, char hemisphere) {
    std::ostringstream os;
    // This uses the overload without a hemisphere, so a southern or western position prints as a
    // positive number with its letter, not with a minus sign as well.
    os << std::fixed << std::setprecision(6) << dmmToDD(dmm) << kDegree << upper(hemisphere);
    return os.str();
}

std::string NanoNMEA::dmmToString(double dmm, char hemisphere) {
    int d = 0;
    double m = 0;
    dmmToDMM(dmm, d, m);
    std::ostringstream os;
    os << std::fixed << std::setprecision(6) << d << kDegree << m << "' " << upper(hemisphere);
    return os.str();
}
