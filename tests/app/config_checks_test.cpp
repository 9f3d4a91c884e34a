// The keys the service reads and the lines about a loaded configuration file: unknown keys, boolean
// texts that are none of yes/no/true/false, keys that replace an option also given; and the annotated
// example file of the repository, which must hold every key, each with a value the service takes.
#include "app/config_checks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "app/cfg_reader.h"

namespace {

// Checks the lines printed about a loaded configuration and the values that its keys accept. Cases
// that need a reader go through LoadedText, which puts the text into a temporary file, loads it
// and keeps both the result and whatever the load printed. The checks then run on that reader and
// write to a string stream, so the load's own lines and the checks' lines are compared separately.
// The value cases need no file: they look up a key and test a text against it directly. The last
// test joins both ways, using the example file under the source directory that the build supplies
// as CORVANE_SOURCE_DIR.
const std::string kExample = std::string(CORVANE_SOURCE_DIR) + "/data/service.example.cfg";

// A configuration text written to a file of its own and loaded.
class LoadedText {
  public:
    explicit LoadedText(const std::string& text) {
        // mkstemp replaces the six X's in place, so this must be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/corvane_cfg_XXXXXX";
        const int fd = ::mkstemp(name);
        // A constructor cannot use the ASSERT macros, which return a value-less result, so a
        // failure is recorded here and the body runs on.
        EXPECT_GE(fd, 0);
        ::close(fd);
        m_path = name;
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before load reads it.
        std::ofstream(m_path) << text;
        // Standard output is captured just around the load. GoogleTest allows one such capture at
        // a time, so it must be ended before another LoadedText is built.
        testing::internal::CaptureStdout();
        m_loaded = m_reader.load(m_path, false, '=', '#');
        m_loadLines = testing::internal::GetCapturedStdout();
    }
    ~LoadedText() { std::remove(m_path.c_str()); }
    const CFGReader& reader() const { return m_reader; }
    bool loaded() const { return m_loaded; }
    const std::string& loadLines() const { return m_loadLines; }

