#include "engine/epoch_pairing.h"

#include <string>

namespace pnt::v2 {

namespace {

constexpr unsigned kDefaultWindow = 50;  // s, window of times outside a week in the circular order

}  // namespace

unsigned EpochPairing::wholeSeconds(double tow, bool rounding) {
    const double t = rounding ? tow + 0.5 : tow;
    if (!(t >= 0)) return 0;
    if (t >= 4294967295.0) return 0xFFFFFFFEu;
    return static_cast<unsigned>(t);
}

unsigned EpochPairing::wholeSeconds(double tow) const { return wholeSeconds(tow, m_params.rounding); }

int64_t EpochPairing::align(unsigned a, unsigned b) const {
    const unsigned window = m_params.weekEndWindow;
    if (window == 0 && a < kWeek && b < kWeek) {
        return a < b && b - a > kWeek / 2 ? int64_t{a} + kWeek : int64_t{a};
    }
    const unsigned w = window == 0 ? kDefaultWindow : window;
    // a in the first w seconds of a week, b in the last w seconds of one.
    return a < w && b > kWeek - 1 - w ? int64_t{a} + kWeek : int64_t{a};
}

bool EpochPairing::noRecord() {
    if (++m_ssrWaitCounts >= m_params.waitRounds) {
        m_ssrWaitCounts = 0;
        m_continueSPP = true;
    }
    return m_continueSPP;
}

pairing_case_t EpochPairing::classify(unsigned oldestGps, unsigned newestGps, unsigned oldestRecord,
                                      unsigned newestRecord) {
    const unsigned g = oldestGps;
    const unsigned s = oldestRecord;
    if (g == s) return pairing_case_t::exact;
    const int64_t stale = m_params.staleSeconds;
    if (difference(s, g) < 0) {
        // The oldest record is older than the oldest epoch.
        const int64_t u = difference(newestRecord, g);  // newest record against the oldest epoch
        if (u < -stale) return pairing_case_t::recordsStale;
        if (u >= 0) return pairing_case_t::searchRecords;
        ++m_pendingCounts;
        return waitedEnough() ? pairing_case_t::candidate : pairing_case_t::waitRecord;
    }
    // The oldest record is not older than the oldest epoch.
    const int64_t w = difference(newestGps, s);  // newest epoch against the oldest record
    if (w < -stale) return pairing_case_t::epochsStale;
    if (w < 0) return pairing_case_t::epochsBehind;
    return pairing_case_t::searchEpochs;
}

void reportWaitingRecord(const char* who) {
    std::cout << std::string(who) + "::solve:: waiting the matched SSR\n" << std::flush;
}

}  // namespace pnt::v2
