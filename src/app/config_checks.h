// What the service reads from its configuration file, key by key, and the lines that say what in a
// loaded file is wrong or overrides the command line: a key that nothing reads, a boolean text that
// is none of yes/no/true/false, a key whose option was also given.
#pragma once

#include <ostream>
#include <string>
#include <vector>

class CFGReader;
class CFGValue;

// How the service reads a key's text.
enum class ConfigKind {
    text,      // taken as it is
    count,     // whole non-negative decimal number up to a limit
    port,      // whole decimal number 1..65535
    boolean,   // yes or true (any case) is true; no or false is false; any other text is false too
    letter,    // the first character, one of a set (any case)
    gridList,  // grid ids 1..32, "[18,19,23,24]"
    choice,    // one of a list of words (any case)
};

struct ConfigKey {
    const char* name;     // the key as written in the file
    const char* option;   // the command-line option the key replaces, or "" when none
    ConfigKind kind;      // how its text is read
    long limit;           // count: the largest value
    const char* allowed;  // letter: the letters; choice: the words, blank-separated
};

// Every key the service reads, in the order main applies them, then the converter's own keys.
const std::vector<ConfigKey>& configKeys();

// The key of that name, or null.
const ConfigKey* findConfigKey(const std::string& name);

// True when the text is one the service takes for the key; otherwise false with the reason.
bool configValueParses(const ConfigKey& key, const CFGValue& value, std::string& why);

// Unknown keys named by checkConfiguration; the others are counted in one line.
constexpr long kMaxUnknownNamed = 20;

// One line on out for each key of the loaded file that the service does not read (kMaxUnknownNamed of
// them, then their count), for each boolean key whose text is none of yes/no/true/false (taken as
// false), and for each key whose option was also given on the command line (givenOptions: the
// option letters seen), naming the value in force.
void checkConfiguration(const CFGReader& cfg, const std::string& givenOptions, std::ostream& out);
