// NTRIP client: fetches a correction stream from an NTRIP caster on a thread of its own, reconnects
// after failures and hands every received block, unchanged, to its output streams, judging the link
// by the corrections in them (valid RTCM 3 frames of the TRIVE messages); also the small text routines
// (substring search, printable dump, URL encoding, Base64 credentials) it uses.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "correction/ntrip_frame_types.h"
#include "io/line_limiter.h"
#include "io/stream.h"
#include "platform/clock.h"

class NanoNTRIP {
  public:
    // Transport modes (values of _ntrip_param::mode).
    enum { PM_HTTP = 1, PM_RTP = 2, PM_UDP = 3, PM_NTRIP1 = 4, PM_AUTO = 5 };
    // Results of the connection steps, also the values of the state word.
    enum {
        NR_OK = 0,
        NR_ERROR = 1,
        NR_CONNECT_TIMEOUT = 2,
        NR_RX_TIMEOUT = 3,
        NR_NO_GNSS_DATA = 4,
        NR_STOP = 5,
        NR_FATAL = 6,
    };
    // State of the chunked-transfer decoder.
    enum chunkmode_t {
        CHUNK_NONE = 0,   // the body is not chunked
        CHUNK_START = 1,  // a chunk-size line begins with the next byte
        CHUNK_SIZE = 2,   // reading the hexadecimal digits of a chunk size
        CHUNK_LF = 3,     // the CR of a chunk-size line was read; LF must follow
        CHUNK_DATA = 4,   // copying the bytes of a chunk
        CHUNK_EXT = 5,    // skipping a chunk extension up to the CR of its line
    };

    // What the caller fills and setParameters copies.
    struct _ntrip_param {
        std::string server;      // caster host name or dotted IPv4 address
        uint16_t port = 2101;    // caster port
        std::string username;    // user name for Basic authorisation
        std::string password;    // password for Basic authorisation
        std::string mountpoint;  // empty or '%...' asks for the source table; '?...' is URL-encoded
        std::string proxyhost;   // HTTP proxy host; empty means a direct connection
        uint16_t proxyport = 2101;
        uint16_t udpport = 0;  // local UDP port of PM_RTP and PM_UDP; non-zero in those modes
        int mode = PM_AUTO;    // transport mode, PM_HTTP .. PM_AUTO
        std::string nmea;      // GGA sentence sent with the request in PM_HTTP (without CR LF)
        bool initudp = false;  // send an initial UDP packet after the RTSP set-up
        bool bitrate = false;  // print the received byte rate at most once a minute
        bool verbose = false;  // dump every data block and every chunk size on standard output
    };

    // Waits and pauses of the client; the defaults are the service's, tests shorten them.
    struct _ntrip_timing {
        int64_t receiveWaitMs = 10000;   // one receive poll of the data loop
        int64_t emptyPollPauseMs = 500;  // pause after an empty receive poll
        // Receive waits in a row without corrections (a valid RTCM 3 frame of a TRIVE message), counted
        // from the caster's answer or its latest correction on, whether bytes or other frames came or
        // not, before the connection is given up.
        int maxEmptyPolls = 30;
        int64_t reconnectPauseMs = 1000;     // pause between two connection attempts
        int64_t connectTimeoutMs = 5000;     // limit of one connect
        int64_t lookupTimeoutMs = 5000;      // limit of one host-name lookup
        int64_t bitratePrintS = 60;          // seconds between two bit-rate lines
        int64_t datagramWaitMs = 1000;       // one wait of the RTSP/RTP and UDP data loops
        int64_t sourceTableLimitMs = 60000;  // a source-table transfer gives up after this long
        // Failed attempts in a row lengthen the pause before the next one, doubling from
        // reconnectPauseMs up to a limit set by the kind of the latest failure: refusals of the
        // request (Failure::Refused) up to the first, every other kind up to the second.
        // Sessions the caster answered but that brought no corrections for correctionsForMs
        // (Failure::Frameless) are failures of the second kind.
        int64_t refusedPauseLimitMs = 60000;
        int64_t failedPauseLimitMs = 10000;
        // Connections refused or closed (Failure::Transport) keep the first pause for this many
        // failures in a row before it doubles: a caster being restarted is met again within about a
        // second.
        int failedSteadyTries = 5;
        int64_t repeatLineS = 60;  // seconds between two lines about failures of one kind repeated
        // A caster whose answer has not come this long after it accepted the connection is given up
        // ("no answer from the caster"). It lies well above a receive wait: over a congested uplink the
        // answer, like every byte, may come 10 s late or more. The watchdog leaves such a session alone
        // for as long.
        int64_t answerTimeoutMs = 20000;
        // A session is a success, and ends a run of failures with the first pause again, once its
        // corrections spanned this long (from its first to its latest): the watchdog's bound, six
        // checks without corrections. A caster that answers, sends a frame or two and fails is asked
        // again after pauses that grow.
        int64_t correctionsForMs = 20000;
    };

