// Test helpers of the RTCM 3 tests: a stream that records its writes, OSR records with plausible
// GPS values, a reader of the fields of GPS MSM4/MSM5 frames laid out as the RTCM 3 standard
// gives them, and runners of the outside decoders (RTKLIB's convbin, gpsd's gpsdecode).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "engine/gps_osr.h"
#include "gnss/bits.h"
#include "io/stream.h"
#include "stream_stub.h"

namespace rtcm3_test {

// A write-only stream keeping each write whole; names itself in a shared list at each write and
// counts its flushes.
class RecordingStream : public StreamStub {
  public:
    RecordingStream(std::string name, std::vector<std::string>* order)
        : m_name(std::move(name)), m_order(order) {}
    int64_t write(const char* data, size_t n) override {
        writes.emplace_back(data, n);
        if (m_order != nullptr) m_order->push_back(m_name);
        return static_cast<int64_t>(n);
    }
    void flush() override { ++flushes; }

    std::vector<std::string> writes;
    int flushes = 0;  // flush calls

  private:
    std::string m_name;
    std::vector<std::string>* m_order;
};

// An OSR record at tow with the listed PRNs in that order: L1 pseudorange 20000 to 26000 km, L2
// 3 to 6 m longer, phases a few hundred metres off the pseudoranges (as ionosphere and biases make
// them). Station 4004 at a position in Korea.
inline gps_osr_t makeOsr(double tow, const std::vector<int>& prns) {
    constexpr double kLambda1 = 0.19029367279836, kLambda2 = 0.24421021342457;
    gps_osr_t osr;
    osr.week = 2300;
    osr.tow = tow;
    osr.stationId = 4004;
    osr.x = -3069300.5391;
    osr.y = 4073099.3864;
    osr.z = 3817453.3419;
    osr.nsv = static_cast<int>(prns.size());
    for (size_t k = 0; k < prns.size(); ++k) {
        const int p = prns[k];
        osr.prn[k] = p;
        const double pr = 2.0e7 + p * 187345.6789 + std::fmod(tow, 50.0) * 731.123;
        osr.l1pr[p - 1] = pr;
        osr.l2pr[p - 1] = pr + 3.0 + 0.1 * p;
        osr.l1cp[p - 1] = (pr - 2.0 * (3.0 + 0.1 * p) / 1.6469 + 17.25 * p) / kLambda1;
        osr.l2cp[p - 1] = (pr - 2.0 * (3.0 + 0.1 * p) - 23.5 * p) / kLambda2;
    }
    return osr;
}

// The fields of a GPS MSM4 (1074) or MSM5 (1075) frame, cells satellite-major.
struct MsmFields {
    int type = 0;
    uint32_t stationId = 0;
    uint32_t epochMs = 0;
    uint32_t flags = 0;  // the 19 bits from the multiple-message bit to the smoothing interval
    uint64_t satMask = 0;
    uint32_t sigMask = 0;
    uint64_t cellMask = 0;
    std::vector<int> prns;
    std::vector<int> roughInt, extInfo, roughMod, roughRate;
    std::vector<int> finePr, finePhase, lock, halfCycle, cnr, fineRate;
    int bits = 0;  // bits of the payload read
};

inline MsmFields readMsm(const uint8_t* frame) {
    const uint8_t* p = frame + 3;
    MsmFields m;
    int i = 0;
    m.type = static_cast<int>(bits2uint(p, &i, 12));
    m.stationId = bits2uint(p, &i, 12);
    m.epochMs = bits2uint(p, &i, 30);
    m.flags = bits2uint(p, &i, 19);
    m.satMask = bits2uint64(p, &i, 64);
    m.sigMask = bits2uint(p, &i, 32);
    for (int s = 0; s < 64; ++s) {
        if (m.satMask & (uint64_t{1} << (63 - s))) m.prns.push_back(s + 1);
    }
    const int nsat = static_cast<int>(m.prns.size());
    const int nsig = __builtin_popcount(m.sigMask);
    m.cellMask = bits2uint64(p, &i, nsat * nsig);
    const int ncell = __builtin_popcountll(m.cellMask);
    const bool msm5 = m.type % 10 == 5;
    auto read = [&](std::vector<int>& v, int count, int len, bool sign) {
        for (int k = 0; k < count; ++k)
            v.push_back(sign ? bits2int(p, &i, len) : static_cast<int>(bits2uint(p, &i, len)));
    };
    read(m.roughInt, nsat, 8, false);
    if (msm5) read(m.extInfo, nsat, 4, false);
    read(m.roughMod, nsat, 10, false);
    if (msm5) read(m.roughRate, nsat, 14, true);
    read(m.finePr, ncell, 15, true);
    read(m.finePhase, ncell, 22, true);
    read(m.lock, ncell, 4, false);
    read(m.halfCycle, ncell, 1, false);
    read(m.cnr, ncell, 6, false);
    if (msm5) read(m.fineRate, ncell, 15, true);
    m.bits = i;
    return m;
}

// Runs a shell command; its standard output.
inline std::string run(const std::string& command) {
    std::string out;
    FILE* f = popen(command.c_str(), "r");
    if (f == nullptr) return out;
    char buf[4096];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    pclose(f);
    return out;
}

}  // namespace rtcm3_test

