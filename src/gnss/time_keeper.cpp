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

TimeKeeper::Verdict TimeKeeper::judgeBehind(double t, double lag, double behind, int64_t nowMs,
                                             double& takenBack) {
    // A run of frames behind at a steady lag, measured from its first frame. A lag that shrank (a
    // backlog being delivered, faster than the host's time passes) or grew (a silence: a stall, a
    // pause, a rise of the delay) by more than kPaceTolerance starts the run again.
    const double span = static_cast<double>(nowMs - m_behindFirstMs) / 1000.0;
    if (m_behindFirst < 0 || std::fabs((t - m_behindFirst) - span) > kPaceTolerance) {
        m_behindFirst = t;
        m_behindFirstMs = nowMs;
    }
    const bool steady = nowMs - m_behindFirstMs >= kDelayFollowMs;
    const bool witnessed = !std::isnan(behind);
    // Too far behind the witness: never current, however the live time got where it is.
    if (witnessed && behind > kWitnessBound) return steady ? Verdict::delayed : Verdict::late;
    if (steady) {
        // Behind the live time at the host's pace long enough: the link's delay rose (the live time
        // follows it, by any amount when the frames agree with the witness), or a delay too large
        // to follow.
        if (!witnessed && lag > kDelayFollowed) return Verdict::delayed;
        setLive(t, nowMs);
        takenBack = lag;
        return Verdict::advanced;
    }
    return lag > kLateBound ? Verdict::late : Verdict::advanced;
}

void TimeKeeper::setTime(double t, int64_t nowMs) {
    m_time = t;
    m_timeMs = nowMs;
    if (m_paceFrom < 0) {
        m_paceFrom = t;
        m_paceFromMs = nowMs;
    } else if (nowMs - m_paceFromMs >= kPaceWindowMs) {
        m_pace = (t - m_paceFrom) / (static_cast<double>(nowMs - m_paceFromMs) / 1000.0);
        m_paceFrom = t;
        m_paceFromMs = nowMs;
    }
}

double TimeKeeper::witnessTime() const {
    if (m_clock == nullptr || agreedTime() < 0 || !(m_pace <= kWitnessPace)) return -1;
    const int64_t nowMs = m_clock->nowMs();
    if (nowMs - m_timeMs > kWitnessKeepMs) return -1;
    return m_time + secondsSince(m_timeMs, nowMs);
}

double TimeKeeper::place(double tow) const {
    if (!(tow >= 0 && tow < kWeek)) return -1;
    return placeNear(tow, m_time);
}

TimeKeeper::Judgement TimeKeeper::offer(int week, double tow, double witness) {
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
    // The witness's seconds of week, placed in the week nearest the frame (a witness has no week of
    // its own to offer).
    const double witnessTow = m_clock != nullptr && witness >= 0 ? std::fmod(witness, kWeek) : -1;
    const double w = witnessTow >= 0 ? placeNear(witnessTow, t) : -1;
    // True when time x lies within kWitnessBound of the witness (placed near x).
    const auto agrees = [witnessTow](double x) {
        return witnessTow >= 0 && x >= 0 && std::fabs(x - placeNear(witnessTow, x)) <= kWitnessBound;
    };
    if (w >= 0) {
        j.witnessed = true;
        j.behind = std::max(0.0, w - t);
    }

    if (m_time < 0) {
        setTime(t, nowMs);
        m_weekKnown = known;
        setLive(t, nowMs);
        m_run = 1;
        j.verdict = Verdict::advanced;
        return j;
    }
    if (t == m_time && known == m_weekKnown) {
        // The time followed is still being sent: a jump pending between its repeats is no restart,
        // unless the witness sides with the jump against the time followed (a walk ahead whose last
        // time is repeated between the real epochs).
        if (!(m_pending >= 0 && agrees(m_pending) && !agrees(t))) {
            m_pending = -1;
            m_pendingRun = 0;
        }
        j.verdict = Verdict::repeated;
        return j;
    }
    if (followsOn(t, nowMs) && known == m_weekKnown) {
        setTime(t, nowMs);
        m_run = std::min(m_run + 1, kAgreeingFrames);
        m_pending = -1;
        m_pendingRun = 0;
        const double live = liveAt(nowMs);
        if (t >= live && !j.stale()) {
            setLive(t, nowMs);
            j.verdict = Verdict::advanced;
            return j;
        }
        if (t >= live) {
            // Ahead of the live time but too far behind the witness: the live time moves on, the
            // run of frames behind goes on.
            m_live = t;
            m_liveMs = nowMs;
        }
        j.lag = std::max(0.0, live - t);
        j.verdict = judgeBehind(t, j.lag, w >= 0 ? j.behind : std::nan(""), nowMs, j.takenBack);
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
            setTime(t, nowMs);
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
