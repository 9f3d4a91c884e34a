// The configuration file reader: "key = value" lines into a map of values whose type (string,
// integer, floating, boolean, array of numbers) is told from their text, and the small string
// helpers it uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "gnss/antex.h"
#include "platform/files.h"

// Type codes of a configuration value.
enum CFGType {
    CFG_NONE = 0,      // the value of a key that is not there
    CFG_STRING = 1,    // any other text, the empty text too
    CFG_INT = 2,       // decimal integer
    CFG_FLOATING = 3,  // floating-point number (what strtod takes whole: exponents, hex, inf, nan)
    CFG_BOOLEAN = 4,   // yes, no, true or false in any case
    CFG_ARRAY = 5,     // blank-separated numbers
};

// One value: its text and the type detected from it when it was made.
class CFGValue {
  public:
    CFGValue() = default;  // the missing value: empty text, CFG_NONE
    explicit CFGValue(const std::string& text);

    bool integral() const;  // strtol (base 10) takes the whole text; true for the empty text
    bool floating() const;  // strtod takes the whole text; true for the empty text
    bool boolean() const;   // yes, no, true or false in any case
    bool toBool() const;    // yes or true in any case
    int toInt() const;      // std::stoi of the text (throws std::invalid_argument / std::out_of_range)
    std::string toLower() const;
    std::string toUpper() const;

    // The pieces std::getline yields on the text with this delimiter: empty pieces between and
    // before delimiters, none after a final one, none for an empty text.
    static std::vector<std::string> split(const std::string& text, char delimiter);

    // The text split at blanks holds at least one piece and every non-empty piece is a number.
    bool array() const;
    // The numbers of the text split at blanks, empty pieces skipped; std::stoi, stol, stof, stod
    // of each piece (throwing as those do).
    std::vector<int> toIntArray() const;
    std::vector<long> toLongArray() const;
    std::vector<float> toFloatArray() const;
    std::vector<double> toDoubleArray() const;

    // "[1.5,2,3] ..." or "1.5,2,3": the numbers between the brackets (or the whole text) with
    // the commas turned into blanks.
    static CFGValue fromArrayString(const std::string& text);

    std::string m_text;     // the value text as stored
    int m_type = CFG_NONE;  // CFGType code detected from m_text
};

// A configuration file read into a map. Load it once (or several files: the first definition
// of a key wins), then query it.
class CFGReader {
  public:
    CFGReader() = default;
    ~CFGReader();
    CFGReader(const CFGReader&) = delete;
    CFGReader& operator=(const CFGReader&) = delete;

    // Lines longer than this (in characters, without the line end) refuse the whole file.
    static constexpr std::size_t kMaxLine = 65536;
    // Files larger than this (in bytes) are refused before they are read.
    static constexpr std::uint64_t kMaxBytes = std::uint64_t{1} << 20;
    // Lines of one kind (wrong format, a key given again) named for one file; the rest are counted.
    static constexpr long kMaxNamed = 20;

    // Opens the file for reading; "CFG file not found : " and false when it cannot be opened or is a
    // folder. A path that is no regular file (a device, a pipe) and a file larger than kMaxBytes are
    // refused with one line, found so on the open descriptor without waiting and without reading.
    bool open(const std::string& name);
    // Stores the settings, opens and parses the file; true when the file was opened and read whole.
    bool load(const std::string& name, bool lowerCaseKeys, char separator, char comment);
    // Parses the open file into the map and closes it. A line longer than kMaxLine, a control
    // character other than white space (no text file), a file with lines of wrong format (no
    // separator, or no key before it) and no key at all, a read error or a lack of memory refuse the
    // whole file with one line on standard output: the map is then unchanged and the result false.
    // Otherwise the lines of wrong format and the keys given again (the first definition stays in
    // force) are said, kMaxNamed of each kind, then their count.
    bool load();

    size_t size() const { return m_values.size(); }  // number of keys held
    bool key(const std::string& key) const;          // the key (as given, not lower-cased) is there
    std::vector<std::string> keys() const;           // the keys held, in key order
    // The key's value, or an empty value of type CFG_NONE when the key is not there.
    const CFGValue& value(const std::string& key) const;
    // Every entry on standard output, in key order: key, text and type word in columns.
    void describe() const;

  private:
    struct Notes;
    void parseLine(const std::string& line, long number, std::map<std::string, CFGValue>& values,
                   Notes& notes) const;

    std::string m_filename;                    // the file last opened
    char m_comment = '#';                      // starts a comment anywhere in a line
    char m_separator = '=';                    // between key and value
    bool m_lowerCaseKeys = false;              // keys are stored lower-cased
    platform::InputFile m_stream;              // the open file
    std::map<std::string, CFGValue> m_values;  // the entries by key
};

// removespace (every white-space character out) is the one of the data-file readers.
// A copy of [first, last) with the first occurrence of the pattern replaced.
std::string replace(char* first, char* last, const std::string& pattern, const std::string& with);
// Replaces the first occurrence of the pattern; true when there was one.
bool replace(std::string& s, const std::string& pattern, const std::string& with);
// A copy of [first, last) without the first occurrence of the pattern and without white space.
std::string remove(char* first, char* last, const std::string& pattern);
// The same in place.
void remove(std::string& s, const std::string& pattern);
// Removes every occurrence of the character.
void remove(std::string& s, char c);
// The first character of s that is not white space.
char* trim(char* s);
