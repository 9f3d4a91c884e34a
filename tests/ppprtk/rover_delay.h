// A rise of the receiver link's delay, replayed on a driven host clock for either PPP-RTK solver (the
// current one and the legacy one): the run of rover::delayRiseRun given to a solver one arrival at a
// time, each followed by a paired solve, and the judging of what the solver reported once the live
// time followed the later epochs, against the same run without the rise.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "engine/captured_output.h"
#include "gnss/time_keeper.h"
#include "platform/clock.h"
#include "ppprtk/kalman_filter.h"
#include "ppprtk/rover_fixture.h"

namespace rover {

// How a case of the receiver link's delay is judged.
enum class DelayJudged {
    likeWithoutTheRise,         // once the live time followed the later epochs, the same solutions as the
                                // same run without the rise (checkDelayRise)
    likeRecordsPrompt,          // as many fixed epochs as the same run with records promptLateMs late
                                // (checkFixedLikePrompt): their latency costs nothing however the delay moves
    solvedOn,                   // fixed solutions again soon after the rise, to the end (checkSolvedOn)
    noWorseThanWithoutTheRise,  // no solution from the rise on further from the truth than the worst
                                // of the same run without the rise, by more than a few centimetres
                                // (checkNoWorse)
};

// The cases of the receiver link's delay (rover::delayRiseRun), both solvers' table: genuine epochs,
// nothing walked ahead, only arriving later, while the records keep their own pace. None restarts
// the solver.
struct DelayCase {
    const char* what;
    ReceiverLink link;     // the receiver link, its delay rising at the test's epoch
    int64_t recordLateMs;  // ms, how late every record comes after the epoch of its second, throughout
    DelayJudged judged = DelayJudged::likeWithoutTheRise;
    int64_t promptLateMs = 0;  // ms, the records' latency of the run compared with (likeRecordsPrompt)
};
// A link bursty from its first hand-on (every 3 s, 0.4 s into the host's second: a modem that packs
// its bytes) that turns to handing each epoch on at 1 Hz when its delay rises 3 s for good (another
// route), with records recordLateMs late, the link coming up upFromMs after the records began.
inline DelayCase burstyThenSlower(const char* what, int64_t recordLateMs, int64_t upFromMs = 0) {
    return {
        what,
        {.riseMs = 3000, .burstMs = 3000, .burstPhaseMs = 400, .burstUntilRise = true, .upFromMs = upFromMs},
        recordLateMs,
        DelayJudged::noWorseThanWithoutTheRise};
}
// A delay up for 15 s of every 20 s rises again every 20 s to the end of the run, each fall handing on
// the epochs it held at once, with records that trail by an ordinary caster's latency; the bursty link
// (a modem that packs its bytes) hands them on every 3 s, 0.4 s into the host's second, bursty from
// the start, its delay rising for good (a slower route), or its bursts ending as its delay rises, the
// records trailing the epochs by anything from a prompt caster's latency to more than the rise (the
// last with the link coming up after the records began: records 4 s late already serve as the
// witness of its first bursts).
inline const DelayCase kDelayCases[] = {
    {"the receiver's epochs 3 s later, the records on time", {.riseMs = 3000}, 0},
    {"the receiver's epochs 3 s later, the records 2.5 s late throughout", {.riseMs = 3000}, 2500},
    {"the receiver's epochs 8 s later, the records on time", {.riseMs = 8000}, 0},
    {"the receiver's epochs 3 s later for 15 s of every 20 s, the records 2.5 s late",
     {.riseMs = 3000, .heldFor = 15, .every = 20},
     2500,
     DelayJudged::likeRecordsPrompt,
     500},
    {"the receiver's epochs in bursts every 3 s, then 3 s later, the records 0.5 s late",
     {.riseMs = 3000, .burstMs = 3000, .burstPhaseMs = 400},
     500,
     DelayJudged::solvedOn},
    burstyThenSlower(
        "the receiver's epochs in bursts every 3 s, then at 1 Hz 3 s later, the records 0.5 s late", 500),
    burstyThenSlower(
        "the receiver's epochs in bursts every 3 s, then at 1 Hz 3 s later, the records 1.5 s late", 1500),
    burstyThenSlower(
        "the receiver's epochs in bursts every 3 s, then at 1 Hz 3 s later, the records 2.5 s late", 2500),
    burstyThenSlower(
        "the receiver's epochs in bursts every 3 s, then at 1 Hz 3 s later, the records 4 s late", 4000),
    burstyThenSlower(
        "the receiver's epochs in bursts every 3 s from a link up 6 s after the records, then at 1 Hz 3 s "
        "later, the records 4 s late",
        4000, 6000),
};

// One arrival of a replayed run, as the solver took it and solved after it.
struct DelayStep {
    int64_t hostMs = 0;               // ms of the host's clock
    long epoch = -1;                  // the receiver epoch given (its index); -1: none
    long record = -1;                 // the record given (its index); -1: none
    TimeKeeper::Judgement judged;     // the input side's judgement of the epoch (epoch given)
    std::string said;                 // what the solver wrote on standard error as it took the epoch
    bool solved = false;              // the solve after it produced a position
    long solvedEpoch = -1;            // the simulation's epoch of that position (by its time); -1: none
    int status = 0;                   // the solver's status after that solve
    double pos[3] = {NAN, NAN, NAN};  // m, ECEF, the position it reported
    double sigma = NAN;               // m, 3D standard deviation of the float position after that solve
    std::vector<unsigned> locks;      // the satellites' lock counts after that solve, by PRN - 1
};

// m, the 3D standard deviation of the position states (the first three) of a filter's covariance;
// NaN without them.
inline double positionSigma(const pnt::v2::KalmanFilter& kf) {
    const ndarray<double>& P = kf.m_covariance;
    if (P.m_m < 3 || P.m_n < 3) return NAN;
    return std::sqrt(P(0, 0) + P(1, 1) + P(2, 2));
}

// Gives solver s the arrivals of run on host (its step clock): at each arrival's host time its
// receiver epoch, then its record (addRecord(s, rec)), then one paired solve (solve(s), true when it
// produced a position). locks(s) reads the satellites' lock counts after each solve.
template <typename Solver, typename AddRecord, typename Solve, typename Locks>
std::vector<DelayStep> replayDelay(Solver& s, platform::ManualClock& host, const Simulation& sim,
                                   const std::vector<TimedArrival>& run, AddRecord addRecord, Solve solve,
                                   Locks locks) {
    std::map<long long, long> epochOfTow;  // the simulation's epochs by their whole second of week
    for (size_t k = 0; k < sim.epochs.size(); ++k)
        epochOfTow[std::llround(sim.epochs[k].tow)] = static_cast<long>(k);
    std::vector<DelayStep> steps;
    for (const TimedArrival& a : run) {
        host.set(a.hostMs);
        DelayStep st;
        st.hostMs = a.hostMs;
        st.epoch = a.epoch;
        st.record = a.record;
        if (a.epoch >= 0) {
            const _gps_data* e = &sim.epochs[static_cast<size_t>(a.epoch)];
            st.said = corvane_test::capture([&] { st.judged = s.addObservationData(e); }).err;
        }
        if (a.record >= 0) {
            corvane_test::capture([&] { addRecord(s, sim.records[static_cast<size_t>(a.record)]); });
        }
        st.solved = corvane_test::capture([&] { return solve(s); }).ok;
        st.status = s.m_status;
        if (st.solved) {
            const auto at = epochOfTow.find(s.m_tow);
            if (at != epochOfTow.end()) st.solvedEpoch = at->second;
        }
        for (int j = 0; j < 3; ++j) st.pos[j] = s.m_pos[j];
        st.sigma = positionSigma(s.m_estimator.m_kalmanFilter);
        st.locks = locks(s);
        steps.push_back(st);
    }
    return steps;
}

// What a delay rise cost a solver, for the report.
struct DelayFigures {
    long followedAt = -1;     // the epoch at which the live time followed the later epochs
    double back = 0;          // s, how far the live time went back there
    int lateEpochs = 0;       // epochs late before it (neither solved nor paired)
    double sigmaBefore = 0;   // m, float position sigma at the last solve before the rise
    double sigmaAfter = 0;    // m, the same at the first solve after the live time followed
    double sigmaClean = 0;    // m, the same epoch in the run without the rise
    int compared = 0;         // solved epochs compared with the run without the rise
    double largestApart = 0;  // m, the largest distance of their positions
};

// m, the distance of two positions.
inline double apart(const double* a, const double* b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

// Nothing starts anew in a run: no epoch is judged a restart and the solver says none. Returns the
// epochs that did, for the report.
inline int checkNoRestart(const std::vector<DelayStep>& steps, const std::string& what) {
    int restarts = 0;
    for (const DelayStep& st : steps) {
        if (st.epoch < 0) continue;
        const bool said = st.said.find("started anew") != std::string::npos;
        EXPECT_FALSE(st.judged.restarted())
            << what << ": epoch " << st.epoch << " judged a restart (taken back " << st.judged.takenBack
            << " s)";
        EXPECT_FALSE(said) << what << ": epoch " << st.epoch << " " << st.said;
        if (st.judged.restarted() || said) ++restarts;
    }
    return restarts;
}

// The epochs of a run solved fixed (status fixedStatus or more), by the simulation's epoch, with the
// host time of the solve.
inline std::map<long, int64_t> fixedEpochs(const std::vector<DelayStep>& steps, int fixedStatus) {
    std::map<long, int64_t> fixed;
    for (const DelayStep& st : steps)
        if (st.solved && st.status >= fixedStatus && st.solvedEpoch >= 0)
            fixed.emplace(st.solvedEpoch, st.hostMs);
    return fixed;
}

// The checks of a delay-rise run (steps, the rise at epoch at) against the same run without the rise
// (clean), for a solver whose fixed status is fixedStatus or more: no epoch is judged a restart and
// the solver says none; the epochs of the rise are late until the live time follows them back, by
// the rise, at one epoch within the time the keeper takes to follow a delay; the solution was fixed
// before the rise; from that epoch on the solver solves the epochs the run without the rise solves,
// with the same statuses, positions within a few millimetres, the first of them fixed; and its state
// goes on (the float position's uncertainty that of the run without the rise, not of a float start;
// the lock counts grown).
inline DelayFigures checkDelayRise(const std::vector<DelayStep>& steps, const std::vector<DelayStep>& clean,
                                   const DelayCase& c, size_t at, int fixedStatus, const std::string& what) {
    constexpr double kApartBound = 0.005;  // m, positions of the same epoch in the two runs
    DelayFigures f;
    for (const DelayStep& st : clean) {
        if (st.epoch < 0) continue;
        EXPECT_EQ(st.judged.verdict, TimeKeeper::Verdict::advanced)
            << what << ", without the rise, epoch " << st.epoch;
        EXPECT_FALSE(st.judged.restarted()) << what << ", without the rise, epoch " << st.epoch;
    }
    checkNoRestart(steps, what);
    // The rise: the epochs from it on are late until one takes the live time back by the rise.
    const double rise = static_cast<double>(c.link.riseMs) / 1000.0;
    const double behind = static_cast<double>(std::max<int64_t>(0, c.link.riseMs - c.recordLateMs)) / 1000.0;
    size_t followed = steps.size();
    for (size_t i = 0; i < steps.size(); ++i) {
        const DelayStep& st = steps[i];
        if (st.epoch < 0) continue;
        if (st.judged.takenBack > 0) {
            EXPECT_EQ(followed, steps.size())
                << what << ": the live time taken back again at epoch " << st.epoch;
            if (followed == steps.size()) followed = i;
            continue;
        }
        if (static_cast<size_t>(st.epoch) < at || followed < steps.size()) {
            EXPECT_EQ(st.judged.verdict, TimeKeeper::Verdict::advanced) << what << " epoch " << st.epoch;
            EXPECT_FALSE(st.judged.stale()) << what << " epoch " << st.epoch;
        } else {
            EXPECT_EQ(st.judged.verdict, TimeKeeper::Verdict::late) << what << " epoch " << st.epoch;
            EXPECT_NEAR(st.judged.lag, rise, 1.0) << what << " epoch " << st.epoch;
            // Judged by the records' time, which the epochs lie behind by the rise less the
            // records' own latency.
            EXPECT_TRUE(st.judged.witnessed) << what << " epoch " << st.epoch;
            EXPECT_NEAR(st.judged.behind, behind, 0.1) << what << " epoch " << st.epoch;
            ++f.lateEpochs;
        }
    }
    if (followed == steps.size()) {
        ADD_FAILURE() << what << ": the live time never followed the later epochs";
        return f;
    }
    const DelayStep& back = steps[followed];
    f.followedAt = back.epoch;
    f.back = back.judged.takenBack;
    EXPECT_EQ(back.judged.verdict, TimeKeeper::Verdict::advanced) << what;
    EXPECT_NEAR(back.judged.takenBack, rise, 1.0) << what;
    EXPECT_GE(back.epoch, static_cast<long>(at)) << what;
    EXPECT_LE(back.epoch, static_cast<long>(at) + TimeKeeper::kWindowMs / 1000 + 1) << what;
    // Fixed before the rise.
    const DelayStep* before = nullptr;
    for (const DelayStep& st : steps) {
        if (st.epoch >= static_cast<long>(at)) break;
        if (st.solved) before = &st;
    }
    if (before == nullptr) {
        ADD_FAILURE() << what << ": nothing solved before the rise";
        return f;
    }
    EXPECT_GE(before->status, fixedStatus)
        << what << ": not fixed before the rise, at epoch " << before->solvedEpoch;
    f.sigmaBefore = before->sigma;
    // From the epoch that took the live time back on, the solutions of the run without the rise.
    std::map<long, const DelayStep*> cleanSolved;
    for (const DelayStep& st : clean)
        if (st.solved && st.solvedEpoch >= back.epoch) cleanSolved[st.solvedEpoch] = &st;
    std::map<long, const DelayStep*> solved;
    for (size_t i = followed; i < steps.size(); ++i)
        if (steps[i].solved && steps[i].solvedEpoch >= back.epoch)
            solved.emplace(steps[i].solvedEpoch, &steps[i]);
    if (solved.empty()) {
        ADD_FAILURE() << what << ": nothing solved after the live time followed";
        return f;
    }
    const DelayStep& first = *solved.begin()->second;
    EXPECT_GE(first.status, fixedStatus)
        << what << ": not fixed at the first solve after the rise, epoch " << first.solvedEpoch;
    f.sigmaAfter = first.sigma;
    if (const auto c0 = cleanSolved.find(first.solvedEpoch); c0 != cleanSolved.end())
        f.sigmaClean = c0->second->sigma;
    for (const auto& [k, cst] : cleanSolved) {
        const auto it = solved.find(k);
        if (it == solved.end()) {
            ADD_FAILURE() << what << ": epoch " << k << " solved without the rise, not with it";
            continue;
        }
        const DelayStep& st = *it->second;
        ++f.compared;
        EXPECT_EQ(st.status, cst->status) << what << " epoch " << k;
        const double d = apart(st.pos, cst->pos);
        f.largestApart = std::max(f.largestApart, d);
        EXPECT_LE(d, kApartBound) << what << " epoch " << k;
    }
    for (const auto& [k, st] : solved)
        EXPECT_TRUE(cleanSolved.count(k) == 1)
            << what << ": epoch " << k << " solved with the rise, not without it";
    // The state went on: the float position about as certain as without the rise (a float start's
    // uncertainty is several times larger), and every satellite kept before the rise and after it
    // kept longer.
    EXPECT_LE(f.sigmaAfter, 2 * f.sigmaClean)
        << what << ": the estimator started anew at epoch " << first.solvedEpoch;
    int grown = 0;
    for (size_t p = 0; p < before->locks.size() && p < first.locks.size(); ++p) {
        if (before->locks[p] == 0 || first.locks[p] == 0) continue;
        EXPECT_GT(first.locks[p], before->locks[p]) << what << ": PRN " << p + 1;
        ++grown;
    }
    EXPECT_GT(grown, 0) << what;
    std::printf(
        "  %-68s followed at epoch %ld, back %.1f s, %d epochs late; float position sigma %.4f m before, "
        "%.4f m after (%.4f m without the rise); %d epochs compared, at most %.4f m apart\n",
        what.c_str(), f.followedAt, f.back, f.lateEpochs, f.sigmaBefore, f.sigmaAfter, f.sigmaClean,
        f.compared, f.largestApart);
    return f;
}

// The checks of a run whose receiver link's delay rises and falls (steps) against the same run with
// the records promptLateMs late (prompt), for a solver whose fixed status is fixedStatus or more:
// nothing starts anew in either, and the records' latency costs at most a few fixed epochs (a delay
// that falls hands on a backlog faster than the host's pace, ahead of records that trail by their
// latency: that is no walk ahead, and the next rise is no return from one).
inline void checkFixedLikePrompt(const std::vector<DelayStep>& steps, const std::vector<DelayStep>& prompt,
                                 const DelayCase& c, int fixedStatus, const std::string& what) {
    constexpr size_t kFewEpochs = 3;
    const int restarts = checkNoRestart(steps, what);
    const int promptRestarts = checkNoRestart(prompt, what + ", the records prompt");
    const size_t fixed = fixedEpochs(steps, fixedStatus).size();
    const size_t promptFixed = fixedEpochs(prompt, fixedStatus).size();
    EXPECT_GT(promptFixed, 0u) << what;
    EXPECT_GE(fixed + kFewEpochs, promptFixed)
        << what << ": fixed epochs " << fixed << " against " << promptFixed << " with the records "
        << c.promptLateMs << " ms late";
    std::printf(
        "  %-68s %zu fixed epochs, %d restarts; with the records %lld ms late: %zu fixed, %d restarts\n",
        what.c_str(), fixed, restarts, static_cast<long long>(c.promptLateMs), promptFixed, promptRestarts);
}

// The checks of a run whose receiver link hands its bytes on in bursts and whose delay rises at epoch
// at for good (steps), for a solver whose fixed status is fixedStatus or more: nothing starts anew,
// the solution is fixed before the rise, and after it fixed solutions come again within
// kSolvedAgainMs of the rise, then at least one every two hand-ons of the link to the end of the run
// (the newest epoch of a burst is current once the live time followed the delay).
inline void checkSolvedOn(const std::vector<DelayStep>& steps, const DelayCase& c, size_t at, int fixedStatus,
                          const std::string& what) {
    constexpr int64_t kSolvedAgainMs = 12000;  // ms of the host's clock from the rise
    const int64_t gapMs = 2 * std::max<int64_t>(1000, c.link.burstMs);
    const int restarts = checkNoRestart(steps, what);
    // The rise: the host time of epoch at's second, which its record keeps.
    int64_t riseMs = -1, endMs = -1;
    for (const DelayStep& st : steps) {
        if (st.record == static_cast<long>(at)) riseMs = st.hostMs;
        endMs = st.hostMs;
    }
    ASSERT_GE(riseMs, 0) << what << ": no record of the rise's epoch";
    const std::map<long, int64_t> fixed = fixedEpochs(steps, fixedStatus);
    std::vector<int64_t> before, after;  // ms, host times of the fixed solutions before and after the rise
    for (const auto& [k, ms] : fixed) (k < static_cast<long>(at) ? before : after).push_back(ms);
    std::sort(after.begin(), after.end());
    int solvedAfter = 0;  // solutions of any status of the epochs from the rise on
    for (const DelayStep& st : steps) solvedAfter += st.solved && st.solvedEpoch >= static_cast<long>(at);
    const int64_t firstMs = after.empty() ? endMs : after.front();
    int64_t gap = 0;  // ms, the longest time without a fixed solution after the first one, to the end
    for (size_t i = 1; i < after.size(); ++i) gap = std::max(gap, after[i] - after[i - 1]);
    if (!after.empty()) gap = std::max(gap, endMs - after.back());
    char first[80] = "none";
    if (!after.empty())
        std::snprintf(first, sizeof first, "the first %.1f s after it, then at most %.1f s apart",
                      static_cast<double>(firstMs - riseMs) / 1000.0, static_cast<double>(gap) / 1000.0);
    std::printf("  %-68s %zu fixed epochs before the rise, %zu after (%d solutions): %s; %d restarts\n",
                what.c_str(), before.size(), after.size(), solvedAfter, first, restarts);
    EXPECT_FALSE(before.empty()) << what << ": nothing fixed before the rise";
    ASSERT_FALSE(after.empty()) << what << ": nothing fixed after the rise (" << solvedAfter << " solutions)";
    EXPECT_LE(firstMs - riseMs, kSolvedAgainMs) << what << ": the first fixed solution after the rise";
    EXPECT_LE(gap, gapMs) << what << ": the longest time without a fixed solution after the rise";
}

// The solves of a run's epochs before at and from at on: how many, how many fixed (status
// fixedStatus or more), and the largest distance from truth (m, ECEF) of the positions of those from
// at on (NaN without one).
struct SolvedFigures {
    int before = 0, fixedBefore = 0;
    int after = 0, fixedAfter = 0;
    double worstAfter = NAN;  // m
};
inline SolvedFigures solvedFigures(const std::vector<DelayStep>& steps, const double* truth, size_t at,
                                   int fixedStatus) {
    SolvedFigures f;
    for (const DelayStep& st : steps) {
        if (!st.solved || st.solvedEpoch < 0) continue;
        const bool fixed = st.status >= fixedStatus;
        if (st.solvedEpoch < static_cast<long>(at)) {
            ++f.before;
            f.fixedBefore += fixed;
            continue;
        }
        ++f.after;
        f.fixedAfter += fixed;
        const double d = apart(st.pos, truth);
        f.worstAfter = std::isnan(f.worstAfter) ? d : std::max(f.worstAfter, d);
    }
    return f;
}

// The checks of a run whose receiver link's delay rises at epoch at (steps) against the same run
// without the rise (calm), for a solver whose fixed status is fixedStatus or more, the simulation's
// antenna at truth (m, ECEF): nothing starts anew in either; the solution is fixed before the rise and
// after it; and no solution of an epoch from the rise on lies further from the truth than the furthest
// of the run without the rise, by more than kErrorMargin. The epochs of a rise are the receiver's own,
// only later: the estimator goes on over them, and the positions of an epoch in the two runs agree
// within a millimetre (as checkDelayRise finds); an estimator started anew lies centimetres to metres
// off until it has converged again.
inline void checkNoWorse(const std::vector<DelayStep>& steps, const std::vector<DelayStep>& calm,
                         const double* truth, size_t at, int fixedStatus, const std::string& what) {
    constexpr double kErrorMargin = 0.005;  // m
    const int restarts = checkNoRestart(steps, what);
    const int calmRestarts = checkNoRestart(calm, what + ", without the rise");
    std::string said;  // the first restart the solver said, for the report
    for (const DelayStep& st : steps)
        if (said.empty() && st.said.find("started anew") != std::string::npos)
            said = "; epoch " + std::to_string(st.epoch) + ": " + st.said.substr(0, st.said.find('\n'));
    const SolvedFigures f = solvedFigures(steps, truth, at, fixedStatus);
    const SolvedFigures g = solvedFigures(calm, truth, at, fixedStatus);
    std::printf(
        "  %-68s %d fixed of %d solutions before the rise; from it on %d of %d, at most %.3f m off; without "
        "the rise %d of %d, at most %.3f m off; %d restarts (%d without the rise)%s\n",
        what.c_str(), f.fixedBefore, f.before, f.fixedAfter, f.after, f.worstAfter, g.fixedAfter, g.after,
        g.worstAfter, restarts, calmRestarts, said.c_str());
    EXPECT_GT(f.fixedBefore, 0) << what << ": nothing fixed before the rise";
    EXPECT_GT(g.fixedAfter, 0) << what << ": nothing fixed from the rise on without the rise";
    EXPECT_GT(f.fixedAfter, 0) << what << ": nothing fixed from the rise on";
    EXPECT_LE(f.worstAfter, g.worstAfter + kErrorMargin)
        << what << ": a solution from the rise on " << f.worstAfter << " m off, without the rise at most "
        << g.worstAfter << " m";
}

// Runs and judges a case of the table for a solver whose fixed status is fixedStatus or more, its
// delay rising at epoch at, the simulation's antenna at truth (m, ECEF): run(link, recordLateMs)
// replays the run of a receiver link and records that late (rover::delayRiseRun) and returns its
// steps.
template <typename Run>
void checkDelayCase(const DelayCase& c, size_t at, int fixedStatus, const double* truth, Run run) {
    const std::vector<DelayStep> steps = run(c.link, c.recordLateMs);
    switch (c.judged) {
        case DelayJudged::likeWithoutTheRise: {
            ReceiverLink calm = c.link;
            calm.riseMs = 0;
            checkDelayRise(steps, run(calm, c.recordLateMs), c, at, fixedStatus, c.what);
            break;
        }
        case DelayJudged::likeRecordsPrompt:
            checkFixedLikePrompt(steps, run(c.link, c.promptLateMs), c, fixedStatus, c.what);
            break;
        case DelayJudged::solvedOn:
            checkSolvedOn(steps, c, at, fixedStatus, c.what);
            break;
        case DelayJudged::noWorseThanWithoutTheRise: {
            ReceiverLink calm = c.link;
            calm.riseMs = 0;
            checkNoWorse(steps, run(calm, c.recordLateMs), truth, at, fixedStatus, c.what);
            break;
        }
    }
}

}  // namespace rover
