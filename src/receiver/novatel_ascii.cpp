// NovAtel ASCII driver: line framing and normalisation, the CRC-32 check of "#" logs, the five log
// decoders, the GPGSV reader, epoch completion and the ASCII log and un-log commands. The CRC, the
// tracking-status table, the record helpers and the GPSEPHEM mapping are the binary driver's.
#include "receiver/novatel_ascii.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <sstream>
#include <string_view>

#include "gnss/geodesy.h"
#include "numeric/assertion.h"
#include "receiver/novatel.h"

namespace {

// RANGEA and SATXYZ2A each compare their header time with the other list's time against this
// limit, so the bit of a list from an earlier second is dropped in parse().
constexpr double kEpochWindow = 0.5;  // s, a header this much later than a list's time starts a new epoch

// Printed as they stand by decoderError(), so a renamed decoder needs its text changed here by
// hand.
const char* const kSigRange = "gnss_msg_t NovatelAscii::parseRange(std::string&)";
const char* const kSigSatxyz2 = "gnss_msg_t NovatelAscii::parseSatxyz2(std::string&)";
const char* const kSigGpsephem = "gnss_msg_t NovatelAscii::parseGpsephem(std::string&)";
const char* const kSigIonutc = "gnss_msg_t NovatelAscii::parseIonutc(std::string&)";
const char* const kSigBestpos = "gnss_msg_t NovatelAscii::parseBestpos(std::string&)";

// Kinds of the per-line error lines (each at most once a second, GNSSReceiver::m_errorLines).
constexpr const char* kHexDigitError = "hex2nibble: error";
constexpr const char* kLongLine = "NovatelAscii::process:: line too long";
constexpr const char* kIllFormed = "ill-formated message";
constexpr const char* kChecksumError = "NovatelAscii::parse:: checksum error";
constexpr const char* kFormatError = "NovatelAscii::parse:: format error";
constexpr const char* kNumberError = "NovatelAscii::parse:: number error";
constexpr const char* kDecoderError = "NovatelAscii:: decoder error";
constexpr const char* kNmeaFormatError = "NovatelAscii::parseNmea:: format error";
constexpr const char* kNmeaChecksumError = "NovatelAscii::parseNmea:: checksum error";
constexpr const char* kGsvFormatError = "NovatelAscii::parseGpgsv:: format error";
constexpr const char* kGsvNumberError = "NovatelAscii::parseGpgsv:: number error";

// A field that is not the number its position needs.
struct FieldError {
    // The text as received, quoted in the number error lines of parse() and parseGpgsv(), where
    // the exception is caught.
    std::string field;
};

// Accepts the field only when strtod() consumes it whole: "12.5x" stops at the "x" and throws
// instead of giving 12.5.
double toDouble(const std::string& s) {
    const char* begin = s.c_str();
    char* end = nullptr;
    const double v = std::strtod(begin, &end);
    // The empty test is needed on its own: for "" strtod() stops at the start, which is also the
    // end, and the length test alone would accept it as 0.
    if (s.empty() || end != begin + s.size()) throw FieldError{s};
    return v;
}

long long toInteger(const std::string& s, int base) {
    const char* begin = s.c_str();
    char* end = nullptr;
    // strtoll() sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    const long long v = std::strtoll(begin, &end, base);
    if (s.empty() || end != begin + s.size() || errno == ERANGE) throw FieldError{s};
    return v;
}

int toInt(const std::string& s) {
    const long long v = toInteger(s, 10);
    // Checked before the narrowing cast: 2147483648 throws rather than turning into a negative
    // int.
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) throw FieldError{s};
    return static_cast<int>(v);
}

// The data fields of a log: split at ",", the last one cut at "*".
std::vector<std::string> dataFields(const std::string& data) {
    std::vector<std::string> f = NovatelAscii::split(data, ',');
    // Turns a last field such as "12.5*1a2b3c4d" into "12.5". Without a "*" find() gives npos and
    // substr() keeps the whole field.
    if (!f.empty()) f.back() = f.back().substr(0, f.back().find('*'));
    return f;
}

// A character that is no hex digit counts as 0 and sets bad. The flag is not cleared here, so the
// caller starts it at false.
int nibble(char c, bool& bad) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    bad = true;
    return 0;
}

