// A walk of the receiver link ahead and its return, replayed on a driven host clock for either
// PPP-RTK solver (the current one and the legacy one): the run of rover::walkAheadRun given to a
// solver one receiver epoch at a time, each real one with its record and followed by a solve, and
// the judging of what the solver reported after the real epochs took the walked time back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/captured_output.h"
#include "gnss/time_keeper.h"
#include "platform/clock.h"
#include "ppprtk/rover_fixture.h"

namespace rover {

// The cases of a walk of the receiver link ahead (rover::walkAheadRun), both solvers' table: the real
// epochs go on at once after it (they agree on a jump back) or after a silence of the link until the
// real time passed the walked one (late until they take the live time back at the host's pace).
struct WalkCase {
    const char* what;
    int frames;   // walked frames, each the live time's margin (1.5 s) ahead of the one before
    bool silent;  // the link silent after the walk until the real time passed it
    bool async;   // the newest-first solve, else the paired one
    // The verdict of the epoch that takes the walked time back.
    TimeKeeper::Verdict back() const {
        return silent ? TimeKeeper::Verdict::advanced : TimeKeeper::Verdict::jumped;
    }
};
inline const WalkCase kWalkCases[] = {
    {"a walk 15 s ahead, the real epochs at once", 10, false, false},
    {"a walk 15 s ahead, the real epochs after a silence", 10, true, false},
    {"three walked epochs (4.5 s), the real epochs at once", 3, false, false},
    {"three walked epochs (4.5 s), the real epochs after a silence", 3, true, false},
    {"a walk 15 s ahead, after a silence, newest-first solves", 10, true, true},
};

// One receiver epoch of a replayed run, as the solver took it and solved after it.
struct WalkStep {
    size_t index = 0;                 // the simulation's epoch (or the one a walked frame copies)
    bool walked = false;              // a frame of the walk
    bool withheld = false;            // the link silent: only the record was given
    TimeKeeper::Judgement judged;     // the input side's judgement of the epoch
    std::string said;                 // what the solver wrote on standard error as it took the epoch
    bool solved = false;              // the solve after it produced a position
    int status = 0;                   // the solver's status after that solve
    double pos[3] = {NAN, NAN, NAN};  // m, ECEF, the position it reported
    double error = NAN;               // m, 3D distance of that position from the truth
    std::vector<double> kept;         // what the solver keeps across a restart, before the solve
    bool restarted() const { return judged.restarted(); }
};

// Gives solver s the receiver epochs of run on host (its step clock), from the real epoch of index
// from on (0: the whole run, walked frames included; else only the real epochs, as to a solver
// started there): each at its host time (none while withheld), a real one followed by its record
// (addRecord(s, rec)), then one solve (solve(s), true when it produced a position). kept(s) reads
// what the solver keeps across a restart (the satellites' lock counts), before each solve.
template <typename Solver, typename AddRecord, typename Solve, typename Kept>
std::vector<WalkStep> replayWalk(Solver& s, platform::ManualClock& host, const Simulation& sim,
                                 const std::vector<TimedEpoch>& run, size_t from, AddRecord addRecord,
                                 Solve solve, Kept kept) {
    std::vector<WalkStep> steps;
    for (const TimedEpoch& t : run) {
        if (from > 0 && (t.walked || t.withheld || t.index < from)) continue;
        host.set(t.hostMs);
        WalkStep st;
        st.index = t.index;
        st.walked = t.walked;
        st.withheld = t.withheld;
        if (!t.withheld)
            st.said = corvane_test::capture([&] { st.judged = s.addObservationData(&t.epoch); }).err;
        if (!t.walked && t.index < sim.records.size()) {
            corvane_test::capture([&] { addRecord(s, sim.records[t.index]); });
        }
        st.kept = kept(s);
        st.solved = corvane_test::capture([&] { return solve(s); }).ok;
        st.status = s.m_status;
        double d[3];
        for (int j = 0; j < 3; ++j) {
            st.pos[j] = s.m_pos[j];
            d[j] = s.m_pos[j] - sim.truth.position[j];
        }
        st.error = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        steps.push_back(st);
    }
    return steps;
}

// Position of the step judged restarted (the first), or steps.size() when none.
inline size_t restartStep(const std::vector<WalkStep>& steps) {
    for (size_t i = 0; i < steps.size(); ++i)
        if (steps[i].restarted()) return i;
    return steps.size();
}

// The line a solver says when the receiver's time starts anew at the epoch of step st: a jump agreed
// on, or the live time taken back.
inline std::string restartLine(const WalkStep& st, const _gps_data& epoch) {
    char what[128];
    if (st.judged.verdict == TimeKeeper::Verdict::jumped) {
        std::snprintf(what, sizeof what, "a jump of %.1f s agreed on", st.judged.time - st.judged.from);
    } else {
        std::snprintf(what, sizeof what, "taken back %.1f s by epochs that came late at the host's pace",
                      st.judged.takenBack);
    }
    char text[256];
    std::snprintf(text, sizeof text,
                  "PPPRTKSolver::addObservationData:: the receiver's time started anew (%s, to week %d, "
                  "%.1f s): the solution starts afresh\n",
                  what, epoch.week, epoch.tow);
    return text;
}

// What a walk's return cost a solver, for the report.
struct WalkFigures {
    size_t restartIndex = 0;  // the simulation's epoch that took the walked time back
    double back = 0;          // s, how far the receiver's time went back there (live or followed)
    int fixedAfter = 0;       // fixed solutions from the restart on
    int firstFixAfter = -1;   // epochs from the restart to the first fixed solution; -1: none
    double worstFixed = 0;    // m, largest error of a fixed solution from the restart on
    int offFixed = 0;         // fixed solutions from the restart on more than a metre off
};

// The checks of a walk run (steps) against the run of a new solver started at its return with what
// the solver keeps across a restart (fresh), for a solver whose fixed status is fixedStatus or more:
// the walk's frames were taken as steps on; the real epochs took the walked time back once, by the
// verdict back (jumped: agreeing on a jump back; advanced: late until they took the live time back
// at the host's pace); the solver said so in one line and started afresh there (from that epoch on it
// solves exactly as the new solver); and no fixed solution after it lies more than a metre from the
// truth, the solver fixing again.
inline WalkFigures checkWalk(const std::vector<WalkStep>& steps, const std::vector<WalkStep>& fresh,
                             const Simulation& sim, int frames, TimeKeeper::Verdict back, int fixedStatus,
                             const std::string& what) {
    WalkFigures f;
    int walked = 0;
    for (const WalkStep& st : steps) {
        if (!st.walked) continue;
        ++walked;
        EXPECT_EQ(st.judged.verdict, TimeKeeper::Verdict::advanced) << what;
    }
    EXPECT_EQ(walked, frames) << what;
    const size_t r = restartStep(steps);
    if (r == steps.size()) {
        ADD_FAILURE() << what << ": the real epochs never took the walked time back";
        return f;
    }
    const WalkStep& at = steps[r];
    EXPECT_FALSE(at.walked) << what;
    EXPECT_EQ(at.judged.verdict, back) << what;
    f.restartIndex = at.index;
    f.back = at.judged.verdict == TimeKeeper::Verdict::jumped ? at.judged.from - at.judged.time
                                                              : at.judged.takenBack;
    EXPECT_GT(f.back, back == TimeKeeper::Verdict::jumped ? 0.0 : TimeKeeper::kLateBound) << what;
    EXPECT_EQ(at.said, restartLine(at, sim.epochs[at.index])) << what;
    // Between the walk and the return the real epochs were no current ones (late behind the live
    // time, or a jump not agreed on yet).
    size_t walkEnd = 0;
    for (size_t i = 0; i < r; ++i)
        if (steps[i].walked) walkEnd = i + 1;
    EXPECT_GT(walkEnd, 0u) << what;
    const TimeKeeper::Verdict between =
        back == TimeKeeper::Verdict::jumped ? TimeKeeper::Verdict::unconfirmed : TimeKeeper::Verdict::late;
    int withheld = 0;
    for (size_t i = walkEnd; i < r; ++i) {
        if (steps[i].withheld) {
            ++withheld;
            continue;
        }
        EXPECT_EQ(steps[i].judged.verdict, between) << what << " epoch " << steps[i].index;
    }
    if (back == TimeKeeper::Verdict::advanced) {
        EXPECT_GT(withheld, 0) << what;
    }
    for (size_t i = 0; i < steps.size(); ++i) {
        if (i == r) continue;
        EXPECT_FALSE(steps[i].restarted()) << what << " step " << i;
        EXPECT_EQ(steps[i].said.find("started anew"), std::string::npos) << what << " step " << i;
    }
    // Started afresh: the same solutions as a new solver started at the return.
    EXPECT_EQ(steps.size() - r, fresh.size()) << what;
    for (size_t i = r; i < steps.size() && i - r < fresh.size(); ++i) {
        const WalkStep& a = steps[i];
        const WalkStep& b = fresh[i - r];
        EXPECT_EQ(a.index, b.index) << what;
        EXPECT_EQ(a.solved, b.solved) << what << " epoch " << a.index;
        EXPECT_EQ(a.status, b.status) << what << " epoch " << a.index;
        for (int j = 0; j < 3; ++j) {
            if (std::isnan(a.pos[j]) && std::isnan(b.pos[j])) continue;
            EXPECT_NEAR(a.pos[j], b.pos[j], 1e-6) << what << " epoch " << a.index << " axis " << j;
        }
    }
    // No fixed solution after the return more than a metre off; fixed again.
    for (size_t i = r; i < steps.size(); ++i) {
        const WalkStep& st = steps[i];
        if (!st.solved || st.status < fixedStatus) continue;
        ++f.fixedAfter;
        if (f.firstFixAfter < 0) f.firstFixAfter = static_cast<int>(st.index - at.index);
        f.worstFixed = std::max(f.worstFixed, st.error);
        if (!(st.error <= 1.0)) ++f.offFixed;
        EXPECT_LE(st.error, 1.0) << what << " epoch " << st.index;
    }
    EXPECT_GT(f.fixedAfter, 0) << what;
    std::printf(
        "  %-58s back %.1f s at epoch %zu; fixed again after %d epochs; %d fixed, %d of them more "
        "than a metre off, the largest error %.3f m\n",
        what.c_str(), f.back, f.restartIndex, f.firstFixAfter, f.fixedAfter, f.offFixed, f.worstFixed);
    return f;
}

}  // namespace rover
