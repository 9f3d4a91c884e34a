// The service's command line: getopt over the option letters into the settings, with the checks of
// the run time, the grid list and the reference position.
#include "app/command_line.h"

#include <getopt.h>

#include <cctype>
#include <cmath>
#include <exception>
#include <iostream>
#include <sstream>

#include "app/cfg_reader.h"

namespace {

// Distance of a reference position from the earth's centre (m): the earth's radii lie between
// about 6,357 km (poles) and 6,378 km (equator).
constexpr double kMinEarthRadius = 6300e3;
// The range check in parseCommandLine uses strict comparisons, so both bounds are themselves
// accepted. The upper one leaves about 22 km of height above the equator.
constexpr double kMaxEarthRadius = 6400e3;

}  // namespace

// The digit test refuses signs, blanks and decimal points, so -1 can only mean a refusal. The cap
// of 9 digits comes before std::stol because even 999999999 fits a 32-bit long, so the conversion
// cannot overflow. Leading zeros pass but count as digits: "007" gives 7, while "0000000007" is
// refused for its length.
long parseCount(const std::string& text, long max) {
    if (text.empty() || text.size() > 9) return -1;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
    const long v = std::stol(text);
    return v <= max ? v : -1;
}

// The list is read into a local vector and handed over only after each id has passed, so ids keeps
// its former content on failure. On success the former list is replaced, not extended: of two -g
// options the last one counts. Repeated ids are kept as they come.
bool gridList(const std::string& text, const char* what, std::vector<int>& ids, std::string& message) {
    std::vector<int> read;
    try {
        read = CFGValue::fromArrayString(text).toIntArray();
    } catch (const std::exception&) {
        message = std::string("wrong grid list (") + what + "): " + text;
        return false;
    }
    for (int id : read) {
        if (id < 1 || id > 32) {
            message = std::string("grid id outside 1..32 (") + what + "): " + std::to_string(id);
            return false;
        }
    }
    ids = read;
    return true;
}

