// The serial-port byte stream: parsing of the device name, opening and configuring the port, and
// the stream operations with their failure messages.
#include "io/serial.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <system_error>

namespace {

constexpr int kBaudRates[] = {9600, 14400, 19200, 38400, 57600, 115200, 128000, 256000};
constexpr int kDefaultBaudRate = 115200;
constexpr size_t kFlowWordMax = 63;  // characters of the flow word that are looked at

void errorLine(const std::string& text) { std::cerr << (text + "\n") << std::flush; }

// Reads the settings after the port in the order ":%d:%d:%c:%d:%s", stopping at the first field
// that does not match, as scanf would.
class SettingsScan {
  public:
    explicit SettingsScan(const std::string& text) : m_p(text.c_str()) {}

    bool literal(char c) {
        if (*m_p != c) return false;
        ++m_p;
        return true;
    }
    bool integer(int& value) {
        while (std::isspace(static_cast<unsigned char>(*m_p))) ++m_p;
        const char* start = m_p;
        if (*m_p == '+' || *m_p == '-') ++m_p;
        if (!std::isdigit(static_cast<unsigned char>(*m_p))) {
            m_p = start;
            return false;
        }
        char* end = nullptr;
        errno = 0;
        const long v = std::strtol(start, &end, 10);
        m_p = end;
        if (v > INT_MAX || (errno == ERANGE && v > 0)) {
            value = INT_MAX;
        } else if (v < INT_MIN || (errno == ERANGE && v < 0)) {
            value = INT_MIN;
        } else {
            value = static_cast<int>(v);
        }
        return true;
    }
    bool character(char& c) {
        if (*m_p == '\0') return false;
        c = *m_p++;
        return true;
    }
    bool word(std::string& w) {
        while (std::isspace(static_cast<unsigned char>(*m_p))) ++m_p;
        std::string out;
        while (*m_p != '\0' && !std::isspace(static_cast<unsigned char>(*m_p)) && out.size() < kFlowWordMax) {
            out += *m_p++;
        }
        if (out.empty()) return false;
        w = out;
        return true;
    }

  private:
    const char* m_p;
};

// The device path of a port name: a bare name lives in /dev.
std::string devicePath(const std::string& port) {
    return !port.empty() && port[0] == '/' ? port : "/dev/" + port;
}

// Where the port ends in a device name. Normally at the first colon; a path whose own name holds
// colons (/dev/serial/by-path/...) ends at the longest prefix that exists.
size_t portEnd(const std::string& device) {
    const size_t first = device.find(':');
    if (first == std::string::npos || device.empty() || device[0] != '/') return first;
    std::error_code ec;
    if (std::filesystem::exists(device, ec)) return std::string::npos;
    for (size_t pos = device.rfind(':'); pos != std::string::npos && pos > first;
         pos = device.rfind(':', pos - 1)) {
        if (std::filesystem::exists(device.substr(0, pos), ec)) return pos;
    }
    return first;
}

// Opens and configures the port; false (with the port closed) on failure, said unless reported is
// already set (then set).
bool serial_open(platform::SerialPort& port, const char* path, int baud, int databits, int stopbits,
                 int parity, bool flowControl, bool& reported) {
    const auto say = [&reported](const std::string& text) {
        if (!reported) errorLine(text);
        reported = true;
    };
    if (!port.open(path)) {
        say(std::string("CreateFile error: ") + path);
        return false;
    }
    bool listed = false;
    for (int rate : kBaudRates) listed = listed || rate == baud;
    platform::SerialLine line;
    line.baudrate = listed ? baud : kDefaultBaudRate;
    line.databits = databits;
    line.stopbits = stopbits;
    line.parity = parity;
    line.rtscts = flowControl;
    switch (port.configure(line)) {
        case platform::SerialConfigure::Ok:
            return true;
        case platform::SerialConfigure::NoState:
            port.close();
            return false;
        case platform::SerialConfigure::Refused:
            say("SetCommState error");
            port.close();
            return false;
    }
    port.close();
    return false;
}

}  // namespace

Serial::Serial(const std::string& device, bool nonblocking, platform::Clock& clock)
    : m_nonblocking(nonblocking), m_clock(clock) {
    const size_t end = portEnd(device);
    if (end == std::string::npos) {
        m_portName = devicePath(device);
    } else {
        m_portName = devicePath(device.substr(0, end));
        const std::string settings = device.substr(end);
        SettingsScan scan(settings);
        char parity = 'N';
        std::string flow = "off";
        // Each field is read only while all before it matched; the rest keep their defaults.
        static_cast<void>(scan.literal(':') && scan.integer(m_baudrate) && scan.literal(':') &&
                          scan.integer(m_databits) && scan.literal(':') && scan.character(parity) &&
                          scan.literal(':') && scan.integer(m_stopbits) && scan.literal(':') &&
                          scan.word(flow));
        m_parity = (parity == 'O' || parity == 'o') ? 1 : (parity == 'E' || parity == 'e') ? 2 : 0;
        m_rtscts = flow == "rts";
    }
    open();
}

