// The operations of the single-difference positioning, for every set of steps: included by the
// source file of each revision that instantiates the class with its own steps.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>

#include "gnss/geodesy.h"
#include "gnss/satellite_states.h"
#include "ppprtk/single_difference_positioning.h"

namespace pnt::v2 {

namespace single_difference {

inline constexpr double kStepLimit = 1e-4;  // m, the iteration stops once the step is this short
inline constexpr int kMaxUpdates = 30;      // updates of the iteration at most
inline constexpr uint64_t kMseEvery = 500;  // solutions between two "MSE:: " lines

// Writes one whole line and flushes, so that lines of different threads never interleave.
inline void writeLine(std::ostream& stream, const std::string& text) {
    stream << (text + '\n') << std::flush;
}

inline bool finite3(const double* v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

inline double distance(const double* a, const double* b) {
    const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// One satellite of the estimation.
struct Observation {
    double Pr = 0;             // m, rover L1 pseudorange
    double Ps = 0;             // m, station L1 pseudorange
    double Sr[3] = {0, 0, 0};  // m, ECEF satellite position of the rover record
    double rhoS = 0;           // m, distance of the station position to the station record's satellite
};

}  // namespace single_difference

template <typename Steps>
BasicSingleDifferencePositioning<Steps>::BasicSingleDifferencePositioning(bool autoSolve)
    : m_autoSolve(autoSolve) {}

template <typename Steps>
void BasicSingleDifferencePositioning<Steps>::setReferencePosition(const double* xyz) {
    m_refPos.x = xyz[0];
    m_refPos.y = xyz[1];
    m_refPos.z = xyz[2];
}

template <typename Steps>
void BasicSingleDifferencePositioning<Steps>::setReferencePosition(const vec3_t<double>& xyz) {
    m_refPos = xyz;
}

template <typename Steps>
bool BasicSingleDifferencePositioning<Steps>::addRSBuffer(const _gps_data* epoch) {
    if (epoch == nullptr) return false;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_rsBuffer.push_back(*epoch);
    return true;
}

template <typename Steps>
bool BasicSingleDifferencePositioning<Steps>::addRoverBuffer(const _gps_data* epoch) {
    if (epoch == nullptr) return false;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_roverBuffer.push_back(*epoch);
    // the whole solve runs under this lock; trySolve's own lock nests in it
    if (m_autoSolve) return trySolve();
    return true;
}

template <typename Steps>
bool BasicSingleDifferencePositioning<Steps>::trySolve() {
    using single_difference::writeLine;
    std::unique_lock<std::recursive_mutex> lock(m_mutex);
    if (m_rsBuffer.empty() || m_roverBuffer.empty()) return false;

    const double ts = m_rsBuffer.front().tow;
    const double tr = m_roverBuffer.front().tow;
    if (!(ts == tr)) {
        std::ostringstream text;
        text << "SingleDifferencePositioning::trySolve:: time not matched\n"
             << "  rs first tow: " << ts << "  rv first tow: " << tr;
        writeLine(std::cout, text.str());

        // a NaN time makes the station buffer the one behind
        const bool roverBehind = ts > tr;
        std::deque<_gps_data>& behind = roverBehind ? m_roverBuffer : m_rsBuffer;
        const double target = roverBehind ? ts : tr;
        if (target > behind.back().tow) {
            behind.clear();
            return false;
        }
        const auto match = std::find_if(behind.begin(), behind.end(),
                                        [target](const _gps_data& e) { return e.tow == target; });
        // without an equal time nothing is dropped and the two oldest epochs are paired
        if (match != behind.end()) behind.erase(behind.begin(), match);
    }

    _gps_data station = m_rsBuffer.front();
    _gps_data rover = m_roverBuffer.front();
    m_rsBuffer.pop_front();
    m_roverBuffer.pop_front();
    lock.unlock();

    _gps_data* records[2] = {&rover, &station};
    const int common = common1epoch(records, 2);
    if (common < 4) {
        writeLine(std::cerr, "too small common sv = " + std::to_string(common));
        return false;
    }
    return solve(&rover, &station);
}

template <typename Steps>
bool BasicSingleDifferencePositioning<Steps>::solve(const _gps_data* rover, const _gps_data* station) {
    using namespace single_difference;
    const char* const kNumStats = "SingleDifferencePositioning::solve : numStats<4";
    if (rover == nullptr || station == nullptr) return false;

    const int n = std::clamp(rover->obs.count, 0, MAXSAT);
    if (n <= 3) {
        writeLine(std::cout, kNumStats);
        return false;
    }
    const double* X0 = station->pos;
    if (!finite3(X0) || (X0[0] == 0 && X0[1] == 0 && X0[2] == 0)) {
        writeLine(std::cout, "SingleDifferencePositioning::solve : no station position");
        return false;
    }

    // Observations: rover slot i goes with rover state entry i; the station's slot of the same
    // satellite, k, with station state entry k. Each screening report at most once.
    Observation obs[MAXSAT];
    int m = 0;
    int nanRoverClocks = 0;
    bool reported[4] = {false, false, false, false};
    const char* const kReports[4] = {"rv clk nan", "rs clk nan", "rv pos nan", "rs pos nan"};
    const auto report = [&](int which) {
        if (reported[which]) return;
        reported[which] = true;
        writeLine(std::cout, kReports[which]);
    };
    for (int i = 0; i < n; ++i) {
        const gnss_obs_sat_t& slot = rover->obs.data[i];
        const gnss_svnav_t& sr = rover->svnav.data[i];
        int k = -1;
        if (slot.sat >= 0) {
            for (int j = 0; j < MAXSAT; ++j) {
                if (station->obs.data[j].sat == slot.sat) {
                    k = j;
                    break;
                }
            }
        }
        const gnss_svnav_t* ss = k >= 0 ? &station->svnav.data[k] : nullptr;

        if (std::isnan(sr.clk)) {
            ++nanRoverClocks;
            report(0);
        }
        if (ss != nullptr && std::isnan(ss->clk)) report(1);
        const double roverSat[3] = {sr.x, sr.y, sr.z};
        const bool roverPos = !(std::isnan(sr.x) || std::isnan(sr.y) || std::isnan(sr.z));
        if (!roverPos) report(2);
        bool stationPos = false;
        if (ss != nullptr) {
            stationPos = !(std::isnan(ss->x) || std::isnan(ss->y) || std::isnan(ss->z));
            if (!stationPos) report(3);
        }
        // left out: a NaN satellite position in either record, or no station slot
        if (!roverPos || !stationPos) continue;

        Observation& o = obs[m++];
        o.Pr = slot.freq[0].pr;
        o.Ps = station->obs.data[k].freq[0].pr;
        for (int j = 0; j < 3; ++j) o.Sr[j] = roverSat[j];
        const double stationSat[3] = {ss->x, ss->y, ss->z};
        o.rhoS = distance(X0, stationSat);
    }
    if (n - nanRoverClocks <= 3 || m <= 3) {
        writeLine(std::cout, kNumStats);
        return false;
    }

    double X[3] = {X0[0], X0[1], X0[2]};
    double c = 0;
    double dx[4] = {INFINITY, INFINITY, INFINITY, INFINITY};
    for (int update = 0; update < kMaxUpdates; ++update) {
        const double norm = std::sqrt(dx[0] * dx[0] + dx[1] * dx[1] + dx[2] * dx[2] + dx[3] * dx[3]);
        if (!(norm > kStepLimit)) break;
        // normal equations N = H'H and H'v, all observations of weight 1
        double N[16] = {0};
        double b[4] = {0, 0, 0, 0};
        for (int i = 0; i < m; ++i) {
            const Observation& o = obs[i];
            const double rhoR = distance(X, o.Sr);
            const double h[4] = {(X[0] - o.Sr[0]) / rhoR, (X[1] - o.Sr[1]) / rhoR, (X[2] - o.Sr[2]) / rhoR,
                                 1.0};
            const double v = (o.Pr - rhoR) - (o.Ps - o.rhoS) - c;
            for (int r = 0; r < 4; ++r) {
                b[r] += h[r] * v;
                for (int s = 0; s < 4; ++s) N[4 * r + s] += h[r] * h[s];
            }
        }
        double Q[16];
        if (!Steps::invert(N, Q)) return false;
        for (int r = 0; r < 4; ++r) {
            dx[r] = 0;
            for (int s = 0; s < 4; ++s) dx[r] += Q[4 * r + s] * b[s];
            if (!std::isfinite(dx[r])) return false;
        }
        for (int j = 0; j < 3; ++j) X[j] += dx[j];
        c += dx[3];
    }
    if (!finite3(X) || !std::isfinite(c)) return false;

    for (int j = 0; j < 3; ++j) m_pos[j] = X[j];
    xyz2lla(m_pos, m_llh);
    m_clock = c;

    if (Steps::referenceSet(m_refPos)) {
        const double ref[3] = {m_refPos.x, m_refPos.y, m_refPos.z};
        m_metric.eval(m_pos, ref);
        if (m_metric.m_samples % kMseEvery == 0) {
            const auto rms = m_metric.mse();
            std::ostringstream text;
            text << "MSE:: " << m_metric.m_samples << " samples, horizontal : " << rms.horizontal
                 << ", height: " << rms.vertical;
            writeLine(std::cout, text.str());
        }
    }
    return true;
}

}  // namespace pnt::v2
