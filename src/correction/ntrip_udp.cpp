// NTRIP 2 over UDP: the RTP header of every datagram, the request datagram and its reply, the data
// loop with its keep-alive packets, and the end packet of a connection.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <random>
#include <string>

#include "correction/ntrip_client.h"

namespace {

// Runs one session from request to end packet. processUDP() draws the starting numbers at random,
// sends the request, reads the reply and stays in udpDataLoop() until a stop, silence or a failure
// ends it. The sequence, the timestamp and the time of the last keep-alive are passed by
// reference, so that keep-alives and the end packet carry on the numbering of the request.
// Received datagrams land in m_buffer, so a payload is valid until the next receive. init() has to
// run before, because the target address and port come from it.
const char kUserAgent[] = "NTRIP OrvaClient";
const char kRevision[] = "$Revision: 1.0 $";
constexpr int kRequestLimit = 1474;      // request text with its terminating zero
// Credentials must stay below what is left of this, so header, text and credentials reach 1521
// bytes at most and the closing blank line brings the packet to 1525.
constexpr int kCredentialsLimit = 1522;  // header, request text and credentials
constexpr int kReplySize = 1525;         // bytes read of the reply datagram
constexpr int kDatagramSize = 1526;      // bytes read of one later datagram
constexpr int64_t kStopSliceMs = 50;     // longest receive wait between two looks at the run flag
constexpr int64_t kKeepAliveS = 15;      // seconds between two keep-alives
constexpr uint32_t kTicksPerSecond = 8000;

void writeLine(std::FILE* stream, const std::string& text) {
    std::fputs(text.c_str(), stream);
    std::fflush(stream);
}

uint16_t be16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t be32(const unsigned char* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Sequence numbers and timestamps wrap; the comparisons take the difference in the field's width.
bool sequenceAfter(uint16_t a, uint16_t b) { return static_cast<int16_t>(static_cast<uint16_t>(a - b)) > 0; }
// A timestamp of 0xFFFFFFF0 is before 0x10, as the difference 0xFFFFFFE0 reads as -32.
bool timestampBefore(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

bool startsWith(const char* data, int length, const char* text) {
    const int n = static_cast<int>(std::strlen(text));
    return length >= n && std::memcmp(data, text, static_cast<size_t>(n)) == 0;
}

}  // namespace

// out needs 12 bytes. The fields are big-endian, and the conversion to unsigned keeps the low
// bits, so a sequence of 65536 is sent as 0.
void NanoNTRIP::buildUdpHeader(unsigned char* out, int sequence, int timestamp, unsigned ssrc,
                               unsigned char payloadType) {
    const auto seq = static_cast<uint16_t>(sequence);
    const auto ts = static_cast<uint32_t>(timestamp);
    out[0] = 0x80;
    out[1] = payloadType;
    out[2] = static_cast<unsigned char>(seq >> 8);
    out[3] = static_cast<unsigned char>(seq);
    out[4] = static_cast<unsigned char>(ts >> 24);
    out[5] = static_cast<unsigned char>(ts >> 16);
    out[6] = static_cast<unsigned char>(ts >> 8);
    out[7] = static_cast<unsigned char>(ts);
    out[8] = static_cast<unsigned char>(ssrc >> 24);
    out[9] = static_cast<unsigned char>(ssrc >> 16);
    out[10] = static_cast<unsigned char>(ssrc >> 8);
    out[11] = static_cast<unsigned char>(ssrc);
}

// The status line is 17 bytes long, so behind a 12-byte header at least one more byte is needed to
// reach 30. The match is exact: another reason phrase than OK fails even with code 200.
bool NanoNTRIP::udpResponseCheck(const char* text, int length) {
    if (length < 30) return false;
    const char* reply = text + RTP_HEADER_SIZE;
    const int n = length - RTP_HEADER_SIZE;
    return startsWith(reply, n, "HTTP/1.1 200 OK\r\n") || startsWith(reply, n, "HTTP/1.0 200 OK\r\n");
}

// session is written when a data reply has a Session field and otherwise keeps the caller's value,
// the ssrc of the request. expected stays -1 when no length is given. A refused reply or one of
// another type gives NR_ERROR, an unreadable number NR_FATAL.
int NanoNTRIP::parseUDPResponse(const char* text, int length, unsigned& session, bool& sourceTable,
                                long long& expected) {
    sourceTable = false;
    expected = -1;
    const char* reply = text + (length > RTP_HEADER_SIZE ? RTP_HEADER_SIZE : length);
    const int n = length > RTP_HEADER_SIZE ? length - RTP_HEADER_SIZE : 0;
    if (!udpResponseCheck(text, length)) {
        writeLine(stderr, "NTRIP::Could not get the requested data: \n" + printable(reply, n) + "\n");
        return NR_ERROR;
    }
    int position = 0;
    long long value = 0;
    int next = 0;
    // Header fields are read as HTTP defines them: names in any letter case, optional whitespace.
    std::string type;
    httpHeaderField(reply, n, "Content-Type", type);
    type = httpMediaType(type);
    std::string field;
    // The number has to fill the whole field: for "12a" reading stops at 2, the size is 3, and the
    // field is refused.
    const auto number = [&](long long limit) {
        const int size = static_cast<int>(field.size());
        return readDecimal(field.data(), size, 0, limit, value, next) && next == size;
    };
    if (type == "gnss/data") {
        if (!httpHeaderField(reply, n, "Session", field)) return NR_OK;
        if (!number(UINT32_MAX)) {
            writeLine(stdout, "NTRIP::Could not extract session number\n");
            return NR_FATAL;
        }
        session = static_cast<unsigned>(value);
        return NR_OK;
    }
    if (type == "gnss/sourcetable") {
        sourceTable = true;
        const int offset = contain(reply, n, "\r\n\r\n", &position) ? position + 3 : 0;
        if (!httpHeaderField(reply, n, "Content-Length", field)) return NR_OK;
        if (!number(INT_MAX)) {
            writeLine(stderr, "NTRIP::Could not extract content length\n");
            return NR_FATAL;
        }
        // recvUDPResponse() counts from the start of the HTTP header, so the header's share is
        // added to the body length.
        expected = offset + value;
        return NR_OK;
    }
    writeLine(stderr, "No 'Content-Type: gnss/data' or 'Content-Type: gnss/sourcetable' found\n");
    return NR_ERROR;
}

int NanoNTRIP::sendUDPMessage(unsigned ssrc, int timestamp, int sequence) {
    const bool credentials = !m_param.username.empty() || !m_param.password.empty();
    unsigned char header[RTP_HEADER_SIZE];
    buildUdpHeader(header, sequence, timestamp, ssrc, PT_REQUEST);
    char text[kRequestLimit];
    // snprintf returns the length the text would need, so 1474 or more means it was cut. With
    // credentials, the Authorization line is left open at its end for their encoded form.
    const int n = std::snprintf(
        text, sizeof text,
        "GET /%s HTTP/1.1\r\nHost: %s\r\nNtrip-Version: Ntrip/2.0\r\nUser-Agent: %s/%s\r\n%s%s%sConnection: "
        "close%s",
        m_param.mountpoint.c_str(), m_param.server.c_str(), kUserAgent, kRevision, "", "", "",
        credentials ? "\r\nAuthorization: Basic " : "");
    if (n < 0 || n >= kRequestLimit) {
        writeLine(stderr, "Requested data too long\n");
        return NR_FATAL;
    }
    std::string packet(reinterpret_cast<const char*>(header), sizeof header);
    packet.append(text, static_cast<size_t>(n));
    const int room = kCredentialsLimit - static_cast<int>(packet.size());
    char encoded[kCredentialsLimit];
    const int length = encode(encoded, room, m_param.username.c_str(), m_param.password.c_str());
    if (length >= room) {
        writeLine(stderr, "NTRIP::Username/password data too long\n");
        return NR_FATAL;
    }
    packet.append(encoded, static_cast<size_t>(length));
    packet += "\r\n\r\n";

    uint16_t localPort = 0;
    // openDatagram() makes a new socket without a target, so the target has to be set after it and
    // before the send.
    if (openDatagram(m_param.udpport, localPort) != DatagramOpen::Ok) {
        writeLine(stderr, "NTRIP::bind() error\n");
        return NR_ERROR;
    }
    if (!datagramTarget(m_targetPort)) {
        writeLine(stderr, "NTRIP::connect() error\n");
        return NR_ERROR;
    }
    if (sendDatagram(reinterpret_cast<const unsigned char*>(packet.data()), packet.size()) !=
        static_cast<int64_t>(packet.size())) {
        writeLine(stderr, "NTRIP::Couldn't send UDP packet\n");
        return NR_FATAL;
    }
    return NR_OK;
}

// A data reply is done after one datagram. A source table with a length goes on: its datagrams are
// handed to the data callback as they come, without the RTP header but with the HTTP header of the
// reply.
int NanoNTRIP::recvUDPResponse(unsigned& session) {
    int64_t n = 0;
    if (recvDatagram(m_buffer, kReplySize, m_timing.receiveWaitMs, true, n) != RecvStatus::Data)
        return NR_ERROR;
    m_buffer[n] = '\0';
    bool sourceTable = false;
    long long expected = -1;
    const int result = parseUDPResponse(m_buffer, static_cast<int>(n), session, sourceTable, expected);
    if (result != NR_OK || !sourceTable || expected < 0) return result;
    long long total = 0;
    const int64_t deadlineMs = m_clock.nowMs() + m_timing.sourceTableLimitMs;
    for (;;) {
        auto* text = reinterpret_cast<unsigned char*>(m_buffer) + RTP_HEADER_SIZE;
        const int length = static_cast<int>(n) - RTP_HEADER_SIZE;
        int bounded = NR_OK;
        // Checked before the callback, so the datagram that breaks a bound is not delivered. The
        // deadline is set once for the whole table, not for one datagram.
        if (!sourceTableWithinBounds(static_cast<uint64_t>(total + length), deadlineMs, bounded))
            return bounded;
        if (m_param.verbose) {
            std::fwrite(text, 1, static_cast<size_t>(length), stdout);
            std::fflush(stdout);
        }
        if (m_dataCallback) m_dataCallback(text, length, false, false, m_userData);
        total += length;
        if (total >= expected) return NR_OK;
        // The next datagram, waited for in short slices so that a stop request is seen at once.
        RecvStatus status = RecvStatus::Timeout;
        for (int64_t waited = 0; waited < m_timing.receiveWaitMs; waited += kStopSliceMs) {
            if (sourceTableStopped()) return NR_OK;
            const int64_t slice = std::min(kStopSliceMs, m_timing.receiveWaitMs - waited);
            status = recvDatagram(m_buffer, kDatagramSize, slice, true, n);
            if (status != RecvStatus::Timeout) break;
        }
        if (sourceTableStopped()) return NR_OK;
        // Silence, a receive error or a datagram without payload ends the table with NR_OK; what
        // came so far has already been delivered.
        if (status != RecvStatus::Data || n <= RTP_HEADER_SIZE) return NR_OK;
    }
}

// order holds the sequence and timestamp that later packets are measured against. Report is for
// packets of another session or an older time, Drop for repeated or late ones, and neither moves a
// reference that is already set. Gaps are accepted: 13 may follow 10, after which 11 and 12 with
// the same timestamp are dropped.
NanoNTRIP::PacketVerdict NanoNTRIP::udpPacket(PacketOrder& order, uint16_t sequence, uint32_t timestamp,
                                              bool ours) {
    if (!order.started && !ours) {
        // The reference is set one below this packet: a foreign sequence of 100 gives 99, so our
        // own packet 100 with that timestamp is still accepted.
        order.lastSequence = static_cast<uint16_t>(sequence - 1);
        order.lastTimestamp = timestamp - 1;
        order.started = true;
        return PacketVerdict::Report;
    }
    if (order.started) {
        if (!ours || timestampBefore(timestamp, order.lastTimestamp)) return PacketVerdict::Report;
        if (!sequenceAfter(sequence, order.lastSequence)) return PacketVerdict::Drop;
    }
    order.started = true;
    order.lastSequence = sequence;
    order.lastTimestamp = timestamp;
    return PacketVerdict::Accept;
}

// Silence gives NR_RX_TIMEOUT, a stop NR_OK, an end packet or a receive error NR_ERROR, and a
// failed keep-alive NR_FATAL. The stop request is looked at after the wait, so a datagram that
// came in with it is not handled.
int NanoNTRIP::udpDataLoop(unsigned session, uint16_t& sequence, uint32_t& timestamp, int64_t& keepAliveS) {
    PacketOrder order;
    int64_t lastDataMs = m_clock.nowMs();
    int emptyPolls = 0;
    for (;;) {
        if (m_packetLines.pending()) m_packetLines.flush();
        // Judged before every wait: packets refused or without corrections do not hold the session.
        if (datagramSilence(lastDataMs, emptyPolls)) return NR_RX_TIMEOUT;
        int64_t n = 0;
        const RecvStatus status = recvDatagram(m_buffer, kDatagramSize, m_timing.datagramWaitMs, true, n);
        if (status == RecvStatus::Error) {
            writeLine(stderr, "Select problem\n");
            return NR_ERROR;
        }
        if (stopRequested()) return NR_OK;
        if (status == RecvStatus::Data) {
            const auto* packet = reinterpret_cast<unsigned char*>(m_buffer);
            // The length is tested first, since the header bytes are read next.
            if (n < RTP_HEADER_SIZE || packet[0] != 0x80 || packet[1] < PT_DATA || packet[1] > PT_END) {
                m_packetLines.say("NTRIP::Illergal UDP header", std::cerr, "NTRIP::Illergal UDP header\n");
                continue;
            }
            const PacketVerdict verdict =
                udpPacket(order, be16(packet + 2), be32(packet + 4), be32(packet + 8) == session);
            if (verdict == PacketVerdict::Report) {
                m_packetLines.say("NTRIP::Illegal UDP data received", std::cerr,
                                  "NTRIP::Illegal UDP data received\n");
                continue;
            }
            if (verdict == PacketVerdict::Accept) {
                if (packet[1] == PT_END) {
                    writeLine(stderr, "NTRIP::Connection closed\n");
                    return NR_ERROR;
                }
                const uint64_t correctionsBefore = m_attempt.corrections;
                if (packet[1] == PT_DATA && n > RTP_HEADER_SIZE) {
                    unsigned char* payload = reinterpret_cast<unsigned char*>(m_buffer) + RTP_HEADER_SIZE;
                    // 0xD3 is the first byte of an RTCM 3 frame; the last argument is true for a
                    // payload that begins otherwise. Reading payload[0] relies on the length test
                    // above.
                    output(payload, static_cast<int>(n) - RTP_HEADER_SIZE, true, payload[0] != 0xD3);
                }
                if (m_attempt.corrections != correctionsBefore) {  // life is corrections, not any packet
                    lastDataMs = m_clock.nowMs();
                    emptyPolls = 0;
                    m_attempt.framelessPolls = 0;
                }
            }
        }
        const int64_t now = m_clock.nowMs() / 1000;
        // The interval has to be exceeded: after a keep-alive at second 100 none goes at 115, and
        // one at 116 moves the timestamp on by 16 * 8000 = 128000.
        if (now - keepAliveS > kKeepAliveS) {
            timestamp += static_cast<uint32_t>(now - keepAliveS) * kTicksPerSecond;
            unsigned char header[RTP_HEADER_SIZE];
            buildUdpHeader(header, sequence++, static_cast<int>(timestamp), session, PT_DATA);
            keepAliveS = now;
            if (sendDatagram(header, sizeof header) < RTP_HEADER_SIZE) {
                writeLine(stderr, "NTRIP::send() error\n");
                return NR_FATAL;
            }
        }
    }
}

// If the request can't be sent, the function returns without an end packet; after a failed reply
// or a broken data loop the end packet still goes out.
int NanoNTRIP::processUDP() {
    std::random_device seed;
    std::mt19937 draw(seed());
    const unsigned ssrc = draw();
    uint32_t timestamp = draw();
    uint16_t sequence = static_cast<uint16_t>(draw());
    int result = sendUDPMessage(ssrc, static_cast<int>(timestamp), sequence);
    if (result > NR_OK) return result;
    ++sequence;
    int64_t keepAliveS = m_clock.nowMs() / 1000;
    // Our own number identifies the session until the reply names another, which keep-alives and
    // the end packet then carry.
    unsigned session = ssrc;
    result = recvUDPResponse(session);
    if (result == NR_OK) result = udpDataLoop(session, sequence, timestamp, keepAliveS);
    m_packetLines.flush(true);
    // The end packet tells the caster the connection is over; whether it arrives is not checked.
    timestamp += static_cast<uint32_t>(m_clock.nowMs() / 1000 - keepAliveS) * kTicksPerSecond;
    unsigned char header[RTP_HEADER_SIZE];
    // sequence follows the last packet sent: request 500 and one keep-alive 501 give 502 here.
    buildUdpHeader(header, sequence++, static_cast<int>(timestamp), session, PT_END);
    sendDatagram(header, sizeof header);
    return result;
}
