// The RTCM 3 parser: frames (preamble 0xD3, 10-bit length, CRC-24Q) cut from a byte sequence, checked,
// dispatched by message number, and reported through one event callback; fed with byte buffers or by
// its own reader thread on an input stream. Also holds the assembly of TRIVE SSR epochs.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <utility>

#include "correction/nano_rtcm.h"
#include "correction/rtcm3_frame_scan.h"
#include "correction/rtcm3_messages.h"
#include "gnss/gnssdef.h"
#include "gnss/trive.h"
#include "gnss/trive_decoder.h"
#include "io/line_limiter.h"
#include "io/link_keeper.h"
#include "io/stream.h"
#include "platform/clock.h"

// Results of NanoRTCM3::process (3 is not used).
constexpr int RTCM3_ERROR = -1;  // CRC mismatch, or a decoder refused the message
constexpr int RTCM3_NONE = 0;    // frame not complete yet, or nothing asked of the caller
constexpr int RTCM3_EPOCH = 1;   // an observation message that ends an epoch
constexpr int RTCM3_EPH = 2;     // a 1019 ephemeris was decoded
constexpr int RTCM3_TRIVE = 4;   // a TRIVE message 4055 or 4060 was taken into the epoch record

// Event types of the parser's own (message events carry the message number).
constexpr int RTCM3_EVENT_EOS = 9998;       // end of the input stream (reader thread)
constexpr int RTCM3_EVENT_GPS_DATA = 9999;  // a station epoch with satellite states

// Status of a TRIVE epoch report (the int that the event's extra pointer points to).
constexpr int TRIVE_EPOCH_COMPLETE = 0;      // every subtype the service sends arrived
constexpr int TRIVE_EPOCH_INCOMPLETE = 1;    // the next epoch began first
constexpr int kTriveEpochLegacyPartial = 2;  // legacy assembly: an epoch ended without its full set

// Frame sizes.
constexpr int kRtcm3Preamble = 0xD3;
constexpr int kRtcm3MaxPayload = 1023;                    // bytes
constexpr int kRtcm3MaxFrame = 3 + kRtcm3MaxPayload + 3;  // bytes: header, payload, CRC

// GNSS codes handed to the MSM decoders, by message-number block.
constexpr int kMsmGps = 1;      // 1071-1077
constexpr int kMsmSbas = 2;     // 1101-1107
constexpr int kMsmGlonass = 4;  // 1081-1087
constexpr int kMsmGalileo = 8;  // 1091-1097
constexpr int kMsmQzss = 16;    // 1111-1117
constexpr int kMsmBeidou = 32;  // 1121-1127
constexpr int kMsmNavic = 64;   // 1131-1137

// The one RTCM 3 parser. Pushed: the owner calls process(buffer, n). Pulled: the parser reads its input
// stream on its own thread (start, stop). Decoded results are reported through m_callback on the
// feeding thread; every pointer an event carries is valid only during the call. The parser holds
// several whole records: allocate it on the heap.
class NanoRTCM3 : public NanoRTCM {
  public:
    // callback(type, id, data, extra, user); the result is ignored.
    using Callback = std::function<bool(int type, int id, void* data, void* extra, void* user)>;

    // A pushed parser gets no stream. The clock paces the reader thread (sleeps after an empty read
    // and after each observation epoch of a recording) and times the limit on the lines about the
    // input.
    explicit NanoRTCM3(Stream* stream = nullptr, platform::Clock& clock = platform::realClock());
    // Stops and joins the reader thread when there is one.
    ~NanoRTCM3() override;
    NanoRTCM3(const NanoRTCM3&) = delete;
    NanoRTCM3& operator=(const NanoRTCM3&) = delete;

    // Takes one byte; RTCM3_NONE until a frame is complete, then the result of the frame (of the last
    // frame completed by this byte when a rejected frame held another one). Outside the reader loop
    // the byte counts as read now on the stamp clock.
    int process(uint8_t byte) override;
    // Every byte in order, all read now on the stamp clock; the result of the last byte (0 for n = 0).
    // Earlier frames have raised their events.
    int process(const uint8_t* buf, size_t n);

