// The u-blox driver: UBX framing and checksum, the decoders of raw measurements, subframes,
// assistance data and navigation solutions, and the epoch rules of the receiver epoch.
#include "receiver/ublox.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "gnss/geodesy.h"
#include "gnss/gnss_system.h"
#include "gnss/gtime.h"
#include "gnss/lnav.h"
#include "io/stream.h"
#include "numeric/assertion.h"
#include "receiver/number_text.h"

namespace {

// Little-endian field readers over a payload.
uint8_t U1(const uint8_t* p) { return p[0]; }
int8_t I1(const uint8_t* p) { return static_cast<int8_t>(p[0]); }
uint16_t U2(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
int16_t I2(const uint8_t* p) { return static_cast<int16_t>(U2(p)); }
uint32_t U4(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
int32_t I4(const uint8_t* p) { return static_cast<int32_t>(U4(p)); }
double R8(const uint8_t* p) {
    uint64_t bits = 0;
    for (int k = 7; k >= 0; --k) bits = (bits << 8) | p[k];
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

constexpr double kSemicircle = 3.14159265359;  // rad per semicircle as the assistance data are scaled

// A receiver time less than a second before the start of its week (NAV-TIMEGPS with iTOW 0 and a
// negative fTOW, an RXM-RAWX receiver time just short of the week's turn) is the end of the week
// before; one too near the start for a time of week at the end to tell them apart is the start
// itself. Without a week (0) nothing is moved.
void carryToWeekBefore(int& week, double& tow) {
    constexpr double kWeek = 604800.0;  // s
    if (!(tow < 0.0 && tow > -1.0) || week <= 0) return;
    const double end = kWeek + tow;
    if (end < kWeek) {
        --week;
        tow = end;
    } else {
        tow = 0.0;
    }
}

// UBX GNSS identifier -> system mask; -1 for an identifier without a mask.
int systemMask(int gnssId) {
    static constexpr int kMask[7] = {SYS_GPS,  SYS_SBAS, SYS_GALILEO, SYS_BEIDOU,
                                     SYS_NONE, SYS_QZSS, SYS_GLONASS};
    return gnssId >= 0 && gnssId <= 6 ? kMask[gnssId] : -1;
}

// Emptied observation and satellite-position lists (times kept).
void emptyLists(_gps_data& d) {
    for (gnss_obs_sat_t& s : d.obs.data) s = gnss_obs_sat_t{};
    d.obs.count = 0;
    for (gnss_svnav_t& s : d.svnav.data) s = gnss_svnav_t{};
    d.svnav.count = 0;
}

// A record with every field zero.
gnss_ephemeris_t zeroEphemeris() {
    gnss_ephemeris_t e;
    e.PRN = e.sat = e.IODE = e.IODC = 0;
    return e;
}

constexpr const char* kDecodeNavSignature =
    "int UBlox::decodeNav(int, uint8_t*, int, gnss_ephemeris_t*, double*)";
constexpr const char* kGpsEphemSignature = "gnss_msg_t UBlox::parseGpsEphem(const uint8_t*)";

// Kinds of the per-frame error lines (each at most once a second, GNSSReceiver::m_errorLines).
constexpr const char* kLongFrame = " UBlox::input:: exceed the max .msg length";
constexpr const char* kChecksumError = "UBlox:parse: Checksum Error";
constexpr const char* kLengthError = "UBlox:: length error";
constexpr const char* kNoWeek = "GNSS invisiable";
constexpr const char* kRollBack = "GNSS OBS data roll-back";
constexpr const char* kUnknownSystem = "UBloxs::parseTrackingStatus:: unknown system";
constexpr const char* kSubframeError = "UBlox::decodeNav:: subframe error";
constexpr const char* kPreambleError = "UBlox::decodeNav :: Error:: unknonw subframe preamble";
constexpr const char* kSatelliteError = "UBlox::parseGpsEphem:: satellite number error";

// The configuration keys: USB, UART1, UART2 and whether the value is the enable flag (else fixed).
struct ConfigKey {
    uint32_t usb, uart1, uart2;
    bool enableValue;  // the value follows the enable flag
    uint16_t value;    // fixed value when enableValue is false
};
constexpr ConfigKey kConfigKeys[16] = {
    {0x10780001, 0x10740001, 0x10760001, true, 0},      // UBX output on the port
    {0x10780002, 0x10740002, 0x10760002, false, 0},     // NMEA output on the port
    {0x10780004, 0x10740004, 0x10760004, false, 0},     // RTCM 3 output on the port
    {0x1031001F, 0x1031001F, 0x1031001F, true, 0},      // GPS enabled
    {0x10310001, 0x10310001, 0x10310001, true, 0},      // GPS L1 C/A enabled
    {0x10310003, 0x10310003, 0x10310003, true, 0},      // GPS L2C enabled
    {0x10310021, 0x10310021, 0x10310021, false, 0},     // Galileo enabled
    {0x10310022, 0x10310022, 0x10310022, false, 0},     // BeiDou enabled
    {0x10310024, 0x10310024, 0x10310024, false, 0},     // QZSS enabled
    {0x10310025, 0x10310025, 0x10310025, false, 0},     // GLONASS enabled
    {0x30210001, 0x30210001, 0x30210001, false, 1000},  // ms, measurement period
    {0x30210002, 0x30210002, 0x30210002, false, 1},     // measurements per navigation solution
    {0x20210003, 0x20210003, 0x20210003, false, 1},     // time reference: GPS
    {0x209102A7, 0x209102A5, 0x209102A6, false, 1},     // RXM-RAWX rate on the port
    {0x20910234, 0x20910232, 0x20910233, false, 1},     // RXM-SFRBX rate on the port
    {0x20910027, 0x20910025, 0x20910026, false, 1},     // NAV-POSECEF rate on the port
};

// Bytes of a key's value by its size class (bits 28-30).
int valueSize(uint32_t key) {
    switch ((key >> 28) & 7) {
        case 1:
        case 2:
            return 1;
        case 3:
            return 2;
        case 4:
            return 4;
        default:
            return 8;
    }
}

}  // namespace

UBlox::UBlox(Stream* device) : GNSSReceiver(device) {
    // A session of valid frames but no observations is configured again at its re-open (reconfigure).
    configurationSent();
    m_data = _gps_data{};
    emptyLists(m_data);
    for (gnss_ephemeris_t& e : m_data.eph.data) {
        e = zeroEphemeris();
        e.PRN = -1;
        e.sat = -1;
    }
    m_data.week = -1;
}

UBlox::~UBlox() { stopThread(); }

uint16_t UBlox::checksum(const uint8_t* data, size_t n) {
    // 64-bit sums reduced once per 64 KB: b stays below 255 * 65536^2 / 2 + 2^16 between reductions.
    // Eight bytes at a time: b gains 8 a plus the bytes weighted 8..1, a gains their sum. The eight
    // bytes, read as one little-endian word, are split into the even and the odd bytes in 16-bit
    // lanes; a product with lane weights gathers a weighted sum in the top lane (each lane's sum
    // stays below 2^16, so no lane carries into the next).
    constexpr uint64_t kLanes = 0x00FF00FF00FF00FFull;
    constexpr uint64_t kOnes = 0x0001000100010001ull;
    constexpr uint64_t kEvenWeights = 0x0008000600040002ull;  // bytes 0, 2, 4, 6: 8, 6, 4, 2
    constexpr uint64_t kOddWeights = 0x0007000500030001ull;   // bytes 1, 3, 5, 7: 7, 5, 3, 1
    uint64_t a = 0, b = 0;
    for (size_t i = 0; i < n;) {
        const size_t end = n - i > 0x10000 ? i + 0x10000 : n;
        for (; i + 8 <= end; i += 8) {
            const uint8_t* d = data + i;
            uint64_t word;
            if constexpr (std::endian::native == std::endian::little) {
                std::memcpy(&word, d, sizeof word);
            } else {
                word = 0;
                for (int k = 7; k >= 0; --k) word = (word << 8) | d[k];
            }
            const uint64_t even = word & kLanes;
            const uint64_t odd = (word >> 8) & kLanes;
            b += 8 * a + ((even * kEvenWeights) >> 48) + ((odd * kOddWeights) >> 48);
            a += ((even + odd) * kOnes) >> 48;
        }
        for (; i < end; ++i) {
            a += data[i];
            b += a;
        }
        a &= 0xFF;
        b &= 0xFF;
    }
    return static_cast<uint16_t>(((b & 0xFF) << 8) | (a & 0xFF));
}

// ---- configuration --------------------------------------------------------------------------

unsigned char* UBlox::buildHeader(unsigned char* buf, unsigned short** length) {
    buf[0] = 0xB5;
    buf[1] = 0x62;
    buf[2] = 0x06;
    buf[3] = 0x8A;
    buf[4] = 4;
    buf[5] = 0;
    buf[6] = 0;     // version
    buf[7] = 0x07;  // layers: RAM, battery-backed RAM, flash
    buf[8] = 0;
    buf[9] = 0;
    if (length) *length = reinterpret_cast<unsigned short*>(buf + 4);
    return buf + 10;
}

size_t UBlox::build(unsigned char* buf, unsigned long long size,
                    const std::function<void(unsigned char*, unsigned short*)>& fill) {
    unsigned short* field = nullptr;
    unsigned char* first = buildHeader(buf, &field);
    // The filler raises a length of our own; the frame's field is written from it afterwards, so no
    // alignment of the caller's buffer is needed.
    unsigned short length = 4;
    if (fill) fill(first, &length);
    if (static_cast<unsigned long long>(length) + 8 >= size) {
        std::cout << std::string("UBlox::build:: the length of the message exceed the bufsize\n");
        return 0;
    }
    buf[4] = static_cast<unsigned char>(length & 0xFF);
    buf[5] = static_cast<unsigned char>(length >> 8);
    const uint16_t ck = checksum(buf + 2, length + 4u);
    buf[6 + length] = static_cast<unsigned char>(ck & 0xFF);
    buf[7 + length] = static_cast<unsigned char>(ck >> 8);
    return length + 8u;
}

size_t UBlox::buildDefaultMessage(unsigned char* buf, unsigned long long size, bool enable, int port) {
    if (!buf || size < kDefaultMessageLength + 1) return 0;
    if (port < 1 || port > 3) {
        port = 3;
        enable = true;
    }
    return build(buf, size, [enable, port](unsigned char* first, unsigned short* length) {
        unsigned char* p = first;
        for (const ConfigKey& k : kConfigKeys) {
            const uint32_t key = port == 1 ? k.uart1 : port == 2 ? k.uart2 : k.usb;
            const uint16_t value = k.enableValue ? (enable ? 1 : 0) : k.value;
            for (int b = 0; b < 4; ++b) *p++ = static_cast<unsigned char>(key >> (8 * b));
            const int n = valueSize(key);
            for (int b = 0; b < n; ++b) *p++ = static_cast<unsigned char>(b < 2 ? value >> (8 * b) : 0);
            *length = static_cast<unsigned short>(*length + 4 + n);
        }
    });
}

int UBlox::configure() {
    if (!sendConfiguration()) return 0;
    m_configured = true;
    return 1;
}

bool UBlox::sendConfiguration() {
    if (!m_device || !m_device->live()) return false;
    unsigned char buf[128];
    const size_t n = buildDefaultMessage(buf, sizeof buf, true, 3);
    m_device->write(reinterpret_cast<const char*>(buf), n);
    std::cout << std::string("UBlox:: configuration done\n");
    return true;
}

void UBlox::reconfigure() {
    GNSSReceiver::reconfigure();
    // A receiver that rebooted (into its default output) or lost its configuration gets it again: the
    // configuration sent before, or, when its session brought valid frames but no observations (a
    // receiver configured by its user that came back in its default output), the driver's own. The
    // latter leaves the receiver as the service found it at the stop: nothing is disabled then.
    if (m_configured)
        configure();
    else if (m_link.lastCutBroughtOtherFrames())
        sendConfiguration();
}

int UBlox::unconfigure() {
    if (!m_device || !m_device->live()) return 0;
    unsigned char buf[128];
    const size_t n = buildDefaultMessage(buf, sizeof buf, false, 3);
    m_device->write(reinterpret_cast<const char*>(buf), n);
    std::cout << std::string("UBlox:: unconfiguration done\n");
    return 1;
}

void UBlox::stop() {
    if (m_configured && m_device && m_device->live()) unconfigure();
    stopThread();
}

// ---- framing --------------------------------------------------------------------------------

bool UBlox::findSync(unsigned char byte) {
    m_window[0] = m_window[1];
    m_window[1] = byte;
    return m_window[0] == 0xB5 && m_window[1] == 0x62;
}

void UBlox::resetFrame() {
    m_frameIndex = 0;
    m_frameLength = 0;
    m_storeLimit = 0;
    m_window[0] = m_window[1] = 0;
}

inline gnss_msg_t UBlox::frameByte(uint8_t byte) {
    if (m_frameIndex == 0) {
        if (findSync(byte)) {
            m_frame[0] = 0xB5;
            m_frame[1] = 0x62;
            m_frameIndex = 2;
            m_storeLimit = 5;  // class, ID and the length's low byte
            return GNSS_MSG_NONE;
        }
        return byte == '$' ? GNSS_MSG_NMEA : GNSS_MSG_NONE;
    }
    m_frame[m_frameIndex++] = byte;
    if (m_frameIndex < 6) return GNSS_MSG_NONE;
    if (m_frameIndex == 6) {
        m_frameLength = static_cast<uint32_t>(m_frame[4] | (m_frame[5] << 8)) + 6;
        if (m_frameLength > kMaxFrameLength) {
            resetFrame();
            m_errorLines.say(kLongFrame, std::cerr, " UBlox::input:: exceed the max .msg length\n");
            return GNSS_MSG_ERROR;
        }
        m_storeLimit = m_frameLength + 1;  // the payload and CK_A
    }
    if (m_frameIndex < m_frameLength + 2) return GNSS_MSG_NONE;
    const gnss_msg_t result = parse();
    resetFrame();
    return result;
}

gnss_msg_t UBlox::input(uint8_t byte) { return frameByte(byte); }

gnss_msg_t UBlox::parse() {
    const uint32_t len = m_frameLength - 6;
    const uint16_t computed = checksum(m_frame + 2, len + 4);
    const uint16_t received = static_cast<uint16_t>(m_frame[6 + len] | (m_frame[7 + len] << 8));
    const int cls = m_frame[2];
    const int id = m_frame[3];
    if (computed != received) {
        if (m_errorLines.due(kChecksumError, std::cerr)) {
            std::ostringstream os;
            os << std::hex << "UBlox:parse: Checksum Error: class = " << cls << ", id = " << id
               << ", len = " << len << ", [0x" << computed << " =/= 0x" << received << "][CK_B CK_A]\n";
            std::cerr << os.str();
        }
        return GNSS_MSG_ERROR;
    }
    // A frame whose checksum holds of a message the service works with is life of the link, whatever
    // its content (a receiver without satellites yet sends observations without measurements); any
    // other (an acknowledgement, a class the driver passes over) is a valid message, but no life.
    const int message = (cls << 8) | id;
    switch (message) {
        case 0x0101:  // NAV-POSECEF: the epoch's position
        case 0x0113:  // NAV-HPPOSECEF
        case 0x0114:  // NAV-HPPOSLLH
        case 0x0120:  // NAV-TIMEGPS: the receiver's time
        case 0x0135:  // NAV-SAT: the satellites' azimuths and elevations
        case 0x0213:  // RXM-SFRBX: navigation subframes
        case 0x0215:  // RXM-RAWX: observations
        case 0x1300:  // MGA-GPS: ephemerides, ionosphere and UTC
            messageTaken();
            break;
        case 0x0500:
        case 0x0501:
            otherMessageTaken(kAcknowledgements);
            break;
        default:
            otherMessageTaken(kOtherMessages);
            break;
    }
    const uint8_t* payload = m_frame + 6;
    switch (message) {
        case 0x0101:
            return parseNavPosEcef(payload);
        case 0x0113:
            return parseNavHpPosEcef(payload);
        case 0x0114:
            return parseNavHpPosLlh(payload);
        case 0x0120:
            return parseNavTimeGps(payload);
        case 0x0135:
            return parseNavSat(payload);
        case 0x0213:
            return parseRmxSfrbx(payload);
        case 0x0215:
            return parseRmxRawx(payload);
        case 0x0500:
            return parseAck(payload, false);
        case 0x0501:
            return parseAck(payload, true);
        case 0x1300:
            return parseMgaGps(payload);
        default:
            return GNSS_MSG_OTHER;
    }
}

gnss_msg_t UBlox::process(unsigned char* buffer, unsigned int length) {
    return processBuffer(buffer, length);
}

gnss_msg_t UBlox::process() {
    GNSS_ASSERT(m_device, "m_device");
    // Most bytes are stored in a frame without ending it or changing the status: the class, ID and
    // low length byte after the sync, then the payload and CK_A (m_storeLimit is 0 outside a frame,
    // and a frame is only open while the status is "nothing complete yet" outside NMEA mode). They
    // are read straight into the frame; the step of every other byte is out of line.
    if (m_frameIndex >= m_storeLimit) {
        // Inside an NMEA sentence every byte but the line feed is only stored by the parser (its
        // buffer has room for it without reaching the overflow), and the status stays "nothing
        // complete yet": those bytes are read straight into the parser's buffer.
        if (m_nmeaMode && m_nmea->m_length != 0 && m_nmea->m_length < NanoNMEA::kMaxSentence) {
            char* text = m_nmea->m_buffer + m_nmea->m_length;
            if (readByte(text) != 1) return noByte();
            if (m_rawLog != nullptr) m_rawLog->write(text, 1);
            countBytes(1);
            if (*text == '\n') return sentenceEnd();
            ++m_nmea->m_length;
            m_status = GNSS_MSG_NONE;
            return GNSS_MSG_NONE;
        }
        return otherByte();
    }
    char* slot = reinterpret_cast<char*>(m_frame + m_frameIndex);
    if (readByte(slot) != 1) return noByte();
    if (m_rawLog != nullptr) m_rawLog->write(slot, 1);
    countBytes(1);
    ++m_frameIndex;
    return GNSS_MSG_NONE;
}

gnss_msg_t UBlox::sentenceEnd() {
    m_status = nmeaStep('\n');
    return m_status;
}

gnss_msg_t UBlox::otherByte() {
    char c = 0;
    if (readByte(&c) != 1) return noByte();
    const auto byte = static_cast<uint8_t>(c);
    if (m_rawLog != nullptr) m_rawLog->write(&c, 1);
    countBytes(1);
    // Every other byte as the shared one-byte step takes it (this driver has nothing to do after a
    // step), with the NMEA parser and this driver's framer in line. In NMEA mode the status is
    // "nothing complete yet" or the sentence's start, neither of which ends a frame.
    if (m_nmeaMode) {
        m_status = nmeaStep(byte);
        return m_status;
    }
    if (m_status != GNSS_MSG_NONE && m_status != GNSS_MSG_NMEA) UBlox::resetFrame();
    m_status = frameByte(byte);
    if (m_status == GNSS_MSG_NMEA) {
        m_nmeaMode = true;
        if (!m_nmea) createNMEAParser();
        m_status = nmeaStep(byte);
    }
    return m_status;
}

// ---- helpers --------------------------------------------------------------------------------

uint32_t UBlox::payloadLength() const { return m_frameLength >= 6 ? m_frameLength - 6 : 0; }

gnss_msg_t UBlox::lengthError(const char* signature, uint32_t need) {
    if (!m_errorLines.due(kLengthError, std::cout)) return GNSS_MSG_ERROR;
    std::ostringstream os;
    os << "UBlox::" << signature << ":: length error: "
       << "len = " << payloadLength() << ", expected " << need << '\n';
    std::cout << os.str();
    return GNSS_MSG_ERROR;
}

void UBlox::storeEphemeris(const gnss_ephemeris_t& eph) {
    gnss_ephemeris_list_t& list = m_data.eph;
    for (int k = 0; k < list.count; ++k) {
        if (list.data[k].sat == eph.sat) {
            list.data[k] = eph;
            return;
        }
    }
    if (list.count < MAXSAT) list.data[list.count++] = eph;
}

// ---- raw measurements -----------------------------------------------------------------------

gnss_msg_t UBlox::parseRmxRawx(const uint8_t* p) {
    static constexpr const char* kSignature = "gnss_msg_t UBlox::parseRmxRawx(const uint8_t*)";
    if (payloadLength() < 16) return lengthError(kSignature, 16);
    double rcvTow = R8(p);
    int week = U2(p + 8);
    const int leap = I1(p + 10);
    const int n = U1(p + 11);
    const int status = U1(p + 12);
    if (payloadLength() < 16u + 32u * n) return lengthError(kSignature, 16u + 32u * n);
    carryToWeekBefore(week, rcvTow);
    if (!secondOfWeek(rcvTow, "UBlox::parseRmxRawx")) return GNSS_MSG_ERROR;
    if (week == 0) {
        m_errorLines.say(kNoWeek, std::cout, "GNSS invisiable\n");
        return GNSS_MSG_ERROR;
    }
    if (m_rawxWeek != 0 && week == m_rawxWeek && rcvTow == m_rawxTow) {
        if (m_errorLines.due(kRollBack, std::cout)) {
            std::ostringstream os;
            os << "GNSS OBS data roll-back: current=" << static_cast<long long>(rcvTow)
               << ", last=" << static_cast<long long>(m_rawxTow) << '\n';
            std::cout << os.str();
        }
        return GNSS_MSG_ERROR;
    }
    m_rawxWeek = week;
    m_rawxTow = rcvTow;
    m_epochWeek = week;
    m_epochTow = rcvTow;
    m_data.week = adjustgpsweek(week);
    m_data.obs.week = m_data.week;
    m_data.tow = rcvTow;
    m_data.obs.tow = rcvTow;
    m_knownWeek = m_data.week;
    m_knownTow = rcvTow;
    if (status & 1) m_data.leapSec = leap;
    emptyLists(m_data);

    for (int i = 0; i < n; ++i) {
        const uint8_t* b = p + 16 + 32 * i;
        const int gnssId = b[20];
        const int svId = b[21];
        const int sigId = b[22];
        const int mask = systemMask(gnssId);
        if (mask < 0) {
            if (m_errorLines.due(kUnknownSystem, std::cerr)) {
                std::cerr << std::string("UBloxs::parseTrackingStatus:: unknown system (") +
                                 std::to_string(gnssId) + ")\n";
            }
            continue;
        }
        if (mask != SYS_GPS || !validPrn(svId)) continue;
        const int f = sigId == 0 ? 0 : (sigId == 3 || sigId == 4) ? 1 : -1;
        if (f < 0) continue;
        const int index = svId - 1;
        gnss_obs_sat_t* slot = nullptr;
        for (int k = 0; k < m_data.obs.count; ++k) {
            if (m_data.obs.data[k].sat == index) {
                slot = &m_data.obs.data[k];
                break;
            }
        }
        if (!slot) {
            if (m_data.obs.count >= MAXSAT) continue;
            slot = &m_data.obs.next();
            *slot = gnss_obs_sat_t{};
            slot->sat = index;
            slot->prn = svId;
        }
        const int trk = b[30];
        gnss_obs_freq_t& fr = slot->freq[f];
        fr.pr = (trk & 1) ? R8(b) : kAbsent;
        fr.cp = (trk & 2) ? -R8(b + 8) : kAbsent;
        fr.cnr = static_cast<double>(b[26]);
    }
    notify(GNSS_MSG_OBS, &m_data);
    return GNSS_MSG_OBS;
}

// ---- navigation subframes -------------------------------------------------------------------

int UBlox::decodeNav(int sat, unsigned char* words, int count, gnss_ephemeris_t* eph, double* iono) {
    auto failed = [this, sat]() {
        if (!m_errorLines.due(kSubframeError, std::cout)) return -1;
        std::ostringstream os;
        os << "UBlox::" << kDecodeNavSignature << ":: subframe error: "
           << "stano = " << sat << '\n';
        std::cout << os.str();
        return -1;
    };
    if (sat < 0 || sat >= MAXSAT || count < 10) return failed();
    uint8_t subframe[30];
    for (int w = 0; w < 10; ++w) {
        const uint32_t data = (U4(words + 4 * w) >> 6) & 0xFFFFFF;
        subframe[3 * w] = static_cast<uint8_t>(data >> 16);
        subframe[3 * w + 1] = static_cast<uint8_t>(data >> 8);
        subframe[3 * w + 2] = static_cast<uint8_t>(data);
    }
    const int id = (subframe[5] >> 2) & 7;
    if (id < 1 || id > 5) return -1;
    std::memcpy(m_subframes[sat][id - 1], subframe, 30);
    if (id == 3) {
        // The 10-bit week of subframe 1 is resolved against the receiver's own week once it told one,
        // the computer's clock only before that (a clock that is years off must not move it).
        const int referenceWeek = m_knownWeek > 0 ? m_knownWeek : 0;
        for (int k = 1; k <= 3; ++k) {
            if (decodeSubframe(m_subframes[sat][k - 1], eph, nullptr, nullptr, nullptr, nullptr,
                               referenceWeek) != k)
                return failed();
        }
        return 1;
    }
    if (id == 4) {
        double utc[4] = {m_data.A0, m_data.A1, m_data.tot, m_data.WNt};
        int leap = m_data.leapSec;
        if (decodeSubframe(m_subframes[sat][3], nullptr, nullptr, iono, utc, &leap) != 4) return failed();
        m_data.A0 = utc[0];
        m_data.A1 = utc[1];
        m_data.tot = utc[2];
        m_data.WNt = utc[3];
        m_data.leapSec = leap;
        return 2;
    }
    return 0;
}

gnss_msg_t UBlox::parseRmxSfrbx(const uint8_t* p) {
    static constexpr const char* kSignature = "gnss_msg_t UBlox::parseRmxSfrbx(const uint8_t*)";
    if (payloadLength() < 8) return lengthError(kSignature, 8);
    const int gnssId = p[0];
    const int svId = p[1];
    const int numWords = p[4];
    if (gnssId != 0 || !validPrn(svId)) return GNSS_MSG_OTHER;
    if (numWords < 1 || payloadLength() < 8u + 4u * numWords)
        return lengthError(kSignature, 8u + 4u * (numWords < 1 ? 1 : numWords));
    const int index = svId - 1;
    const uint8_t preamble = p[11];
    if (preamble == 0x8B) return GNSS_MSG_OTHER;
    if (preamble != 0x22) {
        if (m_errorLines.due(kPreambleError, std::cerr)) {
            std::ostringstream os;
            os << "UBlox::decodeNav :: Error:: unknonw subframe preamble :: 0x" << std::hex << int(preamble)
               << '\n';
            std::cerr << os.str();
        }
        return GNSS_MSG_ERROR;
    }
    gnss_ephemeris_t eph = zeroEphemeris();
    const int r = decodeNav(index, const_cast<unsigned char*>(p + 8), numWords, &eph, m_iono);
    if (r == 1) {
        eph.PRN = svId;
        eph.sat = index;
        // Every complete set is offered, also an issue offered before: the store refuses an issue it
        // holds without a word, and takes back at the next broadcast one it refused or dropped (say for
        // a week resolved before the receiver told its own).
        notify(GNSS_MSG_EPH, &eph);
        storeEphemeris(eph);
        return GNSS_MSG_EPH;
    }
    if (r == 2) {
        if (std::memcmp(m_iono, m_data.ion, sizeof m_iono) == 0) return GNSS_MSG_IONUTC;
        std::memcpy(m_data.ion, m_iono, sizeof m_iono);
        if (m_callback) m_callback(GNSS_MSG_IONUTC, m_data.ion, m_userData);
        return GNSS_MSG_IONUTC;
    }
    return r == 0 ? GNSS_MSG_OTHER : GNSS_MSG_ERROR;
}

// ---- assistance data ------------------------------------------------------------------------

gnss_msg_t UBlox::parseMgaGps(const uint8_t* p) {
    if (payloadLength() < 1) return lengthError("gnss_msg_t UBlox::parseMgaGps(const uint8_t*)", 1);
    switch (p[0]) {
        case 1:
            return parseGpsEphem(p);
        case 5:
            return parseGpsUtc(p);
        case 6:
            return parseGpsIono(p);
        default:
            return GNSS_MSG_OTHER;
    }
}

gnss_msg_t UBlox::parseGpsEphem(const uint8_t* p) {
    if (payloadLength() < 68) return lengthError(kGpsEphemSignature, 68);
    const int svId = p[2];
    if (!validPrn(svId)) {
        if (m_errorLines.due(kSatelliteError, std::cout)) {
            std::ostringstream os;
            os << "UBlox::" << kGpsEphemSignature << ":: satellite number error: "
               << "PRN = " << svId << '\n';
            std::cout << os.str();
        }
        return GNSS_MSG_ERROR;
    }
    gnss_ephemeris_t e = zeroEphemeris();
    e.PRN = svId;
    e.sat = svId - 1;
    e.fit = U1(p + 4);
    e.accuracy = U1(p + 5);
    e.health = U1(p + 6);
    e.tgd = I1(p + 7) * std::ldexp(1.0, -31);
    e.IODC = U2(p + 8);
    e.IODE = e.IODC & 0xFF;
    e.toc = U2(p + 10) * 16.0;
    e.af2 = I1(p + 13) * std::ldexp(1.0, -55);
    e.af1 = I2(p + 14) * std::ldexp(1.0, -43);
    e.af0 = I4(p + 16) * std::ldexp(1.0, -31);
    e.crs = I2(p + 20) * std::ldexp(1.0, -5);
    e.deltan = I2(p + 22) * std::ldexp(1.0, -43) * kSemicircle;
    e.M0 = I4(p + 24) * std::ldexp(1.0, -31) * kSemicircle;
    e.cuc = I2(p + 28) * std::ldexp(1.0, -29);
    e.cus = I2(p + 30) * std::ldexp(1.0, -29);
    e.e = U4(p + 32) * std::ldexp(1.0, -33);
    const double sqrtA = U4(p + 36) * std::ldexp(1.0, -19);
    e.A = sqrtA * sqrtA;
    e.toe = U2(p + 40) * 16.0;
    e.cic = I2(p + 42) * std::ldexp(1.0, -29);
    e.OMEGA0 = I4(p + 44) * std::ldexp(1.0, -31) * kSemicircle;
    e.cis = I2(p + 48) * std::ldexp(1.0, -29);
    e.crc = I2(p + 50) * std::ldexp(1.0, -5);
    e.i0 = I4(p + 52) * std::ldexp(1.0, -31) * kSemicircle;
    e.omega = I4(p + 56) * std::ldexp(1.0, -31) * kSemicircle;
    e.OMEGAdot = I4(p + 60) * std::ldexp(1.0, -43) * kSemicircle;
    e.idot = I2(p + 64) * std::ldexp(1.0, -43) * kSemicircle;
    storeEphemeris(e);
    notify(GNSS_MSG_EPH, &e);
    return GNSS_MSG_EPH;
}

gnss_msg_t UBlox::parseGpsIono(const uint8_t* p) {
    if (payloadLength() < 16) return lengthError("gnss_msg_t UBlox::parseGpsIono(const uint8_t*)", 16);
    static constexpr int kScale[8] = {-30, -27, -24, -24, 11, 14, 16, 16};
    for (int k = 0; k < 8; ++k) m_data.ion[k] = I1(p + 4 + k) * std::ldexp(1.0, kScale[k]);
    notify(GNSS_MSG_IONUTC, m_data.ion);
    return GNSS_MSG_IONUTC;
}

gnss_msg_t UBlox::parseGpsUtc(const uint8_t* p) {
    if (payloadLength() < 20) return lengthError("gnss_msg_t UBlox::parseGpsUtc(const uint8_t*)", 20);
    m_data.A0 = I4(p + 4) * std::ldexp(1.0, -30);
    m_data.A1 = I4(p + 8) * std::ldexp(1.0, -50);
    m_data.tot = U1(p + 13) * 4096.0;
    m_data.WNt = U1(p + 14);
    return GNSS_MSG_IONUTC;
}

// ---- navigation solutions -------------------------------------------------------------------

int UBlox::positionWeek(double tow) const {
    int week = 0;
    double reference = 0;
    if (m_knownWeek >= 0) {
        week = m_knownWeek;
        reference = m_knownTow;
    } else {
        reference = time2gpstime(utc2gpstime(timeget()), &week);
    }
    const double d = tow - reference;
    if (d < -302400) ++week;
    if (d > 302400) --week;
    return week;
}

void UBlox::positionEpoch(double tow) {
    const int week = positionWeek(tow);
    if (m_data.week < 0 || std::fabs(tow - m_data.tow) > 0.5 || week != m_data.week) {
        m_data.week = week;
        m_data.tow = tow;
        m_epochWeek = week;
        m_epochTow = tow;
    }
}

namespace {
// Position lines, built whole in a fixed buffer and written once: numbers as a stream writes them
// with 12 significant digits (enough for millimetres on the earth's surface), i.e. "%.12g".
class PositionLines {
  public:
    PositionLines& text(std::string_view t) {
        const size_t n = std::min(t.size(), sizeof m_text - m_length);
        std::memcpy(m_text + m_length, t.data(), n);
        m_length += n;
        return *this;
    }
    PositionLines& number(double v) {
        m_length = static_cast<size_t>(
            receiver_text::general12(m_text + m_length, m_text + sizeof m_text, v) - m_text);
        return *this;
    }
    // v as computed by the caller from the decimal n * 10^-k of the message's field.
    PositionLines& scaled(int64_t n, int k, double v) {
        m_length = static_cast<size_t>(
            receiver_text::scaled12(m_text + m_length, m_text + sizeof m_text, n, k, v) - m_text);
        return *this;
    }
    PositionLines& number(int v) {
        const std::to_chars_result r = std::to_chars(m_text + m_length, m_text + sizeof m_text, v);
        if (r.ec == std::errc()) m_length = static_cast<size_t>(r.ptr - m_text);
        return *this;
    }
    void write() const { std::cout.write(m_text, static_cast<std::streamsize>(m_length)); }

  private:
    char m_text[1024];  // only the first m_length characters are written
    size_t m_length = 0;
};
}  // namespace

gnss_msg_t UBlox::parseNavPosEcef(const uint8_t* p) {
    if (payloadLength() < 20) return lengthError("gnss_msg_t UBlox::parseNavPosEcef(const uint8_t*)", 20);
    const double tow = U4(p) * 0.001;
    if (!secondOfWeek(tow, "UBlox::parseNavPosEcef")) return GNSS_MSG_ERROR;
    const double xyz[3] = {I4(p + 4) * 0.01, I4(p + 8) * 0.01, I4(p + 12) * 0.01};
    const double acc = U4(p + 16) * 0.01;
    // The time of week is written once and its text repeated (also as gps.tow when the epoch
    // holds the same value).
    char towText[32];
    const std::string_view towNumber(
        towText,
        static_cast<size_t>(receiver_text::scaled12(towText, towText + 32, U4(p), 3, tow) - towText));
    PositionLines lines;
    lines.text("[POSECEF] tow: ").text(towNumber).text(", x: ").scaled(I4(p + 4), 2, xyz[0]);
    lines.text(", y: ").scaled(I4(p + 8), 2, xyz[1]).text(", z: ").scaled(I4(p + 12), 2, xyz[2]);
    lines.text(", acc: ").scaled(U4(p + 16), 2, acc).text(" m\n");
    positionEpoch(tow);
    lines.text("[POSECEF] tow: ")
        .text(towNumber)
        .text(", gps.week: ")
        .number(m_data.week)
        .text(", gps.tow: ");
    if (std::memcmp(&m_data.tow, &tow, sizeof tow) == 0) {
        lines.text(towNumber);
    } else {
        lines.number(m_data.tow);
    }
    lines.text("\n");
    lines.write();
    m_data.posValid = false;
    if (acc < 100) {
        std::memcpy(m_data.pos, xyz, sizeof xyz);
        m_data.posValid = true;
        notify(GNSS_MSG_POS, &m_data);
    }
    return GNSS_MSG_POS;
}

gnss_msg_t UBlox::parseNavHpPosEcef(const uint8_t* p) {
    if (payloadLength() < 28) return lengthError("gnss_msg_t UBlox::parseNavHpPosEcef(const uint8_t*)", 28);
    const double tow = U4(p + 4) * 0.001;
    if (!secondOfWeek(tow, "UBlox::parseNavHpPosEcef")) return GNSS_MSG_ERROR;
    const int flags = p[23];
    double xyz[3];
    int64_t tenthsOfMm[3];  // the same coordinates as decimals
    for (int k = 0; k < 3; ++k) {
        xyz[k] = I4(p + 8 + 4 * k) * 0.01;
        tenthsOfMm[k] = I4(p + 8 + 4 * k) * int64_t{100};
        if (flags == 0) {
            xyz[k] += I1(p + 20 + k) * 0.0001;
            tenthsOfMm[k] += I1(p + 20 + k);
        }
    }
    const double acc = U4(p + 24) * 0.0001;
    PositionLines line;
    line.text("[HPPOSECEF] tow: ").scaled(U4(p + 4), 3, tow).text(", x: ").scaled(tenthsOfMm[0], 4, xyz[0]);
    line.text(", y: ").scaled(tenthsOfMm[1], 4, xyz[1]).text(", z: ").scaled(tenthsOfMm[2], 4, xyz[2]);
    line.text(", acc: ").scaled(U4(p + 24), 4, acc).text(" m, flag: ").number(flags).text("\n");
    line.write();
    positionEpoch(tow);
    m_data.posValid = false;
    // Flag bit 0 marks the position invalid whatever its accuracy.
    if ((flags & 1) == 0 && acc < 100) {
        std::memcpy(m_data.pos, xyz, sizeof xyz);
        m_data.posValid = true;
        notify(GNSS_MSG_HPPOS, &m_data);
    }
    return GNSS_MSG_POS;
}

gnss_msg_t UBlox::parseNavHpPosLlh(const uint8_t* p) {
    if (payloadLength() < 36) return lengthError("gnss_msg_t UBlox::parseNavHpPosLlh(const uint8_t*)", 36);
    const int flags = p[3];
    const double tow = U4(p + 4) * 0.001;
    if (!secondOfWeek(tow, "UBlox::parseNavHpPosLlh")) return GNSS_MSG_ERROR;
    double lon = I4(p + 8) * 1e-7;
    double lat = I4(p + 12) * 1e-7;
    double hgt = I4(p + 16) * 0.001;
    double hmsl = I4(p + 20) * 0.001;
    // The same values as decimals: 1e-9 deg and 0.1 mm.
    int64_t lonN = I4(p + 8) * int64_t{100}, latN = I4(p + 12) * int64_t{100};
    int64_t hgtN = I4(p + 16) * int64_t{10}, hmslN = I4(p + 20) * int64_t{10};
    if (flags == 0) {
        lon += I1(p + 24) * 1e-9;
        lat += I1(p + 25) * 1e-9;
        hgt += I1(p + 26) * 0.0001;
        hmsl += I1(p + 27) * 0.0001;
        lonN += I1(p + 24);
        latN += I1(p + 25);
        hgtN += I1(p + 26);
        hmslN += I1(p + 27);
    }
    const double hacc = U4(p + 28) * 0.0001;
    const double vacc = U4(p + 32) * 0.0001;
    PositionLines line;
    line.text("[HPPOSLLH] tow: ").scaled(U4(p + 4), 3, tow).text(", lon: ").scaled(lonN, 9, lon);
    line.text(", lat: ").scaled(latN, 9, lat).text(", hgt: ").scaled(hgtN, 4, hgt);
    line.text(", hmsl: ").scaled(hmslN, 4, hmsl).text(", hacc: ").scaled(U4(p + 28), 4, hacc);
    line.text(", vacc: ").scaled(U4(p + 32), 4, vacc).text(" m, flag: ").number(flags).text("\n");
    line.write();
    if (tow == m_data.tow) return GNSS_MSG_OTHER;
    positionEpoch(tow);
    m_data.posValid = false;
    // Flag bit 0 marks the position invalid whatever its accuracy.
    if ((flags & 1) == 0 && hacc < 50) {
        const double llh[3] = {lat, lon, hgt};
        lla2xyz(llh, m_data.pos);
        m_data.posValid = true;
        notify(GNSS_MSG_POS, &m_data);
    }
    return GNSS_MSG_POS;
}

gnss_msg_t UBlox::parseNavTimeGps(const uint8_t* p) {
    if (payloadLength() < 12) return lengthError("gnss_msg_t UBlox::parseNavTimeGps(const uint8_t*)", 12);
    if (p[11] & 1) {
        int week = I2(p + 8);
        double tow = U4(p) * 0.001 + I4(p + 4) * 1e-9;
        carryToWeekBefore(week, tow);
        if (!secondOfWeek(tow, "UBlox::parseNavTimeGps")) return GNSS_MSG_ERROR;
        m_data.week = week;
        m_data.tow = tow;
        m_data.leapSec = I1(p + 10);
        // The week counts as the receiver's own only when the receiver marks it valid (bit 1): before
        // it has decoded the week its time of week may already be valid.
        if ((p[11] & 2) != 0 && m_data.week > 0) {
            m_knownWeek = m_data.week;
            m_knownTow = m_data.tow;
        }
    }
    return GNSS_MSG_OTHER;
}

gnss_msg_t UBlox::parseNavSat(const uint8_t* p) {
    static constexpr const char* kSignature = "gnss_msg_t UBlox::parseNavSat(const uint8_t*)";
    if (payloadLength() < 8) return lengthError(kSignature, 8);
    const int n = p[5];
    if (payloadLength() < 8u + 12u * n) return lengthError(kSignature, 8u + 12u * n);
    gnss_svnav_list& list = m_data.svnav;
    for (int i = 0; i < n; ++i) {
        const uint8_t* b = p + 8 + 12 * i;
        if (b[0] != 0 || !validPrn(b[1])) continue;
        const int index = b[1] - 1;
        gnss_svnav_t* entry = nullptr;
        for (int k = 0; k < list.count; ++k) {
            if (list.data[k].sat == index) {
                entry = &list.data[k];
                break;
            }
        }
        if (!entry) {
            if (list.count >= MAXSAT) continue;
            entry = &list.next();
            *entry = gnss_svnav_t{};
            entry->prn = b[1];
            entry->sat = index;
        }
        entry->el = I1(b + 3);
        entry->az = I2(b + 4);
    }
    return GNSS_MSG_OTHER;
}

gnss_msg_t UBlox::parseAck(const unsigned char*, bool) { return GNSS_MSG_OTHER; }

int UBlox::replayPauseMs(gnss_msg_t status) const { return status == GNSS_MSG_OBS ? 50 : 0; }
