// Novatel: the receiver driver for NovAtel binary logs. It frames and CRC-checks the logs, decodes
// RANGE, GPSEPHEM, RAWEPHEM, BESTPOS, IONUTC and SATXYZ2 into the driver's _gps_data, reports them
// through the receiver callback, sends the log and un-log commands and echoes the receiver's replies.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "gnss/gnss_system.h"  // the satellite-system bits of a decoded tracking status
#include "receiver/gnss_receiver.h"

// The channel tracking-status word of a RANGE record, decoded.
struct tracking_status {
    int trackingState = 0;  // bits 0-4 (not used)
    int phaseLock = 0;      // bit 10: carrier phase locked
    int codeLocked = 0;     // bit 12: code locked
    int parityKnown = 0;    // bit 11 (not used)
    int system = 0;         // bits 16-18: 0 GPS, 1 GLONASS, 2 SBAS, 3 Galileo, 4 BeiDou, 5 QZSS
    int flag28 = 0;         // bit 28 (not used)
    int signalType = 0;     // bits 21-25
    int systemMask = 0;     // gnss_system_t bit of the system; 0 when unknown
    int signalCode = 0;     // signal code of the (system, signal type) pair; 0 when not in the table
    int frequency = -1;     // frequency slot (0 L1, 1 L2, 2 and 5 others); -1 when not in the table
};

// Decodes a tracking-status word; systems 6 and 7 are reported on standard error (through lines,
// when given, at most once a second).
tracking_status parseTrackingStatus(unsigned int word, LineLimiter* lines = nullptr);
// The observation slot (0 L1, 1 L2) for a decoded status, or -1 when the signal is not stored.
int checkPriorityAndGetFrequencyPosition(tracking_status* status);

// Record helpers shared by the NovAtel binary and ASCII drivers.
// The observation slot of a PRN (1..32): the slot already holding it, else a new one (its index, PRN
// and empty frequencies set); null when all 32 are in use.
gnss_obs_sat_t* observationSlot(_gnss_obs& obs, int prn);
// The satellite-position entry of a PRN (1..32): the entry already holding it, else a new one with
// absent values; null when all 32 are in use.
gnss_svnav_t* satelliteEntry(gnss_svnav_list& list, int prn);
// Replaces the ephemeris of the same satellite in the list, or appends it while there is room.
void storeEphemerisEntry(gnss_ephemeris_list_t& list, const gnss_ephemeris_t& eph);
// A URA in metres as the integer kept in gnss_ephemeris_t::accuracy (0 when not a usable number).
int uraAccuracy(double ura);

class Novatel : public GNSSReceiver {
  public:
    static constexpr uint8_t kSync[3] = {0xAA, 0x44, 0x12};
    static constexpr uint32_t kHeaderLength = 28;       // bytes of the binary header
    static constexpr uint32_t kMaxFrameLength = 16380;  // header plus body
    static constexpr uint32_t kBufferSize = 16384;      // header, body and CRC
    // Characters of an echoed reply line: a reply without a line end is written and ended at this
    // length, so that a stream of printable bytes after "<ER" never grows the line further.
    static constexpr size_t kMaxReplyLine = 256;

    // Message IDs of the decoded logs.
    static constexpr int kRange = 43;
    static constexpr int kGpsephem = 7;
    static constexpr int kRawephem = 41;
    static constexpr int kBestpos = 42;
    static constexpr int kIonutc = 8;
    static constexpr int kSatxyz2 = 1451;

    // device: the receiver link (not owned); port: the receiver port named in "interfacemode" and
    // "unlogall" (empty: none). Nothing is sent at construction.
    Novatel(Stream* device, const std::string& port);
    ~Novatel() override;

    // Requests the default logs; 0 without a device, else 1 (nothing is sent to a recording).
    int configure() override;
    // Sends one command text (after "interfacemode" when a port is set); 0 without a device, else 1.
    int configure(const std::string& command);
    // Cancels the logs on a live device.
    void unconfigure();

