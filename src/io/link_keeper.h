// Bringing a device link back: a live stream whose peer went away or whose device vanished is
// re-opened by its reader, first after a second and then backing off to at most five seconds.
#pragma once

#include <cstdint>
#include <string>

#include "io/stream.h"
#include "platform/clock.h"

// Watches one live stream for its reader. A reader calls check() whenever a read gave nothing: while
// the stream is good nothing happens; once it is not, the loss is reported in one line and open() is
// tried 1 s later, then after 2 s, 4 s and every 5 s, until it succeeds (reported in one line). A
// recording (live() false) is never re-opened. Used by the reader's thread only.
class LinkKeeper {
  public:
    static constexpr int64_t kFirstRetryMs = 1000;  // ms from the loss to the first try
    static constexpr int64_t kMaxRetryMs = 5000;    // ms, longest pause between tries

    // who names the reader in the two lines ("GNSSReceiver", "NanoRTCM3").
    LinkKeeper(std::string who, platform::Clock& clock) : m_who(std::move(who)), m_clock(&clock) {}

    void setClock(platform::Clock& clock) { m_clock = &clock; }
    // True when this call re-opened the stream (the reader then sends its configuration again).
    bool check(Stream& stream);
    // For a link that never opened: the tries begin now, as after a loss, but without the loss line
    // (the caller has said the link is not there yet).
    void beginDown();
    // True between a reported loss and the re-open.
    bool down() const { return m_down; }
    // True when check() on a stream that is not good would do something now: say the loss, or
    // (down) try the open that is due.
    bool due() const { return !m_down || m_clock->nowMs() >= m_nextTryMs; }
    // Tries made since the loss.
    int tries() const { return m_tries; }

  private:
    std::string m_who;         // names the reader in the lines
    platform::Clock* m_clock;  // times the tries
    bool m_down = false;       // a loss was reported, no re-open since
    int64_t m_nextTryMs = 0;   // ms on m_clock of the next try
    int64_t m_pauseMs = 0;     // ms, pause before the next try after a failed one
    int m_tries = 0;           // tries since the loss
};
