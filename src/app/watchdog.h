// The watchdog loop of the main thread: every 3 s it reads the receiver's and the NTRIP client's
// data rates and, while the client is silent or stopped, probes the internet; it stops a silent
// NTRIP client and restarts it when the caster can be reached again; it ends on a stop request or
// when the run time is used up.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <ostream>

#include "platform/clock.h"

// Everything the loop touches, so that a test can drive it with a manual clock, a fake probe and
// a fake client.
struct WatchdogIo {
    std::function<int()> receiverRate;           // the receiver's datarate(true)
    bool hasClient = false;                      // an NTRIP client exists
    std::function<int()> ntripRate;              // the client's datarate(true)
    std::function<void()> ntripStop;             // stops the client and joins its thread
    std::function<void()> ntripStart;            // starts the client on a new joinable thread
    std::function<int()> ntripState;             // the client's state word
    std::function<int(int)> exchangeNtripState;  // swaps the state word, returns the old value
    std::function<bool()> online;                // the internet probe (not asked while the client delivers)
    std::function<double()> wallSeconds;         // system clock, seconds since 1970 (console stamps)
    platform::Clock* clock = nullptr;            // elapsed time and the 0.5 s sleeps
    const std::atomic<bool>* running = nullptr;  // cleared by a stop request
    std::ostream* out = nullptr;                 // standard output stream
    FILE* errorOut = stdout;                     // the ERROR line goes here through printf
    std::function<void()> atCheck;               // runs first at every check (may be empty)
};

// Runs the loop until *io.running is false or, with minutes > 0, after minutes x 120 + 1 sleeps.
void runWatchdog(WatchdogIo& io, uint32_t minutes);
