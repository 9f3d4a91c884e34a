// The configuration file reader: line parsing (comments, quotes, brackets, ';' removal, first
// definition wins), type detection of values, conversions, and the string helpers.
#include "app/cfg_reader.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <new>
#include <sstream>

#include "gnss/reader_text.h"
#include "numeric/assertion.h"
#include "platform/files.h"

namespace {

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string lowerCase(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool wholeLong(const std::string& s) {
    char* end = nullptr;
    std::strtol(s.c_str(), &end, 10);
    return *end == '\0';
}

bool wholeDouble(const std::string& s) {
    char* end = nullptr;
    std::strtod(s.c_str(), &end);
    return *end == '\0';
}

const char* typeWord(int type) {
    switch (type) {
        case CFG_INT:
            return "int";
        case CFG_FLOATING:
            return "floating";
        case CFG_BOOLEAN:
            return "boolean";
        case CFG_ARRAY:
            return "array";
        default:
            return "string";
    }
}

// The non-empty pieces of a text split at blanks, white space removed, each converted.
template <typename T, typename Convert>
std::vector<T> numbers(const std::string& text, Convert convert) {
    std::vector<T> out;
    for (std::string piece : CFGValue::split(text, ' ')) {
        removespace(piece);
        if (!piece.empty()) out.push_back(convert(piece));
    }
    return out;
}

}  // namespace

// ---- CFGValue ----

CFGValue::CFGValue(const std::string& text) : m_text(text), m_type(CFG_STRING) {
    if (m_text.empty()) return;
    if (boolean()) {
        m_type = CFG_BOOLEAN;
    } else if (integral()) {
        m_type = CFG_INT;
    } else if (floating()) {
        m_type = CFG_FLOATING;
    } else if (array()) {
        m_type = CFG_ARRAY;
    }
}

bool CFGValue::integral() const { return wholeLong(m_text); }

bool CFGValue::floating() const { return wholeDouble(m_text); }

bool CFGValue::boolean() const {
    const std::string t = toLower();
    return t == "yes" || t == "no" || t == "true" || t == "false";
}

bool CFGValue::toBool() const {
    const std::string t = toLower();
    return t == "yes" || t == "true";
}

int CFGValue::toInt() const { return std::stoi(m_text); }

std::string CFGValue::toLower() const { return lowerCase(m_text); }

std::string CFGValue::toUpper() const {
    std::string s = m_text;
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::vector<std::string> CFGValue::split(const std::string& text, char delimiter) {
    std::vector<std::string> pieces;
    std::istringstream in(text);
    std::string piece;
    while (std::getline(in, piece, delimiter)) pieces.push_back(piece);
    return pieces;
}

bool CFGValue::array() const {
    const std::vector<std::string> pieces = split(m_text, ' ');
    if (pieces.empty()) return false;
    for (std::string piece : pieces) {
        removespace(piece);
        if (piece.empty()) continue;
        if (!wholeLong(piece) && !wholeDouble(piece)) return false;
    }
    return true;
}

std::vector<int> CFGValue::toIntArray() const {
    return numbers<int>(m_text, [](const std::string& s) { return std::stoi(s); });
}

std::vector<long> CFGValue::toLongArray() const {
    return numbers<long>(m_text, [](const std::string& s) { return std::stol(s); });
}

std::vector<float> CFGValue::toFloatArray() const {
    return numbers<float>(m_text, [](const std::string& s) { return std::stof(s); });
}

std::vector<double> CFGValue::toDoubleArray() const {
    return numbers<double>(m_text, [](const std::string& s) { return std::stod(s); });
}

CFGValue CFGValue::fromArrayString(const std::string& text) {
    size_t start = 0;
    while (start < text.size() && isSpace(text[start])) ++start;
    std::string content;
    if (start < text.size() && text[start] == '[') {
        const size_t close = text.find(']', start + 1);
        content = text.substr(start + 1, close == std::string::npos ? std::string::npos : close - start - 1);
    } else {
        content = text.substr(start);
    }
    for (char& c : content) {
        if (c == ',') c = ' ';
    }
    return CFGValue(content);
}

// ---- CFGReader ----

CFGReader::~CFGReader() {
    if (m_stream.is_open()) m_stream.close();
}

bool CFGReader::open(const std::string& name) {
    m_filename = name;
    // Opened first, then checked on the descriptor: a device or pipe (/dev/zero, a FIFO) is no
    // configuration file and is never waited for; a folder cannot be read and counts as not found.
    switch (m_stream.open(name, kMaxBytes)) {
        case platform::ReadOpen::ok:
            return true;
        case platform::ReadOpen::missing:
        case platform::ReadOpen::folder:
            std::cout << ("CFG file not found : " + name + "\n") << std::flush;
            return false;
        case platform::ReadOpen::notRegular:
            std::cout << ("CFG file refused : " + name + ": not a regular file\n") << std::flush;
            return false;
        case platform::ReadOpen::tooLarge:
            std::cout << ("CFG file refused : " + name + ": " + std::to_string(m_stream.fileSize()) +
                          " bytes, more than the " + std::to_string(kMaxBytes) +
                          " a configuration file may hold\n")
                      << std::flush;
            return false;
    }
    return false;
}

bool CFGReader::load(const std::string& name, bool lowerCaseKeys, char separator, char comment) {
    m_lowerCaseKeys = lowerCaseKeys;
    m_separator = separator;
    m_comment = comment;
    if (!open(name)) return false;
    return load();
}

// What the parse of one file has to say: the lines of wrong format and the keys given again, the
// first kMaxNamed of each kind named, the others counted.
struct CFGReader::Notes {
    std::string text;      // the lines named, each with its line end
    long wrongFormat = 0;  // lines without a separator
    long firstWrong = 0;   // number of the first of them
    long givenAgain = 0;   // lines of a key already defined

    void add(long& count, const std::string& line) {
        if (++count <= kMaxNamed) text += line + "\n";
    }
    std::string all() const {
        std::string out = text;
        if (wrongFormat > kMaxNamed)
            out += "CFG file: " + std::to_string(wrongFormat - kMaxNamed) +
                   " more lines of wrong format skipped\n";
        if (givenAgain > kMaxNamed)
            out += "CFG file: " + std::to_string(givenAgain - kMaxNamed) +
                   " more keys given again (not taken)\n";
        return out;
    }
};

namespace {

// The first byte of a line that no text file holds (a control character other than white space,
// NUL included); 0 when there is none. Bytes from 0x80 on (UTF-8) are text.
int controlByte(const std::string& line) {
    for (char c : line) {
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && !isSpace(c)) || b == 0x7f) return b == 0 ? 0x100 : b;
    }
    return 0;
}

std::string hexByte(int b) {
    const char digits[] = "0123456789abcdef";
    b &= 0xff;
    return std::string("0x") + digits[b >> 4] + digits[b & 15];
}

}  // namespace

