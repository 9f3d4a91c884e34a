// The solver's output: "$SSRPOS" sentences against golden texts made by printf-style formatting in
// Python with an independent checksum, and the GGA sentences chosen by status and flags, read back
// by the NMEA reader and by gpsd's gpsdecode (tests/ppprtk/tools/check_gga_gpsdecode.py).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gnss/geodesy.h"
#include "model_fixture.h"
#include "ppprtk/ppprtk_solver.h"
#include "receiver/nmea.h"
#include "rtklib_reference.h"
#include "stream_stub.h"

namespace pnt::v2 {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct TestSolver : PPPRTKSolver {
    using PPPRTKBase::m_curGps;
};

// A stream that keeps what is written and counts the writes and flushes.
class CountingStream : public StreamStub {
  public:
    std::string text;
    std::vector<std::string> pieces;  // one per write
    int writes = 0, flushes = 0;
    int64_t write(const char* data, size_t n) override {
        ++writes;
        text.append(data, n);
        pieces.emplace_back(data, n);
        return static_cast<int64_t>(n);
    }
    void flush() override { ++flushes; }
};

std::map<std::string, std::string> goldenSentences() {
    std::ifstream in(std::string(CORVANE_TEST_DATA) + "/ssrpos_golden.txt");
    EXPECT_TRUE(in.good()) << "ssrpos_golden.txt missing";
    std::map<std::string, std::string> m;
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        std::string s = line.substr(tab + 1);
        // "\r\n" is written as four characters in the file
        EXPECT_GE(s.size(), 4u);
        if (s.size() < 4) continue;
        EXPECT_EQ(s.substr(s.size() - 4), "\\r\\n");
        s = s.substr(0, s.size() - 4) + "\r\n";
        m[line.substr(0, tab)] = s;
    }
    return m;
}

const double kPos[3] = {-3052000.1234567, 4059000.7654321, 3817000.5};

TEST(PPPRTKOutputTest, SSRPOSSentencesMatchTheGoldenTexts) {
    const auto golden = goldenSentences();
    ASSERT_EQ(golden.size(), 6u);
    TestSolver s;
    struct Case {
        const char* key;
        const char* name;
        int status;
        double f13, f14, f16, f17, f18, f19, f20, f21;
        int f12, f15;
        double tow;
        bool shortForm;
    };
    const std::vector<Case> cases = {
        {"status1", "ABCDEF", 1, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, 9, 0, 324000.25, true},
        {"status4_mode0", "CORV", 4, 1.8765, 1.0123, 2.25, 1.5, 12.5, kNaN, kNaN, kNaN, 8, 7, 324001.0, true},
        {"status4_mode1", "CORV", 4, 1.8765, 1.0123, 2.25, 1.5, 12.5, -3052001.0, 4059001.0, 3817001.0, 8, 7,
         324001.0, false},
        {"status4_mode2", "CORV", 4, 1.8765, 1.0123, 2.25, 1.5, 12.5, 0.4321, 0.8765, kNaN, 8, 7, 324001.0,
         false},
        {"ratio1e300", "CORV", 5, 1.8765, 1.0123, 2.25, 1.5, 1e300, 0.4321, 0.8765, kNaN, 8, 7, 324001.0,
         false},
        {"nullname", nullptr, 3, 1.8765, 1.0123, 2.25, 1.5, kNaN, 0.4321, 0.8765, kNaN, 8, 7, 324001.0,
         false},
    };
    for (const Case& c : cases) {
        CountingStream out;
        double extra[3] = {1, 2, 3};
        if (c.shortForm) {
            s.writeSSRPOS(&out, c.name, 2155, c.tow, c.status, kPos, extra, 0.0, c.f12, c.f13, c.f14, c.f15,
                          c.f16, c.f17, c.f18);
        } else {
            s.writeSSRPOS(&out, c.name, 2155, c.tow, c.status, kPos, extra, 0.0, c.f12, c.f13, c.f14, c.f15,
                          c.f16, c.f17, c.f18, c.f19, c.f20, c.f21);
        }
        EXPECT_EQ(out.text, golden.at(c.key)) << c.key;
        EXPECT_EQ(out.writes, 1) << c.key;  // written whole, once
        EXPECT_EQ(out.flushes, 1) << c.key;
        for (double v : extra) EXPECT_TRUE(std::isnan(v)) << c.key;
    }
    // The 1e300 ratio makes a sentence far beyond 512 characters: whole, checksum over all of it.
    EXPECT_GT(golden.at("ratio1e300").size(), 512u);
}

