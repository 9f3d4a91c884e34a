// The PPP-RTK solver's own outputs over a simulated static rover (tools/sim/rover_sim.py, written by
// the ctest fixture ppprtk.rover_solution_generate into ROVER_SOLUTION_DIR), one paired solve per
// epoch: protection levels only for PPP-RTK solutions, bounding the errors there and taken from the
// current record's quality values (the second the weighting value, the first the bias); "$SSRPOS"
// written from the solver's state at statuses 2 to 5 in modes 0, 1 and 2, every field against a value
// computed here from the simulation (RTKLIB's dops() and lambda() for the DOPs and the ratio); and
// the code solution as the position when the chain fails after a valid code solution.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "engine/captured_output.h"
#include "ppprtk/ppprtk_solver.h"
#include "ppprtk/protection_level.h"
#include "ppprtk/rover_fixture.h"
#include "ppprtk/rover_judging.h"
#include "rtklib_reference.h"
#include "stream_stub.h"

namespace {

using corvane_test::capture;
using pnt::v2::PPPRTKSolver;
using pnt::v2::ProtectionLevel;

constexpr double kD2R = 3.141592653589793 / 180.0;

std::string navPath() { return std::string(CORVANE_SHARED_DATA) + "/rinex/brdc1180.21n"; }

// A stream that keeps the last text written.
class LastText : public StreamStub {
  public:
    std::string text;
    int64_t write(const char* data, size_t n) override {
        text.assign(data, n);
        return static_cast<int64_t>(n);
    }
};

// The comma-separated fields of a "$SSRPOS" sentence, checksum and line end dropped; field i is the
// i-th value after "$SSRPOS".
std::vector<std::string> ssrposFields(const std::string& sentence) {
    std::vector<std::string> f;
    std::stringstream ss(sentence.substr(0, sentence.find('*')));
    std::string x;
    while (std::getline(ss, x, ',')) f.push_back(x);
    return f;
}

// Field i holds value within tol, or "nan" (right-aligned) when value is NaN.
void expectField(const std::vector<std::string>& f, size_t i, double value, double tol,
                 const std::string& what) {
    ASSERT_LT(i, f.size()) << what;
    const std::string text = f[i].substr(f[i].find_first_not_of(' '));
    if (std::isnan(value)) {
        EXPECT_EQ(text, "nan") << what << " field " << i;
        return;
    }
    char* end = nullptr;
    const double got = std::strtod(text.c_str(), &end);
    EXPECT_EQ(*end, '\0') << what << " field " << i << " '" << f[i] << "'";
    EXPECT_NEAR(got, value, tol) << what << " field " << i;
}

// RTKLIB's dops() of the simulation's satellites of epoch d above maskDeg (its own elevations and
// azimuths): PDOP, TDOP and their count. nearMask: a satellite within 0.01 deg of the mask.
struct Dops {
    double pdop = NAN, tdop = NAN;
    int count = 0;
    bool nearMask = false;
};
Dops simulatedDops(const _gps_data& d, double maskDeg) {
    Dops out;
    std::vector<double> azel;
    for (int i = 0; i < d.svnav.count; ++i) {
        const gnss_svnav_t& v = d.svnav.data[i];
        if (std::fabs(v.el - maskDeg) < 0.01) out.nearMask = true;
        if (!(v.el > maskDeg)) continue;
        azel.push_back(v.az * kD2R);
        azel.push_back(v.el * kD2R);
        ++out.count;
    }
    double dop[4];
    rtk_dops(out.count, azel.data(), 0.0, dop);
    out.pdop = dop[1];
    out.tdop = std::sqrt(dop[0] * dop[0] - dop[1] * dop[1]);
    return out;
}

// The levels from a record's quality values: weighting values w (NaN where absent) and bias values b.
ProtectionLevel::levels_t levelsOf(const _trive_data& rec, const PPPRTKSolver& s, bool swapped) {
    double first[MAXGPS], second[MAXGPS];
    std::fill(first, first + MAXGPS, NAN);
    std::fill(second, second + MAXGPS, NAN);
    for (int i = 0; i < rec.nsat; ++i) {
        const int id = rec.satIds[i];
        if (id < 1 || id > MAXGPS) continue;
        first[id - 1] = rec.satValues[i][0];
        second[id - 1] = rec.satValues[i][1];
    }
    return swapped ? ProtectionLevel::process(first, second, &s.m_sppSolver.m_results)
                   : ProtectionLevel::process(second, first, &s.m_sppSolver.m_results);
}

// The ratio of RTKLIB's lambda() on the float ambiguities the estimator resolves (those of
// satellites kept 300 epochs and at 20 deg or higher, else all): second-best over best norm.
double rtklibRatio(const PPPRTKSolver& s) {
    const auto& zd = s.m_zeroDifferencer.m_results;
    const auto& D = zd.stateVectorDescription;
    std::vector<int> all, mature;
    for (int i = 0; i < D.m_m; ++i) {
        if (D(i, 1) != pnt::v2::kStateAmbiguityN1 && D(i, 1) != pnt::v2::kStateAmbiguityN2) continue;
        all.push_back(i);
        const int prn = D(i, 3);
        double el = s.m_sppSolver.m_results.elevation[prn - 1];
        if (el > 180.0) el -= 360.0;
        if (zd.lockCount[prn - 1] > 299 && el >= 20.0) mature.push_back(i);
    }
    const std::vector<int>& rows = mature.empty() ? all : mature;
    const int n = static_cast<int>(rows.size());
    const auto& kf = s.m_estimator.m_kalmanFilter;
    std::vector<double> frac(n), Q(static_cast<size_t>(n) * n), F(2 * static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double a = kf.m_state[rows[i]];
        frac[i] = a - std::trunc(a);
        for (int j = 0; j < n; ++j) Q[static_cast<size_t>(j) * n + i] = kf.m_covariance(rows[i], rows[j]);
    }
    double norms[2];
    if (n == 0 || rtk_lambda(n, 2, frac.data(), Q.data(), F.data(), norms) != 0) return NAN;
    return norms[1] / norms[0];
}

// What one epoch gave.
struct Epoch {
    int status = 0;
    double hpl = NAN, vpl = NAN;
    double e = NAN, n = NAN, u = NAN;  // m, error of the position in the local frame
    double pos[3] = {NAN, NAN, NAN};
    double h() const { return std::hypot(e, n); }
};

class RoverSolution : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::string error;
        sim = new rover::Simulation;
        if (!rover::readSimulation(std::string(ROVER_SOLUTION_DIR), navPath(), *sim, error))
            ADD_FAILURE() << error << " (written by the ctest fixture ppprtk.rover_solution_generate)";
    }
    static void TearDownTestSuite() {
        delete sim;
        sim = nullptr;
    }
    static rover::Simulation* sim;
};
rover::Simulation* RoverSolution::sim = nullptr;

