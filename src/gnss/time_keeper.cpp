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

double TimeKeeper::bestAt(int64_t nowMs) const {
    if (m_best < 0 || m_clock == nullptr) return m_best;
    return m_best + secondsSince(m_bestMs, nowMs);
}

double TimeKeeper::bestTime() const { return bestAt(m_clock != nullptr ? m_clock->nowMs() : 0); }

void TimeKeeper::raiseBest(double t, int64_t nowMs) {
    if (t >= bestAt(nowMs)) {
        m_best = t;
        m_bestMs = nowMs;
        m_bestPaced = m_excess <= kLateBound;
    }
}

bool TimeKeeper::followsOn(double t, int64_t nowMs) const {
    if (!(t > m_time)) return false;
    if (m_clock == nullptr) return t - m_time <= kMaxStep;
    // Up to the best time too: a delay the live time followed may shrink again.
    return t <= std::max(liveAt(nowMs), bestAt(nowMs)) + kLateBound;
}

bool TimeKeeper::followsPending(double t, int64_t nowMs) const {
    if (!(t > m_pending)) return false;
    if (m_clock == nullptr) return t - m_pending <= kMaxStep;
    return t - m_pending <= secondsSince(m_pendingMs, nowMs) + kLateBound;
}

double TimeKeeper::carriedTime() const { return liveAt(m_clock != nullptr ? m_clock->nowMs() : 0); }

double TimeKeeper::saidAt(int64_t nowMs) const {
    if (m_clock == nullptr) return m_said;
    return m_said + secondsSince(m_saidMs, nowMs);
}

void TimeKeeper::raiseSaid(double t, int64_t nowMs) {
    if (t >= saidAt(nowMs)) {
        m_said = t;
        m_saidMs = nowMs;
    }
}

void TimeKeeper::setLive(double t, int64_t nowMs) {
    m_live = t;
    m_liveMs = nowMs;
    raiseSaid(t, nowMs);
    m_behindFirstMs = -1;
    raiseBest(t, nowMs);
}

const TimeKeeper::Sample* TimeKeeper::paceFrom(int64_t nowMs) const {
    if (m_window.count == 0) return nullptr;
    // The oldest frame of the last kWindowMs; for a link whose frames lie further apart, the frame
    // before (the window's last two frames).
    for (int k = 0; k < m_window.count; ++k)
        if (nowMs - m_window.at(k).ms <= kWindowMs) return &m_window.at(k);
    return &m_window.at(m_window.count - 1);
}

double TimeKeeper::excessOf(double t, int64_t nowMs) const {
    if (m_clock == nullptr) return 0;
    // How far t ran ahead of the host's time since the frame the pace is measured from.
    const Sample* s = paceFrom(nowMs);
    return s == nullptr ? 0 : (t - s->t) - static_cast<double>(nowMs - s->ms) / 1000.0;
}

TimeKeeper::Verdict TimeKeeper::notCurrent(Judgement& j, int64_t nowMs) {
    // A run of frames none of which is current, from the first of it, whatever made each one late;
    // only a current frame ends it. Once some frame of it was never current (too far behind) and it
    // has lasted the window, its frames are a delay of the link, whether the lag is steady, grows
    // slowly (a link slower than the data) or goes up and down (a link slower than the data whose
    // bursts hold the epochs behind them, a long backlog caught up slowly). A backlog handed on at
    // once ends in its newest frames, current, before the run has lasted.
    if (m_staleFirstMs < 0) {
        m_staleFirstMs = nowMs;
        m_staleTooOld = false;
        m_staleBehind = m_staleBehindBest = m_staleLag = 0;
    }
    m_staleTooOld = m_staleTooOld || j.tooOld;
    m_staleBehind = std::max(m_staleBehind, j.behind);
    m_staleBehindBest = std::max(m_staleBehindBest, j.behindBest);
    m_staleLag = std::max(m_staleLag, j.lag);
    const bool lasted = windowWithin(m_staleFirstMs);
    if (!lasted) return Verdict::late;
    // The delay is said by the furthest its frames lay behind, and by what made them not current:
    // too far behind (the witness or the best time), else late behind the live time (kLateBound). The
    // frame's own figures stay its own.
    j.run.behind = m_staleBehind;
    j.run.behindBest = m_staleBehindBest;
    j.run.lag = m_staleLag;
    j.run.tooOld = m_staleTooOld;
    return Verdict::delayed;
}

