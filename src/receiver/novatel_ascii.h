// NovatelAscii: the receiver driver for NovAtel logs in ASCII form. It reads one text line per step,
// checks the log's CRC-32, decodes #RANGEA, #SATXYZ2A, #GPSEPHEMA, #IONUTCA and #BESTPOSA into its
// _gps_data, reads $GPGSV sentences itself, and sends the ASCII log and un-log commands.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "receiver/gnss_receiver.h"

// Skips leading white space, one bracketed port prefix "[...]" and white space again; returns the new
// start and reduces length by the characters skipped.
char* erase(char* text, unsigned long long& length);
// Two hexadecimal digits, most significant first; an invalid digit prints "hex2nibble: error" (through
// lines, when given, at most once a second) and counts as 0.
uint8_t hex2byte(char* text, LineLimiter* lines = nullptr);
// Eight hexadecimal digits, most significant first.
uint32_t hex2uint32(char* text, LineLimiter* lines = nullptr);

class NovatelAscii : public GNSSReceiver {
  public:
    static constexpr size_t kLineBufferSize = 32768;  // bytes of the line buffer
    // Longest line taken: the buffer less room for the CR LF and NUL the line end may need.
    static constexpr size_t kMaxLineLength = kLineBufferSize - 3;
    static constexpr int MSG_RANGE_OBS_ITEMS = 10;  // fields of one RANGE observation

    // device: the receiver link (not owned); port: the receiver port named in "interfacemode" and
    // "unlogall" (empty: none). Nothing is sent at construction.
    NovatelAscii(Stream* device, const std::string& port);
    ~NovatelAscii() override;

    // Requests the ASCII logs; 0 without a device, else 1 (nothing is sent to a recording).
    int configure() override;
    // Sends one command text (after "interfacemode" when a port is set); 0 without a device, else 1.
    int configure(const std::string& command);
    // Cancels the logs on a live device.
    void unconfigure();

    void start(bool detach) override;
    // Ends the reader (pauses 500 ms when there is none), then cancels the logs.
    void stop() override;

    // Reads and handles one line of the device.
    gnss_msg_t process() override;
    // Handles one line of the caller's (with or without its line end); prints "ok" after an epoch.
    gnss_msg_t process(char* line, unsigned long long length);

    // A log line from its "#" to its CR LF, NUL-terminated: CRC check, header, dispatch.
    gnss_msg_t parse(char* line);
    // An NMEA sentence from its "$" to its CR LF, NUL-terminated: checksum, then GPGSV.
    gnss_msg_t parseNmea(char* line);
    gnss_msg_t parseGpgsv(char* line);
    // Decoders of the data part (the text after ";", "*" and CRC included).
    gnss_msg_t parseRange(std::string& data);
    gnss_msg_t parseSatxyz2(std::string& data);
    gnss_msg_t parseGpsephem(std::string& data);
    gnss_msg_t parseIonutc(std::string& data);
    gnss_msg_t parseBestpos(std::string& data);

    // The text cut at every separator, in order; consecutive separators give empty fields and a final
    // separator adds none.
    static std::vector<std::string> split(const std::string& text, char separator);
    // Makes the first length bytes of the line buffer end in CR LF NUL; the position of the NUL plus
    // 1, or 0 when they do not end a line.
    unsigned long long checkCRLF(unsigned long long length);

    // Attaches an NMEA parser whose GSV sets fill the satellite-position list; "$" lines then go to it.
    using GNSSReceiver::createNMEAParser;

    int m_logFlags = 3;  // epoch mask: the epoch bits that complete an epoch

    int epochBits() const { return m_epochBits; }
    int headerWeek() const { return m_headerWeek; }
    double headerTow() const { return m_headerTow; }
    // The line buffer (process() reads into it; checkCRLF works on it).
    char* buffer() { return m_buffer.get(); }

  protected:
    gnss_msg_t input(uint8_t /*byte*/) override { return GNSS_MSG_NONE; }  // lines, not bytes
    void resetFrame() override {}
    void onStart() override { m_epochBits = 0; }
    void onLoopStatus(gnss_msg_t status) override;
    void onGsvNewList() override { m_epochBits &= ~2; }
    void onGsvApplied() override { m_epochBits |= 4; }

  private:
    // Steps after reading: line end, prefix, dispatch, epoch completion; true in *epoch when the
    // epoch callback ran.
    gnss_msg_t handle(unsigned long long length, bool* epoch);
    // The error line of a decoder: class, signature, reason.
    void decoderError(const char* signature, const std::string& reason);

    std::string m_port;                // receiver port; empty: none
    std::unique_ptr<char[]> m_buffer;  // the line being handled
    int m_headerWeek = 0;              // GPS week of the last log that passed its CRC
    double m_headerTow = 0;            // s, seconds of week of the last log that passed its CRC
    int m_epochBits = 0;               // logs of the current epoch that arrived
    bool m_gsvFirstReceived = false;   // a GSV set is being collected
    int m_gsvNextMessageNo = 1;        // the sentence number awaited next
};