TEST(PPPRTKOutputTest, SSRPOSOfTheSolverState) {
    const auto golden = goldenSentences();
    TestSolver s;
    s.m_curGps.week = 2155;
    s.m_curGps.tow = 324000.25;
    s.m_curGps.obs.count = 9;
    s.m_status = SOL_SINGLE;
    for (int i = 0; i < 3; ++i) s.m_pos[i] = kPos[i];
    CountingStream out;
    s.writeSSRPOS(&out, "ABCDEF", 2);
    EXPECT_EQ(out.text, golden.at("status1"));
    // the same through output() with the station name
    s.m_stationName = "ABCDEF";
    s.m_outputFlags = OUT_SSRPOS;
    CountingStream second;
    s.m_outputs[1] = &second;  // only the second stream set
    s.output();
    EXPECT_EQ(second.text, golden.at("status1"));
}

// GGA fields of a sentence, split at the commas (checksum part dropped).
std::vector<std::string> fields(const std::string& sentence) {
    std::vector<std::string> f;
    std::stringstream ss(sentence.substr(0, sentence.find('*')));
    std::string x;
    while (std::getline(ss, x, ',')) f.push_back(x);
    return f;
}

std::vector<NanoNMEA::gga_t> readBack(const std::string& text) {
    NanoNMEA reader;
    std::vector<NanoNMEA::gga_t> got;
    reader.m_callback = [&](NanoNMEA::system_t, NanoNMEA::msg_t type, void* rec, void*) {
        if (type == NanoNMEA::NMEA_GGA) got.push_back(*static_cast<NanoNMEA::gga_t*>(rec));
        return true;
    };
    for (char ch : text) reader.process(ch);
    return got;
}

// The sentences of a GGA test for gpsdecode (tests/ppprtk/tools/check_gga_gpsdecode.py), kept in
// <folder>/<name>.txt when CORVANE_GGA_SENTENCES_DIR names a folder. "solution" lines give the ECEF
// (m) of the solution and of the code solution; "sentence" lines status, flags, the solution the
// sentence carries, the quality expected and the quality, latitude, longitude (degrees) and
// altitude (m) our reader took, then " | " and the sentence without CR LF.
class SentenceRecord {
  public:
    SentenceRecord(const double* pos, const double* code) {
        m_text << std::setprecision(17);
        m_text << "solution pos " << pos[0] << ' ' << pos[1] << ' ' << pos[2] << '\n';
        m_text << "solution code " << code[0] << ' ' << code[1] << ' ' << code[2] << '\n';
    }
    void add(int status, unsigned flags, bool code, int quality, const NanoNMEA::gga_t& got,
             const std::string& sentence) {
        m_text << "sentence " << status << ' ' << flags << ' ' << (code ? "code" : "pos") << ' ' << quality
               << ' ' << got.quality << ' ' << NanoNMEA::dmmToDD(got.lat, got.ns) << ' '
               << NanoNMEA::dmmToDD(got.lon, got.ew) << ' ' << got.alt << " | "
               << sentence.substr(0, sentence.find_last_not_of("\r\n") + 1) << '\n';
    }
    void save(const std::string& name) const {
        const char* folder = std::getenv("CORVANE_GGA_SENTENCES_DIR");
        if (folder == nullptr) return;
        const std::string path = std::string(folder) + "/" + name + ".txt";
        std::ofstream file(path);
        file << m_text.str();
        EXPECT_TRUE(file.good()) << "cannot write " << path;
    }

  private:
    std::ostringstream m_text;
};

