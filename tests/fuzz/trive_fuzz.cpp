// libFuzzer target of the TRIVE SSR decoder. The input is a sequence of messages, each preceded by
// its length as two bytes (big-endian; a length past the end takes the rest). Every message goes
// through parseTriveSSRHeader and, when accepted, parseTriveSSR into one record, as the RTCM 3
// parser does; each message sits in a heap block of exactly its size.
#include <cstdint>
#include <cstring>
#include <memory>

#include "gnss/trive_decoder.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void checkRecord(const _trive_data& rec) {
    check(rec.ssr.count >= 0 && rec.ssr.count <= 32);
    for (int i = 0; i < rec.ssr.count; ++i) {
        const trive_ssr_t& s = rec.ssr.data[i];
        check(s.PRN >= 1 && s.PRN <= 32 && s.sat == s.PRN - 1);
        check(s.nbias >= 0 && s.nbias <= TRIVE_MAXBIAS);
        check(s.nstec >= 0 && s.nstec <= TRIVE_MAXGRID);
    }
    check(rec.nsat >= 0 && rec.nsat <= TRIVE_MAXSAT);
    check(rec.nsig >= 0 && rec.nsig <= TRIVE_MAXSIG);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto rec = std::make_unique<_trive_data>();
    auto before = std::make_unique<_trive_data>();
    size_t at = 0;
    while (at < size) {
        size_t len = size - at;
        if (len >= 2) {
            const size_t announced = (size_t{data[at]} << 8) | data[at + 1];
            at += 2;
            len = announced < size - at ? announced : size - at;
        } else {
            at += len;
            len = 0;
        }
        std::unique_ptr<uint8_t[]> msg(new uint8_t[len]);
        if (len > 0) std::memcpy(msg.get(), data + at, len);
        at += len;

        trive_header_t hdr;
        const int h = parseTriveSSRHeader(&hdr, msg.get(), len);
        check(h == 0 || h == -1);
        // the decoder is also called on messages the header parser refused: it must refuse them too
        std::memcpy(static_cast<void*>(before.get()), rec.get(), sizeof(_trive_data));
        int r = 0;
        try {
            r = parseTriveSSR(rec.get(), msg.get(), len);
        } catch (const char*) {
            check(false);  // one record of GPS satellites never needs a 65th entry
        }
        check(r >= -1 && r <= 9);
        if (h != 0) check(r <= 0);
        if (r <= 0) check(std::memcmp(before.get(), rec.get(), sizeof(_trive_data)) == 0);
        checkRecord(*rec);
    }
    return 0;
}
