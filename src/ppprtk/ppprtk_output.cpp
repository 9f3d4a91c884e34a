// Output of the PPP-RTK rover solver: GGA sentences of the current, the code-only and the PPP-RTK
// solution, and the "$SSRPOS" sentence with its checksum.
#include <cmath>
#include <cstdio>
#include <limits>

#include "gnss/geodesy.h"
#include "numeric/inverse.h"
#include "ppprtk/ppprtk_solver.h"
#include "receiver/nmea.h"

namespace pnt::v2 {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void send(Stream* stream, const char* text, size_t n) {
    // The flush after each sentence pushes it out at once instead of leaving it in a buffer until
    // the next epoch.
    stream->write(text, n);
    stream->flush();
}

// HDOP of the code solution's satellites from the unweighted cofactor (G'G)^-1 rotated to east,
// north and up at the geometry's position (E Q E'); NaN for fewer than four satellites.
double codeHdop(const PNTSPPSolver::results_t& r) {
    const int n = r.nsv;
    // Three coordinates and the clock are four unknowns, so fewer satellites leave N singular.
    if (n < 4) return kNaN;
    double N[16] = {}, Q[16];
    for (int s = 0; s < n; ++s) {
        const int prn = r.prn[s];
        // The PRN indexes los, so it is checked first; a single one out of range voids the whole
        // HDOP rather than being skipped.
        if (prn < 1 || prn > MAXGPS) return kNaN;
        // One row of G: the negated line of sight for the coordinates and 1 for the clock. N
        // collects the products of these rows, so G itself is not stored.
        const double a[4] = {-r.los[prn - 1][0], -r.los[prn - 1][1], -r.los[prn - 1][2], 1.0};
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) N[i * 4 + j] += a[i] * a[j];
    }
    // A geometry whose normal matrix cannot be inverted is reported as NaN, like too few
    // satellites.
    if (!la::inv(N, 4, Q, 'd')) return kNaN;
    // Latitude and longitude go straight into sin and cos, so llh must be in radians.
    const double sl = std::sin(r.llh[0]), cl = std::cos(r.llh[0]);
    const double so = std::sin(r.llh[1]), co = std::cos(r.llh[1]);
    const double E[2][3] = {{-so, co, 0.0}, {-sl * co, -sl * so, cl}};  // east, north rows
    double h = 0;
    // Sums the east and north variances, the first two diagonal entries of E Q E'. Q has a stride
    // of 4, but i and j stop at 2, which leaves out the clock. Variances of 0.5 and 0.7 give
    // sqrt(1.2), about 1.10.
    for (int r2 = 0; r2 < 2; ++r2) {
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) h += E[r2][i] * Q[i * 4 + j] * E[r2][j];
    }
    return std::sqrt(h);
}

}  // namespace

void PPPRTKSolver::output() {
    // The flags are independent bits. An enabled sentence goes to all non-null streams before the
    // next kind starts, so each stream receives them in the order below.
    const unsigned f = m_outputFlags;
    if (f & OUT_NMEA) {
        for (Stream* s : m_outputs)
            if (s != nullptr) writeNMEA(s);
    }
    if (f & OUT_NMEA_SPP) {
        for (Stream* s : m_outputs)
            if (s != nullptr) writeNMEAForSPP(s);
    }
    if ((f & OUT_NMEA_PPPRTK) && m_status > SOL_SPP) {
        for (Stream* s : m_outputs)
            if (s != nullptr) writeNMEAForPPPRTK(s);
    }
    if (f & OUT_SSRPOS) {
        for (Stream* s : m_outputs)
            if (s != nullptr) writeSSRPOS(s, m_stationName.c_str(), 2);
    }
}

