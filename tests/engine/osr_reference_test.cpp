// The engine's OSRs against the pinned reference of tests/engine/data/osr_reference.txt: the same
// epochs, satellites and values (within 0.1 mm) for every solve mode, timing reference and sky of
// the fixed runs. Regenerate the file with tests/engine/tools/make_osr_reference.sh only when a
// change of results is intended.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "osr_reference_runs.h"

namespace {

using osr_reference::Epoch;

constexpr double kLambda1 = 0.19029367279836487;  // m
constexpr double kLambda2 = 0.24421021342456825;  // m
constexpr double kToleranceM = 1e-4;              // m
constexpr int kMaxReported = 30;

std::string where(const Epoch& e) {
    std::ostringstream s;
    s.precision(15);
    s << e.run << " week " << e.week << " tow " << e.tow;
    return s.str();
}

class Mismatches {
  public:
    void add(const std::string& text) {
        if (m_count++ < kMaxReported) m_text += text + "\n";
    }
    // Field of one satellite: NaN where the reference has NaN, else within tol.
    void value(const Epoch& e, int prn, const char* field, double ref, double got, double tol) {
        const bool ok = std::isnan(ref) ? std::isnan(got) : !std::isnan(got) && std::fabs(got - ref) <= tol;
        if (ok) return;
        std::ostringstream s;
        s.precision(17);
        s << where(e) << " PRN " << prn << " " << field << ": reference " << ref << ", now " << got
          << " (difference " << got - ref << ")";
        add(s.str());
    }
    int count() const { return m_count; }
    std::string report() const {
        return m_text + (m_count > kMaxReported ? "... " + std::to_string(m_count - kMaxReported) + " more\n" : "");
    }

  private:
    int m_count = 0;
    std::string m_text;
};

TEST(OsrReferenceTest, EngineReproducesThePinnedOsrs) {
    const std::string path = std::string(CORVANE_TEST_DATA) + "/osr_reference.txt";
    std::ifstream file(path);
    ASSERT_TRUE(file.good()) << "missing " << path << " (tests/engine/tools/make_osr_reference.sh)";
    std::vector<Epoch> ref;
    std::string error;
    ASSERT_TRUE(osr_reference::read(file, ref, error)) << path << ": " << error;

    std::vector<Epoch> now;
    ASSERT_TRUE(osr_reference::runAll(now, error)) << error;

    // Every run present with a sensible number of epochs and satellites, so that a run that
    // stopped forming OSRs cannot pass against an emptied reference.
    std::map<std::string, int> refEpochs, refSats;
    for (const Epoch& e : ref) {
        ++refEpochs[e.run];
        refSats[e.run] += static_cast<int>(e.sats.size());
    }
    const std::map<std::string, int> minEpochs = {
        {"recording_live_g", 150}, {"recording_live_s", 150}, {"recording_live_h", 150}, {"recording_sync", 150},
        {"recording_async", 150},  {"visible_sky_32", 50},    {"broadcast_2021", 100}};
    for (const auto& [run, n] : minEpochs) {
        EXPECT_GE(refEpochs[run], n) << run;
        EXPECT_GE(refSats[run], 5 * n) << run;
    }
    EXPECT_EQ(refEpochs.size(), minEpochs.size());
    for (const Epoch& e : ref) {
        if (e.run == "visible_sky_32") {
            EXPECT_EQ(e.nsv, 32) << where(e);
        }
    }

    ASSERT_EQ(now.size(), ref.size()) << "number of OSRs";
    Mismatches bad;
    size_t values = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
        const Epoch& r = ref[i];
        const Epoch& n = now[i];
        if (n.run != r.run || n.week != r.week || std::fabs(n.tow - r.tow) > 1e-6) {
            std::ostringstream s;
            s << "OSR " << i << ": reference " << where(r) << ", now " << where(n);
            bad.add(s.str());
            continue;
        }
        for (int k = 0; k < 3; ++k) bad.value(r, 0, k == 0 ? "x" : k == 1 ? "y" : "z", r.pos[k], n.pos[k], kToleranceM);
        std::string refPrns, nowPrns;
        for (const auto& s : r.sats) refPrns += " " + std::to_string(s.prn);
        for (const auto& s : n.sats) nowPrns += " " + std::to_string(s.prn);
        if (n.nsv != r.nsv || refPrns != nowPrns) {
            bad.add(where(r) + ": nsv " + std::to_string(r.nsv) + ", PRNs" + refPrns + " in the reference; nsv " +
                    std::to_string(n.nsv) + ", PRNs" + nowPrns + " now");
            continue;
        }
        for (size_t j = 0; j < r.sats.size(); ++j) {
            const auto& a = r.sats[j];
            const auto& b = n.sats[j];
            bad.value(r, a.prn, "l1pr", a.l1pr, b.l1pr, kToleranceM);
            bad.value(r, a.prn, "l2pr", a.l2pr, b.l2pr, kToleranceM);
            bad.value(r, a.prn, "l1cp", a.l1cp, b.l1cp, kToleranceM / kLambda1);
            bad.value(r, a.prn, "l2cp", a.l2cp, b.l2cp, kToleranceM / kLambda2);
            values += 4;
        }
    }
    EXPECT_EQ(bad.count(), 0) << bad.report();
    EXPECT_GT(values, 20000u);
}

// The text form keeps every value to the micrometre and NaN as NaN.
TEST(OsrReferenceTest, TextFormRoundTrips) {
    Epoch e;
    e.run = "r";
    e.week = 2155;
    e.tow = 325800.25;
    e.pos[0] = -3027298.428;
    e.pos[1] = 4103289.187;
    e.pos[2] = 3818547.016;
    e.nsv = 2;
    e.sats = {{5, 21234567.123456, 21234569.654321, 111587654.987654, 86951234.5},
              {12, 22345678.5, std::nan(""), 117426789.25, std::nan("")}};
    std::stringstream text;
    osr_reference::write(text, {e, e});
    std::vector<Epoch> back;
    std::string error;
    ASSERT_TRUE(osr_reference::read(text, back, error)) << error;
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].nsv, 2);
    ASSERT_EQ(back[1].sats.size(), 2u);
    EXPECT_EQ(back[1].tow, e.tow);
    EXPECT_EQ(back[1].sats[0].l1cp, 111587654.987654);
    EXPECT_EQ(back[1].sats[1].prn, 12);
    EXPECT_TRUE(std::isnan(back[1].sats[1].l2pr));
    EXPECT_TRUE(std::isnan(back[1].sats[1].l2cp));

    std::stringstream broken("epoch r 2155 1.0 0 0 0 2\nsat x 2155 1.0 0 0 0 3 1 2 3 4\n");
    EXPECT_FALSE(osr_reference::read(broken, back, error));
    EXPECT_EQ(error, "malformed line 2: sat x 2155 1.0 0 0 0 3 1 2 3 4");
}

}  // namespace
