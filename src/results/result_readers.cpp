// Readers of SSR, OSR and ephemeris text logs. Fields are whitespace-separated numbers; "nan",
// "-nan" and "inf" are read as values, so logged lines with absent values read back in full, and a
// CR before the line end counts as the line end. A field that is not a number ends the reading: the
// record being read keeps what was read before it.
#include "results/result_readers.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>

namespace {

// Number fields of a text stream, one whitespace-separated token at a time.
class FieldReader {
  public:
    explicit FieldReader(std::istream& in) : m_in(in) {}

    // False once a field failed or the input ended.
    bool ok() const { return m_ok; }

    bool readDouble(double& v) {
        std::string t;
        if (!token(t)) return false;
        char* end = nullptr;
        const double d = std::strtod(t.c_str(), &end);
        if (end != t.c_str() + t.size()) return fail();
        v = d;
        return true;
    }
    bool readInt(int& v) {
        long long x = 0;
        if (!readInteger(x) || x < std::numeric_limits<int>::min() || x > std::numeric_limits<int>::max())
            return fail();
        v = static_cast<int>(x);
        return true;
    }
    bool readUnsigned(unsigned& v) {
        long long x = 0;
        if (!readInteger(x) || x < 0 || x > std::numeric_limits<unsigned>::max()) return fail();
        v = static_cast<unsigned>(x);
        return true;
    }

    // Skips blanks and tabs; true when the line (LF, CR LF or a lone CR) or the input ends there.
    // The line end is consumed.
    bool atLineEnd() {
        for (;;) {
            const int c = m_in.peek();
            if (c == ' ' || c == '\t') {
                m_in.get();
                continue;
            }
            if (c == std::char_traits<char>::eof()) return true;
            if (c == '\n') {
                m_in.get();
                return true;
            }
            if (c == '\r') {
                m_in.get();
                if (m_in.peek() == '\n') m_in.get();
                return true;
            }
            return false;
        }
    }

  private:
    bool fail() {
        m_ok = false;
        return false;
    }
    bool token(std::string& t) {
        if (!m_ok) return false;
        if (!(m_in >> t)) return fail();
        return true;
    }
    bool readInteger(long long& x) {
        std::string t;
        if (!token(t)) return false;
        errno = 0;
        char* end = nullptr;
        x = std::strtoll(t.c_str(), &end, 10);
        if (end == t.c_str() || end != t.c_str() + t.size() || errno == ERANGE) return fail();
        return true;
    }

    std::istream& m_in;
    bool m_ok = true;
};

void openError(const char* function, const std::string& path) {
    std::cerr << std::string(function) + ":: file open error - " + path + "\n";
}

}  // namespace

std::vector<pnt::_ssr_blob> readSSRDataFromFile(const std::string& path) {
    std::vector<pnt::_ssr_blob> out;
    std::ifstream in(path);
    if (!in.is_open()) {
        openError("readSSRDataFromFile", path);
        return out;
    }
    FieldReader f(in);
    while (f.ok()) {
        pnt::_ssr_blob blob;
        double* perPrn[] = {blob.radial,  blob.along,   blob.cross, blob.satclk,
                            blob.phaseL1, blob.phaseL2, blob.iono,  blob.iode};
        for (double* a : perPrn) std::fill(a, a + MAXGPS, kAbsent);
        blob.trop = kAbsent;
        if (!f.readUnsigned(blob.epoch) || !f.readDouble(blob.trop)) break;
        bool any = false;
        while (f.ok() && !f.atLineEnd()) {
            int prn = 0;
            if (!f.readInt(prn)) break;
            double v[8];
            int got = 0;
            while (got < 8 && f.readDouble(v[got])) ++got;
            if (!validPrn(prn)) continue;  // a group of another PRN is skipped whole
            for (int i = 0; i < got; ++i) perPrn[i][prn - 1] = v[i];
            any = true;
        }
        if (any) out.push_back(blob);
    }
    return out;
}

std::vector<gps_osr_t> readOSRData(const std::string& path, std::vector<unsigned>& epochs) {
    epochs.clear();
    std::vector<gps_osr_t> out;
    std::ifstream in(path);
    if (!in.is_open()) {
        openError("readOSRData", path);
        return out;
    }
    FieldReader f(in);
    while (f.ok()) {
        gps_osr_t osr;  // week, station id, position 0; values NaN
        unsigned epoch = 0;
        int nsv = 0;
        if (!f.readDouble(osr.tow) || !f.readUnsigned(epoch) || !f.readInt(nsv)) break;
        if (nsv < 1) continue;
        for (int i = 0; i < nsv; ++i) {
            int prn = 0;
            if (!f.readInt(prn)) break;
            double v[4] = {kAbsent, kAbsent, kAbsent, kAbsent};
            int got = 0;
            while (got < 4 && f.readDouble(v[got])) ++got;
            if (validPrn(prn) && osr.nsv < MAXGPS) {
                const int k = prn - 1;
                osr.prn[osr.nsv++] = prn;
                osr.l1pr[k] = v[0];
                osr.l1cp[k] = v[1];
                osr.l2pr[k] = v[2];
                osr.l2cp[k] = v[3];
            }
            if (got < 4) break;
        }
        out.push_back(osr);
        epochs.push_back(epoch);
    }
    return out;
}

_gnss_ephemeris readEphemeridsDataFromFile(const std::string& path) {
    _gnss_ephemeris store;
    std::ifstream in(path);
    if (!in.is_open()) {
        openError("readEphemeridsDataFromFile", path);
        return store;
    }
    FieldReader f(in);
    while (f.ok()) {
        gnss_ephemeris_t e;
        if (!f.readInt(e.PRN)) break;
        double rootA = 0;
        // Columns 2 to 25 in the line's order.
        // A cut record keeps what was read before the failing field.
        (void)(f.readDouble(e.M0) && f.readDouble(e.deltan) && f.readDouble(e.e) && f.readDouble(rootA) &&
               f.readDouble(e.OMEGA0) && f.readDouble(e.i0) && f.readDouble(e.omega) &&
               f.readDouble(e.OMEGAdot) && f.readDouble(e.idot) && f.readDouble(e.cuc) &&
               f.readDouble(e.cus) && f.readDouble(e.crc) && f.readDouble(e.crs) && f.readDouble(e.cic) &&
               f.readDouble(e.cis) && f.readDouble(e.toe) && f.readInt(e.IODE) && f.readInt(e.week) &&
               f.readDouble(e.toc) && f.readDouble(e.af0) && f.readDouble(e.af1) && f.readDouble(e.af2) &&
               f.readDouble(e.tgd) && f.readInt(e.health));
        e.A = rootA * rootA;
        if (!validPrn(e.PRN)) continue;
        e.sat = e.PRN - 1;
        std::vector<gnss_ephemeris_t>& list = store.eph[e.sat];
        bool known = false;
        for (const gnss_ephemeris_t& x : list) known = known || x.IODE == e.IODE;
        if (!known) list.push_back(e);
    }
    return store;
}
