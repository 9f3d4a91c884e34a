// NanoNMEABuilder: GGA sentences formatted into a fixed buffer, with the talker, the checksum and the
// line end, rounded so that seconds and minutes never read 60.
#include "receiver/nmea_builder.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "gnss/gtime.h"
#include "io/stream.h"

namespace {

// The two upper-case hexadecimal digits of b, high nibble first, at out[0] and out[1].
void byte2hex(unsigned char b, char* out) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // For 0x4F the shift picks '4' and the mask picks 'F'.
    out[0] = kDigits[b >> 4];
    out[1] = kDigits[b & 0x0F];
}

// hhmmss.sss rounded to the millisecond, a rounded-up 60 s carried into the minutes, hours and day.
double roundedTime(double hhmmss) {
    // NaN, infinity and times outside the day are returned unrounded, since splitting them into
    // hours, minutes and seconds would give nothing usable.
    if (!std::isfinite(hhmmss) || hhmmss < 0 || hhmmss >= 240000) return hhmmss;
    int h = 0, m = 0;
    double s = 0;
    NanoNMEA::toTime(hhmmss, h, m, s);
    long long ms = std::llround(s * 1000.0);
    // 123059.9997 has 59.9997 s, which rounds to 60000 ms and becomes 123100.000. Left to the
    // "%.3lf" of the format, it would print as 123060.000. From 23:59 the carry wraps to 0, as no
    // date is kept here.
    if (ms >= 60000) {
        ms -= 60000;
        if (++m == 60) {
            m = 0;
            if (++h == 24) h = 0;
        }
    }
    return (h * 10000 + m * 100) + static_cast<double>(ms) / 1000.0;
}

// ddmm.mmmmmm rounded to the millionth of a minute, a rounded-up 60' carried into the degrees.
double roundedDmm(double dmm) {
    if (!std::isfinite(dmm) || dmm < 0) return dmm;
    double d = 0;
    double minutes = 0;
    int whole = 0;
    NanoNMEA::dmmToDMM(dmm, whole, minutes);
    d = whole;
    long long micro = std::llround(minutes * 1e6);
    // 4559.9999997 has 59.9999997 minutes, which rounds to 60000000 millionths and becomes
    // 4600.000000 instead of 4560.000000.
    if (micro >= 60000000) {
        micro -= 60000000;
        d += 1;
    }
    return d * 100 + static_cast<double>(micro) / 1e6;
}

}  // namespace

// stationId holds either the raw bytes of a number or four characters. build() copies the bytes
// back into an integer the same way, so the byte order does not matter.
void NanoNMEABuilder::gga_t::setStationNumber(int id) { std::memcpy(stationId, &id, sizeof id); }

void NanoNMEABuilder::gga_t::setStationText(const char text[4]) { std::memcpy(stationId, text, 4); }

void NanoNMEABuilder::update(gga_t& gga, double lat, double lon, double alt, int quality, int numSV,
                             double hdop) {
    // Replaces the whole record, so separation, differential data or a station must be set after
    // this call, not before it.
    gga = gga_t{};
    gga.time = NanoNMEA::toUTC();
    gga.lat = NanoNMEA::ddToDMM(std::fabs(lat));
    // The letter alone carries the hemisphere, which is why the sign is dropped above. Exactly 0
    // gets 'S', and likewise 'W' for the longitude.
    gga.ns = lat > 0 ? 'N' : 'S';
    gga.lon = NanoNMEA::ddToDMM(std::fabs(lon));
    gga.ew = lon > 0 ? 'E' : 'W';
    gga.quality = quality;
    gga.numSV = numSV;
    gga.hdop = hdop;
    gga.alt = alt;
    gga.altUnit = 'M';
    gga.sepUnit = 'M';
    gga.sep = 0.0;
    gga.age = 0;
    gga.setStationNumber(0);
    gga.hasSeparation = false;
    gga.hasDifferential = false;
}

