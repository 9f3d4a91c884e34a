// NTRIP client against a real caster: RTKLIB's str2str serving a recording on 127.0.0.1
// (str2str -out ntripc://user:pass@:PORT/MOUNT), fed paced through its standard input.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "correction/ntrip_client.h"
#include "correction/ntrip_stand_in_caster.h"
#include "correction/ntrip_test_support.h"
#include "engine/captured_output.h"

extern char** environ;

using corvane_test::capture;
using corvane_test::contains;
using ntrip_test::RecordingStream;
using ntrip_test::waitUntil;

namespace {

const char kMount[] = "TRIVE";

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "missing recording " << path;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A loopback port that nothing listens on right now (picked by the system, then released).
uint16_t freePort() {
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

bool listening(uint16_t port) {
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
    Str2StrCaster() : m_port(freePort()) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const std::string out = "ntripc://user:pass@:" + std::to_string(m_port) + "/" + kMount;
        char* argv[] = {const_cast<char*>("str2str"), const_cast<char*>("-out"),
                        const_cast<char*>(out.c_str()), nullptr};
        if (posix_spawnp(&m_pid, "str2str", &actions, nullptr, argv, environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[0]);
        m_pipe = fds[1];
        m_ready = m_pid > 0 && waitUntil([&] { return listening(m_port); }, 10000);
        m_feeder = std::thread([this] { run(); });
    }
    ~Str2StrCaster() {
        m_stop = true;
        m_feeder.join();
        ::close(m_pipe);
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);  // str2str does not always end on SIGTERM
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

struct Str2StrClient {
    RecordingStream output;
    RecordingStream raw;
    std::atomic<int> lastCode{-1};
    NanoNTRIP client;

    Str2StrClient(int mode, uint16_t port, const std::string& password) {
        NanoNTRIP::_ntrip_param p;
        p.server = "127.0.0.1";
        p.port = port;
        p.mountpoint = kMount;
        p.username = "user";
        p.password = password;
        p.mode = mode;
        client.setParameters(p);
        NanoNTRIP::_ntrip_timing t;
        t.receiveWaitMs = 200;
        t.emptyPollPauseMs = 5;
        t.reconnectPauseMs = 20;
        client.setTiming(t);
        client.m_output = &output;
        client.m_rawLog = &raw;
        client.m_statusCallback = [this](int code) { lastCode = code; };
    }
};

}  // namespace

TEST(NtripStr2Str, StreamArrivesByteForByte) {
    const std::string recording = readFile(std::string(CORVANE_SHARED_DATA) + "/rtcm3/rtklib_testglo.rtcm3");
    ASSERT_GT(recording.size(), 50000u);
    for (int mode : {NanoNTRIP::PM_AUTO, NanoNTRIP::PM_NTRIP1}) {
        Str2StrCaster caster;
        ASSERT_TRUE(caster.ready()) << "str2str (Debian rtklib) did not start";
        Str2StrClient c(mode, caster.port(), "pass");
        const auto out = capture([&] {
            c.client.start(false);
            bool ok = waitUntil([&] { return !c.output.bytes().empty(); });  // served: sync bytes arrive
            caster.feed(recording);
            ok = ok && waitUntil([&] { return caster.fed(); }, 30000);
            ok = ok && waitUntil([&] { return c.output.bytes().size() >= recording.size(); });
            c.client.stop();
            return ok;
        });
        EXPECT_TRUE(out.ok) << "mode " << mode;
        const std::string got = c.output.bytes();
        const size_t sync = got.find_first_not_of('S');
        ASSERT_NE(sync, std::string::npos) << "mode " << mode;
        EXPECT_TRUE(got.substr(sync) == recording)
            << "mode " << mode << ": " << got.size() - sync << " of " << recording.size() << " bytes";
        EXPECT_EQ(c.raw.bytes(), got);
        if (mode == NanoNTRIP::PM_AUTO) {
            EXPECT_EQ(out.err,
                      "NanoNTRIP::NTRIP version 2 HTTP connection failed, falling back to NTRIP1 mode\n");
        } else {
            EXPECT_EQ(out.err, "");
        }
    }
}

TEST(NtripStr2Str, RefusalsOfARealCaster) {
    struct Case {
        const char* name;
        int mode;
        const char* password;
        int code;
        std::string err;
    };
    const Case cases[] = {
        {"NTRIP 2 only", NanoNTRIP::PM_HTTP, "pass", NanoNTRIP::NR_FATAL,
         "NanoNTRIP::NTRIP version 2 HTTP connection failed\n"},
        {"wrong password", NanoNTRIP::PM_AUTO, "wrong", NanoNTRIP::NR_ERROR,
         "NanoNTRIP::could not get the requested data: HTTP/1.0 401 Unauthorized\n"},
    };
    for (const Case& c : cases) {
        Str2StrCaster caster;
        ASSERT_TRUE(caster.ready()) << "str2str (Debian rtklib) did not start";
        Str2StrClient client(c.mode, caster.port(), c.password);
        const auto out = capture([&] {
            client.client.start(false);
            const bool ok = waitUntil([&] { return client.lastCode.load() == c.code; });
            client.client.stop();
            return ok;
        });
        EXPECT_TRUE(out.ok) << c.name;
        EXPECT_EQ(client.client.m_state.load(), c.code) << c.name;
        EXPECT_EQ(out.err.substr(0, c.err.size()), c.err) << c.name;
        EXPECT_EQ(client.output.bytes(), "") << c.name;
    }
}
