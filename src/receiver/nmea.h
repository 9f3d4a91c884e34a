// NanoNMEA: frames NMEA-0183 sentences character by character, tests their checksum, identifies the
// talker and reads GGA, GLL, GSV (whole sets), GSA, GST, GRS and RMC into typed records handed to
// one callback; it can also read a Stream on a thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "io/line_limiter.h"
#include "io/stream.h"
#include "platform/clock.h"

class NanoNMEA {
  public:
    // Talker of a sentence (the satellite system).
    enum system_t : int {
        TALKER_NONE = 0,  // not recognised
        TALKER_GP = 1,    // GPS
        TALKER_GL = 2,    // GLONASS
        TALKER_GA = 3,    // Galileo
        TALKER_GB = 4,    // BeiDou (GB or BD)
        TALKER_GQ = 5,    // QZSS
        TALKER_GI = 6,    // NavIC
        TALKER_GN = 7,    // combined systems
    };

    // Type of a delivered record.
    enum msg_t : int {
        NMEA_EOS = -2,  // end of the input stream, no record
        NMEA_GGA = 1,
        NMEA_GLL = 2,
        NMEA_GSV = 3,
        NMEA_GSA = 4,
        NMEA_GST = 5,
        NMEA_GRS = 6,
        NMEA_RMC = 7,
    };

    // Records. Latitudes ddmm.mmmm, longitudes dddmm.mmmm (hemisphere in the letter that follows);
    // times UTC hhmmss.ss. An empty floating field holds NaN; an empty int or char field keeps the
    // value below.

    // GGA: position fix.
    struct gga_t {
        double time = 0;               // UTC hhmmss.ss
        double lat = 0;                // ddmm.mmmm
        char ns = 0;                   // 'N' or 'S'
        double lon = 0;                // dddmm.mmmm
        char ew = 0;                   // 'E' or 'W'
        int quality = 0;               // fix quality indicator
        int numSV = 0;                 // satellites in use
        double hdop = 0;               // horizontal dilution of precision
        double alt = 0;                // altitude above mean sea level, in altUnit
        char altUnit = 0;              // unit of alt ('M')
        double sep = 0.0;              // geoid separation, in sepUnit
        char sepUnit = 'M';            // unit of sep
        int age = 0;                   // s, age of differential corrections
        int stationId = -1;            // differential station id
        bool stationValid = false;     // stationId as unsigned is at most 1023
        bool separationValid = false;  // sep holds a number
    };

    // GLL: geographic position.
    struct gll_t {
        double lat = 0;   // ddmm.mmmm
        char ns = 0;      // 'N' or 'S'
        double lon = 0;   // dddmm.mmmm
        char ew = 0;      // 'E' or 'W'
        double time = 0;  // UTC hhmmss.ss
        char status = 0;  // 'A' valid, 'V' invalid
        char mode = 0;    // positioning mode letter
    };

    // One satellite of a GSV sentence; an empty field reads as 0.
    struct gsvsub_t {
        int prn = 0;        // satellite id
        int elevation = 0;  // deg
        int azimuth = 0;    // deg
        int snr = 0;        // dB-Hz
    };

    // GSV: satellites in view, one whole set.
    struct gsv_t {
        int numMsg = 0;              // sentences in the set
        int msgNo = 0;               // number of the sentence just read
        int numSV = 0;               // satellites in view
        int signalId = 0;            // signal id; 0 when the sentence has no field after its satellites
        std::vector<gsvsub_t> sats;  // satellites collected for the set so far
    };

    // GSA: satellites used and DOP.
    struct gsa_t {
        char mode = 0;          // 'M' manual or 'A' automatic
        int fixType = 0;        // 1 no fix, 2 2D, 3 3D
        std::vector<int> prns;  // ids of the satellites used (only ids above 0)
        float pdop = 0;         // position dilution of precision
        float hdop = 0;         // horizontal dilution of precision
        float vdop = 0;         // vertical dilution of precision
        int systemId = 0;       // system id; 0 when absent
    };