    // Kinds of failed connection attempts; the pause before the next attempt grows with failures in
    // a row, up to a limit of the kind, and the lines about a kind repeated are counted, not repeated.
    enum class Failure {
        None,       // no failure: corrections for a while, or an end that is none of the kinds below
        Refused,    // the request refused: 401, 403, 404, or a source table for the mountpoint
        Status,     // another HTTP status, such as 500 or 503
        Answer,     // no answer, or one that is not an HTTP or NTRIP reply
        Transport,  // the connection refused, timed out, failed or closed before any answer
        // The caster answered (or its data came) but the session ended without bringing corrections for
        // correctionsForMs: closed, silent, bytes that hold no frame, valid frames of other messages
        // only (a wrong mountpoint, a base station's 1005), or corrections that soon stopped. A stop
        // before a whole receive wait without corrections passed is none.
        Frameless,
    };
    // What the client's own connections showed of the caster, for the watchdog's reachability.
    struct Contact {
        uint64_t accepted = 0;      // TCP connections the caster accepted since construction
        bool lastAccepted = false;  // the caster accepted the latest connect
        // The failure of the latest finished attempt; None again as soon as the caster accepts a
        // request or its data come, so a session that delivers is never told as failing.
        Failure lastFailure = Failure::None;
    };

    // One stream line of a caster's source table.
    struct _source_table_record {
        char type[4] = {};  // record type, "STR"
        std::string mountpoint;
        std::string identifier;     // source identifier, usually the place
        std::string format;         // data format, e.g. "RTCM 3.2"
        std::string formatDetails;  // messages and their rates
        int carrier = 0;            // 0 none, 1 L1, 2 L1 and L2
        std::string navSystem;      // e.g. "GPS+GLO"
        std::string network;
        char country[4] = {};    // ISO 3166 country code
        float latitude = 0.0F;   // degrees
        float longitude = 0.0F;  // degrees
        int nmea = 0;            // 1 when the caster wants a GGA sentence
        int solution = 0;        // 0 single base, 1 network
        std::string generator;
        std::string compression;
        char authentication = 'N';  // N none, B Basic, D Digest
        char fee = 'N';             // N no, Y yes
        int bitrate = 0;            // bits per second
        std::string misc;           // the rest of the line, ';' included
    };

    // State of one HTTP connection's data loop.
    struct _http_session {
        chunkmode_t chunkMode = CHUNK_NONE;
        int remaining = 0;     // bytes still to come of the current chunk
        bool first = true;     // the reply header is not complete yet
        int headerLength = 0;  // bytes of the reply collected at the start of m_buffer
        int icyStatusEnd = 0;  // bytes of an ICY status line judged and accepted (0: none)
        int emptyPolls = 0;    // receive waits without corrections since the answer or the last of them
        int64_t frameWaitFromMs = 0;   // clock ms from which the current wait for corrections counts
        int64_t loopStartS = 0;        // clock seconds when the data loop began
        int64_t lastRatePrintS = 0;    // clock seconds of the last bit-rate line
        unsigned long long total = 0;  // chunk data bytes handed on
    };

    using DataCallback =
        std::function<void(unsigned char* data, int length, bool isData, bool fragmented, void* user)>;
    using StatusCallback = std::function<void(int code)>;

    static constexpr int kBufferSize = 1528;  // the one work buffer
    static constexpr int kReceiveSize = 999;  // bytes asked for by one receive of the data loop
    static constexpr int kHeaderCapacity = kBufferSize - 1;       // longest reply header collected
    static constexpr size_t kSourceTableLimit = size_t{1} << 20;  // bytes, largest source table taken

