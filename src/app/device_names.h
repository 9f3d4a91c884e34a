// Device texts of the receiver, OSR output and VRX devices: their classification into serial,
// TCP, UDP and file forms, and the factories that open them with the application's port rules.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "io/stream.h"

// One device text split into its parts.
//   serial : name[:baud[:data bits[:parity[:stop bits[:flow]]]]]   (contains tty, com or COM)
//   network: tcp:host:port, udp:host:port, tcp:port, udp:port, host:port (with localhost or '.'),
//            or a bare port number
//   file   : file:name (parsed only; no file device is ever opened)
class StreamDeviceName {
  public:
    explicit StreamDeviceName(const char* text);

    // Writes the parts to standard output, framed by two lines of 19 '-'.
    void print() const;

    bool m_isFile = false;       // a file text
    bool m_isSerial = false;     // a serial port text
    bool m_hasParams = false;    // a serial text with a settings suffix after its first ':'
    bool m_isTcp = false;        // TCP device
    bool m_isUdp = false;        // UDP device
    bool m_isLocalhost = false;  // the text names localhost
    std::string m_name;          // serial port, host or file name; empty when the text gives none
    uint16_t m_port = 0;         // port number; 0 when the text gives none
    std::string m_fullName;      // the text to open: serial text, host:port or file name
    // False when the text gave a port number outside 0..65535 (m_port is then 0); m_portText
    // keeps the number as written for the refusal message.
    bool m_portInRange = true;
    std::string m_portText;

  private:
    void parsePort(const std::string& number, bool bare, const char* text);
    void parseProtocolForm(const std::string& s, const char* text);
    void parseFileForm(const std::string& s);
};

// How the factories make streams and where port numbers without a host go. Tests replace the
// makers; the defaults make the real serial, TCP and UDP streams.
struct DeviceSettings {
    // Host of the remote receiver ports (3001-3007 NovAtel, 4001 u-blox) when the text gives none.
    // Loopback by default: nothing leaves the machine unless the user names a host.
    std::string remoteReceiverHost = "127.0.0.1";
    // A UDP device given without a host (or with 0.0.0.0) is bound to its port so that it can
    // receive; false for an output device, which sends to 127.0.0.1 instead.
    bool udpInputBinds = true;
    // A serial port (when non-blocking, with a read timeout of 100 ms for its first open and every
    // later one, whether or not the first succeeded).
    std::function<std::unique_ptr<Stream>(const std::string& text, bool nonBlocking)> serial;
    std::function<std::unique_ptr<Stream>(const std::string& text, bool nonBlocking)> tcp;
    std::function<std::unique_ptr<Stream>(const std::string& text, bool nonBlocking, bool bind)> udp;
};

// Settings with the real stream makers and the default hosts.
DeviceSettings defaultDeviceSettings();

// Default serial settings appended to a port name given without them.
inline constexpr const char* kSerialDefaults = ":115200:8:n:1:off";

// Opens the receiver device (ublox false: NovAtel) or a separate OSR output device (ublox true)
// into device. deviceText receives the text the stream was opened with; isNetwork tells whether a
// TCP or UDP stream was made. True when the stream is good.
bool configureRecvStreamDevice(std::unique_ptr<Stream>& device, const char* text, bool nonBlocking,
                               std::string& deviceText, bool& isNetwork, bool ublox);
bool configureRecvStreamDevice(std::unique_ptr<Stream>& device, const char* text, bool nonBlocking,
                               std::string& deviceText, bool& isNetwork, bool ublox,
                               const DeviceSettings& settings);

// Opens the VRX device (port 7777 only) into device. True when the stream is good.
bool configureVRXStreamDevice(std::unique_ptr<Stream>& device, const char* text, bool nonBlocking);
bool configureVRXStreamDevice(std::unique_ptr<Stream>& device, const char* text, bool nonBlocking,
                              const DeviceSettings& settings);