bool TimeKeeper::windowWithin(int64_t firstMs) const {
    return firstMs >= 0 && m_window.count >= kWindowFrames && m_window.at(0).ms >= firstMs &&
           m_window.at(m_window.count - 1).ms - m_window.at(0).ms > kHandOnMs;
}

TimeKeeper::Verdict TimeKeeper::judgeBehind(Judgement& j, double witnessTow, bool witnessLate,
                                            int64_t nowMs) {
    if (j.lag <= 0) {
        if (j.tooOld) {
            m_behindFirstMs = -1;
            return notCurrent(j, nowMs);
        }
        if (j.backlog) return notCurrent(j, nowMs);
        m_staleFirstMs = -1;
        return Verdict::advanced;
    }
    // A run of frames behind the live time, from the first of them since the live time moved or a
    // frame lay at it; a current frame a little behind it goes on with the run, so that a small rise
    // of the delay (or the host's clock running apart from the source's) is followed too. Frames never
    // current go on with it too: whether the link is followed is judged by its floor.
    if (m_behindFirstMs < 0) m_behindFirstMs = nowMs;
    // Once every frame of the window lay behind the live time, the link's best deliveries (its floor:
    // the newest frame of each hand-on) come that much later. Bursts, jitter and latency need no rules
    // of their own.
    double lagNow = j.lag;  // behind the live time once it followed the floor (j.lag: as the frame came)
    const double floor = windowWithin(m_behindFirstMs) ? steadyFloor() : std::nan("");
    const double target = static_cast<double>(nowMs) / 1000.0 - floor;
    const double live = liveAt(nowMs);
    if (std::isfinite(floor) && target < live) {
        // The link agrees with the witness when its floor lies within kWitnessBound of it, and the
        // witness confirms it within kLateBound: a frame of a hand-on only late behind the floor is
        // no reason to doubt the link.
        const double w = witnessTow >= 0 ? placeNear(witnessTow, target) : -1;
        const bool agrees = w >= 0 && std::fabs(target - w) <= kWitnessBound;
        const bool confirmed = agrees && std::fabs(target - w) <= kLateBound;
        const double best = bestAt(nowMs);
        // Without a witness that agrees and lies behind the best time too (both links late together),
        // the live time never follows further than kWitnessBound behind the best time: delays followed
        // one after the other never add up.
        if (staleBehindBest(target, agrees ? w : -1, witnessLate, nowMs)) {
            j.tooOld = true;
            return notCurrent(j, nowMs);
        }
        const double back = live - target;
        // The run goes on: the live time follows the floor further while every frame lies behind it
        // (the target lies behind the best time: nothing to raise).
        m_live = target;
        m_liveMs = nowMs;
        j.takenBack = back;
        lagNow = j.lagAfterFollow();
        const bool drift = back <= kLateBound && back <= kDriftRate * secondsSince(m_takenBackMs, nowMs);
        // The witness confirms the link's floor after a walk ahead, or a take-back too large for a delay
        // (a source restarted on an earlier time); else the frames are the source's own, only later.
        const bool restartedBack = confirmed && (m_ranAhead || best - target > kWitnessBound);
        if (restartedBack || drift) {
            // The best time goes back with a confirmed take-back, or with the host's and the source's
            // clocks running apart.
            m_best = restartedBack ? target : best - back;
            m_bestMs = nowMs;
            // The frames may catch up to the best time before again (a delay that both links had
            // falls): no walk ahead, and held frames of it judged by it, until a frame reaches it when
            // it lay more than kWitnessBound ahead and no walk ahead reached it; else only for as long as the
            // window holds frames from before.
            if (restartedBack && best > ceilingAt(nowMs)) {
                m_ceiling = best;
                m_ceilingMs = nowMs;
                m_ceilingHeld = best - target > kWitnessBound && !m_ranAhead;
            }
        }
        // The delay followed since it was last said, down to the floor followed; a drift of the
        // clocks is none.
        if (drift) {
            m_said -= back;
        } else {
            noteDelayFollowed(j, target, best, target, nowMs);
            // A take-back within the link's jitter with nothing new to say: no rise either.
            if (j.delay == 0 && back <= kLateBound + delaySpread()) j.withinJitter = true;
        }
        m_takenBackMs = nowMs;
        // A rise followed (beyond the late bound, more than the floor's wobble): the frames after a
        // stall were no held ones, this one included; from here on they catch up on nothing before it.
        if (back > kLateBound && m_catchUpDelay > kNoCatchUp) {
            m_catchUpDelay = kNoCatchUp;
            j.backlog = j.backlog && !j.stallCatchUp;
        }
        // The frames not current before were of the delay now followed: judged afresh from here (a
        // frame never current goes on with their run).
        if (!j.tooOld) m_staleFirstMs = -1;
        if (back > kLateBound) {
            m_movedMs = nowMs;
            // The frames agree with a witness that the live time had run ahead of: the walk ahead ended.
            j.walkEnded = confirmed && m_ranAhead;
        }
        m_ranAhead = false;
    }
    if (lagNow > kLateBound || j.backlog || j.tooOld) return notCurrent(j, nowMs);
    m_staleFirstMs = -1;
    return Verdict::advanced;
}

