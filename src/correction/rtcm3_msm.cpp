// Decoding of the RTCM 3 multiple-signal messages (MSM1-7 of every system): header, the four body
// layouts, the OSR record of a GPS MSM4/MSM5, and the signal-id helpers.
#include <cmath>
#include <iostream>
#include <sstream>
#include <type_traits>

#include "correction/rtcm3_messages.h"
#include "gnss/bits.h"
#include "io/line_limiter.h"

namespace {

// Unpacks MSM payloads bit by bit into records in metres and dB-Hz, and turns GPS records into
// pseudorange and phase tables by PRN. Header parsing comes first: it yields the satellite and
// signal lists, the cell flags and the bit position where the body starts, and one template then
// reads the body by a row of field widths and scales. Cell arrays are packed, so entry n belongs
// to the n-th set cell flag, counted satellite by satellite and then signal by signal. The OSR
// conversion and the printing walk the flags in that same order and depend on it.
constexpr double kLightMs = 299792.458;  // m, one light-millisecond
constexpr double kLambda1 = 0.19029367279836;
constexpr double kLambda2 = 0.24421021342457;
constexpr double kLambda5 = 0.25482804879085;
constexpr const char* kHeaderKind = "NanoRTCM3::parseMSMHeader";  // kind of the header's error lines

// The error line of a decoder, "<kind>:: <text>", the kind being "NanoRTCM3::<name>"; through lines
// when given.
void decoderError(LineLimiter* lines, const char* kind, const std::string& text) {
    if (lines != nullptr && !lines->due(kind, std::cerr)) return;
    std::ostringstream line;
    line << kind << ":: " << text << '\n';
    std::cerr << line.str() << std::flush;
}

// What distinguishes the four MSM bodies (MSM5 and MSM7 also carry extended information and rates:
// their record type says so).
struct MsmLayout {
    const char* name;  // kind of the errors, "NanoRTCM3::<decoder>"
    int prBits;        // fine pseudorange
    double prScale;    // ms per unit
    int prInvalid;     // marker of an invalid fine pseudorange
    int phBits;        // fine phase range
    double phScale;    // ms per unit
    int phInvalid;     // marker of an invalid fine phase range
    int lockBits;      // lock-time indicator
    int cnrBits;       // C/N0
    double cnrScale;   // dB-Hz per unit
    int satBits;       // bits per satellite in the length check
    int cellBits;      // bits per cell in the length check
};

// The sums for the length check follow from the fields read: 8 + 10 = 18 bits per satellite and 15
// + 22 + 4 + 1 + 6 = 48 per cell. A changed field width must be matched there.
const MsmLayout kMsm4 = {
    "NanoRTCM3::parseMSM4", 15, 0x1p-24, -16384, 22, 0x1p-29, -2097152, 4, 6, 1.0, 18, 48};
const MsmLayout kMsm5 = {
    "NanoRTCM3::parseMSM5", 15, 0x1p-24, -16384, 22, 0x1p-29, -2097152, 4, 6, 1.0, 36, 63};
const MsmLayout kMsm6 = {
    "NanoRTCM3::parseMSM6", 20, 0x1p-29, -524288, 24, 0x1p-31, -8388608, 10, 10, 0.0625, 18, 65};
const MsmLayout kMsm7 = {
    "NanoRTCM3::parseMSM7", 20, 0x1p-29, -524288, 24, 0x1p-31, -8388608, 10, 10, 0.0625, 36, 80};

// Rec has to match the layout: msm_msg5_t goes with the rows that count extended information and
// rates, because the record type, not the row, decides whether those bits are read. After a length
// error the header is already filled but the arrays are untouched.
template <typename Rec>
int decodeBody(const MsmLayout& l, int system, const uint8_t* p, size_t len, Rec* m, LineLimiter* lines) {
    constexpr bool kFull = std::is_same_v<Rec, msm_msg5_t>;
    int i = 0;
    if (parseMSMHeader(system, p, len, &m->header, &i, lines) != 0) return -1;
    const msm_header_t& h = m->header;
    const int nsat = static_cast<int>(h.nsat);
    const int ncell = h.ncell;
    // Counted in bits from the start of the payload and checked once, so the reads below need no
    // checks of their own. An MSM4 with 8 satellites, 2 signals and 16 cells needs 185 + 144 + 768
    // = 1097 bits, so 137 bytes fail and 138 pass.
    const int64_t need = int64_t{i} + int64_t{l.satBits} * nsat + int64_t{l.cellBits} * ncell;
    if (need > static_cast<int64_t>(len) * 8) {
        decoderError(lines, l.name, " length error");
        return -1;
    }
    // All 64 slots get their markers first, since the range loops below skip invalid fields; slots
    // past nsat or ncell also keep these defaults.
    for (int k = 0; k < 64; ++k) {
        m->rough[k] = std::nan("");
        m->finePr[k] = m->finePhase[k] = kMsmInvalid;
        m->cnr[k] = 0;
        m->lock[k] = m->halfCycle[k] = 0;
        if constexpr (kFull) {
            m->roughRate[k] = 0;
            m->fineRate[k] = kMsmInvalid;
            m->extInfo[k] = 15;
        }
    }
    // satellite data, each field for all satellites
    for (int k = 0; k < nsat; ++k) {
        const uint32_t ms = bits2uint(p, &i, 8);  // DF397
        if (ms != 255) m->rough[k] = ms * kLightMs;
    }
    if constexpr (kFull) {
        for (int k = 0; k < nsat; ++k) m->extInfo[k] = static_cast<int>(bits2uint(p, &i, 4));
    }
    for (int k = 0; k < nsat; ++k) {
        const uint32_t mod = bits2uint(p, &i, 10);  // DF398
        // The 10 bits are read even for an invalid satellite, which keeps the position right for
        // the next one. With ms = 70 and mod = 512 the range is 70.5 light-milliseconds,
        // 21135368.289 m.
        if (!std::isnan(m->rough[k])) m->rough[k] += mod * 0x1p-10 * kLightMs;
    }
    if constexpr (kFull) {
        for (int k = 0; k < nsat; ++k) {
            const int32_t rate = bits2int(p, &i, 14);  // DF399
            if (rate != -8192) m->roughRate[k] = rate;
        }
    }
    // signal data, each field for all cells
    for (int c = 0; c < ncell; ++c) {
        const int32_t v = bits2int(p, &i, l.prBits);
        // Converted to metres but kept apart from the rough range, which toOsr adds later: with
        // the 15-bit field, v = 1000 gives about 17.87 m.
        if (v != l.prInvalid) m->finePr[c] = v * l.prScale * kLightMs;
    }
    for (int c = 0; c < ncell; ++c) {
        const int32_t v = bits2int(p, &i, l.phBits);
        if (v != l.phInvalid) m->finePhase[c] = v * l.phScale * kLightMs;
    }
    for (int c = 0; c < ncell; ++c) m->lock[c] = static_cast<int>(bits2uint(p, &i, l.lockBits));
    for (int c = 0; c < ncell; ++c) m->halfCycle[c] = static_cast<int>(bits2uint(p, &i, 1));
    for (int c = 0; c < ncell; ++c) m->cnr[c] = bits2uint(p, &i, l.cnrBits) * l.cnrScale;
    if constexpr (kFull) {
        for (int c = 0; c < ncell; ++c) {
            const int32_t v = bits2int(p, &i, 15);  // DF404
            if (v != -16384) m->fineRate[c] = v * 0.0001;
        }
    }
    return 0;
}

// Band of a GPS signal id in the OSR record: 0 L1, 1 L2, -1 none.
int osrBand(int signalId) {
    // Agrees with the GPS case of sig2freq except for ids 22 to 24, which have no place in the
    // two-band record; change both together.
    switch (signalId) {
        case 2:
        case 3:
        case 4:
        case 30:
        case 31:
        case 32:
            return 0;
        case 8:
        case 9:
        case 10:
        case 15:
        case 16:
        case 17:
            return 1;
        default:
            return -1;
    }
}

// Stores v unless it is invalid and the slot already holds a valid value.
void keep(double& slot, double v) {
    // A later valid value replaces an earlier one. Signals arrive in ascending id, so if ids 2 and
    // 30 are both valid for a satellite, the value of 30 stays.
    if (!std::isnan(v) || std::isnan(slot)) slot = v;
}

template <typename Rec>
void toOsr(const Rec& m, gps_osr_t& osr) {
    osr = gps_osr_t{};
    const msm_header_t& h = m.header;
    osr.tow = h.epochTime;
    int kept = 0;
    int cell = 0;
    for (uint32_t j = 0; j < h.nsat; ++j) {
        const int id = h.satIds[j];
        const bool gps = id >= 1 && id <= MAXGPS && kept < MAXGPS;
        if (gps) osr.prn[kept++] = id;
        for (uint32_t k = 0; k < h.nsig; ++k) {
            if (h.cellFlags[j * h.nsig + k] == 0) continue;
            // Advances for every set flag before the filters below; skipping it for an unused
            // signal would shift all later cells to the wrong fine values.
            const int n = cell++;
            const int band = osrBand(h.sigIds[k]);
            if (!gps || band < 0) continue;
            const double rough = m.rough[j];
            const double pr = m.finePr[n] == kMsmInvalid ? std::nan("") : rough + m.finePr[n];
            const double ph = m.finePhase[n] == kMsmInvalid ? std::nan("") : rough + m.finePhase[n];
            if (band == 0) {
                keep(osr.l1pr[id - 1], pr);
                keep(osr.l1cp[id - 1], ph / kLambda1);
            } else {
                keep(osr.l2pr[id - 1], pr);
                keep(osr.l2cp[id - 1], ph / kLambda2);
            }
        }
    }
    osr.nsv = kept;
}

}  // namespace