bool CFGReader::load() {
    GNSS_ASSERT(m_stream.good(), "m_stream.good()");
    // The file's entries are gathered apart and taken over only when the whole file was read.
    std::map<std::string, CFGValue> values;
    Notes notes;
    std::string line;
    std::string refused;
    long number = 0;
    try {
        for (;;) {
            const rinex::textfile::LineRead r = rinex::textfile::nextLine(m_stream, line, kMaxLine);
            if (r == rinex::textfile::LineRead::end) break;
            ++number;
            if (r == rinex::textfile::LineRead::tooLong) {
                refused = "line " + std::to_string(number) + " longer than " + std::to_string(kMaxLine) +
                          " characters";
                break;
            }
            if (const int b = controlByte(line)) {
                refused =
                    "line " + std::to_string(number) + " holds the byte " + hexByte(b) + ": not a text file";
                break;
            }
            parseLine(line, number, values, notes);
        }
        if (refused.empty() && m_stream.bad()) {
            refused = m_stream.beyondBound() ? "more than " + std::to_string(kMaxBytes) +
                                                   " bytes after line " + std::to_string(number)
                                             : "read error after line " + std::to_string(number);
        }
        // Lines of wrong format and not one key: whatever the file is, it is no configuration.
        if (refused.empty() && values.empty() && notes.wrongFormat > 0)
            refused = "no key " + std::string(1, m_separator) + " value line in it (line " +
                      std::to_string(notes.firstWrong) + " is of wrong format)";
    } catch (const std::bad_alloc&) {
        refused = "out of memory at line " + std::to_string(number);
    }
    m_stream.close();
    if (!refused.empty()) {
        std::cout << ("CFG file refused : " + m_filename + ": " + refused + "\n") << std::flush;
        return false;
    }
    const std::string said = notes.all();
    if (!said.empty()) std::cout << said << std::flush;
    m_values.insert(values.begin(), values.end());  // a key already there keeps its first value
    return true;
}