void TimeKeeper::setTime(double t, int64_t nowMs) {
    if (m_time >= 0 && m_clock != nullptr) {
        m_intervalMs = std::clamp<int64_t>(nowMs - m_timeMs, kMinIntervalMs, kMaxIntervalMs);
    }
    m_excess = excessOf(t, nowMs);
    // Frames faster than the host's pace that only return to the best time shown before the window (the
    // newest of a catch-up after a delay fell), a time that frames at the host's pace had shown, run
    // ahead of nothing: the time serves as a witness at once.
    const Sample* from = paceFrom(nowMs);
    const double before =
        std::max(from != nullptr && from->bestPaced ? bestBeforeWindow(nowMs) : -1.0, ceilingAt(nowMs));
    if (before >= 0 && std::fabs(t - before) <= kLateBound) m_excess = std::min(m_excess, 0.0);
    m_time = t;
    m_timeMs = nowMs;
    if (m_clock == nullptr) return;
    const double delay = static_cast<double>(nowMs) / 1000.0 - t;
    if (m_window.count == 0 || nowMs - m_handOnMs > kHandOnMs) {
        // A hand-on after a stall shows no floor before it but its own first frame: held frames
        // handed on catch up on it, in this hand-on and the ones after it, whatever the pace they are
        // handed on at.
        const bool afterStall = m_window.count > 0 && nowMs - m_window.at(m_window.count - 1).ms > stallMs();
        // The falls of the floor the window showed up to this hand-on, kept for one to two
        // kFallMemoryMs.
        if (m_fallSeenMs < 0 || nowMs - m_fallSeenMs > kFallMemoryMs) {
            m_fallSeenBefore = m_fallSeenMs < 0 || nowMs - m_fallSeenMs > 2 * kFallMemoryMs ? 0 : m_fallSeen;
            m_fallSeen = 0;
            m_fallSeenMs = nowMs;
        }
        m_fallSeen = std::max(m_fallSeen, floorFallWithin());
        m_handOnMs = nowMs;
        m_handOnFrames = 0;
        m_handOnBest = bestAt(nowMs);
        m_handOnLive = liveAt(nowMs);
        if (afterStall) {
            m_stallMs = nowMs;
            m_catchUpDelay = delay;
            m_catchUpMs = nowMs;
        }
    }
    ++m_handOnFrames;
    m_window.push(Sample{nowMs, t, bestAt(nowMs), delay, m_bestPaced});
}

