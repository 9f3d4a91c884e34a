// The real stream makers of the device factories: serial ports, TCP clients and UDP sockets.
#include "app/device_names.h"
#include "io/serial.h"
#include "io/tcp_stream.h"
#include "io/udp_stream.h"

DeviceSettings defaultDeviceSettings() {
    DeviceSettings s;
    s.serial = [](const std::string& text, bool nonBlocking) -> std::unique_ptr<Stream> {
        auto port = std::make_unique<Serial>(text, nonBlocking);
        if (port->good() && nonBlocking) port->timeout(100);
        return port;
    };
    s.tcp = [](const std::string& text, bool nonBlocking) -> std::unique_ptr<Stream> {
        return std::make_unique<TcpStream>(text, nonBlocking);
    };
    s.udp = [](const std::string& text, bool nonBlocking, bool bind) -> std::unique_ptr<Stream> {
        return std::make_unique<UdpStream>(text, nonBlocking, bind);
    };
    return s;
}
