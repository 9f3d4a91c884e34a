// Foundation of the socket library: the reference-counted socket start-up, the calling thread's
// socket error and its text, and IPv4/IPv6 addresses with a port.
#pragma once

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace net {

// A socket descriptor and the value that means "no socket".
using SOCKET = int;
inline constexpr SOCKET INVALID_SOCKET = -1;

// Reference-counted start-up and release of the system's socket layer. POSIX sockets need no
// start-up, so the first start-up only records success; the count is kept all the same.
class WinSockInitializerBase {
  public:
    struct data {
        std::atomic<int> count{0};  // start-ups not yet released
        std::atomic<int> error{0};  // result of the first start-up, 0 on success
    };

    // Counts one start-up; true when this call was the first one and started the socket layer.
    static bool startup(data& d, uint8_t major, uint8_t minor);
    // Releases one start-up; true when this call was the last one and released the socket layer.
    static bool cleanup(data& d);
    // Throws the C string "Winsock Error" when the first start-up failed.
    static void throwOnError(data& d);
};

// A start-up object for one version of the socket layer; every object of every version shares
// one record per version.
template <int Major, int Minor>
class WinSockInitializer : public WinSockInitializerBase {
  public:
    WinSockInitializer() { startup(m_data, static_cast<uint8_t>(Major), static_cast<uint8_t>(Minor)); }
    ~WinSockInitializer() { cleanup(m_data); }
    WinSockInitializer(const WinSockInitializer&) = delete;
    WinSockInitializer& operator=(const WinSockInitializer&) = delete;

    static inline data m_data{};
};

// Every source that uses the library holds one start-up object; they share one count.
[[maybe_unused]] static WinSockInitializer<2, 0> s_winSockInitializer;

// The calling thread's last socket error code (errno).
int error();
// The system's text for a socket error code, or the code in decimal when the system has none.
// The text lives in a buffer of the calling thread that the next call overwrites.
const char* errorString(int code);

// The port of a "host:port" text: the standard integer conversion (leading blanks skipped, trailing
// characters ignored). Throws std::invalid_argument("stoi") when there is no number and
// std::out_of_range ("stoi", or "port" for numbers outside 0..65535); a port is never truncated.
uint16_t portFromText(const std::string& text);

// What every IP address holds: its text, whether it is valid and its version.
class IpAddr {
  public:
    enum class Version { None = 0, V4 = 1, V6 = 2 };

    virtual ~IpAddr() = default;
    std::string& text() { return m_text; }
    const std::string& text() const { return m_text; }
    bool valid() const { return m_valid; }
    Version version() const { return m_version; }

  protected:
    std::string m_text;                 // the address as text, empty when invalid
    bool m_valid = false;               // a usable address
    Version m_version = Version::None;  // V4 when valid
};

// An IPv4 address. Only dotted text and "localhost" are accepted; host names are not resolved.
class IpAddrV4 : public IpAddr {
  public:
    IpAddrV4() = default;
    explicit IpAddrV4(const std::string& text);
    IpAddrV4(uint8_t a, uint8_t b, uint8_t c, uint8_t d);

    // Converts dotted text into the address bytes; true on success (text and flags untouched).
    bool parse(const std::string& text);
    // The address as the socket layer takes it.
    in_addr inAddr() const;
    const std::array<uint8_t, 4>& bytes() const { return m_addr; }

  private:
    std::array<uint8_t, 4> m_addr{};  // address bytes in network order (a.b.c.d is a, b, c, d)
};

// An IPv6 address: a placeholder that nothing in the system fills.
class IpAddrV6 : public IpAddr {
  public:
    IpAddrV6() = default;

    // Converts IPv6 text into the address bytes; true on success (text and flags untouched).
    bool parse(const std::string& text);
    const std::array<uint8_t, 16>& bytes() const { return m_addr; }

  private:
    std::array<uint8_t, 16> m_addr{};  // address bytes in network order
};

// An address with a port.
class SocketAddr {
  public:
    virtual ~SocketAddr() = default;
    virtual std::string& ip() = 0;              // the address text
    virtual const std::string& ip() const = 0;  // the address text
    virtual IpAddr::Version version() const = 0;
    virtual std::string str() const = 0;  // address text, ':' and the port
    virtual IpAddr& ipAddr() = 0;
    uint16_t port() const { return m_port; }

  protected:
    SocketAddr() = default;
    explicit SocketAddr(uint16_t port) : m_port(port) {}
    SocketAddr(const SocketAddr&) = default;
    SocketAddr& operator=(const SocketAddr&) = default;

    uint16_t m_port = 0;  // port in host byte order
};

// An IPv4 address with a port.
class SocketAddrV4 : public SocketAddr {
  public:
    SocketAddrV4() = default;
    SocketAddrV4(const IpAddrV4& ip, uint16_t port) : SocketAddr(port), m_ip(ip) {}
    // "address:port" or "address" (port 0); the port as portFromText, whose exceptions pass.
    explicit SocketAddrV4(const std::string& text);

    std::string& ip() override { return m_ip.text(); }
    const std::string& ip() const override { return m_ip.text(); }
    IpAddr::Version version() const override { return m_ip.version(); }
    std::string str() const override;
    IpAddr& ipAddr() override { return m_ip; }
    const IpAddrV4& ipV4() const { return m_ip; }

    // The socket layer's record of this address (the parsed address, port in network order).
    sockaddr_in to() const;
    static SocketAddrV4 from(const sockaddr_in& rec);

  private:
    IpAddrV4 m_ip;
};

// An IPv6 address with a port: a placeholder that keeps the port only.
class SocketAddrV6 : public SocketAddr {
  public:
    SocketAddrV6() = default;
    explicit SocketAddrV6(uint16_t port) : SocketAddr(port) {}

    std::string& ip() override { return m_ip.text(); }
    const std::string& ip() const override { return m_ip.text(); }
    IpAddr::Version version() const override { return m_ip.version(); }
    std::string str() const override;
    IpAddr& ipAddr() override { return m_ip; }

    sockaddr_in6 to() const;
    static SocketAddrV6 from(const sockaddr_in6& rec);

  private:
    IpAddrV6 m_ip;
};

}  // namespace net