int64_t TimeKeeper::stallMs() const {
    // Twice the longest gap between the window's hand-ons (a bursty link's period, a sparse link's
    // interval, a jittery link's longest wait), at least twice kMinIntervalMs, and the late bound;
    // never more than the window.
    int64_t longest = kMinIntervalMs;
    for (int k = 1; k < m_window.count; ++k) {
        const int64_t gap = m_window.at(k).ms - m_window.at(k - 1).ms;
        if (gap > kHandOnMs) longest = std::max(longest, gap);
    }
    return std::min(kWindowMs, 2 * longest + static_cast<int64_t>(kLateBound * 1000));
}

void TimeKeeper::noteDelayFollowed(Judgement& j, double at, double bestBefore, double saidTo, int64_t nowMs) {
    // Said from kLateBound on, whether it came in one step or in many, by the delay the frames now
    // carry behind the live time as it stood before the delay began (the best time before); within
    // the link's own jitter (its window's floor within kLateBound or the spread of the window's
    // delays of the delay last said, on a link whose floor falls now and then) nothing rose.
    const double unsaid = saidAt(nowMs) - at;
    if (!(unsaid > kLateBound) || !(unsaid > j.delay)) return;
    // The floor of the window no more than kLateBound, nor the spread of its delays, above the delay
    // as last said: the frames only jitter about it, unless the link's floor never fell of late (a
    // delay that grows spreads the window's delays as a jitter would).
    const double saidDelay = static_cast<double>(nowMs) / 1000.0 - saidAt(nowMs);
    const double floorRise = floorBefore(nowMs + 1) - saidDelay;
    if (floorRise <= kLateBound && floorRise <= delaySpread() && floorFallSeen() > kRiseWobble) {
        j.withinJitter = true;
        return;
    }
    j.withinJitter = false;
    j.delay = unsaid;
    j.carried = std::max(unsaid, bestBefore - at);
    m_said = saidTo;
    m_saidMs = nowMs;
}

double TimeKeeper::delaySpread() const {
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (int k = 0; k < m_window.count; ++k) {
        lo = std::min(lo, m_window.at(k).delay);
        hi = std::max(hi, m_window.at(k).delay);
    }
    return hi > lo ? hi - lo : 0;
}

double TimeKeeper::floorFallWithin() const {
    // The floor of each hand-on (frames less than kHandOnMs apart) against the highest before it.
    double highest = -std::numeric_limits<double>::infinity(), fall = 0;
    forEachHandOn([&](int64_t, double floor) {
        fall = std::max(fall, highest - floor);
        highest = std::max(highest, floor);
    });
    return fall;
}

double TimeKeeper::floorBefore(int64_t toMs) const {
    double floor = std::numeric_limits<double>::infinity();
    for (int k = 0; k < m_window.count; ++k) {
        const Sample& a = m_window.at(k);
        if (a.ms < toMs) floor = std::min(floor, a.delay);
    }
    return floor;
}

