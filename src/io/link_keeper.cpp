// Re-opening of lost device links with a growing pause between tries.
#include "io/link_keeper.h"

#include <algorithm>
#include <iostream>

void LinkKeeper::beginDown() {
    m_down = true;
    m_tries = 0;
    m_pauseMs = kFirstRetryMs;
    m_nextTryMs = m_clock->nowMs() + kFirstRetryMs;
}

bool LinkKeeper::check(Stream& stream) {
    if (!stream.live() || stream.good()) return false;
    const int64_t now = m_clock->nowMs();
    if (!m_down) {
        m_down = true;
        m_tries = 0;
        m_pauseMs = kFirstRetryMs;
        m_nextTryMs = now + kFirstRetryMs;
        std::cerr << m_who + ":: device link lost; re-opening it every 1 to 5 s\n" << std::flush;
        return false;
    }
    if (now < m_nextTryMs) return false;
    ++m_tries;
    if (stream.open() && stream.good()) {
        m_down = false;
        std::cerr << m_who + ":: device link re-opened after " + std::to_string(m_tries) +
                         (m_tries == 1 ? " try\n" : " tries\n")
                  << std::flush;
        return true;
    }
    m_pauseMs = std::min(m_pauseMs * 2, kMaxRetryMs);
    m_nextTryMs = now + m_pauseMs;
    return false;
}
