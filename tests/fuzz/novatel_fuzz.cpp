// libFuzzer target of the NovAtel binary driver. The first byte chooses the mode and the epoch mask:
// bit 0 clear feeds the rest byte by byte through the reply echo and the framer (sync search, NMEA
// mode, CRC check);
// bit 0 set builds one frame with a valid CRC from the rest (bytes 1-2 message ID, byte 3 message type,
// then the body), so that every decoder sees arbitrary bodies. Bits 1-5 are the epoch mask.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_input_file.h"
#include "receiver/novatel.h"

using corvane_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Novatel rx(nullptr, "");
    rx.m_logFlags = (data[0] >> 1) & 31;
    rx.m_callback = [](gnss_msg_t code, void* p, void*) {
        check(p != nullptr);
        if (code == GNSS_MSG_OBS || code == GNSS_MSG_SATPOS || code == GNSS_MSG_POS ||
            code == GNSS_MSG_EPOCH) {
            const auto& d = *static_cast<_gps_data*>(p);
            check(d.obs.count >= 0 && d.obs.count <= MAXSAT);
            check(d.svnav.count >= 0 && d.svnav.count <= MAXSAT);
            for (int i = 0; i < d.obs.count; ++i)
                check(d.obs.data[i].prn >= 1 && d.obs.data[i].prn <= MAXSAT);
            for (int i = 0; i < d.svnav.count; ++i)
                check(d.svnav.data[i].sat >= 0 && d.svnav.data[i].sat < MAXSAT);
        }
        if (code == GNSS_MSG_EPH) {
            const auto& e = *static_cast<gnss_ephemeris_t*>(p);
            check(e.sat >= 0 && e.sat < MAXSAT && e.PRN == e.sat + 1);
        }
    };
    if ((data[0] & 1) == 0) {
        for (size_t i = 1; i < size; ++i) {
            unsigned char b = data[i];
            rx.printResponseError(static_cast<char>(b), false);  // the reply echo of the one-byte step
            rx.process(&b, 1);
        }
        return 0;
    }
    if (size < 4) return 0;
    const size_t bodyLength = std::min<size_t>(size - 4, 0xFFFF);
    std::string frame(28, '\0');
    frame[0] = static_cast<char>(0xAA);
    frame[1] = 0x44;
    frame[2] = 0x12;
    frame[3] = 28;
    frame[4] = static_cast<char>(data[1]);
    frame[5] = static_cast<char>(data[2]);
    frame[6] = static_cast<char>(data[3]);
    const auto len = static_cast<uint16_t>(bodyLength);
    std::memcpy(&frame[8], &len, 2);
    const uint16_t week = 2300;
    const uint32_t ms = 345600000;
    std::memcpy(&frame[14], &week, 2);
    std::memcpy(&frame[16], &ms, 4);
    frame.append(reinterpret_cast<const char*>(data + 4), bodyLength);
    const uint32_t crc = Novatel::crc32(reinterpret_cast<const uint8_t*>(frame.data()), frame.size());
    frame.append(reinterpret_cast<const char*>(&crc), 4);
    rx.process(reinterpret_cast<unsigned char*>(frame.data()), static_cast<unsigned>(frame.size()));
    return 0;
}