NanoNMEABuilder::sentence_t NanoNMEABuilder::finish(int n) {
    // snprintf returns a negative number on failure and the full untruncated length otherwise, so
    // n >= kBound means that the text was cut and has no valid end.
    if (n < 0 || n >= kBound) {
        m_buffer[0] = 0;
        std::cout << std::string("NanoNMEABuilder::build: sentence longer than 255 characters\n");
        return {m_buffer, 0};
    }
    // The letters replace the "xx" of the format and must be in place before the XOR, which covers
    // them.
    NanoNMEA::system2TalkerId(m_system, &m_buffer[1]);
    unsigned char cs = 0;
    // Every format ends in "*00" and CR LF, so "*" is at n - 5 and the digits are at n - 4 and n -
    // 3. With n = 80 the XOR runs over 1..74 and the digits go to 76 and 77.
    for (int i = 1; i <= n - 6; ++i) cs ^= static_cast<unsigned char>(m_buffer[i]);
    byte2hex(cs, &m_buffer[n - 4]);
    if (m_output) m_output->write(m_buffer, static_cast<size_t>(n));
    if (m_output2) m_output2->write(m_buffer, static_cast<size_t>(n));
    return {m_buffer, static_cast<uint32_t>(n)};
}

NanoNMEABuilder::sentence_t NanoNMEABuilder::build(const gga_t& gga) {
    m_buffer[0] = 0;
    uint32_t number = 0;
    std::memcpy(&number, gga.stationId, sizeof number);
    // Number and text cannot be confused: four letters or digits have bytes of at least 0x30,
    // which makes the integer far larger than 1023. An id of 1024 or -1 is neither, and the
    // sentence is refused.
    const bool numeric = number <= 1023;
    bool text = !numeric;
    // The unsigned char matters: isalnum() is undefined for negative values other than EOF.
    for (unsigned char c : gga.stationId) text = text && std::isalnum(c);
    if (!numeric && !text) {
        std::cout << std::string("NanoNMEABuilder::build: not valid station ID\n");
        return {m_buffer, 0};
    }
    const double t = roundedTime(gga.time);
    const double lat = roundedDmm(gga.lat);
    const double lon = roundedDmm(gga.lon);
    int n = 0;
    if (numeric) {
        // "%.*d" with precision 0 prints nothing for the value 0, which leaves the field empty; a
        // nonzero value would still be printed. With differential data, age 3 and station 12 give
        // "03,0012".
        const int agePrecision = gga.hasDifferential ? 2 : 0;
        const int stationPrecision = gga.hasDifferential ? 4 : 0;
        const int station = static_cast<int>(number);
        if (gga.hasSeparation) {
            n = std::snprintf(
                m_buffer, kBound,
                "$xxGGA,%010.3lf,%011.6lf,%c,%012.6lf,%c,%d,%02d,%.1lf,%.3lf,%c,%.2lf,%c,%.*d,%.*d*00\r\n", t,
                lat, gga.ns, lon, gga.ew, gga.quality, gga.numSV, gga.hdop, gga.alt, gga.altUnit, gga.sep,
                gga.sepUnit, agePrecision, gga.age, stationPrecision, station);
        } else {
            // Without a separation both its value and its unit stay empty, but their commas remain
            // so that later fields keep their places.
            n = std::snprintf(
                m_buffer, kBound,
                "$xxGGA,%010.3lf,%011.6lf,%c,%012.6lf,%c,%d,%02d,%.1lf,%.3lf,%c,,,%.*d,%.*d*00\r\n", t, lat,
                gga.ns, lon, gga.ew, gga.quality, gga.numSV, gga.hdop, gga.alt, gga.altUnit, agePrecision,
                gga.age, stationPrecision, station);
        }
    } else {
        const unsigned char* s = gga.stationId;
        if (gga.hasSeparation) {
            // The four characters are printed one by one because stationId has no terminating NUL.
            // The age is printed here whatever hasDifferential says.
            n = std::snprintf(
                m_buffer, kBound,
                "$xxGGA,%010.3lf,%011.6lf,%c,%012.6lf,%c,%d,%02d,%.1lf,%.3lf,%c,%.2lf,%c,%d,%c%c%c%c*00\r\n",
                t, lat, gga.ns, lon, gga.ew, gga.quality, gga.numSV, gga.hdop, gga.alt, gga.altUnit, gga.sep,
                gga.sepUnit, gga.age, s[0], s[1], s[2], s[3]);
        } else {
            n = std::snprintf(
                m_buffer, kBound,
                "$xxGGA,%010.3lf,%011.6lf,%c,%012.6lf,%c,%d,%02d,%.1lf,%.3lf,%c,,,%d,%c%c%c%c*00\r\n", t, lat,
                gga.ns, lon, gga.ew, gga.quality, gga.numSV, gga.hdop, gga.alt, gga.altUnit, gga.age, s[0],
                s[1], s[2], s[3]);
        }
    }
    return finish(n);
}

