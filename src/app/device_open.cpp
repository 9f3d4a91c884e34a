// The real stream makers of the device factories: serial ports, TCP clients and UDP sockets.
#include "app/device_names.h"
#include "io/serial.h"
#include "io/tcp_stream.h"
#include "io/udp_stream.h"

namespace {

// ms a read of a non-blocking serial port waits for its first byte.
constexpr int kSerialReadTimeoutMs = 100;

}  // namespace

DeviceSettings defaultDeviceSettings() {
    DeviceSettings s;
    s.serial = [](const std::string& text, bool nonBlocking) -> std::unique_ptr<Stream> {
        // The read timeout goes with the port from the start, not only when this first open
        // succeeds: a port absent now, that its reader opens once it appears, waits as long.
        if (nonBlocking) return std::make_unique<Serial>(text, true, kSerialReadTimeoutMs);
        return std::make_unique<Serial>(text, false);
    };
    s.tcp = [](const std::string& text, bool nonBlocking) -> std::unique_ptr<Stream> {
        return std::make_unique<TcpStream>(text, nonBlocking);
    };
    s.udp = [](const std::string& text, bool nonBlocking, bool bind) -> std::unique_ptr<Stream> {
        return std::make_unique<UdpStream>(text, nonBlocking, bind);
    };
    return s;
}
