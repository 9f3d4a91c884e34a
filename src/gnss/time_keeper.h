// The time of one source (a receiver's epochs, the TRIVE records) as far as its frames agree: a
// frame a plausible step on from the time followed moves it; a jump moves it only when the frames
// after it follow on from it, so that no single frame moves the service's clock.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/clock.h"

// Judges the times of one source's frames, one after the other, on a host clock (setClock; without
// one, steps and agreement are judged by the frames alone, a step being at most kMaxStep, and no frame
// is late). Each frame is judged at its arrival stamp (offer's arrivalMs: when its bytes were read),
// however long after it the frame is offered; a stamp later than now, or earlier than the previous
// frame's, is taken at that bound (judgedAt). The live time is the most advanced time followed,
// carried on by the host clock since the frame that brought it; the best time the most advanced time
// shown, carried on likewise; the witness (offer's third argument, taken at the frame's stamp) the
// time of another source, one this source's link cannot move (the service gives the receiver's keeper
// the correction records' time and the records' keeper the receiver's). The terms, each once:
//
//   delay     a frame's stamp minus its time
//   hand-on   frames stamped within kHandOnMs of the first of them
//   window    the link's frames of the last kWindowMs, or its last kWindowFrames, whichever holds more
//   floor     the smallest delay over the window (the newest frame of each hand-on lies at it)
//   jitter    the spread of the floors of the window's hand-ons
//   stall     a gap between two frames longer than twice the longest gap between the window's
//             hand-ons (at least kMinIntervalMs) and kLateBound, at most kWindowMs
//   pace      hand-ons at the host's pace: floors falling no faster than kPaceSlack of the host's time
//             from the first to the last, and not at every hand-on (three, or two since a stall)
//   catch-up  a frame after the first of its hand-on kCatchUpMargin or more sooner after its time than
//             the floor before its hand-on beyond the jitter; or, after a stall, that much sooner than
//             the first frame after it, at any pace, until a frame comes within kLateBound of the live
//             time or a rise is followed
//   newest time known  the live time; the best time, and the ceiling for a frame more than
//             kCatchUpMargin ahead of the best time; neither for a frame at the floor followed (at
//             most kCatchUpMargin ahead of the live time as its hand-on began), which
//             after a stall the best time still judges, less how far the witness lies behind its own
//             best time; a witness that agrees where the catch-up runs ahead of the best time before
//             its hand-on
//
// The rules, each once: the same table as the README's, row for row, each with every function that
// applies it.
//
//   1  a frame after the time followed, at most kLateBound ahead of the live time or of the best
//      time: followed, however quickly it comes; current unless a rule below says otherwise
//      [followsOn, offer]
//   2  a frame further ahead, within kLateBound of a witness that agrees and within kWitnessBound of
//      the live and the best time: followed, as in 1 [vouchedBy, offer]
//   3  any other frame further ahead, one behind the time followed, or its repeat: a jump pending
//      (unconfirmed, repeated); nothing moves [offer]
//   4  kAgreeingFrames in a row agreeing on a jump, over kAgreeSpanMs: jumped; no current frame when
//      more than kWitnessBound behind a witness whose time did not move since [offer, followsPending]
//   5  the window, its floor, its jitter, a stall, the pace: every judgement over "the last few
//      seconds" [Window::push, floorBefore, spreadBefore, delaySpread, floorFallWithin, stallMs,
//      paceFrom, setTime]
//   6  a frame more than kLateBound behind the live time: late [judgeBehind]
//   7  every frame of the window behind the live time, of more than one hand-on, the floor of its
//      newer half no more than kFloorFall below its older half's, its hand-ons at the host's pace (a
//      take-back): the live time follows the floor (takenBack). Outcomes: at most kLateBound and
//      kDriftRate of the host time since the last one: a drift, the best time goes back with it,
//      nothing to say; the floor within kLateBound of a witness that agrees after a walk ahead (never
//      from a link's first delivery) or more than kWitnessBound back: the best time goes back too, the
//      best time before stays the ceiling while the window holds a frame from before (more than
//      kWitnessBound back and not a walk's: until a frame reaches it), after a walk walkEnded
//      (restarted); else a rise of the link's delay (8) [judgeBehind, windowWithin, steadyFloor,
//      noteRunAhead, ceilingAt]
//   8  the delay followed since one was last said reaches kLateBound, in one step or in many (the
//      floor followed, or a current frame, that far behind the live time as it stood then), the
//      window's floor more than kLateBound, or more than its delays spread, above the delay last said,
//      or the link's floors fell by no more than kRiseWobble over the last kFallMemoryMs (else
//      withinJitter): a delay of the link, said by the delay the frames carry behind the best time
//      before it (Judgement::delayFollowed) [noteDelayFollowed, floorFallWithin, setTime,
//      judgeBehind, offer]
//   9  more than kWitnessBound behind the witness when the frame's arrival shows a delay (more than
//      kLateBound behind the live time, or faster than the host's pace) or its source moved no less
//      recently than the witness's (a first frame is no move); or a frame or a floor more than
//      kWitnessBound behind the best time, unless a witness that agrees lies more than kLateBound
//      behind it too and its own link is late beyond its usual latency (behind its own best time by
//      more than kLateBound, or gone back since this best time was shown), or the best time came
//      faster than the host's pace: never current (tooOld), not followed [offer, staleBehindBest]
//  10  a catch-up more than kLateBound behind the newest time known: late (backlog): of a backlog only
//      the newest frames are current [ofBacklog, setTime, stallMs]
//  11  a run of frames none of which is current, lasting the window: delayed, said by the run's
//      furthest figures (Judgement::run) [notCurrent]
//  12  this source's time followed, carried on by the host clock, while its latest frame is at most two
//      of its intervals (kMinIntervalMs..kMaxIntervalMs) and kWitnessSlackMs old, agreed, with no jump
//      pending, and at the host's pace over the window (or back at a best time shown at the host's
//      pace, or at the witness's time): the witness it offers another, with its best time
//      [witnessTimeAt, witnessAt, setTime, raiseBest, offer]
//  13  (records, the engine's) a record of a backlog, more than 3 s behind the records' live time once
//      it followed the floor with it, more than kWitnessBound behind the receiver's time at its stamp
//      or the receiver epoch its step is made at, or that waited more than 3 s from its stamp: no
//      OSR's time [PPPRTKBase::admitRecord, PPPRTKBase::recordCameLate, PPPRTKBase::recordLateForTime,
//      PPPRTKBase::recordStillCurrent]
//  14  (records, the engine's) a lasting run of records that give no OSR its time: a delay of the
//      correction link [PPPRTKBase::noteCorrectionDelay]
//
// The verdicts restart nothing but a jump agreed on and a walk ended (Judgement::restarted): a
// followed delay, a drift, a catch-up back to the best time keep what was built on the time.
//
// The lines each verdict is said by are the caller's (the solve step, the engine's record checks),
// each of a lasting condition said when it begins, then at most once a minute with the count.
//
// A jump ahead or behind is kept pending, and becomes the time followed when kAgreeingFrames frames in
// a row, each a plausible step on from the one before (at most the host time since it plus
// kLateBound), agree on it (a receiver restarted on an earlier hour, a clock set forward a day) over
// at least kAgreeSpanMs: a burst sent between two real epochs never agrees. A frame that follows on
// from the time followed, or repeats it, ends the pending jump: odd frames interleaved with the real
// ones never agree; a repeat or a step on that disagrees with the witness never ends a pending jump
// that agrees with it.
//
// The first frame of all is followed at once; the time counts as confirmed (confirmedTime) only once
// kAgreeingFrames frames in a row agree on it, so that a first frame far from the truth misleads
// nothing that judges other data by the time.
//
// Frames that each step on within the margin are followed however quickly they come: a peer that
// controls the source's link can walk the time ahead, a margin per frame, as it can send false data.
//
// A frame without a week (week 0 or less: the source does not know it, or sends only seconds of
// week) is placed in the week that brings it nearest the time followed (or the pending jump); with
// neither, it starts a time without a week, which confirmedTime never reports.
//
// Not locked: its owner serialises the frames of the source.
class TimeKeeper {
  public:
    static constexpr double kMaxStep = 120;    // s, without a host clock: largest step ahead of one frame
    static constexpr int kAgreeingFrames = 3;  // frames in a row that confirm a jump (the jump included)
    static constexpr double kWeek = 604800;    // s, one GPS week
    // s, with a host clock: the late bound. A step may lie this far ahead of the live time (the
    // jitter of the delivery, fractional time stamps, a link whose delay shrank a little: a delivery
    // that jitters by up to about 1.4 s), and a frame followed further than this behind the live time
    // is late. A delay the live time followed is said from this much on.
    static constexpr double kLateBound = 1.5;
    // s, with a host clock: the stale bound. A frame further than this behind the witness is never
    // current, and frames within it of the witness agree with it; without a witness that agrees, a
    // frame further than this behind the best time is never current. Ten seconds: no output is made
    // of data older than that however the delay grew, and a source whose own latency is a few seconds
    // still agrees.
    static constexpr double kWitnessBound = 10;
    // The link's window: the frames followed over the last kWindowMs of the host's clock, or the last
    // kWindowFrames frames, whichever holds more; a link that sends every 10-60 s is judged by its own
    // frames. The link's floor, a lasting rise, a hand-on and the pace of the frames are all judged
    // over it. kWindowSamples keeps kWindowMs of a 50-Hz link with room for bursts.
    static constexpr int64_t kWindowMs = 6000;
    static constexpr int kWindowFrames = 2;
    static constexpr int kWindowSamples = 512;
    // ms of the host's clock, with a host clock: the least time over which the frames agreeing on a
    // jump must arrive.
    static constexpr int64_t kAgreeSpanMs = 1000;
    // ms of the host's clock: a keeper's time serves as a witness while its latest frame followed is
    // at most two of its frame intervals (the latest host time between two frames followed, within
    // kMinIntervalMs..kMaxIntervalMs) plus kWitnessSlackMs old; after that, no witness.
    static constexpr int64_t kMinIntervalMs = 1000;
    static constexpr int64_t kMaxIntervalMs = 60000;
    static constexpr int64_t kWitnessSlackMs = 500;
    // s per s of the host: a take-back of the live time this small against the host time since the
    // last one is the host's and the source's clocks running apart (a crystal drifts by some tens of
    // parts per million, a poor one by a few hundred), and the best time follows it. Anything faster
    // is a delay of the link: the best time stays, so delays never add up past kWitnessBound.
    static constexpr double kDriftRate = 300e-6;
    // ms of the host's clock: frames arriving within this of each other are one hand-on of the link
    // (a burst, a backlog handed on at once); the link's floor before a frame leaves them out.
    static constexpr int64_t kHandOnMs = 50;
    // s: a frame that arrives this much sooner after its time than the link's floor before its
    // hand-on is a catch-up (the link's delay falling, held frames handed on at once): more than the
    // floor moves between the hand-ons of a bursty link.
    static constexpr double kCatchUpMargin = 0.5;
    // s: a window whose newer half's floor lies this much below its older half's is catching up, not
    // delayed: the live time does not follow its floor (a jitter of up to this much still lets it).
    static constexpr double kFloorFall = 1.0;
    // s: a link whose hand-ons' floors never fell by more than this below an earlier one's over the
    // last kFallMemoryMs or more shows no jitter (a loaded host's reads wobble by less): a delay that
    // rises on it, steadily or in steps, is no jitter however far its window's delays spread.
    static constexpr double kRiseWobble = 0.25;
    // ms of the host's clock: how long the largest fall of a link's floor is kept (one to two of these:
    // a jitter's rises and falls take longer than the window).
    static constexpr int64_t kFallMemoryMs = 60000;
    // s per s of the host: frames whose times ran ahead of the host's clock by more than this between
    // the first and the last hand-on of the window came faster than the host's pace (held frames
    // handed on at a line's pace): no floor the live time follows. A jitter of 1.5 s over the window
    // still lets it.
    static constexpr double kPaceSlack = 0.5;
    // ms: the host time of a witness that never moved (a witness time given alone).
    static constexpr int64_t kNeverMoved = std::numeric_limits<int64_t>::min();

