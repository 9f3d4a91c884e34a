// A scripted NTRIP 2 caster on 127.0.0.1 for the client tests, written with plain POSIX sockets so
// that it shares no code with the client: each connection reads the request up to its blank line
// and then plays a script (send bytes, send them one per segment, wait for a condition, close).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ntrip_test {

// Polls pred every 2 ms for at most limitMs; true when it became true.
inline bool waitUntil(const std::function<bool()>& pred, int limitMs = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class StandInCaster {
  public:
    struct Step {
        enum Kind { Send, SendBytewise, Wait, Close } kind;
        std::string bytes;            // Send, SendBytewise
        std::function<bool()> until;  // Wait
    };
    using Script = std::vector<Step>;  // a script that ends without Close holds the connection open

    static Step send(std::string bytes) { return {Step::Send, std::move(bytes), {}}; }
    static Step sendBytewise(std::string bytes) { return {Step::SendBytewise, std::move(bytes), {}}; }
    static Step wait(std::function<bool()> until) { return {Step::Wait, {}, std::move(until)}; }
    static Step close() { return {Step::Close, {}, {}}; }

    // Connection i plays scripts[i], the last script again for every later connection.
    explicit StandInCaster(std::vector<Script> scripts) : m_scripts(std::move(scripts)) {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<const sockaddr*>(&a), sizeof a);
        ::listen(m_listen, 4);
        socklen_t len = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~StandInCaster() {
        m_stop = true;
        m_thread.join();
        ::close(m_listen);
    }
    StandInCaster(const StandInCaster&) = delete;
    StandInCaster& operator=(const StandInCaster&) = delete;

    uint16_t port() const { return m_port; }
    int connections() const { return m_connections.load(); }
    // Everything each connection received from the client, in connection order.
    std::vector<std::string> received() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }

  private:
    void serve() {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0) continue;
            const int index = m_connections.load();
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_received.emplace_back();
            }
            m_connections.fetch_add(1);
            play(fd, index,
                 m_scripts[static_cast<size_t>(index) < m_scripts.size() ? index : m_scripts.size() - 1]);
            ::close(fd);
        }
    }

    // Reads what is there (waiting up to ms); false when the client closed the connection.
    bool drain(int fd, int index, int ms) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return true;
        char buf[2048];
        const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        if (r <= 0) return false;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received[static_cast<size_t>(index)].append(buf, static_cast<size_t>(r));
        return true;
    }

    bool requestComplete(int index) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received[static_cast<size_t>(index)].find("\r\n\r\n") != std::string::npos;
    }

    void sendAll(int fd, const char* data, size_t n) {
        size_t done = 0;
        while (done < n) {
            const ssize_t r = ::send(fd, data + done, n - done, MSG_NOSIGNAL);
            if (r <= 0) return;
            done += static_cast<size_t>(r);
        }
    }

    void play(int fd, int index, const Script& script) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!requestComplete(index)) {
            if (m_stop || std::chrono::steady_clock::now() > end || !drain(fd, index, 10)) return;
        }
        for (const Step& step : script) {
            switch (step.kind) {
                case Step::Send:
                    sendAll(fd, step.bytes.data(), step.bytes.size());
                    break;
                case Step::SendBytewise: {
                    const int one = 1;
                    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    for (char c : step.bytes) {
                        sendAll(fd, &c, 1);
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                    }
                    break;
                }
                case Step::Wait: {
                    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                    while (!m_stop && !step.until() && std::chrono::steady_clock::now() < limit) {
                        if (!drain(fd, index, 2)) return;
                    }
                    break;
                }
                case Step::Close:
                    return;
            }
        }
        while (!m_stop && drain(fd, index, 10)) {
        }
    }

    std::vector<Script> m_scripts;
    int m_listen = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::mutex m_mutex;
    std::vector<std::string> m_received;
    std::thread m_thread;
};

}  // namespace ntrip_test
