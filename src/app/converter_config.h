// Configuration of the SSR-to-OSR converter before any data arrives: from the command-line
// values, or from the sol.* and spp.* keys of a configuration file.
#pragma once
#include <string>

#include "engine/ssr2osr_converter.h"

class CFGReader;

// Options form: antenna name, base folder (empty: the executable's folder), interpolation letter,
// TAI-UTC in s, UT1-UTC offset in s, ANTEX file (empty: base/cfgs/igs14.atx) and timing letter.
// Troposphere model UNB3m; GPT3 grid files looked up in base/cfgs/.
void configureConverter(pnt::v2::SSR2OSRConverter& converter, const std::string& antName,
                        const std::string& basePath, char interpolation, int taiUtc, double offset,
                        const std::string& atxFile, char timing);

// Values of the command line's converter options (-R, -a, -i, -T); empty or '\0': not given.
struct ConverterOptions {
    std::string antName;     // receiver antenna name (-R)
    std::string atxFile;     // ANTEX file (-a)
    char interpolation = 0;  // interpolation letter (-i)
    char timing = 0;         // timing letter (-T)
};

// File form: every value from the reader's keys (spp.cfgpath, spp.tropopt,
// sol.ssr_interpolation_mode, sol.match_iode, sol.timing_reference, sol.atxfile, sol.antname). A key
// the file does not hold takes the value of its option when one was given (the file's value wins
// where both are), so that an option given beside a configuration file is not lost.
void configureConverter(pnt::v2::SSR2OSRConverter& converter, CFGReader& reader, int taiUtc, double offset,
                        const ConverterOptions& options = {});
