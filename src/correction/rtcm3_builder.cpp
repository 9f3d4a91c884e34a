// The RTCM 3 encoder: 1005 station position and GPS MSM4/MSM5 frames from an OSR record, with the
// lock-time state of each satellite, written whole to the rover device and the raw frame log.
#include "correction/rtcm3_builder.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "correction/crc24q.h"
#include "io/stream.h"
#include "numeric/assertion.h"

template <typename T>
void num2bits(uint8_t* buf, int* bitPos, int n, T value) {
    if (n <= 0) return;
    uint64_t v = static_cast<uint64_t>(value);  // signed values: two's complement
    if (n < 64) v &= (uint64_t{1} << n) - 1;
    int pos = *bitPos;
    int left = n;
    while (left > 0) {
        const int byte = pos >> 3;
        const int off = pos & 7;
        const int take = left < 8 - off ? left : 8 - off;
        const auto chunk =
            static_cast<uint8_t>(((v >> (left - take)) & ((1u << take) - 1)) << (8 - off - take));
        if (off == 0) {
            buf[byte] = chunk;
        } else {
            buf[byte] = static_cast<uint8_t>(buf[byte] | chunk);
        }
        pos += take;
        left -= take;
    }
    *bitPos = pos;
}

template void num2bits<uint8_t>(uint8_t*, int*, int, uint8_t);
template void num2bits<uint32_t>(uint8_t*, int*, int, uint32_t);
template void num2bits<uint64_t>(uint8_t*, int*, int, uint64_t);
template void num2bits<int32_t>(uint8_t*, int*, int, int32_t);
template void num2bits<int64_t>(uint8_t*, int*, int, int64_t);

namespace {

constexpr int kWeekMs = 604800000;  // ms in a GPS week
constexpr int kDayMs = 86400000;    // ms in a day
constexpr double kWeekSeconds = 604800;
constexpr int kMaxFinePr = 16383;       // DF400 range; -16384 marks an invalid value
constexpr int kMaxFinePhase = 2097151;  // DF401 range; -2097152 marks an invalid value
constexpr int kInvalidRough = 255;      // DF397 invalid value
constexpr double kTwo24 = 16777216.0;   // 2^24
constexpr double kTwo29 = 536870912.0;  // 2^29

// Message number of MSM4 for a system code (MSM5 is the next number); 0 for an unknown code.
int msm4Number(int system) {
    switch (system) {
        case 1:
            return 1074;
        case 2:
            return 1104;
        case 4:
            return 1084;
        case 8:
            return 1094;
        case 16:
            return 1114;
        case 32:
            return 1124;
        case 64:
            return 1134;
        default:
            return 0;
    }
}

// Milliseconds of t seconds rounded to the nearest millisecond and reduced modulo period; 0 for a
// value that is not a finite time.
uint32_t roundedMs(double seconds, int period) {
    const double ms = std::nearbyint(seconds * 1000.0);
    if (!(ms > -1e12 && ms < 1e12)) return 0;
    int64_t v = static_cast<int64_t>(ms) % period;
    if (v < 0) v += period;
    return static_cast<uint32_t>(v);
}

// 0.0001 m units of an ECEF coordinate, truncated toward zero; 0 when it does not fit 38 bits.
int64_t coordinate38(double metres) {
    const double v = metres * 10000.0;
    constexpr double kLimit = 137438953472.0;  // 2^37
    if (!(v > -kLimit && v < kLimit)) return 0;
    return static_cast<int64_t>(v);
}

// Appends fields from a bit position on, with the effect of num2bits, through an accumulator that
// stores whole bytes (the MSM body has hundreds of short fields). finish() writes the last partial
// byte with zero low bits and gives the bit position.
class BitAppender {
  public:
    BitAppender(uint8_t* buf, int pos) : m_buf(buf), m_byte(pos >> 3), m_pending(pos & 7) {
        m_acc = m_pending == 0 ? 0 : static_cast<uint64_t>(buf[m_byte] >> (8 - m_pending));
    }
    // The n (<= 32) low bits of v.
    void put(int n, uint64_t v) {
        m_acc = (m_acc << n) | (v & ((uint64_t{1} << n) - 1));
        m_pending += n;
        while (m_pending >= 8) {
            m_pending -= 8;
            m_buf[m_byte++] = static_cast<uint8_t>(m_acc >> m_pending);
        }
    }
    int finish() {
        if (m_pending > 0) m_buf[m_byte] = static_cast<uint8_t>(m_acc << (8 - m_pending));
        return m_byte * 8 + m_pending;
    }