namespace rtcm3_test {

// What convbin wrote to a RINEX 3 observation file: the header position and, per epoch, the GPS
// observations by satellite and observation code (absent fields are missing from the map).
struct RinexObs {
    bool ok = false;
    double approx[3] = {0, 0, 0};
    std::string marker;
    std::vector<std::string> gpsTypes;
    struct Epoch {
        double ep[6] = {};  // calendar epoch, GPS time
        std::vector<std::pair<int, std::vector<std::pair<std::string, double>>>> sats;
        // The value of a satellite's code, or NaN.
        double value(int prn, const std::string& code) const {
            for (const auto& s : sats) {
                if (s.first != prn) continue;
                for (const auto& v : s.second) {
                    if (v.first == code) return v.second;
                }
            }
            return std::nan("");
        }
    };
    std::vector<Epoch> epochs;
};

inline RinexObs readRinexObs(const std::string& path) {
    RinexObs r;
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return r;
    char buf[1024];
    bool header = true;
    while (std::fgets(buf, sizeof buf, f) != nullptr) {
        std::string line(buf);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (header) {
            const std::string label = line.size() > 60 ? line.substr(60) : "";
            if (label.rfind("APPROX POSITION XYZ", 0) == 0) {
                std::sscanf(line.c_str(), "%lf %lf %lf", &r.approx[0], &r.approx[1], &r.approx[2]);
            } else if (label.rfind("MARKER NAME", 0) == 0) {
                r.marker = line.substr(0, line.find(' '));
            } else if (label.rfind("SYS / # / OBS TYPES", 0) == 0 && line[0] == 'G') {
                const int n = std::atoi(line.substr(3, 3).c_str());
                for (int k = 0; k < n && k < 13; ++k) r.gpsTypes.push_back(line.substr(7 + 4 * k, 3));
            } else if (label.rfind("END OF HEADER", 0) == 0) {
                header = false;
                r.ok = true;
            }
            continue;
        }
        if (line[0] == '>') {
            RinexObs::Epoch e;
            std::sscanf(line.c_str() + 1, "%lf %lf %lf %lf %lf %lf", &e.ep[0], &e.ep[1], &e.ep[2], &e.ep[3],
                        &e.ep[4], &e.ep[5]);
            r.epochs.push_back(e);
            continue;
        }
        if (line[0] != 'G' || r.epochs.empty()) continue;
        std::vector<std::pair<std::string, double>> values;
        for (size_t k = 0; k < r.gpsTypes.size(); ++k) {
            const size_t at = 3 + 16 * k;
            if (at >= line.size()) break;
            const std::string field = line.substr(at, 14);
            if (field.find_first_not_of(' ') == std::string::npos) continue;
            values.emplace_back(r.gpsTypes[k], std::atof(field.c_str()));
        }
        r.epochs.back().sats.emplace_back(std::atoi(line.substr(1, 2).c_str()), values);
    }
    std::fclose(f);
    return r;
}

}  // namespace rtcm3_test
