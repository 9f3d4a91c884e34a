// Bringing a device link back: a live stream whose peer went away, refuses or closes at once, or
// whose device vanished, is re-opened by its user after pauses that double from 1 s to 10 s.
#pragma once

#include <cstdint>
#include <string>

#include "io/stream.h"
#include "platform/clock.h"

// Watches one live stream for its user. The user calls check() whenever a read gave nothing (a
// writer: whenever it looks at the device), and frameTaken() for every valid frame of the session
// open now that is life (a reader: a frame whose checksum holds of what it works with, see
// otherFrameTaken for the others; a writer: a whole frame the device took). A
// session delivered once such frames span kDeliveredMs of the clock, from its first frame to one
// kDeliveredMs or more later, or once it brought a whole epoch (epochTaken(): a receiver's observation
// epoch) and stayed open kDeliveredMs from its first frame. The trouble begins with the loss of a
// session (or with beginDown() for a link that never opened); from there every try, and every session
// that closes (or is cut for want of a valid frame) before it delivered, is a failure in the row: the next
// try comes after a pause that doubles from 1 s up to 10 s (1, 2, 4, 8, 10, 10, ... s). A successful open
// ends no trouble by itself, nor do bytes: a peer that accepts and closes at once, or sends a byte, garbage
// or a frame and closes, is not back. The trouble ends when a session delivered, and only then does the next
// loss start again at 1 s.
//
// A reader may also have a session that brings no valid frame for a while cut (cutSilentAfter): a peer
// gone without a close (a half-open TCP connection after a router's reboot or an expired NAT mapping, a
// serial adapter that stopped, a UDP peer that went dead) leaves its stream good for ever, and one that
// sends a stray byte now and then, or garbage, is no more alive for it. Only a valid frame (frameTaken)
// restarts the silence, never a byte: a session open that long since its latest valid frame (or since
// its open, when it brought none) is closed and handled as lost (the same pauses and lines, the loss
// line saying the silence, or the bytes without a valid frame). The user passes its count of received
// bytes to check(), which tells the two apart in the lines, and calls check() also now and then while
// bytes keep coming, so that a flood of garbage is cut too. The bound adapts to the peer: it is never
// less than one and a half times the longest interval between the link's valid frames of late
// (paceMs()). An interval counts for twice its length after it ended. A peer's pace is learnt only
// between valid frames of one session: no interval spans the end of a session (a close, a refused try,
// a silence cut), so neither a silence, nor a re-open, nor the wait for the next session's first frame
// ever raises the bound, and a peer whose frames came every second is cut after the bound set however
// often it goes half-open or its re-opened sessions bring no valid frame (a peer gone dead behind a
// relay or a bridge that still accepts, or that trickles stray bytes). A peer slower than the bound
// shows its interval on one session so: a session cut after it brought one epoch and no interval (its
// frames less than 1 s apart) leaves the next session that brings a frame the pace kSlowPaceMs until
// it shows an interval of its own or ends, once (a session that had that pace, or brought no frame,
// passes it on to none). So a device that sends an epoch every 16 to about 30 s is cut once, 15 s
// after its first epoch, and then keeps its epochs; a slower one is cut two or three times before each
// of its frames.
//
// A reader may also tell of valid frames that are no life (otherFrameTaken): frames of the peer's
// protocol, or of another, that carry nothing its user works with (a receiver's NMEA sentences or
// acknowledgements where the user reads observations: a receiver that rebooted into its default
// output, or lost its configuration). They restart no silence and show no pace; a session that brings
// only them is cut at the bound as a silent one is, the line naming what came ("brought NMEA sentences
// but no observations"), and its bytes are no stray bytes.
//
// Lines: one when the trouble begins (the loss), then one with the count of tries at most once a
// minute of the clock while it lasts, saying how the tries failed, and one with the tries when it ends.
// A label given to the keeper ends each line (the link the lines are about, when the user's name does
// not tell it). A recording (live() false) is never re-opened. Not locked: the user serialises the
// calls.
class LinkKeeper {
  public:
    static constexpr int64_t kFirstRetryMs = 1000;  // ms from the loss to the first try
    static constexpr int64_t kMaxRetryMs = 10000;   // ms, longest pause between tries
    static constexpr int64_t kCountLineMs = 60000;  // ms, shortest time between two lines of a trouble
    static constexpr int64_t kDeliveredMs = 2000;   // ms the valid frames of a session must span
    static constexpr int64_t kMaxPaceMs = 60000;    // ms, the longest interval the pace takes
    static constexpr int kPaceSlots = 8;            // intervals of the pace kept at most
    static constexpr int64_t kSlowPaceMs = 30000;   // ms, the pace a session takes while it waits for
                                                    // a slow peer's second frame

