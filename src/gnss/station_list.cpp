// Reference-station list: reading the comma-separated file and choosing the nearest stations.
#include "gnss/station_list.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <iostream>
#include <numeric>
#include <optional>
#include <string_view>

#include "gnss/reader_text.h"
#include "platform/files.h"

namespace {

constexpr const char* kWho = "ReferenceStationList::load";
// The over-long-line warning in load spells this number out, so the two have to change together.
constexpr std::size_t kLineLimit = 4095;
constexpr std::size_t kNameLimit = 15;
constexpr std::size_t kNearest = 5;

// Reads the fields of a station line in order, the way a scanf conversion does: numbers may follow
// blanks, separators are single commas.
class FieldScanner {
  public:
    // Only a view is kept, so the scanned text must outlive the scanner.
    explicit FieldScanner(std::string_view s) : m_s(s) {}

    // Blanks are not skipped here: "12, 5" scans as two numbers, but "12 ,5" fails at the blank
    // before the comma.
    bool comma() {
        if (m_i >= m_s.size() || m_s[m_i] != ',') return false;
        ++m_i;
        return true;
    }

    // Takes the longest integer prefix: "12.5" yields 12 and leaves ".5", which a following
    // comma() rejects. A value outside the range of int gives nullopt.
    std::optional<int> integer() {
        const std::size_t j = numberStart();
        int v = 0;
        const auto [ptr, ec] = std::from_chars(m_s.data() + j, m_s.data() + m_s.size(), v);
        if (ec != std::errc()) return std::nullopt;
        m_i = static_cast<std::size_t>(ptr - m_s.data());
        return v;
    }

    std::optional<double> real() {
        const std::size_t j = numberStart();
        double v = 0;
        const auto [ptr, ec] = std::from_chars(m_s.data() + j, m_s.data() + m_s.size(), v);
        // std::from_chars also accepts "inf" and "nan"; the finite check keeps them out of the
        // coordinates.
        if (ec != std::errc() || !std::isfinite(v)) return std::nullopt;
        m_i = static_cast<std::size_t>(ptr - m_s.data());
        return v;
    }

    // The text up to the next comma (at least one character); its first 15 characters are kept.
    std::optional<std::string> name() {
        // Without a further comma, find returns npos and the minimum turns that into the end of
        // the text.
        const std::size_t end = std::min(m_s.find(',', m_i), m_s.size());
        if (end == m_i) return std::nullopt;
        std::string n(m_s.substr(m_i, std::min(end - m_i, kNameLimit)));
        // Moves past the whole field, including characters cut from the name, so that the next
        // comma() finds the separator.
        m_i = end;
        return n;
    }

  private:
    // Skips blanks and a '+' sign; returns where the digits (or '-') start. A "+-" start fails later:
    // the position then points at the end of the text.
    std::size_t numberStart() {
        skipSpace();
        std::size_t j = m_i;
        // std::from_chars does not accept a leading '+', so it is stepped over here; without the
        // second check "+-5" would read as -5.
        if (j < m_s.size() && m_s[j] == '+') {
            ++j;
            if (j < m_s.size() && m_s[j] == '-') return m_s.size();
        }
        return j;
    }

    // The cast to unsigned char matters because std::isspace is undefined for negative char
    // values, as bytes above 127 can be.
    void skipSpace() {
        while (m_i < m_s.size() && std::isspace(static_cast<unsigned char>(m_s[m_i]))) ++m_i;
    }

    std::string_view m_s;
    std::size_t m_i = 0;
};

std::optional<station> scanStation(std::string_view line) {
    FieldScanner f(line);
    station s;
    const std::optional<int> id = f.integer();
    if (!id || !f.comma()) return std::nullopt;
    const std::optional<std::string> name = f.name();
    if (!name || !f.comma()) return std::nullopt;
    double v[8];
    // A comma is required after the eighth value too, since the tag must follow it.
    for (int k = 0; k < 8; ++k) {
        const std::optional<double> d = f.real();
        if (!d || !f.comma()) return std::nullopt;
        v[k] = *d;
    }
    // Nothing after the tag's digits is examined, so further fields on the line do no harm.
    const std::optional<int> tag = f.integer();
    if (!tag) return std::nullopt;
    s.id = *id;
    s.name = *name;
    s.x = v[0];
    s.y = v[1];
    s.z = v[2];
    // v[3], v[4] are read and not kept.
    s.extra[0] = v[5];
    s.extra[1] = v[6];
    s.extra[2] = v[7];
    s.tag = *tag;
    return s;
}

}  // namespace

bool ReferenceStationList::load(const std::string& path) {
    // Opened first, checked on the descriptor: a FIFO or a device there is refused without a wait.
    platform::InputFile in;
    const platform::ReadOpen opened = in.open(path);
    if (opened != platform::ReadOpen::ok) {
        const bool regular = opened != platform::ReadOpen::folder && opened != platform::ReadOpen::notRegular;
        std::cerr << "Can not find list data file : " + path + (regular ? "" : ": not a regular file") + '\n';
        return false;
    }
    // Cleared only once the file is open, so a failed open leaves the previous stations in place.
    m_stations.clear();
    std::string line;
    // Counts skipped lines as well, so warnings give the true position in the file.
    long lineNo = 0;
    for (;;) {
        const rinex::textfile::LineRead r = rinex::textfile::nextLine(in, line, kLineLimit);
        if (r == rinex::textfile::LineRead::end) break;
        ++lineNo;
        // Stations read before the long line stay in the list, and load still returns true.
        if (r == rinex::textfile::LineRead::tooLong) {
            rinex::textfile::warn(kWho, path, lineNo, "line longer than 4095 characters, reading stopped");
            break;
        }
        std::size_t start = 0;
        while (start < line.size() && std::isspace(static_cast<unsigned char>(line[start]))) ++start;
        // Leading blanks are gone before the tests below, so an indented '#' still marks a comment
        // and the length limit counts from the first non-blank character.
        const std::string_view text = std::string_view(line).substr(start);
        if (text.empty() || text.front() == '#' || text.size() <= 16) continue;
        const std::optional<station> s = scanStation(text);
        if (!s) {
            rinex::textfile::warn(kWho, path, lineNo, "not a station line, skipped");
            continue;
        }
        m_stations.push_back(*s);
    }
    return true;
}

std::vector<station> ReferenceStationList::nearest(const double* pos) const {
    // Squared distances sort in the same order as distances, so no square root is needed.
    std::vector<double> d2(m_stations.size());
    for (std::size_t i = 0; i < m_stations.size(); ++i) {
        const double dx = m_stations[i].x - pos[0];
        const double dy = m_stations[i].y - pos[1];
        const double dz = m_stations[i].z - pos[2];
        d2[i] = dx * dx + dy * dy + dz * dz;
    }
    // Indices are sorted instead of stations, which keeps d2 addressable by file position: squared
    // distances 9, 4, 4 give the order 1, 2, 0.
    std::vector<std::size_t> order(m_stations.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return d2[a] < d2[b]; });
    std::vector<station> out;
    for (std::size_t k = 0; k < order.size() && k < kNearest; ++k) out.push_back(m_stations[order[k]]);
    return out;
}

std::vector<station> ReferenceStationList::nearest(const vec3_t<double>& pos) const {
    const double p[3] = {pos.x, pos.y, pos.z};
    return nearest(p);
}
