// RINEX navigation reader: header parameters, GPS records of version 2 and 3 files, screening, exports.
#include "gnss/rinex_nav.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>
#include <string_view>
#include <unordered_set>

#include "gnss/antex.h"
#include "gnss/reader_text.h"

namespace {

// Turns the text of a GPS navigation file into ephemeris records in stages: the header loop fills
// the reader's parameters, the record loop cuts fixed columns into fields, and an optional pass
// drops re-issued records. A successful open has to come before load, and both loops consume the
// same stream, so records are read from where the header loop stopped. m_line runs on through both
// loops and supplies the line numbers in error messages. Screening and the exports work on
// m_ephemeris alone, without touching the file.
constexpr const char* kWho = "NAVReader::load";
constexpr std::size_t kLineLimit = 127;
// One epoch line plus seven orbit lines. The last orbit line has to be present for the record to
// count, although no field is taken from it.
constexpr int kRecordLines = 8;
constexpr double kGpsEpochMjd = 44244;  // 1980-01-06, start of GPS week 0

using rinex::textfile::contains;
using rinex::textfile::words;

// Empty text counts as blank too, which is how a field beyond the end of a short line becomes 0 in
// rinexNumber.
bool blank(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t'; });
}

// A number in RINEX form: exponent letter D or E; blank text (or text beyond the line end) is 0.
double rinexNumber(std::string_view text) {
    // The view cannot be edited, so the exponent letter is changed in a copy: "0.5D-03" becomes
    // "0.5e-03", which is 0.0005.
    std::string s(text);
    for (char& c : s) {
        if (c == 'D' || c == 'd') c = 'e';
    }
    if (blank(s)) return 0;
    return rinex::textfile::toDouble(s);
}

// The 19-character field that starts at column first.
double field(std::string_view line, std::size_t first) {
    // Columns count from 1 and both ends are included, so a field at 23 covers 23 to 41 and its
    // neighbour starts at 42.
    return rinexNumber(rinex::textfile::columns(line, first, first + 18));
}

// GPS seconds of week of the record's epoch (the words after the satellite in front of the first field).
double epochSecondsOfWeek(std::string_view head) {
    // Splitting by words lets one parser serve both layouts. The caller cuts head off before the
    // first clock field, because a negative value there can follow the seconds without a space and
    // would merge with them.
    const std::vector<std::string_view> w = words(head);
    if (w.size() != 7) throw std::invalid_argument("epoch needs year, month, day, hour, minute and seconds");
    int year = rinex::textfile::toInt(w[1]);
    // Two-digit years turn over at 80, the year GPS time began: 24 becomes 2024 and 98 becomes
    // 1998. Four-digit years pass through unchanged.
    if (year < 80) {
        year += 2000;
    } else if (year < 100) {
        year += 1900;
    }
    const int month = rinex::textfile::toInt(w[2]);
    const int day = rinex::textfile::toInt(w[3]);
    const int hour = rinex::textfile::toInt(w[4]);
    const int minute = rinex::textfile::toInt(w[5]);
    const double second = rinex::textfile::toDouble(w[6]);
    // Seconds up to just below 61 are accepted, which leaves room for a leap second. The negated
    // comparison also rejects a NaN.
    if (year < 1980 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 ||
        hour > 23 || minute < 0 || minute > 59 || !(second >= 0 && second < 61)) {
        throw std::invalid_argument("epoch out of range");
    }
    // The week number is dropped here and only the day within the week is kept. For 1980-01-09
    // 12:30:00, days is 3 and the result is 259200 + 45000 = 304200 s.
    const long days = static_cast<long>(cal2mjd(year, month, day, 0, 0, 0.0) - kGpsEpochMjd);
    // The remainder of a negative number is negative in C++, and the first five days of January
    // 1980 lie before week 0. For 1980-01-05, days is -1 and the added 7 gives day 6, a Saturday.
    const long dow = ((days % 7) + 7) % 7;
    return dow * 86400.0 + hour * 3600.0 + minute * 60.0 + second;
}

}  // namespace

