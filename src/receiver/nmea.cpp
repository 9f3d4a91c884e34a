// NanoNMEA: sentence framing, checksum test, talker identification, the seven sentence readers, the
// GSV set assembly and the optional reader thread.
#include "receiver/nmea.h"

#include <cmath>
#include <cstring>
#include <iostream>
#include <sstream>

#include "numeric/assertion.h"
#include "receiver/nmea_fields.h"

namespace {

// Kinds of the parser's error lines (each at most once a second).
constexpr const char* kHexDigitError = "hex2nibble: error";
constexpr const char* kLengthError = "NMEA message length exceed";
constexpr const char* kChecksumError = "Checksum Error";
constexpr const char* kGsvCountError = "GSV: num. satellite mismatch";

// Value of one hexadecimal checksum digit; a bad digit is reported and counts as 0.
inline int hex2nibble(char c, LineLimiter& lines) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    lines.say(kHexDigitError, std::cout, "hex2nibble: error\n");
    return 0;
}

// True when a reading position has nothing more to read: the last separator was "*" or the text ended.
bool ended(const char* p, const char* start) { return *p == 0 || (p > start && p[-1] == '*'); }

}  // namespace

NanoNMEA::NanoNMEA() : m_clock(&platform::realClock()) {}

// Destroying a std::thread that is still joinable ends the program, so the reader is stopped and
// joined first.
NanoNMEA::~NanoNMEA() { stop(); }

int NanoNMEA::endOfSentence() {
    const int pos = m_length - 1;  // where the character just stored stands
    if (m_buffer[pos] == '\n') {
        // The field readers need NUL-terminated text. A line feed stored as character 257 puts the
        // NUL at index 257, the last one in the 258-byte buffer.
        m_buffer[m_length] = 0;
        // Position 3 holds the first letter of the sentence type, and position 255 is the line
        // feed of a full 256-character sentence. A line feed at 256 falls through to the overflow
        // report.
        if (pos >= 3 && pos <= kMaxSentence - 1) {
            const int result = parse();
            m_length = 0;
            return result;
        }
    }
    if (m_length > kMaxSentence) {
        if (m_lines->due(kLengthError, std::cerr)) {
            std::ostringstream msg;
            msg << "NMEA message length exceed " << kMaxSentence << ". Reset....\n";
            std::cerr << msg.str();
        }
        // With the length at 0, process(char) ignores the rest of the overlong sentence until the
        // next '$' or '!'.
        m_length = 0;
        return -1;
    }
    return 0;
}

int NanoNMEA::process() {
    GNSS_ASSERT(m_stream, "m_stream");
    char c = 0;
    if (m_stream->readByte(&c, 100) == 1) {
        if (m_status == 2 || m_status == -1) m_length = 0;
        m_status = process(c);
        return m_status;
    }
    // Reached when the read brought no character. At the end of the stream the callback gets a
    // null record and its answer is ignored. On a plain timeout a half-collected sentence stays in
    // the buffer for the next call.
    if (m_stream->eos()) {
        m_status = NMEA_EOS;
        if (m_callback) m_callback(m_system, NMEA_EOS, nullptr, m_userData);
        return NMEA_EOS;
    }
    m_status = 0;
    return 0;
}

int NanoNMEA::process(const char* data, unsigned short n) {
    // A block that holds a whole sentence and then the '$' of the next one returns 1, not 2, so
    // records inside a block are seen through the callback.
    int result = 0;
    for (unsigned short i = 0; i < n; ++i) {
        result = process(data[i]);
        if (result == 2 || result == -1) m_length = 0;
    }
    return result;
}

