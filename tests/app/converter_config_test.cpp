// Converter configuration from the options and from a configuration file: the settings the
// converter and its solver receive, the time block, the base folder line, the troposphere names,
// the GPT3 fallback and the ANTEX load.
#include "app/converter_config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "app/cfg_reader.h"
#include "engine/captured_output.h"
#include "gnss/text_utils.h"
#include "platform/files.h"

using corvane_test::capture;
using corvane_test::contains;

namespace {

// The folder of the running test binary. A configuration given no base folder falls back to it, so
// the expected "EXE ROOT PATH" line and GPT3 path are built from this same value.
std::string exeFolder() { return filesystem::dirname(platform::executablePath()); }

// Gives an emptied folder under the test's temporary directory, so nothing left by an earlier run
// can sway a result. The path goes unquoted into a shell command, so a name must hold no spaces or
// shell characters. The returned path ends in a slash, and callers append file names to it
// directly.
std::string folderOf(const char* name) {
    const std::string dir = testing::TempDir() + "converter_config_" + name + "/";
    std::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str());
    return dir;
}

// Loads a configuration text into the reader.
void loadText(CFGReader& reader, const std::string& dir, const std::string& text) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the next line loads it.
    std::ofstream(dir + "service.cfg") << text;
    // A fatal assertion returns from this helper alone, which must therefore be void; the calling
    // test goes on after a failed load.
    ASSERT_TRUE(capture([&] { return reader.load(dir + "service.cfg", false, '=', '#'); }).ok);
}

const std::string kAtx = std::string(CORVANE_SHARED_DATA) + "/antex/igs05.atx";

TEST(ConverterConfiguration, OptionsForm) {
    pnt::v2::SSR2OSRConverter c;
    // The two empty texts are the antenna name and the base folder; the empty folder brings the
    // fallback to the executable's folder and its printed line.
    const auto out = capture([&] { configureConverter(c, "", "", 'z', 37, 0.25, kAtx, 'h'); });
    EXPECT_TRUE(contains(out.out, "EXE ROOT PATH : " + exeFolder() + "\n")) << out.out;
    EXPECT_TRUE(contains(out.out, "ANTEX file loaded\n")) << out.out;
    EXPECT_EQ(c.m_interpMode, 'z');
    EXPECT_EQ(c.m_timingRef, 'h');
    // The values from here to the troposphere model have no argument in the call, so they pin what
    // a configured converter holds by itself.
    EXPECT_TRUE(c.m_matchIODE);
    EXPECT_EQ(c.m_phaseRounding, 0);
    EXPECT_EQ(c.m_solveMode, pnt::v2::SOLVE_APPROX_POSITION);
    EXPECT_EQ(c.m_ssrWaitRounds, 4);
    EXPECT_EQ(c.m_staleSSR, 5);
    EXPECT_EQ(c.m_maxGpsQueue, 10u);
    EXPECT_EQ(c.m_maxEpochDiff, 20);
    EXPECT_EQ(c.m_sppSolver.m_tropoModel, 1);  // UNB3m
    EXPECT_EQ(c.m_sppSolver.m_gpt3Path, filesystem::join(exeFolder(), "cfgs/"));
    // time block: GPS week 0, second 0 (JD 2444244.5), UTC 18 s earlier, UT1 0.25 s after UTC
    const pnt::v2::ConvertGPSTime& t = c.m_sppSolver.m_time;
    EXPECT_DOUBLE_EQ(t.jd, 2444244.5);
    // The modified Julian date is the Julian date less 2400000.5: 2444244.5 - 2400000.5 = 44244.0.
    EXPECT_DOUBLE_EQ(t.mjd, 44244.0);
    EXPECT_DOUBLE_EQ(t.doy, 6.0);  // 1980-01-06
    // The 18 s follow from the argument 37: GPS time runs 19 s behind TAI, and 37 - 19 = 18.
    EXPECT_DOUBLE_EQ(t.jdUTC, 2444244.5 - 18.0 / 86400.0);
    // A double near 2444244 steps by about 40 microseconds of a day count, so the four steps that
    // EXPECT_DOUBLE_EQ allows still tell a 0.25 s offset from none.
    EXPECT_DOUBLE_EQ(t.jdUT1, t.jdUTC + 0.25 / 86400.0);
    EXPECT_EQ(t.taiUtc, 37);
    EXPECT_DOUBLE_EQ(t.ut1Utc, 0.25);
}

TEST(ConverterConfiguration, OptionsFormWithoutAnAntexFile) {
    pnt::v2::SSR2OSRConverter c;
    const std::string dir = folderOf("noatx");
    const auto out =
        capture([&] { configureConverter(c, "NOV850          NONE", dir, '0', 37, 0.0, "", 'g'); });
    EXPECT_FALSE(contains(out.out, "EXE ROOT PATH"));
    EXPECT_FALSE(contains(out.out, "ANTEX file loaded"));  // dir/cfgs/igs14.atx does not exist
    EXPECT_EQ(c.m_sppSolver.m_gpt3Path, dir + "cfgs/");
}

