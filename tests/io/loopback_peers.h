// Loopback peers written with plain POSIX sockets, for the socket and stream tests: a free port, a
// listener, a connected pair and a UDP endpoint, all on 127.0.0.1; socket buffers of a size the test
// sets, and the connects under way in this process.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane_test {

// A descriptor closed on destruction.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(Fd&& o) noexcept : m_fd(o.m_fd) { o.m_fd = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            m_fd = o.m_fd;
            o.m_fd = -1;
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return m_fd; }
    void reset() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

  private:
    int m_fd = -1;
};

inline sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

inline uint16_t localPort(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// A socket of the type bound to 127.0.0.1 on a port the system picks.
inline Fd boundLoopback(int type) {
    Fd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    const sockaddr_in a = loopback(0);
    ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a);
    return fd;
}

// A loopback port that nothing listens on right now (picked by the system, then released).
inline uint16_t freePort(int type = SOCK_STREAM) {
    Fd fd = boundLoopback(type);
    return localPort(fd.get());
}

// A TCP listener on 127.0.0.1 with the given backlog.
class RawListener {
  public:
    explicit RawListener(int backlog = 16) : m_fd(boundLoopback(SOCK_STREAM)) {
        ::listen(m_fd.get(), backlog);
    }
    uint16_t port() const { return localPort(m_fd.get()); }
    int fd() const { return m_fd.get(); }
    Fd accept() const { return Fd(::accept(m_fd.get(), nullptr, nullptr)); }

  private:
    Fd m_fd;
};

// A plain client connection to a loopback port.
inline Fd rawConnect(uint16_t port) {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in a = loopback(port);
    ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a);
    return fd;
}

// The size the kernel reports for a socket buffer (SO_SNDBUF or SO_RCVBUF), bytes; -1 when the query
// fails.
inline int bufferSize(int fd, int option) {
    int bytes = 0;
    socklen_t len = sizeof bytes;
    return ::getsockopt(fd, SOL_SOCKET, option, &bytes, &len) == 0 ? bytes : -1;
}

// Sets a socket buffer (SO_SNDBUF or SO_RCVBUF) to the bytes asked, which also keeps the kernel from
// growing it by itself, and returns the size the kernel reports it took: Linux doubles what is asked
// (room for its own bookkeeping) within the machine's limits, so tests size their data from this.
inline int setBufferSize(int fd, int option, int bytes) {
    ::setsockopt(fd, SOL_SOCKET, option, &bytes, sizeof bytes);
    return bufferSize(fd, option);
}

// TCP sockets of this process whose connect is under way (state SYN_SENT: the peer has not
// answered yet), found among its descriptors.
inline int connectsUnderWay() {
    int count = 0;
    for (int fd = 3; fd < 1024; ++fd) {
        tcp_info info{};
        socklen_t len = sizeof info;
        if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 && info.tcpi_state == TCP_SYN_SENT)
            ++count;
    }
    return count;
}

inline void sendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t r = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (r <= 0) return;
        done += static_cast<size_t>(r);
    }
}

// Receives exactly n bytes (or fewer when the peer closes or 5 s of silence pass).
inline std::string recvExactly(int fd, size_t n) {
    std::string out;
    char buf[4096];
    while (out.size() < n) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) break;
        const ssize_t r = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
        if (r <= 0) break;
        out.append(buf, static_cast<size_t>(r));
    }
    return out;
}

// One datagram (empty after 5 s of silence), with its sender's port.
inline std::string recvDatagram(int fd, uint16_t* fromPort = nullptr) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return {};
    char buf[65536];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t r = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (fromPort != nullptr) *fromPort = ntohs(from.sin_port);
    return r > 0 ? std::string(buf, static_cast<size_t>(r)) : std::string();
}

inline void sendDatagram(int fd, uint16_t port, const std::string& bytes) {
    const sockaddr_in a = loopback(port);
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

}  // namespace corvane_test