// Every 50th record (from 25 on) carries its quality values four times over: the levels of that
// epoch, and only of that epoch, are the larger ones (the weighting term twice, the bias four times). The
// last epoch's model keeps no satellite (elevation mask 90 deg), so that its chain fails after a valid code
// solution. weakened: the filter starts again at epoch 450 and the model weighs the phases with 3 cm for the
// 20 epochs from there, so that float and partly fixed solutions follow (their sentences are
// checked, their levels are not judged here). sentences counts the sentences checked by status.
void solveAndCheckSentences(const rover::Simulation& simulation, PPPRTKSolver& s, bool weakened,
                            std::vector<Epoch>& rs, int* sentencesChecked) {
    const rover::Simulation* sim = &simulation;
    ASSERT_GT(sim->epochs.size(), 500u);
    ASSERT_EQ(sim->records.size(), sim->epochs.size());
    std::vector<_trive_data> records = sim->records;
    const auto scaled = [](size_t k) { return k % 50 == 25; };
    for (size_t k = 0; k < records.size(); ++k)
        if (scaled(k))
            for (int i = 0; i < records[k].nsat; ++i)
                for (double& v : records[k].satValues[i]) v *= 4.0;

    ASSERT_TRUE(rover::setUpAcceptance(s));
    s.m_stationName = "ROVR";
    s.m_outputFlags = pnt::v2::OUT_SSRPOS;
    LastText stream;
    s.m_outputs[0] = &stream;
    for (const gnss_ephemeris_t& e : sim->ephemerides) s.addEphemeris(&e);
    const double* approx = sim->epochs[0].pos;  // the first epoch's reported position

    const size_t last = sim->epochs.size() - 1;
    const size_t kRestart = 450, kWeakEnd = 470;
    rs.assign(sim->epochs.size(), Epoch{});
    // The model and the estimator's solution of the last epoch that reached them: a failed chain
    // leaves both in place.
    double lastRatio = NAN;
    Dops lastModel;
    for (size_t k = 0; k <= last; ++k) {
        const _gps_data& d = sim->epochs[k];
        s.addObservationData(&d);
        s.addTriveData(&records[k], false);
        if (k == last) s.m_zeroDifferencer.m_elevationMask = 90.0;
        if (weakened && (k == kRestart || k == kWeakEnd)) {
            pnt::v2::ZeroDifferencerConfig model = rover::acceptanceModel();
            if (k == kRestart) {
                s.m_estimator.m_initialised = false;  // the filter starts again here
                model.sigmaPhase = 0.03;
            }
            ASSERT_TRUE(s.m_zeroDifferencer.configure(model));
        }
        stream.text.clear();
        const bool solved = capture([&] { return s.solveSync(); }).ok;
        Epoch& r = rs[k];
        r.status = s.m_status;
        r.hpl = s.m_hpl;
        r.vpl = s.m_vpl;
        rover::positionError(sim->truth, s.m_pos, r.pos, r.e, r.n, r.u);
        const std::string what = "epoch " + std::to_string(k) + " status " + std::to_string(r.status);
        if (!solved) {
            EXPECT_TRUE(std::isnan(r.hpl) && std::isnan(r.vpl)) << what;
            continue;
        }
        const bool ppprtk = r.status >= pnt::v2::SOL_FLOAT && r.status <= pnt::v2::SOL_FIXED_RATIO;

        // Levels: of the current record, the second quality value weighing and the first the bias.
        if (ppprtk) {
            const ProtectionLevel::levels_t want = levelsOf(records[k], s, false);
            EXPECT_EQ(r.hpl, want.hpl) << what;
            EXPECT_EQ(r.vpl, want.vpl) << what;
            const ProtectionLevel::levels_t swapped = levelsOf(records[k], s, true);
            EXPECT_GT(std::fabs(swapped.hpl - want.hpl), 0.1 * want.hpl) << what;
            if (scaled(k) && std::isfinite(rs[k - 1].hpl)) {
                EXPECT_GT(r.hpl, 1.8 * rs[k - 1].hpl) << what;
                EXPECT_GT(r.vpl, 1.8 * rs[k - 1].vpl) << what;
            }
        }

        // "$SSRPOS" of output() (mode 2), then modes 0 and 1 written here; fields 8 to 11 are fixed.
        const Dops code = simulatedDops(d, 0.0);
        const Dops model = simulatedDops(d, s.m_zeroDifferencer.m_elevationMask);
        double ratio = NAN;
        if (r.status >= pnt::v2::SOL_FIXED) ratio = rtklibRatio(s);
        if (s.m_estimator.m_fixType == 2) {
            // Partial fixing: the norms of its search over the fixed combinations only.
            const ndarray<double>& q = s.m_estimator.m_lambda.m_results.sqnorms;
            ratio = q.m_array[1] / q.m_array[0];
        }
        if (r.status == pnt::v2::SOL_SPP) ratio = lastRatio;
        // The geometry's position: the approximate one moved by the solid earth tide (RTKLIB's).
        double tide[3];
        rtk_tidedisp(rtk_gpst2utc(rtk_gpst2time(d.week, d.tow)), approx, 1, nullptr, nullptr, tide);
        for (int mode : {2, 0, 1}) {
            if (mode != 2) s.writeSSRPOS(&stream, "ROVR", mode);
            const std::vector<std::string> f = ssrposFields(stream.text);
            const std::string label = what + " mode " + std::to_string(mode);
            ASSERT_EQ(f.size(), 22u) << label << ": " << stream.text;
            EXPECT_EQ(f[0], "$SSRPOS") << label;
            EXPECT_EQ(f[1], "ROVR") << label;
            expectField(f, 2, d.week, 0, label);
            expectField(f, 3, d.tow, 5e-5, label);
            expectField(f, 4, r.status, 0, label);
            for (int j = 0; j < 3; ++j) expectField(f, 5 + j, r.pos[j], 5e-8, label);
            for (int j = 8; j <= 10; ++j) expectField(f, j, NAN, 0, label);
            expectField(f, 11, 0.0, 0, label);
            expectField(f, 12, d.obs.count, 0, label);
            expectField(f, 13, code.pdop, 1e-4, label);
            expectField(f, 14, code.tdop, 1e-4, label);
            // A failed chain's model kept no pivot and built nothing: the DOPs are those of the model
            // in place.
            const Dops& m = r.status == pnt::v2::SOL_SPP ? lastModel : model;
            if (!m.nearMask) {
                expectField(f, 15, m.count, 0, label);
                expectField(f, 16, m.pdop, 1e-4, label);
                expectField(f, 17, m.tdop, 1e-4, label);
            }
            expectField(f, 18, ratio, 5e-5 + 1e-6 * std::fabs(ratio), label);
            if (mode == 0) {
                for (int j = 19; j <= 21; ++j) expectField(f, j, NAN, 0, label);
            } else if (mode == 1) {
                for (int j = 0; j < 3; ++j) expectField(f, 19 + j, approx[j] + tide[j], 0.005, label);
            } else {
                const ProtectionLevel::levels_t want =
                    ppprtk ? levelsOf(records[k], s, false) : ProtectionLevel::levels_t{NAN, NAN};
                expectField(f, 19, want.hpl, 5e-5, label);
                expectField(f, 20, want.vpl, 5e-5, label);
                expectField(f, 21, NAN, 0, label);
            }
        }
        ++sentencesChecked[r.status];
        if (r.status >= pnt::v2::SOL_FLOAT) {
            lastRatio = ratio;
            lastModel = model;
        }
    }
}

