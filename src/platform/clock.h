// Injectable clocks: everything that sleeps, times out or measures a rate takes one of these,
// so that tests can drive time by hand.
#pragma once

#include <atomic>
#include <cstdint>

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

// Process-wide real clock for callers that are not handed one.
Clock& realClock();
// Process-wide clock that counts suspended time too.
Clock& bootClock();

// Millisecond ticks since the process started, wrapping at 2^32 like the multimedia timer it replaces.
uint32_t tickMs();

}  // namespace platform
