// The NTRIP client's connection over the socket library: resolving the caster with a time limit,
// a bounded connect, whole sends and receives that wait at most a given time.
#include <poll.h>

#include <cstdio>
#include <string>

#include "correction/ntrip_client.h"
#include "io/net_sockets.h"
#include "io/net_utils.h"

// Keeps up to two connections for a client, a stream in m_socket and a datagram socket in
// m_datagram, where a null pointer means not open. init() must come first, since it stores the
// numeric address that nonBlockingConnect() and datagramTarget() work from. Stream sends and both
// receives wait for the socket to be ready before they call on it, so a silent peer costs a
// bounded time. recvPoll() can watch the run flag while it waits; recvDatagram() leaves that to
// its caller.
struct NanoNTRIP::Socket {
    net::TcpStream stream;
};

// Until datagramTarget() has set hasTarget, sends return 0 and recvDatagram() passes over what
// arrives, having no caster address to compare it with.
struct NanoNTRIP::Datagram {
    net::UdpSocket socket;
    sockaddr_in target{};  // the caster's datagram address
    bool hasTarget = false;
};

namespace {

constexpr int64_t kStopSliceMs = 50;  // longest receive wait between two looks at the run flag

void writeLine(const std::string& text) {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

// s_addr is in network byte order, so its bytes in memory are already the four numbers of the
// dotted text from left to right. address stays as it was when the lookup fails.
bool systemResolve(const std::string& host, int64_t timeoutMs, std::string& address) {
    in_addr found{};
    if (!net::utils::resolve(host, &found, static_cast<int>(timeoutMs))) return false;
    const auto* b = reinterpret_cast<const uint8_t*>(&found.s_addr);
    address = net::IpAddrV4(b[0], b[1], b[2], b[3]).text();
    return true;
}

}  // namespace

NanoNTRIP::NanoNTRIP(platform::Clock& clock) : m_clock(clock), m_packetLines(&clock) {
    m_rateStart = m_clock.nowMs() / 1000;
}

NanoNTRIP::~NanoNTRIP() {
    stop();
    close();
}

// Looks up the proxy when one is set, otherwise the caster. A port of 0 is replaced by what
// servicePort() gives, and the result is NR_FATAL when it gives none.
int NanoNTRIP::init() {
    const bool proxy = !m_param.proxyhost.empty();
    const std::string& host = proxy ? m_param.proxyhost : m_param.server;
    uint16_t port = proxy ? m_param.proxyport : m_param.port;
    uint16_t casterPort = m_param.port;
    if ((proxy && casterPort == 0 && !net::utils::servicePort("0", &casterPort)) ||
        (port == 0 && !net::utils::servicePort("0", &port))) {
        writeLine("NanoNTRIP::Can't resolve port : 0\n");
        return NR_FATAL;
    }
    std::string address;
    const bool found = m_resolver ? m_resolver(host, m_timing.lookupTimeoutMs, address)
                                  : systemResolve(host, m_timing.lookupTimeoutMs, address);
    if (!found) {
        writeLine("NanoNTRIP::Server name lookup failed for " + host + "\n");
        return NR_FATAL;
    }
    // Old sockets go once the lookup has succeeded, so a failed init() leaves the previous address
    // and connections in place.
    close();
    m_address = address;
    m_targetPort = port;
    return NR_OK;
}

int NanoNTRIP::nonBlockingConnect() {
    m_socket.reset();  // a datagram socket of the connection stays
    sockaddr_in target{};
    const net::SOCKET s =
        net::utils::opensocket(AF_INET, SOCK_STREAM, m_address.c_str(), m_targetPort, &target, false);
    if (s == net::INVALID_SOCKET) {
        noteFailure(Failure::Transport, stderr, "NanoNTRIP::socket error\n");
        return NR_ERROR;
    }
    net::TcpStream stream(s, reinterpret_cast<const sockaddr*>(&target));
    if (!stream.nonblocking(true)) {
        std::fputs("set socket to nonblock error.\n", stdout);
        std::fflush(stdout);
        return NR_ERROR;
    }
    // 0 means connected, 1 that the time limit passed, other values an error. The stream stays
    // local until then, so m_socket is set for an accepted connection and nothing else.
    const int result = net::utils::nbconnect(s, &target, static_cast<int>(m_timing.connectTimeoutMs));
    m_lastAccepted = result == 0;
    if (result != 0) {
        noteFailure(Failure::Transport, stderr, "connect() error: " + std::to_string(net::error()) + "\n");
        return result == 1 ? NR_CONNECT_TIMEOUT : NR_ERROR;
    }
    m_accepted.fetch_add(1);
    m_attempt.reached = true;
    m_socket = std::make_unique<Socket>();
    m_socket->stream = std::move(stream);
    return NR_OK;
}

// The time limit holds for a single wait, not for the whole send: a write that takes 600 of 1000
// bytes starts a new wait for the other 400. On false, part of the data may already have gone out.
bool NanoNTRIP::sendAll(const char* data, size_t n) {
    if (!m_socket) return false;
    size_t done = 0;
    while (done < n) {
        if (net::utils::wait(m_socket->stream.socket(), POLLOUT, static_cast<int>(m_timing.receiveWaitMs)) <=
            0) {
            return false;
        }
        const int64_t sent = m_socket->stream.write(reinterpret_cast<const uint8_t*>(data) + done, n - done);
        if (sent <= 0) return false;
        done += static_cast<size_t>(sent);
    }
    return true;
}

NanoNTRIP::RecvStatus NanoNTRIP::recvPoll(char* buf, size_t size, int64_t ms, bool watchStop,
                                          int64_t& received) {
    received = 0;
    if (!m_socket) return RecvStatus::Error;
    int64_t left = ms;
    if (watchStop && !m_running.load()) return RecvStatus::Stopped;
    for (;;) {
        const int64_t slice = watchStop && left > kStopSliceMs ? kStopSliceMs : left;
        const int events = net::utils::wait(m_socket->stream.socket(), POLLIN, static_cast<int>(slice));
        if (events < 0) return RecvStatus::Error;
        if (events == 0) {
            // The remaining time falls by the slice, without reading the clock: 120 ms with the
            // flag watched is 50, 50 and 20. The flag is looked at before the limit, so a stop in
            // the last slice gives Stopped, not Timeout.
            left -= slice;
            if (watchStop && !m_running.load()) return RecvStatus::Stopped;
            if (left <= 0) return RecvStatus::Timeout;
            continue;
        }
        const int64_t n = m_socket->stream.read(reinterpret_cast<uint8_t*>(buf), size);
        if (n > 0) {
            received = n;
            return RecvStatus::Data;
        }
        // The socket was reported ready but gave no bytes: a failure with the error bit set,
        // otherwise taken as the peer's close.
        return (events & POLLERR) != 0 ? RecvStatus::Error : RecvStatus::Closed;
    }
}

void NanoNTRIP::close() {
    m_socket.reset();
    m_datagram.reset();
}

NanoNTRIP::DatagramOpen NanoNTRIP::openDatagram(uint16_t localPort, uint16_t& boundPort) {
    m_datagram = std::make_unique<Datagram>();
    // Made without binding, then bound here, so that a refused socket and a refused bind differ.
    m_datagram->socket = net::UdpSocket("0.0.0.0", localPort, false);
    if (m_datagram->socket.socket() == net::INVALID_SOCKET) {
        m_datagram.reset();
        return DatagramOpen::Socket;
    }
    if (!m_datagram->socket.bind()) {
        m_datagram.reset();
        return DatagramOpen::Bind;
    }
    const sockaddr_in* local = m_datagram->socket.addr();
    if (local == nullptr || local->sin_port == 0) {
        m_datagram.reset();
        return DatagramOpen::Local;
    }
    boundPort = ntohs(local->sin_port);
    return DatagramOpen::Ok;
}

bool NanoNTRIP::datagramTarget(uint16_t port) {
    if (!m_datagram) return false;
    try {
        m_datagram->target = net::SocketAddrV4(m_address + ":" + std::to_string(port)).to();
    } catch (const std::exception&) {
        return false;
    }
    m_datagram->hasTarget = true;
    return true;
}

int64_t NanoNTRIP::sendDatagram(const unsigned char* data, size_t n) {
    if (!m_datagram || !m_datagram->hasTarget) return 0;
    return m_datagram->socket.sendto(data, n, &m_datagram->target);
}

// Works on a copy, so the stored target keeps its port and recvDatagram() with matchPort still
// compares against that one.
int64_t NanoNTRIP::sendDatagramTo(const unsigned char* data, size_t n, uint16_t port) {
    if (!m_datagram || !m_datagram->hasTarget) return 0;
    sockaddr_in to = m_datagram->target;
    to.sin_port = htons(port);
    return m_datagram->socket.sendto(data, n, &to);
}

NanoNTRIP::RecvStatus NanoNTRIP::recvDatagram(char* buf, size_t size, int64_t ms, bool matchPort,
                                              int64_t& received) {
    received = 0;
    if (!m_datagram) return RecvStatus::Error;
    // The end is fixed once, so strangers' datagrams can't stretch the wait: with ms at 1000 and
    // one of them after 300 ms, the next wait is 700 ms.
    const int64_t end = m_clock.nowMs() + ms;
    int64_t left = ms;
    for (;;) {
        const int events = net::utils::wait(m_datagram->socket.socket(), POLLIN, static_cast<int>(left));
        if (events < 0) return RecvStatus::Error;
        if (events == 0) return RecvStatus::Timeout;
        const int64_t n = m_datagram->socket.recvfrom(reinterpret_cast<uint8_t*>(buf), size);
        const sockaddr_in* from = m_datagram->socket.peer();
        const bool ours = from != nullptr && m_datagram->hasTarget &&
                          from->sin_addr.s_addr == m_datagram->target.sin_addr.s_addr &&
                          (!matchPort || from->sin_port == m_datagram->target.sin_port);
        if (n > 0 && ours) {
            received = n;
            return RecvStatus::Data;
        }
        if (n <= 0 && (events & POLLERR) != 0) return RecvStatus::Error;
        // A stranger's datagram, an empty one or one too long for the buffer: wait on.
        left = end - m_clock.nowMs();
        if (left <= 0) return RecvStatus::Timeout;
    }
}

bool NanoNTRIP::datagramNonblocking() {
    if (!m_datagram || !m_socket) return false;
    return m_datagram->socket.nonblocking(true) && m_socket->stream.nonblocking(true);
}

bool NanoNTRIP::controlReadable() {
    if (!m_socket) return true;  // reading reports the missing connection
    // A wait of 0 ms returns at once. An error result counts as readable too, which leaves the
    // error to the read that follows.
    return net::utils::wait(m_socket->stream.socket(), POLLIN, 0) != 0;
}

void NanoNTRIP::closeDatagram() { m_datagram.reset(); }

// Counts silent periods of receiveWaitMs; the caller owns lastDataMs and emptyPolls and resets
// them when corrections arrive. Moving lastDataMs to now makes a period count once. With
// maxEmptyPolls at 3, three periods report NR_RX_TIMEOUT and go on, and the fourth returns true
// without the status callback.
bool NanoNTRIP::datagramSilence(int64_t& lastDataMs, int& emptyPolls) {
    const int64_t now = m_clock.nowMs();
    if (now - lastDataMs < m_timing.receiveWaitMs) return false;
    lastDataMs = now;
    m_attempt.framelessPolls = ++emptyPolls;
    if (emptyPolls > m_timing.maxEmptyPolls) return true;
    m_state.exchange(NR_RX_TIMEOUT);
    sayRepeated(m_receiveTimeoutLine, stdout, "NanoNTRIP::datagram receive timeout - retry...\n");
    if (m_statusCallback) m_statusCallback(NR_RX_TIMEOUT);
    return false;
}
