// Decoders of the standard RTCM 3 messages behind the parser's dispatch: GPS observations 1001-1004,
// station messages 1005-1007, system parameters 1013, GPS ephemeris 1019 and MSM1-7 of every system.
#include <cmath>
#include <iostream>
#include <sstream>

#include "correction/nano_rtcm3.h"
#include "correction/rtcm3_messages.h"
#include "gnss/bits.h"
#include "gnss/gtime.h"
#include "gnss/satellite_states.h"
#include "io/line_limiter.h"

namespace {

// Decodes GPS observation, station, week, ephemeris and MSM messages, hands results to raise() and
// returns a status code that also signals the end of an epoch. Payloads start at the 12-bit
// message number, so field positions count from there. Some messages leave state for later ones:
// 1005 and 1006 store station positions, 1019 stores ephemerides, and 1013 or a first 1019 sets
// the week. A 1004 draws on all of it: its observations go out first, and then, if the station and
// enough ephemerides are known, together with the satellite states.
constexpr double kLightMs = 299792.458;  // m, one light-millisecond
constexpr double kLambda1 = 0.19029367279836;
constexpr double kLambda2 = 0.24421021342457;
constexpr double kGpsPi = 3.1415926535898;   // the GPS value of pi for the ephemeris angles
constexpr uint32_t kMjdGpsEpoch = 44244;     // MJD of the GPS time origin, 1980-01-06
constexpr int kInvalidPpr = -524288;         // DF012, DF018: 0x80000 marks no phase
constexpr int kInvalidL2Difference = -8192;  // DF017: 0x2000 marks no L2 pseudorange

// The error line of a decoder, "<kind>:: <text>", the kind being "NanoRTCM3::<name>"; through lines
// when given.
void decoderError(LineLimiter* lines, const char* kind, const std::string& text) {
    if (lines != nullptr && !lines->due(kind, std::cerr)) return;
    std::ostringstream line;
    line << kind << ":: " << text << '\n';
    std::cerr << line.str() << std::flush;
}

// The L1 fields of a 1002/1004 satellite at *i into a frequency slot; returns the L1 pseudorange
// that the L2 fields refer to.
double readL1(const uint8_t* p, int* i, gnss_obs_freq_t& f) {
    f.code = static_cast<int>(bits2uint(p, i, 1));  // DF010
    const double pr = bits2uint(p, i, 24) * 0.02;   // DF011
    const int32_t ppr = bits2int(p, i, 20);         // DF012
    f.lock = static_cast<int>(bits2uint(p, i, 7));  // DF013
    const uint32_t amb = bits2uint(p, i, 8);        // DF014
    f.cnr = bits2uint(p, i, 8) * 0.25;              // DF015
    // pr counts modulo one light-millisecond, but 24 bits reach 335544.30 m, so whole milliseconds
    // are removed before the ambiguity adds its own. With amb = 75 and pr = 100000 m, P is
    // 22584434.35 m.
    const double P = amb * kLightMs + (pr - std::floor(pr / kLightMs) * kLightMs);
    f.pr = P;
    // The phase is sent as its distance from P in units of 0.5 mm: ppr = 2000 means P + 1 m, which
    // is then divided into cycles.
    f.cp = ppr == kInvalidPpr ? std::nan("") : (P + ppr * 0.0005) / kLambda1;
    return P;
}

// The station messages 1005 and 1006: station id and ECEF position (m); false after the length
// error line (of kind) when the payload is shorter than minLen.
bool readStation(const uint8_t* p, size_t len, size_t minLen, const char* kind, uint32_t* staid,
                 double pos[3], LineLimiter* lines) {
    if (len < minLen) {
        decoderError(lines, kind, " length error");
        return false;
    }
    *staid = bits2uint(p, 12, 12);     // DF003
    // The positions stand 40 bits apart for 38-bit values; the two bits between belong to other
    // fields. The last value ends at bit 152, which is the 19 bytes of a 1005.
    pos[0] = bit38d(p, 34) * 0.0001;   // DF025
    pos[1] = bit38d(p, 74) * 0.0001;   // DF026
    pos[2] = bit38d(p, 114) * 0.0001;  // DF027
    return true;
}

}  // namespace

