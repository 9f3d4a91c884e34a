// Reader of monthly DCB files: the satellite rows after the line of asterisks.
#include "gnss/dcb.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

#include "gnss/reader_text.h"

namespace {

// Turns the satellite table of a DCB text file into rows of three doubles. open attaches the
// stream and keeps the path that messages quote, load walks the stream and fills m_dcb, and size
// and dcb2array then only read that vector. Both select GPS, GLONASS or all rows by the same rule,
// so a buffer sized from size(sys) fits what dcb2array writes for that sys.
constexpr const char* kWho = "DCBReader::load";
constexpr std::size_t kLineLimit = 127;

// The first blank-delimited word of text.
std::string_view firstWord(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < text.size() && text[j] != ' ' && text[j] != '\t') ++j;
    return text.substr(i, j - i);
}

}  // namespace

namespace rinex {

DCBReader::~DCBReader() {
    m_dcb.clear();
    if (m_file.is_open()) m_file.close();
}

bool DCBReader::open(const std::string& path) {
    m_filename = path;
    return textfile::openForReading(m_file, path, "RINEX DCB file not found : ");
}

void DCBReader::load() {
    // Checked before the clear, so a closed or failed stream leaves the rows of an earlier load in
    // place.
    if (m_file.fail() || !m_file.is_open()) return;
    m_dcb.clear();
    std::string line;
    long lineNo = 0;
    // lineNo is captured by reference, so the warning names the line just counted. Rows stored
    // before the long line stay in m_dcb.
    const auto tooLong = [&] {
        textfile::warn(kWho, m_filename, lineNo, "line longer than 127 characters, reading stopped");
    };
    // Skip title and column header up to the line of asterisks.
    for (;;) {
        const textfile::LineRead r = textfile::nextLine(m_file, line, kLineLimit);
        if (r == textfile::LineRead::end) return;
        ++lineNo;
        if (r == textfile::LineRead::tooLong) return tooLong();
        if (line.find("***") != std::string::npos) break;
    }
    for (;;) {
        const textfile::LineRead r = textfile::nextLine(m_file, line, kLineLimit);
        if (r == textfile::LineRead::end) return;
        ++lineNo;
        if (r == textfile::LineRead::tooLong) return tooLong();
        // The length test guards line[2], the last digit in "G01". Anything but a digit there ends
        // the table normally.
        if (line.size() < 3 || !std::isdigit(static_cast<unsigned char>(line[2]))) return;
        dcb_t d;
        textfile::atLine(kWho, m_filename, lineNo, [&] {
            d.prn = textfile::toInt(firstWord(textfile::columns(line, 2)));
            if (d.prn < 1) throw std::invalid_argument("satellite number below 1");
            d.sys = line[0] == 'G' ? SYS_GPS : line[0] == 'R' ? SYS_GLONASS : SYS_NONE;
            if (line.size() < 39) throw std::invalid_argument("line ends before the RMS column");
            const std::string_view name = textfile::columns(line, 7, 22);
            // At most 16 characters are copied into the zeroed 17-byte array, which keeps the
            // terminating NUL.
            std::memcpy(d.name, name.data(), std::min(name.size(), sizeof(d.name) - 1));
            d.value = textfile::toDouble(textfile::columns(line, 27, 38));
            d.rms = textfile::toDouble(firstWord(textfile::columns(line, 39)));
        });
        // Rows of other systems are parsed too, so a malformed one still throws, but they are not
        // stored.
        if (d.sys != SYS_NONE) m_dcb.push_back(d);
    }
}

int64_t DCBReader::size(gnss_system_t sys) const {
    if (sys == SYS_ALL) return static_cast<int64_t>(m_dcb.size());
    return std::count_if(m_dcb.begin(), m_dcb.end(), [sys](const dcb_t& d) { return d.sys == sys; });
}

int64_t DCBReader::dcb2array(double* out, gnss_system_t sys) const {
    if (sys != SYS_ALL && sys != SYS_GPS && sys != SYS_GLONASS) return 0;
    int64_t rows = 0;
    for (const dcb_t& d : m_dcb) {
        if (sys != SYS_ALL && d.sys != sys) continue;
        double* row = out + 3 * rows++;
        // The offset keeps R05 (105) apart from G05 (5) when both systems are exported.
        row[0] = d.sys == SYS_GPS ? d.prn : d.prn + 100.0;
        row[1] = d.value;
        row[2] = d.rms;
    }
    return rows;
}

}  // namespace rinex
