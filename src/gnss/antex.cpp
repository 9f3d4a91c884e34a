// ANTEX antenna calibration reader: header, antenna blocks, lookup by name and date, GPS satellite table.
#include "gnss/antex.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <sstream>
#include <string_view>
#include <utility>

#include "gnss/reader_text.h"

namespace {

constexpr const char* kWho = "ANTEXReader::load";
constexpr std::size_t kHeaderLineLimit = 127;
constexpr std::size_t kBodyLineLimit = 511;

using rinex::textfile::contains;

constexpr std::size_t kTableSize = static_cast<std::size_t>(kApcvAzimuths) * kApcvZeniths;
// Years a validity date may give; the calendar conversion is exact well beyond them.
constexpr int kFirstYear = 1900;
constexpr int kLastYear = 2500;

// Fresh record under construction: zero-filled, open-ended.
template <typename Record>
void resetRecord(Record& rec) {
    // readMType moves rec into the list and then reuses it, so assigning a fresh record also gives
    // it empty tables again. NaN stands for open-ended because find skips the end test on NaN,
    // while a zero would make the record expire at MJD 0.
    rec = Record{};
    rec.validUntil = std::numeric_limits<double>::quiet_NaN();
}

template <typename Record>
void setName(Record& rec, const std::string& name) {
    const std::size_t n = std::min(name.size(), sizeof(rec.name) - 1);
    std::memset(rec.name, 0, sizeof(rec.name));
    std::memcpy(rec.name, name.data(), n);
}

// Antenna type and radome with the first NONE replaced by a blank and all blanks removed.
std::string normalisedType(std::string_view text) {
    // readMType and find both pass antenna names through here, so a block's name and a query
    // compare equal: "TRM59800.00     NONE" becomes "TRM59800.00" on either side.
    std::string s(text);
    const std::size_t none = s.find("NONE");
    if (none != std::string::npos) s.replace(none, 4, " ");
    removespace(s);
    return s;
}

// The blank-separated words of text (only ' ' separates).
std::vector<std::string_view> words(std::string_view text) { return rinex::textfile::words(text, " "); }

// Calendar date and time at the start of a VALID FROM / VALID UNTIL line, as MJD.
double validityDate(std::string_view line) {
    const std::vector<std::string_view> w = words(rinex::textfile::columns(line, 1, 60));
    if (w.size() < 6) throw std::invalid_argument("date needs year, month, day, hour, minute and seconds");
    int v[5];
    for (int i = 0; i < 5; ++i) v[i] = rinex::textfile::toInt(w[i]);
    const double second = rinex::textfile::toDouble(w[5]);
    // Hour 24, minute 60 and second 61 pass, since cal2mjd just adds them as fractions of a day:
    // 24:00 gives the MJD of the next midnight. The negated test on the seconds also turns NaN
    // away.
    if (v[0] < kFirstYear || v[0] > kLastYear || v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31 || v[3] < 0 ||
        v[3] > 24 || v[4] < 0 || v[4] > 60 || !(second >= 0.0 && second <= 61.0)) {
        throw std::out_of_range("date outside the years 1900 to 2500 or not a calendar date");
    }
    return cal2mjd(v[0], v[1], v[2], v[3], v[4], second);
}

// Frequency number of a START OF FREQUENCY line ("G01" -> 1), or keep when the letter differs.
int frequencyNumber(std::string_view line, char letter, int keep) {
    // Blanks are skipped before and after the letter, so "G01" and " G 1" both give 1. With
    // another letter the caller's current number comes back: in a GPS block, "R01" after an END OF
    // FREQUENCY returns 0 and that frequency is skipped.
    std::size_t i = 0;
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i >= line.size() || line[i] != letter) return keep;
    ++i;
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    std::size_t j = i;
    if (j < line.size() && (line[j] == '+' || line[j] == '-')) ++j;
    const std::size_t digits = j;
    while (j < line.size() && std::isdigit(static_cast<unsigned char>(line[j]))) ++j;
    if (j == digits || j - digits > 6) return keep;
    return std::stoi(std::string(line.substr(i, j - i)));
}

// Copies a kept table into an apcv_t grid (all zero when the table was never allocated).
void copyTable(const std::vector<double>& from, double (*to)[kApcvZeniths]) {
    if (from.empty()) {
        std::memset(to, 0, kTableSize * sizeof(double));
    } else {
        std::memcpy(to, from.data(), kTableSize * sizeof(double));
    }
}

}  // namespace

