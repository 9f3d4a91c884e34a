// The RTCM 3 encoder on the service's road: one 1005 and one 1075 frame for 32 satellites per
// epoch, written to a stream that drops the bytes; "allocs" counts heap allocations per epoch.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <new>
#include <streambuf>

#include "correction/rtcm3_builder.h"
#include "io/stream.h"
#include "silenced_output.h"
#include "stream_stub.h"

namespace {

std::atomic<long> g_allocations{0};  // heap allocations of the process

// A sink that takes every write whole and keeps nothing.
class NullStream : public StreamStub {
  public:
    int64_t write(const char*, size_t n) override {
        bytes += static_cast<int64_t>(n);
        return static_cast<int64_t>(n);
    }
    int64_t bytes = 0;
};

gps_osr_t osr32(double tow) {
    constexpr double kLambda1 = 0.19029367279836, kLambda2 = 0.24421021342457;
    gps_osr_t osr;
    osr.tow = tow;
    osr.stationId = 4004;
    osr.x = -3069300.5391;
    osr.y = 4073099.3864;
    osr.z = 3817453.3419;
    osr.nsv = 32;
    for (int k = 0; k < 32; ++k) {
        const int prn = 32 - k;  // the solver's slot order is not the PRN order
        osr.prn[k] = prn;
        const double pr = 2.0e7 + prn * 187345.6789;
        osr.l1pr[prn - 1] = pr;
        osr.l2pr[prn - 1] = pr + 3.5;
        osr.l1cp[prn - 1] = (pr - 4.0) / kLambda1;
        osr.l2cp[prn - 1] = (pr - 6.0) / kLambda2;
    }
    return osr;
}

void BM_Build1005And1075For32Satellites(benchmark::State& state) {
    NanoRTCM3Builder builder;
    NullStream device, log;
    builder.setOutput(&device);
    builder.setLogOutput(&log);
    gps_osr_t osr = osr32(1000.0);
    // what the 1005 builder prints goes nowhere while the benchmark runs
    corvane_test::SilencedOutput quiet(corvane_test::SilencedOutput::kOutOnly);
    builder.build(1005, &osr);  // first use of the output stream outside the count
    builder.build(1075, &osr);
    const long before = g_allocations.load();
    for (auto _ : state) {
        osr.tow += 1.0;
        builder.build(1005, &osr);
        builder.build(1075, &osr);
        benchmark::DoNotOptimize(builder.frame());
    }
    const long allocations = g_allocations.load() - before;
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    state.counters["frame_bytes"] = static_cast<double>(builder.frameLength());
}
BENCHMARK(BM_Build1005And1075For32Satellites)->Repetitions(5)->ReportAggregatesOnly(true);

// The two messages apart.
void BM_BuildOne(benchmark::State& state) {
    NanoRTCM3Builder builder;
    NullStream device;
    builder.setOutput(&device);
    gps_osr_t osr = osr32(1000.0);
    // what the 1005 builder prints goes nowhere while the benchmark runs
    corvane_test::SilencedOutput quiet(corvane_test::SilencedOutput::kOutOnly);
    const int type = static_cast<int>(state.range(0));
    for (auto _ : state) {
        osr.tow += 1.0;
        builder.build(type, &osr);
        benchmark::DoNotOptimize(builder.frame());
    }
}
BENCHMARK(BM_BuildOne)->Arg(1005)->Arg(1075)->Arg(1074);

}  // namespace

// Counting replacements of the global allocation functions (GCC cannot see that these pair up).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

BENCHMARK_MAIN();
