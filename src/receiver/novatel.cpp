// Novatel binary driver: framing and CRC-32, the six log decoders, epoch completion, the log and
// un-log commands and the echo of the receiver's text replies.
#include "receiver/novatel.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <sstream>

#include "gnss/geodesy.h"
#include "gnss/gtime.h"
#include "gnss/lnav.h"
#include "numeric/assertion.h"

namespace {

// Little-endian fields of a frame.
template <typename T>
T get(const uint8_t* p) {
    T v;
    // Fields may start at any address, so they are copied rather than read through a cast pointer.
    // The bytes are taken as they lie, which needs a little-endian host.
    std::memcpy(&v, p, sizeof v);
    return v;
}
uint16_t u2(const uint8_t* p) { return get<uint16_t>(p); }
uint32_t u4(const uint8_t* p) { return get<uint32_t>(p); }
double r8(const uint8_t* p) { return get<double>(p); }
float r4(const uint8_t* p) { return get<float>(p); }

// CRC-32 tables for eight bytes at a time: row 0 is the one-byte table, row k the effect of a byte
// followed by k zero bytes.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;
constexpr CrcTables makeCrcTables() {
    CrcTables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        // Each step handles one bit, lowest first, with the polynomial in its bit-reversed form.
        // Eight steps give the effect of one whole byte.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i) {
        // Row k is row k - 1 advanced by one more zero byte. The lookup in row 0 can hit any
        // index, so row 0 has to be complete before this loop starts.
        for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
    return t;
}
constexpr CrcTables kCrcTables = makeCrcTables();

// Characters the reply echo keeps: printable or white space in the C locale.
constexpr std::array<bool, 256> makeEchoable() {
    std::array<bool, 256> t{};
    // This range includes CR and LF. echoCharacter needs them kept, because they end a reply
    // there, whereas a character outside the table discards the line.
    for (int c = 0x09; c <= 0x0D; ++c) t[c] = true;
    for (int c = 0x20; c <= 0x7E; ++c) t[c] = true;
    return t;
}
constexpr std::array<bool, 256> kEchoable = makeEchoable();

// "<ER" as the echo window holds it, the latest character in the low byte.
constexpr uint32_t kErrorReplyWindow =
    static_cast<uint32_t>('<') << 16 | static_cast<uint32_t>('E') << 8 | 'R';
// The three sync bytes as the sync window holds them, the latest in the low byte.
constexpr uint32_t kSyncWindow = static_cast<uint32_t>(Novatel::kSync[0]) << 16 |
                                 static_cast<uint32_t>(Novatel::kSync[1]) << 8 | Novatel::kSync[2];

constexpr double kEpochWindow = 0.5;  // s, a header this much later than a list's time starts a new epoch

// These texts are only printed, after "Novatel::", to tell which decoder reported an error. They
// are not derived from the functions, so a renamed decoder needs its text changed too.
const char* const kSigRange = "gnss_msg_t Novatel::parseRange(uint8_t*)";
const char* const kSigGpsephem = "gnss_msg_t Novatel::parseGpsephem(uint8_t*)";
const char* const kSigRawephem = "gnss_msg_t Novatel::parseRawephem(uint8_t*)";
const char* const kSigBestpos = "gnss_msg_t Novatel::parseBestpos(uint8_t*)";
const char* const kSigIonutc = "gnss_msg_t Novatel::parseIonutc(uint8_t*)";
const char* const kSigSatxyz2 = "gnss_msg_t Novatel::parseSatxyz2(uint8_t*)";

// Minimum frame lengths (header plus body) of the decoded logs.
constexpr uint32_t kMinGpsephem = 252;
// 28 header bytes, 12 bytes ahead of the subframes and three subframes of 30 bytes: 28 + 12 + 90 =
// 130.
constexpr uint32_t kMinRawephem = 130;
constexpr uint32_t kMinBestpos = 100;  // the whole 72-byte body
constexpr uint32_t kMinIonutc = 136;
// 28 header bytes, the 4-byte record count and one 72-byte record, so a log without a single
// record is reported as too short.
constexpr uint32_t kMinSatxyz2 = 104;
constexpr uint32_t kRangeRecord = 44;
constexpr uint32_t kSatxyz2Record = 72;

// Header time status of a receiver that does not know the time (its week is no week).
constexpr uint8_t kTimeStatusUnknown = 20;

// Kinds of the per-frame error lines (each at most once a second, GNSSReceiver::m_errorLines).
constexpr const char* kLongFrame = " Novatel::input::ERROR";
constexpr const char* kCrcError = "Novatel:parse: CRC Error";
// All decoders share this kind, so a length error in one log can hold back the line of another.
constexpr const char* kLengthError = "Novatel:: length error";
constexpr const char* kSatelliteError = "Novatel:: satellite number error";
constexpr const char* kSubframeError = "Novatel::parseRawephem:: subframe error";
constexpr const char* kUnknownSystem = "Novatel::parseRange::parseTrackingStatus:: unknown system";

void satelliteNumberError(LineLimiter& lines, const char* signature, long long prn) {
    // The limiter is asked before the text is put together, so a line that is held back costs no
    // formatting.
    if (!lines.due(kSatelliteError, std::cout)) return;
    std::ostringstream msg;
    msg << "Novatel::" << signature << ":: satellite number error: "
        << "PRN = " << prn << '\n';
    std::cout << msg.str();
}

// The window is three characters without a terminating NUL, so it is compared character by
// character and must not go to the string functions.
bool echoErrorStart(const char* w) { return w[0] == '<' && w[1] == 'E' && w[2] == 'R'; }

bool echoResponseStart(const char* w) {
    static constexpr const char* kStarts[] = {"[CO", "[US", "[IC", "<OK", "<ER", "$GP"};
    for (const char* s : kStarts) {
        if (w[0] == s[0] && w[1] == s[1] && w[2] == s[2]) return true;
    }
    return false;
}

}  // namespace

