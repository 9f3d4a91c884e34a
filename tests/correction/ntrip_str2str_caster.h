// RTKLIB's str2str as a real NTRIP caster on 127.0.0.1 for the client tests: started on a free
// loopback port with "-out ntripc://user:pass@:PORT/MOUNT" and fed through its standard input.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "correction/ntrip_stand_in_caster.h"

extern char** environ;

namespace ntrip_test {

// A loopback port that nothing listens on right now (picked by the system, then released).
inline uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

inline bool listening(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// str2str as an NTRIP caster on a free loopback port, reading what it serves from a pipe. Until
// feed() is called a sync byte goes out every few milliseconds, so that the test can see when a
// client is being served; feed() then sends the recording paced (str2str drops what does not fit).
class Str2StrCaster {
  public:
    // sourceTable, when given, is the text str2str serves behind "STR;<mount>;" in its source table.
    explicit Str2StrCaster(const std::string& mount, const std::string& sourceTable = "")
        : m_port(freePort()) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const std::string out = "ntripc://user:pass@:" + std::to_string(m_port) + "/" + mount +
                                (sourceTable.empty() ? "" : ":" + sourceTable);
        // Under timeout, which runs it in a process group of its own and ends it after five minutes
        // even when this test process dies first.
        const char* args[] = {"timeout", "-s", "KILL", "300", "str2str", "-out", out.c_str(), nullptr};
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);  // the group exists from the start
        if (posix_spawnp(&m_pid, "timeout", &actions, &attributes, const_cast<char* const*>(args), environ) !=
            0) {
            m_pid = -1;
        }
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[0]);
        m_pipe = fds[1];
        m_ready = m_pid > 0 && ntrip_test::waitUntil([&] { return listening(m_port); }, 10000);
        m_feeder = std::thread([this] { run(); });
    }
    ~Str2StrCaster() {
        m_stop = true;
        m_feeder.join();
        ::close(m_pipe);
        if (m_pid > 0) {
            ::kill(-m_pid, SIGKILL);  // timeout and str2str (which does not always end on SIGTERM)
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }
    bool ready() const { return m_ready; }
    uint16_t port() const { return m_port; }
    void feed(const std::string& data) {
        m_data = data;
        m_feed = true;
    }
    bool fed() const { return m_fed.load(); }

  private:
    void write(const char* p, size_t n) {
        while (n > 0) {
            const ssize_t r = ::write(m_pipe, p, n);
            if (r <= 0) return;
            p += r;
            n -= static_cast<size_t>(r);
        }
    }
    void run() {
        while (!m_stop && !m_feed) {
            write("S", 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the last sync bytes go out first
        for (size_t i = 0; !m_stop && i < m_data.size(); i += 1024) {
            write(m_data.data() + i, std::min<size_t>(1024, m_data.size() - i));
            std::this_thread::sleep_for(std::chrono::milliseconds(8));
        }
        m_fed = true;
    }

    uint16_t m_port;
    pid_t m_pid = -1;
    int m_pipe = -1;
    bool m_ready = false;
    std::string m_data;
    std::atomic<bool> m_feed{false};
    std::atomic<bool> m_fed{false};
    std::atomic<bool> m_stop{false};
    std::thread m_feeder;
};

}  // namespace ntrip_test
