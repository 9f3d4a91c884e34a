// Socket classes of the socket library: a TCP connection, a TCP listener and a UDP socket, each
// owning its socket, movable and not copyable.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <string>

#include "io/net_socket_addr.h"

namespace net {

// Which direction shutdown() ends.
enum class Shutdown { Receive = 0, Send = 1, Both = 2 };

// A TCP connection. Constructors from an address open a socket and connect in blocking mode; for a
// connect bounded in time call nonblocking(true) and then connect().
class TcpStream {
  public:
    // A connect in non-blocking mode waits at most this long.
    static constexpr int kConnectLimitMs = 1000;

    TcpStream() = default;
    TcpStream(SOCKET s, const sockaddr* peer);  // takes over a connected socket
    TcpStream(const std::string& host, uint16_t port);
    explicit TcpStream(const std::string& hostport);
    explicit TcpStream(const SocketAddr& a);
    TcpStream(TcpStream&& other) noexcept;
    TcpStream& operator=(TcpStream&& other) noexcept;
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;
    ~TcpStream();

    static TcpStream connect(const std::string& host, uint16_t port);
    static TcpStream connect(const std::string& hostport);
    static TcpStream connect(const SocketAddr& a);

    // Store the address and make a socket for it; false without a socket (and for IPv6).
    bool open(const std::string& host, uint16_t port);
    bool open(const std::string& hostport);
    bool open(const SocketAddr& a);
    bool connect();

    int64_t write(const uint8_t* data, size_t n);  // bytes sent, 0 on error
    int64_t read(uint8_t* buf, size_t n) const;    // bytes received, 0 on error or closed connection
    int64_t peak(uint8_t* buf, size_t n) const;    // as read, the bytes stay queued
    std::string pear() const;                      // the peer's "address:port"
    bool shutdown(Shutdown how);
    int64_t available() const;
    bool nodelay(bool on);
    bool nonblocking(bool on);
    void close();

    SOCKET socket() const { return m_socket; }
    bool isConnected() const { return m_connected; }
    bool isNonblocking() const { return m_nonblocking; }
    const SocketAddr* sockAddr() const { return m_sockAddr.get(); }

  private:
    bool init();

    std::unique_ptr<SocketAddr> m_sockAddr;     // address it was opened with; null when accepted
    SOCKET m_socket = INVALID_SOCKET;           // the connection
    std::unique_ptr<sockaddr_in> m_targetAddr;  // the peer
    bool m_nonblocking = false;                 // non-blocking socket, bounded connect
    bool m_connected = false;                   // result of the last connect
};

// A TCP listener, bound and listening after construction when isBound().
class TcpListener {
  public:
    TcpListener() = default;
    TcpListener(const std::string& host, uint16_t port);
    explicit TcpListener(const std::string& hostport);
    explicit TcpListener(const SocketAddr& a);
    TcpListener(TcpListener&& other) noexcept;
    TcpListener& operator=(TcpListener&& other) noexcept;
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;
    ~TcpListener();

    static TcpListener bind(const std::string& hostport);

    bool bind();
    TcpStream accept();  // a stream without socket when no connection could be taken
    bool nonblocking(bool on);
    void close();

    SOCKET socket() const { return m_socket; }
    bool isBound() const { return m_bound; }
    const sockaddr_in* addr() const { return m_addr.get(); }

  private:
    bool init();

    std::unique_ptr<SocketAddr> m_sockAddr;  // the address it listens on
    SOCKET m_socket = INVALID_SOCKET;
    std::unique_ptr<sockaddr_in> m_addr;  // the local address, read back after bind
    bool m_nonblocking = false;
    bool m_bound = false;  // bound and listening
};

// A UDP socket: bound to a local address, or with a send target.
class UdpSocket {
  public:
    UdpSocket() = default;
    UdpSocket(const std::string& host, uint16_t port, bool bind);
    UdpSocket(const std::string& hostport, bool bind);
    UdpSocket(const SocketAddr& a, bool bind);
    UdpSocket(UdpSocket&& other) noexcept;
    UdpSocket& operator=(UdpSocket&& other) noexcept;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;
    ~UdpSocket();

    static UdpSocket bind(const std::string& hostport);     // a bound socket
    static UdpSocket contact(const std::string& hostport);  // a socket with that send target

    bool bind();
    // To the broadcast or multicast group when set, else the last sender or the target, else the
    // configured address. Counts sent, 0 on error.
    int64_t sendto(const uint8_t* data, size_t n);
    int64_t sendto(const uint8_t* data, size_t n, const std::string& hostport);
    int64_t sendto(const uint8_t* data, size_t n, const sockaddr_in* to);
    // One datagram; its sender becomes the send target. 0 on error and for a datagram longer than n,
    // which is dropped rather than delivered cut.
    int64_t recvfrom(uint8_t* buf, size_t n);
    int64_t peek(uint8_t* buf, size_t n);  // as recvfrom; the datagram stays queued
    int64_t available() const;
    bool broadcast(uint16_t port);
    bool multicast(const std::string& group, const std::string& iface, int ttl);
    bool nonblocking(bool on);
    void close();

    SOCKET socket() const { return m_socket; }
    bool isBound() const { return m_bound; }
    const sockaddr_in* addr() const { return m_addr.get(); }
    const sockaddr_in* peer() const { return m_peer.get(); }
    const sockaddr_in* groupAddr() const { return m_groupAddr.get(); }

  private:
    bool init();
    void setUp(bool bind);
    int64_t receive(uint8_t* buf, size_t n, int flags);

    std::unique_ptr<SocketAddr> m_sockAddr;  // the configured address
    SOCKET m_socket = INVALID_SOCKET;
    std::unique_ptr<sockaddr_in> m_addr;       // configured address, read back after bind
    std::unique_ptr<sockaddr_in> m_peer;       // send target, then the last sender
    std::unique_ptr<sockaddr_in> m_groupAddr;  // broadcast or multicast destination
    bool m_nonblocking = false;
    bool m_bound = false;      // bound, or a send target set
    bool m_broadcast = false;  // plain sendto goes to the broadcast address
    bool m_multicast = false;  // plain sendto goes to the multicast group
};

}  // namespace net
