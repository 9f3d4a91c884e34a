// Pairing of queued receiver epochs with queued TRIVE records: which of the two queues' ends go
// together, read from the times at the ends alone. The caller holds its lock while it asks and acts
// on the answer (taking, dropping or waiting) with its own messages; the counters of the waiting
// rounds belong to the pairing object, so two engines never share them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <sstream>

#include "gnss/text_utils.h"

namespace pnt::v2 {

// Settings of one pairing.
struct pairing_params_t {
    bool rounding = true;        // whole seconds of a receiver epoch by rounding (t + 0.5), else truncation
    unsigned weekEndWindow = 0;  // s, week-end rule: 0 circular order (half a week), else this window
    int64_t staleSeconds = 5;    // s, a queue whose newest entry trails the other's oldest by more is stale
    int waitRounds = 4;          // calls spent waiting before a fallback or a candidate pair
    uint64_t maxQueue = 10;      // entries a trimmed queue keeps
};

// What the ends of two non-empty queues call for (G: the oldest epoch's whole second, S: the oldest
// record's epoch, both put on one time line by the week-end rule).
enum class pairing_case_t {
    exact,          // G = S: the two oldest go together
    recordsStale,   // S before G and every record older than G by more than the staleness
    searchRecords,  // S before G, the newest record not before G: look for the record of G
    waitRecord,     // S before G, the newest record before G within the staleness: wait
    candidate,      // the same once the waiting rounds are spent: oldest epoch, newest record
    epochsStale,    // S after G and every epoch older than S by more than the staleness
    epochsBehind,   // S after G and every epoch before S, within the staleness
    searchEpochs,   // S after G, the newest epoch not before S: look for the epoch of S
};

// What a caller does once take() acted on the queues.
enum class pairing_action_t {
    solve,      // the taken epoch and record go together
    candidate,  // no record of the taken epoch: the taken record stands in for it
    codeOnly,   // the other queue was stale: a code-only position of the taken epoch
    wait,       // nothing to solve on this call
};

class EpochPairing {
  public:
    static constexpr int64_t kWeek = 604800;  // s

    pairing_params_t m_params;
    int m_ssrWaitCounts = 0;     // calls that found no record
    bool m_continueSPP = false;  // the waiting rounds without a record are spent: fallbacks follow
    int m_pendingCounts = 0;     // calls spent waiting for the record of the oldest epoch

    EpochPairing() = default;
    explicit EpochPairing(const pairing_params_t& params) : m_params(params) {}

    // Whole second of a receiver time of week by the rounding setting; 0 for a negative or NaN time.
    unsigned wholeSeconds(double tow) const;
    static unsigned wholeSeconds(double tow, bool rounding);
    // Time a on the time line of b by the week-end rule: a + 604800 when a lies in the week after
    // b's (window: a in its first seconds and b in the last ones; circular: b ahead of a by more
    // than half a week), else a. Values of 604800 and more go by the window (50 s when circular).
    int64_t align(unsigned a, unsigned b) const;
    // Signed time from b to a, both put on one time line.
    int64_t difference(unsigned a, unsigned b) const { return align(a, b) - align(b, a); }

    // A call that found the record queue empty: counts it; true when fallbacks are due (the
    // waiting rounds were spent on this or an earlier call that saw no record).
    bool noRecord();
    // A call that found a record: the count without records and the fallback flag restart.
    void recordSeen() {
        m_ssrWaitCounts = 0;
        m_continueSPP = false;
    }
    // The case of two non-empty queues from the whole seconds of their oldest and newest epochs and
    // the epochs of their oldest and newest records; counts a waiting round in the waiting cases.
    pairing_case_t classify(unsigned oldestGps, unsigned newestGps, unsigned oldestRecord,
                            unsigned newestRecord);
    // The waiting rounds for a matching record are spent.
    bool waitedEnough() const { return m_pendingCounts >= m_params.waitRounds; }
    // A pair went on to be solved (or the epoch was solved alone): waiting starts afresh.
    void paired() { m_pendingCounts = 0; }

