// Assembly of TRIVE SSR epochs from messages 4055 and 4060: the learned set of subtypes, the complete
// and incomplete reports, the epoch change (also at the week end) and the gap notice.
#include <iostream>
#include <sstream>

#include "correction/nano_rtcm3.h"
#include "gnss/trive_decoder.h"

namespace {

constexpr uint32_t kNoEpoch = 0xFFFFFFFF;
constexpr int64_t kWeekSeconds = 604800;
constexpr int64_t kHalfWeekSeconds = kWeekSeconds / 2;

// Kinds of the assembly's lines, by message number (4055, else 4060).
const char* lateKind(int type) {
    return type == 4055 ? "NanoRTCM3::parseTypeTRIVE4055:: late message dropped"
                        : "NanoRTCM3::parseTypeTRIVE4060:: late message dropped";
}
const char* missingKind(int type) {
    return type == 4055 ? "NanoRTCM3::parseTypeTRIVE4055:: message missing"
                        : "NanoRTCM3::parseTypeTRIVE4060:: message missing";
}
const char* parsingKind(int type) {
    return type == 4055 ? "NanoRTCM3::parseTypeTRIVE4055 SSR parsing error"
                        : "NanoRTCM3::parseTypeTRIVE4060 SSR parsing error";
}
constexpr const char* kListChangedKind = "NanoRTCM3::parseTypeTRIVE: received msg list are changed";

// Order of two epoch times (GPS seconds of week): -1 when t lies before held, 0 when equal, 1 when it
// lies after. A fall by more than half a week is the step from the end of a week into the next one.
int compareEpochs(uint32_t t, uint32_t held) {
    int64_t d = int64_t{t} - int64_t{held};
    if (d < -kHalfWeekSeconds)
        d += kWeekSeconds;
    else if (d > kHalfWeekSeconds)
        d -= kWeekSeconds;
    return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

}  // namespace

void NanoRTCM3::reportTrive(int type, uint32_t expected, int status, bool report) {
    m_trive.expected = expected;
    m_trive.arrivalMs = m_arrivalMs;  // the bytes that completed it came then
    if (report && m_callback) {
        int extra = status;
        try {
            m_callback(type, static_cast<int>(m_trive.received), &m_trive, &extra, m_user);
        } catch (...) {
            m_trive.reset();
            throw;
        }
    }
    m_trive.reset();
}

bool NanoRTCM3::lateTriveMessage(int type, const trive_header_t& header) {
    if (m_trive.epoch == kNoEpoch || compareEpochs(header.epoch_time, m_trive.epoch) >= 0) return false;
    if (!m_lines.due(lateKind(type), std::cout)) return true;
    std::ostringstream line;
    line << "NanoRTCM3::parseTypeTRIVE" << type << ":: late message dropped; epoch: " << header.epoch_time
         << ", subtype: " << header.subtype << ", current: " << m_trive.epoch << '\n';
    std::cout << line.str();
    return true;
}

void NanoRTCM3::checkTriveGap(int type, const trive_header_t& header) {
    if (m_trive.epoch == kNoEpoch || header.interval == 0 || header.subtype != 0) return;
    const uint32_t expected =
        static_cast<uint32_t>((int64_t{m_trive.epoch} + header.interval) % kWeekSeconds);
    if (expected == header.epoch_time) return;
    if (!m_lines.due(missingKind(type), std::cout)) return;
    std::ostringstream line;
    line << "NanoRTCM3::parseTypeTRIVE" << type << ":: message missing; expected: " << expected
         << ", current: " << header.epoch_time << '\n';
    std::cout << line.str();
}

int NanoRTCM3::parseTypeTRIVE(int type, const uint8_t* payload, size_t len) {
    trive_header_t header;
    if (parseTriveSSRHeader(&header, payload, len, m_triveGate) != 0) return RTCM3_ERROR;
    if (lateTriveMessage(type, header)) return RTCM3_NONE;
    checkTriveGap(type, header);

    // A later epoch ends the one held.
    if (m_trive.epoch != kNoEpoch && compareEpochs(header.epoch_time, m_trive.epoch) > 0) {
        const uint32_t R = m_trive.received;
        const uint32_t K = m_learnedMask;
        if (K == 0) {
            m_learnedMask = R;
            reportTrive(type, R, TRIVE_EPOCH_COMPLETE, R != 0);
        } else if ((R & K) == K) {
            reportTrive(type, K, TRIVE_EPOCH_COMPLETE, true);
        } else {
            reportTrive(type, K, TRIVE_EPOCH_INCOMPLETE, R != 0);
        }
    }

    const int r = parseTriveSSR(&m_trive, payload, len, m_triveGate);
    if (r < 0) return RTCM3_ERROR;
    if (r > 0) m_trive.received |= 1u << (r - 1);

    const uint32_t K = m_learnedMask;
    const uint32_t R = m_trive.received;
    if (K == 0) return RTCM3_TRIVE;
    if ((R & ~K) != 0) {
        // The service sends a subtype outside the learned set: learn the set again at the next epoch
        // change, from this epoch, which goes on being assembled.
        m_learnedMask = 0;
        if (!m_lines.due(kListChangedKind, std::cout)) return RTCM3_TRIVE;
        std::ostringstream line;
        line << "NanoRTCM3::parseTypeTRIVE: received msg list are changed - epoch=" << header.epoch_time
             << '\n'
             << "NanoRTCM3::parseTypeTRIVE: MASK : 0x" << std::hex << R << '\n';
        std::cout << line.str();
        return RTCM3_TRIVE;
    }
    if ((R & K) == K) reportTrive(type, K, TRIVE_EPOCH_COMPLETE, true);
    return RTCM3_TRIVE;
}

int NanoRTCM3::parseTypeTRIVELegacy(int type, const uint8_t* payload, size_t len) {
    const uint32_t mask = (1u << m_legacyCount) - 1;
    trive_header_t header;
    if (parseTriveSSRHeader(&header, payload, len, m_triveGate) != 0) return RTCM3_ERROR;
    if (lateTriveMessage(type, header)) return RTCM3_NONE;
    checkTriveGap(type, header);

    if (m_trive.epoch != kNoEpoch && compareEpochs(header.epoch_time, m_trive.epoch) > 0) {
        const uint32_t R = m_trive.received;
        reportTrive(type, mask, (R & mask) == mask ? TRIVE_EPOCH_COMPLETE : kTriveEpochLegacyPartial, true);
    }

    const int r = parseTriveSSR(&m_trive, payload, len, m_triveGate);
    if (r < 0) {
        if (m_lines.due(parsingKind(type), std::cerr)) {
            std::ostringstream line;
            line << "NanoRTCM3::parseTypeTRIVE" << type << " SSR parsing error\n";
            std::cerr << line.str();
        }
        return RTCM3_ERROR;
    }
    if (r > 0) m_trive.received |= 1u << (r - 1);
    const uint32_t R = m_trive.received;
    if ((R & mask) == mask) {
        reportTrive(type, mask, TRIVE_EPOCH_COMPLETE, true);
    } else if (r >= m_legacyCount) {
        reportTrive(type, mask, TRIVE_EPOCH_INCOMPLETE, true);
    }
    return RTCM3_TRIVE;
}