TEST(PPPRTKOutputTest, GGAByStatusAndFlags) {
    struct Row {
        int status;
        unsigned flags;
        std::vector<int> qualities;  // of the sentences written, in order
        std::vector<int> counts;     // satellite counts
    };
    // The code count is 9, the zero-differencer's 0 (no model).
    const std::vector<Row> rows = {
        {0, OUT_NMEA, {0}, {9}},
        {-3, OUT_NMEA, {0}, {9}},
        {1, OUT_NMEA, {1}, {9}},
        {2, OUT_NMEA, {1}, {9}},
        {3, OUT_NMEA, {5}, {0}},
        {4, OUT_NMEA, {4}, {0}},
        {5, OUT_NMEA, {4}, {0}},
        {6, OUT_NMEA, {0}, {0}},
        {3, OUT_NMEA | OUT_NMEA_PPPRTK, {5, 5}, {0, 0}},
        {2, OUT_NMEA_PPPRTK, {}, {}},
        {1, OUT_NMEA_SPP, {1}, {9}},
        {4, OUT_NMEA | OUT_NMEA_SPP | OUT_NMEA_PPPRTK, {4, 1, 4}, {0, 9, 0}},
        {0, 0, {}, {}},
    };
    const double code[3] = {kPos[0] + 10.0, kPos[1] + 10.0, kPos[2] + 10.0};
    SentenceRecord record(kPos, code);
    for (const Row& row : rows) {
        TestSolver s;
        s.m_curGps.obs.count = 9;
        s.m_status = row.status;
        s.m_tow = 324000;
        for (int i = 0; i < 3; ++i) s.m_pos[i] = kPos[i];
        for (int i = 0; i < 3; ++i) s.m_sppSolver.m_solution[i] = kPos[i] + 10.0;
        s.m_hpl = 0.4321;
        s.m_vpl = 0.8765;
        s.m_fallbackSPP.m_dop[3] = 1.5;
        s.m_outputFlags = row.flags;
        CountingStream a;
        s.m_outputs[0] = &a;
        s.output();
        EXPECT_EQ(a.writes, static_cast<int>(row.qualities.size())) << row.status << " " << row.flags;
        EXPECT_EQ(a.flushes, a.writes);
        const auto got = readBack(a.text);
        ASSERT_EQ(got.size(), row.qualities.size()) << row.status << " " << row.flags << "\n" << a.text;
        double lla[3];
        xyz2lla(kPos, lla);
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].quality, row.qualities[k]) << row.status << " sentence " << k;
            EXPECT_EQ(got[k].numSV, row.counts[k]) << row.status << " sentence " << k;
            const double lat = NanoNMEA::dmmToDD(got[k].lat, got[k].ns);
            // the code-only sentence of a status 2 or above carries the code solution
            const bool code = (row.flags & OUT_NMEA_SPP) && k == 1;
            if (!code) {
                EXPECT_NEAR(lat, lla[0], 1e-6) << row.status;
            }
            if (k < a.pieces.size())
                record.add(row.status, row.flags, code, row.qualities[k], got[k], a.pieces[k]);
        }
        // The PPP-RTK sentence carries the protection levels in its last two fields.
        if ((row.flags & OUT_NMEA_PPPRTK) && row.status > 2) {
            const auto f = fields(a.pieces.back());
            ASSERT_GE(f.size(), 2u);
            EXPECT_EQ(f[f.size() - 2], "0.4321");
            EXPECT_EQ(f[f.size() - 1], "0.8765");
        }
    }
    record.save("gga_by_status_and_flags");
}

