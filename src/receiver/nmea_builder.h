// NanoNMEABuilder: writes GGA sentences (talker of choice, checksum, CR LF) from a GGA record or a
// position in degrees, and hands each sentence to up to two output streams.
#pragma once

#include <cstdint>
#include <utility>

#include "receiver/nmea.h"

class Stream;

class NanoNMEABuilder {
  public:
    // The fields of one GGA sentence.
    struct gga_t {
        double time = 0;     // UTC time of day hhmmss.sss
        double lat = 0;      // latitude ddmm.mmmm, not negative
        char ns = 'N';       // 'N' or 'S'
        double lon = 0;      // longitude dddmm.mmmm, not negative
        char ew = 'E';       // 'E' or 'W'
        int quality = 0;     // fix quality indicator
        int numSV = 0;       // satellites in use
        double hdop = 0;     // horizontal dilution of precision
        double alt = 0;      // altitude above mean sea level, in altUnit
        char altUnit = 'M';  // unit of alt
        double sep = 0;      // geoid separation, in sepUnit
        char sepUnit = 'M';  // unit of sep
        int age = 0;         // s, age of differential corrections
        // Differential station: a number 0..1023 stored as an int (host byte order), or four
        // letters or digits in text order. See setStationNumber / setStationText.
        unsigned char stationId[4] = {0, 0, 0, 0};
        bool hasSeparation = false;    // write sep and sepUnit
        bool hasDifferential = false;  // write age and a numeric station id with fixed widths

        void setStationNumber(int id);
        void setStationText(const char text[4]);
    };

    // A sentence: the text (NUL-terminated, in the builder's buffer until the next build) and its
    // length in characters; {"", 0} when nothing was built.
    using sentence_t = std::pair<const char*, uint32_t>;

    static constexpr int kBufferSize = 260;  // characters of m_buffer
    static constexpr int kBound = 256;       // formatting bound, NUL included

    // Fills gga from a position in degrees; the time is the current UTC time of day.
    void update(gga_t& gga, double lat, double lon, double alt, int quality, int numSV, double hdop);

    sentence_t build(const gga_t& gga);
    // With a and b written ("%.4lf") where the age and the station id stand.
    sentence_t build(const gga_t& gga, double a, double b);
    sentence_t build(double lat, double lon, double alt, int quality, int numSV, double hdop);
    // tow: GPS seconds of week; the sentence carries its UTC time of day.
    sentence_t build(double tow, double lat, double lon, double alt, int quality, int numSV, double hdop);
    sentence_t build(double lat, double lon, double alt, int quality, int numSV, double hdop, double a,
                     double b);
    sentence_t build(double tow, double lat, double lon, double alt, int quality, int numSV, double hdop,
                     double a, double b);

    NanoNMEA::system_t m_system = NanoNMEA::TALKER_GP;  // talker written into each sentence
    char m_buffer[kBufferSize] = {};                    // the last sentence built
    Stream* m_output = nullptr;                         // receives every sentence; not owned
    Stream* m_output2 = nullptr;                        // receives every sentence as well; not owned

  private:
    // Talker, checksum and outputs of the sentence formatted into m_buffer (n characters).
    sentence_t finish(int n);
    // UTC time of day of a GPS time of week, with the leap seconds in force now.
    static double utcOfWeek(double tow);
};
