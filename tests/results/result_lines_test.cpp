// Result text lines: ephemeris lines of a real navigation file against RTKLIB's values, the SSR
// lines of a hand-made TRIVE record and of an independently encoded epoch against Python-made text, the TRIVE
// and receiver-epoch conversions, position lines and the "$SSRPOS" sentence.
#include "results/result_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <vector>

#include "../engine/captured_output.h"
#include "engine/ppprtk_base.h"
#include "gnss/rinex_nav.h"
#include "gnss/trive_decoder.h"
#include "results/line_builder.h"
#include "results_test_support.h"

namespace {

using corvane_test::capture;

const std::vector<int> kNoGrids;  // a bare {} would pick the reference-station overloads

std::vector<std::string> lines(const std::string& path) {
    std::ifstream f(path);
    std::vector<std::string> out;
    for (std::string l; std::getline(f, l);) out.push_back(l + "\n");
    return out;
}

std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : line) {
        if (c == '\t' || c == '\n') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    return out;
}

TEST(ResultLines, EphemerisLinesOfARealNavigationFileMatchRtklibValues) {
    rinex::NAVReader reader;
    ASSERT_TRUE(reader.open(CORVANE_SHARED_DATA "/rinex/brdc1180.21n")) << "missing shared recording";
    reader.load(false);
    const auto expected = lines(CORVANE_TEST_DATA "/ephemeris_lines_brdc1180.txt");
    ASSERT_EQ(reader.m_ephemeris.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        std::ostringstream os;
        writeEphemeridsDataToFile(os, reader.m_ephemeris[i]);
        EXPECT_EQ(os.str(), expected[i]) << "record " << i;
        EXPECT_EQ(fields(os.str()).size(), 25u);
    }
    gnss_ephemeris_t e;
    e.A = 2.656e7;
    EXPECT_EQ(fields(ephemerisLine(e))[4], "5.153639491e+03");
}

// The record of tools/make_result_line_references.py.
_trive_data handMadeRecord() {
    _trive_data r;
    r.reset();
    r.epoch = 345600;
    struct Sat {
        int prn, iode;
        double radial, along, cross, c0;
        std::vector<trive_bias_t> biases;
        unsigned node;
        double stec;
    };
    const std::vector<Sat> sats = {
        {12, 77, 0.125, -0.5, 0.03125, 1.75, {{0, 0, 0.0625}, {11, 0, -0.09375}}, 5, 2.5},
        {3, 41, -1.5, 0.25, -0.0078125, -3.0, {{11, 0, 0.046875}}, 5, 1.25},
        {40, 1, 9, 9, 9, 9, {}, 5, 9},
        {7, 5, 0.5, 0.5, 0.5, 0.5, {{0, 0, 0.01}}, 6, 4.0},
    };
    for (const Sat& s : sats) {
        trive_ssr_t& t = r.ssr.next();
        t.PRN = s.prn;
        t.sat = s.prn - 1;
        t.iode = s.iode;
        t.radial = s.radial;
        t.along = s.along;
        t.cross = s.cross;
        t.c0 = s.c0;
        t.nbias = static_cast<int>(s.biases.size());
        for (size_t b = 0; b < s.biases.size(); ++b) t.bias[b] = s.biases[b];
        t.nstec = 1;
        t.stecGrid[0] = {s.node, s.stec};
    }
    r.trop[4].zwd = 0.1875;
    return r;
}

TEST(ResultLines, SsrLineOfASingleNodeMatchesIndependentText) {
    const _trive_data r = handMadeRecord();
    const auto c = capture([&] {
        std::ostringstream os;
        writeSSRDataToFile(os, r, 37.5, 127.5, '5', kNoGrids, true);
        return os.str() == lines(CORVANE_TEST_DATA "/ssr_line_single_node.txt").at(0);
    });
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(c.err, "PPPRTKSolver::convert :: not valid PRN 40\n");
    EXPECT_EQ(c.out, "IONO-Single: 5\nIONO-Single: 5\nIONO-Single: 5\n");  // one line per valid satellite
}