    // Starts the reader thread on the input stream (which must be set). The thread is always kept
    // joinable, whatever detach says, so that stop() and the destructor can wait for it. A start on a
    // running parser does nothing and says so.
    void start(bool detach);
    // Ends the reader loop and waits for the thread.
    void stop();
    // The reader loop on the calling thread, until stop() or the end of the stream.
    void run();
    bool running() const { return m_running.load(); }

    void setStream(Stream* stream) { m_stream = stream; }
    // For an input device that is not there yet (nothing listening, a port not plugged in): the
    // reader opens it in the background as it re-opens a lost one, with the same back-off and the
    // re-open line. Called before start().
    void awaitLink() { m_link.beginDown(); }
    // For an input device that can go silent without a close (a half-open connection): the reader
    // closes a stream that stays open but brings no frame whose CRC holds for silentMs, whatever other
    // bytes it gives (or longer when its frames have come further apart: LinkKeeper::silenceLimitMs),
    // and opens it again as a lost one. label ends the link's lines, naming the device. Called before
    // start().
    void watchLink(int64_t silentMs, std::string label) {
        m_link.cutSilentAfter(silentMs);
        m_link.setLabel(std::move(label));
    }
    Stream* stream() const { return m_stream; }
    void setRawLog(Stream* rawLog) { m_rawLog = rawLog; }
    void setCallback(Callback callback) { m_callback = std::move(callback); }
    // The host clock whose time a TRIVE record carries as its arrival (_trive_data::arrivalMs): taken
    // once per process() call and once per read of the reader loop, before their bytes are framed.
    void setStampClock(const platform::Clock* clock) { m_stampClock = clock; }
    void setUser(void* user) { m_user = user; }

    // Decoder state, for the owner and for tests.
    int week() const { return m_week; }
    const gnss_ephemeris_list_t& ephemeris() const { return m_ephemeris; }
    const _gps_data& gpsData() const { return m_gpsData; }
    const _trive_data& trive() const { return m_trive; }
    uint32_t learnedMask() const { return m_learnedMask; }
    const std::map<int, vec3_t<double>>& stations() const { return m_stations; }
    // Link statistics: frames that passed their CRC, per message number (0..4095; frames too short
    // for a number are not counted there), and frames refused by their CRC.
    uint32_t frameCount(int type) const { return type >= 0 && type < 4096 ? m_frameCount[type] : 0; }
    uint64_t goodFrames() const { return m_goodFrames; }
    uint64_t crcErrors() const { return m_crcErrors; }

    // The earlier TRIVE assembly against a fixed subtype count, for one message of len bytes; not used
    // by the dispatch.
    int parseTypeTRIVELegacy(int type, const uint8_t* payload, size_t len);

  private:
    // Frames one byte of the bytes read at m_arrivalMs; the result as process(byte) gives it.
    int frameByte(uint8_t byte);
    // Dispatches the valid frame the scan has just taken (copied to m_buffer first).
    int parse();
    // Counts and tells the candidate the scan has just refused by its CRC.
    int refuse();
    // The loop of run(), with m_running already set.
    void loop();
    // Shows the input link to its keeper (after a read without a byte, and every 256 bytes while they
    // come); a frame cut by a re-open is dropped.
    void tendLink();
    // Raises an event when a callback is set.
    void raise(int type, int id, void* data, void* extra);

    // TRIVE epoch assembly of one message 4055 or 4060 of len bytes (the decoder's lines through
    // m_lines).
    int parseTypeTRIVE(int type, const uint8_t* payload, size_t len);
    // Reports the TRIVE record with its expected mask and status, then resets it.
    void reportTrive(int type, uint32_t expected, int status, bool report);
    // True when the message is of an earlier epoch than the one held (dropped with one line, when a
    // line of the kind is due).
    bool lateTriveMessage(int type, const trive_header_t& header);
    // The "message missing" line for a subtype-0 message that is not the held epoch plus its interval.
    void checkTriveGap(int type, const trive_header_t& header);

    int parseType4090();

