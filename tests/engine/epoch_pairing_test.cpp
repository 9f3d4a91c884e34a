// The epoch-pairing object: the case read from the queue ends under each set of settings (the
// converter's circular week order, the solver's 50-second and the legacy 20-second week-end
// window), whole seconds by rounding and truncation, and the waiting counters.
#include "engine/epoch_pairing.h"

#include <gtest/gtest.h>

#include <deque>
#include <limits>
#include <vector>

#include "numeric/assertion.h"

namespace pnt::v2 {
namespace {

using C = pairing_case_t;

pairing_params_t params(unsigned window, bool rounding) {
    pairing_params_t p;
    p.weekEndWindow = window;
    p.rounding = rounding;
    p.staleSeconds = 5;
    p.waitRounds = 4;
    p.maxQueue = 10;
    return p;
}

struct Row {
    const char* what;
    double oldestTow, newestTow;          // receiver times of week
    unsigned oldestRecord, newestRecord;  // record epochs
    C converter, solver, legacy;          // circular order / 50 s window / 20 s window, rounding
};

TEST(EpochPairingTest, CaseOfTheQueueEnds) {
    const std::vector<Row> rows = {
        {"equal seconds", 100.2, 104.0, 100, 100, C::exact, C::exact, C::exact},
        {"rounded up to the record", 99.6, 104.0, 100, 101, C::exact, C::exact, C::exact},
        {"records stale", 100, 104, 90, 94, C::recordsStale, C::recordsStale, C::recordsStale},
        {"newest record at the edge of staleness", 100, 104, 90, 95, C::waitRecord, C::waitRecord,
         C::waitRecord},
        {"newest record reaches the epoch", 100, 104, 98, 100, C::searchRecords, C::searchRecords,
         C::searchRecords},
        {"records behind, within staleness", 100, 104, 98, 99, C::waitRecord, C::waitRecord, C::waitRecord},
        {"epochs stale", 100, 104, 110, 112, C::epochsStale, C::epochsStale, C::epochsStale},
        {"epochs behind", 100, 104, 106, 107, C::epochsBehind, C::epochsBehind, C::epochsBehind},
        {"newest epoch reaches the record", 100, 104, 102, 103, C::searchEpochs, C::searchEpochs,
         C::searchEpochs},
        // 604799.6 rounds to 604800, which the record epoch 0 meets on the next week's time line.
        {"week end, rounded", 604799.6, 604799.6, 0, 0, C::searchEpochs, C::searchEpochs, C::searchEpochs},
        // the record 5 s into the next week: 15 s after the epoch for every rule
        {"record across the week end", 604790, 604790, 5, 5, C::epochsStale, C::epochsStale, C::epochsStale},
        {"record 30 s into the next week", 604790, 604790, 30, 30, C::epochsStale, C::epochsStale,
         C::recordsStale},
        // 100 s apart across the week end: circular order only
        {"record 100 s into the next week", 604700, 604700, 30, 30, C::epochsStale, C::recordsStale,
         C::recordsStale},
        {"epoch across the week end", 3, 3, 604798, 604799, C::waitRecord, C::waitRecord, C::waitRecord},
        // 40 s across the week end: beyond the legacy window, whose time line puts the record ahead
        {"epoch far across the week end", 30, 30, 604790, 604791, C::recordsStale, C::recordsStale,
         C::epochsStale},
    };
    for (const Row& r : rows) {
        EpochPairing conv(params(0, true)), solver(params(50, true)), legacy(params(20, true));
        const auto classify = [&](EpochPairing& p) {
            return p.classify(p.wholeSeconds(r.oldestTow), p.wholeSeconds(r.newestTow), r.oldestRecord,
                              r.newestRecord);
        };
        EXPECT_EQ(classify(conv), r.converter) << r.what;
        EXPECT_EQ(classify(solver), r.solver) << r.what;
        EXPECT_EQ(classify(legacy), r.legacy) << r.what;
    }
}

TEST(EpochPairingTest, RoundingAndTruncation) {
    const EpochPairing round(params(50, true)), trunc(params(50, false));
    EXPECT_EQ(round.wholeSeconds(604799.6), 604800u);
    EXPECT_EQ(trunc.wholeSeconds(604799.6), 604799u);
    EXPECT_EQ(round.wholeSeconds(100.49), 100u);
    EXPECT_EQ(round.wholeSeconds(100.5), 101u);
    EXPECT_EQ(trunc.wholeSeconds(100.99), 100u);
    EXPECT_EQ(round.wholeSeconds(-3.0), 0u);
    EXPECT_EQ(round.wholeSeconds(std::numeric_limits<double>::quiet_NaN()), 0u);
    // Truncated, 604799.6 lies one second before the record epoch 0 of the next week.
    EXPECT_EQ(trunc.difference(0, trunc.wholeSeconds(604799.6)), 1);
    EXPECT_EQ(round.difference(0, round.wholeSeconds(604799.6)), 0);
}

TEST(EpochPairingTest, WeekEndRules) {
    const EpochPairing conv(params(0, true)), solver(params(50, true)), legacy(params(20, true));
    // The window: S above 604749 and G below 50 puts G in the next week, and the other way round.
    EXPECT_EQ(solver.align(49, 604750), 49 + 604800);
    EXPECT_EQ(solver.align(50, 604750), 50);
    EXPECT_EQ(solver.align(49, 604749), 49);
    EXPECT_EQ(solver.align(604750, 49), 604750);
    EXPECT_EQ(legacy.align(19, 604780), 19 + 604800);
    EXPECT_EQ(legacy.align(20, 604780), 20);
    // Circular: half a week decides.
    EXPECT_EQ(conv.align(0, 302401), 604800);
    EXPECT_EQ(conv.align(0, 302400), 0);
    EXPECT_EQ(conv.difference(10, 604790), 20);
    EXPECT_EQ(conv.difference(604790, 10), -20);
}

TEST(EpochPairingTest, WaitingRoundsWithoutRecords) {
    EpochPairing p(params(50, true));
    EXPECT_FALSE(p.noRecord());
    EXPECT_FALSE(p.noRecord());
    EXPECT_FALSE(p.noRecord());
    EXPECT_TRUE(p.noRecord());  // the fourth call: fallbacks from now on
    EXPECT_EQ(p.m_ssrWaitCounts, 0);
    EXPECT_TRUE(p.noRecord());
    EXPECT_TRUE(p.noRecord());
    p.recordSeen();
    EXPECT_FALSE(p.m_continueSPP);
    EXPECT_FALSE(p.noRecord());
}

TEST(EpochPairingTest, CandidateAfterTheWaitingRoundsAndCountersPerObject) {
    EpochPairing a(params(50, true)), b(params(50, true));
    for (int call = 1; call <= 3; ++call) {
        EXPECT_EQ(a.classify(100, 100, 98, 99), C::waitRecord) << call;
    }
    EXPECT_EQ(b.classify(100, 100, 98, 99), C::waitRecord);  // b counts on its own
    EXPECT_EQ(b.m_pendingCounts, 1);
    EXPECT_EQ(a.classify(100, 100, 98, 99), C::candidate);
    EXPECT_TRUE(a.waitedEnough());
    a.paired();
    EXPECT_EQ(a.m_pendingCounts, 0);
    EXPECT_EQ(a.classify(100, 100, 98, 99), C::waitRecord);
}

struct Epoch {
    double tow;
};
struct Record {
    unsigned epoch;
};

TEST(EpochPairingTest, SearchAndTrim) {
    const EpochPairing p(params(50, true));
    const std::deque<Epoch> epochs = {{99.6}, {101.2}, {101.7}};
    EXPECT_EQ(p.findEpoch(epochs, 100u), 0u);
    EXPECT_EQ(p.findEpoch(epochs, 102u), 2u);
    EXPECT_EQ(p.findEpoch(epochs, 0u), 3u);
    const std::deque<Record> records = {{5}, {6}, {8}};
    EXPECT_EQ(EpochPairing::findRecord(records, 8u), 2u);
    EXPECT_EQ(EpochPairing::findRecord(records, 7u), 3u);
    std::deque<Record> q;
    for (unsigned k = 0; k < 14; ++k) q.push_back({k});
    p.trim(q);
    ASSERT_EQ(q.size(), 10u);
    EXPECT_EQ(q.front().epoch, 4u);
}

// Looking for the epoch of the oldest record when no queued epoch has its second: the epochs more
// than the staleness before the record go, so that the record is never paired with an epoch it lies
// further ahead of; seen through a prefix, the later (held) records stay queued untouched.
TEST(EpochPairingTest, SearchedEpochMissingNeverPairsARecordBeyondTheStaleness) {
    const struct {
        std::vector<double> epochs;
        unsigned paired;  // whole second of the epoch paired with the record of 108
        size_t left;      // epochs left queued
    } cases[] = {
        {{100, 101, 104, 110}, 104, 1},
        {{100, 110}, 110, 0},
        {{103, 106, 109}, 103, 2},
    };
    for (const auto& c : cases) {
        EpochPairing p(params(0, true));
        std::deque<Epoch> gq;
        for (double t : c.epochs) gq.push_back({t});
        std::deque<Record> tq = {{108}, {140}};
        QueuePrefix records(tq, 1);
        const unsigned g = p.wholeSeconds(gq.front().tow);
        const C kind =
            p.classify(g, p.wholeSeconds(gq.back().tow), records.front().epoch, records.back().epoch);
        ASSERT_EQ(kind, C::searchEpochs);
        Epoch e;
        Record r;
        EXPECT_EQ(p.take(kind, gq, records, g, 108, e, r), pairing_action_t::solve);
        EXPECT_EQ(p.wholeSeconds(e.tow), c.paired);
        EXPECT_EQ(r.epoch, 108u);
        EXPECT_EQ(gq.size(), c.left);
        ASSERT_EQ(tq.size(), 1u);
        EXPECT_EQ(tq.front().epoch, 140u);
        EXPECT_TRUE(records.empty());
    }
    // The record of the oldest epoch found further in the prefix: the ones before it go, the held one stays.
    EpochPairing p(params(0, true));
    std::deque<Epoch> gq = {{100}, {101}};
    std::deque<Record> tq = {{95}, {98}, {100}, {130}};
    QueuePrefix records(tq, 3);
    const C kind = p.classify(100, 101, records.front().epoch, records.back().epoch);
    ASSERT_EQ(kind, C::searchRecords);
    Epoch e;
    Record r;
    EXPECT_EQ(p.take(kind, gq, records, 100, 95, e, r), pairing_action_t::solve);
    EXPECT_EQ(r.epoch, 100u);
    EXPECT_TRUE(records.empty());
    ASSERT_EQ(tq.size(), 1u);
    EXPECT_EQ(tq.front().epoch, 130u);
}

}  // namespace
}  // namespace pnt::v2
