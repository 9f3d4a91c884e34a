// A device link on a test clock whose peer plays one session per open(), for the readers' tests of a
// lost link: it refuses, or accepts, sends the session's bytes at their times and closes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "stream_stub.h"

class TimedPeer : public StreamStub {
  public:
    struct Session {
        std::vector<std::pair<int64_t, std::string>> sends;  // ms after the open, the bytes sent then
        int64_t closeMs = -1;  // ms after the open the peer closes (after its sends); -1: it refuses
    };

    // Session i answers the i-th open(), the last one every later open. The link is down until the
    // first open and ends (eos) at endMs of the clock.
    TimedPeer(platform::Clock& clock, std::vector<Session> sessions, int64_t endMs)
        : m_clock(clock), m_sessions(std::move(sessions)), m_endMs(endMs) {}

    bool open() override {
        openedAt.push_back(m_clock.nowMs());
        m_session = std::min(openedAt.size(), m_sessions.size()) - 1;
        m_up = m_sessions[m_session].closeMs >= 0;
        m_openMs = m_clock.nowMs();
        m_sent = 0;
        m_pending.clear();
        return m_up;
    }
    // The reader closes the link: down until the next open().
    void close() override { m_up = false; }
    bool good() override { return m_up; }
    int64_t available() override { return static_cast<int64_t>(m_pending.size()); }
    // The bytes sent by now; once they are read and the close has come, the link is gone.
    int64_t read(char* buf, size_t n) override {
        if (!m_up) return 0;
        const Session& s = m_sessions[m_session];
        const int64_t age = m_clock.nowMs() - m_openMs;
        while (m_sent < s.sends.size() && s.sends[m_sent].first <= age) m_pending += s.sends[m_sent++].second;
        if (m_pending.empty()) {
            if (age >= s.closeMs) m_up = false;
            return 0;
        }
        const size_t k = std::min(n, m_pending.size());
        std::memcpy(buf, m_pending.data(), k);
        m_pending.erase(0, k);
        return static_cast<int64_t>(k);
    }
    int64_t read(char* buf, size_t n, int) override { return TimedPeer::read(buf, n); }
    bool eos() override { return m_clock.nowMs() >= m_endMs; }
    bool live() override { return true; }

    std::vector<int64_t> openedAt;  // clock ms of every open()

  private:
    platform::Clock& m_clock;
    std::vector<Session> m_sessions;
    int64_t m_endMs;
    size_t m_session = 0;   // the session of the present open
    bool m_up = false;      // down until the first open
    int64_t m_openMs = 0;   // clock ms of the present open
    size_t m_sent = 0;      // sends of the session made so far
    std::string m_pending;  // bytes sent and not read yet
};