// Splits the channel status word into its bit fields and maps system and signal type to a signal
// code and a frequency index. For example 0x01201C04 has tracking state 4, all three lock and
// parity bits set, system 0 and signal type 9, which gives code 20 on frequency 1. A signal type
// without a case keeps the defaults of tracking_status. With lines null, the message about an
// unknown system is not rate limited.
tracking_status parseTrackingStatus(unsigned int word, LineLimiter* lines) {
    tracking_status t;
    t.trackingState = static_cast<int>(word & 0x1F);
    t.phaseLock = static_cast<int>((word >> 10) & 1);
    t.codeLocked = static_cast<int>((word >> 12) & 1);
    t.parityKnown = static_cast<int>((word >> 11) & 1);
    t.system = static_cast<int>((word >> 16) & 7);
    t.flag28 = static_cast<int>((word >> 28) & 1);
    t.signalType = static_cast<int>((word >> 21) & 0x1F);
    auto set = [&t](int code, int frequency) {
        t.signalCode = code;
        t.frequency = frequency;
    };
    switch (t.system) {
        case 0:  // GPS
        case 5:  // QZSS
            // QZSS shares the GPS signal table and differs only in its mask.
            t.systemMask = t.system == 0 ? SYS_GPS : SYS_QZSS;
            switch (t.signalType) {
                case 0:
                    set(1, 0);
                    break;
                case 5:
                    set(2, 0);
                    break;
                case 9:
                    set(20, 1);
                    break;
                case 14:
                    set(25, 2);
                    break;
                case 17:
                    set(18, 1);
                    break;
                default:
                    break;
            }
            break;
        case 1:  // GLONASS
            t.systemMask = SYS_GLONASS;
            switch (t.signalType) {
                case 0:
                    set(1, 0);
                    break;
                case 1:
                    set(14, 1);
                    break;
                case 5:
                    set(19, 1);
                    break;
                default:
                    break;
            }
            break;
        case 2:  // SBAS
            t.systemMask = SYS_SBAS;
            if (t.signalType == 0) set(1, 0);
            if (t.signalType == 6) set(24, 2);
            break;
        case 3:  // Galileo
            t.systemMask = SYS_GALILEO;
            switch (t.signalType) {
                case 1:
                    set(11, 0);
                    break;
                case 2:
                    set(1, 0);
                    break;
                case 12:
                    set(25, 2);
                    break;
                case 17:
                    set(28, 1);
                    break;
                case 20:
                    set(38, 5);
                    break;
                default:
                    break;
            }
            break;
        case 4:  // BeiDou
            t.systemMask = SYS_BEIDOU;
            // Two signal types lead to the same code on each frequency, so code and frequency
            // alone do not tell which of them was received.
            if (t.signalType == 0 || t.signalType == 4) set(47, 0);
            if (t.signalType == 1 || t.signalType == 5) set(27, 1);
            break;
        default: {
            // The break leaves systemMask at its default, so the record matches none of the
            // systems tested later.
            if (lines != nullptr && !lines->due(kUnknownSystem, std::cerr)) break;
            std::ostringstream msg;
            msg << "Novatel::parseRange::parseTrackingStatus:: unknown system (" << t.system << ")\n";
            std::cerr << msg.str();
            break;
        }
    }
    return t;
}

// Returns the index into a satellite's freq array, 0 or 1, or -1 for a signal that is not stored.
// Where several signals share a frequency, the codes refused here leave one for the slot: on GPS
// frequency 1, code 20 is kept and code 18 is not. Without this, whichever record came last would
// overwrite the other.
int checkPriorityAndGetFrequencyPosition(tracking_status* s) {
    if (s->systemMask == SYS_GPS && (s->signalCode == 2 || s->signalCode == 18)) return -1;
    if (s->systemMask == SYS_GLONASS && s->signalCode == 14) return -1;
    if (s->systemMask == SYS_GALILEO && (s->signalCode == 11 || s->signalCode == 38)) return -1;
    // Only the first two frequencies have a use here. A negative index passes through as -1 for an
    // unknown signal, while GPS code 25 on frequency 2 is turned away.
    return s->frequency < 2 ? s->frequency : -1;
}

