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

// s of the host clock from fromMs to nowMs; none when the clock stood or went back.
double secondsSince(int64_t fromMs, int64_t nowMs) {
    return static_cast<double>(std::max<int64_t>(0, nowMs - fromMs)) / 1000.0;
}

}  // namespace

double TimeKeeper::liveAt(int64_t nowMs) const {
    if (m_live < 0 || m_clock == nullptr) return m_live;
    return m_live + secondsSince(m_liveMs, nowMs);
}

bool TimeKeeper::followsOn(double t, int64_t nowMs) const {
    if (!(t > m_time)) return false;
    if (m_clock == nullptr) return t - m_time <= kMaxStep;
    return t <= liveAt(nowMs) + kStepMargin;
}

bool TimeKeeper::followsPending(double t, int64_t nowMs) const {
    if (!(t > m_pending)) return false;
    if (m_clock == nullptr) return t - m_pending <= kMaxStep;
    return t - m_pending <= secondsSince(m_pendingMs, nowMs) + kStepMargin;
}

double TimeKeeper::carriedTime() const { return liveAt(m_clock != nullptr ? m_clock->nowMs() : 0); }

void TimeKeeper::setLive(double t, int64_t nowMs) {
    m_live = t;
    m_liveMs = nowMs;
    m_behindFirst = -1;
}

TimeKeeper::Verdict TimeKeeper::judgeBehind(double t, double lag, int64_t nowMs) {
    // A run of frames behind the live time at a steady lag, measured from its first frame. A lag
    // that shrank (a backlog being delivered, faster than the host's time passes) or grew (a silence:
    // a stall, a pause, a rise of the delay) by more than kPaceTolerance starts the run again.
    const double span = static_cast<double>(nowMs - m_behindFirstMs) / 1000.0;
    if (m_behindFirst < 0 || std::fabs((t - m_behindFirst) - span) > kPaceTolerance) {
        m_behindFirst = t;
        m_behindFirstMs = nowMs;
    } else if (nowMs - m_behindFirstMs >= kDelayFollowMs && lag <= kDelayFollowed) {
        // Behind it at the host's pace long enough: the link's delay rose, the live time follows.
        setLive(t, nowMs);
        return Verdict::advanced;
    }
    return lag > kLateBound ? Verdict::late : Verdict::advanced;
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
        if (t != m_time && !followsOn(t, nowMs) && m_pending >= 0) {
            t = placeNear(tow, m_pending);
            known = m_pendingWeekKnown;
        }
    }
    j.time = t;
    j.weekKnown = known;

    if (m_time < 0) {
        m_time = t;
        m_weekKnown = known;
        setLive(t, nowMs);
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
    if (followsOn(t, nowMs) && known == m_weekKnown) {
        m_time = t;
        m_run = std::min(m_run + 1, kAgreeingFrames);
        m_pending = -1;
        m_pendingRun = 0;
        const double live = liveAt(nowMs);
        if (t >= live) {
            setLive(t, nowMs);
            j.verdict = Verdict::advanced;
        } else {
            j.lag = live - t;
            j.verdict = judgeBehind(t, j.lag, nowMs);
        }
        return j;
    }
    // A jump: believed once kAgreeingFrames frames in a row agree on it.
    if (m_pending >= 0 && known == m_pendingWeekKnown && followsPending(t, nowMs)) {
        m_pending = t;
        m_pendingMs = nowMs;
        ++m_pendingRun;
        // With a host clock the agreeing frames must also be spread over its time: a burst between
        // two real epochs never agrees, however its frames follow on from each other.
        const bool spread = m_clock == nullptr || nowMs - m_pendingFirstMs >= kAgreeSpanMs;
        if (m_pendingRun >= kAgreeingFrames && spread) {
            m_time = t;
            setLive(t, nowMs);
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
