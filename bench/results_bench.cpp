// Result logging per epoch (one SSR line through the logger, with its TRIVE conversion at the
// reference position or with the engine's surfaces of it, and one OSR-sized per-PRN line through a
// file stream), the SSR line's text alone, and saving a week of ephemerides (about 3,000 records)
// to a MAT file.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/ppprtk_base.h"
#include "gnss/geodesy.h"
#include "io/file_stream.h"
#include "results/mat_file.h"
#include "results/mat_input.h"
#include "results/mat_results.h"
#include "results/result_lines.h"
#include "results/result_log.h"

namespace {

// 37.3 N, 127.2 E: inside the TRIVE grid.
constexpr double kRef[3] = {-3076543.4, 4053310.9, 3844590.1};

std::string scratchFolder() {
    const auto dir = std::filesystem::temp_directory_path() / "corvane_results_bench";
    std::filesystem::create_directories(dir);
    return dir.string();
}

// A TRIVE record with n satellites, every grid node valued.
_trive_data record(int n) {
    _trive_data r;
    r.reset();
    r.epoch = 345600;
    for (int prn = 1; prn <= n; ++prn) {
        trive_ssr_t& s = r.ssr.next();
        s.PRN = prn;
        s.sat = prn - 1;
        s.iode = prn;
        s.radial = 0.01 * prn;
        s.along = 0.2;
        s.cross = -0.1;
        s.c0 = 0.5;
        s.nbias = 2;
        s.bias[0] = {0, 0, 0.03};
        s.bias[1] = {11, 0, -0.02};
        s.nstec = TRIVE_MAXGRID;
        for (int g = 0; g < TRIVE_MAXGRID; ++g) {
            s.stecGrid[g] = {static_cast<unsigned>(g + 1),
                             3.0 + 0.01 * trive_grids[g][0] + 0.02 * trive_grids[g][1]};
        }
    }
    for (int g = 0; g < TRIVE_MAXGRID; ++g) r.trop[g].zwd = 0.1 + 0.001 * g;
    return r;
}

// Second argument 1: the SSR line takes the surfaces of the engine's conversion of the record, as
// the solve step hands them over (0: it interpolates again).
void BM_SsrAndOsrLinePerEpoch(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const bool engineFits = state.range(1) != 0;
    const std::string folder = scratchFolder();
    ResultLog log(0);
    log.setLogPath(folder);
    log.setMode(ResultLog::LOG_TXT);
    if (!log.openTextFiles()) {
        state.SkipWithError("cannot open the text files");
        return;
    }
    FileStream osrFile;
    osrFile.open(log.fileName("osr_", ".txt"), std::ios::out | std::ios::trunc);
    const _trive_data rec = record(n);
    pnt::_gps_blob osr;
    osr.week = 2311;
    osr.nsv = n;
    for (int k = 0; k < MAXGPS; ++k) {
        osr.PRN_SV[k] = k + 1;
        osr.PRangeC1[k] = osr.PRangeP2[k] = k < n ? 2.2e7 + 1000 * k : kAbsent;
        osr.CPL1[k] = osr.CPL2[k] = k < n ? 1.1e8 + 7 * k : kAbsent;
    }
    const std::vector<int> grids;
    pnt::v2::PPPRTKBase engine;
    double llh[3];
    xyz2llh(kRef, llh, LLH_FERRARI, 20);
    pnt::_ssr_blob blob;
    engine.convert(rec, llh[0] * 180.0 / M_PI, llh[1] * 180.0 / M_PI, blob, '0');
    const pnt::v2::GridFits* fits = engineFits ? &engine.m_fits : nullptr;
    for (auto _ : state) {
        log.logSSR(kRef, rec, '0', grids, fits);
        const std::string line = gpsLine(osr, true);
        osrFile.write(line.data(), line.size());
        osrFile.flush();
        osr.tow += 1;
    }
    state.counters["satellites"] = n;
    std::filesystem::remove_all(folder);
}

// The text alone: one compact SSR line of an already converted record.
void BM_SsrLineText(benchmark::State& state) {
    const _trive_data rec = record(static_cast<int>(state.range(0)));
    pnt::_ssr_blob blob;
    convert(rec, 37.3, 127.2, blob, '0', std::vector<int>{});
    for (auto _ : state) benchmark::DoNotOptimize(ssrLine(rec.epoch, blob, true, true));
}

void BM_SaveWeekOfEphemerides(benchmark::State& state) {
    std::vector<gnss_ephemeris_t> list;
    for (int i = 0; i < 3000; ++i) {
        gnss_ephemeris_t e;
        e.PRN = i % 32 + 1;
        e.IODE = i % 256;
        e.A = 26560000.0 + i;
        e.toe = e.toc = 7200.0 * (i / 32);
        list.push_back(e);
    }
    const std::string path = scratchFolder() + "/ephem_week.mat";
    for (auto _ : state) saveEphemeridsDataToMAT(path, list);
    state.counters["records"] = static_cast<double>(list.size());
    std::filesystem::remove_all(scratchFolder());
}

// A week of ephemerides (3000 x 25 doubles) read back: the whole file as arrays, and as a table.
void BM_LoadWeekOfEphemerides(benchmark::State& state) {
    std::vector<gnss_ephemeris_t> list(3000);
    for (int i = 0; i < 3000; ++i) {
        list[static_cast<size_t>(i)].PRN = i % 32 + 1;
        list[static_cast<size_t>(i)].A = 26560000.0 + i;
    }
    const std::string path = scratchFolder() + "/ephem_week_read.mat";
    saveEphemeridsDataToMAT(path, list);
    for (auto _ : state) {
        if (state.range(0) == 0) {
            MATFile file(path, std::ios::in);
            std::vector<_tmxArray*> arrays = file.load();
            benchmark::DoNotOptimize(arrays.data());
            destoryArrayVector(arrays);
        } else {
            benchmark::DoNotOptimize(loadEphemeris(path).m_array);
        }
    }
    state.counters["records"] = static_cast<double>(list.size());
    std::filesystem::remove_all(scratchFolder());
}

BENCHMARK(BM_SsrAndOsrLinePerEpoch)
    ->Args({12, 0})
    ->Args({32, 0})
    ->Args({32, 1})
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_SsrLineText)
    ->Arg(12)
    ->Arg(32)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_SaveWeekOfEphemerides)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_LoadWeekOfEphemerides)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