double TimeKeeper::steadyFloor() const {
    // The window's older and newer halves by host time (a window of two frames: one each).
    const int64_t mid = (m_window.at(0).ms + m_window.at(m_window.count - 1).ms) / 2;
    double older = std::numeric_limits<double>::infinity(), newer = older;
    for (int k = 0; k < m_window.count; ++k) {
        const Sample& a = m_window.at(k);
        (a.ms <= mid ? older : newer) = std::min(a.ms <= mid ? older : newer, a.delay);
    }
    if (!std::isfinite(older) || !std::isfinite(newer) || newer < older - kFloorFall) return std::nan("");
    // The floors of its hand-ons, one after the other: frames whose times ran ahead of the host's
    // clock from the first hand-on to the last by more than kPaceSlack, or whose floors fell at every
    // hand-on (three or more) by more than kCatchUpMargin in all, are held frames handed on at a
    // line's pace: they rose nothing. A jitter goes up and down.
    int handOns = 0;
    bool falling = true;
    double first = 0, last = 0, previous = 0;
    int64_t firstMs = 0, lastMs = 0;
    forEachHandOn([&](int64_t startMs, double floor) {
        if (handOns == 0) {
            first = floor;
            firstMs = startMs;
        } else {
            falling = falling && floor < previous;
        }
        previous = last = floor;
        lastMs = startMs;
        ++handOns;
    });
    if (first - last > kPaceSlack * static_cast<double>(lastMs - firstMs) / 1000.0) return std::nan("");
    // A window of the frames since a stall alone falling at every hand-on is a backlog drained
    // however slowly.
    const bool sinceStall = m_window.at(0).ms >= m_stallMs;
    if (falling && handOns >= (sinceStall ? 2 : 3) && (sinceStall || first - last > kCatchUpMargin))
        return std::nan("");
    return std::min(older, newer);
}

double TimeKeeper::spreadBefore(int64_t toMs) const {
    // The floor of each hand-on (frames less than kHandOnMs apart), then their spread: a bursty link's
    // packing is no jitter.
    const double inf = std::numeric_limits<double>::infinity();
    double lo = inf, hi = -inf, handOn = inf;
    int64_t lastMs = 0;
    for (int k = 0; k < m_window.count; ++k) {
        const Sample& a = m_window.at(k);
        if (a.ms >= toMs) break;
        if (k > 0 && a.ms - lastMs > kHandOnMs) {
            lo = std::min(lo, handOn);
            hi = std::max(hi, handOn);
            handOn = inf;
        }
        handOn = std::min(handOn, a.delay);
        lastMs = a.ms;
    }
    if (handOn < inf) {
        lo = std::min(lo, handOn);
        hi = std::max(hi, handOn);
    }
    return hi > lo ? hi - lo : 0;
}

double TimeKeeper::ceilingAt(int64_t nowMs) const {
    if (m_ceiling < 0 || m_window.count == 0 || (!m_ceilingHeld && m_window.at(0).ms > m_ceilingMs))
        return -1;
    return m_ceiling + secondsSince(m_ceilingMs, nowMs);
}

double TimeKeeper::bestBeforeWindow(int64_t nowMs) const {
    const Sample* s = paceFrom(nowMs);
    return s == nullptr || s->best < 0 ? -1 : s->best + secondsSince(s->ms, nowMs);
}

int64_t TimeKeeper::witnessKeepMs() const { return 2 * m_intervalMs + kWitnessSlackMs; }

double TimeKeeper::witnessTime() const { return m_clock != nullptr ? witnessTimeAt(m_clock->nowMs()) : -1; }

double TimeKeeper::witnessTimeAt(int64_t ms) const {
    if (m_clock == nullptr || agreedTime() < 0 || m_pending >= 0 || !(m_excess <= kLateBound)) return -1;
    if (ms - m_timeMs > witnessKeepMs()) return -1;
    // At a moment before the latest frame came (a frame of the other link judged after it came), the
    // time followed carried back.
    return m_time + static_cast<double>(ms - m_timeMs) / 1000.0;
}

TimeKeeper::Witness TimeKeeper::witnessAt(int64_t ms) const {
    const double w = witnessTimeAt(ms);
    const double best = w >= 0 && m_best >= 0 ? m_best + static_cast<double>(ms - m_bestMs) / 1000.0 : -1;
    return Witness{w, m_movedMs, best};
}

double TimeKeeper::place(double tow) const {
    if (!(tow >= 0 && tow < kWeek)) return -1;
    return placeNear(tow, m_time);
}

bool TimeKeeper::vouchedBy(double t, double w, int64_t nowMs) const {
    // A frame ahead of the live time by more than the margin but within it of a witness that agrees,
    // and no more than kWitnessBound ahead of the live and the best time (a sparse link whose delay
    // fell, one slow from its first byte that healed): the other stream vouches for it.
    return m_clock != nullptr && w >= 0 && t > m_time && std::fabs(t - w) <= kWitnessBound &&
           t <= w + kLateBound && t - std::max(liveAt(nowMs), bestAt(nowMs)) <= kWitnessBound;
}

