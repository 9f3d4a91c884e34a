// The TCP client byte stream over POSIX sockets.
#include "io/tcp_stream.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>

#include "io/net_utils.h"
#include "io/stream_socket.h"
#include "platform/clock.h"

namespace {

bool wouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

constexpr int kWriteWaitMs = 500;     // longest wait for room in the send buffer per write
constexpr int kWriteWaitStepMs = 10;  // one wait

// Small writes leave at once instead of waiting for the peer's acknowledgement of the previous
// one: an epoch's 1005 and MSM frames are two writes, and the second must not wait for the rover.
void sendAtOnce(int s) {
    const int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

TcpStream::TcpStream(const std::string& hostport, bool nonblocking, int connectLimitMs)
    : m_nonblocking(nonblocking), m_connectLimitMs(connectLimitMs) {
    if (!stream_socket::splitHostPort("TcpStream", hostport, true, &m_host, &m_port)) return;
    construct();
}

TcpStream::TcpStream(const std::string& host, uint16_t port, bool nonblocking, int connectLimitMs)
    : m_host(host), m_port(port), m_nonblocking(nonblocking), m_connectLimitMs(connectLimitMs) {
    construct();
}

void TcpStream::construct() {
    if (init()) m_connected = connect(m_nonblocking);
}

TcpStream::~TcpStream() {
    if (m_socket != net::INVALID_SOCKET) ::close(m_socket);
}

int TcpStream::startup(uint8_t major, uint8_t minor) {
    auto& data = net::WinSockInitializer<2, 0>::m_data;
    net::WinSockInitializerBase::startup(data, major, minor);
    if (data.error.load() != 0) throw "TcpStream::startup::Failed to load Winsock library! Error";
    return 0;
}

void TcpStream::cleanup() { net::WinSockInitializerBase::cleanup(net::WinSockInitializer<2, 0>::m_data); }

bool TcpStream::init() {
    if (!m_addr) m_addr = std::make_unique<sockaddr_in>();
    close();
    m_socket = stream_socket::opensocket(SOCK_STREAM, m_host.c_str(), m_port, m_addr.get());
    m_connected = true;  // not tried yet
    return m_socket != net::INVALID_SOCKET;
}

bool TcpStream::open() {
    // A writer on another thread never sees the socket change under it, and never waits for the
    // connect: until it is over, writes give 0 without touching the socket.
    {
        std::lock_guard<std::mutex> lock(m_writeMutex);
        m_opening = true;
    }
    hold(m_held, 0);
    m_arrived.restart();
    const bool connected = init() && connect(m_nonblocking);
    m_connected = connected;
    // A connection that carries nothing before it ends (a peer that accepts and closes at once)
    // stays as quiet as the refused connects: m_quiet is left to the data (received, write).
    std::lock_guard<std::mutex> lock(m_writeMutex);
    m_carried.restart();
    m_opening = false;
    return connected;
}

bool TcpStream::connect(bool nonblocking) {
    if (m_socket == net::INVALID_SOCKET) return false;
    sendAtOnce(m_socket);
    if (nonblocking) {
        if (!this->nonblocking()) return false;
        return boundedConnect() == 0;
    }
    int r = ::connect(m_socket, reinterpret_cast<const sockaddr*>(m_addr.get()), sizeof(sockaddr_in));
    if (r != 0 && errno == EINTR) {
        // A signal does not abandon the connect: wait for its end.
        int err = 0;
        socklen_t len = sizeof err;
        r = net::utils::wait(m_socket, POLLOUT, -1) > 0 &&
                    ::getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0
                ? 0
                : -1;
    }
    return r == 0;
}

int TcpStream::nonBlockingConnect() {
    if (m_socket == net::INVALID_SOCKET || !nonblocking()) return -1;
    return boundedConnect();
}

bool TcpStream::nonblocking() { return stream_socket::nonblocking(m_socket, m_nonblocking); }

int TcpStream::boundedConnect() {
    int err = 0;
    if (::connect(m_socket, reinterpret_cast<const sockaddr*>(m_addr.get()), sizeof(sockaddr_in)) == 0)
        return 0;
    err = errno;
    if (err == EINPROGRESS || err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == EALREADY) {
        const int ready = net::utils::wait(m_socket, POLLOUT, m_connectLimitMs);
        if (ready < 0) {
            close();
            return -1;
        }
        if (ready == 0) {
            close();
            return 1;
        }
        socklen_t len = sizeof err;
        if (::getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
            close();  // nothing more can be learnt about this socket
            return -1;
        }
        if (err == 0) return 0;
    }
    // Loopback refuses at once; a remote host after a while: the same message either way.
    if (m_quiet.load()) {
        // a link being brought back: its reader reports the state, not every try
    } else if (err == ECONNREFUSED) {
        std::cout << "connection refused\n" << std::flush;
        m_quiet = true;  // said once; the tries that follow until a connect succeeds stay silent
    } else if (err == ETIMEDOUT) {
        std::cout << "connection timeout\n" << std::flush;
        m_quiet = true;
    }
    close();
    return -1;
}

void TcpStream::close() {
    // A writer on another thread never sends on a descriptor closed (or already reused) under it.
    std::lock_guard<std::mutex> lock(m_writeMutex);
    if (m_socket != net::INVALID_SOCKET) ::close(m_socket);
    m_socket = net::INVALID_SOCKET;
    m_connected = false;
}

bool TcpStream::good() { return m_socket != net::INVALID_SOCKET && m_connected; }

int64_t TcpStream::available() {
    const auto held = static_cast<int64_t>(heldCount());
    return held + (m_socket == net::INVALID_SOCKET ? 0 : stream_socket::available(m_socket));
}

int TcpStream::possible() { return 2048; }

int64_t TcpStream::size() { return 0; }

void TcpStream::lost(const char* why) {
    if (!m_connected.exchange(false)) return;   // already reported
    const bool quiet = m_quiet.exchange(true);  // a connection that carried nothing since the last line
    // Shut down, not closed: another thread may be inside a call on this descriptor.
    ::shutdown(m_socket, SHUT_RDWR);
    if (quiet) return;
    std::cerr << "TcpStream:: connection to " + m_host + ":" + std::to_string(m_port) + " " + why + "\n"
              << std::flush;
}

int64_t TcpStream::write(const char* data, size_t n) {
    // Writers (the solve steps of several threads, receiver commands) hand over whole frames or
    // lines: send all of it, waiting a little for room, so that a peer never gets a cut frame.
    std::lock_guard<std::mutex> lock(m_writeMutex);
    if (m_opening || !good()) return 0;
    size_t sent = 0;
    int waits = 0;
    while (sent < n) {
        const ssize_t r = ::send(m_socket, data + sent, n - sent, MSG_NOSIGNAL);
        if (r > 0) {
            sent += static_cast<size_t>(r);
            continue;
        }
        const int err = r < 0 ? errno : EAGAIN;
        if (err == EINTR) continue;
        if (wouldBlock(err)) {
            // send buffer full: wait for room; a peer that takes nothing for kWriteWaitMs in all
            // loses the rest of this write (what was sent stays sent)
            if (waits * kWriteWaitStepMs >= kWriteWaitMs) break;
            pollfd p{m_socket, POLLOUT, 0};
            if (::poll(&p, 1, kWriteWaitStepMs) == 0) ++waits;
            continue;
        }
        if (!m_nonblocking) {
            std::cerr << "send error : " + std::to_string(err) + std::strerror(err) + "\n" << std::flush;
        }
        lost("lost (send failed)");
        break;
    }
    if (sent == n && n > 0 && m_quiet.load(std::memory_order_relaxed)) {
        // Whole writes taken over kCarriedMs: the connection carried data.
        if (m_carried.took(platform::realClock().nowMs())) m_quiet = false;
    }
    return static_cast<int64_t>(sent);
}

int64_t TcpStream::received(int64_t r, size_t n) {
    if (r > 0) {
        // Bytes from the peer over kCarriedMs: the connection carried data. A byte or a burst of
        // garbage before a close does not.
        if (m_quiet.load(std::memory_order_relaxed) && m_arrived.took(platform::realClock().nowMs()))
            m_quiet = false;
        return r;
    }
    if (r == 0) {
        if (n > 0) lost("closed by peer");
        return 0;
    }
    const int err = errno;
    if (wouldBlock(err)) return 0;
    if (!m_nonblocking) std::cerr << "recv error\n" << std::flush;
    lost("lost (receive failed)");
    return 0;
}

int64_t TcpStream::serve(char* buf, size_t n) { return static_cast<int64_t>(serveHeld(buf, n)); }

int64_t TcpStream::receive(char* buf, size_t n, bool timed, int ms) {
    // A request at least as large as the buffer goes straight to the caller.
    const bool direct = n >= kReceiveBufferSize;
    char* into = direct ? buf : m_held;
    const size_t room = direct ? n : kReceiveBufferSize;
    int64_t r;
    if (timed) {
        r = stream_socket::recvpoll(m_socket, into, room, ms, true, nullptr, nullptr);
        if (r == 0 && errno == EAGAIN) return 0;  // nothing arrived within ms
    } else {
        ssize_t got;
        do {
            got = ::recv(m_socket, into, room, 0);
        } while (got < 0 && errno == EINTR);
        r = got;
    }
    if (r >= 0) ++m_receives;
    r = received(r, n);
    if (direct || r <= 0) return r;
    hold(m_held, static_cast<size_t>(r));
    return serve(buf, n);
}

int64_t TcpStream::read(char* buf, size_t n) {
    if (n == 0) return 0;
    if (heldCount() > 0) return serve(buf, n);
    if (!good()) return 0;
    return receive(buf, n, false, 0);
}

int64_t TcpStream::read(char* buf, size_t n, int ms) {
    if (n == 0) return 0;
    if (heldCount() > 0) return serve(buf, n);
    if (!good()) return 0;
    return receive(buf, n, true, ms);
}

int64_t TcpStream::readline(char* buf, size_t n, char delim) {
    constexpr int kWaitMs = 100;
    return stream_socket::readline(*this, buf, n, delim, kWaitMs, kLineSilenceMs / kWaitMs, true);
}

int64_t TcpStream::readline(char* buf, size_t n, char delim, int ms) {
    return stream_socket::readline(*this, buf, n, delim, ms / 10, 11, false);
}

void TcpStream::clear() {}

bool TcpStream::eos() { return false; }

bool TcpStream::live() { return true; }

void TcpStream::flush() {}

int64_t TcpStream::unsent() {
    std::lock_guard<std::mutex> lock(m_writeMutex);
    if (m_opening || !good()) return 0;
    return stream_socket::unsent(m_socket);
}