TEST(ConverterConfiguration, FileFormTakesOnlyTheFilesKeysAndFoldsTheLetters) {
    const std::string dir = folderOf("file");
    CFGReader reader;
    // Upper-case letters and the word "no" are written on purpose: Z must arrive as 'z', S as 's',
    // and "no" as false. The two time offsets are not keys here; they come as arguments of the
    // call.
    loadText(reader, dir,
             "spp.cfgpath = " + dir +
                 "\nspp.tropopt = unb3m\nsol.ssr_interpolation_mode = Z\n"
                 "sol.timing_reference = S\nsol.match_iode = no\nsol.atxfile = " +
                 kAtx + "\n");
    pnt::v2::SSR2OSRConverter c;
    const auto out = capture([&] { configureConverter(c, reader, 37, 0.0); });
    EXPECT_FALSE(contains(out.out, "EXE ROOT PATH"));
    EXPECT_TRUE(contains(out.out, "ANTEX file loaded\n")) << out.out;
    EXPECT_EQ(c.m_interpMode, 'z');
    EXPECT_EQ(c.m_timingRef, 's');  // an upper-case letter would stop every solve
    EXPECT_FALSE(c.m_matchIODE);
    EXPECT_EQ(c.m_sppSolver.m_tropoModel, 1);
    EXPECT_EQ(c.m_sppSolver.m_gpt3Path, dir);  // the base folder itself
}

// An option given beside a configuration file serves where the file does not hold its key; where it
// does, the file's value is in force.
TEST(ConverterConfiguration, FileFormTakesTheGivenOptionsForKeysItDoesNotHold) {
    ConverterOptions given;
    given.antName = "NOV850          NONE";
    given.atxFile = kAtx;
    // Upper case here shows that a given option is folded like a value from the file: 'z' is
    // expected when the key is absent.
    given.interpolation = 'Z';
    given.timing = 'h';
    const struct {
        const char* what;
        std::string text;
        char interp, timing;
        bool antexLoaded;
    } cases[] = {
        {"keys absent", "prog.runtime = 1\n", 'z', 'h', true},
        {"keys present",
         "sol.ssr_interpolation_mode = 1\nsol.timing_reference = s\nsol.atxfile = /nonexistent.atx\n", '1',
         's', false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string dir = folderOf("given");
        CFGReader reader;
        // Naming UNB3m in both cases keeps the default GPT3 model, with its warning about a
        // missing grid, out of this test.
        loadText(reader, dir, "spp.tropopt = unb3m\n" + k.text);
        pnt::v2::SSR2OSRConverter c;
        const auto out = capture([&] { configureConverter(c, reader, 37, 0.0, given); });
        EXPECT_EQ(c.m_interpMode, k.interp);
        EXPECT_EQ(c.m_timingRef, k.timing);
        // With the key present, the file's path leads nowhere and nothing is loaded: the given
        // ANTEX file does not step in for a bad value, just for an absent key.
        EXPECT_EQ(contains(out.out, "ANTEX file loaded\n"), k.antexLoaded) << out.out;
    }
}

// Names match whatever their case. No name gives model 2 silently, while an unknown name also
// gives model 2 but with a message, so the message is what tells the two apart.
TEST(ConverterConfiguration, FileFormDefaultsAndTroposphereNames) {
    struct Case {
        const char* text;
        int model;
        bool unknown;
    } cases[] = {
        {"", 2, false},
        {"spp.tropopt = UNB3M\n", 1, false},
        {"spp.tropopt = gpt3_5deg\n", 2, false},
        {"spp.tropopt = Gpt3_1Deg\n", 3, false},
        {"spp.tropopt = std_atoms\n", 0, false},
        {"spp.tropopt = saastamoinen\n", 2, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        const std::string dir = folderOf("tropo");
        CFGReader reader;
        loadText(reader, dir, std::string("prog.runtime = 1\n") + k.text);
        pnt::v2::SSR2OSRConverter c;
        const auto out = capture([&] { configureConverter(c, reader, 37, 0.0); });
        EXPECT_EQ(contains(out.out, "unknown Tropo Model\n"), k.unknown);
        // The field keeps the configured number even where the warning below says UNB3M is used
        // instead; a GPT3 row still expects 2 or 3, not 1.
        EXPECT_EQ(c.m_sppSolver.m_tropoModel, k.model);
        EXPECT_TRUE(contains(out.out, "EXE ROOT PATH : " + exeFolder() + "\n"));  // no spp.cfgpath
        EXPECT_EQ(c.m_interpMode, '0');
        EXPECT_EQ(c.m_timingRef, 'g');
        EXPECT_TRUE(c.m_matchIODE);
        // GPT3 without a grid file in the executable's folder: one warning, UNB3m is used instead
        if (k.model >= 2) {
            EXPECT_TRUE(contains(out.err, "no usable GPT3 grid")) << out.err;
            EXPECT_TRUE(contains(out.err, "the UNB3M model is used instead"));
        }
    }
}

}  // namespace