namespace {

char lowerLetter(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// The refusal of a mode letter: the key's own words for a key, the option's for an option.
std::string wrongLetter(const ModeSource& from, const char* what, char letter) {
    // A leading '-' tells an option from a configuration key, so the name of a key must not begin
    // with one.
    if (!from.name.empty() && from.name[0] != '-') return "wrong value of " + from.name + ": " + from.text;
    // Without a source there is no text to quote, so the letter itself is shown. Otherwise the
    // whole text appears as it was typed, not just its folded first character.
    const std::string text = from.name.empty() ? std::string(1, letter) : from.text;
    return std::string("wrong ") + what + " (" + (from.name.empty() ? "default" : from.name) + "): " + text;
}

}  // namespace

// The letters are folded in place, so s stays changed even when one is refused. parseCommandLine
// stores them unchecked, so this has to run once the letters have their final values.
bool checkModeLetters(Settings& s, std::string& message) {
    s.interp = lowerLetter(s.interp);
    s.ssrMode = lowerLetter(s.ssrMode);
    s.timing = lowerLetter(s.timing);
    const char i = s.interp;
    // Digits, a to w, and z are accepted; x and y are not. An empty option text arrives as '\0'
    // and fails here. The same set is spelled out in configKeys for sol.ssr_interpolation_mode, so
    // a change must be made in both places.
    if (!((i >= '0' && i <= '9') || (i >= 'a' && i <= 'w') || i == 'z')) {
        message = wrongLetter(s.interpFrom, "interpolation mode", i);
        return false;
    }
    if (s.ssrMode != SSR_HYBRID && s.ssrMode != SSR_TRIVE_ONLY && s.ssrMode != SSR_VRX_ONLY) {
        message = wrongLetter(s.ssrModeFrom, "SSR mode", s.ssrMode);
        return false;
    }
    if (s.timing != pnt::v2::TIMING_GPS && s.timing != pnt::v2::TIMING_SSR &&
        s.timing != pnt::v2::TIMING_SSR_AT_GPS) {
        message = wrongLetter(s.timingFrom, "timing reference", s.timing);
        return false;
    }
    return true;
}

CommandLineResult parseCommandLine(int argc, char** argv, Settings& s, std::string& message) {
    // Sets the message and yields the result together, so that a case can refuse in a single
    // return statement.
    const auto refused = [&message](const std::string& text) {
        message = text;
        return CommandLineResult::refused;
    };
    optind = 0;  // getopt starts over (GNU: a full restart of its scan)
    int opt;
    // Options take effect from left to right, so a repeated one overwrites its earlier value. An
    // early return leaves in s whatever was read before it.
    while ((opt = getopt(argc, argv, "hf:m:d:o:M:nt:s:i:g:a:P:R:T:p:s:lrxz")) != -1) {
        // getopt returns '?' for an unknown option or a missing value, which is no letter given.
        // checkConfiguration later searches this string to report the keys that replace an option.
        if (opt != '?') s.givenOptions += static_cast<char>(opt);
        switch (opt) {
            case 'h':
                return CommandLineResult::usage;
            case 'f':
                s.cfgFile = optarg;
                break;
            case 'm':
                s.hasMountpoint = true;
                s.mountpoint = optarg;
                break;
            case 'd':
                s.hasRcvDevice = true;
                s.rcvDevice = optarg;
                break;
            case 'o':
                s.hasOsrDevice = true;
                s.osrDevice = optarg;
                break;
            case 'M':
                s.vrxDevice = optarg;
                break;
            case 'n':
                s.ublox = false;
                break;
            case 't': {
                // The limit is repeated in configKeys for prog.runtime, and the two must agree for
                // option and key to accept the same range. It has 8 digits, so the length cap of
                // parseCount does not get in its way.
                const long v = parseCount(optarg, 35791394);
                if (v < 0) return refused(std::string("wrong run time (minutes): ") + optarg);
                s.runtime = static_cast<uint32_t>(v);
                break;
            }
            case 's':
                // Only the first character is kept as the mode, and the full text goes into
                // ssrModeFrom for a later refusal. The letter is not judged here; checkModeLetters
                // does that.
                s.ssrMode = optarg[0];
                s.ssrModeFrom = {"-s", optarg};
                break;
            case 'i':
                s.interp = optarg[0];
                s.interpFrom = {"-i", optarg};
                break;
            case 'g':
                // gridList has already written the message, so the result is returned directly and
                // not through the lambda.
                if (!gridList(optarg, "-g", s.grids, message)) return CommandLineResult::refused;
                break;
            case 'a':
                s.atxFile = optarg;
                break;
            case 'P': {
                std::vector<double> pos;
                try {
                    // Text that cannot be converted is turned into a one-element list, so it ends
                    // in the same refusal as a wrong number of values.
                    pos = CFGValue::fromArrayString(optarg).toDoubleArray();
                } catch (const std::exception&) {
                    pos.assign(1, 0.0);  // neither 0 nor 3 values
                }
                bool finite = true;
                // Infinities and NaN must be caught before the radius test: comparisons with NaN
                // are false, so a NaN radius would count as neither too small nor too large.
                for (double v : pos) finite = finite && std::isfinite(v);
                if ((pos.size() != 0 && pos.size() != 3) || !finite) {
                    std::cout << "wrong array format\n" << std::flush;
                    return CommandLineResult::usage;
                }
                // A position in metres, earth-centred: its distance from the centre lies between
                // the earth's smallest and largest radius, give or take some 15 km.
                if (pos.size() == 3) {
                    // For example, 3900000, 300000, 5000000 gives about 6348 km and passes, while
                    // 4000000, 0, 5000000 gives about 6403 km and is refused. Coordinates given in
                    // kilometres also fail, being a thousand times too small.
                    const double radius = std::sqrt(pos[0] * pos[0] + pos[1] * pos[1] + pos[2] * pos[2]);
                    if (radius < kMinEarthRadius || radius > kMaxEarthRadius) {
                        std::ostringstream line;
                        line << "wrong reference position (" << radius / 1000.0
                             << " km from the earth's centre, not on the earth): " << optarg << "\n";
                        std::cout << line.str() << std::flush;
                        return CommandLineResult::usage;
                    }
                }
                // Reached with three checked values or with none; an empty array clears a position
                // given by an earlier -P.
                s.rsPos = pos;
                break;
            }
            case 'R':
                s.antName = optarg;
                break;
            case 'T':
                s.timing = optarg[0];
                s.timingFrom = {"-T", optarg};
                break;
            case 'p':
                s.logPath = optarg;
                break;
            case 'l':
                s.redirect = true;
                break;
            case 'r':
                s.rawLogs = true;
                break;
            case 'x':
                s.txtLogs = true;
                break;
            case 'z':
                s.matLogs = true;
                break;
            default:
                return CommandLineResult::usage;  // getopt has said what was wrong
        }
    }
    // GNU getopt by default moves arguments that belong to no option behind the options, so after
    // the loop optind points at the first of them. Options that follow a stray argument have
    // therefore been read already.
    if (optind < argc) return refused(std::string("unexpected argument: ") + argv[optind]);

    return CommandLineResult::run;
}