void PPPRTKSolver::writeNMEA(Stream* stream) {
    double lla[3];
    xyz2lla(m_pos, lla);
    // These values stand for a status without a branch below: quality 0, the count of observed
    // satellites and the DOP of the fallback solution.
    int quality = 0, nsv = m_curGps.obs.count;
    double hdop = m_fallbackSPP.m_dop[3];
    if (m_status == SOL_SINGLE) {
        quality = 1;
    } else if (m_status == SOL_SPP) {
        quality = 1;
        // Only the HDOP is replaced here; the satellite count stays that of the observations.
        hdop = codeHdop(m_sppSolver.m_results);
    } else if (m_status > SOL_SPP) {
        // This must come before hdop is read from the results below.
        m_zeroDifferencer.calculateDOP();
        // In GGA, 5 marks a float and 4 a fixed solution. Statuses above SOL_FIXED_RATIO are sent
        // as 0, which means no valid fix.
        quality = m_status == SOL_FLOAT ? 5 : (m_status <= SOL_FIXED_RATIO ? 4 : 0);
        nsv = m_zeroDifferencer.m_results.nsv;
        hdop = m_zeroDifferencer.m_results.hdop;
    }
    const auto s =
        m_nmeaBuilder.build(static_cast<double>(m_tow), lla[0], lla[1], lla[2], quality, nsv, hdop);
    send(stream, s.first, s.second);
}

void PPPRTKSolver::writeNMEAForSPP(Stream* stream) {
    double lla[3];
    double hdop = m_fallbackSPP.m_dop[3];
    // The code solution is used even when a PPP-RTK solution exists, so this sentence can differ
    // from the one of writeNMEA in the same epoch. Below SOL_SPP it falls back to the reported
    // position.
    if (m_status >= SOL_SPP) {
        xyz2lla(m_sppSolver.m_solution, lla);  // the code solution
        hdop = codeHdop(m_sppSolver.m_results);
    } else {
        xyz2lla(m_pos, lla);
    }
    const auto s =
        m_nmeaBuilder.build(static_cast<double>(m_tow), lla[0], lla[1], lla[2], 1, m_curGps.obs.count, hdop);
    send(stream, s.first, s.second);
}

void PPPRTKSolver::writeNMEAForPPPRTK(Stream* stream) {
    // output() tests this too; the check here covers direct calls.
    if (m_status <= SOL_SPP) return;
    double lla[3];
    xyz2lla(m_pos, lla);
    m_zeroDifferencer.calculateDOP();
    const int quality = m_status == SOL_FLOAT ? 5 : (m_status <= SOL_FIXED_RATIO ? 4 : 0);
    const ZeroDifferencer::results_t& zd = m_zeroDifferencer.m_results;
    // Unlike the other two GGA writers, this one also passes the protection levels to the builder.
    const auto s = m_nmeaBuilder.build(static_cast<double>(m_tow), lla[0], lla[1], lla[2], quality, zd.nsv,
                                       zd.hdop, m_hpl, m_vpl);
    send(stream, s.first, s.second);
}

void PPPRTKSolver::writeSSRPOS(Stream* stream, const char* name, int mode) {
    const int week = m_curGps.week;
    const double tow = m_curGps.tow;
    // Up to SOL_SINGLE the sentence keeps its full number of fields, with NaN for the DOPs and the
    // ratio, and the model is not consulted.
    if (m_status <= SOL_SINGLE) {
        writeSSRPOS(stream, name, week, tow, m_status, m_pos, nullptr, 0.0, m_curGps.obs.count, kNaN, kNaN, 0,
                    kNaN, kNaN, kNaN, kNaN, kNaN, kNaN);
        return;
    }
    m_zeroDifferencer.calculateDOP();
    const ZeroDifferencer::results_t& zd = m_zeroDifferencer.m_results;
    const PNTSPPSolver::results_t& r = m_sppSolver.m_results;
    double f19 = kNaN, f20 = kNaN, f21 = kNaN;
    // The last three fields depend on mode: 1 sends the code solution's position, 0 leaves them
    // NaN, and any other value sends the two protection levels with the third field NaN.
    if (mode == 1) {
        f19 = r.pos[0];
        f20 = r.pos[1];
        f21 = r.pos[2];
    } else if (mode != 0) {
        f19 = m_hpl;
        f20 = m_vpl;
    }
    // The ratio is NaN while the ambiguities are not fixed, so this field then prints as a NaN.
    writeSSRPOS(stream, name, week, tow, m_status, m_pos, nullptr, 0.0, r.nsv, m_sppSolver.m_solution[4],
                m_sppSolver.m_solution[5], zd.nsv, zd.pdop, zd.tdop, m_estimatorSolution->m_ratio, f19, f20,
                f21);
}

