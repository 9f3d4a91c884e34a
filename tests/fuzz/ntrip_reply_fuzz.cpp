// libFuzzer target of the NTRIP client's HTTP road: an arbitrary caster reply (status line, header,
// chunk framing, data) fed to the client as the data loop receives it. The first byte picks the mode
// and the largest block size; the rest is the reply, cut into blocks of varying size, and then fed
// again as it would arrive at once: both give the same result and hand on the same bytes.
#include <cstdint>
#include <cstring>
#include <string>

#include "correction/ntrip_client.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

struct Outcome {
    int result = NanoNTRIP::NR_OK;
    std::string delivered;
};

// Plays the reply through the receive area, each block at most largest bytes (0: as much as fits),
// then the caster's close when no block ended the connection.
Outcome play(int mode, const uint8_t* data, size_t size, size_t largest) {
    NanoNTRIP client;
    NanoNTRIP::_ntrip_param p;
    p.server = "caster.example";
    p.mountpoint = "TRIVE";
    p.mode = mode;
    client.setParameters(p);
    Outcome o;
    client.m_dataCallback = [&](unsigned char* block, int length, bool isData, bool, void*) {
        check(isData && length > 0 && block != nullptr);
        o.delivered.append(reinterpret_cast<const char*>(block), static_cast<size_t>(length));
    };
    NanoNTRIP::_http_session session;
    size_t at = 0;
    for (size_t k = 0; at < size && o.result == NanoNTRIP::NR_OK; ++k) {
        int room = 0;
        char* area = client.httpReceiveArea(session, room);
        check(room > 0 && room <= NanoNTRIP::kReceiveSize);
        size_t n = largest == 0 ? size - at : 1 + (k * 7919 + data[at]) % largest;
        if (n > size - at) n = size - at;
        if (n > static_cast<size_t>(room)) n = static_cast<size_t>(room);
        std::memcpy(area, data + at, n);
        at += n;
        o.result = client.processHTTPBlock(session, static_cast<int>(n));
        check(o.result >= NanoNTRIP::NR_OK && o.result <= NanoNTRIP::NR_FATAL);
        check(session.headerLength >= 0 && session.headerLength <= NanoNTRIP::kHeaderCapacity);
        check(session.remaining >= 0);
    }
    if (o.result == NanoNTRIP::NR_OK) {
        o.result = session.first && session.headerLength > 0 ? client.finishHTTPHeader(session)
                                                             : NanoNTRIP::NR_RX_TIMEOUT;
    }
    check(o.delivered.size() <= size);  // nothing handed on that the caster did not send
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const int kModes[] = {NanoNTRIP::PM_HTTP, NanoNTRIP::PM_NTRIP1, NanoNTRIP::PM_AUTO};
    const int mode = kModes[data[0] % 3];
    const size_t largest = 1 + data[0] / 3;  // 1 to 86 bytes per block
    const Outcome cut = play(mode, data + 1, size - 1, largest);
    const Outcome whole = play(mode, data + 1, size - 1, 0);
    check(cut.result == whole.result);  // the verdict does not depend on how the reply arrives
    check(cut.delivered == whole.delivered);
    return 0;
}