    // who names the user in the lines ("GNSSReceiver", "NanoRTCM3", "OSR output").
    LinkKeeper(std::string who, platform::Clock& clock) : m_who(std::move(who)), m_clock(&clock) {}

    void setClock(platform::Clock& clock) {
        m_clock = &clock;
        m_heardMs = kNotYet;
        m_lastFrameMs = kNotYet;
        m_slowNext = false;
        m_sessionSlow = false;
        m_otherFrameMs = kNotYet;
        clearOthers();
        for (Interval& i : m_intervals) i = Interval{};
    }
    // Ends every line, in parentheses ("VRX device tcp:127.0.0.1:7777"); empty (the default): nothing.
    void setLabel(std::string label) { m_label = std::move(label); }
    // The frames that are life, as the cut of a session of other frames names them ("observations"),
    // and what a re-open does besides ("to configure it again"; empty: nothing), said in that line.
    void describeLife(std::string life, std::string reopenNote) {
        m_life = std::move(life);
        m_reopenNote = std::move(reopenNote);
    }
    // True when the latest cut was of a session that brought valid frames, but none that are life.
    bool lastCutBroughtOtherFrames() const { return m_lastCutOther; }
    // A live stream that stays good but brings no valid frame for ms (the bound set) is cut (0, the
    // default: never), or for longer when the peer's frames come further apart (silenceLimitMs). Only
    // for a reader that calls check(stream, received).
    void cutSilentAfter(int64_t ms) { m_silenceMs = ms; }
    // ms, the longest interval of 1 s or more between the link's valid frames of late (each counts for
    // twice its length after its end, at most kMaxPaceMs); 0 before any.
    int64_t paceMs() const;
    // ms without a valid frame that cut an open stream now: the larger of cutSilentAfter's bound and one
    // and a half times paceMs(); 0 when no bound is set.
    int64_t silenceLimitMs() const;
    // True when this call re-opened the stream (the user then sends its configuration again).
    bool check(Stream& stream);
    // check() for a reader that cuts a silent stream, called whenever a read gave nothing and now and
    // then while bytes come: a session open the bound since its latest valid frame (or its open) is
    // cut. received is the reader's running count of bytes received; it restarts no silence, it only
    // tells whether bytes came without a valid frame among them (said in the lines).
    bool check(Stream& stream, uint64_t received);
    // For a link that never opened: the trouble begins now, as after a loss, but without the loss
    // line (the caller has said the link is not there yet).
    void beginDown();
    // A valid frame of the session open now was taken: once the session's frames span kDeliveredMs,
    // a trouble ends (said with its tries). It restarts the silence, and notes the interval since the
    // link's frame before, for the pace; one reading of the clock, so that a reader may call it for
    // every frame.
    void frameTaken();
    // A valid frame of the session open now that is no life: what names its kind in the lines ("NMEA
    // sentences"), a text that outlives the keeper (a literal). It restarts no silence and is no pace;
    // it only tells that the bytes around it are no stray bytes, and what the session brought.
    void otherFrameTaken(const char* what);
    // A whole epoch of the session open now was taken (after its frames' frameTaken): the session
    // delivered once it has stayed open kDeliveredMs from its first frame.
    void epochTaken() {
        m_epochTaken = true;
        if (m_failing && !m_down) sessionCheck(m_clock->nowMs());
    }
    // True between a loss seen by check() and the next successful open.
    bool down() const { return m_down; }
    // True from the start of a trouble until a session delivered.
    bool failing() const { return m_failing; }
    // True when check() on a stream that is not good would do something now: see the loss, or
    // (down) make the try that is due.
    bool due() const { return !m_down || m_clock->nowMs() >= m_nextTryMs; }
    // Tries made since the trouble began.
    int tries() const { return m_tries; }
    // ms, the pause before the next try after the latest failure.
    int64_t pauseMs() const { return m_pauseMs; }

  private:
    // How a try failed, for the count line (bits of m_failures).
    enum Failure : unsigned {
        kRefused = 1,  // the open failed
        kClosed = 2,   // the session ended before it delivered
        kSilent = 4,   // the session was open but gave no byte for the bound, and was cut
        kNoFrame = 8,  // the session was open and gave bytes but no valid frame for the bound, and was cut
        kOther = 16,   // the session was open and gave valid frames, none of life, for the bound: cut
    };
    static constexpr int kOtherKinds = 4;  // kinds of other frames named in a line at most
    // One interval between two valid frames of the link, for the pace.
    struct Interval {
        int64_t endMs = 0;   // ms on m_clock of the frame that ended it
        int64_t spanMs = 0;  // ms, its length (0: an empty slot)
    };