int parseHeader1001to4(const uint8_t* p, size_t len, rtcm3_header_t* h, LineLimiter* lines) {
    if (len < 7) {
        decoderError(lines, "NanoRTCM3::parseHeader1001to4", " length error");
        return -1;
    }
    int i = 0;
    h->type = bits2uint(p, &i, 12);         // DF002
    h->staid = bits2uint(p, &i, 12);        // DF003
    h->tow = bits2uint(p, &i, 30) * 0.001;  // DF004
    h->sync = bits2uint(p, &i, 1);          // DF005
    h->nsat = bits2uint(p, &i, 5);          // DF006
    return 0;
}

// Only the header is read: a sync flag of 0 says that no further message of this epoch follows.
int NanoRTCM3::parseType1001(const uint8_t* payload, size_t len) {
    rtcm3_header_t h;
    if (parseHeader1001to4(payload, len, &h, &m_lines) != 0) return RTCM3_ERROR;
    return h.sync == 0 ? RTCM3_EPOCH : RTCM3_NONE;
}

int NanoRTCM3::parseType1003(const uint8_t* payload, size_t len) { return parseType1001(payload, len); }

int NanoRTCM3::parseType1002(const uint8_t* p, size_t len) {
    rtcm3_header_t h;
    if (parseHeader1001to4(p, len, &h, &m_lines) != 0) return RTCM3_ERROR;
    _gnss_obs obs;
    obs.tow = h.tow;
    const int64_t bits = static_cast<int64_t>(len) * 8;
    // A satellite takes 6 + 68 = 74 bits after a 64-bit header. A payload shorter than nsat
    // promises yields the whole satellites it holds: 70 bytes are 560 bits, so 6 are read even if
    // nsat is 10.
    for (uint32_t k = 0; k < h.nsat && 64 + 74 * (int64_t{k} + 1) <= bits; ++k) {
        // Taken from k afresh, so leaving a satellite out cannot shift the next.
        int i = 64 + 74 * static_cast<int>(k);
        const int prn = static_cast<int>(bits2uint(p, &i, 6));  // DF009
        gnss_obs_freq_t l1;
        readL1(p, &i, l1);
        if (!validPrn(prn)) continue;  // PRN 0 and ids above 32 have no slot
        gnss_obs_sat_t& s = obs.next();
        s.sat = prn - 1;
        s.prn = prn;
        s.freq[0] = l1;
    }
    // obs is a local, so the pointer is good only during this call.
    raise(1002, static_cast<int>(h.staid), &obs, nullptr);
    return RTCM3_EPOCH;
}

int NanoRTCM3::parseType1004(const uint8_t* p, size_t len) {
    rtcm3_header_t h;
    if (parseHeader1001to4(p, len, &h, &m_lines) != 0) return RTCM3_ERROR;
    _gnss_obs& obs = m_gpsData.obs;
    // This list is a member that outlives the message and is read again by stationEpoch, so the
    // satellites of the previous 1004 have to go first.
    for (gnss_obs_sat_t& s : obs.data) s = gnss_obs_sat_t{};
    obs.count = 0;
    obs.week = 0;
    obs.tow = h.tow;
    const int64_t bits = static_cast<int64_t>(len) * 8;
    // The 74 bits of a 1002 satellite plus 51 for L2 make 125; a short payload ends the loop as in
    // parseType1002.
    for (uint32_t k = 0; k < h.nsat && 64 + 125 * (int64_t{k} + 1) <= bits; ++k) {
        int i = 64 + 125 * static_cast<int>(k);
        const int prn = static_cast<int>(bits2uint(p, &i, 6));  // DF009
        gnss_obs_freq_t l1, l2;
        const double P = readL1(p, &i, l1);
        l2.code = static_cast<int>(bits2uint(p, &i, 2));  // DF016
        const int32_t dpr = bits2int(p, &i, 14);          // DF017
        const int32_t ppr = bits2int(p, &i, 20);          // DF018
        l2.lock = static_cast<int>(bits2uint(p, &i, 7));  // DF019
        l2.cnr = bits2uint(p, &i, 8) * 0.25;              // DF020
        // Sent as a difference from the L1 pseudorange: dpr = -150 puts L2 3 m below P.
        l2.pr = dpr == kInvalidL2Difference ? std::nan("") : P + dpr * 0.02;
        // Refers to P and not to l2.pr, so the L2 phase stays usable when the L2 pseudorange is
        // invalid.
        l2.cp = ppr == kInvalidPpr ? std::nan("") : (P + ppr * 0.0005) / kLambda2;
        if (!validPrn(prn)) continue;
        gnss_obs_sat_t& s = obs.next();
        s.sat = prn - 1;
        s.prn = prn;
        s.freq[0] = l1;
        s.freq[1] = l2;
    }
    raise(1004, static_cast<int>(h.staid), &obs, &m_ephemeris);
    // Runs once the loop has filled the list and the observations have been reported, so event
    // 1004 is raised before the combined one.
    stationEpoch(h.staid);
    return RTCM3_EPOCH;
}