// Finds the satellite's entry or appends one. The range log has a record per signal, so later
// records of a satellite must reach the entry its first one created. Returns null when the list is
// full; the pointer refers into obs.data and stays the list's property.
gnss_obs_sat_t* observationSlot(_gnss_obs& obs, int prn) {
    const int index = prn - 1;
    for (int k = 0; k < obs.count; ++k) {
        if (obs.data[k].sat == index) return &obs.data[k];
    }
    if (obs.count >= MAXSAT) return nullptr;
    // The array is reused from epoch to epoch, so a newly taken entry is reset first. Otherwise a
    // frequency missing now would still show its earlier measurement.
    gnss_obs_sat_t* sat = &obs.data[obs.count++];
    *sat = gnss_obs_sat_t{};
    sat->sat = index;
    sat->prn = prn;
    return sat;
}

// Same find-or-append scheme as observationSlot, for the satellite positions. Entries are matched
// by the zero-based index sat, not by prn.
gnss_svnav_t* satelliteEntry(gnss_svnav_list& list, int prn) {
    const int index = prn - 1;
    for (int k = 0; k < list.count; ++k) {
        if (list.data[k].sat == index) return &list.data[k];
    }
    if (list.count >= MAXSAT) return nullptr;
    gnss_svnav_t* e = &list.data[list.count++];
    *e = gnss_svnav_t{};
    e->prn = prn;
    e->sat = index;
    return e;
}

// Keeps one ephemeris per satellite: a newer one replaces the whole entry. eph.sat must be set
// beforehand, as it is the key. With the list full, an ephemeris for a satellite not yet in it is
// dropped.
void storeEphemerisEntry(gnss_ephemeris_list_t& list, const gnss_ephemeris_t& eph) {
    for (int i = 0; i < list.count; ++i) {
        if (list.data[i].sat == eph.sat) {
            list.data[i] = eph;
            return;
        }
    }
    if (list.count < MAXSAT) list.data[list.count++] = eph;
}

int uraAccuracy(double ura) {
    // Converting NaN or a value beyond int's range to int is undefined, so those give 0. Otherwise
    // the fraction is cut off: 2.8 becomes 2, while 1e12 becomes 0.
    return (std::isfinite(ura) && std::fabs(ura) < 1e9) ? static_cast<int>(ura) : 0;
}