NanoNMEABuilder::sentence_t NanoNMEABuilder::build(const gga_t& gga, double a, double b) {
    // a and b take the places of age and station with four decimals, so 1.5 prints as 1.5000.
    // stationId and hasDifferential are not consulted, and no station id can cause a refusal.
    m_buffer[0] = 0;
    const double t = roundedTime(gga.time);
    const double lat = roundedDmm(gga.lat);
    const double lon = roundedDmm(gga.lon);
    int n = 0;
    if (gga.hasSeparation) {
        n = std::snprintf(
            m_buffer, kBound,
            "$xxGGA,%010.3lf,%011.6lf,%c,%012.6lf,%c,%d,%02d,%.1lf,%.3lf,%c,%.2lf,%c,%.4lf,%.4lf*00\r\n", t,
            lat, gga.ns, lon, gga.ew, gga.quality, gga.numSV, gga.hdop, gga.alt, gga.altUnit, gga.sep,
            gga.sepUnit, a, b);
    } else {
        n = std::snprintf(
            m_buffer, kBound,
            "$xxGGA,%010.3lf,%011.6lf,%c,%012.6lf,%c,%d,%02d,%.1lf,%.3lf,%c,,,%.4lf,%.4lf*00\r\n", t, lat,
            gga.ns, lon, gga.ew, gga.quality, gga.numSV, gga.hdop, gga.alt, gga.altUnit, a, b);
    }
    return finish(n);
}

double NanoNMEABuilder::utcOfWeek(double tow) {
    const gtime now = timeget();
    // The GPS time of the current moment minus its UTC is the leap second offset, rounded because
    // the difference is floating point. The offset is today's, also for a tow from an earlier
    // week.
    const int leap = static_cast<int>(std::lround(timediff(utc2gpstime(now), now)));
    return NanoNMEA::toUTC(tow, leap);
}

NanoNMEABuilder::sentence_t NanoNMEABuilder::build(double lat, double lon, double alt, int quality, int numSV,
                                                   double hdop) {
    gga_t gga;
    // update() leaves both flags false and the station 0, so the separation, age and station
    // fields come out empty.
    update(gga, lat, lon, alt, quality, numSV, hdop);
    return build(gga);
}

NanoNMEABuilder::sentence_t NanoNMEABuilder::build(double tow, double lat, double lon, double alt,
                                                   int quality, int numSV, double hdop) {
    gga_t gga;
    update(gga, lat, lon, alt, quality, numSV, hdop);
    // Must follow update(), which sets the time to the current UTC.
    gga.time = utcOfWeek(tow);
    return build(gga);
}

NanoNMEABuilder::sentence_t NanoNMEABuilder::build(double lat, double lon, double alt, int quality, int numSV,
                                                   double hdop, double a, double b) {
    gga_t gga;
    update(gga, lat, lon, alt, quality, numSV, hdop);
    return build(gga, a, b);
}

NanoNMEABuilder::sentence_t NanoNMEABuilder::build(double tow, double lat, double lon, double alt,
                                                   int quality, int numSV, double hdop, double a, double b) {
    gga_t gga;
    update(gga, lat, lon, alt, quality, numSV, hdop);
    // As in the overload without a and b, the time of week replaces the clock time only after
    // update() has filled the record.
    gga.time = utcOfWeek(tow);
    return build(gga, a, b);
}