    // GST: error statistics.
    struct gst_t {
        double time = 0;        // UTC hhmmss.ss
        float rms = 0;          // m, RMS of the range residuals
        float semiMajor = 0;    // m, standard deviation of the error ellipse's semi-major axis
        float semiMinor = 0;    // m, standard deviation of the error ellipse's semi-minor axis
        float orientation = 0;  // deg, orientation of the semi-major axis
        float latError = 0;     // m, standard deviation of latitude
        float lonError = 0;     // m, standard deviation of longitude
        float altError = 0;     // m, standard deviation of altitude
    };

    // GRS: range residuals.
    struct grs_t {
        double time = 0;               // UTC hhmmss.ss
        int mode = 0;                  // residual computation mode
        std::vector<float> residuals;  // m, the residual fields that hold a number (up to 12)
        int systemId = 0;              // system id; 0 when absent
        int signalId = 0;              // signal id; 0 when absent
    };

    // RMC: recommended minimum data.
    struct rmc_t {
        double time = 0;     // UTC hhmmss.ss
        char status = 0;     // 'A' valid, 'V' warning
        double lat = 0;      // ddmm.mmmm
        char ns = 0;         // 'N' or 'S'
        double lon = 0;      // dddmm.mmmm
        char ew = 0;         // 'E' or 'W'
        double speed = 0;    // knots, speed over ground
        double course = 0;   // deg, course over ground
        int date = 0;        // ddmmyy as one number
        double magVar = 0;   // deg, magnetic variation
        char magVarDir = 0;  // 'E' or 'W'
        char mode = 0;       // positioning mode letter
    };

    // The last record stored (a typed copy).
    using record_t = std::variant<std::monostate, gga_t, gll_t, gsv_t, gsa_t, gst_t, grs_t, rmc_t>;

    using callback_t = std::function<bool(system_t, msg_t, void*, void*)>;

    static constexpr int kBufferSize = 258;   // sentence buffer
    static constexpr int kMaxSentence = 256;  // characters of a sentence, start and line feed included
    // Sentences of one GSV set (its count field has one digit): a sentence numbered beyond it is out
    // of sequence, so a set never holds more than nine sentences' satellites.
    static constexpr int kMaxGsvSentences = 9;

    NanoNMEA();
    ~NanoNMEA();
    NanoNMEA(const NanoNMEA&) = delete;
    NanoNMEA& operator=(const NanoNMEA&) = delete;

    // Feeds one character: 1 when it starts a sentence, 0 when only stored or ignored, the result of
    // parse() when it completes a sentence (2 delivered, -1 rejected), -1 when the sentence grew too long.
    int process(char c) {
        if (m_length != 0) {
            m_buffer[m_length++] = c;
            if (c != '\n' && m_length <= kMaxSentence) return 0;
            return endOfSentence();
        }
        if (c != '$' && c != '!') return 0;
        m_buffer[0] = c;
        m_length = 1;
        return 1;
    }
    // Reads one character of m_stream (100 ms timeout) and feeds it; -2 at the end of the stream.
    int process();
    // Feeds n characters in order; returns the result of the last one (0 when n is 0).
    int process(const char* data, unsigned short n);

    // Tests, identifies and dispatches the sentence held in the buffer.
    int parse();
    int parseGGA();
    int parseGLL();
    int parseGSV();
    int parseGSA();
    int parseGST();
    int parseGRS();
    int parseRMC();

    // XOR of p[0..n-1]; p[0] for n of 1 or less.
    static int checksum(unsigned char* p, int n);
    // Talker of the two letters at p.
    static system_t talkerId(const char* p);
    // Writes the two talker letters of s to out[0..1]; false (nothing written) for 0 and values outside 1..7.
    static bool system2TalkerId(system_t s, char* out);