bool TimeKeeper::staleBehindBest(double t, double w, bool witnessLate, int64_t nowMs) const {
    // More than kWitnessBound behind the best time, unless a witness that agrees lies more than
    // kLateBound behind the best time too, and its link is late beyond its usual latency (both links
    // late together), or the best time came faster than the host's pace (a walk ahead): the best time
    // is what is old. A witness only as late as ever (a caster's few seconds) leaves the bound as it is.
    const double best = bestAt(nowMs);
    const bool lateTogether = w >= 0 && best - w > kLateBound && (witnessLate || !m_bestPaced);
    return !lateTogether && best - t > kWitnessBound;
}

bool TimeKeeper::ofBacklog(double t, double w, double witnessDelay, int64_t nowMs, bool& stallOnly) const {
    // A catch-up: a frame after the first of its hand-on that arrives sooner after its time than the
    // link's floor before the hand-on by more than kCatchUpMargin beyond the link's jitter (the link's
    // delay falling, held frames handed on at once), or, after a stall, sooner than the first frame
    // after it (held frames handed on at any pace). A window without a frame before the hand-on shows
    // no floor; the newest frame of a burst on a link that hands its bytes on in bursts lies at the
    // floor.
    const double delay = static_cast<double>(nowMs) / 1000.0 - t;
    // The window is scanned for the floor before the hand-on only from its second frame on, and for
    // the jitter only when that floor fell by more than the margin (the jitter is never negative).
    const double before =
        m_handOnFrames >= 2 ? floorBefore(m_handOnMs) : std::numeric_limits<double>::infinity();
    const double floorFall = std::isfinite(before) ? before - delay : 0;
    const bool afterStall = m_catchUpDelay - delay > kCatchUpMargin;
    const bool inHandOn = floorFall > kCatchUpMargin && floorFall - spreadBefore(m_handOnMs) > kCatchUpMargin;
    stallOnly = afterStall && !inHandOn;
    if (!afterStall && !inHandOn) return false;
    // Of a backlog when it lies more than kLateBound behind the newest time known: the live time
    // carried through the stall; the best time and the ceiling, unless the frame lies at the floor the
    // live time followed (no more than kCatchUpMargin ahead of the live time as its hand-on began: what
    // was shown before a followed rise judges no frame of a hand-on at the link's new floor); and the
    // witness's time where the catch-up runs ahead of the best time before its hand-on (the link
    // faster than it ever was: a link slow from its first byte that heals hands on only its newest
    // frames; a link keeps its own latency against the witness).
    const double bestBefore = m_handOnBest < 0 ? -1 : m_handOnBest + secondsSince(m_handOnMs, nowMs);
    const bool beyondBest = floorFall > kCatchUpMargin && bestBefore >= 0 && t - bestBefore > kCatchUpMargin;
    const double liveBefore = m_handOnLive + secondsSince(m_handOnMs, nowMs);
    const bool atFloorFollowed = t <= liveBefore + kCatchUpMargin;
    // After a stall, the best time still judges a frame at that floor, less the delay the witness's
    // own link carries beyond its usual latency (both links late together: their held frames at the
    // floor followed are served).
    // The ceiling judges only a frame that runs ahead of the best time: one back at the best time is
    // at a floor the link has shown.
    const double best = bestAt(nowMs);
    const double ceiling = t > best + kCatchUpMargin ? ceilingAt(nowMs) : -1.0;
    const double shown = !atFloorFollowed ? std::max(best, ceiling) : afterStall ? best - witnessDelay : -1.0;
    const double newest = std::max({liveAt(nowMs), shown, beyondBest ? w : -1.0});
    return newest - t > kLateBound;
}

