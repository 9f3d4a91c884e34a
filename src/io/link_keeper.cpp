// Re-opening of lost device links with a doubling pause between tries, said once and then counted.
#include "io/link_keeper.h"

#include <algorithm>
#include <iostream>

namespace {

std::string triesText(int tries) { return std::to_string(tries) + (tries == 1 ? " try" : " tries"); }

}  // namespace

void LinkKeeper::beginDown() {
    m_down = true;
    m_failing = true;
    m_tries = 0;
    m_pauseMs = kFirstRetryMs;
    m_lineMs = m_clock->nowMs();
    m_nextTryMs = m_lineMs + kFirstRetryMs;
}

void LinkKeeper::failed(int64_t now) {
    m_pauseMs = std::min(m_pauseMs * 2, kMaxRetryMs);
    m_nextTryMs = now + m_pauseMs;
    if (now - m_lineMs < kCountLineMs) return;
    m_lineMs = now;
    std::cerr << m_who + ":: device link still not back after " + triesText(m_tries) +
                     " (refused, or closed before any data); next try in " +
                     std::to_string(m_pauseMs / 1000) + " s\n"
              << std::flush;
}

void LinkKeeper::recovered() {
    m_failing = false;
    std::cerr << m_who + ":: device link re-opened after " + triesText(m_tries) + "\n" << std::flush;
}

void LinkKeeper::lost(int64_t now, const std::string& line) {
    m_down = true;
    if (m_failing) {
        // The session of the latest try ended before it delivered: one more failure.
        failed(now);
        return;
    }
    m_failing = true;
    m_tries = 0;
    m_pauseMs = kFirstRetryMs;
    m_nextTryMs = now + kFirstRetryMs;
    m_lineMs = now;
    std::cerr << line << std::flush;
}

bool LinkKeeper::check(Stream& stream) {
    if (!stream.live() || stream.good()) return false;
    const int64_t now = m_clock->nowMs();
    if (!m_down) {
        lost(now, m_who + ":: device link lost; re-opening it after 1 s, the pause doubling up to " +
                      std::to_string(kMaxRetryMs / 1000) + " s\n");
        return false;
    }
    if (now < m_nextTryMs) return false;
    ++m_tries;
    if (stream.open() && stream.good()) {
        m_down = false;
        m_frames.restart();
        m_heardMs = now;  // a new session's silence counts from its open
        return true;
    }
    failed(now);
    return false;
}

bool LinkKeeper::check(Stream& stream, uint64_t received) {
    if (m_silenceMs <= 0 || !stream.live() || !stream.good()) return check(stream);
    const int64_t now = m_clock->nowMs();
    if (received != m_received || m_heardMs == kNotYet) {
        m_received = received;
        m_heardMs = now;
        return false;
    }
    const int64_t silentMs = now - m_heardMs;
    if (silentMs < m_silenceMs) return false;
    // Open, and nothing came for so long: a peer gone without a close. Closed, and brought back as
    // a lost link.
    stream.close();
    lost(now, m_who + ":: device link silent for " + std::to_string(silentMs / 1000) +
                  " s; closed, re-opening it after 1 s, the pause doubling up to " +
                  std::to_string(kMaxRetryMs / 1000) + " s\n");
    return false;
}
