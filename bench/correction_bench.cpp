// Throughput of the RTCM 3 parser on real recordings held in memory: pushed buffers, and the reader
// loop pulling one byte per virtual read from an in-memory stream; and the framing of 4 MiB of random
// bytes against 4 MiB of false preambles (D3 03 FF repeated), in 4-KiB reads, by the frame scanner and
// by the parser.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "correction/nano_rtcm3.h"
#include "correction/rtcm3_flood_streams.h"
#include "correction/rtcm3_frame_scan.h"
#include "io/stream.h"
#include "platform/clock.h"
#include "stream_stub.h"

namespace {

std::vector<uint8_t> load(const std::string& name) {
    std::ifstream in(std::string(CORVANE_SHARED_DATA) + "/rtcm3/" + name, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A recording in memory, read like a file: all-or-nothing reads, at its end when used up.
class MemoryStream : public StreamStub {
  public:
    explicit MemoryStream(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}
    void rewind() { m_pos = 0; }
    int64_t available() override { return static_cast<int64_t>(m_bytes.size() - m_pos); }
    int possible() override { return 8192; }
    int64_t size() override { return static_cast<int64_t>(m_bytes.size()); }
    int64_t write(const char*, size_t) override { return 0; }
    int64_t read(char* buf, size_t n) override {
        if (m_bytes.size() - m_pos < n) return 0;
        std::memcpy(buf, m_bytes.data() + m_pos, n);
        m_pos += n;
        return static_cast<int64_t>(n);
    }
    int64_t read(char* buf, size_t n, int) override { return read(buf, n); }
    bool eos() override { return m_pos >= m_bytes.size(); }
    bool live() override { return false; }

  private:
    const std::vector<uint8_t>& m_bytes;
    size_t m_pos = 0;
};

void pushed(benchmark::State& state, const char* name) {
    const std::vector<uint8_t> bytes = load(name);
    if (bytes.empty()) {
        state.SkipWithError("missing recording");
        return;
    }
    auto parser = std::make_unique<NanoRTCM3>();
    for (auto _ : state) benchmark::DoNotOptimize(parser->process(bytes.data(), bytes.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
    state.counters["frames"] =
        static_cast<double>(parser->goodFrames()) / static_cast<double>(state.iterations());
}

void pulled(benchmark::State& state, const char* name) {
    const std::vector<uint8_t> bytes = load(name);
    if (bytes.empty()) {
        state.SkipWithError("missing recording");
        return;
    }
    MemoryStream stream(bytes);
    platform::ManualClock clock;  // replay pacing costs no real time here
    auto parser = std::make_unique<NanoRTCM3>(&stream, clock);
    for (auto _ : state) {
        stream.rewind();
        parser->run();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

// ---- framing of 4 MiB in 4-KiB reads

constexpr size_t kFramedBytes = 4 << 20;
constexpr size_t kRead = 4096;

std::vector<uint8_t> randomBytes() {
    std::mt19937 rng(4);
    std::vector<uint8_t> v(kFramedBytes);
    for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// Every third byte a preamble announcing a frame of 1029 bytes whose CRC fails.
std::vector<uint8_t> falsePreambles() { return corvane_test::falsePreambles(kFramedBytes); }

void scanned(benchmark::State& state, std::vector<uint8_t> (*make)()) {
    const std::vector<uint8_t> bytes = make();
    Rtcm3FrameScan scan;
    for (auto _ : state) {
        size_t frames = 0;
        for (size_t at = 0; at < bytes.size(); at += kRead) frames += scan.scan(bytes.data() + at, kRead);
        benchmark::DoNotOptimize(frames);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

// The parser on the real clock, as the service runs it (its CRC line is held back after the first).
void parsed(benchmark::State& state, std::vector<uint8_t> (*make)()) {
    const std::vector<uint8_t> bytes = make();
    auto parser = std::make_unique<NanoRTCM3>();
    std::ostringstream lines;
    std::streambuf* err = std::cerr.rdbuf(lines.rdbuf());
    for (auto _ : state) {
        for (size_t at = 0; at < bytes.size(); at += kRead)
            benchmark::DoNotOptimize(parser->process(bytes.data() + at, kRead));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
    state.counters["refused"] =
        static_cast<double>(parser->crcErrors()) / static_cast<double>(state.iterations());
    parser.reset();  // its last count line too
    std::cerr.rdbuf(err);
}

BENCHMARK_CAPTURE(scanned, random_bytes, randomBytes)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scanned, false_preambles, falsePreambles)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parsed, random_bytes, randomBytes)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parsed, false_preambles, falsePreambles)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(pushed, observations_STR24, "swift_week-rollover-STR24.rtcm3")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(pushed, observations_msm4_trimble, "swift_trimble.rtcm")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(pushed, observations_msm5_jenoba, "swift_jenoba-jrr32m.rtcm3")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(pushed, observations_msm7_gpsd, "gpsd_rtcm3.2.log")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(pushed, ssr_clk, "swift_clk.rtcm")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(pushed, ntrip_with_http_chunks, "orekit_RTCM3EPH01.dat")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(pulled, observations_STR24, "swift_week-rollover-STR24.rtcm3")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(pulled, observations_msm4_trimble, "swift_trimble.rtcm")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
