// Socket helpers of the TCP and UDP byte streams over POSIX sockets.
#include "io/stream_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <iostream>

#include "io/net_utils.h"

namespace stream_socket {

bool splitHostPort(const char* who, const std::string& text, bool firstLineOnStdout, std::string* host,
                   uint16_t* port) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
        std::cerr << std::string(who) + ":: no correct address format. e.g) \"192.168.0.1:1234\"\n"
                  << std::flush;
        return false;
    }
    *host = text.substr(0, colon);
    // A port text that portFromText rejects by throwing does not fail the split: the host is kept,
    // the port becomes 0 and the result is still true, so a caller sees the bad port only by that
    // 0.
    try {
        *port = net::portFromText(text.substr(colon + 1));
    } catch (const std::exception& e) {
        const std::string first =
            std::string("StreamDeviceName:: error in parsing port number: ") + e.what() + "\n";
        const std::string second = "    device: " + text + "\n";
        if (firstLineOnStdout) {
            std::cout << first << std::flush;
            std::cerr << second << std::flush;
        } else {
            std::cerr << first + second << std::flush;
        }
        *port = 0;
    }
    // The match is exact, so "Localhost" is left for the name lookup.
    if (*host == "localhost") *host = "127.0.0.1";
    return true;
}

SOCKET opensocket(int type, const char* host, uint16_t port, sockaddr_in* addr) {
    if (port == 0 && !net::utils::servicePort("0", &port)) {
        std::cerr << "opensocket::Can't resolve port : " + std::to_string(port) + "\n" << std::flush;
        return INVALID_SOCKET;
    }
    // The record is filled in steps: after a failed lookup it holds the port but no family or
    // address, so it is usable only when a socket is returned.
    std::memset(addr, 0, sizeof *addr);
    addr->sin_port = htons(port);
    const std::string name = host != nullptr ? host : "";
    in_addr resolved{};
    if (!net::utils::resolve(name, &resolved)) {
        std::cerr << "opensocket::Server name lookup failed for " + name + "\n" << std::flush;
        return INVALID_SOCKET;
    }
    const SOCKET s = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (s == INVALID_SOCKET) {
        std::cerr << "opensocket::socket error\n" << std::flush;
        return INVALID_SOCKET;
    }
    addr->sin_family = AF_INET;
    addr->sin_addr = resolved;
    return s;
}

int64_t recvpoll(SOCKET s, char* buf, size_t n, int ms, bool tcp, sockaddr* from, socklen_t* fromlen) {
    // recvfrom overwrites *fromlen with the sender's address length, so the capacity is kept here
    // and put back before each attempt.
    const socklen_t fromSize = fromlen != nullptr ? *fromlen : 0;
    // One receive that does not wait; the poll only when nothing is there yet.
    const auto receive = [&]() -> int64_t {
        ssize_t r;
        do {
            // A successful receive leaves errno alone; clearing it lets the caller tell a closed
            // connection (0, errno 0) from a timeout (0, EAGAIN).
            errno = 0;
            if (tcp) {
                r = ::recv(s, buf, n, MSG_DONTWAIT);
            } else {
                if (fromlen != nullptr) *fromlen = fromSize;
                // MSG_TRUNC returns the datagram's full length even when it was cut: 1500 bytes
                // arriving for n = 1024 give 1500, which exposes the cut.
                r = ::recvfrom(s, buf, n, MSG_DONTWAIT | MSG_TRUNC, from, fromlen);
                if (r > static_cast<ssize_t>(n)) {
                    errno = EMSGSIZE;  // the datagram did not fit: dropped, never delivered cut
                    return -1;
                }
            }
        } while (r < 0 && errno == EINTR);
        return r;
    };
    int64_t r = receive();
    if (r >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return r;
    // A negative ms becomes 0, a check without waiting, because poll takes a negative timeout as
    // endless.
    const int ready = net::utils::wait(s, POLLIN, ms < 0 ? 0 : ms);
    if (ready < 0) return -1;
    if (ready == 0) {
        errno = EAGAIN;
        return 0;
    }
    r = receive();
    // Readiness is no promise: another reader may have taken the data. That counts as a timeout,
    // with errno still EAGAIN.
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    return r;
}

bool nonblocking(SOCKET s, bool on) {
    const int flags = ::fcntl(s, F_GETFL, 0);
    if (flags < 0 || ::fcntl(s, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) != 0) {
        std::cerr << "nonblocking: set socket to block/nonblock error\n" << std::flush;
        return false;
    }
    return true;
}

int64_t available(SOCKET s) {
    int n = 0;
    // For a UDP socket this is the size of the next datagram, not the sum of those queued.
    if (::ioctl(s, FIONREAD, &n) != 0) return 0;
    return n;
}

int64_t unsent(SOCKET s) {
    int n = 0;
    if (::ioctl(s, SIOCOUTQNSD, &n) != 0 || n < 0) return 0;
    return n;
}

int64_t readline(Stream& s, char* buf, size_t n, char delim, int waitMs, int maxEmptyWaits,
                 bool resetOnByte) {
    size_t count = 0;
    int empty = 0;
    while (count < n) {
        if (s.readByte(buf + count, waitMs) == 1) {
            if (buf[count++] == delim) break;
            if (resetOnByte) empty = 0;
            continue;
        }
        // good() is asked only after an empty read, so bytes still held by a failed stream are
        // delivered first. With waitMs 100 and maxEmptyWaits 10, about a second of empty waits
        // ends the line; the partial text is returned without a terminator.
        if (++empty >= maxEmptyWaits || !s.good()) break;
    }
    return static_cast<int64_t>(count);
}

}  // namespace stream_socket
