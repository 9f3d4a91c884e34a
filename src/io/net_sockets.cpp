// The socket library's TCP connection, TCP listener and UDP socket over POSIX sockets.
#include "io/net_sockets.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <iostream>
#include <utility>

#include "gnss/text_utils.h"
#include "io/net_utils.h"
#include "numeric/assertion.h"

namespace net {

namespace {

// The address object of a "host:port" text: an IPv6 placeholder when the text holds '[', else an
// IPv4 address. A port text that is no port gives an error line and no address object.
std::unique_ptr<SocketAddr> addressOf(const char* who, const std::string& hostport) {
    // portFromText throws on a bad port. Catching it here turns the failure into a null pointer,
    // which makeSocket answers with false, so the callers need no handler of their own.
    try {
        if (hostport.find('[') != std::string::npos) {
            // In "[::1]:5000" the "]:" is found at 4, so the port text starts at 6. Without "]:"
            // the port is 0.
            const size_t close = hostport.find("]:");
            const uint16_t port = close == std::string::npos ? 0 : portFromText(hostport.substr(close + 2));
            return std::make_unique<SocketAddrV6>(port);
        }
        return std::make_unique<SocketAddrV4>(hostport);
    } catch (const std::exception& e) {
        logError(format("%s: error in parsing port number: %s (%s)", who, e.what(), hostport.c_str()));
        return nullptr;
    }
}

std::unique_ptr<SocketAddr> addressOf(const std::string& host, uint16_t port) {
    // The port comes as a number here, so no port text is parsed and nothing needs catching.
    if (host.find('[') != std::string::npos) return std::make_unique<SocketAddrV6>(port);
    return std::make_unique<SocketAddrV4>(IpAddrV4(host), port);
}

// A copy of an address object: IPv4 copied, IPv6 as a placeholder with its port.
std::unique_ptr<SocketAddr> addressOf(const SocketAddr& a) {
    // An IPv4 address has a version only after its text was accepted or when it was built from
    // four bytes; a default or rejected one has None.
    GNSS_ASSERT(a.version() > IpAddr::Version::None, "sock.version()>IpAddr::Version::None");
    if (a.version() == IpAddr::Version::V4)
        return std::make_unique<SocketAddrV4>(static_cast<const SocketAddrV4&>(a));
    return std::make_unique<SocketAddrV6>(a.port());
}

// Makes a fresh IPv4 socket of the type for the address object into sock, filling rec.
bool makeSocket(int type, const std::unique_ptr<SocketAddr>& addr, SOCKET& sock,
                std::unique_ptr<sockaddr_in>& rec) {
    // An object may be opened more than once. The earlier descriptor is closed first, or it would
    // leak when sock is overwritten.
    if (sock != INVALID_SOCKET) {
        ::close(sock);
        // Reset before the early return below; otherwise the object would keep a closed number
        // that the system may hand out again for something else.
        sock = INVALID_SOCKET;
    }
    if (dynamic_cast<const SocketAddrV4*>(addr.get()) == nullptr)
        return false;  // none, or an IPv6 placeholder
    // The record must exist before opensocket gets its pointer; one left from an earlier open is
    // used again.
    if (!rec) rec = std::make_unique<sockaddr_in>();
    sock = utils::opensocket(AF_INET, type, addr->ip().c_str(), addr->port(), rec.get(), true);
    return sock != INVALID_SOCKET;
}

std::string dotted(const in_addr& a) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

int64_t recvRetry(SOCKET s, uint8_t* buf, size_t n, int flags) {
    ssize_t r;
    // A signal can interrupt the call before data arrives; that is no failure, so it is repeated.
    // errno is looked at only when r is negative, because a successful call does not reset it.
    // Other errors go back as -1 with errno intact.
    do {
        r = ::recv(s, buf, n, flags);
    } while (r < 0 && errno == EINTR);
    return r;
}

// The descriptor is taken by reference so that the owner's member is reset too. A second call then
// does nothing, which lets a destructor run after an explicit close().
void closeSocket(SOCKET& s) {
    if (s != INVALID_SOCKET) {
        ::close(s);
        s = INVALID_SOCKET;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TcpStream

TcpStream::TcpStream(SOCKET s, const sockaddr* peer) : m_socket(s), m_connected(s != INVALID_SOCKET) {
    // accept() passes a peer record even when it got no connection, so the presence of a record
    // says nothing about success; m_connected follows the descriptor alone. The record is copied
    // because the caller's is a local variable.
    if (peer != nullptr) {
        m_targetAddr = std::make_unique<sockaddr_in>();
        std::memcpy(m_targetAddr.get(), peer, sizeof(sockaddr_in));
    }
}

TcpStream::TcpStream(const std::string& host, uint16_t port) {
    // connect() needs the socket and the target record that open() prepares, so it runs only when
    // open() succeeded.
    if (open(host, port)) connect();
}

TcpStream::TcpStream(const std::string& hostport) {
    if (open(hostport)) connect();
}

TcpStream::TcpStream(const SocketAddr& a) {
    if (open(a)) connect();
}

// The source is left with INVALID_SOCKET, so its destructor closes nothing. Were the descriptor
// merely copied, both objects would close the same number.
TcpStream::TcpStream(TcpStream&& other) noexcept
    : m_sockAddr(std::move(other.m_sockAddr)),
      m_socket(std::exchange(other.m_socket, INVALID_SOCKET)),
      m_targetAddr(std::move(other.m_targetAddr)),
      m_nonblocking(other.m_nonblocking),
      m_connected(other.m_connected) {}

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
    // Without this test, moving an object onto itself would close the very socket it should keep.
    if (this != &other) {
        // The own socket must be closed before its descriptor is overwritten, since no other copy
        // of it is held here.
        close();
        m_sockAddr = std::move(other.m_sockAddr);
        m_socket = std::exchange(other.m_socket, INVALID_SOCKET);
        m_targetAddr = std::move(other.m_targetAddr);
        m_nonblocking = other.m_nonblocking;
        m_connected = other.m_connected;
    }
    return *this;
}

TcpStream::~TcpStream() { close(); }

// The factories run the matching constructors, so the stream returned has already tried to
// connect; a failed attempt shows in its state.
TcpStream TcpStream::connect(const std::string& host, uint16_t port) { return TcpStream(host, port); }
TcpStream TcpStream::connect(const std::string& hostport) { return TcpStream(hostport); }
TcpStream TcpStream::connect(const SocketAddr& a) { return TcpStream(a); }

// m_targetAddr receives the remote address, which connect() and pear() use later.
bool TcpStream::init() { return makeSocket(SOCK_STREAM, m_sockAddr, m_socket, m_targetAddr); }

bool TcpStream::open(const std::string& host, uint16_t port) {
    m_sockAddr = addressOf(host, port);
    return init();
}

bool TcpStream::open(const std::string& hostport) {
    // A bad port text leaves a null address object; init() still closes an earlier socket and then
    // returns false.
    m_sockAddr = addressOf("TcpStream::open", hostport);
    return init();
}

bool TcpStream::open(const SocketAddr& a) {
    m_sockAddr = addressOf(a);
    return init();
}

bool TcpStream::connect() {
    // Success is assumed first, and each failing path below takes it back.
    m_connected = true;
    if (m_socket == INVALID_SOCKET || !m_targetAddr) {
        m_connected = false;
        return false;
    }
    // On a non-blocking socket a plain connect returns at once with EINPROGRESS, which the code
    // below would take for a failure. nbconnect handles that case, with kConnectLimitMs as its
    // limit.
    if (m_nonblocking) {
        if (utils::nbconnect(m_socket, m_targetAddr.get(), kConnectLimitMs) != 0) m_connected = false;
        return m_connected;
    }
    int r = ::connect(m_socket, reinterpret_cast<const sockaddr*>(m_targetAddr.get()), sizeof(sockaddr_in));
    if (r != 0 && errno == EINTR) {
        // The connect goes on after a signal: wait for its end.
        int err = 0;
        socklen_t len = sizeof err;
        // Calling connect again would report EALREADY rather than the outcome. The socket turns
        // writable when the attempt ends either way, so SO_ERROR must be read to learn whether it
        // succeeded. If the wait or the query fails, r stays negative and the failure is logged
        // below.
        if (utils::wait(m_socket, POLLOUT, -1) > 0 &&
            ::getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &err, &len) == 0) {
            r = err == 0 ? 0 : -1;
            // SO_ERROR delivers its code in err, not in errno. Copying it makes the log line show
            // the real cause, such as a refused connection, instead of the interruption.
            if (err != 0) errno = err;
        }
    }
    if (r != 0) {
        logError(format("TcpStream::connect: connect() error: %s", errorString(error())));
        m_connected = false;
    }
    return m_connected;
}

int64_t TcpStream::write(const uint8_t* data, size_t n) {
    if (m_socket == INVALID_SOCKET) return 0;
    ssize_t r;
    do {
        // MSG_NOSIGNAL makes sending to a closed peer fail with EPIPE; without it SIGPIPE would
        // end the process by default.
        r = ::send(m_socket, data, n, MSG_NOSIGNAL);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        logError("TcpStream::write: send error");
        return 0;
    }
    // This may be less than n, since one send can accept only part of the data. The caller has to
    // send the rest from data + r.
    return r;
}

int64_t TcpStream::read(uint8_t* buf, size_t n) const {
    if (m_socket == INVALID_SOCKET) return 0;
    const int64_t r = recvRetry(m_socket, buf, n, 0);
    if (r < 0) {
        // A non-blocking socket reports "no data yet" as an error too, so logging it would fill
        // the log during normal polling. The result 0 thus stands for no data, a closed peer or an
        // error.
        if (!m_nonblocking) logError("TcpStream::read: recv error");
        return 0;
    }
    return r;
}

int64_t TcpStream::peak(uint8_t* buf, size_t n) const {
    if (m_socket == INVALID_SOCKET) return 0;
    // MSG_PEEK leaves the bytes in the queue, so the next read() gets them again.
    const int64_t r = recvRetry(m_socket, buf, n, MSG_PEEK);
    if (r < 0) {
        if (!m_nonblocking) logError("TcpStream::peak: recv error");
        return 0;
    }
    return r;
}

std::string TcpStream::pear() const {
    // The record exists only after a successful open() step or when a peer was passed to the
    // constructor; a default stream has none to print.
    GNSS_ASSERT(m_targetAddr, "m_targetAddr");
    return dotted(m_targetAddr->sin_addr) + ":" + std::to_string(ntohs(m_targetAddr->sin_port));
}

bool TcpStream::shutdown(Shutdown how) {
    // The enum value goes to the system unchanged, so its values must match SHUT_RD, SHUT_WR and
    // SHUT_RDWR. The descriptor stays open until close().
    return m_socket != INVALID_SOCKET && ::shutdown(m_socket, static_cast<int>(how)) == 0;
}

int64_t TcpStream::available() const { return m_socket == INVALID_SOCKET ? 0 : utils::available(m_socket); }

bool TcpStream::nodelay(bool on) {
    // The option takes an int, not a bool. When on, small writes go out at once instead of waiting
    // for earlier data to be acknowledged.
    const int value = on ? 1 : 0;
    return m_socket != INVALID_SOCKET &&
           ::setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) == 0;
}

bool TcpStream::nonblocking(bool on) {
    if (m_socket == INVALID_SOCKET || !utils::nonblocking(m_socket, on)) return false;
    // Set only after the system accepted the change, because connect() and read() choose their
    // behaviour by this flag.
    m_nonblocking = on;
    return true;
}

void TcpStream::close() { closeSocket(m_socket); }

// ---------------------------------------------------------------------------------------------
// TcpListener

TcpListener::TcpListener(const std::string& host, uint16_t port) {
    m_sockAddr = addressOf(host, port);
    // init() creates the socket and fills m_addr, and bind() needs both, so the order is fixed.
    if (init()) m_bound = bind();
}

TcpListener::TcpListener(const std::string& hostport) {
    m_sockAddr = addressOf("TcpListener", hostport);
    if (init()) m_bound = bind();
}

TcpListener::TcpListener(const SocketAddr& a) {
    m_sockAddr = addressOf(a);
    if (init()) m_bound = bind();
}

TcpListener::TcpListener(TcpListener&& other) noexcept
    : m_sockAddr(std::move(other.m_sockAddr)),
      m_socket(std::exchange(other.m_socket, INVALID_SOCKET)),
      m_addr(std::move(other.m_addr)),
      m_nonblocking(other.m_nonblocking),
      m_bound(other.m_bound) {}

// As with TcpStream, the old socket is closed first and the source gives up its descriptor.
TcpListener& TcpListener::operator=(TcpListener&& other) noexcept {
    if (this != &other) {
        close();
        m_sockAddr = std::move(other.m_sockAddr);
        m_socket = std::exchange(other.m_socket, INVALID_SOCKET);
        m_addr = std::move(other.m_addr);
        m_nonblocking = other.m_nonblocking;
        m_bound = other.m_bound;
    }
    return *this;
}

TcpListener::~TcpListener() { close(); }

TcpListener TcpListener::bind(const std::string& hostport) { return TcpListener(hostport); }

bool TcpListener::init() { return makeSocket(SOCK_STREAM, m_sockAddr, m_socket, m_addr); }

bool TcpListener::bind() {
    if (m_socket == INVALID_SOCKET || !m_addr) return false;
    if (::bind(m_socket, reinterpret_cast<const sockaddr*>(m_addr.get()), sizeof(sockaddr_in)) != 0) {
        logError(format("TcpListener::bind: server: bind() failed! Error: %d", error()));
        // Closing resets m_socket, so a later accept() reports EBADF instead of using a socket
        // that does not listen.
        close();
        return false;
    }
    // getsockname overwrites m_addr with the address really bound; for a requested port 0 it then
    // holds the port the system picked.
    socklen_t len = sizeof(sockaddr_in);
    ::getsockname(m_socket, reinterpret_cast<sockaddr*>(m_addr.get()), &len);
    logInfo(format("TcpListener::bind: Listener waiting on : %s:%d", dotted(m_addr->sin_addr).c_str(),
                   static_cast<int>(m_sockAddr->port())));
    // Clients can connect only from here on. SOMAXCONN asks for the system's largest usual queue
    // of waiting connections.
    if (::listen(m_socket, SOMAXCONN) != 0) {
        logError(format("TcpListener::bind: failed with error: %d", error()));
        close();
        return false;
    }
    return true;
}

TcpStream TcpListener::accept() {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    SOCKET s = INVALID_SOCKET;
    if (m_socket != INVALID_SOCKET) {
        do {
            // accept4 overwrites len with the size it wrote, so it is restored before each try.
            len = sizeof peer;
            // SOCK_CLOEXEC keeps the new connection from being inherited by programs started
            // through exec. Setting it in the same call leaves no gap in which another thread
            // could start one.
            s = ::accept4(m_socket, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        } while (s == INVALID_SOCKET && errno == EINTR);
    } else {
        // No system call ran on this path, so errno would hold an old value; a leftover EAGAIN
        // would hide the error line.
        errno = EBADF;
    }
    if (s == INVALID_SOCKET) {
        // Kept in a variable because building the message may change errno.
        const int e = error();
        // These codes mean only that no client is waiting on a non-blocking listener, so they are
        // not logged.
        if (e != EAGAIN && e != EWOULDBLOCK) {
            logError(format("TcpListener::accept: failed with error: %d - %s", e, errorString(e)));
        }
    }
    // A stream is returned in every case; after a failure it holds INVALID_SOCKET and is not
    // connected.
    return TcpStream(s, reinterpret_cast<const sockaddr*>(&peer));
}

bool TcpListener::nonblocking(bool on) {
    if (m_socket == INVALID_SOCKET || !utils::nonblocking(m_socket, on)) return false;
    m_nonblocking = on;
    return true;
}

void TcpListener::close() { closeSocket(m_socket); }

// ---------------------------------------------------------------------------------------------
// UdpSocket

UdpSocket::UdpSocket(const std::string& host, uint16_t port, bool bind) {
    m_sockAddr = addressOf(host, port);
    setUp(bind);
}

UdpSocket::UdpSocket(const std::string& hostport, bool bind) {
    m_sockAddr = addressOf("UdpSocket", hostport);
    setUp(bind);
}

UdpSocket::UdpSocket(const SocketAddr& a, bool bind) {
    m_sockAddr = addressOf(a);
    setUp(bind);
}

void UdpSocket::setUp(bool bind) {
    if (!init()) return;
    if (bind) {
        // The parameter hides the member function of the same name, so this-> is needed. m_peer
        // stays empty in this mode until a datagram arrives.
        m_bound = this->bind();
    } else {
        // Without binding, the given address is the remote end, so it becomes the peer that
        // sendto() uses. The system picks a local port at the first send. m_bound is true here
        // although ::bind was not called.
        m_peer = std::make_unique<sockaddr_in>(*m_addr);
        m_bound = true;
    }
}

UdpSocket::UdpSocket(UdpSocket&& other) noexcept
    : m_sockAddr(std::move(other.m_sockAddr)),
      m_socket(std::exchange(other.m_socket, INVALID_SOCKET)),
      m_addr(std::move(other.m_addr)),
      m_peer(std::move(other.m_peer)),
      m_groupAddr(std::move(other.m_groupAddr)),
      m_nonblocking(other.m_nonblocking),
      m_bound(other.m_bound),
      m_broadcast(other.m_broadcast),
      m_multicast(other.m_multicast) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
    if (this != &other) {
        // The old socket is closed before its descriptor is replaced; the records that belong to
        // the moved socket then come along with it.
        close();
        m_sockAddr = std::move(other.m_sockAddr);
        m_socket = std::exchange(other.m_socket, INVALID_SOCKET);
        m_addr = std::move(other.m_addr);
        m_peer = std::move(other.m_peer);
        m_groupAddr = std::move(other.m_groupAddr);
        m_nonblocking = other.m_nonblocking;
        m_bound = other.m_bound;
        m_broadcast = other.m_broadcast;
        m_multicast = other.m_multicast;
    }
    return *this;
}

UdpSocket::~UdpSocket() { close(); }

UdpSocket UdpSocket::bind(const std::string& hostport) { return UdpSocket(hostport, true); }
UdpSocket UdpSocket::contact(const std::string& hostport) { return UdpSocket(hostport, false); }

bool UdpSocket::init() { return makeSocket(SOCK_DGRAM, m_sockAddr, m_socket, m_addr); }

bool UdpSocket::bind() {
    if (m_socket == INVALID_SOCKET || !m_addr) return false;
    if (::bind(m_socket, reinterpret_cast<const sockaddr*>(m_addr.get()), sizeof(sockaddr_in)) != 0) {
        // Saved first, because the output below may change errno before the log line is built.
        const int e = error();
        const std::string code = std::to_string(e) + "\n";
        std::cout << code << std::flush;
        logError(format("UdpSocket::bind: bind() failed! Error: %d", e));
        close();
        return false;
    }
    // Reads back the bound address, so for port 0 m_addr holds the port the system chose.
    socklen_t len = sizeof(sockaddr_in);
    ::getsockname(m_socket, reinterpret_cast<sockaddr*>(m_addr.get()), &len);
    logInfo(format("UdpSocket::bind: Bound on : %s", dotted(m_addr->sin_addr).c_str()));
    return true;
}

int64_t UdpSocket::sendto(const uint8_t* data, size_t n) {
    // The destination is chosen in the order group, peer, own record. As receive() stores the
    // sender in m_peer, a bound socket answers whoever sent last, unless broadcast or multicast is
    // on.
    const sockaddr_in* to = m_addr.get();
    // The record alone is not enough: multicast() stores it before joining, and the flag follows
    // only when every step worked.
    if ((m_broadcast || m_multicast) && m_groupAddr) {
        to = m_groupAddr.get();
    } else if (m_peer) {
        to = m_peer.get();
    }
    return sendto(data, n, to);
}

int64_t UdpSocket::sendto(const uint8_t* data, size_t n, const std::string& hostport) {
    try {
        // The text is parsed anew on each call and m_peer is left alone, so one send elsewhere
        // does not redirect later ones.
        const sockaddr_in to = SocketAddrV4(hostport).to();
        return sendto(data, n, &to);
    } catch (const std::exception&) {
        return 0;  // no port in the text: nothing sent
    }
}

int64_t UdpSocket::sendto(const uint8_t* data, size_t n, const sockaddr_in* to) {
    if (m_socket == INVALID_SOCKET || to == nullptr) return 0;
    ssize_t r;
    do {
        r = ::sendto(m_socket, data, n, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(to),
                     sizeof(sockaddr_in));
    } while (r < 0 && errno == EINTR);
    // A failure becomes 0 without a log line, the same result as sending an empty datagram.
    return r < 0 ? 0 : r;
}

int64_t UdpSocket::receive(uint8_t* buf, size_t n, int flags) {
    if (m_socket == INVALID_SOCKET) return 0;
    // The record must exist before the sender is assigned to it below; a bound socket has none
    // before its first receive.
    if (!m_peer) m_peer = std::make_unique<sockaddr_in>();
    // The sender goes into a local record first, so a failed receive does not overwrite the last
    // known peer.
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t r;
    do {
        len = sizeof from;
        // MSG_TRUNC makes the call return the datagram's full length even when buf is smaller. A
        // 2000-byte datagram read with n = 1500 gives r = 2000, which exposes the cut below. len
        // is restored on each try because the call overwrites it.
        r = ::recvfrom(m_socket, buf, n, flags | MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &len);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return 0;
    *m_peer = from;
    if (static_cast<size_t>(r) > n) return 0;  // longer than the buffer: dropped, never delivered cut
    return r;
}

int64_t UdpSocket::recvfrom(uint8_t* buf, size_t n) { return receive(buf, n, 0); }

// The datagram stays queued for the next recvfrom(), yet m_peer already changes to its sender.
int64_t UdpSocket::peek(uint8_t* buf, size_t n) { return receive(buf, n, MSG_PEEK); }

int64_t UdpSocket::available() const { return m_socket == INVALID_SOCKET ? 0 : utils::available(m_socket); }

bool UdpSocket::broadcast(uint16_t port) {
    const int on = 1;
    // The system refuses to send to a broadcast address unless this option is set.
    if (m_socket == INVALID_SOCKET || ::setsockopt(m_socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        logError("setsockopt error:: SO_BROADCST");
        return false;
    }
    m_broadcast = true;
    // broadcast() and multicast() share this record, so the later call decides where sendto()
    // sends.
    if (!m_groupAddr) m_groupAddr = std::make_unique<sockaddr_in>();
    *m_groupAddr = sockaddr_in{};
    m_groupAddr->sin_family = AF_INET;
    m_groupAddr->sin_addr.s_addr = htonl(INADDR_BROADCAST);
    m_groupAddr->sin_port = htons(port);
    return true;
}

bool UdpSocket::multicast(const std::string& group, const std::string& iface, int ttl) {
    sockaddr_in groupRec{};
    sockaddr_in ifaceRec{};
    try {
        // Both texts are parsed before anything is changed, so a bad port leaves the earlier group
        // record as it was. Only the address of iface is used, so its port may be left out.
        groupRec = SocketAddrV4(group).to();
        ifaceRec = SocketAddrV4(iface).to();
    } catch (const std::exception&) {
        logError("UdpSocket::multicast: membership error[join]");
        return false;
    }
    if (!m_groupAddr) m_groupAddr = std::make_unique<sockaddr_in>();
    *m_groupAddr = groupRec;
    ip_mreq request{};
    request.imr_multiaddr = groupRec.sin_addr;
    request.imr_interface = ifaceRec.sin_addr;
    if (::setsockopt(m_socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0) {
        logError("UdpSocket::multicast: membership error[join]");
        return false;
    }
    // A ttl of 0 or less leaves the system's default, which is 1 for multicast and keeps datagrams
    // within the local network.
    if (ttl > 0 && ::setsockopt(m_socket, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0) {
        logError("UdpSocket::multicast: Socket setsockopt error.[ttl]");
        return false;
    }
    // The join above governs receiving only; this option selects the interface that outgoing group
    // datagrams leave by.
    if (::setsockopt(m_socket, IPPROTO_IP, IP_MULTICAST_IF, &ifaceRec.sin_addr, sizeof ifaceRec.sin_addr) !=
        0) {
        logError("UdpSocket::multicast: Socket setsockopt error.[Interface]");
        return false;
    }
    // Set last, so sendto() turns to the group on this flag only after all the options were
    // accepted.
    m_multicast = true;
    return true;
}

bool UdpSocket::nonblocking(bool on) {
    if (m_socket == INVALID_SOCKET || !utils::nonblocking(m_socket, on)) return false;
    m_nonblocking = on;
    return true;
}

// Only the descriptor goes; the address records remain, and sending or receiving afterwards
// returns 0.
void UdpSocket::close() { closeSocket(m_socket); }

}  // namespace net
