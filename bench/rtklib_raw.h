// RTKLIB's receiver raw decoders (Debian librtklib-dev, RTKLIB 2.4.3 b34) as the reference of the
// receiver benchmarks: the prototypes of the few functions used (the package ships no header), a
// decoder state that owns RTKLIB's raw_t, and the in-memory receiver link that both sides read.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "receiver/gnss_receiver.h"
#include "stream_stub.h"

extern "C" {
// Declared under rtk_ names bound to RTKLIB's symbols; raw_t stays opaque.
int rtk_init_raw(void* raw, int format) __asm__("init_raw");
void rtk_free_raw(void* raw) __asm__("free_raw");
int rtk_input_ubx(void* raw, unsigned char data) __asm__("input_ubx");
int rtk_input_oem4(void* raw, unsigned char data) __asm__("input_oem4");
}

namespace rtklib_bench {

inline constexpr int kFormatOem4 = 0;  // STRFMT_OEM4
inline constexpr int kFormatUbx = 3;   // STRFMT_UBX

// RTKLIB's raw_t with the tables init_raw allocates. The Debian build's raw_t is about 0.8 MB (its
// highest field offsets in init_raw and input_ubx are near 0xC6200); the block here is 2 MB, zeroed.
class RawDecoder {
  public:
    explicit RawDecoder(int format) : m_raw(std::calloc(1, kRawBytes)) { rtk_init_raw(m_raw, format); }
    ~RawDecoder() {
        rtk_free_raw(m_raw);
        std::free(m_raw);
    }
    RawDecoder(const RawDecoder&) = delete;
    RawDecoder& operator=(const RawDecoder&) = delete;
    void* raw() { return m_raw; }

  private:
    static constexpr size_t kRawBytes = 2u << 20;
    void* m_raw;
};

// A recording of tests/data/recordings, with the leading '#' comment lines of the gpsd logs
// removed; empty when missing.
inline std::vector<uint8_t> recording(const std::string& relative) {
    std::ifstream in(std::string(CORVANE_SHARED_DATA) + "/" + relative, std::ios::binary);
    std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t i = 0;
    while (i < d.size() && d[i] == '#') {
        while (i < d.size() && d[i] != '\n') ++i;
        ++i;
    }
    d.erase(d.begin(), d.begin() + static_cast<long>(std::min(i, d.size())));
    return d;
}

// A receiver link in memory, served as the TCP stream serves a socket: chunks of its receive
// buffer's size (4096 bytes) into the held range, one-byte reads in line from there.
using LiveRecording = HeldLink;

// Our driver on the service's path (its one-byte step process(), pulling each byte from a live
// link, pauses on a manual clock) against RTKLIB's byte-by-byte input over the same recordings in
// one run. Counters: ours_MBps, rtklib_MBps (1e6 bytes per second), ratio (our time over RTKLIB's)
// and the messages each side reported per pass. The console is silenced: corrupted frames would
// print on every pass.
template <typename Driver, typename... DriverArgs>
void sideBySide(benchmark::State& state, const std::vector<std::vector<uint8_t>>& recordings, size_t bytes,
                int format, int (*rtkInput)(void*, unsigned char), const DriverArgs&... driverArgs) {
    using clock = std::chrono::steady_clock;
    double tOurs = 0, tTheirs = 0;
    int64_t ours = 0, theirs = 0;
    std::streambuf* out = std::cout.rdbuf(nullptr);
    std::streambuf* err = std::cerr.rdbuf(nullptr);
    for (auto _ : state) {
        for (const std::vector<uint8_t>& r : recordings) {
            LiveRecording link(r);
            platform::ManualClock pauses;
            Driver rx(&link, driverArgs...);
            rx.setClock(&pauses);
            rx.m_callback = [&ours](gnss_msg_t, void*, void*) { ++ours; };
            RawDecoder rtk(format);
            const auto t0 = clock::now();
            while (rx.process() != GNSS_MSG_EOS) {
            }
            const auto t1 = clock::now();
            for (uint8_t b : r) theirs += rtkInput(rtk.raw(), b) > 0;
            const auto t2 = clock::now();
            tOurs += std::chrono::duration<double>(t1 - t0).count();
            tTheirs += std::chrono::duration<double>(t2 - t1).count();
        }
    }
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
    const double total = static_cast<double>(bytes) * static_cast<double>(state.iterations());
    const double passes = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(total));
    state.counters["ours_MBps"] = total / tOurs * 1e-6;
    state.counters["rtklib_MBps"] = total / tTheirs * 1e-6;
    state.counters["ratio"] = tOurs / tTheirs;
    state.counters["ours_msgs"] = static_cast<double>(ours) / passes;
    state.counters["rtklib_msgs"] = static_cast<double>(theirs) / passes;
}

}  // namespace rtklib_bench
