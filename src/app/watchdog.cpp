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
// The receiver is judged over its last checks, not over one: a receiver that sends an epoch every few
// seconds leaves check intervals (3.5 s) without a byte, though it delivers. Three checks span about
// 10.5 s, so every window holds an epoch of a receiver sending every 7 s or more often, and a receiver
// that falls silent is reported 10.5 to 14 s after its last byte: before its link is cut as silent
// (GNSSReceiver::kSilentLinkMs, 15 s). A receiver whose messages come further apart is judged over the
// same span its link's silence cut allows it: the checks that span one and a half times its longest
// interval of late (GNSSReceiver::paceMs, at most 60 s), so one sending every 10 s or 20 s is never
// said to deliver nothing while its epochs come, and one that falls silent is still said, about when
// its link is cut.
constexpr int kReceiverWindowChecks = 3;
constexpr int kMaxReceiverWindowChecks = 32;  // 90 s of checks 3 s apart at least

const char* const kRed = "\033[31m";
const char* const kGreen = "\033[32m";
const char* const kDefault = "\033[39m";

// The receiver's data rate over its last check intervals: the rate each check read (bytes per second
// since the one before) weighted by the interval's length, over the newest kReceiverWindowChecks
// intervals or as many more as span spanMs.
class ReceiverWindow {
  public:
    // The rate read at a check that closes an interval of ms; the rate over the window (bytes/s).
    double add(int rate, int64_t ms, int64_t spanMs) {
        m_rates[m_next] = rate;
        m_spansMs[m_next] = ms;
        m_next = (m_next + 1) % kMaxReceiverWindowChecks;
        double bytes = 0;
        int64_t windowMs = 0;
        for (int k = 1; k <= kMaxReceiverWindowChecks; ++k) {
            const int i = (m_next - k + kMaxReceiverWindowChecks) % kMaxReceiverWindowChecks;
            if (k > kReceiverWindowChecks && windowMs >= spanMs) break;
            bytes += static_cast<double>(m_rates[i]) * static_cast<double>(m_spansMs[i]) / 1000.0;
            windowMs += m_spansMs[i];
        }
        return windowMs > 0 ? bytes * 1000.0 / static_cast<double>(windowMs) : 0.0;
    }

  private:
    int m_rates[kMaxReceiverWindowChecks] = {};        // bytes/s read at the checks kept
    int64_t m_spansMs[kMaxReceiverWindowChecks] = {};  // ms of their intervals (0: none yet)
    int m_next = 0;                                    // the slot of the next check
};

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
    ReceiverWindow receiverWindow;
    int64_t lastCheckMs = startMs;
    int zeroCount = 0;
    uint64_t correctionsAtLastCheck = io.hasClient && io.ntripCorrections ? io.ntripCorrections() : 0;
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
            const int64_t checkMs = clock.nowMs();
            // The rate over the window decides, and is the one the status line gives.
            const int64_t paceMs = io.receiverPaceMs ? io.receiverPaceMs() : 0;
            const double receiverRate =
                receiverWindow.add(io.receiverRate(), checkMs - lastCheckMs, paceMs * 3 / 2);
            lastCheckMs = checkMs;
            int ntripRate = 0;
            bool silent = false;
            bool awaiting = false;
            if (io.hasClient) {
                ntripRate = io.ntripRate();
                // Life is corrections: bytes that hold none, or frames of other messages, do not keep
                // the client.
                if (io.ntripCorrections) {
                    const uint64_t corrections = io.ntripCorrections();
                    silent = corrections == correctionsAtLastCheck;
                    correctionsAtLastCheck = corrections;
                } else {
                    silent = ntripRate == 0;
                }
                // A session that waits for the caster's answer within the client's own answer
                // timeout is no silent client: over a slow link the answer comes late, and a stop
                // would cut it before it came (the next session opening after the client's grown
                // pause, to be cut again). The client gives such a session up itself at its timeout.
                awaiting = silent && io.ntripAwaitingAnswer && io.ntripAwaitingAnswer();
            }
            // A client that delivers data, or whose connections the caster accepts (whatever it
            // answers), shows that the caster is reachable: the probe (a connect to the caster) runs
            // only when its answer is needed, for a silent or stopped client that has not reached it.
            const CasterSeen seen = io.hasClient && io.casterSeen ? io.casterSeen() : CasterSeen::Unknown;
            // Bytes without corrections show the caster reachable as well: no probe for them.
            const bool online =
                (io.hasClient && (!silent || ntripRate > 0)) || seen != CasterSeen::Unknown || io.online();
            const char* reach = !online                        ? "lost"
                                : seen == CasterSeen::Refusing ? "refused"
                                : seen == CasterSeen::Failing  ? "caster error"
                                                               : "connected";
            nextCheck = elapsed() + kCheckInterval;

            enum class Next { Reconnect, Restart, Done } next = Next::Reconnect;
            if (receiverRate > 0 && !silent) {
                zeroCount = 0;
            } else {
                std::ostringstream stamp;
                stamp << std::fixed << std::setprecision(6) << "[" << io.wallSeconds() << "]";
                *io.out << stamp.str() << std::flush;
                std::fprintf(io.errorOut, "\033[31m[ERROR] \033[0mGPS DR: %lf, NTRIP DR: %lf (%s)\n",
                             receiverRate, static_cast<double>(ntripRate), reach);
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
                // A session waiting for its answer starts the client's silence afresh: the silent
                // checks of the pause before it are not its own, and would cut it at its answer.
                if (awaiting) zeroCount = 0;
                if (count && !awaiting) {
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
