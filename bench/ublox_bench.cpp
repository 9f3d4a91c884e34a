// u-blox decoding throughput: the ZED-F9P recording (RXM-RAWX, RXM-MEASX, NAV-CLOCK and the NMEA
// sentences between them, as recorded) held in memory and read byte by byte through process() from a
// live in-memory stream, as the receiver thread reads a device.
#include <benchmark/benchmark.h>

#include <iostream>

#include "receiver/ublox.h"
#include "receiver/ublox_test_support.h"

namespace {

void UBloxProcessF9pRecording(benchmark::State& state) {
    const std::vector<uint8_t> bytes = ubx_test::recording("ubx/gpsd_ublox-zed-f9p_hpg1.11.log");
    if (bytes.empty()) {
        state.SkipWithError("missing recording ubx/gpsd_ublox-zed-f9p_hpg1.11.log");
        return;
    }
    std::streambuf* out = std::cout.rdbuf(nullptr);
    std::streambuf* err = std::cerr.rdbuf(nullptr);
    int64_t epochs = 0;
    for (auto _ : state) {
        ubx_test::MemoryStream stream(bytes, true);
        UBlox rx(&stream);
        rx.m_callback = [&epochs](gnss_msg_t code, void*, void*) { epochs += code == GNSS_MSG_OBS; };
        for (size_t i = 0; i < bytes.size(); ++i) benchmark::DoNotOptimize(rx.process());
    }
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
    state.counters["epochs"] = benchmark::Counter(static_cast<double>(epochs) / state.iterations());
}
BENCHMARK(UBloxProcessF9pRecording)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
