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

// The lines of a delay that comes and goes (a link's epochs too late to be current), and the count
// of its items (epochs, records) not used. One line at most per kRepeatMs over all the delays of the
// link, their beginnings and ends alike, except that a delay still unsaid once it has lasted kLastedMs
// is said then, and so is the end of a delay said that lasted that long: no outage outlasts its cause
// unsaid by more than kLastedMs, and delays that recur say about one line a minute. A delay that ends
// before it was said is not held for a next delay: its end is said once kRepeatMs have passed since
// the last line (the owner asks endDue at each current item), together with every delay that ended
// since. Not locked: its owner serialises the calls.
class DelayLines {
  public:
    static constexpr int64_t kRepeatMs = 60000;  // ms between two lines at the least
    static constexpr int64_t kLastedMs = 10000;  // ms a delay lasts before it is said anyway
    // What a line of the delay going on says.
    struct Said {
        uint64_t items = 0;  // items of the delays since the last line (ended ones not said included)
        bool first = false;  // the first line of this delay
    };
    // What an end line says: the delays ended since the last line.
    struct Ended {
        uint64_t items = 0;   // their items not used
        uint64_t untold = 0;  // of them, those no line told before
        uint64_t delays = 0;  // how many ended
        bool said = false;    // one of them was said as it went on
    };

    // n items of a delay at nowMs (ms of the clock); the first begins the delay.
    void count(int64_t nowMs, uint64_t n = 1) {
        if (!m_active) {
            m_active = true;
            m_beganMs = nowMs;
            m_saidThis = false;
        }
        m_unsaid += n;
    }
    // True while a delay goes on.
    bool active() const { return m_active; }
    // True when a line of the delay going on is due at nowMs.
    bool due(int64_t nowMs) const {
        if (!m_active) return false;
        return nowMs - m_lastMs >= kRepeatMs || (!m_saidThis && nowMs - m_beganMs >= kLastedMs);
    }
    // A line of the delay going on is said at nowMs: what it tells (the delays ended unsaid since the
    // last line are told with it, as part of it).
    Said say(int64_t nowMs) {
        Said s{m_unsaid + m_ended.untold, !m_saidThis};
        m_total += s.items;
        m_unsaid = 0;
        m_ended = Ended{};
        m_saidThis = true;
        m_lastMs = nowMs;
        return s;
    }
    // The delay going on ends at nowMs (an item is current again).
    void end(int64_t nowMs) {
        if (!m_active) return;
        m_active = false;
        m_ended.items += m_total + m_unsaid;
        m_ended.untold += m_unsaid;
        ++m_ended.delays;
        m_ended.said = m_ended.said || m_saidThis;
        m_endLasted = m_endLasted || (m_saidThis && nowMs - m_beganMs >= kLastedMs);
        m_total = m_unsaid = 0;
    }
    // True when a line of the delays that ended is due at nowMs.
    bool endDue(int64_t nowMs) const {
        return !m_active && m_ended.delays > 0 && (m_endLasted || nowMs - m_lastMs >= kRepeatMs);
    }
    // That line is said at nowMs: what it tells.
    Ended sayEnd(int64_t nowMs) {
        const Ended e = m_ended;
        m_ended = Ended{};
        m_endLasted = false;
        m_lastMs = nowMs;
        return e;
    }

  private:
    int64_t m_lastMs = std::numeric_limits<int64_t>::min() / 2;  // ms of the last line; none yet
    int64_t m_beganMs = 0;                                       // ms the delay going on began
    bool m_active = false;                                       // a delay goes on
    bool m_saidThis = false;                                     // a line of it was said
    uint64_t m_unsaid = 0;  // items of it since its last line (all of it while unsaid)
    uint64_t m_total = 0;   // items of it told in its lines
    Ended m_ended;          // the delays ended since the last line
    bool m_endLasted = false;  // one of them was said and lasted kLastedMs: its end is said at once
};

// Process-wide real clock for callers that are not handed one.
Clock& realClock();
// Process-wide clock that counts suspended time too.
Clock& bootClock();

// Millisecond ticks since the process started, wrapping at 2^32 like the multimedia timer it replaces.
uint32_t tickMs();

}  // namespace platform
