// libFuzzer target of the NTRIP client's datagram data loops: an arbitrary run of data packets
// (sequence number, timestamp, session or not) judged as the RTSP/RTP and the UDP loops judge them,
// and the reply-header fields of their HTTP replies.
#include <cstdint>
#include <cstring>
#include <string>

#include "correction/ntrip_client.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// One packet record of the input: 2 bytes sequence number, 4 bytes timestamp, 1 byte whose low bit
// says whether the packet belongs to the session.
constexpr size_t kRecord = 7;

void judge(const uint8_t* data, size_t n, bool udp) {
    NanoNTRIP::PacketOrder order;
    for (size_t i = 0; i + kRecord <= n; i += kRecord) {
        const auto sequence = static_cast<uint16_t>((data[i] << 8) | data[i + 1]);
        uint32_t timestamp = 0;
        for (int k = 0; k < 4; ++k) timestamp = (timestamp << 8) | data[i + 2 + k];
        const bool ours = (data[i + 6] & 1) != 0;
        const NanoNTRIP::PacketOrder before = order;
        const NanoNTRIP::PacketVerdict v = udp ? NanoNTRIP::udpPacket(order, sequence, timestamp, ours)
                                               : NanoNTRIP::rtpPacket(order, sequence, timestamp, ours);
        if (v == NanoNTRIP::PacketVerdict::Accept) {
            // only the session's packets, each strictly after the last accepted one (modulo 2^16)
            check(ours && order.started && order.lastSequence == sequence &&
                  order.lastTimestamp == timestamp);
            if (before.started) {
                check(static_cast<int16_t>(static_cast<uint16_t>(sequence - before.lastSequence)) > 0);
                check(static_cast<int32_t>(timestamp - before.lastTimestamp) >= 0);
            }
        } else if (udp && !before.started && !ours) {
            // the UDP order starts just before a stranger's first packet
            check(order.started && static_cast<uint16_t>(order.lastSequence + 1) == sequence);
        } else {
            // a dropped or reported packet never moves the order
            check(order.started == before.started && order.lastSequence == before.lastSequence &&
                  order.lastTimestamp == before.lastTimestamp);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 14) return 0;
    judge(data, size, false);
    judge(data, size, true);
    // The same bytes as a reply header: a field value found never reaches past its line.
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string value;
    for (const char* name : {"Content-Type", "Transfer-Encoding", "Session", "Content-Length"}) {
        if (httpHeaderField(text.data(), static_cast<int>(text.size()), name, value)) {
            check(value.size() <= 3 * size);
            check(value.find('\n') == std::string::npos);
            httpChunkedCoding(value);
            check(httpMediaType(value).size() <= value.size());
        }
    }
    return 0;
}