// system takes the codes of toSystemString. On failure bitPos is not written, and h is untouched
// if the payload is too short but partly filled if the cell count is rejected.
int parseMSMHeader(int system, const uint8_t* p, size_t len, msm_header_t* h, int* bitPos,
                   LineLimiter* lines) {
    const int64_t bits = static_cast<int64_t>(len) * 8;
    if (bits <= 168) {
        decoderError(lines, kHeaderKind, " length error");
        return -1;
    }
    *h = msm_header_t{};
    int i = 0;
    h->type = static_cast<int>(bits2uint(p, &i, 12));  // DF002
    h->staid = bits2uint(p, &i, 12);                   // DF003
    if (system == 4) {
        // 3 + 27 bits fill the same 30 as the epoch of the other systems, so the fields that
        // follow keep their positions.
        i += 3;  // day of week
        h->gloTod = bits2uint(p, &i, 27) * 0.001;
    } else if (system == 32) {
        // BeiDou time to GPS time; the last 14 s of a BeiDou week are the next GPS week's first
        h->epochTime = bits2uint(p, &i, 30) * 0.001 + 14.0;
        if (h->epochTime >= 604800.0) h->epochTime -= 604800.0;
    } else {
        h->epochTime = bits2uint(p, &i, 30) * 0.001;
    }
    h->multipleMessage = static_cast<uint8_t>(bits2uint(p, &i, 1));    // DF393
    h->iods = static_cast<uint8_t>(bits2uint(p, &i, 3));               // DF409
    h->reserved = static_cast<uint8_t>(bits2uint(p, &i, 7));           // DF001
    h->clockSteering = static_cast<uint8_t>(bits2uint(p, &i, 2));      // DF411
    h->externalClock = static_cast<uint8_t>(bits2uint(p, &i, 2));      // DF412
    h->smoothing = static_cast<uint8_t>(bits2uint(p, &i, 1));          // DF417
    h->smoothingInterval = static_cast<uint8_t>(bits2uint(p, &i, 3));  // DF418
    const uint64_t satMask = bits2uint64(p, &i, 64);                   // DF394
    const uint32_t sigMask = bits2uint(p, &i, 32);                     // DF395
    for (int j = 0; j < 64; ++j) {
        if (satMask & (uint64_t{1} << (63 - j))) h->satIds[h->nsat++] = j + 1;
    }
    for (int j = 0; j < 32; ++j) {
        if (sigMask & (uint32_t{1} << (31 - j))) h->sigIds[h->nsig++] = j + 1;
    }
    const int64_t cells = int64_t{h->nsat} * h->nsig;
    // This bounds the flag loop and, through ncell, the 64-entry arrays of the body; it has to
    // come before the flags are read.
    if (cells > 64 || bits < 169 + cells) {
        std::ostringstream text;
        text << "numbeer of sats and signs error : nsat=" << h->nsat << ", nsigs=" << h->nsig;
        decoderError(lines, kHeaderKind, text.str());
        return -1;
    }
    // Flags lie row by row: with 3 signals, the first signal of the second satellite is flag 3.
    // ncell ends as the number of set flags, which can be less than nsat * nsig.
    for (int c = 0; c < cells; ++c) {  // DF396
        h->cellFlags[c] = static_cast<int>(bits2uint(p, &i, 1));
        h->ncell += h->cellFlags[c];
    }
    *bitPos = i;
    return 0;
}

