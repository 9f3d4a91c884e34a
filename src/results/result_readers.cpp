// Readers of SSR, OSR and ephemeris text logs, one record per line. Fields are whitespace-separated
// numbers; "nan", "-nan" and "inf" are read as values, so logged lines with absent values read back
// in full. A line ends at LF, CR LF or a lone CR. A line that does not hold what its kind of record
// needs (a field that is not a number, a short group, a negative count, more than kMaxLine
// characters) is skipped with one line on standard error, and reading goes on with the next line.
#include "results/result_readers.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>
#include <string_view>

#include "gnss/reader_text.h"

namespace {

// Longest line kept, in characters (a full osr_ or SSR line of 32 satellites holds under 8000).
constexpr size_t kMaxLine = 65536;

// One line of the file; at most kMaxLine characters are kept, the rest of a longer line is consumed
// and dropped (tooLong set). False at the end of the input.
bool readLine(std::istream& in, std::string& line, bool& tooLong) {
    line.clear();
    tooLong = false;
    std::streambuf* buf = in.rdbuf();
    bool any = false;
    try {
        for (;;) {
            const int c = buf->sbumpc();
            if (c == std::char_traits<char>::eof()) {
                in.setstate(std::ios::eofbit);
                return any;
            }
            any = true;
            if (c == '\n') return true;
            if (c == '\r') {
                if (buf->sgetc() == '\n') buf->sbumpc();
                return true;
            }
            if (line.size() < kMaxLine) {
                line.push_back(static_cast<char>(c));
            } else {
                tooLong = true;
            }
        }
    } catch (...) {
        in.setstate(std::ios::badbit);  // a read error of the file ends the reading
        return false;
    }
}

// The whitespace-separated fields of a line, converted one at a time. Each conversion takes a whole
// field and is false (leaving the value alone) when the field is missing or not such a number.
class LineFields {
  public:
    explicit LineFields(std::string_view line) : m_fields(rinex::textfile::words(line, " \t\v\f")) {}

    size_t size() const { return m_fields.size(); }
    size_t left() const { return m_fields.size() - m_next; }

    bool readDouble(double& v) {
        if (m_next >= m_fields.size()) return false;
        const std::string t(m_fields[m_next]);
        char* end = nullptr;
        const double d = std::strtod(t.c_str(), &end);
        if (end != t.c_str() + t.size()) return false;
        ++m_next;
        v = d;
        return true;
    }
    bool readInt(int& v) {
        long long x = 0;
        if (!readInteger(x) || x < std::numeric_limits<int>::min() || x > std::numeric_limits<int>::max())
            return false;
        ++m_next;
        v = static_cast<int>(x);
        return true;
    }
    bool readUnsigned(unsigned& v) {
        long long x = 0;
        if (!readInteger(x) || x < 0 || x > std::numeric_limits<unsigned>::max()) return false;
        ++m_next;
        v = static_cast<unsigned>(x);
        return true;
    }
    // Field number (from 1) of the next field to read.
    size_t position() const { return m_next + 1; }

  private:
    bool readInteger(long long& x) const {
        if (m_next >= m_fields.size()) return false;
        const std::string t(m_fields[m_next]);
        errno = 0;
        char* end = nullptr;
        x = std::strtoll(t.c_str(), &end, 10);
        return end != t.c_str() && end == t.c_str() + t.size() && errno != ERANGE;
    }

    std::vector<std::string_view> m_fields;
    size_t m_next = 0;
};

// Lines of a file with their numbers, and the one-line report of a skipped line.
class LineReader {
  public:
    LineReader(std::istream& in, const char* who, const std::string& path)
        : m_in(in), m_who(who), m_path(path) {}

    // The next line that is not blank; lines longer than kMaxLine are reported and skipped.
    bool next(std::string& line) {
        bool tooLong = false;
        while (readLine(m_in, line, tooLong)) {
            ++m_number;
            if (tooLong) {
                skip("longer than " + std::to_string(kMaxLine) + " characters");
                continue;
            }
            if (line.find_first_not_of(" \t\v\f") != std::string::npos) return true;
        }
        return false;
    }
    void skip(const std::string& why) const {
        rinex::textfile::warn(m_who, m_path, m_number, why + ", line skipped");
    }
    void badField(const LineFields& f, const char* what) const {
        skip("field " + std::to_string(f.position()) + " is not " + what);
    }