  private:
    std::string m_path;
    CFGReader m_reader;
    bool m_loaded = false;
    std::string m_loadLines;
};

// Returns exactly what checkConfiguration writes for the text; options holds the letters of the
// given options without dashes, so "tR" stands for -t and -R. A failed load is reported with
// EXPECT because ASSERT cannot be used in a function that returns a string.
std::string checked(const std::string& text, const std::string& options) {
    LoadedText file(text);
    EXPECT_TRUE(file.loaded());
    std::ostringstream out;
    checkConfiguration(file.reader(), options, out);
    return out.str();
}

TEST(ConfigChecks, LinesAboutALoadedFile) {
    const struct {
        const char* what;
        const char* text;
        const char* options;  // letters of the options given on the command line
        const char* lines;
    } cases[] = {
        {"keys the service reads", "prog.runtime = 5\nlog.txtfile = YES\nsol.match_iode = False\n", "fP", ""},
        {"a misspelt key", "ntrip.pasword = secret\nntrip.password = secret\n", "",
         "CFG file: unknown key ntrip.pasword (not read)\n"},
        {"keys are read as written", "Prog.Runtime = 5\n", "",
         "CFG file: unknown key Prog.Runtime (not read)\n"},
        {"a number for a boolean", "log.txtfile = 1\n", "",
         "CFG file: log.txtfile = 1 is none of yes/no/true/false: taken as false\n"},
        {"an empty boolean", "sol.match_iode =\n", "",
         "CFG file: sol.match_iode =  is none of yes/no/true/false: taken as false\n"},
        {"on/off is no boolean word", "log.matfile = on\nlog.rawfile = off\n", "",
         "CFG file: log.matfile = on is none of yes/no/true/false: taken as false\n"
         "CFG file: log.rawfile = off is none of yes/no/true/false: taken as false\n"},
        {"the file replaces an option given too",
         "prog.runtime = 10\nsol.antname = \"NOV850          NONE\"\n", "tR",
         "CFG file: prog.runtime = 10 in force (it replaces the option -t)\n"
         "CFG file: sol.antname = NOV850          NONE in force (it replaces the option -R)\n"},
        {"a flag option and its key", "log.txtfile = no\n", "x",
         "CFG file: log.txtfile = no in force (it replaces the option -x)\n"},
        {"options without a key say nothing", "ntrip.server = 127.0.0.1\n", "PMaf", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(checked(c.text, c.options), c.lines);
    }
}

// However many keys nobody reads, a bounded number of them is named, then their count.
TEST(ConfigChecks, UnknownKeysAreNamedUpToABound) {
    std::string text = "prog.runtime = 5\n";
    std::string lines;
    for (int i = 0; i < kMaxUnknownNamed + 7; ++i) {
        // Starting at 100 keeps the numbers at three digits, so text order equals number order:
        // k100, k101 and so on. From 100 a plain count would sort k10 before k9.
        const std::string key = "unknown.k" + std::to_string(100 + i);  // in key order
        text += key + " = 1\n";
        if (i < kMaxUnknownNamed) lines += "CFG file: unknown key " + key + " (not read)\n";
    }
    lines += "CFG file: 7 more unknown keys (not read)\n";
    EXPECT_EQ(checked(text, ""), lines);
}

TEST(ConfigChecks, ValuesTheServiceTakes) {
    const struct {
        const char* key;
        const char* text;
        bool parses;
    } cases[] = {
        {"prog.runtime", "0", true},
        {"prog.runtime", "35791394", true},
        {"prog.runtime", "35791395", false},
        {"prog.runtime", "-1", false},
        {"ntrip.port", "65535", true},
        {"ntrip.port", "65536", false},
        {"ntrip.port", "1", true},
        {"ntrip.port", "0", false},
        {"log.txtfile", "True", true},
        {"log.txtfile", "1", false},
        {"sol.ssr_mode", "P", true},
        {"sol.ssr_mode", "x", false},
        {"sol.ssr_interpolation_mode", "w", true},
        {"sol.ssr_interpolation_mode", "y", false},
        {"sol.timing_reference", "", false},
        {"sol.ssr_grid_list", "18 19 23 24", true},
        {"sol.ssr_grid_list", "0 5", false},
        {"spp.tropopt", "gpt3_1deg", true},
        {"spp.tropopt", "saastamoinen", false},
        {"rcv.port", "anything", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.text);
        const ConfigKey* key = findConfigKey(c.key);
        // Stops the test before the null pointer would be dereferenced below.
        ASSERT_NE(key, nullptr);
        std::string why;
        EXPECT_EQ(configValueParses(*key, CFGValue(c.text), why), c.parses);
        // The reason must be filled in exactly when the value is refused: "65536" for ntrip.port
        // gives false and a non-empty why, "65535" gives true and an empty one.
        EXPECT_EQ(why.empty(), c.parses);
    }
    EXPECT_EQ(findConfigKey("ntrip.pasword"), nullptr);
}

// The example as shipped loads without a line; with every commented-out key line taken in as well,
// it names every key the service reads, each once, each with a value the service takes.
TEST(ConfigChecks, TheExampleFileHoldsEveryKeyWithAValueTheServiceTakes) {
    std::ifstream in(kExample);
    ASSERT_TRUE(in.is_open()) << kExample;
    std::stringstream whole;
    whole << in.rdbuf();
    const std::string text = whole.str();

    {
        LoadedText file(text);
        ASSERT_TRUE(file.loaded());
        EXPECT_EQ(file.loadLines(), "");
        std::ostringstream out;
        checkConfiguration(file.reader(), "", out);
        EXPECT_EQ(out.str(), "");
        // Without this, a reader that took in no keys would also pass the two silence checks
        // above.
        EXPECT_GT(file.reader().size(), 0u);
    }

    // Matches only a '#' directly followed by a lower-case dotted key and " = ", so prose comments
    // with a space after the '#' stay comments.
    const std::regex commentedKey(R"(^#([a-z_]+\.[a-z_]+) = )");
    std::istringstream lines(text);
    std::string line;
    std::string all;
    // A multiset keeps repeats, so a key written twice gives a count of 2 where a set would hide
    // it.
    std::multiset<std::string> seen;
    while (std::getline(lines, line)) {
        std::smatch m;
        const bool commented = std::regex_search(line, m, commentedKey);
        if (commented) line = line.substr(1);
        const size_t sep = line.find('=');
        if (!line.empty() && line[0] != '#' && sep != std::string::npos) {
            std::string key = line.substr(0, sep);
            // Cuts the blanks before the '=': "prog.runtime " has its last non-blank at index 11,
            // so everything from 12 on is erased.
            key.erase(key.find_last_not_of(' ') + 1);
            seen.insert(key);
        }
        all += line + "\n";
    }
    LoadedText file(all);
    ASSERT_TRUE(file.loaded());
    EXPECT_EQ(file.loadLines(), "");
    for (const ConfigKey& key : configKeys()) {
        SCOPED_TRACE(key.name);
        EXPECT_EQ(seen.count(key.name), 1u);
        std::string why;
        EXPECT_TRUE(configValueParses(key, file.reader().value(key.name), why)) << why;
    }
    // Together with the count of one for each known key, equal sizes leave no room for a key
    // outside configKeys().
    EXPECT_EQ(seen.size(), configKeys().size());
    std::ostringstream out;
    checkConfiguration(file.reader(), "", out);
    EXPECT_EQ(out.str(), "");
}

}  // namespace