    // The time of another source now, and when that source's time last moved against the host clock.
    struct Witness {
        double time = -1;               // s, only its seconds of week count; negative: none
        int64_t movedMs = kNeverMoved;  // ms on the host clock of its last jump or take-back
        // s, that source's best time at the same moment (only its seconds of week count): how far its
        // time lies behind it is its link's delay beyond its usual latency; negative: unknown (a
        // witness time given alone: no delay of its own).
        double best = -1;
    };

    enum class Verdict {
        advanced,     // a step on from the time followed (or the first frame): the time moved to it
        late,         // a step on, but further than kLateBound behind the live time, or kWitnessBound
                      // behind the witness (a backlog): the time followed moved to it, the live time did not
        delayed,      // a step on of a run of frames none current that lasted the window (too far behind
                      // the witness or the best time, or late): the link's delay, no current epoch; the
                      // time followed moved
        jumped,       // the last kAgreeingFrames frames agreed on a jump: the time moved to it, and
                      // what was judged by the time before starts anew
        repeated,     // the time followed once more: nothing moved
        unconfirmed,  // a jump that the frames have not agreed on (yet): nothing moved
        unknown,      // no usable time (seconds of week outside one week, or not finite): nothing moved
    };

    struct Judgement {
        Verdict verdict = Verdict::unknown;
        double time =
            -1;  // s, the frame's time as placed (week x 604800 + seconds of week); negative: unknown
        bool weekKnown = false;  // the time's week came from the frame, or from a time that had one
        double from = -1;        // s, the time followed before the frame; negative: none
        double lag = 0;          // s, how far the frame lay behind the live time (0: not behind it)
        bool witnessed = false;  // a witness judged the frame (a host clock and a witness time given)
        double behind = 0;       // s, how far the frame lay behind the witness (0: not behind it, or none)
        double behindBest = 0;   // s, how far the frame lay behind the best time (0: not behind it)
        bool burst = false;      // the frame came faster than the host's pace (a burst, a backlog)
        bool backlog = false;    // of a backlog: in a burst, behind the newest time known
        // a catch-up only against the first frame after a stall, not against the floor before its hand-on
        bool stallCatchUp = false;
        bool tooOld = false;  // never current: too far behind the witness or the best time
        // s, how far the frame took the live time back (frames arriving behind it at the host's pace,
        // followed at last: a delay that rose, a source restarted on an earlier time, a walk ahead
        // ended); 0: not taken back.
        double takenBack = 0;
        // s, the delay the live time followed since such a delay was last said, when it reached
        // kLateBound with this frame (in one step or in many): the take-back's target, or a current
        // frame, that far behind the live time as it stood then; 0: none to say.
        double delay = 0;
        // The take-back ended a walk ahead: frames faster than the host's pace had taken the live time
        // more than kLateBound ahead of the witness, and the frames that took it back lie within
        // kLateBound of the witness.
        bool walkEnded = false;
        // The run of frames not current that a delayed frame belongs to: the furthest its frames lay
        // behind (the frame's own figures above stay its own).
        struct Run {
            double lag = 0;         // s, behind the live time
            double behind = 0;      // s, behind the witness
            double behindBest = 0;  // s, behind the best time
            bool tooOld = false;    // some frame of it was never current
        } run;
        // True when the frame lay more than kWitnessBound behind the witness, or (without a witness that
        // agrees) more than kWitnessBound behind the best time: never current; a jump agreed on so
        // far behind it moves the time but is no current epoch either.
        bool stale() const { return tooOld; }
        // What made the frames of a delay (or a frame) not current: lying more than kWitnessBound behind
        // the witness, more than kWitnessBound behind the best time, or late behind the live or the best
        // time by more than kLateBound; and how far (the furthest, for a delay: its run's figures).
        enum class Cause { witness, best, late };
        Cause cause() const {
            const bool delay = verdict == Verdict::delayed;
            const bool old = delay ? run.tooOld : tooOld;
            if (old && witnessed && (delay ? run.behind : behind) > kWitnessBound) return Cause::witness;
            return old ? Cause::best : Cause::late;
        }
        double distance() const {
            const Cause c = cause();
            const bool delay = verdict == Verdict::delayed;
            const double w = delay ? run.behind : behind;
            const double b = delay ? run.behindBest : behindBest;
            const double l = delay ? run.lag : lag;
            return c == Cause::witness ? w : (c == Cause::best ? b : std::max(l, b));
        }
        // s, the bound that distance() lay beyond.
        double bound() const {
            const Cause c = cause();
            return c == Cause::witness ? kWitnessBound : (c == Cause::best ? kWitnessBound : kLateBound);
        }
        // True when the frame is a current one that moved the time (advanced or jumped).
        bool moved() const {
            return (verdict == Verdict::advanced || verdict == Verdict::jumped) && !stale();
        }
        // True when what was judged by the time before starts anew: a jump agreed on, or a take-back of
        // the live time that ended a walk ahead (whatever was built on the frames before may rest on a
        // time that was not the source's). A delay the live time followed restarts nothing: its frames
        // are the source's own, only later.
        bool restarted() const {
            return verdict == Verdict::jumped ||
                   (verdict == Verdict::advanced && takenBack > kLateBound && walkEnded);
        }
        // s, how far the frame lies behind the live time once the live time followed the link's floor
        // with it (lag less the take-back).
        double lagAfterFollow() const { return std::max(0.0, lag - takenBack); }
        // s, the delay the frames now carry behind the live time as it stood before that delay began
        // (the best time before it), when delay is to be said; 0: none.
        double carried = 0;
        // The live time followed the link's floor by no more than the link's own jitter (the spread of
        // the delays of its window's frames; for a delay since the last one said, on a link whose
        // floors fell now and then): nothing rose, nothing to say.
        bool withinJitter = false;
        // s, the delay the live time followed, to be said when beyond kLateBound ("... the link's
        // delay rose"): the delay the frames now carry (carried), at least the frame's take-back and
        // the delay followed since the last one said (delay); 0 within the link's jitter.
        double delayFollowed() const {
            if (withinJitter) return 0;
            return std::max({takenBack, delay, carried});
        }
        // True when the time followed moved to the frame, current or not.
        bool followed() const {
            return verdict == Verdict::advanced || verdict == Verdict::jumped || verdict == Verdict::late ||
                   verdict == Verdict::delayed;
        }
    };