int decodeMSM4(int system, const uint8_t* payload, size_t len, msm_msg4_t* msg, LineLimiter* lines) {
    return decodeBody(kMsm4, system, payload, len, msg, lines);
}
int decodeMSM5(int system, const uint8_t* payload, size_t len, msm_msg5_t* msg, LineLimiter* lines) {
    return decodeBody(kMsm5, system, payload, len, msg, lines);
}
int decodeMSM6(int system, const uint8_t* payload, size_t len, msm_msg4_t* msg, LineLimiter* lines) {
    return decodeBody(kMsm6, system, payload, len, msg, lines);
}
int decodeMSM7(int system, const uint8_t* payload, size_t len, msm_msg5_t* msg, LineLimiter* lines) {
    return decodeBody(kMsm7, system, payload, len, msg, lines);
}

// Satellite and signal ids are taken as GPS without looking at the system, so the caller must pass
// GPS messages only.
void msm2osr(const msm_msg4_t& msg, gps_osr_t& osr) { toOsr(msg, osr); }
void msm2osr(const msm_msg5_t& msg, gps_osr_t& osr) { toOsr(msg, osr); }

const char* toSystemString(int system) {
    switch (system) {
        case 1:
            return "GPS";
        case 2:
            return "SBAS";
        case 4:
            return "GLONASS";
        case 8:
            return "Galileo";
        case 16:
            return "QZSS";
        case 32:
            return "BeiDou";
        case 64:
            return "IRN";
        case 128:
            return "LEO";
        case 255:
            return "ALL";
        default:
            return "NONE";
    }
}

