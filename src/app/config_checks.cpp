// The keys the service reads from its configuration file and the checks of a loaded file.
#include "app/config_checks.h"

#include <cctype>
#include <sstream>

#include "app/cfg_reader.h"
#include "app/command_line.h"

namespace {

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char can hold for non-ASCII bytes.
std::string lowerCase(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// The table is built on the first call and lives until the program ends, so pointers from
// findConfigKey stay valid. Only the first character of the option field is compared, so an option
// must be a single letter.
const std::vector<ConfigKey>& configKeys() {
    static const std::vector<ConfigKey> keys = {
        {"prog.runtime", "t", ConfigKind::count, 35791394, ""},
        {"rcv.device", "n", ConfigKind::text, 0, ""},
        {"rcv.port", "d", ConfigKind::text, 0, ""},
        {"osr.port", "o", ConfigKind::text, 0, ""},
        {"ntrip.mountpoint", "m", ConfigKind::text, 0, ""},
        {"ntrip.server", "", ConfigKind::text, 0, ""},
        {"ntrip.port", "", ConfigKind::port, 65535, ""},
        {"ntrip.username", "", ConfigKind::text, 0, ""},
        {"ntrip.password", "", ConfigKind::text, 0, ""},
        {"log.path", "p", ConfigKind::text, 0, ""},
        {"log.redirectio", "l", ConfigKind::boolean, 0, ""},
        {"log.rawfile", "r", ConfigKind::boolean, 0, ""},
        {"log.txtfile", "x", ConfigKind::boolean, 0, ""},
        {"log.matfile", "z", ConfigKind::boolean, 0, ""},
        {"sol.ssr_interpolation_mode", "i", ConfigKind::letter, 0, "0123456789abcdefghijklmnopqrstuvwz"},
        {"sol.ssr_grid_list", "g", ConfigKind::gridList, 0, ""},
        {"sol.ssr_mode", "s", ConfigKind::letter, 0, "hpm"},
        {"sol.timing_reference", "T", ConfigKind::letter, 0, "gsh"},
        // the converter's own keys
        {"spp.cfgpath", "", ConfigKind::text, 0, ""},
        {"spp.tropopt", "", ConfigKind::choice, 0, "unb3m gpt3_5deg gpt3_1deg std_atoms"},
        {"sol.match_iode", "", ConfigKind::boolean, 0, ""},
        {"sol.atxfile", "a", ConfigKind::text, 0, ""},
        {"sol.antname", "R", ConfigKind::text, 0, ""},
    };
    return keys;
}

// The comparison is exact, case included: "Rcv.port" is not found and would be reported as an
// unknown key.
const ConfigKey* findConfigKey(const std::string& name) {
    for (const ConfigKey& k : configKeys())
        if (name == k.name) return &k;
    return nullptr;
}

// The reason is written only on failure. It is mostly a phrase to follow "is", but for a grid list
// it is the full message of gridList, which already names the key.
bool configValueParses(const ConfigKey& key, const CFGValue& value, std::string& why) {
    const std::string& text = value.m_text;
    switch (key.kind) {
        case ConfigKind::text:
            return true;
        case ConfigKind::count:
            if (parseCount(text, key.limit) >= 0) return true;
            why = "not a whole number in 0.." + std::to_string(key.limit);
            return false;
        case ConfigKind::port:
            // parseCount gives -1 for malformed or too large text and 0 for "0"; the comparison
            // with 1 refuses both at once.
            if (parseCount(text, 65535) >= 1) return true;
            why = "not a port number 1..65535";
            return false;
        case ConfigKind::boolean:
            if (value.boolean()) return true;
            why = "none of yes/no/true/false";
            return false;
        case ConfigKind::letter: {
            const char c =
                text.empty() ? '\0' : static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
            // Only the first character is judged, so "GPS" passes for sol.timing_reference as 'g'.
            // The letters in the table must be lower case, since only the text is folded.
            if (c != '\0' && std::string(key.allowed).find(c) != std::string::npos) return true;
            why = std::string("its first letter is none of ") + key.allowed;
            return false;
        }
        case ConfigKind::gridList: {
            std::vector<int> ids;
            // The ids are thrown away; the call serves only to learn whether the list can be read.
            return gridList(text, key.name, ids, why);
        }
        case ConfigKind::choice: {
            std::istringstream words(key.allowed);
            std::string word;
            // Whole words are compared, so a part of a word does not match. "GPT3_5deg" is folded
            // to "gpt3_5deg" and found; a table word with a capital letter could never match.
            while (words >> word)
                if (lowerCase(text) == word) return true;
            why = std::string("none of ") + key.allowed;
            return false;
        }
    }
    return false;
}

// This only reports: neither the settings nor the configuration is changed. Lines follow the order
// of cfg.keys(), with the count of the remaining unknown keys last.
void checkConfiguration(const CFGReader& cfg, const std::string& givenOptions, std::ostream& out) {
    long unknown = 0;
    for (const std::string& name : cfg.keys()) {
        const ConfigKey* key = findConfigKey(name);
        if (key == nullptr) {
            // Counting goes on after the naming stops: with 23 unknown keys, 20 are named and the
            // closing line says 3 more.
            if (++unknown <= kMaxUnknownNamed)
                out << ("CFG file: unknown key " + name + " (not read)\n") << std::flush;
            continue;
        }
        const CFGValue& value = cfg.value(name);
        std::string why;
        // Only boolean keys are checked here, because their bad text is taken as false and not
        // refused. A text "on" for log.rawfile gives "log.rawfile = on is none of
        // yes/no/true/false: taken as false".
        if (key->kind == ConfigKind::boolean && !configValueParses(*key, value, why)) {
            out << ("CFG file: " + name + " = " + value.m_text + " is " + why + ": taken as false\n")
                << std::flush;
        }
        // Keys without an option have an empty string there and are skipped. With -t 60 on the
        // command line and prog.runtime = 90 in the file, the line names 90 as in force.
        if (*key->option != '\0' && givenOptions.find(key->option[0]) != std::string::npos) {
            out << ("CFG file: " + name + " = " + value.m_text + " in force (it replaces the option -" +
                    key->option + ")\n")
                << std::flush;
        }
    }
    if (unknown > kMaxUnknownNamed)
        out << ("CFG file: " + std::to_string(unknown - kMaxUnknownNamed) + " more unknown keys (not read)\n")
            << std::flush;
}
