// Test helpers of the NovAtel driver: binary log frames built field by field with zlib's CRC-32 as
// the independent check value, tracking-status words, recordings and a clock set to their dates.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "gnss/gtime.h"
#include "platform/system_time.h"

namespace corvane_test {

// NovAtel's CRC-32 (reflected 0xEDB88320, initial 0, no final inversion) by zlib's relation.
inline uint32_t zlibNovatelCrc(const std::string& s) {
    return static_cast<uint32_t>(
        crc32(0xFFFFFFFFUL, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())) ^
        0xFFFFFFFFUL);
}

// A body assembled from little-endian fields.
struct Body {
    std::string bytes;
    template <typename T>
    Body& put(T v) {
        bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
        return *this;
    }
    Body& pad(size_t n) {
        bytes.append(n, '\0');
        return *this;
    }
    // Writes v at offset, growing the body as needed.
    template <typename T>
    Body& at(size_t offset, T v) {
        if (bytes.size() < offset + sizeof v) bytes.resize(offset + sizeof v, '\0');
        std::memcpy(&bytes[offset], &v, sizeof v);
        return *this;
    }
};

// A whole frame: sync, 28-byte header (ID, type, length, week, milliseconds), body and CRC.
inline std::string novatelFrame(uint16_t id, uint16_t week, uint32_t ms, const std::string& body,
                                uint8_t type = 0) {
    std::string f(28, '\0');
    f[0] = static_cast<char>(0xAA);
    f[1] = 0x44;
    f[2] = 0x12;
    f[3] = 28;
    std::memcpy(&f[4], &id, 2);
    f[6] = static_cast<char>(type);
    const auto len = static_cast<uint16_t>(body.size());
    std::memcpy(&f[8], &len, 2);
    std::memcpy(&f[14], &week, 2);
    std::memcpy(&f[16], &ms, 4);
    f += body;
    const uint32_t crc = zlibNovatelCrc(f);
    f.append(reinterpret_cast<const char*>(&crc), 4);
    return f;
}

// RANGE tracking-status word.
inline uint32_t trackingWord(uint32_t system, uint32_t signalType, bool phaseLock, bool codeLock) {
    return (system << 16) | (signalType << 21) | (phaseLock ? 1u << 10 : 0u) | (codeLock ? 1u << 12 : 0u);
}

// A whole NMEA sentence with its checksum (plain XOR) and CR LF.
inline std::string nmeaSentence(const std::string& body) {
    int x = 0;
    for (char c : body) x ^= static_cast<unsigned char>(c);
    static const char kHex[] = "0123456789ABCDEF";
    return "$" + body + "*" + kHex[x >> 4] + kHex[x & 15] + "\r\n";
}

inline std::string readBinary(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Sets timeget to a UTC calendar moment for the life of the object, then back to the system time.
class ClockAt {
  public:
    ClockAt(double y, double mo, double d) {
        const double ep[6] = {y, mo, d, 12, 0, 0};
        timeset(epoch2time(ep));
    }
    ~ClockAt() {
        const platform::SystemTime st = platform::systemTimeUtc();
        const double ep[6] = {static_cast<double>(st.year),   static_cast<double>(st.month),
                              static_cast<double>(st.day),    static_cast<double>(st.hour),
                              static_cast<double>(st.minute), st.second + st.millisecond * 0.001};
        timeset(epoch2time(ep));
    }
};

}  // namespace corvane_test
