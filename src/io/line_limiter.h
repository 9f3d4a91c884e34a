// Error lines about a peer's input, bounded: a link that delivers bad frames, sentences or messages one
// after another prints each kind of error at most once a second, with the count of the lines held back.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

// Lines of one reader (a receiver driver and its NMEA parser, an RTCM 3 parser), grouped by kind: a
// fixed text that names the error, such as "Checksum Error". A line of a kind is written when no line
// of that kind was written in the last interval (kIntervalMs unless the owner gives another) on the
// clock; otherwise it is held back and counted. The count is said in one line of its own ("<kind> ...
// repeated N times in S s, not shown") before the next line of the kind that is written, or by flush() once
// the interval has passed, or when the limiter ends. One thread at a time uses a limiter (the reader's).
class LineLimiter {
  public:
    static constexpr int64_t kIntervalMs = 1000;  // ms, at most one line of a kind per interval

    explicit LineLimiter(platform::Clock* clock = &platform::realClock(), int64_t intervalMs = kIntervalMs)
        : m_clock(clock), m_intervalMs(intervalMs) {}
    // Says the counts still held back.
    ~LineLimiter();
    LineLimiter(const LineLimiter&) = delete;
    LineLimiter& operator=(const LineLimiter&) = delete;

    void setClock(platform::Clock* clock) { m_clock = clock; }

    // True when a line of kind may be written to out now; the count of the lines of the kind held
    // back since its last line is then written to out first. False when the line is held back (it is
    // counted). The caller builds and writes the line only when this is true.
    bool due(std::string_view kind, std::ostream& out);
    // Writes line (whole, in one write) to out when due(kind, out) says so.
    void say(std::string_view kind, std::ostream& out, std::string_view line);

    // True while a count is held back.
    bool pending() const { return m_pending; }
    // Says the counts of the kinds whose last line is an interval old or older; every count when all.
    void flush(bool all = false);

    // Lines of a kind held back since its last written line (0 for a kind never seen).
    uint64_t heldBack(std::string_view kind) const;

  private:
    struct Kind {
        std::string_view name;  // the kind's fixed text (a literal of the caller)
        std::ostream* out;      // where its lines go
        int64_t writtenMs;      // ms on the clock when its last line or count was written
        uint64_t held = 0;      // lines held back since then
    };
    Kind* find(std::string_view kind);
    // The line with the count of k's held-back lines; restarts k's interval at nowMs.
    static std::string countLine(Kind& k, int64_t nowMs);
    // due() without writing: the count line, when one is due with the kind's line, goes to count.
    bool admit(std::string_view kind, std::ostream& out, std::string& count);

    platform::Clock* m_clock;
    int64_t m_intervalMs;       // ms, at most one line of a kind per interval
    std::vector<Kind> m_kinds;  // every kind seen; a few per reader
    bool m_pending = false;     // some kind holds back a count
};
