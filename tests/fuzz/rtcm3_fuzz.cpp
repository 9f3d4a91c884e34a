// libFuzzer target of the RTCM 3 parser fed arbitrary bytes: once in one push and once byte by byte
// into a second parser; both must find the same frames, and the TRIVE record must stay consistent.
#include <cstdint>
#include <memory>

#include "correction/nano_rtcm3.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void checkState(const NanoRTCM3& p) {
    const _trive_data& t = p.trive();
    check((t.received & ~0x1FFu) == 0);
    check((p.learnedMask() & ~0x1FFu) == 0);
    check(t.ssr.count >= 0 && t.ssr.count <= 32);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto whole = std::make_unique<NanoRTCM3>();
    auto single = std::make_unique<NanoRTCM3>();
    int events = 0;
    auto count = [&events](int type, int, void* payload, void* extra, void*) {
        ++events;
        if (type == 4055 || type == 4060) {
            check(payload != nullptr && extra != nullptr);
            const int status = *static_cast<int*>(extra);
            check(status == TRIVE_EPOCH_COMPLETE || status == TRIVE_EPOCH_INCOMPLETE);
        }
        return true;
    };
    whole->setCallback(count);
    single->setCallback(count);
    const int r = whole->process(data, size);
    check(r >= RTCM3_ERROR && r <= RTCM3_TRIVE && r != 3);
    for (size_t i = 0; i < size; ++i) {
        const int b = single->process(data[i]);
        check(b >= RTCM3_ERROR && b <= RTCM3_TRIVE && b != 3);
    }
    check(whole->goodFrames() == single->goodFrames());
    check(whole->crcErrors() == single->crcErrors());
    check(whole->learnedMask() == single->learnedMask());
    checkState(*whole);
    checkState(*single);
    return 0;
}