    // The host clock by which steps and agreement are measured; null (the default): by the frames
    // alone. It must outlive the keeper; reset() keeps it.
    void setClock(const platform::Clock* clock) { m_clock = clock; }
    const platform::Clock* clock() const { return m_clock; }

    // Judges a frame at GPS week and seconds of week (week 0 or less: the week is unknown), with the
    // witness of another source at the frame's arrival (witnessAt(judgedAt(arrivalMs))). arrivalMs:
    // ms on the host clock when the frame's bytes were read (negative: now); everything of the frame
    // is judged at that moment (judgedAt), however long after it the frame is offered.
    Judgement offer(int week, double tow, const Witness& witness, int64_t arrivalMs = -1);
    // The same with a witness time alone (s; negative: none), one that never moved.
    Judgement offer(int week, double tow, double witness = -1) {
        return offer(week, tow, Witness{witness, kNeverMoved});
    }
    // Judges a frame that carries only seconds of week (placed as a frame without a week).
    Judgement offerTow(double tow, const Witness& witness, int64_t arrivalMs = -1) {
        return offer(0, tow, witness, arrivalMs);
    }
    // ms on the host clock at which a frame stamped arrivalMs (negative: not stamped) is judged: its
    // stamp, but never later than now nor earlier than the previous frame's (time never goes back);
    // 0 without a host clock.
    int64_t judgedAt(int64_t arrivalMs) const;
    Judgement offerTow(double tow, double witness = -1) { return offer(0, tow, witness); }

