// The receiver driver interface and what every driver shares: the message codes and callback, the
// reader thread and its loop, NMEA sentences between binary messages, the GSV handler, the byte
// counter and data rate, the raw copy of received bytes and the echoed receiver commands.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gnss/gnssdef.h"
#include "io/line_limiter.h"
#include "io/link_keeper.h"
#include "io/stream.h"
#include "platform/clock.h"
#include "receiver/nmea.h"

// Result of one decoding step and first argument of the receiver callback.
enum gnss_msg_t : int {
    GNSS_MSG_EOS = -2,     // the device stream ended
    GNSS_MSG_ERROR = -1,   // framing, checksum, length or content error
    GNSS_MSG_NONE = 0,     // nothing complete yet
    GNSS_MSG_OBS = 1,      // observations of an epoch stored (data: the _gps_data)
    GNSS_MSG_EPH = 2,      // one broadcast ephemeris decoded (data: the gnss_ephemeris_t)
    GNSS_MSG_SATPOS = 3,   // satellite positions stored (data: the _gps_data)
    GNSS_MSG_GSV = 4,      // a complete GSV set was delivered by the NMEA parser
    GNSS_MSG_IONUTC = 5,   // ionosphere and UTC parameters stored (data: _gps_data::ion)
    GNSS_MSG_POS = 6,      // receiver position stored (data: the _gps_data)
    GNSS_MSG_EPOCH = 7,    // every log of the epoch mask received (data: the _gps_data)
    GNSS_MSG_NMEA = 8,     // a "$" was seen while searching for a binary frame
    GNSS_MSG_OTHER = 9,    // a valid message that the driver does not decode
    GNSS_MSG_HPPOS = 101,  // high-precision ECEF position stored (data: the _gps_data)
};

// A receiver driver. It reads its device stream byte by byte on a thread of its own, decodes the
// receiver's messages into one _gps_data record and reports each through m_callback, on that thread.
// A driver implements the framer (input) and the frame reset; the loop, the NMEA mode, the GSV
// handler, the counters and the thread live here.
class GNSSReceiver {
  public:
    using callback_t = std::function<void(gnss_msg_t, void*, void*)>;

    // A live receiver link that delivers no valid message for this long (its bytes, stray or garbage,
    // count for nothing) is closed and opened again as a lost one: a peer gone without a close (a
    // half-open TCP connection, a serial adapter that stopped, a dead UDP peer, one that trickles stray
    // bytes) never ends the stream by itself. 15 s lies between RTKLIB's stream inactivity timeout
    // (10 s) and the watchdog's stop of a silent caster client (its sixth silent check, about 20 s): a
    // receiver that sends an epoch every few seconds is never cut, a dead link is tried again about 16 s
    // after its last valid message. It is the least bound: a receiver whose messages come further apart
    // (an epoch every 20 s) is cut only after one and a half times its longest interval of late
    // (LinkKeeper::silenceLimitMs), so it keeps its epochs. The watchdog reports a silent receiver
    // before (its window, which follows the same interval).
    static constexpr int64_t kSilentLinkMs = 15000;
    // The kinds of valid messages that are no life of a receiver link, as its lines name them.
    static constexpr const char* kNmeaSentences = "NMEA sentences";
    static constexpr const char* kAcknowledgements = "acknowledgements";
    static constexpr const char* kCommandReplies = "command replies";
    static constexpr const char* kOtherMessages = "other messages";

    explicit GNSSReceiver(Stream* device);
    // A driver's destructor must call stopThread() first, while its own part still exists.
    virtual ~GNSSReceiver();
    GNSSReceiver(const GNSSReceiver&) = delete;
    GNSSReceiver& operator=(const GNSSReceiver&) = delete;

    // Sends the driver's default receiver configuration; non-zero on success.
    virtual int configure() = 0;
    // The reader loop, on the calling thread, until stop() or the end of the device stream.
    virtual void run();
    // Starts the reader thread. Refused (nothing happens) while a reader runs. A detached reader is
    // still joined by stop() and by the destructor, so it never outlives the driver.
    virtual void start(bool detach);
    // Ends the reader thread (the driver adds its un-configuration).
    virtual void stop();
    // Received bytes per whole second elapsed since the reference time; the counter and the reference
    // time restart when reset is set.
    virtual int datarate(bool reset);
    // ms, the longest interval between the receiver's valid messages of late (LinkKeeper::paceMs), as
    // the reader last saw it; 0 before any. Any thread.
    int64_t paceMs() const { return m_paceMs.load(std::memory_order_relaxed); }

    // One decoding step: reads at most one byte (100 ms timeout) and returns its gnss_msg_t.
    virtual gnss_msg_t process();

    // The clock of pauses, timeouts and the data rate; the real steady clock unless a test injects one.
    void setClock(platform::Clock* clock) {
        m_clock = clock;
        m_link.setClock(*clock);
        m_errorLines.setClock(clock);
    }
    // The clock of the epochs' arrival stamps (_gps_data::arrivalMs): the host's clock the times are
    // judged by, platform::bootClock() unless a test injects one.
    void setStampClock(platform::Clock* clock) { m_stampClock = clock; }
    // True while a reader loop runs.
    bool running() const { return m_running.load(); }
    // The record the decoders fill (valid on the receiver thread, or after the reader stopped).
    const _gps_data& data() const { return m_data; }
    // The NMEA parser, once a sentence has been seen; null before.
    NanoNMEA* nmea() const { return m_nmea.get(); }

