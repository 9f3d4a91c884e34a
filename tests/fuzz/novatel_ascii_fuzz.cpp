// libFuzzer target of the NovAtel ASCII driver's line decoder. The first byte chooses the mode: bit 0
// set gives every "#" line a valid CRC (so that every decoder sees arbitrary data fields), bit 1
// attaches the NMEA parser for "$" lines, bits 2-6 are the epoch mask. The rest is cut into lines at
// LF and each line goes through process(line, length).
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_input_file.h"
#include "receiver/novatel.h"
#include "receiver/novatel_ascii.h"

using corvane_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    NovatelAscii rx(nullptr, "");
    rx.m_logFlags = (data[0] >> 2) & 31;
    if (data[0] & 2) rx.createNMEAParser();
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
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    size_t start = 0;
    while (start < input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        std::string line = input.substr(start, end - start + (end < input.size() ? 1 : 0));
        start = end + 1;
        if ((data[0] & 1) && !line.empty() && line[0] == '#') {
            const size_t star = line.find('*');
            if (star != std::string::npos) {
                const uint32_t crc =
                    Novatel::crc32(reinterpret_cast<const uint8_t*>(line.data() + 1), star - 1);
                char digits[9];
                std::snprintf(digits, sizeof digits, "%08x", crc);
                line = line.substr(0, star + 1) + digits + "\r\n";
            }
        }
        rx.process(line.data(), line.size());
    }
    return 0;
}