int NanoNMEA::parse() {
    // Checksum: the two digits after the first "*", against the XOR of everything between the start
    // character and the "*".
    const void* found = m_length > 1 ? std::memchr(m_buffer + 1, '*', m_length - 1u) : nullptr;
    // A sentence without a "*" skips the test and goes straight to dispatch.
    if (found != nullptr) {
        const int k = static_cast<int>(static_cast<const char*>(found) - m_buffer);
        // XOR of the characters 1..k-1, eight at a time, then folded to one byte.
        uint64_t words = 0;
        int i = 1;
        // With k = 20 the words take characters 1..8 and 9..16, and the byte loop below takes
        // 17..19. XOR never mixes byte positions, so the machine's byte order does not matter;
        // memcpy allows the unaligned address.
        for (; i + 8 <= k; i += 8) {
            uint64_t w;
            std::memcpy(&w, m_buffer + i, sizeof w);
            words ^= w;
        }
        // Each shift folds the upper half onto the lower (8 bytes to 4, to 2, to 1), which leaves
        // the XOR of all eight bytes in the low one.
        words ^= words >> 32;
        words ^= words >> 16;
        words ^= words >> 8;
        int computed = static_cast<int>(words & 0xFF);
        for (; i < k; ++i) computed ^= static_cast<unsigned char>(m_buffer[i]);
        const int received =
            hex2nibble(m_buffer[k + 1], *m_lines) * 16 + hex2nibble(m_buffer[k + 2], *m_lines);
        if (computed != received) {
            if (m_lines->due(kChecksumError, std::cerr)) {
                // A stream of its own keeps std::hex from staying set on std::cerr.
                std::ostringstream msg;
                msg << "Checksum Error : expected: 0x" << std::hex << computed << ", received: 0x" << received
                    << '\n';
                std::cerr << msg.str();
            }
            m_length = 0;
            return -1;
        }
    }
    // Set before the type is looked at, so a sentence of an unsupported type changes m_system too,
    // although it is then rejected with -1.
    m_system = talkerId(m_buffer + 1);
    const char* type = m_buffer + 3;
    auto is = [type](const char* name) {
        return type[0] == name[0] && type[1] == name[1] && type[2] == name[2];
    };
    if (is("GGA")) return parseGGA();
    if (is("GLL")) return parseGLL();
    if (is("GSV")) return parseGSV();
    if (is("GSA")) return parseGSA();
    if (is("GST")) return parseGST();
    if (is("GRS")) return parseGRS();
    if (is("RMC")) return parseRMC();
    m_length = 0;
    return -1;
}

const char* NanoNMEA::fields() const {
    const char* comma = std::strchr(m_buffer, ',');
    return comma != nullptr ? comma + 1 : m_buffer;
}

void NanoNMEA::deliver(msg_t type, void* record) {
    // The single-sentence readers pass a local record, so the callback must copy what it wants to
    // keep after returning.
    if (m_callback && m_callback(m_system, type, record, m_userData)) m_length = 0;
}

int NanoNMEA::parseGGA() {
    gga_t r;
    const char* e = fields();
    parseFromString(e, "%lf,%lf,%c,%lf,%c,%d,%d,%lf,%lf,%c,%lf,%c,%d,%d*", &e, &r.time, &r.lat, &r.ns, &r.lon,
                    &r.ew, &r.quality, &r.numSV, &r.hdop, &r.alt, &r.altUnit, &r.sep, &r.sepUnit, &r.age,
                    &r.stationId);
    r.separationValid = !std::isnan(r.sep);
    // The cast turns a negative id into a very large number (-1 becomes 4294967295), so one
    // comparison rejects both ends of the range.
    r.stationValid = static_cast<unsigned>(r.stationId) <= 1023u;
    m_time = r.time;
    m_quality = r.quality;
    m_latitude = r.lat;
    m_longitude = r.lon;
    m_altitude = r.alt;
    m_ns = r.ns;
    m_ew = r.ew;
    m_altitudeUnit = r.altUnit;
    // The members are filled before the callback runs, so it can also read them from the parser.
    m_type = NMEA_GGA;
    m_result = r;
    deliver(NMEA_GGA, &r);
    return 2;
}

int NanoNMEA::parseGLL() {
    gll_t r;
    const char* e = fields();
    parseFromString(e, "%lf,%c,%lf,%c,%lf,%c,%c*", &e, &r.lat, &r.ns, &r.lon, &r.ew, &r.time, &r.status,
                    &r.mode);
    // GLL carries no quality or altitude, so m_quality and m_altitude still come from the last
    // GGA.
    m_latitude = r.lat;
    m_longitude = r.lon;
    m_ns = r.ns;
    m_ew = r.ew;
    m_time = r.time;
    m_type = NMEA_GLL;
    m_result = r;
    deliver(NMEA_GLL, &r);
    return 2;
}

int NanoNMEA::parseGST() {
    gst_t r;
    const char* e = fields();
    parseFromString(e, "%lf,%f,%f,%f,%f,%f,%f,%f*", &e, &r.time, &r.rms, &r.semiMajor, &r.semiMinor,
                    &r.orientation, &r.latError, &r.lonError, &r.altError);
    m_type = NMEA_GST;
    m_result = r;
    deliver(NMEA_GST, &r);
    return 2;
}

