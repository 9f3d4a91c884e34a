// u-blox decoding throughput on the shared recordings, side by side with RTKLIB's input_ubx on the
// same bytes in the same run: ours on the service's path (the driver's one-byte step process(), as
// the reader thread calls it, pulling each byte from a live in-memory link), RTKLIB's byte by byte.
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
    using clock = std::chrono::steady_clock;
    double tOurs = 0, tTheirs = 0;
    int64_t ours = 0, theirs = 0;
    std::streambuf* out = std::cout.rdbuf(nullptr);
    std::streambuf* err = std::cerr.rdbuf(nullptr);
    for (auto _ : state) {
        for (const std::vector<uint8_t>& r : recordings) {
            LiveRecording link(r);
            platform::ManualClock pauses;
            UBlox rx(&link);
            rx.setClock(&pauses);
            rx.m_callback = [&ours](gnss_msg_t, void*, void*) { ++ours; };
            RawDecoder rtk(rtklib_bench::kFormatUbx);
            const auto t0 = clock::now();
            while (rx.process() != GNSS_MSG_EOS) {
            }
            const auto t1 = clock::now();
            for (uint8_t b : r) theirs += rtk_input_ubx(rtk.raw(), b) > 0;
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
