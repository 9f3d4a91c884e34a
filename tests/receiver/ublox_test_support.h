// Test support for the u-blox driver: UBX frames built from class, ID and payload (with the
// checksum computed here from its definition), payload writers, GPS subframes and the frames that
// carry them, an in-memory device and the shared recordings.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "io/stream.h"
#include "stream_stub.h"

namespace ubx_test {

// The 8-bit Fletcher sum over class, ID, length and payload.
inline std::vector<uint8_t> frame(int cls, int id, const std::vector<uint8_t>& payload) {
    // Built in one buffer of the whole size: growing a six-byte vector by the payload trips a false
    // out-of-bounds warning of g++ 12 at -O2.
    std::vector<uint8_t> f(6 + payload.size());
    f[0] = 0xB5;
    f[1] = 0x62;
    f[2] = static_cast<uint8_t>(cls);
    f[3] = static_cast<uint8_t>(id);
    f[4] = static_cast<uint8_t>(payload.size() & 0xFF);
    f[5] = static_cast<uint8_t>(payload.size() >> 8);
    std::copy(payload.begin(), payload.end(), f.begin() + 6);
    unsigned a = 0, b = 0;
    for (size_t i = 2; i < f.size(); ++i) {
        a = (a + f[i]) % 256;
        b = (b + a) % 256;
    }
    f.push_back(static_cast<uint8_t>(a));
    f.push_back(static_cast<uint8_t>(b));
    return f;
}

// A little-endian payload written field by field at given offsets.
struct Payload {
    std::vector<uint8_t> bytes;
    explicit Payload(size_t n) : bytes(n, 0) {}
    template <typename T>
    Payload& put(size_t offset, T value) {
        uint8_t raw[sizeof(T)];
        std::memcpy(raw, &value, sizeof(T));
        for (size_t k = 0; k < sizeof(T); ++k) bytes.at(offset + k) = raw[k];
        return *this;
    }
};

// An in-memory device: delivers its bytes one read at a time, records what is written.
class MemoryStream : public StreamStub {
  public:
    explicit MemoryStream(std::vector<uint8_t> bytes = {}, bool live = false)
        : m_bytes(std::move(bytes)), m_live(live) {}
    int64_t available() override { return static_cast<int64_t>(m_bytes.size() - m_pos); }
    int possible() override { return 8192; }
    int64_t size() override { return static_cast<int64_t>(m_bytes.size()); }
    int64_t write(const char* data, size_t n) override {
        m_written.append(data, n);
        ++m_writes;
        return static_cast<int64_t>(n);
    }
    int64_t read(char* buf, size_t n) override {
        if (n == 1 && m_pos < m_bytes.size()) {  // the drivers' one-byte reads
            *buf = static_cast<char>(m_bytes[m_pos++]);
            return 1;
        }
        if (m_bytes.size() - m_pos < n) return 0;
        std::memcpy(buf, m_bytes.data() + m_pos, n);
        m_pos += n;
        return static_cast<int64_t>(n);
    }
    int64_t read(char* buf, size_t n, int) override { return read(buf, n); }
    bool eos() override { return !m_live && m_pos >= m_bytes.size(); }
    bool live() override { return m_live; }
    void rewind() { m_pos = 0; }

    std::string m_written;  // every byte written
    int m_writes = 0;       // write calls

