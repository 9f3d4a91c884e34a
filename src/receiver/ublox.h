// The u-blox receiver driver: UBX framing with the Fletcher checksum, decoding of raw GPS
// measurements, navigation subframes, assistance data and navigation solutions into the receiver
// epoch, and the CFG-VALSET message that configures (and unconfigures) the receiver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "gnss/gnssdef.h"
#include "receiver/gnss_receiver.h"

class Stream;

class UBlox final : public GNSSReceiver {
  public:
    static constexpr uint32_t kBufferSize = 8192;      // bytes of the frame buffer
    static constexpr uint32_t kMaxFrameLength = 8190;  // bytes from sync to payload end
    static constexpr uint32_t kMaxPayload = kMaxFrameLength - 6;
    static constexpr size_t kDefaultMessageLength = 94;  // bytes of the CFG-VALSET frame we send

    explicit UBlox(Stream* device);
    ~UBlox() override;
    UBlox(const UBlox&) = delete;
    UBlox& operator=(const UBlox&) = delete;

    // Sends the enabling CFG-VALSET for the USB port on a live device; 1 when sent, else 0.
    int configure() override;
    // Sends the disabling CFG-VALSET for the USB port on a live device; 1 when sent, else 0.
    int unconfigure();
    // Sends the disabling configuration when configure() ran on a live device, then ends the thread.
    void stop() override;

    // One step over a caller's buffer: every byte as in the one-byte step, without creating the NMEA
    // parser; -1 at the first error, else the last status.
    gnss_msg_t process(unsigned char* buffer, unsigned int length);
    // The one-byte step of the reader thread; a byte inside a frame's payload is stored at once.
    gnss_msg_t process() override;

    // The framer: one byte in, the result of the frame it completes (0 while collecting, 8 for a
    // "$" while searching, -1 for an over-long frame).
    gnss_msg_t input(uint8_t byte) override;
    // Two-byte window over the bytes seen while searching; true when it reads B5 62.
    bool findSync(unsigned char byte);
    // Checks the complete frame's checksum and hands the payload to its decoder.
    gnss_msg_t parse();

    // Decoders; each takes the payload of its message (the frame's payload length applies).
    gnss_msg_t parseRmxRawx(const uint8_t* payload);
    gnss_msg_t parseRmxSfrbx(const uint8_t* payload);
    int decodeNav(int sat, unsigned char* words, int count, gnss_ephemeris_t* eph, double* iono);
    gnss_msg_t parseMgaGps(const uint8_t* payload);
    gnss_msg_t parseGpsEphem(const uint8_t* payload);
    gnss_msg_t parseGpsIono(const uint8_t* payload);
    gnss_msg_t parseGpsUtc(const uint8_t* payload);
    gnss_msg_t parseNavPosEcef(const uint8_t* payload);
    gnss_msg_t parseNavHpPosEcef(const uint8_t* payload);
    gnss_msg_t parseNavHpPosLlh(const uint8_t* payload);
    gnss_msg_t parseNavTimeGps(const uint8_t* payload);
    gnss_msg_t parseNavSat(const uint8_t* payload);
    gnss_msg_t parseAck(const unsigned char* payload, bool ack);

    // CFG-VALSET framing. buildHeader writes sync, class, ID, a length of 4 and the four-byte prefix
    // (version 0, layers RAM + battery-backed RAM + flash), points *length at the frame's length
    // field and returns the position of the first key. build() lets fill append key/value pairs
    // (it raises the length it is given by the bytes it adds), appends the checksum and returns the
    // frame length, or 0 with a message when the frame does not fit below size.
    static unsigned char* buildHeader(unsigned char* buf, unsigned short** length);
    static size_t build(unsigned char* buf, unsigned long long size,
                        const std::function<void(unsigned char*, unsigned short*)>& fill);
    // The sixteen-key configuration for a port (1 UART1, 2 UART2, 3 USB; any other: USB, enabled);
    // 94, or 0 when size is below 95.
    static size_t buildDefaultMessage(unsigned char* buf, unsigned long long size, bool enable, int port);

    // 8-bit Fletcher checksum over n bytes: CK_A in the low byte, CK_B in the high byte.
    static uint16_t checksum(const uint8_t* data, size_t n);

    // Week as received and receiver time of week of the current epoch.
    int epochWeek() const { return m_epochWeek; }
    double epochTow() const { return m_epochTow; }

  protected:
    // Discards a partial frame and the sync window.
    void resetFrame() override;
    // 50 ms after each observation epoch of a recording.
    int replayPauseMs(gnss_msg_t status) const override;
    // After a re-open: the configuration again, when configure() sent it, or after a session of valid
    // frames but no observations (a receiver back in its default output).
    void reconfigure() override;
    // Writes the driver's configuration (the enabling message for the USB port) to a live device;
    // false without one.
    bool sendConfiguration();

  private:
    // The line feed of an NMEA sentence, already stored at the end of the parser's text: its step.
    [[gnu::noinline]] gnss_msg_t sentenceEnd();
    // The one-byte step of a byte that is not only stored in the frame or the NMEA parser's text.
    [[gnu::noinline]] gnss_msg_t otherByte();
    // The framer's body, shared by input() and the one-byte step.
    gnss_msg_t frameByte(uint8_t byte);
    // Starts a new position epoch when due; returns the week of the message time.
    void positionEpoch(double tow);
    // Week for a position message at tow: from the last RXM-RAWX or NAV-TIMEGPS with a valid week,
    // else the clock.
    int positionWeek(double tow) const;
    // Payload bytes of the frame being decoded.
    uint32_t payloadLength() const;
    // Reports a payload shorter than its layout; always -1.
    gnss_msg_t lengthError(const char* signature, uint32_t need);
    // Stores an ephemeris under its index (replacing or appending).
    void storeEphemeris(const gnss_ephemeris_t& eph);

    unsigned char m_frame[kBufferSize] = {};      // one UBX frame, sync to checksum
    uint32_t m_frameLength = 0;                   // payload length + 6, known once 6 bytes are in
    uint32_t m_frameIndex = 0;                    // bytes collected; 0 while searching for sync
    uint32_t m_storeLimit = 0;                    // bytes below this index are stored only; 0: none
    unsigned char m_window[2] = {0, 0};           // the last two bytes seen while searching
    uint8_t m_subframes[MAXSAT][5][30] = {};      // GPS subframes 1..5 per satellite index
    bool m_configured = false;                    // configure() sent its message
    int m_rawxWeek = 0;                           // week of the last RXM-RAWX (0: none yet)
    double m_rawxTow = 0;                         // s, receiver time of week of the last RXM-RAWX
    int m_knownWeek = -1;                         // full week the receiver last gave as valid; -1: none
    double m_knownTow = 0;                        // s, time of week that went with m_knownWeek
    double m_iono[8] = {0, 0, 0, 0, 0, 0, 0, 0};  // ionosphere of the last subframe-4 decode
};