void NanoRTCM3::stationEpoch(uint32_t station) {
    // Silent until some station position has arrived; after that, a station without one gets the
    // message below.
    if (m_stations.empty()) return;
    const auto it = m_stations.find(static_cast<int>(station));
    if (it == m_stations.end()) {
        m_lines.say("STATION position not received", std::cerr, "STATION position not received\n");
        return;
    }
    _gnss_obs& obs = m_gpsData.obs;
    // At least five ephemerides and five observed satellites are required, or the epoch ends
    // without a combined event.
    if (m_ephemeris.count <= 4 || obs.count <= 4) return;
    m_gpsData.week = obs.week;
    m_gpsData.tow = obs.tow;
    m_gpsData.pos[0] = it->second.x;
    m_gpsData.pos[1] = it->second.y;
    m_gpsData.pos[2] = it->second.z;
    gnss_svnav_list& states = m_gpsData.svnav;
    states.count = 0;
    for (gnss_svnav_t& s : states.data) s = gnss_svnav_t{};
    int prns[MAXSAT];
    for (int k = 0; k < obs.count; ++k) prns[k] = obs.data[k].prn;
    svnav(m_gpsData.pos, m_ephemeris, m_elevationMask, prns, obs.count, obs.tow, states);
    if (commonlist(obs, states) <= 0) return;
    // parseType1004 sets obs.week to 0, so the copy made above is replaced by the week known from
    // 1013 or 1019.
    m_gpsData.week = m_week;
    raise(RTCM3_EVENT_GPS_DATA, static_cast<int>(station), &m_gpsData, nullptr);
}

int NanoRTCM3::parseType1005(const uint8_t* p, size_t len) {
    uint32_t staid = 0;
    double pos[3];
    if (!readStation(p, len, 19, "NanoRTCM3::parseType1005", &staid, pos, &m_lines)) return RTCM3_ERROR;
    // A repeated message replaces the position of the same id. It is stored before the event goes
    // out.
    m_stations[static_cast<int>(staid)] = vec3_t<double>{pos[0], pos[1], pos[2]};
    raise(1005, static_cast<int>(staid), pos, nullptr);
    return RTCM3_NONE;
}

int NanoRTCM3::parseType1006(const uint8_t* p, size_t len) {
    uint32_t staid = 0;
    double pos[3];
    // Two bytes longer than a 1005, with the position at the same bits; only the position is
    // passed on.
    if (!readStation(p, len, 21, "NanoRTCM3::parseType1006", &staid, pos, &m_lines)) return RTCM3_ERROR;
    m_stations[static_cast<int>(staid)] = vec3_t<double>{pos[0], pos[1], pos[2]};
    raise(1006, static_cast<int>(staid), pos, nullptr);
    return RTCM3_NONE;
}

int NanoRTCM3::parseType1007(const uint8_t* p, size_t len) {
    if (len < 4) {
        decoderError(&m_lines, "NanoRTCM3::parseType1007", " length error");
        return RTCM3_ERROR;
    }
    const size_t n = p[3];  // DF029 descriptor counter
    // Three bytes of numbers, the counter, n descriptor characters and a setup id: n = 20 demands
    // exactly 25 bytes.
    if (len != 5 + n) {
        std::ostringstream text;
        text << " length error (" << n << ")";
        decoderError(&m_lines, "NanoRTCM3::parseType1007", text.str());
        return RTCM3_ERROR;
    }
    return RTCM3_NONE;
}