// Every GGA flag at each status on an epoch with a zero-difference model of eight satellites at a
// receiver on the ground (gpsd gives no position for a sentence of fewer than three satellites):
// the PPP-RTK sentences carry the model's count and HDOP, the code-only one the code solution, 10 m
// off in each axis, with the HDOP of its satellites as RTKLIB's dops() gives it.
TEST(PPPRTKOutputTest, GGAOfAModelledEpoch) {
    ppprtk_test::Epoch e = ppprtk_test::makeEpoch(ppprtk_test::spreadSky(8));
    const double* pos = ppprtk_test::kReceiver;
    double lla[3];
    xyz2lla(pos, lla);
    constexpr double kD2R = 3.141592653589793 / 180.0;
    e.spp.llh[0] = lla[0] * kD2R;
    e.spp.llh[1] = lla[1] * kD2R;
    e.spp.llh[2] = lla[2];
    std::vector<double> azel;
    for (int i = 0; i < e.spp.nsv; ++i) {
        azel.push_back(e.spp.azimuth[e.spp.prn[i] - 1] * kD2R);
        azel.push_back(e.spp.elevation[e.spp.prn[i] - 1] * kD2R);
    }
    double dop[4];
    rtk_dops(e.spp.nsv, azel.data(), 0.0, dop);  // GDOP, PDOP, HDOP, VDOP
    const double code[3] = {pos[0] + 10.0, pos[1] + 10.0, pos[2] + 10.0};
    SentenceRecord record(pos, code);
    struct Row {
        int status;
        std::vector<int> qualities;  // of the current, the code-only and the PPP-RTK sentence
    };
    const std::vector<Row> rows = {
        {-1, {0, 1}},   {1, {1, 1}},    {2, {1, 1}},    {3, {5, 1, 5}},
        {4, {4, 1, 4}}, {5, {4, 1, 4}}, {6, {0, 1, 0}},
    };
    const unsigned flags = OUT_NMEA | OUT_NMEA_SPP | OUT_NMEA_PPPRTK;
    for (const Row& row : rows) {
        TestSolver s;
        ASSERT_GE(s.m_zeroDifferencer.process(&e.gps, &e.ssr, &e.spp), 1);
        const int modelled = s.m_zeroDifferencer.m_results.nsv;
        ASSERT_GE(modelled, 4);
        s.m_curGps.obs.count = 9;
        s.m_status = row.status;
        s.m_tow = 345600;
        for (int i = 0; i < 3; ++i) s.m_pos[i] = pos[i];
        for (int i = 0; i < 3; ++i) s.m_sppSolver.m_solution[i] = code[i];
        s.m_sppSolver.m_results = e.spp;
        s.m_hpl = 0.4321;
        s.m_vpl = 0.8765;
        s.m_fallbackSPP.m_dop[3] = 1.5;
        s.m_outputFlags = flags;
        CountingStream a;
        s.m_outputs[0] = &a;
        s.output();
        const auto got = readBack(a.text);
        ASSERT_EQ(got.size(), row.qualities.size()) << row.status << "\n" << a.text;
        ASSERT_EQ(a.pieces.size(), got.size());
        for (size_t k = 0; k < got.size(); ++k) {
            const bool codeOnly = k == 1;
            const bool model = row.status > 2 && !codeOnly;
            EXPECT_EQ(got[k].quality, row.qualities[k]) << row.status << " sentence " << k;
            EXPECT_EQ(got[k].numSV, model ? modelled : 9) << row.status << " sentence " << k;
            const bool codeHdop = !model && row.status >= 2;
            if (model) {
                EXPECT_TRUE(std::isfinite(got[k].hdop) && got[k].hdop > 0) << row.status << " sentence " << k;
            } else if (codeHdop) {
                EXPECT_NEAR(got[k].hdop, dop[2], 0.05) << row.status << " sentence " << k;
            } else {
                EXPECT_EQ(got[k].hdop, 1.5) << row.status << " sentence " << k;
            }
            const bool carriesCode = codeOnly && row.status >= 2;
            record.add(row.status, flags, carriesCode, row.qualities[k], got[k], a.pieces[k]);
        }
    }
    record.save("gga_of_a_modelled_epoch");
}

TEST(PPPRTKOutputTest, SecondStreamAlone) {
    TestSolver s;
    s.m_status = SOL_FLOAT;
    for (int i = 0; i < 3; ++i) s.m_pos[i] = kPos[i];
    s.m_outputFlags = OUT_NMEA | OUT_NMEA_SPP | OUT_NMEA_PPPRTK | OUT_SSRPOS;
    CountingStream b;
    s.m_outputs[1] = &b;
    s.output();
    EXPECT_EQ(b.writes, 4);
    EXPECT_EQ(b.flushes, 4);
    EXPECT_EQ(b.pieces.back().substr(0, 8), "$SSRPOS,");
}

}  // namespace
}  // namespace pnt::v2
