// libFuzzer target of the NTRIP client's datagram transports: an arbitrary RTSP SETUP reply and an
// arbitrary NTRIP 2 UDP reply datagram (RTP header included), read as the client reads them.
#include <cstdint>
#include <cstring>
#include <string>

#include "correction/ntrip_client.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1526) return 0;  // the largest datagram the client reads
    const std::string text(reinterpret_cast<const char*>(data), size);  // zero-terminated behind the data
    const int n = static_cast<int>(size);

    int port = -1;
    int session = -1;
    if (NanoNTRIP::parseRTPSetupResponse(text.c_str(), n, port, session) == NanoNTRIP::NR_OK) {
        check(port >= 0 && port <= 65535 && session >= 0);
    }
    NanoNTRIP::rtpResponseCheck(text.c_str(), n);

    unsigned ssrc = 0;
    bool table = false;
    long long expected = 0;
    const int result = NanoNTRIP::parseUDPResponse(text.c_str(), n, ssrc, table, expected);
    check(result == NanoNTRIP::NR_OK || result == NanoNTRIP::NR_ERROR || result == NanoNTRIP::NR_FATAL);
    check(!NanoNTRIP::udpResponseCheck(text.c_str(), n) || n >= 30);
    if (result == NanoNTRIP::NR_OK && table) check(expected >= -1 && expected <= 2147483647LL + n);
    return 0;
}
