// Re-opening of lost device links with a doubling pause between tries, said once and then counted;
// the cut of a link that stays open without a valid frame, on a bound that follows the peer's pace.
#include "io/link_keeper.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <vector>

namespace {

// An interval between two valid frames shorter than this says nothing of the pace (the frames of one
// epoch; anything below two thirds of the silence bound cannot move it).
constexpr int64_t kNotableIntervalMs = 1000;
// Bytes without a valid frame seen this long after the latest frame (or the open) are stray: sooner,
// they may be the rest of a frame cut short by a link gone half-open.
constexpr int64_t kStrayAfterMs = 1000;
// An interval of the pace counts for this many times its length after its end: long enough for the
// peer's next frame at that pace (the bound it sets is one and a half times as long), and no longer,
// so a peer that quickened shows its new pace soon.
constexpr int64_t kPaceMemory = 2;

std::string triesText(int tries) { return std::to_string(tries) + (tries == 1 ? " try" : " tries"); }

}  // namespace

int64_t LinkKeeper::paceMs() const {
    const int64_t now = m_clock->nowMs();
    int64_t pace = m_sessionSlow && !m_down ? kSlowPaceMs : 0;
    for (const Interval& i : m_intervals)
        if (i.spanMs > 0 && now - i.endMs < kPaceMemory * i.spanMs) pace = std::max(pace, i.spanMs);
    return pace;
}

int64_t LinkKeeper::silenceLimitMs() const {
    if (m_silenceMs <= 0) return 0;
    return std::max(m_silenceMs, paceMs() * 3 / 2);
}

void LinkKeeper::notePace(int64_t now, int64_t spanMs) {
    // Into the slot of the oldest (or expired) interval.
    Interval* slot = &m_intervals[0];
    for (Interval& i : m_intervals) {
        if (i.spanMs == 0 || now - i.endMs >= kPaceMemory * i.spanMs) {
            slot = &i;
            break;
        }
        if (i.endMs < slot->endMs) slot = &i;
    }
    *slot = Interval{now, std::min(spanMs, kMaxPaceMs)};
}

void LinkKeeper::frameTaken() {
    const int64_t now = m_clock->nowMs();
    // A valid frame, and only one, is life: the silence restarts here.
    m_heardMs = now;
    m_framedSinceLook = true;
    m_strayBytes = false;
    clearOthers();
    // m_lastFrameMs is this session's: every end of a session (a close, a refused try, a cut) clears it.
    if (m_lastFrameMs != kNotYet && now - m_lastFrameMs >= kNotableIntervalMs) {
        notePace(now, now - m_lastFrameMs);
        m_sessionPaced = true;
        m_sessionSlow = false;  // the session's own interval is its pace from now on
    }
    m_lastFrameMs = now;
    if (!m_sessionFramed && m_slowNext) {
        m_sessionSlow = true;
        m_slowNext = false;
    }
    m_sessionFramed = true;
    if (!m_failing || m_down) return;
    if (m_sessionFirstMs == kNotYet) m_sessionFirstMs = now;
    if (now - m_sessionFirstMs >= kDeliveredMs) {
        recovered();
        return;
    }
    sessionCheck(now);
}

void LinkKeeper::otherFrameTaken(const char* what) {
    m_otherFrameMs = m_clock->nowMs();
    m_otherSinceLook = true;
    m_looseLooks = 0;
    for (int k = 0; k < m_otherCount; ++k)
        if (std::strcmp(m_otherKinds[k], what) == 0) return;
    if (m_otherCount < kOtherKinds) m_otherKinds[m_otherCount++] = what;
}

std::string LinkKeeper::otherText() const {
    std::vector<std::string> parts(m_otherKinds, m_otherKinds + m_otherCount);
    if (m_strayBytes) parts.emplace_back("bytes without a valid frame");
    std::string text;
    for (size_t k = 0; k < parts.size(); ++k)
        text += (k == 0 ? "" : k + 1 == parts.size() ? " and " : ", ") + parts[k];
    return text;
}

void LinkKeeper::beginDown() {
    m_down = true;
    m_failing = true;
    m_tries = 0;
    m_failures = 0;
    m_pauseMs = kFirstRetryMs;
    m_lineMs = m_clock->nowMs();
    m_nextTryMs = m_lineMs + kFirstRetryMs;
    m_lastFrameMs = kNotYet;
}

void LinkKeeper::failed(int64_t now, Failure how) {
    // A refusal, a close or a cut is an outage: no interval across it is a pace of the peer's.
    m_lastFrameMs = kNotYet;
    m_failures |= how;
    m_pauseMs = std::min(m_pauseMs * 2, kMaxRetryMs);
    m_nextTryMs = now + m_pauseMs;
    if (now - m_lineMs < kCountLineMs) return;
    m_lineMs = now;
    // The kinds of failure, joined by "or"; the kind of every try said with "each".
    std::string why;
    int kinds = 0;
    const auto add = [&](unsigned bits, const std::string& text) {
        if ((m_failures & bits) == 0) return;
        why += (kinds++ == 0 ? "" : ", or ") + text;
    };
    add(kRefused | kClosed, "refused, or closed before any data");
    add(kSilent, "open but silent");
    add(kNoFrame, "open with bytes but no valid frame");
    add(kOther, "open with " + m_otherCut + " but no " + m_life);
    if ((m_failures & (kSilent | kNoFrame | kOther)) != 0) {
        if (kinds == 1) why = "each " + why;
        why += ", the latest closed after " + std::to_string(m_silentCutMs / 1000) + " s";
    }
    m_failures = 0;
    std::cerr << m_who + ":: device link still not back after " + triesText(m_tries) + " (" + why +
                     "); next try in " + std::to_string(m_pauseMs / 1000) + " s" + end()
              << std::flush;
}

