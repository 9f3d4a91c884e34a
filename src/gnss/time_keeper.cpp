// Judging the frames of one time source: steps followed, jumps believed once the frames agree.
#include "gnss/time_keeper.h"

#include <algorithm>
#include <cmath>

namespace {

// Seconds of week placed in the week that brings them nearest the reference (ties go ahead);
// negative for a negative reference.
double placeNear(double tow, double reference) {
    if (reference < 0) return -1;
    const double week = std::floor(reference / TimeKeeper::kWeek);
    double best = -1;
    for (double k = week - 1; k <= week + 1; k += 1) {
        const double t = k * TimeKeeper::kWeek + tow;
        if (t < 0) continue;
        if (best < 0 || std::fabs(t - reference) < std::fabs(best - reference) ||
            (std::fabs(t - reference) == std::fabs(best - reference) && t > best))
            best = t;
    }
    return best;
}

}  // namespace

bool TimeKeeper::followsOn(double t, double from, int64_t fromMs, int64_t nowMs) const {
    if (!(t > from)) return false;
    if (m_clock == nullptr) return t - from <= kMaxStep;
    const double elapsed = static_cast<double>(std::max<int64_t>(0, nowMs - fromMs)) / 1000.0;
    return t - from <= elapsed + kStepMargin;
}

double TimeKeeper::carriedTime() const {
    if (m_time < 0 || m_clock == nullptr) return m_time;
    return m_time + static_cast<double>(std::max<int64_t>(0, m_clock->nowMs() - m_timeMs)) / 1000.0;
}

double TimeKeeper::place(double tow) const {
    if (!(tow >= 0 && tow < kWeek)) return -1;
    return placeNear(tow, m_time);
}

TimeKeeper::Judgement TimeKeeper::offer(int week, double tow) {
    Judgement j;
    j.from = m_time;
    if (!(tow >= 0 && tow < kWeek)) return j;  // also NaN
    const int64_t nowMs = m_clock != nullptr ? m_clock->nowMs() : 0;

    double t = -1;
    bool known = false;
    if (week > 0) {
        t = week * kWeek + tow;
        known = true;
    } else if (m_time < 0) {
        t = tow;  // a time without a week, counted from a week 0 of its own
    } else {
        // Nearest the time followed, unless only the pending jump is near it.
        t = placeNear(tow, m_time);
        known = m_weekKnown;
        if (t != m_time && !followsOn(t, m_time, m_timeMs, nowMs) && m_pending >= 0) {
            t = placeNear(tow, m_pending);
            known = m_pendingWeekKnown;
        }
    }
    j.time = t;
    j.weekKnown = known;

    if (m_time < 0) {
        m_time = t;
        m_weekKnown = known;
        m_timeMs = nowMs;
        m_run = 1;
        j.verdict = Verdict::advanced;
        return j;
    }
    if (t == m_time && known == m_weekKnown) {
        // The time followed is still being sent: a jump pending between its repeats is no restart.
        m_pending = -1;
        m_pendingRun = 0;
        j.verdict = Verdict::repeated;
        return j;
    }
    if (followsOn(t, m_time, m_timeMs, nowMs) && known == m_weekKnown) {
        m_time = t;
        m_timeMs = nowMs;
        m_run = std::min(m_run + 1, kAgreeingFrames);
        m_pending = -1;
        m_pendingRun = 0;
        j.verdict = Verdict::advanced;
        return j;
    }
    // A jump: believed once kAgreeingFrames frames in a row agree on it.
    if (m_pending >= 0 && known == m_pendingWeekKnown && followsOn(t, m_pending, m_pendingMs, nowMs)) {
        m_pending = t;
        m_pendingMs = nowMs;
        ++m_pendingRun;
        // With a host clock the agreeing frames must also be spread over its time: a burst between
        // two real epochs never agrees, however its frames follow on from each other.
        const bool spread = m_clock == nullptr || nowMs - m_pendingFirstMs >= kAgreeSpanMs;
        if (m_pendingRun >= kAgreeingFrames && spread) {
            m_time = t;
            m_timeMs = nowMs;
            m_weekKnown = known;
            m_run = kAgreeingFrames;
            m_pending = -1;
            m_pendingRun = 0;
            j.verdict = Verdict::jumped;
            return j;
        }
    } else {
        m_pending = t;
        m_pendingWeekKnown = known;
        m_pendingRun = 1;
        m_pendingMs = nowMs;
        m_pendingFirstMs = nowMs;
    }
    j.verdict = Verdict::unconfirmed;
    return j;
}
