// Error lines of a reader, each kind at most once an interval (a second unless told), with the count
// of those held back.
#include "io/line_limiter.h"

#include <cstdio>
#include <string>

// Lets lines through or counts them per kind: due and say both ask admit, which keeps one Kind
// entry for each name. countLine turns a count into text and resets it, called from admit when a
// line passes or from flush when none has. The destructor flushes every count, so the clock and
// the streams concerned must still exist then.
LineLimiter::~LineLimiter() { flush(true); }

LineLimiter::Kind* LineLimiter::find(std::string_view kind) {
    for (Kind& k : m_kinds) {
        if (k.name == kind) return &k;
    }
    return nullptr;
}

uint64_t LineLimiter::heldBack(std::string_view kind) const {
    for (const Kind& k : m_kinds) {
        if (k.name == kind) return k.held;
    }
    return 0;
}

std::string LineLimiter::countLine(Kind& k, int64_t nowMs) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(nowMs - k.writtenMs) / 1000.0);
    std::string line = std::string(k.name) + " ... repeated " + std::to_string(k.held) + " times in " +
                       seconds + " s, not shown\n";
    k.held = 0;
    k.writtenMs = nowMs;
    return line;
}

bool LineLimiter::admit(std::string_view kind, std::ostream& out, std::string& count) {
    const int64_t now = m_clock->nowMs();
    Kind* k = find(kind);
    if (k == nullptr) {
        m_kinds.push_back(Kind{kind, &out, now});
        return true;
    }
    // Updated even for a held line, so flush writes the count to the stream given last.
    k->out = &out;
    // Held lines don't extend the interval: with 1000 ms and a line written at 0, those at 300 and
    // 900 are held, and one at 1200 passes after "repeated 2 times in 1.2 s".
    if (now - k->writtenMs < m_intervalMs) {
        ++k->held;
        m_pending = true;
        return false;
    }
    if (k->held > 0) count = countLine(*k, now);
    k->writtenMs = now;
    return true;
}

bool LineLimiter::due(std::string_view kind, std::ostream& out) {
    std::string count;
    if (!admit(kind, out, count)) return false;
    if (!count.empty()) out.write(count.data(), static_cast<std::streamsize>(count.size()));
    return true;
}

void LineLimiter::say(std::string_view kind, std::ostream& out, std::string_view line) {
    std::string text;
    if (!admit(kind, out, text)) return;
    text.append(line);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void LineLimiter::flush(bool all) {
    if (!m_pending) return;
    const int64_t now = m_clock->nowMs();
    bool left = false;
    for (Kind& k : m_kinds) {
        if (k.held == 0) continue;
        if (all || now - k.writtenMs >= m_intervalMs) {
            const std::string line = countLine(k, now);
            k.out->write(line.data(), static_cast<std::streamsize>(line.size()));
        } else {
            left = true;
        }
    }
    // admit leaves m_pending set after taking a count, so it is worked out afresh here.
    m_pending = left;
}