void LinkKeeper::recovered() {
    m_failing = false;
    std::cerr << m_who + ":: device link re-opened after " + triesText(m_tries) + end() << std::flush;
}

void LinkKeeper::lost(int64_t now, const std::string& line, Failure how) {
    m_down = true;
    if (m_failing) {
        // The session of the latest try ended before it delivered: one more failure.
        failed(now, how);
        return;
    }
    m_lastFrameMs = kNotYet;
    m_failing = true;
    m_tries = 0;
    m_failures = 0;
    m_pauseMs = kFirstRetryMs;
    m_nextTryMs = now + kFirstRetryMs;
    m_lineMs = now;
    std::cerr << line << std::flush;
}

bool LinkKeeper::check(Stream& stream) {
    if (!stream.live()) return false;
    if (stream.good()) {
        if (m_failing && !m_down) sessionCheck(m_clock->nowMs());
        return false;
    }
    const int64_t now = m_clock->nowMs();
    if (!m_down) {
        lost(now,
             m_who + ":: device link lost; re-opening it after 1 s, the pause doubling up to " +
                 std::to_string(kMaxRetryMs / 1000) + " s" + end(),
             kClosed);
        return false;
    }
    if (now < m_nextTryMs) return false;
    ++m_tries;
    if (stream.open() && stream.good()) {
        m_down = false;
        m_sessionFirstMs = kNotYet;
        m_sessionFramed = false;
        m_sessionPaced = false;
        m_sessionSlow = false;
        m_epochTaken = false;
        m_heardMs = now;  // a new session's silence counts from its open
        m_framedSinceLook = false;
        m_strayBytes = false;
        m_otherSinceLook = false;
        clearOthers();
        return true;
    }
    failed(now, kRefused);
    return false;
}

bool LinkKeeper::check(Stream& stream, uint64_t received) {
    if (m_silenceMs <= 0 || !stream.live() || !stream.good()) {
        m_received = received;  // bytes of a session that ended say nothing of the next one
        return check(stream);
    }
    const int64_t now = m_clock->nowMs();
    if (m_failing && !m_down) sessionCheck(now);
    // Bytes are no life: they only tell, when no valid frame came with them, that the peer sends
    // something that is none (stray bytes, garbage). Those seen within a second of the latest frame
    // (of life or other) or the open may be the rest of a frame cut short, and say nothing yet; a look
    // may fall inside a frame still coming (a sentence read half): only a second such look since the
    // latest frame tells bytes that make no frame.
    if (received != m_received && !m_framedSinceLook && !m_otherSinceLook && m_heardMs != kNotYet &&
        now - std::max(m_heardMs, m_otherFrameMs) >= kStrayAfterMs && ++m_looseLooks >= 2)
        m_strayBytes = true;
    m_received = received;
    m_framedSinceLook = false;
    m_otherSinceLook = false;
    if (m_heardMs == kNotYet) {
        m_heardMs = now;  // the first look
        return false;
    }
    const int64_t silentMs = now - m_heardMs;
    const int64_t limitMs = silenceLimitMs();
    if (silentMs < limitMs) return false;
    // Open, and no valid frame came for so long: a peer gone without a close, or one that sends
    // nothing but stray bytes. Closed, and brought back as a lost link. A cut is no interval of the
    // peer's pace: neither the silence, nor the re-open, nor the wait for the next session's first
    // frame (a half-open link cut again and again would stretch the bound at every cut). A session that
    // brought one epoch and no interval may be a peer slower than the bound: the next session that
    // brings a frame waits for its second at the slow pace, once, and shows the interval so; a session
    // that was itself given that wait, or brought no frame, or showed its pace, gives it to none.
    stream.close();
    m_slowNext = m_sessionFramed && !m_sessionPaced && !m_sessionSlow;
    m_sessionSlow = false;
    m_lastFrameMs = kNotYet;
    m_silentCutMs = silentMs;
    const std::string pause =
        ", the pause doubling up to " + std::to_string(kMaxRetryMs / 1000) + " s" + end();
    const std::string silence = std::to_string(silentMs / 1000) + " s; closed, re-opening it after 1 s";
    m_lastCutOther = m_otherCount > 0;
    if (m_otherCount > 0) {
        // Valid frames, but none the user works with (a receiver that lost its configuration): said
        // with what came; the re-open configures it again.
        m_otherCut = otherText();
        lost(now,
             m_who + ":: device link brought " + m_otherCut + " but no " + m_life + " for " + silence +
                 (m_reopenNote.empty() ? "" : " " + m_reopenNote) + pause,
             kOther);
    } else {
        const std::string what = m_strayBytes ? "brought bytes but no valid frame for " : "silent for ";
        lost(now, m_who + ":: device link " + what + silence + pause, m_strayBytes ? kNoFrame : kSilent);
    }
    m_strayBytes = false;
    clearOthers();
    return false;
}
