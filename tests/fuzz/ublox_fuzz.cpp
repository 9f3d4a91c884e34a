// libFuzzer target of the u-blox driver: the input is a byte stream handed to the driver in chunks
// (UBX frames, NMEA text, garbage), as a device would deliver it. The epoch's lists stay within their
// 32 slots and hold only GPS PRNs 1..32 under their own index.
#include <algorithm>
#include <cstdint>
#include <iostream>
#include <vector>

#include "fuzz_input_file.h"
#include "receiver/ublox.h"

using corvane_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The driver's messages are not what is tested here.
    std::streambuf* out = std::cout.rdbuf(nullptr);
    std::streambuf* err = std::cerr.rdbuf(nullptr);
    UBlox rx(nullptr);
    int calls = 0;
    rx.m_callback = [&calls](gnss_msg_t, void* p, void*) {
        check(p != nullptr);
        ++calls;
    };
    std::vector<unsigned char> copy(data, data + size);
    size_t at = 0;
    size_t chunk = 1;
    while (at < copy.size()) {
        const size_t n = std::min(chunk, copy.size() - at);
        rx.process(copy.data() + at, static_cast<unsigned int>(n));
        at += n;
        chunk = chunk * 3 % 1021 + 1;
    }
    const _gps_data& d = rx.data();
    check(d.obs.count >= 0 && d.obs.count <= MAXSAT);
    check(d.svnav.count >= 0 && d.svnav.count <= MAXSAT);
    check(d.eph.count >= 0 && d.eph.count <= MAXSAT);
    for (int k = 0; k < d.obs.count; ++k)
        check(d.obs.data[k].prn >= 1 && d.obs.data[k].prn <= 32 &&
              d.obs.data[k].sat == d.obs.data[k].prn - 1);
    for (int k = 0; k < d.svnav.count; ++k)
        check(d.svnav.data[k].prn >= 1 && d.svnav.data[k].prn <= 32 &&
              d.svnav.data[k].sat == d.svnav.data[k].prn - 1);
    for (int k = 0; k < d.eph.count; ++k)
        check(d.eph.data[k].PRN >= 1 && d.eph.data[k].PRN <= 32 &&
              d.eph.data[k].sat == d.eph.data[k].PRN - 1);
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
    return 0;
}