    // s, the time followed: the last frame followed (week x 604800 + seconds of week); negative
    // while there is none.
    double time() const { return m_time; }
    // True when the time followed has a week.
    bool weekKnown() const { return m_time >= 0 && m_weekKnown; }
    // s, the live time: the most advanced time followed carried on by the host clock since the
    // frame that brought it (the source's time now, as far as the host can tell, during an outage
    // and a backlog as well); the time followed without a clock; negative while there is none.
    double carriedTime() const;
    // The same at ms of the host clock (no earlier than the latest frame's judging).
    double carriedTimeAt(int64_t ms) const { return liveAt(ms); }
    // s, the time followed once kAgreeingFrames frames in a row have agreed on it and its week is
    // known; negative otherwise. Other data (ephemerides, records) is judged by the live time
    // (carriedTime) once this is known.
    double confirmedTime() const { return m_run >= kAgreeingFrames && weekKnown() ? m_time : -1; }
    // s, the time followed once kAgreeingFrames frames in a row have agreed on it, with or without a
    // week (a source that sends only seconds of week); negative otherwise.
    double agreedTime() const { return m_run >= kAgreeingFrames ? m_time : -1; }
    // s, the time this keeper offers another as a witness: the time followed carried on by the host
    // clock since the frame that moved it there, while that frame is at most witnessKeepMs() old, the
    // time is agreed, no jump is pending and the frames went on at the host's pace over the window (or
    // came back to a best time shown at that pace); negative otherwise, and always without a host clock.
    double witnessTime() const;
    // The same at ms of the host clock (a frame of the other source judged at its arrival): before
    // the latest frame followed, the time followed carried back to ms.
    double witnessTimeAt(int64_t ms) const;
    // The witness this keeper offers another at ms of the host clock, or now: witnessTimeAt(ms), the
    // moment its time last moved, and its best time then.
    Witness witnessAt(int64_t ms) const;
    Witness witness() const { return witnessAt(m_clock != nullptr ? m_clock->nowMs() : 0); }
    // ms of the host clock: how long after its latest frame followed this keeper's time still serves
    // as a witness.
    int64_t witnessKeepMs() const;
    // s, the best time: the most advanced time followed carried on by the host clock; negative while
    // none.
    double bestTime() const;
    // Places seconds of week in the week that brings them nearest the time followed (ties go
    // ahead); negative without a time followed or for seconds outside one week.
    double place(double tow) const;