uint32_t Novatel::crc32(const uint8_t* data, size_t length) {
    const CrcTables& t = kCrcTables;
    // The register starts at zero and is not inverted at the end, unlike the common zip variant of
    // CRC-32, so a stock routine with the same polynomial gives other values.
    uint32_t crc = 0;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        // The running CRC is folded into the first four bytes. Building the word with shifts makes
        // it independent of the host's byte order.
        const uint32_t lo =
            crc ^ (static_cast<uint32_t>(data[i]) | static_cast<uint32_t>(data[i + 1]) << 8 |
                   static_cast<uint32_t>(data[i + 2]) << 16 | static_cast<uint32_t>(data[i + 3]) << 24);
        // Each byte uses the row for the number of bytes that follow it in the group: the first
        // has seven behind it and uses row 7, the last uses row 0.
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][data[i + 4]] ^ t[2][data[i + 5]] ^ t[1][data[i + 6]] ^ t[0][data[i + 7]];
    }
    // Takes the remaining bytes one at a time. A length of 20 means two rounds of eight above and
    // four steps here.
    for (; i < length; ++i) crc = t[0][(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

Novatel::Novatel(Stream* device, const std::string& port)
    : GNSSReceiver(device), m_port(port), m_buffer(new uint8_t[kBufferSize]()) {
    // No time of week is negative, so -1 marks both lists as not yet received, and a real header
    // time of 0 cannot match the empty satellite list in epochCheck.
    m_data.obs.tow = -1.0;
    m_data.svnav.tow = -1.0;
    m_flushRawLogOnGsv = true;
}

// The thread has to end before this body returns: after that, m_buffer and this class's overrides
// are gone.
Novatel::~Novatel() { stopThread(); }

// Index 0 means searching for sync. The sync window is cleared as well, so bytes seen before the
// reset cannot complete a sync pattern afterwards. The buffer's contents stay.
void Novatel::resetFrame() {
    m_frameIndex = 0;
    m_frameLength = 0;
    m_syncWindow = 0;
}

size_t Novatel::absorb(const uint8_t* p, size_t n) {
    // Only the body of a frame whose length is known, never its last byte (which runs parse()).
    if (m_frameIndex < 10) return 0;
    // Index of the last CRC byte. With m_frameLength 100 the CRC lies at 100 to 103, so bulk
    // copying stops after index 102 and byte 103 goes through input().
    const size_t last = m_frameLength + 4 - 1;
    if (m_frameIndex >= last) return 0;
    // Takes no more than the frame still needs. The caller learns from the result how many bytes
    // were consumed and must pass on the rest itself.
    const size_t k = std::min(n, last - m_frameIndex);
    std::memcpy(m_buffer.get() + m_frameIndex, p, k);
    m_frameIndex += static_cast<uint32_t>(k);
    return k;
}

void Novatel::onStart() {
    resetFrame();
    // Logs gathered in an earlier run must not count toward the first epoch of this one.
    m_epochBits = 0;
}

void Novatel::start(bool detach) {
    GNSS_ASSERT(m_device, "m_device");
    GNSSReceiver::start(detach);
}

void Novatel::stop() {
    GNSS_ASSERT(m_device, "m_device");
    // The thread is stopped before the unlog commands are sent, so they do not compete with
    // running decoding.
    stopThread(500);
    unconfigure();
}

// An epoch is complete when every log asked for in m_logFlags has set its bit and the latest
// header has the satellite list's time. The bits are 1 range, 2 satellite positions, 4 position, 8
// ephemeris and 16 ionosphere/UTC. With flags 7, bits 15 pass, since extra bits are masked off.
// Without a callback the bits stay set.
inline void Novatel::epochCheck() {
    if ((m_epochBits & m_logFlags) == m_logFlags && m_data.tow == m_data.svnav.tow && m_callback) {
        stampRecord();
        m_callback(GNSS_MSG_EPOCH, &m_data, m_userData);
        m_epochBits = 0;
    }
}

void Novatel::onReceived(uint8_t byte) { printResponseError(static_cast<char>(byte), false); }

gnss_msg_t Novatel::process() {
    GNSS_ASSERT(m_device, "m_device");
    char c = 0;
    if (readByte(&c) != 1) return noByte();
    const auto byte = static_cast<uint8_t>(c);
    // The reply echo: while no reply is being echoed, a character only moves the window until it
    // reads "<ER". A character that is not kept, which the echo function would clear the window
    // with, is shifted in as it is: no start can match while it is among the last three, so the
    // window needs no test of each character (such a test mispredicts on binary bytes).
    Echo& echo = m_errorEcho;
    if (!echo.flag) {
        echo.push(c);
        if (echo.window == kErrorReplyWindow) startEcho(echo);
    } else {
        printResponseError(c, false);
    }
    // The raw log gets the byte before any framing, so it also holds bytes that never become part
    // of a valid frame.
    if (m_rawLog != nullptr) m_rawLog->write(&c, 1);
    countBytes(1);
    // A byte of a frame after its length field and before its last CRC byte (stored at frame
    // length + 3, which runs the check) is only stored; the epoch check runs as after every step.
    if (m_frameIndex >= 10 && m_frameIndex < m_frameLength + 3 && m_status == GNSS_MSG_NONE && !m_nmeaMode) {
        // The status test above matters: after a finished message or an error, the framing has to
        // be reset first, which the slower path below does.
        m_buffer[m_frameIndex++] = byte;
        epochCheck();
        return GNSS_MSG_NONE;
    }
    // Every other byte as the shared one-byte step takes it, with this driver's framer and epoch
    // check called directly.
    if (m_status != GNSS_MSG_NONE && m_status != GNSS_MSG_NMEA) Novatel::resetFrame();
    if (m_nmeaMode) {
        m_status = nmeaStep(byte);
    } else {
        // Index 0 means no frame has begun, so the byte can only continue the sync search.
        // Otherwise it belongs to the frame being collected.
        m_status = m_frameIndex == 0 ? search(byte) : Novatel::input(byte);
        if (m_status == GNSS_MSG_NMEA) {
            // The "$" that caused the switch is itself the first character of the sentence, so it
            // is handed on to nmeaStep rather than dropped. The parser is created only when the
            // first sentence turns up.
            m_nmeaMode = true;
            if (!m_nmea) createNMEAParser();
            m_status = nmeaStep(byte);
        }
    }
    if (m_status >= 0) epochCheck();
    return m_status;
}

gnss_msg_t Novatel::process(unsigned char* buffer, unsigned int length) {
    return processBuffer(buffer, length);
}

bool Novatel::findSync(uint8_t byte) {
    // Only the last three bytes are kept, so a sync pattern is found at any offset, even straight
    // after a stray copy of its first byte.
    m_syncWindow = ((m_syncWindow << 8) | byte) & 0xFFFFFFu;
    return m_syncWindow == kSyncWindow;
}

inline gnss_msg_t Novatel::search(uint8_t byte) {
    if (findSync(byte)) {
        // The sync bytes went only into the window, not the buffer. They are put back because the
        // CRC covers them and the header offsets count from them.
        std::memcpy(m_buffer.get(), kSync, sizeof kSync);
        m_frameIndex = 3;
        return GNSS_MSG_NONE;
    }
    if (byte == '$') return GNSS_MSG_NMEA;
    // Reported as an error instead of being skipped, so "#" is the one character outside a frame
    // that gives a negative result here.
    if (byte == '#') return GNSS_MSG_ERROR;
    return GNSS_MSG_NONE;
}

gnss_msg_t Novatel::input(uint8_t byte) {
    if (m_frameIndex == 0) return search(byte);
    m_buffer[m_frameIndex++] = byte;
    if (m_frameIndex == 10) {
        // The field counts the body alone. With a 72-byte body, m_frameLength is 72 + 28 = 100,
        // and the four CRC bytes bring the total to 104.
        m_frameLength = u2(m_buffer.get() + 8) + kHeaderLength;
        // This must be settled before the next byte is stored, because absorb() and process() then
        // write up to m_frameLength without testing the limit again.
        if (m_frameLength > kMaxFrameLength) {
            if (m_errorLines.due(kLongFrame, std::cerr)) {
                std::ostringstream msg;
                msg << " Novatel::input::ERROR " << m_frameLength << " exceed the max .msg length("
                    << kMaxFrameLength << ");"
                    << " Increase internal buffer size\n";
                std::cerr << msg.str();
            }
            // The frame is given up and the search resumes with the following byte, so its body is
            // scanned for a new sync pattern.
            resetFrame();
            return GNSS_MSG_ERROR;
        }
    }
    // Before index 10 m_frameLength is still 0, so without the first test a frame would seem
    // complete after four bytes.
    if (m_frameIndex < 10 || m_frameIndex < m_frameLength + 4) return GNSS_MSG_NONE;
    if (m_rawLog != nullptr) m_rawLog->flush();
    // parse() reads m_frameLength and the buffer, so the reset has to come after it, whatever the
    // result.
    const gnss_msg_t r = parse();
    resetFrame();
    return r;
}

// Checks the frame, notes that the link is alive, takes the time from the header and passes the
// body to its decoder. The order counts: nothing is believed before the CRC matches, and m_data is
// not touched until week, format and second of week have been accepted.
gnss_msg_t Novatel::parse() {
    const uint8_t* frame = m_buffer.get();
    const int id = u2(frame + 4);
    const uint32_t messageLength = m_frameLength - kHeaderLength;
    const uint32_t computed = crc32(frame, m_frameLength);
    const uint32_t received = u4(frame + m_frameLength);
    if (computed != received) {
        if (m_errorLines.due(kCrcError, std::cerr)) {
            // The switch to hexadecimal happens in this local stream, so std::cerr itself goes on
            // printing decimal numbers.
            std::ostringstream msg;
            msg << "Novatel:parse: CRC Error: id = " << id << ", len = " << messageLength << ", [0x"
                << std::hex << computed << " =/= 0x" << received << "]\n";
            std::cerr << msg.str();
        }
        return GNSS_MSG_ERROR;
    }
    // A frame whose CRC holds of a log the driver decodes is life of the link, whatever its content (a
    // receiver without its time yet sends week 0); a reply to a command, or another log, is a valid
    // message but no life.
    if ((frame[6] & 0x80) != 0) {
        otherMessageTaken(kCommandReplies);
    } else if ((frame[6] & 0xF0) == 0 && (id == kRange || id == kSatxyz2 || id == kGpsephem ||
                                          id == kIonutc || id == kRawephem || id == kBestpos)) {
        messageTaken();
    } else {
        otherMessageTaken(kOtherMessages);
    }
    const int week = u2(frame + 14);
    if (week == 0) return GNSS_MSG_ERROR;
    // The header has milliseconds of the week: 345600000 becomes 345600.0 s.
    const double tow = u4(frame + 16) * 0.001;
    if ((frame[6] & 0xF0) != 0) return GNSS_MSG_NONE;  // a response or a non-binary format
    if (!secondOfWeek(tow, "Novatel::parse")) return GNSS_MSG_ERROR;

    // m_data takes the adjusted week, while m_headerWeek keeps the number as received for
    // parseRawephem. Any binary log that gets here moves m_data.tow, even one that is not decoded
    // below.
    m_data.week = adjustgpsweek(week);
    m_data.tow = tow;
    m_headerWeek = week;
    m_headerTow = tow;
    m_epochWeek = m_data.week;
    m_epochTow = tow;

    uint8_t* body = m_buffer.get() + kHeaderLength;
    switch (id) {
        case kRange:
            m_data.obs.week = m_data.week;
            m_data.obs.tow = m_data.tow;
            // A satellite list more than half a second older belongs to an earlier epoch, so its
            // bit is withdrawn. With a list at 100 s and a range log at 101 s, the epoch has to
            // wait for a new list.
            if (tow - m_data.svnav.tow > kEpochWindow) m_epochBits &= ~2;
            return parseRange(body);
        case kSatxyz2:
            // Messages with the same week and second add to the list. A new time empties it first,
            // so positions of different epochs never stand side by side.
            if (m_data.week != m_data.svnav.week || tow != m_data.svnav.tow) {
                for (gnss_svnav_t& e : m_data.svnav.data) {
                    e.prn = -1;
                    e.sat = -1;
                }
                m_data.svnav.count = 0;
                m_data.svnav.week = m_data.week;
                m_data.svnav.tow = m_data.tow;
            }
            // The counterpart of the test for the range log: observations from an earlier epoch no
            // longer count.
            if (tow - m_data.obs.tow > kEpochWindow) m_epochBits &= ~1;
            return parseSatxyz2(body);
        case kGpsephem:
            return parseGpsephem(body);
        case kIonutc:
            return parseIonutc(body);
        case kRawephem:
            return parseRawephem(body);
        case kBestpos:
            return parseBestpos(body);
        default:
            return GNSS_MSG_OTHER;
    }
}

void Novatel::lengthError(const char* signature) {
    if (!m_errorLines.due(kLengthError, std::cout)) return;
    std::ostringstream msg;
    // The printed length includes the 28 header bytes but not the CRC.
    msg << "Novatel::" << signature << ":: length error: "
        << "len = " << m_frameLength << '\n';
    std::cout << msg.str();
}

gnss_msg_t Novatel::parseRange(uint8_t* body) {
    const uint32_t n = u4(body);
    // 32 is the header plus the 4-byte count, so 10 records need 472 bytes. The product is formed
    // in 64 bits because a corrupt count times 44 could wrap in 32 bits and pass the test.
    if (static_cast<uint64_t>(m_frameLength) < 32u + static_cast<uint64_t>(kRangeRecord) * n) {
        if (!m_errorLines.due(kLengthError, std::cout)) return GNSS_MSG_ERROR;
        std::ostringstream out;
        out << "Novatel::" << kSigRange << ":: length error: "
            << "len = " << m_frameLength;
        std::cout << out.str();
        std::ostringstream err;
        err << "numObservations = " << n << '\n';
        std::cerr << err.str();
        return GNSS_MSG_ERROR;
    }
    _gnss_obs& obs = m_data.obs;
    // All entries are marked unused, not just the first count, so nothing from the last epoch is
    // left to be found by sat or prn.
    for (gnss_obs_sat_t& s : obs.data) {
        s.sat = -1;
        s.prn = -1;
    }
    obs.count = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* rec = body + 4 + kRangeRecord * i;
        tracking_status ts = parseTrackingStatus(u4(rec + 40), &m_errorLines);
        // A negative frequency means parseTrackingStatus had no entry for the signal.
        if (ts.frequency < 0) continue;
        const int slot = checkPriorityAndGetFrequencyPosition(&ts);
        // Other systems are decoded but not stored, because the list is indexed by GPS PRN alone.
        if (slot < 0 || ts.systemMask != SYS_GPS) continue;
        const int prn = u2(rec);
        if (prn == 0) {
            if (!m_errorLines.due(kSatelliteError, std::cout)) continue;
            std::ostringstream out;
            out << "Novatel::" << kSigRange << ":: satellite number error: "
                << "sys = " << SYS_GPS;
            std::cout << out.str();
            std::cerr << ", prn=0\n";
            continue;
        }
        if (!validPrn(prn)) continue;  // only GPS PRNs 1..32 are stored
        gnss_obs_sat_t* sat = observationSlot(obs, prn);
        if (sat == nullptr) return GNSS_MSG_ERROR;
        gnss_obs_freq_t& f = sat->freq[slot];
        // Code and phase are judged separately: a signal with code lock but no phase lock keeps
        // its pseudorange and gets kAbsent as carrier phase.
        f.pr = ts.codeLocked ? r8(rec + 4) : kAbsent;
        f.cp = ts.phaseLock ? r8(rec + 16) : kAbsent;
        f.cnr = r4(rec + 32);
    }
    notify(GNSS_MSG_OBS, &m_data);
    // The bit is set even when no record was kept, so an epoch without GPS observations can still
    // complete.
    m_epochBits |= 1;
    return GNSS_MSG_OBS;
}

gnss_msg_t Novatel::storeEphemeris(gnss_ephemeris_t& eph) {
    storeEphemerisEntry(m_data.eph, eph);
    // The callback receives the caller's local record, not the list entry, so the pointer is valid
    // only until notify returns.
    notify(GNSS_MSG_EPH, &eph);
    m_epochBits |= 8;
    return GNSS_MSG_EPH;
}

gnss_msg_t Novatel::parseGpsephem(uint8_t* body) {
    // The last field read is the double at body offset 216, which ends at 224. With the 28 header
    // bytes that makes 252.
    if (m_frameLength < kMinGpsephem) {
        lengthError(kSigGpsephem);
        return GNSS_MSG_ERROR;
    }
    // The word is read as signed, so a pattern of all ones is reported as PRN -1 rather than
    // 4294967295.
    const long long prn = static_cast<int32_t>(u4(body));
    if (prn < 1 || prn > MAXSAT) {
        satelliteNumberError(m_errorLines, kSigGpsephem, prn);
        return GNSS_MSG_ERROR;
    }
    // Filled as a local and stored only at the end, so the list never shows a half-written
    // ephemeris.
    gnss_ephemeris_t eph;
    eph.PRN = static_cast<int>(prn);
    eph.sat = eph.PRN - 1;
    eph.ttr = r8(body + 4);
    eph.health = static_cast<int>(u4(body + 12));
    eph.IODE = static_cast<int>(u4(body + 16));
    eph.week = static_cast<int>(u4(body + 24));
    eph.toe = r8(body + 32);
    eph.A = r8(body + 40);
    eph.deltan = r8(body + 48);
    eph.M0 = r8(body + 56);
    eph.e = r8(body + 64);
    eph.omega = r8(body + 72);
    eph.cuc = r8(body + 80);
    eph.cus = r8(body + 88);
    eph.crc = r8(body + 96);
    eph.crs = r8(body + 104);
    eph.cic = r8(body + 112);
    eph.cis = r8(body + 120);
    eph.i0 = r8(body + 128);
    eph.idot = r8(body + 136);
    eph.OMEGA0 = r8(body + 144);
    eph.OMEGAdot = r8(body + 152);
    eph.IODC = static_cast<int>(u4(body + 160));
    // The 4-byte IODC shifts the doubles from here on off an 8-byte boundary. The offsets are 164,
    // 172 and so on, not multiples of eight.
    eph.toc = r8(body + 164);
    eph.tgd = r8(body + 172);
    eph.af0 = r8(body + 180);
    eph.af1 = r8(body + 188);
    eph.af2 = r8(body + 196);
    const double ura = r8(body + 216);
    eph.accuracy = uraAccuracy(ura);
    return storeEphemeris(eph);
}

gnss_msg_t Novatel::parseRawephem(uint8_t* body) {
    if (m_frameLength < kMinRawephem) {
        lengthError(kSigRawephem);
        return GNSS_MSG_ERROR;
    }
    const long long prn = static_cast<int32_t>(u4(body));
    if (prn < 1 || prn > MAXSAT) {
        satelliteNumberError(m_errorLines, kSigRawephem, prn);
        return GNSS_MSG_ERROR;
    }
    // The 10-bit week of subframe 1 is resolved against the header's full week, the receiver's own,
    // unless the receiver marks its time unknown; only then against the computer's clock.
    const int referenceWeek = m_buffer.get()[13] != kTimeStatusUnknown ? m_headerWeek : 0;
    gnss_ephemeris_t eph;
    // The subframes start at body offsets 12, 42 and 72. Each must decode as the number its place
    // implies, 1 to 3; a wrong or damaged one rejects the whole log, and nothing is stored.
    for (int k = 0; k < 3; ++k) {
        if (decodeSubframe(body + 12 + 30 * k, &eph, nullptr, nullptr, nullptr, nullptr, referenceWeek) !=
            k + 1) {
            if (!m_errorLines.due(kSubframeError, std::cout)) return GNSS_MSG_ERROR;
            std::ostringstream msg;
            msg << "Novatel::" << kSigRawephem << ":: subframe error: "
                << "len = " << m_frameLength << '\n';
            std::cout << msg.str();
            return GNSS_MSG_ERROR;
        }
    }
    // Satellite and key come from the log's own PRN field, set after decoding so that they hold
    // whatever the subframes left in eph.
    eph.PRN = static_cast<int>(prn);
    eph.sat = eph.PRN - 1;
    return storeEphemeris(eph);
}

gnss_msg_t Novatel::parseBestpos(uint8_t* body) {
    if (m_frameLength < kMinBestpos) {
        lengthError(kSigBestpos);
        return GNSS_MSG_ERROR;
    }
    // Cleared first, so a log without a solution marks the position invalid. The old coordinates
    // stay in m_data.pos, and readers have to look at posValid.
    m_data.posValid = false;
    if (u4(body) != 0) {
        // A log without a solution still counts toward the epoch, so observations are delivered
        // even with no fix. Only the position notification is left out.
        m_epochBits |= 2 | 4;
        return GNSS_MSG_POS;
    }
    // The height field is above mean sea level; the undulation after it makes it ellipsoidal.
    const double lla[3] = {r8(body + 8), r8(body + 16), r8(body + 24) + static_cast<double>(r4(body + 32))};
    lla2xyz(lla, m_data.pos);
    m_data.posValid = true;
    notify(GNSS_MSG_POS, &m_data);
    // Bit 2 is set along with bit 4, but the time comparison in epochCheck still asks for a
    // satellite list of the same second.
    m_epochBits |= 2 | 4;
    return GNSS_MSG_POS;
}

gnss_msg_t Novatel::parseIonutc(uint8_t* body) {
    if (m_frameLength < kMinIonutc) {
        lengthError(kSigIonutc);
        return GNSS_MSG_ERROR;
    }
    for (int i = 0; i < 8; ++i) m_data.ion[i] = r8(body + 8 * i);
    // Both words are unsigned 32-bit integers, which a double holds exactly.
    m_data.WNt = static_cast<double>(u4(body + 64));
    m_data.tot = static_cast<double>(u4(body + 68));
    m_data.A0 = r8(body + 72);
    m_data.A1 = r8(body + 80);
    notify(GNSS_MSG_IONUTC, m_data.ion);
    m_epochBits |= 16;
    return GNSS_MSG_IONUTC;
}

gnss_msg_t Novatel::parseSatxyz2(uint8_t* body) {
    if (m_frameLength < kMinSatxyz2) {
        lengthError(kSigSatxyz2);
        return GNSS_MSG_ERROR;
    }
    // The length test above guarantees at least 104 bytes, so the subtraction cannot wrap. A frame
    // length of 250 gives 218 / 72 = 3 records.
    const uint64_t fits = (m_frameLength - 32u) / kSatxyz2Record;
    // A count larger than the frame can hold is cut down to the records present, where parseRange
    // rejects the whole log.
    const uint64_t n = std::min<uint64_t>(u4(body), fits);
    gnss_svnav_list& list = m_data.svnav;
    for (uint64_t i = 0; i < n; ++i) {
        const uint8_t* rec = body + 4 + kSatxyz2Record * i;
        if (u4(rec) != 0) continue;  // not GPS
        const int64_t id = static_cast<int32_t>(u4(rec + 4));
        if (id < 1 || id > MAXSAT) continue;  // only GPS PRNs 1..32 are stored
        // The list is emptied in parse() only when the time changes, so a repeated satellite
        // updates its entry instead of adding a second one.
        gnss_svnav_t* e = satelliteEntry(list, static_cast<int>(id));
        if (e == nullptr) return GNSS_MSG_ERROR;
        e->x = r8(rec + 8);
        e->y = r8(rec + 16);
        e->z = r8(rec + 24);
        e->clk = r8(rec + 32);
        e->iono = r8(rec + 40);
        e->trop = r8(rec + 48);
    }
    notify(GNSS_MSG_SATPOS, &m_data);
    m_epochBits |= 2;
    return GNSS_MSG_SATPOS;
}

// process() calls epochCheck itself; this override is the same check for callers that go through
// the base class.
void Novatel::afterStep() { epochCheck(); }

int Novatel::configure() {
    if (m_device == nullptr) return 0;
    // A device that is not live gets no commands, yet the result is 1; 0 is returned only when
    // there is no device.
    if (!m_device->live()) return 1;
    if (!m_port.empty()) command("interfacemode " + m_port + " novatel novatel off\r\n");
    command("log bestposb ontime 1\r\n");
    command("log rangeb ontime 1\r\n");
    command("log gpsephemb onchanged\r\n");
    // The optional logs follow the same bits epochCheck waits for. A bit in m_logFlags without its
    // log being requested would keep epochs from completing.
    if (m_logFlags & 16) command("log ionutcb onchanged\r\n");
    if (m_logFlags & 2) {
        command("log satxyz2b ontime 1\r\n");
        command("log gpgsv ontime 1\r\n");
    }
    std::cout << "Novatel:: configuration done\n";
    return 1;
}

int Novatel::configure(const std::string& text) {
    if (m_device == nullptr) return 0;
    if (!m_device->live()) return 1;
    if (!m_port.empty()) command("interfacemode " + m_port + " novatel novatel off\r\n");
    // The text is passed to command() as it is, so the caller supplies the line ends.
    // unconfigure() does not know which logs were requested this way.
    command(text);
    return 1;
}

void Novatel::unconfigure() {
    if (m_device == nullptr || !m_device->live()) return;
    // With a known port one command removes every log on it, and the interface mode is sent again
    // with "on". Without a port, the logs from configure() are removed one by one, so a log added
    // there needs its line here too.
    if (!m_port.empty()) {
        command("unlogall " + m_port + "\r\n");
        command("interfacemode " + m_port + " novatel novatel on\r\n");
    } else {
        command("unlog bestposb\r\n");
        command("unlog rangeb\r\n");
        command("unlog gpsephemb\r\n");
        if (m_logFlags & 2) {
            command("unlog satxyz2b\r\n");
            command("unlog gpgsv\r\n");
        }
        if (m_logFlags & 16) command("unlog ionutcb\r\n");
    }
    std::cout << "Novatel:: unconfiguration done\n";
}

void Novatel::echoCharacter(Echo& echo, char c, bool (*starts)(const char*)) {
    // A byte that cannot be part of a text drops the reply collected so far without printing it,
    // which keeps binary data out of the console.
    if (!kEchoable[static_cast<uint8_t>(c)]) {
        echo.window = 0;
        echo.flag = false;
        echo.line.clear();
        return;
    }
    echo.push(c);
    if (echo.flag) {
        // The line end closes the reply and is not stored; the printed "\n" takes its place.
        if (c == '\r' || c == '\n') {
            std::cout << echo.line + "\n";
            echo.line.clear();
            echo.flag = false;
        } else {
            echo.line += c;
            if (echo.line.size() >= kMaxReplyLine) {  // no line end in sight: the reply ends here
                std::cout << echo.line + "\n";
                echo.line.clear();
                echo.flag = false;
            }
        }
        return;
    }
    char window[3];
    echo.text(window);
    if (starts(window)) startEcho(echo);
}

void Novatel::startEcho(Echo& echo) {
    char window[3];
    echo.text(window);
    echo.flag = true;
    echo.line.reserve(kMaxReplyLine);
    // The three characters that matched came before echoing was switched on, so the line begins
    // with them.
    echo.line.assign(window, 3);
}

void Novatel::printResponseError(char c, bool reset) {
    if (reset) {
        m_errorEcho.flag = false;
        m_errorEcho.line.clear();
        // The reset call only seeds the window with c and returns, so c is not checked as part of
        // a reply.
        m_errorEcho.window = static_cast<uint8_t>(c);
        return;
    }
    echoCharacter(m_errorEcho, c, echoErrorStart);
}

void Novatel::printResponse(char c, bool reset) {
    if (reset) {
        m_responseEcho.flag = false;
        m_responseEcho.line.clear();
        m_responseEcho.window &= 0xFFu;  // the latest character stays
    }
    // Unlike printResponseError, a reset call goes on to process c, so it can already complete a
    // reply start or extend the window.
    echoCharacter(m_responseEcho, c, echoResponseStart);
}

void Novatel::printResponse(unsigned ms) {
    GNSS_ASSERT(m_device, "m_device");
    m_responseEcho = Echo{};
    // Number of consecutive 100 ms waits without a character that end the loop: 250 gives 3, and 0
    // still gives one wait.
    const unsigned limit = ms / 100 + 1;
    unsigned quiet = 0;
    while (quiet < limit) {
        char c = 0;
        if (m_device->readByte(&c, 100) == 1) {
            printResponse(c, false);
            // Each character starts the count again, so the time spent here depends on when the
            // receiver falls silent, not on ms alone.
            quiet = 0;
        } else {
            ++quiet;
        }
    }
}
