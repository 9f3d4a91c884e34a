// The watchdog loop of the main thread.
#include "app/watchdog.h"

#include <iomanip>
#include <sstream>
#include <string>

namespace {

constexpr double kCheckInterval = 3.0;  // s between checks, counted from the end of a check
constexpr int64_t kTickMs = 500;        // one sleep of the loop
constexpr int kMaxSilentChecks = 5;     // the client is stopped at the next silent check
constexpr int kNoGnssData = 4;          // state word: the caster answered without GNSS data
constexpr double kNoDataHold = 30.0;    // s a client stopped in that state stays stopped

const char* const kRed = "\033[31m";
const char* const kGreen = "\033[32m";
const char* const kDefault = "\033[39m";

void line(WatchdogIo& io, const std::string& text) { *io.out << (text + "\n") << std::flush; }

void okLine(WatchdogIo& io) { line(io, std::string(kGreen) + "  OK" + kDefault); }

}  // namespace

CasterSeen casterSeenFrom(const NanoNTRIP::Contact& contact, uint64_t& acceptedAtLastCheck) {
    const bool since = contact.accepted != acceptedAtLastCheck;
    acceptedAtLastCheck = contact.accepted;
    if (!contact.lastAccepted) return since ? CasterSeen::Reached : CasterSeen::Unknown;
    switch (contact.lastFailure) {
        case NanoNTRIP::Failure::None:
            return CasterSeen::Reached;
        case NanoNTRIP::Failure::Refused:
            return CasterSeen::Refusing;
        default:
            return CasterSeen::Failing;
    }
}

void runWatchdog(WatchdogIo& io, uint32_t minutes) {
    platform::Clock& clock = *io.clock;
    const int64_t startMs = clock.nowMs();
    auto elapsed = [&] { return static_cast<double>(clock.nowMs() - startMs) / 1000.0; };

    double nextCheck = elapsed() + kCheckInterval;
    int zeroCount = 0;
    bool stopped = false;
    bool lost = false;
    double stopTime = 0.0;
    uint64_t ticks = 0;
    const uint32_t limit = minutes * 120u;

    auto restart = [&](const char* text) {
        line(io, text);
        io.exchangeNtripState(0);
        io.ntripStart();
        okLine(io);
        zeroCount = 0;
        stopped = false;
    };
    auto mayRestart = [&] { return io.ntripState() != kNoGnssData || elapsed() > stopTime + kNoDataHold; };

    while (io.running->load()) {
        if (elapsed() > nextCheck) {
            if (io.atCheck) io.atCheck();
            const int receiverRate = io.receiverRate();
            int ntripRate = 0;
            bool silent = false;
            if (io.hasClient) {
                ntripRate = io.ntripRate();
                silent = ntripRate == 0;
            }
            // A client that delivers data, or whose connections the caster accepts (whatever it
            // answers), shows that the caster is reachable: the probe (a connect to the caster) runs
            // only when its answer is needed, for a silent or stopped client that has not reached it.
            const CasterSeen seen = io.hasClient && io.casterSeen ? io.casterSeen() : CasterSeen::Unknown;
            const bool online = (io.hasClient && !silent) || seen != CasterSeen::Unknown || io.online();
            const char* reach = !online                        ? "lost"
                                : seen == CasterSeen::Refusing ? "refused"
                                : seen == CasterSeen::Failing  ? "caster error"
                                                               : "connected";
            nextCheck = elapsed() + kCheckInterval;

            enum class Next { Reconnect, Restart, Done } next = Next::Reconnect;
            if (receiverRate != 0 && !silent) {
                zeroCount = 0;
            } else {
                std::ostringstream stamp;
                stamp << std::fixed << std::setprecision(6) << "[" << io.wallSeconds() << "]";
                *io.out << stamp.str() << std::flush;
                std::fprintf(io.errorOut, "\033[31m[ERROR] \033[0mGPS DR: %lf, NTRIP DR: %lf (%s)\n",
                             static_cast<double>(receiverRate), static_cast<double>(ntripRate), reach);
                std::fflush(io.errorOut);

                bool count = false;
                if (online) {
                    if (!silent)
                        zeroCount = 0;
                    else if (!stopped)
                        count = true;
                } else if (!silent) {
                    zeroCount = 0;
                    next = Next::Restart;
                } else {
                    if (!lost) line(io, std::string(kRed) + "[INFO] Lost Internet Connection" + kDefault);
                    lost = true;
                    if (stopped)
                        next = Next::Done;
                    else
                        count = true;
                }
                if (count) {
                    ++zeroCount;
                    if (zeroCount > kMaxSilentChecks || io.ntripState() == kNoGnssData) {
                        stopTime = elapsed();
                        line(io, "[INFO] NTRIP stopping...");
                        io.ntripStop();
                        okLine(io);
                        stopped = true;
                        zeroCount = 0;
                        next = lost ? Next::Reconnect : Next::Restart;
                    }
                }
            }

            if (next == Next::Reconnect) {
                next = Next::Restart;
                if (lost && online) {
                    line(io, std::string(kGreen) + "[INFO] Reconnected Internet" + kDefault);
                    lost = false;
                    if (io.hasClient && stopped && mayRestart()) {
                        restart("[INFO] Ntrip restart...(1)");
                        next = Next::Done;
                    }
                }
            }
            if (next == Next::Restart && io.hasClient && online && stopped && mayRestart())
                restart("[INFO] Ntrip restart...(2)");
        }

        clock.sleepMs(kTickMs);
        if (minutes != 0) {
            ++ticks;
            if (ticks > limit) break;
        }
    }
    line(io, "[INFO] break loop");
}