// A TRIVE epoch packed by an independent encoder (tools/make_result_line_references.py), decoded,
// and written as the SSR line at grid node 5.
TEST(ResultLines, SsrLineOfAnEncodedEpochMatchesIndependentText) {
    std::ifstream f(CORVANE_TEST_DATA "/trive_epoch.bin", std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    _trive_data r;
    r.reset();
    int messages = 0;
    for (size_t pos = 0; pos + 2 <= bytes.size();) {
        const size_t len = static_cast<size_t>(bytes[pos]) << 8 | bytes[pos + 1];
        ASSERT_LE(pos + 2 + len, bytes.size());
        const std::vector<uint8_t> msg(bytes.begin() + static_cast<long>(pos) + 2,
                                       bytes.begin() + static_cast<long>(pos + 2 + len));
        EXPECT_GT(parseTriveSSR(&r, msg.data(), msg.size()), 0);
        pos += 2 + len;
        ++messages;
    }
    EXPECT_EQ(messages, 5);
    const auto c = capture([&] {
        std::ostringstream os;
        writeSSRDataToFile(os, r, 37.5, 127.5, '5', kNoGrids, true);
        return os.str() == lines(CORVANE_TEST_DATA "/ssr_line_encoded.txt").at(0);
    });
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(c.err, "");
}

TEST(ResultLines, SsrLineForms) {
    _trive_data empty;
    empty.reset();
    pnt::_ssr_blob blob;
    convert(empty, 37.5, 127.5, blob, '0', kNoGrids);
    EXPECT_EQ(ssrLine(empty.epoch, blob, false, true), "4294967295\t0.000000000e+00\t\n");
    std::ostringstream os;
    writeSSRDataToFile(os, empty, '0', kNoGrids, true);
    EXPECT_EQ(os.str(), "4294967295\t0.000000000e+00\t\n");

    const _trive_data r = handMadeRecord();
    capture([&] { convert(r, 0, 0, blob, '5', kNoGrids); });
    const auto full = fields(ssrLine(r.epoch, blob, true, false));
    ASSERT_EQ(full.size(), 258u);
    EXPECT_EQ(full[2 + 8 * 11], "1.250000000e-01");  // radial of PRN 12
    EXPECT_EQ(full[2 + 8 * 0], "nan");
    EXPECT_EQ(full[2 + 8 * 6 + 7], "5.000000000e+00");  // PRN 7 keeps its IODE without iono
    EXPECT_EQ(full[2 + 8 * 6], "nan");
}

TEST(ResultLines, GridLettersAndTheEngineConversion) {
    const _trive_data r = handMadeRecord();
    _trive_data auto_ = r;
    // Values at every node for an automatic interpolation.
    for (int i = 0; i < auto_.ssr.count; ++i) {
        trive_ssr_t& s = auto_.ssr.data[i];
        s.nstec = TRIVE_MAXGRID;
        for (unsigned k = 0; k < TRIVE_MAXGRID; ++k) s.stecGrid[k] = {k + 1, 1.0 + 0.01 * k + 0.1 * i};
    }
    for (int k = 0; k < TRIVE_MAXGRID; ++k) auto_.trop[k].zwd = 0.1 + 0.002 * k;
    pnt::v2::PPPRTKBase engine;
    pnt::_ssr_blob ours, theirs, zero, zEmpty;
    capture([&] {
        convert(auto_, 37.3, 127.2, ours, '0', kNoGrids);
        engine.convert(auto_, 37.3, 127.2, theirs, '0');
        convert(auto_, 37.3, 127.2, zEmpty, 'Z', kNoGrids);
        engine.m_gridList = {18, 19, 24, 25};
        convert(auto_, 37.3, 127.2, zero, 'z', engine.m_gridList);
        engine.convert(auto_, 37.3, 127.2, theirs, 'z');
    });
    EXPECT_EQ(ssrLine(1, ours, true, false), ssrLine(1, zEmpty, true, false));
    EXPECT_EQ(ssrLine(1, zero, true, false), ssrLine(1, theirs, true, false));
    EXPECT_FALSE(std::isnan(ours.iono[11]));
    // Letters of single nodes: 'a'..'w' and 'A'..'W' are nodes 10..32.
    struct Case {
        char letter;
        int node;
    };
    for (const Case& c : std::vector<Case>{{'1', 1}, {'9', 9}, {'a', 10}, {'w', 32}, {'A', 10}, {'W', 32}}) {
        pnt::_ssr_blob b;
        capture([&] { convert(auto_, 0, 0, b, c.letter, kNoGrids); });
        EXPECT_DOUBLE_EQ(b.iono[11], 1.0 + 0.01 * (c.node - 1)) << c.letter;
        EXPECT_DOUBLE_EQ(b.trop, 0.1 + 0.002 * (c.node - 1)) << c.letter;
    }
}

TEST(ResultLines, ReferenceStationLetters) {
    const _trive_data r = handMadeRecord();
    pnt::_ssr_blob b;
    // 'a' outside both boxes: nothing to interpolate, so nothing survives.
    capture([&] { convert(r, 30.0, 120.0, b, 'a', 0); });
    EXPECT_TRUE(std::isnan(b.trop));
    EXPECT_TRUE(std::isnan(b.radial[11]));
    EXPECT_EQ(b.iode[11], 77);
    EXPECT_DEATH(convert(r, 37, 127, b, 'q', 0), "unknow IONO/TROP interpolation mode");
    std::ostringstream os;
    EXPECT_DEATH(writeSSRDataToFile(os, r, 's', 0, true), "ssrMode=='d'");
    EXPECT_DEATH(writeSSRDataToFile(os, r, 0.0, 127.0, 'd', 0, true), "false");
}

_gps_data epochWith(std::initializer_list<std::tuple<int, double, double, double, double>> sats) {
    _gps_data g;
    g.week = 2311;
    g.tow = 345600.5;
    for (const auto& [prn, pr1, pr2, cp1, cp2] : sats) {
        gnss_obs_sat_t& s = g.obs.data[g.obs.count++];
        s.prn = prn;
        s.sat = prn - 1;
        s.freq[0].pr = pr1;
        s.freq[1].pr = pr2;
        s.freq[0].cp = cp1;
        s.freq[1].cp = cp2;
    }
    return g;
}

TEST(ResultLines, ReceiverEpochConversionKeepsCompleteSatellites) {
    const double nan = kAbsent;
    const _gps_data g = epochWith({{5, 2.1e7, 2.1e7 + 3, 0.0625, -0.0625},
                                   {9, 999.9, 2.1e7, 1, 1},
                                   {33, 2.2e7, 2.2e7, 1, 1},
                                   {0, 2.2e7, 2.2e7, 1, 1},
                                   {14, 2.3e7, nan, 1, 1},
                                   {2, 2.4e7, 2.4e7, 10, 20}});
    pnt::_gps_blob b;
    convert(g, b, false, 1);
    EXPECT_EQ(b.nsv, 2);
    EXPECT_EQ(b.PRN_SV[0], 5);
    EXPECT_EQ(b.PRN_SV[1], 2);
    EXPECT_DOUBLE_EQ(b.CPL1[4], -0.063);  // sign inverted, then rounded
    EXPECT_DOUBLE_EQ(b.CPL2[4], 0.063);
    convert(g, b, false, 2);
    EXPECT_DOUBLE_EQ(b.CPL1[4], -0.062);
    EXPECT_DOUBLE_EQ(b.CPL2[4], 0.063);
    EXPECT_TRUE(std::isnan(b.PRangeC1[8]));
    convert(g, b, true, 0);
    EXPECT_DOUBLE_EQ(b.CPL1[1], -10 * 299792458.0 / 1575.42e6);

    // Compact line: PRN with its own slot; full line: the slot's PRN or 0.
    const std::string compact = gpsLine(b, true);
    EXPECT_EQ(compact.substr(0, 36), "2\t2311.000000000\t345600.500000000\t5\t");
    const auto full = fields(gpsLine(b, false));
    ASSERT_EQ(full.size(), 3u + 32 * 5);
    for (int k = 0; k < 32; ++k) {
        const int expected = (k == 1 || k == 4) ? k + 1 : 0;
        EXPECT_EQ(full[3 + 5 * static_cast<size_t>(k)], std::to_string(expected)) << k;
    }
    EXPECT_EQ(full[3 + 5 * 4 + 1], "21000000.000000000");
    std::ostringstream os;
    writeGPSDataToFile(os, g, true);
    EXPECT_EQ(os.str(), compact);
}

TEST(ResultLines, PositionLines) {
    // Expected text from Python's %27.9f.
    double xyz[3] = {-3027298.4021, 4063356.25, -1.0 / 3};
    std::ostringstream os;
    writePositionToFile(os, xyz, 345600u, 4);
    writePositionToFile(os, xyz, 1u, 2u, -1);
    EXPECT_EQ(
        os.str(),
        "345600\t4\t         -3027298.402100000\t          4063356.250000000\t               -0.333333333\n"
        "1\t2\t-1\t         -3027298.402100000\t          4063356.250000000\t               -0.333333333\n");
}

// Numbers of every kind written as the C library's printf writes them (%.9e, %.9f, %27.9f):
// absent and infinite values of both signs, rounding halves, tiny and huge magnitudes (a fixed
// number longer than the line's field buffer is cut as before).
TEST(ResultLines, NumbersAsPrintfWritesThem) {
    const double values[] = {std::nan(""), -std::nan(""), INFINITY, -INFINITY, 0.0, -0.0, 1.0 / 3,
                             2.5e-10, 1.0000000005, 123456789.123456789, -9.9999999995e-7, 1e300,
                             -4.9e-324, 2.2250738585072014e-308, 299792458.0, 1e22, 0.5};
    const auto printfText = [](const char* format, double v) {
        char buf[64];
        const int n = std::snprintf(buf, sizeof buf, format, v);
        return std::string(buf, static_cast<size_t>(std::min<int>(n, sizeof buf - 1)));
    };
    for (double v : values) {
        pnt::_ssr_blob blob;
        for (int k = 0; k < MAXGPS; ++k) {
            blob.radial[k] = blob.along[k] = blob.cross[k] = blob.satclk[k] = kAbsent;
            blob.phaseL1[k] = blob.phaseL2[k] = blob.iono[k] = blob.iode[k] = kAbsent;
        }
        blob.trop = v;
        blob.radial[4] = 0.25;  // a satellite without a radial correction has no place in the line
        blob.along[4] = blob.cross[4] = blob.satclk[4] = v;
        blob.phaseL1[4] = blob.phaseL2[4] = blob.iono[4] = blob.iode[4] = v;
        std::string expected = "7\t" + printfText("%.9e", v) + "\t5\t" + printfText("%.9e", 0.25);
        for (int i = 0; i < 7; ++i) expected += "\t" + printfText("%.9e", v);
        EXPECT_EQ(ssrLine(7, blob, true, true), expected + "\n") << v;
        const double xyz[3] = {v, -v, v};
        EXPECT_EQ(positionLine(xyz, 9u, 1), "9\t1\t" + printfText("%27.9f", v) + "\t" +
                                                printfText("%27.9f", -v) + "\t" + printfText("%27.9f", v) +
                                                "\n")
            << v;
    }
}

// The osr_ line's numbers: the first seconds of week in a stream's default format, the values as a
// stream with std::setw(27), std::fixed and precision 9 writes them, however long.
TEST(ResultLines, NumbersAsAStreamWritesThem) {
    const double values[] = {std::nan(""), -std::nan(""), INFINITY, -INFINITY, 0.0, -0.0, 1.0 / 3,
                             2.5e-10, 1.0000000005, 123456789.123456789, -9.9999999995e-7, 1e300,
                             -1.7976931348623157e308, 2.2250738585072014e-308, 299792458.0, 1e22, 0.5,
                             415800.0, 415800.5, 999999.5, 1e6, 1e-5, 21345678.123456789};
    for (double v : values) {
        std::ostringstream general, wide;
        general << v;
        wide << std::fixed << std::setprecision(9) << std::setw(27) << v;
        std::string s;
        LineBuilder b(s);
        b.general(v);
        EXPECT_EQ(s, general.str()) << v;
        s.clear();
        b.wideWhole(v);
        EXPECT_EQ(s, wide.str()) << v;
    }
}

// %.9e, %.9f and %27.9f as glibc's printf writes them (the exact binary value rounded half to even),
// over the magnitudes the lines hold and beyond: exact ties (k/1024 at nine decimals, n + 0.5 at ten
// digits), values next to powers of ten and to the ranges of the short way, and random doubles of
// every exponent and of the lines' magnitudes (the text of the fixed forms where it fits the
// builder's 63 characters).
TEST(ResultLines, NineDecimalsAsPrintfWritesThem) {
    std::vector<double> values = {
        0.0, -0.0, 1e-13, -1e-13, 9.99e-14, 1e10, 9999999999.5, 9999999999.4, 99999.99999999995, 2.5e-10,
        1.0000000005, -9.9999999995e-7, 0.5, 1.5, 2.5, 2.2e7, 1.1e8, 21345678.123456789, 1.8e10,
        1.8446744073709552e10, -1.8446744073709552e10, 5e-324, 2.2250738585072014e-308, 1e300,
        std::nan(""), INFINITY, -INFINITY,
    };
    for (int k = -3000; k <= 3000; ++k) {
        values.push_back(k / 1024.0);            // 0.0009765625 steps: ties at nine decimals
        values.push_back(1234567890.5 + 2 * k);  // ties at ten digits
        const double p = std::pow(10.0, k % 25 - 13);
        values.push_back(p);
        values.push_back(std::nextafter(p, 0.0));
        values.push_back(-9.9999999995 * p);
    }
    uint64_t state = 0x9E3779B97F4A7C15u;
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int k = 0; k < 100000; ++k) {
        uint64_t bits = next();
        double v = 0;
        std::memcpy(&v, &bits, sizeof v);
        values.push_back(v);  // any exponent
        values.push_back(std::ldexp(static_cast<double>(next() >> 11), -53 - static_cast<int>(next() % 48)));
        values.push_back(2e7 + static_cast<double>(next() >> 11) * 0x1p-30);  // ranges, phases
    }
    const auto printfText = [](const char* format, double v) {
        char buf[400];
        std::snprintf(buf, sizeof buf, format, v);
        return std::string(buf);
    };
    int wrong = 0;
    for (double v : values) {
        std::string e, f, w;
        LineBuilder be(e), bf(f), bw(w);
        be.sci(v);
        bf.fixed(v);
        bw.wide(v);
        // fixed texts longer than the builder's 63 characters are cut there (not compared)
        const std::string pf = printfText("%.9f", v), pw = printfText("%27.9f", v);
        if (e != printfText("%.9e", v) || (pf.size() < 64 && f != pf) || (pw.size() < 64 && w != pw)) {
            if (++wrong < 10) ADD_FAILURE() << std::hexfloat << v << ": " << e << " " << f << " " << w;
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(ResultLines, SsrposSentencesMatchPythonFormatting) {
    const auto expected = lines(CORVANE_TEST_DATA "/ssrpos_sentences.txt");
    ASSERT_EQ(expected.size(), 2u);
    double p1[3] = {37.1234567, 127.7654321, 55.25};
    double second[3] = {1, 2, 3};
    std::ostringstream os;
    writeSSRPOS(os, "ABCDEF", 2311, 345600.5, 12, p1, second, 1.5, 3, 0.012, 0.034, 8, 1.1, 2.2, 3.3);
    EXPECT_EQ(os.str(), expected[0]);
    EXPECT_EQ(second[2], 3);  // the caller's triple is left alone
    double p2[3] = {-89.9999999, -179.9999999, -1234.5678};
    std::ostringstream os2;
    writeSSRPOS(os2, "X", -1, -0.00005, 0, p2, nullptr, 123456.7891, 99999999, 1e6, -1e6, -7, 0.0, -0.0,
                42.0);
    EXPECT_EQ(os2.str(), expected[1]);
    const std::string huge = ssrposSentence("X", 0, 1e300, 0, p1, 1e300, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(huge.size(), 511u);
    EXPECT_EQ(huge.substr(0, 30), "$SSRPOS,X,       0,10000000000");
}

}  // namespace