    // A failure in the row at now (a failed try, or a session closed or cut before it delivered): the
    // pause grows, the next try is set, the count is said when a minute has passed since the last
    // line.
    void failed(int64_t now, Failure how);
    void recovered();
    // The stream is down at now and the trouble begins (said in line), unless a trouble runs already:
    // then the session that ended is one more failure (how).
    void lost(int64_t now, const std::string& line, Failure how);
    // Ends a trouble when the open session brought an epoch and has stayed open kDeliveredMs since
    // its first frame.
    void sessionCheck(int64_t now) {
        if (m_epochTaken && m_sessionFirstMs != kNotYet && now - m_sessionFirstMs >= kDeliveredMs)
            recovered();
    }
    // An interval of spanMs ending at now, for the pace.
    void notePace(int64_t now, int64_t spanMs);
    // The line's end: the label in parentheses, and the line feed.
    std::string end() const { return m_label.empty() ? "\n" : " (" + m_label + ")\n"; }
    // What a session brought without life: the kinds of other frames since the latest valid frame
    // of life (or the open), and the stray bytes ("NMEA sentences and bytes without a valid frame").
    std::string otherText() const;
    // A new session, or a frame of life: no other frame, no bytes without a frame counted.
    void clearOthers() {
        m_otherCount = 0;
        m_looseLooks = 0;
    }

    static constexpr int64_t kNotYet = INT64_MIN;  // m_heardMs before the first look

    std::string m_who;                     // names the user in the lines
    std::string m_label;                   // ends the lines, in parentheses; empty: nothing
    platform::Clock* m_clock;              // times the tries and the lines
    bool m_down = false;                   // the stream is not open: a loss was seen, no open since
    bool m_failing = false;                // a trouble: no session has delivered since it began
    int64_t m_nextTryMs = 0;               // ms on m_clock of the next try
    int64_t m_pauseMs = 0;                 // ms, pause before the next try after the latest failure
    int64_t m_lineMs = 0;                  // ms on m_clock of the latest line of the trouble
    int m_tries = 0;                       // tries since the trouble began
    int64_t m_silenceMs = 0;               // ms without a valid frame that cut an open stream; 0: never
    uint64_t m_received = 0;               // the reader's count of bytes at the last look
    int64_t m_heardMs = kNotYet;           // ms on m_clock of the latest valid frame (or the open, or the
                                           // first look)
    bool m_framedSinceLook = false;        // a valid frame was taken since the last look
    bool m_strayBytes = false;             // bytes came without a valid frame since m_heardMs
    std::string m_life = "frames of use";  // names the frames of life in the lines
    std::string m_reopenNote;              // what a re-open does besides, in the line of other frames
    const char* m_otherKinds[kOtherKinds] = {};  // kinds of other frames since m_heardMs
    int m_otherCount = 0;                        // kinds in m_otherKinds
    int64_t m_otherFrameMs = kNotYet;            // ms on m_clock of the latest other frame
    bool m_otherSinceLook = false;               // an other frame was taken since the last look
    int m_looseLooks = 0;                        // looks that saw bytes without a frame of any kind, 1 s or
                                                 // more after the latest one, since the latest frame
    std::string m_otherCut;                      // what the session of the latest cut of other frames brought
    bool m_lastCutOther = false;                 // the latest cut was of a session of other frames
    unsigned m_failures = 0;                     // Failure bits of the tries since the last line
    int64_t m_silentCutMs = 0;                   // ms without a valid frame that made the latest silence cut
    int64_t m_sessionFirstMs = kNotYet;          // ms on m_clock of the open session's first valid frame
    bool m_sessionFramed = false;                // the open session brought a valid frame
    bool m_sessionPaced = false;                 // the open session showed an interval between its frames
    bool m_sessionSlow = false;                  // the open session waits at kSlowPaceMs for its second frame
    bool m_slowNext = false;                     // the next session to bring a frame waits so (after the cut
                                                 // of a session that brought one epoch and no interval)
    bool m_epochTaken = false;                   // the open session brought a whole epoch
    int64_t m_lastFrameMs = kNotYet;             // ms on m_clock of the open session's latest valid frame;
                                                 // kNotYet after any end of a session (a close, a refused
                                                 // try, a silence cut): no interval spans one
    Interval m_intervals[kPaceSlots];            // the latest intervals between valid frames of 1 s or more
};