  private:
    std::istream& m_in;
    const char* m_who;
    const std::string& m_path;
    long m_number = 0;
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
    LineReader lines(in, "readSSRDataFromFile", path);
    std::string line;
    while (lines.next(line)) {
        LineFields f(line);
        pnt::_ssr_blob blob;
        double* perPrn[] = {blob.radial,  blob.along,   blob.cross, blob.satclk,
                            blob.phaseL1, blob.phaseL2, blob.iono,  blob.iode};
        for (double* a : perPrn) std::fill(a, a + MAXGPS, kAbsent);
        blob.trop = kAbsent;
        if (!f.readUnsigned(blob.epoch)) {
            lines.badField(f, "an epoch");
            continue;
        }
        if (!f.readDouble(blob.trop)) {
            lines.badField(f, "a number");
            continue;
        }
        if (f.left() % 9 != 0) {
            lines.skip(std::to_string(f.left()) + " fields after the troposphere, not groups of 9");
            continue;
        }
        bool any = false;
        bool bad = false;
        while (!bad && f.left() > 0) {
            int prn = 0;
            double v[8];
            if (!f.readInt(prn)) {
                lines.badField(f, "a PRN");
                bad = true;
                break;
            }
            for (double& x : v) {
                if (!f.readDouble(x)) {
                    lines.badField(f, "a number");
                    bad = true;
                    break;
                }
            }
            if (bad || !validPrn(prn)) continue;  // a group of another PRN is skipped whole
            for (int i = 0; i < 8; ++i) perPrn[i][prn - 1] = v[i];
            any = true;
        }
        if (!bad && any) out.push_back(blob);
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
    LineReader lines(in, "readOSRData", path);
    std::string line;
    while (lines.next(line)) {
        LineFields f(line);
        gps_osr_t osr;  // week, station id, position 0; values NaN
        unsigned epoch = 0;
        int nsv = 0;
        if (!f.readDouble(osr.tow)) {
            lines.badField(f, "a number");
            continue;
        }
        if (!f.readUnsigned(epoch)) {
            lines.badField(f, "an epoch");
            continue;
        }
        if (!f.readInt(nsv)) {
            lines.badField(f, "a satellite count");
            continue;
        }
        if (nsv < 0) {
            lines.skip("negative satellite count " + std::to_string(nsv));
            continue;
        }
        if (f.left() != 5 * static_cast<size_t>(nsv)) {
            lines.skip(std::to_string(f.left()) + " fields after the satellite count " + std::to_string(nsv) +
                       ", not " + std::to_string(5 * static_cast<size_t>(nsv)));
            continue;
        }
        if (nsv == 0) continue;  // no satellite: neither a record nor an epoch
        bool bad = false;
        for (int i = 0; i < nsv && !bad; ++i) {
            int prn = 0;
            double v[4];
            if (!f.readInt(prn)) {
                lines.badField(f, "a PRN");
                bad = true;
                break;
            }
            for (double& x : v) {
                if (!f.readDouble(x)) {
                    lines.badField(f, "a number");
                    bad = true;
                    break;
                }
            }
            if (bad || !validPrn(prn) || osr.nsv >= MAXGPS) continue;
            const int k = prn - 1;
            osr.prn[osr.nsv++] = prn;
            osr.l1pr[k] = v[0];
            osr.l1cp[k] = v[1];
            osr.l2pr[k] = v[2];
            osr.l2cp[k] = v[3];
        }
        if (bad) continue;
        if (osr.nsv == 0) {  // every group of another PRN: no satellite to keep
            lines.skip("no satellite of PRN 1 to 32");
            continue;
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
    LineReader lines(in, "readEphemeridsDataFromFile", path);
    std::string line;
    while (lines.next(line)) {
        LineFields f(line);
        if (f.size() != 25) {
            lines.skip(std::to_string(f.size()) + " fields, not 25");
            continue;
        }
        gnss_ephemeris_t e;
        double rootA = 0;
        // Columns 1 to 25 in the line's order.
        const bool ok =
            f.readInt(e.PRN) && f.readDouble(e.M0) && f.readDouble(e.deltan) && f.readDouble(e.e) &&
            f.readDouble(rootA) && f.readDouble(e.OMEGA0) && f.readDouble(e.i0) && f.readDouble(e.omega) &&
            f.readDouble(e.OMEGAdot) && f.readDouble(e.idot) && f.readDouble(e.cuc) && f.readDouble(e.cus) &&
            f.readDouble(e.crc) && f.readDouble(e.crs) && f.readDouble(e.cic) && f.readDouble(e.cis) &&
            f.readDouble(e.toe) && f.readInt(e.IODE) && f.readInt(e.week) && f.readDouble(e.toc) &&
            f.readDouble(e.af0) && f.readDouble(e.af1) && f.readDouble(e.af2) && f.readDouble(e.tgd) &&
            f.readInt(e.health);
        if (!ok) {
            lines.badField(f, "a number of its column");
            continue;
        }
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
