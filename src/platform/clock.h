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

// Process-wide real clock for callers that are not handed one.
Clock& realClock();

// Millisecond ticks since the process started, wrapping at 2^32 like the multimedia timer it replaces.
uint32_t tickMs();

}  // namespace platform
