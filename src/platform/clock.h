// Injectable clocks: everything that sleeps, times out or measures a rate takes one of these,
// so that tests can drive time by hand.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>

namespace platform {

// Monotonic milliseconds and sleeping.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual int64_t nowMs() const = 0;     // milliseconds since an arbitrary fixed start
    virtual void sleepMs(int64_t ms) = 0;  // waits (or, for a test clock, advances) ms milliseconds
};

// The real monotonic clock of the machine.
class SteadyClock final : public Clock {
  public:
    int64_t nowMs() const override;
    void sleepMs(int64_t ms) override;
};

// The machine's clock that also counts the time the host spent suspended (a laptop's sleep, a
// virtual machine paused): the host's yardstick for how far a peer's time has gone on. Sleeping
// is the steady clock's.
class BootClock final : public Clock {
  public:
    int64_t nowMs() const override;
    void sleepMs(int64_t ms) override;
};

// A clock that only moves when told to; sleeping advances it at once.
class ManualClock final : public Clock {
  public:
    explicit ManualClock(int64_t startMs = 0) : m_now(startMs) {}
    int64_t nowMs() const override { return m_now.load(); }
    void sleepMs(int64_t ms) override { advance(ms); }
    void advance(int64_t ms) { m_now.fetch_add(ms); }
    void set(int64_t ms) { m_now.store(ms); }

  private:
    std::atomic<int64_t> m_now;
};

// At most a number of lines in each window of a clock's time: a window opens with the first line
// asked for after the previous window ended; the lines refused in it are counted, so that the next
// line said can tell how many were not. The clock is the host's, never a time a peer sends.
// Not locked: its owner serialises the calls.
class LineBudget {
  public:
    LineBudget(int lines, int64_t windowMs) : m_lines(lines), m_windowMs(windowMs) {}
    // True when a line may be said at nowMs (ms of the clock); false counts it as not said.
    bool allow(int64_t nowMs);
    // The lines not said since the last call, then none.
    uint64_t takeUnsaid() {
        const uint64_t n = m_unsaid;
        m_unsaid = 0;
        return n;
    }

  private:
    int m_lines;            // lines said at most per window
    int64_t m_windowMs;     // ms, length of a window
    bool m_open = false;    // a window has opened
    int64_t m_startMs = 0;  // ms of the clock at which the window opened
    int m_said = 0;         // lines said in the window
    uint64_t m_unsaid = 0;  // lines refused since the last takeUnsaid
};

// The lines of a delay that comes and goes (a link's epochs too late to be current): a delay is said
// when it begins, unless a line of one was said less than kSpacingMs before, then once it has lasted
// kLastedMs (a short one is counted into the next line); after its first line at most once per
// kRepeatMs. So no silence outlasts its cause unsaid by more than kLastedMs, and a delay that
// flickers is said about once a minute. Not locked: its owner serialises the calls.
class DelayLines {
  public:
    static constexpr int64_t kRepeatMs = 60000;   // ms between two lines at the least, once a delay was said
    static constexpr int64_t kSpacingMs = 30000;  // ms since the last line before a new delay is said at once
    static constexpr int64_t kLastedMs = 20000;   // ms a delay lasts before it is said anyway
    // A delay begins at nowMs (ms of the clock).
    void begin(int64_t nowMs) {
        m_beganMs = nowMs;
        m_said = false;
    }
    // True when a line of the delay going on is due at nowMs.
    bool due(int64_t nowMs) const {
        if (m_said) return nowMs - m_lastMs >= kRepeatMs;
        return nowMs - m_lastMs >= kSpacingMs || nowMs - m_beganMs >= kLastedMs;
    }
    // A line of it was said at nowMs.
    void say(int64_t nowMs) {
        m_lastMs = nowMs;
        m_said = true;
    }
    // True when a line of the delay going on was said.
    bool said() const { return m_said; }

  private:
    int64_t m_lastMs = std::numeric_limits<int64_t>::min() / 2;  // ms of the last line; none yet
    int64_t m_beganMs = 0;                                       // ms the delay going on began
    bool m_said = false;                                         // a line of it was said
};

// Process-wide real clock for callers that are not handed one.
Clock& realClock();
// Process-wide clock that counts suspended time too.
Clock& bootClock();

// Millisecond ticks since the process started, wrapping at 2^32 like the multimedia timer it replaces.
uint32_t tickMs();

}  // namespace platform
