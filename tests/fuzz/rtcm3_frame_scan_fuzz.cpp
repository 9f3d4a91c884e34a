// libFuzzer target of the RTCM 3 frame scanner against a plain scan written here (at each position a
// frame is tried, its CRC computed over its own bytes; a valid one is taken whole, a refused one moves
// the search one byte on), the stream split into calls as the input says; the parser's counts too.
// Input: byte 0 gives k = byte 0 % 8, the next k bytes the lengths of the calls (1 + 16 b bytes each,
// in turn; none: the whole stream in one call), the rest is the stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

#include "correction/nano_rtcm3.h"
#include "correction/rtcm3_frame_scan.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// The standard's table of CRC-24Q (polynomial 0x1864CFB), entry b the CRC of byte b.
struct CrcTable {
    uint32_t entry[256] = {};
    constexpr CrcTable() {
        for (uint32_t b = 0; b < 256; ++b) {
            uint32_t c = b << 16;
            for (int bit = 0; bit < 8; ++bit) c = (c << 1) ^ ((c & 0x800000) != 0 ? 0x1864CFB : 0);
            entry[b] = c & 0xFFFFFF;
        }
    }
};
constexpr CrcTable kCrc;

// The CRC of n bytes, a byte at a time. The plain scan spends most of its time here, over the same
// bytes again and again: not traced for coverage, so that the fuzzer runs faster.
__attribute__((no_sanitize("coverage"))) uint32_t crcOf(const uint8_t* p, size_t n) {
    uint32_t crc = 0;
    for (size_t i = 0; i < n; ++i) crc = ((crc << 8) & 0xFFFFFF) ^ kCrc.entry[(crc >> 16) ^ p[i]];
    return crc;
}

struct Plain {
    std::vector<size_t> starts;  // stream positions of the valid frames, in order
    size_t refused = 0;          // candidates whose CRC failed
};

// A candidate running past the end is undecided: the scan stops there.
Plain plainScan(const uint8_t* s, size_t n) {
    Plain r;
    size_t i = 0;
    while (i < n) {
        if (s[i] != 0xD3) {
            ++i;
            continue;
        }
        if (i + 3 > n) break;
        const size_t payload = (static_cast<size_t>(s[i + 1] & 0x03) << 8) | s[i + 2];
        if (i + payload + 6 > n) break;
        const uint32_t carried = (uint32_t{s[i + payload + 3]} << 16) | (uint32_t{s[i + payload + 4]} << 8) |
                                 uint32_t{s[i + payload + 5]};
        if (crcOf(s + i, payload + 3) != carried) {
            ++r.refused;
            ++i;
            continue;
        }
        r.starts.push_back(i);
        i += payload + 6;
    }
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t k = data[0] % 8;
    if (size < 1 + k) return 0;
    std::vector<size_t> calls;
    for (size_t i = 0; i < k; ++i) calls.push_back(1 + 16 * size_t{data[1 + i]});
    const uint8_t* s = data + 1 + k;
    const size_t n = size - 1 - k;
    if (calls.empty()) calls.push_back(n == 0 ? 1 : n);
    const Plain plain = plainScan(s, n);

    // Counted, and taken one by one: the same frames in the same order, the same refusals.
    Rtcm3FrameScan counter;
    Rtcm3FrameScan taker;
    size_t counted = 0;
    size_t taken = 0;
    size_t refused = 0;
    uint8_t frame[Rtcm3FrameScan::kMaxFrame];
    for (size_t at = 0, c = 0; at < n; ++c) {
        const size_t len = std::min(calls[c % calls.size()], n - at);
        counted += counter.scan(s + at, len);
        for (size_t done = 0; done < len;) {
            const size_t m = std::min(len - done, taker.room());
            check(m > 0);
            taker.push(s + at + done, m);
            done += m;
            for (auto step = taker.next(); step != Rtcm3FrameScan::Step::kMore; step = taker.next()) {
                if (step == Rtcm3FrameScan::Step::kRefused) {
                    ++refused;
                    check(taker.computedCrc() != taker.receivedCrc());
                    continue;
                }
                check(taken < plain.starts.size());
                taker.copyFrame(frame);
                const size_t start = plain.starts[taken++];
                check(start + taker.frameLength() <= n);
                check(std::memcmp(frame, s + start, taker.frameLength()) == 0);
            }
        }
        at += len;
    }
    check(counted == plain.starts.size());
    // After a reset wherever the stream left it, the counter counts the stream again.
    counter.reset();
    check(counter.scan(s, n) == plain.starts.size());
    check(taken == plain.starts.size());
    check(refused == plain.refused);

    // The parser frames as the scanner does, its lines kept off the console.
    std::ostringstream lines;
    std::streambuf* out = std::cout.rdbuf(lines.rdbuf());
    std::streambuf* err = std::cerr.rdbuf(lines.rdbuf());
    {
        auto parser = std::make_unique<NanoRTCM3>();
        for (size_t at = 0, c = 0; at < n; ++c) {
            const size_t len = std::min(calls[c % calls.size()], n - at);
            parser->process(s + at, len);
            at += len;
        }
        check(parser->goodFrames() == plain.starts.size());
        check(parser->crcErrors() == plain.refused);
    }
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
    return 0;
}
