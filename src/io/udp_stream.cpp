// The UDP byte stream over POSIX sockets.
#include "io/udp_stream.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "io/stream_socket.h"
#include "numeric/assertion.h"

// Carries a byte stream over datagrams. Construction and open() both go through init(), which
// makes the socket, and then bind() where the bind flag is set. Both timed and untimed reads end
// in buffered(), which appends whole datagrams to one buffer until the request can be met and
// records each sender, and write() answers that sender. The reading and writing threads share the
// socket and the peer address under m_peerMutex, which close() takes itself, so no method may call
// close() while holding it.
UdpStream::UdpStream(const std::string& hostport, bool nonblocking, bool bind)
    : m_nonblocking(nonblocking), m_bind(bind) {
    if (!stream_socket::splitHostPort("UdpStream", hostport, false, &m_host, &m_port)) return;
    if (m_host.empty() || m_host == "0.0.0.0") m_bind = true;
    construct();
}

UdpStream::UdpStream(const std::string& host, uint16_t port, bool nonblocking, bool bind)
    : m_host(host), m_port(port), m_nonblocking(nonblocking), m_bind(bind) {
    construct();
}

void UdpStream::construct() {
    if (!init()) return;
    if (m_bind) {
        m_ready = bind();
    } else {
        std::lock_guard<std::mutex> lock(m_peerMutex);
        m_peer = *m_addr;
        m_ready = true;
    }
    // A failed bind() has already closed the socket, hence the second test.
    if (m_nonblocking && m_socket != net::INVALID_SOCKET) nonblocking();
}

UdpStream::~UdpStream() {
    if (m_socket != net::INVALID_SOCKET) ::close(m_socket);
}

// Failure is thrown as a string literal, so a caller has to catch const char*; a handler for
// std::exception does not see it.
int UdpStream::startup(uint8_t major, uint8_t minor) {
    auto& data = net::WinSockInitializer<2, 0>::m_data;
    net::WinSockInitializerBase::startup(data, major, minor);
    if (data.error.load() != 0) throw "TcpStream::startup::Failed to load Winsock library! Error";
    return 0;
}

void UdpStream::cleanup() { net::WinSockInitializerBase::cleanup(net::WinSockInitializer<2, 0>::m_data); }

bool UdpStream::init() {
    if (!m_addr) m_addr = std::make_unique<sockaddr_in>();
    close();
    const net::SOCKET s = stream_socket::opensocket(SOCK_DGRAM, m_host.c_str(), m_port, m_addr.get());
    // Locked only now: close() above takes the same non-recursive mutex, and a writer need not
    // wait while the socket is made. Until the assignment it finds INVALID_SOCKET and gives 0.
    std::lock_guard<std::mutex> lock(m_peerMutex);
    m_socket = s;
    return m_socket != net::INVALID_SOCKET;
}

bool UdpStream::open() {
    if (!init()) return false;
    if (m_bind) m_ready = bind();
    if (m_nonblocking && m_socket != net::INVALID_SOCKET) nonblocking();
    // A bind() that failed closed the socket, so this one test reports that failure too.
    return m_socket != net::INVALID_SOCKET;
}

bool UdpStream::bind() {
    if (m_socket == net::INVALID_SOCKET) return false;
    if (::bind(m_socket, reinterpret_cast<const sockaddr*>(m_addr.get()), sizeof(sockaddr_in)) != 0) {
        const int err = errno;
        std::cout << std::to_string(err) + "\n" +
                         "UdpStream::bind: bind() failed! Error: " + std::to_string(err) + "\n"
                  << std::flush;
        close();
        return false;
    }
    // Reads back what the system really bound, so that with port 0 configured addr() shows the
    // port that was assigned.
    socklen_t len = sizeof(sockaddr_in);
    ::getsockname(m_socket, reinterpret_cast<sockaddr*>(m_addr.get()), &len);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &m_addr->sin_addr, text, sizeof text);
    std::cout << std::string("UdpStream::bind: Bound on : ") + text + "\n" << std::flush;
    return true;
}

bool UdpStream::nonblocking() { return stream_socket::nonblocking(m_socket, m_nonblocking); }

void UdpStream::close() {
    // A writer on another thread never sends on a descriptor closed (or already reused) under it.
    std::lock_guard<std::mutex> lock(m_peerMutex);
    if (m_socket != net::INVALID_SOCKET) ::close(m_socket);
    m_socket = net::INVALID_SOCKET;
}

bool UdpStream::good() { return m_socket != net::INVALID_SOCKET && m_ready; }