    // Position of the first receiver epoch of q whose whole second is s, or q.size() when none.
    template <typename Q>
    size_t findEpoch(const Q& q, unsigned s) const {
        for (size_t i = 0; i < q.size(); ++i) {
            if (wholeSeconds(q[i].tow) == s) return i;
        }
        return q.size();
    }
    // Position of the first record of q whose epoch is g, or q.size() when none.
    template <typename Q>
    static size_t findRecord(const Q& q, unsigned g) {
        for (size_t i = 0; i < q.size(); ++i) {
            if (q[i].epoch == g) return i;
        }
        return q.size();
    }
    // Drops the receiver epochs of q before the first whose whole second is s (none when no epoch
    // of q has it), so that the searched epoch, if queued, is the oldest.
    template <typename Q>
    void dropBeforeEpoch(Q& q, unsigned s) const {
        const size_t i = findEpoch(q, s);
        if (i < q.size()) q.erase(q.begin(), q.begin() + static_cast<long>(i));
    }
    // Drops the oldest receiver epochs of q that lie more than the staleness before the record epoch
    // s: a record is never paired with an epoch it lies further ahead of.
    template <typename Q>
    void dropStaleBefore(Q& q, unsigned s) const {
        while (!q.empty() && difference(s, wholeSeconds(q.front().tow)) > m_params.staleSeconds)
            q.pop_front();
    }
    // Drops the records of q before the first whose epoch is g (none when no record of q has it).
    template <typename Q>
    static void dropBeforeRecord(Q& q, unsigned g) {
        const size_t i = findRecord(q, g);
        if (i < q.size()) q.erase(q.begin(), q.begin() + static_cast<long>(i));
    }
    // Drops the oldest entries until at most maxQueue remain.
    template <typename Q>
    void trim(Q& q) const {
        while (q.size() > m_params.maxQueue) q.pop_front();
    }

    // Acts on the two queues for the case kind that classify() gave for them (g and s: the whole
    // second of the oldest epoch and the epoch of the oldest record, as given to it): puts the
    // epoch and the record to go on with into epoch and record and drops or trims what the case
    // calls for. Returns what the caller does next; record is left alone for codeOnly and for a
    // wait in the record-waiting case.
    template <typename GQ, typename TQ, typename E, typename R>
    pairing_action_t take(pairing_case_t kind, GQ& gq, TQ& tq, unsigned g, unsigned s, E& epoch,
                          R& record) const {
        const auto takeOldest = [&]() {
            epoch = gq.front();
            record = tq.front();
            gq.pop_front();
            tq.pop_front();
            return pairing_action_t::solve;
        };
        switch (kind) {
            case pairing_case_t::exact:
                return takeOldest();
            case pairing_case_t::searchRecords:
                dropBeforeRecord(tq, g);
                return takeOldest();
            case pairing_case_t::searchEpochs:
                dropBeforeEpoch(gq, s);
                dropStaleBefore(gq, s);
                return takeOldest();
            case pairing_case_t::recordsStale:
                epoch = gq.back();
                tq.clear();
                trim(gq);
                return pairing_action_t::codeOnly;
            case pairing_case_t::epochsStale:
                epoch = gq.back();
                gq.clear();
                trim(tq);
                return pairing_action_t::codeOnly;
            case pairing_case_t::waitRecord:
                return pairing_action_t::wait;
            case pairing_case_t::candidate:
                epoch = gq.front();
                gq.pop_front();
                record = tq.back();
                trim(gq);
                return pairing_action_t::candidate;
            case pairing_case_t::epochsBehind:
                epoch = gq.back();
                gq.clear();
                record = tq.front();
                trim(tq);
                return waitedEnough() ? pairing_action_t::candidate : pairing_action_t::wait;
        }
        return pairing_action_t::wait;
    }
};

// The oldest n entries of a queue Q, seen as a queue of their own by the pairing: the records a paired
// solve may take, the later ones (held: ahead of the receiver) left in the queue as they are.
template <typename Q>
class QueuePrefix {
  public:
    QueuePrefix(Q& q, size_t n) : m_q(q), m_n(n < q.size() ? n : q.size()) {}

    bool empty() const { return m_n == 0; }
    size_t size() const { return m_n; }
    auto& operator[](size_t i) { return m_q[i]; }
    const auto& operator[](size_t i) const { return m_q[i]; }
    auto& front() { return m_q[0]; }
    auto& back() { return m_q[m_n - 1]; }
    auto begin() { return m_q.begin(); }
    void pop_front() {
        if (m_n == 0) return;
        m_q.pop_front();
        --m_n;
    }
    void clear() { erase(m_q.begin(), m_q.begin() + static_cast<long>(m_n)); }
    template <typename It>
    void erase(It first, It last) {
        const auto from = static_cast<size_t>(first - m_q.begin());
        const size_t to = std::min(static_cast<size_t>(last - m_q.begin()), m_n);
        if (from >= to) return;
        m_q.erase(first, m_q.begin() + static_cast<long>(to));
        m_n -= to - from;
    }

  private:
    Q& m_q;      // the whole queue
    size_t m_n;  // entries of the prefix
};

// The console lines of a solver named who ("SSR2OSRConverter", "PPPRTKSolver") around a pairing:
// nothing to solve on this call, and a candidate pair (the epoch's time of week as that solver
// prints it, and the record's epoch).
void reportWaitingRecord(const char* who);
template <typename Tow>
void reportCandidatePair(const char* who, Tow tow, uint32_t epoch) {
    std::ostringstream out;
    out << who << "::solve:: candidate blobs\n"
        << "  gps tow: " << color::blue << tow << color::def << "  ssr epoch: " << color::blue << epoch
        << color::def << '\n';
    std::cout << out.str() << std::flush;
}

}  // namespace pnt::v2
