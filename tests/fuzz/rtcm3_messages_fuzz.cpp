// libFuzzer target of the decoders of the standard RTCM 3 messages (1001-1007, 1013, 1019, MSM1-7).
// The input is a sequence of payloads, each preceded by its length as two bytes (big-endian; a
// length past the end takes the rest). Each payload is framed with its CRC and fed to one parser,
// which dispatches it by its message number; each payload also goes through the MSM4 to MSM7
// decoders of every system (in a heap block of exactly its size) and the OSR record of GPS.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "correction/crc24q.h"
#include "correction/nano_rtcm3.h"
#include "correction/rtcm3_messages.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void checkOsr(const gps_osr_t& osr) {
    check(osr.nsv >= 0 && osr.nsv <= MAXGPS);
    for (int k = 0; k < osr.nsv; ++k) check(osr.prn[k] >= 1 && osr.prn[k] <= MAXGPS);
}

void checkHeader(const msm_header_t& h) {
    check(h.nsat <= 64 && h.nsig <= 32 && h.nsat * h.nsig <= 64);
    check(h.ncell >= 0 && h.ncell <= static_cast<int>(h.nsat * h.nsig));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto parser = std::make_unique<NanoRTCM3>();
    parser->setCallback([](int type, int, void* d, void*, void*) {
        if (type == 1074 || type == 1075) checkOsr(*static_cast<gps_osr_t*>(d));
        if (type == 1004 || type == 1002) check(static_cast<_gnss_obs*>(d)->count <= MAXSAT);
        return true;
    });
    static constexpr int kSystems[7] = {1, 2, 4, 8, 16, 32, 64};
    size_t at = 0;
    while (at < size) {
        size_t len = size - at;
        if (len >= 2) {
            const size_t announced = (size_t{data[at]} << 8) | data[at + 1];
            at += 2;
            len = announced < size - at ? announced : size - at;
        }
        if (len > 1023) len = 1023;
        std::vector<uint8_t> frame = {0xD3, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len & 0xFF)};
        frame.insert(frame.end(), data + at, data + at + len);
        const uint32_t crc = crc24q(frame.data(), frame.size());
        frame.push_back(static_cast<uint8_t>(crc >> 16));
        frame.push_back(static_cast<uint8_t>(crc >> 8));
        frame.push_back(static_cast<uint8_t>(crc));
        const int result = parser->process(frame.data(), frame.size());
        check(result >= -1 && result <= 4);

        auto payload = std::make_unique<uint8_t[]>(len == 0 ? 1 : len);
        if (len > 0) std::memcpy(payload.get(), data + at, len);
        for (int system : kSystems) {
            auto m4 = std::make_unique<msm_msg4_t>();
            auto m5 = std::make_unique<msm_msg5_t>();
            gps_osr_t osr;
            if (decodeMSM4(system, payload.get(), len, m4.get()) == 0) {
                checkHeader(m4->header);
                msm2osr(*m4, osr);
                checkOsr(osr);
            }
            if (decodeMSM5(system, payload.get(), len, m5.get()) == 0) {
                checkHeader(m5->header);
                msm2osr(*m5, osr);
                checkOsr(osr);
            }
            if (decodeMSM6(system, payload.get(), len, m4.get()) == 0) checkHeader(m4->header);
            if (decodeMSM7(system, payload.get(), len, m5.get()) == 0) checkHeader(m5->header);
        }
        at += len;
    }
    const gnss_ephemeris_list_t& eph = parser->ephemeris();
    check(eph.count >= 0 && eph.count <= MAXSAT);
    for (int k = 0; k < eph.count; ++k) check(eph.data[k].PRN >= 1 && eph.data[k].PRN <= MAXSAT);
    return 0;
}
