// Configuration of the SSR-to-OSR converter from the options or from a configuration file.
#include "app/converter_config.h"

#include <cctype>
#include <cmath>
#include <iostream>

#include "app/cfg_reader.h"
#include "gnss/gtime.h"
#include "gnss/text_utils.h"
#include "platform/files.h"

namespace {

// Troposphere model numbers of the solver.
constexpr int kStdAtmos = 0;
constexpr int kUnb3m = 1;
constexpr int kGpt3_5deg = 2;
constexpr int kGpt3_1deg = 3;

// Both configureConverter overloads fill one of these and pass it to apply, so the converter is
// set up in one place whichever source the values came from.
struct ConverterValues {
    std::string basePath;  // folder of the configuration files
    std::string gpt3Path;  // folder of the GPT3 grid files
    int tropoModel = kUnb3m;
    char interpolation = '0';
    bool matchIODE = true;
    char timing = 'g';
    std::string atxFile;  // empty: base/cfgs/igs14.atx
    std::string antName;
};

// The base folder, or the executable's folder with its line on standard output.
std::string baseOrExecutableFolder(const std::string& base) {
    // The executable's folder is looked up and printed only when no base folder was given.
    if (!base.empty()) return base;
    const std::string folder = filesystem::dirname(platform::executablePath());
    std::cout << ("EXE ROOT PATH : " + folder + "\n") << std::flush;
    return folder;
}

char lowerLetter(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// The order matters: the grid folder and the troposphere model are set before the solver's init(),
// and the antenna file is loaded last through configure().
void apply(pnt::v2::SSR2OSRConverter& converter, const ConverterValues& v, int taiUtc, double offset) {
    converter.m_interpMode = v.interpolation;
    converter.m_matchIODE = v.matchIODE;
    converter.m_phaseRounding = 0;
    converter.m_solveMode = pnt::v2::SOLVE_APPROX_POSITION;
    converter.m_timingRef = v.timing;
    converter.m_ssrWaitRounds = 4;
    converter.m_staleSSR = 5;
    converter.m_maxGpsQueue = 10;
    converter.m_maxEpochDiff = 20;

    pnt::v2::PNTSPPSolver& solver = converter.m_sppSolver;
    solver.m_gpt3Path = v.gpt3Path;
    solver.m_tropoModel = v.tropoModel;
    solver.init();

    // Time block: GPS week 0, second 0, with the UTC and UT1 offsets of the settings.
    pnt::v2::ConvertGPSTime& t = solver.m_time;
    t.jd = gpst2juliandate(0, 0, 0);
    t.mjd = t.jd - 2400000.5;
    t.doy = mjd2doy(t.mjd);
    // TAI is ahead of GPS time by a constant 19 s, so taiUtc - 19 is GPS minus UTC. With taiUtc =
    // 37 that is 18 s, turned into a fraction of a day and subtracted.
    t.jdUTC = t.jd - (taiUtc - 19) / 3600.0 / 24.0;
    t.mjdUTC = t.jdUTC - 2400000.5;
    // offset is UT1 minus UTC in seconds, hence it is added to the UTC date.
    t.jdUT1 = t.jdUTC + offset / 3600.0 / 24.0;
    t.mjdUT1 = t.jdUT1 - 2400000.5;
    t.week = 0;
    t.tow = 0;
    t.rollover = 0;
    t.taiUtc = taiUtc;
    t.ut1Utc = offset;

    // A modified Julian date changes at midnight, so the floor drops the time of day and leaves
    // the whole day.
    const double mjd = std::floor(jd2mjd(juliandate()));
    const std::string atx =
        filesystem::path(!v.atxFile.empty() ? v.atxFile : filesystem::join(v.basePath, "cfgs/igs14.atx"));
    // The line appears only on success; when configure() returns false, nothing is printed here.
    if (converter.configure(atx, mjd, v.antName)) std::cout << "ANTEX file loaded\n" << std::flush;
}

}  // namespace

// Sets up the converter without a configuration file: the UNB3M model and IODE matching are fixed.
// The two letters are passed on unfolded, unlike in the other overload, so the caller must supply
// them in lower case.
void configureConverter(pnt::v2::SSR2OSRConverter& converter, const std::string& antName,
                        const std::string& basePath, char interpolation, int taiUtc, double offset,
                        const std::string& atxFile, char timing) {
    ConverterValues v;
    v.basePath = baseOrExecutableFolder(basePath);
    v.gpt3Path = filesystem::join(v.basePath, "cfgs/");
    v.tropoModel = kUnb3m;
    v.interpolation = interpolation;
    v.matchIODE = true;
    v.timing = timing;
    v.atxFile = atxFile;
    v.antName = antName;
    apply(converter, v, taiUtc, offset);
}

// Each value starts from the option or a default, and a key present in the file replaces it. The
// letters are folded but not checked for being valid modes.
void configureConverter(pnt::v2::SSR2OSRConverter& converter, CFGReader& reader, int taiUtc, double offset,
                        const ConverterOptions& options) {
    ConverterValues v;
    const std::string cfgPath = filesystem::path(reader.value("spp.cfgpath").m_text);
    // This model stays in force when the key is missing, and also when its name is unknown, after
    // the line that says so.
    v.tropoModel = kGpt3_5deg;
    if (reader.key("spp.tropopt")) {
        const std::string name = reader.value("spp.tropopt").toUpper();
        if (name == "UNB3M")
            v.tropoModel = kUnb3m;
        else if (name == "GPT3_5DEG")
            v.tropoModel = kGpt3_5deg;
        else if (name == "GPT3_1DEG")
            v.tropoModel = kGpt3_1deg;
        else if (name == "STD_ATOMS")
            v.tropoModel = kStdAtmos;
        else
            std::cout << "unknown Tropo Model\n" << std::flush;
    }
    v.basePath = baseOrExecutableFolder(cfgPath);
    // The grid files are expected directly in the base folder here, while the other overload looks
    // in its cfgs/ subfolder. The default antenna file is taken from cfgs/ in both.
    v.gpt3Path = v.basePath;
    // The letters are folded to lower case: the solve triggers compare with 'g', 'h' and 's' only,
    // so an upper-case letter would silently stop every solve.
    v.interpolation = options.interpolation != 0 ? lowerLetter(options.interpolation) : '0';
    if (reader.key("sol.ssr_interpolation_mode")) {
        const std::string& text = reader.value("sol.ssr_interpolation_mode").m_text;
        // A key that is present but empty gives '\0' and does not fall back to the option.
        v.interpolation = text.empty() ? '\0' : lowerLetter(text[0]);
    }
    v.matchIODE = reader.key("sol.match_iode") ? reader.value("sol.match_iode").toBool() : true;
    v.timing = options.timing != 0 ? lowerLetter(options.timing) : 'g';
    if (reader.key("sol.timing_reference")) {
        const std::string& text = reader.value("sol.timing_reference").m_text;
        v.timing = text.empty() ? '\0' : lowerLetter(text[0]);
    }
    // A present but empty key still replaces the option, and the empty name then makes apply
    // choose the default igs14.atx.
    v.atxFile = reader.key("sol.atxfile") ? reader.value("sol.atxfile").m_text : options.atxFile;
    v.antName = reader.key("sol.antname") ? reader.value("sol.antname").m_text : options.antName;
    apply(converter, v, taiUtc, offset);
}
