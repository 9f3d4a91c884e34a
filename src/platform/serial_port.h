// A serial line on POSIX: exclusive opening of a terminal device, its line settings (raw mode,
// rate, character size, parity, stop bits, RTS/CTS) and waiting reads and writes on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Line settings as the kernel takes them.
struct SerialLine {
    int baudrate = 115200;  // bits per second (standard rates and 14400, 128000, 256000)
    int databits = 8;       // bits per character, 5 to 8
    int stopbits = 1;       // 1, 2 or 15 (one and a half, only with 5 data bits); others keep the port's
    int parity = 0;         // 0 none, 1 odd, 2 even; others keep the port's
    bool rtscts = false;    // RTS/CTS hardware flow control
};

// Outcome of SerialPort::configure.
enum class SerialConfigure {
    Ok,
    NoState,  // the device has no line settings (not a terminal)
    Refused,  // the kernel refused the settings, or they cannot be expressed
};

// The setting a line refused.
enum class SerialRefusal {
    none,
    dataBits,  // not 5 to 8
    stopBits,  // one and a half stop bits asked with more than 5 data bits
    rate,      // not positive, or the line runs at a rate far from the one asked
    settings,  // the kernel refused the settings as a whole
};

// Outcome of SerialPort::read and SerialPort::write beyond the byte count.
enum class SerialStatus {
    Ok,
    Gone,  // the device vanished or hung up, or an I/O error: nothing more will pass
};

// A terminal's mode flags and rates as the kernel's termios2 holds them.
struct SerialFlags {
    uint32_t iflag = 0;   // input modes
    uint32_t oflag = 0;   // output modes
    uint32_t cflag = 0;   // control modes: rate code, character size, parity, stop bits, RTS/CTS
    uint32_t lflag = 0;   // local modes
    uint32_t ispeed = 0;  // input rate, bits per second
    uint32_t ospeed = 0;  // output rate, bits per second
    uint8_t vmin = 0;     // bytes a read waits for
    uint8_t vtime = 0;    // tenths of a second a read waits
};

// Turns a terminal's current flags into those of the line: raw mode, receiver on, modem lines
// ignored, and the settings. Refused when a setting cannot be expressed (which one in refusal).
SerialConfigure serialFlags(SerialFlags& flags, const SerialLine& line, SerialRefusal* refusal = nullptr);

// One open terminal device. Reads and writes may run on two threads at once; open, close and
// configure must not overlap anything else.
class SerialPort {
  public:
    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens the device for this object alone: no other opener in this or another process (lock
    // plus exclusive terminal mode). False when it is missing, cannot be opened or is held.
    bool open(const std::string& path);
    void close();
    bool isOpen() const { return m_fd >= 0; }

    // Raw mode (no echo, no line editing, no CR/LF translation, no software flow control, no
    // signals), receiver on, modem lines ignored, and the given line settings. Refused: refusal
    // (when given) says which setting.
    SerialConfigure configure(const SerialLine& line, SerialRefusal* refusal = nullptr);

    // Bytes waiting in the input queue; 0 when unknown.
    int64_t pending() const;

    // Reads up to n bytes. waitMs 0: only what is held now; > 0: waits up to waitMs for the first
    // byte, then returns what is held; < 0: waits until n bytes have arrived. Returns the count;
    // status Gone when the device is gone or failed (the count then holds what came before).
    int64_t read(char* buf, size_t n, int waitMs, SerialStatus& status);

    // Writes all n bytes, waiting while the output queue is full. Returns the count written.
    int64_t write(const char* data, size_t n, SerialStatus& status);

    // Drops the bytes waiting in the input queue.
    void dropInput();

  private:
    int m_fd = -1;  // device descriptor (non-blocking); -1 when closed
};

}  // namespace platform
