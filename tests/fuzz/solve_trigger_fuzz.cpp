// libFuzzer target of the solve trigger: an arbitrary sequence of receiver messages reaches the
// application's receiver callback under timing g or h, and the number of solve steps is checked
// against the rule that one receiver epoch solves once: a position not after the last one that solved
// (and not set back by more than the reset span) runs no step. The first byte chooses the road:
// bit 0 the timing (g, h); bits 1-2 the source: 0 and 1 records built from the rest (kind byte, then
// week, time of week, or an ephemeris), 2 the rest as a u-blox byte stream, 3 as a NovAtel one.
// Repeats are said in at most one line (the wall clock stands still).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/solve_step.h"
#include "fuzz_input_file.h"

using corvane_fuzz::check;

namespace {

constexpr double kWeekSeconds = 604800;

// The rule the callback keeps, written from its statement: the step count it must come to.
struct Expected {
    double last = -1;  // GPS time of the last position that solved
    size_t steps = 0;
    void position(const _gps_data& gps) {
        const bool timed = gps.week > 0 && gps.tow >= 0 && gps.tow < kWeekSeconds;
        if (!timed) {
            ++steps;
            return;
        }
        const double t = gps.week * kWeekSeconds + gps.tow;
        if (last >= 0 && t <= last && last - t <= kReceiverTimeReset) return;
        last = t;
        ++steps;
    }
};

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

template <typename T>
T take(const uint8_t*& p, const uint8_t* end) {
    T v{};
    const size_t n = std::min(sizeof v, static_cast<size_t>(end - p));
    std::memcpy(&v, p, n);
    p += n;
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::streambuf* savedOut = std::cout.rdbuf(nullptr);
    std::streambuf* savedErr = std::cerr.rdbuf(nullptr);
    std::ostringstream out, err;
    SolveContext ctx(nullptr, nullptr, nullptr, &out, &err, [] { return 1.0e9; });
    pnt::v2::SSR2OSRConverter converter;
    converter.m_timingRef = (data[0] & 1) ? pnt::v2::TIMING_SSR_AT_GPS : pnt::v2::TIMING_GPS;
    NanoRTCM3Builder encoder;
    Expected expected;
    const int road = (data[0] >> 1) & 3;
    const bool novatel = road == 3;
    const auto deliver = [&](gnss_msg_t code, void* p) {
        if (code == GNSS_MSG_POS && p != nullptr) expected.position(*static_cast<const _gps_data*>(p));
        receiverCallback(ctx, converter, encoder, novatel, code, p);
    };

    const uint8_t* p = data + 1;
    const uint8_t* end = data + size;
    if (road < 2) {
        while (p < end) {
            const uint8_t kind = take<uint8_t>(p, end);
            if (kind & 0x80) {
                gnss_ephemeris_t e;
                e.PRN = 1 + take<uint8_t>(p, end) % 32;
                e.sat = e.PRN - 1;
                e.IODE = take<uint8_t>(p, end);
                e.week = 2000 + (kind & 7);
                e.toe = take<uint16_t>(p, end) * 16.0;
                deliver(GNSS_MSG_EPH, &e);
                continue;
            }
            _gps_data gps;
            gps.week = (kind & 0x40) ? take<int32_t>(p, end) : 2000 + (kind & 7);
            gps.tow = (kind & 0x20) ? take<double>(p, end) : take<uint16_t>(p, end) * 0.5;
            gps.posValid = (kind & 0x10) != 0;
            gps.pos[0] = -3027298.4;
            gps.pos[1] = 4103289.2;
            gps.pos[2] = 3818547.0;
            // A run of the same message, as a repeated frame brings it.
            const int copies = 1 + ((kind >> 3) & 1) * take<uint8_t>(p, end);
            for (int k = 0; k < copies; ++k) deliver(GNSS_MSG_POS, &gps);
        }
    } else {
        std::vector<unsigned char> bytes(p, end);
        const auto callback = [&](gnss_msg_t code, void* q, void*) { deliver(code, q); };
        if (novatel) {
            Novatel rx(nullptr, "");
            rx.m_logFlags = 8;
            rx.m_callback = callback;
            rx.process(bytes.data(), static_cast<unsigned int>(bytes.size()));
        } else {
            UBlox rx(nullptr);
            rx.m_callback = callback;
            rx.process(bytes.data(), static_cast<unsigned int>(bytes.size()));
        }
    }
    std::cout.rdbuf(savedOut);
    std::cerr.rdbuf(savedErr);

    // Without TRIVE records no step solves: each one says "no solution" once.
    check(count(out.str(), "  no solution\n") == expected.steps);
    check(count(err.str(), " repeated receiver epochs or OSR times not solved again\n") <= 1);
    return 0;
}