bool blank(const char* text, unsigned long long n) {
    for (unsigned long long i = 0; i < n; ++i) {
        // The cast matters because isspace() is undefined for negative char values, which bytes
        // above 127 can be.
        if (!std::isspace(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

}  // namespace

// Strips leading white space, one "[...]" prefix and the white space after it. Nothing is moved:
// the result points into the same buffer and length shrinks by the cut part, so the terminator
// stays in place. "[12:00] #RANGEA" with length 15 gives "#RANGEA" with length 7.
char* erase(char* text, unsigned long long& length) {
    unsigned long long i = 0;
    auto skipSpace = [&] {
        while (i < length && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    };
    skipSpace();
    if (i < length && text[i] == '[') {
        // Without a closing "]" i stays on the bracket, so the text is kept whole and handle()
        // treats it as ill-formed.
        for (unsigned long long k = i + 1; k < length; ++k) {
            if (text[k] == ']') {
                i = k + 1;
                break;
            }
        }
    }
    skipSpace();
    length -= i;
    return text + i;
}

// Reads two digits, high one first: "3F" gives 3 * 16 + 15 = 63. A bad digit is reported but not
// returned as an error; it counts as 0 and the caller's checksum comparison decides about the
// line. text must hold two readable characters.
uint8_t hex2byte(char* text, LineLimiter* lines) {
    int value = 0;
    for (int i = 0; i < 2; ++i) {
        bool bad = false;
        value = (value << 4) | nibble(text[i], bad);
        if (!bad) continue;
        if (lines != nullptr)
            lines->say(kHexDigitError, std::cout, "hex2nibble: error\n");
        else
            std::cout << "hex2nibble: error\n";
    }
    return static_cast<uint8_t>(value);
}

// Reads eight digits, most significant byte first: "0000012C" gives 0x12C = 300.
uint32_t hex2uint32(char* text, LineLimiter* lines) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | hex2byte(text + 2 * i, lines);
    return v;
}

NovatelAscii::NovatelAscii(Stream* device, const std::string& port)
    : GNSSReceiver(device), m_port(port), m_buffer(new char[kLineBufferSize]()) {}

// Ends the reader while the line buffer and this class's overrides still exist; both are gone when
// the base destructor runs. Unlike stop(), it does not call unconfigure().
NovatelAscii::~NovatelAscii() { stopThread(); }

// Empty fields between separators are kept, so field positions hold, but an empty field at the
// very end is dropped: "a,,b," gives "a", "", "b". Empty text gives no fields at all, which is why
// callers test the size before indexing.
std::vector<std::string> NovatelAscii::split(const std::string& text, char separator) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        const size_t at = text.find(separator, start);
        if (at == std::string::npos) {
            out.push_back(text.substr(start));
            break;
        }
        out.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    return out;
}

// Makes the line in m_buffer end in CR LF NUL whatever end it came with, and returns its length
// with the NUL counted, or 0 when it has no line end. n may already count a NUL. "abc" plus LF has
// n = 4: the LF becomes CR, LF and NUL are added and 6 is returned. The fixed end lets parse() and
// parseNmea() find the checksum by counting back.
unsigned long long NovatelAscii::checkCRLF(unsigned long long n) {
    char* b = m_buffer.get();
    // The cases below read b[n - 2] and write up to b[n + 1], so these bounds keep the indices
    // between 0 and kMaxLineLength + 2.
    if (n < 2 || n > kMaxLineLength + 1) return 0;
    const char last = b[n - 1];
    const char prev = b[n - 2];
    if (last == '\r') {
        b[n] = '\n';
        b[n + 1] = '\0';
        return n + 2;
    }
    if (last == '\n' && prev == '\r') {
        b[n] = '\0';
        return n + 1;
    }
    if (last == '\n') {
        b[n - 1] = '\r';
        b[n] = '\n';
        b[n + 1] = '\0';
        return n + 2;
    }
    // Here n counts the NUL: it is overwritten with the missing LF and written again one place
    // further.
    if (last == '\0' && prev == '\r') {
        b[n - 1] = '\n';
        b[n] = '\0';
        return n + 1;
    }
    if (last == '\0' && prev == '\n') {
        // Already CR LF NUL; without this test a second CR would be put in.
        if (n >= 3 && b[n - 3] == '\r') return n;
        b[n - 2] = '\r';
        b[n - 1] = '\n';
        b[n] = '\0';
        return n + 1;
    }
    return 0;
}

// Reads one line from the device into m_buffer, refuses it when too long, skips it when blank, and
// passes it to handle(). The decoders edit and read that same buffer, so a line is finished before
// the next one is read.
gnss_msg_t NovatelAscii::process() {
    GNSS_ASSERT(m_device, "m_device");
    char* b = m_buffer.get();
    const int64_t got = m_device->readline(b, kLineBufferSize - 2, '\n');
    const unsigned long long n = got > 0 ? static_cast<unsigned long long>(got) : 0;
    // An empty line of a recording, or nothing from a device yet: the end of a recording, or the
    // link's look (a lost device is re-opened, as for the binary drivers).
    if (n == 0) return noByte();
    stampRead();
    countBytes(n);
    // A line of exactly kMaxLineLength bytes passes when its last byte is the LF; without the LF
    // the line goes on beyond the limit.
    if (n > kMaxLineLength || (n == kMaxLineLength && b[n - 1] != '\n')) {
        if (m_errorLines.due(kLongLine, std::cout)) {
            std::ostringstream msg;
            msg << "NovatelAscii::process:: line too long: more than " << kMaxLineLength - 1
                << " characters\n";
            std::cout << msg.str();
        }
        return m_status = GNSS_MSG_ERROR;
    }
    b[n] = '\0';
    // Tested before the length check below, because a bare CR LF has n = 2 and would otherwise
    // count as an error.
    if (blank(b, n)) return m_status = GNSS_MSG_NONE;  // empty lines of a replay are skipped
    if (n <= 3) return m_status = GNSS_MSG_ERROR;
    unsigned long long length = n;
    const char last = b[n - 1];
    // Limited to recordings: a live line without an end is left as it is, and checkCRLF() then
    // returns 0, which handle() reports as an error. The LF replaces the NUL stored above;
    // checkCRLF() writes a new one.
    if (!m_device->live() && last != '\r' && last != '\n' && last != '\0') {
        // A recording hands out its lines without the LF: a line of an LF-only file is complete too.
        b[length++] = '\n';
    }
    return m_status = handle(length, nullptr);
}

// Takes one line from the caller, with its line end, since none is added here. The line is copied
// because handle() changes line ends in place, so the caller's text stays untouched. Buffer, epoch
// bits and m_data are those of the reader's process(), and no lock is taken here.
gnss_msg_t NovatelAscii::process(char* line, unsigned long long length) {
    if (length < 4) return m_status = GNSS_MSG_ERROR;
    countBytes(length);
    stampRead();
    if (length > kMaxLineLength) {
        if (m_errorLines.due(kLongLine, std::cout)) {
            std::ostringstream msg;
            msg << "NovatelAscii::process:: line too long: more than " << kMaxLineLength - 1
                << " characters\n";
            std::cout << msg.str();
        }
        return m_status = GNSS_MSG_ERROR;
    }
    std::memcpy(m_buffer.get(), line, length);
    m_buffer[length] = '\0';
    bool epoch = false;
    m_status = handle(length, &epoch);
    // Printed when this line completed an epoch and the epoch callback was made.
    if (epoch) std::cout << "ok\n";
    return m_status;
}

// The common path of both process() calls: normalise the line end, cut the prefix, write the raw
// log, dispatch on the first character, then test whether the epoch is complete. A line that gives
// an error returns early and skips the epoch test.
gnss_msg_t NovatelAscii::handle(unsigned long long n, bool* epoch) {
    const unsigned long long end = checkCRLF(n);
    if (end == 0) return GNSS_MSG_ERROR;
    unsigned long long length = end - 1;  // CR LF included, NUL not
    char* text = erase(m_buffer.get(), length);
    gnss_msg_t r = GNSS_MSG_NONE;
    // Written before any checksum test, so refused lines are in the raw log too. The prefix has
    // been cut and the line end is CR LF, whatever was received.
    if (length > 0 && (text[0] == '#' || text[0] == '$') && m_rawLog != nullptr) {
        m_rawLog->write(text, length);
        m_rawLog->flush();
    }
    if (length > 0 && text[0] == '#') {
        r = parse(text);
        if (r < 0) return r;
    } else if (length > 0 && text[0] == '$') {
        if (m_nmea) {
            // With an NMEA parser set, it takes the place of parseNmea(). Its length parameter is
            // 16 bits wide, so the value is capped first; an uncapped 65536 would be passed as 0.
            const int k = m_nmea->process(
                text, static_cast<unsigned short>(std::min<unsigned long long>(length, 65535)));
            if (k == -1) return GNSS_MSG_ERROR;
            otherMessageTaken(kNmeaSentences);
            r = (k == 2 && m_nmea->m_type == NanoNMEA::NMEA_GSV) ? GNSS_MSG_GSV : GNSS_MSG_NONE;
        } else {
            r = parseNmea(text);
            if (r < 0) return r;
            otherMessageTaken(kNmeaSentences);
        }
    } else if (length > 0 && text[0] == '<') {
        r = GNSS_MSG_NONE;  // a reply to a command
    } else {
        // Cuts a second "[...]" prefix, so a line made of prefixes alone counts as empty, not as
        // ill-formed.
        text = erase(text, length);
        if (length > 1) {
            // When the limiter holds the message back, the status is still an error.
            if (!m_errorLines.due(kIllFormed, std::cout)) return GNSS_MSG_ERROR;
            std::string shown(text, length);
            while (!shown.empty() && (shown.back() == '\r' || shown.back() == '\n')) shown.pop_back();
            std::ostringstream msg;
            msg << "ill-formated message : " << length << '\n' << shown << '\n';
            std::cout << msg.str();
            return GNSS_MSG_ERROR;
        }
        return GNSS_MSG_NONE;
    }
    // An epoch is complete when the bits in the mask have been set and the observations and
    // satellite list have the same time. With a mask of 3 that takes RANGEA (1) and the satellite
    // positions (2). Exact comparison works because both times are converted from header text in
    // the same way. Without a callback the bits are left standing.
    if ((m_epochBits & m_logFlags) == m_logFlags && m_data.tow == m_data.svnav.tow && m_callback) {
        stampRecord();
        m_callback(GNSS_MSG_EPOCH, &m_data, m_userData);
        // Cleared after the callback, so the next epoch has to collect its bits anew.
        m_epochBits = 0;
        if (epoch != nullptr) *epoch = true;
    }
    return r;
}

// Expects "#", the text, "*", eight hex digits and CR LF. The CRC runs over the characters between
// "#" and "*". For "#A;B*" plus eight digits and CR LF, length is 15: the CRC covers 15 - 12 = 3
// characters and the digits start at index 15 - 10 = 5.
gnss_msg_t NovatelAscii::parse(char* line) {
    const size_t length = std::strlen(line);
    // "#", "*", eight digits and CR LF make 12; a shorter line would make length - 12 wrap round
    // to a huge count.
    if (length < 12) return GNSS_MSG_ERROR;
    const uint32_t computed = Novatel::crc32(reinterpret_cast<const uint8_t*>(line + 1), length - 12);
    const uint32_t received = hex2uint32(line + length - 10, &m_errorLines);
    if (computed != received) {
        if (m_errorLines.due(kChecksumError, std::cout)) {
            std::ostringstream msg;
            msg << "NovatelAscii::parse:: checksum error, expected = 0x" << std::hex << received
                << ", computed =  0x" << computed << '\n';
            std::cout << msg.str();
        }
        return GNSS_MSG_ERROR;
    }
    const std::string text(line + 1, length - 3);  // after "#", up to the CR LF
    // A log whose CRC holds that the driver decodes is life of the link; another is no life. The name
    // is the header's first field.
    const std::string_view name(text.data(), std::min(text.find(','), text.size()));
    // The same five names are dispatched below; a log added there needs its name here too, or it
    // is counted among the other messages.
    if (name == "RANGEA" || name == "SATXYZ2A" || name == "IONUTCA" || name == "GPSEPHEMA" ||
        name == "BESTPOSA")
        messageTaken();
    else
        otherMessageTaken(kOtherMessages);
    const size_t semicolon = text.find(';');
    const std::vector<std::string> header = split(text.substr(0, semicolon), ',');
    // Seven fields are needed because header[5] (week) and header[6] (seconds of week) are read
    // below.
    if (semicolon == std::string::npos || header.size() < 7) {
        m_errorLines.say(kFormatError, std::cout, "NovatelAscii::parse:: format error: no header\n");
        return GNSS_MSG_ERROR;
    }
    std::string data = text.substr(semicolon + 1);
    try {
        const int week = toInt(header[5]);
        const double tow = toDouble(header[6]);
        // Tested before anything is stored, so a refused time leaves the last header time and
        // m_data as they were.
        if (!secondOfWeek(tow, "NovatelAscii::parse")) return GNSS_MSG_ERROR;
        // Kept for parseGpgsv(): GPGSV sentences carry no time and take that of the last accepted
        // header.
        m_headerWeek = week;
        m_headerTow = tow;
        m_epochWeek = week;
        m_epochTow = tow;
        if (name == "RANGEA") {
            m_data.week = m_data.obs.week = week;
            m_data.tow = m_data.obs.tow = tow;
            // A satellite list from an earlier second must not complete this epoch: a header at
            // 101.0 against a list at 100.0 differs by 1.0 and drops bit 2, while a list at 101.0
            // keeps it.
            if (tow - m_data.svnav.tow > kEpochWindow) m_epochBits &= ~2;
            return parseRange(data);
        }
        if (name == "SATXYZ2A") {
            gnss_svnav_list& list = m_data.svnav;
            // A new time empties the list. At the same time the entries stay, so azimuth and
            // elevation already stored from GPGSV are kept and the positions are added to them.
            if (week != list.week || tow != list.tow) {
                for (gnss_svnav_t& e : list.data) {
                    e.prn = -1;
                    e.sat = -1;
                }
                list.count = 0;
                list.week = week;
                list.tow = tow;
            }
            if (tow - m_data.obs.tow > kEpochWindow) m_epochBits &= ~1;
            return parseSatxyz2(data);
        }
        if (name == "IONUTCA") return parseIonutc(data);
        if (name == "GPSEPHEMA") return parseGpsephem(data);
        if (name == "BESTPOSA") return parseBestpos(data);
        return GNSS_MSG_NONE;
    } catch (const FieldError& e) {
        // The decoder that threw has not set its epoch bit or made its callback, but values it
        // stored before the bad field remain in m_data.
        if (m_errorLines.due(kNumberError, std::cout))
            std::cout << "NovatelAscii::parse:: number error: \"" + e.field + "\"\n";
        return GNSS_MSG_ERROR;
    }
}

// The decoders share one limiter kind, so a line from one of them can hold back a line from
// another that follows closely.
void NovatelAscii::decoderError(const char* signature, const std::string& reason) {
    if (m_errorLines.due(kDecoderError, std::cout))
        std::cout << std::string("NovatelAscii::") + signature + ":: " + reason + "\n";
}

// Rebuilds the observation list from a count and that many records of MSG_RANGE_OBS_ITEMS fields,
// one per tracked signal. Signals of one satellite meet in one entry through observationSlot(), L1
// in freq[0] and L2 in freq[1].
gnss_msg_t NovatelAscii::parseRange(std::string& data) {
    const std::vector<std::string> f = dataFields(data);
    // A log without fields gives -1, which takes the error path below before f.size() - 1 is
    // evaluated.
    const long long n = f.empty() ? -1 : toInteger(f[0], 10);
    if (n < 0 || static_cast<unsigned long long>(n) > (f.size() - 1) / MSG_RANGE_OBS_ITEMS) {
        decoderError(kSigRange, "field count error: n = " + std::to_string(n) +
                                    ", fields = " + std::to_string(f.size()));
        return GNSS_MSG_ERROR;
    }
    _gnss_obs& obs = m_data.obs;
    // Emptied after the count check, so a log with a wrong count leaves the previous observations
    // in place.
    for (gnss_obs_sat_t& s : obs.data) {
        s.sat = -1;
        s.prn = -1;
    }
    obs.count = 0;
    for (long long i = 0; i < n; ++i) {
        const std::string* g = &f[1 + MSG_RANGE_OBS_ITEMS * i];
        // The tracking status is hexadecimal and can use all 32 bits; read as a 64-bit value, a
        // word above 0x7FFFFFFF is not taken for an overflow.
        const long long word = toInteger(g[9], 16);
        tracking_status ts = parseTrackingStatus(static_cast<unsigned int>(word), &m_errorLines);
        if (ts.frequency < 0) continue;
        const int slot = checkPriorityAndGetFrequencyPosition(&ts);
        if (slot < 0 || ts.systemMask != SYS_GPS) continue;
        const int prn = toInt(g[0]);
        if (!validPrn(prn)) continue;  // only GPS PRNs 1..32 are stored
        gnss_obs_sat_t* sat = observationSlot(obs, prn);
        if (sat == nullptr) return GNSS_MSG_ERROR;
        gnss_obs_freq_t& fr = sat->freq[slot];
        // Pseudorange and carrier phase are converted only under their lock; otherwise the field
        // is not read and the value is marked absent.
        fr.pr = ts.codeLocked ? toDouble(g[2]) : kAbsent;
        fr.cp = ts.phaseLock ? toDouble(g[4]) : kAbsent;
        fr.cnr = toDouble(g[7]);
    }
    stampRecord();
    if (m_callback) m_callback(GNSS_MSG_OBS, &m_data, m_userData);
    // Set once the list is complete; handle() tests it after this method returns. A log with zero
    // records sets it as well.
    m_epochBits |= 1;
    return GNSS_MSG_OBS;
}

// Merges positions into the satellite list, ten fields per satellite. The list is not emptied
// here: parse() has done so if the time changed.
gnss_msg_t NovatelAscii::parseSatxyz2(std::string& data) {
    const std::vector<std::string> f = dataFields(data);
    const long long n = f.empty() ? -1 : toInteger(f[0], 10);
    // Dividing the field count avoids an overflow from a huge n. With 21 fields, (21 - 1) / 10
    // allows at most 2 records.
    if (n < 0 || static_cast<unsigned long long>(n) > (f.size() - 1) / 10) {
        decoderError(kSigSatxyz2, "field count error: n = " + std::to_string(n) +
                                      ", fields = " + std::to_string(f.size()));
        return GNSS_MSG_ERROR;
    }
    gnss_svnav_list& list = m_data.svnav;
    for (long long i = 0; i < n; ++i) {
        const std::string* g = &f[1 + 10 * i];
        if (g[0] != "GPS") continue;
        const int id = toInt(g[1]);
        if (!validPrn(id)) continue;  // only GPS PRNs 1..32 are stored
        gnss_svnav_t* e = satelliteEntry(list, id);
        if (e == nullptr) return GNSS_MSG_ERROR;
        e->x = toDouble(g[2]);
        e->y = toDouble(g[3]);
        e->z = toDouble(g[4]);
        e->clk = toDouble(g[5]);
        e->iono = toDouble(g[6]);
        e->trop = toDouble(g[7]);
    }
    stampRecord();
    if (m_callback) m_callback(GNSS_MSG_SATPOS, &m_data, m_userData);
    m_epochBits |= 2;
    return GNSS_MSG_SATPOS;
}

// Fills a local ephemeris from fixed field positions and stores it once every field has been
// converted, so a bad number leaves the stored one unchanged. Fields 4, 6, 29 and 30 are not read.
gnss_msg_t NovatelAscii::parseGpsephem(std::string& data) {
    const std::vector<std::string> f = dataFields(data);
    // The highest index read is 31, the URA.
    if (f.size() < 32) {
        decoderError(kSigGpsephem, "field count error: fields = " + std::to_string(f.size()));
        return GNSS_MSG_ERROR;
    }
    const int prn = toInt(f[0]);
    if (!validPrn(prn)) {
        decoderError(kSigGpsephem, "satellite number error: PRN = " + std::to_string(prn));
        return GNSS_MSG_ERROR;
    }
    gnss_ephemeris_t eph;
    eph.PRN = prn;
    // sat counts from 0: PRN 5 has sat 4.
    eph.sat = prn - 1;
    // Whole seconds are kept: 518412.75 becomes 518412.
    eph.ttr = std::trunc(toDouble(f[1]));
    eph.health = toInt(f[2]);
    eph.IODE = toInt(f[3]);
    eph.week = toInt(f[5]);
    eph.toe = toDouble(f[7]);
    eph.A = toDouble(f[8]);
    eph.deltan = toDouble(f[9]);
    eph.M0 = toDouble(f[10]);
    eph.e = toDouble(f[11]);
    eph.omega = toDouble(f[12]);
    eph.cuc = toDouble(f[13]);
    eph.cus = toDouble(f[14]);
    eph.crc = toDouble(f[15]);
    eph.crs = toDouble(f[16]);
    eph.cic = toDouble(f[17]);
    eph.cis = toDouble(f[18]);
    eph.i0 = toDouble(f[19]);
    eph.idot = toDouble(f[20]);
    eph.OMEGA0 = toDouble(f[21]);
    eph.OMEGAdot = toDouble(f[22]);
    eph.IODC = toInt(f[23]);
    eph.toc = toDouble(f[24]);
    eph.tgd = toDouble(f[25]);
    eph.af0 = toDouble(f[26]);
    eph.af1 = toDouble(f[27]);
    eph.af2 = toDouble(f[28]);
    eph.accuracy = uraAccuracy(toDouble(f[31]));
    storeEphemerisEntry(m_data.eph, eph);
    // The callback gets the local ephemeris, not m_data; the pointer is valid only during the
    // call, so a receiver that keeps it must copy.
    if (m_callback) m_callback(GNSS_MSG_EPH, &eph, m_userData);
    m_epochBits |= 8;
    return GNSS_MSG_EPH;
}

gnss_msg_t NovatelAscii::parseIonutc(std::string& data) {
    const std::vector<std::string> f = dataFields(data);
    if (f.size() < 12) {
        decoderError(kSigIonutc, "field count error: fields = " + std::to_string(f.size()));
        return GNSS_MSG_ERROR;
    }
    double v[12];
    // Converted into a local array first, so a bad number leaves the stored parameters untouched
    // instead of half replaced.
    for (int i = 0; i < 12; ++i) v[i] = toDouble(f[i]);
    for (int i = 0; i < 8; ++i) m_data.ion[i] = v[i];
    m_data.WNt = v[8];
    m_data.tot = v[9];
    m_data.A0 = v[10];
    m_data.A1 = v[11];
    // This callback gets the array of eight ionosphere values, not m_data.
    if (m_callback) m_callback(GNSS_MSG_IONUTC, m_data.ion, m_userData);
    m_epochBits |= 16;
    return GNSS_MSG_IONUTC;
}

gnss_msg_t NovatelAscii::parseBestpos(std::string& data) {
    const std::vector<std::string> f = dataFields(data);
    if (f.size() < 6) {
        decoderError(kSigBestpos, "field count error: fields = " + std::to_string(f.size()));
        return GNSS_MSG_ERROR;
    }
    // Cleared first, so that neither another solution status nor a bad number leaves the previous
    // position marked valid.
    m_data.posValid = false;
    if (f[0] == "SOL_COMPUTED") {
        // The height is above mean sea level; the undulation after it makes it ellipsoidal.
        const double lla[3] = {toDouble(f[2]), toDouble(f[3]), toDouble(f[4]) + toDouble(f[5])};
        lla2xyz(lla, m_data.pos);
        m_data.posValid = true;
        stampRecord();
        if (m_callback) m_callback(GNSS_MSG_POS, &m_data, m_userData);
    }
    // One BESTPOSA sets both the satellite position bit and the GPGSV bit, also when no position
    // was computed and no callback was made.
    m_epochBits |= 2 | 4;
    return GNSS_MSG_POS;
}

// Checks the XOR of the characters between "$" and "*". For "$AB*03" plus CR LF, length is 8, the
// "*" is at index 3 and the digits start at index 4; 0x41 ^ 0x42 = 0x03 matches. Good sentences
// other than GPGSV return GNSS_MSG_NONE.
gnss_msg_t NovatelAscii::parseNmea(char* line) {
    const size_t length = std::strlen(line);
    if (length < 6 || line[length - 5] != '*') {
        m_errorLines.say(kNmeaFormatError, std::cout,
                         "NovatelAscii::parseNmea:: format error: no checksum\n");
        return GNSS_MSG_ERROR;
    }
    uint8_t computed = 0;
    for (size_t i = 1; i < length - 5; ++i) computed ^= static_cast<uint8_t>(line[i]);
    const uint8_t expected = hex2byte(line + length - 4, &m_errorLines);
    if (computed != expected) {
        if (m_errorLines.due(kNmeaChecksumError, std::cout)) {
            std::ostringstream msg;
            msg << "NovatelAscii::parseNmea:: checksum error, expected = 0x" << std::hex
                << static_cast<int>(expected) << ", computed =  0x" << static_cast<int>(computed) << '\n';
            std::cout << msg.str();
        }
        return GNSS_MSG_ERROR;
    }
    if (std::strncmp(line + 1, "GPGSV", 5) == 0) return parseGpgsv(line);
    return GNSS_MSG_NONE;
}

// Takes one sentence of a GPGSV set and adds azimuth and elevation to the satellite list. The
// sentences must come in order; m_gsvNextMessageNo carries the expected number from one call to
// the next.
gnss_msg_t NovatelAscii::parseGpgsv(char* line) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    std::vector<std::string> f = split(text, ',');
    if (!f.empty()) f.back() = f.back().substr(0, f.back().find('*'));
    for (std::string& s : f) {
        if (s.empty()) s = "0";
    }
    if (f.size() < 4) {
        if (m_errorLines.due(kGsvFormatError, std::cout))
            std::cout << "NovatelAscii::parseGpgsv:: format error: fields = " + std::to_string(f.size()) +
                             "\n";
        return GNSS_MSG_ERROR;
    }
    try {
        const int numMsg = toInt(f[1]);
        const int msgNo = toInt(f[2]);
        // A first sentence always starts a new set, so one lost sentence costs only its own set.
        if (msgNo == 1) {
            m_gsvFirstReceived = true;
            m_gsvNextMessageNo = 1;
        }
        // If sentence 2 of 3 is lost, sentence 3 arrives while 2 is expected and is refused; the
        // next sentence 1 starts over.
        if (msgNo != m_gsvNextMessageNo) return GNSS_MSG_ERROR;
        gnss_svnav_list& list = m_data.svnav;
        const bool later = m_headerWeek > list.week || (m_headerWeek == list.week && m_headerTow > list.tow);
        // The list belongs to an earlier header time, so its positions go and bit 2 with them. At
        // an equal time the angles are added to the entries already there.
        if (later) {
            for (gnss_svnav_t& e : list.data) {
                e.prn = -1;
                e.sat = -1;
            }
            list.count = 0;
            list.week = m_headerWeek;
            list.tow = m_headerTow;
            m_epochBits &= ~2;
        }
        // Groups of four: satellite number, elevation, azimuth and a fourth field that is not
        // read. An incomplete group at the end is ignored.
        for (size_t g = 4; g + 4 <= f.size(); g += 4) {
            const int prn = toInt(f[g]);
            if (!validPrn(prn)) continue;  // ids outside GPS 1..32 are not stored
            const double el = toDouble(f[g + 1]);
            const double az = toDouble(f[g + 2]);
            gnss_svnav_t* e = nullptr;
            // Searched here first so that the limit below stops new satellites but still lets
            // listed ones be updated.
            for (int k = 0; k < list.count; ++k) {
                if (list.data[k].sat == prn - 1) e = &list.data[k];
            }
            if (e == nullptr) {
                if (list.count >= MAXSAT - 1) continue;  // the list takes 31 satellites from GSV
                e = satelliteEntry(list, prn);
            }
            e->az = az;
            e->el = el;
        }
        if (msgNo == numMsg) {
            m_epochBits |= 4;
            m_gsvFirstReceived = false;
            // Sentence numbers start at 1, so expecting 0 refuses a stray later sentence until a
            // new set begins.
            m_gsvNextMessageNo = 0;
            return GNSS_MSG_GSV;
        }
        m_gsvNextMessageNo = msgNo + 1;
        return GNSS_MSG_NONE;
    } catch (const FieldError& e) {
        if (m_errorLines.due(kGsvNumberError, std::cout))
            std::cout << "NovatelAscii::parseGpgsv:: number error: \"" + e.field + "\"\n";
        return GNSS_MSG_ERROR;
    }
}

// Passes errors and the end of the stream to the callback with a null data pointer, so the
// callback must look at the status before using the data.
void NovatelAscii::onLoopStatus(gnss_msg_t status) {
    if ((status == GNSS_MSG_ERROR || status == GNSS_MSG_EOS) && m_callback)
        m_callback(status, nullptr, m_userData);
}

void NovatelAscii::start(bool detach) {
    GNSS_ASSERT(m_device, "m_device");
    GNSSReceiver::start(detach);
}

void NovatelAscii::stop() {
    GNSS_ASSERT(m_device, "m_device");
    // The reader is ended before unconfigure() writes the un-log commands.
    stopThread(500);
    unconfigure();
}

// Sets the port's interface mode, cancels running logs and requests the ones wanted. Nothing is
// sent to a recording, which still returns 1.
int NovatelAscii::configure() {
    if (m_device == nullptr) return 0;
    if (!m_device->live()) return 1;
    if (!m_port.empty()) {
        const std::string mode = "interfacemode " + m_port + " novatel novatel off\r\n";
        m_device->write(mode.data(), mode.size());
        m_clock->sleepMs(50);
    }
    // Cancels earlier logs first, so that those left from a previous run do not continue beside
    // the new ones.
    unconfigure();
    command("log rangea ontime 1\r\n");
    // RANGEA and GPSEPHEMA are requested whatever the mask is; bit 2 adds the satellite logs and
    // bit 16 IONUTCA. A mask of 3 gives RANGEA, SATXYZ2A, GPGSV and GPSEPHEMA.
    if (m_logFlags & 2) {
        command("log satxyz2a ontime 1\r\n");
        command("log gpgsv ontime 1\r\n");
    }
    if (m_logFlags & 16) command("log ionutca onchanged\r\n");
    command("log gpsephema onchanged\r\n");
    std::cout << "NovatelAscii:: configuration done\n";
    return 1;
}

int NovatelAscii::configure(const std::string& text) {
    if (m_device == nullptr) return 0;
    if (!m_device->live()) return 1;
    if (!m_port.empty()) command("interfacemode " + m_port + " novatel novatel off\n");
    // The text is passed on as given; no line end is added here.
    command(text);
    return 1;
}

// With a port one "unlogall" cancels its logs. Without one the logs are cancelled by name under
// the same mask bits as in configure(), so m_logFlags must not change in between, or a requested
// log keeps running.
void NovatelAscii::unconfigure() {
    if (m_device == nullptr || !m_device->live()) return;
    if (!m_port.empty()) {
        command("unlogall " + m_port + "\n");
        command("interfacemode " + m_port + " novatel novatel on\n");
    } else {
        command("unlog rangea\n");
        command("unlog gpsephema\n");
        if (m_logFlags & 2) {
            command("unlog satxyz2a\n");
            command("unlog gpgsv\n");
        }
        if (m_logFlags & 16) command("unlog ionutca\n");
    }
    std::cout << "NovatelAscii:: unconfiguration done\n";
}
