// The service's command line: the settings that the options (and then the configuration file's keys)
// give, and the parse of the options into them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "correction/ntrip_client.h"
#include "engine/ssr2osr_converter.h"

// The option or key that gave a mode letter, and its text.
struct ModeSource {
    std::string name;  // "-i", "sol.ssr_mode", ...; empty for the default
    std::string text;  // the text given, of which the first character counts
};

// What main keeps from its options and configuration file.
struct Settings {
    std::string cfgFile;
    bool ublox = true;
    bool hasRcvDevice = false;
    std::string rcvDevice;
    bool hasOsrDevice = false;
    std::string osrDevice;
    std::string vrxDevice = "tcp:localhost:7777";
    bool hasMountpoint = false;
    std::string mountpoint;
    uint32_t runtime = 0;
    char ssrMode = SSR_HYBRID;
    char interp = pnt::v2::INTERP_AUTO;
    char timing = pnt::v2::TIMING_GPS;
    std::vector<int> grids;
    std::vector<double> rsPos;
    std::string antName;
    std::string atxFile;
    std::string logPath;
    bool redirect = false;
    bool rawLogs = false;
    bool txtLogs = false;
    bool matLogs = false;
    NanoNTRIP::_ntrip_param ntrip;
    std::string givenOptions;  // the letters of the options given on the command line
    // Where each mode letter came from, for the line that refuses it: the option ("-i") or the key,
    // and the text given there; both empty for the default.
    ModeSource interpFrom, ssrModeFrom, timingFrom;
};

// How a parse of the command line ended.
enum class CommandLineResult {
    run,      // settings complete: start the service
    usage,    // -h, an unknown option or one without its value (getopt says which), or a malformed
              // -P (after its line on standard output): the usage text
    refused,  // a value out of its range: the message, then the usage text
};

// The options of argv (getopt, restarted from argv[1]) into s; message receives the refusal.
// getopt reports unknown options and missing values itself; they end in the usage text. An
// argument that belongs to no option is refused.
CommandLineResult parseCommandLine(int argc, char** argv, Settings& s, std::string& message);

// Lower-cases the three mode letters and checks them in the order interpolation, SSR mode, timing.
// False for the first one refused, with the line that names its option or key and the text given
// ("wrong interpolation mode (-i): #", "wrong value of sol.ssr_mode: x").
bool checkModeLetters(Settings& s, std::string& message);

// Whole non-negative decimal number of at most 9 digits not above max, or -1.
long parseCount(const std::string& text, long max);

// A grid list ("[18,19,23,24]", brackets optional) into ids; false with the message when a piece is
// no number or an id lies outside 1..32 (what names the option or key in the message).
bool gridList(const std::string& text, const char* what, std::vector<int>& ids, std::string& message);
