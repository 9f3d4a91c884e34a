// The RTCM 3 parser: framing (the search of Rtcm3FrameScan), the CRC line, dispatch by message number,
// the event callback and the reader thread.
#include "correction/nano_rtcm3.h"

#include <exception>
#include <iostream>
#include <sstream>

#include "numeric/assertion.h"

namespace {

constexpr int64_t kReadTimeoutMs = 100;   // timeout of one byte read of the reader loop
constexpr int64_t kIdleSleepMs = 10;      // pause after a read that brought no byte
constexpr int64_t kEpochPaceMs = 50;      // pause after each observation epoch of a recording
constexpr uint64_t kLinkLookBytes = 256;  // bytes between two looks of the link keeper while bytes come

// Kinds of the parser's own lines about its input.
constexpr const char* kCrcLine = "NanoRTCM3::parse:: crc check error";
constexpr const char* kSsrgLine = "Geo++ SSRG message -- not implemented";
// ms, at most one line of a kind about the input: a condition that lasts is said once a minute.
constexpr int64_t kLineIntervalMs = 60000;

// The GNSS of an MSM message-number block 1071-1077, 1081-1087, ..., 1131-1137.
constexpr int kMsmSystems[7] = {kMsmGps, kMsmGlonass, kMsmGalileo, kMsmSbas, kMsmQzss, kMsmBeidou, kMsmNavic};

}  // namespace

NanoRTCM3::NanoRTCM3(Stream* stream, platform::Clock& clock)
    : m_stream(stream), m_clock(clock), m_lines(&clock, kLineIntervalMs), m_link("NanoRTCM3", clock) {}

NanoRTCM3::~NanoRTCM3() { stop(); }

int NanoRTCM3::process(uint8_t byte) {
    if (!m_reading) m_arrivalMs = m_stampClock->nowMs();
    return frameByte(byte);
}

int NanoRTCM3::process(const uint8_t* buf, size_t n) {
    m_arrivalMs = m_stampClock->nowMs();
    int result = RTCM3_NONE;
    for (size_t i = 0; i < n; ++i) result = frameByte(buf[i]);
    return result;
}

int NanoRTCM3::frameByte(uint8_t byte) {
    // Every byte from a preamble on goes to the raw log once, when it comes; the bytes searched again
    // after a false preamble are not copied again.
    if (m_rawLog != nullptr && (m_scan.holding() || byte == kRtcm3Preamble))
        m_rawLog->write(reinterpret_cast<const char*>(&byte), 1);
    m_scan.push(byte);
    // The common case: a byte that ends no candidate.
    if (!m_scan.ready()) return RTCM3_NONE;
    int result = RTCM3_NONE;
    for (Rtcm3FrameScan::Step s = m_scan.next(); s != Rtcm3FrameScan::Step::kMore; s = m_scan.next()) {
        if (s == Rtcm3FrameScan::Step::kRefused) {
            result = refuse();  // its own count is said with its next line
            continue;
        }
        result = parse();
        // Counts held back an interval or longer are said once a later frame has been taken.
        if (m_lines.pending()) m_lines.flush();
    }
    return result;
}

int NanoRTCM3::refuse() {
    ++m_crcErrors;
    // A flood of false preambles would write a line per byte: said when it begins, then counted.
    if (m_lines.due(kCrcLine, std::cerr)) {
        // One whole line, the frame's length at its end.
        std::ostringstream err;
        err << "NanoRTCM3::parse:: crc check error: expected:: 0x" << std::hex << m_scan.computedCrc()
            << ", received: 0x" << m_scan.receivedCrc() << std::dec << " (len:" << m_scan.payloadLength()
            << ")\n";
        std::cerr << err.str();
    }
    return RTCM3_ERROR;
}