TEST_F(RoverSolution, LevelsSentencesAndTheCodeFallback) {
    PPPRTKSolver s;
    std::vector<Epoch> rs;
    int sentencesChecked[6] = {0, 0, 0, 0, 0, 0};
    solveAndCheckSentences(*sim, s, false, rs, sentencesChecked);
    ASSERT_FALSE(HasFatalFailure());
    const size_t last = rs.size() - 1;
    const double* approx = sim->epochs[0].pos;

    // The last epoch: the code solution, not the geometry's position, with status 2 and no levels.
    const Epoch& fallback = rs[last];
    ASSERT_EQ(fallback.status, pnt::v2::SOL_SPP);
    for (int j = 0; j < 3; ++j) EXPECT_EQ(fallback.pos[j], s.m_sppSolver.m_solution[j]) << j;
    const double offApprox =
        std::sqrt(std::pow(fallback.pos[0] - approx[0], 2) + std::pow(fallback.pos[1] - approx[1], 2) +
                  std::pow(fallback.pos[2] - approx[2], 2));
    EXPECT_GT(offApprox, 0.5);  // the geometry's position is the first epoch's reported one
    EXPECT_LT(std::sqrt(fallback.h() * fallback.h() + fallback.u * fallback.u), 10.0);
    EXPECT_TRUE(std::isnan(fallback.hpl) && std::isnan(fallback.vpl));

    // Levels exactly where the solution is PPP-RTK, and there they bound the errors.
    int withLevels = 0;
    for (size_t k = 0; k < rs.size(); ++k) {
        const Epoch& r = rs[k];
        const bool ppprtk = r.status >= pnt::v2::SOL_FLOAT && r.status <= pnt::v2::SOL_FIXED_RATIO;
        const bool finite = std::isfinite(r.hpl) && std::isfinite(r.vpl);
        EXPECT_EQ(finite, ppprtk) << "epoch " << k << " status " << r.status << " hpl " << r.hpl;
        EXPECT_FALSE(!ppprtk && (std::isfinite(r.hpl) || std::isfinite(r.vpl))) << "epoch " << k;
        if (!finite) continue;
        ++withLevels;
        EXPECT_LE(r.h(), r.hpl) << "epoch " << k << " status " << r.status;
        EXPECT_LE(std::fabs(r.u), r.vpl) << "epoch " << k << " status " << r.status;
    }
    std::printf("sentences checked by status 0-5: %d %d %d %d %d %d; %d epochs with levels of %zu\n",
                sentencesChecked[0], sentencesChecked[1], sentencesChecked[2], sentencesChecked[3],
                sentencesChecked[4], sentencesChecked[5], withLevels, rs.size());
    EXPECT_GT(sentencesChecked[pnt::v2::SOL_SPP], 0);
    EXPECT_GT(sentencesChecked[pnt::v2::SOL_FIXED_RATIO], 0);
}

// The sentences of float and partly fixed solutions: the same run with the filter started again and
// the phases weighed with 3 cm for a while.
TEST_F(RoverSolution, SentencesOfFloatAndPartlyFixedSolutions) {
    PPPRTKSolver s;
    std::vector<Epoch> rs;
    int sentencesChecked[6] = {0, 0, 0, 0, 0, 0};
    solveAndCheckSentences(*sim, s, true, rs, sentencesChecked);
    std::printf("weakened run: sentences checked by status 0-5: %d %d %d %d %d %d\n", sentencesChecked[0],
                sentencesChecked[1], sentencesChecked[2], sentencesChecked[3], sentencesChecked[4],
                sentencesChecked[5]);
    for (int status = pnt::v2::SOL_SPP; status <= pnt::v2::SOL_FIXED_RATIO; ++status)
        EXPECT_GT(sentencesChecked[status], 0) << "no sentence of status " << status;
}

}  // namespace