// Returns a frequency index, or -1 for an unmapped id. The same id can differ between systems: 9
// gives 1 for GPS, 3 for QZSS and 2 for BeiDou.
int sig2freq(int system, int id) {
    auto in = [id](int lo, int hi) { return id >= lo && id <= hi; };
    switch (system) {
        case 1:  // GPS
            if (in(2, 4) || in(30, 32)) return 0;
            if (in(8, 10) || in(15, 17)) return 1;
            if (in(22, 24)) return 2;
            return -1;
        case 2:  // SBAS
            if (id == 2) return 0;
            if (in(22, 24)) return 2;
            return -1;
        case 4:  // GLONASS
            if (in(2, 3)) return 0;
            if (in(8, 9)) return 1;
            return -1;
        case 8:  // Galileo
            if (in(2, 6)) return 0;
            if (in(8, 12)) return 1;
            if (in(14, 24)) return 2;
            return -1;
        case 16:  // QZSS
            if (id == 2 || in(30, 32)) return 0;
            if (in(15, 17)) return 1;
            if (in(22, 24)) return 2;
            if (in(9, 11)) return 3;
            return -1;
        case 32:  // BeiDou
            if (in(2, 4)) return 0;
            if (in(14, 16)) return 1;
            if (in(8, 9)) return 2;
            return -1;
        default:
            return -1;
    }
}

double gpswavelength(int frequency) {
    switch (frequency) {
        case 0:
            return kLambda1;
        case 1:
            return kLambda2;
        case 2:
            return kLambda5;
        default:
            return 0;
    }
}

// Yields 1 where no GPS wavelength is known, so multiplying or dividing by it leaves the value as
// it is.
double wavelength(int system, int signalId) {
    if (system != 1) return 1;
    const int f = sig2freq(system, signalId);
    return f < 0 ? 1 : gpswavelength(f);
}

// values is packed like the cell arrays: n moves on only at a set flag, and an empty cell prints x
// without using up a value.
template <typename T>
void printMSMCells(const msm_header_t& h, const T* values) {
    std::ostringstream out;
    int n = 0;
    for (uint32_t j = 0; j < h.nsat; ++j) {
        out << "     " << h.satIds[j] << ": ";
        for (uint32_t k = 0; k < h.nsig; ++k) {
            if (j * h.nsig + k < 64 && h.cellFlags[j * h.nsig + k] != 0) {
                out << values[n++] << ", ";
            } else {
                out << "x, ";
            }
        }
        out << '\n';
    }
    std::cout << out.str() << std::flush;
}

// The template body is visible only here, so other sources can link just these two types; a new
// value type needs its own line.
template void printMSMCells<double>(const msm_header_t&, const double*);
template void printMSMCells<int>(const msm_header_t&, const int*);