int NanoRTCM3::parse() {
    m_scan.copyFrame(m_buffer);
    const size_t L = m_scan.payloadLength();
    ++m_goodFrames;
    if (L < 2) return RTCM3_NONE;  // no room for a message number

    const uint8_t* payload = m_buffer + 3;
    const int type = (payload[0] << 4) | (payload[1] >> 4);
    ++m_frameCount[type];
    switch (type) {
        case 1001:
            return parseType1001(payload, L);
        case 1002:
            return parseType1002(payload, L);
        case 1003:
            return parseType1003(payload, L);
        case 1004:
            return parseType1004(payload, L);
        case 1005:
            return parseType1005(payload, L);
        case 1006:
            return parseType1006(payload, L);
        case 1007:
            return parseType1007(payload, L);
        case 1013:
            return parseType1013(payload, L);
        case 1019:
            return parseType1019(payload, L);
        case 4055:
        case 4060:
            return parseTypeTRIVE(type, payload, L);
        case 4090:
            return parseType4090();
        default:
            break;
    }
    if (type >= 1071 && type <= 1137) {
        const int block = (type - 1071) / 10;
        const int member = type - 1070 - block * 10;  // 1 to 7 for MSM1 to MSM7
        const int system = kMsmSystems[block];
        switch (member) {
            case 1:
            case 2:
            case 3:
                return parseMSM0(system, payload, L);
            case 4:
                return parseMSM4(system, payload, L);
            case 5:
                return parseMSM5(system, payload, L);
            case 6:
                return parseMSM6(system, payload, L);
            case 7:
                return parseMSM7(system, payload, L);
            default:
                break;
        }
    }
    return RTCM3_NONE;
}

int NanoRTCM3::parseType4090() {
    m_lines.say(kSsrgLine, std::cout, "Geo++ SSRG message -- not implemented\n");
    return RTCM3_NONE;
}

void NanoRTCM3::raise(int type, int id, void* data, void* extra) {
    if (m_callback) m_callback(type, id, data, extra, m_user);
}

void NanoRTCM3::start(bool /*detach*/) {
    GNSS_ASSERT(m_stream, "m_stream");
    if (m_running.load()) {
        std::cerr << std::string("NanoRTCM3::start:: the reader is already running\n");
        return;
    }
    if (m_thread.joinable()) m_thread.join();  // a reader that ended at the end of its stream
    m_running.store(true);                     // before the thread exists, so an early stop() holds
    m_thread = std::thread([this] { loop(); });
}

void NanoRTCM3::stop() {
    m_running.store(false);
    // From the callback on the reader thread itself, clearing the flag is all: the owner joins later.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

void NanoRTCM3::run() {
    GNSS_ASSERT(m_stream, "m_stream");
    m_running.store(true);
    loop();
}

void NanoRTCM3::tendLink() {
    if (m_link.check(*m_stream, m_received)) m_scan.reset();  // a frame cut by the loss is dropped
}

void NanoRTCM3::loop() {
    uint8_t byte = 0;
    // Pushed bytes stamp themselves again once the loop has ended, however it ends.
    struct Reading {
        bool& flag;
        ~Reading() { flag = false; }
    } reading{m_reading};
    m_reading = true;
    while (m_running.load() && !m_stream->eos()) {
        // A byte the stream held from an earlier read came with that read: it keeps its stamp, however
        // long the frames before it took.
        const bool read = !m_stream->holdsBytes();
        if (m_stream->readByte(reinterpret_cast<char*>(&byte), static_cast<int>(kReadTimeoutMs)) != 1) {
            tendLink();
            if (m_lines.pending()) m_lines.flush();
            m_clock.sleepMs(kIdleSleepMs);
            continue;
        }
        if (read) m_arrivalMs = m_stampClock->nowMs();
        ++m_received;
        const uint64_t goodBefore = m_goodFrames;
        try {
            if (process(byte) == RTCM3_EPOCH && !m_stream->live()) m_clock.sleepMs(kEpochPaceMs);
        } catch (const std::exception& e) {
            std::cerr << std::string("NanoRTCM3::run:: event error: ") + e.what() + "\n";
        } catch (const char* e) {
            std::cerr << std::string("NanoRTCM3::run:: event error: ") + e + "\n";
        } catch (...) {
            std::cerr << std::string("NanoRTCM3::run:: event error\n");
        }
        // Frames whose CRC holds, over a while, end a trouble of the link, and they alone keep it
        // alive: bytes that keep coming without one (a flood of garbage) are cut as a silence.
        if (m_goodFrames != goodBefore) m_link.frameTaken();
        if (m_received % kLinkLookBytes == 0) tendLink();
    }
    if (m_stream->eos()) {
        try {
            raise(RTCM3_EVENT_EOS, -1, nullptr, nullptr);
        } catch (const std::exception& e) {
            std::cerr << std::string("NanoRTCM3::run:: event error: ") + e.what() + "\n";
        } catch (...) {
            std::cerr << std::string("NanoRTCM3::run:: event error\n");
        }
    }
    m_running.store(false);
}