    explicit NanoNTRIP(platform::Clock& clock = platform::realClock());
    ~NanoNTRIP();
    NanoNTRIP(const NanoNTRIP&) = delete;
    NanoNTRIP& operator=(const NanoNTRIP&) = delete;

    void setParameters(const _ntrip_param& param);
    const _ntrip_param& parameters() const { return m_param; }
    void setTiming(const _ntrip_timing& timing) { m_timing = timing; }
    // Host-name lookup used by init(): fills the dotted IPv4 address of host; false when there is none.
    // The default asks the system with a time limit; tests replace it so that no resolver is asked.
    using Resolver = std::function<bool(const std::string& host, int64_t timeoutMs, std::string& address)>;
    void setResolver(Resolver resolver) { m_resolver = std::move(resolver); }
    // A GGA sentence for the caster, sent once by the HTTP data loop between two blocks.
    void setPendingGGA(const std::string& sentence);

    void start(bool detach = false);  // the thread is always kept joinable, so stop() can end it
    void stop();
    // Stops the client as stop() does, for its silence: the watchdog found no corrections for its
    // bound. A session it ends that the caster answered is judged as one that brought none, whatever
    // time it had (its pause and the answer used some of the watchdog's bound).
    void cut();
    bool running() const { return m_running.load(); }  // the client thread is at work
    uint64_t datarate(bool reset);                     // bytes per second since the last reset, rounded down
    Contact contact() const;                           // read from any thread
    // Valid RTCM 3 frames in the data handed on since construction (after chunk decoding). Read from
    // any thread.
    uint64_t frames() const { return m_frames.load(); }
    // Of these, the frames that carry corrections (TRIVE messages 4055 and 4060); the watchdog judges
    // the client's silence by them. Read from any thread.
    uint64_t corrections() const { return m_corrections.load(); }
    // A session of the client waits for the caster's answer and opened (the caster accepted its
    // connection) less than answerTimeoutMs ago; read from any thread.
    bool awaitingAnswer() const;

    // Outputs and hooks: set while no thread runs.
    Stream* m_output = nullptr;  // receives every block of correction data; not owned
    Stream* m_rawLog = nullptr;  // raw copy, flushed after each block; not owned
    DataCallback m_dataCallback;
    void* m_userData = nullptr;
    StatusCallback m_statusCallback;
    // Last result code, NR_OK again while the caster accepts a request or its data come; read and
    // exchanged by the watchdog.
    std::atomic<int> m_state{NR_OK};

    // Connection steps of the HTTP modes, public so that they can be driven without a caster.
    // Builds the request of the current parameters; NR_OK, or NR_FATAL with its message.
    int buildHTTPMessage(std::string& request);
    static bool httpResponseCheck(const char* text, int length);
    // The status code of an "HTTP/1.x NNN" reply line, or -1.
    static int httpStatusCode(const char* text, int length);
    // Judges the reply header held in the first length bytes of m_buffer.
    int parseHTTPResponseHeader(long long length, chunkmode_t& mode);
    int parseHTTPResponseChunks(unsigned char* data, int length, chunkmode_t& mode, int& remaining,
                                unsigned long long& total);
    // Where the next received bytes of a connection go, and how many fit there.
    char* httpReceiveArea(const _http_session& session, int& room);
    // Handles n bytes just received into httpReceiveArea(session): collects and judges the header,
    // then hands the body to the outputs. A result above NR_OK ends the connection.
    int processHTTPBlock(_http_session& session, int n);
    // Judges an incomplete header when the caster closed the connection before its end; after an
    // accepted ICY status line, hands on what followed it as data (NR_RX_TIMEOUT, as any close).
    int finishHTTPHeader(_http_session& session);
    // Hands one block of received data to the outputs and the data hook.
    void output(unsigned char* data, int length, bool isData, bool fragmented);

