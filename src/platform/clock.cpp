// Monotonic clocks (with and without the time the host was suspended) and millisecond ticks.
#include "platform/clock.h"

#include <time.h>

#include <chrono>
#include <thread>

namespace platform {

namespace {
using steady = std::chrono::steady_clock;
const steady::time_point kProcessStart = steady::now();
SteadyClock kRealClock;
BootClock kBootClock;
}  // namespace

int64_t SteadyClock::nowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(steady::now().time_since_epoch()).count();
}

void SteadyClock::sleepMs(int64_t ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int64_t BootClock::nowMs() const {
    timespec ts{};
    // CLOCK_BOOTTIME is there since Linux 2.6.39; should it fail, the steady clock serves.
    if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return kRealClock.nowMs();
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void BootClock::sleepMs(int64_t ms) { kRealClock.sleepMs(ms); }

Clock& realClock() { return kRealClock; }

Clock& bootClock() { return kBootClock; }

bool LineBudget::allow(int64_t nowMs) {
    if (!m_open || nowMs < m_startMs || nowMs - m_startMs >= m_windowMs) {
        m_open = true;
        m_startMs = nowMs;
        m_said = 0;
    }
    if (m_said >= m_lines) {
        ++m_unsaid;
        return false;
    }
    ++m_said;
    return true;
}

uint32_t tickMs() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - kProcessStart).count();
    return static_cast<uint32_t>(static_cast<uint64_t>(ms) & 0xFFFFFFFFu);
}

}  // namespace platform