void PPPRTKSolver::writeSSRPOS(Stream* stream, const char* name, int week, double tow, int status,
                               const double* pos, double* extra, double f11, int f12, double f13, double f14,
                               int f15, double f16, double f17, double f18) {
    // Callers without the last three values get NaN there, so the field count is the same for both
    // overloads.
    writeSSRPOS(stream, name, week, tow, status, pos, extra, f11, f12, f13, f14, f15, f16, f17, f18, kNaN,
                kNaN, kNaN);
}

void PPPRTKSolver::writeSSRPOS(Stream* stream, const char* name, int week, double tow, int status,
                               const double* pos, double* extra, double f11, int f12, double f13, double f14,
                               int f15, double f16, double f17, double f18, double f19, double f20,
                               double f21) {
    // The name is cut to four characters, so STATION prints as STAT. The 00 after the asterisk
    // reserves the place of the checksum, which can be computed only once the text exists.
    static constexpr const char* kFormat =
        "$SSRPOS,%.4s,%8d,%10.4lf,%8d,%10.7lf,%10.7lf,%10.7lf,%10.7lf,%10.7lf,%10.7lf,%10.4lf,%8d,%10.4lf,"
        "%10.4lf,%8d,%10.4lf,%10.4lf,%10.4lf,%10.4lf,%10.4lf,%10.4lf*00\r\n";
    double* triple = extra != nullptr ? extra : m_extraNaN;
    triple[0] = triple[1] = triple[2] = kNaN;
    if (name == nullptr) name = "";
    // The whole text, however long its fields: measured first, then formatted into storage that
    // only grows.
    const int n =
        std::snprintf(nullptr, 0, kFormat, name, week, tow, status, pos[0], pos[1], pos[2], triple[0],
                      triple[1], triple[2], f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21);
    // Catches a negative return from a failed snprintf, and keeps the offsets counted back from
    // the end inside the text.
    if (n < 8) return;
    // The extra byte is for the terminator that snprintf writes after the n characters; it is not
    // part of the text's size.
    if (m_ssrposText.capacity() < static_cast<size_t>(n) + 1)
        m_ssrposText.reserve(static_cast<size_t>(n) + 1);
    m_ssrposText.resize(static_cast<size_t>(n));
    std::snprintf(m_ssrposText.data(), static_cast<size_t>(n) + 1, kFormat, name, week, tow, status, pos[0],
                  pos[1], pos[2], triple[0], triple[1], triple[2], f11, f12, f13, f14, f15, f16, f17, f18,
                  f19, f20, f21);
    // Checksum of the bytes between "$" and "*".
    const int sum = NanoNMEA::checksum(reinterpret_cast<unsigned char*>(m_ssrposText.data()) + 1, n - 6);
    static constexpr char kHex[] = "0123456789ABCDEF";
    // The text ends in an asterisk, two digits, CR and LF. For n = 20 the asterisk is at 15 and
    // the digits at 16 and 17, and the checksum covers the 14 bytes 1 to 14, which is n - 6. A sum
    // of 58 (hex 3A) writes 3, then A.
    m_ssrposText[static_cast<size_t>(n) - 4] = kHex[(sum >> 4) & 0xF];
    m_ssrposText[static_cast<size_t>(n) - 3] = kHex[sum & 0xF];
    // The explicit length leaves the terminator out of what is sent.
    send(stream, m_ssrposText.data(), static_cast<size_t>(n));
}

}  // namespace pnt::v2
