// u-blox decoding throughput on the recordings of tests/data/recordings/ubx, side by side with RTKLIB's
// input_ubx on the same bytes in the same run: ours on the service's path (the driver's one-byte step
// process(), as the reader thread calls it, pulling each byte from a live in-memory link), RTKLIB's
// byte by byte.
// Counters: ours_MBps, rtklib_MBps (1e6 bytes per second), ratio (our time over RTKLIB's: at most 1
// means no slower), and the messages each side reported per pass.
#include <benchmark/benchmark.h>

#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "receiver/ublox.h"
#include "rtklib_raw.h"

namespace {

using rtklib_bench::LiveRecording;
using rtklib_bench::RawDecoder;

void UBloxAgainstRtklib(benchmark::State& state, const std::vector<std::string>& names) {
    std::vector<std::vector<uint8_t>> recordings;
    size_t bytes = 0;
    for (const std::string& name : names) {
        recordings.push_back(rtklib_bench::recording("ubx/" + name));
        if (recordings.back().empty()) {
            state.SkipWithError(("missing recording ubx/" + name).c_str());
            return;
        }
        bytes += recordings.back().size();
    }
    rtklib_bench::sideBySide<UBlox>(state, recordings, bytes, rtklib_bench::kFormatUbx, rtk_input_ubx);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> each = {"gpsd_ublox-zed-f9p_hpg1.11.log", "gpsd_ublox-glo.log",
                                           "rtklib_ubx_20080526.ubx",        "gpsd_ublox-zed-f9p-hp.log",
                                           "gpsd_ublox-zed-f9p-sfrbx.log",   "pyubx2_pygpsdata-RXMRAWX.log"};
    benchmark::RegisterBenchmark("BM_UBloxServicePathVsRtklib/all", [each](benchmark::State& s) {
        UBloxAgainstRtklib(s, each);
    })->Unit(benchmark::kMillisecond);
    for (const std::string& name : each) {
        benchmark::RegisterBenchmark(("BM_UBloxServicePathVsRtklib/" + name).c_str(),
                                     [name](benchmark::State& s) { UBloxAgainstRtklib(s, {name}); })
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
