// The PPP-RTK solver fed from threads: producer threads push a simulated rover's receiver epochs and
// TRIVE records (tools/sim/rover_sim.py, written by the ctest fixture ppprtk.rover_threads_generate
// into ROVER_THREADS_DIR) and keep offering the broadcast ephemerides again while the solver's thread
// solves. The outcome of every epoch must equal that of one thread doing the same steps in turn.
// Run under the tsan preset, the test shows the solver's input side and its solves share no
// unguarded data.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ppprtk/ppprtk_solver.h"
#include "ppprtk/rover_fixture.h"

namespace {

using pnt::v2::PPPRTKSolver;

constexpr size_t kEpochs = 150;  // epochs of the simulation solved per run
constexpr int kSyncLead = 4;     // epochs the producers may run ahead of the paired solve

// What the solver reported after one epoch.
struct Outcome {
    bool solved = false;
    int status = 0;
    int fixType = 0;
    double pos[3] = {0, 0, 0};
    double hpl = 0, vpl = 0;
};

// Equal bit for bit (NaN equals NaN).
bool same(const Outcome& a, const Outcome& b) {
    return a.solved == b.solved && a.status == b.status && a.fixType == b.fixType &&
           std::memcmp(a.pos, b.pos, sizeof a.pos) == 0 && std::memcmp(&a.hpl, &b.hpl, sizeof a.hpl) == 0 &&
           std::memcmp(&a.vpl, &b.vpl, sizeof a.vpl) == 0;
}

Outcome outcome(const PPPRTKSolver& s, bool solved) {
    Outcome o;
    o.solved = solved;
    o.status = s.m_status;
    o.fixType = s.m_estimator.m_fixType;
    std::memcpy(o.pos, s.m_pos, sizeof o.pos);
    o.hpl = s.m_hpl;
    o.vpl = s.m_vpl;
    return o;
}

void setUp(PPPRTKSolver& s, const rover::Simulation& sim) {
    ASSERT_TRUE(rover::setUpAcceptance(s));
    for (const gnss_ephemeris_t& e : sim.ephemerides) s.addEphemeris(&e);
}

bool solve(PPPRTKSolver& s, bool async) { return async ? s.solveAsync() : s.solveSync(); }

// One thread: epoch k and record k queued, then one solve.
std::vector<Outcome> runAlone(const rover::Simulation& sim, bool async) {
    PPPRTKSolver s;
    setUp(s, sim);
    std::vector<Outcome> out;
    for (size_t k = 0; k < kEpochs; ++k) {
        s.addObservationData(&sim.epochs[k]);
        s.addTriveData(&sim.records[k], false);
        out.push_back(outcome(s, solve(s, async)));
    }
    return out;
}

// Producer threads for the epochs, the records and the ephemerides; this thread solves epoch k once
// epoch k and record k are queued. The paired solve takes the oldest pair, so the producers may run
// ahead (by kSyncLead). The newest-first solve takes the newest of each queue, so there a producer
// pushes item k + 1 only after the solve of k took item k out of its queue (while that solve still
// runs its chain).
std::vector<Outcome> runThreaded(const rover::Simulation& sim, bool async) {
    PPPRTKSolver s;
    setUp(s, sim);
    std::atomic<int> started{0};  // solves begun
    std::atomic<int> pushedEpochs{0}, pushedRecords{0};
    std::atomic<bool> done{false};
    const auto mayPush = [&](int k, bool epochs) {
        if (k == 0) return true;
        if (!async) return k < started.load() + kSyncLead;
        return started.load() >= k && (epochs ? s.gpsQueueSize() : s.triveQueueSize()) == 0;
    };
    std::thread epochs([&] {
        for (int k = 0; k < static_cast<int>(kEpochs); ++k) {
            while (!mayPush(k, true)) std::this_thread::yield();
            s.addObservationData(&sim.epochs[static_cast<size_t>(k)]);
            pushedEpochs.store(k + 1);
        }
    });
    std::thread records([&] {
        for (int k = 0; k < static_cast<int>(kEpochs); ++k) {
            while (!mayPush(k, false)) std::this_thread::yield();
            s.addTriveData(&sim.records[static_cast<size_t>(k)], false);
            pushedRecords.store(k + 1);
        }
    });
    // Ephemerides already stored are refused: offering them again changes nothing but takes the lock.
    std::thread ephemerides([&] {
        while (!done.load()) {
            for (const gnss_ephemeris_t& e : sim.ephemerides) s.addEphemeris(&e);
            std::this_thread::yield();
        }
    });
    std::vector<Outcome> out;
    for (int k = 0; k < static_cast<int>(kEpochs); ++k) {
        while (pushedEpochs.load() <= k || pushedRecords.load() <= k) std::this_thread::yield();
        started.store(k + 1);
        const bool solved = solve(s, async);
        out.push_back(outcome(s, solved));
    }
    done.store(true);
    epochs.join();
    records.join();
    ephemerides.join();
    return out;
}

TEST(RoverThreads, SolvesWithInputsPushedFromThreadsEqualOneThread) {
    rover::Simulation sim;
    std::string error;
    ASSERT_TRUE(rover::readSimulation(ROVER_THREADS_DIR,
                                      std::string(CORVANE_SHARED_DATA) + "/rinex/brdc1180.21n", sim, error))
        << error << " (written by the ctest fixture ppprtk.rover_threads_generate)";
    ASSERT_GE(sim.epochs.size(), kEpochs);
    ASSERT_GE(sim.records.size(), kEpochs);
    for (const bool async : {false, true}) {
        // Standard output holds the solver's progress lines; standard error stays free for the
        // sanitizers' reports.
        testing::internal::CaptureStdout();
        const std::vector<Outcome> alone = runAlone(sim, async);
        const std::vector<Outcome> threaded = runThreaded(sim, async);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(alone.size(), threaded.size());
        int floats = 0;
        for (size_t k = 0; k < alone.size(); ++k) {
            EXPECT_TRUE(same(alone[k], threaded[k]))
                << (async ? "solveAsync" : "solveSync") << " epoch " << k << ": status " << alone[k].status
                << " / " << threaded[k].status;
            floats += alone[k].status >= pnt::v2::SOL_FLOAT ? 1 : 0;
        }
        // The runs reach the estimator's solutions, not only code-only positions.
        EXPECT_GT(floats, static_cast<int>(kEpochs) / 2) << (async ? "solveAsync" : "solveSync");
    }
}

}  // namespace