int NanoNMEA::parseRMC() {
    rmc_t r;
    const char* e = fields();
    parseFromString(e, "%lf,%c,%lf,%c,%lf,%c,%lf,%lf,%d,%lf,%c,%c*", &e, &r.time, &r.status, &r.lat, &r.ns,
                    &r.lon, &r.ew, &r.speed, &r.course, &r.date, &r.magVar, &r.magVarDir, &r.mode);
    // Position and time stay in the record; the last-fix members such as m_latitude are not
    // touched by RMC.
    m_type = NMEA_RMC;
    m_result = r;
    deliver(NMEA_RMC, &r);
    return 2;
}

int NanoNMEA::parseGSA() {
    gsa_t r;
    const char* e = fields();
    parseFromString(e, "%c,%d,", &e, &r.mode, &r.fixType);
    // A sentence without a fix is delivered but not stored: m_type and m_result keep the previous
    // record.
    if (r.fixType == 1) {
        deliver(NMEA_GSA, &r);
        return 2;
    }
    int ids[12] = {};
    // The ids come in groups of four, i = 1 filling ids[4..7]. Ids that are empty or never reached
    // stay 0 and are dropped below.
    for (int i = 0; i < 3; ++i) {
        if (ended(e, m_buffer)) break;
        parseFromString(e, "%d,%d,%d,%d,", &e, &ids[4 * i], &ids[4 * i + 1], &ids[4 * i + 2],
                        &ids[4 * i + 3]);
    }
    if (!ended(e, m_buffer)) parseFromString(e, "%f,%f,%f,", &e, &r.pdop, &r.hdop, &r.vdop);
    // When VDOP was the last field its separator was the "*", so ended() holds and systemId stays
    // 0.
    if (!ended(e, m_buffer)) parseFromString(e, "%x*", &e, &r.systemId);
    r.prns.reserve(12);
    for (int id : ids) {
        if (id > 0) r.prns.push_back(id);
    }
    m_type = NMEA_GSA;
    m_result = r;
    deliver(NMEA_GSA, &r);
    return 2;
}

int NanoNMEA::parseGRS() {
    grs_t r;
    const char* e = fields();
    parseFromString(e, "%lf,%d,", &e, &r.time, &r.mode);
    float res[12];
    // NaN marks a slot without a value, so groups that are never read drop out below just like
    // empty fields.
    for (float& v : res) v = std::nanf("");
    for (int i = 0; i < 3; ++i) {
        if (ended(e, m_buffer)) break;
        parseFromString(e, "%f,%f,%f,%f,", &e, &res[4 * i], &res[4 * i + 1], &res[4 * i + 2],
                        &res[4 * i + 3]);
    }
    if (!ended(e, m_buffer)) {
        parseFromString(e, "%x,", &e, &r.systemId);
        if (!ended(e, m_buffer)) parseFromString(e, "%x*", &e, &r.signalId);
    }
    r.residuals.reserve(12);
    // The values are packed together: with only slots 0 and 2 filled, the second residual is at
    // index 1. An index therefore does not tell the original slot.
    for (float v : res) {
        if (!std::isnan(v)) r.residuals.push_back(v);
    }
    m_type = NMEA_GRS;
    m_result = r;
    deliver(NMEA_GRS, &r);
    return 2;
}