namespace rinex {

void ANTEXReader::copyCalibration(const Calibration& from, bool satellite, apcv_t& out) {
    // For a receiver, i = 0, 1, 2 reads k = 2, 0, 1, that is up, north, east; a satellite keeps
    // its stored order.
    for (int i = 0; i < 3; ++i) {
        // Receiver antennas: stored north, east, up -> up, north, east.
        const int k = satellite ? i : (i + 2) % 3;
        out.apc1[i] = from.apc1[k];
        out.apc2[i] = from.apc2[k];
    }
    copyTable(from.apv1, out.apv1);
    copyTable(from.apv2, out.apv2);
}

ANTEXReader::~ANTEXReader() {
    m_apcv.clear();
    if (m_file.is_open()) m_file.close();
}

bool ANTEXReader::open(const std::string& path) {
    m_filename = path;
    if (!textfile::openForReading(m_file, path, "ANTEX file not found : ")) return false;
    m_line = 0;
    return true;
}

void ANTEXReader::load() {
    if (m_file.fail() || !m_file.is_open()) return;
    std::memset(m_version, 0, sizeof(m_version));
    m_system = 0;
    m_apcv.clear();
    // The order matters: parseHeader normally leaves the stream just behind END OF HEADER and
    // readMType reads on from there. The system character taken from the header lasts only until
    // the 'M' set below.
    parseHeader();
    m_system = 'M';
    readMType();
}

void ANTEXReader::parseHeader() {
    std::string line;
    bool ended = false;
    while (!ended && m_file.good()) {
        const textfile::LineRead r = textfile::nextLine(m_file, line, kHeaderLineLimit);
        if (r == textfile::LineRead::end) break;
        ++m_line;
        if (r == textfile::LineRead::tooLong) {
            textfile::warn(kWho, m_filename, m_line, "header line longer than 127 characters");
            return;
        }
        if (contains(line, "END OF HEADER")) ended = true;
        if (contains(line, "SYST")) {
            // First word (at most 7 characters kept) and the next non-blank character.
            const std::vector<std::string_view> w = words(line);
            if (!w.empty()) {
                std::memset(m_version, 0, sizeof(m_version));
                // The word is a view into the line without a NUL of its own, so at most 7 bytes go
                // into the zeroed buffer. "1.4  M" gives version 1.4 and system 'M'.
                std::memcpy(m_version, w[0].data(), std::min(w[0].size(), sizeof(m_version) - 1));
                if (w.size() > 1) m_system = w[1][0];
            }
        }
    }
    if (!ended) textfile::warn(kWho, m_filename, m_line, "no END OF HEADER");
}

// Walks the body line by line with three pieces of state: rec, the block being built; freq, the
// frequency being read; and count, the blocks begun. A record enters the list when the next START
// OF ANTENNA arrives, not at END OF ANTENNA, and the last one after the loop. If a number fails to
// parse, the exception leaves before the current block is stored.
void ANTEXReader::readMType() {
    Calibration rec;
    resetRecord(rec);
    long count = 0;     // antenna blocks started
    long appended = 0;  // records appended to the list by this call
    long tables = 0;    // variation tables allocated by this call
    // The table of the current frequency, allocated (all zero) on first use; nullptr when one more table
    // would pass the file's bound.
    const auto table = [&](std::vector<double>& t) -> double* {
        // An empty vector means not yet allocated, so a second row of the same frequency reuses
        // the table. One table takes 1387 x 8 = 11096 bytes, which the bound of 10000 holds to
        // about 111 MB.
        if (t.empty()) {
            if (tables >= kMaxTables) return nullptr;
            ++tables;
            t.assign(kTableSize, 0.0);
        }
        return t.data();
    };
    int freq = 0;  // 1 (L1), 2 (L2), else the frequency block is skipped
    bool inBlock = false;
    std::string line;
    while (m_file.good()) {
        const textfile::LineRead r = textfile::nextLine(m_file, line, kBodyLineLimit);
        if (r == textfile::LineRead::end) break;
        ++m_line;
        if (r == textfile::LineRead::tooLong) {
            textfile::warn(kWho, m_filename, m_line, "line longer than 511 characters, reading stopped");
            break;
        }
        if (line.empty()) break;
        const std::string_view lab = textfile::label(line);
        if (contains(lab, "START OF ANTENNA")) {
            if (count >= kMaxBlocks) {
                textfile::warn(kWho, m_filename, m_line, "more than 100000 antenna blocks, reading stopped");
                inBlock = false;
                break;
            }
            if (count != 0) {
                m_apcv.push_back(std::move(rec));
                ++appended;
            }
            ++count;
            resetRecord(rec);
            freq = 0;
            inBlock = true;
            continue;
        }
        if (contains(lab, "TYPE / SERIAL NO")) {
            // Index 20 is column 21, the system letter; the number follows in columns 22 to 40. A
            // "BLOCK IIA" line with G01 there becomes GPS01, the form resolveGPS asks for, and a
            // GLONASS one with R05 becomes GLO05. Other satellites fall through to the type text.
            const char c = line.size() > 20 ? line[20] : '\0';
            const std::string_view svn = textfile::columns(line, 22, 40);
            if (c == 'G' && contains(line, "BLOCK")) {
                setName(rec, "GPS" + removespace(svn.data(), svn.data() + svn.size()));
            } else if (c == 'R' && contains(line, "GLONASS")) {
                setName(rec, "GLO" + removespace(svn.data(), svn.data() + svn.size()));
            } else {
                setName(rec, normalisedType(textfile::columns(line, 1, 20)));
            }
            continue;
        }
        if (count == 0) continue;
        if (contains(lab, "END OF ANTENNA")) inBlock = false;
        bool tooMany = false;
        // A return inside the lambda leaves the lambda alone, so tooMany carries the stop out to
        // the reading loop.
        textfile::atLine(kWho, m_filename, m_line, [&] {
            if (contains(lab, "VALID FROM")) {
                rec.validFrom = validityDate(line);
            } else if (contains(lab, "VALID UNTIL")) {
                rec.validUntil = validityDate(line);
            } else if (contains(lab, "START OF FREQUENCY")) {
                freq = frequencyNumber(line, std::strstr(rec.name, "GLO") ? 'R' : 'G', freq);
            } else if (contains(lab, "END OF FREQUENCY")) {
                freq = 0;
            } else if (freq == 1 || freq == 2) {
                double* apc = freq == 1 ? rec.apc1 : rec.apc2;
                std::vector<double>& apv = freq == 1 ? rec.apv1 : rec.apv2;
                if (contains(lab, "NORTH / EAST / UP")) {
                    const std::vector<std::string_view> w = words(textfile::columns(line, 1, 60));
                    if (w.size() < 3) throw std::invalid_argument("offset needs north, east and up");
                    for (int i = 0; i < 3; ++i) apc[i] = textfile::toDouble(w[i]) * 0.001;
                } else if (contains(line, "NOAZI")) {
                    // The row is parsed into a local array first, so a bad row throws before a
                    // table is allocated. It then fills the 73 azimuths alike; azimuth rows that
                    // follow overwrite their own row.
                    double noazi[kApcvZeniths];
                    readLine(line.c_str(), noazi);
                    double* grid = table(apv);
                    if (grid == nullptr) {
                        tooMany = true;
                        return;
                    }
                    for (int r2 = 0; r2 < kApcvAzimuths; ++r2) {
                        std::memcpy(grid + r2 * kApcvZeniths, noazi, sizeof(noazi));
                    }
                } else {
                    const std::vector<std::string_view> w = words(line);
                    if (w.empty()) throw std::invalid_argument("empty grid row");
                    // Rounds the azimuth to the nearest 5 degree row: 360 gives 72, the last row.
                    // The range test is made on the double, so a NaN or huge azimuth drops the
                    // line before the cast to int.
                    const double row = std::floor(textfile::toDouble(w[0]) / 5.0 + 0.5);
                    if (row >= 0 && row < kApcvAzimuths) {
                        double values[kApcvZeniths];
                        readLine(line.c_str(), values);
                        double* grid = table(apv);
                        if (grid == nullptr) {
                            tooMany = true;
                            return;
                        }
                        std::memcpy(grid + static_cast<int>(row) * kApcvZeniths, values, sizeof(values));
                    }
                }
            }
        });
        if (tooMany) {
            textfile::warn(kWho, m_filename, m_line, "more than 10000 calibration tables, reading stopped");
            inBlock = false;
            break;
        }
    }
    if (inBlock) textfile::warn(kWho, m_filename, m_line, "file ends inside an antenna block");
    // With 3 blocks started the loop has stored 2, so the third is added here; with no block both
    // counts are 0 and nothing is added.
    if (appended != count) m_apcv.push_back(std::move(rec));
}

int ANTEXReader::readLine(const char* line, double* row) {
    const std::vector<std::string_view> w = words(line);
    int n = 0;
    // Starts at word 1 because word 0 is NOAZI or the azimuth. Values past the nineteenth are
    // ignored; a satellite row of 15 values has columns 15 to 18 filled with the one in column 14.
    for (std::size_t i = 1; i < w.size() && n < kApcvZeniths; ++i)
        row[n++] = textfile::toDouble(w[i]) * 0.001;
    if (n == 0) throw std::invalid_argument("grid row without values");
    for (int c = n; c < kApcvZeniths; ++c) row[c] = row[n - 1];
    return n;
}

bool ANTEXReader::find(const std::string& name, double mjd, const std::string& /*unused*/,
                       apcv_t& out) const {
    const std::string query = normalisedType(name);
    out = apcv_t{};
    const auto scan = [&](std::string_view key, bool satellite) {
        if (key.empty()) return false;  // a block without TYPE / SERIAL NO answers no query
        for (const Calibration& rec : m_apcv) {
            // Both ends of the window count as valid. The negated comparison makes a NaN date
            // match nothing, and the first match in file order wins.
            if (!(mjd >= rec.validFrom)) continue;
            if (!std::isnan(rec.validUntil) && !(mjd <= rec.validUntil)) continue;
            if (key != std::string_view(rec.name, strnlen(rec.name, sizeof(rec.name)))) continue;
            copyCalibration(rec, satellite, out);
            return true;
        }
        return false;
    };
    // A five-character name such as GPS07 keeps its stored x, y, z order; the fallback below
    // treats a match as a receiver antenna.
    const bool satellite = query.size() == 5 && (contains(query, "GPS") || contains(query, "GLO"));
    if (scan(query, satellite)) return true;
    // The antenna type alone: the query less its radome code.
    const std::string type = query.size() < 4 ? query : query.substr(0, query.size() - 4);
    // TRM59800.00SCIS falls back to TRM59800.00. A query of exactly four characters leaves an
    // empty key, which scan refuses.
    return scan(type, false);
}

std::vector<apcv_t> ANTEXReader::resolveGPS(double mjd, int first, int last) const {
    if (first <= 0) first = 1;
    if (last < 1 || last > 32) last = 32;
    if (last < first) return {};
    std::vector<apcv_t> table(static_cast<std::size_t>(last - first + 1));
    std::ostringstream missing;
    bool anyMissing = false;
    for (int prn = first; prn <= last; ++prn) {
        char name[16];
        std::snprintf(name, sizeof(name), "GPS%02u", static_cast<unsigned>(prn));
        if (!find(name, mjd, "", table[static_cast<std::size_t>(prn - first)])) {
            missing << ' ' << prn;
            anyMissing = true;
        }
    }
    if (anyMissing) {
        std::ostringstream os;
        os.precision(12);
        os << "ANTEXReader::resolveGPS:: no calibration valid at mjd=" << mjd << " for GPS PRN"
           << missing.str() << '\n';
        std::cout << os.str();
    }
    return table;
}

}  // namespace rinex

void removespace(std::string& s) {
    s.erase(std::remove_if(s.begin(), s.end(),
                           [](char c) { return std::isspace(static_cast<unsigned char>(c)); }),
            s.end());
}

std::string removespace(const char* begin, const char* end) {
    std::string s;
    for (const char* p = begin; p != end; ++p) {
        if (!std::isspace(static_cast<unsigned char>(*p))) s += *p;
    }
    return s;
}

double cal2mjd(int year, int month, int day, int hour, int minute, double second) {
    double y = year;
    double m = month;
    // January and February count as months 13 and 14 of the year before, which puts the leap day
    // at the end of the counted year. For 2000-01-01, y = 1999 and m = 13: 729635 - 679004 + 4 -
    // 19 + 499 + 428 + 1 = 51544.
    if (month <= 2) {
        y = static_cast<double>(year) - 1.0;  // in double: year may be INT_MIN
        m = static_cast<double>(month) + 12.0;
    }
    return 365.0 * y - 679004.0 + std::floor(y / 400.0) - std::floor(y / 100.0) + std::floor(0.25 * y) +
           std::floor(30.6001 * (m + 1.0)) + day + hour / 24.0 + minute / 1440.0 + second / 86400.0;
}
