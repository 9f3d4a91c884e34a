// libFuzzer target of the TRIVE epoch assembly. The input is a sequence of messages, each preceded by
// its length as two bytes (big-endian; a length past the end takes the rest), the format of the TRIVE
// decoder's corpus. Each message is framed with its CRC and pushed into one parser; every report must
// carry a consistent record.
#include <cstdint>
#include <memory>
#include <vector>

#include "correction/crc24q.h"
#include "correction/nano_rtcm3.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto parser = std::make_unique<NanoRTCM3>();
    parser->setCallback([](int type, int id, void* payload, void* extra, void*) {
        if (type != 4055 && type != 4060) return true;
        const auto* rec = static_cast<const _trive_data*>(payload);
        const int status = *static_cast<int*>(extra);
        check(status == TRIVE_EPOCH_COMPLETE || status == TRIVE_EPOCH_INCOMPLETE);
        check(static_cast<uint32_t>(id) == rec->received);
        check(rec->received != 0 && (rec->received & ~0x1FFu) == 0);
        check(rec->epoch != 0xFFFFFFFFu);
        if (status == TRIVE_EPOCH_COMPLETE)
            check((rec->received & rec->expected) == rec->expected);
        else
            check((rec->received & rec->expected) != rec->expected);
        check(rec->ssr.count >= 0 && rec->ssr.count <= 32);
        return true;
    });
    std::vector<uint8_t> frame;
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
        if (len > 1023) len = 1023;
        frame.assign({0xD3, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len & 0xFF)});
        frame.insert(frame.end(), data + at, data + at + len);
        at += len;
        const uint32_t crc = crc24q(frame.data(), frame.size());
        frame.push_back(static_cast<uint8_t>(crc >> 16));
        frame.push_back(static_cast<uint8_t>(crc >> 8));
        frame.push_back(static_cast<uint8_t>(crc));
        const int r = parser->process(frame.data(), frame.size());
        check(r >= RTCM3_ERROR && r <= RTCM3_TRIVE && r != 3);
        check((parser->trive().received & ~0x1FFu) == 0);
        check((parser->learnedMask() & ~0x1FFu) == 0);
    }
    return 0;
}