  private:
    std::vector<uint8_t> m_bytes;
    size_t m_pos = 0;
    bool m_live;
};

// GPS subframes and the UBX frames that carry them or give the receiver's time.

// 240 data bits of one subframe (ten 24-bit words without parity).
struct Subframe {
    uint8_t bytes[30] = {};
    void set(int pos, int len, int64_t value) {  // pos: bit in the 240-bit stream, MSB first
        const uint64_t v = static_cast<uint64_t>(value) & ((uint64_t{1} << len) - 1);
        for (int i = 0; i < len; ++i) {
            const int bit = pos + i;
            const bool one = (v >> (len - 1 - i)) & 1;
            if (one) bytes[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
        }
    }
    // Word w (1..10), data bit b (1..24).
    void field(int w, int b, int len, int64_t value) { set(24 * (w - 1) + b - 1, len, value); }
};

// TLM and HOW of a subframe.
inline Subframe header(int id, int towCount) {
    Subframe s;
    s.field(1, 1, 8, 0x8B);
    s.field(2, 1, 17, towCount);
    s.field(2, 20, 3, id);
    return s;
}

// RXM-SFRBX of one GPS subframe: ten words, 24 data bits in bits 29..6 (parity bits left zero).
inline std::vector<uint8_t> sfrbx(int gnssId, int svId, const Subframe& s) {
    std::vector<uint8_t> p(8 + 40, 0);
    p[0] = static_cast<uint8_t>(gnssId);
    p[1] = static_cast<uint8_t>(svId);
    p[4] = 10;
    p[6] = 2;
    for (int w = 0; w < 10; ++w) {
        const uint32_t data =
            (uint32_t{s.bytes[3 * w]} << 16) | (uint32_t{s.bytes[3 * w + 1]} << 8) | s.bytes[3 * w + 2];
        const uint32_t word = data << 6;
        for (int b = 0; b < 4; ++b) p[8 + 4 * w + b] = static_cast<uint8_t>(word >> (8 * b));
    }
    return frame(0x02, 0x13, p);
}

// NAV-TIMEGPS with the validity flags given (bit 0 time of week, bit 1 week).
inline std::vector<uint8_t> timeGps(int week, double tow, int flags) {
    Payload p(16);
    p.put<uint32_t>(0, static_cast<uint32_t>(std::llround(tow * 1000)))
        .put<int16_t>(8, static_cast<int16_t>(week));
    p.put<int8_t>(10, 18).put<uint8_t>(11, static_cast<uint8_t>(flags));
    return frame(0x01, 0x20, p.bytes);
}

// RXM-RAWX without measurements.
inline std::vector<uint8_t> rawxEpoch(int week, double tow) {
    Payload p(16);
    p.put<double>(0, tow).put<uint16_t>(8, static_cast<uint16_t>(week)).put<int8_t>(10, 18);
    return frame(0x02, 0x15, p.bytes);
}

// Subframes 1-3 of one issue (IODC = IODE = iod) as a satellite sends them in the frame that starts
// at frameTow of week txWeek: the 10-bit transmission week, toe and toc.
inline std::vector<Subframe> issueSubframes(int txWeek, int frameTow, int toe, int iod) {
    Subframe s1 = header(1, (frameTow + 6) / 6), s2 = header(2, (frameTow + 12) / 6),
             s3 = header(3, (frameTow + 18) / 6);
    s1.field(3, 1, 10, txWeek % 1024);
    s1.field(8, 1, 8, iod);
    s1.field(8, 9, 16, toe / 16);
    s2.field(3, 1, 8, iod);
    s2.field(8, 17, 32, std::llround(std::ldexp(5153.7, 19)));
    s2.field(10, 1, 16, toe / 16);
    s3.field(10, 1, 8, iod);
    return {s1, s2, s3};
}

// A recording of tests/data/recordings, with the leading '#' comment lines of the gpsd logs removed.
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

}  // namespace ubx_test

#include <chrono>

#include "gnss/gtime.h"

namespace ubx_test {

// Makes the system clock read a given UTC moment for the life of the guard.
class ClockGuard {
  public:
    explicit ClockGuard(const double ep[6]) : ClockGuard(epoch2time(ep)) {}
    explicit ClockGuard(gtime now) : m_saved(timeget()), m_start(std::chrono::steady_clock::now()) {
        timeset(now);
    }
    ~ClockGuard() {
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
        timeset(timeadd(m_saved, elapsed));
    }
    ClockGuard(const ClockGuard&) = delete;
    ClockGuard& operator=(const ClockGuard&) = delete;

  private:
    gtime m_saved;
    std::chrono::steady_clock::time_point m_start;
};

}  // namespace ubx_test
