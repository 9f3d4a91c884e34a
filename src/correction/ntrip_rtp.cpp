// NTRIP 2 over RTSP/RTP: the RTSP control exchange (SETUP, PLAY, GET_PARAMETER keep-alives,
// TEARDOWN) on the TCP connection and the data loop over the RTP packets on a local UDP port.
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "correction/ntrip_client.h"
#include "numeric/assertion.h"

namespace {

const char kUserAgent[] = "NTRIP OrvaClient";
const char kRevision[] = "$Revision: 1.0 $";
// snprintf is given this size, so the longest SETUP text that passes has 959 characters; a longer
// one is refused, not sent cut off.
constexpr int kSetupLimit = 960;        // SETUP text with its terminating zero
// With the four bytes of the closing blank line added after the credentials, a complete SETUP
// stays below 1000 bytes.
constexpr int kCredentialsLimit = 996;  // SETUP text and credentials
constexpr int kRequestLimit = 1000;     // other requests with their terminating zero
constexpr int kReplySize = 999;         // bytes read of one control reply
constexpr int kDatagramSize = 1526;     // bytes read of one RTP packet
constexpr int64_t kKeepAliveS = 15;     // seconds between two keep-alives
const char kStatusOK[] = "RTSP/1.0 200 OK\r\n";

// The flush makes a message visible at once even when the stream is buffered, as stdout is when it
// goes to a file or pipe.
void writeLine(std::FILE* stream, const std::string& text) {
    std::fputs(text.c_str(), stream);
    std::fflush(stream);
}

// The cast to unsigned char comes first because tolower is undefined for negative values other
// than EOF, which a plain char above 0x7F can be.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

uint16_t be16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
// Each high byte is widened before its shift; a byte of 0x80 or more shifted by 24 as a plain int
// would run into the sign bit.
uint32_t be32(const unsigned char* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Sequence numbers and timestamps wrap; a is after b when the difference, taken in the field's
// width, is positive as a signed number.
bool sequenceAfter(uint16_t a, uint16_t b) { return static_cast<int16_t>(static_cast<uint16_t>(a - b)) > 0; }
// With a = 0xFFFFFFF0 and b = 0x10 the difference is 0xFFFFFFE0, or -32 as a signed number, so a
// counts as before b although it is numerically larger. Equal timestamps are not before each
// other.
bool timestampBefore(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

}  // namespace

// Judges one packet against the last accepted one. The order state changes only on Accept, so a
// foreign, old or repeated packet cannot shift the reference for the packets after it. The first
// packet of our session is accepted with whatever sequence number and timestamp it carries.
NanoNTRIP::PacketVerdict NanoNTRIP::rtpPacket(PacketOrder& order, uint16_t sequence, uint32_t timestamp,
                                              bool ours) {
    if (!ours || (order.started && timestampBefore(timestamp, order.lastTimestamp)))
        return PacketVerdict::Report;
    // Packets sharing a timestamp reach this test and are told apart by sequence. After 65535, a 0
    // differs by 1 and passes, while a second 65535 differs by 0 and is dropped. A forward gap is
    // accepted, so lost packets do not stall the stream.
    if (order.started && !sequenceAfter(sequence, order.lastSequence)) return PacketVerdict::Drop;
    order.started = true;
    order.lastSequence = sequence;
    order.lastTimestamp = timestamp;
    return PacketVerdict::Accept;
}

// The status line is 17 bytes, so a length of 18 demands at least one byte after it. Testing the
// length first keeps memcmp within the bytes received.
bool NanoNTRIP::rtpResponseCheck(const char* text, int length) {
    return length >= 18 && std::memcmp(text, kStatusOK, sizeof kStatusOK - 1) == 0;
}

// Both values are needed for NR_OK. The port is stored before the session is looked for, so
// serverPort may already be set when the result is NR_FATAL.
int NanoNTRIP::parseRTPSetupResponse(const char* text, int length, int& serverPort, int& session) {
    int position = 0;
    long long value = 0;
    int next = 0;
    if (!contain(text, length, "server_port=", lower, &position)) {
        writeLine(stderr, "NTRIP::No server port number found\n");
        return NR_FATAL;
    }
    // The arithmetic takes position as one-based: a match at index 40 gives position 41, and 41 -
    // 1 + 12 = 52 is the index of the first digit.
    const int portStart = position - 1 + static_cast<int>(std::strlen("server_port="));
    // The number must be followed by a carriage return or semicolon within the reply. A port cut
    // off by the end of the data is therefore refused instead of being taken too short, and so is
    // a range such as 5000-5001.
    if (!readDecimal(text, length, portStart, 65535, value, next) || next >= length ||
        (text[next] != '\r' && text[next] != ';')) {
        writeLine(stderr, "NTRIP::Could not extract server port\n");
        return NR_FATAL;
    }
    serverPort = static_cast<int>(value);
    if (!contain(text, length, "session: ", lower, &position)) {
        writeLine(stderr, "NTRIP::No session number found\n");
        return NR_FATAL;
    }
    const int sessionStart = position - 1 + static_cast<int>(std::strlen("session: "));
    // The semicolon lets a session number with parameters through, as in "Session:
    // 1234;timeout=60". INT_MAX matches the int that receives the value.
    if (!readDecimal(text, length, sessionStart, INT_MAX, value, next) || next >= length ||
        (text[next] != '\r' && text[next] != ';')) {
        writeLine(stderr, "NTRIP::Could not extract session number\n");
        return NR_FATAL;
    }
    session = static_cast<int>(value);
    return NR_OK;
}

// Builds the request in two steps: the fixed headers through snprintf, then the encoded
// credentials. The Authorization header stands last so that the credentials can be appended
// straight to the text.
int NanoNTRIP::sendRTPSetupMessage(int cseq, int clientPort) {
    const bool proxy = !m_param.proxyhost.empty();
    const bool credentials = !m_param.username.empty() || !m_param.password.empty();
    char text[kSetupLimit];
    const int n = std::snprintf(
        text, sizeof text,
        "SETUP rtsp://%s%s%s/%s RTSP/1.0\r\nCSeq: %d\r\nNtrip-Version: Ntrip/2.0\r\nNtrip-Component: "
        "Ntripclient\r\nUser-Agent: %s/%s\r\n%s%s%sTransport: RTP/GNSS;unicast;client_port=%u%s",
        m_param.server.c_str(), proxy ? ":" : "", proxy ? std::to_string(m_param.port).c_str() : "",
        m_param.mountpoint.c_str(), cseq, kUserAgent, kRevision, "", "", "",
        static_cast<unsigned>(clientPort), credentials ? "\r\nAuthorization: Basic " : "");
    // snprintf returns the length the full text would have had, so a value at or above the limit
    // means that the text was truncated.
    if (n < 0 || n >= kSetupLimit) {
        writeLine(stderr, "Requested data too long\n");
        return NR_FATAL;
    }
    std::string request(text, static_cast<size_t>(n));
    // For n = 300 the room is 696, so at most 695 encoded characters pass: 995 bytes, and 999 with
    // the closing line ends.
    const int room = kCredentialsLimit - n;
    char encoded[kCredentialsLimit];
    const int length = encode(encoded, room, m_param.username.c_str(), m_param.password.c_str());
    if (length >= room) {
        writeLine(stderr, "Username/password data too long\n");
        return NR_FATAL;
    }
    request.append(encoded, static_cast<size_t>(length));
    request += "\r\n\r\n";
    if (!sendAll(request.data(), request.size())) {
        writeLine(stderr, "send error\n");
        return NR_ERROR;
    }
    return NR_OK;
}

// A stop request is kept apart from a timeout and from a connection error, so the caller can tell
// a wanted end from a failure. The values are parsed only after the status line has been accepted.
int NanoNTRIP::recvRTPSetupResponse(int& serverPort, int& session) {
    int64_t n = 0;
    const RecvStatus status = recvPoll(m_buffer, kReplySize, m_timing.receiveWaitMs, true, n);
    if (status == RecvStatus::Stopped) return NR_STOP;
    if (status != RecvStatus::Data) {
        writeLine(stderr, "recv error\n");
        return status == RecvStatus::Timeout ? NR_RX_TIMEOUT : NR_ERROR;
    }
    const int length = static_cast<int>(n);
    if (!rtpResponseCheck(m_buffer, length)) {
        writeLine(stderr,
                  printable(m_buffer, length) + "\nNTRIP::Could not setup initial control connection\n");
        return NR_ERROR;
    }
    return parseRTPSetupResponse(m_buffer, length, serverPort, session);
}

// Sends a bare RTP header with sequence and timestamp 0 and the session number as SSRC. It needs
// the server port from the SETUP reply. A failed send is only a warning and the result is still 0,
// so the session goes on to PLAY.
int NanoNTRIP::sendRTPInitalUDPPacket(int serverPort, int session) {
    GNSS_ASSERT(m_datagram != nullptr, "sockudp!=INVALID_SOCKET");
    writeLine(stdout, "NTRIP::Sending initial UDP packet\n");
    unsigned char header[RTP_HEADER_SIZE];
    buildUdpHeader(header, 0, 0, static_cast<unsigned>(session), PT_DATA);
    if (sendDatagramTo(header, sizeof header, static_cast<uint16_t>(serverPort)) < RTP_HEADER_SIZE) {
        writeLine(stderr, "NTRIP::WARNING: could not send initial UDP packet\n");
    }
    return 0;
}

// Shared by PLAY, GET_PARAMETER and TEARDOWN. It does not wait for a reply; reading one is left to
// the caller.
int NanoNTRIP::sendRTPMessage(const char* method, int cseq, int session) {
    const bool proxy = !m_param.proxyhost.empty();
    char text[kRequestLimit];
    const int n = std::snprintf(
        text, sizeof text, "%s rtsp://%s%s%s/%s RTSP/1.0\r\nCSeq: %d\r\nSession: %u\r\n\r\n", method,
        m_param.server.c_str(), proxy ? ":" : "", proxy ? std::to_string(m_param.port).c_str() : "",
        m_param.mountpoint.c_str(), cseq, static_cast<unsigned>(session));
    if (n < 0 || n >= kRequestLimit) {
        writeLine(stderr, "Requested data too long\n");
        return NR_FATAL;
    }
    if (!sendAll(text, static_cast<size_t>(n))) {
        writeLine(stderr, "send error\n");
        return NR_ERROR;
    }
    return NR_OK;
}

// Returns 0 or 1 rather than an NR_ code; rtpSession turns the 1 into NR_ERROR.
int NanoNTRIP::recvRTPResponse() {
    int64_t n = 0;
    const RecvStatus status = recvPoll(m_buffer, kReplySize, m_timing.receiveWaitMs, true, n);
    // A missing and a refused reply are one failure, said the same way.
    if (status != RecvStatus::Data || !(n > 17 && rtpResponseCheck(m_buffer, static_cast<int>(n)))) {
        writeLine(stderr, "Could not start data stream\n");
        return 1;
    }
    return 0;
}

// The mountpoint is checked before a socket is opened. The UDP port is opened ahead of the control
// connection because SETUP has to announce its number to the caster.
int NanoNTRIP::processRTP() {
    if (m_param.mountpoint.empty() || m_param.mountpoint[0] == '%') return NR_FATAL;

    uint16_t localPort = 0;
    switch (openDatagram(m_param.udpport, localPort)) {
        case DatagramOpen::Ok:
            break;
        case DatagramOpen::Socket:
            writeLine(stderr, "NanoNTRIP::socket open error\n");
            return NR_ERROR;
        case DatagramOpen::Bind:
            writeLine(stderr, "NanoNTRIP::bind open error\n");
            return NR_ERROR;
        case DatagramOpen::Local:
            writeLine(stderr, "NanoNTRIP::local access failed\n");
            return NR_ERROR;
    }
    // The control connection, bounded in time like every connect of the client.
    if (nonBlockingConnect() != NR_OK || !datagramTarget(m_targetPort)) {
        writeLine(stderr, "NanoNTRIP::connect open error\n");
        closeDatagram();
        return NR_ERROR;
    }
    const int result = rtpSession(localPort);
    closeDatagram();
    return result;
}

// Runs SETUP, the optional first UDP packet and PLAY in that order, since the later steps need the
// port and session number from the SETUP reply. It then loops over the packets until silence, a
// stop request or an error ends it.
int NanoNTRIP::rtpSession(uint16_t localPort) {
    int result = sendRTPSetupMessage(1, localPort);
    if (result > NR_OK) return result;
    int serverPort = 0;
    int session = 0;
    result = recvRTPSetupResponse(serverPort, session);
    if (result != NR_OK) return result;
    if (m_param.initudp) sendRTPInitalUDPPacket(serverPort, session);
    result = sendRTPMessage("PLAY", 2, session);
    if (result > NR_OK) return result;
    if (recvRTPResponse() != 0) {
        // The session never started: a failure, whether or not the TEARDOWN went out.
        sendRTPMessage("TEARDOWN", 3, session);
        return NR_ERROR;
    }
    if (!datagramNonblocking()) {
        writeLine(stdout, "Couldn't set nonblocking mode\n");
        return NR_ERROR;
    }

    // SETUP and PLAY used 1 and 2. Each keep-alive takes the next number and TEARDOWN the one
    // after: with two keep-alives sent as 3 and 4, TEARDOWN is 5.
    int cseq = 3;
    PacketOrder order;
    int64_t keepAliveS = 0;
    // The silence is counted from here, so a session that never delivers a packet ends as well.
    int64_t lastDataMs = m_clock.nowMs();
    int emptyPolls = 0;
    result = NR_OK;  // a failure of the session, reported after the TEARDOWN
    const uint32_t ssrc = static_cast<uint32_t>(session);
    for (;;) {
        if (m_packetLines.pending()) m_packetLines.flush();
        // Judged before every wait: packets refused or without corrections do not hold the session.
        if (datagramSilence(lastDataMs, emptyPolls)) {
            result = NR_RX_TIMEOUT;
            break;
        }
        int64_t n = 0;
        // The wait is bounded, so the keep-alive and the control connection get their turn even
        // when no packet arrives.
        const RecvStatus status = recvDatagram(m_buffer, kDatagramSize, m_timing.datagramWaitMs, false, n);
        if (status == RecvStatus::Error) {
            writeLine(stderr, "Select problem.\n");
            result = NR_ERROR;
            break;
        }
        // Leaves with result still NR_OK, so the outcome of the TEARDOWN becomes the return value.
        if (stopRequested()) break;
        if (status == RecvStatus::Data) {
            const auto* packet = reinterpret_cast<unsigned char*>(m_buffer);
            // At least one byte must follow the header, which makes reading payload[0] below
            // valid. 0x80 means RTP version 2 without padding, extension or contributing sources,
            // so the payload starts right after the fixed header.
            if (n <= RTP_HEADER_SIZE || packet[0] != 0x80 || packet[1] != PT_DATA) {
                m_packetLines.say("Illegal UDP header", std::cerr, "Illegal UDP header\n");
                continue;
            }
            // Must be read before rtpPacket, which sets order.started when it accepts the packet.
            const bool first = !order.started;
            switch (rtpPacket(order, be16(packet + 2), be32(packet + 4), be32(packet + 8) == ssrc)) {
                case PacketVerdict::Report:
                    m_packetLines.say("Illegal UDP data received", std::cerr, "Illegal UDP data received\n");
                    continue;
                case PacketVerdict::Drop:
                    break;
                case PacketVerdict::Accept: {
                    unsigned char* payload = reinterpret_cast<unsigned char*>(m_buffer) + RTP_HEADER_SIZE;
                    const uint64_t correctionsBefore = m_attempt.corrections;
                    // 0xD3 is the preamble byte of an RTCM 3 frame; the last argument tells output
                    // whether the payload begins with something else.
                    output(payload, static_cast<int>(n) - RTP_HEADER_SIZE, true, payload[0] != 0xD3);
                    // Starts the keep-alive interval at the first accepted packet. Left at 0, the
                    // difference below would be the whole clock reading and could trigger a
                    // keep-alive at once.
                    if (first) keepAliveS = m_clock.nowMs() / 1000;
                    if (m_attempt.corrections != correctionsBefore) {  // life is corrections, not any packet
                        lastDataMs = m_clock.nowMs();
                        emptyPolls = 0;
                        m_attempt.framelessPolls = 0;
                    }
                    break;
                }
            }
        }
        // Compares whole seconds and needs more than 15: with a start at 100, the request goes out
        // once the clock reads 116.
        if (order.started && m_clock.nowMs() / 1000 - keepAliveS > kKeepAliveS) {
            if (sendRTPMessage("GET_PARAMETER", cseq++, session) > NR_OK) {
                result = NR_ERROR;
                break;
            }
            keepAliveS = m_clock.nowMs() / 1000;
        }
        // The caster writes on the control connection only to answer a keep-alive; read it when
        // something is there, and end the session only when the connection failed or closed.
        if (controlReadable()) {
            int64_t got = 0;
            // The bytes are read to empty the connection and are not examined. Reusing m_buffer is
            // possible because the packet has already been handed to output.
            if (recvPoll(m_buffer, kReplySize, 0, false, got) != RecvStatus::Data) {
                writeLine(stderr, "Control connection read error\n");
                result = NR_ERROR;
                break;
            }
        }
    }
    m_packetLines.flush(true);
    // Sent for every way out of the loop, even after an error. Its own result counts only when the
    // session had no failure, so it cannot hide the first cause.
    const int teardown = sendRTPMessage("TEARDOWN", cseq, session);
    return result != NR_OK ? result : teardown;
}
