// The watchdog loop of the main thread: every 3 s it reads the receiver's and the NTRIP client's
// data rates (the receiver's judged over its last three checks, or over more when its messages come
// further apart; the client is silent when no corrections, valid RTCM 3 frames of the TRIVE messages,
// came since the last check, whatever bytes or other frames came) and, while the client is silent or
// stopped and has not reached the caster itself, probes the caster; it stops a silent NTRIP client
// (never while its session waits for the caster's answer within the client's answer timeout, and a
// session's silence counted from its answer on) and
// restarts it when the caster can be reached again; it ends on a stop request or when the run time is
// used up.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <ostream>

#include "correction/ntrip_client.h"
#include "platform/clock.h"

// What the NTRIP client's own connections showed of the caster since the last check.
enum class CasterSeen {
    Unknown,   // no connection the caster accepted: the probe is asked
    Reached,   // the caster accepted a connection and did not fail it
    Refusing,  // the caster accepted the latest connection and refused the request
    Failing,   // the caster accepted the latest connection and failed it above TCP
};
// Judges the client's contact; acceptedAtLastCheck holds the client's count of accepted connections
// at the last check and is brought up to date. The caster counts as reached when it accepted the
// latest connection, whatever it answered, or any connection since the last check.
CasterSeen casterSeenFrom(const NanoNTRIP::Contact& contact, uint64_t& acceptedAtLastCheck);

// Everything the loop touches, so that a test can drive it with a manual clock, a fake probe and
// a fake client.
struct WatchdogIo {
    std::function<int()> receiverRate;        // the receiver's datarate(true)
    std::function<int64_t()> receiverPaceMs;  // ms, the receiver's paceMs(); empty: 0
    bool hasClient = false;                   // an NTRIP client exists
    std::function<int()> ntripRate;           // the client's datarate(true)
    // The client's corrections(): valid RTCM 3 frames of the TRIVE messages it handed on so far. The
    // client is silent at a check when their count did not grow since the last one, whatever bytes or
    // other frames came (a caster stuck in a message that never ends, a mountpoint of a base station's
    // messages only); empty: silent when no byte came.
    std::function<uint64_t()> ntripCorrections;
    std::function<void()> ntripStop;   // stops the client for its silence (cut) and joins its thread
    std::function<void()> ntripStart;  // starts the client on a new joinable thread
    std::function<int()> ntripState;   // the client's state word
    // The client's awaitingAnswer(): a session waits for the caster's answer, opened less than the
    // client's answer timeout ago; empty: never.
    std::function<bool()> ntripAwaitingAnswer;
    std::function<int(int)> exchangeNtripState;  // swaps the state word, returns the old value
    std::function<bool()> online;                // the internet probe (not asked while the client delivers)
    std::function<CasterSeen()> casterSeen;      // asked at every check with a client; empty: Unknown
    std::function<double()> wallSeconds;         // system clock, seconds since 1970 (console stamps)
    platform::Clock* clock = nullptr;            // elapsed time and the 0.5 s sleeps
    const std::atomic<bool>* running = nullptr;  // cleared by a stop request
    std::ostream* out = nullptr;                 // standard output stream
    FILE* errorOut = stdout;                     // the ERROR line goes here through printf
    std::function<void()> atCheck;               // runs first at every check (may be empty)
};

// Runs the loop until *io.running is false or, with minutes > 0, after minutes x 120 + 1 sleeps.
void runWatchdog(WatchdogIo& io, uint32_t minutes);
