// The time of one source (a receiver's epochs, the TRIVE records) as far as its frames agree: a
// frame a plausible step on from the time followed moves it; a jump moves it only when the frames
// after it follow on from it, so that no single frame moves the service's clock.
#pragma once

#include <cstdint>

#include "platform/clock.h"

// Judges the times of one source's frames, one after the other.
//
// The time followed moves with each frame that lies a plausible step after it (below). A frame that
// jumps from it (behind it, ahead of it by more than kMaxStep, or its repeat) moves nothing; a jump
// ahead or behind is kept pending, and becomes the time followed when kAgreeingFrames frames in a
// row, each a plausible step on from the one before, agree on it (a receiver restarted on an earlier
// hour, a clock set forward a day). A frame that follows on from the time followed, or repeats it,
// ends the pending jump: odd frames interleaved with the real ones never agree.
//
// The first frame of all is followed at once; the time counts as confirmed (confirmedTime) only once
// kAgreeingFrames frames in a row agree on it, so that a first frame far from the truth misleads
// nothing that judges other data by the time.
//
// With a host clock (setClock; the service gives the host's monotonic clock), a step is also measured
// against the host time that passed: a frame counts as a step on only when it lies after the time
// followed by at most the host time elapsed since the frame that moved it plus kStepMargin (a
// receiver's epoch spacing of a second, with room for the jitter of its delivery). A single frame
// ahead of that is a jump, and frames agree on a jump only when they arrive spread over at least
// kAgreeSpanMs of the host's clock, each a step on from the one before by the same rule: a burst
// sent between two real epochs never agrees. A return after an outage (the host time passed with
// it), a backlog of consecutive epochs delivered at once and a replay faster than real time (one
// epoch per step stays within the margin) are followed at once; a real jump replayed faster than
// real time takes the epochs of kAgreeSpanMs of host time to be believed. Without a clock (the
// default: a caller that feeds recorded epochs faster than real time) steps and agreement are
// judged by the frames alone, a step being at most kMaxStep.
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
    // s, with a host clock: how far a step may exceed the host time elapsed since the frame that
    // moved the time (one epoch of a receiver sending every second, delivered late or in a backlog).
    static constexpr double kStepMargin = 1.2;
    // ms of the host's clock, with a host clock: the least time over which the frames agreeing on a
    // jump must arrive.
    static constexpr int64_t kAgreeSpanMs = 1000;

    enum class Verdict {
        advanced,     // a step on from the time followed (or the first frame): the time moved to it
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
        // True when the time followed moved to this frame (advanced or jumped).
        bool moved() const { return verdict == Verdict::advanced || verdict == Verdict::jumped; }
    };

    // The host clock by which steps and agreement are measured; null (the default): by the frames
    // alone. It must outlive the keeper; reset() keeps it.
    void setClock(const platform::Clock* clock) { m_clock = clock; }
    const platform::Clock* clock() const { return m_clock; }

    // Judges a frame at GPS week and seconds of week (week 0 or less: the week is unknown).
    Judgement offer(int week, double tow);
    // Judges a frame that carries only seconds of week (placed as a frame without a week).
    Judgement offerTow(double tow) { return offer(0, tow); }

    // s, the time followed (week x 604800 + seconds of week); negative while there is none.
    double time() const { return m_time; }
    // True when the time followed has a week.
    bool weekKnown() const { return m_time >= 0 && m_weekKnown; }
    // s, the time followed carried on by the host clock since the frame that moved it to there (the
    // source's time now, as far as the host can tell, during an outage as well); the time followed
    // without a clock; negative while there is none.
    double carriedTime() const;
    // s, the time followed once kAgreeingFrames frames in a row have agreed on it and its week is
    // known; negative otherwise. The one time by which other data (ephemerides, records) is judged.
    double confirmedTime() const { return m_run >= kAgreeingFrames && weekKnown() ? m_time : -1; }
    // s, the time followed once kAgreeingFrames frames in a row have agreed on it, with or without a
    // week (a source that sends only seconds of week); negative otherwise.
    double agreedTime() const { return m_run >= kAgreeingFrames ? m_time : -1; }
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
    // True when t is a plausible step on from a frame at from, that frame having arrived at fromMs
    // on the host clock and this one at nowMs (the clock's times are used only with a clock).
    bool followsOn(double t, double from, int64_t fromMs, int64_t nowMs) const;

    const platform::Clock* m_clock = nullptr;  // host clock of the steps; null: frames alone

    double m_time = -1;               // s, the time followed; negative: none
    bool m_weekKnown = false;         // the time followed has a week
    int m_run = 0;                    // frames in a row, each a step on from the one before, ending at m_time
    double m_pending = -1;            // s, latest frame of a jump not agreed on yet; negative: none
    bool m_pendingWeekKnown = false;  // the pending jump has a week
    int m_pendingRun = 0;             // frames in a row agreeing on the pending jump
    int64_t m_timeMs = 0;             // ms on m_clock when the time followed moved to m_time
    int64_t m_pendingMs = 0;          // ms on m_clock of the latest frame of the pending jump
    int64_t m_pendingFirstMs = 0;     // ms on m_clock of the first frame of the pending jump
};
