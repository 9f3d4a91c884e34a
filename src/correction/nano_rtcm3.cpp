// The RTCM 3 parser: framing, CRC check, resynchronisation after a rejected frame, dispatch by message
// number, the event callback and the reader thread.
#include "correction/nano_rtcm3.h"

#include <cstring>
#include <exception>
#include <iostream>
#include <sstream>

#include "correction/crc24q.h"
#include "numeric/assertion.h"

namespace {

constexpr int64_t kReadTimeoutMs = 100;   // timeout of one byte read of the reader loop
constexpr int64_t kIdleSleepMs = 10;      // pause after a read that brought no byte
constexpr int64_t kEpochPaceMs = 50;      // pause after each observation epoch of a recording
constexpr uint64_t kLinkLookBytes = 256;  // bytes between two looks of the link keeper while bytes come

// Kinds of the parser's own lines about its input.
constexpr const char* kCrcLine = "NanoRTCM3::parse:: crc check error";
constexpr const char* kSsrgLine = "Geo++ SSRG message -- not implemented";

// The GNSS of an MSM message-number block 1071-1077, 1081-1087, ..., 1131-1137.
constexpr int kMsmSystems[7] = {kMsmGps, kMsmGlonass, kMsmGalileo, kMsmSbas, kMsmQzss, kMsmBeidou, kMsmNavic};

}  // namespace

NanoRTCM3::NanoRTCM3(Stream* stream, platform::Clock& clock)
    : m_stream(stream), m_clock(clock), m_lines(&clock), m_link("NanoRTCM3", clock) {}

NanoRTCM3::~NanoRTCM3() { stop(); }

int NanoRTCM3::process(uint8_t byte) {
    // The common case first: a byte inside a frame of known length that does not end it.
    if (m_len >= 3 && m_len + 1 < static_cast<uint32_t>(m_msgLen) + 6) {
        m_buffer[m_len++] = byte;
        if (m_rawLog != nullptr) m_rawLog->write(reinterpret_cast<const char*>(&byte), 1);
        return RTCM3_NONE;
    }
    bool complete = false;
    int result = frame(byte, true, complete);
    if (m_rescanLen > 0) result = rescan(complete ? result : RTCM3_NONE);
    return result;
}

int NanoRTCM3::process(const uint8_t* buf, size_t n) {
    int result = RTCM3_NONE;
    for (size_t i = 0; i < n; ++i) result = process(buf[i]);
    return result;
}

int NanoRTCM3::frame(uint8_t byte, bool copy, bool& complete) {
    if (m_len == 0) {
        if (byte != kRtcm3Preamble) return RTCM3_NONE;
        m_buffer[0] = byte;
        m_len = 1;
        m_msgLen = 0;
        if (copy && m_rawLog != nullptr) m_rawLog->write(reinterpret_cast<const char*>(&byte), 1);
        return RTCM3_NONE;
    }
    m_buffer[m_len++] = byte;
    if (copy && m_rawLog != nullptr) m_rawLog->write(reinterpret_cast<const char*>(&byte), 1);
    if (m_len == 3) {
        m_msgLen = ((m_buffer[1] & 0x03) << 8) | m_buffer[2];
        return RTCM3_NONE;
    }
    if (m_len > 3 && m_len == static_cast<uint32_t>(m_msgLen) + 6) {
        m_len = 0;
        complete = true;
        const int result = parse();
        // Counts held back a second or longer are said once a later frame has been taken.
        if (m_lines.pending()) m_lines.flush();
        return result;
    }
    return RTCM3_NONE;
}

int NanoRTCM3::rescan(int result) {
    // The bytes were copied to the raw log when they first arrived; rescanning does not copy them again.
    while (m_rescanPos < m_rescanLen) {
        bool complete = false;
        const int r = frame(m_rescan[m_rescanPos++], false, complete);
        if (complete) result = r;
    }
    m_rescanLen = 0;
    m_rescanPos = 0;
    return result;
}

int NanoRTCM3::parse() {
    const size_t L = static_cast<size_t>(m_msgLen);
    const uint32_t computed = crc24q(m_buffer, L + 3);
    const uint32_t received =
        (uint32_t{m_buffer[L + 3]} << 16) | (uint32_t{m_buffer[L + 4]} << 8) | uint32_t{m_buffer[L + 5]};
    if (computed != received) {
        ++m_crcErrors;
        // A flood of false preambles would write a line per byte: one line a second at most.
        if (m_lines.due(kCrcLine, std::cerr)) {
            // One whole line, the frame's length at its end.
            std::ostringstream err;
            err << "NanoRTCM3::parse:: crc check error: expected:: 0x" << std::hex << computed
                << ", received: 0x" << received << std::dec << " (len:" << L << ")\n";
            std::cerr << err.str();
        }
        // Search again from the byte after the false preamble: a good frame may start inside the
        // rejected span. The bytes not yet rescanned (when this frame was itself found by a rescan)
        // follow them.
        const size_t span = L + 5;
        const size_t pending = m_rescanLen - m_rescanPos;
        std::memmove(m_rescan + span, m_rescan + m_rescanPos, pending);
        std::memcpy(m_rescan, m_buffer + 1, span);
        m_rescanLen = span + pending;
        m_rescanPos = 0;
        return RTCM3_ERROR;
    }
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
    if (m_link.check(*m_stream, m_received)) {
        m_len = 0;  // a frame cut by the loss is dropped
        m_rescanLen = m_rescanPos = 0;
    }
}

void NanoRTCM3::loop() {
    uint8_t byte = 0;
    while (m_running.load() && !m_stream->eos()) {
        if (m_stream->readByte(reinterpret_cast<char*>(&byte), static_cast<int>(kReadTimeoutMs)) != 1) {
            tendLink();
            if (m_lines.pending()) m_lines.flush();
            m_clock.sleepMs(kIdleSleepMs);
            continue;
        }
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
