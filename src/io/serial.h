// The serial-port byte stream: a device name carrying the port and its line settings
// ("ttyUSB4:115200:8:n:1:off"), exclusive opening, and reads that wait a set time for data.
#pragma once

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "io/stream.h"
#include "platform/clock.h"
#include "platform/serial_port.h"

// The port path and line settings of a serial device name, port[:baud[:data[:parity[:stop[:flow]]]]]:
// a bare port name such as "ttyUSB4" means /dev/ttyUSB4, a name starting with '/' is taken as the
// path. Baud rate, data bits and stop-bits code are whole decimal numbers, parity one letter of n
// (none), o (odd), e (even) in any case, flow "rts" (RTS/CTS) or "off"; each setting given keeps the
// ones before it, those left out keep their defaults (115200:8:n:1:off). False, with why naming the
// setting, when the text after the port does not read so (an empty or unknown setting, more than
// five).
bool parseSerialDevice(const std::string& device, std::string& path, platform::SerialLine& line,
                       std::string& why);

// A serial port on a device name that parseSerialDevice reads; the baud rate is one of 9600, 14400,
// 19200, 38400, 57600, 115200, 128000, 256000 (others give 115200); stop-bits code 1, 2 or 15 (one
// and a half; other codes keep the line's). The line is always raw: bytes pass unchanged. A name
// whose settings do not parse is said in one line and never opened.
//
// One thread reads (read, readline, clear) while another may write. A port that fails (not
// found, held by another opener, unplugged) is not good(); reads and writes on it return 0 and
// say so once, and failed opens say so once, until an open succeeds again. A port that opens but
// does not take its line settings says which setting failed.
class Serial : public Stream {
  public:
    // Why the last open failed.
    enum class Failure {
        none,
        settings,      // the device name's settings do not parse
        open,          // the port could not be opened (missing, held by another opener)
        lineSettings,  // the port opened but has no line settings or refused one of them
    };

    Serial(const std::string& device, bool nonblocking, platform::Clock& clock = platform::realClock());
    // A port whose reads wait as timeout(timeoutMs) says from its first open on: the first open, and
    // every later one (a port absent now that its reader opens when it appears), has the setting.
    Serial(const std::string& device, bool nonblocking, int timeoutMs,
           platform::Clock& clock = platform::realClock());
    ~Serial() override;
    Serial(const Serial&) = delete;
    Serial& operator=(const Serial&) = delete;

    // ms > 0: a read returns at once with the bytes held, or waits up to ms for the first byte.
    // ms <= 0: a read waits until the requested count has arrived. False when the port is not open.
    // The setting holds for every later open too.
    bool timeout(int ms);

    // Writes a, or a followed by b, in one write; returns its result.
    int64_t print(const std::string& a, const std::string& b = std::string());

    const std::string& portName() const { return m_portName; }
    Failure failure() const { return m_failure; }
    // The settings read from the device name (the rate before the fall-back to 115200).
    platform::SerialLine settings() const { return {m_baudrate, m_databits, m_stopbits, m_parity, m_rtscts}; }

    bool open() override;
    void close() override;
    bool good() override;
    int64_t available() override;
    int possible() override;
    int64_t size() override;
    int64_t write(const char* data, size_t n) override;
    int64_t read(char* buf, size_t n) override;
    int64_t read(char* buf, size_t n, int ms) override;
    int64_t readline(char* buf, size_t n, char delim) override;
    void clear() override;
    bool eos() override;
    bool live() override;
    void flush() override;

    // readline gives up, returning what it has, after this long without a byte.
    static constexpr int64_t kLineSilenceMs = 1000;
    // Bytes one read of a port with a read timeout takes into the stream's buffer: a one-byte read
    // gets everything the driver holds in one system call and is served from there.
    static constexpr size_t kReadBufferSize = 4096;
    // Reads of the device that brought bytes, since construction (reader thread).
    uint64_t deviceReads() const { return m_deviceReads; }

  private:
    // Reads the device name's settings and opens the port (the constructors' work).
    void construct(const std::string& device);
    int64_t readHeld(char* buf, size_t n, int waitMs);
    // n bytes at most: from the buffer, else one device read (into the buffer for a port with a
    // read timeout and a request smaller than it).
    int64_t take(char* buf, size_t n, int waitMs);
    void reportOnce(std::atomic<bool>& reported, const char* text);

    platform::SerialPort m_handle;              // the open device; closed when the port is not open
    std::string m_portName;                     // device path, e.g. /dev/ttyUSB4
    int m_baudrate = 115200;                    // bits per second
    int m_databits = 8;                         // bits per character
    int m_stopbits = 1;                         // stop-bits code: 1, 2 or 15 (one and a half)
    int m_parity = 0;                           // 0 none, 1 odd, 2 even
    bool m_rtscts = false;                      // RTS/CTS hardware flow control
    bool m_nonblocking = false;                 // reads return at once with what is held
    std::atomic<int> m_readWaitMs{-1};          // ms a read waits for its first byte; < 0 until all arrived
    static constexpr int kNoTimeout = INT_MIN;  // m_timeoutMs before timeout() was called
    std::atomic<int> m_timeoutMs{kNoTimeout};   // m_readWaitMs that timeout() set, for every open
    std::atomic<bool> m_gone{false};            // the device failed or vanished since it was opened
    std::atomic<bool> m_readReported{false};    // a read failure was reported since the last good open
    std::atomic<bool> m_writeReported{false};   // a write failure was reported since the last good open
    bool m_openReported = false;                // a failed open was reported since the last good open
    bool m_settingsParse = true;                // the device name's settings parse
    Failure m_failure = Failure::none;          // why the last open failed
    platform::Clock& m_clock;                   // measures readline's silence
    std::mutex m_writeMutex;                    // one writer at a time: frames and commands never interleave
    char m_held[kReadBufferSize] = {};          // bytes read from the device, the unread ones held
    uint64_t m_deviceReads = 0;                 // device reads that brought bytes
};