    // Datagram transports: the 12-byte RTP header in front of every datagram, and the checks of the
    // caster's replies.
    enum { RTP_HEADER_SIZE = 12, PT_DATA = 96, PT_REQUEST = 97, PT_END = 98 };
    static void buildUdpHeader(unsigned char* out, int sequence, int timestamp, unsigned ssrc,
                               unsigned char payloadType);
    static bool rtpResponseCheck(const char* text, int length);
    // The order of a datagram session's data packets: the last accepted sequence number and
    // timestamp. Sequence numbers compare modulo 2^16 and timestamps modulo 2^32; a late or repeated
    // packet never moves them back.
    struct PacketOrder {
        bool started = false;        // a packet set the last values
        uint16_t lastSequence = 0;   // sequence number of the last accepted packet
        uint32_t lastTimestamp = 0;  // timestamp of the last accepted packet
    };
    enum class PacketVerdict { Accept, Drop, Report };
    // RTSP/RTP: another session's packet or an earlier timestamp is reported; a sequence number that
    // is not after the last is dropped; the rest is accepted and becomes the last.
    static PacketVerdict rtpPacket(PacketOrder& order, uint16_t sequence, uint32_t timestamp, bool ours);
    // NTRIP 2 over UDP: as RTP, except that a stranger's packet before the session's first one is
    // reported and starts the order just before it.
    static PacketVerdict udpPacket(PacketOrder& order, uint16_t sequence, uint32_t timestamp, bool ours);
    static bool udpResponseCheck(const char* text, int length);
    // Reads the caster's UDP port and the session number out of an RTSP SETUP reply; NR_OK, or the
    // result with its message.
    static int parseRTPSetupResponse(const char* text, int length, int& serverPort, int& session);
    // Judges a UDP reply datagram (header included, zero-terminated behind length). A data reply
    // may name the session; a source-table reply sets sourceTable and the number of text bytes
    // expected (-1 when the reply gives no length).
    static int parseUDPResponse(const char* text, int length, unsigned& session, bool& sourceTable,
                                long long& expected);

    // Source table: fetched over one connection with the client's parameters, then parsed. Must
    // not be called while the client thread runs.
    const std::vector<_source_table_record>& sourceTable();
    void parseSourceTable(const char* text, int length);
    bool parseSourceRecord(const char* begin, const char* end, _source_table_record* record);
    const std::string& sourceTableText() const { return m_sourceTableText; }

    static std::string urlEncode(const char* text);
    static int encode(char* out, int size, const char* user, const char* password);

  private:
    // What one attempt found: set by the connection steps, judged by run() after the attempt.
    struct Attempt {
        Failure failure = Failure::None;  // the attempt's failure, when it is one of the kinds
        std::string line;                 // its line
        std::FILE* stream = nullptr;      // where the line goes
        bool connected = false;           // the caster accepted the request or data came
        bool reached = false;             // the caster accepted the TCP connection
        int64_t connectedMs = 0;          // clock ms when it connected
        uint64_t dataBytes = 0;           // data bytes handed on
        uint64_t frames = 0;              // valid RTCM 3 frames in them
        uint64_t corrections = 0;         // of these, frames of TRIVE messages
        int64_t firstCorrectionMs = 0;    // clock ms of the first of them
        int64_t lastCorrectionMs = 0;     // clock ms of the latest of them
        int64_t endedMs = 0;              // clock ms the session closed; 0: open
        int framelessPolls = 0;           // receive waits without corrections at the session's end
    };
    // The session brought corrections for a while: a success. Their span, or, once the session closed,
    // its time from its first correction on (a caster that sends its records in batches, cut by the
    // watchdog between two, delivered; one that sends a frame and breaks did not).
    bool delivered() const {
        const int64_t span =
            std::max(m_attempt.lastCorrectionMs, m_attempt.endedMs) - m_attempt.firstCorrectionMs;
        return m_attempt.corrections > 0 && span >= m_timing.correctionsForMs;
    }
    // Failures of one kind in a row (kept across a stop and a start), whatever their lines say.
    struct FailureRun {
        Failure failure = Failure::None;
        std::string line;  // the latest failure's line
        std::FILE* stream = nullptr;
        int count = 0;          // failures in the run
        int unsaid = 0;         // repeats since the line was last said
        int64_t saidMs = 0;     // clock ms when the line was last said
        int64_t nextTryMs = 0;  // clock ms before which no attempt is made
        bool reached = false;   // the latest failed attempt reached the caster over TCP
    };
    // Notes a failure of the current attempt; said at once when no client thread runs the attempt.
    void noteFailure(Failure failure, std::FILE* stream, const std::string& line);
    // Judges the attempt just ended: says its failure, counts a repeat or ends a run of failures;
    // returns the pause before the next attempt and whether the attempt's lines are said.
    int64_t judgeAttempt(bool& say);
    void endFailureRun();  // the count of unsaid repeats, when there are any
    // The caster accepted the request or its data came: the attempt connected, and (on the client
    // thread) the contact and the state word tell the session open now, not a failure before it.
    void noteConnected();
    // An attempt that connected but ended without corrections for a while is a failure of its own
    // kind, said with what came; not so a stop before a whole receive wait without corrections passed.
    void noteFrameless();
    // A line of a condition that recurs session after session (a receive wait without data, a
    // reconnection): said when it begins, then at most once every repeatLineS with the count of the
    // times it came unsaid.
    struct RepeatedLine {
        int64_t saidMs = 0;   // clock ms when it was last said
        bool said = false;    // it was said once
        uint64_t unsaid = 0;  // times it came since
    };
    void sayRepeated(RepeatedLine& kind, std::FILE* stream, const std::string& line);
    RepeatedLine m_receiveTimeoutLine;  // a receive wait of a session passed without data
    RepeatedLine m_reconnectLine;       // the client reconnects after a session or attempt ended
    RepeatedLine m_fallbackLine;        // an NTRIP 2 request answered as NTRIP 1
    Attempt m_attempt;
    FailureRun m_failures;
    int m_failedInRow = 0;  // failed attempts of any kind since a session delivered (kept across restarts)
    std::atomic<uint64_t> m_accepted{0};                // TCP connections the caster accepted
    std::atomic<bool> m_lastAccepted{false};            // the latest connect was accepted
    std::atomic<Failure> m_lastFailure{Failure::None};  // the latest finished attempt's failure
    // Clock ms at which the caster accepted the connection of the session waiting for its answer;
    // -1 while no session waits for one.
    std::atomic<int64_t> m_awaitingSinceMs{-1};

