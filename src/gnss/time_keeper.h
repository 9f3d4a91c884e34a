// The time of one source (a receiver's epochs, the TRIVE records) as far as its frames agree: a
// frame a plausible step on from the time followed moves it; a jump moves it only when the frames
// after it follow on from it, so that no single frame moves the service's clock.
#pragma once

// Judges the times of one source's frames, one after the other.
//
// The time followed moves with each frame that lies after it by at most kMaxStep. A frame that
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
// A frame without a week (week 0 or less: the source does not know it, or sends only seconds of
// week) is placed in the week that brings it nearest the time followed (or the pending jump); with
// neither, it starts a time without a week, which confirmedTime never reports.
//
// Not locked: its owner serialises the frames of the source.
class TimeKeeper {
  public:
    static constexpr double kMaxStep = 120;    // s, largest step ahead that one frame may make
    static constexpr int kAgreeingFrames = 3;  // frames in a row that confirm a jump (the jump included)
    static constexpr double kWeek = 604800;    // s, one GPS week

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
        // True when the time followed moved to this frame (advanced or jumped).
        bool moved() const { return verdict == Verdict::advanced || verdict == Verdict::jumped; }
    };

    // Judges a frame at GPS week and seconds of week (week 0 or less: the week is unknown).
    Judgement offer(int week, double tow);
    // Judges a frame that carries only seconds of week (placed as a frame without a week).
    Judgement offerTow(double tow) { return offer(0, tow); }

    // s, the time followed (week x 604800 + seconds of week); negative while there is none.
    double time() const { return m_time; }
    // True when the time followed has a week.
    bool weekKnown() const { return m_time >= 0 && m_weekKnown; }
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
    void reset() { *this = TimeKeeper(); }

  private:
    static bool followsOn(double t, double from) { return t > from && t - from <= kMaxStep; }

    double m_time = -1;               // s, the time followed; negative: none
    bool m_weekKnown = false;         // the time followed has a week
    int m_run = 0;                    // frames in a row, each a step on from the one before, ending at m_time
    double m_pending = -1;            // s, latest frame of a jump not agreed on yet; negative: none
    bool m_pendingWeekKnown = false;  // the pending jump has a week
    int m_pendingRun = 0;             // frames in a row agreeing on the pending jump
};
