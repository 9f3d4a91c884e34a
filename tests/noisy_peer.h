// A device link on a test clock whose peer sends bytes by the millisecond, read one at a time, each
// read taking a millisecond: for the readers' tests of links that bring bytes but no valid frame (a
// trickle of stray bytes, a flood of garbage that never leaves a read empty).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "stream_stub.h"

class NoisyPeer : public StreamStub {
  public:
    // sent(ms) gives the bytes the peer sends at that ms after the open of the session (empty:
    // nothing then); every session the same. The link is open from the start and ends (eos) at endMs
    // of the clock.
    NoisyPeer(platform::ManualClock& clock, std::function<std::string(int64_t)> sent, int64_t endMs)
        : m_clock(clock), m_sent(std::move(sent)), m_endMs(endMs) {}

    bool open() override {
        openedAt.push_back(m_clock.nowMs());
        m_openMs = m_clock.nowMs();
        m_last = -1;
        m_pending.clear();  // a new connection holds nothing of the one before
        m_up = true;
        return true;
    }
    void close() override { m_up = false; }
    bool good() override { return m_up; }
    bool live() override { return true; }
    bool eos() override { return m_clock.nowMs() >= m_endMs; }
    int64_t available() override { return static_cast<int64_t>(m_pending.size()); }
    int64_t read(char* buf, size_t n) override {
        if (!m_up || n == 0) return 0;
        for (const int64_t age = m_clock.nowMs() - m_openMs; m_last < age;) m_pending += m_sent(++m_last);
        if (m_pending.empty()) return 0;
        buf[0] = m_pending[0];
        m_pending.erase(0, 1);
        m_clock.advance(1);
        return 1;
    }
    int64_t read(char* buf, size_t n, int) override { return NoisyPeer::read(buf, n); }

    std::vector<int64_t> openedAt;  // clock ms of every open()

  private:
    platform::ManualClock& m_clock;
    std::function<std::string(int64_t)> m_sent;
    int64_t m_endMs;
    int64_t m_openMs = 0;   // clock ms of the present open (0: the session open at the start)
    int64_t m_last = -1;    // the latest ms after the open whose bytes were sent
    bool m_up = true;       // open at the start, as a link the service opened before its reader
    std::string m_pending;  // bytes sent and not read yet
};
