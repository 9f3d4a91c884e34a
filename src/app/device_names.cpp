// Device texts of the receiver, OSR output and VRX devices, and the factories that open them.
#include "app/device_names.h"

#include <iostream>
#include <sstream>
#include <stdexcept>

#include "io/serial.h"

namespace {

// The match is case-sensitive and hits anywhere in the text, which is why the callers test lower
// and upper case spellings separately.
bool contains(const std::string& s, const char* what) { return s.find(what) != std::string::npos; }

// Searching backwards from position 0 can match only at the very start, so the rest of the text is
// not scanned.
bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// A single '.' is enough to count as a host, so dotted addresses and domain names pass, and so
// would a file name with an extension.
bool hasHost(const std::string& s) {
    return contains(s, "localhost") || contains(s, "LOCALHOST") || contains(s, ".");
}

// host:port written without a protocol word: no '/', a host (localhost or a '.'), and a last ':'
// followed by digits only. Such a text is a network address even when the host name holds "com".
bool isHostPort(const std::string& s) {
    if (contains(s, "/") || !hasHost(s)) return false;
    // The last ':' is taken, so whatever stands before it, further colons included, becomes the
    // host part.
    const size_t colon = s.rfind(':');
    // A text that ends in ':' has no port and is left to the later rules of the constructor.
    if (colon == std::string::npos || colon + 1 == s.size()) return false;
    // Digits only: a sign or a serial suffix such as ":n" fails here, so the text is judged by the
    // rules that follow.
    for (size_t i = colon + 1; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// The newline is joined to the text first, so the line goes to the stream in one insertion.
void writeLine(std::ostream& os, const std::string& text) { os << (text + "\n") << std::flush; }

}  // namespace

// The rules run from the most explicit to the loosest and the first match returns, so their order
// decides ambiguous texts. A null text keeps the member defaults; serialText turns that case into
// the default port.
StreamDeviceName::StreamDeviceName(const char* text) {
    if (text == nullptr) return;
    const std::string s(text);
    // These four flags are plain substring hits and only provisional. In "tcp:profile.net:3001"
    // the word "file" is found too, so the branches below correct the flags once the form is
    // known.
    m_isFile = contains(s, "file") || contains(s, "FILE");
    m_isLocalhost = contains(s, "localhost") || contains(s, "LOCALHOST");
    m_isTcp = contains(s, "tcp") || contains(s, "TCP");
    m_isUdp = contains(s, "udp") || contains(s, "UDP");

    // An explicit protocol or file prefix decides before any substring rule.
    const bool tcpPrefix = startsWith(s, "tcp:") || startsWith(s, "TCP:");
    const bool udpPrefix = startsWith(s, "udp:") || startsWith(s, "UDP:");
    if (tcpPrefix || udpPrefix) {
        m_isFile = false;
        m_isTcp = tcpPrefix;
        m_isUdp = udpPrefix;
        parseProtocolForm(s, text);
        return;
    }
    if (startsWith(s, "file:") || startsWith(s, "FILE:")) {
        // A file name may itself hold a protocol word, as in "file:tcp.log"; a flag left set would
        // make the factories treat it as a network device.
        m_isTcp = m_isUdp = false;
        parseFileForm(s);
        return;
    }
    // This has to come before the serial rule: "telecom.net:3001" contains "com" but becomes host
    // "telecom.net", port 3001, over TCP.
    if (isHostPort(s)) {
        m_isFile = false;
        m_isTcp = true;
        m_isUdp = false;
        const size_t colon = s.rfind(':');
        m_name = s.substr(0, colon);
        parsePort(s.substr(colon + 1), false, text);
        m_fullName = s;
        return;
    }
    if (contains(s, "tty") || contains(s, "com") || contains(s, "COM") || startsWith(s, "/dev/")) {
        m_isSerial = true;
        if (m_isFile) {
            parseFileForm(s);
            return;
        }
        // The whole text is kept because serialText hands it on unchanged when it carries
        // settings: "ttyUSB0:9600" gives the name "ttyUSB0" and the full name "ttyUSB0:9600".
        m_fullName = s;
        const size_t colon = s.find(':');
        if (colon != std::string::npos) {
            m_hasParams = true;
            m_name = s.substr(0, colon);
        } else {
            m_name = s;
        }
        return;
    }
    if (m_isFile) {
        parseFileForm(s);
        return;
    }
    // Reached when the protocol word is not a "tcp:" or "udp:" prefix; parseProtocolForm then
    // drops everything up to the first ':'.
    if (m_isTcp || m_isUdp) {
        parseProtocolForm(s, text);
        return;
    }
    // No protocol word: host[:port] over TCP, or a bare port number.
    m_port = 0;
    m_isTcp = true;
    // A host without a port leaves m_port at 0, which the receiver factory refuses and the VRX
    // factory replaces by 7777.
    if (hasHost(s)) {
        const size_t colon = s.find(':');
        if (colon != std::string::npos) {
            m_name = s.substr(0, colon);
            parsePort(s.substr(colon + 1), false, text);
        } else {
            m_name = s;
        }
    } else {
        // For "3001" only the port is set; the empty name tells the factories to supply the host.
        parsePort(s, true, text);
    }
    m_fullName = s;
}

void StreamDeviceName::parseProtocolForm(const std::string& s, const char* text) {
    m_port = 0;
    const size_t first = s.find(':');
    if (first == std::string::npos) {
        writeLine(std::cerr, "StreamDeviceName::wrong IP format. use 'proto:IP:port'");
        return;
    }
    const std::string rest = s.substr(first + 1);
    const size_t second = rest.find(':');
    // A second ':' marks a host even without a dot, so "tcp:rover:3001" gives the name "rover".
    if (hasHost(s) || second != std::string::npos) {
        // proto:host[:port]
        if (second != std::string::npos) {
            m_name = rest.substr(0, second);
            m_fullName = rest;
            parsePort(rest.substr(second + 1), false, text);
        } else {
            m_name = rest;
            m_fullName = rest;
        }
    } else {
        // proto:port
        m_fullName = rest;
        parsePort(rest, false, text);
    }
}

void StreamDeviceName::parseFileForm(const std::string& s) {
    // Only the first ':' separates, so later ones stay in the file name: "file:a:b" names "a:b".
    const size_t colon = s.find(':');
    if (colon == std::string::npos) {
        writeLine(std::cerr, "StreamDeviceName::wrong FILE format. use 'file:filename'");
        // The word "file" without a ':' names no file, so the flag is withdrawn and both names
        // stay empty.
        m_isFile = false;
        return;
    }
    m_isFile = true;
    m_name = s.substr(colon + 1);
    m_fullName = m_name;
}

void StreamDeviceName::parsePort(const std::string& number, bool bare, const char* text) {
    m_port = 0;
    try {
        const int value = std::stoi(number);
        // The range is checked on the int before the cast; otherwise 65537 would wrap to port 1.
        // The text is kept because m_port stays 0 and can no longer tell what was written.
        if (value < 0 || value > 65535) {
            m_portInRange = false;
            m_portText = number;
            return;
        }
        m_port = static_cast<uint16_t>(value);
    } catch (const std::exception& e) {
        // std::stoi throws for a text without a leading number or one too large for int. The port
        // stays 0, and the message quotes the whole device text.
        std::ostringstream os;
        os << (bare ? "StreamDeviceName:: error in parsing port number:"
                    : "StreamDeviceName:: error in parsing port number: ")
           << e.what() << "\n"
           << "    device: " << text << "\n";
        std::cerr << os.str() << std::flush;
    }
}

void StreamDeviceName::print() const {
    const std::string dashes(19, '-');
    std::ostringstream os;
    os << dashes << "\n";
    os << "type      : " << (m_isFile ? "file" : m_isSerial ? "serial" : "network") << "\n";
    os << "name      : " << m_name << "\n";
    os << "full name : " << m_fullName << "\n";
    if (m_isTcp || m_isUdp) {
        os << "proto     : " << (m_isTcp ? "tcp" : "udp") << "\n";
        os << "port      : " << m_port << "\n";
    }
    os << dashes << "\n";
    std::cout << os.str() << std::flush;
}

namespace {

// The serial text of a device (the default port without a text, the settings suffix added when the
// text has none); false for a network device.
bool serialText(const StreamDeviceName& dev, const char* text, const char* defaultPort, std::string& serial) {
    // Without a text the port comes from the caller, for example "ttyUSB4:115200:8:n:1:off".
    if (text == nullptr) {
        serial = std::string(defaultPort) + kSerialDefaults;
        return true;
    }
    if (dev.m_isTcp || dev.m_isUdp) return false;
    // Settings are taken as written or added whole: a text with only a baud rate is not filled up
    // from the defaults here.
    serial = dev.m_hasParams ? dev.m_fullName : dev.m_name + kSerialDefaults;
    return true;
}

// Opens the serial port into device; the message on standard output when it is not good. Settings
// that do not parse are refused in one line on standard error before any port is made; a port that
// opened but did not take its line settings has said which one, and is not called missing.
bool openSerial(std::unique_ptr<Stream>& device, const std::string& serial, bool nonBlocking,
                const DeviceSettings& settings, const char* notFound) {
    std::string path;
    std::string why;
    platform::SerialLine line;
    // The parsed path and line are used only for this check; the maker below gets the text itself.
    if (!parseSerialDevice(serial, path, line, why)) {
        writeLine(std::cerr, "Not valid serial settings: " + serial + " (" + why + ")");
        return false;
    }
    // The device stays with the caller even when this returns false, and main relies on that to
    // keep a port that is not there yet and have it opened later.
    device = settings.serial(serial, nonBlocking);
    if (device && device->good()) return true;
    // The cast gives null for a missing device or one that is not a Serial, such as a replaced
    // maker's stream; both get the not-found message.
    const auto* port = dynamic_cast<const Serial*>(device.get());
    if (port == nullptr || port->failure() != Serial::Failure::lineSettings) writeLine(std::cout, notFound);
    return false;
}

bool refusePortOutOfRange(const StreamDeviceName& dev) {
    // Tested apart from m_port, which is 0 here and would put the wrong number in the message.
    if (dev.m_portInRange) return false;
    writeLine(std::cerr, "Not valid port number: " + dev.m_portText);
    return true;
}

}  // namespace

bool configureRecvStreamDevice(std::unique_ptr<Stream>& device, const char* text, bool nonBlocking,
                               std::string& deviceText, bool& isNetwork, bool ublox) {
    return configureRecvStreamDevice(device, text, nonBlocking, deviceText, isNetwork, ublox,
                                     defaultDeviceSettings());
}

bool configureRecvStreamDevice(std::unique_ptr<Stream>& device, const char* text, bool nonBlocking,
                               std::string& deviceText, bool& isNetwork, bool ublox,
                               const DeviceSettings& settings) {
    const StreamDeviceName dev(text);
    // Cleared first, so that serial devices and refused texts report false.
    isNetwork = false;
    if (serialText(dev, text, ublox ? "ttyACM0" : "ttyUSB4", deviceText)) {
        if (!openSerial(device, deviceText, nonBlocking, settings,
                        "GNSS Receiver Serial not found; Maybe another process's using the port"))
            return false;
    } else {
        if (refusePortOutOfRange(dev)) return false;
        const int port = dev.m_port;
        // The port alone selects the default host: remote ports go to remoteReceiverHost, local
        // ones to 127.0.0.1. Each port also belongs to one receiver kind, which the checks below
        // enforce; a new port needs an entry in both places.
        const bool remote = (port >= 3001 && port <= 3007) || port == 4001;
        const bool local = port == 5555 || port == 6001 || port == 9999 || port == 10010 || port == 14006;
        if ((port == 4001 || port == 9999) && !ublox) {
            writeLine(std::cerr, "port number " + std::to_string(port) + " but don't specify the U-blox");
            return false;
        }
        if ((port == 5555 || port == 6001 || port == 10010 || port == 14006) && !ublox) {
            writeLine(std::cerr, "port number " + std::to_string(port) + " but don't specify the U-blox");
            return false;
        }
        if (port >= 3001 && port <= 3007 && ublox) {
            writeLine(std::cerr, "port number in 3001-3007 for Novatel but the U-blox set");
            return false;
        }
        // A network text without a port arrives here as 0 and is refused, since this factory has
        // no default port.
        if (!remote && !local) {
            writeLine(std::cerr, "Not valid port number: " + std::to_string(port));
            return false;
        }
        if (remote) {
            deviceText = !dev.m_name.empty() ? dev.m_fullName
                                             : settings.remoteReceiverHost + ":" + std::to_string(port);
            device = settings.tcp(deviceText, nonBlocking);
        } else {
            deviceText = !dev.m_name.empty() ? dev.m_fullName : "127.0.0.1:" + std::to_string(port);
            if (dev.m_isUdp) {
                // An input without a host listens on every local address; with a host the socket
                // sends to it and hears its replies.
                if (settings.udpInputBinds && (dev.m_name.empty() || dev.m_name == "0.0.0.0")) {
                    deviceText = "0.0.0.0:" + std::to_string(port);
                    device = settings.udp(deviceText, nonBlocking, true);
                } else {
                    device = settings.udp(deviceText, nonBlocking, false);
                }
            } else {
                device = settings.tcp(deviceText, nonBlocking);
            }
        }
        // Set before the stream is tested, so it is true also for a network device that was made
        // but is not connected.
        isNetwork = true;
    }
    // Serial failures have already returned with their own message. The device is not released
    // here, so a caller can keep it and let it connect later.
    if (!device || !device->good()) {
        writeLine(std::cout, "GNSS Stream device not found");
        return false;
    }
    return true;
}

bool configureVRXStreamDevice(std::unique_ptr<Stream>& device, const char* text, bool nonBlocking) {
    return configureVRXStreamDevice(device, text, nonBlocking, defaultDeviceSettings());
}

bool configureVRXStreamDevice(std::unique_ptr<Stream>& device, const char* text, bool nonBlocking,
                              const DeviceSettings& settings) {
    const StreamDeviceName dev(text);
    std::string deviceText;
    if (serialText(dev, text, "ttymxc2", deviceText)) {
        if (!openSerial(device, deviceText, nonBlocking, settings,
                        "VRX not found; Maybe another process's using the port"))
            return false;
    } else {
        // Port 0 means none was given and is accepted. The range flag must be tested as well,
        // because an out-of-range number also leaves 0 and would pass as "no port".
        if (!dev.m_portInRange || (dev.m_port != 0 && dev.m_port != 7777)) {
            writeLine(std::cerr,
                      "configureVRXStreamDevice:: port number must be 7777 for TRIVE SSR messages");
            return false;
        }
        // The full name already ends in the port; otherwise 7777 is added to the host, so
        // "tcp:localhost" opens "localhost:7777".
        if (dev.m_port == 7777)
            deviceText = !dev.m_name.empty() ? dev.m_fullName : "127.0.0.1:7777";
        else
            deviceText = !dev.m_name.empty() ? dev.m_name + ":7777" : "127.0.0.1:7777";
        if (dev.m_isUdp) {
            if (settings.udpInputBinds && (dev.m_name.empty() || dev.m_name == "0.0.0.0")) {
                deviceText = "0.0.0.0:7777";
                device = settings.udp(deviceText, nonBlocking, true);
            } else {
                device = settings.udp(deviceText, nonBlocking, false);
            }
        } else {
            device = settings.tcp(deviceText, nonBlocking);
        }
    }
    // On false the device may still be set: main then asks whether it is live and leaves the
    // opening to its reader.
    if (!device || !device->good()) {
        writeLine(std::cout, "VRX device not found");
        return false;
    }
    return true;
}