    int init();
    int process();
    void run();
    void close();
    int processHTTP();
    int processRTP();
    int processUDP();
    int sendHTTPMessage();
    // RTSP/RTP transport.
    int sendRTPSetupMessage(int cseq, int clientPort);
    int recvRTPSetupResponse(int& serverPort, int& session);
    int sendRTPInitalUDPPacket(int serverPort, int session);
    int sendRTPMessage(const char* method, int cseq, int session);
    int recvRTPResponse();
    int rtpSession(uint16_t localPort);  // the exchange once both sockets are there
    // UDP transport.
    int sendUDPMessage(unsigned ssrc, int timestamp, int sequence);
    int recvUDPResponse(unsigned& session);
    int udpDataLoop(unsigned session, uint16_t& sequence, uint32_t& timestamp, int64_t& keepAliveS);
    // The receive timeout of the datagram loops, as on the HTTP road: after receiveWaitMs on m_clock
    // since lastDataMs without corrections, the time-out state, its status and its line; true when
    // maxEmptyPolls such waits in a row have passed and the connection is to be given up.
    bool datagramSilence(int64_t& lastDataMs, int& emptyPolls);
    // The data loops end when a stop is asked for, and at once when no client thread runs them.
    bool stopRequested() const { return !m_onClientThread || !m_running.load(); }
    int receiveSourceTable();
    // The source-table transfers stop at a stop request of the client thread (not on a caller's).
    bool sourceTableStopped() const { return m_onClientThread && !m_running.load(); }
    // One line and false when the transfer may not go on: more than kSourceTableLimit bytes, or
    // past the deadline (ms on m_clock).
    bool sourceTableWithinBounds(uint64_t total, int64_t deadlineMs, int& result);
    // The failure of a connection that ended before its reply header was complete: an incomplete
    // header, a close (or a receive error) before any answer, or no answer at all.
    void noteIncompleteHeader(const _http_session& session);
    void noteNoReply(const _http_session& session, bool closed);
    int uploadPendingGGA();
    void printBitrate(_http_session& session);
    void deliver(unsigned char* data, int length, bool isData, bool fragmented, const char* verbosePrefix);
    void pause(int64_t ms);  // sleeps, ending early when a stop is requested

