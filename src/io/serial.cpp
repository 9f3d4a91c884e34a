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
#include <vector>

namespace {

constexpr int kBaudRates[] = {9600, 14400, 19200, 38400, 57600, 115200, 128000, 256000};
constexpr int kDefaultBaudRate = 115200;

void errorLine(const std::string& text) { std::cerr << (text + "\n") << std::flush; }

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

// The setting the line refused, in words.
std::string refusedSetting(platform::SerialRefusal r, const platform::SerialLine& line) {
    switch (r) {
        case platform::SerialRefusal::dataBits:
            return std::to_string(line.databits) + " data bits (5 to 8 only)";
        case platform::SerialRefusal::stopBits:
            return "one and a half stop bits (with 5 data bits only)";
        case platform::SerialRefusal::rate:
            return "rate " + std::to_string(line.baudrate) + " not taken";
        case platform::SerialRefusal::settings:
            return "line settings " + std::to_string(line.baudrate) + ":" + std::to_string(line.databits) +
                   ":" + "noe"[line.parity < 0 || line.parity > 2 ? 0 : line.parity] + ":" +
                   std::to_string(line.stopbits) + ":" + (line.rtscts ? "rts" : "off") + " not taken";
        case platform::SerialRefusal::none:
            break;
    }
    return "line settings not taken";
}

// Opens and configures the port; false (with the port closed) on failure, said unless reported is
// already set (then set). failure says what failed.
bool serial_open(platform::SerialPort& port, const char* path, int baud, int databits, int stopbits,
                 int parity, bool flowControl, bool& reported, Serial::Failure& failure) {
    const auto say = [&reported](const std::string& text) {
        if (!reported) errorLine(text);
        reported = true;
    };
    failure = Serial::Failure::none;
    if (!port.open(path)) {
        say(std::string("CreateFile error: ") + path);
        failure = Serial::Failure::open;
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
    platform::SerialRefusal refusal = platform::SerialRefusal::none;
    switch (port.configure(line, &refusal)) {
        case platform::SerialConfigure::Ok:
            return true;
        case platform::SerialConfigure::NoState:
            say(std::string("GetCommState error: ") + path + ": no line settings (not a serial port)");
            failure = Serial::Failure::lineSettings;
            port.close();
            return false;
        case platform::SerialConfigure::Refused:
            say(std::string("SetCommState error: ") + path + ": " + refusedSetting(refusal, line));
            failure = Serial::Failure::lineSettings;
            port.close();
            return false;
    }
    port.close();
    return false;
}

}  // namespace

bool parseSerialDevice(const std::string& device, std::string& path, platform::SerialLine& line,
                       std::string& why) {
    line = platform::SerialLine{};
    const size_t end = portEnd(device);
    if (end == std::string::npos) {
        path = devicePath(device);
        return true;
    }
    path = devicePath(device.substr(0, end));
    std::vector<std::string> fields;
    size_t from = end + 1;
    for (;;) {
        const size_t colon = device.find(':', from);
        fields.push_back(device.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
        if (colon == std::string::npos) break;
        from = colon + 1;
    }
    if (fields.size() > 5) {
        why = "more than five settings after the port";
        return false;
    }
    // A whole decimal number of at most 9 digits.
    const auto number = [&why](const std::string& text, const char* what, int& value) {
        bool digits = !text.empty();
        for (char c : text) digits = digits && c >= '0' && c <= '9';
        if (!digits || text.size() > 9) {
            why = std::string(what) + " \"" + text + "\" " +
                  (digits ? "is out of range" : "is not a whole number");
            return false;
        }
        value = std::atoi(text.c_str());
        return true;
    };
    for (size_t k = 0; k < fields.size(); ++k) {
        const std::string& f = fields[k];
        if (k == 0 && !number(f, "baud rate", line.baudrate)) return false;
        if (k == 1 && !number(f, "data bits", line.databits)) return false;
        if (k == 2) {
            const char c =
                f.size() == 1 ? static_cast<char>(std::tolower(static_cast<unsigned char>(f[0]))) : '?';
            if (c != 'n' && c != 'o' && c != 'e') {
                why = "parity \"" + f + "\" is none of n, o, e";
                return false;
            }
            line.parity = c == 'o' ? 1 : c == 'e' ? 2 : 0;
        }
        if (k == 3 && !number(f, "stop bits", line.stopbits)) return false;
        if (k == 4) {
            if (f != "rts" && f != "off") {
                why = "flow control \"" + f + "\" is neither rts nor off";
                return false;
            }
            line.rtscts = f == "rts";
        }
    }
    return true;
}

Serial::Serial(const std::string& device, bool nonblocking, platform::Clock& clock)
    : m_nonblocking(nonblocking), m_clock(clock) {
    construct(device);
}

Serial::Serial(const std::string& device, bool nonblocking, int timeoutMs, platform::Clock& clock)
    : m_nonblocking(nonblocking), m_timeoutMs(timeoutMs > 0 ? timeoutMs : -1), m_clock(clock) {
    // Set before the first open, which takes it as every later one does.
    construct(device);
}

void Serial::construct(const std::string& device) {
    platform::SerialLine line;
    std::string why;
    m_settingsParse = parseSerialDevice(device, m_portName, line, why);
    if (!m_settingsParse) {
        // Settings that do not parse are no port to open: said once, never tried.
        errorLine("Not valid serial settings: " + device + " (" + why + ")");
        m_failure = Failure::settings;
        return;
    }
    m_baudrate = line.baudrate;
    m_databits = line.databits;
    m_stopbits = line.stopbits;
    m_parity = line.parity;
    m_rtscts = line.rtscts;
    open();
}

Serial::~Serial() { close(); }

bool Serial::open() {
    // A writer on another thread never sees the handle change under it: the old one is closed and
    // the new one opened (a non-blocking open, quick) under the writers' lock.
    std::lock_guard<std::mutex> lock(m_writeMutex);
    m_handle.close();
    hold(m_held, 0);
    m_gone = false;
    // The read timeout set through timeout() holds for every open, not only the first.
    m_readWaitMs = m_timeoutMs != kNoTimeout ? m_timeoutMs.load() : m_nonblocking ? 0 : -1;
    // A port that stays away is said once per outage: the failed tries of a reader that re-opens it
    // add no line, and its read and write failures are said again only after an open succeeded.
    if (!m_settingsParse) return false;
    if (serial_open(m_handle, m_portName.c_str(), m_baudrate, m_databits, m_stopbits, m_parity, m_rtscts,
                    m_openReported, m_failure)) {
        m_openReported = false;
        m_readReported = false;
        m_writeReported = false;
    }
    return good();
}

void Serial::close() {
    // A writer on another thread never writes to a port closed under it.
    std::lock_guard<std::mutex> lock(m_writeMutex);
    m_handle.close();
}

bool Serial::good() { return m_handle.isOpen() && !m_gone; }

bool Serial::timeout(int ms) {
    if (!good()) {
        errorLine("SetCommTimeouts");
        return false;
    }
    m_readWaitMs = ms > 0 ? ms : -1;
    m_timeoutMs = ms > 0 ? ms : -1;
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