  private:
    uint8_t* m_buf;
    int m_byte;      // next byte to store
    int m_pending;   // bits in the accumulator not stored yet (0..7 between calls)
    uint64_t m_acc;  // the pending bits in its low bits
};

// Bit count of one satellite and one cell (cell mask bit included) of MSM4 and MSM5.
constexpr int kMsm4SatBits = 18, kMsm4CellBits = 49;
constexpr int kMsm5SatBits = 36, kMsm5CellBits = 64;

}  // namespace

NanoRTCM3Builder::NanoRTCM3Builder() {
    for (auto& b : m_buffer) b = 0;
    for (auto& p : m_lockStart) p[0] = p[1] = -1;
}

void NanoRTCM3Builder::setOutput(Stream* output) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_output = output;
}

void NanoRTCM3Builder::setLogOutput(Stream* logOutput) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_logOutput = logOutput;
}

int NanoRTCM3Builder::process(uint8_t) { return 0; }

int NanoRTCM3Builder::build(int type, const gps_osr_t* osr) {
    if (type != 1005 && type != 1074 && type != 1075) {
        std::ostringstream line;
        line << "NanoRTCM3Builder::build:: not supported messasge type: " << type << '\n';
        std::cerr << line.str() << std::flush;
        return -1;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    int len = 0;
    if (type == 1074) {
        len = buildMSM4(1, osr);
    } else if (type == 1075) {
        len = buildMSM5(1, osr);
    } else {
        len = buildType1005(osr);
    }
    m_buffer[0] = 0xD3;
    m_buffer[1] = static_cast<uint8_t>((len >> 8) & 0x03);
    m_buffer[2] = static_cast<uint8_t>(len & 0xFF);
    m_msgLen = len;
    const uint32_t crc = crc24q(m_buffer, static_cast<size_t>(len) + 3);
    m_buffer[len + 3] = static_cast<uint8_t>(crc >> 16);
    m_buffer[len + 4] = static_cast<uint8_t>(crc >> 8);
    m_buffer[len + 5] = static_cast<uint8_t>(crc);
    const auto* bytes = reinterpret_cast<const char*>(m_buffer);
    const size_t n = static_cast<size_t>(len) + 6;
    if (m_output != nullptr) m_output->write(bytes, n);
    if (m_logOutput != nullptr) {
        m_logOutput->write(bytes, n);
        // The MSM frame is an epoch's last: the epoch is in the log file from now on.
        if (type != 1005) m_logOutput->flush();
    }
    return 0;
}

int NanoRTCM3Builder::buildType1005(const gps_osr_t* osr) {
    uint8_t* p = m_buffer + 3;
    int i = 0;
    num2bits<uint32_t>(p, &i, 12, 1005);                     // DF002 message number
    num2bits<uint32_t>(p, &i, 12, osr->stationId & 0xFFFu);  // DF003 station id
    num2bits<uint32_t>(p, &i, 6, 0);                         // DF021 ITRF realisation year
    num2bits<uint32_t>(p, &i, 1, 1);                         // DF022 GPS
    num2bits<uint32_t>(p, &i, 1, 0);                         // DF023 GLONASS
    num2bits<uint32_t>(p, &i, 1, 0);                         // DF024 Galileo
    num2bits<uint32_t>(p, &i, 1, 1);                         // DF141 computed station
    num2bits<int64_t>(p, &i, 38, coordinate38(osr->x));      // DF025 ECEF X
    num2bits<uint32_t>(p, &i, 1, 0);                         // DF142 single oscillator
    num2bits<uint32_t>(p, &i, 1, 0);                         // DF001 reserved
    num2bits<int64_t>(p, &i, 38, coordinate38(osr->y));      // DF026 ECEF Y
    num2bits<uint32_t>(p, &i, 2, 0);                         // DF364 quarter cycle
    num2bits<int64_t>(p, &i, 38, coordinate38(osr->z));      // DF027 ECEF Z

    char line[160];
    const int n =
        std::snprintf(line, sizeof line, "NanoRTCM3Builder::buildType1005::RS POS x :%g, y: %g, z: %g\n",
                      osr->x, osr->y, osr->z);
    std::cout.write(line, n < static_cast<int>(sizeof line) ? n : static_cast<int>(sizeof line) - 1);
    std::cout.flush();
    GNSS_ASSERT(i == 152, "i==152");
    return 19;
}

void NanoRTCM3Builder::createMSMHeaderFromOSR(msm_header_t& header, int system, const gps_osr_t* osr) {
    header = msm_header_t{};
    header.type = msm4Number(system);
    header.stationId = osr->stationId;
    header.epochTime = osr->tow;
    // The satellites in ascending PRN order, each once; PRNs outside 1..32 are not encoded.
    const int nsv = osr->nsv < 0 ? 0 : (osr->nsv > MAXGPS ? MAXGPS : osr->nsv);
    for (int k = 0; k < nsv; ++k) {
        const int prn = osr->prn[k];
        if (prn >= 1 && prn <= MAXGPS) header.satMask |= uint64_t{1} << (64 - prn);
    }
    header.nsat = __builtin_popcountll(header.satMask);
    if (system == 1) {
        header.nsig = 2;
        header.sigMask = kGpsSignalMask;
        const int cells = header.nsat * header.nsig;
        header.cellMask = cells >= 64 ? ~uint64_t{0} : (uint64_t{1} << cells) - 1;
    }
}

int NanoRTCM3Builder::lockTimeIndicator(double ms) {
    if (!(ms >= 0)) return 15;
    if (ms < 32) return 0;
    if (ms >= 524288) return 15;
    return std::ilogb(ms) - 4;  // i for 2^(i+4) <= ms < 2^(i+5)
}

void NanoRTCM3Builder::createMSMDataFromOSR(msm_data_t& data, const gps_osr_t* osr, unsigned signalCount) {
    data = msm_data_t{};
    const unsigned nsig = signalCount > 2 ? 2 : signalCount;
    const double tow = osr->tow;
    uint32_t present = 0;  // bit PRN-1 for each listed PRN
    const int nsv = osr->nsv < 0 ? 0 : (osr->nsv > MAXGPS ? MAXGPS : osr->nsv);
    for (int k = 0; k < nsv; ++k) {
        const int prn = osr->prn[k];
        if (prn >= 1 && prn <= MAXGPS) present |= uint32_t{1} << (prn - 1);
    }
    int k = 0;
    for (int prn = 1; prn <= MAXGPS; ++prn) {
        double* start = m_lockStart[prn - 1];
        if ((present & (uint32_t{1} << (prn - 1))) == 0) {
            start[0] = start[1] = -1;
            continue;
        }
        data.prn[k] = prn;
        data.pr[0][k] = osr->l1pr[prn - 1];
        data.pr[1][k] = osr->l2pr[prn - 1];
        data.cp[0][k] = osr->l1cp[prn - 1];
        data.cp[1][k] = osr->l2cp[prn - 1];
        for (unsigned j = 0; j < nsig; ++j) {
            const int cell = k * static_cast<int>(nsig) + static_cast<int>(j);
            data.cnr[cell] = kCnr;
            if (start[j] == -1) start[j] = tow;
            const double ms = (start[j] > tow ? tow + kWeekSeconds - start[j] : tow - start[j]) * 1000.0;
            data.lock[cell] = lockTimeIndicator(ms);
        }
        ++k;
    }
}

int NanoRTCM3Builder::buildMSMHeader(int system, const msm_header_t* header) {
    uint8_t* p = m_buffer + 3;
    int i = 0;
    num2bits<uint32_t>(p, &i, 12, static_cast<uint32_t>(header->type));  // DF002
    num2bits<uint32_t>(p, &i, 12, header->stationId & 0xFFFu);           // DF003
    if (system == 4) {
        // GLONASS: day of week, then time of day
        const auto day =
            static_cast<uint32_t>(header->epochTime >= 0 && header->epochTime < 8 ? header->epochTime : 0);
        num2bits<uint32_t>(p, &i, 3, day);
        num2bits<uint32_t>(p, &i, 27, roundedMs(header->gloTod, kDayMs));
    } else if (system == 32) {
        num2bits<uint32_t>(p, &i, 30, roundedMs(header->epochTime - 14.0, kWeekMs));  // BeiDou time
    } else {
        num2bits<uint32_t>(p, &i, 30, roundedMs(header->epochTime, kWeekMs));  // DF004
    }
    num2bits<uint8_t>(p, &i, 1, header->multipleMessage);                      // DF393
    num2bits<uint8_t>(p, &i, 3, header->iods);                                 // DF409
    num2bits<uint8_t>(p, &i, 7, 0);                                            // DF001 reserved
    num2bits<uint8_t>(p, &i, 2, header->clockSteering);                        // DF411
    num2bits<uint8_t>(p, &i, 2, header->externalClock);                        // DF412
    num2bits<uint8_t>(p, &i, 1, header->smoothing);                            // DF417
    num2bits<uint8_t>(p, &i, 3, header->smoothingInterval);                    // DF418
    num2bits<uint64_t>(p, &i, 64, header->satMask);                            // DF394
    num2bits<uint32_t>(p, &i, 32, header->sigMask);                            // DF395
    num2bits<uint64_t>(p, &i, header->nsat * header->nsig, header->cellMask);  // DF396
    return i;
}

int NanoRTCM3Builder::buildMSM4(int system, const gps_osr_t* osr) { return buildMSM(system, osr, false); }

int NanoRTCM3Builder::buildMSM5(int system, const gps_osr_t* osr) { return buildMSM(system, osr, true); }

int NanoRTCM3Builder::buildMSM(int system, const gps_osr_t* osr, bool msm5) {
    msm_header_t h;
    createMSMHeaderFromOSR(h, system, osr);
    if (msm5 && h.type != 0) h.type += 1;
    int i = buildMSMHeader(system, &h);
    msm_data_t d;
    createMSMDataFromOSR(d, osr, static_cast<unsigned>(h.nsig));

    const int nsat = h.nsat;
    const int nsig = h.nsig > 2 ? 2 : h.nsig;
    // Rough ranges from the L1 pseudorange: integer milliseconds (255 invalid) and 1/1024 ms.
    uint32_t roughInt[MAXGPS];
    uint32_t roughMod[MAXGPS];
    double rough[MAXGPS];  // ms
    bool roughValid[MAXGPS];
    for (int k = 0; k < nsat; ++k) {
        const double r = d.pr[0][k] / kLightMs;
        roughValid[k] = r >= 0 && r < kInvalidRough;
        if (!roughValid[k]) {
            roughInt[k] = kInvalidRough;
            roughMod[k] = 0;
            rough[k] = 0;
            continue;
        }
        const double n = std::floor(r);
        double m = std::floor((r - n) * 1024.0 + 0.5);
        if (m > 1023) m = 1023;
        roughInt[k] = static_cast<uint32_t>(n);
        roughMod[k] = static_cast<uint32_t>(m);
        rough[k] = n + m / 1024.0;
    }
    // Fine values, rounded to nearest; absent or unfit values get the invalid patterns. A phase
    // too far from the rough range restarts the lock of that satellite.
    int32_t finePr[2 * MAXGPS];
    int32_t finePhase[2 * MAXGPS];
    for (int k = 0; k < nsat; ++k) {
        bool restart = false;
        for (int j = 0; j < nsig; ++j) {
            const int cell = k * nsig + j;
            finePr[cell] = -(kMaxFinePr + 1);
            finePhase[cell] = -(kMaxFinePhase + 1);
            if (!roughValid[k]) continue;
            const double pr = (d.pr[j][k] / kLightMs - rough[k]) * kTwo24;
            if (std::fabs(pr) < kMaxFinePr + 0.5) finePr[cell] = static_cast<int32_t>(std::lround(pr));
            const double lambda = j == 0 ? kLambdaL1 : kLambdaL2;
            const double ph = (d.cp[j][k] * lambda / kLightMs - rough[k]) * kTwo29;
            if (std::fabs(ph) < kMaxFinePhase + 0.5) {
                finePhase[cell] = static_cast<int32_t>(std::lround(ph));
            } else if (!std::isnan(ph)) {
                restart = true;
            }
        }
        if (restart) {
            m_lockStart[d.prn[k] - 1][0] = m_lockStart[d.prn[k] - 1][1] = osr->tow;
            for (int j = 0; j < nsig; ++j) d.lock[k * nsig + j] = 0;
        }
    }

    BitAppender out(m_buffer + 3, i);
    const int ncell = nsat * nsig;
    // satellite data
    for (int k = 0; k < nsat; ++k) out.put(8, roughInt[k]);  // DF397
    if (msm5) {
        for (int k = 0; k < nsat; ++k) out.put(4, static_cast<uint64_t>(d.extInfo[k]));
    }
    for (int k = 0; k < nsat; ++k) out.put(10, roughMod[k]);  // DF398
    if (msm5) {
        for (int k = 0; k < nsat; ++k) {  // DF399
            double rate = std::floor(d.rate[k]);
            rate = rate > 8191 ? 8191 : (rate < -8191 ? -8191 : rate);
            out.put(14, static_cast<uint64_t>(static_cast<int64_t>(rate)));
        }
    }
    // signal data
    for (int c = 0; c < ncell; ++c) out.put(15, static_cast<uint64_t>(int64_t{finePr[c]}));     // DF400
    for (int c = 0; c < ncell; ++c) out.put(22, static_cast<uint64_t>(int64_t{finePhase[c]}));  // DF401
    for (int c = 0; c < ncell; ++c) out.put(4, static_cast<uint64_t>(d.lock[c]));               // DF402
    for (int c = 0; c < ncell; ++c) out.put(1, static_cast<uint64_t>(d.halfCycle[c]));          // DF420
    for (int c = 0; c < ncell; ++c) out.put(6, static_cast<uint64_t>(d.cnr[c]));                // DF403
    if (msm5) {
        for (int c = 0; c < ncell; ++c) {  // DF404
            double fine = std::floor((d.fineRate[c] - std::floor(d.fineRate[c])) * 10000.0);
            fine = fine > 16383 ? 16383 : (fine < -16383 ? -16383 : fine);
            out.put(15, static_cast<uint64_t>(static_cast<int64_t>(fine)));
        }
    }

    i = out.finish();

    const int satBits = msm5 ? kMsm5SatBits : kMsm4SatBits;
    const int cellBits = msm5 ? kMsm5CellBits : kMsm4CellBits;
    const int expected = 169 + osr->nsv * (satBits + cellBits * h.nsig);
    if (i != expected) {
        std::ostringstream line;
        line << (msm5 ? "buildMSM5" : "buildMSM4") << ":: wrong message length: tow=" << h.epochTime
             << ", expected: " << expected << ", generated: " << i << '\n';
        std::cerr << line.str() << std::flush;
    }
    return (i + 7) / 8;
}
