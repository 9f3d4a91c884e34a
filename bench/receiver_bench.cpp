// Decoding throughput of the receiver link over real recordings held in memory. The NovAtel binary
// driver on the service's path (its one-byte step process(), as the reader thread calls it, pulling
// each byte from a live in-memory link, every byte through the reply echo), side by side with
// RTKLIB's input_oem4 on the same bytes in the same run (counters ours_MBps, rtklib_MBps in 1e6
// bytes per second, ratio = our time over RTKLIB's, messages per pass); the driver's bulk buffer
// entry (not the service's path); the NMEA parser character by character; the NovAtel ASCII driver
// line by line. Bytes per second are reported by Google Benchmark.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "gnss/gtime.h"
#include "platform/clock.h"
#include "receiver/nmea.h"
#include "receiver/novatel.h"
#include "receiver/novatel_ascii.h"
#include "rtklib_raw.h"

namespace {

using rtklib_bench::LiveRecording;
using rtklib_bench::RawDecoder;

std::string readFile(const std::string& name) {
    std::ifstream f(std::string(CORVANE_SHARED_DATA) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

const std::vector<std::string> kNovatelRecordings = {"gavlab_test1_rcvr1.dat", "gavlab_test2_rcvr2.dat",
                                                     "rtklib_oemv_200911218.gps", "gavlab_OnceEachAgain.GPS",
                                                     "gavlab_MorePropak.GPS"};

std::vector<std::vector<uint8_t>> novatelRecordings(const std::vector<std::string>& names, size_t* bytes,
                                                    std::string* missing) {
    std::vector<std::vector<uint8_t>> out;
    *bytes = 0;
    for (const std::string& name : names) {
        out.push_back(rtklib_bench::recording("novatel/" + name));
        if (out.back().empty()) *missing = "missing recording novatel/" + name;
        *bytes += out.back().size();
    }
    return out;
}

void NovatelAgainstRtklib(benchmark::State& state, const std::vector<std::string>& names) {
    const double ep[6] = {2013, 10, 9, 12, 0, 0};
    timeset(epoch2time(ep));
    size_t bytes = 0;
    std::string missing;
    const std::vector<std::vector<uint8_t>> recordings = novatelRecordings(names, &bytes, &missing);
    if (!missing.empty()) {
        state.SkipWithError(missing.c_str());
        return;
    }
    rtklib_bench::sideBySide<Novatel>(state, recordings, bytes, rtklib_bench::kFormatOem4, rtk_input_oem4, "");
}

// The bulk entry process(buffer, length), which no part of the service calls: the recordings in
// 64 KB buffers, callback set.
void BM_NovatelBinaryBulkBuffers(benchmark::State& state) {
    const double ep[6] = {2013, 10, 9, 12, 0, 0};
    timeset(epoch2time(ep));
    size_t bytes = 0;
    std::string missing;
    std::vector<std::vector<uint8_t>> recordings = novatelRecordings(kNovatelRecordings, &bytes, &missing);
    if (!missing.empty()) {
        state.SkipWithError(missing.c_str());
        return;
    }
    constexpr size_t kChunk = 64 * 1024;
    int64_t messages = 0;
    std::streambuf* out = std::cout.rdbuf(nullptr);
    std::streambuf* err = std::cerr.rdbuf(nullptr);
    for (auto _ : state) {
        for (std::vector<uint8_t>& r : recordings) {
            Novatel rx(nullptr, "");
            rx.m_callback = [&messages](gnss_msg_t, void*, void*) { ++messages; };
            for (size_t at = 0; at < r.size(); at += kChunk) {
                const auto n = static_cast<unsigned>(std::min(kChunk, r.size() - at));
                benchmark::DoNotOptimize(rx.process(r.data() + at, n));
            }
        }
    }
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
    state.counters["msgs"] = static_cast<double>(messages) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_NovatelBinaryBulkBuffers)->Unit(benchmark::kMillisecond);

void BM_NanoNMEAParsing(benchmark::State& state) {
    const std::string text =
        readFile("nmea/gpsd_ublox-zed-f9p-nmea.log") + readFile("nmea/gpsd_ublox-neo-m9n-nmea.log");
    if (text.empty()) {
        state.SkipWithError("recordings missing");
        return;
    }
    NanoNMEA parser;
    int64_t sentences = 0;
    parser.m_callback = [&sentences](NanoNMEA::system_t, NanoNMEA::msg_t, void*, void*) {
        ++sentences;
        return false;
    };
    std::cerr.setstate(std::ios::failbit);
    for (auto _ : state) {
        for (char c : text) benchmark::DoNotOptimize(parser.process(c));
    }
    std::cerr.clear();
    state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
    state.counters["sentences"] =
        benchmark::Counter(static_cast<double>(sentences), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NanoNMEAParsing)->Unit(benchmark::kMillisecond);

// NovAtel ASCII driver: the lines of the ASCII twin of the first binary recording, line by line.
void BM_NovatelAsciiDecoding(benchmark::State& state) {
    const std::string text = readFile("novatel/gavlab_test1_rcvr1.ASC");
    if (text.empty()) {
        state.SkipWithError("recordings missing");
        return;
    }
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    NovatelAscii rx(nullptr, "");
    int64_t messages = 0;
    rx.m_callback = [&messages](gnss_msg_t, void*, void*) { ++messages; };
    std::cout.setstate(std::ios::failbit);
    for (auto _ : state) {
        for (std::string& l : lines) benchmark::DoNotOptimize(rx.process(l.data(), l.size()));
    }
    std::cout.clear();
    state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
    state.counters["messages"] =
        benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NovatelAsciiDecoding)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("BM_NovatelBinaryServicePathVsRtklib/all", [](benchmark::State& s) {
        NovatelAgainstRtklib(s, kNovatelRecordings);
    })->Unit(benchmark::kMillisecond);
    for (const std::string& name : kNovatelRecordings) {
        benchmark::RegisterBenchmark(("BM_NovatelBinaryServicePathVsRtklib/" + name).c_str(),
                                     [name](benchmark::State& s) { NovatelAgainstRtklib(s, {name}); })
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