    void start(bool detach) override;
    // Ends the reader (pauses 500 ms when there is none), then cancels the logs.
    void stop() override;

    // The one-byte step of the reader thread (reply echo included); a byte inside a frame is stored at once.
    gnss_msg_t process() override;
    // Every byte of a caller's buffer (no reply echo): -1 when any byte gave an error, otherwise the
    // last status.
    gnss_msg_t process(unsigned char* buffer, unsigned int length);

    // The framer, the sync window test and the frame check with dispatch.
    gnss_msg_t input(uint8_t byte) override;
    // Shifts a byte into the window of the last three bytes seen while searching; true when the
    // window holds the sync bytes.
    bool findSync(uint8_t byte);
    gnss_msg_t parse();

    // Decoders; each takes the body (after the header) of the frame in the buffer.
    gnss_msg_t parseRange(uint8_t* body);
    gnss_msg_t parseGpsephem(uint8_t* body);
    gnss_msg_t parseRawephem(uint8_t* body);
    gnss_msg_t parseBestpos(uint8_t* body);
    gnss_msg_t parseIonutc(uint8_t* body);
    gnss_msg_t parseSatxyz2(uint8_t* body);

    // Echo of the receiver's text replies on standard output.
    void printResponseError(char c, bool reset);
    void printResponse(char c, bool reset);
    void printResponse(unsigned ms);

    // CRC-32 of NovAtel logs: reflected 0xEDB88320, initial value 0, no final inversion.
    static uint32_t crc32(const uint8_t* data, size_t length);

    int m_logFlags = 3;  // epoch mask: the epoch bits that complete an epoch

    int epochBits() const { return m_epochBits; }

  protected:
    void resetFrame() override;
    size_t absorb(const uint8_t* p, size_t n) override;
    void onStart() override;
    void onReceived(uint8_t byte) override;
    void afterStep() override;
    // The epoch check of afterStep(), in line for the one-byte step.
    void epochCheck();
    void onGsvNewList() override { m_epochBits &= ~2; }
    void onGsvApplied() override { m_epochBits |= 4; }

  private:
    // One echo: the window of the last three characters and whether a reply is being echoed.
    struct Echo {
        uint32_t window = 0;  // the last three characters, the latest in the low byte; 0: none
        bool flag = false;
        std::string line;  // the reply echoed so far, written whole at its line end
        // Shifts c into the window.
        void push(char c) { window = ((window << 8) | static_cast<uint8_t>(c)) & 0xFFFFFFu; }
        // The window's three characters, oldest first.
        void text(char out[3]) const {
            out[0] = static_cast<char>(window >> 16);
            out[1] = static_cast<char>(window >> 8);
            out[2] = static_cast<char>(window);
        }
    };
    // Shifts c into an echo; writes the reply line when it ends.
    void echoCharacter(Echo& echo, char c, bool (*starts)(const char*));
    // Starts echoing a reply with the three characters of the window.
    static void startEcho(Echo& echo);
    // The framer's step while no frame has begun: the sync search, "$" (NMEA) and "#" (an ASCII
    // log, refused).
    gnss_msg_t search(uint8_t byte);
    // The length-error line of a decoder.
    void lengthError(const char* signature);
    // Stores an ephemeris in _gps_data::eph and reports it.
    gnss_msg_t storeEphemeris(gnss_ephemeris_t& eph);

    std::string m_port;                   // receiver port; empty: none
    std::unique_ptr<uint8_t[]> m_buffer;  // the frame being collected
    uint32_t m_frameLength = 0;           // header plus body, known at 10 bytes
    uint32_t m_frameIndex = 0;            // bytes stored; 0 while searching for sync
    uint32_t m_syncWindow = 0;            // the last three bytes seen while searching, the latest low
    int m_epochBits = 0;                  // logs of the current epoch that arrived
    int m_headerWeek = 0;                 // GPS week of the last accepted header, as received
    double m_headerTow = 0;               // s, seconds of week of the last accepted header
    Echo m_errorEcho;                     // state of printResponseError
    Echo m_responseEcho;                  // state of printResponse
};