    callback_t m_callback;       // receiver callback; empty until set
    void* m_userData = nullptr;  // third argument of the callback
    Stream* m_rawLog = nullptr;  // receives a copy of every received byte; not owned

  protected:
    // The driver's framer: takes one byte outside NMEA mode; GNSS_MSG_NMEA at a "$" while searching.
    virtual gnss_msg_t input(uint8_t byte) = 0;
    // Discards a partial frame.
    virtual void resetFrame() = 0;
    // Takes as many of the n bytes at p as the framer can store without any of them ending a frame
    // or changing its result (each would give GNSS_MSG_NONE); returns how many it took.
    virtual size_t absorb(const uint8_t* /*p*/, size_t /*n*/) { return 0; }
    // Called by start() before the thread runs.
    virtual void onStart() {}
    // Called with every byte process() receives, before anything else.
    virtual void onReceived(uint8_t /*byte*/) {}
    // Called after every step whose status is not negative (also after a step without a byte).
    virtual void afterStep() {}
    // Sends the receiver's configuration again after its link was re-opened: by default every
    // command sent through command() so far, in order.
    virtual void reconfigure();
    // GSV handler hooks: a new satellite-position list was started; a complete set was applied.
    virtual void onGsvNewList() {}
    virtual void onGsvApplied() {}
    // Pause (ms) after a step with this result when the device is a recording (replay pacing).
    virtual int replayPauseMs(gnss_msg_t /*status*/) const { return 0; }

    // The one-byte step's two halves after the read: nothing came (the end of the stream, or a
    // discarded partial frame and a 10 ms pause when the previous empty step was less than 10 ms
    // ago: a device that answers at once with nothing rests, while a read that waited its time for
    // bytes has rested already and the next byte is taken as soon as it comes), or a byte came (after
    // onReceived): raw copy, byte counter, frame reset after a completed message, step and epoch check.
    gnss_msg_t noByte();
    gnss_msg_t take(uint8_t byte);
    // Handles one received byte without reading or counting: NMEA mode or the framer.
    gnss_msg_t step(uint8_t byte);
    // Every byte of a caller's buffer: raw copy, byte counter, steps (an error ends only its own
    // frame); -1 when any byte gave an error, otherwise the last status.
    gnss_msg_t processBuffer(const uint8_t* buffer, unsigned length);
    // Shows the link to its keeper with the count of bytes received (after a step without a byte, and
    // every 64 steps of the loop while bytes come); a link re-opened gets its configuration again, the
    // partial frame dropped.
    void tendLink();
    // Creates the NMEA parser with the GSV handler as its callback.
    void createNMEAParser();
    // Fills azimuth and elevation of the satellite-position list from a complete GP GSV set.
    bool gsvHandler(NanoNMEA::system_t system, NanoNMEA::msg_t type, void* record);
    // Calls the receiver callback when it is set and the status is not negative; the record goes with
    // the arrival stamp of the read that brought the latest byte.
    void notify(gnss_msg_t code, void* data);
    // One byte from the device (100 ms timeout), as Stream::readByte gives it; a byte that a device
    // read brought (none was held) stamps the time right after that read, a held one keeps the stamp
    // of the read that brought it.
    int64_t readByte(char* c) {
        const bool held = m_device->holdsBytes();
        const int64_t n = m_device->readByte(c, 100);
        if (n == 1 && !held) m_readMs = m_stampClock->nowMs();
        return n;
    }
    // The bytes handed over now came from a read at this moment (a caller's buffer, a line).
    void stampRead() { m_readMs = m_stampClock->nowMs(); }
    // The record a callback gets carries the stamp of the read that brought its last byte.
    void stampRecord() { m_data.arrivalMs = m_readMs; }
    // The driver sent its configuration: a re-open sends it again, and the lines say so.
    void configurationSent() { m_link.describeLife(kLife, "to configure it again"); }
    // True when tow (s) is a second of a week (0 <= tow < 604800, so not NaN). Otherwise false, and
    // the frame that carries it is refused with a line on standard error, "<where>:: receiver time
    // <tow> s is no second of a week; frame refused" (limited by m_errorLines, in the host's time).
    bool secondOfWeek(double tow, const char* where);
    // Clears the running flag and joins the reader; without a reader, pauses sleepWithoutThreadMs.
    void stopThread(int sleepWithoutThreadMs = 0);
    // Echoes "> " and the command on standard output, writes it to the device in one write, pauses 50 ms.
    void command(const std::string& text);

