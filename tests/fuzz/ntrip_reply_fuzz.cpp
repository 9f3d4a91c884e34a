// libFuzzer target of the NTRIP client's HTTP road: an arbitrary caster reply (status line, header,
// chunk framing, data) fed to the client as the data loop receives it. The first byte picks the mode
// and the largest block size; the rest is the reply, cut into blocks of varying size.
#include <cstdint>
#include <cstring>

#include "correction/ntrip_client.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const int kModes[] = {NanoNTRIP::PM_HTTP, NanoNTRIP::PM_NTRIP1, NanoNTRIP::PM_AUTO};
    NanoNTRIP client;
    NanoNTRIP::_ntrip_param p;
    p.server = "caster.example";
    p.mountpoint = "TRIVE";
    p.mode = kModes[data[0] % 3];
    client.setParameters(p);
    size_t delivered = 0;
    client.m_dataCallback = [&](unsigned char* block, int length, bool isData, bool, void*) {
        check(isData && length > 0 && block != nullptr);
        delivered += static_cast<size_t>(length);
    };
    const size_t largest = 1 + data[0] / 3;  // 1 to 86 bytes per block
    NanoNTRIP::_http_session session;
    size_t at = 1;
    int result = NanoNTRIP::NR_OK;
    for (size_t k = 0; at < size && result == NanoNTRIP::NR_OK; ++k) {
        int room = 0;
        char* area = client.httpReceiveArea(session, room);
        check(room > 0 && room <= NanoNTRIP::kReceiveSize);
        size_t n = 1 + (k * 7919 + data[at]) % largest;
        if (n > size - at) n = size - at;
        if (n > static_cast<size_t>(room)) n = static_cast<size_t>(room);
        std::memcpy(area, data + at, n);
        at += n;
        result = client.processHTTPBlock(session, static_cast<int>(n));
        check(result >= NanoNTRIP::NR_OK && result <= NanoNTRIP::NR_FATAL);
        check(session.headerLength >= 0 && session.headerLength <= NanoNTRIP::kHeaderCapacity);
        check(session.remaining >= 0);
    }
    if (result == NanoNTRIP::NR_OK && session.first && session.headerLength > 0) {
        client.finishHTTPHeader(session);
    }
    check(delivered + 1 <= size);  // nothing handed on that the caster did not send
    return 0;
}