    // Conversions between NMEA's packed notations and ordinary units. hhmmss.sss: time of day;
    // ddmmyy: date; ddmm.mmmm / dddmm.mmmm: degrees and minutes; "trunc" toward zero.
    static double toUTC();                                   // current UTC time of day
    static double toUTC(int h, int m, double s);             // h*10000 + m*100 + s
    static double toUTC(double tow, int leap);               // GPS seconds of week, GPS-UTC in s
    static void toTime(double hhmmss, int& h, int& m, double& s);
    static void toDate(int ddmmyy, int& year, int& month, int& day);
    static double dmmToDMS(double dmm, int& d, int& m, double& s);  // ddmmss.sss
    static double dmmToDMS(double dmm);
    static double dmmToDD(double dmm);                       // decimal degrees
    static double dmmToDD(double dmm, char hemisphere);      // negative for S and W, 0 for another letter
    static void dmmToDMM(double dmm, int& d, double& m);
    static double ddToDMM(double dd);                        // decimal degrees -> ddmm.mmmm (sign kept)
    // Display texts of NMEA values (the degree mark is UTF-8).
    static std::string toQualityString(int q);
    static std::string toSystemString(system_t s);
    static std::string toPositioningSystemModeString(char c);
    static std::string toDateString(int ddmmyy);                   // yyyy-mm-dd
    static std::string toTimeString(double hhmmss);                // hh:mm:s
    static std::string toDateTimeString(int ddmmyy, double hhmmss);
    static std::string dmmToDMSString(double dmm, char hemisphere);
    static std::string dmmToDDString(double dmm, char hemisphere);
    static std::string dmmToString(double dmm, char hemisphere);

    // The optional reader thread over m_stream. start() is refused while a reader runs.
    void start();
    void stop();
    void run();

    // Clock of the reader's pauses and of the parser's own error lines; the real clock unless a test
    // injects one.
    void setClock(platform::Clock* clock) {
        m_clock = clock;
        m_ownLines.setClock(clock);
    }
    // Where the error lines go, each kind at most once a second: the owner's limiter (a driver shares
    // its own), or the parser's own when null. Not owned.
    void setLineLimiter(LineLimiter* lines) { m_lines = lines != nullptr ? lines : &m_ownLines; }

    char m_buffer[kBufferSize] = {};     // the sentence being collected, NUL after its line end
    uint16_t m_length = 0;               // characters in m_buffer; 0 while waiting for a start
    system_t m_system = TALKER_NONE;     // talker of the last dispatched sentence
    std::thread m_thread;                // the optional reader
    std::atomic<bool> m_running{false};  // the reader's run flag
    Stream* m_stream = nullptr;          // input of process() and run(); not owned
    callback_t m_callback;               // receives each record
    void* m_userData = nullptr;          // fourth argument of the callback
    // The last fix, updated by GGA and GLL.
    double m_time = 0.0;                   // UTC hhmmss.ss
    int m_quality = 0;                     // GGA fix quality
    double m_latitude = 0.0;               // ddmm.mmmm
    double m_longitude = 0.0;              // dddmm.mmmm
    double m_altitude = 0.0;               // altitude above mean sea level
    char m_ns = 0;                         // 'N' or 'S'
    char m_ew = 0;                         // 'E' or 'W'
    char m_altitudeUnit = 'M';             // unit of m_altitude
    msg_t m_type = static_cast<msg_t>(0);  // type of the last record stored; 0 before any
    record_t m_result;                     // the last record stored
    int m_status = 0;                      // last result of process()

  private:
    // The character just stored was a line feed or overflowed the buffer: parses the sentence, or
    // reports the overflow and empties the buffer; otherwise 0. Kept out of process(char)'s path.
    [[gnu::noinline]] int endOfSentence();
    // Where the fields start: after the first "," of the sentence (its start when there is none).
    const char* fields() const;
    // Calls the callback with a record; empties the buffer when it returns true.
    void deliver(msg_t type, void* record);
    // The reader loop of run() and of the thread of start().
    void loop();

    // The GSV set being collected and the number of the last sentence accepted in sequence.
    gsv_t m_gsv;
    int m_prevMsgNo = 0;
    platform::Clock* m_clock;
    LineLimiter m_ownLines;              // error lines of a parser without an owner's limiter
    LineLimiter* m_lines = &m_ownLines;  // where the error lines go; not owned
};