    // Forgets every frame.
    void reset() {
        const platform::Clock* clock = m_clock;
        const int64_t stampMs = m_stampMs;
        *this = TimeKeeper();
        m_clock = clock;
        m_stampMs = stampMs;
    }

  private:
    // True when t is a plausible step on from the time followed, the frame arriving at nowMs on the
    // host clock (used only with a clock): after it, and at most kLateBound ahead of the live
    // time (or of the best time).
    bool followsOn(double t, int64_t nowMs) const;
    // True when a witness that agrees (w, placed near t; negative: none) vouches for t, a frame further
    // ahead than followsOn allows: within kLateBound of the witness and kWitnessBound of the live and
    // the best time.
    bool vouchedBy(double t, double w, int64_t nowMs) const;
    // True when t lies more than kWitnessBound behind the best time and no witness that agrees (w;
    // negative: none) lies more than kLateBound behind the best time too, its link late beyond its
    // usual latency (witnessLate), unless the best time came faster than the host's pace: never current.
    bool staleBehindBest(double t, double w, bool witnessLate, int64_t nowMs) const;
    // True when t, just followed, is of a backlog: a catch-up more than kLateBound behind the newest time
    // known (w: a witness that agrees, placed near t; negative: none).
    // stallOnly: a catch-up only against the first frame after a stall, not against the floor before
    // its hand-on.
    // witnessDelay: s, how far the witness lies behind its own best time.
    bool ofBacklog(double t, double w, double witnessDelay, int64_t nowMs, bool& stallOnly) const;
    // Notes whether t, just followed at or ahead of the live time, runs the live time ahead (a walk).
    void noteRunAhead(double t, double w, bool burst, int64_t nowMs);
    // True when t is a plausible step on from the pending jump's latest frame: after it, and ahead
    // of it by at most the host time since that frame plus kLateBound.
    bool followsPending(double t, int64_t nowMs) const;
    // s, the live time at nowMs of the host clock (the most advanced time followed without a
    // clock).
    double liveAt(int64_t nowMs) const;
    // The delay the live time followed since one was last said, down to `at` (the floor followed, or a
    // current frame): to be said in j (delay, carried, withinJitter) from kLateBound on; the next is
    // told from saidTo. bestBefore: the best time before the delay.
    void noteDelayFollowed(Judgement& j, double at, double bestBefore, double saidTo, int64_t nowMs);
    // The live time as it stood when a delay it followed was last said (or its latest advance since),
    // carried on to nowMs; moving it on to t at nowMs when t lies ahead of it.
    double saidAt(int64_t nowMs) const;
    void raiseSaid(double t, int64_t nowMs);
    // Moves the live time to t at nowMs and ends a run of frames behind it.
    void setLive(double t, int64_t nowMs);
    // Judges a step on, the frame's judgement so far in j (lag, witness, backlog), that lies behind
    // the live time or is never current: late, delayed or current, and whether the live time goes
    // back to the link's floor (every frame of the window lay behind it; j.takenBack: how far it went
    // back). witnessTow: the witness's seconds of week (negative: none), by which the floor is judged:
    // it agrees within kWitnessBound, confirms within kLateBound; witnessLate: the witness's link is
    // late beyond its usual latency (staleBehindBest).
    Verdict judgeBehind(Judgement& j, double witnessTow, bool witnessLate, int64_t nowMs);
    // The verdict on a frame that is not current, and the run of such frames it belongs to: delayed
    // once that run has lasted the window and held a frame never current (j then says how far the
    // frames of the delay lay behind, at most), else late.
    Verdict notCurrent(Judgement& j, int64_t nowMs);
    // Moves the time followed to t at nowMs, and keeps it in the link's window.
    void setTime(double t, int64_t nowMs);
    // The frame of the window the pace of a frame at nowMs is measured from: the oldest of the last
    // kWindowMs, or the latest before them when none came in them; null without one.
    struct Sample;
    const Sample* paceFrom(int64_t nowMs) const;
    // s, how far t at nowMs lies ahead of where the host's pace leads from paceFrom (0 without one).
    double excessOf(double t, int64_t nowMs) const;
    // The best time carried on to nowMs (negative while none), and moving it on to t at nowMs when t
    // lies ahead of it.
    double bestAt(int64_t nowMs) const;
    void raiseBest(double t, int64_t nowMs);
    // s, the best time as it stood at paceFrom, carried on to nowMs (negative without one, or when
    // that frame was the first of all).
    double bestBeforeWindow(int64_t nowMs) const;
    // s, the best time before the witness confirmed a take-back of it, carried on to nowMs, while the
    // window still holds a frame from before that take-back (negative: none): frames catching up to
    // it run ahead of nothing.
    double ceilingAt(int64_t nowMs) const;
    // s, the link's delivery floor: the smallest delay (host time of arrival minus the frame's time)
    // of the window's frames that arrived before toMs of the host's clock; infinite without one.
    double floorBefore(int64_t toMs) const;
    // s, the floor the live time follows once every frame of the window lay behind it: the window's
    // floor, unless the floor of its newer half lies more than kFloorFall below that of its older half
    // (a backlog being caught up: no delay of the link); NaN then.
    double steadyFloor() const;
    // s, the link's own jitter as its window shows it: the spread of the delays of its frames (largest
    // minus smallest; 0 without two).
    double delaySpread() const;
    // s, how far the link's jitter takes its floor back down: the largest fall of a hand-on's floor
    // below that of an earlier hand-on of the window (0 for a delay that only grows).
    double floorFallWithin() const;
    // Calls fn(ms of its first frame, its floor) for each hand-on of the window (frames within
    // kHandOnMs of its first), oldest first.
    template <typename Fn>
    void forEachHandOn(Fn&& fn) const {
        for (int k = 0; k < m_window.count;) {
            const int64_t startMs = m_window.at(k).ms;
            double floor = m_window.at(k).delay;
            for (++k; k < m_window.count && m_window.at(k).ms - startMs <= kHandOnMs; ++k)
                floor = std::min(floor, m_window.at(k).delay);
            fn(startMs, floor);
        }
    }
    // s, the largest such fall over the last one to two kFallMemoryMs.
    double floorFallSeen() const { return std::max(m_fallSeen, m_fallSeenBefore); }
    // s, the link's jitter: the spread of the floors of the window's hand-ons that arrived before toMs
    // (largest minus smallest; 0 without two).
    double spreadBefore(int64_t toMs) const;
    // ms of the host's clock: a gap between two frames longer than this is a stall of the link (the
    // frames after it may be held ones): twice the longest gap between the window's hand-ons (at
    // least kMinIntervalMs) and kLateBound, at most kWindowMs.
    int64_t stallMs() const;
    // True when every frame of the window (at least kWindowFrames of them, of more than one hand-on)
    // arrived at firstMs or later: a run that began then has lasted the window.
    bool windowWithin(int64_t firstMs) const;