void CFGReader::parseLine(const std::string& line, long number, std::map<std::string, CFGValue>& values,
                          Notes& notes) const {
    size_t begin = 0;
    while (begin < line.size() && isSpace(line[begin])) ++begin;
    if (begin == line.size() || line[begin] == m_comment) return;

    // A comment character ends the line wherever it stands, inside quotes too.
    size_t end = line.find(m_comment, begin);
    if (end == std::string::npos) end = line.size();
    // A line without a separator, or with nothing before it ("=", "== x"), holds no key.
    const size_t sep = line.find(m_separator, begin);
    std::string key = sep == std::string::npos || sep >= end ? "" : line.substr(begin, sep - begin);
    removespace(key);
    if (key.empty()) {
        if (notes.wrongFormat == 0) notes.firstWrong = number;
        notes.add(notes.wrongFormat, line + " : error wrong format ==> skipped");
        return;
    }
    if (m_lowerCaseKeys) key = lowerCase(key);

    size_t v = sep + 1;
    while (v < end && isSpace(line[v])) ++v;
    std::string value;
    if (v < end && (line[v] == '"' || line[v] == '\'')) {
        const size_t close = line.find(line[v], v + 1);
        value = line.substr(v + 1, (close == std::string::npos || close > end ? end : close) - v - 1);
    } else if (v < end && line[v] == '[') {
        const size_t close = line.find(']', v + 1);
        value = line.substr(v + 1, (close == std::string::npos || close > end ? end : close) - v - 1);
        for (char& c : value) {
            if (c == ',') c = ' ';
        }
    } else {
        value = line.substr(v, end - v);
        removespace(value);
    }
    remove(value, ';');

    // The first definition of a key wins (in this file or an earlier one); a later one is said.
    const auto earlier = m_values.find(key);
    const auto here = values.find(key);
    if (earlier != m_values.end() || here != values.end()) {
        const CFGValue& inForce = earlier != m_values.end() ? earlier->second : here->second;
        notes.add(notes.givenAgain, "CFG file: " + key + " given again on line " + std::to_string(number) +
                                        " (" + value + " not taken): " + key + " = " + inForce.m_text +
                                        " in force");
        return;
    }
    values.emplace(key, CFGValue(value));
}

bool CFGReader::key(const std::string& key) const { return m_values.count(key) != 0; }

std::vector<std::string> CFGReader::keys() const {
    std::vector<std::string> out;
    out.reserve(m_values.size());
    for (const auto& entry : m_values) out.push_back(entry.first);
    return out;
}

const CFGValue& CFGReader::value(const std::string& key) const {
    static const CFGValue none;
    const auto it = m_values.find(key);
    return it == m_values.end() ? none : it->second;
}

void CFGReader::describe() const {
    std::ostringstream out;
    out << std::left;
    for (const auto& [key, value] : m_values) {
        out << std::setw(30) << key << " : " << std::setw(20) << value.m_text << std::setw(10) << "     [ "
            << typeWord(value.m_type) << "]" << '\n';
    }
    std::cout << out.str() << std::flush;
}

// ---- string helpers ----

std::string replace(char* first, char* last, const std::string& pattern, const std::string& with) {
    std::string s(first, last);
    replace(s, pattern, with);
    return s;
}

bool replace(std::string& s, const std::string& pattern, const std::string& with) {
    const size_t at = s.find(pattern);
    if (at == std::string::npos) return false;
    s.replace(at, pattern.size(), with);
    return true;
}

std::string remove(char* first, char* last, const std::string& pattern) {
    std::string s = replace(first, last, pattern, " ");
    removespace(s);
    return s;
}

void remove(std::string& s, const std::string& pattern) {
    replace(s, pattern, " ");
    removespace(s);
}

void remove(std::string& s, char c) {
    std::string out;
    out.reserve(s.size());
    for (char k : s) {
        if (k != c) out += k;
    }
    s = out;
}

char* trim(char* s) {
    while (*s != '\0' && isSpace(*s)) ++s;
    return s;
}
