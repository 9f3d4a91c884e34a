// Memory of the PPP-RTK solver over a long simulated run: stores the navigation file's ephemerides
// (all at the start, so that the store's own growth does not count), feeds a rover simulation's
// epochs and TRIVE records through the paired solve and samples the process's resident memory and
// the heap's live bytes and allocation calls; fails when either grows after the warm-up.
//
//   ppprtk_soak FOLDER NAV [WARMUP_EPOCHS] [SAMPLE_EVERY] [heap]
//
// FOLDER is a tools/sim/rover_sim.py output, NAV its navigation file. With "heap" only the heap's
// live bytes are judged (the resident set is reported): under AddressSanitizer, whose quarantine
// keeps freed memory resident, as in the short ctest run. The solver's own lines go to
// /dev/null; the samples and the verdict go to standard output. Exit status 0 when flat, 1 when the
// memory grew, 2 on bad input.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "ppprtk/ppprtk_solver.h"
#include "ppprtk/rover_fixture.h"

namespace {

constexpr double kWeek = 604800.0;            // s
constexpr long kLiveSlack = 64 * 1024;        // bytes the heap may still gain in the second half
constexpr long kResidentSlack = 1024 * 1024;  // bytes the resident set may still gain there

// Resident set size of this process, bytes (0 when unknown).
long residentBytes() {
    std::ifstream in("/proc/self/statm");
    long pages = 0, resident = 0;
    if (!(in >> pages >> resident)) return 0;
    return resident * sysconf(_SC_PAGESIZE);
}

struct Sample {
    size_t epoch = 0;
    long resident = 0;     // bytes
    long live = 0;         // bytes
    long allocations = 0;  // calls so far
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 6 || (argc == 6 && std::string(argv[5]) != "heap")) {
        std::fprintf(stderr, "usage: ppprtk_soak FOLDER NAV [WARMUP_EPOCHS] [SAMPLE_EVERY] [heap]\n");
        return 2;
    }
    const size_t warmup = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 360;
    const size_t every = std::max<size_t>(1, argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 60);
    const bool heapOnly = argc == 6;
    rover::Simulation sim;
    std::string error;
    if (!rover::readSimulation(argv[1], argv[2], sim, error)) {
        std::fprintf(stderr, "ppprtk_soak: %s\n", error.c_str());
        return 2;
    }
    if (sim.epochs.size() < warmup + 4 * every || sim.records.size() < sim.epochs.size()) {
        std::fprintf(stderr, "ppprtk_soak: %zu epochs and %zu records: too few for a warm-up of %zu\n",
                     sim.epochs.size(), sim.records.size(), warmup);
        return 2;
    }
    std::ofstream devnull("/dev/null");
    std::streambuf* const out = std::cout.rdbuf(devnull.rdbuf());
    std::streambuf* const err = std::cerr.rdbuf(devnull.rdbuf());

    std::vector<Sample> samples;
    samples.reserve(sim.epochs.size() / every + 2);  // the samples' own storage stays out of the figures
    size_t statuses[6] = {};
    const auto start = std::chrono::steady_clock::now();
    {
        pnt::v2::PPPRTKSolver s;
        if (!rover::setUpAcceptance(s)) return 2;
        for (const gnss_ephemeris_t& e : sim.ephemerides) s.addEphemeris(&e);
        for (size_t k = 0; k < sim.epochs.size(); ++k) {
            s.addObservationData(&sim.epochs[k]);
            s.addTriveData(&sim.records[k], false);
            s.solveSync();
            ++statuses[std::clamp(s.m_status, 0, 5)];
            if (k >= warmup && (k - warmup) % every == 0) {
                samples.push_back(Sample{k, residentBytes(), g_liveBytes.load(), g_allocations.load()});
            }
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);

    std::printf("# epoch resident_kib live_bytes allocations_per_epoch\n");
    for (size_t i = 0; i < samples.size(); ++i) {
        const double perEpoch =
            i == 0 ? 0.0
                   : static_cast<double>(samples[i].allocations - samples[i - 1].allocations) /
                         static_cast<double>(samples[i].epoch - samples[i - 1].epoch);
        std::printf("%zu %ld %ld %.1f\n", samples[i].epoch, samples[i].resident / 1024, samples[i].live,
                    perEpoch);
    }
    // A leak grows steadily: the second half after the warm-up must stay within the first half's
    // largest values, up to a slack for grow-only scratch that meets a new largest case late (the
    // matched-ephemeris lists take storage the first time their PRN rises, 272 bytes each).
    const size_t half = samples.size() / 2;
    long liveFirst = 0, residentFirst = 0, liveSecond = 0, residentSecond = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        long& live = i < half ? liveFirst : liveSecond;
        long& resident = i < half ? residentFirst : residentSecond;
        live = std::max(live, samples[i].live);
        resident = std::max(resident, samples[i].resident);
    }
    const Sample& a = samples.front();
    const Sample& b = samples.back();
    std::printf(
        "epochs %zu in %.1f s (%.2f ms each); statuses none %zu single %zu spp %zu float %zu fixed %zu "
        "fixed-ratio %zu\n",
        sim.epochs.size(), seconds, 1000.0 * seconds / static_cast<double>(sim.epochs.size()), statuses[0],
        statuses[1], statuses[2], statuses[3], statuses[4], statuses[5]);
    std::printf(
        "after the warm-up (epoch %zu on): resident %ld -> %ld KiB (largest %ld / %ld KiB in the halves), "
        "live heap %ld -> %ld bytes (largest %ld / %ld), %.1f allocations per epoch\n",
        a.epoch, a.resident / 1024, b.resident / 1024, residentFirst / 1024, residentSecond / 1024, a.live,
        b.live, liveFirst, liveSecond,
        static_cast<double>(b.allocations - a.allocations) / static_cast<double>(b.epoch - a.epoch));
    const bool flat = liveSecond <= liveFirst + kLiveSlack &&
                      (heapOnly || residentSecond <= residentFirst + kResidentSlack);
    std::printf("%s\n", flat ? "flat" : "GROWTH after the warm-up");
    return flat ? 0 : 1;
}