int64_t UdpStream::available() {
    const auto held = static_cast<int64_t>(heldCount());
    // Held bytes count even after close(), since they can still be read.
    return held + (m_socket == net::INVALID_SOCKET ? 0 : stream_socket::available(m_socket));
}

int UdpStream::possible() { return 2048; }

int64_t UdpStream::size() { return 0; }

int64_t UdpStream::write(const char* data, size_t n) {
    // The lock also keeps the socket from a close by the reader while the datagram leaves.
    std::lock_guard<std::mutex> lock(m_peerMutex);
    if (m_socket == net::INVALID_SOCKET) return 0;
    // A valid socket implies that init() has allocated m_addr, so the fallback can be
    // dereferenced.
    const sockaddr_in to = m_peer ? *m_peer : *m_addr;
    ssize_t r;
    do {
        r = ::sendto(m_socket, data, n, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    } while (r < 0 && errno == EINTR);
    return r < 0 ? 0 : r;
}

// Serves all n bytes or none. With read(buf, 100, 50) and a single 60-byte datagram, the second
// receive finds nothing, the result is 0, and the 60 bytes stay held for the next call.
int64_t UdpStream::buffered(char* buf, size_t n, int waitMs) {
    const auto request = static_cast<int64_t>(n);
    for (;;) {
        if (heldCount() >= n) return static_cast<int64_t>(serveHeld(buf, n));
        GNSS_ASSERT(request < UDP_STREAM_BUFFER_SIZE, "request<UDP_STREAM_BUFFER_SIZE");
        if (m_socket == net::INVALID_SOCKET) return 0;
        // Unread bytes to the front, the next datagram behind them.
        const size_t unread = heldCount();
        // The regions may overlap, so memmove and not memcpy. Here unread < n < 4096, so there is
        // always some space left behind the held bytes.
        if (unread > 0) std::memmove(m_buffer, m_heldNext, unread);
        hold(m_buffer, unread);
        const auto space = static_cast<size_t>(UDP_STREAM_BUFFER_SIZE) - unread;
        sockaddr_in from{};
        socklen_t fromlen = sizeof from;
        int64_t r;
        if (waitMs < 0) {
            do {
                // recvfrom overwrites the length, so each retry sets it again.
                fromlen = sizeof from;
                r = ::recvfrom(m_socket, m_buffer + unread, space, MSG_TRUNC,
                               reinterpret_cast<sockaddr*>(&from), &fromlen);
            } while (r < 0 && errno == EINTR);
            // MSG_TRUNC makes recvfrom return the datagram's full length even when it was cut.
            // With 100 bytes held, space is 3996, and a 4000-byte datagram gives r = 4000 and is
            // rejected; the 100 held bytes remain.
            if (r > static_cast<int64_t>(space)) {
                errno = EMSGSIZE;
                r = -1;
            }
        } else {
            r = stream_socket::recvpoll(m_socket, m_buffer + unread, space, waitMs, false,
                                        reinterpret_cast<sockaddr*>(&from), &fromlen);
        }
        if (r < 0 && (waitMs >= 0 || errno == EMSGSIZE)) {
            std::cerr << "UdpStream::read timeout or error\n" << std::flush;
        }
        if (r <= 0) return 0;
        {
            std::lock_guard<std::mutex> lock(m_peerMutex);
            m_peer = from;
        }
        hold(m_buffer, unread + static_cast<size_t>(r));
        if (waitMs > 0) waitMs = 0;  // later datagrams only when already there
    }
}

int64_t UdpStream::read(char* buf, size_t n) { return buffered(buf, n, -1); }

// A negative ms becomes 0, because buffered() takes a negative wait as the plain receive without a
// time limit.
int64_t UdpStream::read(char* buf, size_t n, int ms) { return buffered(buf, n, ms < 0 ? 0 : ms); }

int64_t UdpStream::readline(char* buf, size_t n, char delim) {
    constexpr int kWaitMs = 100;
    return stream_socket::readline(*this, buf, n, delim, kWaitMs, kLineSilenceMs / kWaitMs, true);
}

int64_t UdpStream::readline(char* buf, size_t n, char delim, int ms) {
    // The wait is split over the reads: ms = 500 gives 50 ms each, so eleven empty reads take
    // about 550 ms. Below 10 the division gives 0, and no read waits.
    return stream_socket::readline(*this, buf, n, delim, ms / 10, 11, false);
}

void UdpStream::clear() {}

bool UdpStream::eos() { return false; }

bool UdpStream::live() { return true; }

void UdpStream::flush() {}