    // Socket of the connection (the only code that touches the socket library).
    enum class RecvStatus { Data, Timeout, Closed, Error, Stopped };
    // Connects to the target found by init() within the connect limit: NR_OK, NR_ERROR (with its
    // message) or NR_CONNECT_TIMEOUT.
    int nonBlockingConnect();
    bool sendAll(const char* data, size_t n);
    RecvStatus recvPoll(char* buf, size_t size, int64_t ms, bool watchStop, int64_t& received);
    // The datagram socket of the RTSP/RTP and UDP transports, talking to the target of init().
    enum class DatagramOpen { Ok, Socket, Bind, Local };
    DatagramOpen openDatagram(uint16_t localPort, uint16_t& boundPort);
    bool datagramTarget(uint16_t port);  // where sendDatagram sends and whose datagrams are taken
    int64_t sendDatagram(const unsigned char* data, size_t n);
    int64_t sendDatagramTo(const unsigned char* data, size_t n, uint16_t port);  // to the target's host
    // Waits up to ms for a datagram: Data with its size, Timeout, or Error. Datagrams from other
    // hosts (or, with matchPort, other ports) are dropped.
    RecvStatus recvDatagram(char* buf, size_t size, int64_t ms, bool matchPort, int64_t& received);
    bool datagramNonblocking();
    bool controlReadable();  // the control connection has data, an end or an error to report
    void closeDatagram();

    struct Socket;
    std::unique_ptr<Socket> m_socket;
    struct Datagram;
    std::unique_ptr<Datagram> m_datagram;
    std::string m_address;      // dotted IPv4 address of the target found by init()
    uint16_t m_targetPort = 0;  // port of the target found by init()
    char m_buffer[kBufferSize] = {};
    _ntrip_param m_param;
    _ntrip_timing m_timing;
    Resolver m_resolver;
    platform::Clock& m_clock;
    // Lines about the datagrams of the RTP and UDP transports (headers and data refused), each kind at
    // most once a second on m_clock, the counts held back said by the next datagram loop or at the
    // session's end (client thread).
    LineLimiter m_packetLines;
    std::string m_sourceTableText;
    std::vector<_source_table_record> m_sourceTable;
    bool m_onClientThread = false;  // set by run() on the client thread, so loops can watch m_running
    std::string m_pendingGGA;       // guarded by m_mutex
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_cut{false};  // the client was stopped for its silence (cut())
    std::mutex m_mutex;
    std::atomic<uint64_t> m_byteCount{0};
    NtripFrameTypes m_frameTypes;            // frames in the current session's data (client thread)
    std::atomic<uint64_t> m_frames{0};       // valid frames handed on since construction
    std::atomic<uint64_t> m_corrections{0};  // of these, TRIVE frames
    std::atomic<int64_t> m_rateStart{0};     // clock seconds of the last rate reset
};

// Base64 of n bytes (RFC 4648 alphabet, '=' padding) into out: at most size - 1 characters and a
// terminating zero when there is room. Returns the length of the complete encoding.
int base64(const unsigned char* data, size_t n, char* out, int size);
// Searches the first length bytes of data for text; true at the first occurrence, with its one-based
// position in *position when position is not null.
bool contain(const char* data, int length, const char* text, int* position);
// The same, passing every data byte through map before comparing it.
bool contain(const char* data, int length, const char* text, std::function<char(char)> map, int* position);
// The bytes of data up to the first CR or LF, every non-printable byte as '.'.
std::string printable(const char* data, int length);
// printable() and a newline on standard error, written at once.
void print(const char* data, int length);
// Reads the decimal digits of data from index start (at least one, stopping at the end of the
// data) into value; false when there is none or the number exceeds limit. next is the index of the
// first byte after the digits.
bool readDecimal(const char* data, int length, int start, long long limit, long long& value, int& next);
// Header fields of an HTTP reply as HTTP reads them: the value of the field `name` (matched in any
// letter case) among the lines after the status line, up to the empty line or the end of the data,
// with the optional whitespace around it removed; several fields of the name are joined with ", ".
// False when the reply has no such field.
bool httpHeaderField(const char* data, int length, const std::string& name, std::string& value);
// The media type of a Content-Type value, lower-cased, without its parameters.
std::string httpMediaType(const std::string& value);
// True when the last coding of a Transfer-Encoding list is "chunked" (any letter case).
bool httpChunkedCoding(const std::string& value);