    // standard messages: decoders of 1001-1007, 1013, 1019 and MSM1-7 (rtcm3_standard_messages.cpp).
    // Each reads the payload of len bytes (the message number in its first 12 bits) and returns the
    // result of the dispatch.
    int parseType1001(const uint8_t* payload, size_t len);
    int parseType1002(const uint8_t* payload, size_t len);
    int parseType1003(const uint8_t* payload, size_t len);
    int parseType1004(const uint8_t* payload, size_t len);
    int parseType1005(const uint8_t* payload, size_t len);
    int parseType1006(const uint8_t* payload, size_t len);
    int parseType1007(const uint8_t* payload, size_t len);
    int parseType1013(const uint8_t* payload, size_t len);
    int parseType1019(const uint8_t* payload, size_t len);
    int parseType1033(const uint8_t* payload, size_t len);  // not dispatched
    // MSM1 to MSM3 (header only), MSM4 to MSM7; system is one of the kMsm codes.
    int parseMSM0(int system, const uint8_t* payload, size_t len);
    int parseMSM4(int system, const uint8_t* payload, size_t len);
    int parseMSM5(int system, const uint8_t* payload, size_t len);
    int parseMSM6(int system, const uint8_t* payload, size_t len);
    int parseMSM7(int system, const uint8_t* payload, size_t len);
    // The station epoch after a 1004 of the station: satellite states of the observations at the
    // station's position, event 9999.
    void stationEpoch(uint32_t station);
    // end standard messages

    uint8_t m_buffer[1528] = {};               // the frame being dispatched, preamble first
    std::thread m_thread;                      // the reader thread; not joinable when there is none
    std::atomic<bool> m_running{false};        // the reader loop runs while true
    Stream* m_stream = nullptr;                // input of a pulled parser (not owned); null when pushed
    Stream* m_rawLog = nullptr;                // copy of every framed byte (not owned); null for none
    Callback m_callback;                       // event callback; empty for no events
    void* m_user = nullptr;                    // last argument of every event
    int m_week = 0;                            // GPS week known to the parser; 0 while unknown
    gnss_ephemeris_list_t m_ephemeris;         // ephemerides of message 1019, one entry per satellite
    double m_elevationMask = 10;               // deg, elevation mask of the station epoch
    _gps_data m_gpsData;                       // observation epoch of 1004 and record of the station epoch
    _trive_data m_trive;                       // the TRIVE epoch being assembled
    int m_legacyCount = 7;                     // subtype count of the legacy TRIVE assembly
    uint32_t m_learnedMask = 0;                // learned TRIVE subtype set, bit s for subtype s; 0 = none
    std::map<int, vec3_t<double>> m_stations;  // station id -> ECEF position (m), from 1005 and 1006

    platform::Clock& m_clock;  // sleeps of the reader loop
    // The search for frames: a rejected frame's bytes after its false preamble are searched again,
    // each candidate's CRC taken in constant time.
    Rtcm3FrameScan m_scan;
    const platform::Clock* m_stampClock = &platform::bootClock();  // arrival stamps of TRIVE records
    int64_t m_arrivalMs = -1;          // ms on m_stampClock when the bytes being framed were read; -1: never
    bool m_reading = false;            // the reader loop runs and stamps its reads itself
    uint32_t m_frameCount[4096] = {};  // frames that passed their CRC, per message number
    uint64_t m_goodFrames = 0;         // frames that passed their CRC
    uint64_t m_crcErrors = 0;          // frames refused by their CRC
    // The lines about the input's frames and messages (CRC and length errors, messages not
    // implemented, late and missing TRIVE messages, ...): a lasting condition said when it begins, then
    // each kind at most once a minute on m_clock, the count of those held back said with the next one,
    // after a later frame whose CRC holds once the minute has passed, or when the parser ends.
    LineLimiter m_lines;
    // The TRIVE decoder's lines, through m_lines (a kind each, to standard error).
    TriveLineGate m_triveGate = [this](const char* kind) { return m_lines.due(kind, std::cerr); };
    LinkKeeper m_link;        // brings a lost input link back (reader thread)
    uint64_t m_received = 0;  // bytes the reader took from its stream (reader thread)
};