void TimeKeeper::noteRunAhead(double t, double w, bool burst, int64_t nowMs) {
    // A frame faster than the host's pace that takes the live time more than kLateBound ahead of the
    // witness and of the best time before the window runs it ahead (a walk; a catch-up after a delay
    // fell returns only to the best time); one at the host's pace ends that. A link's first delivery
    // has no best time before it to run ahead of: its own time is all there is.
    if (!burst) {
        m_ranAhead = false;
        return;
    }
    const double bestBefore = std::max(bestBeforeWindow(nowMs), ceilingAt(nowMs));
    m_ranAhead =
        m_ranAhead || (w >= 0 && t - w > kLateBound && bestBefore >= 0 && t - bestBefore > kLateBound);
}

int64_t TimeKeeper::judgedAt(int64_t arrivalMs) const {
    if (m_clock == nullptr) return 0;
    const int64_t nowMs = m_clock->nowMs();
    if (arrivalMs < 0) return std::max(nowMs, m_stampMs);
    // A stamp is our own reader's claim, yet it never takes time back past the previous frame's, nor
    // on past now.
    return std::max(std::min(arrivalMs, nowMs), m_stampMs);
}

TimeKeeper::Judgement TimeKeeper::offer(int week, double tow, const Witness& witness, int64_t arrivalMs) {
    Judgement j;
    j.from = m_time;
    if (!(tow >= 0 && tow < kWeek)) return j;  // also NaN
    // Everything of the frame is judged at the moment its bytes came, however long after it is offered.
    const int64_t nowMs = judgedAt(arrivalMs);
    m_stampMs = nowMs;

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
    const double witnessTow = m_clock != nullptr && witness.time >= 0 ? std::fmod(witness.time, kWeek) : -1;
    const double w = witnessTow >= 0 ? placeNear(witnessTow, t) : -1;
    // The witness's link is late beyond its usual latency: its time lies more than kLateBound behind
    // its own best time, or went back since this source's best time was shown (a witness that does
    // not say its best time: as it always was).
    const double witnessDelay =
        witness.best >= 0 && witness.time >= 0 ? std::max(0.0, witness.best - witness.time) : 0;
    const bool witnessLate = witness.best < 0 || witnessDelay > kLateBound ||
                             (witness.movedMs != kNeverMoved && witness.movedMs > m_bestMs);
    // True when time x lies within kWitnessBound of the witness (placed near x), on either side.
    const auto agrees = [witnessTow](double x) {
        return witnessTow >= 0 && x >= 0 && std::fabs(x - placeNear(witnessTow, x)) <= kWitnessBound;
    };
    // A frame that disagrees with the witness never ends a pending jump that agrees with it (a walk
    // ahead whose last time is repeated between the real epochs, old copies between current records).
    const bool keepsPending = m_pending >= 0 && agrees(m_pending) && !agrees(t);

    if (m_time < 0) {
        setTime(t, nowMs);
        m_weekKnown = known;
        setLive(t, nowMs);
        // A first frame is no move: until either source moves, each is judged by the other.
        m_takenBackMs = nowMs;
        m_run = 1;
        // Judged by a witness that never moved either: too far behind it, it is no current frame.
        if (w >= 0 && m_movedMs >= witness.movedMs) {
            j.witnessed = true;
            j.behind = std::max(0.0, w - t);
            j.tooOld = j.behind > kWitnessBound;
        }
        j.verdict = j.tooOld ? notCurrent(j, nowMs) : Verdict::advanced;
        return j;
    }
    if (t == m_time && known == m_weekKnown) {
        // The time followed is still being sent: a jump pending between its repeats is no restart,
        // unless the witness sides with the jump against the time followed.
        if (!keepsPending) {
            m_pending = -1;
            m_pendingRun = 0;
        }
        j.verdict = Verdict::repeated;
        return j;
    }
    if ((followsOn(t, nowMs) || vouchedBy(t, w, nowMs)) && known == m_weekKnown) {
        const double excess = excessOf(t, nowMs);
        setTime(t, nowMs);
        m_run = std::min(m_run + 1, kAgreeingFrames);
        if (!keepsPending) {
            m_pending = -1;
            m_pendingRun = 0;
        }
        const double live = liveAt(nowMs);
        const double best = bestAt(nowMs);
        j.lag = std::max(0.0, live - t);
        j.behindBest = std::max(0.0, best - t);
        j.burst = excess > kLateBound;
        // The witness judges the frame when its own arrival shows a delay (behind the live time, or
        // faster than the host's pace), or when this source's time moved against the host's clock no
        // less recently than the witness's (or neither ever moved). A delay the live time followed
        // before is no lasting doubt: once the witness's time moved after it, only the frame's own
        // arrival counts.
        const bool showsDelay = j.lag > kLateBound || j.burst || m_movedMs >= witness.movedMs;
        const bool agreeing = w >= 0 && agrees(t);
        if (w >= 0 && showsDelay) {
            j.witnessed = true;
            j.behind = std::max(0.0, w - t);
        }
        j.tooOld = (j.witnessed && j.behind > kWitnessBound) ||
                   staleBehindBest(t, agreeing ? w : -1, witnessLate, nowMs);
        j.backlog = ofBacklog(t, agreeing ? w : -1, agreeing ? witnessDelay : 0.0, nowMs, j.stallCatchUp);
        // A frame after the stall's first hand-on no further behind the live time than the late
        // bound ends its catch-up.
        if (j.lag <= kLateBound && nowMs - m_catchUpMs > kHandOnMs) m_catchUpDelay = kNoCatchUp;
        // A frame back at the ceiling: the time before the take-back is reached again.
        if (m_ceiling >= 0 && t >= ceilingAt(nowMs) - kLateBound) m_ceiling = -1;
        if (t >= live) {
            // The live time moves on with the frame, current or not; a run of frames behind it goes on
            // only while they are never current.
            m_live = t;
            m_liveMs = nowMs;
            raiseBest(t, nowMs);
            raiseSaid(t, nowMs);
            if (!j.tooOld) m_behindFirstMs = -1;
            noteRunAhead(t, w, j.burst, nowMs);
        }
        const bool confirmed = agreeing && std::fabs(t - w) <= kLateBound;
        // A frame that came faster than the host's pace but lies at the witness's time runs ahead of
        // nothing: it caught up (the newest frame of a backlog), and serves as a witness at once.
        if (confirmed) m_excess = std::min(m_excess, 0.0);
        j.verdict = judgeBehind(j, witnessTow, witnessLate, nowMs);
        // A current frame more than kLateBound behind the live time as it stood when a delay was last
        // said is current only because the live time followed a delay since: said now (the floor the
        // live time follows trails a delay that grows by the window), down to the frame; the next
        // delay is told from the floor the live time follows.
        if (j.verdict == Verdict::advanced && !j.tooOld)
            noteDelayFollowed(j, t, bestAt(nowMs), liveAt(nowMs), nowMs);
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
            m_window.count = 0;  // the delays of the time before are none of the new time's
            m_fallSeen = m_fallSeenBefore = 0;
            m_fallSeenMs = -1;
            m_ceiling = -1;
            m_catchUpDelay = kNoCatchUp;
            m_stallMs = kNoStall;
            setTime(t, nowMs);
            m_live = -1;
            m_best = -1;
            m_said = -1;
            setLive(t, nowMs);
            m_movedMs = nowMs;
            m_staleFirstMs = -1;
            m_ranAhead = false;
            m_weekKnown = known;
            m_run = kAgreeingFrames;
            m_pending = -1;
            m_pendingRun = 0;
            // Judged by the witness only when the witness's time has not moved since (a source set
            // back while the other runs on): then a jump so far behind it is no current epoch.
            if (w >= 0 && m_movedMs > witness.movedMs) {
                j.witnessed = true;
                j.behind = std::max(0.0, w - t);
                j.tooOld = j.behind > kWitnessBound;
            }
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
