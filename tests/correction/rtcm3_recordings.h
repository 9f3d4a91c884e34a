// Test helpers of the RTCM 3 decoder tests: recordings cut into frames (checked with CRC-24Q),
// frames built from a payload, a parser that keeps copies of its events, the clock set to a
// recording's date, and RINEX 3 navigation records as convbin writes them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "correction/crc24q.h"
#include "correction/nano_rtcm3.h"
#include "gnss/gtime.h"

namespace rtcm3_test {

inline std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "missing recording " << path;
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string sharedFile(const std::string& name) {
    return std::string(CORVANE_SHARED_DATA) + "/rtcm3/" + name;
}

// The payloads of the frames of a byte sequence whose CRC checks, in order.
inline std::vector<std::vector<uint8_t>> payloads(const std::vector<uint8_t>& bytes) {
    std::vector<std::vector<uint8_t>> out;
    size_t i = 0;
    while (i + 6 <= bytes.size()) {
        if (bytes[i] != 0xD3) {
            ++i;
            continue;
        }
        const size_t len = ((bytes[i + 1] & 0x03u) << 8) | bytes[i + 2];
        if (i + len + 6 > bytes.size()) break;
        const uint32_t crc =
            (uint32_t(bytes[i + len + 3]) << 16) | (uint32_t(bytes[i + len + 4]) << 8) | bytes[i + len + 5];
        if (crc24q(&bytes[i], len + 3) != crc) {
            ++i;
            continue;
        }
        out.emplace_back(bytes.begin() + static_cast<long>(i) + 3,
                         bytes.begin() + static_cast<long>(i + 3 + len));
        i += len + 6;
    }
    return out;
}

inline int messageNumber(const std::vector<uint8_t>& payload) {
    return payload.size() < 2 ? -1 : (payload[0] << 4) | (payload[1] >> 4);
}

// A whole frame around a payload.
inline std::vector<uint8_t> frame(const std::vector<uint8_t>& payload) {
    // Sized whole at once: growing a three-byte vector by the payload trips a false out-of-bounds
    // warning of g++ 12 at -O2.
    std::vector<uint8_t> f(3 + payload.size());
    f[0] = 0xD3;
    f[1] = static_cast<uint8_t>((payload.size() >> 8) & 3);
    f[2] = static_cast<uint8_t>(payload.size() & 0xFF);
    std::copy(payload.begin(), payload.end(), f.begin() + 3);
    const uint32_t crc = crc24q(f.data(), f.size());
    f.push_back(static_cast<uint8_t>(crc >> 16));
    f.push_back(static_cast<uint8_t>(crc >> 8));
    f.push_back(static_cast<uint8_t>(crc));
    return f;
}

// A bit writer for test payloads, most significant bit first.
class Packer {
  public:
    Packer& put(int n, int64_t value) {
        for (int b = n - 1; b >= 0; --b) {
            if (m_bits % 8 == 0) m_bytes.push_back(0);
            if ((static_cast<uint64_t>(value) >> b) & 1u)
                m_bytes.back() |= static_cast<uint8_t>(0x80u >> (m_bits % 8));
            ++m_bits;
        }
        return *this;
    }
    int bits() const { return m_bits; }
    const std::vector<uint8_t>& bytes() const { return m_bytes; }

  private:
    std::vector<uint8_t> m_bytes;
    int m_bits = 0;
};

// One event as the callback saw it.
struct Event {
    int type = 0;
    int id = 0;
    bool hasExtra = false;
};

// A pushed parser that counts its events; tests add what they copy out.
struct Parser {
    std::unique_ptr<NanoRTCM3> p = std::make_unique<NanoRTCM3>();
    std::vector<Event> events;
    NanoRTCM3::Callback extra;  // called after recording each event

    Parser() {
        p->setCallback([this](int type, int id, void* data, void* x, void* user) {
            events.push_back(Event{type, id, x != nullptr});
            if (extra) extra(type, id, data, x, user);
            return true;
        });
    }
    int push(const std::vector<uint8_t>& bytes) { return p->process(bytes.data(), bytes.size()); }
    int pushPayload(const std::vector<uint8_t>& payload) { return push(frame(payload)); }
    std::vector<int> types() const {
        std::vector<int> t;
        for (const Event& e : events) t.push_back(e.type);
        return t;
    }
};

// Sets the clock that adjustgpsweek reads to a UTC calendar date for the life of the object.
class ClockAt {
  public:
    explicit ClockAt(const double ep[6]) : m_real(timeget()) { timeset(epoch2time(ep)); }
    ~ClockAt() { timeset(m_real); }

  private:
    gtime m_real;
};

// A GPS record of a RINEX 3 navigation file.
struct RinexEph {
    int prn = 0;
    double toc[6] = {};  // calendar epoch of toc
    double v[29] = {};   // af0 af1 af2, then the 7 orbit lines of 4 values (the last line has 2)
};

inline double rinexNumber(std::string s) {
    for (char& c : s) {
        if (c == 'D' || c == 'd') c = 'E';
    }
    return std::atof(s.c_str());
}

inline std::vector<RinexEph> readRinexNav(const std::string& path) {
    std::vector<RinexEph> out;
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return out;
    char buf[256];
    bool header = true;
    std::vector<std::string> lines;
    while (std::fgets(buf, sizeof buf, f) != nullptr) {
        std::string line(buf);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (header) {
            header = line.find("END OF HEADER") == std::string::npos;
            continue;
        }
        lines.push_back(line);
    }
    std::fclose(f);
    for (size_t k = 0; k + 7 < lines.size(); ++k) {
        const std::string& l = lines[k];
        if (l.empty() || l[0] != 'G') continue;
        RinexEph e;
        e.prn = std::atoi(l.substr(1, 2).c_str());
        std::sscanf(l.c_str() + 3, "%lf %lf %lf %lf %lf %lf", &e.toc[0], &e.toc[1], &e.toc[2], &e.toc[3],
                    &e.toc[4], &e.toc[5]);
        for (int q = 0; q < 3; ++q) e.v[q] = rinexNumber(l.substr(23 + 19 * q, 19));
        for (int r = 1; r <= 7; ++r) {
            const std::string& c = lines[k + r];
            for (int q = 0; q < 4; ++q) {
                const size_t at = 4 + 19 * static_cast<size_t>(q);
                if (3 + 4 * (r - 1) + q >= 29) break;
                e.v[3 + 4 * (r - 1) + q] = at < c.size() ? rinexNumber(c.substr(at, 19)) : 0.0;
            }
        }
        out.push_back(e);
        k += 7;
    }
    return out;
}

}  // namespace rtcm3_test