    Stream* m_device;                         // the receiver link; not owned
    _gps_data m_data;                         // record filled by the decoders and passed to the callback
    gnss_msg_t m_status = GNSS_MSG_NONE;      // result of the last step
    int64_t m_emptyStepMs = INT64_MIN / 2;    // ms on m_clock at the end of the last step without a byte
    bool m_nmeaMode = false;                  // bytes go to the NMEA parser until its sentence ends
    LineLimiter m_errorLines;                 // decoders' and NMEA parser's error lines, a kind once a second
    std::unique_ptr<NanoNMEA> m_nmea;         // created on the first sentence
    bool m_flushRawLogOnGsv = false;          // flush m_rawLog when a step gives GNSS_MSG_GSV
    int m_epochWeek = 0;                      // GPS week of the current epoch (GSV handler)
    double m_epochTow = 0;                    // s, GPS seconds of week of the current epoch (GSV handler)
    platform::Clock* m_clock;                 // pauses, timeouts, data rate
    LinkKeeper m_link;                        // brings a lost device link back (reader thread)
    platform::Clock* m_stampClock;            // the epochs' arrival stamps
    int64_t m_readMs = -1;                    // ms on m_stampClock right after the read that brought the
                                              // latest byte; -1: none yet
    std::vector<std::string> m_sentCommands;  // commands sent through command(), for reconfigure()
    // Bytes without a valid message (a wrong baud rate, another protocol) are said after this long of
    // the reader's time (see watchMessages).
    static constexpr int64_t kNoMessageLimitMs = 10000;
    // Between two looks of a running reader lie at most a read's wait and a rest (about 110 ms), or a
    // few ms of bytes; a longer time is one the reader did not run (the process stopped, a step that
    // held it), and counts as this long.
    static constexpr int64_t kLookGapMs = 1000;
    bool m_messageSeen = false;             // a valid message since the last look (reader thread)
    bool m_noMessageSaid = false;           // the line about bytes without messages was said of this spell
    bool m_noMessageSpell = false;          // bytes without a valid message for kNoMessageLimitMs, until one
    int m_unsaidSpells = 0;                 // spells begun since the last line of them, not said
    int64_t m_unsaidSpellMs = 0;            // ms, the length of the latest spell not said that ended
    int64_t m_spellLineMs = INT64_MIN / 2;  // ms on m_clock of the last line of the spells
    int m_watchSteps = 0;                   // loop steps since the last look
    uint64_t m_bytesAtWatch = 0;            // m_bytes at the last look
    int64_t m_withoutMessageMs = -1;  // ms of the reader's time since bytes came without a message; -1: none
    int64_t m_lastWatchMs = 0;        // ms on m_clock of the last look

    // A valid message the service works with was taken (a frame whose checksum holds of observations,
    // ephemerides, the receiver's time or position): for the look at the messages, and life of the
    // link, whose session delivered once such messages span LinkKeeper::kDeliveredMs (bytes alone,
    // garbage or a frame and a close end no trouble).
    void messageTaken() {
        m_messageSeen = true;
        m_link.frameTaken();
    }
    // A valid message that is no life of the link (kNmeaSentences, kAcknowledgements, ...: a receiver
    // that rebooted into its default output, or lost its configuration, sends only such): for the look
    // at the messages; the link names it when it cuts a session that brought no life.
    void otherMessageTaken(const char* what) {
        m_messageSeen = true;
        m_link.otherFrameTaken(what);
    }
    // The result of a step (the driver told the link of its message already): an observation epoch
    // tells the link that its session delivered (once it has stayed open 2 s).
    void linkDelivered(gnss_msg_t r) {
        if (r == GNSS_MSG_OBS) m_link.epochTaken();
    }

    // Called by the reader loop with the result of every step, before its pause.
    virtual void onLoopStatus(gnss_msg_t /*status*/) {}
    // Adds received bytes to the total (reader thread only).
    void countBytes(uint64_t n) {
        m_bytes.store(m_bytes.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
    }

    // A byte in NMEA mode: to the parser; the mode ends with the sentence.
    gnss_msg_t nmeaStep(uint8_t byte) {
        const int r = m_nmea->process(static_cast<char>(byte));
        return r == 2 || r == -1 ? nmeaEnd(r) : GNSS_MSG_NONE;
    }
    // The end of the sentence in NMEA mode: r is the parser's result, 2 (delivered) or -1 (refused).
    gnss_msg_t nmeaEnd(int r);

  private:
    void loop();
    // The reader loop's look at the messages: a spell of bytes without a valid message (kNoMessageLimitMs
    // of them) is said when it begins, and its end when it was said; the spells that begin less than a
    // minute after a line of them are counted and said once the minute has passed (a spell going on
    // then, or the count of those that ended).
    void watchMessages();
    static constexpr const char* kLife = "observations";  // the frames of life, in the link's lines

    std::thread m_thread;                // the reader
    std::atomic<bool> m_running{false};  // the reader's run flag
    // Received bytes: a running total that only the reader writes (a plain load and store, no locked
    // instruction per byte), and the total at the reference time, which only datarate() writes.
    std::atomic<uint64_t> m_bytes{0};             // received bytes in all
    std::atomic<uint64_t> m_bytesAtReference{0};  // m_bytes at the reference time
    std::atomic<int64_t> m_referenceMs{0};        // ms on m_clock, reference time of the data rate
    std::atomic<int64_t> m_paceMs{0};             // ms, m_link's pace at the reader's last look
};
