// The caster's source table: fetching it over one connection and reading its stream lines
// ("STR;...", 19 fields separated by ';') into records.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "correction/ntrip_client.h"

namespace {

constexpr int kMinLine = 22;  // shorter remainders (the closing ENDSOURCETABLE line) are not read
constexpr int kFields = 19;

void writeLine(std::FILE* stream, const std::string& text) {
    std::fputs(text.c_str(), stream);
    std::fflush(stream);
}

const char* findText(const char* begin, const char* end, const char* text) {
    const size_t n = std::strlen(text);
    for (const char* p = begin; p + n <= end; ++p) {
        if (std::memcmp(p, text, n) == 0) return p;
    }
    return nullptr;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The first non-blank byte of a field; false when there is none.
bool firstByte(const std::string& field, char& c) {
    for (const char b : field) {
        if (!blank(b)) {
            c = b;
            return true;
        }
    }
    return false;
}

bool readFloat(const std::string& field, float& out) {
    try {
        const double v = std::stod(field);
        if (!(std::fabs(v) <= FLT_MAX)) return false;  // also refuses NaN
        out = static_cast<float>(v);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool readInt(const std::string& field, int& out) {
    try {
        out = std::stoi(field);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Stores field number k (1 to 18) of a stream line in the record; an empty field, and a blank one of
// the one-byte kinds, leaves the record's value. False when a number field holds no number.
bool storeField(int k, const std::string& field, NanoNTRIP::_source_table_record& r) {
    if (field.empty()) return true;
    char c = 0;
    switch (k) {
        case 1:
            std::memcpy(r.type, field.data(), field.size() < 3 ? field.size() : 3);
            return true;
        case 2:
            r.mountpoint = field;
            return true;
        case 3:
            r.identifier = field;
            return true;
        case 4:
            r.format = field;
            return true;
        case 5:
            r.formatDetails = field;
            return true;
        case 6:
            if (firstByte(field, c)) r.carrier = c - '0';
            return true;
        case 7:
            r.navSystem = field;
            return true;
        case 8:
            r.network = field;
            return true;
        case 9:
            std::memcpy(r.country, field.data(), field.size() < 3 ? field.size() : 3);
            return true;
        case 10:
            return readFloat(field, r.latitude);
        case 11:
            return readFloat(field, r.longitude);
        case 12:
            if (firstByte(field, c)) r.nmea = c - '0';
            return true;
        case 13:
            if (firstByte(field, c)) r.solution = c - '0';
            return true;
        case 14:
            r.generator = field;
            return true;
        case 15:
            r.compression = field;
            return true;
        case 16:
            if (firstByte(field, c)) r.authentication = c;
            return true;
        case 17:
            if (firstByte(field, c)) r.fee = c;
            return true;
        case 18:
            return readInt(field, r.bitrate);
        default:
            return true;
    }
}

}  // namespace

bool NanoNTRIP::parseSourceRecord(const char* begin, const char* end, _source_table_record* record) {
    const char* p = findText(begin, end, "STR;");
    if (p == nullptr) return false;
    for (int k = 1; k < kFields; ++k) {
        const char* semicolon = static_cast<const char*>(std::memchr(p, ';', static_cast<size_t>(end - p)));
        const char* fieldEnd = semicolon != nullptr ? semicolon : end;
        if (!storeField(k, std::string(p, fieldEnd), *record)) return false;
        if (semicolon == nullptr) {
            writeLine(stdout, std::to_string(k + 1) + "\n");
            return false;
        }
        p = semicolon + 1;
    }
    // The last field keeps its ';'; the CR of a CR LF line end is not part of it.
    const char* miscEnd = end > p && end[-1] == '\r' ? end - 1 : end;
    record->misc.assign(p, miscEnd);
    writeLine(stdout, std::to_string(kFields + 1) + "\n");
    return true;
}

void NanoNTRIP::parseSourceTable(const char* text, int length) {
    m_sourceTable.clear();
    const char* end = text + (length > 0 ? length : 0);
    const char* line = findText(text, end, "STR;");
    if (line == nullptr) return;
    while (end - line >= kMinLine) {
        const char* lf = static_cast<const char*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
        const char* lineEnd = lf != nullptr ? lf : end;
        _source_table_record record;  // every line starts from an empty record
        if (parseSourceRecord(line, lineEnd, &record)) {
            m_sourceTable.push_back(record);
        } else {
            writeLine(stderr, "NanoNTRIP::parseSourceTable: source record parsing failed\n");
        }
        if (lf == nullptr) break;
        line = lf + 1;
    }
}

const std::vector<NanoNTRIP::_source_table_record>& NanoNTRIP::sourceTable() {
    if (m_running.load()) {
        writeLine(stderr, "NanoNTRIP::sourceTable: not while the client runs\n");
        return m_sourceTable;
    }
    const std::string mountpoint = m_param.mountpoint;
    m_param.mountpoint.clear();
    m_sourceTableText.clear();
    if (init() == NR_OK) {
        process();
        close();
    }
    m_param.mountpoint = mountpoint;
    if (!m_sourceTableText.empty()) {
        parseSourceTable(m_sourceTableText.data(), static_cast<int>(m_sourceTableText.size()));
    }
    return m_sourceTable;
}
