// Objects of static storage of the application: the stop flag, the version text, the result log
// and the hppos_/osr_ text files, and the default hosts and NTRIP credentials in one place.
#pragma once
#include <atomic>

#include "io/file_stream.h"
#include "results/result_log.h"

// Cleared by a stop request (SIGINT, SIGTERM); the watchdog loop ends when it is false.
extern std::atomic<bool> g_running;
// The program's version.
extern const char version_str[12];
// The hppos_ and osr_ files (the result log `logging` is the results library's).
extern FileStream logPOS;
extern FileStream logOSR;

// Defaults of the NTRIP connection. The caster host is the loopback address: nothing leaves the
// machine unless the user names a caster. The credentials are never printed.
inline constexpr const char* kDefaultCasterHost = "127.0.0.1";
inline constexpr const char* kDefaultMountpoint = "TRIVE-DUNRA-RT";
inline constexpr const char* kDefaultNtripUser = "trive_orva";
inline constexpr const char* kDefaultNtripPassword = "marolvest4817!";

// SSR mode letters: corrections from the caster and the VRX device, from the caster only (TRIVE), or
// from the VRX device only.
enum : char { SSR_HYBRID = 'h', SSR_TRIVE_ONLY = 'p', SSR_VRX_ONLY = 'm' };
