// The command line: options into the settings, the refusals and the usage requests, and a second
// parse in the same process (as a test or fuzzer makes) reading its own arguments from the start.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/captured_output.h"

namespace {

using corvane_test::capture;

struct Parsed {
    CommandLineResult result;
    Settings settings;
    std::string message, out;
};

Parsed parse(std::vector<std::string> args) {
    args.insert(args.begin(), "corvane");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Parsed p;
    const auto c = capture([&] {
        p.result = parseCommandLine(static_cast<int>(args.size()), argv.data(), p.settings, p.message);
    });
    p.out = c.out;
    return p;
}

TEST(CommandLine, OptionsIntoSettings) {
    for (int again = 0; again < 2; ++again) {
        const Parsed p = parse({"-d", "5555", "-n", "-t", "90", "-s", "m", "-i", "z", "-g", "[18,19, 23]",
                                "-P", "[-3027298.428, 4103289.187, 3818547.016]", "-x", "-z", "-p", "logs/"});
        ASSERT_EQ(p.result, CommandLineResult::run) << p.message;
        EXPECT_EQ(p.settings.rcvDevice, "5555");
        EXPECT_TRUE(p.settings.hasRcvDevice);
        EXPECT_FALSE(p.settings.ublox);
        EXPECT_EQ(p.settings.runtime, 90u);
        EXPECT_EQ(p.settings.ssrMode, 'm');
        EXPECT_EQ(p.settings.grids, (std::vector<int>{18, 19, 23}));
        EXPECT_EQ(p.settings.rsPos, (std::vector<double>{-3027298.428, 4103289.187, 3818547.016}));
        EXPECT_TRUE(p.settings.txtLogs && p.settings.matLogs && !p.settings.rawLogs);
        EXPECT_EQ(p.settings.logPath, "logs/");
    }
}

TEST(CommandLine, RefusalsAndUsage) {
    const struct {
        std::vector<std::string> args;
        CommandLineResult result;
        std::string message, out;
    } cases[] = {
        {{"-h"}, CommandLineResult::usage, "", ""},
        {{"-t", "1e3"}, CommandLineResult::refused, "wrong run time (minutes): 1e3", ""},
        {{"-t", "35791395"}, CommandLineResult::refused, "wrong run time (minutes): 35791395", ""},
        {{"-g", "[18,x]"}, CommandLineResult::refused, "wrong grid list (-g): [18,x]", ""},
        {{"-g", "[0]"}, CommandLineResult::refused, "grid id outside 1..32 (-g): 0", ""},
        {{"-P", "[1,2]"}, CommandLineResult::usage, "", "wrong array format\n"},
        {{"-P", "[1,nan,2]"}, CommandLineResult::usage, "", "wrong array format\n"},
        {{"-P", "[]"}, CommandLineResult::run, "", ""},
        // a position must lie on the earth: 6,300 to 6,400 km from its centre
        {{"-P", "[0,0,0]"},
         CommandLineResult::usage,
         "",
         "wrong reference position (0 km from the earth's centre, not on the earth): [0,0,0]\n"},
        {{"-P", "[-3027.298428, 4103.289187, 3818.547016]"},
         CommandLineResult::usage,
         "",
         "wrong reference position (6.37046 km from the earth's centre, not on the earth): "
         "[-3027.298428, 4103.289187, 3818.547016]\n"},
        {{"-P", "[6300000,0,0]"}, CommandLineResult::run, "", ""},
        {{"-P", "[0,0,-6400000]"}, CommandLineResult::run, "", ""},
        {{"-P", "[0,6400001,0]"},
         CommandLineResult::usage,
         "",
         "wrong reference position (6400 km from the earth's centre, not on the earth): [0,6400001,0]\n"},
        // getopt says what is wrong with an option; an argument of no option is refused
        {{"-q"}, CommandLineResult::usage, "", ""},
        {{"-x", "-f"}, CommandLineResult::usage, "", ""},
        {{"-x", "extra"}, CommandLineResult::refused, "unexpected argument: extra", ""},
        {{"-d", "ttyUSB0", "5555"}, CommandLineResult::refused, "unexpected argument: 5555", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        const Parsed p = parse(c.args);
        EXPECT_EQ(p.result, c.result);
        EXPECT_EQ(p.message, c.message);
        EXPECT_EQ(p.out, c.out);
    }
}

// The mode letters after the options (and a configuration file's keys): lower-cased when they are
// taken, and a refused one named with its option or key and the text given.
TEST(CommandLine, ModeLettersAreCheckedAndARefusedOneIsNamed) {
    const struct {
        std::vector<std::string> args;
        ModeSource key;  // a key that replaced the option's letter, when named
        char keyLetter;  // the letter it set
        bool taken;
        std::string message;
        char interp = 0, ssrMode = 0, timing = 0;  // the letters afterwards, when taken
    } cases[] = {
        {{}, {}, 0, true, "", '0', 'h', 'g'},
        {{"-s", "P", "-T", "G", "-i", "Z"}, {}, 0, true, "", 'z', 'p', 'g'},
        {{"-i", "18"}, {}, 0, true, "", '1', 'h', 'g'},
        {{"-i", "#"}, {}, 0, false, "wrong interpolation mode (-i): #"},
        {{"-i", "y"}, {}, 0, false, "wrong interpolation mode (-i): y"},
        {{"-s", "x"}, {}, 0, false, "wrong SSR mode (-s): x"},
        {{"-s", "xp"}, {}, 0, false, "wrong SSR mode (-s): xp"},
        {{"-T", "q"}, {}, 0, false, "wrong timing reference (-T): q"},
        {{"-T", "q", "-i", "#"}, {}, 0, false, "wrong interpolation mode (-i): #"},  // interpolation first
        {{}, {"sol.ssr_mode", "x"}, 'x', false, "wrong value of sol.ssr_mode: x"},
        {{}, {"sol.ssr_mode", ""}, '\0', false, "wrong value of sol.ssr_mode: "},
        {{"-s", "x"}, {"sol.ssr_mode", "Mixed"}, 'M', true, "", '0', 'm', 'g'},  // the key replaced -s
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args) + " " + c.key.name + "=" + c.key.text);
        Parsed p = parse(c.args);
        ASSERT_EQ(p.result, CommandLineResult::run);
        if (!c.key.name.empty()) {
            p.settings.ssrMode = c.keyLetter;
            p.settings.ssrModeFrom = c.key;
        }
        std::string message;
        EXPECT_EQ(checkModeLetters(p.settings, message), c.taken);
        EXPECT_EQ(message, c.message);
        if (c.taken) {
            EXPECT_EQ(p.settings.interp, c.interp);
            EXPECT_EQ(p.settings.ssrMode, c.ssrMode);
            EXPECT_EQ(p.settings.timing, c.timing);
        }
    }
}

TEST(CommandLine, TheGivenOptionsAreKept) {
    const Parsed p = parse({"-x", "-t", "5", "-R", "NOV850          NONE", "-f", "a.cfg"});
    EXPECT_EQ(p.result, CommandLineResult::run);
    EXPECT_EQ(p.settings.givenOptions, "xtRf");
}

}  // namespace
