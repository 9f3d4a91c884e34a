// Line and number reading shared by the data-file readers.
#include "gnss/reader_text.h"

#include <charconv>
#include <cmath>
#include <iostream>
#include <sstream>
#include <type_traits>

namespace rinex::textfile {

namespace {

// A carriage return does not count as blank, so one left inside the text makes a number malformed;
// nextLine has already dropped the CR of a CRLF end.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

std::string quoted(std::string_view s) {
    std::string q = "\"";
    q.append(s);
    q += '"';
    return q;
}

// The strict conversion of text to T; kind names T in the messages ("number", "integer").
template <typename T>
T toNumber(std::string_view text, const char* kind) {
    // s stays as the trimmed text for the messages, while digits loses one leading plus, which
    // std::from_chars does not accept.
    const std::string_view s = trim(text);
    std::string_view digits = s;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    T v = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    const auto malformed = [&] {
        return std::invalid_argument(std::string("malformed ") + kind + " " + quoted(s));
    };
    // Catches what the removed plus would hide: "+" alone leaves nothing, and "+-5" leaves "-5",
    // which would otherwise convert to -5.
    if (s.empty() || (digits.size() != s.size() && (digits.empty() || digits.front() == '-')))
        throw malformed();
    // Tested before the general failure below, so that a well-formed but too large value such as
    // "99999999999" for an int is told apart from malformed text.
    if (ec == std::errc::result_out_of_range) {
        throw std::out_of_range(std::string(kind) + " out of range " + quoted(s));
    }
    // For floating types std::from_chars also reads "inf" and "nan", which are refused here as
    // malformed.
    bool finite = true;
    if constexpr (std::is_floating_point_v<T>) finite = std::isfinite(v);
    // The conversion must use up the whole text: "1.5" as an integer stops at the point, and
    // "1.0D+05" as a double stops at the D, so both are malformed.
    if (ec != std::errc() || ptr != digits.data() + digits.size() || !finite) throw malformed();
    return v;
}

}  // namespace

bool openForReading(platform::InputFile& file, const std::string& path, std::string_view notFound) {
    const platform::ReadOpen opened = file.open(path);
    if (opened == platform::ReadOpen::ok) return true;
    std::ostringstream os;
    os << notFound << path;
    // A device, pipe or folder is no data file: /dev/zero, for one, would never end a line.
    if (opened == platform::ReadOpen::folder || opened == platform::ReadOpen::notRegular)
        os << ": not a regular file";
    os << '\n';
    std::cout << os.str();
    return false;
}

LineRead nextLine(std::istream& in, std::string& line, std::size_t limit) {
    line.clear();
    // After a last line without LF the stream already has its eofbit set, so the following call
    // ends here.
    if (!in.good()) return LineRead::end;
    // Character by character, so that a line without end never holds more than the limit (and one
    // CR) in memory.
    std::streambuf* buf = in.rdbuf();
    bool any = false;
    try {
        for (;;) {
            const int c = buf->sbumpc();
            if (c == std::char_traits<char>::eof()) {
                // A last line without LF sets eofbit alone and is still returned as ok; failbit is
                // added only when no character was left.
                in.setstate(any ? std::ios::eofbit : std::ios::eofbit | std::ios::failbit);
                if (!any) return LineRead::end;
                break;
            }
            any = true;
            if (c == '\n') break;
            // Tested before the append, so line may reach limit + 1 characters, leaving room for a
            // CR. With a limit of 80, 80 characters plus CR LF pass, while an 82nd character
            // before the LF stops the reading.
            if (line.size() > limit) {
                in.setstate(std::ios::failbit);
                return LineRead::tooLong;
            }
            line.push_back(static_cast<char>(c));
        }
    } catch (...) {
        // A read error of the file: the stream goes bad, as std::getline leaves it.
        line.clear();
        in.setstate(std::ios::badbit);
        return LineRead::end;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Catches the line of exactly limit + 1 characters whose last one was not a CR.
    if (line.size() > limit) {
        in.setstate(std::ios::failbit);
        return LineRead::tooLong;
    }
    return LineRead::ok;
}

// Returns a view into line, valid only as long as its characters are. Columns 61 to 80 of a
// 70-character line give the 10 characters present; a last below first means up to the end of the
// line.
std::string_view columns(std::string_view line, std::size_t first, std::size_t last) {
    if (first < 1 || first > line.size()) return {};
    const std::size_t count =
        last == std::string_view::npos || last < first ? std::string_view::npos : last - first + 1;
    return line.substr(first - 1, count);
}

std::string_view label(std::string_view line) { return columns(line, 61); }

bool contains(std::string_view s, std::string_view what) { return s.find(what) != std::string_view::npos; }

// The words are views into text, which must outlive them. Runs of separators, also at either end,
// give no empty words: " a  b " gives "a" and "b".
std::vector<std::string_view> words(std::string_view text, std::string_view separators) {
    const auto separator = [&](char c) { return separators.find(c) != std::string_view::npos; };
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && separator(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !separator(text[i])) ++i;
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

double toDouble(std::string_view text) { return toNumber<double>(text, "number"); }

int toInt(std::string_view text) { return toNumber<int>(text, "integer"); }

int truncToInt(double value) {
    const double t = std::trunc(value);
    // Written as a negated range test so that NaN, which fails every comparison, is refused too;
    // the cast below is undefined outside the int range. Truncation comes first, so 2147483647.9
    // is accepted as 2147483647.
    if (!(t >= -2147483648.0 && t <= 2147483647.0)) {
        std::ostringstream os;
        // With the default six digits, 2147483648 would appear as 2.14748e+09 and hide how far the
        // value is off.
        os.precision(17);
        os << "value " << value << " out of integer range";
        throw std::out_of_range(os.str());
    }
    return static_cast<int>(t);
}

std::string where(const char* who, const std::string& path, long line, std::string_view what) {
    std::ostringstream os;
    os << who << ":: " << path << " line " << line << ": " << what;
    return os.str();
}

void warn(const char* who, const std::string& path, long line, std::string_view what) {
    std::cerr << where(who, path, line, what) + '\n';
}

}  // namespace rinex::textfile