int NanoRTCM3::parseType1013(const uint8_t* p, size_t len) {
    if (len < 9) {
        decoderError(&m_lines, "NanoRTCM3::parseType1013", " length error");
        return RTCM3_ERROR;
    }
    const uint32_t staid = bits2uint(p, 12, 12);  // DF003
    const uint32_t mjd = bits2uint(p, 24, 16);    // DF051
    // Without this test the unsigned subtraction below would wrap to a huge week.
    if (mjd < kMjdGpsEpoch) {
        std::ostringstream text;
        text << "MJD before the GPS epoch: " << mjd;
        decoderError(&m_lines, "NanoRTCM3::parseType1013", text.str());
        return RTCM3_ERROR;
    }
    // Counts full weeks, not modulo 1024: MJD 60000 gives 15756 / 7 = 2250.
    int week = static_cast<int>((mjd - kMjdGpsEpoch) / 7);
    if (week != m_week) m_week = week;
    raise(1013, static_cast<int>(staid), &week, nullptr);
    return RTCM3_NONE;
}

int NanoRTCM3::parseType1019(const uint8_t* p, size_t len) {
    if (len < 61) {
        decoderError(&m_lines, "NanoRTCM3::parseType1019", " length error");
        return RTCM3_ERROR;
    }
    gnss_ephemeris_t e;
    int i = 12;
    e.PRN = static_cast<int>(bits2uint(p, &i, 6));  // DF009
    if (e.PRN > 40) return RTCM3_NONE;
    e.sat = e.PRN >= 1 ? e.PRN - 1 : -1;
    e.week = adjustgpsweek(static_cast<int>(bits2uint(p, &i, 10)));  // DF076, modulo 1024
    e.accuracy = static_cast<int>(bits2uint(p, &i, 4));              // DF077
    e.code = static_cast<int>(bits2uint(p, &i, 2));                  // DF078
    // Angles come in semicircles, hence the factor pi here and on the other angles and their
    // rates.
    e.idot = bits2int(p, &i, 14) * 0x1p-43 * kGpsPi;                 // DF079
    e.IODE = static_cast<int>(bits2uint(p, &i, 8));                  // DF071
    e.toc = bits2uint(p, &i, 16) * 16.0;                             // DF081
    e.af2 = bits2int(p, &i, 8) * 0x1p-55;                            // DF082
    e.af1 = bits2int(p, &i, 16) * 0x1p-43;                           // DF083
    e.af0 = bits2int(p, &i, 22) * 0x1p-31;                           // DF084
    e.IODC = static_cast<int>(bits2uint(p, &i, 10));                 // DF085
    e.crs = bits2int(p, &i, 16) * 0x1p-5;                            // DF086
    e.deltan = bits2int(p, &i, 16) * 0x1p-43 * kGpsPi;               // DF087
    e.M0 = bits2int(p, &i, 32) * 0x1p-31 * kGpsPi;                   // DF088
    e.cuc = bits2int(p, &i, 16) * 0x1p-29;                           // DF089
    e.e = bits2uint(p, &i, 32) * 0x1p-33;                            // DF090
    e.cus = bits2int(p, &i, 16) * 0x1p-29;                           // DF091
    const double sqrtA = bits2uint(p, &i, 32) * 0x1p-19;             // DF092
    e.A = sqrtA * sqrtA;
    e.toe = bits2uint(p, &i, 16) * 16.0;                  // DF093
    e.cic = bits2int(p, &i, 16) * 0x1p-29;                // DF094
    e.OMEGA0 = bits2int(p, &i, 32) * 0x1p-31 * kGpsPi;    // DF095
    e.cis = bits2int(p, &i, 16) * 0x1p-29;                // DF096
    e.i0 = bits2int(p, &i, 32) * 0x1p-31 * kGpsPi;        // DF097
    e.crc = bits2int(p, &i, 16) * 0x1p-5;                 // DF098
    e.omega = bits2int(p, &i, 32) * 0x1p-31 * kGpsPi;     // DF099
    e.OMEGAdot = bits2int(p, &i, 24) * 0x1p-43 * kGpsPi;  // DF100
    e.tgd = bits2int(p, &i, 8) * 0x1p-31;                 // DF101
    e.health = static_cast<int>(bits2uint(p, &i, 6));     // DF102
    e.flag = static_cast<int>(bits2uint(p, &i, 1));       // DF103
    e.fit = bits2uint(p, &i, 1);                          // DF137
    // Only fills in a week that is still 0; a 1013 that passes its checks overwrites it at any
    // time.
    if (m_week == 0) m_week = e.week;
    // PRN 0 and 33 to 40 are reported but not kept: they have no entry of their own.
    if (validPrn(e.PRN)) {
        // Looks for the satellite's own entry: a new ephemeris replaces it, an unknown satellite
        // is appended, and if the list is full it is not kept though still reported.
        int at = -1;
        for (int k = 0; k < m_ephemeris.count; ++k) {
            if (m_ephemeris.data[k].sat == e.sat) at = k;
        }
        if (at >= 0) {
            m_ephemeris.data[at] = e;
        } else if (m_ephemeris.count < MAXSAT) {
            m_ephemeris.data[m_ephemeris.count++] = e;
        }
    }
    raise(1019, -1, &e, &m_ephemeris);
    return RTCM3_EPH;
}