Serial::~Serial() { close(); }

bool Serial::open() {
    m_handle.close();
    hold(m_held, 0);
    m_gone = false;
    m_readWaitMs = m_nonblocking ? 0 : -1;
    // A port that stays away is said once per outage: the failed tries of a reader that re-opens it
    // add no line, and its read and write failures are said again only after an open succeeded.
    if (serial_open(m_handle, m_portName.c_str(), m_baudrate, m_databits, m_stopbits, m_parity, m_rtscts,
                    m_openReported)) {
        m_openReported = false;
        m_readReported = false;
        m_writeReported = false;
    }
    return good();
}

void Serial::close() { m_handle.close(); }

bool Serial::good() { return m_handle.isOpen() && !m_gone; }

bool Serial::timeout(int ms) {
    if (!good()) {
        errorLine("SetCommTimeouts");
        return false;
    }
    m_readWaitMs = ms > 0 ? ms : -1;
    return true;
}

int64_t Serial::print(const std::string& a, const std::string& b) {
    if (b.empty()) return write(a.data(), a.size());
    const std::string text = a + b;
    return write(text.data(), text.size());
}

int64_t Serial::available() { return static_cast<int64_t>(heldCount()) + (good() ? m_handle.pending() : 0); }

int Serial::possible() { return 8192; }

int64_t Serial::size() { return available(); }

void Serial::reportOnce(std::atomic<bool>& reported, const char* text) {
    if (!reported.exchange(true)) errorLine(text);
}

int64_t Serial::write(const char* data, size_t n) {
    std::lock_guard<std::mutex> lock(m_writeMutex);
    if (!good()) {
        reportOnce(m_writeReported, "WriteFile error");
        return 0;
    }
    platform::SerialStatus status = platform::SerialStatus::Ok;
    const int64_t done = m_handle.write(data, n, status);
    if (status != platform::SerialStatus::Ok) {
        m_gone = true;
        reportOnce(m_writeReported, "WriteFile error");
    }
    return done;
}

int64_t Serial::readHeld(char* buf, size_t n, int waitMs) {
    if (!good()) {
        reportOnce(m_readReported, "ReadFile error");
        return 0;
    }
    platform::SerialStatus status = platform::SerialStatus::Ok;
    const int64_t got = m_handle.read(buf, n, waitMs, status);
    if (got > 0) ++m_deviceReads;
    if (status != platform::SerialStatus::Ok) {
        m_gone = true;
        reportOnce(m_readReported, "ReadFile error");
    }
    return got;
}

int64_t Serial::take(char* buf, size_t n, int waitMs) {
    if (heldCount() > 0) return static_cast<int64_t>(serveHeld(buf, n));
    // A port that waits for whole requests is asked for exactly what the caller wants.
    if (waitMs < 0 || n >= kReadBufferSize) return readHeld(buf, n, waitMs);
    const int64_t got = readHeld(m_held, kReadBufferSize, waitMs);
    if (got <= 0) return got;
    hold(m_held, static_cast<size_t>(got));
    return take(buf, n, waitMs);
}

int64_t Serial::read(char* buf, size_t n) { return take(buf, n, m_readWaitMs); }

int64_t Serial::read(char* buf, size_t n, int /*ms*/) { return read(buf, n); }

int64_t Serial::readline(char* buf, size_t n, char delim) {
    if (!good()) {
        reportOnce(m_readReported, "ReadFile error");
        return 0;
    }
    // Each byte waits at most the port's read timeout (a port set to wait for whole requests
    // is asked only for what it holds), so that a silent line ends the call.
    const int wait = m_readWaitMs > 0 ? m_readWaitMs.load() : 0;
    size_t count = 0;
    int64_t lastByteMs = m_clock.nowMs();
    while (count < n) {
        if (take(buf + count, 1, wait) == 1) {
            lastByteMs = m_clock.nowMs();
            if (buf[count++] == delim) break;
            continue;
        }
        if (!good() || m_clock.nowMs() - lastByteMs >= kLineSilenceMs) break;
        if (wait == 0) m_clock.sleepMs(1);
    }
    return static_cast<int64_t>(count);
}

void Serial::clear() {
    hold(m_held, 0);
    if (!good()) {
        reportOnce(m_readReported, "ReadFile error");
        return;
    }
    m_handle.dropInput();
}

bool Serial::eos() { return false; }

bool Serial::live() { return true; }

void Serial::flush() {}
