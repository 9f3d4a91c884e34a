// Line and number reading shared by the data-file readers.
#include "gnss/reader_text.h"

#include <charconv>
#include <cmath>
#include <sstream>

namespace rinex::textfile {

namespace {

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

}  // namespace

LineRead nextLine(std::istream& in, std::string& line, std::size_t limit) {
    line.clear();
    if (!in.good()) return LineRead::end;
    if (!std::getline(in, line)) return LineRead::end;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > limit) {
        in.setstate(std::ios::failbit);
        return LineRead::tooLong;
    }
    return LineRead::ok;
}

std::string_view columns(std::string_view line, std::size_t first, std::size_t last) {
    if (first < 1 || first > line.size()) return {};
    const std::size_t count =
        last == std::string_view::npos || last < first ? std::string_view::npos : last - first + 1;
    return line.substr(first - 1, count);
}

std::string_view label(std::string_view line) { return columns(line, 61); }

double toDouble(std::string_view text) {
    const std::string_view s = trim(text);
    std::string_view digits = s;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    double v = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (s.empty() || (digits.size() != s.size() && (digits.empty() || digits.front() == '-'))) {
        throw std::invalid_argument("malformed number " + quoted(s));
    }
    if (ec == std::errc::result_out_of_range) throw std::out_of_range("number out of range " + quoted(s));
    if (ec != std::errc() || ptr != digits.data() + digits.size() || !std::isfinite(v)) {
        throw std::invalid_argument("malformed number " + quoted(s));
    }
    return v;
}

int toInt(std::string_view text) {
    const std::string_view s = trim(text);
    std::string_view digits = s;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    int v = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (s.empty() || (digits.size() != s.size() && (digits.empty() || digits.front() == '-'))) {
        throw std::invalid_argument("malformed integer " + quoted(s));
    }
    if (ec == std::errc::result_out_of_range) throw std::out_of_range("integer out of range " + quoted(s));
    if (ec != std::errc() || ptr != digits.data() + digits.size()) {
        throw std::invalid_argument("malformed integer " + quoted(s));
    }
    return v;
}

int truncToInt(double value) {
    const double t = std::trunc(value);
    if (!(t >= -2147483648.0 && t <= 2147483647.0)) {
        std::ostringstream os;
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

}  // namespace rinex::textfile
