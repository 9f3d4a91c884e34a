// The time of one source (a receiver's epochs, the TRIVE records) as far as its frames agree: a
// frame a plausible step on from the time followed moves it; a jump moves it only when the frames
// after it follow on from it, so that no single frame moves the service's clock.
#pragma once

#include <cmath>
#include <cstdint>

#include "platform/clock.h"

// Judges the times of one source's frames, one after the other.
//
// The time followed moves with each frame that lies a plausible step after it (below). A frame that
// jumps from it (behind it, ahead of it by more than kMaxStep, or its repeat) moves nothing; a jump
// ahead or behind is kept pending, and becomes the time followed when kAgreeingFrames frames in a
// row, each a plausible step on from the one before, agree on it (a receiver restarted on an
// earlier hour, a clock set forward a day). A frame that follows on from the time followed, or
// repeats it, ends the pending jump: odd frames interleaved with the real ones never agree.
//
// The first frame of all is followed at once; the time counts as confirmed (confirmedTime) only
// once kAgreeingFrames frames in a row agree on it, so that a first frame far from the truth
// misleads nothing that judges other data by the time.
//
// With a host clock (setClock; the service gives the host's clock that also counts while the host
// is suspended), the keeper carries a live time: the most advanced time it has followed, carried on
// by the host clock since the frame that brought it (the source's time now, as far as the host can
// tell). A frame counts as a step on only when it lies after the time followed and at most
// kStepMargin ahead of the live time, however quickly the frames come: a backlog of epochs held by
// a stalled link or a paused process, a receiver that sends every few seconds, a missing epoch and
// a replay faster than real time are followed at once. A frame behind the live time never pulls it
// back; a frame followed more than kLateBound behind it is late (Verdict::late: the time followed
// moves to it, so the next frames step on from it, but it is no current epoch). When the frames
// keep arriving behind the live time at the host's own pace over kDelayFollowMs of its clock (the
// link's delay rose for good, or the host's clock runs faster than the source's), the live time
// goes back to the newest of them, by at most kDelayFollowed; a steady lag beyond that is a delay
// (Verdict::delayed), no current epoch either. A single frame further ahead is a jump, and frames
// agree on a jump only when they arrive spread over at least kAgreeSpanMs of the host's clock, each
// a step on from the one before (at most the host time since it plus kStepMargin): a burst sent
// between two real epochs never agrees. Without a clock (the default: a caller that feeds recorded
// epochs faster than real time) steps and agreement are judged by the frames alone, a step being at
// most kMaxStep, and no frame is late.
//
// A witness (offer's third argument) is the time of another source now, one this source's link
// cannot move: the service gives the receiver's keeper the correction records' time and the records'
// keeper the receiver's (witnessTime: the time followed carried on by the host clock). With a host
// clock and a witness, a frame followed more than kWitnessBound behind the witness is never current,
// however the delay grew (in one step, in several, or slowly): late in a backlog, delayed at a steady
// lag. Frames that agree with the witness (within kWitnessBound of it) and keep arriving at the
// host's pace take the live time back after kDelayFollowMs however far behind it they lie (a source
// restarted on an earlier time, a live time walked ahead by odd frames); and a repeat of a time
// followed that disagrees with the witness no longer ends a pending jump that agrees with it. The
// witness only ever holds frames back or lets the live time go back to the source's own frames: it
// never moves the time ahead, so a witness walked ahead or stopped costs current frames while it
// lasts and nothing after it.
//
// Frames that each step on within the margin are followed however quickly they come: a peer that
// controls the source's link can walk the time ahead, a margin per frame, as it can send false
// data.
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
    // s, with a host clock: how far a step may lie ahead of the live time (the jitter of the
    // delivery, fractional time stamps, a link whose delay shrank a little).
    // Covers a delivery that jitters by up to about 1.4 s (a receiver sending every few seconds whose
    // epoch came late, then one on time).
    static constexpr double kStepMargin = 1.5;
    // s, with a host clock: a frame followed further than this behind the live time is late.
    static constexpr double kLateBound = 1.5;
    // ms of the host's clock: how long the frames must keep arriving behind the live time, at the
    // host's pace, before the live time goes back to them.
    static constexpr int64_t kDelayFollowMs = 6000;
    // s: the most the live time goes back to frames arriving behind it at the host's pace (a larger
    // delay leaves them late: stale for a rover).
    static constexpr double kDelayFollowed = 10;
    // s: how far the frames arriving behind the live time may advance beyond or short of the host
    // time that passed and still count as coming at the host's pace (whole-second epochs, delivery
    // jitter); a backlog being delivered advances faster, a silence (a stall, a pause) falls short.
    static constexpr double kPaceTolerance = 1.0;
    // ms of the host's clock, with a host clock: the least time over which the frames agreeing on a
    // jump must arrive.
    static constexpr int64_t kAgreeSpanMs = 1000;
    // s, with a host clock and a witness: a frame further than this behind the witness is never
    // current, and frames within it of the witness agree with it. Ten seconds: no output is made of
    // data older than that however the delay grew, and a source whose own latency is a few seconds
    // still agrees.
    static constexpr double kWitnessBound = 10;
    // ms of the host's clock: a keeper's time serves as a witness while its latest frame followed is
    // at most this old (about as long as a correction record stays usable); after that, no witness.
    static constexpr int64_t kWitnessKeepMs = 20000;
    // ms of the host's clock over which the pace of the time followed is measured, and the fastest
    // pace (s of the source per s of the host) at which it still serves as a witness: a replay faster
    // than real time, or a backlog being caught up, is no measure of the time now.
    static constexpr int64_t kPaceWindowMs = 5000;
    static constexpr double kWitnessPace = 1.5;

    enum class Verdict {
        advanced,     // a step on from the time followed (or the first frame): the time moved to it
        late,         // a step on, but further than kLateBound behind the live time, or kWitnessBound
                      // behind the witness (a backlog): the time followed moved to it, the live time did not
        delayed,      // a step on, arriving at the host's pace behind the live time, but too far behind to
                      // be followed (kWitnessBound behind the witness; without a witness kDelayFollowed
                      // behind the live time): the link's delay, no current epoch; the time followed moved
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
        // s, how far the frame took the live time back (frames arriving behind it at the host's pace,
        // followed at last: a delay that rose, a source restarted on an earlier time, a walk ahead
        // ended); 0: not taken back.
        double takenBack = 0;
        // True when the frame lay more than kWitnessBound behind the witness (never current; a jump
        // agreed on so far behind it moves the time but is no current epoch either).
        bool stale() const { return witnessed && behind > kWitnessBound; }
        // True when the frame is a current one that moved the time (advanced or jumped).
        bool moved() const {
            return (verdict == Verdict::advanced || verdict == Verdict::jumped) && !stale();
        }
        // True when what was judged by the time before starts anew: a jump agreed on, or the live time
        // taken back more than kLateBound (the frames in between were late: whatever was built on the
        // frames before may rest on a time that was not the source's).
        bool restarted() const {
            return verdict == Verdict::jumped || (verdict == Verdict::advanced && takenBack > kLateBound);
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
    // witness time of another source now (s; only its seconds of week count; negative: none).
    Judgement offer(int week, double tow, double witness = -1);
    // Judges a frame that carries only seconds of week (placed as a frame without a week).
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
    // s, the time followed once kAgreeingFrames frames in a row have agreed on it and its week is
    // known; negative otherwise. Other data (ephemerides, records) is judged by the live time
    // (carriedTime) once this is known.
    double confirmedTime() const { return m_run >= kAgreeingFrames && weekKnown() ? m_time : -1; }
    // s, the time followed once kAgreeingFrames frames in a row have agreed on it, with or without a
    // week (a source that sends only seconds of week); negative otherwise.
    double agreedTime() const { return m_run >= kAgreeingFrames ? m_time : -1; }
    // s, the time this keeper offers another as a witness: the time followed carried on by the host
    // clock since the frame that moved it there, while that frame is at most kWitnessKeepMs old, the
    // time is agreed and it went on at most kWitnessPace times as fast as the host's clock over the
    // last kPaceWindowMs; negative otherwise, and always without a host clock.
    double witnessTime() const;
    // Places seconds of week in the week that brings them nearest the time followed (ties go
    // ahead); negative without a time followed or for seconds outside one week.
    double place(double tow) const;

    // Forgets every frame.
    void reset() {
        const platform::Clock* clock = m_clock;
        *this = TimeKeeper();
        m_clock = clock;
    }

  private:
    // True when t is a plausible step on from the time followed, the frame arriving at nowMs on the
    // host clock (used only with a clock): after it, and at most kStepMargin ahead of the live
    // time.
    bool followsOn(double t, int64_t nowMs) const;
    // True when t is a plausible step on from the pending jump's latest frame: after it, and ahead
    // of it by at most the host time since that frame plus kStepMargin.
    bool followsPending(double t, int64_t nowMs) const;
    // s, the live time at nowMs of the host clock (the most advanced time followed without a
    // clock).
    double liveAt(int64_t nowMs) const;
    // Moves the live time to t at nowMs and ends a run of frames behind it.
    void setLive(double t, int64_t nowMs);
    // Judges a step on to t that lies lag s behind the live time, or behind s behind the witness
    // (NaN: no witness): late, delayed or current, and whether the live time goes back to it (the
    // frames behind it came at the host's pace long enough; takenBack: how far it went back).
    Verdict judgeBehind(double t, double lag, double behind, int64_t nowMs, double& takenBack);
    // Moves the time followed to t at nowMs, and measures its pace.
    void setTime(double t, int64_t nowMs);

    const platform::Clock* m_clock = nullptr;  // host clock of the steps; null: frames alone

    double m_time = -1;               // s, the time followed; negative: none
    int64_t m_timeMs = 0;             // ms on m_clock when the time followed moved to m_time
    double m_paceFrom = -1;           // s, the time followed at the start of the pace window; negative: none
    int64_t m_paceFromMs = 0;         // ms on m_clock of that start
    double m_pace = std::nan("");     // s per s of the host, over the last window; NaN: not measured yet
    bool m_weekKnown = false;         // the time followed has a week
    int m_run = 0;                    // frames in a row, each a step on from the one before, ending at m_time
    double m_pending = -1;            // s, latest frame of a jump not agreed on yet; negative: none
    bool m_pendingWeekKnown = false;  // the pending jump has a week
    int m_pendingRun = 0;             // frames in a row agreeing on the pending jump
    int64_t m_pendingMs = 0;          // ms on m_clock of the latest frame of the pending jump
    int64_t m_pendingFirstMs = 0;     // ms on m_clock of the first frame of the pending jump
    double m_live = -1;               // s, the most advanced time followed; negative: none
    int64_t m_liveMs = 0;             // ms on m_clock when the time followed moved to m_live
    double m_behindFirst = -1;        // s, first frame of a run followed behind the live time; negative: none
    int64_t m_behindFirstMs = 0;      // ms on m_clock of that frame
};