    const platform::Clock* m_clock = nullptr;                 // host clock of the steps; null: frames alone
    int64_t m_stampMs = std::numeric_limits<int64_t>::min();  // ms on m_clock the latest frame was judged at

    double m_time = -1;    // s, the time followed; negative: none
    int64_t m_timeMs = 0;  // ms on m_clock when the time followed moved to m_time
    // The link's window: the frames followed over the last kWindowMs of the host's clock, but at least
    // the last kWindowFrames, oldest first (a ring of kWindowSamples).
    struct Sample {
        int64_t ms = 0;         // ms on m_clock when the frame was followed
        double t = 0;           // s, its time
        double best = -1;       // s, the best time then (before the frame); negative: none
        double delay = 0;       // s, that host time minus the frame's time
        bool bestPaced = true;  // that best time came with a frame at the host's pace
    };
    struct Window {
        Sample items[kWindowSamples] = {};
        int head = 0;   // position of the oldest
        int count = 0;  // items kept
        // Adds item: frames older than kWindowMs leave while at least kWindowFrames stay and one of
        // them is of a hand-on before item's (so the window always shows the hand-on before), the
        // oldest goes when full.
        void push(const Sample& item) {
            while (count >= kWindowFrames && item.ms - items[head].ms > kWindowMs &&
                   item.ms - at(1).ms > kHandOnMs)
                drop();
            if (count == kWindowSamples) drop();
            items[(head + count) % kWindowSamples] = item;
            ++count;
        }
        const Sample& at(int k) const { return items[(head + k) % kWindowSamples]; }
        void drop() {
            head = (head + 1) % kWindowSamples;
            --count;
        }
    };
    Window m_window;
    double m_excess = 0;  // s, excessOf the latest frame followed when it came (none at the witness's time)
    int64_t m_intervalMs = kMinIntervalMs;  // ms, host time between the last two frames followed
    double m_best = -1;                     // s, the best time at m_bestMs; negative: none
    int64_t m_bestMs = 0;                   // ms on m_clock
    bool m_bestPaced = true;                // the best time came with a frame at the host's pace
    double m_said = -1;                     // s, see saidAt, at m_saidMs; negative: none
    int64_t m_saidMs = 0;                   // ms on m_clock
    double m_ceiling = -1;                  // s, see ceilingAt, at m_ceilingMs; negative: none
    int64_t m_ceilingMs = 0;                // ms on m_clock
    bool m_ceilingHeld = false;             // the ceiling stays until a frame reaches it (not a walk's)
    int64_t m_movedMs = kNeverMoved;        // ms on m_clock of the last jump or take-back (or first frame)
    int64_t m_takenBackMs = 0;     // ms on m_clock of the last take-back of the live time (or first frame)
    int64_t m_staleFirstMs = -1;   // ms on m_clock of the first of a run of frames not current; -1: none
    bool m_staleTooOld = false;    // that run held a frame never current
    double m_staleBehind = 0;      // s, the furthest a frame of it lay behind the witness
    double m_staleBehindBest = 0;  // s, the furthest a frame of it lay behind the best time
    double m_staleLag = 0;         // s, the furthest a frame of it lay behind the live time
    bool m_ranAhead =
        false;  // frames faster than the host's pace took the live time well ahead of the witness
    bool m_weekKnown = false;         // the time followed has a week
    int m_run = 0;                    // frames in a row, each a step on from the one before, ending at m_time
    double m_pending = -1;            // s, latest frame of a jump not agreed on yet; negative: none
    bool m_pendingWeekKnown = false;  // the pending jump has a week
    int m_pendingRun = 0;             // frames in a row agreeing on the pending jump
    int64_t m_pendingMs = 0;          // ms on m_clock of the latest frame of the pending jump
    int64_t m_pendingFirstMs = 0;     // ms on m_clock of the first frame of the pending jump
    double m_live = -1;               // s, the most advanced time followed; negative: none
    int64_t m_liveMs = 0;             // ms on m_clock when the time followed moved to m_live
    int64_t m_handOnMs = 0;           // ms on m_clock of the first frame of the latest hand-on
    int m_handOnFrames = 0;           // frames of it so far
    double m_handOnBest = -1;         // s, the best time as that frame came (before it); negative: none
    double m_handOnLive = -1;         // s, the live time likewise
    static constexpr double kNoCatchUp = -std::numeric_limits<double>::infinity();
    // s, the delay of the first frame after a stall (stallMs), while the frames after it catch up on
    // it (handed on at once or at a line's pace): until one comes no further than kLateBound behind
    // the live time, or the live time follows the link's floor; kNoCatchUp: none.
    double m_catchUpDelay = kNoCatchUp;
    int64_t m_catchUpMs = 0;  // ms on m_clock of that frame
    static constexpr int64_t kNoStall = std::numeric_limits<int64_t>::max();
    int64_t m_stallMs = kNoStall;  // ms on m_clock of the first frame after the latest stall; kNoStall: none
    int64_t m_behindFirstMs = -1;  // ms on m_clock of the first frame of a run followed behind the
                                   // live time; -1: none
    double m_fallSeen = 0;         // s, the largest floorFallWithin since m_fallSeenMs
    double m_fallSeenBefore = 0;   // s, the same over the kFallMemoryMs before it
    int64_t m_fallSeenMs = -1;     // ms on m_clock its span began; -1: none yet
};