int NanoRTCM3::parseType1033(const uint8_t* /*payload*/, size_t /*len*/) { return RTCM3_NONE; }

int NanoRTCM3::parseMSM0(int system, const uint8_t* payload, size_t len) {
    msm_header_t h;
    int pos = 0;
    if (parseMSMHeader(system, payload, len, &h, &pos, &m_lines) != 0) return RTCM3_ERROR;
    return h.multipleMessage == 0 ? RTCM3_EPOCH : RTCM3_NONE;
}

int NanoRTCM3::parseMSM4(int system, const uint8_t* payload, size_t len) {
    msm_msg4_t m;
    if (decodeMSM4(system, payload, len, &m, &m_lines) != 0) return RTCM3_ERROR;
    // msm2osr reads the ids as GPS, so messages of other systems are decoded and checked but raise
    // no event.
    if (system == kMsmGps) {
        gps_osr_t osr;
        msm2osr(m, osr);
        // osr and m live only for this call; a handler that needs them later must copy them.
        raise(m.header.type, static_cast<int>(m.header.staid), &osr, &m);
    }
    return m.header.multipleMessage == 0 ? RTCM3_EPOCH : RTCM3_NONE;
}

int NanoRTCM3::parseMSM5(int system, const uint8_t* payload, size_t len) {
    msm_msg5_t m;
    if (decodeMSM5(system, payload, len, &m, &m_lines) != 0) return RTCM3_ERROR;
    if (system == kMsmGps) {
        gps_osr_t osr;
        msm2osr(m, osr);
        // The second pointer leads to an msm_msg5_t here, not the msm_msg4_t of parseMSM4; a
        // handler has to tell them apart by the message type.
        raise(m.header.type, static_cast<int>(m.header.staid), &osr, &m);
    }
    return m.header.multipleMessage == 0 ? RTCM3_EPOCH : RTCM3_NONE;
}

int NanoRTCM3::parseMSM6(int system, const uint8_t* payload, size_t len) {
    msm_msg4_t m;
    // The values are not reported; decoding serves to check the length and to find the
    // end-of-epoch flag.
    if (decodeMSM6(system, payload, len, &m, &m_lines) != 0) return RTCM3_ERROR;
    return m.header.multipleMessage == 0 ? RTCM3_EPOCH : RTCM3_NONE;
}

int NanoRTCM3::parseMSM7(int system, const uint8_t* payload, size_t len) {
    msm_msg5_t m;
    if (decodeMSM7(system, payload, len, &m, &m_lines) != 0) return RTCM3_ERROR;
    return m.header.multipleMessage == 0 ? RTCM3_EPOCH : RTCM3_NONE;
}