int NanoNMEA::parseGSV() {
    const char* e = fields();
    parseFromString(e, "%d,%d,%d,", &e, &m_gsv.numMsg, &m_gsv.msgNo, &m_gsv.numSV);
    if (m_gsv.numSV == 0) {
        if (m_callback) m_callback(m_system, NMEA_GSV, &m_gsv, m_userData);
        m_length = 0;
        return 2;
    }
    bool failed = false;
    // Sentence 1 starts a new set, and any other must follow its predecessor. After 1, a sentence
    // 3 or a second 1 does not continue the set: 3 fails, while 1 starts over.
    if (m_gsv.msgNo == 1) {
        m_prevMsgNo = 1;
        m_gsv.sats.clear();
    } else if (m_gsv.msgNo == m_prevMsgNo + 1 && m_gsv.msgNo <= kMaxGsvSentences) {
        m_prevMsgNo = m_gsv.msgNo;
    } else {
        m_gsv.sats.clear();
        m_prevMsgNo = 1;
        failed = true;
    }
    const char* textEnd = m_buffer + m_length;
    // The smallest satellite, such as "5,,,*hh" with CR and LF, takes 9 characters. A trailing
    // signal id, such as "1*hh" with CR and LF, takes 6 and so is not read as a satellite.
    while (!ended(e, m_buffer) && textEnd - e >= 9) {
        gsvsub_t s;
        parseFromString(e, "%d,%d,%d,%d,", &e, &s.prn, &s.elevation, &s.azimuth, &s.snr);
        m_gsv.sats.push_back(s);
    }
    // m_gsv outlives the sentence, so without this reset an id from an earlier one would remain.
    m_gsv.signalId = 0;
    if (!ended(e, m_buffer)) parseFromString(e, "%x*", &e, &m_gsv.signalId);
    if (m_gsv.msgNo == m_gsv.numMsg) {
        if (static_cast<size_t>(m_gsv.numSV) != m_gsv.sats.size()) {
            if (m_lines->due(kGsvCountError, std::cerr)) {
                std::ostringstream msg;
                msg << "GSV: num. satellite mismatch : expected " << m_gsv.numSV
                    << ", received:" << m_gsv.sats.size() << '\n';
                std::cerr << msg.str();
            }
            failed = true;
        } else {
            m_type = NMEA_GSV;
            m_result = m_gsv;
        }
    }
    // The callback runs for every sentence of the set, also after a failure. It must compare msgNo
    // with numMsg and numSV with the size of sats to recognise a complete set; m_result receives
    // only complete ones.
    deliver(NMEA_GSV, &m_gsv);
    if (failed) {
        m_length = 0;
        return -1;
    }
    return 2;
}

int NanoNMEA::checksum(unsigned char* p, int n) {
    // p[0] is read even when n is 0, so p must point to at least one byte.
    int sum = p[0];
    for (int i = 1; i < n; ++i) sum ^= p[i];
    return sum;
}

NanoNMEA::system_t NanoNMEA::talkerId(const char* p) {
    if (p[0] == 'G') {
        switch (p[1]) {
            case 'P':
                return TALKER_GP;
            case 'L':
                return TALKER_GL;
            case 'A':
                return TALKER_GA;
            case 'B':
                return TALKER_GB;
            case 'Q':
                return TALKER_GQ;
            case 'I':
                return TALKER_GI;
            case 'N':
                return TALKER_GN;
            default:
                return TALKER_NONE;
        }
    }
    // Both GB and BD map to TALKER_GB, and system2TalkerId() turns that back into "GB" only.
    if (p[0] == 'B' && p[1] == 'D') return TALKER_GB;
    return TALKER_NONE;
}

bool NanoNMEA::system2TalkerId(system_t s, char* out) {
    static constexpr char kSecond[] = "PLABQIN";  // GP, GL, GA, GB, GQ, GI, GN
    if (s < TALKER_GP || s > TALKER_GN) return false;
    out[0] = 'G';
    // The letters stand in enum order: TALKER_GA is 3 and takes kSecond[2], 'A'. No NUL is written
    // after them.
    out[1] = kSecond[s - 1];
    return true;
}

void NanoNMEA::start() {
    GNSS_ASSERT(m_stream, "m_stream");
    if (m_thread.joinable()) {
        if (m_running.load()) return;  // a reader is running: refused
        // Assigning to a std::thread that is still joinable would end the program, so the finished
        // one is joined first.
        m_thread.join();               // the last reader ended by itself
    }
    // Set before the thread exists; otherwise loop() could find the flag false and return at once.
    m_running.store(true);
    m_thread = std::thread([this] { loop(); });
}

void NanoNMEA::stop() {
    m_running.store(false);
    // Waits for the reader's current read, callback or pause to finish. Must not be called from a
    // callback on the reader thread, which would then be joining itself.
    if (m_thread.joinable()) m_thread.join();
}

void NanoNMEA::run() {
    GNSS_ASSERT(m_stream, "m_stream");
    m_running.store(true);
    loop();
}

void NanoNMEA::loop() {
    while (m_running.load()) {
        if (m_stream->eos()) break;
        if (m_lines->pending()) m_lines->flush();
        const int r = process();
        if (r == NMEA_EOS) {
            m_running.store(false);
        } else if (r == -1) {
            m_clock->sleepMs(10);
        } else if (r == 2 && !m_stream->live()) {
            // Input that is not live is paced: at 50 ms per delivered sentence, ten sentences take
            // at least half a second on the real clock.
            m_clock->sleepMs(50);
        }
    }
    m_lines->flush(true);
    // After the break at the end of the stream the flag is still true; clearing it lets start()
    // recognise a finished reader.
    m_running.store(false);
}
