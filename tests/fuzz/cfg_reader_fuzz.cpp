// libFuzzer target of the configuration reader: the input is a configuration file, refused whole
// exactly when it passes the size or the line bound, holds a control character or holds no key but
// lines of wrong format (no separator, or no key before it). Every line of a loaded file with a key
// and a separator before its comment must leave its key in the map, with a value whose type agrees
// with its text; the input as a value and as an array text goes through every conversion.
#include <cctype>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

#include "app/cfg_reader.h"
#include "fuzz_input_file.h"

using corvane_fuzz::check;

namespace {

void checkValue(const CFGValue& v) {
    check(v.m_type >= CFG_STRING && v.m_type <= CFG_ARRAY);
    check(v.m_type != CFG_INT || v.integral());
    check(v.m_type != CFG_FLOATING || v.floating());
    check(v.m_type != CFG_BOOLEAN || v.boolean());
    check(v.m_type != CFG_ARRAY || v.array());
    try {
        v.toInt();
    } catch (const std::logic_error&) {
    }
    try {
        v.toIntArray();
        v.toLongArray();
        v.toFloatArray();
        v.toDoubleArray();
    } catch (const std::logic_error&) {
    }
    v.toBool();
    check(v.toLower().size() == v.m_text.size() && v.toUpper().size() == v.m_text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const corvane_fuzz::InputFile file(data, size);
    CFGReader reader;
    const bool loaded = reader.load(file.path(), false, '=', '#');

    // The file is refused exactly when it is larger than its bound, a line (without its LF or CR LF)
    // is longer than the line bound, a line holds a control character other than white space, or it
    // has lines of wrong format and not one key; a refused file leaves the map empty.
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream lines(text);
    std::string line;
    bool fits = size <= CFGReader::kMaxBytes;
    bool printable = true;
    bool anyKey = false;
    bool anyWrong = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        fits = fits && line.size() <= CFGReader::kMaxLine;
        for (char c : line) {
            const auto b = static_cast<unsigned char>(c);
            if ((b < 0x20 && !std::isspace(b)) || b == 0x7f) printable = false;
        }
        size_t begin = 0;
        while (begin < line.size() && std::isspace(static_cast<unsigned char>(line[begin]))) ++begin;
        if (begin == line.size() || line[begin] == '#') continue;
        const size_t sep = line.find('=', begin);
        const size_t end = line.find('#', begin);
        std::string key = sep == std::string::npos ? "" : line.substr(0, sep);
        removespace(key);
        if (sep == std::string::npos || (end != std::string::npos && end < sep) || key.empty())
            anyWrong = true;
        else
            anyKey = true;
    }
    check(loaded == (fits && printable && (anyKey || !anyWrong)));
    check(loaded || reader.size() == 0);
    lines.clear();
    lines.str(text);
    while (loaded && std::getline(lines, line)) {
        const size_t end = line.find('#');
        const size_t sep = line.find('=');
        if (sep == std::string::npos || (end != std::string::npos && end < sep)) continue;
        std::string key = line.substr(0, sep);
        removespace(key);
        if (key.empty()) continue;  // no key before the separator: a line of wrong format
        check(reader.key(key));
        const CFGValue& v = reader.value(key);
        check(v.m_text.find(';') == std::string::npos);
        checkValue(v);
    }
    check(reader.value("\x01no such key").m_type == CFG_NONE);

    checkValue(CFGValue(text));
    checkValue(CFGValue::fromArrayString(text));
    return 0;
}