namespace rinex {

NAVReader::~NAVReader() {
    m_ephemeris.clear();
    if (m_file.is_open()) m_file.close();
}

bool NAVReader::open(const std::string& path) {
    m_filename = path;
    if (!textfile::openForReading(m_file, path, "RINEX file not found : ")) return false;
    m_line = 0;
    return true;
}

void NAVReader::load(bool screening) {
    if (m_file.fail() || !m_file.is_open()) return;
    // Parameters are reset before parsing because a header need not contain each of these lines;
    // otherwise values from a previously loaded file would remain.
    m_version = 0;
    m_type = 1;
    m_A0 = m_A1 = 0;
    m_T = m_W = 0;
    std::fill(std::begin(m_alpha), std::end(m_alpha), 0.0);
    std::fill(std::begin(m_beta), std::end(m_beta), 0.0);
    m_leapSeconds = 0;
    m_ephemeris.clear();
    parseHeader();
    if (m_type != 1) {
        std::cout << "NAVReader::load:: others are currently not supported : " + m_filename + '\n';
        return;
    }
    // The layouts differ in column positions and in how the satellite is written, so the version
    // from the header has to be known before the first record is read.
    if (m_version < 3.0f) {
        loadNavigationData(screening);
    } else {
        loadNavigationData3(screening);
    }
}

void NAVReader::parseHeader() {
    std::string line;
    for (;;) {
        const textfile::LineRead r = textfile::nextLine(m_file, line, kLineLimit);
        if (r == textfile::LineRead::end) {
            throw std::invalid_argument(textfile::where(kWho, m_filename, m_line, "no END OF HEADER"));
        }
        ++m_line;
        if (r == textfile::LineRead::tooLong) {
            textfile::warn(kWho, m_filename, m_line, "line longer than 127 characters, reading stopped");
            return;
        }
        // Header lines are told apart by their label (columns 61 on).
        const std::string_view lab = textfile::label(line);
        const std::string_view data = textfile::columns(line, 1, 60);
        // This test stands outside the lambda below, since a return in there leaves only the
        // lambda and the loop would read on into the records.
        if (contains(lab, "END OF HEADER")) return;
        textfile::atLine(kWho, m_filename, m_line, [&] {
            if (contains(lab, "COMMENT") || contains(lab, "DATE")) return;
            if (contains(lab, "TYPE")) {
                const std::vector<std::string_view> w = words(data);
                if (w.empty()) throw std::invalid_argument("no version");
                m_version = static_cast<float>(textfile::toDouble(w[0]));
                // File type column: N for navigation data (GPS in version 2, any system in version 3).
                m_type = line.size() > 20 && line[20] == 'N' ? 1 : 0;
            } else if (contains(lab, "ION ALPHA") || contains(lab, "ION BETA")) {
                double* out = contains(lab, "ION ALPHA") ? m_alpha : m_beta;
                const std::vector<std::string_view> w = words(data);
                // Values beyond the fourth are ignored, and a line with fewer leaves the remaining
                // coefficients at the 0 set by load.
                for (std::size_t i = 0; i < w.size() && i < 4; ++i) out[i] = rinexNumber(w[i]);
            } else if (contains(lab, "DELTA-UTC")) {
                // Fixed columns are used instead of words because A0 and A1 fill their fields and
                // a minus sign can join them without a space.
                m_A0 = rinexNumber(textfile::columns(line, 4, 22));
                m_A1 = rinexNumber(textfile::columns(line, 23, 41));
                m_T = textfile::toInt(textfile::columns(line, 42, 50));
                m_W = textfile::toInt(textfile::columns(line, 51, 59));
            } else if (contains(lab, "LEAP SECONDS")) {
                const std::vector<std::string_view> w = words(data);
                if (w.empty()) throw std::invalid_argument("no leap seconds");
                m_leapSeconds = textfile::toInt(w[0]);
            }
        });
    }
}

void NAVReader::loadNavigationData(bool screening) {
    readRecords(false);
    // An exception from readRecords skips this step, so the records kept after a failed load are
    // unscreened.
    if (screening) screen();
}

void NAVReader::loadNavigationData3(bool screening) {
    readRecords(true);
    if (screening) screen();
}

void NAVReader::readRecords(bool v3) {
    const std::size_t shift = v3 ? 1 : 0;
    // Start columns of the three clock fields on the epoch line; next holds those of the four
    // fields on an orbit line. Version 3 writes the satellite with a system letter, which moves
    // everything one column right: 23, 42, 61 become 24, 43, 62.
    const std::size_t first[3] = {23 + shift, 42 + shift, 61 + shift};
    const std::size_t next[4] = {4 + shift, 23 + shift, 42 + shift, 61 + shift};
    std::string lines[kRecordLines];
    long lineNo[kRecordLines];
    for (;;) {
        std::string& head = lines[0];
        textfile::LineRead r = textfile::nextLine(m_file, head, kLineLimit);
        if (r == textfile::LineRead::end) return;
        lineNo[0] = ++m_line;
        if (r == textfile::LineRead::tooLong) break;
        if (blank(head)) continue;
        const std::vector<std::string_view> w = words(head);
        // Lines of other systems are passed over one at a time, so their records may have any
        // number of lines. Their continuation lines start with a number and fail the same test.
        if (v3 && w[0][0] != 'G') continue;  // another system's record or a continuation line
        int prn = 0;
        textfile::atLine(kWho, m_filename, m_line,
                         [&] { prn = textfile::toInt(v3 ? w[0].substr(1) : w[0]); });
        for (int k = 1; k < kRecordLines; ++k) {
            r = textfile::nextLine(m_file, lines[k], kLineLimit);
            if (r == textfile::LineRead::end) {
                std::ostringstream os;
                os << "file ends inside the record of PRN " << prn << " that starts at line " << lineNo[0];
                throw std::invalid_argument(textfile::where(kWho, m_filename, m_line, os.str()));
            }
            lineNo[k] = ++m_line;
            if (r == textfile::LineRead::tooLong) break;
        }
        // The break above leaves only the inner loop; this one ends the reading and leads to the
        // warning after the outer loop.
        if (r == textfile::LineRead::tooLong) break;
        // Tested only after all eight lines are consumed, so that the next pass starts at the
        // epoch line of the following record.
        if (!validPrn(prn)) continue;  // the whole record is skipped

        gnss_ephemeris_t e;
        e.PRN = prn;
        e.sat = prn - 1;
        // m_line already stands at the record's last line here, so errors are reported with the
        // number stored for the line being parsed.
        const auto at = [&](int k, auto&& f) { textfile::atLine(kWho, m_filename, lineNo[k], f); };
        at(0, [&] {
            e.toc = epochSecondsOfWeek(textfile::columns(head, 1, first[0] - 1));
            e.af0 = field(head, first[0]);
            e.af1 = field(head, first[1]);
            e.af2 = field(head, first[2]);
        });
        at(1, [&] {
            e.IODE = textfile::truncToInt(field(lines[1], next[0]));
            e.crs = field(lines[1], next[1]);
            e.deltan = field(lines[1], next[2]);
            e.M0 = field(lines[1], next[3]);
        });
        at(2, [&] {
            e.cuc = field(lines[2], next[0]);
            e.e = field(lines[2], next[1]);
            e.cus = field(lines[2], next[2]);
            // The file gives the square root of the semi-major axis, while A is kept in metres:
            // 5153.6 becomes about 26 560 000. ephem2array takes the root again.
            const double sqrtA = field(lines[2], next[3]);
            e.A = sqrtA * sqrtA;
        });
        at(3, [&] {
            e.toe = field(lines[3], next[0]);
            e.cic = field(lines[3], next[1]);
            e.OMEGA0 = field(lines[3], next[2]);
            e.cis = field(lines[3], next[3]);
        });
        at(4, [&] {
            e.i0 = field(lines[4], next[0]);
            e.crc = field(lines[4], next[1]);
            e.omega = field(lines[4], next[2]);
            e.OMEGAdot = field(lines[4], next[3]);
        });
        at(5, [&] {
            e.idot = field(lines[5], next[0]);
            e.code = textfile::truncToInt(field(lines[5], next[1]));
            e.week = textfile::truncToInt(field(lines[5], next[2]));
            e.flag = textfile::truncToInt(field(lines[5], next[3]));
        });
        at(6, [&] {
            e.accuracy = textfile::truncToInt(field(lines[6], next[0]));
            e.health = textfile::truncToInt(field(lines[6], next[1]));
            e.tgd = field(lines[6], next[2]);
            e.IODC = textfile::truncToInt(field(lines[6], next[3]));
        });
        // A week below 1024 is treated as counted within a 1024-week cycle and moved to the one
        // starting at 2048, so 200 becomes 2248. Week numbers from 1024 up stay as read.
        if (e.week < 1024) e.week += 2048;
        m_ephemeris.push_back(e);
    }
    textfile::warn(kWho, m_filename, m_line, "line longer than 127 characters, reading stopped");
}

int NAVReader::screen() {
    // One pass in file order: each record is compared with the previous record of its satellite (also
    // when that one is removed itself), then the removed ones go in a single erase.
    std::vector<std::ptrdiff_t> previous(static_cast<std::size_t>(MAXSAT), -1);
    std::vector<char> removed(m_ephemeris.size(), 0);
    std::size_t count = 0;
    for (std::size_t i = 0; i < m_ephemeris.size(); ++i) {
        const int sat = m_ephemeris[i].sat;
        // A satellite index outside the table is never compared and its record is kept.
        if (sat < 0 || sat >= MAXSAT) continue;
        std::ptrdiff_t& prev = previous[static_cast<std::size_t>(sat)];
        if (prev >= 0) {
            const gnss_ephemeris_t& cur = m_ephemeris[static_cast<std::size_t>(prev)];
            const gnss_ephemeris_t& nxt = m_ephemeris[i];
            // The test looks at the earlier record, not at the one that may be removed. With toe
            // 7184 the remainder is 3584, so the record is off the hour; with 7200 it is 0.
            const bool offHour = !(cur.toe - 3600.0 * std::floor(cur.toe / 3600.0) == 0.0);
            // Time from this record to the next one, across a week change too.
            // (weeks as read from the file may lie anywhere in int range: subtracted as doubles)
            const double dt = (static_cast<double>(nxt.week) - static_cast<double>(cur.week)) * 604800.0 +
                              nxt.toe - cur.toe;
            // Across a week change, toe 604784 in week 2200 and toe 0 in week 2201 give 604800 + 0
            // - 604784 = 16 s, so the second is removed. A negative dt, from a record out of time
            // order, also meets the limit.
            if (offHour && dt < 240.0) {
                removed[i] = 1;
                ++count;
            }
        }
        prev = static_cast<std::ptrdiff_t>(i);
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < m_ephemeris.size(); ++i) {
        if (removed[i] != 0) continue;
        // Records only move towards the front, so none is overwritten before it has been copied
        // and file order is preserved.
        if (kept != i) m_ephemeris[kept] = m_ephemeris[i];
        ++kept;
    }
    m_ephemeris.resize(kept);
    return static_cast<int>(count);
}

int64_t NAVReader::ephem2array(double* out) const {
    int64_t rows = 0;
    for (const gnss_ephemeris_t& e : m_ephemeris) {
        // The order of this row is the column layout callers index by. A change in the number of
        // values must also be made in the stride of 25 below.
        const double row[25] = {
            double(e.PRN),   e.M0,           e.deltan,       e.e,   std::sqrt(e.A), e.OMEGA0, e.i0,  e.omega,
            e.OMEGAdot,      e.idot,         e.cuc,          e.cus, e.crc,          e.crs,    e.cic, e.cis,
            e.toe,           double(e.IODE), double(e.week), e.toc, e.af0,          e.af1,    e.af2, e.tgd,
            double(e.health)};
        std::copy(std::begin(row), std::end(row), out + 25 * rows++);
    }
    return rows;
}

_gnss_ephemeris NAVReader::ephem2db(double /*unused*/, double t) const {
    _gnss_ephemeris db;
    for (const gnss_ephemeris_t& e : m_ephemeris) {
        // t = 0 acts as "no time limit", not as the start of the week. A NaN toe is left out
        // either way, as NaN <= t is false.
        const bool take = t == 0 ? !std::isnan(e.toe) : e.toe <= t;
        if (take) db(e.PRN).push_back(e);
    }
    return db;
}

std::vector<int> unique(std::vector<gnss_ephemeris_t>& eph, char what) {
    std::unordered_set<int> set;
    for (const gnss_ephemeris_t& e : eph) set.insert(what == 's' ? e.sat : e.PRN);
    std::vector<int> out(set.begin(), set.end());
    // The set removes duplicates but has no defined order, so the ascending order comes from this
    // sort.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace rinex
