// Decoding throughput of the receiver link over real recordings held in memory: the NovAtel binary
// driver (frame by frame through its buffer step, callback set) and the NMEA parser (character by
// character). Bytes per second are reported by Google Benchmark.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "gnss/gtime.h"
#include "receiver/nmea.h"
#include "receiver/novatel.h"
#include "receiver/novatel_ascii.h"

namespace {

std::string readFile(const std::string& name) {
    std::ifstream f(std::string(CORVANE_SHARED_DATA) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The NovAtel recordings cut at each frame's sync, so that a corrupted frame costs only itself.
std::vector<std::string> novatelChunks(size_t* bytes) {
    std::vector<std::string> chunks;
    *bytes = 0;
    for (const char* name : {"novatel/gavlab_test1_rcvr1.dat", "novatel/gavlab_test2_rcvr2.dat",
                             "novatel/rtklib_oemv_200911218.gps", "novatel/gavlab_OnceEachAgain.GPS",
                             "novatel/gavlab_MorePropak.GPS"}) {
        const std::string d = readFile(name);
        const std::string sync("\xAA\x44\x12", 3);
        size_t at = 0;
        while (at < d.size()) {
            size_t next = d.find(sync, at + 1);
            if (next == std::string::npos) next = d.size();
            chunks.push_back(d.substr(at, next - at));
            at = next;
        }
        *bytes += d.size();
    }
    return chunks;
}

void BM_NovatelBinaryDecoding(benchmark::State& state) {
    const double ep[6] = {2013, 10, 9, 12, 0, 0};
    timeset(epoch2time(ep));
    size_t bytes = 0;
    std::vector<std::string> chunks = novatelChunks(&bytes);
    if (bytes == 0) {
        state.SkipWithError("recordings missing");
        return;
    }
    Novatel rx(nullptr, "");
    int64_t messages = 0;
    rx.m_callback = [&messages](gnss_msg_t, void*, void*) { ++messages; };
    std::cerr.setstate(std::ios::failbit);  // the two corrupted frames would print on every pass
    std::cout.setstate(std::ios::failbit);
    for (auto _ : state) {
        for (std::string& c : chunks) {
            benchmark::DoNotOptimize(
                rx.process(reinterpret_cast<unsigned char*>(c.data()), static_cast<unsigned>(c.size())));
        }
    }
    std::cerr.clear();
    std::cout.clear();
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
    state.counters["messages"] =
        benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NovatelBinaryDecoding)->Unit(benchmark::kMillisecond);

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
