// Stand-in casters on 127.0.0.1 for the datagram transports of the NTRIP client, written with plain
// POSIX sockets so that they share no code with it: an RTSP caster (TCP control connection that
// answers each request through a reply function, and a UDP socket for the RTP packets) and an
// NTRIP 2 UDP caster (one UDP socket that answers the request datagram and records the rest).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ntrip_test {

inline sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

inline int boundSocket(int type, uint16_t& port) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// A UDP port that nothing is bound to right now (picked by the system, then released).
inline uint16_t freeUdpPort() {
    uint16_t port = 0;
    ::close(boundSocket(SOCK_DGRAM, port));
    return port;
}

// The 12-byte RTP header, written field by field as RFC 3550 lays it out.
inline std::string rtp(int payloadType, uint16_t sequence, uint32_t timestamp, uint32_t ssrc,
                       const std::string& payload = "") {
    std::string h(12, '\0');
    h[0] = static_cast<char>(0x80);
    h[1] = static_cast<char>(payloadType);
    h[2] = static_cast<char>(sequence >> 8);
    h[3] = static_cast<char>(sequence);
    for (int i = 0; i < 4; ++i) {
        h[4 + i] = static_cast<char>(timestamp >> (24 - 8 * i));
        h[8 + i] = static_cast<char>(ssrc >> (24 - 8 * i));
    }
    return h + payload;
}

struct RtpFields {
    int first = 0, payloadType = 0;
    uint16_t sequence = 0;
    uint32_t timestamp = 0, ssrc = 0;
};

inline RtpFields rtpFields(const std::string& d) {
    const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(d[i])); };
    RtpFields f;
    if (d.size() < 12) return f;
    f.first = static_cast<int>(b(0));
    f.payloadType = static_cast<int>(b(1));
    f.sequence = static_cast<uint16_t>((b(2) << 8) | b(3));
    f.timestamp = (b(4) << 24) | (b(5) << 16) | (b(6) << 8) | b(7);
    f.ssrc = (b(8) << 24) | (b(9) << 16) | (b(10) << 8) | b(11);
    return f;
}

// The RTSP caster: every complete request on the control connection is recorded and answered with
// reply(request) (nothing when empty). The RTP socket records what arrives and sends to the port the
// SETUP request named.
class RtspCaster {
  public:
    using Reply = std::function<std::string(const std::string& request)>;

    explicit RtspCaster(Reply reply) : m_reply(std::move(reply)) {
        m_listen = boundSocket(SOCK_STREAM, m_port);
        ::listen(m_listen, 4);
        m_udp = boundSocket(SOCK_DGRAM, m_udpPort);
        m_thread = std::thread([this] { serve(); });
    }
    ~RtspCaster() {
        m_stop = true;
        m_thread.join();
        ::close(m_listen);
        ::close(m_udp);
    }
    RtspCaster(const RtspCaster&) = delete;
    RtspCaster& operator=(const RtspCaster&) = delete;

    uint16_t port() const { return m_port; }
    uint16_t udpPort() const { return m_udpPort; }
    int connections() const { return m_connections.load(); }
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    std::vector<std::string> datagrams() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_datagrams;
    }
    // Sends one RTP packet to the client's port.
    void send(const std::string& packet) {
        const sockaddr_in to = loopback(m_clientPort.load());
        ::sendto(m_udp, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    // Ends the control connection from the caster's side.
    void hangUp() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_conn >= 0) ::shutdown(m_conn, SHUT_RDWR);
    }
    // Sends text on the control connection.
    void control(const std::string& text) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_conn >= 0) ::send(m_conn, text.data(), text.size(), MSG_NOSIGNAL);
    }

  private:
    void serve() {
        std::string pending;
        while (!m_stop) {
            pollfd p[3] = {{m_listen, POLLIN, 0}, {m_udp, POLLIN, 0}, {m_conn, POLLIN, 0}};
            if (::poll(p, m_conn >= 0 ? 3 : 2, 5) <= 0) continue;
            if ((p[0].revents & POLLIN) != 0) {
                const int fd = ::accept(m_listen, nullptr, nullptr);
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_conn >= 0) ::close(m_conn);
                m_conn = fd;
                pending.clear();
                m_connections.fetch_add(1);
            }
            if ((p[1].revents & POLLIN) != 0) {
                char buf[2048];
                const ssize_t r = ::recv(m_udp, buf, sizeof buf, 0);
                std::lock_guard<std::mutex> lock(m_mutex);
                if (r > 0) m_datagrams.emplace_back(buf, static_cast<size_t>(r));
            }
            if (m_conn >= 0 && (p[2].revents & (POLLIN | POLLHUP)) != 0) {
                char buf[2048];
                const ssize_t r = ::recv(m_conn, buf, sizeof buf, 0);
                if (r <= 0) {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    ::close(m_conn);
                    m_conn = -1;
                    continue;
                }
                pending.append(buf, static_cast<size_t>(r));
                for (size_t end; (end = pending.find("\r\n\r\n")) != std::string::npos;) {
                    const std::string request = pending.substr(0, end + 4);
                    pending.erase(0, end + 4);
                    const size_t port = request.find("client_port=");
                    if (port != std::string::npos) {
                        m_clientPort = static_cast<uint16_t>(std::stoi(request.substr(port + 12)));
                    }
                    {
                        std::lock_guard<std::mutex> lock(m_mutex);
                        m_requests.push_back(request);
                    }
                    const std::string answer = m_reply(request);
                    if (!answer.empty()) control(answer);
                }
            }
        }
        if (m_conn >= 0) ::close(m_conn);
    }

    Reply m_reply;
    int m_listen = -1;
    int m_udp = -1;
    int m_conn = -1;  // guarded by m_mutex for writes from other threads
    uint16_t m_port = 0;
    uint16_t m_udpPort = 0;
    std::atomic<uint16_t> m_clientPort{0};
    std::atomic<int> m_connections{0};
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::vector<std::string> m_datagrams;
    std::thread m_thread;
};

// The NTRIP 2 UDP caster: records every datagram; the first of each connection (payload type 97)
// is answered with the datagrams of reply(request).
class UdpCaster {
  public:
    using Reply = std::function<std::vector<std::string>(const std::string& request)>;

    explicit UdpCaster(Reply reply) : m_reply(std::move(reply)) {
        m_fd = boundSocket(SOCK_DGRAM, m_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~UdpCaster() {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    UdpCaster(const UdpCaster&) = delete;
    UdpCaster& operator=(const UdpCaster&) = delete;

    uint16_t port() const { return m_port; }
    int answered() const { return m_answered.load(); }  // requests answered so far
    std::vector<std::string> datagrams() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_datagrams;
    }
    void send(const std::string& packet) {
        sockaddr_in to{};
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            to = m_client;
        }
        ::sendto(m_fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

  private:
    void serve() {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 5) <= 0) continue;
            char buf[2048];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t r = ::recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (r <= 0) continue;
            const std::string d(buf, static_cast<size_t>(r));
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_client = from;
                m_datagrams.push_back(d);
            }
            if (rtpFields(d).payloadType == 97) {
                for (const std::string& answer : m_reply(d)) send(answer);
                m_answered.fetch_add(1);
            }
        }
    }

    Reply m_reply;
    int m_fd = -1;
    uint16_t m_port = 0;
    sockaddr_in m_client{};
    std::atomic<int> m_answered{0};
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<std::string> m_datagrams;
    std::thread m_thread;
};

}  // namespace ntrip_test
