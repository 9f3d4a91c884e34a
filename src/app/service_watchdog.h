// The watchdog loop over the running service's receiver driver and NTRIP client.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

class GNSSReceiver;
class NanoNTRIP;

// Runs the watchdog on the main thread until g_running is cleared or, with minutes > 0, the run
// time is used up. The internet probe looks at the configured caster (host and port). atCheck, when
// given, runs first at every check.
void eventLoop(GNSSReceiver* receiver, NanoNTRIP* ntrip, uint32_t minutes, const std::string& probeHost,
               uint16_t probePort, std::function<void()> atCheck = {});
